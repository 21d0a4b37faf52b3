// What the NEON 8-bit conv2 routines share, written once over the routine
// object Self (Woc32h: paired weight layout; M1x1ex: unpaired rows): the
// object's life, the work tensors, the integer bias terms, the input-bias
// stage, the front and back of compile and the activation and output pass.
// Included by the routine sources, each with its own FEN_DNN_LOG_SOURCE.
#pragma once

#include <string.h>

#include <type_traits>
#include <vector>

#include "fen_dnn_dnn_qint8_neon.h"
#include "fen_dnn_dnn_routine_qint8_tool.h"
#include "fen_dnn_para_net.h"
#include "fen_neon.h"

namespace fen_dnn_routines {
namespace conv2_q8neon {

// Woc32h groups are KH, KW, ceil(C / 2), G, 2; M1x1ex groups KH, KW, C, G.
template <class Self>
constexpr bool kPerTensor = std::is_same<Self, fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon>::value;
// The per-tensor depthwise routine shares the output pass: one ceiling
// relu_max_q and the output's integer zero point.
template <class Self>
constexpr bool kDepthwisePT = std::is_same<Self, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon>::value;
template <class Self>
constexpr bool kPaired = !std::is_same<Self, fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon>::value;

// Layer geometry: input N, H, W, C (the blob's channels), output OH, OW, K,
// kernel kh, kw (a kernel of another rank counts as 1 x 1).
struct Geometry {
  int64_t N, H, W, C, OH, OW, K, kh, kw;
};
inline Geometry geometryOf(const fen_dnn_DnnLayerConv2 *conv) {
  const int32_t *i = conv->input->shape, *o = conv->output->shape, *k = conv->kernel->shape;
  const bool full = conv->kernel->rank == 4;
  return {i[0], i[1], i[2], i[3], o[1], o[2], o[3], full ? k[0] : 1, full ? k[1] : 1};
}

// Rounding by sign: +0.5 above zero (at_zero: at or above), else -0.5,
// then truncation, saturated.
inline int32_t roundBySign(float v, bool at_zero = false) {
  if (v != v) return 0;
  const float r = (v > 0.0f || (at_zero && v == 0.0f)) ? v + 0.5f : v - 0.5f;
  return r >= 2147483647.0f ? INT32_MAX : r <= -2147483648.0f ? INT32_MIN : (int32_t)r;
}

template <class Self>
const fen_dnn_Tensor *group(const Self *self, int32_t g) {
  return (const fen_dnn_Tensor *)self->kernel->tensors.items[g];
}

// The weight byte of tap, input channel c and group channel o.
template <class Self>
int8_t weightByte(const fen_dnn_Tensor *t, int64_t tap, int64_t c, int64_t o) {
  const int64_t G = t->shape[3];
  if constexpr (kPaired<Self>)
    return ((const int8_t *)t->data)[((tap * t->shape[2] + c / 2) * G + o) * 2 + c % 2];
  else
    return ((const int8_t *)t->data)[(tap * t->shape[2] + c) * G + o];
}

// Every field back to zero but the embedded objects' bindings and env.
template <class Self>
void clearFields(Self *self) {
  fen_dnn_Env *env = self->env;
  const fen_dnn_DnnQint8ToQint8C4Neon c4 = self->qint8_to_qint8c4;
  const fen_dnn_DnnQint32ToQint8Neon rq = self->qint32_to_qint8;
  memset((void *)self, 0, sizeof(*self));
  self->qint8_to_qint8c4 = c4;
  self->qint32_to_qint8 = rq;
  self->env = env;
}

template <class Self>
void *create(fen_dnn_Env *env) {
  Self *self = (Self *)fen_dnn_Env_malloc(env, (int64_t)sizeof(Self));
  FEN_DNN_CHECK_RETURN(env, NULL == self, NULL);
  memset((void *)self, 0, sizeof(*self));
  self->task_ops = 65536;
  self->cache = 8192;
  fen_dnn_construct_DnnQint8ToQint8C4Neon(&self->qint8_to_qint8c4, env);
  fen_dnn_construct_DnnQint32ToQint8Neon(&self->qint32_to_qint8, env);
  self->env = env;
  return self;
}

template <class Self>
fen_dnn_Result cleanup(void *object) {
  Self *self = (Self *)object;
  clearFields(self);
  return fen_dnn_DnnQint8ToQint8C4Neon_cleanup(&self->qint8_to_qint8c4) |
         fen_dnn_DnnQint32ToQint8Neon_cleanup(&self->qint32_to_qint8);
}

template <class Self>
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
  if (!object) return FEN_DNN_OK;
  const fen_dnn_Result ret = cleanup<Self>(object);
  fen_dnn_Env_free(env, object);
  return ret;
}

// Init up to the refusal test: the fields, the parameters, the works
// (FEN_DNN_ERROR_MALLOC after the failed check naming them), the
// accumulators' quantisation and range, the embedded inits. *usable is
// false for a layer that is not a 4-D convolution (nothing made).
template <class Self>
fen_dnn_Result initWorks(Self *self, fen_dnn_DnnRoutine *routine, bool *usable) {
  fen_dnn_Result ret = cleanup<Self>(self);
  bind(self, routine);
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  *usable = conv && conv->input && conv->output && conv->kernel && conv->input->rank == 4 && conv->output->rank == 4;
  if (!*usable) return ret;
  self->is_asym = strcmp(routine->desc.method, kPerTensor<Self> ? "pt_asym" : "pc_asym") == 0;
  self->task_ops = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "task_ops"));
  self->cache = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "cache"));
  const Geometry g = geometryOf(conv);
  fen_dnn_DnnLayer *layer = self->layer;
  if (g.C == 3) {
    const int32_t wide[4] = {(int32_t)g.N, (int32_t)g.H, (int32_t)g.W, 4};
    self->input_qint8c4 = fen_dnn_DnnLayer_addWork(layer, "input_qint8c4", FEN_DNN_DTYPE_QINT8, 4, wide, 0);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->input_qint8c4, FEN_DNN_ERROR_MALLOC);
  }
  const int32_t taps[3] = {(int32_t)g.kh, (int32_t)g.kw, (int32_t)g.K}, k1[1] = {(int32_t)g.K};
  self->kernel_csum = fen_dnn_DnnLayer_addWork(layer, "kernel_csum", FEN_DNN_DTYPE_INT32, 3, taps, 1);
  self->kernel_bias = fen_dnn_DnnLayer_addWork(layer, "kernel_bias", FEN_DNN_DTYPE_INT32, 3, taps, 1);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel_csum || NULL == self->kernel_bias, FEN_DNN_ERROR_MALLOC);
  if constexpr (kPerTensor<Self>) {
    const int32_t pixels[3] = {(int32_t)g.N, (int32_t)g.H, (int32_t)g.W};
    if (self->is_asym) {
      self->input_bias = fen_dnn_DnnLayer_addWork(layer, "input_bias", FEN_DNN_DTYPE_INT32, 3, pixels, 1);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->input_bias, FEN_DNN_ERROR_MALLOC);
    }
  } else if (self->is_asym) {
    const int32_t pixels[4] = {(int32_t)g.N, (int32_t)g.H, (int32_t)g.W, (int32_t)g.K};
    self->kernel_base_ratio = fen_dnn_DnnLayer_addWork(layer, "kernel_base_ratio", FEN_DNN_DTYPE_FLOAT32, 1, k1, 1);
    self->input_bias = fen_dnn_DnnLayer_addWork(layer, "input_bias", FEN_DNN_DTYPE_INT32, 4, pixels, 1);
    self->base_bias = fen_dnn_DnnLayer_addWork(layer, "base_bias", FEN_DNN_DTYPE_INT32, 1, k1, 1);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel_base_ratio || NULL == self->input_bias || NULL == self->base_bias,
                         FEN_DNN_ERROR_MALLOC);
  }
  self->rebased_bias = fen_dnn_DnnLayer_addWork(layer, "rebased_bias", FEN_DNN_DTYPE_INT32, 1, k1, 1);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->rebased_bias, FEN_DNN_ERROR_MALLOC);
  if constexpr (!kPerTensor<Self>) {
    if (conv->has_relu && conv->relu_max_value >= 0.0f) {
      self->relu_max_value = fen_dnn_DnnLayer_addWork(layer, "relu_max_value", FEN_DNN_DTYPE_INT32, 1, k1, 1);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->relu_max_value, FEN_DNN_ERROR_MALLOC);
    }
  }
  fen_dnn_Tensor *out = conv->output;
  self->output_qint32 = fen_dnn_DnnLayer_addWork(layer, "output_qint32", FEN_DNN_DTYPE_QINT32, 4, out->shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->output_qint32, FEN_DNN_ERROR_MALLOC);
  if constexpr (kPerTensor<Self>)
    ret |= fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, -1);
  else
    ret |= fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_CHANNEL_SYMMETRIC, 3);
  ret |= fen_dnn_Tensor_copyRange(self->output_qint32, out);
  ret |= fen_dnn_DnnQint8ToQint8C4Neon_init(&self->qint8_to_qint8c4);
  ret |= fen_dnn_DnnQint32ToQint8Neon_init(&self->qint32_to_qint8);
  return ret;
}

