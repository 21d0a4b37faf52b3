// The single-input element-wise routines: one function per type applied
// to each element, over flat slices, per-item slices, one task or one task
// per batch item.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_eltwise_single_cpu_naive"
#include <float.h>
#include <math.h>

#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineReluCpuNaive Plain;
typedef fen_dnn_DnnRoutineTanhCpuNaive Calc;
typedef fen_dnn_DnnRoutinePreluCpuNaive Prelu;
typedef fen_dnn_DnnRoutineSinCpuNaive Sliced;
typedef fen_dnn_DnnRoutineFloorCpuNaive Whole;

// ---- the element functions, each given its routine object ----
struct Relu {
  static float apply(const Plain *self, float x) {
    const float m = ((const fen_dnn_DnnLayerRelu *)self->obj)->max_value;
    if (m < 0.0f) return x > 0.0f ? x : 0.0f;
    return x > m ? m : x <= 0.0f ? 0.0f : x;
  }
};
struct LeakyRelu {
  static float apply(const Plain *self, float x) {
    return x > 0.0f ? x : ((const fen_dnn_DnnLayerLeakyRelu *)self->obj)->alpha * x;
  }
};
struct Clip {
  static float apply(const Plain *self, float x) {
    const fen_dnn_DnnLayerClip *clip = (const fen_dnn_DnnLayerClip *)self->obj;
    return x > clip->max_value ? clip->max_value : x < clip->min_value ? clip->min_value : x;
  }
};
struct Elu {
  static float apply(const Plain *self, float x) {
    return x > 0.0f ? x : ((const fen_dnn_DnnLayerElu *)self->obj)->alpha * (float)(exp((double)x) - 1.0);
  }
};
struct Exp {
  static float apply(const Plain *, float x) { return (float)exp((double)x); }
};
struct Sigmoid {
  static float apply(const Plain *, float x) { return 1.0f / ((float)exp(-(double)x) + 1.0f); }
};
struct Sqrt {
  static float apply(const Plain *, float x) { return sqrtf(x); }
};
struct Softplus {
  static float apply(const Plain *, float x) { return (float)log(exp((double)x) + 1.0); }
};
struct Tanh {
  static float apply(const Calc *self, float x) {
    const float e = fen_dnn_DnnExpCalculator_exp_cpu((const fen_dnn_DnnExpCalculator *)self->calc, -2.0f * x);
    // Past the table e is infinite, and the quotient would be NaN, not -1.
    return isinf(e) ? -1.0f : (1.0f - e) / (e + 1.0f);
  }
};
struct Rsqrt {
  static float apply(const Calc *self, float x) {
    return fen_dnn_DnnRsqrtCalculator_exp_cpu((const fen_dnn_DnnRsqrtCalculator *)self->calc, x);
  }
};
struct Sin {
  static float apply(const Sliced *, float x) { return (float)sin((double)x); }
};

// ---- task bodies ----

// Flat slice t of the unit.
template <class T, class Op>
fen_dnn_Result flatTask(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const T *self = (const T *)object;
  const int64_t n = self->output->num, begin = (int64_t)task * self->per_task;
  const int64_t end = begin + self->per_task < n ? begin + self->per_task : n;
  const float *in = (const float *)self->input->data;
  float *out = (float *)self->output->data;
  for (int64_t i = begin; i < end; ++i) out[i] = Op::apply(self, in[i]);
  return FEN_DNN_OK;
}

template <class Op>
fen_dnn_Result slicedTask(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Sliced *self = (const Sliced *)object;
  int32_t b;
  int64_t begin, end;
  if (!itemTask(self->output, task, self->ops_in_task, &b, &begin, &end)) return FEN_DNN_OK;
  const float *in = (const float *)itemOf(self->input, b);
  float *out = (float *)itemOf(self->output, b);
  for (int64_t i = begin; i < end; ++i) out[i] = Op::apply(self, in[i]);
  return FEN_DNN_OK;
}

fen_dnn_Result notTask(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Sliced *self = (const Sliced *)object;
  int32_t b;
  int64_t begin, end;
  if (!itemTask(self->output, task, self->ops_in_task, &b, &begin, &end)) return FEN_DNN_OK;
  const uint8_t *in = itemOf(self->input, b);
  uint8_t *out = itemOf(self->output, b);
  for (int64_t i = begin; i < end; ++i) out[i] = in[i] == 1 ? 0 : 1;
  return FEN_DNN_OK;
}

