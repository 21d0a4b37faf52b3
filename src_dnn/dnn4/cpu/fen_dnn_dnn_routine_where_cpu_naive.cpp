// WhereCpuNaive: x where the condition byte is non-zero, else y; a
// broadcasting layer is computed by a child net.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_where_cpu_naive"
#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineWhereCpuNaive Self;

fen_dnn_Result task(void *object, int32_t t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int32_t b;
  int64_t begin, end;
  if (!itemTask(self->output, t, self->ops_in_task, &b, &begin, &end)) return FEN_DNN_OK;
  const uint8_t *c = itemOf(self->condition, b);
  const uint32_t *x = (const uint32_t *)itemOf(self->x, b), *y = (const uint32_t *)itemOf(self->y, b);
  uint32_t *z = (uint32_t *)itemOf(self->output, b);
  for (int64_t i = begin; i < end; ++i) z[i] = c[i] ? x[i] : y[i];
  return FEN_DNN_OK;
}

fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  self->condition = self->x = self->y = self->output = NULL;
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  if (self->ops_in_task <= 0 || self->ops_in_task % 256 || !self->obj) return FEN_DNN_ERROR_UNSUPPORTED;
  if (!self->obj->broadcast) return FEN_DNN_OK;
  fen_dnn_DnnLayer *where = NULL;
  const fen_dnn_Result ret = buildBroadcastNet(routine, "where", true, &where);
  if (!routine->child_net || !where)
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Fail enabling child net at (%s).\n", fen_dnn_layers::nameOf(self->layer));
  return ret;
}

fen_dnn_Result compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_DnnLayer *layer = self->layer;
  self->condition = fen_dnn_DnnLayer_getInputBlob(layer, 0);
  self->x = fen_dnn_DnnLayer_getInputBlob(layer, 1);
  self->y = fen_dnn_DnnLayer_getInputBlob(layer, 2);
  self->output = fen_dnn_DnnLayer_getOutputBlob(layer, 0);
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  const fen_dnn_Tensor *c = self->condition, *x = self->x, *y = self->y, *z = self->output;
  FEN_DNN_CHECK_RETURN(self->env, !c || !x || !y || !z || !c->data || !x->data || !y->data || !z->data, FEN_DNN_ERROR_STATE);
  // The words copied are 32-bit: x, y and the output hold one such dtype.
  const bool words = fen_dnn_DType_getSize(x->dtype) == 4 && y->dtype == x->dtype && z->dtype == x->dtype;
  FEN_DNN_CHECK_RETURN(self->env, !words || c->dtype != FEN_DNN_DTYPE_UINT8, FEN_DNN_ERROR_UNSUPPORTED);
  return ret | fen_dnn_DnnForward_append(forward, "forward", task, NULL, itemTaskNum(z, self->ops_in_task));
}

const char *recipe(void *) { return "{'ops_in_task': [65536]}"; }
void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

}  // namespace

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_WhereCpuNaive = {create, destroy, recipe, init, cleanup, compile,
                                                                 fen_dnn_DnnRoutineNullCpuNaive_reset};
