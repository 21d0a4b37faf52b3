// AddCpuNeon: element-wise sum of 2 to 8 float32 inputs of the output's
// shape, task_unit elements a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_add_cpu_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineAddCpuNeon Self;

namespace {

const int32_t kTaskUnit = 8192;

template <int R>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int64_t total = self->output->num, start = (int64_t)task * self->task_unit;
  const int64_t count = (start + self->task_unit < total ? start + self->task_unit : total) - start;
  if (count <= 0) return FEN_DNN_OK;
  const int32_t n = self->layer->input_num;
  const float *in[8];
  for (int32_t k = 0; k < n; ++k) in[k] = (const float *)self->inputs[k]->data + start;
  float *out = (float *)self->output->data + start;
  const float top = self->obj->relu_max_value;
  const float32x4_t top4 = vdupq_n_f32(top);
  int64_t i = 0;
  if (n == 2) {
    for (; i + 32 <= count; i += 32) {
      for (int32_t l = 0; l < 32; l += 4) {
        vst1q_f32(out + i + l, activate4<R>(vaddq_f32(vld1q_f32(in[0] + i + l), vld1q_f32(in[1] + i + l)), top4));
      }
    }
  }
  for (; i + 4 <= count; i += 4) {
    float32x4_t s = vld1q_f32(in[0] + i);
    for (int32_t k = 1; k < n; ++k) s = vaddq_f32(s, vld1q_f32(in[k] + i));
    vst1q_f32(out + i, activate4<R>(s, top4));
  }
  for (; i < count; ++i) {
    // From the first input, as the lanes: 0 + -0 would make -0 + -0 into +0.
    float s = in[0][i];
    for (int32_t k = 1; k < n; ++k) s += in[k][i];
    out[i] = activate1<R>(s, top);
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kForms[3] = {forward<0>, forward<1>, forward<2>};

}  // namespace

void *fen_dnn_create_DnnRoutineAddCpuNeon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) self->task_unit = kTaskUnit;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineAddCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineAddCpuNeon_cleanup);
}

const char *fen_dnn_DnnRoutineAddCpuNeon_getParamsRecipe(void *) {
  return "{'task_unit': [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536]}";
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_DnnRoutineAddCpuNeon_cleanup(self);
  bind(self, routine);
  if (!self->obj || self->obj->broadcast || self->layer->input_num < 1 || self->layer->input_num > 8) return FEN_DNN_ERROR_UNSUPPORTED;
  return readTuning(self->env, routine, "task_unit", 1, &self->task_unit);
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuNeon_cleanup(void *object) {
  Self *self = (Self *)object;
  resetObject(self);
  self->task_unit = kTaskUnit;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineAddCpuNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const int32_t n = self->layer->input_num;
  bool ok = true, f32 = true;
  for (int32_t i = 0; i < n; ++i) {
    self->inputs[i] = fen_dnn_DnnLayer_getInputBlob(self->layer, i);
    ok = ok && self->inputs[i] && self->inputs[i]->data;
  }
  self->output = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  ok = ok && self->output && self->output->data;
  FEN_DNN_CHECK_RETURN(self->env, !ok, FEN_DNN_ERROR_STATE);
  for (int32_t i = 0; i < n; ++i) f32 = f32 && self->inputs[i]->dtype == FEN_DNN_DTYPE_FLOAT32 && self->inputs[i]->num >= self->output->num;
  f32 = f32 && self->output->dtype == FEN_DNN_DTYPE_FLOAT32;
  FEN_DNN_CHECK_RETURN(self->env, !f32, FEN_DNN_ERROR_UNSUPPORTED);
  const int64_t total = self->output->num;
  FEN_DNN_CHECK_RETURN(self->env, total > INT32_MAX, FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  const int32_t tasks = total > 0 ? (int32_t)((total - 1) / self->task_unit + 1) : 1;
  const int form = activationForm(self->obj->has_relu, self->obj->relu_max_value);
  return ret | fen_dnn_DnnForward_append(forward, NULL, kForms[form], NULL, tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuNeon = {
    fen_dnn_create_DnnRoutineAddCpuNeon, fen_dnn_destroy_DnnRoutineAddCpuNeon, fen_dnn_DnnRoutineAddCpuNeon_getParamsRecipe,
    fen_dnn_DnnRoutineAddCpuNeon_init,   fen_dnn_DnnRoutineAddCpuNeon_cleanup, fen_dnn_DnnRoutineAddCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
