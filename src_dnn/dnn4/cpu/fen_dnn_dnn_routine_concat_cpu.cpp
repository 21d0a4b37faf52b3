// ConcatCpu: typed copies, tasks over the outer or the inner positions,
// whichever are more.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_concat_cpu"
#include <string.h>

#include "fen_dnn_dnn_routines_slice.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConcatCpu Self;

namespace {

const int32_t kTaskUnit = 32768;

void resetConcat(Self *self) {
  resetObject(self);
  self->task_unit = kTaskUnit;
}

// Tasks of outer positions: each copies whole pieces.
template <class T>
fen_dnn_Result forwardPreDiv(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int32_t count = self->layer->input_num;
  const int64_t inner = self->inner_num, p0 = (int64_t)task * self->units_per_task;
  const int64_t p1 = p0 + self->units_per_task < self->outer_num ? p0 + self->units_per_task : self->outer_num;
  const T *src[32];
  for (int32_t j = 0; j < count; ++j) src[j] = (const T *)self->inputs[j]->data + p0 * inner * self->input_extents[j];
  T *dst = (T *)self->output->data + p0 * inner * self->axis_extent;
  for (int64_t p = p0; p < p1; ++p) {
    for (int32_t j = 0; j < count; ++j) {
      const int64_t n = (int64_t)self->input_extents[j] * inner;
      memcpy(dst, src[j], (size_t)n * sizeof(T));
      dst += n;
      src[j] += n;
    }
  }
  return FEN_DNN_OK;
}

// Tasks of inner positions: each copies its run of every axis position.
template <class T>
fen_dnn_Result forwardPostDiv(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int32_t count = self->layer->input_num;
  const int64_t inner = self->inner_num, i0 = (int64_t)task * self->units_per_task;
  const int64_t f = (i0 + self->units_per_task < inner ? i0 + self->units_per_task : inner) - i0;
  if (f <= 0) return FEN_DNN_OK;
  const T *src[32];
  for (int32_t j = 0; j < count; ++j) src[j] = (const T *)self->inputs[j]->data + i0;
  T *dst = (T *)self->output->data + i0;
  for (int32_t p = 0; p < self->outer_num; ++p) {
    for (int32_t j = 0; j < count; ++j) {
      for (int32_t k = 0; k < self->input_extents[j]; ++k) {
        memcpy(dst, src[j], (size_t)f * sizeof(T));
        src[j] += inner;
        dst += inner;
      }
    }
  }
  return FEN_DNN_OK;
}

struct Instance {
  int32_t size;
  fen_dnn_DnnTaskFn pre, post;
};
const Instance kInstances[] = {
    {1, forwardPreDiv<int8_t>, forwardPostDiv<int8_t>},
    {2, forwardPreDiv<int16_t>, forwardPostDiv<int16_t>},
    {4, forwardPreDiv<int32_t>, forwardPostDiv<int32_t>},
    {8, forwardPreDiv<int64_t>, forwardPostDiv<int64_t>},
};

}  // namespace

void *fen_dnn_create_DnnRoutineConcatCpu(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetConcat(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpu(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConcatCpu_cleanup);
}

const char *fen_dnn_DnnRoutineConcatCpu_getParamsRecipe(void *) { return "{'task_unit': [32768, 16384, 65536, 131072]}"; }

fen_dnn_Result fen_dnn_DnnRoutineConcatCpu_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetConcat(self);
  bind(self, routine);
  const fen_dnn_Param *unit = fen_dnn_Params_find(&routine->params, "task_unit");
  if (unit) self->task_unit = fen_dnn_Param_getInt32(unit);
  if (self->task_unit < 1) self->task_unit = 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpu_cleanup(void *object) {
  resetConcat((Self *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineConcatCpu_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  int64_t outer, inner_bytes;
  fen_dnn_Result ret = takeJoinBlobs(self->layer, self->inputs, &self->output, &outer, &inner_bytes);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  const fen_dnn_Tensor *out = self->output;
  const int32_t axis = self->obj->axis, es = fen_dnn_DType_getSize(out->dtype);
  const Instance *instance = NULL;
  for (const Instance &i : kInstances) {
    if (i.size == es) instance = &i;
  }
  if (!instance) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnRoutineConcatCpu_compile(): unsupprted dtype '%s'.\n",
                fen_dnn_DTypeToText(out->dtype));
    return FEN_DNN_ERROR_STATE;
  }
  self->outer_num = (int32_t)outer;
  self->inner_num = (int32_t)(inner_bytes / es);
  self->axis_extent = out->shape[axis];
  for (int32_t j = 0; j < self->layer->input_num; ++j) self->input_extents[j] = self->inputs[j]->shape[axis];
  const bool post = self->outer_num < self->inner_num;
  const int64_t unit_bytes = (int64_t)(post ? self->outer_num : self->inner_num) * es * self->axis_extent;
  const int64_t units = unit_bytes < self->task_unit ? self->task_unit / unit_bytes : 1;
  self->units_per_task = (int32_t)units;
  const int64_t tasks = ((post ? self->inner_num : self->outer_num) - 1) / units + 1;
  return fen_dnn_DnnForward_append(forward, NULL, post ? instance->post : instance->pre, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpu = {
    fen_dnn_create_DnnRoutineConcatCpu,          fen_dnn_destroy_DnnRoutineConcatCpu,
    fen_dnn_DnnRoutineConcatCpu_getParamsRecipe, fen_dnn_DnnRoutineConcatCpu_init,
    fen_dnn_DnnRoutineConcatCpu_cleanup,         fen_dnn_DnnRoutineConcatCpu_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
