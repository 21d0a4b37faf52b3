// The convolution layer types over channel-last tensors: "conv2" (2-D),
// "conv1" (1-D), "depthwise_conv2" (one kernel per channel),
// "separable_conv2" (depthwise then 1x1), "dense" (fully connected),
// "conv2t" (transposed 2-D), and the Winograd stages "wg2enc", "wg2conv"
// and "wg2dec" a stride-1 conv2 is rewritten into. Every type may fuse a
// ReLU, clipped at relu_max_value when that is not negative; with has_relu
// the output's lower bound is known (0) and, for a positive ceiling, its
// upper bound too (conv2t and the Winograd stages set none).
//
// Routines never read a kernel in its stored order: they ask the layer for
// a named layout (optimizeWeight), the vocabulary below. Every failure is
// logged at Error level and leaves the object as far as it was filled;
// cleanup restores the created values.
#pragma once

#include "fen_dnn_dnn_layer.h"
#include "fen_dnn_winograd.h"

FEN_DNN_EXTERN_C_BEGIN

// Padding kinds ("padding", read by fen_dnn_TextToDnnPadding).
typedef enum fen_dnn_DnnPadding {
  FEN_DNN_PADDING_VALID = 0,
  FEN_DNN_PADDING_SAME_UPPER = 1,      // the odd pixel at the end
  FEN_DNN_PADDING_SAME_LOWER = 2,      // the odd pixel at the start
  FEN_DNN_PADDING_GENERAL = 3,         // the pads as given
  FEN_DNN_PADDING_CAUSAL = 4,
  FEN_DNN_PADDING_CAFFE = 5,
} fen_dnn_DnnPadding;

// ---- conv2: "{'padding': 'valid', 'pads': 0, 'dilations': 1, 'strides': 1,
//              'has_relu': false, 'relu_max_value': -1.0}" ----
// Field order is read by every conv2 routine.
typedef struct fen_dnn_DnnLayerConv2 {
  fen_dnn_DnnLayer *layer;
  int32_t padding;                     // fen_dnn_DnnPadding
  int32_t pads[4];                     // top, left, bottom, right
  int32_t dilations[2];                // vertical, horizontal
  int32_t strides[2];
  int32_t has_relu;
  float relu_max_value;                // < 0: no clip
  fen_dnn_Tensor *input;               // N, H, W, C
  fen_dnn_Tensor *output;              // N, OH, OW, K
  fen_dnn_Tensor *kernel;              // kh, kw, C, K, or C, K (1 x 1)
  fen_dnn_Tensor *bias;                // K, or NULL
  fen_dnn_Env *env;
} fen_dnn_DnnLayerConv2;
FEN_DNN_API void *fen_dnn_create_DnnLayerConv2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerConv2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerConv2_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerConv2_parse(): layer %s does not have one
// input.\n"), of rank 4 ("...input rank of layer %s is not 4.\n"), a
// "kernel" ("...layer %s has no kernel.\n") of rank 4 or 2 whose extent
// before the last is C ("...input and kernel shapes are inconsitent at
// %s.\n"), a "bias" absent or of K extents ("...kernel and bias shapes are
// inconsistent at %s.\n"): FEN_DNN_ERROR_STATE. same_*: total padding ek -
// (X mod s) (ek - s when 0), floor half first for same_upper; the output
// ceil(X / s). valid: floor((X - ek) / s) + 1. general: the pads as given.
// causal and caffe: no output. A parameter read or output that fails (a
// non-positive extent) gives "fen_dnn_DnnLayerConv2_init(): '%s'
// failed.\n" and its code. Dilations and strides below 1 are refused so
// ("FEN_DNN_ERROR_PARAM"), as no routine computes them. Ops: 2 N OH OW
// (kernel elements).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2_cleanup(void *object);
// Weight "bias": "float32"/"float32_k" (shared), "float16"/"float16_k",
// "qint32"/"qint32_k" (cast). Weight "kernel" (a rank-2 kernel counts as
// 1, 1, C, K): "float32"/"float32_hwck" (shared); "float32_hwkc",
// "float32_kchw", "float32_khwc" (transposed); "float32_hwck64s",
// "float32_hwck32s" (one kh, kw, C, B tensor per block of output channels,
// blocks halving from the named size down to 4, then 1; rank 4 only,
// FEN_DNN_ERROR_MALLOC otherwise); "float32_ck32s", "float32_ck24s",
// "float32_ck16s", "float32_ck12s" (C, B blocks of the first tap);
// "float32_wg3x3_tile<m>" and "float32_wg3x3_avx512_tile<m>" (m 2, 4, 6,
// 8: T, T, C B blocks of G g G^T, 32 (64) channels down; not storable);
// "float32_hwkck16" (kh, kw, C K: per tap, blocks of 16, 8, 4, 1 with the
// input channel outer); "float16", "float16_hwck", "float16_kchw",
// "float16_khwc", "float16_hwkck16" (the float32 form cast);
// "qint8_<pt|pc>_<sym|asym>_hwkc" (optimizeKernelQint8HWKC);
// "qint8_<mode>_pairwise_hwck64c4s" (step 64, minimum 8, PAIRWISE, n 4),
// "qint8_<mode>_hwck32c4s" and "..._hwck32c2s" (step 32, minimum 8, n 4
// or 2), "qint8_pc_<sym|asym>_hwck16" (blocks of 16 then 8, n 1, K a
// multiple of 8). Any other weight or layout: FEN_DNN_ERROR_UNSUPPORTED,
// nothing added.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                               const char *weight_name, const char *format);
// One qint8 tensor kh, kw, K, C (a rank-2 kernel as 1, 1, C, K) with qmode
// along axis 2. The first failing step logs
// "fen_dnn_DnnLayerConv2_optimizeKernelQint8HWKC(): failed.\n" and gives
// its code (FEN_DNN_ERROR_MALLOC without a tensor).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2_optimizeKernelQint8HWKC(fen_dnn_DnnLayerConv2 *self, fen_dnn_Tensors *set,
                                                                        int32_t qmode);
