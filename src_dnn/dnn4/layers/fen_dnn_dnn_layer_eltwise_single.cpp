// The single-input element-wise types: relu, leaky_relu, prelu, elu, clip,
// sigmoid, tanh, exp, sqrt, rsqrt, sin, floor, not, softplus and
// adaptive_unit_scale. Each type's log lines name its own source.
#include "fen_dnn_dnn_layers_eltwise.h"

using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::logFrom;
using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

namespace {

#define SOURCE_OF(type) "src_dnn/dnn4/layers/fen_dnn_dnn_layer_" type

const float kFloatMax = 3.4028235e38f;

// How a type words its input-count refusal.
enum CountText {
  kPlain,       // "fen_dnn_DnnLayer<X>_init(): does not have just one input.\n"
  kFullName,    // "..._init(): %s does not have just one input.\n" (softplus)
  kQuotedName,  // "..._init(): '%s' does not have just one input.\n" (adaptive_unit_scale)
  kParseCount,  // "..._parse(): invalid #inputs %d at %s.\n" (sin, not)
  kInvalid,     // "Invalid #inputs %d at %s (%s).\n" (floor)
};

// How a type declares its output.
struct Kind {
  const char *source;
  const char *x;                       // the type's name in messages
  CountText count_text;
  int32_t ops_per_element;
  bool inplace;
  bool silent_create;                  // create without memory logs nothing
};

// The type objects all hold the layer first, then (for the unary ones
// and prelu) input and output; the others are laid out as their header
// says. The helpers below take the fields by reference.
bool checkCount(fen_dnn_DnnLayer *layer, const Kind &k) {
  const int32_t n = layer->input_num;
  if (n == 1) return true;
  fen_dnn_Env *env = layer->env;
  switch (k.count_text) {
    case kPlain: logFrom(env, k.source, "fen_dnn_DnnLayer%s_init(): does not have just one input.\n", k.x); break;
    case kFullName:
      logFrom(env, k.source, "fen_dnn_DnnLayer%s_init(): %s does not have just one input.\n", k.x, fullNameOf(layer));
      break;
    case kQuotedName:
      logFrom(env, k.source, "fen_dnn_DnnLayer%s_init(): '%s' does not have just one input.\n", k.x, nameOf(layer));
      break;
    case kParseCount: logFrom(env, k.source, "fen_dnn_DnnLayer%s_parse(): invalid #inputs %d at %s.\n", k.x, n, nameOf(layer)); break;
    case kInvalid: logFrom(env, k.source, "Invalid #inputs %d at %s (%s).\n", n, nameOf(layer), typeOf(layer)); break;
  }
  return false;
}

// Output 0 in the input's shape, its ops and the in-place offer.
fen_dnn_Result declare(fen_dnn_DnnLayer *layer, const Kind &k, int32_t dtype, const fen_dnn_Tensor *input, fen_dnn_Tensor **output) {
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, input->rank, input->shape);
  if (ret) return ret;
  *output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret |= fen_dnn_DnnLayer_setOps(layer, (*output)->num * k.ops_per_element);
  if (k.inplace) ret |= fen_dnn_DnnLayer_setInplace(layer, 0, 0, 0);
  return ret;
}

float realParam(fen_dnn_DnnLayer *layer, const char *name) {
  return (float)fen_dnn_Param_getReal(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), name));
}

// The shared create, cleanup and destroy: zero, with the type's initial
// values (Init), the Env kept.
template <class T, const Kind &K, void (*Init)(T *) = nullptr>
fen_dnn_Result cleanupObject(void *object) {
  fen_dnn_layers::resetObject((T *)object);
  if constexpr (Init != nullptr) Init((T *)object);
  return FEN_DNN_OK;
}
template <class T, const Kind &K, void (*Init)(T *) = nullptr>
void *createObject(fen_dnn_Env *env) {
  T *self;
  if (K.silent_create) {
    self = (T *)fen_dnn_Env_malloc(env, (int64_t)sizeof(T));
    if (self) memset(self, 0, sizeof *self), self->env = env;
  } else {
    self = fen_dnn_layers::createObject<T>(env, K.source, strcmp(K.x, "Floor") == 0 ? "!self" : "NULL == self");
  }
  if constexpr (Init != nullptr) {
    if (self) Init(self);
  }
  return self;
}
template <class T, const Kind &K, void (*Init)(T *) = nullptr>
fen_dnn_Result destroyObject(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, cleanupObject<T, K, Init>);
}

