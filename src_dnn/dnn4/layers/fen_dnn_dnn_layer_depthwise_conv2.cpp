// "depthwise_conv2": each channel of N, H, W, C convolved with its own
// column of a KH, KW, C kernel.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_depthwise_conv2"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

// In fen_dnn_dnn_layer_depthwise_conv2_qint8.cpp.
fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_optimizeKernelQint8(fen_dnn_DnnLayerDepthwiseConv2 *self, fen_dnn_Tensors *set,
                                                                 const char *format);

namespace {

void setDefaults(fen_dnn_DnnLayerDepthwiseConv2 *self) {
  self->layer = NULL;
  self->input = self->output = self->kernel = self->bias = NULL;
  self->padding = FEN_DNN_PADDING_VALID;
  memset(self->pads, 0, sizeof self->pads);
  self->dilations[0] = self->dilations[1] = 1;
  self->strides[0] = self->strides[1] = 1;
  self->has_relu = 0;
  self->relu_max_value = -1.0f;
}

const int32_t kBlocks32[] = {32, 16, 8, 4, 1};

// The routines read C bias values.
const ConvPrologue kPrologue = {
    FEN_DNN_LOG_SOURCE,
    {"kernel", NULL},
    {3, 3},
    1,
    1,
    true,
    "fen_dnn_DnnLayerDepthwiseConv2_init(): %s does not have just one input.\n",
    "fen_dnn_DnnLayerDepthwiseConv2_init(): %s input has invalid shape.\n",
    "fen_dnn_DnnLayerDepthwiseConv2_init(): %s has no kernel.\n",
    "fen_dnn_DnnLayerDepthwiseConv2_init(): %s kernel has invalid shape.\n",
    "fen_dnn_DnnLayerDepthwiseConv2_init(): %s bias has invalid shape.\n",
    NULL,
};

// C/s, H, W, s: per group of s channels, per tap, the s values.
fen_dnn_Result addKhwkS(const fen_dnn_Tensor *kernel, fen_dnn_Tensors *set, int32_t s) {
  const float *src = floatData(kernel);
  const int32_t H = kernel->shape[0], W = kernel->shape[1], C = kernel->shape[2];
  if (!src || C % s) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
  const int32_t shape[4] = {C / s, H, W, s};
  if (!dst || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_FLOAT32, 4, shape)) return FEN_DNN_ERROR_MALLOC;
  float *out = (float *)dst->data;
  for (int32_t g = 0; g < C / s; ++g) {
    for (int64_t t = 0; t < (int64_t)H * W; ++t) memcpy(out + (g * (int64_t)H * W + t) * s, src + t * C + g * s, sizeof(float) * (size_t)s);
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnLayerDepthwiseConv2(fen_dnn_Env *env) {
  fen_dnn_DnnLayerDepthwiseConv2 *self = createObject<fen_dnn_DnnLayerDepthwiseConv2>(env, FEN_DNN_LOG_SOURCE);
  if (self) setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerDepthwiseConv2(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnLayerDepthwiseConv2_cleanup);
}

const char *fen_dnn_DnnLayerDepthwiseConv2_getDefaultParams(void) {
  return "{'padding': 'valid', 'pads': 0, 'dilations': 1, 'strides': 1, 'has_relu': false, 'relu_max_value': -1.0}";
}

fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerDepthwiseConv2 *self = (fen_dnn_DnnLayerDepthwiseConv2 *)object;
  setDefaults(self);
  self->layer = layer;
  int32_t C = 0;
  fen_dnn_Result ret = readConvPrologue(self, layer, kPrologue, &C);
  if (ret) return ret;
  const int32_t *in = self->input->shape, *k = self->kernel->shape;
  const int64_t oh = convAxis(self->padding, in[1], effectiveExtent(k[0], self->dilations[0]), self->strides[0], &self->pads[0],
                                &self->pads[2]);
  const int64_t ow = convAxis(self->padding, in[2], effectiveExtent(k[1], self->dilations[1]), self->strides[1], &self->pads[1],
                                &self->pads[3]);
  const int32_t shape[4] = {in[0], extentOf(oh), extentOf(ow), C};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret = fen_dnn_DnnLayer_setOps(layer, opsOf({2, self->output->num, k[0], k[1]}));
  markReluBounds(self->output, self->has_relu, self->relu_max_value);
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_cleanup(void *object) {
  setDefaults((fen_dnn_DnnLayerDepthwiseConv2 *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerDepthwiseConv2_optimizeWeight(void *object, fen_dnn_Tensors *optimized,
                                                            const char *weight_name, const char *format) {
  fen_dnn_DnnLayerDepthwiseConv2 *self = (fen_dnn_DnnLayerDepthwiseConv2 *)object;
  if (!self || !optimized || !weight_name || !format) return FEN_DNN_ERROR_PARAM;
  const int32_t dtype = isFloat16(format) ? FEN_DNN_DTYPE_FLOAT16 : FEN_DNN_DTYPE_FLOAT32;
  if (strcmp(weight_name, "bias") == 0) {
    static const char *const names[] = {"float32", "float32_k", "float16", "float16_k", NULL};
    return self->bias && oneOf(format, names) ? shareAs(optimized, self->bias, dtype) : FEN_DNN_ERROR_UNSUPPORTED;
  }
  const fen_dnn_Tensor *kernel = self->kernel;
  if (strcmp(weight_name, "kernel") != 0 || !kernel) return FEN_DNN_ERROR_UNSUPPORTED;
  static const char *const shared[] = {"float32", "float32_hwk", "float16", "float16_hwk", NULL};
  if (oneOf(format, shared)) return shareAs(optimized, kernel, dtype);
  if (strcmp(format, "float32_khw") == 0 || strcmp(format, "float16_khw") == 0) {
    static const int32_t perm[3] = {2, 0, 1};
    return addTransposed(optimized, kernel, perm, 3, dtype == FEN_DNN_DTYPE_FLOAT16);
  }
  if (strcmp(format, "float32_hwk32s") == 0) {
    const int32_t outer[2] = {kernel->shape[0], kernel->shape[1]};
    return addLastAxisBlocks(optimized, kernel, kBlocks32, 5, 3, outer);
  }
  static const char *const khwk4[] = {"float32_khwk4", "float16_khwk4", NULL}, *const khwk8[] = {"float32_khwk8", "float16_khwk8", NULL};
  const int32_t s = oneOf(format, khwk4) ? 4 : oneOf(format, khwk8) ? 8 : 0;
  if (!s) return fen_dnn_DnnLayerDepthwiseConv2_optimizeKernelQint8(self, optimized, format);
  fen_dnn_Result ret = addKhwkS(kernel, optimized, s);
  if (!ret && dtype == FEN_DNN_DTYPE_FLOAT16) ret = fen_dnn_Tensors_cast(optimized, dtype, optimized);
  return ret;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_depthwise_conv2 = {
    fen_dnn_create_DnnLayerDepthwiseConv2, fen_dnn_destroy_DnnLayerDepthwiseConv2,
    fen_dnn_DnnLayerDepthwiseConv2_getDefaultParams, fen_dnn_DnnLayerDepthwiseConv2_init,
    fen_dnn_DnnLayerDepthwiseConv2_cleanup, fen_dnn_DnnLayerDepthwiseConv2_optimizeWeight};
