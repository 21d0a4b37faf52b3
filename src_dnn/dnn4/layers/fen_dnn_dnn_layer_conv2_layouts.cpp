// The weight layouts conv2 routines ask for (fen_dnn_DnnLayerConv2_optimizeWeight).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_conv2"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

// In fen_dnn_dnn_layer_conv2_qint8.cpp.
fen_dnn_Result fen_dnn_DnnLayerConv2_optimizeKernelQint8(fen_dnn_DnnLayerConv2 *self, fen_dnn_Tensors *set, const char *format);

namespace {

// Kernel transforms G of F(m x m, 3 x 3), m + 2 rows of three, as the
// tile-based routines pair them with their input and output transforms.
const float kG2[] = {1, 0, 0, 1.f / 2, 1.f / 2, 1.f / 2, 1.f / 2, -1.f / 2, 1.f / 2, 0, 0, 1};
const float kG4[] = {1.f / 4,  0,        0,       -1.f / 6, -1.f / 6, -1.f / 6, -1.f / 6, 1.f / 6, -1.f / 6,
                     1.f / 24, 1.f / 12, 1.f / 6, 1.f / 24, -1.f / 12, 1.f / 6, 0,        0,       1};
const float kG6[] = {1,         0,         0,        -2.f / 9,   -2.f / 9,   -2.f / 9,  -2.f / 9,  2.f / 9,
                     -2.f / 9,  1.f / 90,  1.f / 45, 2.f / 45,   1.f / 90,   -1.f / 45, 2.f / 45,  32.f / 45,
                     16.f / 45, 8.f / 45,  32.f / 45, -16.f / 45, 8.f / 45,  0,         0,         1};
const float kG8[] = {4.f / 9,     0,          0,          8.f / 45,    8.f / 45,    8.f / 45,   8.f / 45,   -8.f / 45,
                     8.f / 45,    2.f / 315,  4.f / 315,  8.f / 315,   2.f / 315,   -4.f / 315, 8.f / 315,  -16.f / 45,
                     -8.f / 45,   -4.f / 45,  -16.f / 45, 8.f / 45,    -4.f / 45,   -16.f / 315, -8.f / 105, -4.f / 35,
                     -16.f / 315, 8.f / 105,  -4.f / 35,  0,           0,           1};

const int32_t kBlocks64[] = {64, 32, 16, 8, 4, 1};
const int32_t kBlocks32[] = {32, 16, 8, 4, 1};
const int32_t kBlocks24[] = {24, 16, 8, 4, 1};
const int32_t kBlocks16[] = {16, 8, 4, 1};
const int32_t kBlocks12[] = {12, 8, 4, 1};

// A layout name and the blocks it cuts the output channels into.
struct BlockLayout {
  const char *name;
  const int32_t *sizes;
  int32_t size_num;
  bool all_taps;                       // hwck: every tap; ck: the first only
};
const BlockLayout kBlockLayouts[] = {
    {"float32_hwck64s", kBlocks64, 6, true}, {"float32_hwck32s", kBlocks32, 5, true},
    {"float32_ck32s", kBlocks32, 5, false},  {"float32_ck24s", kBlocks24, 5, false},
    {"float32_ck16s", kBlocks16, 4, false},  {"float32_ck12s", kBlocks12, 4, false},
};

// A layout name and the axis order it transposes the kernel (seen as kh,
// kw, C, K) by.
struct TransposeLayout {
  const char *name;
  int32_t perm[4];
};
const TransposeLayout kTransposeLayouts[] = {
    {"float32_hwkc", {0, 1, 3, 2}}, {"float32_kchw", {3, 2, 0, 1}}, {"float32_khwc", {3, 0, 1, 2}},
    {"float16_kchw", {3, 2, 0, 1}}, {"float16_khwc", {3, 0, 1, 2}},
};

fen_dnn_Result addWinograd(fen_dnn_DnnLayerConv2 *self, fen_dnn_Tensors *set, const char *digit, bool wide) {
  const float *const g[] = {kG2, kG4, kG6, kG8};
  const int32_t m = digit[0] - '0';
  if (digit[0] == '\0' || digit[1] != '\0' || m < 2 || m > 8 || m % 2) return FEN_DNN_ERROR_UNSUPPORTED;
  const fen_dnn_WinogradDesc desc = {g[m / 2 - 1], m + 2, 3};
  const fen_dnn_Tensor *kernel = self->kernel;
  if (kernel->rank != 4 || kernel->shape[0] != 3 || kernel->shape[1] != 3 || !floatData(kernel))
    return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Result ret = forEachBlock(kernel->shape[3], wide ? kBlocks64 : kBlocks32, wide ? 6 : 5,
                                    [&](int32_t first, int32_t w) -> fen_dnn_Result {
                                      fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
                                      if (!dst) return FEN_DNN_ERROR_MALLOC;
                                      FEN_DNN_CHECK_RETURN(self->env, NULL == fen_dnn_Transformer_congruentWeight(kernel, dst, first, first + w, &desc),
                                                           FEN_DNN_ERROR_MALLOC);
                                      return FEN_DNN_OK;
                                    });
  // A model written after tuning keeps the kernel's own data.
  set->storable = 0;
  return ret;
}

// Per tap, blocks of 16, 8, 4, 1 output channels, each C x B with the
// input channel outer.
fen_dnn_Result addHwkck16(const fen_dnn_Tensor *kernel, fen_dnn_Tensors *set, bool to_float16) {
  const float *src = floatData(kernel);
  if (kernel->rank != 4 || !src) return FEN_DNN_ERROR_UNSUPPORTED;
  const int32_t kh = kernel->shape[0], kw = kernel->shape[1], C = kernel->shape[2], K = kernel->shape[3];
  fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
  const int32_t shape[3] = {kh, kw, extentOf(C, K)};
  if (!dst || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_FLOAT32, 3, shape)) return FEN_DNN_ERROR_MALLOC;
  float *out = (float *)dst->data;
  const int64_t tap = (int64_t)C * K;
  for (int64_t t = 0; t < (int64_t)kh * kw; ++t) {
    forEachBlock(K, kBlocks16, 4, [&](int32_t b, int32_t B) -> fen_dnn_Result {
      for (int32_t c = 0; c < C; ++c) {
        for (int32_t j = 0; j < B; ++j) out[t * tap + (int64_t)b * C + c * B + j] = src[t * tap + (int64_t)c * K + b + j];
      }
      return FEN_DNN_OK;
    });
  }
  return to_float16 ? fen_dnn_Tensors_cast(set, FEN_DNN_DTYPE_FLOAT16, set) : FEN_DNN_OK;
}

