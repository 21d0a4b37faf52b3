// "conv2": 2-D convolution of N, H, W, C by kh, kw, C, K, with an optional
// bias and fused ReLU.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_conv2"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

namespace {

void setDefaults(fen_dnn_DnnLayerConv2 *self) {
  self->layer = NULL;
  self->padding = FEN_DNN_PADDING_VALID;
  memset(self->pads, 0, sizeof self->pads);
  self->dilations[0] = self->dilations[1] = 1;
  self->strides[0] = self->strides[1] = 1;
  self->has_relu = 0;
  self->relu_max_value = -1.0f;
  self->input = self->output = self->kernel = self->bias = NULL;
}

const ConvPrologue kPrologue = {
    FEN_DNN_LOG_SOURCE,
    {"kernel", NULL},
    {4, 2},
    2,
    1,
    true,
    "fen_dnn_DnnLayerConv2_parse(): layer %s does not have one input.\n",
    "fen_dnn_DnnLayerConv2_parse(): input rank of layer %s is not 4.\n",
    "fen_dnn_DnnLayerConv2_parse(): layer %s has no kernel.\n",
    "fen_dnn_DnnLayerConv2_parse(): input and kernel shapes are inconsitent at %s.\n",
    "fen_dnn_DnnLayerConv2_parse(): kernel and bias shapes are inconsistent at %s.\n",
    "fen_dnn_DnnLayerConv2_init(): '%s' failed.\n",
};

}  // namespace

void *fen_dnn_create_DnnLayerConv2(fen_dnn_Env *env) {
  fen_dnn_DnnLayerConv2 *self = createObject<fen_dnn_DnnLayerConv2>(env, FEN_DNN_LOG_SOURCE);
  if (self) setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerConv2(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnLayerConv2_cleanup);
}

const char *fen_dnn_DnnLayerConv2_getDefaultParams(void) {
  return "{'padding': 'valid', 'pads': 0, 'dilations': 1, 'strides': 1, 'has_relu': false, 'relu_max_value': -1.0}";
}

fen_dnn_Result fen_dnn_DnnLayerConv2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerConv2 *self = (fen_dnn_DnnLayerConv2 *)object;
  setDefaults(self);
  self->layer = layer;
  const char *name = fullNameOf(layer);
  int32_t K = 0;
  fen_dnn_Result ret = readConvPrologue(self, layer, kPrologue, &K);
  if (ret) return ret;
  const fen_dnn_Tensor *k = self->kernel;
  const int32_t kh = k->rank == 4 ? k->shape[0] : 1, kw = k->rank == 4 ? k->shape[1] : 1;
  const int32_t *in = self->input->shape;
  const int64_t oh = convAxis(self->padding, in[1], effectiveExtent(kh, self->dilations[0]), self->strides[0], &self->pads[0],
                              &self->pads[2]);
  const int64_t ow = convAxis(self->padding, in[2], effectiveExtent(kw, self->dilations[1]), self->strides[1], &self->pads[1],
                              &self->pads[3]);
  const int32_t shape[4] = {in[0], extentOf(oh), extentOf(ow), K};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, kPrologue.failed, name);
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const int32_t *out = self->output->shape;
  ret = fen_dnn_DnnLayer_setOps(layer, opsOf({2, out[0], out[1], out[2], k->num}));
  markReluBounds(self->output, self->has_relu, self->relu_max_value);
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerConv2_cleanup(void *object) {
  setDefaults((fen_dnn_DnnLayerConv2 *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_conv2 = {
    fen_dnn_create_DnnLayerConv2, fen_dnn_destroy_DnnLayerConv2, fen_dnn_DnnLayerConv2_getDefaultParams,
    fen_dnn_DnnLayerConv2_init,   fen_dnn_DnnLayerConv2_cleanup, fen_dnn_DnnLayerConv2_optimizeWeight};
