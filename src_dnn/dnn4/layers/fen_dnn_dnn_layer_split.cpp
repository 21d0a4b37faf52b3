// "split": one axis cut into consecutive pieces, one output each.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_split"
#include "fen_dnn_dnn_layers_slice.h"

#include <string.h>

using fen_dnn_layers::fullNameOf;

void *fen_dnn_create_DnnLayerSplit(fen_dnn_Env *env) {
  fen_dnn_DnnLayerSplit *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerSplit>(env, FEN_DNN_LOG_SOURCE);
  if (self) self->axis = -1;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerSplit(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerSplit_cleanup);
}

const char *fen_dnn_DnnLayerSplit_getDefaultParams(void) { return "{'axis': 0, 'split_points': [1]}"; }

fen_dnn_Result fen_dnn_DnnLayerSplit_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSplit *self = (fen_dnn_DnnLayerSplit *)object;
  fen_dnn_DnnLayerSplit_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSplit_init(): %s does not have one input.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  const fen_dnn_Tensor *in = self->input;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(params, &self->axis, 1, "axis");
  if (ret) return ret;
  self->axis = fen_dnn_layers::normaliseAxis(self->axis, in->rank);
  int32_t n = 0;
  ret = fen_dnn_Params_parseVarInt32s(params, &n, self->split_points + 1, 7, "split_points");
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, FEN_DNN_ERROR);
  self->split_points[0] = 0;
  self->piece_num = n + 1;
  self->split_points[n + 1] = in->shape[self->axis];
  ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->piece_num; ++i) {
    int32_t shape[8];
    memcpy(shape, in->shape, sizeof shape);
    // Points out of order (or far apart) give an extent the output refuses.
    shape[self->axis] = fen_dnn_layers::extentOf((int64_t)self->split_points[i + 1] - self->split_points[i]);
    ret |= fen_dnn_DnnLayer_enableOutput(layer, i, FEN_DNN_DTYPE_GENERIC, in->rank, shape);
    self->outputs[i] = fen_dnn_DnnLayer_getOutput(layer, i);
  }
  return ret | fen_dnn_DnnLayer_setOps(layer, in->num);
}

fen_dnn_Result fen_dnn_DnnLayerSplit_cleanup(void *object) {
  fen_dnn_DnnLayerSplit *self = (fen_dnn_DnnLayerSplit *)object;
  fen_dnn_layers::resetObject(self);
  self->axis = -1;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_split = {
    fen_dnn_create_DnnLayerSplit, fen_dnn_destroy_DnnLayerSplit, fen_dnn_DnnLayerSplit_getDefaultParams,
    fen_dnn_DnnLayerSplit_init,   fen_dnn_DnnLayerSplit_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
