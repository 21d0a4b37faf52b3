// "conv2t": transposed 2-D convolution of N, H, W, Cin by KH, KW, Cout,
// Cin; init rewrites the pads as those of the equivalent direct
// convolution over the stride-stretched input.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_conv2t"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

namespace {

void setDefaults(fen_dnn_DnnLayerConv2t *self) {
  self->layer = NULL;
  self->padding = FEN_DNN_PADDING_VALID;
  memset(self->pads, 0, sizeof self->pads);
  self->dilations[0] = self->dilations[1] = 1;
  self->strides[0] = self->strides[1] = 1;
  self->has_relu = 0;
  self->relu_max_value = -1.0f;
  self->input = self->output = self->kernel = self->bias = NULL;
}

// The output extent of one axis, and the direct convolution's pads.
int64_t axisExtent(int32_t padding, int64_t extent, int64_t k, int64_t s, int32_t *begin, int32_t *end) {
  int64_t out;
  switch (padding) {
    case FEN_DNN_PADDING_SAME_UPPER:
    case FEN_DNN_PADDING_SAME_LOWER:
      out = extent * s;
      break;
    case FEN_DNN_PADDING_VALID:
      out = k + (extent - 1) * s;
      break;
    case FEN_DNN_PADDING_GENERAL:
      out = k + (extent - 1) * s - *begin - *end;
      break;
    default:
      return 0;
  }
  const int64_t t = k + out - (extent - 1) * s - 2;
  *end = (int32_t)(t >> 1);
  *begin = (int32_t)(t - (t >> 1));
  return out;
}

// The kernel is KH, KW, Cout, Cin; the input, kernel and bias refusals
// share one text.
#define FEN_DNN_CONV2T_SHAPES "fen_dnn_DnnLayerConv2t_init(): '%s' has invalid shapes of a input, output, kernel or bias.\n"
const ConvPrologue kPrologue = {
    FEN_DNN_LOG_SOURCE,
    {"kernel", "weight"},
    {4, 4},
    1,
    2,
    false,
    "fen_dnn_DnnLayerConv2t_parse(): '%s' does not have just one input.\n",
    FEN_DNN_CONV2T_SHAPES,
    "fen_dnn_DnnLayerConv2t_parse(): '%s' has no kernel.\n",
    FEN_DNN_CONV2T_SHAPES,
    FEN_DNN_CONV2T_SHAPES,
    "fen_dnn_DnnLayerConv2t_init(): '%s' failed.\n",
};
#undef FEN_DNN_CONV2T_SHAPES

}  // namespace

void *fen_dnn_create_DnnLayerConv2t(fen_dnn_Env *env) {
  fen_dnn_DnnLayerConv2t *self = (fen_dnn_DnnLayerConv2t *)fen_dnn_Env_malloc(env, (int64_t)sizeof(fen_dnn_DnnLayerConv2t));
  if (!self) return NULL;
  self->env = env;
  setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerConv2t(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnLayerConv2t_cleanup);
}

const char *fen_dnn_DnnLayerConv2t_getDefaultParams(void) {
  return "{'padding': 'valid', 'pads': 0, 'strides': 1, 'has_relu': false, 'relu_max_value': -1.0}";
}

fen_dnn_Result fen_dnn_DnnLayerConv2t_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerConv2t *self = (fen_dnn_DnnLayerConv2t *)object;
  setDefaults(self);
  self->layer = layer;
  const char *name = fullNameOf(layer);
  int32_t cout = 0;
  fen_dnn_Result ret = readConvPrologue(self, layer, kPrologue, &cout);
  if (ret) return ret;
  const fen_dnn_Tensor *in = self->input, *k = self->kernel;
  const int64_t oh = axisExtent(self->padding, in->shape[1], k->shape[0], self->strides[0], &self->pads[0], &self->pads[2]);
  const int64_t ow = axisExtent(self->padding, in->shape[2], k->shape[1], self->strides[1], &self->pads[1], &self->pads[3]);
  const int32_t shape[4] = {in->shape[0], extentOf(oh), extentOf(ow), cout};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, kPrologue.failed, name);
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const fen_dnn_Tensor *out = self->output;
  return fen_dnn_DnnLayer_setOps(layer, opsOf({2, k->num, out->shape[0], out->shape[1], out->shape[2]}));
}

fen_dnn_Result fen_dnn_DnnLayerConv2t_cleanup(void *object) {
  setDefaults((fen_dnn_DnnLayerConv2t *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerConv2t_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                    const char *format) {
  fen_dnn_DnnLayerConv2t *self = (fen_dnn_DnnLayerConv2t *)object;
  if (!self || !optimized || !weight_name || !format) return FEN_DNN_ERROR_PARAM;
  const int32_t dtype = isFloat16(format) ? FEN_DNN_DTYPE_FLOAT16 : FEN_DNN_DTYPE_FLOAT32;
  if (strcmp(weight_name, "bias") == 0) {
    static const char *const names[] = {"float32", "float32_k", "float16", "float16_k", NULL};
    return self->bias && oneOf(format, names) ? shareAs(optimized, self->bias, dtype) : FEN_DNN_ERROR_UNSUPPORTED;
  }
  const fen_dnn_Tensor *kernel = self->kernel;
  if ((strcmp(weight_name, "kernel") != 0 && strcmp(weight_name, "weight") != 0) || !kernel) return FEN_DNN_ERROR_UNSUPPORTED;
  static const char *const shared[] = {"float32", "float32_hwck", "float16", "float16_hwck", NULL};
  if (oneOf(format, shared)) return shareAs(optimized, kernel, dtype);
  static const int32_t ckhw[4] = {3, 2, 0, 1}, chwk[4] = {3, 0, 1, 2};
  if (strncmp(format, "float32", 7) != 0 && !isFloat16(format)) return FEN_DNN_ERROR_UNSUPPORTED;
  if (strcmp(format + 7, "_ckhw") == 0) return addTransposed(optimized, kernel, ckhw, 4, dtype == FEN_DNN_DTYPE_FLOAT16);
  if (strcmp(format + 7, "_chwk") == 0) return addTransposed(optimized, kernel, chwk, 4, dtype == FEN_DNN_DTYPE_FLOAT16);
  return FEN_DNN_ERROR_UNSUPPORTED;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_conv2t = {
    fen_dnn_create_DnnLayerConv2t, fen_dnn_destroy_DnnLayerConv2t, fen_dnn_DnnLayerConv2t_getDefaultParams,
    fen_dnn_DnnLayerConv2t_init,   fen_dnn_DnnLayerConv2t_cleanup, fen_dnn_DnnLayerConv2t_optimizeWeight};
