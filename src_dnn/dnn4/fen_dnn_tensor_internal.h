// Element access and shape helpers shared by the tensor sources (inline,
// so the two library builds do not clash).
#pragma once

#include <math.h>
#include <string.h>

#include "fen_dnn_check.h"
#include "fen_dnn_tensor.h"

// One Error record with a plain message.
#define FEN_DNN_TENSOR_LOG(env, ...)                                          \
  do {                                                                        \
    fen_dnn_Env_beginLog((env), FEN_DNN_LOG_ERROR, NULL, __FILE__, __LINE__); \
    fen_dnn_Env_endLog((env), __VA_ARGS__);                                   \
  } while (0)

namespace fen_dnn_tensor_detail {

// Round half away from zero.
inline double roundAway(double v) { return v < 0 ? -floor(-v + 0.5) : floor(v + 0.5); }

inline double clampTo(double v, double lo, double hi) {
  if (!(v >= lo)) return (v != v) ? 0.0 : lo;  // NaN codes as 0
  return v > hi ? hi : v;
}

// Element i of a tensor of dtype as a double.
inline double loadAt(const void *data, int32_t dtype, int64_t i) {
  switch (dtype) {
    case FEN_DNN_DTYPE_UINT8: case FEN_DNN_DTYPE_QUINT8: case FEN_DNN_DTYPE_CHAR:
      return ((const uint8_t *)data)[i];
    case FEN_DNN_DTYPE_INT8: case FEN_DNN_DTYPE_QINT8: return ((const int8_t *)data)[i];
    case FEN_DNN_DTYPE_UINT16: return ((const uint16_t *)data)[i];
    case FEN_DNN_DTYPE_INT16: return ((const int16_t *)data)[i];
    case FEN_DNN_DTYPE_UINT32: case FEN_DNN_DTYPE_QUINT32: return ((const uint32_t *)data)[i];
    case FEN_DNN_DTYPE_INT32: case FEN_DNN_DTYPE_QINT32: case FEN_DNN_DTYPE_BOOL:
      return ((const int32_t *)data)[i];
    case FEN_DNN_DTYPE_UINT64: return (double)((const uint64_t *)data)[i];
    case FEN_DNN_DTYPE_INT64: return (double)((const int64_t *)data)[i];
    case FEN_DNN_DTYPE_FLOAT32: return ((const float *)data)[i];
    case FEN_DNN_DTYPE_FLOAT64: return ((const double *)data)[i];
    case FEN_DNN_DTYPE_FLOAT16: {
      float f;
      fen_dnn_float16to32(&f, (const uint16_t *)data + i, 1);
      return f;
    }
    default: return 0.0;
  }
}

// Integer code range of a quantised or integer dtype.
struct CodeRange {
  double lo, hi;
};
inline CodeRange codeRange(int32_t dtype) {
  switch (dtype) {
    case FEN_DNN_DTYPE_QINT8: case FEN_DNN_DTYPE_INT8: return {-128.0, 127.0};
    case FEN_DNN_DTYPE_QUINT8: case FEN_DNN_DTYPE_UINT8: return {0.0, 255.0};
    case FEN_DNN_DTYPE_QINT32: case FEN_DNN_DTYPE_INT32: return {-2147483648.0, 2147483647.0};
    case FEN_DNN_DTYPE_QUINT32: return {0.0, 4294967295.0};
    case FEN_DNN_DTYPE_INT64: return {-9223372036854775808.0, 9223372036854774784.0};
    default: return {0.0, 0.0};
  }
}

// Codes a quantised tensor may hold under its mode: GE_MINUS127 makes the
// lowest code of a signed dtype the negation of the highest.
inline CodeRange codeRange(int32_t dtype, int32_t qmode) {
  CodeRange r = codeRange(dtype);
  if ((qmode & FEN_DNN_QMODE_GE_MINUS127) && r.lo < 0) r.lo = -r.hi;
  return r;
}

// Stores v (already rounded where the dtype is integral) at element i.
inline void storeAt(void *data, int32_t dtype, int64_t i, double v) {
  switch (dtype) {
    case FEN_DNN_DTYPE_UINT8: case FEN_DNN_DTYPE_QUINT8: ((uint8_t *)data)[i] = (uint8_t)clampTo(v, 0, 255); break;
    case FEN_DNN_DTYPE_INT8: case FEN_DNN_DTYPE_QINT8: ((int8_t *)data)[i] = (int8_t)clampTo(v, -128, 127); break;
    case FEN_DNN_DTYPE_INT32: case FEN_DNN_DTYPE_QINT32:
      ((int32_t *)data)[i] = (int32_t)clampTo(v, -2147483648.0, 2147483647.0);
      break;
    case FEN_DNN_DTYPE_QUINT32: ((uint32_t *)data)[i] = (uint32_t)clampTo(v, 0, 4294967295.0); break;
    case FEN_DNN_DTYPE_INT64:
      ((int64_t *)data)[i] = (int64_t)clampTo(v, -9223372036854775808.0, 9223372036854774784.0);
      break;
    case FEN_DNN_DTYPE_FLOAT32: ((float *)data)[i] = (float)v; break;
    case FEN_DNN_DTYPE_FLOAT64: ((double *)data)[i] = v; break;
    default: break;
  }
}

// Product of the extents after axis (elements between neighbours along it).
inline int64_t innerCount(const fen_dnn_Tensor *t, int32_t axis) {
  int64_t n = 1;
  for (int32_t k = axis + 1; k < t->rank; ++k) n *= t->shape[k];
  return n;
}

// 1 when the entries describe the shape: one entry, or one per index of a
// quantisation axis inside the rank.
inline bool quantFits(const fen_dnn_Tensor *t) {
  if (!t->quants || t->quant_num < 1) return false;
  if (t->quant_num == 1) return true;
  return t->quant_axis >= 0 && t->quant_axis < t->rank && t->shape[t->quant_axis] == t->quant_num;
}

// The entry that quantises element i (entries that do not fit the shape
// are refused before any element is read; entry 0 keeps a stray call safe).
inline int32_t entryOf(const fen_dnn_Tensor *t, int64_t i, int64_t inner) {
  if (!quantFits(t) || t->quant_num == 1) return 0;
  return (int32_t)((i / inner) % t->shape[t->quant_axis]);
}

// seen: n zeroed bytes of the caller's.
// Real value of element i (quantised dtypes through their entries).
inline double realAt(const fen_dnn_Tensor *t, int64_t i, int64_t inner) {
  double q = loadAt(t->data, t->dtype, i);
  if (!fen_dnn_DType_isQuantised(t->dtype) || !t->quants) return q;
  const fen_dnn_Quant &e = t->quants[entryOf(t, i, inner)];
  return (double)e.scale * q + (double)e.offset;
}

inline fen_dnn_Bool isPermutation(const int32_t *order, int32_t n, uint8_t *seen) {
  if (n == 0) return FEN_DNN_TRUE;
  if (!order || n < 0) return FEN_DNN_FALSE;
  for (int32_t i = 0; i < n; ++i) {
    if (order[i] < 0 || order[i] >= n || seen[order[i]]) return FEN_DNN_FALSE;
    seen[order[i]] = 1;
  }
  return FEN_DNN_TRUE;
}

}  // namespace fen_dnn_tensor_detail
