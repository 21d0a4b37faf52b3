// Conv1CpuNaive: direct 1-D convolution over channel-last blobs.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_conv1_cpu_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConv1CpuNaive Self;

void *fen_dnn_create_DnnRoutineConv1CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv1CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv1CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  self->kernel = self->obj->kernel;
  self->bias = self->obj->bias;
  ret = checkFloat32(self->env, self->input, self->output, self->kernel, self->bias);
  if (ret) return ret;
  self->positions_per_task = atLeastOne(65536, self->kernel->num);
  const int32_t *out = self->output->shape;
  return appendTasks(self->env, forward, fen_dnn_DnnRoutineConv1CpuNaive_forward, out[0], out[1], self->positions_per_task);
}

fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerConv1 *conv = self->obj;
  const int32_t *is = self->input->shape, *os = self->output->shape;
  const int64_t W = is[1], C = is[2], OW = os[1], K = os[2], kw = self->kernel->shape[0];
  int32_t n;
  int64_t x0, x1;
  if (!taskRange(task, arg->task_num / os[0], self->positions_per_task, OW, &n, &x0, &x1)) return FEN_DNN_OK;
  const float *in = (const float *)self->input->data + n * W * C;
  const float *kernel = (const float *)self->kernel->data;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  float *out = (float *)self->output->data + n * OW * K;
  for (int64_t i = x0; i < x1; ++i) {
    const int64_t a = i * conv->stride - conv->pad_left;
    int64_t t0, t1;
    usableTaps(a, conv->dilation, kw, W, &t0, &t1);
    for (int64_t j = 0; j < K; ++j) {
      float acc = bias ? bias[j] : 0.0f;
      for (int64_t t = t0; t < t1; ++t) {
        const float *x = in + (a + t * conv->dilation) * C;
        for (int64_t c = 0; c < C; ++c) acc += x[c] * kernel[(t * C + c) * K + j];
      }
      out[i * K + j] = activate(acc, conv->has_relu, conv->relu_max_value);
    }
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv1CpuNaive = {
    fen_dnn_create_DnnRoutineConv1CpuNaive,  fen_dnn_destroy_DnnRoutineConv1CpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineConv1CpuNaive_init,    fen_dnn_DnnRoutineConv1CpuNaive_cleanup, fen_dnn_DnnRoutineConv1CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
