// The multi-input element-wise types: add, sub, mul, div, pow, equal,
// greater and where. Each type's log lines name its own source.
#include "fen_dnn_dnn_layers_eltwise.h"

using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::logFrom;
using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;

namespace {

#define SOURCE_OF(type) "src_dnn/dnn4/layers/fen_dnn_dnn_layer_" type

// What create, cleanup and destroy do for every type: zero, with the
// type's initial values (Init), the Env kept.
template <class T, void (*Init)(T *) = nullptr>
fen_dnn_Result cleanupObject(void *object) {
  fen_dnn_layers::resetObject((T *)object);
  if constexpr (Init != nullptr) Init((T *)object);
  return FEN_DNN_OK;
}
template <class T, void (*Init)(T *) = nullptr>
void *createObject(fen_dnn_Env *env, const char *source, const char *cond_text = "NULL == self") {
  T *self = fen_dnn_layers::createObject<T>(env, source, cond_text);
  if constexpr (Init != nullptr) {
    if (self) Init(self);
  }
  return self;
}
template <class T, void (*Init)(T *) = nullptr>
fen_dnn_Result destroyObject(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, cleanupObject<T, Init>);
}

// The output shape of inputs[0..n): input 0's when every input has it
// (*broadcast 0); else the broadcast shape (*broadcast 1); false when the
// shapes do not broadcast. chained compares each input with the one
// before it instead of input 0 (where).
bool outputShape(fen_dnn_Tensor *const *inputs, int32_t n, bool chained, int32_t *broadcast, int32_t *rank, int32_t *shape) {
  bool same = true;
  for (int32_t i = 1; i < n; ++i) {
    const fen_dnn_Tensor *ref = inputs[chained ? i - 1 : 0];
    same = same && fen_dnn_Tensor_isShapeOf(inputs[i], ref->rank, ref->shape);
  }
  *broadcast = same ? 0 : 1;
  if (same) {
    *rank = inputs[0]->rank;
    memcpy(shape, inputs[0]->shape, sizeof(int32_t) * 8);
    return true;
  }
  memset(shape, 0, sizeof(int32_t) * 8);
  return fen_dnn_Tensor_areBroadcastable(inputs, n, rank, shape) != 0;
}

// The inputs, NULL-free; false when one is missing.
bool takeInputs(fen_dnn_DnnLayer *layer, fen_dnn_Tensor **inputs, int32_t n) {
  for (int32_t i = 0; i < n; ++i)
    if (!(inputs[i] = fen_dnn_DnnLayer_getInput(layer, i))) return false;
  return true;
}

// enableOutput, the output kept, the ops, and the in-place offer unless
// broadcasting (inplace_of < 0: never).
fen_dnn_Result declare(fen_dnn_DnnLayer *layer, int32_t dtype, int32_t rank, const int32_t *shape, int32_t ops_per_element,
                       int32_t broadcast, int32_t inplace_of, fen_dnn_Tensor **output) {
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, rank, shape);
  if (ret) return ret;
  *output = fen_dnn_DnnLayer_getOutput(layer, 0);
  ret |= fen_dnn_DnnLayer_setOps(layer, (*output)->num * ops_per_element);
  if (!broadcast && inplace_of >= 0) ret |= fen_dnn_DnnLayer_setInplace(layer, inplace_of, 0, 0);
  return ret;
}

// Output elements of dtype's size that fit in the output's bytes.
int32_t elementsOf(const fen_dnn_Tensor *output, int32_t dtype) {
  const int32_t size = fen_dnn_DType_getSize(dtype);
  return size ? (int32_t)(output->size / size) : 0;
}

// What a two-input type checks first: the count, then the shapes; the
// caller words the refusal.
enum Fit { kFits, kBadCount, kBadShapes };
Fit twoInputs(fen_dnn_DnnLayer *layer, fen_dnn_Tensor **in, int32_t *broadcast, int32_t *rank, int32_t *shape) {
  if (layer->input_num != 2 || !takeInputs(layer, in, 2)) return kBadCount;
  return outputShape(in, 2, false, broadcast, rank, shape) ? kFits : kBadShapes;
}

