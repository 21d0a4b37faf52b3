// fen_TreeMap: key-value entries in a fen_RedBlackTree ordered by the key.
//
// An entry is the owning map (pointer-sized), then the key, then the value;
// values are not aligned beyond what the key size gives. Lookups reuse two
// scratch entries (a probe for keys, a work entry for inserts) instead of
// allocating.
#pragma once

#include "fen_redblacktree.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_TreeMap {
  fen_RedBlackTree tree;  // entries; its context is the map
  fen_Int32 key_size;
  void *key_context;      // the environment by default
  fen_ElementInitFunc key_init;
  fen_ElementFreeFunc key_free;
  fen_ElementCopyFunc key_copy;
  fen_ElementCompareFunc key_compare;  // NULL: first signed 32-bit integers
  fen_Int32 value_size;
  void *value_context;
  fen_ElementInitFunc value_init;
  fen_ElementFreeFunc value_free;
  fen_ElementCopyFunc value_copy;
  void *probe;            // key_size + 8 bytes
  void *work;             // key_size + value_size + 8 bytes
} fen_TreeMap;

typedef struct fen_TreeMapIterator {
  fen_RedBlackTreeIterator it;
  fen_TreeMap *map;
} fen_TreeMapIterator;

// Constructs the entry tree and its callbacks. FEN_OK; FEN_ERROR_PARAM for
// NULL, sizes below 1 or entries too large.
FEN_API fen_Result fen_construct_TreeMap(fen_TreeMap *self, fen_Env *env, fen_Int32 key_size, fen_Int32 value_size);
// Allocates the scratch entries. FEN_OK; FEN_ERROR_MALLOC. get, put and
// remove allocate them on first use when init was not called.
FEN_API fen_Result fen_TreeMap_init(fen_TreeMap *self);
// Contexts are replaced only when not NULL. FEN_OK.
FEN_API fen_Result fen_TreeMap_setKeyFunc(fen_TreeMap *self, void *context, fen_ElementInitFunc init,
                                          fen_ElementFreeFunc free, fen_ElementCopyFunc copy,
                                          fen_ElementCompareFunc compare);
FEN_API fen_Result fen_TreeMap_setValueFunc(fen_TreeMap *self, void *context, fen_ElementInitFunc init,
                                            fen_ElementFreeFunc free, fen_ElementCopyFunc copy);

// Address of the value stored for key; NULL when absent or when the scratch
// entries cannot be allocated.
FEN_API void *fen_TreeMap_get(fen_TreeMap *self, const void *key);
// Inserts or replaces. The insert's result (with the callbacks'),
// FEN_ERROR_MALLOC when no node or scratch entry can be had (nothing changes).
FEN_API fen_Result fen_TreeMap_put(fen_TreeMap *self, const void *key, const void *value);
// The delete's result: FEN_ERROR_PARAM when absent.
FEN_API fen_Result fen_TreeMap_remove(fen_TreeMap *self, const void *key);

// Releases every entry.
FEN_API fen_Result fen_TreeMap_clear(fen_TreeMap *self);
// Clear, then the scratch entries are freed. Results OR-ed.
FEN_API fen_Result fen_TreeMap_recycle(fen_TreeMap *self);
// Recycle, then every member cleared.
FEN_API fen_Result fen_destruct_TreeMap(fen_TreeMap *self);

// Makes self a copy of other (equal key and value sizes, else
// FEN_ERROR_PARAM): adopts other's key and value callbacks and copies every
// entry; self stays the owner of its entries. Results OR-ed; on
// FEN_ERROR_MALLOC self is empty.
FEN_API fen_Result fen_TreeMap_copy(fen_TreeMap *self, const fen_TreeMap *other);

FEN_API fen_Result fen_TreeMap_iterator(fen_TreeMap *self, fen_TreeMapIterator *iterator);
FEN_API fen_Int32 fen_TreeMapIterator_hasNext(const fen_TreeMapIterator *iterator);
// Stores the addresses of the next entry's key and value (ascending by key)
// and returns FEN_OK; when done stores NULL in both and returns
// FEN_ERROR_STATE.
FEN_API fen_Result fen_TreeMapIterator_next(fen_TreeMapIterator *iterator, void **key_out, void **value_out);

FEN_EXTERN_C_END
