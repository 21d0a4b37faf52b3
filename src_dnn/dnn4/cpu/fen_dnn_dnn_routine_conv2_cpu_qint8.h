// The 8-bit conv2 routines, written once for both kernel quantisations:
// Self is fen_dnn_DnnRoutineConv2CpuQint8PCNaive (an entry per output
// channel) or ...PTNaive (one entry). Included by the two routine sources,
// each with its own FEN_DNN_LOG_SOURCE.
//
// The accumulator of output channel k, in units of the combined scale
// s_in s_k[k], is the bias, then per usable tap the input-offset term
// (round(o_in / s_in x sum_c q_k)), with asymmetric kernels the
// kernel-offset terms, and the 8-bit dot product over the input channels.
#pragma once

#include <string.h>

#include <type_traits>

#include "fen_dnn_dnn_routine_qint8_tool.h"
#include "fen_dnn_dnn_routines_conv_qint8.h"

namespace fen_dnn_routines {
namespace conv2_qint8 {

template <class Self>
constexpr bool kPerChannel = std::is_same<Self, fen_dnn_DnnRoutineConv2CpuQint8PCNaive>::value;

const float kLeastWidth = 9.3132e-10f;    // a measured range is at least this wide

// The layer's geometry: input N, H, W, C; output OH, OW, K; kernel kh, kw.
struct Geometry {
  int64_t N, H, W, C, OH, OW, K, kh, kw;
};
inline Geometry geometryOf(const fen_dnn_DnnLayerConv2 *conv) {
  const int32_t *i = conv->input->shape, *o = conv->output->shape, *k = conv->kernel->shape;
  const bool full = conv->kernel->rank == 4;
  return {i[0], i[1], i[2], i[3], o[1], o[2], o[3], full ? k[0] : 1, full ? k[1] : 1};
}

// Accumulator scale of channel k, and the clipped ReLU's ceiling.
template <class Self>
float scaleOf(const Self *self, int64_t k) {
  if constexpr (kPerChannel<Self>) {
    return self->scales[k];
  } else {
    (void)k;
    return self->output_qint32->quants[0].scale;
  }
}
template <class Self>
int32_t clipOf(const Self *self, int64_t k) {
  if constexpr (kPerChannel<Self>)
    return ((const int32_t *)self->relu_max_value->data)[k];
  else
    return (void)k, self->clip_value;
}

template <class Self>
fen_dnn_Result release(Self *self) {
  fen_dnn_Result ret = fen_dnn_Mutex_cleanup(&self->mutex);
  if constexpr (kPerChannel<Self>) fen_dnn_Env_free(self->env, self->scales);
  resetObject(self);
  return ret;
}

template <class Self>
void *create(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (!self) return NULL;
  self->task_ops = 65536;
  self->cache = 8192;
  fen_dnn_construct_Mutex(&self->mutex, env);
  return self;
}

template <class Self>
fen_dnn_Result cleanup(void *object) {
  return release((Self *)object);
}

template <class Self>
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
  fen_dnn_Result ret = object ? cleanup<Self>(object) : FEN_DNN_OK;
  fen_dnn_Env_free(env, object);
  return ret;
}

inline const char *getParamsRecipe(void *) { return "{'cache': [8192], 'task_ops': [32768]}"; }

template <class Self>
fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = release(self);
  fen_dnn_construct_Mutex(&self->mutex, self->env);
  bind(self, routine);
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  if (!conv || !conv->input || !conv->output || !conv->kernel) return FEN_DNN_ERROR_UNSUPPORTED;
  self->asymmetric = strcmp(routine->desc.method, kPerChannel<Self> ? "pc_asym" : "pt_asym") == 0;
  self->task_ops = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "task_ops"));
  self->cache = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "cache"));
  const Geometry g = geometryOf(conv);
  fen_dnn_DnnLayer *layer = self->layer;
  const int32_t taps[3] = {(int32_t)g.kh, (int32_t)g.kw, (int32_t)g.K}, k1[1] = {(int32_t)g.K};
  self->kernel_csum = fen_dnn_DnnLayer_addWork(layer, "kernel_csum", FEN_DNN_DTYPE_INT32, 3, taps, 1);
  self->kernel_bias = fen_dnn_DnnLayer_addWork(layer, "kernel_bias", FEN_DNN_DTYPE_INT32, 3, taps, 1);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel_csum || NULL == self->kernel_bias, FEN_DNN_ERROR_MALLOC);
  if (self->asymmetric) {
    if constexpr (kPerChannel<Self>) {
      const int32_t pixels[4] = {(int32_t)g.N, (int32_t)g.H, (int32_t)g.W, (int32_t)g.K};
      self->kernel_base_ratio = fen_dnn_DnnLayer_addWork(layer, "kernel_base_ratio", FEN_DNN_DTYPE_FLOAT32, 1, k1, 1);
      self->input_bias = fen_dnn_DnnLayer_addWork(layer, "input_bias", FEN_DNN_DTYPE_INT32, 4, pixels, 1);
      self->base_bias = fen_dnn_DnnLayer_addWork(layer, "base_bias", FEN_DNN_DTYPE_INT32, 1, k1, 1);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel_base_ratio || NULL == self->input_bias || NULL == self->base_bias,
                           FEN_DNN_ERROR_MALLOC);
    } else {
      const int32_t pixels[3] = {(int32_t)g.N, (int32_t)g.H, (int32_t)g.W};
      self->input_bias = fen_dnn_DnnLayer_addWork(layer, "input_bias", FEN_DNN_DTYPE_INT32, 3, pixels, 1);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->input_bias, FEN_DNN_ERROR_MALLOC);
    }
  }
  self->rebased_bias = fen_dnn_DnnLayer_addWork(layer, "rebased_bias", FEN_DNN_DTYPE_INT32, 1, k1, 1);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->rebased_bias, FEN_DNN_ERROR_MALLOC);
  if constexpr (kPerChannel<Self>) {
    if (conv->has_relu && conv->relu_max_value >= 0.0f) {
      self->relu_max_value = fen_dnn_DnnLayer_addWork(layer, "relu_max_value", FEN_DNN_DTYPE_INT32, 1, k1, 1);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->relu_max_value, FEN_DNN_ERROR_MALLOC);
    }
  }
  const fen_dnn_Tensor *out = conv->output;
  self->output_qint32 = fen_dnn_DnnLayer_addWork(layer, "output_qint32", FEN_DNN_DTYPE_QINT32, out->rank, out->shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->output_qint32, FEN_DNN_ERROR_MALLOC);
  if constexpr (kPerChannel<Self>)
    ret |= fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_CHANNEL_SYMMETRIC, 3);
  else
    ret |= fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, -1);
  ret |= fen_dnn_Mutex_init(&self->mutex);
  if constexpr (kPerChannel<Self>) {
    // The preprocessing writes it and every later stage reads it: a layer
    // without it is refused here.
    self->scales = (float *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(float) * g.K);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->scales, FEN_DNN_ERROR_MALLOC);
  }
  const bool channels = (kPerChannel<Self> && g.C == 3) || g.C % 4 == 0;
  if (!channels || g.K % 8 != 0) return FEN_DNN_ERROR_UNSUPPORTED;
  return ret;
}