// The accumulators' scales s_x s_w, the bias in accumulator units, the
// input-offset term per tap, the kernel-offset term and the ReLU ceiling
// from the input's current entry. FEN_DNN_ERROR_STATE after a failed check
// for an input scale that is not a positive finite number.
template <class Self>
fen_dnn_Result preprocess(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  fen_dnn_Quant *qin = &self->input->quants[0];
  const float s_x = qin->scale;
  FEN_DNN_CHECK_RETURN(self->env, !usableScale(s_x), FEN_DNN_ERROR_STATE);
  const float r_x = qin->offset / s_x;
  fen_dnn_Tensor *acc = self->output_qint32;
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const int64_t K = acc->shape[3];
  // The accumulators' scale of channel k.
  const float *coef = NULL;
  float s_acc = 0.0f;
  if constexpr (kPerTensor<Self>) {
    s_acc = s_x * group(self, 0)->quants[0].scale;
    acc->quants[0] = {s_acc, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
  } else {
    int32_t oc = 0;
    for (int32_t gi = 0; gi < self->kernel->tensors.length; ++gi) {
      const fen_dnn_Tensor *t = group(self, gi);
      for (int32_t o = 0; o < t->shape[3]; ++o, ++oc) {
        acc->quants[oc].scale = s_x * t->quants[o].scale;
        acc->quants[oc].offset = 0.0f;
      }
    }
    const fen_dnn_Result ret = fen_dnn_Tensor_makeQuantCoefs(acc);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
    coef = acc->quant_coefs;
  }
  auto scaleOf = [&](int64_t k) { return kPerTensor<Self> ? s_acc : coef[k]; };
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  int32_t *rebased = (int32_t *)self->rebased_bias->data;
  for (int64_t k = 0; k < K; ++k) rebased[k] = bias ? roundClamped((double)bias[k] / (double)scaleOf(k), kBiasLimit) : 0;
  const int32_t *csum = (const int32_t *)self->kernel_csum->data;
  int32_t *kbias = (int32_t *)self->kernel_bias->data;
  for (int64_t i = 0; i < self->kernel_csum->num; ++i) kbias[i] = roundBySign((float)((double)r_x * (double)csum[i]));
  if (kPaired<Self> && self->input_qint8c4) {
    // The re-laid fourth channel holds the input's zero point and meets the
    // layout's padding weight (not 0 for an asymmetric kernel): its product
    // is taken out here, so only the three real channels count.
    int32_t zp = __atomic_load_n(&qin->zero_point, __ATOMIC_RELAXED);
    if (zp == FEN_DNN_QUANT_ZERO_POINT_UNSET) zp = fen_dnn_Quant_calcZeroPoint(qin);
    const int32_t z = zp < -128 ? -128 : zp > 127 ? 127 : zp;
    const int64_t taps = self->kernel_csum->num / K;
    int64_t oc0 = 0;
    for (int32_t gi = 0; gi < self->kernel->tensors.length; ++gi) {
      const fen_dnn_Tensor *t = group(self, gi);
      for (int64_t tap = 0; tap < taps; ++tap) {
        for (int64_t o = 0; o < t->shape[3]; ++o) {
          int32_t *kb = &kbias[tap * K + oc0 + o];
          *kb = wrapAdd(*kb, -z * weightByte<Self>(t, tap, 3, o));
        }
      }
      oc0 += t->shape[3];
    }
  }
  const float cin = (float)self->input->shape[3];
  if constexpr (kPerTensor<Self>) {
    if (self->is_asym) self->base_bias = roundBySign(self->kernel_base_ratio * (r_x * cin));
    if (conv->has_relu && conv->relu_max_value >= 0.0f) {
      const double v = (double)conv->relu_max_value / (double)s_acc;
      self->relu_max_value = roundToInt32(v < 2147483647.0 ? v : 2147483647.0);
    }
  } else {
    if (self->is_asym) {
      const float *kbr = (const float *)self->kernel_base_ratio->data;
      for (int64_t k = 0; k < K; ++k) ((int32_t *)self->base_bias->data)[k] = roundBySign(r_x * cin * kbr[k], true);
    }
    if (self->relu_max_value) {
      for (int64_t k = 0; k < K; ++k) {
        const double v = (double)conv->relu_max_value / (double)coef[k];
        ((int32_t *)self->relu_max_value->data)[k] = roundToInt32(v < 2147483647.0 ? v : 2147483647.0);
      }
    }
  }
  return FEN_DNN_OK;
}

// Per input pixel of the blob: the sum of its codes times each channel's
// kernel offset ratio, rounded half away.
template <class Self>
fen_dnn_Result calcInputBias(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t *is = self->input->shape;
  const int64_t pixels = (int64_t)is[1] * is[2], C = is[3], K = self->output_qint32->shape[3];
  int32_t n;
  int64_t p0, p1;
  if (!taskRange(task, arg->task_num / is[0], self->pixels_in_task, pixels, &n, &p0, &p1)) return FEN_DNN_OK;
  const int8_t *in = (const int8_t *)self->input->data + n * self->input->strides[0];
  for (int64_t p = p0; p < p1; ++p) {
    int32_t S = 0;
    for (int64_t c = 0; c < C; ++c) S += in[p * C + c];
    if constexpr (kPerTensor<Self>) {
      // The rounding term takes the sign of S, not of the product.
      const float v = self->kernel_base_ratio * (float)S + (S > 0 ? 0.5f : -0.5f);
      ((int32_t *)self->input_bias->data)[n * pixels + p] = (int32_t)(v >= 2147483647.0f ? 2147483647.0f : v <= -2147483648.0f ? -2147483648.0f : v);
    } else {
      const float *kbr = (const float *)self->kernel_base_ratio->data;
      int32_t *ib = (int32_t *)self->input_bias->data + n * pixels * K;
      for (int64_t k = 0; k < K; ++k) ib[p * K + k] = vcvtas_s32_f32((float)S * kbr[k]);
    }
  }
  return FEN_DNN_OK;
}

// The set holds the groups of sizes[i] channels in order, each with the
// tap count, input rows and one entry per channel.
template <class Self>
bool groupsMatch(const Self *self, const Geometry &g, const int32_t *sizes, int32_t count) {
  if (self->kernel->tensors.length != count) return false;
  for (int32_t i = 0; i < count; ++i) {
    const fen_dnn_Tensor *t = group(self, i);
    const int64_t rows = kPaired<Self> ? (g.C + 1) / 2 : g.C, lanes = kPaired<Self> ? 2 : 1;
    if (t->dtype != FEN_DNN_DTYPE_QINT8 || t->rank < 4 || t->shape[0] != g.kh || t->shape[1] != g.kw ||
        t->shape[2] != rows || t->shape[3] != sizes[i] || t->num != g.kh * g.kw * rows * sizes[i] * lanes ||
        t->quant_num != (kPerTensor<Self> ? 1 : sizes[i]) || !t->data)
      return false;
  }
  return true;
}

// Compile up to the forward stage: operands, kernel sums and ratios, the
// re-layout, preprocess (at once for a fixed input range) and the
// input-bias stage. *done is false when compile must stop at once.
template <class Self>
fen_dnn_Result compileFront(Self *self, fen_dnn_DnnForward *forward, const char *layout, const int32_t *sizes,
                            int32_t count, bool *done) {
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  *done = true;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", layout);
  self->bias = conv->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel || (NULL != conv->bias && NULL == self->bias), FEN_DNN_ERROR_STATE);
  const bool q8 = self->input->dtype == FEN_DNN_DTYPE_QINT8 && self->output->dtype == FEN_DNN_DTYPE_QINT8 &&
                  self->input->quant_num >= 1 && self->output->quant_num >= 1 &&
                  (!self->bias || self->bias->dtype == FEN_DNN_DTYPE_FLOAT32);
  FEN_DNN_CHECK_RETURN(self->env, !q8, FEN_DNN_ERROR_UNSUPPORTED);
  const Geometry g = geometryOf(conv);
  FEN_DNN_CHECK_RETURN(self->env, !groupsMatch(self, g, sizes, count), FEN_DNN_ERROR_STATE);
  int32_t *csum = (int32_t *)self->kernel_csum->data;
  int64_t oc0 = 0;
  for (int32_t gi = 0; gi < count; ++gi) {
    const fen_dnn_Tensor *t = group(self, gi);
    const int64_t G = t->shape[3];
    for (int64_t tap = 0; tap < g.kh * g.kw; ++tap) {
      for (int64_t o = 0; o < G; ++o) {
        int32_t s = 0;
        for (int64_t c = 0; c < g.C; ++c) s += weightByte<Self>(t, tap, c, o);
        csum[tap * g.K + oc0 + o] = s;
      }
    }
    if constexpr (kPerTensor<Self>) {
      const fen_dnn_Quant &e = t->quants[0];
      if (self->is_asym && gi == 0) self->kernel_base_ratio = e.scale != 0.0f ? e.offset / e.scale : 0.0f;
    } else if (self->is_asym) {
      for (int64_t o = 0; o < G; ++o) {
        const fen_dnn_Quant &e = t->quants[o];
        ((float *)self->kernel_base_ratio->data)[oc0 + o] = e.scale != 0.0f ? e.offset / e.scale : 0.0f;
      }
    }
    oc0 += G;
  }
  ret |= fen_dnn_DnnForward_clear(forward);
  if (self->input_qint8c4)
    ret |= fen_dnn_DnnQint8ToQint8C4Neon_compile(&self->qint8_to_qint8c4, forward, self->input, self->input_qint8c4,
                                                 self->task_ops);
  if (self->input->has_minv && self->input->has_maxv) {
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->input);
    ret |= preprocess<Self>(self, 0, NULL);
  } else {
    ret |= fen_dnn_DnnForward_append(forward, "preprocess", preprocess<Self>, NULL, 1);
  }
  if (self->is_asym) {
    self->pixels_in_task = atLeastOne(self->task_ops, 3 * g.K + g.C);
    const int64_t tasks = g.N * taskNum(g.H * g.W, self->pixels_in_task);
    FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
    ret |= fen_dnn_DnnForward_append(forward, "calc_input_bias", calcInputBias<Self>, NULL, (int32_t)tasks);
  }
  *done = false;
  return ret;
}

