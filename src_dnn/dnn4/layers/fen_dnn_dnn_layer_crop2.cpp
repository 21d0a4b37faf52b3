// "crop2": borders removed from the two spatial axes of an image tensor.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_crop2"
#include "fen_dnn_dnn_layers_slice.h"

using fen_dnn_layers::fullNameOf;

void *fen_dnn_create_DnnLayerCrop2(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerCrop2>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerCrop2(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerCrop2_cleanup);
}

const char *fen_dnn_DnnLayerCrop2_getDefaultParams(void) { return "{'crops': 0}"; }

fen_dnn_Result fen_dnn_DnnLayerCrop2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerCrop2 *self = (fen_dnn_DnnLayerCrop2 *)object;
  self->layer = layer;
  self->input = self->output = NULL;
  if (layer->input_num != 1 || fen_dnn_layers::usedOutputNum(layer) > 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerCrop2_init(): %s has invalid input or output.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank < 3) return FEN_DNN_ERROR_STATE;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  if (fen_dnn_Params_find(params, "crops")) {
    int32_t n = 0, v[5] = {0};
    fen_dnn_Result parsed = fen_dnn_Params_parseVarInt32s(params, &n, v, 5, "crops");
    bool valid = !parsed && (n == 1 || n == 2 || n == 4);
    for (int32_t i = 0; valid && i < n; ++i) valid = v[i] >= 0;
    if (!valid) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerCrop2_init(): %s has invalid 'crops'.\n", fullNameOf(layer));
      return FEN_DNN_ERROR_STATE;
    }
    const int32_t top = v[0], bottom = v[n == 4 ? 1 : 0], left = v[n == 4 ? 2 : n - 1], right = v[n - 1];
    self->crops[0] = top, self->crops[1] = bottom, self->crops[2] = left, self->crops[3] = right;
  }
  const int32_t r = self->input->rank, *in = self->input->shape;
  const int64_t h = (int64_t)in[r - 3] - self->crops[0] - self->crops[1];
  const int64_t w = (int64_t)in[r - 2] - self->crops[2] - self->crops[3];
  const int32_t c = in[r - 1];
  if (h < 1 || w < 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerCrop2_init(): %s has invalid output size (%d, %d)\n", fullNameOf(layer),
                (int)h, (int)w);
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = FEN_DNN_OK;
  if (!fen_dnn_DnnLayer_getOutput(layer, 0)) {
    const int32_t shape[4] = {in[0], (int32_t)h, (int32_t)w, c};
    ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  if (!self->output) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerCrop2_init(): %s has no output tensor.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const int32_t ro = self->output->rank, *out = self->output->shape;
  if (ro < 3 || out[ro - 3] != h || out[ro - 2] != w || out[ro - 1] != c ||
      (self->output->dtype != self->input->dtype && self->output->dtype != FEN_DNN_DTYPE_GENERIC)) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerCrop2_init(): %s has inconsistent input and output tensors.\n",
                fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const int64_t row = (int64_t)c * w;
  return ret | fen_dnn_DnnLayer_setOps(layer, row < 65536 ? 65536 / row : 1);
}

fen_dnn_Result fen_dnn_DnnLayerCrop2_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerCrop2 *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_crop2 = {
    fen_dnn_create_DnnLayerCrop2, fen_dnn_destroy_DnnLayerCrop2, fen_dnn_DnnLayerCrop2_getDefaultParams,
    fen_dnn_DnnLayerCrop2_init,   fen_dnn_DnnLayerCrop2_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
