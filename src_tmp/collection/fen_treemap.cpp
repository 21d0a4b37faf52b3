#include "fen_treemap.h"

#include <string.h>

#include "fen_check.h"
#include "fen_collection_internal.h"
#include "fen_libc.h"

namespace {

constexpr fen_Int32 kOwnerSize = 8;

inline fen_TreeMap *&ownerOf(void *entry) { return *static_cast<fen_TreeMap **>(entry); }
inline fen_TreeMap *ownerOf(const void *entry) { return *static_cast<fen_TreeMap *const *>(entry); }
inline fen_Uint8 *keyOf(void *entry) { return static_cast<fen_Uint8 *>(entry) + kOwnerSize; }
inline const fen_Uint8 *keyOf(const void *entry) { return static_cast<const fen_Uint8 *>(entry) + kOwnerSize; }
inline fen_Uint8 *valueOf(const fen_TreeMap *map, void *entry) { return keyOf(entry) + map->key_size; }
inline const fen_Uint8 *valueOf(const fen_TreeMap *map, const void *entry) { return keyOf(entry) + map->key_size; }

fen_Result copyPart(fen_ElementCopyFunc copy, void *dst, const void *src, fen_Int32 size) {
  if (copy != nullptr) return copy(dst, src);
  memmove(dst, src, (size_t)size);
  return FEN_OK;
}

// Callbacks of the entry tree.
fen_Result entryInit(void *entry, void *context) {
  fen_Result ret = FEN_OK;
  fen_TreeMap *map = static_cast<fen_TreeMap *>(context);
  ownerOf(entry) = map;
  if (map->key_init != nullptr) ret |= map->key_init(keyOf(entry), map->key_context);
  if (map->value_init != nullptr) ret |= map->value_init(valueOf(map, entry), map->value_context);
  return ret;
}

fen_Result entryFree(void *entry) {
  fen_Result ret = FEN_OK;
  fen_TreeMap *map = ownerOf(entry);
  if (map->key_free != nullptr) ret |= map->key_free(keyOf(entry));
  if (map->value_free != nullptr) ret |= map->value_free(valueOf(map, entry));
  return ret;
}

fen_Result entryCopy(void *dst, const void *src) {
  const fen_TreeMap *map = ownerOf(src);
  fen_Result ret = copyPart(map->key_copy, keyOf(dst), keyOf(src), map->key_size);
  return ret | copyPart(map->value_copy, valueOf(map, dst), valueOf(map, src), map->value_size);
}

// Without a key comparison the keys' first signed 32-bit integers (or the
// whole of a shorter key) are compared.
fen_Int32 compareKeys(const fen_TreeMap *map, const void *a, const void *b) {
  if (map->key_compare != nullptr) return map->key_compare(a, b);
  return fen_collection::compareLeadingInt32(a, b, map->key_size);
}

fen_Int32 entryCompare(const void *a, const void *b) { return compareKeys(ownerOf(a), keyOf(a), keyOf(b)); }

fen_Result allocateScratch(fen_TreeMap *self) {
  fen_Result ret = FEN_OK;
  fen_Env *env = self->tree.env;
  if (self->probe == nullptr)
    FEN_CHECK_VALUE(ret, (self->probe = fen_malloc(env, (fen_Uint32)(self->key_size + kOwnerSize))) != nullptr,
                    FEN_ERROR_MALLOC, L_exit);
  if (self->work == nullptr)
    FEN_CHECK_VALUE(ret, (self->work = fen_malloc(env, (fen_Uint32)self->tree.element_size)) != nullptr,
                    FEN_ERROR_MALLOC, L_exit);
L_exit:
  return ret;
}

// Builds a key in the probe entry as an entry of this map would hold it.
fen_Result fillProbe(fen_TreeMap *self, const void *key) {
  fen_Result ret = FEN_OK;
  ownerOf(self->probe) = self;
  if (self->key_init != nullptr) ret |= self->key_init(keyOf(self->probe), self->key_context);
  return ret | copyPart(self->key_copy, keyOf(self->probe), key, self->key_size);
}

fen_Result releaseProbe(fen_TreeMap *self) {
  return self->key_free != nullptr ? self->key_free(keyOf(self->probe)) : FEN_OK;
}

fen_Result freeScratch(fen_TreeMap *self) {
  fen_Result ret = fen_free(self->tree.env, self->probe);
  ret |= fen_free(self->tree.env, self->work);
  self->probe = self->work = nullptr;
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_TreeMap(fen_TreeMap *self, fen_Env *env, fen_Int32 key_size, fen_Int32 value_size) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(0 < key_size && 0 < value_size && (fen_Int64)key_size + value_size + kOwnerSize < 0x7FFFFFE0,
              FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(self);
  ret |= fen_construct_RedBlackTree(&self->tree, env, key_size + value_size + kOwnerSize);
  ret |= fen_RedBlackTree_setElementFunc(&self->tree, self, entryInit, entryFree, entryCopy, entryCompare);
  self->key_size = key_size;
  self->key_context = env;
  self->value_size = value_size;
  self->value_context = env;
  return ret;
}

fen_Result fen_TreeMap_init(fen_TreeMap *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return allocateScratch(self);
}

fen_Result fen_TreeMap_setKeyFunc(fen_TreeMap *self, void *context, fen_ElementInitFunc init, fen_ElementFreeFunc free,
                                  fen_ElementCopyFunc copy, fen_ElementCompareFunc compare) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (context != nullptr) self->key_context = context;
  self->key_init = init;
  self->key_free = free;
  self->key_copy = copy;
  self->key_compare = compare;
  return FEN_OK;
}

fen_Result fen_TreeMap_setValueFunc(fen_TreeMap *self, void *context, fen_ElementInitFunc init,
                                    fen_ElementFreeFunc free, fen_ElementCopyFunc copy) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (context != nullptr) self->value_context = context;
  self->value_init = init;
  self->value_free = free;
  self->value_copy = copy;
  return FEN_OK;
}

