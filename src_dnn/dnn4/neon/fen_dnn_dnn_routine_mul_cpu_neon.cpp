// MulCpuNeon: element-wise product of two float32 inputs of the output's
// shape, task_unit elements a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_mul_cpu_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineMulCpuNeon Self;

namespace {

const int32_t kTaskUnit = 8192;

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int64_t start, count;
  if (!flatSlice(task, self->task_unit, self->obj->num, &start, &count)) return FEN_DNN_OK;
  const float *a = (const float *)self->input0->data + start, *b = (const float *)self->input1->data + start;
  float *y = (float *)self->output->data + start;
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int l = 0; l < 32; l += 4) vst1q_f32(y + i + l, vmulq_f32(vld1q_f32(a + i + l), vld1q_f32(b + i + l)));
  }
  for (; i + 4 <= count; i += 4) vst1q_f32(y + i, vmulq_f32(vld1q_f32(a + i), vld1q_f32(b + i)));
  for (; i < count; ++i) y[i] = a[i] * b[i];
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineMulCpuNeon(fen_dnn_Env *env) {
  Self *self = createSilently<Self>(env);
  if (self) self->task_unit = kTaskUnit;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineMulCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineMulCpuNeon_cleanup);
}

const char *fen_dnn_DnnRoutineMulCpuNeon_getParamsRecipe(void *) { return kTaskUnitRecipe; }

fen_dnn_Result fen_dnn_DnnRoutineMulCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_DnnRoutineMulCpuNeon_cleanup(self);
  bind(self, routine);
  if (!self->obj || self->obj->broadcast || !self->obj->input0) return FEN_DNN_ERROR_UNSUPPORTED;
  const int32_t dtype = self->obj->input0->dtype;
  if (dtype != FEN_DNN_DTYPE_FLOAT32 && dtype != FEN_DNN_DTYPE_GENERIC) return FEN_DNN_ERROR_UNSUPPORTED;
  return readTuning(self->env, routine, "task_unit", 1, &self->task_unit);
}

fen_dnn_Result fen_dnn_DnnRoutineMulCpuNeon_cleanup(void *object) {
  Self *self = (Self *)object;
  resetObject(self);
  self->task_unit = kTaskUnit;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineMulCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Tensor *in[2];
  fen_dnn_Result ret = takeFloat32Blobs(self->env, self->layer, 2, in, &self->output, self->obj->num);
  if (ret) return ret;
  self->input0 = in[0];
  self->input1 = in[1];
  return appendFlatStage(forward_record, forward, self->obj->num, self->task_unit);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MulCpuNeon = {
    fen_dnn_create_DnnRoutineMulCpuNeon, fen_dnn_destroy_DnnRoutineMulCpuNeon, fen_dnn_DnnRoutineMulCpuNeon_getParamsRecipe,
    fen_dnn_DnnRoutineMulCpuNeon_init,   fen_dnn_DnnRoutineMulCpuNeon_cleanup, fen_dnn_DnnRoutineMulCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
