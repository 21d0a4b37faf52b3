// Casts between dtypes.
#include "fen_dnn_tensor_internal.h"

using namespace fen_dnn_tensor_detail;

namespace {

bool isFloat32(const fen_dnn_Tensor *t) { return t && t->dtype == FEN_DNN_DTYPE_FLOAT32; }

// Formats dst to src's shape as dtype, keeping dst's quantisation mode.
fen_dnn_Result shapeLike(fen_dnn_Tensor *dst, int32_t dtype, const fen_dnn_Tensor *src) {
  if (!dst || !src || dst == src) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(src->env, NULL == src->data, FEN_DNN_ERROR_PARAM);
  return fen_dnn_Tensor_format(dst, dtype, src->rank, src->shape);
}

// Element-wise conversion of real values (after entries, if any) into dst's
// codes; DITHER carries each entry's rounding residue to its next element.
fen_dnn_Result quantise(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  const int64_t dst_inner = innerCount(dst, dst->quant_axis), src_inner = innerCount(src, src->quant_axis);
  const CodeRange codes = codeRange(dst->dtype, dst->qmode);
  const bool dither = (dst->qmode & FEN_DNN_QMODE_DITHER) != 0;
  double *residue = NULL;
  if (dither) {
    residue = (double *)fen_dnn_Env_malloc(dst->env, (int64_t)sizeof(double) * dst->quant_num);
    FEN_DNN_CHECK_RETURN(dst->env, NULL == residue, FEN_DNN_ERROR_MALLOC);
    for (int32_t i = 0; i < dst->quant_num; ++i) residue[i] = 0.0;
  }
  for (int64_t i = 0; i < src->num; ++i) {
    const int32_t e = entryOf(dst, i, dst_inner);
    const fen_dnn_Quant &entry = dst->quants[e];
    double v = (realAt(src, i, src_inner) - (double)entry.offset) / (double)entry.scale;
    if (dither) v += residue[e];
    double q = clampTo(roundAway(v), codes.lo, codes.hi);
    if (dither) residue[e] = v - q;
    storeAt(dst->data, dst->dtype, i, q);
  }
  return fen_dnn_Env_free(dst->env, residue);
}

}  // namespace

fen_dnn_Result fen_dnn_Tensor_castFloat32ToFloat16(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!isFloat32(src)) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = shapeLike(dst, FEN_DNN_DTYPE_FLOAT16, src);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  fen_dnn_float32to16((uint16_t *)dst->data, (const float *)src->data, src->num);
  return ret | fen_dnn_Tensor_copyQuant(dst, src);
}

fen_dnn_Result fen_dnn_Tensor_castFloat16ToFloat32(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!src || src->dtype != FEN_DNN_DTYPE_FLOAT16) return FEN_DNN_ERROR_PARAM;
  fen_dnn_Result ret = shapeLike(dst, FEN_DNN_DTYPE_FLOAT32, src);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  fen_dnn_float16to32((float *)dst->data, (const uint16_t *)src->data, src->num);
  return ret | fen_dnn_Tensor_copyQuant(dst, src);
}

fen_dnn_Result fen_dnn_Tensor_castFloat32ToQuant(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!dst || !isFloat32(src) || !fen_dnn_DType_isQuantised(dst->dtype)) return FEN_DNN_ERROR_PARAM;
  // Entries made for another shape do not describe this data: measure them.
  const bool measured = dst->quants && fen_dnn_Tensor_isShapeOf(dst, src->rank, src->shape);
  fen_dnn_Result ret = shapeLike(dst, dst->dtype, src);
  if (!measured && !FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Tensor_calcQuant(dst, src);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  FEN_DNN_CHECK_RETURN(dst->env, !quantFits(dst), ret | FEN_DNN_ERROR_STATE);
  return ret | quantise(dst, src);
}

fen_dnn_Result fen_dnn_Tensor_castQuantToFloat32(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!src || !fen_dnn_DType_isQuantised(src->dtype)) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(src->env, !quantFits(src), FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = shapeLike(dst, FEN_DNN_DTYPE_FLOAT32, src);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  const int64_t inner = innerCount(src, src->quant_axis);
  float *out = (float *)dst->data;
  for (int64_t i = 0; i < src->num; ++i) {
    const fen_dnn_Quant &e = src->quants[entryOf(src, i, inner)];
    out[i] = (float)((double)e.scale * loadAt(src->data, src->dtype, i) + (double)e.offset);
  }
  return ret | fen_dnn_Tensor_copyQuant(dst, src);
}

