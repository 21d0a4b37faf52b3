// SplitCpuNaive: one task, one copy per piece and outer position.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_split_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineSplitCpuNaive Self;

namespace {

void resetSplit(Self *self) {
  resetObject(self);
  self->outer_num = 1;
  self->row_bytes = 1;
}

fen_dnn_Result splitForward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const uint8_t *src = (const uint8_t *)self->input->data;
  uint8_t *dst[8];
  for (int32_t i = 0; i < self->obj->piece_num; ++i) dst[i] = (uint8_t *)self->outputs[i]->data;
  for (int32_t o = 0; o < self->outer_num; ++o) {
    for (int32_t i = 0; i < self->obj->piece_num; ++i) {
      memcpy(dst[i], src, (size_t)self->piece_bytes[i]);
      dst[i] += self->piece_bytes[i];
      src += self->piece_bytes[i];
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineSplitCpuNaive(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetSplit(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineSplitCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineSplitCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineSplitCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  resetSplit((Self *)object);
  bind((Self *)object, routine);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineSplitCpuNaive_cleanup(void *object) {
  resetSplit((Self *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineSplitCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const fen_dnn_DnnLayerSplit *obj = self->obj;
  self->input = fen_dnn_DnnLayer_getInputBlob(self->layer, 0);
  FEN_DNN_CHECK_RETURN(self->env, !self->input || !self->input->data, FEN_DNN_ERROR_STATE);
  const int32_t elem = fen_dnn_DType_getSize(self->input->dtype);
  for (int32_t i = 0; i < obj->piece_num; ++i) {
    fen_dnn_Tensor *out = self->outputs[i] = fen_dnn_DnnLayer_getOutputBlob(self->layer, i);
    FEN_DNN_CHECK_RETURN(self->env, !out || !out->data, FEN_DNN_ERROR_STATE);
    FEN_DNN_CHECK_RETURN(self->env, fen_dnn_DType_getSize(out->dtype) != elem, FEN_DNN_ERROR_UNSUPPORTED);
  }
  int64_t outer, inner_bytes;
  axisGeometry(self->input, obj->axis, &outer, &inner_bytes);
  self->outer_num = (int32_t)outer;
  for (int32_t i = 0; i < obj->piece_num; ++i) self->piece_bytes[i] = inner_bytes * self->outputs[i]->shape[obj->axis];
  self->row_bytes = inner_bytes * self->input->shape[obj->axis];
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, splitForward, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SplitCpuNaive = {
    fen_dnn_create_DnnRoutineSplitCpuNaive,          fen_dnn_destroy_DnnRoutineSplitCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineSplitCpuNaive_init,
    fen_dnn_DnnRoutineSplitCpuNaive_cleanup,         fen_dnn_DnnRoutineSplitCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
