// Quantisation entries and the quantisation of tensors. The formulas are
// written out in docs/dnn-core.md.
#include <atomic>

#include "fen_dnn_tensor_internal.h"

using namespace fen_dnn_tensor_detail;

namespace {

// Codes of a quantised dtype under a mode; false for a dtype Quant_make
// does not serve.
bool quantCodes(int32_t dtype, int32_t qmode, double *qmin, double *qmax) {
  if (dtype != FEN_DNN_DTYPE_QINT8 && dtype != FEN_DNN_DTYPE_QUINT8 && dtype != FEN_DNN_DTYPE_QINT32) return false;
  const CodeRange r = codeRange(dtype, qmode);
  *qmin = r.lo;
  *qmax = r.hi;
  return true;
}

fen_dnn_Result allocEntries(fen_dnn_Tensor *self, int32_t count) {
  fen_dnn_Quant *quants = (fen_dnn_Quant *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(fen_dnn_Quant) * count);
  FEN_DNN_CHECK_RETURN(self->env, NULL == quants, FEN_DNN_ERROR_MALLOC);
  fen_dnn_Result ret = fen_dnn_Env_free(self->env, self->quants) | fen_dnn_Env_free(self->env, self->quant_coefs);
  self->quants = quants;
  self->quant_coefs = NULL;
  self->quant_num = count;
  return ret;
}

}  // namespace

int32_t fen_dnn_Quant_calcZeroPoint(fen_dnn_Quant *self) {
  float v = self->scale != 0.0f ? -self->offset / self->scale : 0.0f;
  int32_t zp = (int32_t)clampTo(roundAway(v), -2147483648.0, 2147483647.0);
  std::atomic_ref<int32_t>(self->zero_point).store(zp, std::memory_order_relaxed);
  return zp;
}