#define KIND(name, type, x, text, ops, inplace, silent) \
  const Kind name = {SOURCE_OF(type), x, text, ops, inplace, silent}
KIND(kRelu, "relu", "Relu", kPlain, 1, true, false);
KIND(kLeakyRelu, "leaky_relu", "LeakyRelu", kPlain, 1, true, false);
KIND(kPrelu, "prelu", "Prelu", kPlain, 1, true, true);
KIND(kElu, "elu", "Elu", kPlain, 100, true, true);
KIND(kClip, "clip", "Clip", kPlain, 2, true, false);
KIND(kSigmoid, "sigmoid", "Sigmoid", kPlain, 100, false, false);
KIND(kTanh, "tanh", "Tanh", kPlain, 100, false, true);
KIND(kExp, "exp", "Exp", kPlain, 100, false, false);
KIND(kSqrt, "sqrt", "Sqrt", kPlain, 100, false, false);
KIND(kRsqrt, "rsqrt", "Rsqrt", kPlain, 1, true, true);
KIND(kSin, "sin", "Sin", kParseCount, 1, false, false);
KIND(kFloor, "floor", "Floor", kInvalid, 1, true, false);
KIND(kNot, "not", "Not", kParseCount, 1, false, false);
KIND(kSoftplus, "softplus", "Softplus", kFullName, 201, false, false);
KIND(kAdaptiveUnitScale, "adaptive_unit_scale", "AdaptiveUnitScale", kQuotedName, 2, false, false);
#undef KIND

// ---- the parameterless types: sigmoid, tanh, exp, sqrt, rsqrt, softplus;
// sin and not word a failed enable; floor and not choose the dtype ----
template <const Kind &K>
fen_dnn_Result unaryInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerUnary *self = (fen_dnn_DnnLayerUnary *)object;
  cleanupObject<fen_dnn_DnnLayerUnary, K>(self);
  self->layer = layer;
  if (!checkCount(layer, K)) return FEN_DNN_ERROR_STATE;
  if (!(self->input = fen_dnn_DnnLayer_getInput(layer, 0))) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = FEN_DNN_OK;
  int32_t dtype = FEN_DNN_DTYPE_GENERIC;
  if (&K == &kNot) {
    ret = fen_dnn_DnnLayer_setInputDType(layer, 0, FEN_DNN_DTYPE_UINT8);
    dtype = FEN_DNN_DTYPE_UINT8;
  } else if (&K == &kFloor) {
    dtype = self->input->dtype;
    if (dtype != FEN_DNN_DTYPE_FLOAT32 && dtype != FEN_DNN_DTYPE_GENERIC) {
      logFrom(self->env, K.source, "Unsupported floor dtype: %s\n", fen_dnn_DTypeToText(dtype));
      return FEN_DNN_ERROR_UNSUPPORTED;
    }
  }
  if (!ret) ret = declare(layer, K, dtype, self->input, &self->output);
  if (self->output) return ret;
  if (&K == &kSin || &K == &kNot)
    logFrom(self->env, K.source, "fen_dnn_DnnLayer%s_parse(): failed to enable an output at %s.\n", K.x, nameOf(layer));
  else if (&K == &kFloor)
    logFrom(self->env, K.source, "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
  return ret;
}

// ---- relu ----
void initRelu(fen_dnn_DnnLayerRelu *self) { self->max_value = -1.0f; }
fen_dnn_Result reluInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerRelu *self = (fen_dnn_DnnLayerRelu *)object;
  cleanupObject<fen_dnn_DnnLayerRelu, kRelu, initRelu>(self);
  self->layer = layer;
  if (!checkCount(layer, kRelu) || !(self->input = fen_dnn_DnnLayer_getInput(layer, 0))) return FEN_DNN_ERROR_STATE;
  self->max_value = realParam(layer, "max_value");
  fen_dnn_Result ret = declare(layer, kRelu, FEN_DNN_DTYPE_GENERIC, self->input, &self->output);
  if (!self->output) return ret;
  if (self->max_value > 0.0f) ret |= fen_dnn_DnnLayer_setOps(layer, 2 * self->output->num);
  self->output->has_minv = 1;
  self->output->minv = 0.0f;
  if (self->max_value > 0.0f) self->output->has_maxv = 1, self->output->maxv = self->max_value;
  return ret;
}

