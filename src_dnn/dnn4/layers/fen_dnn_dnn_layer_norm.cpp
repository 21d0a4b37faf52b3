// "batch_norm", "instance_norm", "normalize" and "lrn". Each type's lines
// name its own source.
#include <math.h>

#include "fen_dnn_dnn_layers_norm.h"

using fen_dnn_layers::channelWeight;
using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::logFrom;
using fen_dnn_layers::nameOf;

namespace {

const char kBatchSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_batch_norm";
const char kInstanceSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_instance_norm";
const char kNormalizeSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_normalize";
const char kLrnSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_lrn";

// Output 0 as the input; false (after the count message) without one input.
fen_dnn_Result enableSame(fen_dnn_DnnLayer *layer, fen_dnn_Tensor **input, fen_dnn_Tensor **output) {
  *input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!*input || (*input)->rank < 1) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, (*input)->rank, (*input)->shape);
  *output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return ret;
}

void freeArrays(fen_dnn_Env *env, float **a, float **b) {
  if (a && *a) fen_dnn_Env_free(env, *a);
  if (b && *b) fen_dnn_Env_free(env, *b);
  if (a) *a = NULL;
  if (b) *b = NULL;
}

}  // namespace

// ---- batch_norm ----

void *fen_dnn_create_DnnLayerBatchNorm(fen_dnn_Env *env) {
  fen_dnn_DnnLayerBatchNorm *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerBatchNorm>(env, kBatchSource);
  if (self) self->epsilon = 0.001f;
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnLayerBatchNorm(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerBatchNorm_cleanup);
}
const char *fen_dnn_DnnLayerBatchNorm_getDefaultParams(void) { return "{'epsilon': 0.001}"; }

