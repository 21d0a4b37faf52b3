#include "fen_priorityqueue.h"

#include <string.h>

#include <type_traits>

#include "fen_check.h"
#include "fen_collection_internal.h"
#include "fen_libc.h"

namespace {

// ---- Generic queue --------------------------------------------------------

inline fen_Uint8 *slotOf(const fen_PriorityQueue *self, fen_Int32 i) {
  return static_cast<fen_Uint8 *>(self->list.storage) + (size_t)i * (size_t)self->list.element_size;
}

fen_Int32 compareElements(const fen_PriorityQueue *self, const void *a, const void *b) {
  if (self->compare != nullptr) return self->compare(a, b);
  return fen_collection::compareLeadingInt32(a, b, self->list.element_size);
}

fen_Result copyElement(const fen_PriorityQueue *self, void *dst, const void *src) {
  return dst == src ? FEN_OK : fen_collection::copyElement(&self->list, dst, src);
}

bool insideStorage(const fen_PriorityQueue *self, const void *p) {
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(self->list.storage);
  const fen_Uint8 *q = static_cast<const fen_Uint8 *>(p);
  return b != nullptr && q >= b && q < b + (size_t)self->list.capacity * (size_t)self->list.element_size;
}

// ---- Integer queues -------------------------------------------------------

template <typename T>
struct IntQueue;
template <>
struct IntQueue<fen_Int32> {
  using Queue = fen_PriorityQueueInt32;
  static constexpr const char *kMallocText = "(new_a = fen_malloc(self->env, sizeof(fen_Int32) * new_capacity)) != 0";
};
template <>
struct IntQueue<fen_Int64> {
  using Queue = fen_PriorityQueueInt64;
  static constexpr const char *kMallocText = "(new_a = fen_malloc(self->env, sizeof(fen_Int64) * new_capacity)) != 0";
};

constexpr fen_Int32 kGrowthStep = 4096;

// The element type of an integer queue.
template <typename Q>
using ValueOf = std::remove_pointer_t<decltype(Q::a)>;

template <typename Q>
fen_Result realloc_(Q *self, fen_Int64 new_capacity) {
  using T = ValueOf<Q>;
  fen_Uint64 bytes = (fen_Uint64)new_capacity * sizeof(T);
  T *new_a = nullptr;
  if (new_capacity <= 0x7FFFFFFF && bytes <= 0xFFFFFFFFu) new_a = static_cast<T *>(fen_malloc(self->env, (fen_Uint32)bytes));
  if (new_a == nullptr) {
    fen_check_reportFalse(__FILE__, __LINE__, __func__, IntQueue<T>::kMallocText, "L_exit");
    return FEN_ERROR_MALLOC;
  }
  if (self->a != nullptr) memcpy(new_a, self->a, (size_t)self->capacity * sizeof(T));
  fen_Result ret = fen_free(self->env, self->a);
  self->a = new_a;
  self->capacity = (fen_Int32)new_capacity;
  return ret;
}

template <typename T>
fen_Result construct(typename IntQueue<T>::Queue *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  self->env = env;
  return FEN_OK;
}

template <typename T>
fen_Result clear(typename IntQueue<T>::Queue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_free(self->env, self->a);
  self->a = nullptr;
  self->size = self->capacity = 0;
  return ret;
}

template <typename T>
fen_Result destruct(typename IntQueue<T>::Queue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = clear<T>(self);
  FEN_ZERO_OBJECT(self);
  return ret;
}

template <typename T>
fen_Result setCapacity(typename IntQueue<T>::Queue *self, fen_Int32 initial_capacity) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->capacity >= initial_capacity) return FEN_OK;
  FEN_CHECK(ret, realloc_(self, initial_capacity), L_exit);
L_exit:
  return ret;
}

template <typename T>
void siftUp(T *a, fen_Int32 i, T value) {
  while (i != 0) {
    fen_Int32 p = (i - 1) / 2;
    if (value < a[p]) break;
    a[i] = a[p];
    i = p;
  }
  a[i] = value;
}

// Sifts value down from slot i among the slots below n; returns its slot.
template <typename T>
fen_Int32 siftDown(T *a, fen_Int32 i, fen_Int32 n, T value) {
  for (;;) {
    fen_Int32 c = 2 * i + 1;
    if (c >= n) break;
    if (c + 1 < n && a[c + 1] > a[c]) ++c;
    if (a[c] < value) break;
    a[i] = a[c];
    i = c;
  }
  a[i] = value;
  return i;
}

template <typename T>
fen_Result add(typename IntQueue<T>::Queue *self, T value) {
  fen_Result ret = FEN_OK;
  fen_Int64 new_capacity;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->size == self->capacity) {
    new_capacity = (fen_Int64)self->capacity + kGrowthStep;
    FEN_CHECK(ret, realloc_(self, new_capacity), L_exit);
  }
  siftUp<T>(self->a, self->size, value);
  self->size += 1;
L_exit:
  return ret;
}

template <typename T>
T remove(typename IntQueue<T>::Queue *self) {
  fen_Result ret = FEN_OK;
  fen_Int32 new_size;
  T top = -1;
  if (self == nullptr) return -1;
  new_size = self->size - 1;
  FEN_CHECK_COND(ret, 0 <= new_size, FEN_ERROR_STATE, L_exit);
  top = self->a[0];
  siftDown<T>(self->a, 0, new_size, self->a[new_size]);
  self->size = new_size;
L_exit:
  (void)ret;
  return top;
}