// ---- leaky_relu and elu: an alpha ----
fen_dnn_Result leakyReluInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerLeakyRelu *self = (fen_dnn_DnnLayerLeakyRelu *)object;
  cleanupObject<fen_dnn_DnnLayerLeakyRelu, kLeakyRelu>(self);
  self->layer = layer;
  if (!checkCount(layer, kLeakyRelu) || !(self->input = fen_dnn_DnnLayer_getInput(layer, 0))) return FEN_DNN_ERROR_STATE;
  self->alpha = realParam(layer, "alpha");
  return declare(layer, kLeakyRelu, FEN_DNN_DTYPE_GENERIC, self->input, &self->output);
}

void initElu(fen_dnn_DnnLayerElu *self) { self->alpha = 1.0f; }
fen_dnn_Result eluInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerElu *self = (fen_dnn_DnnLayerElu *)object;
  cleanupObject<fen_dnn_DnnLayerElu, kElu, initElu>(self);
  self->layer = layer;
  if (!checkCount(layer, kElu) || !(self->input = fen_dnn_DnnLayer_getInput(layer, 0))) return FEN_DNN_ERROR_STATE;
  self->alpha = realParam(layer, "alpha");
  fen_dnn_Result ret = declare(layer, kElu, FEN_DNN_DTYPE_GENERIC, self->input, &self->output);
  if (self->output) return ret;
  logFrom(self->env, kElu.source, "fen_dnn_DnnLayerElu_init(): %s failed to enable output.\n", fullNameOf(layer));
  return FEN_DNN_ERROR_STATE;
}

// ---- clip: reals, or the texts 'inf' and '-inf' ----
bool clipBound(fen_dnn_DnnLayer *layer, const char *name, const char *infinity, float value_of_text, float *out) {
  const fen_dnn_Param *p = fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), name);
  const int32_t type = fen_dnn_Param_getType(p);
  if (type == FEN_DNN_PARAM_REAL) {
    *out = (float)fen_dnn_Param_getReal(p);
    return true;
  }
  const char *text = type == FEN_DNN_PARAM_TEXT ? fen_dnn_Param_getText(p) : NULL;
  if (!text || strcmp(text, infinity) != 0) return false;
  *out = value_of_text;
  return true;
}

fen_dnn_Result clipInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerClip *self = (fen_dnn_DnnLayerClip *)object;
  cleanupObject<fen_dnn_DnnLayerClip, kClip>(self);
  self->layer = layer;
  if (!checkCount(layer, kClip) || !(self->input = fen_dnn_DnnLayer_getInput(layer, 0))) return FEN_DNN_ERROR_STATE;
  if (!clipBound(layer, "max_value", "inf", kFloatMax, &self->max_value)) {
    logFrom(self->env, kClip.source, "fen_dnn_DnnLayerClip_init(): max_value isn't a real value or 'inf'\n");
    return FEN_DNN_ERROR_STATE;
  }
  if (!clipBound(layer, "min_value", "-inf", -kFloatMax, &self->min_value)) {
    logFrom(self->env, kClip.source, "fen_dnn_DnnLayerClip_init(): min_value isn't a real value or '-inf'\n");
    return FEN_DNN_ERROR_STATE;
  }
  if (self->min_value > self->max_value) {
    logFrom(self->env, kClip.source, "fen_dnn_DnnLayerClip_init(): min_value must be lower than max_value\n");
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = declare(layer, kClip, FEN_DNN_DTYPE_GENERIC, self->input, &self->output);
  if (!self->output) return ret;
  self->output->has_minv = self->output->has_maxv = 1;
  self->output->minv = self->min_value;
  self->output->maxv = self->max_value;
  return ret;
}

