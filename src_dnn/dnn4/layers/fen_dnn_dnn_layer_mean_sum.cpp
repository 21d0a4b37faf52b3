// "mean" and "sum": reductions over a set of axes. Each type's lines name
// its own source.
#include <algorithm>

#include "fen_dnn_dnn_layers_reduce.h"
#include "fen_dnn_dnn_layers_slice.h"

using fen_dnn_layers::fullNameOf;

namespace {

struct Names {
  const char *source;
  const char *init;
};
const Names kMean = {"src_dnn/dnn4/layers/fen_dnn_dnn_layer_mean", "fen_dnn_DnnLayerMean_init()"};
const Names kSum = {"src_dnn/dnn4/layers/fen_dnn_dnn_layer_sum", "fen_dnn_DnnLayerSum_init()"};

void logAt(fen_dnn_Env *env, const char *source, const char *format, const char *a = NULL, int32_t d = 0) {
  fen_dnn_Env_beginLog(env, FEN_DNN_LOG_ERROR, NULL, source, __LINE__);
  fen_dnn_Env_endLog(env, format, a, d);
}

fen_dnn_Result initReduce(fen_dnn_DnnLayerMean *self, fen_dnn_DnnLayer *layer, const Names &names) {
  fen_dnn_layers::resetObject(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    fen_dnn_layers::logFrom(self->env, names.source, "%s: %s does not have just one input.\n", names.init, fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Tensor *in = self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in) return FEN_DNN_ERROR_STATE;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  const int32_t n = in->rank;
  fen_dnn_Result parsed = fen_dnn_Params_parseVarInt32s(params, &self->axis_num, self->axes, 8, "axes");
  for (int32_t i = 0; i < self->axis_num; ++i) self->axes[i] = fen_dnn_layers::normaliseAxis(self->axes[i], n);
  std::sort(self->axes, self->axes + self->axis_num);
  bool valid = !parsed && self->axis_num <= n;
  for (int32_t i = 1; valid && i < self->axis_num; ++i) valid = self->axes[i] != self->axes[i - 1];
  if (!valid) {
    fen_dnn_layers::logFrom(self->env, names.source, "%s: invalid 'axes' parameters.\n", names.init);
    logAt(self->env, names.source, "    [");
    for (int32_t i = 0; i < self->axis_num; ++i) logAt(self->env, names.source, "%s%d", i ? "," : "", self->axes[i]);
    logAt(self->env, names.source, "]\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->keepdims = fen_dnn_Param_getBool(fen_dnn_Params_find(params, "keepdims")) ? 1 : 0;
  int32_t shape[8], rank = 0;
  for (int32_t a = 0, k = 0; a < n; ++a) {
    const bool reduced = k < self->axis_num && self->axes[k] == a;
    k += reduced ? 1 : 0;
    if (!reduced || self->keepdims) shape[rank++] = reduced ? 1 : in->shape[a];
  }
  fen_dnn_Result ret = fen_dnn_DnnLayer_setOps(layer, in->num);
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, rank, shape);
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return ret;
}

}  // namespace

void *fen_dnn_create_DnnLayerMean(fen_dnn_Env *env) { return fen_dnn_layers::createObject<fen_dnn_DnnLayerMean>(env, kMean.source); }
fen_dnn_Result fen_dnn_destroy_DnnLayerMean(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerMean_cleanup);
}
const char *fen_dnn_DnnLayerMean_getDefaultParams(void) { return "{'axes': [-1], 'keepdims': false}"; }
fen_dnn_Result fen_dnn_DnnLayerMean_init(void *object, fen_dnn_DnnLayer *layer) {
  return initReduce((fen_dnn_DnnLayerMean *)object, layer, kMean);
}
fen_dnn_Result fen_dnn_DnnLayerMean_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerMean *)object);
  return FEN_DNN_OK;
}

void *fen_dnn_create_DnnLayerSum(fen_dnn_Env *env) { return fen_dnn_layers::createObject<fen_dnn_DnnLayerSum>(env, kSum.source); }
fen_dnn_Result fen_dnn_destroy_DnnLayerSum(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerSum_cleanup);
}
const char *fen_dnn_DnnLayerSum_getDefaultParams(void) { return "{'axes': [-1], 'keepdims': false}"; }
fen_dnn_Result fen_dnn_DnnLayerSum_init(void *object, fen_dnn_DnnLayer *layer) {
  return initReduce((fen_dnn_DnnLayerSum *)object, layer, kSum);
}
fen_dnn_Result fen_dnn_DnnLayerSum_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerSum *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_mean = {
    fen_dnn_create_DnnLayerMean, fen_dnn_destroy_DnnLayerMean, fen_dnn_DnnLayerMean_getDefaultParams,
    fen_dnn_DnnLayerMean_init,   fen_dnn_DnnLayerMean_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sum = {
    fen_dnn_create_DnnLayerSum, fen_dnn_destroy_DnnLayerSum, fen_dnn_DnnLayerSum_getDefaultParams,
    fen_dnn_DnnLayerSum_init,   fen_dnn_DnnLayerSum_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
