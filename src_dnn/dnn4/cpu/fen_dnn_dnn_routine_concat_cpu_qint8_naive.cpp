// ConcatCpuQint8Naive: the output quantisation covers every input's
// codes; each input is requantised into it while joined.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_concat_cpu_qint8_naive"
#include <float.h>
#include <math.h>

#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;

fen_dnn_Result fen_dnn_routines::joinedQuant(fen_dnn_Tensor *const *inputs, int32_t count, fen_dnn_Quant *out) {
  float lo = FLT_MAX, hi = -FLT_MAX;
  for (int32_t i = 0; i < count; ++i) {
    const fen_dnn_Quant &q = inputs[i]->quants[0];
    lo = fminf(lo, q.scale * -128.0f + q.offset);
    hi = fmaxf(hi, q.scale * 127.0f + q.offset);
  }
  return fen_dnn_Quant_make(out, FEN_DNN_DTYPE_QINT8, 9, lo, hi, 0.0f, 0.0f);
}

typedef fen_dnn_DnnRoutineConcatCpuQint8Naive Self;

namespace {

void resetConcat(Self *self) {
  resetObject(self);
  self->outer_num = 1;
  self->row_bytes = 1;
}

fen_dnn_Result makeOutputQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  return joinedQuant(self->inputs, self->layer->input_num, &self->output->quants[0]);
}

}  // namespace

void *fen_dnn_create_DnnRoutineConcatCpuQint8Naive(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetConcat(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpuQint8Naive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConcatCpuQint8Naive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_init(void *object, fen_dnn_DnnRoutine *routine) {
  resetConcat((Self *)object);
  bind((Self *)object, routine);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_cleanup(void *object) {
  resetConcat((Self *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  int64_t outer, inner_bytes;
  fen_dnn_Result ret = takeJoinBlobs(self->layer, self->inputs, &self->output, &outer, &inner_bytes);
  if (ret) return ret;
  bool quantised = self->output->dtype == FEN_DNN_DTYPE_QINT8 && self->output->quant_num > 0;
  for (int32_t i = 0; i < self->layer->input_num; ++i) {
    quantised = quantised && self->inputs[i]->dtype == FEN_DNN_DTYPE_QINT8 && self->inputs[i]->quant_num > 0;
  }
  FEN_DNN_CHECK_RETURN(self->env, !quantised, FEN_DNN_ERROR_UNSUPPORTED);
  const int32_t axis = self->obj->axis;
  self->outer_num = (int32_t)outer;
  for (int32_t i = 0; i < self->layer->input_num; ++i) self->piece_bytes[i] = inner_bytes * self->inputs[i]->shape[axis];
  self->row_bytes = inner_bytes * self->output->shape[axis];
  ret = fen_dnn_DnnForward_clear(forward);
  ret |= ret ? FEN_DNN_OK : fen_dnn_DnnForward_append(forward, NULL, makeOutputQuant, NULL, 1);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutineConcatCpuQint8Naive_forward, NULL, 1);
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_forward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const float so = self->output->quants[0].scale, bo = self->output->quants[0].offset;
  FEN_DNN_CHECK_RETURN(self->env, !(so != 0.0f) || !isfinite(so), FEN_DNN_ERROR_STATE);
  const int32_t count = self->layer->input_num;
  const int8_t *src[32];
  for (int32_t i = 0; i < count; ++i) src[i] = (const int8_t *)self->inputs[i]->data;
  int8_t *dst = (int8_t *)self->output->data;
  for (int32_t o = 0; o < self->outer_num; ++o) {
    for (int32_t i = 0; i < count; ++i) {
      const float s = self->inputs[i]->quants[0].scale, b = self->inputs[i]->quants[0].offset;
      for (int64_t k = 0; k < self->piece_bytes[i]; ++k) {
        const float v = (s * (float)src[i][k] + b - bo) / so;
        // Saturated; NaN (from a non-finite input scale) gives -128.
        *dst++ = v > 127.0f ? (int8_t)127 : v >= -128.0f ? (int8_t)v : (int8_t)-128;
      }
      src[i] += self->piece_bytes[i];
    }
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpuQint8Naive = {
    fen_dnn_create_DnnRoutineConcatCpuQint8Naive,    fen_dnn_destroy_DnnRoutineConcatCpuQint8Naive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineConcatCpuQint8Naive_init,
    fen_dnn_DnnRoutineConcatCpuQint8Naive_cleanup,   fen_dnn_DnnRoutineConcatCpuQint8Naive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
