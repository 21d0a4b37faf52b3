// LSTMCpuNaive: the cell step per row, then the hidden state update.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_lstm_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_lstm.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineLSTMCpuNaive Self;

namespace {

fen_dnn_Result step(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  fen_dnn_DnnLayerLSTM *obj = self->obj;
  fen_dnn_Result ret = fen_dnn_Tensor_loadLazy(obj->kernel) | fen_dnn_Tensor_loadLazy(obj->recurrent_kernel);
  if (ret) return ret;
  const int32_t units = obj->m_t->shape[1], features = self->input->shape[1];
  const int32_t b = task / units;
  const int32_t begin = units * (task % units), end = begin + units < units ? begin + units : units;
  const float *x = (const float *)self->input->data + (int64_t)b * features;
  const float *h = (const float *)obj->m_t->data + (int64_t)b * units;
  float *s = (float *)obj->s_t->data + (int64_t)b * 4 * units;
  float *c = (float *)obj->c_t->data + (int64_t)b * units;
  float *out = (float *)self->output->data + (int64_t)b * units;
  const float *wt = (const float *)obj->kernel->data, *rt = (const float *)obj->recurrent_kernel->data;
  const fen_dnn_Tensor *bias = obj->gate_bias ? obj->gate_bias : obj->bias;
  const float *gate_bias = bias ? (const float *)bias->data : NULL;
  const int32_t *m = obj->activations;
  for (int32_t j = begin; j < end; ++j) {
    for (int32_t k = 0; k < 4; ++k) {
      const int64_t row = (int64_t)k * units + j;
      float z = gate_bias ? gate_bias[row] : 0.0f;
      for (int32_t i = 0; i < features; ++i) z += wt[row * features + i] * x[i];
      for (int32_t u = 0; u < units; ++u) z += rt[row * units + u] * h[u];
      s[row] = z;
    }
    float *gate = s + j;
    gate[0] = fen_dnn_DnnActivationModeDo(m[0], gate[0]);
    gate[units] = fen_dnn_DnnActivationModeDo(m[0], gate[units]);
    gate[2 * units] = fen_dnn_DnnActivationModeDo(m[1], gate[2 * units]);
    gate[3 * units] = fen_dnn_DnnActivationModeDo(m[0], gate[3 * units]);
    c[j] = gate[units] * c[j] + gate[0] * gate[2 * units];
    out[j] = gate[3 * units] * fen_dnn_DnnActivationModeDo(m[2], c[j]);
  }
  return FEN_DNN_OK;
}

fen_dnn_Result keepState(void *object, int32_t b, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const int64_t units = self->obj->m_t->shape[1];
  memcpy((float *)self->obj->m_t->data + b * units, (const float *)self->output->data + b * units, (size_t)units * sizeof(float));
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineLSTMCpuNaive(fen_dnn_Env *env) {
  Self *self = (Self *)fen_dnn_Env_malloc(env, (int64_t)sizeof(Self));
  if (self) {
    memset(self, 0, sizeof *self);
    self->env = env;
  }
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnRoutineLSTMCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineLSTMCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineLSTMCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) { return initObject<Self>(object, routine); }
fen_dnn_Result fen_dnn_DnnRoutineLSTMCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineLSTMCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  fen_dnn_DnnLayerLSTM *obj = self->obj;
  FEN_DNN_CHECK_RETURN(self->env, !obj || !obj->m_t || !obj->c_t || !obj->s_t, FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_UNSUPPORTED);
  fen_dnn_Tensor *wt = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "kernel", "t");
  fen_dnn_Tensor *rt = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "recurrent_kernel", "t");
  FEN_DNN_CHECK_RETURN(self->env, !wt || !rt, FEN_DNN_ERROR_STATE);
  obj->kernel = wt;
  obj->recurrent_kernel = rt;
  ret = fen_dnn_DnnForward_clear(forward);
  const int64_t rows = self->input->shape[0], tasks = rows * obj->m_t->shape[1];
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret |= fen_dnn_DnnForward_append(forward, NULL, step, NULL, (int32_t)tasks);
  return ret | fen_dnn_DnnForward_append(forward, NULL, keepState, NULL, (int32_t)rows);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LSTMCpuNaive = {
    fen_dnn_create_DnnRoutineLSTMCpuNaive,          fen_dnn_destroy_DnnRoutineLSTMCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineLSTMCpuNaive_init,
    fen_dnn_DnnRoutineLSTMCpuNaive_cleanup,         fen_dnn_DnnRoutineLSTMCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
