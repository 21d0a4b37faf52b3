// DenseCpuNaive: fully connected float32, runs of outputs of one image a task.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_dense_cpu_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineDenseCpuNaive Self;

void *fen_dnn_create_DnnRoutineDenseCpuNaive(fen_dnn_Env *env) {
  return createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineDenseCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDenseCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeConvOperands(self, "float32_kc", self->obj->bias != NULL);
  if (ret) return ret;
  self->outputs_per_task = atLeastOne(65536, self->kernel->shape[1]);
  const int32_t *out = self->output->shape;
  return appendTasks(self->env, forward, fen_dnn_DnnRoutineDenseCpuNaive_forward, out[0], out[1], self->outputs_per_task);
}

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int64_t cin = self->input->shape[1], cout = self->output->shape[1];
  int32_t n;
  int64_t i0, i1;
  if (!taskRange(task, arg->task_num / self->output->shape[0], self->outputs_per_task, cout, &n, &i0, &i1)) return FEN_DNN_OK;
  const float *in = (const float *)self->input->data + n * cin;
  const float *kc = (const float *)self->kernel->data;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  float *out = (float *)self->output->data + n * cout;
  for (int64_t i = i0; i < i1; ++i) {
    float acc = bias ? bias[i] : 0.0f;
    for (int64_t j = 0; j < cin; ++j) acc += in[j] * kc[i * cin + j];
    out[i] = activate(acc, self->obj->has_relu, self->obj->relu_max_value);
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DenseCpuNaive = {
    fen_dnn_create_DnnRoutineDenseCpuNaive,  fen_dnn_destroy_DnnRoutineDenseCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineDenseCpuNaive_init,    fen_dnn_DnnRoutineDenseCpuNaive_cleanup, fen_dnn_DnnRoutineDenseCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
