// The "complex" layer type: a layer that stands for a whole net of its
// network (its entity net, named by 'net'), with that net's inputs and
// outputs and ops; and its executor routine, which copies the entity net
// into its child net so the planner compiles and runs it like any other.
#pragma once

#include "fen_dnn_dnn_layer.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- complex: "{'input_num' : 1, 'output_num' : 1, 'net' : '', 'inputs': {}, 'outputs': {}, 'network_text': ''}" ----
typedef struct fen_dnn_DnnLayerComplex {
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnNet *entity_net;          // NULL when not found
  fen_dnn_String *network_name;        // owned
  fen_dnn_String *network_text;        // owned
  fen_dnn_Env *env;
} fen_dnn_DnnLayerComplex;
FEN_DNN_API void *fen_dnn_create_DnnLayerComplex(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerComplex(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerComplex_getDefaultParams(void);
// 'input_num' must be the layer's input count (the failed check
// "input_num != fen_dnn_DnnLayer_getInputNum(i_layer)",
// FEN_DNN_ERROR_PARAM). Outputs k < output_num from 'outputs'
// ("output_dtype#k", "output_shape#k"), up to the first missing dtype.
// The net named 'net' of the layer's network becomes the entity net.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerComplex_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerComplex_cleanup(void *object);
// Stores the net (parsed when it is not), the layer's ops becoming the
// net's (0 when it fails to parse). NULL: the failed check "!(i_net)" and
// FEN_DNN_ERROR_PARAM. Also the planner's entity-net hook.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerComplex_setEntityNet(void *object, fen_dnn_DnnNet *net);

// ---- DnnExecutorCortexel: "cpu/naive,fast" ----
typedef struct fen_dnn_DnnExecutorCortexel {
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayerComplex *obj;
  fen_dnn_Env *env;
} fen_dnn_DnnExecutorCortexel;
FEN_DNN_API void *fen_dnn_create_DnnExecutorCortexel(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnExecutorCortexel(fen_dnn_Env *env, void *object);
// The entity net must have one source and one sink ("1 !=
// fen_dnn_DnnNet_getInputNum(net)", "1 != fen_dnn_DnnNet_getOutputNum(net)",
// FEN_DNN_ERROR); it is copied into the child net, every layer of which is
// given the complex layer's own descriptor (a layer refusing it keeps its
// own).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnExecutorCortexel_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnExecutorCortexel_cleanup(void *object);
// No stage: the child net runs.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnExecutorCortexel_compile(void *object, fen_dnn_DnnForward *forward);
// 1.
FEN_DNN_API int32_t fen_dnn_DnnExecutorCortexel_IsExecutable(void);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_complex;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DnnExecutorCortexel;

FEN_DNN_EXTERN_C_END
