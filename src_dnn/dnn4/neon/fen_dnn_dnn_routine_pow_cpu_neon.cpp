// Pow1InputCpuNeon and Pow2InputsCpuNeon: powers through the table
// logarithm and exponential, task_unit elements a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_pow_cpu_neon"
#include "fen_dnn_dnn_routine_neon_math.h"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutinePowCpuNeon Self;

namespace {

const int32_t kTaskUnit = 8192;

// Four powers: exp(power ln(shift + scale x)) for one input, exp(b ln x)
// for two; 0 where x is not positive.
template <bool kTwo>
inline float32x4_t power4(const Self *self, float32x4_t x, float32x4_t b) {
  const fen_dnn_DnnLayerPow *p = self->obj;
  const float32x4_t base = kTwo ? x : vaddq_f32(vdupq_n_f32(p->shift), vmulq_f32(vdupq_n_f32(p->scale), x));
  const float32x4_t t = vmulq_f32(kTwo ? b : vdupq_n_f32(p->power), tableLog4(base, self->log));
  const float32x4_t y = tableExp4(t, self->exp->table);
  return vbslq_f32(vcleq_f32(x, vdupq_n_f32(0.0f)), vdupq_n_f32(0.0f), y);
}

template <bool kTwo>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int64_t total = (int64_t)self->output->shape[0] * self->obj->num_per_batch;
  int64_t start, count;
  if (!flatSlice(task, self->task_unit, total, &start, &count)) return FEN_DNN_OK;
  const float *a = (const float *)self->input0->data + start;
  const float *b = kTwo ? (const float *)self->input1->data + start : a;
  float *y = (float *)self->output->data + start;
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int l = 0; l < 32; l += 4) vst1q_f32(y + i + l, power4<kTwo>(self, vld1q_f32(a + i + l), vld1q_f32(b + i + l)));
  }
  for (; i + 4 <= count; i += 4) vst1q_f32(y + i, power4<kTwo>(self, vld1q_f32(a + i), vld1q_f32(b + i)));
  if (i < count) {
    // The last elements through the same lanes, so that an element's value
    // does not depend on where the tensor ends.
    float xa[4] = {1.0f, 1.0f, 1.0f, 1.0f}, xb[4] = {1.0f, 1.0f, 1.0f, 1.0f}, out[4];
    for (int64_t j = i; j < count; ++j) xa[j - i] = a[j], xb[j - i] = b[j];
    vst1q_f32(out, power4<kTwo>(self, vld1q_f32(xa), vld1q_f32(xb)));
    for (int64_t j = i; j < count; ++j) y[j] = out[j - i];
  }
  return FEN_DNN_OK;
}

void dropCalculators(Self *self) {
  if (self->log) fen_dnn_DnnLogCalculator_cleanup(self->log), fen_dnn_Env_free(self->env, self->log);
  if (self->exp) fen_dnn_DnnExpCalculator_cleanup(self->exp), fen_dnn_Env_free(self->env, self->exp);
  self->log = NULL;
  self->exp = NULL;
}

fen_dnn_Result init(Self *self, fen_dnn_DnnRoutine *routine, int32_t inputs) {
  fen_dnn_DnnRoutinePowCpuNeon_cleanup(self);
  bind(self, routine);
  if (!self->obj || self->obj->input_num != inputs || self->obj->broadcast) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Result ret = readTuning(self->env, routine, "task_unit", 1, &self->task_unit);
  if (ret) return ret;
  self->log = (fen_dnn_DnnLogCalculator *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(fen_dnn_DnnLogCalculator));
  self->exp = (fen_dnn_DnnExpCalculator *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(fen_dnn_DnnExpCalculator));
  if (self->log) fen_dnn_construct_DnnLogCalculator(self->log, self->env);
  if (self->exp) fen_dnn_construct_DnnExpCalculator(self->exp, self->env);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->log || NULL == self->exp, FEN_DNN_ERROR_MALLOC);
  return fen_dnn_DnnLogCalculator_initialize(self->log) | fen_dnn_DnnExpCalculator_initialize(self->exp);
}

}  // namespace

void *fen_dnn_create_DnnRoutinePowCpuNeon(fen_dnn_Env *env) {
  Self *self = createSilently<Self>(env);
  if (self) self->task_unit = kTaskUnit;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutinePowCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutinePowCpuNeon_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutinePowCpuNeon_cleanup(void *object) {
  Self *self = (Self *)object;
  dropCalculators(self);
  resetObject(self);
  self->task_unit = kTaskUnit;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutinePow1InputCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  return init((Self *)object, routine, 1);
}

fen_dnn_Result fen_dnn_DnnRoutinePow2InputsCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  return init((Self *)object, routine, 2);
}

fen_dnn_Result fen_dnn_DnnRoutinePowCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  const bool two = self->obj->input_num == 2;
  fen_dnn_Tensor *in[2] = {NULL, NULL};
  fen_dnn_Tensor *out = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  FEN_DNN_CHECK_RETURN(self->env, !out || out->rank < 1, FEN_DNN_ERROR_STATE);
  const int64_t total = (int64_t)out->shape[0] * self->obj->num_per_batch;
  fen_dnn_Result ret = takeFloat32Blobs(self->env, self->layer, two ? 2 : 1, in, &self->output, total);
  if (ret) return ret;
  self->input0 = in[0];
  self->input1 = in[1];
  return appendFlatStage(forward_record, two ? forward<true> : forward<false>, total, self->task_unit);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow1InputCpuNeon = {
    fen_dnn_create_DnnRoutinePowCpuNeon,      fen_dnn_destroy_DnnRoutinePowCpuNeon, fen_dnn_DnnRoutineMulCpuNeon_getParamsRecipe,
    fen_dnn_DnnRoutinePow1InputCpuNeon_init,  fen_dnn_DnnRoutinePowCpuNeon_cleanup, fen_dnn_DnnRoutinePowCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow2InputsCpuNeon = {
    fen_dnn_create_DnnRoutinePowCpuNeon,      fen_dnn_destroy_DnnRoutinePowCpuNeon, fen_dnn_DnnRoutineMulCpuNeon_getParamsRecipe,
    fen_dnn_DnnRoutinePow2InputsCpuNeon_init, fen_dnn_DnnRoutinePowCpuNeon_cleanup, fen_dnn_DnnRoutinePowCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
