// "cast": the input's values in another dtype.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_cast"
#include "fen_dnn_dnn_layers_graph.h"


void *fen_dnn_create_DnnLayerCast(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerCast>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerCast(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerCast_cleanup);
}

const char *fen_dnn_DnnLayerCast_getDefaultParams(void) { return "{'dtype': 'float32'}"; }

fen_dnn_Result fen_dnn_DnnLayerCast_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerCast *self = (fen_dnn_DnnLayerCast *)object;
  fen_dnn_DnnLayerCast_cleanup(self);
  self->layer = layer;
  const char *text = fen_dnn_Param_getText(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "dtype"));
  self->dtype = fen_dnn_TextToDType(text);
  if (self->dtype == FEN_DNN_DTYPE_GENERIC || self->dtype == FEN_DNN_DTYPE_NONE) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "invalid dtype '%s'.\n", text ? text : "");
    return FEN_DNN_ERROR_STATE;
  }
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerCast_init(): does not have just one input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->dtype, self->input->rank, self->input->shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret |= fen_dnn_Tensor_copyQuant(self->output, self->input);
  return ret | fen_dnn_DnnLayer_setOps(layer, self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerCast_cleanup(void *object) {
  fen_dnn_DnnLayerCast *self = (fen_dnn_DnnLayerCast *)object;
  self->layer = NULL;
  self->dtype = FEN_DNN_DTYPE_NONE;
  self->input = self->output = NULL;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_cast = {
    fen_dnn_create_DnnLayerCast, fen_dnn_destroy_DnnLayerCast, fen_dnn_DnnLayerCast_getDefaultParams,
    fen_dnn_DnnLayerCast_init,   fen_dnn_DnnLayerCast_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
