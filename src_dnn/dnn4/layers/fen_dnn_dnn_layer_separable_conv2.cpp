// "separable_conv2": a depthwise convolution then a 1x1 convolution, each
// with its own bias and fused ReLU (the routine builds the two layers).
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_separable_conv2"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

namespace {

void setDefaults(fen_dnn_DnnLayerSeparableConv2 *self) {
  fen_dnn_Env *env = self->env;
  memset(self, 0, sizeof *self);
  self->env = env;
  self->strides[0] = self->strides[1] = 1;
  self->depthwise_relu_max_value = self->pointwise_relu_max_value = -1.0f;
}

// As a direct convolution, but general padding takes the leading pad as
// given and derives the trailing one as same padding would.
int64_t axisExtent(int32_t padding, int64_t extent, int64_t k, int64_t s, int32_t *begin, int32_t *end) {
  if (padding == FEN_DNN_PADDING_GENERAL) {
    int32_t lead;
    samePads(extent, k, s, false, &lead, end);
    *end += lead - *begin;
  }
  return convAxis(padding, extent, k, s, begin, end);
}

const int32_t kBlocks8[] = {8, 4, 1};
const int32_t kBlocks4[] = {4, 1};

}  // namespace

void *fen_dnn_create_DnnLayerSeparableConv2(fen_dnn_Env *env) {
  fen_dnn_DnnLayerSeparableConv2 *self = createObject<fen_dnn_DnnLayerSeparableConv2>(env, FEN_DNN_LOG_SOURCE);
  if (self) setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerSeparableConv2(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnLayerSeparableConv2_cleanup);
}

const char *fen_dnn_DnnLayerSeparableConv2_getDefaultParams(void) {
  return "{'padding': 'valid', 'pads': 0, 'strides': 1, 'depthwise_has_relu': false, 'pointwise_has_relu': false, "
         "'depthwise_relu_max_value': -1.0, 'pointwise_relu_max_value': -1.0}";
}

fen_dnn_Result fen_dnn_DnnLayerSeparableConv2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSeparableConv2 *self = (fen_dnn_DnnLayerSeparableConv2 *)object;
  setDefaults(self);
  self->layer = layer;
  const char *name = fullNameOf(layer);
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSeparableConv2_init(): '%s' does not have just one input.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  self->depthwise_kernel = fen_dnn_DnnLayer_findWeight(layer, "depthwise_kernel");
  if (!self->depthwise_kernel) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSeparableConv2_init(): '%s' has no depthwise kernel.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  self->pointwise_kernel = fen_dnn_DnnLayer_findWeight(layer, "pointwise_kernel");
  if (!self->pointwise_kernel) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSeparableConv2_init(): '%s' has no pointwise kernel.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  self->depthwise_bias = fen_dnn_DnnLayer_findWeight(layer, "depthwise_bias");
  self->pointwise_bias = fen_dnn_DnnLayer_findWeight(layer, "pointwise_bias");
  fen_dnn_Result ret = readConvParams(layer, &self->padding, self->pads, self->strides, NULL);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  readRelu(layer, &self->depthwise_has_relu, &self->depthwise_relu_max_value, "depthwise_has_relu", "depthwise_relu_max_value");
  readRelu(layer, &self->pointwise_has_relu, &self->pointwise_relu_max_value, "pointwise_has_relu", "pointwise_relu_max_value");
  const fen_dnn_Tensor *in = self->input, *dk = self->depthwise_kernel, *pk = self->pointwise_kernel;
  int64_t oh = 0, ow = 0;
  if (in && in->rank == 4 && dk->rank >= 2) {
    oh = axisExtent(self->padding, in->shape[1], dk->shape[0], self->strides[0], &self->pads[0], &self->pads[2]);
    ow = axisExtent(self->padding, in->shape[2], dk->shape[1], self->strides[1], &self->pads[1], &self->pads[3]);
  }
  const int32_t cout = pk->shape[pk->rank > 0 ? pk->rank - 1 : 0];
  const int32_t shape[4] = {in && in->rank > 0 ? in->shape[0] : 0, extentOf(oh), extentOf(ow), cout};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR,
                "fen_dnn_DnnLayerSeparableConv2_init(): '%s' fails to make an output tensor because the input or weight has an "
                "invalid shape.\n",
                name);
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const int32_t cin = in->shape[3];
  const bool pk_ok = (pk->rank == 2 || (pk->rank == 4 && pk->shape[0] == 1 && pk->shape[1] == 1)) &&
                     pk->shape[pk->rank - 2] == cin && pk->shape[pk->rank - 1] == self->output->shape[3];
  const bool dk_ok = dk->rank == 3 && dk->shape[2] == cin;
  const fen_dnn_Tensor *db = self->depthwise_bias, *pb = self->pointwise_bias;
  const bool bias_ok = (!db || (db->rank == 1 && db->shape[0] == cin)) && (!pb || (pb->rank == 1 && pb->shape[0] == cout));
  if (!pk_ok || !dk_ok || !bias_ok) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR,
                "fen_dnn_DnnLayerSeparableConv2_init(): '%s' has invalid shapes of a input, output, kernel or bias.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  return fen_dnn_DnnLayer_setOps(layer, opsOf({2, cin, cout, dk->shape[0], dk->shape[1], oh, ow}));
}

fen_dnn_Result fen_dnn_DnnLayerSeparableConv2_cleanup(void *object) {
  setDefaults((fen_dnn_DnnLayerSeparableConv2 *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerSeparableConv2_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                            const char *weight_name, const char *format) {
  fen_dnn_DnnLayerSeparableConv2 *self = (fen_dnn_DnnLayerSeparableConv2 *)object;
  if (!self || !optimized || !weight_name || !format) return FEN_DNN_ERROR_PARAM;
  const bool by8 = strchr(format, '8') != NULL;  // "ch8i", "m8i"
  if (strcmp(weight_name, "depthwise_kernel") == 0 && (strcmp(format, "ch8i") == 0 || strcmp(format, "ch4i") == 0)) {
    const fen_dnn_Tensor *k = self->depthwise_kernel;
    if (!k || k->rank != 3) return FEN_DNN_ERROR_STATE;
    const int32_t outer[2] = {k->shape[0], k->shape[1]};
    return addLastAxisBlocks(optimized, k, by8 ? kBlocks8 : kBlocks4, by8 ? 3 : 2, 3, outer);
  }
  if (strcmp(weight_name, "pointwise_kernel") == 0 && (strcmp(format, "m8i") == 0 || strcmp(format, "m4i") == 0)) {
    const fen_dnn_Tensor *k = self->pointwise_kernel;
    if (!k || (k->rank != 2 && k->rank != 4)) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR,
                  "fen_dnn_DnnLayerSeparableConv2_optimizeWeight_addKernelTensorM(): invalid kernel rank.");
      return FEN_DNN_ERROR_STATE;
    }
    const int32_t outer[1] = {k->shape[k->rank - 2]};
    return addLastAxisBlocks(optimized, k, by8 ? kBlocks8 : kBlocks4, by8 ? 3 : 2, 2, outer);
  }
  return FEN_DNN_ERROR_UNSUPPORTED;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_separable_conv2 = {
    fen_dnn_create_DnnLayerSeparableConv2, fen_dnn_destroy_DnnLayerSeparableConv2,
    fen_dnn_DnnLayerSeparableConv2_getDefaultParams, fen_dnn_DnnLayerSeparableConv2_init,
    fen_dnn_DnnLayerSeparableConv2_cleanup, fen_dnn_DnnLayerSeparableConv2_optimizeWeight};