fen_dnn_Result preluTask(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Prelu *self = (const Prelu *)object;
  int32_t b;
  int64_t begin, end;
  if (!itemTask(self->output, task, self->per_task, &b, &begin, &end)) return FEN_DNN_OK;
  const float *in = (const float *)itemOf(self->input, b);
  float *out = (float *)itemOf(self->output, b);
  const float *alpha = (const float *)self->alpha->data;
  const int64_t a = self->alpha->num;
  for (int64_t i = begin; i < end; ++i) out[i] = in[i] > 0.0f ? in[i] : in[i] * alpha[i % a];
  return FEN_DNN_OK;
}

fen_dnn_Result floorTask(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Whole *self = (const Whole *)object;
  const float *in = (const float *)self->input->data;
  float *out = (float *)self->output->data;
  for (int64_t i = 0; i < self->output->num; ++i) out[i] = floorf(in[i]);
  return FEN_DNN_OK;
}

// One batch item moved into a unit range by a window at least unit wide.
fen_dnn_Result adaptiveUnitScaleTask(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Whole *self = (const Whole *)object;
  const float unit = ((const fen_dnn_DnnLayerAdaptiveUnitScale *)self->obj)->unit;
  const int64_t p = self->output->num / self->output->shape[0];
  const float *in = (const float *)((const uint8_t *)self->input->data + task * self->input->strides[0]);
  float *out = (float *)((uint8_t *)self->output->data + task * self->output->strides[0]);
  float lo = FLT_MAX, hi = 0.0f;
  for (int64_t i = 0; i < p; ++i) {
    lo = in[i] < lo ? in[i] : lo;
    hi = in[i] > hi ? in[i] : hi;
  }
  if (hi - lo < unit) {
    const float head = 255.0f - hi > 0.0f ? 255.0f - hi : 0.0f;
    hi = hi + head / (head + (lo > 0.0f ? lo : 0.0f) + 1e-6f) * (unit - (hi - lo));
    lo = hi - unit > 0.0f ? hi - unit : 0.0f;
  }
  for (int64_t i = 0; i < p; ++i) out[i] = (in[i] - lo) / (hi - lo + 1e-6f);
  return FEN_DNN_OK;
}

// ---- compile: the blobs, then one stage ----

// Input 0 and output 0 of dtype (float32, or uint8 for not); another
// dtype: FEN_DNN_ERROR_UNSUPPORTED after a failed check.
template <class T>
fen_dnn_Result takeTyped(T *self, int32_t dtype, fen_dnn_DnnForward *forward) {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output) | fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, self->input->dtype != dtype || self->output->dtype != dtype, FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

template <class T, class Op, int32_t kUnit>
fen_dnn_Result flatCompile(void *object, fen_dnn_DnnForward *forward) {
  T *self = (T *)object;
  self->per_task = kUnit;
  fen_dnn_Result ret = takeTyped(self, FEN_DNN_DTYPE_FLOAT32, forward);
  if (ret) return ret;
  return fen_dnn_DnnForward_append(forward, NULL, flatTask<T, Op>, NULL, (int32_t)taskNum(self->output->num, kUnit));
}

template <class Op, int32_t kUnit, fen_dnn_Result (*Initialize)(void *)>
fen_dnn_Result calcCompile(void *object, fen_dnn_DnnForward *forward) {
  Calc *self = (Calc *)object;
  fen_dnn_Result ret = Initialize(self->calc);
  return ret | flatCompile<Calc, Op, kUnit>(object, forward);
}

template <fen_dnn_DnnTaskFn Task, int32_t kDType>
fen_dnn_Result slicedCompile(void *object, fen_dnn_DnnForward *forward) {
  Sliced *self = (Sliced *)object;
  fen_dnn_Result ret = takeTyped(self, kDType, forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, "forward", Task, NULL, itemTaskNum(self->output, self->ops_in_task));
}

fen_dnn_Result preluCompile(void *object, fen_dnn_DnnForward *forward) {
  Prelu *self = (Prelu *)object;
  self->per_task = 512;
  fen_dnn_Result ret = takeTyped(self, FEN_DNN_DTYPE_FLOAT32, forward);
  if (ret) return ret;
  self->alpha = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "alpha", NULL);
  FEN_DNN_CHECK_RETURN(self->env, !self->alpha || !self->alpha->data || self->alpha->num < 1 || self->alpha->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_STATE);
  return fen_dnn_DnnForward_append(forward, NULL, preluTask, NULL, itemTaskNum(self->output, self->per_task));
}

