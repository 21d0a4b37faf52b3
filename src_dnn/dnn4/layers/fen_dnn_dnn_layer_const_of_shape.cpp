// "const_of_shape": one stored value repeated over the shape an immutable
// input gives.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_const_of_shape"
#include "fen_dnn_dnn_layers_shape.h"

using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

void *fen_dnn_create_DnnLayerConstOfShape(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerConstOfShape>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerConstOfShape(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerConstOfShape_cleanup);
}

fen_dnn_Result fen_dnn_DnnLayerConstOfShape_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerConstOfShape *self = (fen_dnn_DnnLayerConstOfShape *)object;
  fen_dnn_DnnLayerConstOfShape_cleanup(self);
  self->layer = layer;
  const fen_dnn_DnnLayer *shaper = layer->input_num == 1 ? fen_dnn_DnnLayer_getPrevLayer(layer, 0) : NULL;
  if (!shaper || !shaper->immutable) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Invalid input at %s (%s)\n", nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = fen_dnn_DnnLayer_setInputDType(layer, 0, FEN_DNN_DTYPE_INT32);
  ret |= fen_dnn_DnnLayer_setInputForLayerParam(layer, 0, 1);
  const fen_dnn_Tensor *blob = fen_dnn_DnnLayer_getInputBlob(layer, 0);
  const int32_t shape_dtype = blob ? blob->dtype : FEN_DNN_DTYPE_NONE;
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_DTYPE_INT32 != shape_dtype, FEN_DNN_ERROR_STATE);
  const int32_t n = blob->num < 8 ? (int32_t)blob->num : 8;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  ret |= fen_dnn_Params_erase(params, "shape") | fen_dnn_Params_addInt32s(params, "shape", n, (const int32_t *)blob->data);
  ret |= fen_dnn_Params_parseVarInt32s(params, &self->rank, self->shape, 8, "shape");
  // More than eight values: a rank the output refuses.
  if (blob->num > 8) self->rank = 9;
  self->value = fen_dnn_DnnLayer_findWeight(layer, "value");
  const int64_t count = self->value ? self->value->num : 0;
  if (count != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Weight size must be 1 but got %d.\n", (int32_t)count);
    return FEN_DNN_ERROR_STATE;
  }
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, self->value->dtype, self->rank, self->shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setOps(layer, self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerConstOfShape_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerConstOfShape *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_const_of_shape = {
    fen_dnn_create_DnnLayerConstOfShape, fen_dnn_destroy_DnnLayerConstOfShape, fen_dnn_DnnLayerNull_getDefaultParams,
    fen_dnn_DnnLayerConstOfShape_init,   fen_dnn_DnnLayerConstOfShape_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
