// ConstCpuNaive: the stored value copied into the output, item by item
// when the output takes the network's batch.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_const_cpu_naive"
#include "fen_dnn_dnn_routines_shape.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConstCpuNaive Self;

static fen_dnn_Result copyItem(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const int64_t item = self->output->strides[0];
  // A value of fewer items than the output repeats its first.
  const int32_t from = self->value->shape[0] < self->output->shape[0] ? 0 : task;
  memcpy((uint8_t *)self->output->data + item * task, (const uint8_t *)self->value->data + item * from, (size_t)item);
  return FEN_DNN_OK;
}

static fen_dnn_Result copyAll(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  memcpy(self->output->data, self->value->data, (size_t)self->value->size);
  return FEN_DNN_OK;
}

static void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
static fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }
static fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

static fen_dnn_Result compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  self->output = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  self->value = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "value", NULL);
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  FEN_DNN_CHECK_RETURN(self->env, !self->output || !self->output->data || !self->value || !self->value->data, FEN_DNN_ERROR_STATE);
  // The value's items and the output's have one size; a value of another
  // size than the output (without batch) cannot be copied whole.
  const bool per_item = self->obj->with_batch && self->output->rank >= 1;
  const bool fits = per_item ? self->value->strides[0] == self->output->strides[0] : self->value->size == self->output->size;
  FEN_DNN_CHECK_RETURN(self->env, !fits, FEN_DNN_ERROR_STATE);
  if (per_item) return ret | fen_dnn_DnnForward_append(forward, NULL, copyItem, NULL, self->output->shape[0]);
  return ret | fen_dnn_DnnForward_append(forward, NULL, copyAll, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConstCpuNaive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, initObject<Self>, cleanup, compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
