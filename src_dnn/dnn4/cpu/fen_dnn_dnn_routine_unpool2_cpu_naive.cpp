// Unpool2CpuNaive: row blocks of the output, each pixel from its source.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_unpool2_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_pool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineUnpool2CpuNaive Self;

namespace {

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t h = in->shape[1], w = in->shape[2], c = in->shape[3], ho = out->shape[1], wo = out->shape[2];
  const int64_t fy = self->obj->strides[0], fx = self->obj->strides[1];
  int32_t b;
  int64_t i0, i1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, ho, &b, &i0, &i1)) return FEN_DNN_OK;
  const float *src = (const float *)in->data + b * h * w * c;
  const uint8_t *mask = self->mask ? (const uint8_t *)self->mask->data + (b * ho + i0) * wo * c : NULL;
  float *dst = (float *)out->data + (b * ho + i0) * wo * c;
  for (int64_t i = i0; i < i1; ++i) {
    const int64_t y = fy ? i / fy : 0;
    for (int64_t j = 0; j < wo; ++j, dst += c) {
      const float *p = src + (y * w + (fx ? j / fx : 0)) * c;
      if (!mask) {
        memcpy(dst, p, (size_t)c * sizeof(float));
        continue;
      }
      for (int64_t k = 0; k < c; ++k) dst[k] = p[k] * (float)mask[k];
      mask += c;
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineUnpool2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineUnpool2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineUnpool2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineUnpool2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineUnpool2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineUnpool2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward_record);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_UNSUPPORTED);
  self->mask = NULL;
  if (self->obj->mask) {
    self->mask = fen_dnn_DnnLayer_getInputBlob(self->layer, 1);
    FEN_DNN_CHECK_RETURN(self->env, !self->mask || !self->mask->data || self->mask->num != self->output->num, FEN_DNN_ERROR_STATE);
  }
  return appendRowBlocks(self, forward_record, forward);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Unpool2CpuNaive = {
    fen_dnn_create_DnnRoutineUnpool2CpuNaive,        fen_dnn_destroy_DnnRoutineUnpool2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineUnpool2CpuNaive_init,
    fen_dnn_DnnRoutineUnpool2CpuNaive_cleanup,       fen_dnn_DnnRoutineUnpool2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
