// ConcatCpuNaive: one task, one copy per input and outer position.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_concat_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConcatCpuNaive Self;

namespace {

void resetConcat(Self *self) {
  resetObject(self);
  self->outer_num = 1;
  self->row_bytes = 1;
}

fen_dnn_Result concatForward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int32_t count = self->layer->input_num;
  const uint8_t *src[32];
  for (int32_t i = 0; i < count; ++i) src[i] = (const uint8_t *)self->inputs[i]->data;
  uint8_t *dst = (uint8_t *)self->output->data;
  for (int32_t o = 0; o < self->outer_num; ++o) {
    for (int32_t i = 0; i < count; ++i) {
      memcpy(dst, src[i], (size_t)self->piece_bytes[i]);
      dst += self->piece_bytes[i];
      src[i] += self->piece_bytes[i];
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineConcatCpuNaive(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetConcat(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConcatCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  resetConcat((Self *)object);
  bind((Self *)object, routine);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuNaive_cleanup(void *object) {
  resetConcat((Self *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  int64_t outer, inner_bytes;
  fen_dnn_Result ret = takeJoinBlobs(self->layer, self->inputs, &self->output, &outer, &inner_bytes);
  if (ret) return ret;
  const int32_t axis = self->obj->axis;
  FEN_DNN_CHECK_RETURN(self->env, inner_bytes * self->output->shape[axis] > INT32_MAX, FEN_DNN_ERROR_STATE);
  self->outer_num = (int32_t)outer;
  for (int32_t i = 0; i < self->layer->input_num; ++i) self->piece_bytes[i] = (int32_t)(inner_bytes * self->inputs[i]->shape[axis]);
  self->row_bytes = (int32_t)(inner_bytes * self->output->shape[axis]);
  ret = fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, concatForward, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpuNaive = {
    fen_dnn_create_DnnRoutineConcatCpuNaive,         fen_dnn_destroy_DnnRoutineConcatCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineConcatCpuNaive_init,
    fen_dnn_DnnRoutineConcatCpuNaive_cleanup,        fen_dnn_DnnRoutineConcatCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
