#include "fen_arraylist.h"

#include <string.h>

#include "fen_collection_internal.h"
#include "fen_check.h"
#include "fen_libc.h"

namespace {

using fen_collection::copyElement;

inline fen_Uint8 *slotOf(const fen_ArrayList *self, void *storage, fen_Int32 i) {
  return static_cast<fen_Uint8 *>(storage) + (size_t)i * (size_t)self->element_size;
}

// The slot index of p when it points at an element of the list, else -1:
// an element added from the list itself must be read after the storage moved.
fen_Int32 indexOf(const fen_ArrayList *self, const void *p) {
  if (self->storage == nullptr) return -1;
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(self->storage);
  const fen_Uint8 *q = static_cast<const fen_Uint8 *>(p);
  if (q < b || q >= b + (size_t)self->count * (size_t)self->element_size) return -1;
  fen_UintPtr off = (fen_UintPtr)(q - b);
  return off % (fen_UintPtr)self->element_size == 0 ? (fen_Int32)(off / (fen_UintPtr)self->element_size) : -1;
}

fen_Result freeRange(const fen_ArrayList *self, void *storage, fen_Int32 from, fen_Int32 to) {
  fen_Result ret = FEN_OK;
  if (self->free == nullptr) return ret;
  for (fen_Int32 i = from; i < to; ++i) ret |= self->free(slotOf(self, storage, i));
  return ret;
}

// Capacity for n elements: the smallest power of two above n, at least the
// minimum; 0 when it does not fit the signed 32-bit capacity.
fen_Int64 capacityFor(const fen_ArrayList *self, fen_Int32 n) {
  fen_Uint64 c = (fen_Uint64)n;
  c |= c >> 1;
  c |= c >> 2;
  c |= c >> 4;
  c |= c >> 8;
  c |= c >> 16;
  c += 1;
  if (c < (fen_Uint64)self->min_capacity) c = (fen_Uint64)self->min_capacity;
  return c > 0x7FFFFFFFu ? 0 : (fen_Int64)c;
}

fen_Result resize(fen_ArrayList *self, fen_Int32 new_count, bool keep_on_failure) {
  fen_Result ret = FEN_OK;
  fen_Int32 c0, m, cap;
  void *fresh = nullptr;
  bool moving = false;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, 0 <= new_count, FEN_ERROR_PARAM, L_exit);
  c0 = self->count;
  m = c0 < new_count ? c0 : new_count;
  cap = self->capacity;
  if ((fen_Int64)cap > 4 * (fen_Int64)new_count || cap < new_count) {
    fen_Int64 new_cap = capacityFor(self, new_count);
    if (new_cap != cap) {
      fen_Uint64 bytes = (fen_Uint64)new_cap * (fen_Uint64)self->element_size;
      if (new_cap != 0 && bytes <= 0xFFFFFFFFu) fresh = fen_malloc(self->env, (fen_Uint32)bytes);
      if (fresh == nullptr) {
        if (keep_on_failure) return FEN_ERROR_MALLOC;
        // The list cannot keep its elements: release them all, empty it.
        ret |= freeRange(self, self->storage, new_count, c0);
        ret |= freeRange(self, self->storage, 0, m);
        ret |= fen_free(self->env, self->storage);
        self->storage = nullptr;
        self->count = self->capacity = 0;
        FEN_CHECK_VALUE(ret, fresh != nullptr, FEN_ERROR_MALLOC, L_exit);
      }
      cap = (fen_Int32)new_cap;
      moving = true;
    }
  }
  if (new_count < c0) ret |= freeRange(self, self->storage, new_count, c0);
  if (moving) {
    if (self->init != nullptr)
      for (fen_Int32 i = 0; i < m; ++i) ret |= self->init(slotOf(self, fresh, i), self->context);
    if (self->copy != nullptr) {
      for (fen_Int32 i = 0; i < m; ++i) ret |= self->copy(slotOf(self, fresh, i), slotOf(self, self->storage, i));
    } else if (m > 0) {
      memcpy(fresh, self->storage, (size_t)m * (size_t)self->element_size);
    }
    ret |= freeRange(self, self->storage, 0, m);
    ret |= fen_free(self->env, self->storage);
    self->storage = fresh;
    self->capacity = cap;
  }
  if (self->init != nullptr)
    for (fen_Int32 i = c0; i < new_count; ++i) ret |= self->init(slotOf(self, self->storage, i), self->context);
  self->count = new_count;
L_exit:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_ArrayList(fen_ArrayList *self, fen_Env *env, fen_Int32 element_size) {
  return fen_collection::constructArrayContainer(self, env, element_size);
}

fen_Result fen_destruct_ArrayList(fen_ArrayList *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_ArrayList_clear(self);
  FEN_ZERO_OBJECT(self);
  return ret;
}

fen_Result fen_ArrayList_clear(fen_ArrayList *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = freeRange(self, self->storage, 0, self->count);
  ret |= fen_free(self->env, self->storage);
  self->storage = nullptr;
  self->count = self->capacity = 0;
  return ret;
}

fen_Result fen_ArrayList_init(fen_ArrayList *self) { return fen_ArrayList_clear(self); }
fen_Result fen_ArrayList_recycle(fen_ArrayList *self) { return fen_ArrayList_clear(self); }

fen_Result fen_ArrayList_setElementFunc(fen_ArrayList *self, void *context, fen_ElementInitFunc init,
                                        fen_ElementFreeFunc free, fen_ElementCopyFunc copy) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_collection::setElementFunc(self, context, init, free, copy);
  return FEN_OK;
}