// The forward stage (instance a 6 + r 2 + k of table, tasks in all) and,
// without known output bounds, the requantiser's stages.
template <class Self>
fen_dnn_Result compileBack(Self *self, fen_dnn_DnnForward *forward, const fen_dnn_DnnTaskFn *table, int64_t tasks) {
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const int32_t r = !conv->has_relu ? 0 : conv->relu_max_value >= 0.0f ? 2 : 1;
  const bool fixed = self->output->has_minv && self->output->has_maxv;
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret =
      fen_dnn_DnnForward_append(forward, "forward", table[self->is_asym * 6 + r * 2 + (fixed ? 1 : 0)], NULL, (int32_t)tasks);
  if (!fixed)
    return ret | fen_dnn_DnnQint32ToQint8Neon_compile(&self->qint32_to_qint8, forward, self->output_qint32, self->output,
                                                      self->task_ops);
  ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
  // The per-channel codes divide by the output scale (the per-tensor
  // kernels write zeros for an unusable one).
  if (!kPerTensor<Self>) FEN_DNN_CHECK_RETURN(self->env, !usableScale(self->output->quants[0].scale), FEN_DNN_ERROR_STATE);
  return ret;
}

// After all taps, over the block's pixels (acc and out at the block's
// first channel, pixel stride K): the ReLU (R 1: at 0; 2: also at the
// ceiling) written back (Q = 0), or the clamped values as codes (Q = 1):
// saturate(round half away(fma(-o_y / s_y, (1 / s_y) coef, v))).
template <int R, int Q, int G, class Self>
void outputPass(const Self *self, int32_t *acc, int8_t *out, int64_t pixels, int64_t K, int64_t oc0) {
  if (R == 0 && !Q) return;
  int32x4_t top[G / 4];
  float32x4_t m[G / 4];
  float32x4_t add = vdupq_n_f32(0.0f);
  for (int l = 0; l < G / 4; ++l) {
    if constexpr (kDepthwisePT<Self>)
      top[l] = vdupq_n_s32(self->relu_max_q);
    else if constexpr (kPerTensor<Self>)
      top[l] = vdupq_n_s32(self->relu_max_value);
    else
      top[l] = R == 2 ? vld1q_s32((const int32_t *)self->relu_max_value->data + oc0 + 4 * l) : vdupq_n_s32(0);
  }
  if (Q) {
    fen_dnn_Quant &q = self->output->quants[0];
    if constexpr (kDepthwisePT<Self>) {
      int32_t zp = __atomic_load_n(&q.zero_point, __ATOMIC_RELAXED);
      if (zp == FEN_DNN_QUANT_ZERO_POINT_UNSET) zp = fen_dnn_Quant_calcZeroPoint(&q);
      add = vdupq_n_f32((float)zp);
      for (int l = 0; l < G / 4; ++l) m[l] = vdupq_n_f32(self->output_qint32->quants[0].scale / q.scale);
    } else if constexpr (kPerTensor<Self>) {
      const bool usable = q.scale > 0.0f;
      add = vdupq_n_f32(usable ? -(q.offset / q.scale) : 0.0f);
      for (int l = 0; l < G / 4; ++l) m[l] = vdupq_n_f32(usable ? self->output_qint32->quants[0].scale / q.scale : 0.0f);
    } else {
      const float inv = 1.0f / q.scale;
      add = vdupq_n_f32(-q.offset / q.scale);
      for (int l = 0; l < G / 4; ++l) m[l] = vmulq_f32(vdupq_n_f32(inv), vld1q_f32(self->output_qint32->quant_coefs + oc0 + 4 * l));
    }
  }
  for (int64_t p = 0; p < pixels; ++p) {
    int32x4_t v[G / 4];
    for (int l = 0; l < G / 4; ++l) {
      v[l] = vld1q_s32(acc + p * K + 4 * l);
      if (R >= 1) v[l] = vmaxq_s32(v[l], vdupq_n_s32(0));
      if (R == 2) v[l] = vminq_s32(v[l], top[l]);
      if (!Q) vst1q_s32(acc + p * K + 4 * l, v[l]);
    }
    if (Q) {
      for (int l = 0; l < G / 4; l += 2) {
        const int32x4_t a = vcvtaq_s32_f32(vfmaq_f32(add, vcvtq_f32_s32(v[l]), m[l]));
        const int32x4_t b = vcvtaq_s32_f32(vfmaq_f32(add, vcvtq_f32_s32(v[l + 1]), m[l + 1]));
        vst1_s8(out + p * K + 4 * l, vqmovn_s16(vcombine_s16(vqmovn_s32(a), vqmovn_s32(b))));
      }
    }
  }
}

