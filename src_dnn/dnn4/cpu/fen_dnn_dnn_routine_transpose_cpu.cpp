// TransposeCpu: the transpose split into one task per index of an output
// axis, each copying strided lines of typed elements.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_transpose_cpu"
#include "fen_dnn_dnn_routines_layout.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineTransposeCpu Self;

// Row-major element strides of a shape.
void stridesOf(const int32_t *shape, int32_t rank, int64_t *strides) {
  int64_t stride = 1;
  for (int32_t k = rank - 1; k >= 0; --k) {
    strides[k] = stride;
    stride *= shape[k];
  }
}

// The output axis whose index leaves closest to 32768 elements per task;
// a later axis wins a tie.
int32_t pickTaskAxis(const Self *self, int64_t num) {
  int32_t best = 0;
  float best_score = 0.0f;
  for (int32_t i = 0; i < self->rank; ++i) {
    if (i == self->line_axis) continue;
    const int32_t w = (int32_t)(num / self->out_shape[i]);
    const float score = w < 32768 ? (float)w * (1.0f / 32768.0f) : 32768.0f / (float)w;
    if (score >= best_score) {
      best = i;
      best_score = score;
    }
  }
  return best;
}

}  // namespace

template <typename T>
fen_dnn_Result fen_dnn_DnnRoutineTransposeCpu_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  (void)arg;
  const Self *self = (const Self *)object;
  // Task 0 alone writes the output's range and quantisation.
  const fen_dnn_Result ret = task == 0 ? fen_dnn_Tensor_copyQuant(self->output, self->input) : FEN_DNN_OK;
  const T *in = (const T *)self->input->data;
  T *out = (T *)self->output->data;
  const int32_t rank = self->rank, line = self->line_axis, outer = self->outer_axis;
  const int32_t length = self->out_shape[line];
  const int64_t out_step = self->out_strides[line], in_step = self->in_strides[line];
  int32_t index[8] = {0};
  int64_t out_at = (int64_t)task * self->out_strides[self->task_axis], in_at = (int64_t)task * self->in_strides[self->task_axis];
  for (;;) {
    // Element copies of T (memcpy: the buffers hold other types than T).
    for (int32_t j = 0; j < length; ++j) memcpy(out + out_at + j * out_step, in + in_at + j * in_step, sizeof(T));
    if (rank < 3) return ret;
    // The odometer over the other axes, the outer one last.
    int32_t k = rank - 1;
    for (; k >= 0; --k) {
      if (k == line || k == self->task_axis) continue;
      out_at += self->out_strides[k];
      in_at += self->in_strides[k];
      if (++index[k] < self->out_shape[k]) break;
      if (k == outer) return ret;
      out_at -= index[k] * self->out_strides[k];
      in_at -= index[k] * self->in_strides[k];
      index[k] = 0;
    }
  }
}

void *fen_dnn_create_DnnRoutineTransposeCpu(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineTransposeCpu(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineTransposeCpu_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineTransposeCpu_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  self->input = self->output = NULL;
  transposePermutation(routine, self->obj, self->permutation);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineTransposeCpu_cleanup(void *object) {
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineTransposeCpu_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  // The geometry in memory order: the input as laid out, the output as
  // the permutation lays it.
  const int32_t rank = self->rank = self->input->rank;
  int32_t laid[8];
  int64_t laid_strides[8];
  transposeLaidShape(self->routine, self->input, laid);
  stridesOf(laid, rank, laid_strides);
  for (int32_t k = 0; k < rank; ++k) {
    self->out_shape[k] = laid[self->permutation[k]];
    self->in_strides[k] = laid_strides[self->permutation[k]];
  }
  stridesOf(self->out_shape, rank, self->out_strides);
  if (rank <= 1) return ret;
  self->line_axis = rank - 1;
  for (int32_t i = 0; i < rank; ++i) {
    if (self->permutation[i] != rank - 1) continue;
    if (self->out_shape[i] >= self->out_shape[rank - 1]) self->line_axis = i;
    break;
  }
  self->task_axis = pickTaskAxis(self, self->output->num);
  self->outer_axis = self->task_axis;
  for (int32_t i = rank - 1; rank >= 3 && i >= 0; --i) {
    if (i != self->line_axis && i != self->task_axis) self->outer_axis = i;
  }
  fen_dnn_DnnTaskFn fn = NULL;
  switch (fen_dnn_DType_getSize(self->input->dtype)) {
    case 1: fn = fen_dnn_DnnRoutineTransposeCpu_forward<int8_t>; break;
    case 2: fn = fen_dnn_DnnRoutineTransposeCpu_forward<int16_t>; break;
    case 4: fn = fen_dnn_DnnRoutineTransposeCpu_forward<int32_t>; break;
    case 8: fn = fen_dnn_DnnRoutineTransposeCpu_forward<int64_t>; break;
    default:
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnRoutineTransposeCpu()_compile: unsupported dtype '%s'.",
                  fen_dnn_DTypeToText(self->input->dtype));
      return ret | FEN_DNN_ERROR_STATE;
  }
  return fen_dnn_DnnForward_append(forward, NULL, fn, NULL, self->out_shape[self->task_axis]);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_TransposeCpu = {
    fen_dnn_create_DnnRoutineTransposeCpu,   fen_dnn_destroy_DnnRoutineTransposeCpu, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineTransposeCpu_init,     fen_dnn_DnnRoutineTransposeCpu_cleanup, fen_dnn_DnnRoutineTransposeCpu_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
