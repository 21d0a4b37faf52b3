// The null type and the shared null slots of the layer types.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_null"
#include "fen_dnn_dnn_layer.h"


void *fen_dnn_create_DnnLayerNull(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerNull>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerNull(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerNull_cleanup);
}

fen_dnn_Result fen_dnn_DnnLayerNull_init(void *object, fen_dnn_DnnLayer *layer) {
  ((fen_dnn_DnnLayerNull *)object)->layer = layer;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerNull_cleanup(void *object) {
  ((fen_dnn_DnnLayerNull *)object)->layer = NULL;
  return FEN_DNN_OK;
}

const char *fen_dnn_DnnLayerNull_getDefaultParams(void) { return ""; }

fen_dnn_Result fen_dnn_DnnLayerNull_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                   const char *format) {
  (void)optimized;
  // Every type object starts with its layer (NULL before init). Records go
  // to the global environment, so one is written without a layer too.
  const fen_dnn_DnnLayer *layer = object ? *(fen_dnn_DnnLayer *const *)object : NULL;
  FEN_DNN_LOG(layer ? layer->env : NULL, FEN_DNN_LOG_ERROR,
              "fen_dnn_DnnLayerNull_reorderWeight(): cannot optimize %s.%s to a format '%s'.\n",
              fen_dnn_layers::fullNameOf(layer), weight_name ? weight_name : "", format ? format : "");
  return FEN_DNN_ERROR_STATE;
}
