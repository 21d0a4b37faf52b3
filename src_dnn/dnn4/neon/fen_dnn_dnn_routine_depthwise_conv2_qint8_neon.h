// The NEON qint8 depthwise routines, written once over the routine object
// Self (per channel: a zero point and ceiling per channel, per-channel
// accumulator entries; per tensor: one of each): a pixel's channel group
// held in 32-bit registers over its taps, then the output pass of the
// conv2 family. Included by the two routine sources, each with its own
// FEN_DNN_LOG_SOURCE.
#pragma once

#include "fen_dnn_dnn_routine_conv2_qint8_neon.h"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_qint8_eltwise.h"

namespace fen_dnn_routines {
namespace depthwise_q8neon {

using fen_dnn_neon::offsetRatio;
using fen_dnn_neon::truncToInt32;

template <class Self>
constexpr bool kPT = conv2_q8neon::kDepthwisePT<Self>;
// The single-pass routine: codes in integers, no accumulator tensor.
template <class Self>
constexpr bool kST = std::is_same<Self, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST>::value;

// A zero point -r kept where x - z and w - z stay exact in 16 bits.
inline int16_t zeroPoint(int32_t r) {
  const int64_t z = -(int64_t)r;
  return (int16_t)(z < -32640 ? -32640 : z > 32639 ? 32639 : z);
}

template <class Self>
const fen_dnn_Tensor *group(const Self *self, int32_t g) {
  return (const fen_dnn_Tensor *)self->kernel->tensors.items[g];
}

// First tap index k >= 0 with o + d k >= 0, and one past the last with
// o + d k <= extent - 1 (at most taps).
inline int64_t firstTap(int64_t o, int64_t d) { return o >= 0 ? 0 : (-o + d - 1) / d; }
inline int64_t endTap(int64_t o, int64_t d, int64_t extent, int64_t taps) {
  if (extent - 1 - o < 0) return 0;
  const int64_t e = (extent - 1 - o) / d + 1;
  return e < taps ? e : taps;
}

// Rows [y0, y1) of image n, channels c0 .. c0 + G - 1: the accumulators
// into output_qint32, then the activation and output pass (single pass:
// the activation and the integer requantisation in registers).
template <class Self, int A, int D, int G>
void forwardGroup(const Self *self, int64_t n, int64_t y0, int64_t y1, const fen_dnn_Tensor *wt, int64_t c0) {
  const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
  const fen_dnn_Tensor *X = self->input, *Y = self->output;
  const int64_t IH = X->shape[1], IW = X->shape[2], OH = Y->shape[1], OW = Y->shape[2], C = Y->shape[3];
  const int64_t kh = wt->shape[0], kw = wt->shape[1];
  const int64_t sy = dw->strides[0], sx = dw->strides[1], dy = dw->dilations[0], dx = dw->dilations[1];
  const int8_t *xb = (const int8_t *)X->data + n * X->strides[0] + c0;
  const int8_t *wb = (const int8_t *)wt->data;
  int32_t *acc = NULL;
  int32x4_t top[G / 4], mul[G / 4];
  int32x4_t z256 = vdupq_n_s32(0);
  if constexpr (kST<Self>) {
    for (int l = 0; l < G / 4; ++l) {
      top[l] = A == 2 ? vld1q_s32((const int32_t *)self->relu_max_value->data + c0 + 4 * l) : vdupq_n_s32(0);
      mul[l] = vld1q_s32(self->mul_accum + c0 + 4 * l);
    }
    z256 = vdupq_n_s32(self->output_zero_point_x256);
  } else {
    acc = (int32_t *)self->output_qint32->data + ((n * OH + y0) * OW) * C + c0;
  }
  const int16x8_t z_in = vdupq_n_s16(zeroPoint(self->input_offset_ratio));
  int16x8_t z_w[G / 8];
  for (int l = 0; l < G / 8; ++l) {
    if constexpr (kPT<Self>)
      z_w[l] = vdupq_n_s16(zeroPoint(self->kernel_offset_ratio));
    else
      z_w[l] = vld1q_s16(self->kernel_base_ratio_ + c0 + 8 * l);
  }
  for (int64_t oy = y0; oy < y1; ++oy) {
    const int64_t iy0 = oy * sy - dw->pads[0];
    const int64_t ky0 = firstTap(iy0, dy), ky1 = endTap(iy0, dy, IH, kh);
    for (int64_t ox = 0; ox < OW; ++ox) {
      const int64_t ix0 = ox * sx - dw->pads[1];
      const int64_t kx0 = firstTap(ix0, dx), kx1 = endTap(ix0, dx, IW, kw);
      int32x4_t s[G / 4];
      for (int l = 0; l < G / 4; ++l) s[l] = vld1q_s32(self->rebased_bias + c0 + 4 * l);
      for (int64_t ky = ky0; ky < ky1; ++ky) {
        const int8_t *row = xb + (iy0 + ky * dy) * X->strides[1];
        for (int64_t kx = kx0; kx < kx1; ++kx) {
          const int8_t *px = row + (ix0 + kx * dx) * X->strides[2];
          const int8_t *pw = wb + (ky * kw + kx) * G;
          for (int l = 0; l < G / 8; ++l) {
            const int16x8_t a = vsubq_s16(vmovl_s8(vld1_s8(px + 8 * l)), z_in);
            const int16x8_t b = vsubq_s16(vmovl_s8(vld1_s8(pw + 8 * l)), z_w[l]);
            s[2 * l] = vmlal_s16(s[2 * l], vget_low_s16(a), vget_low_s16(b));
            s[2 * l + 1] = vmlal_s16(s[2 * l + 1], vget_high_s16(a), vget_high_s16(b));
          }
        }
      }
      if constexpr (kST<Self>) {
        int8_t *po = (int8_t *)Y->data + n * Y->strides[0] + oy * Y->strides[1] + ox * Y->strides[2] + c0;
        int32x4_t h[G / 4];
        for (int l = 0; l < G / 4; ++l) {
          int32x4_t v = s[l];
          if (A >= 1) v = vmaxq_s32(v, vdupq_n_s32(0));
          if (A == 2) v = vminq_s32(v, top[l]);
          h[l] = vshrq_n_s32(vmlaq_s32(z256, vshrq_n_s32(v, 8), mul[l]), 8);
        }
        for (int l = 0; l < G / 4; l += 2) vst1_s8(po + 4 * l, vqmovn_s16(vcombine_s16(vqmovn_s32(h[l]), vqmovn_s32(h[l + 1]))));
      } else {
        int32_t *pa = acc + ((oy - y0) * OW + ox) * C;
        for (int l = 0; l < G / 4; ++l) vst1q_s32(pa + 4 * l, s[l]);
      }
    }
  }
  if constexpr (!kST<Self>) {
    int8_t *out = D ? (int8_t *)self->output->data + ((n * OH + y0) * OW) * C + c0 : NULL;
    conv2_q8neon::outputPass<A, D, G, Self>(self, acc, out, (y1 - y0) * OW, C, c0);
  }
}

template <class Self, int A, int D>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t T = arg->task_num / self->output->shape[0];
  const int32_t n = task / T, u = task % T, rg = self->row_groups;
  const int64_t C = self->output->shape[3], OH = self->output->shape[1];
  int32_t g, b, tensor;
  int64_t c0;
  int width;
  if (u < self->task_ends[0]) {
    g = u / rg, b = u % rg, c0 = 32 * (int64_t)g, tensor = g, width = 32;
  } else if (u < self->task_ends[1]) {
    const int32_t v = u - self->task_ends[0];
    g = v / rg, b = v % rg, c0 = C / 32 * 32 + 16 * (int64_t)g, tensor = self->group_ends[0] + g, width = 16;
  } else if (u < self->task_ends[2]) {
    const int32_t v = u - self->task_ends[1];
    g = v / rg, b = v % rg, c0 = C / 16 * 16 + 8 * (int64_t)g, tensor = self->group_ends[1] + g, width = 8;
  } else {
    return FEN_DNN_OK;
  }
  const int64_t y0 = (int64_t)self->rows_in_task * b;
  const int64_t y1 = y0 + self->rows_in_task < OH ? y0 + self->rows_in_task : OH;
  const fen_dnn_Tensor *wt = group(self, tensor);
  if (width == 32) forwardGroup<Self, A, D, 32>(self, n, y0, y1, wt, c0);
  if (width == 16) forwardGroup<Self, A, D, 16>(self, n, y0, y1, wt, c0);
  if (width == 8) forwardGroup<Self, A, D, 8>(self, n, y0, y1, wt, c0);
  return FEN_DNN_OK;
}

// The six instances, index activation 2 + direct.
template <class Self>
const fen_dnn_DnnTaskFn *forwardTable() {
  static const fen_dnn_DnnTaskFn table[6] = {forward<Self, 0, 0>, forward<Self, 0, 1>, forward<Self, 1, 0>,
                                             forward<Self, 1, 1>, forward<Self, 2, 0>, forward<Self, 2, 1>};
  return table;
}

// Every field back to zero but the requantiser's binding and env; the
// arrays freed.
template <class Self>
fen_dnn_Result cleanup(void *object) {
  Self *self = (Self *)object;
  fen_dnn_Env *env = self->env;
  fen_dnn_Env_free(env, self->rebased_bias);
  if constexpr (!kPT<Self>) fen_dnn_Env_free(env, self->kernel_base_ratio_);
  if constexpr (kST<Self>) {
    fen_dnn_Env_free(env, self->mul_accum);
    memset((void *)self, 0, sizeof(*self));
    self->env = env;
    return FEN_DNN_OK;
  } else {
    const fen_dnn_DnnQint32ToQint8Neon rq = self->qint32_to_qint8;
    memset((void *)self, 0, sizeof(*self));
    self->qint32_to_qint8 = rq;
    self->env = env;
    return fen_dnn_DnnQint32ToQint8Neon_cleanup(&self->qint32_to_qint8);
  }
}

template <class Self>
void *create(fen_dnn_Env *env) {
  Self *self = (Self *)fen_dnn_Env_malloc(env, (int64_t)sizeof(Self));
  FEN_DNN_CHECK_RETURN(env, NULL == self, NULL);
  memset((void *)self, 0, sizeof(*self));
  if constexpr (!kST<Self>) fen_dnn_construct_DnnQint32ToQint8Neon(&self->qint32_to_qint8, env);
  self->env = env;
  return self;
}

template <class Self>
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
  if (!object) return FEN_DNN_OK;
  const fen_dnn_Result ret = cleanup<Self>(object);
  fen_dnn_Env_free(env, object);
  return ret;
}