template <typename T>
fen_Result removeX(typename IntQueue<T>::Queue *self, T value) {
  fen_Result ret = FEN_OK;
  fen_Int32 j = 0, last;
  FEN_CHECK_COND(ret, self != 0, FEN_ERROR_PARAM, L_exit);
  while (j < self->size && self->a[j] != value) ++j;
  if (j == self->size) FEN_CHECK(ret, FEN_ERROR_NOTFOUND, L_exit);
  last = self->size - 1;
  self->size = last;
  if (j != last) {
    T f = self->a[last];
    if (siftDown<T>(self->a, j, last, f) == j) siftUp<T>(self->a, j, f);
  }
L_exit:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_PriorityQueue(fen_PriorityQueue *self, fen_Env *env, fen_Int32 element_size) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->compare = nullptr;
  return fen_construct_ArrayList(&self->list, env, element_size);
}

fen_Result fen_destruct_PriorityQueue(fen_PriorityQueue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->compare = nullptr;
  return fen_destruct_ArrayList(&self->list);
}

fen_Result fen_PriorityQueue_clear(fen_PriorityQueue *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_ArrayList_clear(&self->list);
}
fen_Result fen_PriorityQueue_init(fen_PriorityQueue *self) { return fen_PriorityQueue_clear(self); }
fen_Result fen_PriorityQueue_recycle(fen_PriorityQueue *self) { return fen_PriorityQueue_clear(self); }

fen_Result fen_PriorityQueue_setElementFunc(fen_PriorityQueue *self, void *context, fen_ElementInitFunc init,
                                            fen_ElementFreeFunc free, fen_ElementCopyFunc copy,
                                            fen_ElementCompareFunc compare) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_ArrayList_setElementFunc(&self->list, context, init, free, copy);
  self->compare = compare;
  return ret;
}

fen_Result fen_PriorityQueue_add(fen_PriorityQueue *self, const void *element) {
  fen_Result ret = FEN_OK;
  fen_Int32 i;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  // The sift overwrites slots, so the new element cannot be one of them.
  FEN_CHECK_COND(ret, !insideStorage(self, element), FEN_ERROR_PARAM, L_exit);
  i = self->list.count;
  FEN_CHECK(ret, fen_ArrayList_resize(&self->list, i + 1), L_exit);
  while (i > 0) {
    fen_Int32 p = (i - 1) / 2;
    if (compareElements(self, slotOf(self, p), element) >= 0) break;
    ret |= copyElement(self, slotOf(self, i), slotOf(self, p));
    i = p;
  }
  ret |= copyElement(self, slotOf(self, i), element);
L_exit:
  return ret;
}

void *fen_PriorityQueue_front(const fen_PriorityQueue *self) {
  return self != nullptr ? self->list.storage : nullptr;
}

fen_Result fen_PriorityQueue_pop(fen_PriorityQueue *self) {
  fen_Result ret = FEN_OK;
  fen_Int32 count, hole = 0;
  const fen_Uint8 *last;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  count = self->list.count;
  FEN_CHECK_COND(ret, count > 0, FEN_ERROR_STATE, L_exit);
  last = slotOf(self, count - 1);
  if (count >= 3) {
    fen_Int32 c = 1;
    while (c < count - 1) {
      if (c + 1 < count - 1 && compareElements(self, slotOf(self, c + 1), slotOf(self, c)) >= 0) ++c;
      if (compareElements(self, last, slotOf(self, c)) >= 0) break;
      ret |= copyElement(self, slotOf(self, hole), slotOf(self, c));
      hole = c;
      c = 2 * c + 1;
    }
  }
  ret |= copyElement(self, slotOf(self, hole), last);
  ret |= fen_ArrayList_resize(&self->list, count - 1);
L_exit:
  return ret;
}

#define FEN_INT_QUEUE_FUNCTIONS(T, N)                                                                         \
  fen_Result fen_construct_PriorityQueue##N(fen_PriorityQueue##N *self, fen_Env *env) {                      \
    return construct<T>(self, env);                                                                           \
  }                                                                                                           \
  fen_Result fen_destruct_PriorityQueue##N(fen_PriorityQueue##N *self) { return destruct<T>(self); }        \
  fen_Result fen_PriorityQueue##N##_init(fen_PriorityQueue##N *self) { return clear<T>(self); }             \
  fen_Result fen_PriorityQueue##N##_clear(fen_PriorityQueue##N *self) { return clear<T>(self); }            \
  fen_Result fen_PriorityQueue##N##_recycle(fen_PriorityQueue##N *self) { return clear<T>(self); }          \
  fen_Result fen_PriorityQueue##N##_setCapacity(fen_PriorityQueue##N *self, fen_Int32 initial_capacity) {   \
    return setCapacity<T>(self, initial_capacity);                                                            \
  }                                                                                                           \
  fen_Result fen_PriorityQueue##N##_add(fen_PriorityQueue##N *self, T value) { return add<T>(self, value); } \
  T fen_PriorityQueue##N##_remove(fen_PriorityQueue##N *self) { return remove<T>(self); }                    \
  fen_Result fen_PriorityQueue##N##_removeX(fen_PriorityQueue##N *self, T value) { return removeX<T>(self, value); }

FEN_INT_QUEUE_FUNCTIONS(fen_Int32, Int32)
FEN_INT_QUEUE_FUNCTIONS(fen_Int64, Int64)

}  // extern "C"
