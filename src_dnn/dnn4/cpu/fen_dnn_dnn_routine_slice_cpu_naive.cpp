// SliceCpuNaive: one task per output position of axis 0, contiguous runs
// copied whole.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_slice_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineSliceCpuNaive Self;

namespace {

// Level d copies the part of axis d + 1 on that the output position
// reached so far holds.
void copyLevel(const Self *self, int32_t d, const uint8_t *src, uint8_t *dst) {
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  if (d == out->rank - 1) {
    memcpy(dst, src, (size_t)self->elem_size);
    return;
  }
  const int32_t a = d + 1;
  src += self->obj->starts[a] * in->strides[a];
  if (a == self->obj->copy_axis) {
    memcpy(dst, src, (size_t)self->obj->copy_block_bytes);
    return;
  }
  for (int32_t i = 0; i < out->shape[a]; ++i) {
    copyLevel(self, a, src, dst);
    dst += out->strides[a];
    src += in->strides[a];
  }
}

}  // namespace

void *fen_dnn_create_DnnRoutineSliceCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineSliceCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineSliceCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  self->elem_size = self->obj && self->obj->input ? fen_dnn_DType_getSize(self->obj->input->dtype) : 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_DType_getSize(self->input->dtype) != self->elem_size, FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_DnnLayerSlice *obj = self->obj;
  // Tasks split axis 0, so a run from axis 0 on becomes one per position.
  if (obj->copy_axis == 0) {
    obj->copy_axis = 1;
    obj->copy_block_bytes /= self->output->shape[0];
  }
  return fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutineSliceCpuNaive_forward, NULL,
                                   self->output->rank ? self->output->shape[0] : 1);
}

fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const uint8_t *src = (const uint8_t *)in->data + in->strides[0] * (task + self->obj->starts[0]);
  uint8_t *dst = (uint8_t *)out->data + task * out->strides[0];
  copyLevel(self, 0, src, dst);
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SliceCpuNaive = {
    fen_dnn_create_DnnRoutineSliceCpuNaive,          fen_dnn_destroy_DnnRoutineSliceCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineSliceCpuNaive_init,
    fen_dnn_DnnRoutineSliceCpuNaive_cleanup,         fen_dnn_DnnRoutineSliceCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