template <class Self>
fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = cleanup<Self>(self);
  bind(self, routine);
  const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  if (!dw || !dw->input || !dw->output || !dw->kernel || dw->input->rank != 4 || dw->output->rank != 4 ||
      dw->input->shape[3] % 8 != 0 || dw->output->shape[3] != dw->input->shape[3] || self->ops_in_task < 1 ||
      (kST<Self> && !(dw->output->has_minv && dw->output->has_maxv)))
    return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Tensor *out = dw->output;
  const int32_t C = out->shape[3];
  if constexpr (kST<Self>) {
    self->relu_max_value = fen_dnn_DnnLayer_addWork(self->layer, "relu_max_value", FEN_DNN_DTYPE_INT32, 1, &C, 1);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->relu_max_value, FEN_DNN_ERROR_MALLOC);
    self->rebased_bias = (int32_t *)fen_dnn_Env_malloc(self->env, (int64_t)C * 4);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->rebased_bias, FEN_DNN_ERROR_MALLOC);
    self->kernel_base_ratio_ = (int16_t *)fen_dnn_Env_malloc(self->env, (int64_t)C * 2);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel_base_ratio_, FEN_DNN_ERROR_MALLOC);
    self->mul_accum = (int32_t *)fen_dnn_Env_malloc(self->env, (int64_t)C * 4);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->mul_accum, FEN_DNN_ERROR_MALLOC);
    return ret;
  } else {
    self->output_qint32 = fen_dnn_DnnLayer_addWork(self->layer, "output_qint32", FEN_DNN_DTYPE_QINT32, 4, out->shape, 0);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->output_qint32, FEN_DNN_ERROR_MALLOC);
    if constexpr (kPT<Self>) {
      ret |= fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, -1);
    } else {
      ret |= fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_CHANNEL_SYMMETRIC, 3);
      ret |= fen_dnn_Tensor_copyRange(self->output_qint32, out);
      self->relu_max_value = fen_dnn_DnnLayer_addWork(self->layer, "relu_max_value", FEN_DNN_DTYPE_INT32, 1, &C, 1);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->relu_max_value, FEN_DNN_ERROR_MALLOC);
    }
    self->rebased_bias = (int32_t *)fen_dnn_Env_malloc(self->env, (int64_t)C * 4);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->rebased_bias, FEN_DNN_ERROR_MALLOC);
    if constexpr (!kPT<Self>) {
      self->kernel_base_ratio_ = (int16_t *)fen_dnn_Env_malloc(self->env, (int64_t)C * 2);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel_base_ratio_, FEN_DNN_ERROR_MALLOC);
    }
    if constexpr (!kST<Self>) ret |= fen_dnn_DnnQint32ToQint8Neon_init(&self->qint32_to_qint8);
    return ret;
  }
}