fen_dnn_Result fen_dnn_Quant_make(fen_dnn_Quant *self, int32_t dtype, int32_t qmode, float minv, float maxv,
                                  float pairwise_minv, float pairwise_maxv) {
  double qmin = 0, qmax = 0;
  if (!self || !quantCodes(dtype, qmode, &qmin, &qmax) || !fen_dnn_QMode_isValid(qmode)) return FEN_DNN_ERROR_PARAM;
  bool sym = fen_dnn_QMode_isSymmetric(qmode);
  if (sym && dtype == FEN_DNN_DTYPE_QUINT8) return FEN_DNN_ERROR_PARAM;
  double lo = fmin((double)minv, 0.0), hi = fmax((double)maxv, 0.0);
  if (qmode & FEN_DNN_QMODE_PAIRWISE) {
    lo = fmin(lo, (double)pairwise_minv);
    hi = fmax(hi, (double)pairwise_maxv);
  }
  if (!isfinite(lo) || !isfinite(hi) || !isfinite((double)minv) || !isfinite((double)maxv)) return FEN_DNN_ERROR_PARAM;
  double scale, offset;
  if (sym) {
    scale = fmax(-lo, hi) / qmax;
    if (scale == 0.0) scale = 1.0;
    offset = 0.0;
  } else {
    scale = (hi - lo) / (qmax - qmin);
    if (scale == 0.0) scale = 1.0;
    offset = lo - scale * qmin;
  }
  self->scale = (float)scale;
  self->offset = (float)offset;
  self->zero_point = FEN_DNN_QUANT_ZERO_POINT_UNSET;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Tensor_initQuant(fen_dnn_Tensor *self, int32_t qmode, int32_t axis) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(self->env, !fen_dnn_DType_isQuantised(self->dtype), FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, !fen_dnn_QMode_isValid(qmode), FEN_DNN_ERROR_PARAM);
  if (axis < 0 && axis >= -self->rank) axis += self->rank;
  bool per_channel = fen_dnn_QMode_isPerChannel(qmode);
  FEN_DNN_CHECK_RETURN(self->env, per_channel && (axis < 0 || axis >= self->rank), FEN_DNN_ERROR_PARAM);
  if (axis < 0 || axis >= self->rank) axis = -1;
  int32_t count = per_channel ? self->shape[axis] : 1;
  if (self->qmode == qmode && self->quant_axis == axis && self->quant_num == count && self->quants) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (self->quant_num != count || !self->quants) {
    ret = allocEntries(self, count);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  } else {
    ret = fen_dnn_Env_free(self->env, self->quant_coefs);
    self->quant_coefs = NULL;
  }
  for (int32_t i = 0; i < count; ++i) self->quants[i] = {1.0f, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
  self->qmode = qmode;
  self->quant_axis = axis;
  return ret;
}

fen_dnn_Result fen_dnn_Tensor_makeQuantCoefs(fen_dnn_Tensor *self) {
  if (!self || self->quant_num <= 0 || !self->quants) return FEN_DNN_ERROR_PARAM;
  if (!self->quant_coefs) {
    self->quant_coefs = (float *)fen_dnn_Env_malloc(self->env, (int64_t)sizeof(float) * self->quant_num);
    FEN_DNN_CHECK_RETURN(self->env, NULL == self->quant_coefs, FEN_DNN_ERROR_MALLOC);
  }
  for (int32_t i = 0; i < self->quant_num; ++i) self->quant_coefs[i] = self->quants[i].scale;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Tensor_copyRange(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  dst->has_minv = src->has_minv;
  dst->has_maxv = src->has_maxv;
  dst->minv = src->minv;
  dst->maxv = src->maxv;
  dst->pairwise_minv = src->pairwise_minv;
  dst->pairwise_maxv = src->pairwise_maxv;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Tensor_copyQuant(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  if (dst == src) return FEN_DNN_OK;
  fen_dnn_Tensor_copyRange(dst, src);
  if (src->quant_num <= 0 || !src->quants || !fen_dnn_DType_isQuantised(dst->dtype)) return FEN_DNN_OK;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (dst->quant_num != src->quant_num || !dst->quants) {
    ret = allocEntries(dst, src->quant_num);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  memcpy(dst->quants, src->quants, sizeof(fen_dnn_Quant) * (size_t)src->quant_num);
  ret |= fen_dnn_Env_free(dst->env, dst->quant_coefs);
  dst->quant_coefs = NULL;
  dst->qmode = src->qmode;
  dst->quant_axis = src->quant_axis;
  return ret;
}

fen_dnn_Result fen_dnn_Tensor_mulQuant(fen_dnn_Tensor *self, const fen_dnn_Tensor *i_src1,
                                       const fen_dnn_Tensor *i_src2) {
  if (!self || !i_src1 || !i_src2 || !self->quants || !i_src1->quants || !i_src2->quants) return FEN_DNN_ERROR_PARAM;
  if (i_src2->quant_num == 1) {
    const fen_dnn_Tensor *t = i_src1;  // the operand with many entries goes second
    i_src1 = i_src2;
    i_src2 = t;
  }
  FEN_DNN_CHECK_RETURN(self->env, self->quant_num != i_src2->quant_num, FEN_DNN_ERROR_PARAM);
  bool single = i_src1->quant_num == 1;
  FEN_DNN_CHECK_RETURN(self->env, !single && i_src1->quant_num != i_src2->quant_num, FEN_DNN_ERROR_PARAM);
  for (int32_t i = 0; i < self->quant_num; ++i) {
    float s1 = i_src1->quants[single ? 0 : i].scale;
    self->quants[i] = {s1 * i_src2->quants[i].scale, 0.0f, FEN_DNN_QUANT_ZERO_POINT_UNSET};
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Tensor_calcMinvMaxvForQuant(const fen_dnn_Tensor *self, float *minv, float *maxv,
                                                   float *pairwise_minv, float *pairwise_maxv, int32_t qmode,
                                                   int32_t axis, int32_t index) {
  if (!self || !minv || !maxv || !pairwise_minv || !pairwise_maxv) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->data, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, axis >= self->rank || (axis >= 0 && (index < 0 || index >= self->shape[axis])),
                       FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, fen_dnn_DType_isQuantised(self->dtype) && !quantFits(self), FEN_DNN_ERROR_STATE);
  const bool pairwise = (qmode & FEN_DNN_QMODE_PAIRWISE) != 0;
  const int64_t quant_inner = innerCount(self, self->quant_axis);
  const int64_t inner = axis >= 0 ? innerCount(self, axis) : 1;
  const int32_t last = self->rank > 0 ? self->shape[self->rank - 1] : 1;
  const bool alone = axis == self->rank - 1;  // slices of the last axis hold no pairs
  double lo = INFINITY, hi = -INFINITY, plo = INFINITY, phi = -INFINITY;
  for (int64_t i = 0; i < self->num; ++i) {
    if (axis >= 0 && (i / inner) % self->shape[axis] != index) continue;
    double v = realAt(self, i, quant_inner);
    if (v == v) {
      lo = fmin(lo, v);
      hi = fmax(hi, v);
    }
    if (!pairwise) continue;
    int64_t p = i % last;
    double sum;
    if (alone) {
      sum = v;
    } else if (p % 2 == 0) {
      sum = v + (p + 1 < last ? realAt(self, i + 1, quant_inner) : 0.0);
    } else {
      continue;
    }
    if (sum == sum) {
      plo = fmin(plo, sum);
      phi = fmax(phi, sum);
    }
  }
  FEN_DNN_CHECK_RETURN(self->env, !(lo <= hi), FEN_DNN_ERROR_PARAM);
  *minv = (float)lo;
  *maxv = (float)hi;
  *pairwise_minv = pairwise && plo <= phi ? (float)plo : 0.0f;
  *pairwise_maxv = pairwise && plo <= phi ? (float)phi : 0.0f;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Tensor_calcQuant(fen_dnn_Tensor *self, const fen_dnn_Tensor *src) {
  if (!self || !src) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(self->env, !fen_dnn_DType_isQuantised(self->dtype) || NULL == self->quants,
                       FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, !fen_dnn_Tensor_isShapeOf(src, self->rank, self->shape), FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(self->env, !quantFits(self), FEN_DNN_ERROR_STATE);
  const bool per_channel = fen_dnn_QMode_isPerChannel(self->qmode) && self->quant_num > 1;
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t c = 0; c < self->quant_num && !FEN_DNN_IS_ERROR(ret); ++c) {
    float lo = 0, hi = 0, plo = 0, phi = 0;
    ret |= fen_dnn_Tensor_calcMinvMaxvForQuant(src, &lo, &hi, &plo, &phi, self->qmode,
                                               per_channel ? self->quant_axis : -1, c);
    if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Quant_make(&self->quants[c], self->dtype, self->qmode, lo, hi, plo, phi);
  }
  return ret;
}

fen_dnn_Result fen_dnn_Tensor_calcQuantFromMinvMaxv(fen_dnn_Tensor *self) {
  if (!self) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(self->env, !fen_dnn_QMode_isPerTensor(self->qmode) || !fen_dnn_Tensor_isFinite(self),
                       FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->quants, FEN_DNN_ERROR_STATE);
  return fen_dnn_Quant_make(&self->quants[0], self->dtype, self->qmode, self->minv, self->maxv, self->pairwise_minv,
                            self->pairwise_maxv);
}
