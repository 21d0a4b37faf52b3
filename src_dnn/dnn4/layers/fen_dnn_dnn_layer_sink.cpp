// "sink": a net's output. It declares no output of its own: what the net
// gives is the blob its input reads.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_sink"
#include "fen_dnn_dnn_layers_graph.h"


void *fen_dnn_create_DnnLayerSink(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerSink>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerSink(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerSink_cleanup);
}

const char *fen_dnn_DnnLayerSink_getDefaultParams(void) { return "{'dtype': 'generic'}"; }

fen_dnn_Result fen_dnn_DnnLayerSink_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSink *self = (fen_dnn_DnnLayerSink *)object;
  self->input = NULL;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSink_parse(): does not have just one input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  int32_t dtype = fen_dnn_TextToDType(fen_dnn_Param_getText(fen_dnn_Params_find(params, "dtype")));
  if (dtype == FEN_DNN_DTYPE_NONE || dtype == FEN_DNN_DTYPE_GENERIC) return FEN_DNN_OK;
  return fen_dnn_DnnLayer_setInputDType(layer, 0, dtype);
}

fen_dnn_Result fen_dnn_DnnLayerSink_cleanup(void *object) {
  fen_dnn_DnnLayerSink *self = (fen_dnn_DnnLayerSink *)object;
  self->reserved = NULL;
  self->input = NULL;
  self->sender = NULL;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerSink_backup(void *object, fen_dnn_DnnLayerOutput *sender) {
  fen_dnn_DnnLayerSink *self = (fen_dnn_DnnLayerSink *)object;
  if (self->sender) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSink_backup(): is already backed up.\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->sender = sender;
  return FEN_DNN_OK;
}

fen_dnn_DnnLayerOutput *fen_dnn_DnnLayerSink_restore(void *object) {
  fen_dnn_DnnLayerSink *self = (fen_dnn_DnnLayerSink *)object;
  fen_dnn_DnnLayerOutput *sender = self->sender;
  if (!sender) FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSink_restore(): is not backed up.\n");
  self->sender = NULL;
  return sender;
}

fen_dnn_Result fen_dnn_construct_DnnLayerSink(void *object, fen_dnn_Env *env) {
  (void)object;
  (void)env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_destruct_DnnLayerSink(void *object) {
  (void)object;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sink = {
    fen_dnn_create_DnnLayerSink, fen_dnn_destroy_DnnLayerSink, fen_dnn_DnnLayerSink_getDefaultParams,
    fen_dnn_DnnLayerSink_init,   fen_dnn_DnnLayerSink_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
