// "broadcast": the input repeated along its extents of 1 to the target
// shape (axes aligned at the last).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_broadcast"
#include "fen_dnn_dnn_layers_layout.h"

using fen_dnn_layers::usedOutputNum;

void *fen_dnn_create_DnnLayerBroadcast(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerBroadcast>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerBroadcast(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerBroadcast_cleanup);
}

const char *fen_dnn_DnnLayerBroadcast_getDefaultParams(void) { return "{'shape': [-1]}"; }

fen_dnn_Result fen_dnn_DnnLayerBroadcast_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerBroadcast *self = (fen_dnn_DnnLayerBroadcast *)object;
  fen_dnn_DnnLayerBroadcast_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerBroadcast_init(): the number of input is not 1.\n");
    return FEN_DNN_ERROR_STATE;
  }
  if (usedOutputNum(layer) > 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerBroadcast_init(): the number of output is not 1.\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &self->rank, self->shape, 8, "shape");
  bool broadcastable = self->input->rank <= self->rank;
  for (int32_t i = 0; broadcastable && i < self->input->rank; ++i) {
    const int32_t extent = self->input->shape[i];
    broadcastable = extent == 1 || extent == self->shape[i + self->rank - self->input->rank];
  }
  if (!broadcastable) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerBroadcast_init(): the input shape is not broadcastable\n");
    return FEN_DNN_ERROR_STATE;
  }
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, self->rank, self->shape);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret |= fen_dnn_DnnLayer_setOps(layer, self->output->num);
  return ret | fen_dnn_Tensor_copyRange(self->output, self->input);
}

fen_dnn_Result fen_dnn_DnnLayerBroadcast_cleanup(void *object) {
  fen_dnn_DnnLayerBroadcast *self = (fen_dnn_DnnLayerBroadcast *)object;
  self->layer = NULL;
  self->input = self->output = NULL;
  memset(self->shape, 0, sizeof self->shape);
  self->rank = 0;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_broadcast = {
    fen_dnn_create_DnnLayerBroadcast, fen_dnn_destroy_DnnLayerBroadcast, fen_dnn_DnnLayerBroadcast_getDefaultParams,
    fen_dnn_DnnLayerBroadcast_init,   fen_dnn_DnnLayerBroadcast_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
