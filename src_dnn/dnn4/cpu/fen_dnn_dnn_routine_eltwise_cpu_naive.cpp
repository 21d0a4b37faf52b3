// The element-wise routines over inputs of the output's shape: add, sub
// and div in float32, mul in the input's dtype, equal and greater into
// uint8. The add routine's lines name its own source.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_eltwise_cpu_naive"
#include <type_traits>

#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;

namespace {

const int32_t kPerTask = 65536;

const char kSharedSource[] = FEN_DNN_LOG_SOURCE;
const char kAddSource[] = FEN_DNN_ROUTINE_SOURCE("add_cpu_naive");

// Task t's flat slice [*begin, *end) of n elements.
void flatRange(int32_t t, int32_t per_task, int64_t n, int64_t *begin, int64_t *end) {
  *begin = (int64_t)t * per_task;
  *end = *begin + per_task < n ? *begin + per_task : n;
}

// The input blobs and output blob 0; FEN_DNN_ERROR_STATE after a failed
// check (naming source) when one has no data.
fen_dnn_Result takeAll(fen_dnn_DnnLayer *layer, fen_dnn_Tensor **inputs, int32_t n, fen_dnn_Tensor **output,
                       const char *source = kSharedSource) {
  bool ok = true;
  for (int32_t i = 0; i < n; ++i) {
    inputs[i] = fen_dnn_DnnLayer_getInputBlob(layer, i);
    ok = ok && inputs[i] && inputs[i]->data;
  }
  *output = fen_dnn_DnnLayer_getOutputBlob(layer, 0);
  ok = ok && *output && (*output)->data;
  FEN_DNN_CHECK_RETURN_FROM(layer->env, source, !ok, FEN_DNN_ERROR_STATE);
  return FEN_DNN_OK;
}

// The float32 routines serve float32 blobs only.
fen_dnn_Result allFloat32(fen_dnn_Env *env, fen_dnn_Tensor *const *inputs, int32_t n, const fen_dnn_Tensor *output,
                          const char *source = kSharedSource) {
  bool ok = output->dtype == FEN_DNN_DTYPE_FLOAT32;
  for (int32_t i = 0; i < n; ++i) ok = ok && inputs[i]->dtype == FEN_DNN_DTYPE_FLOAT32;
  FEN_DNN_CHECK_RETURN_FROM(env, source, !ok, FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

// Input blobs 0 and 1 and the output blob into a routine object with
// those fields, and the stage record cleared.
template <class T>
fen_dnn_Result takePair(T *self, fen_dnn_DnnForward *forward) {
  fen_dnn_Tensor *in[2];
  fen_dnn_Result ret = takeAll(self->layer, in, 2, &self->output) | fen_dnn_DnnForward_clear(forward);
  self->input0 = in[0];
  self->input1 = in[1];
  return ret;
}

// The refusal every routine here makes: a broadcasting layer.
template <class T, class Obj>
fen_dnn_Result initFlat(void *object, fen_dnn_DnnRoutine *routine) {
  T *self = (T *)object;
  bind(self, routine);
  return !self->obj || ((const Obj *)self->obj)->broadcast ? FEN_DNN_ERROR_UNSUPPORTED : FEN_DNN_OK;
}

// ---- add ----
typedef fen_dnn_DnnRoutineAddCpuNaive Add;

fen_dnn_Result addForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Add *self = (const Add *)object;
  int64_t begin, end;
  flatRange(task, self->per_task, self->output->num, &begin, &end);
  float *out = (float *)self->output->data;
  const float *in0 = (const float *)self->inputs[0]->data;
  for (int64_t i = begin; i < end; ++i) out[i] = in0[i];
  for (int32_t k = 1; k < self->layer->input_num; ++k) {
    const float *in = (const float *)self->inputs[k]->data;
    for (int64_t i = begin; i < end; ++i) out[i] = in[i] + out[i];
  }
  if (!self->obj->has_relu) return FEN_DNN_OK;
  const float top = self->obj->relu_max_value;
  for (int64_t i = begin; i < end; ++i) {
    if (top >= 0.0f)
      out[i] = out[i] < 0.0f ? 0.0f : out[i] > top ? top : out[i];
    else if (out[i] <= 0.0f)
      out[i] = 0.0f;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result addCompile(void *object, fen_dnn_DnnForward *forward) {
  Add *self = (Add *)object;
  self->per_task = kPerTask;
  fen_dnn_Result ret = takeAll(self->layer, self->inputs, self->layer->input_num, &self->output, kAddSource);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (!ret) ret = allFloat32(self->env, self->inputs, self->layer->input_num, self->output, kAddSource);
  if (ret) return ret;
  return fen_dnn_DnnForward_append(forward, NULL, addForward, NULL, (int32_t)taskNum(self->output->num, kPerTask));
}

// ---- sub and div ----
typedef fen_dnn_DnnRoutineSubCpuNaive Sub;

template <bool kSub>
fen_dnn_Result subDivForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Sub *self = (const Sub *)object;
  int64_t begin, end;
  flatRange(task, self->per_task, self->output->num, &begin, &end);
  float *out = (float *)self->output->data;
  const float *a = (const float *)self->input0->data, *b = (const float *)self->input1->data;
  for (int64_t i = begin; i < end; ++i) out[i] = kSub ? a[i] - b[i] : a[i] / b[i];
  return FEN_DNN_OK;
}

template <bool kSub>
fen_dnn_Result subDivCompile(void *object, fen_dnn_DnnForward *forward) {
  Sub *self = (Sub *)object;
  self->per_task = kPerTask;
  fen_dnn_Result ret = takePair(self, forward);
  fen_dnn_Tensor *const pair[2] = {self->input0, self->input1};
  if (!ret) ret = allFloat32(self->env, pair, 2, self->output);
  if (ret) return ret;
  return fen_dnn_DnnForward_append(forward, NULL, subDivForward<kSub>, NULL, (int32_t)taskNum(self->output->num, kPerTask));
}

// ---- mul, in input 0's dtype ----
typedef fen_dnn_DnnRoutineMulCpuNaive Mul;

template <class T>
fen_dnn_Result mulForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Mul *self = (const Mul *)object;
  int64_t begin, end;
  flatRange(task, self->per_task, self->output->num, &begin, &end);
  T *out = (T *)self->output->data;
  const T *a = (const T *)self->input0->data, *b = (const T *)self->input1->data;
  for (int64_t i = begin; i < end; ++i) {
    out[i] = a[i];
    // Integer products keep their low bits.
    if constexpr (std::is_integral_v<T>) {
      typedef std::make_unsigned_t<T> U;
      out[i] = (T)(U)((U)b[i] * (U)out[i]);
    } else {
      out[i] = b[i] * out[i];
    }
  }
  return FEN_DNN_OK;
}

const struct {
  int32_t dtype;
  fen_dnn_DnnTaskFn fn;
} kMulForwards[] = {
    {FEN_DNN_DTYPE_UINT8, mulForward<uint8_t>},  {FEN_DNN_DTYPE_INT8, mulForward<int8_t>},
    {FEN_DNN_DTYPE_INT16, mulForward<int16_t>},  {FEN_DNN_DTYPE_INT32, mulForward<int32_t>},
    {FEN_DNN_DTYPE_INT64, mulForward<int64_t>},  {FEN_DNN_DTYPE_FLOAT32, mulForward<float>},
    {FEN_DNN_DTYPE_FLOAT64, mulForward<double>},
};

fen_dnn_Result mulCompile(void *object, fen_dnn_DnnForward *forward) {
  Mul *self = (Mul *)object;
  self->per_task = kPerTask;
  fen_dnn_Result ret = takePair(self, forward);
  if (ret) return ret;
  fen_dnn_Tensor *const in[2] = {self->input0, self->input1};
  fen_dnn_DnnTaskFn fn = NULL;
  for (const auto &m : kMulForwards)
    if (m.dtype == in[0]->dtype) fn = m.fn;
  // The operands and the output must hold the dtype the products are
  // taken in.
  if (!fn || in[1]->dtype != in[0]->dtype || self->output->dtype != in[0]->dtype) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Unsupported datat type: %s.\n",
                fen_dnn_DTypeToText(fn ? (in[1]->dtype != in[0]->dtype ? in[1]->dtype : self->output->dtype) : in[0]->dtype));
    return FEN_DNN_ERROR_STATE;
  }
  // The output blob's count: the type object's whenever the blobs hold
  // the declared dtype.
  return fen_dnn_DnnForward_append(forward, NULL, fn, NULL, (int32_t)taskNum(self->output->num, kPerTask));
}

