// BatchNormCpuNaive, InstanceNormCpuNaive and NormalizeCpuNaive, each
// routine's lines naming its own source.
#include <math.h>

#include "fen_dnn_dnn_routines_norm.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineBatchNormCpuNaive Batch;
typedef fen_dnn_DnnRoutineInstanceNormCpuNaive Instance;
typedef fen_dnn_DnnRoutineNormalizeCpuNaive Normalize;

const char kBatchSource[] = FEN_DNN_ROUTINE_SOURCE("batch_norm_cpu_naive");
const char kInstanceSource[] = FEN_DNN_ROUTINE_SOURCE("instance_norm_cpu_naive");
const char kNormalizeSource[] = FEN_DNN_ROUTINE_SOURCE("normalize_cpu_naive");

// Blobs taken, float32 both, the record cleared; a refusal names source.
template <class T>
fen_dnn_Result takeFloatBlobs(T *self, fen_dnn_DnnForward *forward, const char *source) {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN_FROM(self->env, source,
                            self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                            FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

fen_dnn_Result batchForward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Batch *self = (const Batch *)object;
  const int64_t c = self->obj->channels, n = self->input->num;
  const float *src = (const float *)self->input->data, *scaling = self->obj->scaling, *bias = self->obj->bias;
  float *dst = (float *)self->output->data;
  for (int64_t i = 0; i < n; i += c) {
    for (int64_t k = 0; k < c; ++k) {
      const float product = src[i + k] * scaling[k];
      dst[i + k] = product + bias[k];
    }
  }
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnRoutineBatchNormCpuNaive(fen_dnn_Env *env) { return createObject<Batch>(env, kBatchSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineBatchNormCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineBatchNormCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineBatchNormCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Batch *self = (Batch *)object;
  resetObject(self);
  bind(self, routine);
  self->positions_per_task = self->obj ? self->obj->positions : 0;
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnRoutineBatchNormCpuNaive_cleanup(void *object) { return cleanupObject<Batch>(object); }
fen_dnn_Result fen_dnn_DnnRoutineBatchNormCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Batch *self = (Batch *)object;
  fen_dnn_Result ret = takeFloatBlobs(self, forward, kBatchSource);
  FEN_DNN_CHECK_RETURN_FROM(self->env, kBatchSource, !ret && (!self->obj->scaling || self->input->num != self->output->num),
                            FEN_DNN_ERROR_STATE);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, batchForward, NULL, 1);
}

void *fen_dnn_create_DnnRoutineInstanceNormCpuNaive(fen_dnn_Env *env) {
  Instance *self = createObject<Instance>(env, kInstanceSource);
  if (self) self->channels_per_task = 1;
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnRoutineInstanceNormCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineInstanceNormCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Instance *self = (Instance *)object;
  resetObject(self);
  self->channels_per_task = 1;
  bind(self, routine);
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_cleanup(void *object) {
  Instance *self = (Instance *)object;
  resetObject(self);
  self->channels_per_task = 1;
  return FEN_DNN_OK;
}
fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Instance *self = (Instance *)object;
  fen_dnn_Result ret = takeFloatBlobs(self, forward, kInstanceSource);
  if (ret) return ret;
  self->beta = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "beta", "");
  self->gamma = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "gamma", "");
  FEN_DNN_CHECK_RETURN_FROM(self->env, kInstanceSource, !self->beta || !self->gamma, FEN_DNN_ERROR_STATE);
  self->channels_per_task = self->input->shape[self->input->rank - 1];
  return fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutineInstanceNormCpuNaive_forward, NULL, self->input->shape[0]);
}

fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *) {
  const Instance *self = (const Instance *)object;
  const int64_t c = self->channels_per_task, p = self->input->num / self->input->shape[0] / c;
  float *sum = (float *)fen_dnn_Env_malloc(self->env, c * 4);
  float *sq = (float *)fen_dnn_Env_malloc(self->env, c * 4);
  if (!sum || !sq) {
    fen_dnn_Env_free(self->env, sum);
    fen_dnn_Env_free(self->env, sq);
    FEN_DNN_CHECK_RETURN_FROM(self->env, kInstanceSource, !sum || !sq, FEN_DNN_ERROR_MALLOC);
  }
  const float *src = (const float *)self->input->data + task * p * c;
  float *dst = (float *)self->output->data + task * p * c;
  const float *beta = (const float *)self->beta->data, *gamma = (const float *)self->gamma->data;
  for (int64_t k = 0; k < c; ++k) sum[k] = sq[k] = 0.0f;
  for (int64_t i = 0; i < p; ++i) {
    for (int64_t k = 0; k < c; ++k) {
      const float x = src[i * c + k];
      sum[k] += x;
      sq[k] += x * x;
    }
  }
  const float count = (float)p;
  for (int64_t k = 0; k < c; ++k) {
    sum[k] /= count;
    const float variance = sq[k] / count - sum[k] * sum[k];
    sq[k] = (float)sqrt((double)variance + (double)self->obj->epsilon);
  }
  for (int64_t i = 0; i < p; ++i) {
    for (int64_t k = 0; k < c; ++k) {
      const float scaled = gamma[k] * ((src[i * c + k] - sum[k]) / sq[k]);
      dst[i * c + k] = scaled + beta[k];
    }
  }
  fen_dnn_Env_free(self->env, sum);
  fen_dnn_Env_free(self->env, sq);
  return FEN_DNN_OK;
}

void *fen_dnn_create_DnnRoutineNormalizeCpuNaive(fen_dnn_Env *env) { return createObject<Normalize>(env, kNormalizeSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineNormalizeCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineNormalizeCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Normalize>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_cleanup(void *object) { return cleanupObject<Normalize>(object); }
fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Normalize *self = (Normalize *)object;
  fen_dnn_Result ret = takeFloatBlobs(self, forward, kNormalizeSource);
  if (ret) return ret;
  self->gamma = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "gamma", "");
  FEN_DNN_CHECK_RETURN_FROM(self->env, kNormalizeSource, !self->gamma, FEN_DNN_ERROR_STATE);
  return fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutineNormalizeCpuNaive_forward, NULL, 1);
}

fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_forward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Normalize *self = (const Normalize *)object;
  const int64_t c = self->obj->channels, n = self->input->num;
  const float *src = (const float *)self->input->data, *gamma = (const float *)self->gamma->data;
  float *dst = (float *)self->output->data;
  for (int64_t i = 0; i < n; i += c) {
    float s = 1e-6f;
    for (int64_t k = 0; k < c; ++k) s += src[i + k] * src[i + k];
    const float f = (float)(1.0 / sqrt((double)s));
    for (int64_t k = 0; k < c; ++k) dst[i + k] = gamma[k] * f * src[i + k];
  }
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_BatchNormCpuNaive = {
    fen_dnn_create_DnnRoutineBatchNormCpuNaive,      fen_dnn_destroy_DnnRoutineBatchNormCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineBatchNormCpuNaive_init,
    fen_dnn_DnnRoutineBatchNormCpuNaive_cleanup,     fen_dnn_DnnRoutineBatchNormCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_InstanceNormCpuNaive = {
    fen_dnn_create_DnnRoutineInstanceNormCpuNaive,   fen_dnn_destroy_DnnRoutineInstanceNormCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineInstanceNormCpuNaive_init,
    fen_dnn_DnnRoutineInstanceNormCpuNaive_cleanup,  fen_dnn_DnnRoutineInstanceNormCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_NormalizeCpuNaive = {
    fen_dnn_create_DnnRoutineNormalizeCpuNaive,      fen_dnn_destroy_DnnRoutineNormalizeCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineNormalizeCpuNaive_init,
    fen_dnn_DnnRoutineNormalizeCpuNaive_cleanup,     fen_dnn_DnnRoutineNormalizeCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