// ---- stages ----

// Combined scales, bias and offset terms and the ReLU ceiling from the
// input's current entry.
template <class Self>
fen_dnn_Result preprocess(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const float s_in = self->input->quants[0].scale, o_in = self->input->quants[0].offset;
  FEN_DNN_CHECK_RETURN(self->env, !usableScale(s_in), FEN_DNN_ERROR_STATE);
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const int64_t K = self->output->shape[3], C = self->input->shape[3];
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  int32_t *rebased = (int32_t *)self->rebased_bias->data;
  const bool clipped = conv->has_relu && conv->relu_max_value >= 0.0f;
  const float ratio = o_in / s_in;
  if constexpr (kPerChannel<Self>) {
    for (int64_t k = 0; k < K; ++k) {
      const float s = s_in * self->kernel->quants[k].scale;
      self->scales[k] = s;
      self->output_qint32->quants[k] = {s, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
      rebased[k] = bias ? roundClamped((double)bias[k] / (double)s, kBiasLimit) : 0;
      if (clipped) {
        const double v = (double)conv->relu_max_value / (double)s;
        ((int32_t *)self->relu_max_value->data)[k] = roundToInt32(v < 2147483647.0 ? v : 2147483647.0);
      }
    }
    if (self->asymmetric) {
      const float *kbr = (const float *)self->kernel_base_ratio->data;
      for (int64_t k = 0; k < K; ++k) ((int32_t *)self->base_bias->data)[k] = roundToInt32((float)C * ratio * kbr[k]);
    }
  } else {
    const float s = s_in * self->kernel->quants[0].scale;
    self->output_qint32->quants[0] = {s, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
    for (int64_t k = 0; k < K; ++k) rebased[k] = bias ? roundClamped((double)bias[k] / (double)s, kBiasLimit) : 0;
    if (self->asymmetric) self->base_bias = roundToInt32(self->kernel_ratio * ratio * (float)C);
    if (clipped) {
      const double v = (double)conv->relu_max_value / (double)s;
      self->clip_value = roundToInt32(v < 2147483647.0 ? v : 2147483647.0);
    }
  }
  const int32_t *csum = (const int32_t *)self->kernel_csum->data;
  int32_t *kbias = (int32_t *)self->kernel_bias->data;
  for (int64_t i = 0; i < self->kernel_csum->num; ++i) kbias[i] = roundToInt32(ratio * (float)csum[i]);
  return FEN_DNN_OK;
}

// Per input pixel: the kernel offsets times the sum of its codes.
template <class Self>
fen_dnn_Result calcInputBias(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t *is = self->input->shape;
  const int64_t pixels = (int64_t)is[1] * is[2], C = is[3], K = self->output->shape[3];
  int32_t n;
  int64_t p0, p1;
  if (!taskRange(task, arg->task_num / is[0], self->input_bias_unit, pixels, &n, &p0, &p1)) return FEN_DNN_OK;
  const int8_t *in = (const int8_t *)self->input->data + n * pixels * C;
  int32_t *ib = (int32_t *)self->input_bias->data;
  for (int64_t p = p0; p < p1; ++p) {
    int32_t S = 0;
    for (int64_t c = 0; c < C; ++c) S += in[p * C + c];
    if constexpr (kPerChannel<Self>) {
      const float *kbr = (const float *)self->kernel_base_ratio->data;
      for (int64_t k = 0; k < K; ++k) ib[(n * pixels + p) * K + k] = roundToInt32(kbr[k] * (float)S);
    } else {
      ib[n * pixels + p] = roundToInt32(self->kernel_ratio * (float)S);
    }
  }
  return FEN_DNN_OK;
}

// The twelve forward instances: A adds the kernel-offset terms, R is 0
// (no ReLU), 1 (ReLU) or 2 (clipped), Q writes qint8 codes (else the
// accumulators).
template <class Self, int A, int R, int Q>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const int32_t *is = self->input->shape, *os = self->output->shape, *ks = self->kernel->shape;
  const int64_t H = is[1], W = is[2], C = is[3], OH = os[1], OW = os[2], K = os[3], kh = ks[0], kw = ks[1];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / os[0], self->forward_rows, OH, &n, &y0, &y1)) return FEN_DNN_OK;
  const int8_t *in = (const int8_t *)self->input->data + n * H * W * C;
  const int8_t *kernel = (const int8_t *)self->kernel->data;
  const int32_t *kbias = (const int32_t *)self->kernel_bias->data, *rebased = (const int32_t *)self->rebased_bias->data;
  const int32_t *ib = A ? (const int32_t *)self->input_bias->data : NULL;
  const float s_out = self->output->quants[0].scale, b_out = self->output->quants[0].offset / s_out;
  for (int64_t oy = y0; oy < y1; ++oy) {
    int64_t ky0, ky1;
    const int64_t by = oy * conv->strides[0] - conv->pads[0];
    usableTaps(by, conv->dilations[0], kh, H, &ky0, &ky1);
    for (int64_t ox = 0; ox < OW; ++ox) {
      int64_t kx0, kx1;
      const int64_t bx = ox * conv->strides[1] - conv->pads[1];
      usableTaps(bx, conv->dilations[1], kw, W, &kx0, &kx1);
      const int64_t at = ((n * OH + oy) * OW + ox) * K;
      for (int64_t k = 0; k < K; ++k) {
        int32_t acc = rebased[k];
        for (int64_t ky = ky0; ky < ky1; ++ky) {
          const int64_t iy = by + ky * conv->dilations[0];
          for (int64_t kx = kx0; kx < kx1; ++kx) {
            const int64_t ix = bx + kx * conv->dilations[1];
            acc = wrapAdd(acc, kbias[(ky * kw + kx) * K + k]);
            if constexpr (A) {
              if constexpr (kPerChannel<Self>)
                acc = wrapAdd(acc, wrapAdd(((const int32_t *)self->base_bias->data)[k], ib[((n * H + iy) * W + ix) * K + k]));
              else
                acc = wrapAdd(acc, wrapAdd(self->base_bias, ib[(n * H + iy) * W + ix]));
            }
            const int8_t *x = in + (iy * W + ix) * C, *w = kernel + ((ky * kw + kx) * K + k) * C;
            int32_t dot = 0;
            for (int64_t c = 0; c < C; ++c) dot += (int32_t)w[c] * (int32_t)x[c];
            acc = wrapAdd(acc, dot);
          }
        }
        if constexpr (R >= 1) acc = acc > 0 ? acc : 0;
        if constexpr (R == 2) {
          const int32_t ceiling = clipOf(self, k);
          acc = acc < ceiling ? acc : ceiling;
        }
        if constexpr (Q)
          ((int8_t *)self->output->data)[at + k] = requantiseFloor(acc, scaleOf(self, k) / s_out, b_out);
        else
          ((int32_t *)self->output_qint32->data)[at + k] = acc;
      }
    }
  }
  return FEN_DNN_OK;
}

