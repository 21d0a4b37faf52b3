// "concat": up to 32 inputs joined along one axis.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_concat"
#include "fen_dnn_dnn_layers_slice.h"

#include <string.h>

using fen_dnn_layers::fullNameOf;

void *fen_dnn_create_DnnLayerConcat(fen_dnn_Env *env) {
  fen_dnn_DnnLayerConcat *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerConcat>(env, FEN_DNN_LOG_SOURCE);
  if (self) self->axis = -1;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerConcat(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerConcat_cleanup);
}

const char *fen_dnn_DnnLayerConcat_getDefaultParams(void) { return "{'axis': -1}"; }

fen_dnn_Result fen_dnn_DnnLayerConcat_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerConcat *self = (fen_dnn_DnnLayerConcat *)object;
  fen_dnn_DnnLayerConcat_cleanup(self);
  self->layer = layer;
  const int32_t count = layer->input_num;
  if (count < 1 || count > 32) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConcat_init(): %s has invalid inputs.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  for (int32_t i = 0; i < count; ++i) {
    self->inputs[i] = fen_dnn_DnnLayer_getInput(layer, i);
    if (!self->inputs[i]) return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Tensor *first = self->inputs[0];
  const int32_t r = first->rank;
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(fen_dnn_DnnLayer_getParams(layer), &self->axis, 1, "axis");
  if (ret) return ret;
  self->axis = fen_dnn_layers::normaliseAxis(self->axis, r);
  int32_t shape[8];
  memcpy(shape, first->shape, sizeof shape);
  int64_t sum = 0;
  for (int32_t i = 0; i < count; ++i) sum += self->inputs[i]->shape[self->axis];
  shape[self->axis] = fen_dnn_layers::extentOf(sum);
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, first->dtype, r, shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  for (int32_t i = 0; i < count; ++i) {
    bool fits = self->inputs[i]->rank == r;
    for (int32_t a = 0; fits && a < r; ++a) fits = a == self->axis || self->inputs[i]->shape[a] == shape[a];
    if (!fits) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConcat_init(): %s has invalid shapes of inputs or output.\n",
                  fullNameOf(layer));
      return FEN_DNN_ERROR_STATE;
    }
  }
  return fen_dnn_DnnLayer_setOps(layer, self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerConcat_cleanup(void *object) {
  fen_dnn_DnnLayerConcat *self = (fen_dnn_DnnLayerConcat *)object;
  fen_dnn_layers::resetObject(self);
  self->axis = -1;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_concat = {
    fen_dnn_create_DnnLayerConcat, fen_dnn_destroy_DnnLayerConcat, fen_dnn_DnnLayerConcat_getDefaultParams,
    fen_dnn_DnnLayerConcat_init,   fen_dnn_DnnLayerConcat_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
