#include "fen_arraydeque.h"

#include <string.h>

#include "fen_check.h"
#include "fen_collection_internal.h"
#include "fen_libc.h"

namespace {

using fen_collection::copyElement;

inline fen_Uint8 *slotAt(const fen_ArrayDeque *self, void *storage, fen_Int32 capacity, fen_Int32 logical) {
  return static_cast<fen_Uint8 *>(storage) + (size_t)(logical % capacity) * (size_t)self->element_size;
}

inline fen_Uint8 *slot(const fen_ArrayDeque *self, fen_Int32 logical) {
  return slotAt(self, self->storage, self->capacity, logical);
}

// Releases every element and the storage; the deque is then empty.
fen_Result release(fen_ArrayDeque *self) {
  fen_Result ret = FEN_OK;
  if (self->free != nullptr && self->capacity > 0)
    for (fen_Int32 i = self->begin; i < self->end; ++i) ret |= self->free(slot(self, i));
  ret |= fen_free(self->env, self->storage);
  self->storage = nullptr;
  self->begin = self->end = self->capacity = 0;
  return ret;
}

// Moves the elements into a storage of new_capacity slots, keeping begin and
// end. A failed allocation empties the deque.
fen_Result reallocate(fen_ArrayDeque *self, fen_Int64 new_capacity) {
  fen_Result ret = FEN_OK;
  fen_Int32 old_cap = self->capacity;
  void *fresh = nullptr;
  fen_Uint64 bytes = (fen_Uint64)new_capacity * (fen_Uint64)self->element_size;
  if (new_capacity == old_cap) return FEN_OK;
  if (new_capacity <= 0x7FFFFFFF && bytes <= 0xFFFFFFFFu) fresh = fen_malloc(self->env, (fen_Uint32)bytes);
  if (fresh == nullptr) {
    ret |= release(self);
    FEN_CHECK_VALUE(ret, fresh != nullptr, FEN_ERROR_MALLOC, L_exit);
  }
  {
    fen_Int32 cap = (fen_Int32)new_capacity;
    if (self->init != nullptr)
      for (fen_Int32 i = self->begin; i < self->end; ++i) ret |= self->init(slotAt(self, fresh, cap, i), self->context);
    if (self->copy != nullptr) {
      for (fen_Int32 i = self->begin; i < self->end; ++i)
        ret |= self->copy(slotAt(self, fresh, cap, i), slot(self, i));
    } else if (self->end > old_cap) {
      // The old ring had wrapped: its upper part keeps its slots, the lower
      // part follows it above the old capacity.
      size_t es = (size_t)self->element_size;
      fen_Uint8 *o = static_cast<fen_Uint8 *>(self->storage);
      fen_Uint8 *n = static_cast<fen_Uint8 *>(fresh);
      memcpy(n + self->begin * es, o + self->begin * es, (size_t)(old_cap - self->begin) * es);
      memcpy(n + old_cap * es, o, (size_t)(self->end - old_cap) * es);
    } else if (self->end > self->begin) {
      size_t es = (size_t)self->element_size;
      memcpy(static_cast<fen_Uint8 *>(fresh) + self->begin * es, static_cast<fen_Uint8 *>(self->storage) + self->begin * es,
             (size_t)(self->end - self->begin) * es);
    }
    if (self->free != nullptr)
      for (fen_Int32 i = self->begin; i < self->end; ++i) ret |= self->free(slot(self, i));
    ret |= fen_free(self->env, self->storage);
    self->storage = fresh;
    self->capacity = cap;
  }
L_exit:
  return ret;
}

// Position from the front of the live element at p, or -1 when p is not one.
fen_Int32 positionOf(const fen_ArrayDeque *self, const void *p) {
  if (self->storage == nullptr) return -1;
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(self->storage);
  const fen_Uint8 *q = static_cast<const fen_Uint8 *>(p);
  const size_t es = (size_t)self->element_size;
  if (q < b || q >= b + (size_t)self->capacity * es || (size_t)(q - b) % es != 0) return -1;
  const fen_Int32 k = ((fen_Int32)((size_t)(q - b) / es) - self->begin + self->capacity) % self->capacity;
  return k < self->end - self->begin ? k : -1;
}

fen_Result growIfFull(fen_ArrayDeque *self) {
  if (self->end - self->begin < self->capacity) return FEN_OK;
  fen_Int64 c = self->capacity;
  fen_Int64 n = 1;
  while (n <= c) n <<= 1;
  if (n < self->min_capacity) n = self->min_capacity;
  return reallocate(self, n);
}

}  // namespace

