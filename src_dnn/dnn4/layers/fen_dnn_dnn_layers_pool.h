// The pooling layer types on channel-last images (N, H, W, C):
// "ave_pool2" and "max_pool2" pool spatial windows (max_pool2 optionally
// marks the winning input positions in a second, uint8 output),
// "global_average_pool" and "global_max_pool" give one value per image and
// channel (N, C).
//
// Every failure is logged at Error level; the messages are given with
// each init. None has weight layouts.
#pragma once

#include "fen_dnn_dnn_layers_conv.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- ave_pool2: "{'pool_size': 2, 'strides': 2, 'padding': 'valid', 'pads': 0}" ----
typedef struct fen_dnn_DnnLayerAvePool2 {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t pool_size[2];                // height, width
  int32_t strides[2];
  int32_t padding;                     // fen_dnn_DnnPadding
  int32_t pads[4];                     // top, left, bottom, right
  fen_dnn_Env *env;
} fen_dnn_DnnLayerAvePool2;
FEN_DNN_API void *fen_dnn_create_DnnLayerAvePool2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerAvePool2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerAvePool2_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerAvePool2_init(): %s does not have just one
// input.\n", FEN_DNN_ERROR_STATE) of rank 4 (else FEN_DNN_ERROR_STATE);
// pool size and strides of at least 1 (the failed check "FEN_DNN_OK !=
// ret" with FEN_DNN_ERROR_PARAM or the parse result). Output extents per
// padding kind: valid floor((X - k) / s) + 1 (pads 0), same ceil(X / s)
// (pads derived), general floor((X + pads - k) / s) + 1, caffe ceil((X +
// pads - k) / s) + 1, causal 0; an extent below 1 is refused by the
// output ("...init(): cannot enable output.\n"). Ops: output elements x
// (kh kw - 1).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerAvePool2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerAvePool2_cleanup(void *object);

// ---- max_pool2: the same parameters ----
typedef struct fen_dnn_DnnLayerMaxPool2 {
  fen_dnn_DnnLayer *layer;
  int32_t pool_size[2];                // 2, 2 outside init
  int32_t strides[2];                  // 2, 2 outside init
  int32_t padding;
  int32_t pads[4];
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *mask;                // output 1 (uint8, the input's shape), or NULL
  fen_dnn_Env *env;
} fen_dnn_DnnLayerMaxPool2;
FEN_DNN_API void *fen_dnn_create_DnnLayerMaxPool2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerMaxPool2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerMaxPool2_getDefaultParams(void);
// As ave_pool2 ("fen_dnn_DnnLayerMaxPool2_parse(): does not have just one
// input.\n"; "...parse(): couldn't enable output.\n"); a second output
// (when the graph reads one) is the mask. Output 0 keeps the input's
// range. Ops: output elements x kh x kw x 2.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMaxPool2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMaxPool2_cleanup(void *object);

// ---- global_average_pool, global_max_pool: no parameters ----
typedef struct fen_dnn_DnnLayerGlobalAveragePool {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t spatial_size;                // input elements per image and channel
  fen_dnn_Env *env;
} fen_dnn_DnnLayerGlobalAveragePool;
typedef struct fen_dnn_DnnLayerGlobalMaxPool {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerGlobalMaxPool;
FEN_DNN_API void *fen_dnn_create_DnnLayerGlobalAveragePool(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerGlobalAveragePool(fen_dnn_Env *env, void *object);
// One input ("fen_dnn_DnnLayerGlobalAveragePool_parse(): %s does not have
// just one input.\n", FEN_DNN_ERROR_STATE). Output (N, C), generic; the
// input's lower bound (and first pairwise value). Ops: output x S.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerGlobalAveragePool_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerGlobalAveragePool_cleanup(void *object);
FEN_DNN_API void *fen_dnn_create_DnnLayerGlobalMaxPool(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerGlobalMaxPool(fen_dnn_Env *env, void *object);
// As global_average_pool ("fen_dnn_DnnLayerGlobalMaxPool_parse(): ...").
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerGlobalMaxPool_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerGlobalMaxPool_cleanup(void *object);

// ---- unpool2: "{'strides': [0, 0]}" ----
typedef struct fen_dnn_DnnLayerUnpool2 {
  fen_dnn_DnnLayer *layer;
  int32_t strides[2];                  // row factor, column factor
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *mask;                // input 1 (uint8), or NULL
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerUnpool2;
FEN_DNN_API void *fen_dnn_create_DnnLayerUnpool2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerUnpool2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerUnpool2_getDefaultParams(void);
// Input 0 (N, H, W, C) of rank 4 (else FEN_DNN_ERROR_STATE). With two
// inputs, input 1 is a uint8 mask at least H x W ("...init(): shape of the
// input is larger than shape of the mask.\n" and "layer %s\n",
// FEN_DNN_ERROR_STATE); the output takes its shape and the factors are
// ceil(mask H / H), ceil(mask W / W). Otherwise 'strides' give the factors
// and the output is (N, fy H, fx W, C) (0 is refused by the output). A
// failed enable: "fen_dnn_DnnLayerUnpool2_init() : %s failed to enable
// output.\n". Ops: output elements.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerUnpool2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerUnpool2_cleanup(void *object);

// ---- roi_pool: "{'pooled_h': 0, 'pooled_w': 0, 'spatial_scale': 0,}" ----
typedef struct fen_dnn_DnnLayerRoiPool {
  fen_dnn_DnnLayer *layer;
  int32_t pooled_h;                    // 7 before init reads the parameters
  int32_t pooled_w;
  float spatial_scale;
  fen_dnn_Tensor *features;            // input 0 (N, H, W, C)
  fen_dnn_Tensor *regions;             // input 1 (N, R, 5); the routine stores its blob here
  fen_dnn_Tensor *output;              // (N, R, PH, PW, C)
  fen_dnn_Env *env;
} fen_dnn_DnnLayerRoiPool;
FEN_DNN_API void *fen_dnn_create_DnnLayerRoiPool(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerRoiPool(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerRoiPool_getDefaultParams(void);
// Two inputs ("fen_dnn_DnnLayerRoiPool_init(): does not have two
// inputs.\n"); features of rank 4, regions (N, R, 5) and an output of
// (N, R, PH, PW, C) ("...init(): '%s' has invalid shapes of input or
// output.\n"), all FEN_DNN_ERROR_STATE; a pooled size of 0 is refused by
// the output. Ops: C (H W - 1) R.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerRoiPool_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerRoiPool_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_roi_pool;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_unpool2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_ave_pool2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_max_pool2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_global_average_pool;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_global_max_pool;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_layers {

// The window geometry both windowed pools read and derive: pool size,
// strides, padding and pads from the parameters, the pads rewritten for
// the padding kind, and the output extents (out_h, out_w). The OR of the
// reads (FEN_DNN_ERROR_PARAM for a pool size or stride below 1).
fen_dnn_Result poolWindows(fen_dnn_DnnLayer *layer, const fen_dnn_Tensor *input, int32_t *pool_size, int32_t *strides,
                           int32_t *padding, int32_t *pads, int32_t *out_h, int32_t *out_w);

}  // namespace fen_dnn_layers