fen_dnn_Result optimizeBias(const fen_dnn_Tensor *bias, fen_dnn_Tensors *set, const char *format) {
  static const char *const f32[] = {"float32", "float32_k", NULL}, *const f16[] = {"float16", "float16_k", NULL},
                           *const q32[] = {"qint32", "qint32_k", NULL};
  if (oneOf(format, f32)) return shareAs(set, bias, FEN_DNN_DTYPE_FLOAT32);
  if (oneOf(format, f16)) return shareAs(set, bias, FEN_DNN_DTYPE_FLOAT16);
  if (oneOf(format, q32)) return shareAs(set, bias, FEN_DNN_DTYPE_QINT32);
  return FEN_DNN_ERROR_UNSUPPORTED;
}

}  // namespace

fen_dnn_Result fen_dnn_DnnLayerConv2_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                   const char *format) {
  fen_dnn_DnnLayerConv2 *self = (fen_dnn_DnnLayerConv2 *)object;
  if (!self || !optimized || !weight_name || !format) return FEN_DNN_ERROR_PARAM;
  if (strcmp(weight_name, "bias") == 0) return self->bias ? optimizeBias(self->bias, optimized, format) : FEN_DNN_ERROR_UNSUPPORTED;
  const fen_dnn_Tensor *kernel = self->kernel;
  if (strcmp(weight_name, "kernel") != 0 || !kernel) return FEN_DNN_ERROR_UNSUPPORTED;
  static const char *const f32[] = {"float32", "float32_hwck", NULL}, *const f16[] = {"float16", "float16_hwck", NULL};
  if (oneOf(format, f32)) return shareAs(optimized, kernel, FEN_DNN_DTYPE_FLOAT32);
  if (oneOf(format, f16)) return shareAs(optimized, kernel, FEN_DNN_DTYPE_FLOAT16);
  for (const TransposeLayout &t : kTransposeLayouts) {
    if (strcmp(format, t.name) == 0) return addTransposed(optimized, kernel, t.perm, 4, isFloat16(format));
  }
  for (const BlockLayout &b : kBlockLayouts) {
    if (strcmp(format, b.name) != 0) continue;
    // The hwck blocks need all four axes of the kernel.
    if (b.all_taps && kernel->rank != 4) return FEN_DNN_ERROR_MALLOC;
    const int32_t C = kernel->shape[kernel->rank - 2];
    const int32_t outer[3] = {b.all_taps ? kernel->shape[0] : C, kernel->shape[1], C};
    return addLastAxisBlocks(optimized, kernel, b.sizes, b.size_num, b.all_taps ? 4 : 2, outer);
  }
  if (strncmp(format, "float32_wg3x3_tile", 18) == 0) return addWinograd(self, optimized, format + 18, false);
  if (strncmp(format, "float32_wg3x3_avx512_tile", 25) == 0) return addWinograd(self, optimized, format + 25, true);
  if (strcmp(format, "float32_hwkck16") == 0 || strcmp(format, "float16_hwkck16") == 0)
    return addHwkck16(kernel, optimized, isFloat16(format));
  return fen_dnn_DnnLayerConv2_optimizeKernelQint8(self, optimized, format);
}