void *fen_TreeMap_get(fen_TreeMap *self, const void *key) {
  void *entry;
  if (self == nullptr || key == nullptr || FEN_IS_ERROR(allocateScratch(self))) return nullptr;
  fillProbe(self, key);
  entry = fen_RedBlackTree_get(&self->tree, self->probe);
  releaseProbe(self);
  return entry != nullptr ? valueOf(self, entry) : nullptr;
}

fen_Result fen_TreeMap_put(fen_TreeMap *self, const void *key, const void *value) {
  fen_Result ret = FEN_OK;
  void *work;
  FEN_REQUIRE(self != nullptr && key != nullptr && value != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, allocateScratch(self), L_exit);
  work = self->work;
  ret |= entryInit(work, self);
  ret |= copyPart(self->key_copy, keyOf(work), key, self->key_size);
  ret |= copyPart(self->value_copy, valueOf(self, work), value, self->value_size);
  ret |= fen_RedBlackTree_insert(&self->tree, work, 1);
  ret |= entryFree(work);
L_exit:
  return ret;
}

fen_Result fen_TreeMap_remove(fen_TreeMap *self, const void *key) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && key != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, allocateScratch(self), L_exit);
  ret |= fillProbe(self, key);
  ret |= fen_RedBlackTree_delete(&self->tree, self->probe);
  ret |= releaseProbe(self);
L_exit:
  return ret;
}

fen_Result fen_TreeMap_clear(fen_TreeMap *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_RedBlackTree_clear(&self->tree);
}

fen_Result fen_TreeMap_recycle(fen_TreeMap *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_RedBlackTree_clear(&self->tree);
  return ret | freeScratch(self);
}

fen_Result fen_destruct_TreeMap(fen_TreeMap *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_TreeMap_recycle(self);
  FEN_ZERO_OBJECT(self);
  return ret;
}

fen_Result fen_TreeMap_copy(fen_TreeMap *self, const fen_TreeMap *other) {
  fen_Result ret = FEN_OK;
  fen_RedBlackTreeIterator it;
  FEN_REQUIRE(self != nullptr && other != nullptr, FEN_ERROR_PARAM);
  if (self == other) return FEN_OK;
  FEN_CHECK_COND(ret, self->key_size == other->key_size && self->value_size == other->value_size, FEN_ERROR_PARAM,
                 L_exit);
  ret |= fen_RedBlackTree_clear(&self->tree);
  self->key_context = other->key_context;
  self->key_init = other->key_init;
  self->key_free = other->key_free;
  self->key_copy = other->key_copy;
  self->key_compare = other->key_compare;
  self->value_context = other->value_context;
  self->value_init = other->value_init;
  self->value_free = other->value_free;
  self->value_copy = other->value_copy;
  ret |= fen_RedBlackTree_copy(&self->tree, &other->tree);
  // The copied entries were made for other: they become self's.
  self->tree.context = self;
  fen_RedBlackTree_iterator(&self->tree, &it);
  while (fen_RedBlackTreeIterator_hasNext(&it))
    ownerOf(FEN_RED_BLACK_TREE_ELEMENT(fen_RedBlackTreeIterator_next(&it))) = self;
L_exit:
  return ret;
}

fen_Result fen_TreeMap_iterator(fen_TreeMap *self, fen_TreeMapIterator *iterator) {
  FEN_REQUIRE(self != nullptr && iterator != nullptr, FEN_ERROR_PARAM);
  iterator->map = self;
  return fen_RedBlackTree_iterator(&self->tree, &iterator->it);
}

fen_Int32 fen_TreeMapIterator_hasNext(const fen_TreeMapIterator *iterator) {
  return iterator != nullptr && fen_RedBlackTreeIterator_hasNext(&iterator->it);
}

fen_Result fen_TreeMapIterator_next(fen_TreeMapIterator *iterator, void **key_out, void **value_out) {
  fen_Result ret = FEN_OK;
  fen_RedBlackTreeNode *n;
  void *key = nullptr, *value = nullptr;
  FEN_REQUIRE(iterator != nullptr, FEN_ERROR_PARAM);
  n = fen_RedBlackTreeIterator_next(&iterator->it);
  if (n == nullptr) {
    ret = FEN_ERROR_STATE;
  } else {
    key = keyOf(FEN_RED_BLACK_TREE_ELEMENT(n));
    value = valueOf(iterator->map, FEN_RED_BLACK_TREE_ELEMENT(n));
  }
  if (key_out != nullptr) *key_out = key;
  if (value_out != nullptr) *value_out = value;
  return ret;
}

}  // extern "C"
