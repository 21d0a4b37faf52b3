// BoxFilterCpuNaive: the clipped-window mean as two running-sum passes.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_box_filter_cpu_naive"
#include "fen_dnn_dnn_routines_filter.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineBoxFilterCpuNaive Self;

namespace {

// The pixel values one pass sums: the input, or the product of two.
struct Source {
  const float *a;
  const float *b;  // NULL: the input alone
  float at(int64_t i) const { return b ? a[i] * b[i] : a[i]; }
};

// Running sums over a line of n positions, position x at base + x step:
// first the window 0 .. r, then each step adds the entering position
// (while there is one) and subtracts the leaving one (once there is one).
// emit(x, sum, count) for every x; needs n >= 2r + 1.
template <class Value, class Count, class Emit>
void runLine(int64_t n, int64_t r, const Value &value, const Count &count, const Emit &emit) {
  float s = value(0);
  int64_t k = count(0);
  for (int64_t x = 1; x <= r; ++x) s += value(x), k += count(x);
  emit(0, s, k);
  for (int64_t x = 1; x < n; ++x) {
    if (x + r < n) s += value(x + r), k += count(x + r);
    if (x - r - 1 >= 0) s -= value(x - r - 1), k -= count(x - r - 1);
    emit(x, s, k);
  }
}

bool direct(const Self *self) {
  const int32_t *shape = self->output->shape;
  const int64_t window = 2 * (int64_t)self->obj->radius + 1;
  return shape[1] < window || shape[2] < window;
}

// A small image: each output the sum over its clipped window (rows, then
// columns) divided by the window's pixel count.
void directRow(const Self *self, const Source &src, int32_t n, int32_t y, float *out) {
  const int64_t h = self->output->shape[1], w = self->output->shape[2], c_num = self->output->shape[3], r = self->obj->radius;
  const int64_t y0 = y - r < 0 ? 0 : y - r, y1 = y + r < h - 1 ? y + r : h - 1;
  for (int64_t x = 0; x < w; ++x) {
    const int64_t x0 = x - r < 0 ? 0 : x - r, x1 = x + r < w - 1 ? x + r : w - 1;
    for (int64_t c = 0; c < c_num; ++c) {
      float s = 0.0f;
      for (int64_t yy = y0; yy <= y1; ++yy) {
        for (int64_t xx = x0; xx <= x1; ++xx) s += src.at(((n * h + yy) * w + xx) * c_num + c);
      }
      out[x * c_num + c] = s / (float)((y1 - y0 + 1) * (x1 - x0 + 1));
    }
  }
}

fen_dnn_Result rowPass(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t *shape = self->output->shape;
  const int64_t h = shape[1], w = shape[2], c_num = shape[3], r = self->obj->radius;
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / shape[0], self->rows_per_task, h, &n, &y0, &y1)) return FEN_DNN_OK;
  const Source src = {(const float *)self->input0->data, self->input1 ? (const float *)self->input1->data : NULL};
  float *sums = (float *)self->moving_sum_y->data;
  int32_t *counts = (int32_t *)self->numel_y->data;
  const bool small = direct(self);
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t row = (n * h + y) * w;
    if (small) {
      directRow(self, src, n, (int32_t)y, (float *)self->output->data + row * c_num);
      continue;
    }
    for (int64_t c = 0; c < c_num; ++c) {
      runLine(
          w, r, [&](int64_t x) { return src.at((row + x) * c_num + c); }, [](int64_t) { return (int64_t)1; },
          [&](int64_t x, float s, int64_t k) {
            sums[(row + x) * c_num + c] = s;
            counts[row + x] = (int32_t)k;
          });
    }
  }
  return FEN_DNN_OK;
}

