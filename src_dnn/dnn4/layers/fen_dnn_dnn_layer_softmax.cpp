// "softmax" and "arg_max": along one axis.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_softmax"
#include "fen_dnn_dnn_layers_reduce.h"
#include "fen_dnn_dnn_layers_slice.h"

using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::nameOf;

namespace {

const char kArgMaxSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_arg_max";

}  // namespace

void *fen_dnn_create_DnnLayerSoftmax(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerSoftmax>(env, FEN_DNN_LOG_SOURCE);
}
fen_dnn_Result fen_dnn_destroy_DnnLayerSoftmax(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerSoftmax_cleanup);
}
const char *fen_dnn_DnnLayerSoftmax_getDefaultParams(void) { return "{'axis': -1}"; }

fen_dnn_Result fen_dnn_DnnLayerSoftmax_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSoftmax *self = (fen_dnn_DnnLayerSoftmax *)object;
  fen_dnn_DnnLayerSoftmax_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSoftmax_init(): %s does not have just one input.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Tensor *in = self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in) return FEN_DNN_ERROR_STATE;
  self->axis = fen_dnn_layers::normaliseAxis(
      fen_dnn_Param_getInt32(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "axis")), in->rank);
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, in->rank, in->shape);
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const int64_t e = in->rank ? in->shape[self->axis] : 1;
  return ret | fen_dnn_DnnLayer_setOps(layer, (102 * e - 1) * (e ? in->num / e : 0));
}

fen_dnn_Result fen_dnn_DnnLayerSoftmax_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerSoftmax *)object);
  return FEN_DNN_OK;
}

void *fen_dnn_create_DnnLayerArgMax(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerArgMax>(env, kArgMaxSource);
}
fen_dnn_Result fen_dnn_destroy_DnnLayerArgMax(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerArgMax_cleanup);
}
const char *fen_dnn_DnnLayerArgMax_getDefaultParams(void) { return "{'axis': 0, 'keepdims':true, 'select_last_index':false}"; }

fen_dnn_Result fen_dnn_DnnLayerArgMax_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerArgMax *self = (fen_dnn_DnnLayerArgMax *)object;
  fen_dnn_DnnLayerArgMax_cleanup(self);
  self->layer = layer;
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  self->axis = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "axis"));
  self->keepdims = fen_dnn_Param_getBool(fen_dnn_Params_find(params, "keepdims")) ? 1 : 0;
  self->select_last_index = fen_dnn_Param_getBool(fen_dnn_Params_find(params, "select_last_index")) ? 1 : 0;
  if (layer->input_num != 1) {
    fen_dnn_layers::logFrom(self->env, kArgMaxSource, "fen_dnn_DnnLayerArgMax_parse(): invalid #inputs %d at %s.\n", layer->input_num,
                            nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Tensor *in = self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in || in->rank < 1) return FEN_DNN_ERROR_STATE;
  self->axis = fen_dnn_layers::normaliseAxis(self->axis, in->rank);
  int32_t shape[8], rank = 0;
  for (int32_t a = 0; a < in->rank; ++a) {
    if (a != self->axis) shape[rank++] = in->shape[a];
    else if (self->keepdims) shape[rank++] = 1;
  }
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_INT32, rank, shape);
  if (ret) {
    fen_dnn_layers::logFrom(self->env, kArgMaxSource, "fen_dnn_DnnLayerArgMax_parse(): failed to enable an output at %s.\n", nameOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerArgMax_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerArgMax *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_softmax = {
    fen_dnn_create_DnnLayerSoftmax, fen_dnn_destroy_DnnLayerSoftmax, fen_dnn_DnnLayerSoftmax_getDefaultParams,
    fen_dnn_DnnLayerSoftmax_init,   fen_dnn_DnnLayerSoftmax_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_arg_max = {
    fen_dnn_create_DnnLayerArgMax, fen_dnn_destroy_DnnLayerArgMax, fen_dnn_DnnLayerArgMax_getDefaultParams,
    fen_dnn_DnnLayerArgMax_init,   fen_dnn_DnnLayerArgMax_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
