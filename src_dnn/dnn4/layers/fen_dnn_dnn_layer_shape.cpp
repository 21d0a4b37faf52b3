// "shape": the input's extents as an int32 vector, computed at parse time.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_shape"
#include "fen_dnn_dnn_layers_shape.h"

using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

void *fen_dnn_create_DnnLayerShape(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerShape>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerShape(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerShape_cleanup);
}

const char *fen_dnn_DnnLayerShape_getDefaultParams(void) { return "{'origin': 'chl'}"; }

fen_dnn_Result fen_dnn_DnnLayerShape_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerShape *self = (fen_dnn_DnnLayerShape *)object;
  fen_dnn_DnnLayerShape_cleanup(self);
  self->layer = layer;
  self->origin = fen_dnn_TextToDnnChannel(fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "origin")));
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid #inputs %d at %s (%s).\n", layer->input_num, nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  const int32_t extent = self->input->rank;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_INT32, 1, &extent);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setImmutable(layer, 1);
}

fen_dnn_Result fen_dnn_DnnLayerShape_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerShape *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_shape = {
    fen_dnn_create_DnnLayerShape, fen_dnn_destroy_DnnLayerShape, fen_dnn_DnnLayerShape_getDefaultParams,
    fen_dnn_DnnLayerShape_init,   fen_dnn_DnnLayerShape_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
