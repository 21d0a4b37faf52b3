// DenseCpuNeon: a fully connected layer over the "float32_kck32" kernel,
// output channels in blocks of 32, 16, 8, 4 and 1 per input row.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_dense_cpu_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineDenseCpuNeon Self;

namespace {

// One block of W output channels at k: the sums over the C inputs x from
// the bias, the ReLU, stored at y + k; the next block's weights.
template <int W, int R>
const float *denseBlock(const float *x, const float *w, int32_t C, const float *bias, float *y, int32_t k, float top) {
  Block<W> acc;
  acc.start(bias ? bias + k : NULL);
  madd(acc, x, w, 0, C);
  acc.template activate<R>(top);
  acc.store(y + k);
  return w + (int64_t)C * W;
}

// Task t: outputs_per_task channels of one input row; the blocks of a
// task that starts at a multiple of 32 begin at element k0 C.
template <int R>
fen_dnn_Result forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t N = self->output->shape[0], K = self->output->shape[1], C = self->input->shape[1];
  const int32_t per_row = N > 0 ? arg->task_num / N : 0;
  if (per_row <= 0) return FEN_DNN_OK;
  const int32_t n = t / per_row, k0 = t % per_row * self->outputs_per_task;
  const int32_t end = K - k0 > self->outputs_per_task ? k0 + self->outputs_per_task : K;
  const float *x = (const float *)self->input->data + (int64_t)n * C;
  float *y = (float *)self->output->data + (int64_t)n * K;
  const float *w = (const float *)self->kernel->data + (int64_t)k0 * C;
  const float *bias = self->bias ? (const float *)self->bias->data : NULL;
  const float top = self->obj->relu_max_value;
  int32_t k = k0;
  for (; end - k >= 32; k += 32) w = denseBlock<32, R>(x, w, C, bias, y, k, top);
  if (end - k >= 16) w = denseBlock<16, R>(x, w, C, bias, y, k, top), k += 16;
  if (end - k >= 8) w = denseBlock<8, R>(x, w, C, bias, y, k, top), k += 8;
  if (end - k >= 4) w = denseBlock<4, R>(x, w, C, bias, y, k, top), k += 4;
  for (; k < end; ++k) w = denseBlock<1, R>(x, w, C, bias, y, k, top);
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kForms[3] = {forward<0>, forward<1>, forward<2>};

}  // namespace

void *fen_dnn_create_DnnRoutineDenseCpuNeon(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineDenseCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDenseCpuNeon_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNeon_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  // A model may store float16 weights: refused before any layout is made.
  ret = checkFloat32(self->env, self->input, self->output, self->obj->kernel, self->obj->bias);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "kernel", "float32_kck32");
  FEN_DNN_CHECK_RETURN(self->env, !self->kernel, FEN_DNN_ERROR_STATE);
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, self->obj->bias && !self->bias, FEN_DNN_ERROR_STATE);
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const bool fits = in->rank == 2 && out->rank == 2 && in->shape[0] == out->shape[0] &&
                    self->kernel->num == (int64_t)in->shape[1] * out->shape[1] && (!self->bias || self->bias->num == out->shape[1]);
  FEN_DNN_CHECK_RETURN(self->env, !fits, FEN_DNN_ERROR_STATE);
  const int32_t C = in->shape[1];
  const int32_t per = C > 0 ? (2048 / C + 31) / 32 * 32 : 32;
  self->outputs_per_task = per < 32 ? 32 : per;
  const int64_t tasks = (int64_t)out->shape[0] * ((out->shape[1] + self->outputs_per_task - 1) / self->outputs_per_task);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward_record);
  return ret | fen_dnn_DnnForward_append(forward_record, NULL, kForms[activationForm(self->obj->has_relu, self->obj->relu_max_value)],
                                         NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DenseCpuNeon = {
    fen_dnn_create_DnnRoutineDenseCpuNeon, fen_dnn_destroy_DnnRoutineDenseCpuNeon, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineDenseCpuNeon_init,   fen_dnn_DnnRoutineDenseCpuNeon_cleanup, fen_dnn_DnnRoutineDenseCpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
