// Pow1InputCpuNaive and Pow2InputsCpuNaive: (scale x + shift)^power and
// x0^x1, per batch item, 65536 elements per task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_pow_cpu_naive"
#include <math.h>

#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutinePowCpuNaive Self;

const int32_t kPerTask = 65536;

// t^|k| by repeated squaring in float32.
float powBySquaring(float t, int32_t k) {
  uint32_t bits = k < 0 ? 0u - (uint32_t)k : (uint32_t)k;
  float m = 1.0f;
  while (bits) {
    if (bits & 1u) m *= t;
    bits >>= 1;
    if (bits) t *= t;
  }
  return m;
}

struct Integral {
  static float apply(const Self *self, float x, float) {
    const fen_dnn_DnnLayerPow *pow = self->obj;
    const float t = (float)((double)pow->scale * x + pow->shift);
    const int32_t k = (int32_t)pow->power;
    if (k == 0) return 1.0f;
    const float m = powBySquaring(t, k);
    return k > 0 ? m : 1.0f / m;
  }
};
struct Real {
  static float apply(const Self *self, float x, float) {
    const fen_dnn_DnnLayerPow *pow = self->obj;
    return (float)::pow((double)pow->scale * x + pow->shift, (double)pow->power);
  }
};
struct TwoInputs {
  static float apply(const Self *, float x, float y) { return (float)::pow((double)x, (double)y); }
};

template <class Op>
fen_dnn_Result task(void *object, int32_t t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  // The output blob's items: the type object's count whenever the blobs
  // hold the dtype the layer declared, and never past the blob otherwise.
  int32_t b;
  int64_t begin, end;
  if (!itemTask(self->output, t, self->per_task, &b, &begin, &end)) return FEN_DNN_OK;
  const float *x0 = (const float *)itemOf(self->input0, b);
  const float *x1 = self->input1 ? (const float *)itemOf(self->input1, b) : x0;
  float *y = (float *)itemOf(self->output, b);
  for (int64_t i = begin; i < end; ++i) y[i] = Op::apply(self, x0[i], x1[i]);
  return FEN_DNN_OK;
}

template <int32_t kInputs>
fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  self->input0 = self->input1 = self->output = NULL;
  if (!self->obj || self->obj->input_num != kInputs) return FEN_DNN_ERROR_UNSUPPORTED;
  return kInputs == 2 && self->obj->broadcast ? FEN_DNN_ERROR_UNSUPPORTED : FEN_DNN_OK;
}

template <int32_t kInputs>
fen_dnn_Result compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  self->per_task = kPerTask;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input0, &self->output) | fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  bool ok = self->input0->dtype == FEN_DNN_DTYPE_FLOAT32 && self->output->dtype == FEN_DNN_DTYPE_FLOAT32;
  if (kInputs == 2) {
    self->input1 = fen_dnn_DnnLayer_getInputBlob(self->layer, 1);
    ok = ok && self->input1 && self->input1->data && self->input1->dtype == FEN_DNN_DTYPE_FLOAT32;
  }
  FEN_DNN_CHECK_RETURN(self->env, !ok, FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_DnnTaskFn fn = task<TwoInputs>;
  // Squaring serves the integral powers an int32 holds; the rest (and
  // infinities) go through pow.
  const double power = self->obj->power;
  if (kInputs == 1) fn = floor(power) == power && fabs(power) < 2147483648.0 ? task<Integral> : task<Real>;
  return fen_dnn_DnnForward_append(forward, NULL, fn, NULL, itemTaskNum(self->output, kPerTask));
}

void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

}  // namespace

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow1InputCpuNaive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, init<1>, cleanup, compile<1>, fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow2InputsCpuNaive = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, init<2>, cleanup, compile<2>, fen_dnn_DnnRoutineNullCpuNaive_reset};
