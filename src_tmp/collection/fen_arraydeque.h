// fen_ArrayDeque: a ring buffer of fixed-size elements with insertion and
// removal at both ends.
//
// The elements are the logical indices begin to end - 1; logical index i
// lives in slot i mod capacity, 0 <= begin < capacity while storage is held.
// The capacity doubles (0, 4, 8, 16, ...) when an add finds the ring full;
// pops never shrink it.
#pragma once

#include "fen_collection.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_ArrayDeque {
  fen_Env *env;
  void *storage;            // NULL while no storage is held
  fen_Int32 begin;
  fen_Int32 end;
  fen_Int32 capacity;       // 0 while no storage is held
  fen_Int32 min_capacity;   // 4 after construction
  fen_Int32 element_size;
  void *context;
  fen_ElementInitFunc init;
  fen_ElementFreeFunc free;
  fen_ElementCopyFunc copy;
} fen_ArrayDeque;

// No storage, callbacks NULL, context env. FEN_OK; FEN_ERROR_PARAM for a NULL
// deque or environment or an element size below 1.
FEN_API fen_Result fen_construct_ArrayDeque(fen_ArrayDeque *self, fen_Env *env, fen_Int32 element_size);

// `free` on every element, storage freed, every member cleared.
FEN_API fen_Result fen_destruct_ArrayDeque(fen_ArrayDeque *self);

// `free` on every element, storage freed, begin = end = capacity = 0;
// callbacks and minimum capacity stay.
FEN_API fen_Result fen_ArrayDeque_init(fen_ArrayDeque *self);
FEN_API fen_Result fen_ArrayDeque_clear(fen_ArrayDeque *self);
FEN_API fen_Result fen_ArrayDeque_recycle(fen_ArrayDeque *self);

// Installs the callbacks; the context is replaced only when not NULL. FEN_OK.
FEN_API fen_Result fen_ArrayDeque_setElementFunc(fen_ArrayDeque *self, void *context, fen_ElementInitFunc init,
                                                 fen_ElementFreeFunc free, fen_ElementCopyFunc copy);

// Add a copy of the element, which may be one of the deque's own, at the end
// or the front. FEN_OK; FEN_ERROR_MALLOC
// when the full ring cannot grow: every element is then released through
// `free`, the storage is freed and the deque is empty and usable.
FEN_API fen_Result fen_ArrayDeque_addLast(fen_ArrayDeque *self, const void *element);
FEN_API fen_Result fen_ArrayDeque_addFirst(fen_ArrayDeque *self, const void *element);

// Address of the first or last element; NULL when empty or without storage.
FEN_API void *fen_ArrayDeque_getFirst(const fen_ArrayDeque *self);
FEN_API void *fen_ArrayDeque_getLast(const fen_ArrayDeque *self);

// Remove the first or last element (`free` runs on it). FEN_OK, or
// FEN_ERROR_STATE when the deque is empty.
FEN_API fen_Result fen_ArrayDeque_popFirst(fen_ArrayDeque *self);
FEN_API fen_Result fen_ArrayDeque_popLast(fen_ArrayDeque *self);

// Makes self a copy of other. FEN_ERROR_PARAM (nothing changes) unless the
// element size, context and callbacks agree; otherwise self adopts other's
// minimum capacity, is emptied, gets other's capacity and receives every
// element from first to last. The OR of the reallocation and add results.
FEN_API fen_Result fen_ArrayDeque_copy(fen_ArrayDeque *self, const fen_ArrayDeque *other);

FEN_EXTERN_C_END
