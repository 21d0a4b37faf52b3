// "permute": output slice i along the axis is input slice dims[i].
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_permute"
#include "fen_dnn_dnn_layers_layout.h"

using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::nameOf;

namespace {

// dims from the given values: each inside 0 .. n - 1 and used once (reading
// stops at the first that is not), then the unused indices in ascending
// order. used has n zeroed entries.
fen_dnn_Result completeOrder(fen_dnn_DnnLayerPermute *self, const fen_dnn_Param *given, int32_t n, int32_t *used) {
  fen_dnn_Result ret = FEN_DNN_OK;
  int32_t i = 0;
  for (; i < n && i < given->count && given->reals; ++i) {
    const int32_t t = fen_dnn_truncateToInt32(given->reals[i]);
    const int32_t idx = t >= 0 && t < n ? t : -1;
    if (idx < 0 || used[idx]) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "%s has invalid dimension.\n", fullNameOf(self->layer));
      ret = FEN_DNN_ERROR_PARAM;
      break;
    }
    self->dims[i] = idx;
    used[idx] = 1;
  }
  for (int32_t next = 0; i < n; ++i) {
    while (used[next]) ++next;
    self->dims[i] = next;
    used[next] = 1;
  }
  return ret;
}

}  // namespace

void *fen_dnn_create_DnnLayerPermute(fen_dnn_Env *env) {
  fen_dnn_DnnLayerPermute *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerPermute>(env, FEN_DNN_LOG_SOURCE);
  if (!self) return NULL;
  self->axis = -1;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerPermute(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerPermute_cleanup);
}

const char *fen_dnn_DnnLayerPermute_getDefaultParams(void) {
  return "{'axis': -1, 'dims': {'default': [0], 'alias': 'order'}}";
}

fen_dnn_Result fen_dnn_DnnLayerPermute_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerPermute *self = (fen_dnn_DnnLayerPermute *)object;
  fen_dnn_DnnLayerPermute_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerPermute_parse(): %s doesn't have just one input.\n",
                fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  const int32_t rank = self->input->rank;
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(params, &self->axis, 1, "axis");
  const fen_dnn_Param *dims = fen_dnn_Params_find(params, "dims");
  do {
    if (ret) break;
    // A scalar has no axis to permute along.
    if (rank < 1) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "%s has invalid dimension.\n", fullNameOf(layer));
      ret = FEN_DNN_ERROR_PARAM;
      break;
    }
    self->axis = ((self->axis % rank) + rank) % rank;
    if (!dims) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "%s (permute) has no 'dims'.\n", nameOf(layer));
      ret = FEN_DNN_ERROR_PARAM;
      break;
    }
    const int32_t n = self->input->shape[self->axis];
    self->dims = (int32_t *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(int32_t) * n);
    FEN_DNN_BREAK_IF(self->env, NULL == self->dims, ret |= FEN_DNN_ERROR_MALLOC);
    self->dim_num = n;
    fen_dnn_Scope scope = {NULL, self->env};
    int32_t *si2di = (int32_t *)fen_dnn_Scope_allocArray(&scope, (int32_t)sizeof(int32_t), n);
    FEN_DNN_BREAK_IF(self->env, NULL == si2di, ret |= FEN_DNN_ERROR_MALLOC);
    ret |= completeOrder(self, dims, n, si2di);
    ret |= fen_dnn_Scope_clear(&scope);
  } while (0);
  // The output is declared whatever the order came to.
  fen_dnn_Result enabled = fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, rank, self->input->shape);
  if (!enabled) self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return ret | enabled;
}

fen_dnn_Result fen_dnn_DnnLayerPermute_cleanup(void *object) {
  fen_dnn_DnnLayerPermute *self = (fen_dnn_DnnLayerPermute *)object;
  fen_dnn_Env_free(self->env, self->dims);
  self->layer = NULL;
  self->axis = -1;
  self->dims = NULL;
  self->dim_num = 0;
  self->input = self->output = NULL;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_permute = {
    fen_dnn_create_DnnLayerPermute, fen_dnn_destroy_DnnLayerPermute, fen_dnn_DnnLayerPermute_getDefaultParams,
    fen_dnn_DnnLayerPermute_init,   fen_dnn_DnnLayerPermute_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
