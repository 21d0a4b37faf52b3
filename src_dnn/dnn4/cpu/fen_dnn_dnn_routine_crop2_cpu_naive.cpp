// Crop2CpuNaive: row blocks of each image, one run per output row.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_crop2_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineCrop2CpuNaive Self;

namespace {

fen_dnn_Result cropForward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int32_t *crops = self->obj->crops;
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, out->shape[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const size_t run = (size_t)out->strides[1];
  for (int64_t y = y0; y < y1; ++y) {
    const uint8_t *src = (const uint8_t *)in->data + n * in->strides[0] + (y + crops[0]) * in->strides[1] + crops[2] * in->strides[2];
    memcpy((uint8_t *)out->data + n * out->strides[0] + y * out->strides[1], src, run);
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineCrop2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineCrop2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineCrop2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineCrop2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineCrop2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineCrop2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  // The images as (N, H, W, C) blobs of one element size.
  FEN_DNN_CHECK_RETURN(self->env, self->input->rank != 4 || self->output->rank != 4, FEN_DNN_ERROR_UNSUPPORTED);
  return appendRowBlocks(self, forward, cropForward);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Crop2CpuNaive = {
    fen_dnn_create_DnnRoutineCrop2CpuNaive,          fen_dnn_destroy_DnnRoutineCrop2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineCrop2CpuNaive_init,
    fen_dnn_DnnRoutineCrop2CpuNaive_cleanup,         fen_dnn_DnnRoutineCrop2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