// The accumulators' scales, the kernel zero points (per channel), the bias
// in accumulator units, the ceilings and the input's offset ratio, from the
// input's current entry.
template <class Self>
fen_dnn_Result calcCoef(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const fen_dnn_Quant &qin = self->input->quants[0];
  FEN_DNN_CHECK_RETURN(self->env, !usableScale(qin.scale), FEN_DNN_ERROR_STATE);
  const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  const bool ceiling = dw->has_relu && dw->relu_max_value >= 0.0f;
  fen_dnn_Result ret = FEN_DNN_OK;
  if constexpr (kPT<Self>) {
    const float s_acc = qin.scale * group(self, 0)->quants[0].scale;
    self->output_qint32->quants[0].scale = s_acc;
    self->output_qint32->quants[0].offset = 0.0f;
    for (int64_t c = 0; c < self->output->shape[3]; ++c) self->rebased_bias[c] = bias ? roundToInt32((double)(bias[c] / s_acc)) : 0;
    if (ceiling) self->relu_max_q = roundToInt32(dw->relu_max_value / s_acc);
  } else {
    // Per channel: the accumulators' entries (two passes) or the 16.16
    // multipliers onto the output's fixed entry (single pass).
    float s_out = 0.0f;
    if constexpr (kST<Self>) {
      const fen_dnn_Quant &qout = self->output->quants[0];
      FEN_DNN_CHECK_RETURN(self->env, !usableScale(qout.scale), FEN_DNN_ERROR_STATE);
      s_out = qout.scale;
      self->output_zero_point_x256 = truncToInt32((double)((qout.offset * -256.0f) / qout.scale));
    }
    int32_t *top = (int32_t *)self->relu_max_value->data;
    int32_t j = 0;
    for (int32_t gi = 0; gi < self->kernel->tensors.length; ++gi) {
      const fen_dnn_Tensor *t = group(self, gi);
      for (int32_t k = 0; k < t->shape[2]; ++k, ++j) {
        const fen_dnn_Quant &w = t->quants[k];
        const float s_acc = qin.scale * w.scale;
        if constexpr (kST<Self>) {
          self->mul_accum[j] = truncToInt32((double)((s_acc * 65536.0f) / s_out));
        } else {
          self->output_qint32->quants[j].scale = s_acc;
          self->output_qint32->quants[j].offset = 0.0f;
        }
        self->kernel_base_ratio_[j] = zeroPoint(offsetRatio(w.offset, w.scale));
        self->rebased_bias[j] = bias ? roundToInt32((double)(bias[j] / s_acc)) : 0;
        if (ceiling) top[j] = roundToInt32(dw->relu_max_value / s_acc);
      }
    }
    if constexpr (!kST<Self>) ret = fen_dnn_Tensor_makeQuantCoefs(self->output_qint32);
  }
  self->input_offset_ratio = offsetRatio(qin.offset, qin.scale);
  return ret;
}

