#include "fen_dnn_array.h"

#include <string.h>

#include "fen_dnn_env.h"
#include "fen_dnn_log.h"

namespace {

// Largest power of two not above v (1 for v < 1).
int32_t floorPow2(int32_t v) {
  int32_t p = 1;
  while (p <= v / 2) p *= 2;
  return p;
}

}  // namespace

fen_dnn_Result fen_dnn_construct_Array(fen_dnn_Array *self, fen_dnn_Env *env) {
  self->items = nullptr;
  self->length = 0;
  self->capacity = 0;
  self->env = env;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Array_init(fen_dnn_Array *self) {
  fen_dnn_Result ret = self->items ? fen_dnn_Env_free(self->env, self->items) : FEN_DNN_OK;
  self->items = nullptr;
  self->length = 0;
  self->capacity = 0;
  return ret;
}

fen_dnn_Result fen_dnn_Array_cleanup(fen_dnn_Array *self) { return fen_dnn_Array_init(self); }

fen_dnn_Result fen_dnn_Array_clear(fen_dnn_Array *self) {
  if (self->items) memset(self->items, 0, sizeof(void *) * (size_t)self->length);
  self->length = 0;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Array_reserve(fen_dnn_Array *self, int32_t count) {
  if (count < 5) count = 4;
  if (count < self->capacity) return FEN_DNN_OK;
  void **slots = (void **)fen_dnn_Env_malloc(self->env, (int64_t)count * (int64_t)sizeof(void *));
  if (!slots) {
    fen_dnn_Env_beginLog(self->env, FEN_DNN_LOG_ERROR, nullptr, __FILE__, __LINE__);
    fen_dnn_Env_endLog(self->env, "Memory allocation error.\n");
    return FEN_DNN_ERROR_MALLOC;
  }
  if (self->length > 0) memcpy(slots, self->items, sizeof(void *) * (size_t)self->length);
  memset(slots + self->length, 0, sizeof(void *) * (size_t)(count - self->length));
  fen_dnn_Result ret = self->items ? fen_dnn_Env_free(self->env, self->items) : FEN_DNN_OK;
  self->items = slots;
  self->capacity = count;
  return ret;
}

fen_dnn_Result fen_dnn_Array_insert(fen_dnn_Array *self, void *item, int32_t index) {
  if (self->length >= self->capacity) {
    if (self->capacity > INT32_MAX / 2) return FEN_DNN_ERROR_MALLOC;
    int32_t step = self->capacity < 4 ? 1 : floorPow2(self->capacity / 2);
    if (step < 4) step = 4;
    fen_dnn_Result ret = fen_dnn_Array_reserve(self, self->capacity + step);
    if (FEN_DNN_IS_ERROR(ret)) return ret;
  }
  if (index < 0) index = 0;
  if (index > self->length) index = self->length;
  memmove(self->items + index + 1, self->items + index, sizeof(void *) * (size_t)(self->length - index));
  self->items[index] = item;
  self->length += 1;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Array_erase(fen_dnn_Array *self, int32_t index) {
  if (index < 0 || index >= self->length) return FEN_DNN_OK;
  memmove(self->items + index, self->items + index + 1, sizeof(void *) * (size_t)(self->length - index - 1));
  self->length -= 1;
  self->items[self->length] = nullptr;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Array_swap(fen_dnn_Array *a, fen_dnn_Array *b) {
  fen_dnn_Array t = *a;
  a->items = b->items;
  a->length = b->length;
  a->capacity = b->capacity;
  b->items = t.items;
  b->length = t.length;
  b->capacity = t.capacity;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_Array_copy(fen_dnn_Array *dst, const fen_dnn_Array *src) {
  if (dst == src) return FEN_DNN_OK;
  fen_dnn_Array_clear(dst);
  fen_dnn_Result ret = fen_dnn_Array_reserve(dst, src->length);
  if (FEN_DNN_IS_ERROR(ret)) return ret;
  if (src->length > 0) memcpy(dst->items, src->items, sizeof(void *) * (size_t)src->length);
  dst->length = src->length;
  return ret;
}

int32_t fen_dnn_Array_search(const fen_dnn_Array *self, int32_t start, int32_t end, fen_dnn_SearchFn compare,
                             const void *key) {
  if (start < 0) start = 0;
  if (end < 0 || end > self->length) end = self->length;
  for (int32_t i = start; i < end; ++i) {
    if (compare ? compare(key, self->items[i]) == 0 : self->items[i] == key) return i;
  }
  return -1;
}

fen_dnn_Result fen_dnn_Array_reverse(fen_dnn_Array *self) {
  for (int32_t i = 0, j = self->length - 1; i < j; ++i, --j) {
    void *t = self->items[i];
    self->items[i] = self->items[j];
    self->items[j] = t;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_sortPtrArray(void **items, int32_t n, fen_dnn_SortCompareFn compare) {
  int32_t gap = (int64_t)n * 10 > 12 ? (int32_t)((int64_t)n * 10 / 13) : 1;
  for (;;) {
    bool wide = gap > 1;
    bool swapped = false;
    for (int32_t s = 0; s < gap; ++s) {
      for (int32_t i = s; i + gap < n; i += gap) {
        if (compare(items[i], items[i + gap]) > 0) {
          void *t = items[i];
          items[i] = items[i + gap];
          items[i + gap] = t;
          swapped = true;
        }
      }
    }
    if (!wide && !swapped) return FEN_DNN_OK;
    gap = gap >= 8 ? gap * 10 / 13 : gap - 1;
    if (gap < 1) gap = 1;
  }
}