extern "C" {

fen_Result fen_construct_ArrayDeque(fen_ArrayDeque *self, fen_Env *env, fen_Int32 element_size) {
  return fen_collection::constructArrayContainer(self, env, element_size);
}

fen_Result fen_destruct_ArrayDeque(fen_ArrayDeque *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = release(self);
  FEN_ZERO_OBJECT(self);
  return ret;
}

fen_Result fen_ArrayDeque_clear(fen_ArrayDeque *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return release(self);
}

fen_Result fen_ArrayDeque_init(fen_ArrayDeque *self) { return fen_ArrayDeque_clear(self); }
fen_Result fen_ArrayDeque_recycle(fen_ArrayDeque *self) { return fen_ArrayDeque_clear(self); }

fen_Result fen_ArrayDeque_setElementFunc(fen_ArrayDeque *self, void *context, fen_ElementInitFunc init,
                                         fen_ElementFreeFunc free, fen_ElementCopyFunc copy) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_collection::setElementFunc(self, context, init, free, copy);
  return FEN_OK;
}

// An element that lives in the deque itself is located before a growth
// frees its storage and read from its new slot.
fen_Result fen_ArrayDeque_addLast(fen_ArrayDeque *self, const void *element) {
  fen_Result ret = FEN_OK;
  fen_Uint8 *s;
  fen_Int32 own;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  own = positionOf(self, element);
  FEN_CHECK(ret, growIfFull(self), L_exit);
  if (own >= 0) element = slot(self, self->begin + own);
  self->end += 1;
  s = slot(self, self->end - 1);
  if (self->init != nullptr) ret |= self->init(s, self->context);
  ret |= copyElement(self, s, element);
L_exit:
  return ret;
}

fen_Result fen_ArrayDeque_addFirst(fen_ArrayDeque *self, const void *element) {
  fen_Result ret = FEN_OK;
  fen_Uint8 *s;
  fen_Int32 own;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  own = positionOf(self, element);
  FEN_CHECK(ret, growIfFull(self), L_exit);
  if (own >= 0) element = slot(self, self->begin + own);
  self->begin -= 1;
  if (self->begin < 0) {
    self->begin += self->capacity;
    self->end += self->capacity;
  }
  s = slot(self, self->begin);
  if (self->init != nullptr) ret |= self->init(s, self->context);
  ret |= copyElement(self, s, element);
L_exit:
  return ret;
}

void *fen_ArrayDeque_getFirst(const fen_ArrayDeque *self) {
  if (self == nullptr || self->capacity <= 0 || self->begin >= self->end) return nullptr;
  return slot(self, self->begin);
}

void *fen_ArrayDeque_getLast(const fen_ArrayDeque *self) {
  if (self == nullptr || self->capacity <= 0 || self->begin >= self->end) return nullptr;
  return slot(self, self->end - 1);
}

fen_Result fen_ArrayDeque_popFirst(fen_ArrayDeque *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, self->begin < self->end && self->capacity > 0, FEN_ERROR_STATE, L_exit);
  if (self->free != nullptr) ret |= self->free(slot(self, self->begin));
  self->begin += 1;
  if (self->begin >= self->capacity) {
    self->begin -= self->capacity;
    self->end -= self->capacity;
  }
L_exit:
  return ret;
}

fen_Result fen_ArrayDeque_popLast(fen_ArrayDeque *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, self->begin < self->end && self->capacity > 0, FEN_ERROR_STATE, L_exit);
  if (self->free != nullptr) ret |= self->free(slot(self, self->end - 1));
  self->end -= 1;
L_exit:
  return ret;
}

fen_Result fen_ArrayDeque_reserve_(fen_ArrayDeque *self, fen_Int32 count) {
  if (self->capacity >= count) return FEN_OK;
  fen_Int64 n = 1;
  while (n < count) n <<= 1;
  if (n < self->min_capacity) n = self->min_capacity;
  return reallocate(self, n);
}

fen_Result fen_ArrayDeque_copy(fen_ArrayDeque *self, const fen_ArrayDeque *other) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && other != nullptr, FEN_ERROR_PARAM);
  if (self == other) return FEN_OK;
  FEN_CHECK_COND(ret, fen_collection::sameElementLayout(self, other), FEN_ERROR_PARAM, L_exit);
  self->min_capacity = other->min_capacity;
  ret |= release(self);
  FEN_CHECK(ret, reallocate(self, other->capacity), L_exit);
  for (fen_Int32 i = other->begin; i < other->end; ++i) ret |= fen_ArrayDeque_addLast(self, slot(other, i));
L_exit:
  return ret;
}

}  // extern "C"