// ---- equal and greater ----
typedef fen_dnn_DnnRoutineEqualCpuNaive Compare;

template <class T>
fen_dnn_Result compareInit(void *object, fen_dnn_DnnRoutine *routine) {
  Compare *self = (Compare *)object;
  bind(self, routine);
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  if (self->ops_in_task <= 0 || self->ops_in_task % 256 || !self->obj || self->obj->broadcast) return FEN_DNN_ERROR_UNSUPPORTED;
  return FEN_DNN_OK;
}

template <bool kEqual>
fen_dnn_Result compareForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Compare *self = (const Compare *)object;
  int32_t b;
  int64_t begin, end;
  if (!itemTask(self->output, task, self->ops_in_task, &b, &begin, &end)) return FEN_DNN_OK;
  const float *x = (const float *)itemOf(self->input0, b), *y = (const float *)itemOf(self->input1, b);
  uint8_t *z = itemOf(self->output, b);
  for (int64_t i = begin; i < end; ++i) z[i] = kEqual ? x[i] == y[i] : x[i] > y[i];
  return FEN_DNN_OK;
}

template <bool kEqual>
fen_dnn_Result compareCompile(void *object, fen_dnn_DnnForward *forward) {
  Compare *self = (Compare *)object;
  fen_dnn_Result ret = takePair(self, forward);
  if (ret) return ret;
  const fen_dnn_Tensor *a = self->input0, *b = self->input1;
  FEN_DNN_CHECK_RETURN(self->env, a->dtype != FEN_DNN_DTYPE_FLOAT32 || b->dtype != FEN_DNN_DTYPE_FLOAT32, FEN_DNN_ERROR_UNSUPPORTED);
  return fen_dnn_DnnForward_append(forward, "forward", compareForward<kEqual>, NULL, itemTaskNum(self->output, self->ops_in_task));
}