fen_Result fen_ArrayList_resize(fen_ArrayList *self, fen_Int32 new_count) { return resize(self, new_count, false); }

fen_Result fen_ArrayList_resizeKeeping_(fen_ArrayList *self, fen_Int32 new_count) {
  return resize(self, new_count, true);
}

fen_Result fen_ArrayList_add(fen_ArrayList *self, const void *element) {
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  return fen_ArrayList_insert(self, self->count, element);
}

fen_Result fen_ArrayList_insert(fen_ArrayList *self, fen_Int32 index, const void *element) {
  fen_Result ret = FEN_OK;
  fen_Int32 src;
  FEN_REQUIRE(self != nullptr && element != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, 0 <= index && index <= self->count, FEN_ERROR_PARAM, L_exit);
  src = indexOf(self, element);
  FEN_CHECK(ret, fen_ArrayList_resize(self, self->count + 1), L_exit);
  for (fen_Int32 i = self->count - 2; i >= index; --i)
    ret |= copyElement(self, slotOf(self, self->storage, i + 1), slotOf(self, self->storage, i));
  if (src >= 0) element = slotOf(self, self->storage, src >= index ? src + 1 : src);
  ret |= copyElement(self, slotOf(self, self->storage, index), element);
L_exit:
  return ret;
}

fen_Result fen_ArrayList_erase(fen_ArrayList *self, fen_Int32 index) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_COND(ret, 0 <= index && index < self->count, FEN_ERROR_PARAM, L_exit);
  for (fen_Int32 i = index + 1; i < self->count; ++i)
    ret |= copyElement(self, slotOf(self, self->storage, i - 1), slotOf(self, self->storage, i));
  ret |= fen_ArrayList_resize(self, self->count - 1);
L_exit:
  return ret;
}

fen_Result fen_ArrayList_copy(fen_ArrayList *self, const fen_ArrayList *other) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && other != nullptr, FEN_ERROR_PARAM);
  if (self == other) return FEN_OK;
  FEN_CHECK_COND(ret, fen_collection::sameElementLayout(self, other), FEN_ERROR_PARAM, L_exit);
  self->min_capacity = other->min_capacity;
  FEN_CHECK(ret, fen_ArrayList_resize(self, other->count), L_exit);
  if (self->copy != nullptr) {
    for (fen_Int32 i = 0; i < other->count; ++i)
      ret |= self->copy(slotOf(self, self->storage, i), slotOf(other, other->storage, i));
  } else if (other->count > 0) {
    memcpy(self->storage, other->storage, (size_t)other->count * (size_t)other->element_size);
  }
L_exit:
  return ret;
}

}  // extern "C"
