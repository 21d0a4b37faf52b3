// "global_average_pool" and "global_max_pool": one value per image and
// channel. Each type's lines name its own source.
#include "fen_dnn_dnn_layers_pool.h"

using fen_dnn_layers::fullNameOf;

namespace {

const char kAverageSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_global_average_pool";
const char kMaxSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_global_max_pool";

// What both inits do; the spatial size S is returned through *spatial.
template <class T>
fen_dnn_Result initGlobal(T *self, fen_dnn_DnnLayer *layer, const char *source, const char *fn, int32_t *spatial) {
  fen_dnn_layers::resetObject(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    fen_dnn_layers::logFrom(self->env, source, "%s(): %s does not have just one input.\n", fn, fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Tensor *in = self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in || in->rank < 1) return FEN_DNN_ERROR_STATE;
  const int32_t shape[2] = {in->shape[0], in->shape[in->rank - 1]};
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 2, shape);
  if (ret) return ret;
  fen_dnn_Tensor *out = self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const int64_t nc = (int64_t)shape[0] * shape[1];
  *spatial = fen_dnn_layers::extentOf(nc > 0 ? in->num / nc : 0);
  if (in->has_minv) {
    out->has_minv = 1;
    out->minv = in->minv;
    out->pairwise_minv = in->pairwise_minv;
  }
  return fen_dnn_DnnLayer_setOps(layer, out->num * *spatial);
}

}  // namespace

void *fen_dnn_create_DnnLayerGlobalAveragePool(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerGlobalAveragePool>(env, kAverageSource);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerGlobalAveragePool(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerGlobalAveragePool_cleanup);
}

fen_dnn_Result fen_dnn_DnnLayerGlobalAveragePool_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerGlobalAveragePool *self = (fen_dnn_DnnLayerGlobalAveragePool *)object;
  return initGlobal(self, layer, kAverageSource, "fen_dnn_DnnLayerGlobalAveragePool_parse", &self->spatial_size);
}

fen_dnn_Result fen_dnn_DnnLayerGlobalAveragePool_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerGlobalAveragePool *)object);
  return FEN_DNN_OK;
}

void *fen_dnn_create_DnnLayerGlobalMaxPool(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerGlobalMaxPool>(env, kMaxSource);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerGlobalMaxPool(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerGlobalMaxPool_cleanup);
}

fen_dnn_Result fen_dnn_DnnLayerGlobalMaxPool_init(void *object, fen_dnn_DnnLayer *layer) {
  int32_t spatial = 0;
  return initGlobal((fen_dnn_DnnLayerGlobalMaxPool *)object, layer, kMaxSource, "fen_dnn_DnnLayerGlobalMaxPool_parse", &spatial);
}

fen_dnn_Result fen_dnn_DnnLayerGlobalMaxPool_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerGlobalMaxPool *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_global_average_pool = {
    fen_dnn_create_DnnLayerGlobalAveragePool, fen_dnn_destroy_DnnLayerGlobalAveragePool, fen_dnn_DnnLayerNull_getDefaultParams,
    fen_dnn_DnnLayerGlobalAveragePool_init,   fen_dnn_DnnLayerGlobalAveragePool_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_global_max_pool = {
    fen_dnn_create_DnnLayerGlobalMaxPool, fen_dnn_destroy_DnnLayerGlobalMaxPool, fen_dnn_DnnLayerNull_getDefaultParams,
    fen_dnn_DnnLayerGlobalMaxPool_init,   fen_dnn_DnnLayerGlobalMaxPool_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
