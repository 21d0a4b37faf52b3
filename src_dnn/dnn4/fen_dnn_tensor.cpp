// Tensor life cycle, shape, buffers and lazy data.
#include <atomic>

#include "fen_dnn_tensor_internal.h"
#include "fen_dnn_tensor_mgr.h"

using namespace fen_dnn_tensor_detail;

namespace {

// Above this a byte size is refused (its products stay far from overflow).
constexpr int64_t kSizeMax = (int64_t)1 << 62;

fen_dnn_DeviceBuf *newCpuBuf(fen_dnn_Env *env, int64_t size) {
  fen_dnn_DeviceBuf *buf = (fen_dnn_DeviceBuf *)fen_dnn_Env_malloc(env, (int64_t)sizeof(fen_dnn_DeviceBuf));
  if (!buf) return NULL;
  memset(buf, 0, sizeof(*buf));
  buf->data = fen_dnn_Env_mallocAlignment(env, size, FEN_DNN_TENSOR_ALIGNMENT);
  if (!buf->data) {
    fen_dnn_Env_free(env, buf);
    return NULL;
  }
  memset(buf->data, 0, (size_t)size);
  buf->size = size;
  buf->refs = 1;
  buf->owned = 1;
  buf->loaded = 1;
  buf->env = env;
  return buf;
}

void retainBuf(fen_dnn_DeviceBuf *buf) {
  if (buf) std::atomic_ref<int32_t>(buf->refs).fetch_add(1, std::memory_order_relaxed);
}

fen_dnn_Result releaseBuf(fen_dnn_DeviceBuf *buf) {
  if (!buf || std::atomic_ref<int32_t>(buf->refs).fetch_sub(1, std::memory_order_acq_rel) != 1) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (buf->owned) ret |= fen_dnn_Env_freeAlignment(buf->env, buf->data);
  return ret | fen_dnn_Env_free(buf->env, buf);
}

fen_dnn_Result releaseBufs(fen_dnn_Tensor *self) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (fen_dnn_DeviceBuf *&buf : self->bufs) {
    ret |= releaseBuf(buf);
    buf = NULL;
  }
  self->data = NULL;
  self->placed = 0;
  return ret;
}

fen_dnn_Result dropQuant(fen_dnn_Tensor *self) {
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->quants) | fen_dnn_Env_free(self->env, self->quant_coefs);
  self->quants = NULL;
  self->quant_coefs = NULL;
  self->quant_num = 0;
  self->qmode = FEN_DNN_QMODE_NONE;
  self->quant_axis = -1;
  return ret;
}

// Checks a shape and works out strides, count and size without touching self.
fen_dnn_Result layOut(fen_dnn_Env *env, int32_t dtype, int32_t rank, const int32_t *i_shape, int64_t *strides,
                      int64_t *num, int64_t *size) {
  FEN_DNN_CHECK_RETURN(env, !fen_dnn_DType_isValid(dtype) || dtype == FEN_DNN_DTYPE_NONE, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, rank < 0 || rank > FEN_DNN_TENSOR_RANK_MAX, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(env, rank > 0 && !i_shape, FEN_DNN_ERROR_PARAM);
  int64_t elem = fen_dnn_DType_getSize(dtype);
  int64_t n = 1;
  for (int32_t i = 0; i < rank; ++i) {
    FEN_DNN_CHECK_RETURN(env, i_shape[i] <= 0, FEN_DNN_ERROR_PARAM);
    FEN_DNN_CHECK_RETURN(env, n > kSizeMax / elem / i_shape[i], FEN_DNN_ERROR_PARAM);
    n *= i_shape[i];
  }
  int64_t stride = elem;
  for (int32_t i = FEN_DNN_TENSOR_RANK_MAX - 1; i >= 0; --i) {
    if (i >= rank) {
      strides[i] = 0;
    } else {
      strides[i] = stride;
      stride *= i_shape[i];
    }
  }
  *num = n;
  *size = n * elem;
  return FEN_DNN_OK;
}

void setShape(fen_dnn_Tensor *self, int32_t rank, const int32_t *shape, const int64_t *strides, int64_t num) {
  for (int32_t i = 0; i < FEN_DNN_TENSOR_RANK_MAX; ++i) {
    self->shape[i] = i < rank ? shape[i] : 0;
    self->strides[i] = strides[i];
  }
  self->rank = rank;
  self->num = num;
}

}  // namespace

