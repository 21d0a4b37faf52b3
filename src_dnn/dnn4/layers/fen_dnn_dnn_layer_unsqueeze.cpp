// "unsqueeze": inserts axes of extent 1; the data stays where it is.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_unsqueeze"
#include "fen_dnn_dnn_layers_layout.h"

#include <algorithm>

using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

void *fen_dnn_create_DnnLayerUnsqueeze(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerUnsqueeze>(env, FEN_DNN_LOG_SOURCE, "!self");
}

fen_dnn_Result fen_dnn_destroy_DnnLayerUnsqueeze(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerUnsqueeze_cleanup);
}

const char *fen_dnn_DnnLayerUnsqueeze_getDefaultParams(void) { return "{'axes': [0]}"; }

fen_dnn_Result fen_dnn_DnnLayerUnsqueeze_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerUnsqueeze *self = (fen_dnn_DnnLayerUnsqueeze *)object;
  fen_dnn_DnnLayerUnsqueeze_cleanup(self);
  self->layer = layer;
  const fen_dnn_Result parsed =
      fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &self->axis_num, self->axes, 8, "axes");
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid #inputs %d at %s (%s).\n", layer->input_num, nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  const int32_t rank = self->axis_num + self->input->rank;
  for (int32_t i = 0; i < self->axis_num; ++i) self->axes[i] = ((self->axes[i] % rank) + rank) % rank;
  std::sort(self->axes, self->axes + self->axis_num);
  for (int32_t i = 1; i < self->axis_num; ++i) {
    if (self->axes[i] == self->axes[i - 1]) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid axes in %s (%s).\n", nameOf(layer), typeOf(layer));
      return FEN_DNN_ERROR_PARAM | parsed;
    }
  }
  if (parsed) return parsed;
  // Up to 16 entries before the output refuses a rank above 8.
  int32_t shape[16];
  for (int32_t p = 0, a = 0, d = 0; p < rank; ++p) shape[p] = a < self->axis_num && self->axes[a] == p ? (++a, 1) : self->input->shape[d++];
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, rank, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, 0) | fen_dnn_DnnLayer_setInplace(layer, 0, 0, 1);
}

fen_dnn_Result fen_dnn_DnnLayerUnsqueeze_cleanup(void *object) {
  fen_dnn_DnnLayerUnsqueeze *self = (fen_dnn_DnnLayerUnsqueeze *)object;
  self->layer = NULL;
  memset(self->axes, 0, sizeof self->axes);
  self->axis_num = 0;
  self->input = self->output = NULL;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_unsqueeze = {
    fen_dnn_create_DnnLayerUnsqueeze, fen_dnn_destroy_DnnLayerUnsqueeze, fen_dnn_DnnLayerUnsqueeze_getDefaultParams,
    fen_dnn_DnnLayerUnsqueeze_init,   fen_dnn_DnnLayerUnsqueeze_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
