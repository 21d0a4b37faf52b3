// GlobalAveragePoolCpuNaive and GlobalMaxPoolCpuNaive: one task over every
// image. Each routine's lines name its own source.
#include "fen_dnn_dnn_routines_pool.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive Average;
typedef fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive Max;

const char kAverageSource[] = FEN_DNN_ROUTINE_SOURCE("global_average_pool_cpu_naive");
const char kMaxSource[] = FEN_DNN_ROUTINE_SOURCE("global_max_pool_cpu_naive");

fen_dnn_Result averageForward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Average *self = (const Average *)object;
  const int64_t n = self->output->shape[0], c = self->output->shape[1], s = self->obj->spatial_size;
  const float *src = (const float *)self->input->data;
  float *dst = (float *)self->output->data;
  for (int64_t b = 0; b < n; ++b, src += s * c, dst += c) {
    for (int64_t k = 0; k < c; ++k) dst[k] = 0.0f;
    for (int64_t i = 0; i < s; ++i) {
      for (int64_t k = 0; k < c; ++k) dst[k] += src[i * c + k];
    }
    for (int64_t k = 0; k < c; ++k) dst[k] /= (float)s;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result maxForward(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Max *self = (const Max *)object;
  const int64_t n = self->output->shape[0], c = self->output->shape[1];
  const int64_t s = n * c > 0 ? self->input->num / (n * c) : 0;
  const float *src = (const float *)self->input->data;
  float *dst = (float *)self->output->data;
  for (int64_t b = 0; b < n; ++b, src += s * c, dst += c) {
    for (int64_t k = 0; k < c; ++k) dst[k] = src[k];
    for (int64_t i = 0; i < s; ++i) {
      for (int64_t k = 0; k < c; ++k) {
        if (src[i * c + k] > dst[k]) dst[k] = src[i * c + k];
      }
    }
  }
  return FEN_DNN_OK;
}

template <class T>
fen_dnn_Result compileGlobal(T *self, fen_dnn_DnnForward *forward, fen_dnn_DnnTaskFn fn, const char *source) {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN_FROM(self->env, source,
                            self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                            FEN_DNN_ERROR_UNSUPPORTED);
  return fen_dnn_DnnForward_append(forward, NULL, fn, NULL, 1);
}

}  // namespace

void *fen_dnn_create_DnnRoutineGlobalAveragePoolCpuNaive(fen_dnn_Env *env) { return createObject<Average>(env, kAverageSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineGlobalAveragePoolCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Average>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_cleanup(void *object) { return cleanupObject<Average>(object); }
fen_dnn_Result fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileGlobal((Average *)object, forward, averageForward, kAverageSource);
}

void *fen_dnn_create_DnnRoutineGlobalMaxPoolCpuNaive(fen_dnn_Env *env) { return createObject<Max>(env, kMaxSource); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineGlobalMaxPoolCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_cleanup);
}
fen_dnn_Result fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Max>(object, routine);
}
fen_dnn_Result fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_cleanup(void *object) { return cleanupObject<Max>(object); }
fen_dnn_Result fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileGlobal((Max *)object, forward, maxForward, kMaxSource);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GlobalAveragePoolCpuNaive = {
    fen_dnn_create_DnnRoutineGlobalAveragePoolCpuNaive, fen_dnn_destroy_DnnRoutineGlobalAveragePoolCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,    fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_init,
    fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_cleanup, fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GlobalMaxPoolCpuNaive = {
    fen_dnn_create_DnnRoutineGlobalMaxPoolCpuNaive,  fen_dnn_destroy_DnnRoutineGlobalMaxPoolCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_init,
    fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_cleanup, fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