fen_dnn_Bool fen_dnn_DType_isQuantised(int32_t dtype) {
  return dtype == FEN_DNN_DTYPE_QINT8 || dtype == FEN_DNN_DTYPE_QUINT8 || dtype == FEN_DNN_DTYPE_QINT32 ||
         dtype == FEN_DNN_DTYPE_QUINT32;
}

int32_t fen_dnn_DType_getSize(int32_t dtype) { return dtype & 0xFF; }

fen_dnn_Bool fen_dnn_QMode_isValid(int32_t qmode) {
  int32_t scope = qmode & 3, kind = qmode & 12;
  return (scope == 1 || scope == 2) && (kind == 4 || kind == 8) && (qmode & ~0x7F) == 0;
}
fen_dnn_Bool fen_dnn_QMode_isPerTensor(int32_t qmode) { return (qmode & FEN_DNN_QMODE_PER_TENSOR) != 0; }
fen_dnn_Bool fen_dnn_QMode_isPerChannel(int32_t qmode) { return (qmode & FEN_DNN_QMODE_PER_CHANNEL) != 0; }
fen_dnn_Bool fen_dnn_QMode_isSymmetric(int32_t qmode) { return (qmode & FEN_DNN_QMODE_SYMMETRIC) != 0; }

fen_dnn_Result fen_dnn_construct_Tensor(fen_dnn_Tensor *self, fen_dnn_Env *env) {
  memset(self, 0, sizeof(*self));
  self->quant_axis = -1;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Tensor_cleanup(fen_dnn_Tensor *self) {
  if (!self) return FEN_DNN_OK;
  fen_dnn_Result ret = releaseBufs(self) | dropQuant(self);
  // The identity the manager gave stays; only destroy ends it.
  fen_dnn_TensorMgr *mgr = self->mgr;
  int32_t refs = self->refs;
  char *name = self->name;
  fen_dnn_construct_Tensor(self, self->env);
  self->mgr = mgr;
  self->refs = refs;
  self->name = name;
  return ret;
}

fen_dnn_Tensor *fen_dnn_create_Tensor(fen_dnn_Env *env) {
  fen_dnn_Tensor *self = (fen_dnn_Tensor *)fen_dnn_Env_malloc(env, (int64_t)sizeof(fen_dnn_Tensor));
  FEN_DNN_CHECK_RETURN(env, NULL == self, NULL);
  fen_dnn_construct_Tensor(self, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_Tensor(fen_dnn_Env *env, fen_dnn_Tensor *self) {
  if (!self) return FEN_DNN_OK;
  return fen_dnn_Tensor_cleanup(self) | fen_dnn_Env_free(env, self->name) | fen_dnn_Env_free(env, self);
}

fen_dnn_Result fen_dnn_Tensor_init(fen_dnn_Tensor *self, int32_t dtype, int32_t rank, const int32_t *i_shape) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  int64_t strides[FEN_DNN_TENSOR_RANK_MAX], num = 0, size = 0;
  fen_dnn_Result ret = layOut(self->env, dtype, rank, i_shape, strides, &num, &size);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  self->dtype = dtype;
  setShape(self, rank, i_shape, strides, num);
  self->size = size;
  if (self->bufs[0] && self->bufs[0]->size < size) ret |= releaseBufs(self);
  if (!fen_dnn_DType_isQuantised(dtype)) return ret | dropQuant(self);
  // Keep a mode that still fits; else the default per-tensor entry.
  int32_t qmode = self->qmode, axis = self->quant_axis;
  if (!fen_dnn_QMode_isValid(qmode) || (fen_dnn_QMode_isPerChannel(qmode) && (axis < 0 || axis >= rank))) {
    qmode = FEN_DNN_QMODE_PER_TENSOR_ASYMMETRIC;
    axis = -1;
  }
  return ret | fen_dnn_Tensor_initQuant(self, qmode, axis);
}

fen_dnn_Result fen_dnn_Tensor_format(fen_dnn_Tensor *self, int32_t dtype, int32_t rank, const int32_t *shape) {
  fen_dnn_Result ret = fen_dnn_Tensor_init(self, dtype, rank, shape);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  fen_dnn_DeviceBuf *buf = self->bufs[0];
  if (buf && buf->size >= self->size && buf->loaded && (self->placed || (buf->owned && buf->refs == 1))) return ret;
  ret |= releaseBufs(self);
  self->io.load = NULL;
  self->io.user = NULL;
  buf = newCpuBuf(self->env, self->size);
  FEN_DNN_CHECK_RETURN(self->env, NULL == buf, ret | FEN_DNN_ERROR_MALLOC);
  self->bufs[0] = buf;
  self->data = buf->data;
  return ret;
}

fen_dnn_Result fen_dnn_Tensor_reshape(fen_dnn_Tensor *self, int32_t rank, const int32_t *shape) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  if (fen_dnn_Tensor_isShapeOf(self, rank, shape)) return FEN_DNN_OK;
  FEN_DNN_CHECK_RETURN(self->env, self->is_shape_fixed, FEN_DNN_ERROR_STATE);
  int64_t strides[FEN_DNN_TENSOR_RANK_MAX], num = 0, size = 0;
  fen_dnn_Result ret = layOut(self->env, self->dtype, rank, shape, strides, &num, &size);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  FEN_DNN_CHECK_RETURN(self->env, num != fen_dnn_Tensor_getNum(self), FEN_DNN_ERROR_PARAM);
  setShape(self, rank, shape, strides, num);
  // Per-channel entries survive only when their axis keeps its extent.
  if (self->quant_num > 1 && !quantFits(self)) ret |= fen_dnn_Tensor_initQuant(self, (self->qmode & ~3) | 1, -1);
  return ret;
}

fen_dnn_Result fen_dnn_Tensor_copy(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  if (dst == src) return FEN_DNN_OK;
  fen_dnn_Result ret = releaseBufs(dst);
  dst->dtype = src->dtype;
  setShape(dst, src->rank, src->shape, src->strides, src->num);
  dst->size = src->size;
  for (int32_t i = 0; i < FEN_DNN_TENSOR_BUF_MAX; ++i) {
    dst->bufs[i] = src->bufs[i];
    retainBuf(dst->bufs[i]);
  }
  dst->data = src->data;
  dst->io = src->io;
  if (!fen_dnn_DType_isQuantised(src->dtype)) ret |= dropQuant(dst);
  return ret | fen_dnn_Tensor_copyQuant(dst, src);
}

fen_dnn_Result fen_dnn_Tensor_shareData(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  if (dst == src) return FEN_DNN_OK;
  const fen_dnn_DeviceBuf *cpu = src->bufs[0];
  if (!cpu || !cpu->data || cpu->size < dst->size || src->io.load) return FEN_DNN_ERROR_PARAM;
  // Taken before dst lets go, in case dst held the last reference to them.
  fen_dnn_DeviceBuf *bufs[FEN_DNN_TENSOR_BUF_MAX];
  for (int32_t i = 0; i < FEN_DNN_TENSOR_BUF_MAX; ++i) retainBuf(bufs[i] = src->bufs[i]);
  void *data = src->data;
  fen_dnn_Result ret = releaseBufs(dst);
  memcpy(dst->bufs, bufs, sizeof bufs);
  dst->data = data;
  dst->io = src->io;
  dst->placed = 1;
  return ret;
}

fen_dnn_Result fen_dnn_Tensor_dropData(fen_dnn_Tensor *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  self->io.load = NULL;
  self->io.user = NULL;
  return releaseBufs(self);
}

fen_dnn_Result fen_dnn_Tensor_deepcopy(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  if (dst == src) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Tensor_loadLazy((fen_dnn_Tensor *)src);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  FEN_DNN_CHECK_RETURN(src->env, src->rank > 0 && NULL == src->data, FEN_DNN_ERROR_PARAM);
  if (src->dtype == FEN_DNN_DTYPE_NONE) return fen_dnn_Tensor_cleanup(dst);
  ret = fen_dnn_Tensor_format(dst, src->dtype, src->rank, src->shape);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  if (src->data) memcpy(dst->data, src->data, (size_t)src->size);
  return ret | fen_dnn_Tensor_copyQuant(dst, src);
}

void *fen_dnn_Tensor_get(const fen_dnn_Tensor *self) { return self ? self->data : NULL; }
int64_t fen_dnn_Tensor_getNum(const fen_dnn_Tensor *self) { return self ? self->num : 0; }
int32_t fen_dnn_Tensor_getRank(const fen_dnn_Tensor *self) { return self ? self->rank : 0; }

fen_dnn_Bool fen_dnn_Tensor_isShapeOf(const fen_dnn_Tensor *self, int32_t rank, const int32_t *shape) {
  if (!self || self->rank != rank || (rank > 0 && !shape)) return FEN_DNN_FALSE;
  for (int32_t i = 0; i < rank; ++i) {
    if (self->shape[i] != shape[i]) return FEN_DNN_FALSE;
  }
  return FEN_DNN_TRUE;
}

fen_dnn_Bool fen_dnn_Tensor_isFinite(const fen_dnn_Tensor *self) {
  return self && self->has_minv && self->has_maxv;
}

fen_dnn_DeviceBuf *fen_dnn_Tensor_findDeviceBuf(const fen_dnn_Tensor *self, const fen_dnn_Device *device) {
  if (!self) return NULL;
  if (!device || !device->own_memory) return self->bufs[0];
  for (fen_dnn_DeviceBuf *buf : self->bufs) {
    if (buf && buf->device == device) return buf;
  }
  return NULL;
}

void *fen_dnn_Tensor_getPole(const fen_dnn_Tensor *self, int32_t axis, int32_t line) {
  if (!self || !self->data || axis < 0 || axis >= self->rank || line < 0) return NULL;
  int64_t inner = innerCount(self, axis);
  int64_t outer = self->num / (inner * self->shape[axis]);
  if (line >= outer * inner) return NULL;
  int64_t first = (line / inner) * inner * self->shape[axis] + line % inner;
  return (uint8_t *)self->data + first * fen_dnn_DType_getSize(self->dtype);
}

fen_dnn_Result fen_dnn_Tensor_setLazy(fen_dnn_Tensor *self, fen_dnn_TensorLoadFn load, void *user) {
  if (!self || !load) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = fen_dnn_Tensor_format(self, self->dtype, self->rank, self->shape);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  self->io.load = load;
  self->io.user = user;
  self->bufs[0]->loaded = 0;
  return ret;
}

fen_dnn_Result fen_dnn_Tensor_loadLazy(fen_dnn_Tensor *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  fen_dnn_DeviceBuf *buf = self->bufs[0];
  if (!self->io.load || !buf) return FEN_DNN_OK;
  std::atomic_ref<int32_t> loaded(buf->loaded);
  if (loaded.load(std::memory_order_acquire)) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_lockWord(&buf->lock);
  if (!loaded.load(std::memory_order_relaxed)) {
    ret = self->io.load(self->io.user, self, buf->data, buf->size);
    // A failed load stays unloaded so that a later call can retry.
    if (!FEN_DNN_IS_ERROR(ret)) loaded.store(1, std::memory_order_release);
  }
  fen_dnn_unlockWord(&buf->lock);
  return ret;
}
