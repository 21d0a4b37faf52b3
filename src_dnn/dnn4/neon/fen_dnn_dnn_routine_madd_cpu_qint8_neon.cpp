// MaddCpuQint8Neon: a qint8 madd as 16-bit multipliers on the input codes
// into int32 accumulators, which the embedded requantiser brings to qint8.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_madd_cpu_qint8_neon"
#include <string.h>

#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routine_qint8_tool.h"
#include "fen_dnn_dnn_routines_neon_qint8_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineMaddCpuQint8Neon Self;

namespace {

// 1/255: the accumulator step of a madd without a scale (multipliers 255).
const float kUnitStep = 0.003921569f;
const int16_t kUnitMul = 255;

int32_t channelsOf(const Self *self) { return self->output->shape[self->output->rank - 1]; }

// Rows [r0, r1) of C: acc = muls[c] (x + ratio) + bias[c], 32-bit wrapping,
// then the ReLU of member R. Eight channels a step in 32-bit lanes, then
// single channels.
template <int R>
void maddRows(const Self *self, int64_t r0, int64_t r1) {
  const int64_t C = channelsOf(self);
  const int32_t ratio = self->input_offset_ratio, top = self->relu_max_q;
  const int32x4_t vratio = vdupq_n_s32(ratio), zero = vdupq_n_s32(0), vtop = vdupq_n_s32(top);
  const int16_t *muls = self->muls;
  const int32_t *bias = self->rebased_bias;
  auto clip = [&](int32x4_t v) {
    if (R >= 1) v = vmaxq_s32(v, zero);
    if (R == 2) v = vminq_s32(v, vtop);
    return v;
  };
  for (int64_t r = r0; r < r1; ++r) {
    const int8_t *x = (const int8_t *)self->input->data + r * C;
    int32_t *acc = (int32_t *)self->output_qint32->data + r * C;
    int64_t c = 0;
    for (; c + 8 <= C; c += 8) {
      const int16x8_t xw = vmovl_s8(vld1_s8(x + c)), m = vld1q_s16(muls + c);
      const int32x4_t lo = vaddq_s32(vmovl_s16(vget_low_s16(xw)), vratio);
      const int32x4_t hi = vaddq_s32(vmovl_s16(vget_high_s16(xw)), vratio);
      vst1q_s32(acc + c, clip(vmlaq_s32(vld1q_s32(bias + c), lo, vmovl_s16(vget_low_s16(m)))));
      vst1q_s32(acc + c + 4, clip(vmlaq_s32(vld1q_s32(bias + c + 4), hi, vmovl_s16(vget_high_s16(m)))));
    }
    for (; c < C; ++c) {
      const uint32_t v = (uint32_t)muls[c] * ((uint32_t)x[c] + (uint32_t)ratio) + (uint32_t)bias[c];
      int32_t a = (int32_t)v;
      if (R >= 1) a = a > 0 ? a : 0;
      if (R == 2) a = a < top ? a : top;
      acc[c] = a;
    }
  }
}

template <int R>
fen_dnn_Result forwardK(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int64_t rows = self->output->num / channelsOf(self);
  const int64_t r0 = (int64_t)task * self->rows_in_task;
  const int64_t r1 = r0 + self->rows_in_task < rows ? r0 + self->rows_in_task : rows;
  if (r0 < r1) maddRows<R>(self, r0, r1);
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kForms[3] = {forwardK<0>, forwardK<1>, forwardK<2>};

// Every field back to zero but the requantiser's binding and env; the
// arrays freed.
fen_dnn_Result clearFields(Self *self) {
  fen_dnn_Env *env = self->env;
  fen_dnn_Env_free(env, self->rebased_bias);
  fen_dnn_Env_free(env, self->muls);
  const fen_dnn_DnnQint32ToQint8Neon rq = self->qint32_to_qint8;
  memset((void *)self, 0, sizeof(*self));
  self->qint32_to_qint8 = rq;
  self->env = env;
  return fen_dnn_DnnQint32ToQint8Neon_cleanup(&self->qint32_to_qint8);
}

// The multipliers from the scale's codes (channel c, or code 0 for a
// one-element scale), or 255 each without a scale.
void fillMuls(Self *self, int32_t C) {
  for (int32_t c = 0; c < C; ++c) {
    int32_t m = kUnitMul;
    if (self->scale) m = self->scale_offset_ratio + ((const int8_t *)self->scale->data)[self->scale->num == C ? c : 0];
    self->muls[c] = (int16_t)(m < -32768 ? -32768 : m > 32767 ? 32767 : m);
  }
}

}  // namespace

void *fen_dnn_create_DnnRoutineMaddCpuQint8Neon(fen_dnn_Env *env) {
  Self *self = (Self *)fen_dnn_Env_malloc(env, (int64_t)sizeof(Self));
  FEN_DNN_CHECK_RETURN(env, NULL == self, NULL);
  memset((void *)self, 0, sizeof(*self));
  fen_dnn_construct_DnnQint32ToQint8Neon(&self->qint32_to_qint8, env);
  self->env = env;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineMaddCpuQint8Neon(fen_dnn_Env *env, void *object) {
  if (!object) return FEN_DNN_OK;
  const fen_dnn_Result ret = clearFields((Self *)object);
  fen_dnn_Env_free(env, object);
  return ret;
}

const char *fen_dnn_DnnRoutineMaddCpuQint8Neon_getParamsRecipe(void *) { return "{'ops_in_task': [32768, 65536]}"; }

fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_cleanup(void *object) { return clearFields((Self *)object); }

fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = clearFields(self);
  bind(self, routine);
  const fen_dnn_DnnLayerMadd *madd = self->obj;
  if (!madd || !madd->output || madd->output->rank < 2 || (madd->scale && madd->scale->rank > 1) ||
      (madd->bias && madd->bias->rank > 1))
    return FEN_DNN_ERROR_UNSUPPORTED;
  ret |= readTuning(self->env, routine, "ops_in_task", 1, &self->ops_in_task);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const fen_dnn_Tensor *out = madd->output;
  self->output_qint32 = fen_dnn_DnnLayer_addWork(self->layer, "output_qint32", FEN_DNN_DTYPE_QINT32, out->rank, out->shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->output_qint32, FEN_DNN_ERROR_MALLOC);
  ret |= fen_dnn_Tensor_initQuant(self->output_qint32, FEN_DNN_QMODE_PER_TENSOR_SYMMETRIC, -1);
  const int64_t C = out->shape[out->rank - 1] > 0 ? out->shape[out->rank - 1] : 1;
  self->rebased_bias = (int32_t *)fen_dnn_Env_malloc(self->env, C * 4);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->rebased_bias, FEN_DNN_ERROR_MALLOC);
  self->muls = (int16_t *)fen_dnn_Env_malloc(self->env, C * 2);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->muls, FEN_DNN_ERROR_MALLOC);
  memset(self->rebased_bias, 0, (size_t)C * 4);
  memset(self->muls, 0, (size_t)C * 2);
  return ret | fen_dnn_DnnQint32ToQint8Neon_init(&self->qint32_to_qint8);
}

fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_calcCoef(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const fen_dnn_Quant &qin = self->input->quants[0];
  FEN_DNN_CHECK_RETURN(self->env, !usableScale(qin.scale), FEN_DNN_ERROR_STATE);
  const float s_acc = self->scale ? qin.scale * self->scale->quants[0].scale : qin.scale * kUnitStep;
  self->output_qint32->quants[0] = fen_dnn_Quant{s_acc, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
  self->input_offset_ratio = offsetRatio(qin.offset, qin.scale);
  const int32_t C = channelsOf(self);
  if (self->bias) {
    const float *b = (const float *)self->bias->data;
    for (int32_t c = 0; c < C; ++c) self->rebased_bias[c] = roundToInt32((double)(b[self->bias->num == C ? c : 0] / s_acc));
  }
  if (self->obj->has_relu && self->obj->relu_max_value >= 0.0f) self->relu_max_q = roundToInt32(self->obj->relu_max_value / s_acc);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const fen_dnn_DnnLayerMadd *madd = self->obj;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  const int32_t C = channelsOf(self);
  self->scale = NULL;
  self->bias = NULL;
  self->scale_offset_ratio = 128;
  bool muls_made = true;
  if (madd->scale) {
    fen_dnn_String text;
    fen_dnn_construct_String(&text, self->env);
    const char prefix[] = "qint8_bcast";
    const bool format = fen_dnn_String_setN(&text, prefix, (int32_t)strlen(prefix)) == FEN_DNN_OK &&
                        fen_dnn_Dnn_static_appendShapeToString(&text, 1, &C) == FEN_DNN_OK;
    do {
      FEN_DNN_BREAK_IF(self->env, !format, ret |= FEN_DNN_ERROR_MALLOC);
      self->scale = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "scale", fen_dnn_String_getText(&text));
    } while (0);
    fen_dnn_String_cleanup(&text);
    muls_made = format;
  }
  if (madd->bias) self->bias = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL);
  FEN_DNN_CHECK_RETURN(self->env, (madd->scale && muls_made && !self->scale) || (madd->bias && !self->bias), FEN_DNN_ERROR_STATE);
  const bool q8 = self->input->dtype == FEN_DNN_DTYPE_QINT8 && self->output->dtype == FEN_DNN_DTYPE_QINT8 &&
                  self->input->quant_num >= 1 && self->output->quant_num >= 1 && self->output->num == self->input->num &&
                  (!self->scale || (self->scale->dtype == FEN_DNN_DTYPE_QINT8 && self->scale->quant_num >= 1 &&
                                    (self->scale->num == C || self->scale->num == 1))) &&
                  (!self->bias || (self->bias->dtype == FEN_DNN_DTYPE_FLOAT32 && (self->bias->num == C || self->bias->num == 1)));
  FEN_DNN_CHECK_RETURN(self->env, !q8, FEN_DNN_ERROR_UNSUPPORTED);
  if (self->scale) self->scale_offset_ratio = offsetRatio(self->scale->quants[0].offset, self->scale->quants[0].scale);
  if (muls_made) fillMuls(self, C);
  self->rows_in_task = (int32_t)taskNum(self->ops_in_task, C);
  if (self->rows_in_task < 1) self->rows_in_task = 1;
  ret |= fen_dnn_DnnForward_clear(forward);
  if (self->input->has_minv && self->input->has_maxv) {
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(self->input);
    ret |= fen_dnn_DnnRoutineMaddCpuQint8Neon_calcCoef(self, 0, NULL);
  } else {
    ret |= fen_dnn_DnnForward_append(forward, "calc_coef", fen_dnn_DnnRoutineMaddCpuQint8Neon_calcCoef, NULL, 1);
  }
  const int64_t tasks = taskNum(self->output->num / C, self->rows_in_task);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  const int form = activationForm(madd->has_relu, madd->relu_max_value > 0.0f ? madd->relu_max_value : -1.0f);
  ret |= fen_dnn_DnnForward_append(forward, "forward", kForms[form], NULL, (int32_t)tasks);
  return ret | fen_dnn_DnnQint32ToQint8Neon_compile(&self->qint32_to_qint8, forward, self->output_qint32, self->output,
                                                    self->ops_in_task);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaddCpuQint8Neon = {
    fen_dnn_create_DnnRoutineMaddCpuQint8Neon, fen_dnn_destroy_DnnRoutineMaddCpuQint8Neon,
    fen_dnn_DnnRoutineMaddCpuQint8Neon_getParamsRecipe, fen_dnn_DnnRoutineMaddCpuQint8Neon_init,
    fen_dnn_DnnRoutineMaddCpuQint8Neon_cleanup, fen_dnn_DnnRoutineMaddCpuQint8Neon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
