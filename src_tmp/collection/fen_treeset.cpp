#include "fen_treeset.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"

extern "C" {

fen_Result fen_construct_TreeSet(fen_TreeSet *self, fen_Env *env, fen_Int32 element_size) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_construct_RedBlackTree(&self->tree, env, element_size);
}

fen_Result fen_destruct_TreeSet(fen_TreeSet *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_RedBlackTree_clear(&self->tree);
  FEN_ZERO_OBJECT(self);
  return ret;
}

fen_Result fen_TreeSet_init(fen_TreeSet *self) { return self ? fen_RedBlackTree_clear(&self->tree) : FEN_ERROR_PARAM; }
fen_Result fen_TreeSet_clear(fen_TreeSet *self) { return fen_TreeSet_init(self); }
fen_Result fen_TreeSet_recycle(fen_TreeSet *self) { return fen_TreeSet_init(self); }

fen_Result fen_TreeSet_setElementFunc(fen_TreeSet *self, void *context, fen_ElementInitFunc init,
                                      fen_ElementFreeFunc free, fen_ElementCopyFunc copy,
                                      fen_ElementCompareFunc compare) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_RedBlackTree_setElementFunc(&self->tree, context, init, free, copy, compare);
}

fen_Result fen_TreeSet_copy(fen_TreeSet *self, const fen_TreeSet *other) {
  FEN_REQUIRE(self != nullptr && other != nullptr, FEN_ERROR_PARAM);
  if (self == other) return FEN_OK;
  fen_Result ret = fen_RedBlackTree_clear(&self->tree);
  return ret | fen_RedBlackTree_copy(&self->tree, &other->tree);
}

fen_Result fen_TreeSet_add(fen_TreeSet *self, const void *element) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_RedBlackTree_insert(&self->tree, element, 0);
}

fen_Int32 fen_TreeSet_contains(const fen_TreeSet *self, const void *element) {
  return self != nullptr && fen_RedBlackTree_get(&self->tree, element) != nullptr ? 1 : 0;
}

fen_Result fen_TreeSet_remove(fen_TreeSet *self, const void *element) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_RedBlackTree_delete(&self->tree, element);
}

fen_Result fen_TreeSet_iterator(fen_TreeSet *self, fen_TreeSetIterator *iterator) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_RedBlackTree_iterator(&self->tree, iterator);
}

fen_Int32 fen_TreeSetIterator_hasNext(const fen_TreeSetIterator *iterator) {
  return fen_RedBlackTreeIterator_hasNext(iterator);
}

void *fen_TreeSetIterator_next(fen_TreeSetIterator *iterator) {
  fen_RedBlackTreeNode *n = fen_RedBlackTreeIterator_next(iterator);
  return n != nullptr ? FEN_RED_BLACK_TREE_ELEMENT(n) : nullptr;
}

}  // extern "C"
