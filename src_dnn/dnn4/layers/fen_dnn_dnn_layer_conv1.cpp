// "conv1": 1-D convolution of N, W, C by kw, C, K.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_conv1"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

namespace {

void setDefaults(fen_dnn_DnnLayerConv1 *self) {
  self->layer = NULL;
  self->padding = FEN_DNN_PADDING_VALID;
  self->pad_left = self->pad_right = 0;
  self->dilation = self->stride = 1;
  self->has_relu = 0;
  self->relu_max_value = -1.0f;
  self->input = self->output = self->kernel = self->bias = NULL;
}

}  // namespace

void *fen_dnn_create_DnnLayerConv1(fen_dnn_Env *env) {
  fen_dnn_DnnLayerConv1 *self = createObject<fen_dnn_DnnLayerConv1>(env, FEN_DNN_LOG_SOURCE);
  if (self) setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerConv1(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnLayerConv1_cleanup);
}

const char *fen_dnn_DnnLayerConv1_getDefaultParams(void) {
  return "{'padding': 'valid', 'pad_left': 0, 'pad_right': 0, 'dilation': 1, 'stride': 1, 'has_relu': false, "
         "'relu_max_value': -1.0}";
}

fen_dnn_Result fen_dnn_DnnLayerConv1_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerConv1 *self = (fen_dnn_DnnLayerConv1 *)object;
  setDefaults(self);
  self->layer = layer;
  const char *name = fullNameOf(layer);
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv1_init(): '%s' does not have just one input.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 3) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv1_init(): input rank of layer %s is not 3.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  self->kernel = fen_dnn_DnnLayer_findWeight(layer, "kernel");
  if (!self->kernel) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv1_init(): '%s' has no kernel.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  if (self->kernel->rank != 3 || self->kernel->shape[1] != self->input->shape[2]) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv1_init(): input and kernel shapes are inconsitent at %s.\n",
                name);
    return FEN_DNN_ERROR_STATE;
  }
  const int32_t kw = self->kernel->shape[0], K = self->kernel->shape[2];
  self->bias = fen_dnn_DnnLayer_findWeight(layer, "bias");
  if (self->bias && (self->bias->rank != 1 || self->bias->shape[0] != K)) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv1_init(): kernel and bias shapes are inconsistent at %s.\n",
                name);
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  self->padding = fen_dnn_TextToDnnPadding(fen_dnn_Param_getText(fen_dnn_Params_find(params, "padding")));
  self->pad_left = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "pad_left"));
  self->pad_right = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "pad_right"));
  self->dilation = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "dilation"));
  self->stride = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "stride"));
  if (self->dilation < 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv1_init(): dilation must be >= 1 at %s.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  if (self->stride < 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerConv1_init(): stride must be >= 1 at %s.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  readRelu(layer, &self->has_relu, &self->relu_max_value);
  const int64_t W = self->input->shape[1], ek = effectiveExtent(kw, self->dilation);
  const int64_t total = self->stride * (W - 1) + ek - W;  // keeps OW = W
  // A total beyond 32 bits fits no pad: the output is refused.
  int64_t ow = total <= INT32_MAX ? W : -1;
  switch (self->padding) {
    case FEN_DNN_PADDING_VALID:
      self->pad_left = self->pad_right = 0;
      ow = W - ek >= -1 ? floorDiv(W - ek, self->stride) + 1 : W - ek;
      break;
    case FEN_DNN_PADDING_SAME_UPPER:
      self->pad_left = (int32_t)(total / 2);
      self->pad_right = (int32_t)(total - self->pad_left);
      break;
    case FEN_DNN_PADDING_SAME_LOWER:
      self->pad_right = (int32_t)(total / 2);
      self->pad_left = (int32_t)(total - self->pad_right);
      break;
    case FEN_DNN_PADDING_GENERAL:
      self->pad_right = self->pad_left;
      ow = floorDiv(W + 2 * (int64_t)self->pad_left - ek, self->stride) + 1;
      break;
    case FEN_DNN_PADDING_CAUSAL:
      self->pad_left = (int32_t)total;
      self->pad_right = 0;
      break;
    default:
      ow = 0;  // caffe
  }
  const int32_t shape[3] = {self->input->shape[0], extentOf(ow), K};
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 3, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR,
                "fen_dnn_DnnLayerConv1_init(): '%s' fails to make an output tensor because the input or weight has an invalid "
                "shape.\n",
                nameOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret = fen_dnn_DnnLayer_setOps(layer, opsOf({2, self->kernel->num, shape[1]}));
  markReluBounds(self->output, self->has_relu, self->relu_max_value);
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerConv1_cleanup(void *object) {
  setDefaults((fen_dnn_DnnLayerConv1 *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerConv1_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                   const char *format) {
  fen_dnn_DnnLayerConv1 *self = (fen_dnn_DnnLayerConv1 *)object;
  if (!self || !optimized || !weight_name || !format || strcmp(format, "float32") != 0) return FEN_DNN_ERROR_UNSUPPORTED;
  const bool kernel = strcmp(weight_name, "kernel") == 0 || strcmp(weight_name, "weight") == 0;
  const fen_dnn_Tensor *weight = kernel ? self->kernel : strcmp(weight_name, "bias") == 0 ? self->bias : NULL;
  return weight ? shareAs(optimized, weight, FEN_DNN_DTYPE_FLOAT32) : FEN_DNN_ERROR_UNSUPPORTED;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_conv1 = {
    fen_dnn_create_DnnLayerConv1, fen_dnn_destroy_DnnLayerConv1, fen_dnn_DnnLayerConv1_getDefaultParams,
    fen_dnn_DnnLayerConv1_init,   fen_dnn_DnnLayerConv1_cleanup, fen_dnn_DnnLayerConv1_optimizeWeight};
