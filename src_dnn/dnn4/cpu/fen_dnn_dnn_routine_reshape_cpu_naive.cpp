// ReshapeCpuNaive: the output is the input's storage under the new shape;
// in the chf origin the reshape runs between two transposes in a child net.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_reshape_cpu_naive"
#include "fen_dnn_dnn_routines_shape.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineReshapeCpuNaive Self;

// Quantised data: the input's first entry under the output's name.
fen_dnn_Result copyFirstQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  if (!self->input->quant_num || !self->output->quant_num) return FEN_DNN_ERROR_STATE;
  self->output->quants[0] = self->input->quants[0];
  return FEN_DNN_OK;
}

fen_dnn_Result addTranspose(fen_dnn_DnnNet *net, const char *name, int32_t rank, bool to_first) {
  fen_dnn_DnnLayer *layer = fen_dnn_DnnNet_addLayer(net, name, "transpose");
  if (!layer) return FEN_DNN_ERROR_MALLOC;
  int32_t axes[8];
  fen_dnn_Result ret = to_first ? fen_dnn_DnnTool_setAxesForTranspose(axes, FEN_DNN_CHANNEL_FIRST, FEN_DNN_CHANNEL_LAST, rank)
                                : fen_dnn_DnnTool_setAxesForTranspose(axes, FEN_DNN_CHANNEL_LAST, FEN_DNN_CHANNEL_FIRST, rank);
  if (ret) return ret;
  return fen_dnn_Params_addInt32s(&layer->params, "axes", rank, axes);
}

fen_dnn_Result buildChannelFirstNet(Self *self) {
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(self->routine);
  if (!net) return FEN_DNN_ERROR_MALLOC;
  const fen_dnn_DnnLayerReshape *obj = self->obj;
  fen_dnn_DnnLayer *input = fen_dnn_DnnNet_addLayer(net, "input", "source");
  if (!input) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = fen_dnn_Params_addInt32s(&input->params, "shape", obj->input->rank, obj->input->shape);
  ret |= addTranspose(net, "chl2chf", obj->input->rank, true);
  fen_dnn_DnnLayer *reshape = ret ? NULL : fen_dnn_DnnNet_addLayer(net, "reshape", "reshape");
  if (!reshape) return ret | FEN_DNN_ERROR_MALLOC;
  int32_t shape[8];
  ret |= fen_dnn_DnnTool_convShape(shape, FEN_DNN_CHANNEL_FIRST, FEN_DNN_CHANNEL_LAST, obj->rank, obj->shape);
  ret |= fen_dnn_Params_addInt32s(&reshape->params, "shape", obj->rank, shape);
  ret |= addTranspose(net, "chf2chl", obj->rank, false);
  if (!ret && !fen_dnn_DnnNet_addLayer(net, "output", "sink")) ret |= FEN_DNN_ERROR_MALLOC;
  return ret;
}

}  // namespace

static void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

static fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }

static fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

static fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  if (!self->obj || !self->obj->input) return FEN_DNN_ERROR_UNSUPPORTED;
  // Below rank 3 both channel orders lay the data out alike.
  const bool reorders = self->obj->input->rank >= 3 || self->obj->rank >= 3;
  if (self->obj->origin == FEN_DNN_CHANNEL_FIRST && reorders) return buildChannelFirstNet(self);
  return fen_dnn_DnnLayer_setInplace(self->layer, 0, 0, 1);
}

static fen_dnn_Result compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output) | fen_dnn_DnnForward_clear(forward);
  const int32_t dtype = self->input ? self->input->dtype : FEN_DNN_DTYPE_NONE;
  if (ret || (dtype != FEN_DNN_DTYPE_QINT8 && dtype != FEN_DNN_DTYPE_QUINT8)) return ret;
  // The input's quantisation is known now only when its bounds are.
  if (fen_dnn_Tensor_isFinite(fen_dnn_DnnLayer_getInput(self->layer, 0))) return copyFirstQuant(self, 0, NULL);
  return fen_dnn_DnnForward_append(forward, NULL, copyFirstQuant, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ReshapeCpuNaive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, init, cleanup, compile, fen_dnn_DnnRoutineNullCpuNaive_reset};
