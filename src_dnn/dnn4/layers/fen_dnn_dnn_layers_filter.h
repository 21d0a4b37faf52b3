// The image-filter layer types on channel-last tensors (N, H, W, C):
// "box_filter" (the mean over a square window clipped at the border, of
// one input or of the element-wise product of two), "fast_guided_filter"
// (coefficients fitted at low resolution, applied to a high-resolution
// guide) and "fast_guided_filter_regression" (its last step). None has
// weights: optimizeWeight gives FEN_DNN_ERROR_UNSUPPORTED. Every failure
// is logged at Error level; "%s" is the layer's name ("" when anonymous).
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- box_filter: "{'radius': 4}" ----
typedef struct fen_dnn_DnnLayerBoxFilter {
  fen_dnn_DnnLayer *layer;
  int32_t radius;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;              // NULL with one input
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerBoxFilter;
FEN_DNN_API void *fen_dnn_create_DnnLayerBoxFilter(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerBoxFilter(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerBoxFilter_getDefaultParams(void);
// One or two inputs ("fen_dnn_DnnLayerBoxFilter_init(): '%s' does not have
// less than two inputs.\n" for three or more; none, two inputs of
// different shapes or a negative radius: "...'%s' has invalid shapes of
// input or output.\n"; FEN_DNN_ERROR_STATE). Output: input 0's dtype and
// shape ("...'%s' fails to make an output tensor.\n" and the enable's
// result). Ops: input 0's elements x 4 (x 8 with two inputs).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerBoxFilter_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerBoxFilter_cleanup(void *object);

// ---- fast_guided_filter: "{'epsilon': 1e-4, 'radius': 4}" ----
typedef struct fen_dnn_DnnLayerFastGuidedFilter {
  fen_dnn_DnnLayer *layer;
  float epsilon;                       // 1e-4 after create and cleanup
  int32_t radius;                      // 4 after create and cleanup
  fen_dnn_Tensor *input0;              // "input", the low-resolution image
  fen_dnn_Tensor *input1;              // "guide_l", the low-resolution guide
  fen_dnn_Tensor *input2;              // "guide_h", the high-resolution guide
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerFastGuidedFilter;
FEN_DNN_API void *fen_dnn_create_DnnLayerFastGuidedFilter(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerFastGuidedFilter(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerFastGuidedFilter_getDefaultParams(void);
// Three inputs ("fen_dnn_DnnLayerFastGuidedFilter_init(): '%s' does not
// have 3 inputs.\n"). Output generic with input 2's shape ("...'%s' fails
// to make an output tensor.\n"). Image and low guide of one rank-4 shape,
// a high guide of their batch and channels, a non-negative radius, and an
// output whose dtype (unless generic) is input 0's: else "...'%s' has
// invalid shapes of input or output.\n"; FEN_DNN_ERROR_STATE. Ops: 8 x
// output elements + 32 x input 0's.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilter_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilter_cleanup(void *object);

// ---- fast_guided_filter_regression: "{'epsilon': 1e-4}" ----
typedef struct fen_dnn_DnnLayerFastGuidedFilterRegression {
  fen_dnn_DnnLayer *layer;
  float epsilon;                       // 1e-4 after create
  fen_dnn_Tensor *inputs[5];           // high guide, mean of guide, of image, of guide x image, of guide x guide
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerFastGuidedFilterRegression;
FEN_DNN_API void *fen_dnn_create_DnnLayerFastGuidedFilterRegression(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerFastGuidedFilterRegression(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerFastGuidedFilterRegression_getDefaultParams(void);
// Five inputs ("fen_dnn_DnnLayerFastGuidedFilterRegression_init(): '%s'
// does not have five inputs.\n"). Output: input 0's dtype and shape
// ("...'%s' fails to make an output tensor.\n"). Four low-resolution maps
// of one rank-4 shape with input 0's batch and channels: else "...'%s' has
// invalid shapes of input or output.\n"; FEN_DNN_ERROR_STATE. Ops: 2 x
// input 0's elements.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilterRegression_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilterRegression_cleanup(void *object);

// The shared optimizeWeight: FEN_DNN_ERROR_UNSUPPORTED (no weights).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerFilter_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                                const char *format);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_box_filter;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_fast_guided_filter;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_fast_guided_filter_regression;

FEN_DNN_EXTERN_C_END
