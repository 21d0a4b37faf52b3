// The shape and constant layer types: their outputs are known, or nearly
// known, when the network is parsed. "reshape" gives its input a new shape
// (the same data), "shape" gives the input's shape as an int32 vector,
// "const" a stored tensor and "const_of_shape" a tensor of a given shape
// filled with one stored value. "shape" and "const" are immutable, so the
// engine computes them once at parse time; "reshape" and "const_of_shape"
// read a shape from an input whose producer is immutable. None has weight
// layouts.
//
// Every failure is logged at Error level; the messages are given with each
// init.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- reshape: "{'shape': [0, -1], 'origin': 'chl'}" ----
typedef struct fen_dnn_DnnLayerReshape {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t rank;
  int32_t shape[8];                    // resolved
  int32_t origin;                      // FEN_DNN_CHANNEL_*; chl by default
  fen_dnn_Env *env;
} fen_dnn_DnnLayerReshape;
FEN_DNN_API void *fen_dnn_create_DnnLayerReshape(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerReshape(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerReshape_getDefaultParams(void);
// The target shape is the 'shape' parameter, or, with a second input whose
// producer is immutable, that input's int32 vector (input 1 is forced to
// int32 and marked a parameter input; its values are stored as 'shape'; a
// vector of more than 8 values is refused by the output). Otherwise
// exactly one input ("fen_dnn_DnnLayerReshape_parse(): %s does not have
// just one input.\n", FEN_DNN_ERROR_STATE, nothing declared); another
// dtype: the failed check "FEN_DNN_DTYPE_INT32 != shape_dtype" /
// FEN_DNN_ERROR_STATE. A 0 entry is the input's extent on that axis (1
// past its rank); a negative entry n / P with P the product of the others
// (each counted at least 1; 0 when P is 0); n not a whole multiple then:
// "fen_dnn_DnnLayerReshape(): invalid shape (%s).\n", FEN_DNN_ERROR_PARAM.
// Output 0: the input's dtype and range in the resolved shape.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerReshape_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerReshape_cleanup(void *object);

// ---- shape: "{'origin': 'chl'}" ----
typedef struct fen_dnn_DnnLayerShape {
  fen_dnn_DnnLayer *layer;
  int32_t origin;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerShape;
FEN_DNN_API void *fen_dnn_create_DnnLayerShape(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerShape(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerShape_getDefaultParams(void);
// One input ("Invalid #inputs %d at %s (%s).\n", FEN_DNN_ERROR_STATE).
// Output: int32, rank 1, extent the input's rank ("Failed to enable an
// output at %s (%s).\n"); immutable.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerShape_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerShape_cleanup(void *object);

// ---- const: "{'with_batch': false}" ----
typedef struct fen_dnn_DnnLayerConst {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *value;               // the "value" weight
  int32_t with_batch;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerConst;
FEN_DNN_API void *fen_dnn_create_DnnLayerConst(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerConst(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerConst_getDefaultParams(void);
// Output: the "value" weight's dtype and shape; with_batch makes extent 0
// (of a value of rank 1 or more)
// the network's batch (extent 0 of its first input layer's output, the
// network chained first; 1 without one), warning "first batch data of
// '%s' is duplicated.\n" for a smaller value batch other than 1 and "Only
// %d batch data of '%s' is used.\n" for a larger one. No "value" (or no
// data): "fen_dnn_DnnLayerConst_init(): %s has no value.\n",
// FEN_DNN_ERROR_STATE. "fen_dnn_DnnLayerConst_init(): %s failed to enable
// output.\n" when the output is refused. Ops 1; immutable.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConst_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConst_cleanup(void *object);

// ---- const_of_shape: no parameters ----
typedef struct fen_dnn_DnnLayerConstOfShape {
  fen_dnn_DnnLayer *layer;
  int32_t rank;
  int32_t shape[8];
  fen_dnn_Tensor *value;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerConstOfShape;
FEN_DNN_API void *fen_dnn_create_DnnLayerConstOfShape(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerConstOfShape(fen_dnn_Env *env, void *object);
// One input from an immutable producer ("Invalid input at %s (%s)\n",
// FEN_DNN_ERROR_STATE): forced to int32, a parameter input, its values
// (up to 8) the output shape. The "value" weight must hold one element
// ("Weight size must be 1 but got %d.\n", 0 for a missing weight,
// FEN_DNN_ERROR_STATE). Output: the value's dtype ("Failed to enable an
// output at %s (%s).\n"). Ops: the output's element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConstOfShape_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConstOfShape_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_reshape;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_shape;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_const;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_const_of_shape;

FEN_DNN_EXTERN_C_END
