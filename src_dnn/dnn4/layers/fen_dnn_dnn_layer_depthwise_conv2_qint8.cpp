// The qint8 kernel layouts of depthwise_conv2.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_depthwise_conv2"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

namespace {

typedef fen_dnn_DnnLayerDepthwiseConv2 Self;

const int32_t kWithDither = FEN_DNN_QMODE_DITHER | FEN_DNN_QMODE_GE_MINUS127;

// The modes the "<pt|pc>_<sym|asym>" part of a name stands for (with dither
// and >= -127), after prefix; -1 for another text. *rest: what follows.
int32_t modeAfter(const char *format, const char *prefix, const char **rest) {
  static const struct {
    const char *word;
    int32_t qmode;
  } kModes[] = {{"pt_sym", 0x5}, {"pt_asym", 0x9}, {"pc_sym", 0x6}, {"pc_asym", 0xA}};
  const size_t n = strlen(prefix);
  if (strncmp(format, prefix, n) != 0) return -1;
  for (const auto &m : kModes) {
    const size_t k = strlen(m.word);
    if (strncmp(format + n, m.word, k) == 0 && format[n + k] == '_') {
      *rest = format + n + k + 1;
      return m.qmode | kWithDither;
    }
  }
  return -1;
}

// Channels [first, first + w) of the kernel into a float32 H, W, w scratch.
float *copyBlock(const Self *self, Scratch *tmp, int32_t first, int32_t w) {
  const fen_dnn_Tensor *k = self->kernel;
  const float *src = floatData(k);
  const int32_t shape[3] = {k->shape[0], k->shape[1], w};
  float *t = src ? tmp->format(3, shape) : NULL;
  for (int64_t tap = 0; t && tap < (int64_t)shape[0] * shape[1]; ++tap)
    memcpy(t + tap * w, src + tap * k->shape[2] + first, sizeof(float) * (size_t)w);
  return t;
}

// q, -q, -z, z per value of a block: one H, W, w, 4 tensor.
fen_dnn_Result addQuad(const Self *self, fen_dnn_Tensors *set, int32_t first, int32_t w, int32_t qmode, const QuantRange *range) {
  Scratch f32(self->env);
  fen_dnn_Tensor q8;
  fen_dnn_construct_Tensor(&q8, self->env);
  fen_dnn_Result ret = FEN_DNN_OK;
  do {
    const int32_t *ks = self->kernel->shape;
    const int32_t shape[4] = {ks[0], ks[1], w, 4};
    fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
    if (!copyBlock(self, &f32, first, w) || !dst) {
      FEN_DNN_REPORT(self->env, "NULL == tmp_f32 || NULL == tmp_q8 || NULL == dst", "FEN_DNN_BREAK(ret |= FEN_DNN_ERROR_MALLOC)");
      ret |= FEN_DNN_ERROR_MALLOC;
      break;
    }
    ret = fen_dnn_Tensor_format(&q8, FEN_DNN_DTYPE_QINT8, 3, shape) | fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_QINT8, 4, shape);
    if (ret) {
      FEN_DNN_REPORT(self->env, "FEN_DNN_OK != ret", "break");
      break;
    }
    ret = quantiseInto(&q8, &f32.t, qmode, 2, range);
    ret |= fen_dnn_Tensor_initQuant(dst, qmode, 2) | fen_dnn_Tensor_copyQuant(dst, &q8);
    if (ret) break;
    const int8_t *q = (const int8_t *)q8.data;
    int8_t *out = (int8_t *)dst->data;
    const bool per_tensor = fen_dnn_QMode_isPerTensor(qmode) != 0;
    for (int64_t i = 0; i < q8.num; ++i) {
      fen_dnn_Quant *entry = &q8.quants[per_tensor ? 0 : i % w];
      const int32_t z = entry->zero_point == (int32_t)FEN_DNN_QUANT_ZERO_POINT_UNSET ? fen_dnn_Quant_calcZeroPoint(entry) : entry->zero_point;
      const int8_t v[4] = {q[i], (int8_t)(uint8_t)(-(int32_t)q[i]), (int8_t)(uint8_t)(-z), (int8_t)(uint8_t)z};
      memcpy(out + i * 4, v, 4);
    }
  } while (0);
  fen_dnn_Tensor_cleanup(&q8);
  return ret;
}

