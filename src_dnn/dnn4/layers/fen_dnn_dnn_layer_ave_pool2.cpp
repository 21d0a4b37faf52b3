// "ave_pool2": the average of each window; and the window geometry both
// windowed pools share.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_ave_pool2"
#include "fen_dnn_dnn_layer_conv_tool.h"
#include "fen_dnn_dnn_layers_pool.h"

using fen_dnn_layers::fullNameOf;

namespace fen_dnn_layers {

fen_dnn_Result poolWindows(fen_dnn_DnnLayer *layer, const fen_dnn_Tensor *input, int32_t *pool_size, int32_t *strides,
                           int32_t *padding, int32_t *pads, int32_t *out_h, int32_t *out_w) {
  fen_dnn_Result ret = readConvParams(layer, padding, pads, strides, NULL);
  ret |= fen_dnn_Params_parseInt32s(fen_dnn_DnnLayer_getParams(layer), pool_size, 2, "pool_size");
  if (!ret && (pool_size[0] < 1 || pool_size[1] < 1)) ret = FEN_DNN_ERROR_PARAM;
  if (ret) return ret;
  int64_t out[2];
  for (int32_t a = 0; a < 2; ++a) {
    const int64_t x = input->shape[1 + a], k = pool_size[a], s = strides[a];
    int32_t *begin = &pads[a], *end = &pads[2 + a];
    if (*padding == FEN_DNN_PADDING_CAFFE) {
      const int64_t num = x + *begin + *end - k;
      out[a] = (num > 0 ? (num + s - 1) / s : num / s) + 1;
    } else {
      out[a] = convAxis(*padding, x, k, s, begin, end);
    }
  }
  *out_h = extentOf(out[0]);
  *out_w = extentOf(out[1]);
  return FEN_DNN_OK;
}

}  // namespace fen_dnn_layers

void *fen_dnn_create_DnnLayerAvePool2(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerAvePool2>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerAvePool2(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerAvePool2_cleanup);
}

const char *fen_dnn_DnnLayerAvePool2_getDefaultParams(void) { return "{'pool_size': 2, 'strides': 2, 'padding': 'valid', 'pads': 0}"; }

fen_dnn_Result fen_dnn_DnnLayerAvePool2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerAvePool2 *self = (fen_dnn_DnnLayerAvePool2 *)object;
  fen_dnn_DnnLayerAvePool2_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerAvePool2_init(): %s does not have just one input.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  // The windows are spatial: an image (N, H, W, C).
  if (!self->input || self->input->rank != 4) return FEN_DNN_ERROR_STATE;
  int32_t oh = 0, ow = 0;
  fen_dnn_Result ret = fen_dnn_layers::poolWindows(layer, self->input, self->pool_size, self->strides, &self->padding, self->pads, &oh, &ow);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  const int32_t *in = self->input->shape, shape[4] = {in[0], oh, ow, in[3]};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerAvePool2_init(): cannot enable output.\n");
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, fen_dnn_layers::opsOf({self->output->num, fen_dnn_layers::opsOf({self->pool_size[0], self->pool_size[1]}) - 1}));
}

fen_dnn_Result fen_dnn_DnnLayerAvePool2_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerAvePool2 *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_ave_pool2 = {
    fen_dnn_create_DnnLayerAvePool2, fen_dnn_destroy_DnnLayerAvePool2, fen_dnn_DnnLayerAvePool2_getDefaultParams,
    fen_dnn_DnnLayerAvePool2_init,   fen_dnn_DnnLayerAvePool2_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