// The set holds the groups 32 .. 32, 16, 8 of C, each KH, KW, G with G
// entries (one per tensor).
template <class Self>
bool groupsMatch(const Self *self, int64_t kh, int64_t kw) {
  if (!self->kernel || self->kernel->tensors.length != self->group_ends[2]) return false;
  for (int32_t i = 0; i < self->group_ends[2]; ++i) {
    const fen_dnn_Tensor *t = group(self, i);
    const int32_t G = i < self->group_ends[0] ? 32 : i < self->group_ends[1] ? 16 : 8;
    if (t->dtype != FEN_DNN_DTYPE_QINT8 || t->rank != 3 || t->shape[0] != kh || t->shape[1] != kw || t->shape[2] != G ||
        t->quant_num != (kPT<Self> ? 1 : G) || !t->data)
      return false;
  }
  return true;
}

template <class Self>
fen_dnn_Result compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  const int64_t kh = dw->kernel->shape[0], kw = dw->kernel->shape[1], C = dw->kernel->shape[2];
  const int64_t OH = dw->output->shape[1], OW = dw->output->shape[2], N = self->input->shape[0];
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", kPT<Self> ? "qint8_pt_hwk32s" : "qint8_pc_hwk32s");
  self->bias = dw->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel || (NULL != dw->bias && NULL == self->bias), FEN_DNN_ERROR_STATE);
  const bool q8 = self->input->dtype == FEN_DNN_DTYPE_QINT8 && self->output->dtype == FEN_DNN_DTYPE_QINT8 &&
                  self->input->quant_num >= 1 && self->output->quant_num >= 1 && self->output->shape[3] == C &&
                  (!self->bias || (self->bias->dtype == FEN_DNN_DTYPE_FLOAT32 && self->bias->num == C));
  FEN_DNN_CHECK_RETURN(self->env, !q8, FEN_DNN_ERROR_UNSUPPORTED);
  self->group_ends[0] = (int32_t)(C / 32);
  self->group_ends[1] = self->group_ends[0] + (int32_t)(C % 32) / 16;
  self->group_ends[2] = self->group_ends[1] + (int32_t)(C % 16) / 8;
  FEN_DNN_CHECK_RETURN(self->env, !groupsMatch(self, kh, kw), FEN_DNN_ERROR_STATE);
  if constexpr (kPT<Self>) {
    const fen_dnn_Quant &w = group(self, 0)->quants[0];
    self->kernel_offset_ratio = offsetRatio(w.offset, w.scale);
  }
  self->rows_in_task = atLeastOne(self->ops_in_task, kh * kw * OW * 64);
  self->row_groups = (int32_t)taskNum(OH, self->rows_in_task);
  for (int i = 0; i < 3; ++i) self->task_ends[i] = self->row_groups * self->group_ends[i];
  const int64_t tasks = N * (int64_t)self->task_ends[2];
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret |= fen_dnn_DnnForward_clear(forward);
  const int32_t activation = !dw->has_relu ? 0 : dw->relu_max_value >= 0.0f ? 2 : 1;
  if constexpr (kST<Self>) {
    // Codes straight from the accumulators: the output's fixed entry, and
    // the coefficients now when the input's are fixed too.
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
    if (self->input->has_minv && self->input->has_maxv) {
      ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->input);
      ret |= calcCoef<Self>(self, 0, NULL);
    } else {
      ret |= fen_dnn_DnnForward_append(forward, "calc_coef", calcCoef<Self>, NULL, 1);
    }
    return ret | fen_dnn_DnnForward_append(forward, "forward", forwardTable<Self>()[activation * 2], NULL, (int32_t)tasks);
  } else {
    ret |= fen_dnn_DnnForward_append(forward, "calc_coef", calcCoef<Self>, NULL, 1);
    const bool direct = self->output->has_minv && self->output->has_maxv;
    ret |= fen_dnn_DnnForward_append(forward, "forward", forwardTable<Self>()[activation * 2 + (direct ? 1 : 0)], NULL,
                                     (int32_t)tasks);
    if (!direct)
      return ret | fen_dnn_DnnQint32ToQint8Neon_compile(&self->qint32_to_qint8, forward, self->output_qint32, self->output,
                                                        self->ops_in_task);
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
    // The codes divide by the output scale.
    FEN_DNN_CHECK_RETURN(self->env, !usableScale(self->output->quants[0].scale), FEN_DNN_ERROR_STATE);
    return ret;
  }
}

}  // namespace depthwise_q8neon
}  // namespace fen_dnn_routines
