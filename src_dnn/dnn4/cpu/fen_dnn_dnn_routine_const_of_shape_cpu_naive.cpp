// ConstOfShapeCpuNaive: the single stored value written over the output,
// 65536 elements per task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_const_of_shape_cpu_naive"
#include "fen_dnn_dnn_routines_shape.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConstOfShapeCpuNaive Self;

template <class T>
static fen_dnn_Result fill(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const int64_t n = self->layer->ops, begin = (int64_t)task * self->per_task;
  const int64_t end = begin + self->per_task < n ? begin + self->per_task : n;
  T value;
  memcpy(&value, self->obj->value->data, sizeof value);
  T *out = (T *)self->output->data;
  for (int64_t i = begin; i < end; ++i) out[i] = value;
  return FEN_DNN_OK;
}

static void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
static fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }
static fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

static fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  self->per_task = 0x10000;
  return FEN_DNN_OK;
}

static fen_dnn_Result compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  self->input = fen_dnn_DnnLayer_getInputBlob(self->layer, 0);
  self->output = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  FEN_DNN_CHECK_RETURN(self->env, !self->output || !self->output->data || !self->obj->value || !self->obj->value->data,
                       FEN_DNN_ERROR_STATE);
  fen_dnn_DnnTaskFn fn = NULL;
  switch (self->output->dtype) {
    case FEN_DNN_DTYPE_INT32:
    case FEN_DNN_DTYPE_FLOAT32: fn = fill<uint32_t>; break;
    case FEN_DNN_DTYPE_INT64: fn = fill<uint64_t>; break;
    default: return FEN_DNN_ERROR_UNSUPPORTED;
  }
  const int64_t tasks = (self->layer->ops - 1) / self->per_task + 1;
  return ret | fen_dnn_DnnForward_append(forward, "forward", fn, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConstOfShapeCpuNaive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, init, cleanup, compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