const char *compareRecipe(void *) { return "{'ops_in_task': [32768, 65536]}"; }

template <class T, const char *kSource>
void *create(fen_dnn_Env *env) {
  return createObject<T>(env, kSource);
}
template <class T>
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, cleanupObject<T>);
}

}  // namespace

#define RECORD(R, T, source, recipe, init, compile)                                                                   \
  const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_##R = {create<T, source>, destroy<T>, recipe, init, cleanupObject<T>, \
                                                        compile, fen_dnn_DnnRoutineNullCpuNaive_reset}
RECORD(AddCpuNaive, Add, kAddSource, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, (initFlat<Add, fen_dnn_DnnLayerAdd>),
       addCompile);
RECORD(SubCpuNaive, Sub, kSharedSource, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, (initFlat<Sub, fen_dnn_DnnLayerSub>),
       subDivCompile<true>);
RECORD(DivCpuNaive, Sub, kSharedSource, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, (initFlat<Sub, fen_dnn_DnnLayerSub>),
       subDivCompile<false>);
RECORD(MulCpuNaive, Mul, kSharedSource, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, (initFlat<Mul, fen_dnn_DnnLayerMul>),
       mulCompile);
RECORD(EqualCpuNaive, Compare, kSharedSource, compareRecipe, compareInit<Compare>, compareCompile<true>);
RECORD(GreaterCpuNaive, Compare, kSharedSource, compareRecipe, compareInit<Compare>, compareCompile<false>);
#undef RECORD