template <class Self>
fen_dnn_Result initOutputRange(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  self->output_minv = 3.4028235e38f;
  self->output_maxv = -3.4028235e38f;
  return FEN_DNN_OK;
}

// The task's least and greatest real output, merged under the mutex.
template <class Self>
fen_dnn_Result calcOutputRange(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  Self *self = (Self *)object;
  const int32_t *os = self->output->shape;
  const int64_t OW = os[2], K = os[3];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / os[0], self->range_rows, os[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const int32_t *acc = (const int32_t *)self->output_qint32->data + (n * os[1] + y0) * OW * K;
  float lo = 3.4028235e38f, hi = -3.4028235e38f;
  for (int64_t k = 0; k < K; ++k) {
    int32_t least = INT32_MAX, greatest = INT32_MIN;
    for (int64_t p = 0; p < (y1 - y0) * OW; ++p) {
      const int32_t v = acc[p * K + k];
      least = v < least ? v : least;
      greatest = v > greatest ? v : greatest;
    }
    const float s = scaleOf(self, k), a = s * (float)least, b = s * (float)greatest;
    lo = a < lo ? a : lo;
    hi = b > hi ? b : hi;
  }
  fen_dnn_Result ret = fen_dnn_Mutex_lock(&self->mutex);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  if (lo < self->output_minv) self->output_minv = lo;
  if (hi > self->output_maxv) self->output_maxv = hi;
  return fen_dnn_Mutex_unlock(&self->mutex);
}

template <class Self>
fen_dnn_Result calcOutputQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  if (!(self->output_maxv - self->output_minv >= kLeastWidth)) self->output_maxv = self->output_minv + kLeastWidth;
  fen_dnn_Tensor *out = self->output;
  out->has_minv = out->has_maxv = 1;
  out->minv = self->output_minv;
  out->maxv = self->output_maxv;
  return fen_dnn_Tensor_calcQuantFromMinvMaxv(out);
}