fen_dnn_Result fen_dnn_DnnLayerBatchNorm_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerBatchNorm *self = (fen_dnn_DnnLayerBatchNorm *)object;
  fen_dnn_DnnLayerBatchNorm_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    logFrom(self->env, kBatchSource, "fen_dnn_DnnLayerBatchNorm_init(): %s does not have just one input.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->epsilon = (float)fen_dnn_Param_getReal(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "epsilon"));
  self->gamma = fen_dnn_DnnLayer_findWeight(layer, "gamma");
  self->beta = fen_dnn_DnnLayer_findWeight(layer, "beta");
  self->moving_mean = fen_dnn_DnnLayer_findWeight(layer, "moving_mean");
  self->moving_variance = fen_dnn_DnnLayer_findWeight(layer, "moving_variance");
  if (!self->moving_mean || !self->moving_variance) {
    logFrom(self->env, kBatchSource, "fen_dnn_DnnLayerBatchNorm_init(): %s does not have weights moving_mean or moving variance.\n",
            nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = enableSame(layer, &self->input, &self->output);
  if (!self->output) return ret | FEN_DNN_ERROR_STATE;
  const int32_t c = self->channels = self->input->shape[self->input->rank - 1];
  self->positions = fen_dnn_layers::extentOf(c ? self->output->num / c : 0);
  ret |= fen_dnn_DnnLayer_setOps(layer, 2 * self->input->num);
  self->scaling = (float *)fen_dnn_Env_malloc(self->env, (int64_t)c * 4);
  self->bias = (float *)fen_dnn_Env_malloc(self->env, (int64_t)c * 4);
  if (NULL == self->scaling || NULL == self->bias) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, kBatchSource, __LINE__);
    fen_dnn_Env_endLog(self->env, "'%s' causes '%s'.\n", "NULL == self->scaling || NULL == self->bias", "return FEN_DNN_ERROR_MALLOC");
    return ret | FEN_DNN_ERROR_MALLOC;
  }
  fen_dnn_Tensor *const weights[4] = {self->gamma, self->beta, self->moving_mean, self->moving_variance};
  const char *const names[4] = {"gamma", "beta", "moving_mean", "moving_variance"};
  for (int32_t k = 0; k < 4; ++k) {
    if (!weights[k]) continue;
    ret |= fen_dnn_Tensor_loadLazy(weights[k]);
    // Float32 values, C of them along the first axis.
    if (weights[k]->dtype != FEN_DNN_DTYPE_FLOAT32 || weights[k]->rank < 1 || weights[k]->shape[0] != c || weights[k]->num != c) {
      logFrom(self->env, kBatchSource,
              "fen_dnn_DnnLayerBatchNorm_init(): The number of %s weight values is different from the number of channels.\n", names[k]);
      return ret | FEN_DNN_ERROR_STATE;
    }
  }
  if (ret) return ret;
  const float e = self->epsilon > 0.0f ? self->epsilon : 0.001f;
  const float *g = self->gamma ? (const float *)self->gamma->data : NULL, *b = self->beta ? (const float *)self->beta->data : NULL;
  const float *mean = (const float *)self->moving_mean->data, *var = (const float *)self->moving_variance->data;
  for (int32_t i = 0; i < c; ++i) {
    const float s = (float)sqrt((double)e + (double)var[i]) / (g ? g[i] : 1.0f);
    self->scaling[i] = 1.0f / s;
    self->bias[i] = (b ? b[i] : 0.0f) - mean[i] / s;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerBatchNorm_cleanup(void *object) {
  fen_dnn_DnnLayerBatchNorm *self = (fen_dnn_DnnLayerBatchNorm *)object;
  freeArrays(self->env, &self->scaling, &self->bias);
  fen_dnn_layers::resetObject(self);
  self->epsilon = 0.001f;
  return FEN_DNN_OK;
}

// ---- instance_norm ----

void *fen_dnn_create_DnnLayerInstanceNorm(fen_dnn_Env *env) {
  fen_dnn_DnnLayerInstanceNorm *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerInstanceNorm>(env, kInstanceSource);
  if (self) self->epsilon = 0.001f;
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnLayerInstanceNorm(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerInstanceNorm_cleanup);
}
const char *fen_dnn_DnnLayerInstanceNorm_getDefaultParams(void) { return "{'epsilon': 0.001}"; }

fen_dnn_Result fen_dnn_DnnLayerInstanceNorm_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerInstanceNorm *self = (fen_dnn_DnnLayerInstanceNorm *)object;
  fen_dnn_DnnLayerInstanceNorm_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    logFrom(self->env, kInstanceSource, "fen_dnn_DnnLayerInstanceNorm_init(): %s does not have one input.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->epsilon = (float)fen_dnn_Param_getReal(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "epsilon"));
  if (!(self->epsilon > 0.0f)) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_WARN, NULL, kInstanceSource, __LINE__);
    fen_dnn_Env_endLog(self->env, "The parameter 'epsilon' has invalid value in the layer '%s'. 0.001 is used instead.\n", nameOf(layer));
    self->epsilon = 0.001f;
  }
  self->gamma = fen_dnn_DnnLayer_findWeight(layer, "gamma");
  self->beta = fen_dnn_DnnLayer_findWeight(layer, "beta");
  fen_dnn_Result ret = enableSame(layer, &self->input, &self->output);
  if (!self->output) return ret | FEN_DNN_ERROR_STATE;
  const int32_t c = self->input->shape[self->input->rank - 1];
  if (!channelWeight(self->beta, c) || !channelWeight(self->gamma, c)) {
    logFrom(self->env, kInstanceSource, "fen_dnn_DnnLayerInstanceNorm_parse(): '%s' has invalid shapes of a input, output.\n",
            nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  return ret | fen_dnn_DnnLayer_setOps(layer, 2 * self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerInstanceNorm_cleanup(void *object) {
  fen_dnn_DnnLayerInstanceNorm *self = (fen_dnn_DnnLayerInstanceNorm *)object;
  fen_dnn_layers::resetObject(self);
  self->epsilon = 0.001f;
  return FEN_DNN_OK;
}

// ---- normalize ----

void *fen_dnn_create_DnnLayerNormalize(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerNormalize>(env, kNormalizeSource);
}
fen_dnn_Result fen_dnn_destroy_DnnLayerNormalize(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerNormalize_cleanup);
}

fen_dnn_Result fen_dnn_DnnLayerNormalize_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerNormalize *self = (fen_dnn_DnnLayerNormalize *)object;
  fen_dnn_DnnLayerNormalize_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    logFrom(self->env, kNormalizeSource, "fen_dnn_DnnLayerNormalize_init(): %s does not have just one input.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->gamma = fen_dnn_DnnLayer_findWeight(layer, "gamma");
  fen_dnn_Result ret = enableSame(layer, &self->input, &self->output);
  if (ret || !self->output) {
    logFrom(self->env, kNormalizeSource, "fen_dnn_DnnLayerNormalize_init(): %s failed to enable output.\n", fullNameOf(layer));
    return ret | (self->output ? FEN_DNN_OK : FEN_DNN_ERROR_STATE);
  }
  const int32_t c = self->channels = self->input->shape[self->input->rank - 1];
  self->positions = fen_dnn_layers::extentOf(c ? self->output->num / c : 0);
  if (!channelWeight(self->gamma, c)) {
    logFrom(self->env, kNormalizeSource, "fen_dnn_DnnLayerNormalize_parse(): '%s' has invalid 'gamma'.\n", nameOf(layer));
    return FEN_DNN_ERROR_PARAM;
  }
  self->scaling = (float *)fen_dnn_Env_malloc(self->env, (int64_t)c * 4);
  if (NULL == self->scaling) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, NULL, kNormalizeSource, __LINE__);
    fen_dnn_Env_endLog(self->env, "'%s' causes '%s'.\n", "NULL == self->scaling", "return FEN_DNN_ERROR_MALLOC");
    return FEN_DNN_ERROR_MALLOC;
  }
  return fen_dnn_DnnLayer_setOps(layer, 3 * self->input->num);
}

fen_dnn_Result fen_dnn_DnnLayerNormalize_cleanup(void *object) {
  fen_dnn_DnnLayerNormalize *self = (fen_dnn_DnnLayerNormalize *)object;
  freeArrays(self->env, &self->scaling, NULL);
  fen_dnn_layers::resetObject(self);
  return FEN_DNN_OK;
}

// ---- lrn ----

namespace {

void resetLrn(fen_dnn_DnnLayerLRN *self) {
  fen_dnn_layers::resetObject(self);
  self->alpha = 1e-4f;
  self->beta = 0.75f;
  self->kappa = 2.0f;
  self->local_size = 5;
}

}  // namespace

void *fen_dnn_create_DnnLayerLRN(fen_dnn_Env *env) {
  fen_dnn_DnnLayerLRN *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerLRN>(env, kLrnSource);
  if (self) resetLrn(self);
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnLayerLRN(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerLRN_cleanup);
}
const char *fen_dnn_DnnLayerLRN_getDefaultParams(void) {
  return "{'beta': 0.75, 'alpha': 1e-4, 'kappa': 2.0, 'is_within_ch': False, 'local_size': 5,}";
}

fen_dnn_Result fen_dnn_DnnLayerLRN_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerLRN *self = (fen_dnn_DnnLayerLRN *)object;
  resetLrn(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    logFrom(self->env, kLrnSource, "fen_dnn_DnnLayerLRN_init(): '%s' does not have just one input.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  const fen_dnn_Param *p;
  if ((p = fen_dnn_Params_find(params, "alpha"))) self->alpha = (float)fen_dnn_Param_getReal(p);
  if ((p = fen_dnn_Params_find(params, "beta"))) self->beta = (float)fen_dnn_Param_getReal(p);
  if ((p = fen_dnn_Params_find(params, "kappa"))) self->kappa = (float)fen_dnn_Param_getReal(p);
  if ((p = fen_dnn_Params_find(params, "local_size"))) self->local_size = fen_dnn_Param_getInt32(p);
  if ((p = fen_dnn_Params_find(params, "is_within_ch"))) self->is_within_ch = fen_dnn_Param_getBool(p) ? 1 : 0;
  // The routines divide by the window and index channels by its half: an
  // empty or negative window has no meaning.
  if (self->local_size < 1) {
    logFrom(self->env, kLrnSource, "fen_dnn_DnnLayerLRN_init(): '%s' has invalid local_size %d.\n", nameOf(layer), self->local_size);
    return FEN_DNN_ERROR_PARAM;
  }
  fen_dnn_Result ret = enableSame(layer, &self->input, &self->output);
  if (!self->output) return ret | FEN_DNN_ERROR_STATE;
  const int64_t c = self->input->shape[self->input->rank - 1], n = self->input->shape[0];
  self->positions = fen_dnn_layers::extentOf(c && n ? self->input->num / c / n : 0);
  return ret | fen_dnn_DnnLayer_setOps(layer, fen_dnn_layers::opsOf({self->positions, c, 200}));
}

fen_dnn_Result fen_dnn_DnnLayerLRN_cleanup(void *object) {
  resetLrn((fen_dnn_DnnLayerLRN *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_lrn = {
    fen_dnn_create_DnnLayerLRN, fen_dnn_destroy_DnnLayerLRN, fen_dnn_DnnLayerLRN_getDefaultParams,
    fen_dnn_DnnLayerLRN_init,   fen_dnn_DnnLayerLRN_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_batch_norm = {
    fen_dnn_create_DnnLayerBatchNorm, fen_dnn_destroy_DnnLayerBatchNorm, fen_dnn_DnnLayerBatchNorm_getDefaultParams,
    fen_dnn_DnnLayerBatchNorm_init,   fen_dnn_DnnLayerBatchNorm_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_instance_norm = {
    fen_dnn_create_DnnLayerInstanceNorm, fen_dnn_destroy_DnnLayerInstanceNorm, fen_dnn_DnnLayerInstanceNorm_getDefaultParams,
    fen_dnn_DnnLayerInstanceNorm_init,   fen_dnn_DnnLayerInstanceNorm_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_normalize = {
    fen_dnn_create_DnnLayerNormalize, fen_dnn_destroy_DnnLayerNormalize, fen_dnn_DnnLayerNull_getDefaultParams,
    fen_dnn_DnnLayerNormalize_init,   fen_dnn_DnnLayerNormalize_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
