// "sync": moves a tensor between two devices' memories; the output holds the
// input's values in the input's storage.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_sync"
#include "fen_dnn_dnn_layers_graph.h"

#include <stdio.h>

using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

namespace {

// The device a 'from' or 'to' text names (a "#index" is not part of the name).
const fen_dnn_Device *deviceOf(fen_dnn_Env *env, const fen_dnn_Params *params, const char *key) {
  const char *text = fen_dnn_Param_getText(fen_dnn_Params_find(params, key));
  char name[64];
  if (!text || snprintf(name, sizeof name, "%.*s", (int)strcspn(text, "#"), text) >= (int)sizeof name) return NULL;
  return fen_dnn_Dnn_static_findDevice(env, name);
}

}  // namespace

void *fen_dnn_create_DnnLayerSync(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerSync>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerSync(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerSync_cleanup);
}

const char *fen_dnn_DnnLayerSync_getDefaultParams(void) { return "{'from': 'cpu', 'to': 'cpu'}"; }

fen_dnn_Result fen_dnn_DnnLayerSync_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSync *self = (fen_dnn_DnnLayerSync *)object;
  fen_dnn_DnnLayerSync_cleanup(self);
  self->layer = layer;
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  self->from = deviceOf(self->env, params, "from");
  self->to = deviceOf(self->env, params, "to");
  FEN_DNN_CHECK_RETURN(self->env, !self->from || !self->to, FEN_DNN_ERROR_PARAM);
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid #inputs %d at %s (%s).\n", layer->input_num, nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, self->input->rank, self->input->shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret |= fen_dnn_DnnLayer_setOps(layer, self->output->num);
  ret |= fen_dnn_DnnLayer_setInplace(layer, 0, 0, 1);
  return ret | fen_dnn_Tensor_copyRange(self->output, self->input);
}

fen_dnn_Result fen_dnn_DnnLayerSync_cleanup(void *object) {
  fen_dnn_DnnLayerSync *self = (fen_dnn_DnnLayerSync *)object;
  self->layer = NULL;
  self->from = self->to = NULL;
  self->input = self->output = NULL;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sync = {
    fen_dnn_create_DnnLayerSync, fen_dnn_destroy_DnnLayerSync, fen_dnn_DnnLayerSync_getDefaultParams,
    fen_dnn_DnnLayerSync_init,   fen_dnn_DnnLayerSync_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