fen_dnn_Result floorCompile(void *object, fen_dnn_DnnForward *forward) {
  Whole *self = (Whole *)object;
  fen_dnn_Result ret = takeTyped(self, FEN_DNN_DTYPE_FLOAT32, forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, "forward", floorTask, NULL, 1);
}

fen_dnn_Result adaptiveUnitScaleCompile(void *object, fen_dnn_DnnForward *forward) {
  Whole *self = (Whole *)object;
  fen_dnn_Result ret = takeTyped(self, FEN_DNN_DTYPE_FLOAT32, forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, self->output->rank < 1, FEN_DNN_ERROR_UNSUPPORTED);
  return fen_dnn_DnnForward_append(forward, NULL, adaptiveUnitScaleTask, NULL, self->output->shape[0]);
}

// ---- init ----
template <class T, int32_t kUnit>
fen_dnn_Result unitInit(void *object, fen_dnn_DnnRoutine *routine) {
  T *self = (T *)object;
  bind(self, routine);
  self->input = self->output = NULL;
  self->per_task = kUnit;
  return FEN_DNN_OK;
}

fen_dnn_Result slicedInit(void *object, fen_dnn_DnnRoutine *routine) {
  Sliced *self = (Sliced *)object;
  bind(self, routine);
  self->input = self->output = NULL;
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  return self->ops_in_task > 0 && self->ops_in_task % 256 == 0 ? FEN_DNN_OK : FEN_DNN_ERROR_UNSUPPORTED;
}

fen_dnn_Result floorInit(void *object, fen_dnn_DnnRoutine *routine) {
  Whole *self = (Whole *)object;
  bind(self, routine);
  const fen_dnn_DnnLayerFloor *floor = (const fen_dnn_DnnLayerFloor *)self->obj;
  const int32_t dtype = floor && floor->input ? floor->input->dtype : FEN_DNN_DTYPE_NONE;
  return (dtype | 0x10000) == FEN_DNN_DTYPE_GENERIC ? FEN_DNN_OK : FEN_DNN_ERROR_UNSUPPORTED;
}

// The calculator routines: create makes the calculator, init and cleanup
// free its table, compile builds it.
template <class C, fen_dnn_Result (*Construct)(C *, fen_dnn_Env *), fen_dnn_Result (*Cleanup)(C *)>
struct WithCalc {
  static void *create(fen_dnn_Env *env) {
    Calc *self = (Calc *)fen_dnn_Env_malloc(env, (int64_t)sizeof(Calc));
    if (!self) return NULL;
    memset(self, 0, sizeof *self);
    self->env = env;
    self->calc = fen_dnn_Env_malloc(env, (int64_t)sizeof(C));
    if (!self->calc) {
      fen_dnn_Env_free(env, self);
      return NULL;
    }
    Construct((C *)self->calc, env);
    return self;
  }
  static fen_dnn_Result cleanup(void *object) {
    Calc *self = (Calc *)object;
    void *calc = self->calc;
    const fen_dnn_Result ret = Cleanup((C *)calc);
    resetObject(self);
    self->calc = calc;
    return ret;
  }
  static fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
    if (!object) return FEN_DNN_OK;
    Calc *self = (Calc *)object;
    cleanup(self);
    fen_dnn_Env_free(env, self->calc);
    return fen_dnn_Env_free(env, self);
  }
  template <int32_t kUnit>
  static fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
    Calc *self = (Calc *)object;
    bind(self, routine);
    self->input = self->output = NULL;
    self->per_task = kUnit;
    return Cleanup((C *)self->calc);
  }
};
typedef WithCalc<fen_dnn_DnnExpCalculator, fen_dnn_construct_DnnExpCalculator, fen_dnn_DnnExpCalculator_cleanup> TanhCalc;
typedef WithCalc<fen_dnn_DnnRsqrtCalculator, fen_dnn_construct_DnnRsqrtCalculator, fen_dnn_DnnRsqrtCalculator_cleanup> RsqrtCalc;
fen_dnn_Result initializeExp(void *calc) { return fen_dnn_DnnExpCalculator_initialize((fen_dnn_DnnExpCalculator *)calc); }
fen_dnn_Result initializeRsqrt(void *calc) { return fen_dnn_DnnRsqrtCalculator_initialize((fen_dnn_DnnRsqrtCalculator *)calc); }

