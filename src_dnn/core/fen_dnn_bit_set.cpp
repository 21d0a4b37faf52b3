#include <string.h>

#include "fen_dnn_array.h"
#include "fen_dnn_check.h"
#include "fen_dnn_env.h"
#include "fen_dnn_string.h"

namespace {

int32_t bytesFor(int32_t bits) { return bits > 0 ? ((bits - 1) >> 3) + 1 : 0; }

fen_dnn_Result emptyCopy(fen_dnn_BitSet *dst, const fen_dnn_BitSet *src) {
  dst->num = 0;
  if (dst->data) memset(dst->data, 0, (size_t)(dst->capacity / 8));
  fen_dnn_Result ret = fen_dnn_BitSet_alloc(dst, src->num);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  if (src->num > 0) memcpy(dst->data, src->data, (size_t)bytesFor(src->num));
  dst->num = src->num;
  return ret;
}

enum class BitOp { kUnion, kIntersection, kDifference };

// dst = first, combined byte by byte with second. An operand that is dst
// and is read after the copy is copied to a scoped temporary first.
fen_dnn_Result combine(fen_dnn_BitSet *dst, const fen_dnn_BitSet *first, const fen_dnn_BitSet *second, BitOp op) {
  fen_dnn_Scope scope = {nullptr, dst->env};
  fen_dnn_Result ret = FEN_DNN_OK;
  if (second == dst && first != dst) {
    fen_dnn_BitSet *tmp = (fen_dnn_BitSet *)fen_dnn_Scope_createArray(&scope, fen_dnn_constructFn(BitSet),
                                                                      fen_dnn_cleanupFn(BitSet),
                                                                      (int32_t)sizeof(fen_dnn_BitSet), 1);
    ret = tmp ? fen_dnn_BitSet_copy(tmp, second) : FEN_DNN_ERROR_MALLOC;
    second = tmp;
  }
  if (ret == FEN_DNN_OK) ret = fen_dnn_BitSet_copy(dst, first);
  if (ret == FEN_DNN_OK && second) {
    int32_t n = op == BitOp::kUnion ? second->num : (first->num < second->num ? first->num : second->num);
    int32_t bytes = bytesFor(n);
    for (int32_t i = 0; i < bytes; ++i) {
      uint8_t b = second->data[i];
      if (op == BitOp::kUnion) dst->data[i] |= b;
      if (op == BitOp::kIntersection) dst->data[i] &= b;
      if (op == BitOp::kDifference) dst->data[i] &= (uint8_t)~b;
    }
  }
  if (FEN_DNN_IS_ERROR(ret)) dst->num = 0;
  return ret | fen_dnn_Scope_clear(&scope);
}

}  // namespace

fen_dnn_Result fen_dnn_construct_BitSet(fen_dnn_BitSet *self, fen_dnn_Env *env) {
  self->data = nullptr;
  self->num = 0;
  self->capacity = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_BitSet_init(fen_dnn_BitSet *self) {
  fen_dnn_Result ret = self->data ? fen_dnn_Env_free(self->env, self->data) : FEN_DNN_OK;
  self->data = nullptr;
  self->num = 0;
  self->capacity = 0;
  return ret;
}

fen_dnn_Result fen_dnn_BitSet_cleanup(fen_dnn_BitSet *self) { return fen_dnn_BitSet_init(self); }

fen_dnn_Result fen_dnn_BitSet_alloc(fen_dnn_BitSet *self, int32_t n) {
  int32_t bytes = bytesFor(n);
  if (bytes < 8) bytes = 8;
  if (bytes <= self->capacity / 8) return FEN_DNN_OK;
  if (bytes > INT32_MAX / 8) return FEN_DNN_ERROR_PARAM;
  uint8_t *new_data = (uint8_t *)fen_dnn_Env_malloc(self->env, bytes);
  FEN_DNN_CHECK_RETURN(self->env, NULL == new_data, FEN_DNN_ERROR_MALLOC);
  int32_t old = self->capacity / 8;
  if (old > 0) memcpy(new_data, self->data, (size_t)old);
  memset(new_data + old, 0, (size_t)(bytes - old));
  fen_dnn_Result ret = self->data ? fen_dnn_Env_free(self->env, self->data) : FEN_DNN_OK;
  self->data = new_data;
  self->capacity = bytes * 8;
  return ret;
}

fen_dnn_Result fen_dnn_BitSet_copy(fen_dnn_BitSet *dst, const fen_dnn_BitSet *src) {
  if (dst == src) return FEN_DNN_OK;
  return emptyCopy(dst, src);
}

fen_dnn_Result fen_dnn_BitSet_setUnion(fen_dnn_BitSet *dst, const fen_dnn_BitSet *a, const fen_dnn_BitSet *b) {
  bool a_larger = a->num >= b->num;
  fen_dnn_Result ret = combine(dst, a_larger ? a : b, a_larger ? b : a, BitOp::kUnion);
  return ret;
}

fen_dnn_Result fen_dnn_BitSet_setIntersection(fen_dnn_BitSet *dst, const fen_dnn_BitSet *a,
                                              const fen_dnn_BitSet *b) {
  bool a_smaller = a->num < b->num;
  return combine(dst, a_smaller ? a : b, a_smaller ? b : a, BitOp::kIntersection);
}

fen_dnn_Result fen_dnn_BitSet_setDifference(fen_dnn_BitSet *dst, const fen_dnn_BitSet *a, const fen_dnn_BitSet *b) {
  return combine(dst, a, b, BitOp::kDifference);
}

fen_dnn_Result fen_dnn_BitSet_toText(const fen_dnn_BitSet *self, fen_dnn_String *text) {
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t i = 0; i < self->num; ++i) {
    if (i > 0 && (i & 7) == 0) ret |= fen_dnn_String_appendf(text, " ");
    ret |= fen_dnn_String_appendf(text, "%d", (self->data[i >> 3] >> (i & 7)) & 1);
  }
  return ret;
}
