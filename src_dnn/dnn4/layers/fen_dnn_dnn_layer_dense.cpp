// "dense": N, Cin times Cin, Cout, plus an optional bias and fused ReLU.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_dense"
#include "fen_dnn_dnn_layer_conv_tool.h"

using namespace fen_dnn_layers;

namespace {

void setDefaults(fen_dnn_DnnLayerDense *self) {
  self->layer = NULL;
  self->has_relu = 0;
  self->relu_max_value = -1.0f;
  self->input = self->output = self->kernel = self->bias = NULL;
}

const int32_t kBlocks32[] = {32, 16, 8, 4, 1};

// Cin Cout values: per block of output channels, per input channel, the
// block's values.
fen_dnn_Result addKck32(const fen_dnn_Tensor *kernel, fen_dnn_Tensors *set) {
  const float *src = floatData(kernel);
  if (!src) return FEN_DNN_ERROR_UNSUPPORTED;
  const int32_t cin = kernel->shape[0], cout = kernel->shape[1];
  fen_dnn_Tensor *dst = fen_dnn_Tensors_add(set);
  const int32_t shape[1] = {extentOf(cin, cout)};
  if (!dst || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_FLOAT32, 1, shape)) return FEN_DNN_ERROR_MALLOC;
  float *out = (float *)dst->data;
  return forEachBlock(cout, kBlocks32, 5, [&](int32_t b, int32_t w) -> fen_dnn_Result {
    for (int32_t c = 0; c < cin; ++c) memcpy(out + (int64_t)b * cin + (int64_t)c * w, src + (int64_t)c * cout + b, sizeof(float) * (size_t)w);
    return FEN_DNN_OK;
  });
}

}  // namespace

void *fen_dnn_create_DnnLayerDense(fen_dnn_Env *env) {
  fen_dnn_DnnLayerDense *self = createObject<fen_dnn_DnnLayerDense>(env, FEN_DNN_LOG_SOURCE);
  if (self) setDefaults(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerDense(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnLayerDense_cleanup);
}

const char *fen_dnn_DnnLayerDense_getDefaultParams(void) { return "{'has_relu': false, 'relu_max_value': -1.0}"; }

fen_dnn_Result fen_dnn_DnnLayerDense_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerDense *self = (fen_dnn_DnnLayerDense *)object;
  setDefaults(self);
  self->layer = layer;
  const char *name = fullNameOf(layer);
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerDense_init(): layer %s does not have just one input.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 2) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerDense_init(): input rank of layer %s is not 2.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  readRelu(layer, &self->has_relu, &self->relu_max_value);
  self->kernel = fen_dnn_DnnLayer_findWeight(layer, "kernel");
  if (!self->kernel) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerDense_init(): '%s' has no kernel.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  // The routines read a Cin x Cout matrix: another rank is refused too.
  if (self->kernel->rank != 2 || self->kernel->shape[0] != self->input->shape[1]) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerDense_init(): input and kernel shapes are not inconsistent at %s.\n",
                name);
    return FEN_DNN_ERROR_STATE;
  }
  const int32_t cout = self->kernel->shape[1];
  self->bias = fen_dnn_DnnLayer_findWeight(layer, "bias");
  if (self->bias && (self->bias->rank != 1 || self->bias->shape[0] != cout)) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR,
                "fen_dnn_DnnLayerDense_init(): 'kernel and bias shapes are not inconsistent at %s.\n", name);
    return FEN_DNN_ERROR_STATE;
  }
  const int32_t shape[2] = {self->input->shape[0], cout};
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 2, shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret = fen_dnn_DnnLayer_setOps(layer, opsOf({2, shape[0], self->kernel->num}));
  markReluBounds(self->output, self->has_relu, self->relu_max_value);
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerDense_cleanup(void *object) {
  setDefaults((fen_dnn_DnnLayerDense *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerDense_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                   const char *format) {
  fen_dnn_DnnLayerDense *self = (fen_dnn_DnnLayerDense *)object;
  if (!self || !optimized || !weight_name || !format) return FEN_DNN_ERROR_PARAM;
  const int32_t dtype = isFloat16(format) ? FEN_DNN_DTYPE_FLOAT16 : FEN_DNN_DTYPE_FLOAT32;
  if (strcmp(weight_name, "bias") == 0) {
    static const char *const names[] = {"float32", "float32_k", "float16", "float16_k", NULL};
    if (!oneOf(format, names)) return FEN_DNN_ERROR_UNSUPPORTED;
    return self->bias ? shareAs(optimized, self->bias, dtype) : FEN_DNN_OK;  // no bias: no tensor
  }
  const fen_dnn_Tensor *kernel = self->kernel;
  if (strcmp(weight_name, "kernel") != 0 || !kernel) return FEN_DNN_ERROR_UNSUPPORTED;
  static const char *const shared[] = {"float32", "float32_ck", "float16", "float16_ck", NULL};
  if (oneOf(format, shared)) return shareAs(optimized, kernel, dtype);
  if (strcmp(format, "float32_kc") == 0) {
    static const int32_t perm[2] = {1, 0};
    return addTransposed(optimized, kernel, perm, 2, false);
  }
  if (strcmp(format, "float32_kck32") == 0) return addKck32(kernel, optimized);
  if (strcmp(format, "float32_ck32s") == 0) {
    const int32_t outer[1] = {kernel->shape[0]};
    return addLastAxisBlocks(optimized, kernel, kBlocks32, 5, 2, outer);
  }
  // Per-channel asymmetric with dither, along Cout.
  const int32_t qmode = FEN_DNN_QMODE_PER_CHANNEL_ASYMMETRIC | FEN_DNN_QMODE_DITHER;
  if (strcmp(format, "qint8_ck_ksep") == 0) {
    fen_dnn_Tensor *dst = fen_dnn_Tensors_add(optimized);
    if (!dst || !floatData(kernel) || fen_dnn_Tensor_format(dst, FEN_DNN_DTYPE_QINT8, 2, kernel->shape)) return FEN_DNN_ERROR_MALLOC;
    return quantiseInto(dst, kernel, qmode, 1, NULL) ? FEN_DNN_ERROR_MALLOC : FEN_DNN_OK;
  }
  if (strcmp(format, "qint8_ck64c4_kseps") == 0)
    return fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC4s(optimized, kernel, 64, 8, FEN_DNN_DTYPE_QINT8, qmode);
  if (strcmp(format, "qint8_ck32c4_kseps") == 0)
    return fen_dnn_DnnLayerConv2Tool_optimizeKernelHWCKxC4s(optimized, kernel, 32, 8, FEN_DNN_DTYPE_QINT8, qmode);
  return FEN_DNN_ERROR_UNSUPPORTED;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_dense = {
    fen_dnn_create_DnnLayerDense, fen_dnn_destroy_DnnLayerDense, fen_dnn_DnnLayerDense_getDefaultParams,
    fen_dnn_DnnLayerDense_init,   fen_dnn_DnnLayerDense_cleanup, fen_dnn_DnnLayerDense_optimizeWeight};
