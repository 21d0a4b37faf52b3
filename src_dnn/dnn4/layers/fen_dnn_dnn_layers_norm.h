// The normalisation layer types on channel-last activations (the channel
// axis last; one input, one generic output of the input's shape):
// "batch_norm" folds its moving statistics into one scale and offset per
// channel, "instance_norm" normalises each image's channels over their
// positions with learnt gamma and beta, "normalize" scales each
// position's channel vector to unit length and by gamma.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- batch_norm: "{'epsilon': 0.001}" ----
typedef struct fen_dnn_DnnLayerBatchNorm {
  fen_dnn_DnnLayer *layer;
  float epsilon;                       // 0.001 outside init
  fen_dnn_Tensor *input, *output, *beta, *gamma, *moving_mean, *moving_variance;
  float *scaling;                      // C values, owned
  float *bias;                         // C values, owned
  int32_t channels;
  int32_t positions;                   // elements per channel
  fen_dnn_Env *env;
} fen_dnn_DnnLayerBatchNorm;
FEN_DNN_API void *fen_dnn_create_DnnLayerBatchNorm(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerBatchNorm(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerBatchNorm_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerBatchNorm_init(): %s does not have just one
// input.\n"), the weights moving_mean and moving_variance ("...%s does not
// have weights moving_mean or moving variance.\n"), each present weight of
// C float32 values ("...The number of %s weight values is different from
// the number of channels.\n"), all FEN_DNN_ERROR_STATE. Folds s =
// sqrt(e + var) (double, to float) / gamma, scaling 1 / s, bias beta -
// mean / s (e the epsilon when above 0, else 0.001). Ops: 2 x elements.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerBatchNorm_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerBatchNorm_cleanup(void *object);

// ---- instance_norm: "{'epsilon': 0.001}" ----
typedef struct fen_dnn_DnnLayerInstanceNorm {
  fen_dnn_DnnLayer *layer;
  float epsilon;                       // 0.001 outside init
  fen_dnn_Tensor *input, *output, *beta, *gamma;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerInstanceNorm;
FEN_DNN_API void *fen_dnn_create_DnnLayerInstanceNorm(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerInstanceNorm(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerInstanceNorm_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerInstanceNorm_init(): %s does not have one
// input.\n"); an epsilon of 0 or less warns and is 0.001; beta and gamma
// float32 rank 1 of C values ("fen_dnn_DnnLayerInstanceNorm_parse(): '%s'
// has invalid shapes of a input, output.\n"), FEN_DNN_ERROR_STATE. Ops: 2
// x elements.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerInstanceNorm_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerInstanceNorm_cleanup(void *object);

// ---- normalize: no parameters ----
typedef struct fen_dnn_DnnLayerNormalize {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input, *output, *gamma;
  float *scaling;                      // C values, owned
  int32_t channels;
  int32_t positions;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerNormalize;
FEN_DNN_API void *fen_dnn_create_DnnLayerNormalize(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerNormalize(fen_dnn_Env *env, void *object);
// One input ("fen_dnn_DnnLayerNormalize_init(): %s does not have just one
// input.\n", FEN_DNN_ERROR_STATE); gamma float32 rank 1 of C values
// ("fen_dnn_DnnLayerNormalize_parse(): '%s' has invalid 'gamma'.\n",
// FEN_DNN_ERROR_PARAM). Ops: 3 x elements.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerNormalize_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerNormalize_cleanup(void *object);

// ---- lrn: "{'beta': 0.75, 'alpha': 1e-4, 'kappa': 2.0, 'is_within_ch': False, 'local_size': 5,}" ----
typedef struct fen_dnn_DnnLayerLRN {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input, *output;
  int32_t positions;                   // elements per image and channel
  float alpha;                         // 1e-4 outside init
  float beta;                          // 0.75
  float kappa;                         // 2.0
  int32_t local_size;                  // 5
  int32_t is_within_ch;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerLRN;
FEN_DNN_API void *fen_dnn_create_DnnLayerLRN(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerLRN(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerLRN_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerLRN_init(): '%s' does not have just one
// input.\n", FEN_DNN_ERROR_STATE); a local_size below 1 (after truncation,
// saturated) gives "fen_dnn_DnnLayerLRN_init(): '%s' has invalid local_size
// %d.\n" and FEN_DNN_ERROR_PARAM. Positions (elements / C) / N. Ops:
// positions x C x 200.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerLRN_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerLRN_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_lrn;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_batch_norm;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_instance_norm;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_normalize;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_layers {

// A per-channel weight: float32, rank 1, c values.
inline bool channelWeight(const fen_dnn_Tensor *t, int32_t c) {
  return t && t->dtype == FEN_DNN_DTYPE_FLOAT32 && t->rank == 1 && t->shape[0] == c;
}

}  // namespace fen_dnn_layers
