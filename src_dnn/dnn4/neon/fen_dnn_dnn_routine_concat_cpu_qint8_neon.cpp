// ConcatCpuQint8Neon: two qint8 inputs joined along the layer's axis, each
// requantised into one output entry by 12-bit fixed-point factors.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_concat_cpu_qint8_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routine_qint8_tool.h"
#include "fen_dnn_dnn_routines_neon_qint8_eltwise.h"
#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineConcatCpuQint8Neon Self;

namespace {

void resetConcat(Self *self) {
  resetObject(self);
  self->outer_num = 1;
  self->output_row_bytes = 1;
}

// n codes x of src become (mul x + bias) >> 12 saturated to -128 .. 127
// (32-bit wrapping), eight lanes at a time, then singly.
void requantise(const int8_t *src, int8_t *dst, int64_t n, int32_t mul, int32_t bias) {
  const int32x4_t m = vdupq_n_s32(mul), b = vdupq_n_s32(bias);
  int64_t i = 0;
  for (; i + 8 <= n; i += 8) {
    const int16x8_t x = vmovl_s8(vld1_s8(src + i));
    const int32x4_t h0 = vshrq_n_s32(vmlaq_s32(b, vmovl_s16(vget_low_s16(x)), m), 12);
    const int32x4_t h1 = vshrq_n_s32(vmlaq_s32(b, vmovl_s16(vget_high_s16(x)), m), 12);
    vst1_s8(dst + i, vqmovn_s16(vcombine_s16(vqmovn_s32(h0), vqmovn_s32(h1))));
  }
  for (; i < n; ++i) {
    const int32_t h = (int32_t)((uint32_t)mul * (uint32_t)src[i] + (uint32_t)bias) >> 12;
    dst[i] = (int8_t)(h < -128 ? -128 : h > 127 ? 127 : h);
  }
}

}  // namespace

void *fen_dnn_create_DnnRoutineConcatCpuQint8Neon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetConcat(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpuQint8Neon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConcatCpuQint8Neon_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetConcat(self);
  bind(self, routine);
  return self->obj && self->layer->input_num == 2 ? FEN_DNN_OK : FEN_DNN_ERROR_UNSUPPORTED;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_cleanup(void *object) {
  resetConcat((Self *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Tensor *inputs[32] = {NULL};
  int64_t outer, inner_bytes;
  fen_dnn_Result ret = takeJoinBlobs(self->layer, inputs, &self->output, &outer, &inner_bytes);
  if (ret) return ret;
  bool q8 = self->output->dtype == FEN_DNN_DTYPE_QINT8 && self->output->quant_num > 0;
  for (int i = 0; i < 2; ++i) {
    self->inputs[i] = inputs[i];
    q8 = q8 && inputs[i]->dtype == FEN_DNN_DTYPE_QINT8 && inputs[i]->quant_num > 0;
  }
  FEN_DNN_CHECK_RETURN(self->env, !q8, FEN_DNN_ERROR_UNSUPPORTED);
  FEN_DNN_CHECK_RETURN(self->env, outer > INT32_MAX, FEN_DNN_ERROR_STATE);
  const int32_t axis = self->obj->axis;
  self->outer_num = (int32_t)outer;
  for (int i = 0; i < 2; ++i) self->input_row_bytes[i] = inner_bytes * inputs[i]->shape[axis];
  self->output_row_bytes = inner_bytes * self->output->shape[axis];
  ret = fen_dnn_DnnForward_clear(forward);
  forward->fns[0] = fen_dnn_DnnRoutineConcatCpuQint8Neon_calcQuant;
  forward->task_nums[0] = 1;
  forward->fns[1] = fen_dnn_DnnRoutineConcatCpuQint8Neon_forward2;
  forward->task_nums[1] = 1;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_calcQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  fen_dnn_Quant *out = &self->output->quants[0];
  const fen_dnn_Result ret = joinedQuant(self->inputs, 2, out);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, !usableScale(out->scale), FEN_DNN_ERROR_STATE);
  for (int i = 0; i < 2; ++i) {
    const fen_dnn_Quant &q = self->inputs[i]->quants[0];
    self->muls[i] = truncToInt32(q.scale / out->scale * 4096.0f);
    self->biases[i] = truncToInt32((q.offset - out->offset) * 4096.0f / out->scale);
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_forward2(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int8_t *src[2] = {(const int8_t *)self->inputs[0]->data, (const int8_t *)self->inputs[1]->data};
  int8_t *dst = (int8_t *)self->output->data;
  for (int32_t o = 0; o < self->outer_num; ++o) {
    for (int i = 0; i < 2; ++i) {
      requantise(src[i], dst, self->input_row_bytes[i], self->muls[i], self->biases[i]);
      src[i] += self->input_row_bytes[i];
      dst += self->input_row_bytes[i];
    }
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpuQint8Neon = {
    fen_dnn_create_DnnRoutineConcatCpuQint8Neon,    fen_dnn_destroy_DnnRoutineConcatCpuQint8Neon,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineConcatCpuQint8Neon_init,
    fen_dnn_DnnRoutineConcatCpuQint8Neon_cleanup,   fen_dnn_DnnRoutineConcatCpuQint8Neon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