// ---- the Woc32h forward kernels ----

// The forward kernels: one image, one group of G output channels, one band
// of output rows.
template <int G>
struct Acc {
  int32x4_t v[G / 4];
};

template <class Self, int A, int R, int K, int G>
void forwardGroup(const Self *self, int32_t n, int64_t y0, int64_t y1, int32_t gi, int64_t oc0) {
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const fen_dnn_Tensor *X = self->input_qint8c4 ? self->input_qint8c4 : self->input;
  const fen_dnn_Tensor *wt = group(self, gi);
  const int64_t H = X->shape[1], W = X->shape[2], Cx = X->shape[3];
  const fen_dnn_Tensor *acc_t = self->output_qint32;
  const int64_t OH = acc_t->shape[1], OW = acc_t->shape[2], Kout = acc_t->shape[3];
  const int64_t kh_n = wt->shape[0], kw_n = wt->shape[1], P = wt->shape[2];
  int32_t *acc = (int32_t *)acc_t->data + ((n * OH + y0) * OW) * Kout + oc0;
  const int64_t pixels = (y1 - y0) * OW;
  const int32_t *rebased = (const int32_t *)self->rebased_bias->data + oc0;
  for (int64_t p = 0; p < pixels; ++p) {
    for (int l = 0; l < G; l += 4) vst1q_s32(acc + p * Kout + l, vld1q_s32(rebased + l));
  }
  int64_t B = self->cache / G / 2 * 2;
  if (B < 2) B = 2;
  const int8_t *xb = (const int8_t *)X->data + n * X->strides[0];
  const int32_t *kbias = (const int32_t *)self->kernel_bias->data;
  // Kernel-offset terms: per channel, or one value a pixel (per tensor).
  const int32_t *ib = NULL, *bb = NULL;
  if constexpr (kPerTensor<Self>) {
    if (A) ib = (const int32_t *)self->input_bias->data + n * H * W;
  } else {
    if (A) ib = (const int32_t *)self->input_bias->data + n * H * W * Kout + oc0, bb = (const int32_t *)self->base_bias->data + oc0;
  }
  const int64_t sh = conv->strides[0], sw = conv->strides[1], dh = conv->dilations[0], dw = conv->dilations[1];
  for (int64_t kh = 0; kh < kh_n; ++kh) {
    const int64_t a = conv->pads[0] - dh * kh;
    // Rows y with 0 <= s y - a < H: ceil(a / s) ... floor((a + H - 1) / s).
    const int64_t first = a > 0 ? (a + sh - 1) / sh : -((-a) / sh);
    const int64_t lastp = a + H - 1 >= 0 ? (a + H - 1) / sh + 1 : -((-(a + H - 1) + sh - 1) / sh) + 1;
    const int64_t ya = first > y0 ? first : y0, yb = lastp < y1 ? lastp : y1;
    if (ya >= yb) continue;
    for (int64_t kw = 0; kw < kw_n; ++kw) {
      const int64_t a2 = conv->pads[1] - dw * kw;
      const int64_t fx = a2 > 0 ? (a2 + sw - 1) / sw : -((-a2) / sw);
      const int64_t lx = a2 + W - 1 >= 0 ? (a2 + W - 1) / sw + 1 : -((-(a2 + W - 1) + sw - 1) / sw) + 1;
      const int64_t xa = fx > 0 ? fx : 0, xe = lx < OW ? lx : OW;
      if (xa >= xe) continue;
      const int32_t *kb = kbias + (kh * kw_n + kw) * Kout + oc0;
      const int8_t *wtap = (const int8_t *)wt->data + (kh * kw_n + kw) * P * G * 2;
      for (int64_t c0 = 0; c0 < Cx; c0 += B) {
        const int64_t c1 = c0 + B < Cx ? c0 + B : Cx;
        for (int64_t y = ya; y < yb; ++y) {
          const int64_t iy = sh * y + dh * kh - conv->pads[0];
          for (int64_t x = xa; x < xe; ++x) {
            const int64_t ix = sw * x + dw * kw - conv->pads[1];
            int32_t *pa = acc + ((y - y0) * OW + x) * Kout;
            Acc<G> s;
            for (int l = 0; l < G / 4; ++l) s.v[l] = vld1q_s32(pa + 4 * l);
            if (c0 == 0) {
              for (int l = 0; l < G / 4; ++l) {
                s.v[l] = vaddq_s32(s.v[l], vld1q_s32(kb + 4 * l));
                if constexpr (A && kPerTensor<Self>) {
                  s.v[l] = vaddq_s32(s.v[l], vdupq_n_s32(wrapAdd(self->base_bias, ib[iy * W + ix])));
                } else if constexpr (A) {
                  s.v[l] = vaddq_s32(s.v[l], vld1q_s32(ib + (iy * W + ix) * Kout + 4 * l));
                  s.v[l] = vaddq_s32(s.v[l], vld1q_s32(bb + 4 * l));
                }
              }
            }
            const int8_t *px = xb + iy * X->strides[1] + ix * X->strides[2];
            for (int64_t p = c0 / 2; 2 * p < c1; ++p) {
              int16_t pair;
              memcpy(&pair, px + 2 * p, 2);
              const int8x8_t xv = vreinterpret_s8_s16(vdup_n_s16(pair));
              const int8_t *wp = wtap + p * G * 2;
              for (int l = 0; l < G / 4; ++l) s.v[l] = vpadalq_s16(s.v[l], vmull_s8(vld1_s8(wp + 8 * l), xv));
            }
            for (int l = 0; l < G / 4; ++l) vst1q_s32(pa + 4 * l, s.v[l]);
          }
        }
      }
    }
  }
  outputPass<R, K, G, Self>(self, acc, K ? (int8_t *)self->output->data + ((n * OH + y0) * OW) * Kout + oc0 : NULL, pixels, Kout,
                      oc0);
}

