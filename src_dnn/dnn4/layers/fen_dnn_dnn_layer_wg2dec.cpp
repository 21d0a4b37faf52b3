// "wg2dec": Winograd-domain products back to channel-last output tiles,
// plus the bias and the fused ReLU.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_wg2dec"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

typedef fen_dnn_DnnLayerWg2dec Self;

void *fen_dnn_create_DnnLayerWg2dec(fen_dnn_Env *env) {
  Self *self = createWinogradLayer<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) self->relu_max_value = -1.0f;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerWg2dec(fen_dnn_Env *env, void *object) { return destroyWinogradLayer<Self>(env, object); }

const char *fen_dnn_DnnLayerWg2dec_getDefaultParams(void) {
  return "{'input_shape': [1, 56, 56, 64], 'pads': [0, 0, 0, 0], 'tile_size': [3, 3], 'kernel_shape': [4, 4], 'has_relu': "
         "false, 'relu_max_value': -1.0}";
}

fen_dnn_Result fen_dnn_DnnLayerWg2dec_init(void *object, fen_dnn_DnnLayer *layer) {
  Self *self = (Self *)object;
  fen_dnn_DnnLayerWg2dec_cleanup(self);
  self->layer = layer;
  const char *name = nameOf(layer);
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(params, self->input_shape, 4, "input_shape");
  ret |= fen_dnn_Params_parseInt32s(params, self->pads, 4, "pads");
  ret |= fen_dnn_Params_parseInt32s(params, self->tile_size, 2, "tile_size");
  ret |= fen_dnn_Params_parseInt32s(params, self->kernel_shape, 4, "kernel_shape");
  readRelu(layer, &self->has_relu, &self->relu_max_value);
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2dec_parse(): invalid #inputs %d at %s.\n", layer->input_num, name);
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 6) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2dec_parse(): invalid input rank %d at %s.\n",
                self->input ? self->input->rank : 0, name);
    return FEN_DNN_ERROR_STATE;
  }
  self->bias = fen_dnn_DnnLayer_findWeight(layer, "bias");
  if (!ret) ret = fen_dnn_Winograd2_init(&self->wg, self->input_shape, self->pads, self->tile_size, self->kernel_shape);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  // The routine adds Cout bias values.
  const fen_dnn_Tensor *b = self->bias;
  if (!fen_dnn_Tensor_isShapeOf(self->input, 6, self->wg.product_shape) ||
      (b && (b->rank != 1 || b->shape[0] != self->wg.kernel_shape[3]))) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2dec_parse(): invalid input shape at %s.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, self->wg.output_shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2dec_parse(): failed to enable an output at %s.\n", name);
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, opsOf({self->output->num, 2, (int64_t)self->wg.alpha[0] + self->wg.alpha[1]}));
}

fen_dnn_Result fen_dnn_DnnLayerWg2dec_cleanup(void *object) {
  const fen_dnn_Result ret = cleanupWinogradLayer<Self>(object);
  ((Self *)object)->relu_max_value = -1.0f;
  return ret;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_wg2dec = {
    fen_dnn_create_DnnLayerWg2dec, fen_dnn_destroy_DnnLayerWg2dec, fen_dnn_DnnLayerWg2dec_getDefaultParams,
    fen_dnn_DnnLayerWg2dec_init,   fen_dnn_DnnLayerWg2dec_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
