// "const": the stored "value" weight as the output, computed at parse time.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_const"
#include "fen_dnn_dnn_layers_shape.h"

using fen_dnn_layers::fullNameOf;

namespace {

// Extent 0 of the network's first input, or 1.
int32_t networkBatch(fen_dnn_DnnLayer *layer) {
  fen_dnn_Dnn *dnn = layer->net ? layer->net->dnn : NULL;
  if (!dnn) return 1;
  if (!dnn->chained && fen_dnn_Dnn_chain(dnn) != FEN_DNN_OK) return 1;
  if (dnn->input_layers.length < 1) return 1;
  const fen_dnn_Tensor *first = fen_dnn_DnnLayer_getOutput((fen_dnn_DnnLayer *)dnn->input_layers.items[0], 0);
  return first && first->rank > 0 ? first->shape[0] : 1;
}

}  // namespace

void *fen_dnn_create_DnnLayerConst(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerConst>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerConst(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerConst_cleanup);
}

const char *fen_dnn_DnnLayerConst_getDefaultParams(void) { return "{'with_batch': false}"; }

fen_dnn_Result fen_dnn_DnnLayerConst_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerConst *self = (fen_dnn_DnnLayerConst *)object;
  fen_dnn_DnnLayerConst_cleanup(self);
  self->layer = layer;
  self->value = fen_dnn_DnnLayer_findWeight(layer, "value");
  self->with_batch = fen_dnn_Param_getBool(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "with_batch")) ? 1 : 0;
  if (!self->value) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConst_init(): %s has no value.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  int32_t shape[8];
  memcpy(shape, self->value->shape, sizeof shape);
  // A scalar has no batch to take.
  if (self->with_batch && self->value->rank >= 1) {
    shape[0] = networkBatch(layer);
    const int32_t given = self->value->shape[0];
    if (given != 1 && given < shape[0])
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_WARN, "first batch data of '%s' is duplicated.\n", fullNameOf(layer));
    else if (given > shape[0])
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_WARN, "Only %d batch data of '%s' is used.\n", shape[0], fullNameOf(layer));
  }
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->value->dtype, self->value->rank, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConst_init(): %s failed to enable output.\n", fullNameOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, 1) | fen_dnn_DnnLayer_setImmutable(layer, 1);
}

fen_dnn_Result fen_dnn_DnnLayerConst_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerConst *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_const = {
    fen_dnn_create_DnnLayerConst, fen_dnn_destroy_DnnLayerConst, fen_dnn_DnnLayerConst_getDefaultParams,
    fen_dnn_DnnLayerConst_init,   fen_dnn_DnnLayerConst_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