fen_dnn_Result fen_dnn_Tensor_castQint32ToQint8(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src) {
  if (!dst || !src || src->dtype != FEN_DNN_DTYPE_QINT32 || dst->dtype != FEN_DNN_DTYPE_QINT8) {
    return FEN_DNN_ERROR_PARAM;
  }
  FEN_DNN_CHECK_RETURN(dst->env, !quantFits(src), FEN_DNN_ERROR_STATE);
  fen_dnn_Result ret = shapeLike(dst, FEN_DNN_DTYPE_QINT8, src);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  FEN_DNN_CHECK_RETURN(dst->env, !quantFits(dst), ret | FEN_DNN_ERROR_STATE);
  return ret | quantise(dst, src);
}

fen_dnn_Result fen_dnn_Tensor_cast(fen_dnn_Tensor *dst, int32_t dtype, const fen_dnn_Tensor *src) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  if (dtype == src->dtype) return fen_dnn_Tensor_deepcopy(dst, src);
  if (dst == src) {  // in place through a temporary
    fen_dnn_Tensor tmp;
    fen_dnn_construct_Tensor(&tmp, src->env);
    fen_dnn_Result ret = fen_dnn_Tensor_cast(&tmp, dtype, src);
    if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Tensor_copy(dst, &tmp);
    return ret | fen_dnn_Tensor_cleanup(&tmp);
  }
  if (src->dtype == FEN_DNN_DTYPE_FLOAT32) {
    if (dtype == FEN_DNN_DTYPE_FLOAT16) return fen_dnn_Tensor_castFloat32ToFloat16(dst, src);
    if (fen_dnn_DType_isQuantised(dtype)) {
      // A destination of another dtype gets per-tensor entries measured now.
      fen_dnn_Result ret = FEN_DNN_OK;
      if (dst->dtype != dtype) {
        ret = fen_dnn_Tensor_init(dst, dtype, src->rank, src->shape);
        if (!FEN_DNN_IS_ERROR(ret)) ret |= fen_dnn_Tensor_calcQuant(dst, src);
        if (FEN_DNN_IS_ERROR(ret)) return ret;
      }
      return ret | fen_dnn_Tensor_castFloat32ToQuant(dst, src);
    }
  }
  if (src->dtype == FEN_DNN_DTYPE_FLOAT16 && dtype == FEN_DNN_DTYPE_FLOAT32) {
    return fen_dnn_Tensor_castFloat16ToFloat32(dst, src);
  }
  if (fen_dnn_DType_isQuantised(src->dtype) && dtype == FEN_DNN_DTYPE_FLOAT32) {
    return fen_dnn_Tensor_castQuantToFloat32(dst, src);
  }
  if (src->dtype == FEN_DNN_DTYPE_QINT32 && dtype == FEN_DNN_DTYPE_QINT8) return fen_dnn_Tensor_castQint32ToQint8(dst, src);
  // Plain numbers: integers to float32 exactly where they fit, float32 to
  // integers rounded half away and saturated.
  const bool int_src = src->dtype == FEN_DNN_DTYPE_UINT8 || src->dtype == FEN_DNN_DTYPE_INT32 ||
                       src->dtype == FEN_DNN_DTYPE_INT64;
  const bool int_dst = dtype == FEN_DNN_DTYPE_UINT8 || dtype == FEN_DNN_DTYPE_INT32 || dtype == FEN_DNN_DTYPE_INT64;
  if (!(int_src && dtype == FEN_DNN_DTYPE_FLOAT32) && !(src->dtype == FEN_DNN_DTYPE_FLOAT32 && int_dst)) {
    FEN_DNN_TENSOR_LOG(src->env, "fen_dnn_Tensor_cast(): not support cast from %s to %s.\n",
                       fen_dnn_DTypeToText(src->dtype), fen_dnn_DTypeToText(dtype));
    return FEN_DNN_ERROR_UNSUPPORTED;
  }
  fen_dnn_Result ret = shapeLike(dst, dtype, src);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  for (int64_t i = 0; i < src->num; ++i) {
    double v = loadAt(src->data, src->dtype, i);
    storeAt(dst->data, dtype, i, int_dst ? roundAway(v) : v);
  }
  return ret | fen_dnn_Tensor_copyQuant(dst, src);
}
