// "zero_padding2": borders of one colour per channel.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_zero_padding2"
#include "fen_dnn_dnn_layers_resize.h"

void *fen_dnn_create_DnnLayerZeroPadding2(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerZeroPadding2>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerZeroPadding2(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerZeroPadding2_cleanup);
}

const char *fen_dnn_DnnLayerZeroPadding2_getDefaultParams(void) { return "{'pads': [0, 0, 0, 0], 'padding_color': [0.0, 0.0, 0.0]}"; }

fen_dnn_Result fen_dnn_DnnLayerZeroPadding2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerZeroPadding2 *self = (fen_dnn_DnnLayerZeroPadding2 *)object;
  fen_dnn_DnnLayerZeroPadding2_cleanup(self);
  self->layer = layer;
  fen_dnn_Result parsed = FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_layers::readPadded(layer, self->env, FEN_DNN_LOG_SOURCE, "fen_dnn_DnnLayerZeroPadding2_parse()",
                                                  self->pads, &self->input, &parsed);
  if (ret) return ret;
  // Fewer than four values repeat the last; none leave the colour 0.
  const fen_dnn_Param *color = fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "padding_color");
  const int32_t n = color && color->reals ? (color->count < 4 ? color->count : 4) : 0;
  for (int32_t i = 0; n > 0 && i < 4; ++i) self->padding_color[i] = (float)color->reals[i < n ? i : n - 1];
  return parsed | fen_dnn_layers::enablePadded(layer, self->pads, self->input, &self->output);
}

fen_dnn_Result fen_dnn_DnnLayerZeroPadding2_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerZeroPadding2 *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_zero_padding2 = {
    fen_dnn_create_DnnLayerZeroPadding2, fen_dnn_destroy_DnnLayerZeroPadding2, fen_dnn_DnnLayerZeroPadding2_getDefaultParams,
    fen_dnn_DnnLayerZeroPadding2_init,   fen_dnn_DnnLayerZeroPadding2_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
