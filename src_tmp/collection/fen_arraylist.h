// fen_ArrayList: a growable array of fixed-size elements.
//
// Capacity is a power of two of at least the minimum capacity (4): it doubles
// as elements are added and shrinks when fewer than a quarter of the slots
// are used. Elements move between storages by value (through `copy` when
// set), so their addresses change whenever the storage is reallocated.
//
// Users read `count`, `storage` and `element_size` directly.
#pragma once

#include "fen_collection.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_ArrayList {
  fen_Env *env;
  void *storage;            // NULL while no storage is held
  fen_Int32 count;
  fen_Int32 capacity;
  fen_Int32 min_capacity;   // 4 after construction
  fen_Int32 element_size;
  void *context;            // handed to init; the environment by default
  fen_ElementInitFunc init;
  fen_ElementFreeFunc free;
  fen_ElementCopyFunc copy;
} fen_ArrayList;

// No storage, callbacks NULL, context env. FEN_OK; FEN_ERROR_PARAM for a NULL
// list or environment or an element size below 1.
FEN_API fen_Result fen_construct_ArrayList(fen_ArrayList *self, fen_Env *env, fen_Int32 element_size);

// `free` on every element, storage freed, every member cleared. FEN_OK or
// the OR of the failing callback and release results.
FEN_API fen_Result fen_destruct_ArrayList(fen_ArrayList *self);

// `free` on every element, storage freed, count and capacity 0; callbacks and
// minimum capacity stay. The three are the same operation.
FEN_API fen_Result fen_ArrayList_init(fen_ArrayList *self);
FEN_API fen_Result fen_ArrayList_clear(fen_ArrayList *self);
FEN_API fen_Result fen_ArrayList_recycle(fen_ArrayList *self);

// Installs the callbacks; the context is replaced only when not NULL. FEN_OK.
FEN_API fen_Result fen_ArrayList_setElementFunc(fen_ArrayList *self, void *context, fen_ElementInitFunc init,
                                                fen_ElementFreeFunc free, fen_ElementCopyFunc copy);

// Sets the number of elements: `free` on the dropped ones, `init` on the new
// ones (their contents are otherwise undefined). FEN_OK; FEN_ERROR_PARAM for
// a negative count (nothing changes); FEN_ERROR_MALLOC when the storage
// cannot be reallocated: then every element is released through `free`, the
// storage is freed and the list is empty and usable.
FEN_API fen_Result fen_ArrayList_resize(fen_ArrayList *self, fen_Int32 new_count);

// Appends a copy of the element at `element` (which may lie inside the list).
// FEN_OK or the resize result (the list is then empty).
FEN_API fen_Result fen_ArrayList_add(fen_ArrayList *self, const void *element);

// Inserts a copy before slot index, 0 <= index <= count (count appends).
// FEN_ERROR_PARAM for an index outside that range (nothing changes), else as
// add.
FEN_API fen_Result fen_ArrayList_insert(fen_ArrayList *self, fen_Int32 index, const void *element);

// Removes slot index, 0 <= index < count, moving the later elements down.
// FEN_ERROR_PARAM for an index outside that range; else the resize result.
FEN_API fen_Result fen_ArrayList_erase(fen_ArrayList *self, fen_Int32 index);

// Makes self a copy of other: FEN_ERROR_PARAM (nothing changes) unless both
// have the same element size, context and callbacks; otherwise adopts
// other's minimum capacity and copies every element. FEN_OK or the resize
// result.
FEN_API fen_Result fen_ArrayList_copy(fen_ArrayList *self, const fen_ArrayList *other);

FEN_EXTERN_C_END
