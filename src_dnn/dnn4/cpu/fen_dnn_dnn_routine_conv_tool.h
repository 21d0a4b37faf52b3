// What the float convolution routines share: the usable taps of an output
// position, the fused ReLU, and the compile step that takes the blobs and
// the weight layouts.
#pragma once

#include <stdint.h>

#include "fen_dnn_dnn_routines_conv.h"

namespace fen_dnn_routines {

// Taps [*first, *end) of a kernel of k taps whose tap t reads input index
// base + t d (base = output index x stride - leading pad) inside [0, extent).
inline void usableTaps(int64_t base, int64_t d, int64_t k, int64_t extent, int64_t *first, int64_t *end) {
  int64_t f = base < 0 ? (-base + d - 1) / d : 0;
  int64_t e = base <= extent - 1 ? (extent - 1 - base) / d + 1 : 0;
  if (e > k) e = k;
  *first = f;
  *end = e > f ? e : f;
}

// The fused ReLU: clipped at max_value when that is not negative.
inline float activate(float v, int32_t has_relu, float max_value) {
  if (!has_relu) return v;
  if (v < 0.0f) v = 0.0f;
  return max_value >= 0.0f && v > max_value ? max_value : v;
}

// The float32 operands of a direct routine: blobs, kernel and bias
// (either may be NULL) all float32, else FEN_DNN_ERROR_UNSUPPORTED after a
// failed check (a model may store float16 weights).
inline fen_dnn_Result checkFloat32(fen_dnn_Env *env, const fen_dnn_Tensor *in, const fen_dnn_Tensor *out, const fen_dnn_Tensor *kernel,
                                   const fen_dnn_Tensor *bias) {
  const bool f32 = in->dtype == FEN_DNN_DTYPE_FLOAT32 && out->dtype == FEN_DNN_DTYPE_FLOAT32 &&
                   (!kernel || kernel->dtype == FEN_DNN_DTYPE_FLOAT32) && (!bias || bias->dtype == FEN_DNN_DTYPE_FLOAT32);
  FEN_DNN_CHECK_RETURN(env, !f32, FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

// The blobs, the kernel in layout (NULL: as stored) and the bias as stored
// when the layer has one; FEN_DNN_ERROR_STATE after a failed check when a
// blob or the kernel cannot be had; checkFloat32's refusal.
template <class T>
fen_dnn_Result takeConvOperands(T *self, const char *layout, bool has_bias, const char *kernel_name = "kernel") {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight0(self->layer, kernel_name, layout);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel, FEN_DNN_ERROR_STATE);
  self->bias = has_bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, has_bias && NULL == self->bias, FEN_DNN_ERROR_STATE);
  return checkFloat32(self->env, self->input, self->output, self->kernel, self->bias);
}

// Task count of per_task items a task in each of n batch items, as one
// stage "fn" in slot 0 (no name) after clearing the forward record.
inline fen_dnn_Result appendTasks(fen_dnn_Env *env, fen_dnn_DnnForward *forward, fen_dnn_DnnTaskFn fn, int64_t n, int64_t items,
                                  int64_t per_task) {
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  const int64_t tasks = n * taskNum(items, per_task);
  FEN_DNN_CHECK_RETURN(env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return ret | fen_dnn_DnnForward_append(forward, NULL, fn, NULL, (int32_t)tasks);
}

// max(1, a / b), a zero divisor giving 1.
inline int32_t atLeastOne(int64_t a, int64_t b) {
  const int64_t q = b > 0 ? a / b : 1;
  return q < 1 ? 1 : q > INT32_MAX ? INT32_MAX : (int32_t)q;
}

// Binds weight (of the owner's network; NULL binds nothing) as a child
// layer's weight name: a tensor of the child's network sharing its data.
// FEN_DNN_ERROR_MALLOC when that cannot be made or bound.
inline fen_dnn_Result bindChildWeight(fen_dnn_DnnRoutine *routine, fen_dnn_DnnLayer *child, const char *name,
                                      const fen_dnn_Tensor *weight) {
  if (!weight) return FEN_DNN_OK;
  fen_dnn_Tensor *t = fen_dnn_Dnn_addTensor(routine->child_dnn, NULL);
  fen_dnn_Result ret = t ? fen_dnn_Tensor_copy(t, weight) : FEN_DNN_ERROR_MALLOC;
  if (!ret && !fen_dnn_DnnLayer_setWeightP(child, name, t)) ret = FEN_DNN_ERROR_MALLOC;
  // The layer holds its own reference.
  if (t) fen_dnn_TensorMgr_destroyTensor(routine->child_dnn->mgr, t);
  return ret ? FEN_DNN_ERROR_MALLOC : FEN_DNN_OK;
}

}  // namespace fen_dnn_routines
