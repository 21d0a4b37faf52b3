// Tensor manager and weight-layout sets.
#include <atomic>

#include "fen_dnn_tensor_internal.h"
#include "fen_dnn_tensor_mgr.h"

namespace {

int32_t indexOf(const fen_dnn_Array *array, const void *item) {
  for (int32_t i = 0; i < array->length; ++i) {
    if (array->items[i] == item) return i;
  }
  return -1;
}

// Releases every tensor of a set.
fen_dnn_Result releaseAll(fen_dnn_Tensors *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->tensors.length; ++i) {
    ret |= fen_dnn_TensorMgr_destroyTensor(self->mgr, (fen_dnn_Tensor *)self->tensors.items[i]);
  }
  return ret | fen_dnn_Array_clear(&self->tensors);
}

}  // namespace

fen_dnn_Result fen_dnn_construct_TensorMgr(fen_dnn_TensorMgr *self, fen_dnn_Env *env) {
  self->env = env;
  return fen_dnn_construct_Array(&self->tensors, env);
}

fen_dnn_Result fen_dnn_TensorMgr_cleanup(fen_dnn_TensorMgr *self) {
  if (!self) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = self->tensors.length - 1; i >= 0; --i) {
    fen_dnn_Tensor *t = (fen_dnn_Tensor *)self->tensors.items[i];
    ret |= fen_dnn_destroy_Tensor(self->env, t);
  }
  return ret | fen_dnn_Array_cleanup(&self->tensors);
}

