// MeanCpuNaive, SumCpuNaive, SoftmaxCpuNaive and ArgMaxCpuNaive, each
// routine's lines naming its own source.
#include <math.h>

#include "fen_dnn_dnn_routines_reduce.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineMeanCpuNaive Reduce;
typedef fen_dnn_DnnRoutineSoftmaxCpuNaive Softmax;
typedef fen_dnn_DnnRoutineArgMaxCpuNaive ArgMax;

const char kMeanSource[] = FEN_DNN_ROUTINE_SOURCE("mean_cpu_naive");
const char kSumSource[] = FEN_DNN_ROUTINE_SOURCE("sum_cpu_naive");
const char kSoftmaxSource[] = FEN_DNN_ROUTINE_SOURCE("softmax_cpu_naive");
const char kArgMaxSource[] = FEN_DNN_ROUTINE_SOURCE("arg_max_cpu_naive");

const int32_t kReduceUnit = 512;

// The units [begin, end) of task t.
inline void unitRange(int32_t t, int64_t per_task, int64_t total, int64_t *begin, int64_t *end) {
  *begin = t * per_task;
  *end = *begin + per_task < total ? *begin + per_task : total;
}

template <bool kMean>
fen_dnn_Result reduceForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Reduce *self = (const Reduce *)object;
  const fen_dnn_DnnLayerMean *obj = self->obj;
  const fen_dnn_Tensor *in = self->input;
  const int32_t n = in->rank;
  // Element strides, and which axes are reduced.
  int64_t strides[8];
  bool reduced[8] = {false};
  for (int32_t a = n - 1, s = 1; a >= 0; s *= in->shape[a], --a) strides[a] = s;
  for (int32_t k = 0; k < obj->axis_num; ++k) reduced[obj->axes[k]] = true;
  float count = 1.0f;
  for (int32_t k = 0; k < obj->axis_num; ++k) count *= (float)in->shape[obj->axes[k]];
  const float *src = (const float *)in->data;
  float *dst = (float *)self->output->data;
  int64_t o0, o1;
  unitRange(task, self->unit_per_task, self->output->num, &o0, &o1);
  for (int64_t o = o0; o < o1; ++o) {
    int64_t first = 0, rest = o;
    for (int32_t a = n - 1; a >= 0; --a) {
      if (reduced[a]) continue;
      first += rest % in->shape[a] * strides[a];
      rest /= in->shape[a];
    }
    // Every index combination of the reduced axes, the last fastest.
    int32_t idx[8] = {0};
    double sum = 0.0;
    for (;;) {
      int64_t at = first;
      for (int32_t k = 0; k < obj->axis_num; ++k) at += idx[k] * strides[obj->axes[k]];
      sum += src[at];
      int32_t k = obj->axis_num - 1;
      while (k >= 0 && ++idx[k] == in->shape[obj->axes[k]]) idx[k--] = 0;
      if (k < 0) break;
    }
    dst[o] = kMean ? (float)sum / count : (float)sum;
  }
  return FEN_DNN_OK;
}

