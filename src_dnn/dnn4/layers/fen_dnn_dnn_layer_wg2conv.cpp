// "wg2conv": Winograd-domain tiles times the encoded kernel, summed over
// the input channels.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_wg2conv"
#include <stdlib.h>

#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

typedef fen_dnn_DnnLayerWg2conv Self;

void *fen_dnn_create_DnnLayerWg2conv(fen_dnn_Env *env) { return createWinogradLayer<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnLayerWg2conv(fen_dnn_Env *env, void *object) { return destroyWinogradLayer<Self>(env, object); }

const char *fen_dnn_DnnLayerWg2conv_getDefaultParams(void) {
  return "{'input_shape': [1, 56, 56, 64], 'pads': [0, 0, 0, 0], 'tile_size': [4, 4]}";
}

fen_dnn_Result fen_dnn_DnnLayerWg2conv_init(void *object, fen_dnn_DnnLayer *layer) {
  Self *self = (Self *)object;
  cleanupWinogradLayer<Self>(self);
  self->layer = layer;
  const char *name = nameOf(layer);
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(params, self->input_shape, 4, "input_shape");
  ret |= fen_dnn_Params_parseInt32s(params, self->pads, 4, "pads");
  ret |= fen_dnn_Params_parseInt32s(params, self->tile_size, 2, "tile_size");
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2conv_parse(): invalid #inputs %d at %s.\n", layer->input_num, name);
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 6) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2conv_parse(): invalid input rank %d at %s.\n",
                self->input ? self->input->rank : 0, name);
    return FEN_DNN_ERROR_STATE;
  }
  self->kernel = fen_dnn_DnnLayer_findWeight(layer, "kernel");
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel, FEN_DNN_ERROR_STATE);
  if (self->kernel->rank != 4) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2conv_parse(): invalid kernel rank %d at %s.\n", self->kernel->rank,
                name);
    return FEN_DNN_ERROR_STATE;
  }
  if (!ret) ret = fen_dnn_Winograd2_init(&self->wg, self->input_shape, self->pads, self->tile_size, self->kernel->shape);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  if (!fen_dnn_Tensor_isShapeOf(self->input, 6, self->wg.enc_input_shape)) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2conv_parse(): invalid input shape at at %s.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 6, self->wg.product_shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerWg2conv_parse(): failed to enable an output at %s.\n", name);
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, opsOf({2, self->output->num, self->wg.kernel_shape[2]}));
}

fen_dnn_Result fen_dnn_DnnLayerWg2conv_cleanup(void *object) { return cleanupWinogradLayer<Self>(object); }

fen_dnn_Result fen_dnn_DnnLayerWg2conv_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                     const char *format) {
  Self *self = (Self *)object;
  if (!self || !optimized || !weight_name || !format || strcmp(weight_name, "kernel") != 0 || !self->kernel)
    return FEN_DNN_ERROR_UNSUPPORTED;
  // A model writer keeps the plain kernel, never the Winograd form.
  optimized->storable = 0;
  const bool half = strncmp(format, "float16_winograd", 16) == 0;
  if (!half && strncmp(format, "float32_winograd", 16) != 0) return FEN_DNN_ERROR_UNSUPPORTED;
  // "<th>x<tw>", then nothing, "_hwck", "_hwck<n>" or "_hwck<n>s".
  char *end = NULL;
  int32_t tile[2] = {(int32_t)strtol(format + 16, &end, 10), 0};
  if (*end == 'x') tile[1] = (int32_t)strtol(end + 1, &end, 10);
  long split = 0;
  if (strncmp(end, "_hwck", 5) == 0) {
    end += 5;
    if (*end) {
      split = strtol(end, &end, 10);
      if (split < 1 || split > INT32_MAX) return FEN_DNN_ERROR_UNSUPPORTED;
      // "_hwck16s": the same pieces under the NEON routine's name.
      if (*end == 's') ++end;
    }
  }
  if (*end != '\0') return FEN_DNN_ERROR_UNSUPPORTED;
  FEN_DNN_CHECK_RETURN(self->env, tile[0] != self->tile_size[0] || tile[1] != self->tile_size[1], FEN_DNN_ERROR_PARAM);
  fen_dnn_Tensor *enc = fen_dnn_Tensors_add(optimized);
  if (!enc) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_Result ret = fen_dnn_Winograd2_encKernel(&self->wg, enc, self->kernel);
  if (!ret && half) {
    fen_dnn_Tensor *h = fen_dnn_Tensors_add(optimized);
    ret = h ? fen_dnn_Tensor_castFloat32ToFloat16(h, enc) : FEN_DNN_ERROR_MALLOC;
    if (!ret) ret = fen_dnn_Tensors_erase(optimized, 0);
  }
  if (ret || !split) return ret;
  const fen_dnn_Tensor *whole = fen_dnn_Tensors_get(optimized, 0);
  const int32_t cout = whole->shape[3];
  for (int32_t b = 0; b < cout && !ret; b += (int32_t)split) {
    fen_dnn_Tensor *dst = fen_dnn_Tensors_add(optimized);
    FEN_DNN_CHECK_RETURN(self->env, NULL == dst, FEN_DNN_ERROR_MALLOC);
    ret = fen_dnn_Tensor_slice(dst, whole, 3, b, cout - b < split ? cout : b + (int32_t)split);
  }
  return ret | fen_dnn_Tensors_erase(optimized, 0);
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_wg2conv = {
    fen_dnn_create_DnnLayerWg2conv, fen_dnn_destroy_DnnLayerWg2conv, fen_dnn_DnnLayerWg2conv_getDefaultParams,
    fen_dnn_DnnLayerWg2conv_init,   fen_dnn_DnnLayerWg2conv_cleanup, fen_dnn_DnnLayerWg2conv_optimizeWeight};
