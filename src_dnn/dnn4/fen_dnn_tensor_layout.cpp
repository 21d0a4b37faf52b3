// Re-layouts: broadcast, permute along an axis, slice and transpose. Each
// copies through one strided gather; a destination that is also the source
// goes through a temporary copy.
#include "fen_dnn_tensor_internal.h"

using namespace fen_dnn_tensor_detail;

namespace {

// dst (contiguous, shape) <- src, where src_strides[k] is the source byte
// step along destination axis k.
template <class T>
void gatherT(uint8_t *dst, const uint8_t *src, int32_t rank, const int32_t *shape, const int64_t *src_strides) {
  int32_t idx[FEN_DNN_TENSOR_RANK_MAX] = {0};
  const int32_t last = rank - 1;
  const int32_t n_last = rank > 0 ? shape[last] : 1;
  const int64_t step = rank > 0 ? src_strides[last] : 0;
  T *out = (T *)dst;
  for (;;) {
    const uint8_t *p = src;
    for (int32_t k = 0; k < last; ++k) p += idx[k] * src_strides[k];
    for (int32_t i = 0; i < n_last; ++i) memcpy(out++, p + i * step, sizeof(T));
    int32_t k = last - 1;
    for (; k >= 0; --k) {
      if (++idx[k] < shape[k]) break;
      idx[k] = 0;
    }
    if (k < 0) return;
  }
}

fen_dnn_Result gather(fen_dnn_Tensor *dst, const uint8_t *src, const int64_t *src_strides) {
  switch (fen_dnn_DType_getSize(dst->dtype)) {
    case 1: gatherT<uint8_t>((uint8_t *)dst->data, src, dst->rank, dst->shape, src_strides); return FEN_DNN_OK;
    case 2: gatherT<uint16_t>((uint8_t *)dst->data, src, dst->rank, dst->shape, src_strides); return FEN_DNN_OK;
    case 4: gatherT<uint32_t>((uint8_t *)dst->data, src, dst->rank, dst->shape, src_strides); return FEN_DNN_OK;
    case 8: gatherT<uint64_t>((uint8_t *)dst->data, src, dst->rank, dst->shape, src_strides); return FEN_DNN_OK;
    default: return FEN_DNN_ERROR_PARAM;
  }
}

// Runs op(dst, src) with src copied first when dst is src.
template <class Op>
fen_dnn_Result viaTemporary(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, Op op) {
  if (dst != src) return op(dst, src);
  fen_dnn_Tensor tmp;
  fen_dnn_construct_Tensor(&tmp, src->env);
  fen_dnn_Result ret = fen_dnn_Tensor_deepcopy(&tmp, src);
  if (!FEN_DNN_IS_ERROR(ret)) ret |= op(dst, &tmp);
  return ret | fen_dnn_Tensor_cleanup(&tmp);
}

// Quantisation of a re-laid tensor: the range and entries of src with the
// per-channel axis moved to new_axis; pick (may be NULL) chooses, for
// destination entry i, the source entry.
fen_dnn_Result followQuant(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t new_axis, const int32_t *pick,
                           int32_t count) {
  fen_dnn_Result ret = fen_dnn_Tensor_copyQuant(dst, src);
  if (FEN_DNN_IS_ERROR(ret) || !fen_dnn_DType_isQuantised(dst->dtype) || src->quant_num <= 0) return ret;
  if (src->quant_axis < 0) return ret;
  dst->quant_axis = new_axis;
  if (!pick || src->quant_num <= 1) return ret;
  fen_dnn_Quant *quants = (fen_dnn_Quant *)fen_dnn_Env_malloc(dst->env, (int64_t)sizeof(fen_dnn_Quant) * count);
  FEN_DNN_CHECK_RETURN(dst->env, NULL == quants, ret | FEN_DNN_ERROR_MALLOC);
  for (int32_t i = 0; i < count; ++i) quants[i] = src->quants[pick[i]];
  ret |= fen_dnn_Env_free(dst->env, dst->quants);
  dst->quants = quants;
  dst->quant_num = count;
  return ret;
}

}  // namespace

