// "gather": slices along one axis picked by a tensor of indices.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_gather"
#include "fen_dnn_dnn_layers_slice.h"

using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

void *fen_dnn_create_DnnLayerGather(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerGather>(env, FEN_DNN_LOG_SOURCE, "!self");
}

fen_dnn_Result fen_dnn_destroy_DnnLayerGather(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerGather_cleanup);
}

const char *fen_dnn_DnnLayerGather_getDefaultParams(void) { return "{'axis': 0}"; }

fen_dnn_Result fen_dnn_DnnLayerGather_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerGather *self = (fen_dnn_DnnLayerGather *)object;
  fen_dnn_DnnLayerGather_cleanup(self);
  self->layer = layer;
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(fen_dnn_DnnLayer_getParams(layer), &self->axis, 1, "axis");
  if (ret) return ret;
  if (layer->input_num > 2 || layer->input_num < 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid #inputs %d at %s (%s).\n", layer->input_num, nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->data = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->data || self->data->rank < 1) return FEN_DNN_ERROR_STATE;
  if (layer->input_num == 2) {
    ret = fen_dnn_DnnLayer_setInputDType(layer, 1, FEN_DNN_DTYPE_INT32);
    self->indices = fen_dnn_DnnLayer_getInput(layer, 1);
  } else {
    self->indices = fen_dnn_DnnLayer_findWeight(layer, "indices");
    if (!self->indices || self->indices->dtype != FEN_DNN_DTYPE_INT32) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid indices weight at %s (%s).\n", nameOf(layer), typeOf(layer));
      return FEN_DNN_ERROR_STATE;
    }
  }
  if (!self->indices) return ret | FEN_DNN_ERROR_STATE;
  const fen_dnn_Tensor *data = self->data, *indices = self->indices;
  self->axis = fen_dnn_layers::normaliseAxis(self->axis, data->rank);
  // Up to 16 extents before the output refuses a rank above 8.
  int32_t shape[16], rank = 0;
  for (int32_t a = 0; a < self->axis; ++a) shape[rank++] = data->shape[a];
  for (int32_t a = 0; a < indices->rank; ++a) shape[rank++] = indices->shape[a];
  for (int32_t a = self->axis + 1; a < data->rank; ++a) shape[rank++] = data->shape[a];
  ret |= ret ? FEN_DNN_OK : fen_dnn_DnnLayer_enableOutput(layer, 0, data->dtype, rank, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerGather_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerGather *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_gather = {
    fen_dnn_create_DnnLayerGather, fen_dnn_destroy_DnnLayerGather, fen_dnn_DnnLayerGather_getDefaultParams,
    fen_dnn_DnnLayerGather_init,   fen_dnn_DnnLayerGather_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
