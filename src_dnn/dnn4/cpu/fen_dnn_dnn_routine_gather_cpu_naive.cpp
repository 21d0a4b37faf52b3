// GatherCpuNaive: units of one slice each, ops_in_task units per task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_gather_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineGatherCpuNaive Self;

namespace {

// The byte stride of axis - 1, or the whole size for axis 0.
int64_t blockBytes(const fen_dnn_Tensor *t, int32_t axis) { return axis > 0 ? t->strides[axis - 1] : t->size; }

fen_dnn_Result gatherForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int32_t axis = self->obj->axis;
  const fen_dnn_Tensor *data = self->data, *out = self->output;
  const int64_t s = data->strides[axis], data_block = blockBytes(data, axis), out_block = blockBytes(out, axis);
  const int64_t n = self->indices->num, total = out->size / out_block * n;
  const int64_t u0 = (int64_t)task * self->ops_in_task;
  const int64_t u1 = u0 + self->ops_in_task < total ? u0 + self->ops_in_task : total;
  const int32_t *indices = (const int32_t *)self->indices->data, extent = data->shape[axis];
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int64_t u = u0; u < u1; ++u) {
    const int64_t l = u % n, m = u / n;
    uint8_t *dst = (uint8_t *)out->data + m * out_block + s * l;
    const int32_t index = indices[l];
    // An index outside the data is refused; its slice is left zero.
    if (index < 0 || index >= extent) {
      memset(dst, 0, (size_t)s);
      ret = FEN_DNN_ERROR_PARAM;
      continue;
    }
    memcpy(dst, (const uint8_t *)data->data + m * data_block + s * index, (size_t)s);
  }
  FEN_DNN_CHECK_RETURN(self->env, ret != FEN_DNN_OK, FEN_DNN_ERROR_PARAM);
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineGatherCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineGatherCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineGatherCpuNaive_cleanup);
}

const char *fen_dnn_DnnRoutineGatherCpuNaive_getParamsRecipe(void *) { return "{'ops_in_task': [4096, 8192, 16384]}"; }

fen_dnn_Result fen_dnn_DnnRoutineGatherCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  if (self->ops_in_task <= 0 || self->ops_in_task % 256) return FEN_DNN_ERROR_UNSUPPORTED;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineGatherCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineGatherCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->data, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->data, self->output);
  if (ret) return ret;
  self->indices = self->layer->input_num == 2 ? fen_dnn_DnnLayer_getInputBlob(self->layer, 1)
                                              : fen_dnn_DnnLayer_optimizeWeight0(self->layer, "indices", "");
  const fen_dnn_Tensor *indices = self->indices;
  FEN_DNN_CHECK_RETURN(self->env, !indices || !indices->data || indices->dtype != FEN_DNN_DTYPE_INT32 || indices->num < 1,
                       FEN_DNN_ERROR_STATE);
  const int64_t outer = self->output->size / blockBytes(self->output, self->obj->axis);
  const int64_t tasks = (outer * indices->num - 1) / self->ops_in_task + 1;
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, "forward", gatherForward, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GatherCpuNaive = {
    fen_dnn_create_DnnRoutineGatherCpuNaive,          fen_dnn_destroy_DnnRoutineGatherCpuNaive,
    fen_dnn_DnnRoutineGatherCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineGatherCpuNaive_init,
    fen_dnn_DnnRoutineGatherCpuNaive_cleanup,         fen_dnn_DnnRoutineGatherCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
