// "unpool2": nearest-neighbour enlargement, optionally gated by a mask.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_unpool2"
#include "fen_dnn_dnn_layers_pool.h"

void *fen_dnn_create_DnnLayerUnpool2(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerUnpool2>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerUnpool2(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerUnpool2_cleanup);
}

const char *fen_dnn_DnnLayerUnpool2_getDefaultParams(void) { return "{'strides': [0, 0]}"; }

fen_dnn_Result fen_dnn_DnnLayerUnpool2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerUnpool2 *self = (fen_dnn_DnnLayerUnpool2 *)object;
  fen_dnn_DnnLayerUnpool2_cleanup(self);
  self->layer = layer;
  const fen_dnn_Tensor *in = self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in || in->rank != 4) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = FEN_DNN_OK;
  int32_t shape[4] = {in->shape[0], 0, 0, in->shape[3]};
  if (layer->input_num == 2) {
    ret = fen_dnn_DnnLayer_setInputDType(layer, 1, FEN_DNN_DTYPE_UINT8);
    const fen_dnn_Tensor *mask = self->mask = fen_dnn_DnnLayer_getInput(layer, 1);
    if (!mask || mask->rank != 4 || mask->shape[1] < in->shape[1] || mask->shape[2] < in->shape[2]) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerUnpool2_init(): shape of the input is larger than shape of the mask.\n");
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "layer %s\n", fen_dnn_layers::nameOf(layer));
      return FEN_DNN_ERROR_STATE;
    }
    for (int32_t a = 0; a < 4; ++a) shape[a] = mask->shape[a];
    self->strides[0] = (mask->shape[1] + in->shape[1] - 1) / in->shape[1];
    self->strides[1] = (mask->shape[2] + in->shape[2] - 1) / in->shape[2];
  } else {
    const fen_dnn_Param *strides = fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "strides");
    if (strides && strides->reals && strides->count >= 1) {
      self->strides[0] = fen_dnn_truncateToInt32(strides->reals[0]);
      self->strides[1] = fen_dnn_truncateToInt32(strides->reals[strides->count >= 2 ? 1 : 0]);
    }
    shape[1] = fen_dnn_layers::extentOf((int64_t)self->strides[0] * in->shape[1]);
    shape[2] = fen_dnn_layers::extentOf((int64_t)self->strides[1] * in->shape[2]);
  }
  ret |= ret ? FEN_DNN_OK : fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerUnpool2_init() : %s failed to enable output.\n", fen_dnn_layers::nameOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerUnpool2_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerUnpool2 *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_unpool2 = {
    fen_dnn_create_DnnLayerUnpool2, fen_dnn_destroy_DnnLayerUnpool2, fen_dnn_DnnLayerUnpool2_getDefaultParams,
    fen_dnn_DnnLayerUnpool2_init,   fen_dnn_DnnLayerUnpool2_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
