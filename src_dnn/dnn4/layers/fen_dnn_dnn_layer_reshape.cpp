// "reshape": the input's data under a new shape.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_reshape"
#include "fen_dnn_dnn_layers_shape.h"

using fen_dnn_layers::fullNameOf;

namespace {

// 0 entries take the input's extent, a negative entry what is left of n.
fen_dnn_Result resolve(fen_dnn_DnnLayerReshape *self, int64_t n) {
  const fen_dnn_Tensor *in = self->input;
  int64_t product = 1;
  for (int32_t i = 0; i < self->rank; ++i) {
    if (self->shape[i] == 0) self->shape[i] = i < in->rank ? in->shape[i] : 1;
    // An overflowing product matches no element count.
    if (__builtin_mul_overflow(product, self->shape[i] > 1 ? self->shape[i] : 1, &product)) product = INT64_MAX;
  }
  bool free_entry = false;
  for (int32_t i = 0; i < self->rank; ++i) {
    if (self->shape[i] >= 0) continue;
    free_entry = true;
    const int64_t rest = product ? n / product : 0;
    self->shape[i] = fen_dnn_layers::extentOf(rest);
    if (__builtin_mul_overflow(product, rest, &product)) product = INT64_MAX;
  }
  if (free_entry && n != product) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerReshape(): invalid shape (%s).\n", fullNameOf(self->layer));
    return FEN_DNN_ERROR_PARAM;
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnLayerReshape(fen_dnn_Env *env) {
  fen_dnn_DnnLayerReshape *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerReshape>(env, FEN_DNN_LOG_SOURCE);
  if (self) self->origin = FEN_DNN_CHANNEL_LAST;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerReshape(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerReshape_cleanup);
}

const char *fen_dnn_DnnLayerReshape_getDefaultParams(void) { return "{'shape': [0, -1], 'origin': 'chl'}"; }

fen_dnn_Result fen_dnn_DnnLayerReshape_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerReshape *self = (fen_dnn_DnnLayerReshape *)object;
  fen_dnn_DnnLayerReshape_cleanup(self);
  self->layer = layer;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  fen_dnn_Result ret = FEN_DNN_OK;
  const fen_dnn_DnnLayer *shaper = layer->input_num == 2 ? fen_dnn_DnnLayer_getPrevLayer(layer, 1) : NULL;
  const bool from_input = shaper && shaper->immutable;
  if (from_input) {
    ret |= fen_dnn_DnnLayer_setInputDType(layer, 1, FEN_DNN_DTYPE_INT32);
    ret |= fen_dnn_DnnLayer_setInputForLayerParam(layer, 1, 1);
    const fen_dnn_Tensor *blob = fen_dnn_DnnLayer_getInputBlob(layer, 1);
    const int32_t shape_dtype = blob ? blob->dtype : FEN_DNN_DTYPE_NONE;
    FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_DTYPE_INT32 != shape_dtype, FEN_DNN_ERROR_STATE);
    // More than eight values make a rank the output refuses.
    self->rank = blob->rank == 1 ? blob->shape[0] : (int32_t)blob->num;
    const int32_t n = self->rank < 8 ? self->rank : 8;
    memcpy(self->shape, blob->data, sizeof(int32_t) * (size_t)n);
    ret |= fen_dnn_Params_erase(params, "shape") | fen_dnn_Params_addInt32s(params, "shape", n, self->shape);
  } else if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerReshape_parse(): %s does not have just one input.\n",
                fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  } else {
    ret |= fen_dnn_Params_parseVarInt32s(params, &self->rank, self->shape, 8, "shape");
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  self->origin = fen_dnn_TextToDnnChannel(fen_dnn_Param_getText(fen_dnn_Params_find(params, "origin")));
  if (!ret && self->rank <= 8) ret |= resolve(self, self->input->num);
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, self->rank, self->shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_Tensor_copyRange(self->output, self->input);
}

fen_dnn_Result fen_dnn_DnnLayerReshape_cleanup(void *object) {
  fen_dnn_DnnLayerReshape *self = (fen_dnn_DnnLayerReshape *)object;
  fen_dnn_layers::resetObject(self);
  self->origin = FEN_DNN_CHANNEL_LAST;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_reshape = {
    fen_dnn_create_DnnLayerReshape, fen_dnn_destroy_DnnLayerReshape, fen_dnn_DnnLayerReshape_getDefaultParams,
    fen_dnn_DnnLayerReshape_init,   fen_dnn_DnnLayerReshape_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
