// The 8-bit depthwise_conv2 routines, written once for both kernel
// quantisations: Self is fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive (an
// entry per channel) or ...PTNaive (one entry). Included by the two routine
// sources, each with its own FEN_DNN_LOG_SOURCE.
//
// Each factor is scale (q + correction) with the correction offset / scale
// rounded, so the accumulator of channel c, in units of s_in s_k[c], is
// the rebased bias plus, per usable tap, (q_k + kc)(q_x + zi).
#pragma once

#include <string.h>

#include <type_traits>

#include "fen_dnn_dnn_routine_qint8_tool.h"
#include "fen_dnn_dnn_routines_conv_qint8.h"

namespace fen_dnn_routines {
namespace depthwise_qint8 {

template <class Self>
constexpr bool kPerChannel = std::is_same<Self, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive>::value;


template <class Self>
void release(Self *self) {
  if constexpr (kPerChannel<Self>) fen_dnn_Env_free(self->env, self->bk_div_cks);
  resetObject(self);
  if constexpr (!kPerChannel<Self>) self->relu_ceiling = -1;
}

template <class Self>
void *create(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) release(self);
  return self;
}

template <class Self>
fen_dnn_Result cleanup(void *object) {
  release((Self *)object);
  return FEN_DNN_OK;
}

template <class Self>
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, cleanup<Self>);
}

// The mode of the accumulator works: per channel along the last axis, or
// per tensor.
template <class Self>
fen_dnn_Result initAccumulatorQuant(fen_dnn_Tensor *t) {
  return kPerChannel<Self> ? fen_dnn_Tensor_initQuant(t, FEN_DNN_QMODE_PER_CHANNEL_SYMMETRIC, -1)
                           : fen_dnn_Tensor_initQuant(t, FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, -1);
}

template <class Self>
fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  release(self);
  bind(self, routine);
  const fen_dnn_DnnLayerDepthwiseConv2 *conv = self->obj;
  if (!conv || !conv->input || !conv->output || !conv->kernel) return FEN_DNN_ERROR_UNSUPPORTED;
  self->asym = strcmp(routine->desc.method, kPerChannel<Self> ? "pc_asym" : "pt_asym") == 0;
  const fen_dnn_Tensor *out = conv->output;
  fen_dnn_Result ret = FEN_DNN_OK;
  if constexpr (kPerChannel<Self>) {
    if (conv->has_relu && conv->relu_max_value >= 0.0f) {
      self->relu_max_values = fen_dnn_DnnLayer_addWork(self->layer, "relu_max_values", FEN_DNN_DTYPE_INT32, 1, out->shape + 3, 1);
      FEN_DNN_CHECK_RETURN(self->env, NULL == self->relu_max_values, FEN_DNN_ERROR_MALLOC);
    }
  }
  if (conv->bias) {
    // Filled at compile when the input's range is known, so kept then.
    self->rebased_bias = fen_dnn_DnnLayer_addWork(self->layer, "rebased_bias", FEN_DNN_DTYPE_QINT32, conv->bias->rank,
                                                  conv->bias->shape, fen_dnn_Tensor_isFinite(conv->input) ? 1 : 0);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->rebased_bias, FEN_DNN_ERROR_MALLOC);
    ret |= initAccumulatorQuant<Self>(self->rebased_bias);
  }
  self->output_qint32 = fen_dnn_DnnLayer_addWork(self->layer, "output_qint32", FEN_DNN_DTYPE_QINT32, out->rank, out->shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->output_qint32, FEN_DNN_ERROR_MALLOC);
  return ret | initAccumulatorQuant<Self>(self->output_qint32);
}

// Accumulator scales, the rebased bias, the ReLU ceilings and the input
// correction from the input's current entry.
template <class Self>
fen_dnn_Result preprocess(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const fen_dnn_Quant &qin = self->input->quants[0];
  FEN_DNN_CHECK_RETURN(self->env, !usableScale(qin.scale), FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->bias) {
    ret |= fen_dnn_Tensor_mulQuant(self->rebased_bias, self->input, self->kernel);
    if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Tensor_castFloat32ToQuant(self->rebased_bias, self->bias);
    int32_t *rb = (int32_t *)self->rebased_bias->data;
    for (int64_t i = 0; !FEN_DNN_IS_ERROR(ret) && i < self->rebased_bias->num; ++i) rb[i] = roundClamped(rb[i], kBiasLimit);
  }
  ret |= fen_dnn_Tensor_mulQuant(self->output_qint32, self->input, self->kernel);
  const fen_dnn_DnnLayerDepthwiseConv2 *conv = self->obj;
  if constexpr (kPerChannel<Self>) {
    if (self->relu_max_values && !FEN_DNN_IS_ERROR(ret)) {
      int32_t *ceiling = (int32_t *)self->relu_max_values->data;
      for (int32_t c = 0; c < self->output_qint32->quant_num; ++c)
        ceiling[c] = roundToInt32((double)conv->relu_max_value / (double)self->output_qint32->quants[c].scale);
    }
  } else {
    self->relu_ceiling = -1;
    if (conv->has_relu && conv->relu_max_value >= 0.0f && !FEN_DNN_IS_ERROR(ret))
      self->relu_ceiling = roundToInt32(conv->relu_max_value / self->output_qint32->quants[0].scale);
  }
  self->input_correction = roundToInt32(qin.offset / qin.scale);
  return ret;
}

