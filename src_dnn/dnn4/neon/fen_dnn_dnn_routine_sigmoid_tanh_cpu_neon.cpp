// SigmoidCpuNeon and TanhCpuNeon: one object over the table exponential,
// 65536 elements a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_sigmoid_tanh_cpu_neon"
#include "fen_dnn_dnn_routine_neon_math.h"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineSigmoidCpuNeon Self;

namespace {

const int32_t kUnit = 65536;

struct Sigmoid {
  static float32x4_t lanes(float32x4_t x, const float *table) {
    const float32x4_t e = tableExp4(vnegq_f32(x), table);
    return reciprocal4(vaddq_f32(e, vdupq_n_f32(1.0f)));
  }
  static float one(float x, const fen_dnn_DnnExpCalculator *) { return 1.0f / ((float)exp(-(double)x) + 1.0f); }
};

struct Tanh {
  static float32x4_t lanes(float32x4_t x, const float *table) {
    const float32x4_t e = tableExp4(vmulq_f32(x, vdupq_n_f32(-2.0f)), table);
    const float32x4_t y = vmulq_f32(vsubq_f32(vdupq_n_f32(1.0f), e), reciprocal4(vaddq_f32(e, vdupq_n_f32(1.0f))));
    // Past the table e is infinite: the limit -1, not NaN.
    return vbslq_f32(vceqq_f32(e, vdupq_n_f32(INFINITY)), vdupq_n_f32(-1.0f), y);
  }
  static float one(float x, const fen_dnn_DnnExpCalculator *calc) {
    const float e = fen_dnn_DnnExpCalculator_exp_cpu(calc, -2.0f * x);
    return e == INFINITY ? -1.0f : (1.0f - e) / (e + 1.0f);
  }
};

template <class F>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int64_t start, count;
  if (!flatSlice(task, self->per_task, self->output->num, &start, &count)) return FEN_DNN_OK;
  const float *x = (const float *)self->input->data + start;
  float *y = (float *)self->output->data + start;
  const float *table = self->exp->table;
  int64_t i = 0;
  for (; i + 16 <= count; i += 16) {
    for (int l = 0; l < 16; l += 4) vst1q_f32(y + i + l, F::lanes(vld1q_f32(x + i + l), table));
  }
  for (; i + 4 <= count; i += 4) vst1q_f32(y + i, F::lanes(vld1q_f32(x + i), table));
  for (; i < count; ++i) y[i] = F::one(x[i], self->exp);
  return FEN_DNN_OK;
}

fen_dnn_Result compile(Self *self, fen_dnn_DnnForward *forward_record, fen_dnn_DnnTaskFn fn) {
  fen_dnn_Result ret = takeFloat32Blobs(self->env, self->layer, 1, &self->input, &self->output, 0);
  FEN_DNN_CHECK_RETURN(self->env, !ret && self->input->num < self->output->num, FEN_DNN_ERROR_STATE);
  if (ret) return ret;
  self->per_task = kUnit;
  ret = appendFlatStage(forward_record, fn, self->output->num, self->per_task);
  return ret | fen_dnn_DnnExpCalculator_initialize(self->exp);
}

}  // namespace

void *fen_dnn_create_DnnRoutineSigmoidCpuNeon(fen_dnn_Env *env) {
  Self *self = createSilently<Self>(env);
  if (!self) return NULL;
  self->exp = (fen_dnn_DnnExpCalculator *)fen_dnn_Env_malloc(env, (int64_t)sizeof(fen_dnn_DnnExpCalculator));
  if (!self->exp) {
    fen_dnn_Env_free(env, self);
    return NULL;
  }
  fen_dnn_construct_DnnExpCalculator(self->exp, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineSigmoidCpuNeon(fen_dnn_Env *env, void *object) {
  if (!object) return FEN_DNN_OK;
  Self *self = (Self *)object;
  const fen_dnn_Result ret = fen_dnn_DnnRoutineSigmoidCpuNeon_cleanup(self);
  fen_dnn_Env_free(env, self->exp);
  fen_dnn_Env_free(env, self);
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineSigmoidCpuNeon_cleanup(void *object) {
  Self *self = (Self *)object;
  fen_dnn_DnnExpCalculator *exp = self->exp;
  const fen_dnn_Result ret = fen_dnn_DnnExpCalculator_cleanup(exp);
  resetObject(self);
  self->exp = exp;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineSigmoidCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  const fen_dnn_Result ret = fen_dnn_DnnRoutineSigmoidCpuNeon_cleanup(self);
  bind(self, routine);
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineSigmoidCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  return compile((Self *)object, forward_record, forward<Sigmoid>);
}

fen_dnn_Result fen_dnn_DnnRoutineTanhCpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return forward<Tanh>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineTanhCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  return compile((Self *)object, forward_record, fen_dnn_DnnRoutineTanhCpuNeon_forward);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SigmoidCpuNeon = {
    fen_dnn_create_DnnRoutineSigmoidCpuNeon, fen_dnn_destroy_DnnRoutineSigmoidCpuNeon, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineSigmoidCpuNeon_init,   fen_dnn_DnnRoutineSigmoidCpuNeon_cleanup, fen_dnn_DnnRoutineSigmoidCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_TanhCpuNeon = {
    fen_dnn_create_DnnRoutineSigmoidCpuNeon, fen_dnn_destroy_DnnRoutineSigmoidCpuNeon, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineSigmoidCpuNeon_init,   fen_dnn_DnnRoutineSigmoidCpuNeon_cleanup, fen_dnn_DnnRoutineTanhCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