// Even channels of a block in row 0, odd ones in row 1: one H, W, 2, w tensor.
fen_dnn_Result addPair(const Self *self, fen_dnn_Tensors *set, int32_t first, int32_t w) {
  const int32_t *ks = self->kernel->shape;
  Scratch block(self->env), pair(self->env);
  const int32_t shape[4] = {ks[0], ks[1], 2, w};
  const float *b = copyBlock(self, &block, first, w);
  float *p = pair.format(4, shape);
  fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
  if (!b || !p || !dst || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_QINT8, 4, shape)) return FEN_DNN_ERROR_MALLOC;
  for (int64_t tap = 0; tap < (int64_t)ks[0] * ks[1]; ++tap)
    for (int32_t row = 0; row < 2; ++row)
      for (int32_t j = 0; j < w; ++j) p[(tap * 2 + row) * w + j] = (first + j) % 2 == row ? b[tap * w + j] : 0.0f;
  return quantiseInto(dst, &pair.t, FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC, 3, NULL);
}

const int32_t kQuad16[] = {16, 8, 4, 1};
const int32_t kBy32[] = {32, 16, 8, 1};

}  // namespace

fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_addKernelQint8HWKx(Self *self, fen_dnn_Tensors *set, int32_t first, int32_t width,
                                                                int32_t qmode, float minv, float maxv, float pairwise_minv,
                                                                float pairwise_maxv) {
  if (!self || !set || !self->kernel) return FEN_DNN_ERROR_PARAM;
  Scratch tmp(self->env);
  fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
  const int32_t shape[3] = {self->kernel->shape[0], self->kernel->shape[1], width};
  if (!copyBlock(self, &tmp, first, width) || !dst || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_QINT8, 3, shape))
    return FEN_DNN_ERROR_MALLOC;
  const QuantRange range = {minv, maxv, pairwise_minv, pairwise_maxv};
  return quantiseInto(dst, &tmp.t, qmode, 2, &range);
}

// The qint8 kernel layouts; FEN_DNN_ERROR_UNSUPPORTED for another name.
fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_optimizeKernelQint8(Self *self, fen_dnn_Tensors *set, const char *format) {
  const fen_dnn_Tensor *kernel = self->kernel;
  const int32_t C = kernel->shape[2];
  QuantRange range = {};
  const char *rest = NULL;
  int32_t qmode = modeAfter(format, "qint8_", &rest);
  if (qmode >= 0) {
    const bool quad16 = strcmp(rest, "hwk16v4s") == 0, quad32 = strcmp(rest, "hwk32v4s") == 0;
    if (strcmp(rest, "hwk") != 0 && !quad16 && !quad32) return FEN_DNN_ERROR_UNSUPPORTED;
    fen_dnn_Result ret = fen_dnn_QMode_isPerTensor(qmode) ? rangeOf(kernel, qmode, &range) : FEN_DNN_OK;
    if (!quad16 && !quad32) {
      fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
      if (!dst || !floatData(kernel) || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_QINT8, 3, kernel->shape)) return FEN_DNN_ERROR_MALLOC;
      return ret | quantiseInto(dst, kernel, qmode, 2, NULL);
    }
    return ret | forEachBlock(C, quad16 ? kQuad16 : kBy32, 4, [&](int32_t first, int32_t w) {
             return addQuad(self, set, first, w, qmode, &range);
           });
  }
  if (strcmp(format, "qint8_hwc2k32_kseps") == 0)
    return forEachBlock(C, kBy32, 4, [&](int32_t first, int32_t w) { return addPair(self, set, first, w); });
  // "qint8_pc_hwk32s" ... "qint8_pt_hwk8s".
  const bool pc = strncmp(format, "qint8_pc_hwk", 12) == 0, pt = strncmp(format, "qint8_pt_hwk", 12) == 0;
  const int32_t from = strcmp(format + 12, "32s") == 0 ? 0 : strcmp(format + 12, "16s") == 0 ? 1 : strcmp(format + 12, "8s") == 0 ? 2 : -1;
  if ((!pc && !pt) || from < 0) return FEN_DNN_ERROR_UNSUPPORTED;
  qmode = pc ? FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC : FEN_DNN_QMODE_PER_TENSOR_ASYMMETRIC;
  fen_dnn_Result ret = pt ? rangeOf(kernel, qmode | FEN_DNN_QMODE_PAIRWISE, &range) : FEN_DNN_OK;
  return ret | forEachBlock(C, kBy32 + from, 4 - from, [&](int32_t first, int32_t w) {
           return fen_dnn_DnnLayerDepthwiseConv2_addKernelQint8HWKx(self, set, first, w, qmode, range.minv, range.maxv,
                                                                   range.pairwise_minv, range.pairwise_maxv);
         });
}