template <class Self>
fen_dnn_Result castToQint8(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t *os = self->output->shape;
  const int64_t OW = os[2], K = os[3];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / os[0], self->cast_rows, os[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const float s_out = self->output->quants[0].scale, b_out = self->output->quants[0].offset / s_out;
  const int64_t begin = (n * os[1] + y0) * OW * K, end = (n * os[1] + y1) * OW * K;
  const int32_t *acc = (const int32_t *)self->output_qint32->data;
  int8_t *out = (int8_t *)self->output->data;
  for (int64_t i = begin; i < end; ++i) {
    const float m = scaleOf(self, i % K) / s_out;
    if constexpr (kPerChannel<Self>)
      out[i] = requantiseFloor(acc[i], m, b_out);
    else
      out[i] = requantiseAway(acc[i], m, b_out);
  }
  return FEN_DNN_OK;
}

// The instance of index A 6 + R 2 + Q.
template <class Self>
fen_dnn_DnnTaskFn forwardOf(int32_t index) {
  static const fen_dnn_DnnTaskFn table[12] = {
      forward<Self, 0, 0, 0>, forward<Self, 0, 0, 1>, forward<Self, 0, 1, 0>, forward<Self, 0, 1, 1>,
      forward<Self, 0, 2, 0>, forward<Self, 0, 2, 1>, forward<Self, 1, 0, 0>, forward<Self, 1, 0, 1>,
      forward<Self, 1, 1, 0>, forward<Self, 1, 1, 1>, forward<Self, 1, 2, 0>, forward<Self, 1, 2, 1>};
  return table[index];
}

// Row tasks of one stage: rows per task max(1, task_ops / work per row).
template <class Self>
fen_dnn_Result appendRows(Self *self, fen_dnn_DnnForward *fwd, const char *name, fen_dnn_DnnTaskFn fn, int64_t per_row,
                          int32_t *rows, int64_t extent) {
  *rows = atLeastOne(self->task_ops > 0 ? self->task_ops : 0, per_row);
  const int64_t tasks = (int64_t)self->output->shape[0] * taskNum(extent, *rows);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return fen_dnn_DnnForward_append(fwd, name, fn, NULL, (int32_t)tasks);
}

template <class Self>
fen_dnn_Result compile(void *object, fen_dnn_DnnForward *fwd) {
  Self *self = (Self *)object;
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  static const char *const layouts[2][2] = {{"qint8_pt_sym_hwkc", "qint8_pt_asym_hwkc"}, {"qint8_pc_sym_hwkc", "qint8_pc_asym_hwkc"}};
  fen_dnn_Result ret = takeQint8Operands(self, layouts[kPerChannel<Self>][self->asymmetric], conv->bias,
                                         "NULL == self->kernel || (NULL != self->conv2->bias && NULL == self->bias)");
  if (ret) return ret;
  const Geometry g = geometryOf(conv);
  const int8_t *kq = (const int8_t *)self->kernel->data;
  int32_t *csum = (int32_t *)self->kernel_csum->data;
  for (int64_t t = 0; t < g.kh * g.kw * g.K; ++t) {
    int32_t s = 0;
    for (int64_t c = 0; c < g.C; ++c) s += kq[t * g.C + c];
    csum[t] = s;
  }
  if (self->asymmetric) {
    if constexpr (kPerChannel<Self>) {
      for (int64_t k = 0; k < g.K; ++k) {
        const fen_dnn_Quant &e = self->kernel->quants[k];
        ((float *)self->kernel_base_ratio->data)[k] = e.scale != 0.0f ? e.offset / e.scale : 0.0f;
      }
    } else {
      const fen_dnn_Quant &e = self->kernel->quants[0];
      self->kernel_ratio = e.scale != 0.0f ? e.offset / e.scale : 0.0f;
    }
  }
  ret |= fen_dnn_DnnForward_clear(fwd);
  if (fen_dnn_Tensor_isFinite(self->input)) {
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->input);
    if (!FEN_DNN_IS_ERROR(ret)) ret |= preprocess<Self>(self, 0, NULL);
  } else {
    ret |= fen_dnn_DnnForward_append(fwd, "preprocess", preprocess<Self>, NULL, 1);
  }
  if (self->asymmetric) {
    self->input_bias_unit = atLeastOne(self->task_ops > 0 ? self->task_ops : 0, g.C + 3 * g.K);
    const int64_t tasks = g.N * taskNum(g.H * g.W, self->input_bias_unit);
    FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
    ret |= fen_dnn_DnnForward_append(fwd, "calc_input_bias", calcInputBias<Self>, NULL, (int32_t)tasks);
  }
  const int32_t r = !conv->has_relu ? 0 : conv->relu_max_value < 0.0f ? 1 : 2;
  // One condition decides both the instance and the stages after it, so a
  // forward that writes accumulators is always followed by their cast.
  const bool fixed = fen_dnn_Tensor_isFinite(self->output);
  ret |= appendRows(self, fwd, "forward", forwardOf<Self>(self->asymmetric * 6 + r * 2 + (fixed ? 1 : 0)),
                    g.C * g.OW * g.K * g.kh * g.kw, &self->forward_rows, g.OH);
  if (fixed) return ret | fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
  ret |= fen_dnn_DnnForward_append(fwd, "init_output_minv_maxv", initOutputRange<Self>, NULL, 1);
  ret |= appendRows(self, fwd, "calc_output_minv_maxv", calcOutputRange<Self>, g.OW * g.K, &self->range_rows, g.OH);
  ret |= fen_dnn_DnnForward_append(fwd, "calc_output_quant", calcOutputQuant<Self>, NULL, 1);
  return ret | appendRows(self, fwd, "cast_to_qint8", castToQint8<Self>, 9 * g.OW * g.K, &self->cast_rows, g.OH);
}

}  // namespace conv2_qint8
}  // namespace fen_dnn_routines