// Output-channel blocks of step, then of each halved size down to 4 but
// not below min_block, each a tensor of dtype kh, kw, ceil(C / n), B, n
// (element [y][x][s][j][l] = kernel[y][x][s n + l][b + j], 0 past C) with
// qmode along axis 3; a per-tensor mode quantises every block from the
// whole kernel's range. step outside 4, 8, 16, 32, 64 ("...invalid step
// %d\n") or blocks that do not cover K: FEN_DNN_ERROR_PARAM (blocks made
// stay); a tensor that cannot be added or shaped: FEN_DNN_ERROR_MALLOC.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel,
                                                                         int32_t step, int32_t min_block, int32_t dtype,
                                                                         int32_t qmode, int32_t n);
// The same with n = 1, 2 and 4.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKx(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel,
                                                                        int32_t step, int32_t min_block, int32_t dtype,
                                                                        int32_t qmode);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC2s(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel,
                                                                           int32_t step, int32_t min_block, int32_t dtype,
                                                                           int32_t qmode);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC4s(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel,
                                                                           int32_t step, int32_t min_block, int32_t dtype,
                                                                           int32_t qmode);

// ---- conv1: "{'padding': 'valid', 'pad_left': 0, 'pad_right': 0,
//              'dilation': 1, 'stride': 1, 'has_relu': false,
//              'relu_max_value': -1.0}" ----
typedef struct fen_dnn_DnnLayerConv1 {
  fen_dnn_DnnLayer *layer;
  int32_t padding;
  int32_t pad_left;
  int32_t pad_right;                   // not read by the routine
  int32_t dilation;
  int32_t stride;
  int32_t has_relu;
  float relu_max_value;
  fen_dnn_Tensor *input;               // N, W, C
  fen_dnn_Tensor *output;              // N, OW, K
  fen_dnn_Tensor *kernel;              // kw, C, K
  fen_dnn_Tensor *bias;                // K, or NULL
  fen_dnn_Env *env;
} fen_dnn_DnnLayerConv1;
FEN_DNN_API void *fen_dnn_create_DnnLayerConv1(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerConv1(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerConv1_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerConv1_init(): '%s' does not have just one
// input.\n"), rank 3 ("...input rank of layer %s is not 3.\n"), a kernel
// ("...'%s' has no kernel.\n") kw, C, K ("...input and kernel shapes are
// inconsitent at %s.\n"), a bias absent or K ("...kernel and bias shapes
// are inconsistent at %s.\n"), dilation and stride at least 1 ("...dilation
// must be >= 1 at %s.\n", "...stride must be >= 1 at %s.\n"): all
// FEN_DNN_ERROR_STATE. With total = stride (W - 1) + ek - W: same_upper
// pads floor(total / 2) left, same_lower the rest, causal all left
// (OW = W for the three); general pads pad_left on both sides; valid
// none; caffe no output. An output that cannot be made: "...'%s' fails to
// make an output tensor because the input or weight has an invalid
// shape.\n" and its code. Ops: 2 kw C K OW.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv1_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv1_cleanup(void *object);
// "float32" of "kernel" (or "weight") or "bias": shared; else
// FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv1_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                               const char *weight_name, const char *format);

// ---- depthwise_conv2: "{'padding': 'valid', 'pads': 0, 'dilations': 1,
//                        'strides': 1, 'has_relu': false, 'relu_max_value': -1.0}" ----
typedef struct fen_dnn_DnnLayerDepthwiseConv2 {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;               // N, H, W, C
  fen_dnn_Tensor *output;              // N, OH, OW, C
  fen_dnn_Tensor *kernel;              // KH, KW, C
  fen_dnn_Tensor *bias;                // C, or NULL
  int32_t padding;
  int32_t pads[4];
  int32_t dilations[2];
  int32_t strides[2];
  int32_t has_relu;
  float relu_max_value;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerDepthwiseConv2;
FEN_DNN_API void *fen_dnn_create_DnnLayerDepthwiseConv2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDepthwiseConv2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDepthwiseConv2_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerDepthwiseConv2_init(): %s does not have just
// one input.\n"), rank 4 ("...%s input has invalid shape.\n"), a kernel
// ("...%s has no kernel.\n") KH, KW, C ("...%s kernel has invalid
// shape.\n"): FEN_DNN_ERROR_STATE. A bias of other than C values is
// refused too ("...%s bias has invalid shape.\n"), as the routines read C.
// Pads and outputs as for conv2 with truncated divisions; a failed read of
// pads, dilations or strides, or a stride or dilation below 1: the failed
// check and its code (FEN_DNN_ERROR_PARAM). Ops: 2 (output elements) KH KW.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_cleanup(void *object);
// Weight "bias": "float32"/"float32_k" shared, "float16"/"float16_k" cast.
// Weight "kernel": "float32"/"float32_hwk" shared; "float32_khw" (C, H,
// W); "float32_hwk32s" (H, W, w blocks of 32, 16, 8, 4, then 1);
// "float32_khwk4", "float32_khwk8" (C/s, H, W, s; FEN_DNN_ERROR_UNSUPPORTED
// when s does not divide C); "float16", "float16_hwk", "float16_khw",
// "float16_khwk4", "float16_khwk8" (cast). qint8 (modes pt_sym 0x55,
// pt_asym 0x59, pc_sym 0x56, pc_asym 0x5A: with dither and >= -127):
// "qint8_<mode>_hwk" (one tensor, axis 2); "qint8_<mode>_hwk16v4s"
// (blocks 16, 8, 4, 1) and "..._hwk32v4s" (32, 16, 8, 1): H, W, w, 4
// tensors holding q, -q, -z, z per value (z its zero point);
// "qint8_hwc2k32_kseps" (blocks 32, 16, 8, 1: H, W, 2, w with the even
// channels in row 0 and the odd ones in row 1, 0 elsewhere, PC_ASYM along
// axis 3); "qint8_pc_hwk32s", "..._hwk16s", "..._hwk8s" (PC_ASYM) and the
// "qint8_pt_" ones (PT_ASYM): blocks halving from the named size to 8,
// then 1, through addKernelQint8HWKx. A per-tensor mode quantises every
// block from the whole kernel's range. Others: FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                                        const char *weight_name, const char *format);
// Appends channels [first, first + width) of the kernel as a qint8 H, W,
// width tensor, qmode along axis 2, its entries from the given range (a
// per-tensor mode) or from the block. The OR of the steps
// (FEN_DNN_ERROR_MALLOC without a tensor).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_addKernelQint8HWKx(fen_dnn_DnnLayerDepthwiseConv2 *self,
                                                                            fen_dnn_Tensors *set, int32_t first, int32_t width,
                                                                            int32_t qmode, float minv, float maxv,
                                                                            float pairwise_minv, float pairwise_maxv);

// ---- separable_conv2: "{'padding': 'valid', 'pads': 0, 'strides': 1,
//   'depthwise_has_relu': false, 'pointwise_has_relu': false,
//   'depthwise_relu_max_value': -1.0, 'pointwise_relu_max_value': -1.0}" ----
typedef struct fen_dnn_DnnLayerSeparableConv2 {
  fen_dnn_DnnLayer *layer;
  int32_t padding;
  int32_t strides[2];
  int32_t pads[4];
  int32_t depthwise_has_relu;
  int32_t pointwise_has_relu;
  float depthwise_relu_max_value;
  float pointwise_relu_max_value;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *depthwise_kernel;    // KH, KW, Cin
  fen_dnn_Tensor *depthwise_bias;      // Cin, or NULL
  fen_dnn_Tensor *pointwise_kernel;    // 1, 1, Cin, Cout or Cin, Cout
  fen_dnn_Tensor *pointwise_bias;      // Cout, or NULL
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSeparableConv2;
FEN_DNN_API void *fen_dnn_create_DnnLayerSeparableConv2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSeparableConv2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSeparableConv2_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerSeparableConv2_init(): '%s' does not have
// just one input.\n"), "depthwise_kernel" ("...'%s' has no depthwise
// kernel.\n") and "pointwise_kernel" ("...'%s' has no pointwise
// kernel.\n"): FEN_DNN_ERROR_STATE. Pads as for depthwise_conv2 without
// dilation; general takes top and left and derives bottom and right as
// the same padding would. An output that cannot be made: "...'%s' fails to
// make an output tensor because ...\n"; shapes that do not fit ("...'%s'
// has invalid shapes of a input, output, kernel or bias.\n",
// FEN_DNN_ERROR_STATE). Ops: 2 Cin Cout KH KW OH OW.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSeparableConv2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSeparableConv2_cleanup(void *object);
// "depthwise_kernel": "ch8i" (blocks of 8, 4, 1) or "ch4i" (4, 1), KH, KW,
// w each. "pointwise_kernel": "m8i" or "m4i", Cin, w each (a rank other
// than 2 or 4: "fen_dnn_DnnLayerSeparableConv2_optimizeWeight_addKernelTensorM():
// invalid kernel rank." and FEN_DNN_ERROR_STATE). Others:
// FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSeparableConv2_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                                        const char *weight_name, const char *format);

// ---- dense: "{'has_relu': false, 'relu_max_value': -1.0}" ----
typedef struct fen_dnn_DnnLayerDense {
  fen_dnn_DnnLayer *layer;
  int32_t has_relu;
  float relu_max_value;
  fen_dnn_Tensor *input;               // N, Cin
  fen_dnn_Tensor *output;              // N, Cout
  fen_dnn_Tensor *kernel;              // Cin, Cout
  fen_dnn_Tensor *bias;                // Cout, or NULL
  fen_dnn_Env *env;
} fen_dnn_DnnLayerDense;
FEN_DNN_API void *fen_dnn_create_DnnLayerDense(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDense(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDense_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerDense_init(): layer %s does not have just
// one input.\n") of rank 2 ("...input rank of layer %s is not 2.\n"), a
// kernel ("...'%s' has no kernel.\n") of rank 2 whose first extent is Cin
// ("...input and kernel shapes are not inconsistent at %s.\n"), a bias
// absent or of Cout values ("...'kernel and bias shapes are not
// inconsistent at %s.\n"): FEN_DNN_ERROR_STATE. Ops: 2 N Cin Cout.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDense_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDense_cleanup(void *object);
// "bias" (a layer without one answers with no tensor): "float32",
// "float32_k", "float16", "float16_k". "kernel": "float32", "float32_ck"
// (shared), "float32_kc" (Cout, Cin), "float32_kck32" (Cin Cout values,
// per output block of 32, 16, 8, 4, 1 each input channel's w values),
// "float32_ck32s" (Cin, w per block), "float16", "float16_ck",
// "qint8_ck_ksep" (per-channel asymmetric with dither along Cout),
// "qint8_ck64c4_kseps" and "qint8_ck32c4_kseps" (the conv2 c4 blocks, step
// 64 or 32, minimum 8, the same mode). Others: FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDense_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                               const char *weight_name, const char *format);

// ---- conv2t: "{'padding': 'valid', 'pads': 0, 'strides': 1,
//               'has_relu': false, 'relu_max_value': -1.0}" ----
typedef struct fen_dnn_DnnLayerConv2t {
  fen_dnn_DnnLayer *layer;
  int32_t padding;
  int32_t pads[4];                     // after init: those of the equivalent direct convolution
  int32_t dilations[2];                // always 1, 1
  int32_t strides[2];
  int32_t has_relu;
  float relu_max_value;
  fen_dnn_Tensor *input;               // N, H, W, Cin
  fen_dnn_Tensor *output;              // N, OH, OW, Cout
  fen_dnn_Tensor *kernel;              // KH, KW, Cout, Cin ("kernel", else "weight")
  fen_dnn_Tensor *bias;                // Cout, or NULL
  fen_dnn_Env *env;
} fen_dnn_DnnLayerConv2t;
FEN_DNN_API void *fen_dnn_create_DnnLayerConv2t(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerConv2t(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerConv2t_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerConv2t_parse(): '%s' does not have just one
// input.\n"), a kernel ("...'%s' has no kernel.\n"): FEN_DNN_ERROR_STATE.
// Outputs: same_* H sh; valid KH + (H - 1) sh; general that less the pads;
// causal and caffe none. The pads become those of the direct convolution
// (tH = KH + OH - (H - 1) sh - 2, the odd unit at the top). A failed read
// or output: "fen_dnn_DnnLayerConv2t_init(): '%s' failed.\n" and the OR.
// Ranks and extents that do not fit: "fen_dnn_DnnLayerConv2t_init(): '%s'
// has invalid shapes of a input, output, kernel or bias.\n",
// FEN_DNN_ERROR_STATE. Strides below 1: FEN_DNN_ERROR_PARAM. Ops: 2
// (kernel elements) N OH OW.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2t_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2t_cleanup(void *object);
// "bias": "float32", "float32_k", "float16", "float16_k". "kernel" or
// "weight": "float32", "float32_hwck" (shared), "float16", "float16_hwck",
// "float32_ckhw" (Cin, Cout, KH, KW), "float32_chwk" (Cin, KH, KW, Cout),
// "float16_ckhw", "float16_chwk". Others: FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConv2t_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                                const char *weight_name, const char *format);

// ---- wg2enc: "{'pads': [0, 0, 0, 0], 'tile_size': [4, 4], 'kernel_shape': [3, 3, 64, 64]}" ----
// ---- wg2conv: "{'input_shape': [1, 56, 56, 64], 'pads': [0, 0, 0, 0], 'tile_size': [4, 4]}" ----
// ---- wg2dec: "{'input_shape': [1, 56, 56, 64], 'pads': [0, 0, 0, 0], 'tile_size': [3, 3],
//               'kernel_shape': [4, 4], 'has_relu': false, 'relu_max_value': -1.0}" ----
// Each carries the geometry of fen_dnn_Winograd2 (fen_dnn_dnn_winograd.h)
// and checks its own input: wg2enc takes N, H, W, C to the encoded input
// (N, aH, aW, tilesH, tilesW, C), wg2conv that to the products (..., Cout)
// with its "kernel" (KH, KW, Cin, Cout), wg2dec those to N, OH, OW, Cout
// with an optional "bias" and the fused ReLU.
typedef struct fen_dnn_DnnLayerWg2enc {
  fen_dnn_DnnLayer *layer;
  int32_t pads[4];
  int32_t tile_size[2];
  int32_t kernel_shape[4];
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Winograd2 wg;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerWg2enc;
typedef struct fen_dnn_DnnLayerWg2conv {
  fen_dnn_DnnLayer *layer;
  int32_t input_shape[4];
  int32_t pads[4];
  int32_t tile_size[2];
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;
  fen_dnn_Winograd2 wg;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerWg2conv;
typedef struct fen_dnn_DnnLayerWg2dec {
  fen_dnn_DnnLayer *layer;
  int32_t input_shape[4];
  int32_t pads[4];
  int32_t tile_size[2];
  int32_t kernel_shape[4];
  int32_t has_relu;
  float relu_max_value;                // -1.0 after cleanup
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *bias;
  fen_dnn_Winograd2 wg;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerWg2dec;
FEN_DNN_API void *fen_dnn_create_DnnLayerWg2enc(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerWg2enc(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerWg2enc_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerWg2enc_parse(): the number of inputs is
// invalid at %s (%s).\n") of rank 4 ("...invalid input rank %d at %s
// (%s).\n"): FEN_DNN_ERROR_STATE; a geometry the helper refuses: the
// failed check "FEN_DNN_OK != ret" and its code; an output that cannot be
// made: "...failed to enable an output at %s (%s).\n". Ops: 2 (aH + aW)
// (output elements).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerWg2enc_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerWg2enc_cleanup(void *object);
FEN_DNN_API void *fen_dnn_create_DnnLayerWg2conv(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerWg2conv(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerWg2conv_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerWg2conv_parse(): invalid #inputs %d at
// %s.\n") of rank 6 ("...invalid input rank %d at %s.\n"), a "kernel"
// (failed check "NULL == self->kernel") of rank 4 ("...invalid kernel rank
// %d at %s.\n"), the encoded-input shape ("...invalid input shape at at
// %s.\n"): FEN_DNN_ERROR_STATE. Ops: 2 Cin (output elements).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerWg2conv_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerWg2conv_cleanup(void *object);
// "kernel" only, as "float32_winograd" or "float16_winograd", then "<th>x<tw>"
// equal to tile_size (else FEN_DNN_ERROR_PARAM after the failed check),
// then nothing, "_hwck" or "_hwck<n>" (slices of n output channels). The
// set is never storable. Others: FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerWg2conv_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                                 const char *weight_name, const char *format);
FEN_DNN_API void *fen_dnn_create_DnnLayerWg2dec(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerWg2dec(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerWg2dec_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerWg2dec_parse(): invalid #inputs %d at
// %s.\n") of rank 6 ("...invalid input rank %d at %s.\n") of the product
// shape ("...invalid input shape at %s.\n"): FEN_DNN_ERROR_STATE; a bias
// of other than Cout values is refused so too. Ops: 2 (aH + aW) (output
// elements); no range.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerWg2dec_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerWg2dec_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_conv2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_conv1;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_depthwise_conv2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_separable_conv2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_dense;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_conv2t;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_wg2enc;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_wg2conv;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_wg2dec;

FEN_DNN_EXTERN_C_END