template <class Self>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerDepthwiseConv2 *conv = self->obj;
  const int32_t *is = self->input->shape, *os = self->output->shape, *ks = self->kernel->shape;
  const int64_t H = is[1], W = is[2], C = is[3], OH = os[1], OW = os[2], KH = ks[0], KW = ks[1];
  const int64_t n = task / OH, oy = task - n * OH;
  const int8_t *in = (const int8_t *)self->input->data + n * H * W * C, *kernel = (const int8_t *)self->kernel->data;
  const int32_t *rb = self->rebased_bias ? (const int32_t *)self->rebased_bias->data : NULL;
  int32_t *out = (int32_t *)self->output_qint32->data + (n * OH + oy) * OW * C;
  const int64_t zi = self->input_correction;
  const int32_t *ceilings = NULL;
  int32_t ceiling = -1;
  if constexpr (kPerChannel<Self>)
    ceilings = self->relu_max_values ? (const int32_t *)self->relu_max_values->data : NULL;
  else
    ceiling = self->relu_ceiling;
  int64_t ky0, ky1;
  const int64_t by = oy * conv->strides[0] - conv->pads[0];
  usableTaps(by, conv->dilations[0], KH, H, &ky0, &ky1);
  for (int64_t ox = 0; ox < OW; ++ox) {
    int64_t kx0, kx1;
    const int64_t bx = ox * conv->strides[1] - conv->pads[1];
    usableTaps(bx, conv->dilations[1], KW, W, &kx0, &kx1);
    for (int64_t c = 0; c < C; ++c) {
      int64_t kc = 0;
      if (self->asym) {
        if constexpr (kPerChannel<Self>)
          kc = self->bk_div_cks[c];
        else
          kc = self->kernel_correction;
      }
      int32_t acc = rb ? rb[c] : 0;
      for (int64_t ky = ky0; ky < ky1; ++ky)
        for (int64_t kx = kx0; kx < kx1; ++kx) {
          const int64_t x = in[((by + ky * conv->dilations[0]) * W + bx + kx * conv->dilations[1]) * C + c];
          acc = wrapAdd(acc, (int32_t)((kernel[(ky * KW + kx) * C + c] + kc) * (x + zi)));
        }
      if (ceilings || ceiling >= 0) {
        const int32_t top = ceilings ? ceilings[c] : ceiling;
        acc = acc < 0 ? 0 : acc < top ? acc : top;
      } else if (conv->has_relu) {
        acc = acc > 0 ? acc : 0;
      }
      out[ox * C + c] = acc;
    }
  }
  return FEN_DNN_OK;
}

template <class Self>
fen_dnn_Result calcQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  return fen_dnn_Tensor_calcQuant(self->output, self->output_qint32);
}

template <class Self>
fen_dnn_Result castToQint8(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  return fen_dnn_Tensor_castQint32ToQint8(self->output, self->output_qint32);
}

// The kernel corrections of an asymmetric kernel, one per entry.
template <class Self>
fen_dnn_Result takeCorrections(Self *self) {
  if (!self->asym) return FEN_DNN_OK;
  if constexpr (kPerChannel<Self>) {
    fen_dnn_Env_free(self->env, self->bk_div_cks);
    self->bk_div_cks = (int32_t *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(int32_t) * self->kernel->quant_num);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->bk_div_cks, FEN_DNN_ERROR_MALLOC);
    for (int32_t c = 0; c < self->kernel->quant_num; ++c) {
      const fen_dnn_Quant &e = self->kernel->quants[c];
      self->bk_div_cks[c] = e.scale != 0.0f ? roundToInt32(e.offset / e.scale) : 0;
    }
  } else {
    const fen_dnn_Quant &e = self->kernel->quants[0];
    self->kernel_correction = e.scale != 0.0f ? roundToInt32(e.offset / e.scale) : 0;
  }
  return FEN_DNN_OK;
}

template <class Self>
fen_dnn_Result compile(void *object, fen_dnn_DnnForward *fwd, fen_dnn_DnnTaskFn forward_fn, fen_dnn_DnnTaskFn calc_quant_fn,
                       fen_dnn_DnnTaskFn cast_fn) {
  Self *self = (Self *)object;
  const fen_dnn_DnnLayerDepthwiseConv2 *conv = self->obj;
  static const char *const layouts[2][2] = {{"qint8_pt_sym_hwk", "qint8_pt_asym_hwk"}, {"qint8_pc_sym_hwk", "qint8_pc_asym_hwk"}};
  fen_dnn_Result ret = takeQint8Operands(self, layouts[kPerChannel<Self>][self->asym], conv->bias,
                                         "NULL == self->kernel || (NULL != self->obj->bias && NULL == self->bias)");
  if (ret) return ret;
  // Without the corrections the forward could not run: nothing more is laid out.
  ret = takeCorrections(self);
  if (ret) return ret;
  ret |= fen_dnn_DnnForward_clear(fwd);
  if (fen_dnn_Tensor_isFinite(self->input)) {
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->input);
    if (!FEN_DNN_IS_ERROR(ret)) ret |= preprocess<Self>(self, 0, NULL);
  } else {
    ret |= fen_dnn_DnnForward_append(fwd, "preprocess", preprocess<Self>, NULL, 1);
  }
  const int64_t tasks = (int64_t)self->output->shape[0] * self->output->shape[1];
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret |= fen_dnn_DnnForward_append(fwd, "forward", forward_fn, NULL, (int32_t)tasks);
  if (fen_dnn_Tensor_isFinite(self->output))
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->output);
  else
    ret |= fen_dnn_DnnForward_append(fwd, "calc_quant", calc_quant_fn, NULL, 1);
  return ret | fen_dnn_DnnForward_append(fwd, "cast_to_qint8", cast_fn, NULL, 1);
}

}  // namespace depthwise_qint8
}  // namespace fen_dnn_routines