fen_dnn_Bool fen_dnn_Tensor_canBroadcast(const fen_dnn_Tensor *self, int32_t rank, const int32_t *shape) {
  if (!self || self->rank > rank || rank > FEN_DNN_TENSOR_RANK_MAX || (rank > 0 && !shape)) return FEN_DNN_FALSE;
  const int32_t lead = rank - self->rank;
  for (int32_t j = 0; j < self->rank; ++j) {
    if (self->shape[j] != 1 && self->shape[j] != shape[lead + j]) return FEN_DNN_FALSE;
  }
  return FEN_DNN_TRUE;
}

fen_dnn_Bool fen_dnn_Tensor_areBroadcastable(const fen_dnn_Tensor *const *tensors, int32_t count, int32_t *out_rank,
                                             int32_t *out_shape) {
  if (count < 0 || (count > 0 && !tensors)) return FEN_DNN_FALSE;
  int32_t rank = 0, shape[FEN_DNN_TENSOR_RANK_MAX];
  for (int32_t i = 0; i < count; ++i) {
    if (!tensors[i]) return FEN_DNN_FALSE;
    if (tensors[i]->rank > rank) rank = tensors[i]->rank;
  }
  for (int32_t k = 0; k < rank; ++k) {
    shape[k] = 1;
    for (int32_t i = 0; i < count; ++i) {
      int32_t j = k - (rank - tensors[i]->rank);
      if (j >= 0 && tensors[i]->shape[j] > shape[k]) shape[k] = tensors[i]->shape[j];
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    if (!fen_dnn_Tensor_canBroadcast(tensors[i], rank, shape)) return FEN_DNN_FALSE;
  }
  if (out_rank) *out_rank = rank;
  if (out_shape) memcpy(out_shape, shape, sizeof(int32_t) * (size_t)rank);
  return FEN_DNN_TRUE;
}

fen_dnn_Result fen_dnn_Tensor_broadcast(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t rank,
                                        const int32_t *shape) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  if (!fen_dnn_Tensor_canBroadcast(src, rank, shape)) {
    FEN_DNN_TENSOR_LOG(src->env, "fen_dnn_Tensor_broadcast(): cannot broadcast.\n");
    return FEN_DNN_ERROR_PARAM;
  }
  FEN_DNN_CHECK_RETURN(src->env, NULL == fen_dnn_Tensor_get(src), FEN_DNN_ERROR_PARAM);
  return viaTemporary(dst, src, [&](fen_dnn_Tensor *d, const fen_dnn_Tensor *s) -> fen_dnn_Result {
    fen_dnn_Result ret = fen_dnn_Tensor_format(d, s->dtype, rank, shape);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
    const int32_t lead = rank - s->rank;
    int64_t strides[FEN_DNN_TENSOR_RANK_MAX] = {0};
    for (int32_t k = lead; k < rank; ++k) strides[k] = s->shape[k - lead] == 1 ? 0 : s->strides[k - lead];
    ret |= gather(d, (const uint8_t *)s->data, strides);
    return ret | followQuant(d, s, s->quant_axis >= 0 ? s->quant_axis + lead : -1, NULL, 0);
  });
}

fen_dnn_Result fen_dnn_Tensor_permute(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t axis,
                                      const int32_t *order) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  bool valid = axis >= 0 && axis < src->rank;
  if (valid) {
    uint8_t *seen = (uint8_t *)fen_dnn_Env_malloc(src->env, src->shape[axis]);
    FEN_DNN_CHECK_RETURN(src->env, NULL == seen, FEN_DNN_ERROR_MALLOC);
    memset(seen, 0, (size_t)src->shape[axis]);
    valid = isPermutation(order, src->shape[axis], seen);
    fen_dnn_Env_free(src->env, seen);
  }
  if (!valid) {
    FEN_DNN_TENSOR_LOG(src->env, "fen_dnn_Tensor_permute(): an invalid index order array.\n");
    return FEN_DNN_ERROR_PARAM;
  }
  FEN_DNN_CHECK_RETURN(src->env, NULL == fen_dnn_Tensor_get(src), FEN_DNN_ERROR_PARAM);
  return viaTemporary(dst, src, [&](fen_dnn_Tensor *d, const fen_dnn_Tensor *s) -> fen_dnn_Result {
    fen_dnn_Result ret = fen_dnn_Tensor_format(d, s->dtype, s->rank, s->shape);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
    const int64_t block = s->strides[axis];  // bytes of one slice's run
    const int64_t extent = s->shape[axis];
    const int64_t outer = s->size / (block * extent);
    for (int64_t o = 0; o < outer; ++o) {
      for (int64_t i = 0; i < extent; ++i) {
        memcpy((uint8_t *)d->data + (o * extent + i) * block, (const uint8_t *)s->data + (o * extent + order[i]) * block,
               (size_t)block);
      }
    }
    const bool moves = s->quant_axis == axis && s->quant_num == extent;
    return ret | followQuant(d, s, s->quant_axis, moves ? order : NULL, (int32_t)extent);
  });
}