fen_dnn_TensorMgr *fen_dnn_create_TensorMgr(fen_dnn_Env *env) {
  fen_dnn_TensorMgr *self = (fen_dnn_TensorMgr *)fen_dnn_Env_malloc(env, (int64_t)sizeof(fen_dnn_TensorMgr));
  FEN_DNN_CHECK_RETURN(env, NULL == self, NULL);
  fen_dnn_construct_TensorMgr(self, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_TensorMgr(fen_dnn_Env *env, fen_dnn_TensorMgr *self) {
  if (!self) return FEN_DNN_OK;
  return fen_dnn_TensorMgr_cleanup(self) | fen_dnn_Env_free(env, self);
}

fen_dnn_Tensor *fen_dnn_TensorMgr_createTensor(fen_dnn_TensorMgr *self, const char *name) {
  if (!self) return NULL;
  fen_dnn_Tensor *t = fen_dnn_create_Tensor(self->env);
  if (!t) return NULL;
  if (name) {
    size_t n = strlen(name) + 1;
    t->name = (char *)fen_dnn_Env_malloc(self->env, (int64_t)n);
    if (t->name) memcpy(t->name, name, n);
  }
  if ((name && !t->name) || FEN_DNN_IS_ERROR(fen_dnn_Array_insert(&self->tensors, t, self->tensors.length))) {
    fen_dnn_destroy_Tensor(self->env, t);
    return NULL;
  }
  t->mgr = self;
  t->refs = 1;
  return t;
}

fen_dnn_Result fen_dnn_TensorMgr_retainTensor(fen_dnn_TensorMgr *self, fen_dnn_Tensor *tensor) {
  if (!self || !tensor) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(self->env, tensor->mgr != self, FEN_DNN_ERROR_PARAM);
  std::atomic_ref<int32_t>(tensor->refs).fetch_add(1, std::memory_order_relaxed);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_TensorMgr_destroyTensor(fen_dnn_TensorMgr *self, fen_dnn_Tensor *tensor) {
  if (!tensor) return FEN_DNN_OK;
  if (!self) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(self->env, tensor->mgr != self, FEN_DNN_ERROR_PARAM);
  if (std::atomic_ref<int32_t>(tensor->refs).fetch_sub(1, std::memory_order_acq_rel) != 1) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Array_erase(&self->tensors, indexOf(&self->tensors, tensor));
  return ret | fen_dnn_destroy_Tensor(self->env, tensor);
}

int32_t fen_dnn_TensorMgr_getCount(const fen_dnn_TensorMgr *self) { return self ? self->tensors.length : 0; }

fen_dnn_Result fen_dnn_construct_Tensors(fen_dnn_Tensors *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->storable = 1;
  self->env = env;
  return fen_dnn_construct_String(&self->layout, env) | fen_dnn_construct_Array(&self->tensors, env);
}

fen_dnn_Result fen_dnn_Tensors_init(fen_dnn_Tensors *self, fen_dnn_TensorMgr *mgr, fen_dnn_Tensor *base,
                                    const char *layout) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(self->env, NULL == mgr, FEN_DNN_ERROR_PARAM);
  fen_dnn_Result ret = releaseAll(self);
  self->mgr = mgr;
  self->base = base;
  return ret | fen_dnn_String_setN(&self->layout, layout ? layout : "", -1);
}

fen_dnn_Result fen_dnn_Tensors_cleanup(fen_dnn_Tensors *self) {
  if (!self) return FEN_DNN_OK;
  fen_dnn_Result ret = self->mgr ? releaseAll(self) : FEN_DNN_OK;
  ret |= fen_dnn_Array_cleanup(&self->tensors) | fen_dnn_String_cleanup(&self->layout);
  self->base = NULL;
  self->mgr = NULL;
  self->storable = 1;
  self->kept = 0;
  return ret;
}

int32_t fen_dnn_Tensors_getCount(const fen_dnn_Tensors *self) { return self ? self->tensors.length : 0; }

fen_dnn_Tensor *fen_dnn_Tensors_get(const fen_dnn_Tensors *self, int32_t index) {
  if (!self || index < 0 || index >= self->tensors.length) return NULL;
  return (fen_dnn_Tensor *)self->tensors.items[index];
}

fen_dnn_Tensor *fen_dnn_Tensors_add(fen_dnn_Tensors *self) {
  if (!self || !self->mgr) return NULL;
  fen_dnn_Tensor *t = fen_dnn_TensorMgr_createTensor(self->mgr, NULL);
  if (t && FEN_DNN_IS_ERROR(fen_dnn_Array_insert(&self->tensors, t, self->tensors.length))) {
    fen_dnn_TensorMgr_destroyTensor(self->mgr, t);
    return NULL;
  }
  return t;
}

fen_dnn_Result fen_dnn_Tensors_copyTensor(fen_dnn_Tensors *self, const fen_dnn_Tensor *tensor) {
  if (!self || !tensor) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = releaseAll(self);
  fen_dnn_Tensor *t = fen_dnn_Tensors_add(self);
  FEN_DNN_CHECK_RETURN(self->env, NULL == t, ret | FEN_DNN_ERROR_MALLOC);
  return ret | fen_dnn_Tensor_copy(t, tensor);
}

fen_dnn_Result fen_dnn_Tensors_cast(fen_dnn_Tensors *self, int32_t dtype, const fen_dnn_Tensors *src) {
  if (!self || !src || !self->mgr) return FEN_DNN_ERROR_PARAM;
  // Build the casts aside so that a failure leaves the set as it was.
  fen_dnn_Array made;
  fen_dnn_construct_Array(&made, self->env);
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < src->tensors.length && !FEN_DNN_IS_ERROR(ret); ++i) {
    fen_dnn_Tensor *t = fen_dnn_TensorMgr_createTensor(self->mgr, NULL);
    if (!t) {
      ret |= FEN_DNN_ERROR_MALLOC;
      break;
    }
    ret |= fen_dnn_Array_insert(&made, t, made.length);
    if (FEN_DNN_IS_ERROR(ret)) {
      fen_dnn_TensorMgr_destroyTensor(self->mgr, t);
      break;
    }
    ret |= fen_dnn_Tensor_cast(t, dtype, (const fen_dnn_Tensor *)src->tensors.items[i]);
  }
  if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Array_swap(&made, &self->tensors);
  for (int32_t i = 0; i < made.length; ++i) {
    ret |= fen_dnn_TensorMgr_destroyTensor(self->mgr, (fen_dnn_Tensor *)made.items[i]);
  }
  return ret | fen_dnn_Array_cleanup(&made);
}

fen_dnn_Result fen_dnn_Tensors_erase(fen_dnn_Tensors *self, int32_t index) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Tensor *t = fen_dnn_Tensors_get(self, index);
  FEN_DNN_CHECK_RETURN(self->env, NULL == t, FEN_DNN_ERROR_PARAM);
  return fen_dnn_Array_erase(&self->tensors, index) | fen_dnn_TensorMgr_destroyTensor(self->mgr, t);
}