// ---- prelu: the "alpha" weight must broadcast to the input ----
fen_dnn_Result preluInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerPrelu *self = (fen_dnn_DnnLayerPrelu *)object;
  cleanupObject<fen_dnn_DnnLayerPrelu, kPrelu>(self);
  self->layer = layer;
  if (!checkCount(layer, kPrelu) || !(self->input = fen_dnn_DnnLayer_getInput(layer, 0))) return FEN_DNN_ERROR_STATE;
  self->alpha = fen_dnn_DnnLayer_findWeight(layer, "alpha");
  // Without an alpha the routine would have nothing to scale by.
  if (!self->alpha || !fen_dnn_Tensor_canBroadcast(self->alpha, self->input->rank, self->input->shape)) {
    logFrom(self->env, kPrelu.source, "fen_dnn_DnnLayerPrelu_init(): weight %s.alpha is invalid.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = declare(layer, kPrelu, FEN_DNN_DTYPE_GENERIC, self->input, &self->output);
  if (!self->output)
    logFrom(self->env, kPrelu.source, "fen_dnn_DnnLayerPrelu_init(): %s failed to enable output.\n", fullNameOf(layer));
  return ret;
}

// ---- adaptive_unit_scale ----
fen_dnn_Result adaptiveUnitScaleInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerAdaptiveUnitScale *self = (fen_dnn_DnnLayerAdaptiveUnitScale *)object;
  cleanupObject<fen_dnn_DnnLayerAdaptiveUnitScale, kAdaptiveUnitScale>(self);
  self->layer = layer;
  if (!checkCount(layer, kAdaptiveUnitScale) || !(self->input = fen_dnn_DnnLayer_getInput(layer, 0))) return FEN_DNN_ERROR_STATE;
  self->unit = 150.0f;
  fen_dnn_Result ret = declare(layer, kAdaptiveUnitScale, FEN_DNN_DTYPE_GENERIC, self->input, &self->output);
  if (!self->output)
    logFrom(self->env, kAdaptiveUnitScale.source, "fen_dnn_DnnLayerAdaptiveUnitScale_init(): %s failed to enable output.\n",
             fullNameOf(layer));
  return ret;
}

const char *reluDefaults(void) { return "{'max_value': -1.0}"; }
const char *leakyReluDefaults(void) { return "{'alpha': 0.3}"; }
const char *eluDefaults(void) { return "{'alpha': 1.0}"; }
const char *clipDefaults(void) {
  return "{'max_value': {'default': 'inf', 'type': 'number'}, 'min_value': {'default': '-inf', 'type': 'number'}}";
}

}  // namespace

#define RECORD(name, T, K, defaults, init, ...)                                                                      \
  const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_##name = {createObject<T, K, ##__VA_ARGS__>,                          \
                                                        destroyObject<T, K, ##__VA_ARGS__>, defaults, init,          \
                                                        cleanupObject<T, K, ##__VA_ARGS__>,                          \
                                                        fen_dnn_DnnLayerNull_optimizeWeight}
RECORD(relu, fen_dnn_DnnLayerRelu, kRelu, reluDefaults, reluInit, initRelu);
RECORD(leaky_relu, fen_dnn_DnnLayerLeakyRelu, kLeakyRelu, leakyReluDefaults, leakyReluInit);
RECORD(prelu, fen_dnn_DnnLayerPrelu, kPrelu, fen_dnn_DnnLayerNull_getDefaultParams, preluInit);
RECORD(elu, fen_dnn_DnnLayerElu, kElu, eluDefaults, eluInit, initElu);
RECORD(clip, fen_dnn_DnnLayerClip, kClip, clipDefaults, clipInit);
RECORD(sigmoid, fen_dnn_DnnLayerUnary, kSigmoid, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kSigmoid>);
RECORD(tanh, fen_dnn_DnnLayerUnary, kTanh, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kTanh>);
RECORD(exp, fen_dnn_DnnLayerUnary, kExp, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kExp>);
RECORD(sqrt, fen_dnn_DnnLayerUnary, kSqrt, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kSqrt>);
RECORD(rsqrt, fen_dnn_DnnLayerUnary, kRsqrt, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kRsqrt>);
RECORD(sin, fen_dnn_DnnLayerUnary, kSin, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kSin>);
RECORD(floor, fen_dnn_DnnLayerUnary, kFloor, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kFloor>);
// "not" is an operator name in C++: that record is spelled out.
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_not = {
    createObject<fen_dnn_DnnLayerUnary, kNot>, destroyObject<fen_dnn_DnnLayerUnary, kNot>, fen_dnn_DnnLayerNull_getDefaultParams,
    unaryInit<kNot>, cleanupObject<fen_dnn_DnnLayerUnary, kNot>, fen_dnn_DnnLayerNull_optimizeWeight};
RECORD(softplus, fen_dnn_DnnLayerUnary, kSoftplus, fen_dnn_DnnLayerNull_getDefaultParams, unaryInit<kSoftplus>);
RECORD(adaptive_unit_scale, fen_dnn_DnnLayerAdaptiveUnitScale, kAdaptiveUnitScale, fen_dnn_DnnLayerNull_getDefaultParams,
       adaptiveUnitScaleInit);
#undef RECORD
