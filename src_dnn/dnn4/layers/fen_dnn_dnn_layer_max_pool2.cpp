// "max_pool2": the maximum of each window, and optionally the mask of the
// input positions that hold it.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_max_pool2"
#include "fen_dnn_dnn_layers_pool.h"

namespace {

void resetMaxPool(fen_dnn_DnnLayerMaxPool2 *self) {
  fen_dnn_layers::resetObject(self);
  self->pool_size[0] = self->pool_size[1] = 2;
  self->strides[0] = self->strides[1] = 2;
}

}  // namespace

void *fen_dnn_create_DnnLayerMaxPool2(fen_dnn_Env *env) {
  fen_dnn_DnnLayerMaxPool2 *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerMaxPool2>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetMaxPool(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerMaxPool2(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerMaxPool2_cleanup);
}

const char *fen_dnn_DnnLayerMaxPool2_getDefaultParams(void) { return "{'pool_size': 2, 'strides': 2, 'padding': 'valid', 'pads': 0}"; }

fen_dnn_Result fen_dnn_DnnLayerMaxPool2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerMaxPool2 *self = (fen_dnn_DnnLayerMaxPool2 *)object;
  resetMaxPool(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerMaxPool2_parse(): does not have just one input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 4) return FEN_DNN_ERROR_STATE;
  int32_t oh = 0, ow = 0;
  fen_dnn_Result ret = fen_dnn_layers::poolWindows(layer, self->input, self->pool_size, self->strides, &self->padding, self->pads, &oh, &ow);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  const int32_t *in = self->input->shape, shape[4] = {in[0], oh, ow, in[3]};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (fen_dnn_layers::usedOutputNum(layer) >= 2) {
    ret |= fen_dnn_DnnLayer_enableOutput(layer, 1, FEN_DNN_DTYPE_UINT8, 4, in);
    self->mask = fen_dnn_DnnLayer_getOutput(layer, 1);
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  if (!self->output) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerMaxPool2_parse(): couldn't enable output.\n");
    return FEN_DNN_ERROR_STATE;
  }
  ret |= fen_dnn_DnnLayer_setOps(layer, fen_dnn_layers::opsOf({self->output->num, self->pool_size[0], self->pool_size[1], 2}));
  return ret | fen_dnn_Tensor_copyRange(self->output, self->input);
}

fen_dnn_Result fen_dnn_DnnLayerMaxPool2_cleanup(void *object) {
  resetMaxPool((fen_dnn_DnnLayerMaxPool2 *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_max_pool2 = {
    fen_dnn_create_DnnLayerMaxPool2, fen_dnn_destroy_DnnLayerMaxPool2, fen_dnn_DnnLayerMaxPool2_getDefaultParams,
    fen_dnn_DnnLayerMaxPool2_init,   fen_dnn_DnnLayerMaxPool2_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
