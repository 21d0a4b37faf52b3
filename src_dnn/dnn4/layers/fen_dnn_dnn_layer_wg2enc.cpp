// "wg2enc": channel-last input to Winograd-domain tiles.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_wg2enc"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

typedef fen_dnn_DnnLayerWg2enc Self;

void *fen_dnn_create_DnnLayerWg2enc(fen_dnn_Env *env) { return createWinogradLayer<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnLayerWg2enc(fen_dnn_Env *env, void *object) { return destroyWinogradLayer<Self>(env, object); }

const char *fen_dnn_DnnLayerWg2enc_getDefaultParams(void) {
  return "{'pads': [0, 0, 0, 0], 'tile_size': [4, 4], 'kernel_shape': [3, 3, 64, 64]}";
}

fen_dnn_Result fen_dnn_DnnLayerWg2enc_init(void *object, fen_dnn_DnnLayer *layer) {
  Self *self = (Self *)object;
  cleanupWinogradLayer<Self>(self);
  self->layer = layer;
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(params, self->pads, 4, "pads");
  ret |= fen_dnn_Params_parseInt32s(params, self->tile_size, 2, "tile_size");
  ret |= fen_dnn_Params_parseInt32s(params, self->kernel_shape, 4, "kernel_shape");
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2enc_parse(): the number of inputs is invalid at %s (%s).\n",
                nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 4) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2enc_parse(): invalid input rank %d at %s (%s).\n",
                self->input ? self->input->rank : 0, nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  if (!ret) ret = fen_dnn_Winograd2_init(&self->wg, self->input->shape, self->pads, self->tile_size, self->kernel_shape);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 6, self->wg.enc_input_shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2enc_parse(): failed to enable an output at %s (%s).\n",
                nameOf(layer), typeOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, opsOf({self->output->num, 2, (int64_t)self->wg.alpha[0] + self->wg.alpha[1]}));
}

fen_dnn_Result fen_dnn_DnnLayerWg2enc_cleanup(void *object) { return cleanupWinogradLayer<Self>(object); }

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_wg2enc = {
    fen_dnn_create_DnnLayerWg2enc, fen_dnn_destroy_DnnLayerWg2enc, fen_dnn_DnnLayerWg2enc_getDefaultParams,
    fen_dnn_DnnLayerWg2enc_init,   fen_dnn_DnnLayerWg2enc_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