float realParam(fen_dnn_DnnLayer *layer, const char *name) {
  return (float)fen_dnn_Param_getReal(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), name));
}

// ---- add ----
void initAdd(fen_dnn_DnnLayerAdd *self) { self->relu_max_value = -1.0f; }

fen_dnn_Result addInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerAdd *self = (fen_dnn_DnnLayerAdd *)object;
  cleanupObject<fen_dnn_DnnLayerAdd, initAdd>(self);
  self->layer = layer;
  const int32_t n = layer->input_num;
  if (n < 2 || n > 8) {
    logFrom(self->env, SOURCE_OF("add"), "fen_dnn_DnnLayerAdd_init(): %s has invalid inputs. \n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  if (!takeInputs(layer, self->inputs, n)) return FEN_DNN_ERROR_STATE;
  int32_t rank = 0, shape[8];
  if (!outputShape(self->inputs, n, false, &self->broadcast, &rank, shape)) {
    logFrom(self->env, SOURCE_OF("add"), "fen_dnn_DnnLayerAdd_init(): %s has inputs of invalid shapes.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->has_relu = fen_dnn_Param_getBool(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "has_relu")) ? 1 : 0;
  self->relu_max_value = realParam(layer, "relu_max_value");
  fen_dnn_Result ret =
      declare(layer, FEN_DNN_DTYPE_GENERIC, rank, shape, n - 1, self->broadcast, 0, &self->output);
  if (!self->output) return ret;
  fen_dnn_Tensor *out = self->output;
  int32_t has_min = 1, has_max = 1;
  float lo = 0.0f, hi = 0.0f;
  for (int32_t i = 0; i < n; ++i) {
    has_min &= self->inputs[i]->has_minv;
    has_max &= self->inputs[i]->has_maxv;
    lo += self->inputs[i]->minv;
    hi += self->inputs[i]->maxv;
  }
  if (has_min) out->has_minv = 1, out->minv = lo;
  if (has_max) out->has_maxv = 1, out->maxv = hi;
  if (self->has_relu) {
    out->has_minv = 1;
    out->minv = 0.0f;
    if (self->relu_max_value > 0.0f) out->has_maxv = 1, out->maxv = self->relu_max_value;
  }
  return ret;
}

// ---- sub and div ----
template <bool kSub>
fen_dnn_Result subDivInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSub *self = (fen_dnn_DnnLayerSub *)object;
  cleanupObject<fen_dnn_DnnLayerSub>(self);
  self->layer = layer;
  const char *source = kSub ? SOURCE_OF("sub") : SOURCE_OF("div");
  const char *x = kSub ? "Sub" : "Div";
  fen_dnn_Tensor *in[2];
  int32_t rank = 0, shape[8];
  const Fit fit = twoInputs(layer, in, &self->broadcast, &rank, shape);
  if (fit != kFits) {
    logFrom(self->env, source, fit == kBadCount ? "fen_dnn_DnnLayer%s_init(): %s has invalid inputs. \n"
                                                : "fen_dnn_DnnLayer%s_init(): %s has inputs of invalid shapes.\n",
            x, fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input0 = in[0];
  self->input1 = in[1];
  const int32_t dtype = kSub ? FEN_DNN_DTYPE_GENERIC : in[0]->dtype;
  fen_dnn_Result ret = declare(layer, dtype, rank, shape, 1, self->broadcast, 0, &self->output);
  if (!kSub || !self->output) return ret;
  fen_dnn_Tensor *out = self->output;
  if (in[0]->has_minv && in[1]->has_maxv) out->has_minv = 1, out->minv = in[0]->minv - in[1]->maxv;
  if (in[0]->has_maxv && in[1]->has_minv) out->has_maxv = 1, out->maxv = in[0]->maxv - in[1]->minv;
  return ret;
}

// ---- mul ----
fen_dnn_Result mulInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerMul *self = (fen_dnn_DnnLayerMul *)object;
  cleanupObject<fen_dnn_DnnLayerMul>(self);
  self->layer = layer;
  fen_dnn_Tensor *in[2];
  int32_t rank = 0, shape[8];
  const Fit fit = twoInputs(layer, in, &self->broadcast, &rank, shape);
  if (fit != kFits) {
    logFrom(self->env, SOURCE_OF("mul"), fit == kBadCount ? "fen_dnn_DnnLayerMul_init(): '%s' has invalid inputs. \n"
                                                         : "fen_dnn_DnnLayerMul_init(): '%s' has invalid shapes of a input.\n",
            nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input0 = in[0];
  self->input1 = in[1];
  fen_dnn_Result ret = declare(layer, in[0]->dtype, rank, shape, 2, self->broadcast, 0, &self->output);
  if (self->output) self->num = elementsOf(self->output, in[0]->dtype);
  return ret;
}

// ---- pow ----
void initPow(fen_dnn_DnnLayerPow *self) {
  self->power = 1.0f;
  self->scale = 1.0f;
}

fen_dnn_Result powInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerPow *self = (fen_dnn_DnnLayerPow *)object;
  cleanupObject<fen_dnn_DnnLayerPow, initPow>(self);
  self->layer = layer;
  const int32_t n = layer->input_num;
  if (n > 2) {
    logFrom(self->env, SOURCE_OF("pow"), "fen_dnn_DnnLayerPow_init(): '%s' has too many inputs.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  // A pow without an input has nothing to raise.
  if (n < 1) {
    logFrom(self->env, SOURCE_OF("pow"), "fen_dnn_DnnLayerPow_init(): '%s' has no input.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Tensor *in[2] = {NULL, NULL};
  if (!takeInputs(layer, in, n)) return FEN_DNN_ERROR_STATE;
  self->input0 = in[0];
  self->input1 = in[1];
  int32_t rank = in[0]->rank, shape[8];
  memcpy(shape, in[0]->shape, sizeof shape);
  if (n == 2 && !outputShape(in, 2, false, &self->broadcast, &rank, shape)) {
    logFrom(self->env, SOURCE_OF("pow"), "fen_dnn_DnnLayerPow_init(): %s has inputs of invalid shapes.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->power = realParam(layer, "power");
  self->scale = realParam(layer, "scale");
  self->shift = realParam(layer, "shift");
  self->input_num = n;
  fen_dnn_Result ret = declare(layer, FEN_DNN_DTYPE_GENERIC, rank, shape, 1, self->broadcast, 0, &self->output);
  if (self->output && self->output->rank > 0) self->num_per_batch = elementsOf(self->output, in[0]->dtype) / self->output->shape[0];
  return ret;
}

// ---- equal and greater ----
template <bool kEqual>
fen_dnn_Result compareInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerEqual *self = (fen_dnn_DnnLayerEqual *)object;
  cleanupObject<fen_dnn_DnnLayerEqual>(self);
  self->layer = layer;
  const char *source = kEqual ? SOURCE_OF("equal") : SOURCE_OF("greater");
  const char *x = kEqual ? "Equal" : "Greater";
  fen_dnn_Tensor *in[2];
  int32_t rank = 0, shape[8];
  const Fit fit = twoInputs(layer, in, &self->broadcast, &rank, shape);
  if (fit == kBadCount) {
    logFrom(self->env, source, "fen_dnn_DnnLayer%s_parse(): invalid #inputs %d at %s.\n", x, layer->input_num, nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  if (fit == kBadShapes) {
    logFrom(self->env, source, "fen_dnn_DnnLayer%s_init(): %s has inputs of invalid shapes.\n", x, fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input0 = in[0];
  self->input1 = in[1];
  fen_dnn_Result ret = declare(layer, FEN_DNN_DTYPE_UINT8, rank, shape, 1, self->broadcast, -1, &self->output);
  if (!self->output)
    logFrom(self->env, source, "fen_dnn_DnnLayer%s_parse(): failed to enable an output at %s.\n", x, nameOf(layer));
  return ret;
}

// ---- where ----
fen_dnn_Result whereInit(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerWhere *self = (fen_dnn_DnnLayerWhere *)object;
  cleanupObject<fen_dnn_DnnLayerWhere>(self);
  self->layer = layer;
  if (layer->input_num != 3) {
    logFrom(self->env, SOURCE_OF("where"), "Invalid #inputs %d at %s (%s).\n", layer->input_num, nameOf(layer), typeOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Tensor *in[3];
  if (!takeInputs(layer, in, 3)) return FEN_DNN_ERROR_STATE;
  self->condition = in[0];
  self->x = in[1];
  self->y = in[2];
  fen_dnn_Result ret = fen_dnn_DnnLayer_setInputDType(layer, 0, FEN_DNN_DTYPE_UINT8);
  int32_t rank = 0, shape[8];
  if (!outputShape(in, 3, true, &self->broadcast, &rank, shape)) {
    logFrom(self->env, SOURCE_OF("where"), "Unbroadcastable input at %s.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  if (!ret) ret = declare(layer, FEN_DNN_DTYPE_GENERIC, rank, shape, 1, self->broadcast, 1, &self->output);
  if (!self->output)
    logFrom(self->env, SOURCE_OF("where"), "Failed to enable an output at %s (%s).\n", nameOf(layer), typeOf(layer));
  return ret;
}

const char *addDefaults(void) { return "{'has_relu': false, 'relu_max_value': -1.0}"; }
const char *powDefaults(void) { return "{'power': 1.0, 'scale': 1.0, 'shift': 0.0}"; }

void *createAdd(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerAdd, initAdd>(env, SOURCE_OF("add")); }
void *createSub(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerSub>(env, SOURCE_OF("sub")); }
void *createDiv(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerDiv>(env, SOURCE_OF("div")); }
void *createMul(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerMul>(env, SOURCE_OF("mul")); }
void *createPow(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerPow, initPow>(env, SOURCE_OF("pow")); }
void *createEqual(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerEqual>(env, SOURCE_OF("equal")); }
void *createGreater(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerGreater>(env, SOURCE_OF("greater")); }
void *createWhere(fen_dnn_Env *env) { return createObject<fen_dnn_DnnLayerWhere>(env, SOURCE_OF("where"), "!self"); }

}  // namespace

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_add = {
    createAdd, destroyObject<fen_dnn_DnnLayerAdd, initAdd>, addDefaults, addInit,
    cleanupObject<fen_dnn_DnnLayerAdd, initAdd>, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sub = {
    createSub, destroyObject<fen_dnn_DnnLayerSub>, fen_dnn_DnnLayerNull_getDefaultParams, subDivInit<true>,
    cleanupObject<fen_dnn_DnnLayerSub>, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_div = {
    createDiv, destroyObject<fen_dnn_DnnLayerDiv>, fen_dnn_DnnLayerNull_getDefaultParams, subDivInit<false>,
    cleanupObject<fen_dnn_DnnLayerDiv>, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_mul = {
    createMul, destroyObject<fen_dnn_DnnLayerMul>, fen_dnn_DnnLayerNull_getDefaultParams, mulInit,
    cleanupObject<fen_dnn_DnnLayerMul>, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_pow = {
    createPow, destroyObject<fen_dnn_DnnLayerPow, initPow>, powDefaults, powInit,
    cleanupObject<fen_dnn_DnnLayerPow, initPow>, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_equal = {
    createEqual, destroyObject<fen_dnn_DnnLayerEqual>, fen_dnn_DnnLayerNull_getDefaultParams, compareInit<true>,
    cleanupObject<fen_dnn_DnnLayerEqual>, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_greater = {
    createGreater, destroyObject<fen_dnn_DnnLayerGreater>, fen_dnn_DnnLayerNull_getDefaultParams, compareInit<false>,
    cleanupObject<fen_dnn_DnnLayerGreater>, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_where = {
    createWhere, destroyObject<fen_dnn_DnnLayerWhere>, fen_dnn_DnnLayerNull_getDefaultParams, whereInit,
    cleanupObject<fen_dnn_DnnLayerWhere>, fen_dnn_DnnLayerNull_optimizeWeight};
