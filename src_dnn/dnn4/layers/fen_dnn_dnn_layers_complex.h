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

// ---- the madd-to-conv2 converter ----
// Every "madd" of the net whose scale and bias have rank 0 or 1 (one of
// them at least) becomes a 1x1 "conv2" named "<madd>-conv2": kernel
// diagonal = the scale per channel (1 without), bias = the madd's bias (0
// without), has_relu and relu_max_value carried over. Logs "convertMadd
// ToConv2 : %s\n" (Info); the net is parsed again and its reserved ranges
// applied. The OR of every step.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_convertMaddToConv2(fen_dnn_DnnNet *net);
// Puts new_layer where old_layer was: fed by old_layer's input 0
// producer, feeding every consumer of its output 0, each output's known
// range reserved on new_layer; old_layer is removed. Logs "replace %s ->
// %s\n" (Info).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnNet_replaceLayer(fen_dnn_DnnNet *net, fen_dnn_DnnLayer *old_layer, fen_dnn_DnnLayer *new_layer);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_complex;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DnnExecutorCortexel;

FEN_DNN_EXTERN_C_END