template <class Self, int A, int R, int K>
fen_dnn_Result woc32hTask(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t T = arg->task_num / self->output_qint32->shape[0];
  const int32_t n = task / T, u = task % T, rg = self->row_groups;
  const int64_t Kout = self->output_qint32->shape[3], OH = self->output_qint32->shape[1];
  int32_t gi, band;
  int64_t oc0;
  int width;
  if (u < self->task_ends[0]) {
    gi = u / rg, band = u % rg, oc0 = 32 * (int64_t)gi, width = 32;
  } else if (u < self->task_ends[1]) {
    const int32_t v = u - self->task_ends[0];
    band = v % rg, oc0 = Kout / 32 * 32 + 16 * (int64_t)(v / rg), gi = self->group_ends[0] + v / rg, width = 16;
  } else if (u < self->task_ends[2]) {
    const int32_t v = u - self->task_ends[1];
    band = v % rg, oc0 = Kout / 16 * 16 + 8 * (int64_t)(v / rg), gi = self->group_ends[1] + v / rg, width = 8;
  } else {
    return FEN_DNN_OK;
  }
  const int64_t y0 = (int64_t)self->rows_in_task * band;
  const int64_t y1 = y0 + self->rows_in_task < OH ? y0 + self->rows_in_task : OH;
  if (width == 32) forwardGroup<Self, A, R, K, 32>(self, n, y0, y1, gi, oc0);
  if (width == 16) forwardGroup<Self, A, R, K, 16>(self, n, y0, y1, gi, oc0);
  if (width == 8) forwardGroup<Self, A, R, K, 8>(self, n, y0, y1, gi, oc0);
  return FEN_DNN_OK;
}