template <bool kMean>
fen_dnn_Result compileReduce(void *object, fen_dnn_DnnForward *forward) {
  Reduce *self = (Reduce *)object;
  const char *source = kMean ? kMeanSource : kSumSource;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN_FROM(self->env, source,
                            self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                            FEN_DNN_ERROR_UNSUPPORTED);
  self->unit_per_task = kReduceUnit;
  const int64_t tasks = (self->output->num - 1) / kReduceUnit + 1;
  FEN_DNN_CHECK_RETURN_FROM(self->env, source, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return fen_dnn_DnnForward_append(forward, NULL, reduceForward<kMean>, NULL, (int32_t)tasks);
}

// Line k along the axis: its first element and the step between elements.
inline int64_t lineStart(int64_t k, int64_t e, int64_t inner) { return k / inner * e * inner + k % inner; }

fen_dnn_Result softmaxForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Softmax *self = (const Softmax *)object;
  const fen_dnn_Tensor *in = self->input;
  const int32_t axis = self->obj->axis;
  int64_t e = in->shape[axis], inner = 1;
  for (int32_t a = axis + 1; a < in->rank; ++a) inner *= in->shape[a];
  int64_t k0, k1;
  unitRange(task, self->unit_per_task, e ? in->num / e : 0, &k0, &k1);
  const float *src = (const float *)in->data;
  float *dst = (float *)self->output->data;
  for (int64_t k = k0; k < k1; ++k) {
    const int64_t start = lineStart(k, e, inner);
    float m = src[start];
    for (int64_t i = 1; i < e; ++i) {
      if (m <= src[start + i * inner]) m = src[start + i * inner];
    }
    float s = 0.0f;
    for (int64_t i = 0; i < e; ++i) {
      const float v = (float)exp((double)(src[start + i * inner] - m));
      dst[start + i * inner] = v;
      s += v;
    }
    for (int64_t i = 0; i < e; ++i) dst[start + i * inner] /= s;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result compileSoftmax(void *object, fen_dnn_DnnForward *forward) {
  Softmax *self = (Softmax *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN_FROM(self->env, kSoftmaxSource,
                            self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                            FEN_DNN_ERROR_UNSUPPORTED);
  const int64_t e = self->output->rank ? self->output->shape[self->obj->axis] : 1;
  self->unit_per_task = e < 65536 ? (int32_t)(65536 / e) : 1;
  const int64_t lines = e ? self->output->num / e : 0;
  return fen_dnn_DnnForward_append(forward, NULL, softmaxForward, NULL, (int32_t)((lines - 1) / self->unit_per_task + 1));
}

fen_dnn_Result argMaxForward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const ArgMax *self = (const ArgMax *)object;
  const fen_dnn_Tensor *in = self->input;
  const int32_t axis = self->obj->axis;
  int64_t h = 1;
  for (int32_t a = axis + 1; a < in->rank; ++a) h *= in->shape[a];
  const int64_t kk = in->shape[axis];
  int64_t i0, i1;
  unitRange(task, self->ops_in_task, self->output->num, &i0, &i1);
  const float *src = (const float *)in->data;
  int32_t *dst = (int32_t *)self->output->data;
  for (int64_t i = i0; i < i1; ++i) {
    const int64_t start = i + (kk - 1) * h * (i / h);
    float best = -INFINITY;
    int32_t index = 0;
    for (int64_t j = 0; j < kk; ++j) {
      const float x = src[start + j * h];
      if (best <= x) {
        if (x != best || self->obj->select_last_index) index = (int32_t)j;
        best = x;
      }
    }
    dst[i] = index;
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineMeanCpuNaive(fen_dnn_Env *env) { return createObject<Reduce>(env, kMeanSource); }
void *fen_dnn_create_DnnRoutineSumCpuNaive(fen_dnn_Env *env) { return createObject<Reduce>(env, kSumSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineMeanCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineMeanCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineMeanCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) { return initObject<Reduce>(object, routine); }
fen_dnn_Result fen_dnn_DnnRoutineMeanCpuNaive_cleanup(void *object) { return cleanupObject<Reduce>(object); }
fen_dnn_Result fen_dnn_DnnRoutineMeanCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileReduce<true>(object, forward);
}
fen_dnn_Result fen_dnn_DnnRoutineSumCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileReduce<false>(object, forward);
}

void *fen_dnn_create_DnnRoutineSoftmaxCpuNaive(fen_dnn_Env *env) { return createObject<Softmax>(env, kSoftmaxSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineSoftmaxCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineSoftmaxCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineSoftmaxCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Softmax>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutineSoftmaxCpuNaive_cleanup(void *object) { return cleanupObject<Softmax>(object); }
fen_dnn_Result fen_dnn_DnnRoutineSoftmaxCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileSoftmax(object, forward);
}

void *fen_dnn_create_DnnRoutineArgMaxCpuNaive(fen_dnn_Env *env) { return createObject<ArgMax>(env, kArgMaxSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineArgMaxCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineArgMaxCpuNaive_cleanup);
}
const char *fen_dnn_DnnRoutineArgMaxCpuNaive_getParamsRecipe(void *) { return "{'ops_in_task': [256, 512]}"; }
fen_dnn_Result fen_dnn_DnnRoutineArgMaxCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  ArgMax *self = (ArgMax *)object;
  resetObject(self);
  bind(self, routine);
  self->ops_in_task = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "ops_in_task"));
  return self->ops_in_task <= 0 || self->ops_in_task % 256 ? FEN_DNN_ERROR_UNSUPPORTED : FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnRoutineArgMaxCpuNaive_cleanup(void *object) { return cleanupObject<ArgMax>(object); }
fen_dnn_Result fen_dnn_DnnRoutineArgMaxCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  ArgMax *self = (ArgMax *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN_FROM(self->env, kArgMaxSource,
                            self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_INT32,
                            FEN_DNN_ERROR_UNSUPPORTED);
  const int64_t tasks = (self->output->num - 1) / self->ops_in_task + 1;
  return fen_dnn_DnnForward_append(forward, "forward", argMaxForward, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MeanCpuNaive = {
    fen_dnn_create_DnnRoutineMeanCpuNaive,           fen_dnn_destroy_DnnRoutineMeanCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineMeanCpuNaive_init,
    fen_dnn_DnnRoutineMeanCpuNaive_cleanup,          fen_dnn_DnnRoutineMeanCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SumCpuNaive = {
    fen_dnn_create_DnnRoutineSumCpuNaive,            fen_dnn_destroy_DnnRoutineMeanCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineMeanCpuNaive_init,
    fen_dnn_DnnRoutineMeanCpuNaive_cleanup,          fen_dnn_DnnRoutineSumCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SoftmaxCpuNaive = {
    fen_dnn_create_DnnRoutineSoftmaxCpuNaive,        fen_dnn_destroy_DnnRoutineSoftmaxCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineSoftmaxCpuNaive_init,
    fen_dnn_DnnRoutineSoftmaxCpuNaive_cleanup,       fen_dnn_DnnRoutineSoftmaxCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ArgMaxCpuNaive = {
    fen_dnn_create_DnnRoutineArgMaxCpuNaive,          fen_dnn_destroy_DnnRoutineArgMaxCpuNaive,
    fen_dnn_DnnRoutineArgMaxCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineArgMaxCpuNaive_init,
    fen_dnn_DnnRoutineArgMaxCpuNaive_cleanup,         fen_dnn_DnnRoutineArgMaxCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
