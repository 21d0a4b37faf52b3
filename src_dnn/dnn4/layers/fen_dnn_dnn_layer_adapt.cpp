// "adapt": converts dtype, channel order or device between a producer and a
// consumer that wants its data otherwise. The planner puts these layers
// in and writes both blob descriptors; the routine converts through a child
// net.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_adapt"
#include "fen_dnn_dnn_layers_graph.h"

using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

namespace {

bool complete(const fen_dnn_DnnBlobDesc &d) {
  return d.device && d.dtype != FEN_DNN_DTYPE_NONE && d.channel != FEN_DNN_CHANNEL_NONE;
}

}  // namespace

void *fen_dnn_create_DnnLayerAdapt(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerAdapt>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerAdapt(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerAdapt_cleanup);
}

const char *fen_dnn_DnnLayerAdapt_getDefaultParams(void) { return "{'from': 'none', 'to': 'none'}"; }

fen_dnn_Result fen_dnn_DnnLayerAdapt_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerAdapt *self = (fen_dnn_DnnLayerAdapt *)object;
  fen_dnn_DnnLayerAdapt_cleanup(self);
  self->layer = layer;
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  const char *from = fen_dnn_Param_getText(fen_dnn_Params_find(params, "from"));
  const char *to = fen_dnn_Param_getText(fen_dnn_Params_find(params, "to"));
  fen_dnn_Result ret = fen_dnn_DnnBlobDesc_fromText(&self->from, self->env, from ? from : "");
  ret |= fen_dnn_DnnBlobDesc_fromText(&self->to, self->env, to ? to : "");
  if (ret) return ret;
  if (!complete(self->from) || !complete(self->to)) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid parameter at %s (%s).\n", nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid #inputs %d at %s (%s).\n", layer->input_num, nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->to.dtype, self->input->rank, self->input->shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret |= fen_dnn_DnnLayer_setOps(layer, 4 * self->output->num);
  return ret | fen_dnn_Tensor_copyRange(self->output, self->input);
}

fen_dnn_Result fen_dnn_DnnLayerAdapt_cleanup(void *object) {
  fen_dnn_DnnLayerAdapt *self = (fen_dnn_DnnLayerAdapt *)object;
  self->layer = NULL;
  memset(&self->from, 0, sizeof self->from);
  memset(&self->to, 0, sizeof self->to);
  self->input = self->output = NULL;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_adapt = {
    fen_dnn_create_DnnLayerAdapt, fen_dnn_destroy_DnnLayerAdapt, fen_dnn_DnnLayerAdapt_getDefaultParams,
    fen_dnn_DnnLayerAdapt_init,   fen_dnn_DnnLayerAdapt_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
