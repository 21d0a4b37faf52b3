// The layer converter: madd layers of per-channel weights rewritten as 1x1
// conv2 layers, and the replacement of one layer by another in a net.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_net_convert"
#include <stdio.h>
#include <vector>

#include "fen_dnn_dnn_layers_complex.h"
#include "fen_dnn_tensor_mgr.h"

namespace {

// A float32 weight of the given shape, zero-filled, given to layer.
float *addWeight(fen_dnn_DnnLayer *layer, const char *name, int32_t rank, const int32_t *shape, fen_dnn_Result *ret) {
  fen_dnn_Dnn *dnn = layer->net->dnn;
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(dnn, NULL);
  if (!t || fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, rank, shape) || !t->data) {
    *ret |= FEN_DNN_ERROR_MALLOC;
    return NULL;
  }
  memset(t->data, 0, (size_t)t->size);
  float *data = (float *)t->data;
  if (!fen_dnn_DnnLayer_setWeightP(layer, name, t)) *ret |= FEN_DNN_ERROR_MALLOC;
  fen_dnn_TensorMgr_destroyTensor(dnn->mgr, t);
  return data;
}

// A per-channel value of a rank-0 or rank-1 weight, or fallback without one.
float channelValue(const fen_dnn_Tensor *t, int32_t j, float fallback) {
  if (!t) return fallback;
  const float *v = (const float *)t->data;
  return t->rank == 0 || t->num == 1 ? v[0] : v[j];
}

bool convertible(const fen_dnn_Tensor *t, int32_t n) {
  return !t || (t->dtype == FEN_DNN_DTYPE_FLOAT32 && (t->rank == 0 || (t->rank == 1 && (t->num == n || t->num == 1))));
}

}  // namespace

fen_dnn_Result fen_dnn_DnnNet_replaceLayer(fen_dnn_DnnNet *net, fen_dnn_DnnLayer *old_layer, fen_dnn_DnnLayer *new_layer) {
  if (!net || !old_layer || !new_layer) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Env *env = net->env;
  FEN_DNN_LOG(env, FEN_DNN_LOG_INFO, "replace %s -> %s\n", fen_dnn_layers::fullNameOf(old_layer), fen_dnn_layers::fullNameOf(new_layer));
  fen_dnn_DnnLayer *producer = fen_dnn_DnnLayer_getPrevLayer(old_layer, 0);
  const int32_t producer_index = fen_dnn_DnnLayer_getPrevLayerOutputIndex(old_layer, 0);
  std::vector<std::pair<fen_dnn_DnnLayer *, int32_t>> consumers;
  for (int32_t j = 0; j < fen_dnn_DnnLayer_getNextLayerNumAt(old_layer, 0); ++j) {
    consumers.emplace_back(fen_dnn_DnnLayer_getNextLayer(old_layer, 0, j), fen_dnn_DnnLayer_getNextLayerInputIndex(old_layer, 0, j));
  }
  fen_dnn_Result ret = fen_dnn_DnnLayer_clearReservedOutputRanges(new_layer);
  for (int32_t k = 0; k < old_layer->output_num; ++k) {
    fen_dnn_DnnPrimitiveRange *range = fen_dnn_create_DnnPrimitiveRange(env);
    if (!range) return ret | FEN_DNN_ERROR_MALLOC;
    const fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutput(old_layer, k);
    range->known = out && out->has_minv && out->has_maxv;
    if (range->known) range->minv = out->minv, range->maxv = out->maxv;
    ret |= fen_dnn_DnnLayer_addReservedOutputRanges(new_layer, range);
  }
  ret |= fen_dnn_DnnNet_removeLayer(net, old_layer);
  if (producer) ret |= fen_dnn_DnnLayer_connect(producer, producer_index, new_layer, 0);
  for (const auto &c : consumers) ret |= fen_dnn_DnnLayer_connect(new_layer, 0, c.first, c.second);
  return ret;
}

fen_dnn_Result fen_dnn_DnnNet_convertMaddToConv2(fen_dnn_DnnNet *net) {
  if (!net) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_LOG(net->env, FEN_DNN_LOG_INFO, "convertMaddToConv2 : %s\n", net->name ? net->name : "");
  fen_dnn_Result ret = fen_dnn_DnnNet_parse(net);
  // The input extents are known now; the layers to convert are those there at the start.
  std::vector<std::pair<fen_dnn_DnnLayer *, int32_t>> madds;
  for (int32_t i = 0; i < net->layers.length; ++i) {
    fen_dnn_DnnLayer *l = (fen_dnn_DnnLayer *)net->layers.items[i];
    const fen_dnn_Tensor *in = strcmp(l->type, "madd") == 0 ? fen_dnn_DnnLayer_getInput(l, 0) : NULL;
    if (in && in->rank > 0) madds.emplace_back(l, in->shape[in->rank - 1]);
  }
  ret |= fen_dnn_DnnNet_unparse(net);
  for (const auto &m : madds) {
    fen_dnn_DnnLayer *madd = m.first;
    const int32_t n = m.second;
    fen_dnn_Tensor *scale = fen_dnn_DnnLayer_findWeight(madd, "scale"), *bias = fen_dnn_DnnLayer_findWeight(madd, "bias");
    if ((!scale && !bias) || !convertible(scale, n) || !convertible(bias, n)) continue;
    if (scale) ret |= fen_dnn_Tensor_loadLazy(scale);
    if (bias) ret |= fen_dnn_Tensor_loadLazy(bias);
    char name[256];
    snprintf(name, sizeof name, "%s-conv2", fen_dnn_layers::nameOf(madd));
    fen_dnn_DnnLayer *conv = fen_dnn_DnnNet_addLayer(net, name, "conv2");
    if (!conv) return ret | FEN_DNN_ERROR_MALLOC;
    const int32_t bias_shape[1] = {n}, kernel_shape[4] = {1, 1, n, n};
    float *b = addWeight(conv, "bias", 1, bias_shape, &ret);
    float *k = addWeight(conv, "kernel", 4, kernel_shape, &ret);
    if (!b || !k) return ret;
    for (int32_t j = 0; j < n; ++j) {
      b[j] = channelValue(bias, j, 0.0f);
      k[(int64_t)j * n + j] = channelValue(scale, j, 1.0f);
    }
    const fen_dnn_Params *params = &madd->params;
    if (fen_dnn_Param_getBool(fen_dnn_Params_find(params, "has_relu"))) ret |= fen_dnn_Params_addBool(&conv->params, "has_relu", 1);
    const double relu_max = fen_dnn_Param_getReal(fen_dnn_Params_find(params, "relu_max_value"));
    if (relu_max > 0) ret |= fen_dnn_Params_addReal(&conv->params, "relu_max_value", relu_max);
    ret |= fen_dnn_DnnNet_replaceLayer(net, madd, conv);
  }
  ret |= fen_dnn_DnnNet_parse(net);
  for (int32_t i = 0; i < net->layers.length; ++i) ret |= fen_dnn_DnnLayer_applyReservedOutputRanges((fen_dnn_DnnLayer *)net->layers.items[i]);
  return ret;
}