// The twelve instances, index a 6 + r 2 + k.
template <class Self>
const fen_dnn_DnnTaskFn *woc32hForward() {
  static const fen_dnn_DnnTaskFn table[12] = {
      woc32hTask<Self, 0, 0, 0>, woc32hTask<Self, 0, 0, 1>, woc32hTask<Self, 0, 1, 0>, woc32hTask<Self, 0, 1, 1>,
      woc32hTask<Self, 0, 2, 0>, woc32hTask<Self, 0, 2, 1>, woc32hTask<Self, 1, 0, 0>, woc32hTask<Self, 1, 0, 1>,
      woc32hTask<Self, 1, 1, 0>, woc32hTask<Self, 1, 1, 1>, woc32hTask<Self, 1, 2, 0>, woc32hTask<Self, 1, 2, 1>};
  return table;
}

// Woc32h init: even input channels or 3, outputs in eights.
template <class Self>
fen_dnn_Result woc32hInit(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bool usable = false;
  const fen_dnn_Result ret = initWorks(self, routine, &usable);
  if (!usable) return FEN_DNN_ERROR_UNSUPPORTED;
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const Geometry g = geometryOf(self->obj);
  if ((g.C % 2 != 0 && g.C != 3) || g.K % 8 != 0 || self->task_ops < 1 || self->cache < 1) return FEN_DNN_ERROR_UNSUPPORTED;
  return ret;
}

