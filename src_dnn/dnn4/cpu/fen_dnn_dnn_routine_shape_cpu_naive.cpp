// ShapeCpuNaive: the input's extents into the int32 output.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_shape_cpu_naive"
#include "fen_dnn_dnn_routines_shape.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineShapeCpuNaive Self;

static fen_dnn_Result forward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const fen_dnn_Tensor *in = fen_dnn_DnnLayer_getInput(self->layer, 0);
  if (!in || !self->output || self->output->num != in->rank) return FEN_DNN_ERROR_STATE;
  int32_t *out = (int32_t *)self->output->data;
  if (self->obj->origin == FEN_DNN_CHANNEL_FIRST) return fen_dnn_DnnTool_convShape(out, FEN_DNN_CHANNEL_FIRST, FEN_DNN_CHANNEL_LAST, in->rank, in->shape);
  memcpy(out, in->shape, sizeof(int32_t) * (size_t)in->rank);
  return FEN_DNN_OK;
}

static void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
static fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }
static fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

static fen_dnn_Result compile(void *object, fen_dnn_DnnForward *fwd) {
  Self *self = (Self *)object;
  self->input = fen_dnn_DnnLayer_getInputBlob(self->layer, 0);
  self->output = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(fwd);
  FEN_DNN_CHECK_RETURN(self->env, !self->output || !self->output->data, FEN_DNN_ERROR_STATE);
  return ret | fen_dnn_DnnForward_append(fwd, "forward", forward, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ShapeCpuNaive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, initObject<Self>, cleanup, compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