fen_dnn_Result columnPass(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  if (direct(self)) return FEN_DNN_OK;
  const int32_t *shape = self->output->shape;
  const int64_t h = shape[1], w = shape[2], c_num = shape[3], r = self->obj->radius;
  int32_t n;
  int64_t x0, x1;
  if (!taskRange(task, arg->task_num / shape[0], self->cols_per_task, w, &n, &x0, &x1)) return FEN_DNN_OK;
  const float *sums = (const float *)self->moving_sum_y->data;
  const int32_t *counts = (const int32_t *)self->numel_y->data;
  float *out = (float *)self->output->data;
  for (int64_t x = x0; x < x1; ++x) {
    for (int64_t c = 0; c < c_num; ++c) {
      runLine(
          h, r, [&](int64_t y) { return sums[((n * h + y) * w + x) * c_num + c]; },
          [&](int64_t y) { return (int64_t)counts[(n * h + y) * w + x]; },
          [&](int64_t y, float s, int64_t k) { out[((n * h + y) * w + x) * c_num + c] = s / (float)k; });
    }
  }
  return FEN_DNN_OK;
}

// ceil(ops / unit), at least 1.
int32_t perTask(int64_t ops, int64_t unit) {
  const int64_t n = unit > 0 ? (ops + unit - 1) / unit : ops;
  return n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : (int32_t)n;
}

}  // namespace

void *fen_dnn_create_DnnRoutineBoxFilterCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineBoxFilterCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineBoxFilterCpuNaive_cleanup);
}
const char *fen_dnn_DnnRoutineFilterCpuNaive_getParamsRecipe(void *) { return "{'ops_in_task': [32768, 65536]}"; }
fen_dnn_Result fen_dnn_DnnRoutineBoxFilterCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineBoxFilterCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  const fen_dnn_Tensor *in = self->obj ? self->obj->input0 : NULL;
  if (self->ops_in_task < 1 || !in || in->rank != 4) return FEN_DNN_ERROR_UNSUPPORTED;
  self->moving_sum_y = fen_dnn_DnnLayer_addWork(self->layer, "moving_sum_y", FEN_DNN_DTYPE_FLOAT32, 4, in->shape, 0);
  self->numel_y = fen_dnn_DnnLayer_addWork(self->layer, "numel_y", FEN_DNN_DTYPE_INT32, 3, in->shape, 0);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->moving_sum_y || NULL == self->numel_y, FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineBoxFilterCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input0, &self->output);
  if (ret) return ret;
  if (self->obj->input1) {
    self->input1 = fen_dnn_DnnLayer_getInputBlob(self->layer, 1);
    FEN_DNN_CHECK_RETURN(self->env, !self->input1 || !self->input1->data, FEN_DNN_ERROR_STATE);
    FEN_DNN_CHECK_RETURN(self->env, self->input1->dtype != FEN_DNN_DTYPE_FLOAT32, FEN_DNN_ERROR_UNSUPPORTED);
  }
  const fen_dnn_Tensor *in = self->input0, *out = self->output;
  FEN_DNN_CHECK_RETURN(self->env, in->dtype != FEN_DNN_DTYPE_FLOAT32 || out->dtype != FEN_DNN_DTYPE_FLOAT32 || out->rank != 4,
                       FEN_DNN_ERROR_UNSUPPORTED);
  FEN_DNN_CHECK_RETURN(self->env, !self->moving_sum_y->data || !self->numel_y->data || in->num != out->num, FEN_DNN_ERROR_STATE);
  const int64_t n = out->shape[0], h = out->shape[1], w = out->shape[2], c = out->shape[3];
  self->rows_per_task = perTask(self->ops_in_task, w * c * 8);
  self->cols_per_task = perTask(self->ops_in_task, h * c * 8);
  const int64_t row_tasks = n * taskNum(h, self->rows_per_task), column_tasks = n * taskNum(w, self->cols_per_task);
  FEN_DNN_CHECK_RETURN(self->env, row_tasks > INT32_MAX || column_tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward);
  ret |= fen_dnn_DnnForward_append(forward, NULL, rowPass, NULL, (int32_t)row_tasks);
  return ret | fen_dnn_DnnForward_append(forward, NULL, columnPass, NULL, (int32_t)column_tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_BoxFilterCpuNaive = {
    fen_dnn_create_DnnRoutineBoxFilterCpuNaive,       fen_dnn_destroy_DnnRoutineBoxFilterCpuNaive,
    fen_dnn_DnnRoutineFilterCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineBoxFilterCpuNaive_init,
    fen_dnn_DnnRoutineBoxFilterCpuNaive_cleanup,      fen_dnn_DnnRoutineBoxFilterCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