// Woc32h compile: groups of 32, then at most one each of 16 and 8, and
// row bands of about task_ops multiply-adds of a 32-channel group.
template <class Self>
fen_dnn_Result woc32hCompile(void *object, fen_dnn_DnnForward *forward, const char *layout) {
  Self *self = (Self *)object;
  const Geometry g = geometryOf(self->obj);
  const int32_t K = (int32_t)g.K;
  self->group_ends[0] = K / 32;
  self->group_ends[1] = self->group_ends[0] + (K % 32) / 16;
  self->group_ends[2] = self->group_ends[1] + (K % 16) / 8;
  self->group_ends[3] = self->group_ends[2] + (K % 8) / 4;
  self->group_ends[4] = self->group_ends[3] + K % 4;
  std::vector<int32_t> sizes((size_t)self->group_ends[0], 32);
  if (self->group_ends[1] > self->group_ends[0]) sizes.push_back(16);
  if (self->group_ends[2] > self->group_ends[1]) sizes.push_back(8);
  bool done = false;
  fen_dnn_Result ret = compileFront(self, forward, layout, sizes.data(), (int32_t)sizes.size(), &done);
  if (done) return ret;
  self->rows_in_task = atLeastOne(self->task_ops, g.OW * g.kh * g.kw * g.C * 32);
  self->row_groups = (int32_t)taskNum(g.OH, self->rows_in_task);
  for (int i = 0; i < 5; ++i) self->task_ends[i] = self->row_groups * self->group_ends[i];
  return ret | compileBack(self, forward, woc32hForward<Self>(), g.N * (int64_t)self->task_ends[4]);
}

}  // namespace conv2_q8neon
}  // namespace fen_dnn_routines