// Objects that create only zero-fills; silent ones log nothing without
// memory.
template <class T, bool kSilent = false>
void *create(fen_dnn_Env *env) {
  if (!kSilent) return createObject<T>(env, FEN_DNN_LOG_SOURCE);
  T *self = (T *)fen_dnn_Env_malloc(env, (int64_t)sizeof(T));
  if (self) memset(self, 0, sizeof *self), self->env = env;
  return self;
}
template <class T>
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, cleanupObject<T>);
}

const char *slicedRecipe(void *) { return "{'ops_in_task': [32768, 65536]}"; }

}  // namespace

fen_dnn_Result fen_dnn_DnnRoutineReluCpuNaive_cleanup(void *object) { return cleanupObject<Plain>(object); }

#define RECORD(R, create_fn, destroy_fn, recipe, init, cleanup, compile) \
  const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_##R = {create_fn, destroy_fn, recipe, init, cleanup, compile, \
                                                        fen_dnn_DnnRoutineNullCpuNaive_reset}
#define NULL_RECIPE fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe
RECORD(ReluCpuNaive, create<Plain>, destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 32768>), fen_dnn_DnnRoutineReluCpuNaive_cleanup,
       (flatCompile<Plain, Relu, 32768>));
RECORD(LeakyReluCpuNaive, create<Plain>, destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 32768>), cleanupObject<Plain>,
       (flatCompile<Plain, LeakyRelu, 32768>));
RECORD(ClipCpuNaive, create<Plain>, destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 32768>), cleanupObject<Plain>,
       (flatCompile<Plain, Clip, 32768>));
RECORD(EluCpuNaive, create<Plain>, destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 0>), cleanupObject<Plain>,
       (flatCompile<Plain, Elu, 65536>));
RECORD(ExpCpuNaive, (create<Plain, true>), destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 0>), cleanupObject<Plain>,
       (flatCompile<Plain, Exp, 512>));
RECORD(SigmoidCpuNaive, (create<Plain, true>), destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 0>), cleanupObject<Plain>,
       (flatCompile<Plain, Sigmoid, 512>));
RECORD(SqrtCpuNaive, (create<Plain, true>), destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 0>), cleanupObject<Plain>,
       (flatCompile<Plain, Sqrt, 512>));
RECORD(SoftplusCpuNaive, (create<Plain, true>), destroy<Plain>, NULL_RECIPE, (unitInit<Plain, 0>), cleanupObject<Plain>,
       (flatCompile<Plain, Softplus, 512>));
RECORD(TanhCpuNaive, TanhCalc::create, TanhCalc::destroy, NULL_RECIPE, TanhCalc::init<0>, TanhCalc::cleanup,
       (calcCompile<Tanh, 65536, initializeExp>));
RECORD(RsqrtCpuNaive, RsqrtCalc::create, RsqrtCalc::destroy, NULL_RECIPE, RsqrtCalc::init<0>, RsqrtCalc::cleanup,
       (calcCompile<Rsqrt, 65536, initializeRsqrt>));
RECORD(PreluCpuNaive, create<Prelu>, destroy<Prelu>, NULL_RECIPE, (initObject<Prelu>), cleanupObject<Prelu>, preluCompile);
RECORD(SinCpuNaive, create<Sliced>, destroy<Sliced>, slicedRecipe, slicedInit, cleanupObject<Sliced>, (slicedCompile<slicedTask<Sin>, FEN_DNN_DTYPE_FLOAT32>));
RECORD(NotCpuNaive, create<Sliced>, destroy<Sliced>, slicedRecipe, slicedInit, cleanupObject<Sliced>,
       (slicedCompile<notTask, FEN_DNN_DTYPE_UINT8>));
RECORD(FloorCpuNaive, create<Whole>, destroy<Whole>, NULL_RECIPE, floorInit, cleanupObject<Whole>, floorCompile);
RECORD(AdaptiveUnitScaleCpuNaive, create<Whole>, destroy<Whole>, NULL_RECIPE, (initObject<Whole>), cleanupObject<Whole>,
       adaptiveUnitScaleCompile);
#undef NULL_RECIPE
#undef RECORD