fen_dnn_Result fen_dnn_Tensor_slice(fen_dnn_Tensor *dst, const fen_dnn_Tensor *src, int32_t axis, int32_t begin,
                                    int32_t end) {
  if (!dst || !src) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(src->env, axis < 0 || axis >= src->rank, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(src->env, begin < 0 || end > src->shape[axis] || begin >= end, FEN_DNN_ERROR_PARAM);
  FEN_DNN_CHECK_RETURN(src->env, NULL == fen_dnn_Tensor_get(src), FEN_DNN_ERROR_PARAM);
  return viaTemporary(dst, src, [&](fen_dnn_Tensor *d, const fen_dnn_Tensor *s) -> fen_dnn_Result {
    int32_t shape[FEN_DNN_TENSOR_RANK_MAX];
    memcpy(shape, s->shape, sizeof(shape));
    shape[axis] = end - begin;
    fen_dnn_Result ret = fen_dnn_Tensor_format(d, s->dtype, s->rank, shape);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
    ret |= gather(d, (const uint8_t *)s->data + begin * s->strides[axis], s->strides);
    const bool moves = s->quant_axis == axis && s->quant_num == s->shape[axis];
    if (!moves) return ret | followQuant(d, s, s->quant_axis, NULL, 0);
    int32_t *order = (int32_t *)fen_dnn_Env_malloc(s->env, (int64_t)sizeof(int32_t) * (end - begin));
    FEN_DNN_CHECK_RETURN(s->env, NULL == order, ret | FEN_DNN_ERROR_MALLOC);
    for (int32_t i = 0; i < end - begin; ++i) order[i] = begin + i;
    ret |= followQuant(d, s, axis, order, end - begin);
    return ret | fen_dnn_Env_free(s->env, order);
  });
}

fen_dnn_Result fen_dnn_Tensor_transpose(fen_dnn_Tensor *dst, const fen_dnn_Tensor *i_src, const int32_t *axes) {
  if (!dst || !i_src) return FEN_DNN_ERROR_PARAM;
  FEN_DNN_CHECK_RETURN(i_src->env, NULL == fen_dnn_Tensor_get(i_src), FEN_DNN_ERROR_PARAM);
  uint8_t seen[FEN_DNN_TENSOR_RANK_MAX] = {0};
  FEN_DNN_CHECK_RETURN(i_src->env, !isPermutation(axes, i_src->rank, seen), FEN_DNN_ERROR_PARAM);
  const int32_t elem = fen_dnn_DType_getSize(i_src->dtype);
  FEN_DNN_CHECK_RETURN(i_src->env, elem != 1 && elem != 2 && elem != 4 && elem != 8, FEN_DNN_ERROR_PARAM);
  return viaTemporary(dst, i_src, [&](fen_dnn_Tensor *d, const fen_dnn_Tensor *s) -> fen_dnn_Result {
    int32_t shape[FEN_DNN_TENSOR_RANK_MAX] = {0};
    int64_t strides[FEN_DNN_TENSOR_RANK_MAX] = {0};
    int32_t new_axis = -1;
    for (int32_t k = 0; k < s->rank; ++k) {
      shape[k] = s->shape[axes[k]];
      strides[k] = s->strides[axes[k]];
      if (axes[k] == s->quant_axis) new_axis = k;
    }
    fen_dnn_Result ret = fen_dnn_Tensor_format(d, s->dtype, s->rank, shape);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
    ret |= gather(d, (const uint8_t *)s->data, strides);
    return ret | followQuant(d, s, new_axis, NULL, 0);
  });
}
