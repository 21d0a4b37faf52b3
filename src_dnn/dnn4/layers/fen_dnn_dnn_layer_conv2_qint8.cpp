// The qint8 kernel layouts of conv2 (and of dense, through the c4 tool).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_conv2"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

namespace {

// The kernel's extents seen as kh, kw, C, K.
void hwck(const fen_dnn_Tensor *kernel, int32_t *shape) {
  const bool full = kernel->rank == 4;
  shape[0] = full ? kernel->shape[0] : 1;
  shape[1] = full ? kernel->shape[1] : 1;
  shape[2] = kernel->shape[kernel->rank - 2];
  shape[3] = kernel->shape[kernel->rank - 1];
}

// Blocks of step, then halved down to 4 but not below min_block, each
// quantised into a new tensor; rank5 gives kh, kw, ceil(C / n), B, n,
// otherwise kh, kw, C, B.
fen_dnn_Result addQuantBlocks(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel, int32_t step, int32_t min_block, int32_t dtype,
                              int32_t qmode, int32_t n, bool rank5) {
  const float *src = floatData(kernel);
  if (!src || (kernel->rank != 4 && kernel->rank != 2) || n < 1) return FEN_DNN_ERROR_PARAM;
  int32_t s[4];
  hwck(kernel, s);
  const int32_t taps = s[0] * s[1], C = s[2], K = s[3], groups = (C + n - 1) / n;
  QuantRange range = {};
  fen_dnn_Result ret = fen_dnn_QMode_isPerTensor(qmode) ? rangeOf(kernel, qmode, &range) : FEN_DNN_OK;
  int32_t sizes[5], size_num = 0;
  for (int32_t b = step; b >= 4 && b >= min_block; b /= 2) sizes[size_num++] = b;
  int32_t first = 0;
  for (int32_t i = 0; i < size_num; ++i) {
    for (const int32_t B = sizes[i]; K - first >= B; first += B) {
      Scratch tmp(kernel->env);
      const int32_t shape5[5] = {s[0], s[1], groups, B, n}, shape4[4] = {s[0], s[1], C, B};
      float *t = tmp.format(rank5 ? 5 : 4, rank5 ? shape5 : shape4);
      fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
      if (!t || !dst || fen_dnn_Tensor_format(dst, dtype, rank5 ? 5 : 4, rank5 ? shape5 : shape4)) return ret | FEN_DNN_ERROR_MALLOC;
      for (int64_t tap = 0; tap < taps; ++tap)
        for (int32_t g = 0; g < groups; ++g)
          for (int32_t j = 0; j < B; ++j)
            for (int32_t l = 0; l < (rank5 ? n : 1); ++l) {
              const int32_t c = rank5 ? g * n + l : g;
              t[((tap * groups + g) * B + j) * (rank5 ? n : 1) + l] = c < C ? src[(tap * C + c) * K + first + j] : 0.0f;
            }
      ret |= quantiseInto(dst, &tmp.t, qmode, 3, &range);
    }
  }
  return first == K ? ret : ret | FEN_DNN_ERROR_PARAM;
}

// A name and the quantisation mode it stands for.
struct QuantLayout {
  const char *name;
  int32_t qmode;
};

}  // namespace

fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel, int32_t step,
                                                             int32_t min_block, int32_t dtype, int32_t qmode, int32_t n) {
  if (!set || !kernel) return FEN_DNN_ERROR_PARAM;
  if (step != 4 && step != 8 && step != 16 && step != 32 && step != 64) {
    FEN_DNN_LOG(kernel->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(): invalid step %d\n", step);
    return FEN_DNN_ERROR_PARAM;
  }
  return addQuantBlocks(set, kernel, step, min_block, dtype, qmode, n, true);
}

fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKx(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel, int32_t step,
                                                            int32_t min_block, int32_t dtype, int32_t qmode) {
  return fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(set, kernel, step, min_block, dtype, qmode, 1);
}
fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC2s(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel, int32_t step,
                                                               int32_t min_block, int32_t dtype, int32_t qmode) {
  return fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(set, kernel, step, min_block, dtype, qmode, 2);
}
fen_dnn_Result fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC4s(fen_dnn_Tensors *set, const fen_dnn_Tensor *kernel, int32_t step,
                                                               int32_t min_block, int32_t dtype, int32_t qmode) {
  return fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(set, kernel, step, min_block, dtype, qmode, 4);
}

fen_dnn_Result fen_dnn_DnnLayerConv2_optimizeKernelQint8HWKC(fen_dnn_DnnLayerConv2 *self, fen_dnn_Tensors *set, int32_t qmode) {
  const fen_dnn_Tensor *kernel = self ? self->kernel : NULL;
  fen_dnn_Result ret = FEN_DNN_ERROR_MALLOC;
  Scratch tmp(self ? self->env : NULL);
  do {
    if (!kernel || !set) break;
    int32_t s[4];
    hwck(kernel, s);
    ret = fen_dnn_Tensor_deepcopy(&tmp.t, kernel);
    if (ret || (ret = fen_dnn_Tensor_reshape(&tmp.t, 4, s))) break;
    static const int32_t perm[4] = {0, 1, 3, 2};
    if ((ret = fen_dnn_Tensor_transpose(&tmp.t, &tmp.t, perm))) break;
    fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
    const int32_t shape[4] = {s[0], s[1], s[3], s[2]};
    if (!dst || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_QINT8, 4, shape)) {
      ret = FEN_DNN_ERROR_MALLOC;
      break;
    }
    ret = quantiseInto(dst, &tmp.t, qmode, 2, NULL);
  } while (0);
  if (ret) FEN_DNN_LOG(self ? self->env : NULL, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv2_optimizeKernelQint8HWKC(): failed.\n");
  return ret;
}

// The qint8 kernel layouts of conv2; FEN_DNN_ERROR_UNSUPPORTED for another name.
fen_dnn_Result fen_dnn_DnnLayerConv2_optimizeKernelQint8(fen_dnn_DnnLayerConv2 *self, fen_dnn_Tensors *set, const char *format) {
  static const QuantLayout hwkc[] = {{"qint8_pt_sym_hwkc", 5}, {"qint8_pt_asym_hwkc", 9}, {"qint8_pc_sym_hwkc", 6}, {"qint8_pc_asym_hwkc", 10}};
  static const QuantLayout c4_64[] = {{"qint8_pt_sym_pairwise_hwck64c4s", 0x25},
                                      {"qint8_pt_asym_pairwise_hwck64c4s", 0x29},
                                      {"qint8_pc_sym_pairwise_hwck64c4s", 0x26},
                                      {"qint8_pc_asym_pairwise_hwck64c4s", 0x2A}};
  static const QuantLayout c4_32[] = {{"qint8_pt_sym_hwck32c4s", 5}, {"qint8_pt_asym_hwck32c4s", 9}, {"qint8_pc_sym_hwck32c4s", 6}, {"qint8_pc_asym_hwck32c4s", 10}};
  static const QuantLayout c2_32[] = {{"qint8_pt_sym_hwck32c2s", 5}, {"qint8_pt_asym_hwck32c2s", 9}, {"qint8_pc_sym_hwck32c2s", 6}, {"qint8_pc_asym_hwck32c2s", 10}};
  static const QuantLayout hwck16[] = {{"qint8_pc_sym_hwck16", 6}, {"qint8_pc_asym_hwck16", 10}};
  for (const QuantLayout &q : hwkc)
    if (strcmp(format, q.name) == 0) return fen_dnn_DnnLayerConv2_optimizeKernelQint8HWKC(self, set, q.qmode);
  for (const QuantLayout &q : c4_64)
    if (strcmp(format, q.name) == 0) return fen_dnn_DnnLayerConv2Tool_optimizeQint8HWCKxCx(set, self->kernel, 64, 8, FEN_DNN_DTYPE_QINT8, q.qmode, 4);
  for (const QuantLayout &q : c4_32)
    if (strcmp(format, q.name) == 0) return fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC4s(set, self->kernel, 32, 8, FEN_DNN_DTYPE_QINT8, q.qmode);
  for (const QuantLayout &q : c2_32)
    if (strcmp(format, q.name) == 0) return fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC2s(set, self->kernel, 32, 8, FEN_DNN_DTYPE_QINT8, q.qmode);
  for (const QuantLayout &q : hwck16)
    if (strcmp(format, q.name) == 0) return addQuantBlocks(set, self->kernel, 16, 8, FEN_DNN_DTYPE_QINT8, q.qmode, 1, false);
  return FEN_DNN_ERROR_UNSUPPORTED;
}
