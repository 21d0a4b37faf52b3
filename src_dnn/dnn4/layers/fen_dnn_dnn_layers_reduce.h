// The reduction layer types: "mean" and "sum" over a set of axes (kept as
// extents 1 or dropped), "softmax" along one axis, "arg_max" (int32 index
// of the maximum) along one axis. An axis a of a rank-n input is
// normalised as n + (a rem n) when negative, then rem n: -1 is the last
// axis and n or more wraps around.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- mean, sum: "{'axes': [-1], 'keepdims': false}" ----
typedef struct fen_dnn_DnnLayerMean {
  fen_dnn_DnnLayer *layer;
  int32_t axes[8];                     // normalised, ascending
  int32_t axis_num;
  int32_t keepdims;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerMean;
typedef fen_dnn_DnnLayerMean fen_dnn_DnnLayerSum;
FEN_DNN_API void *fen_dnn_create_DnnLayerMean(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerMean(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerMean_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerMean_init(): %s does not have just one
// input.\n"); 'axes' read, at most the rank and each once after
// normalising ("...init(): invalid 'axes' parameters.\n", then "    [",
// "%s%d" per sorted axis, "]\n"), both FEN_DNN_ERROR_STATE. Output
// generic: the reduced extents 1 with keepdims, else dropped. Ops: the
// input's element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMean_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMean_cleanup(void *object);
FEN_DNN_API void *fen_dnn_create_DnnLayerSum(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSum(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSum_getDefaultParams(void);
// As mean, the messages naming fen_dnn_DnnLayerSum_init().
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSum_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSum_cleanup(void *object);

// ---- softmax: "{'axis': -1}" ----
typedef struct fen_dnn_DnnLayerSoftmax {
  fen_dnn_DnnLayer *layer;
  int32_t axis;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSoftmax;
FEN_DNN_API void *fen_dnn_create_DnnLayerSoftmax(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSoftmax(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSoftmax_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerSoftmax_init(): %s does not have just one
// input.\n", FEN_DNN_ERROR_STATE). Output generic, the input's shape. Ops:
// (102 E - 1) x elements / E.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSoftmax_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSoftmax_cleanup(void *object);

// ---- arg_max: "{'axis': 0, 'keepdims':true, 'select_last_index':false}" ----
typedef struct fen_dnn_DnnLayerArgMax {
  fen_dnn_DnnLayer *layer;
  int32_t axis;
  int32_t keepdims;
  int32_t select_last_index;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerArgMax;
FEN_DNN_API void *fen_dnn_create_DnnLayerArgMax(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerArgMax(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerArgMax_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerArgMax_parse(): invalid #inputs %d at
// %s.\n", FEN_DNN_ERROR_STATE). Output int32: extent 1 on the axis with
// keepdims, else without it ("...parse(): failed to enable an output at
// %s.\n"). Ops: output elements.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerArgMax_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerArgMax_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_mean;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sum;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_softmax;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_arg_max;

FEN_DNN_EXTERN_C_END
