// ReluCpuNeon: the portable relu object with a four-lane task, 65536
// elements a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_relu_cpu_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineReluCpuNaive Self;

namespace {

const int32_t kUnit = 65536;

template <int R>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  int64_t start, count;
  if (!flatSlice(task, self->per_task, self->output->num, &start, &count)) return FEN_DNN_OK;
  const float *x = (const float *)self->input->data + start;
  float *y = (float *)self->output->data + start;
  const float top = ((const fen_dnn_DnnLayerRelu *)self->obj)->max_value;
  const float32x4_t top4 = vdupq_n_f32(top);
  int64_t i = 0;
  for (; i + 32 <= count; i += 32) {
    for (int l = 0; l < 32; l += 4) vst1q_f32(y + i + l, activate4<R>(vld1q_f32(x + i + l), top4));
  }
  for (int w = 16; w >= 4; w /= 2) {
    if (i + w > count) continue;
    for (int l = 0; l < w; l += 4) vst1q_f32(y + i + l, activate4<R>(vld1q_f32(x + i + l), top4));
    i += w;
  }
  for (; i < count; ++i) y[i] = activate1<R>(x[i], top);
  return FEN_DNN_OK;
}

void *create(fen_dnn_Env *env) { return fen_dnn_DnnRoutineCB_ReluCpuNaive.create(env); }
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return fen_dnn_DnnRoutineCB_ReluCpuNaive.destroy(env, object); }

}  // namespace

fen_dnn_Result fen_dnn_DnnRoutineReluCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_DnnRoutineReluCpuNaive_cleanup(self);
  bind(self, routine);
  self->per_task = kUnit;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineReluCpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  return ((const fen_dnn_DnnLayerRelu *)self->obj)->max_value < 0.0f ? forward<1>(object, task, arg) : forward<2>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineReluCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeFloat32Blobs(self->env, self->layer, 1, &self->input, &self->output, 0);
  FEN_DNN_CHECK_RETURN(self->env, !ret && self->input->num < self->output->num, FEN_DNN_ERROR_STATE);
  if (ret) return ret;
  return appendFlatStage(forward_record, fen_dnn_DnnRoutineReluCpuNeon_forward, self->output->num, self->per_task);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ReluCpuNeon = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineReluCpuNeon_init,
    fen_dnn_DnnRoutineReluCpuNaive_cleanup, fen_dnn_DnnRoutineReluCpuNeon_compile, fen_dnn_DnnRoutineNullCpuNaive_reset};
