// fen_TreeSet: a set of fixed-size elements over a fen_RedBlackTree.
#pragma once

#include "fen_redblacktree.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_TreeSet {
  fen_RedBlackTree tree;
} fen_TreeSet;

typedef fen_RedBlackTreeIterator fen_TreeSetIterator;

// As the tree's; destruct also clears every member.
FEN_API fen_Result fen_construct_TreeSet(fen_TreeSet *self, fen_Env *env, fen_Int32 element_size);
FEN_API fen_Result fen_destruct_TreeSet(fen_TreeSet *self);
FEN_API fen_Result fen_TreeSet_init(fen_TreeSet *self);
FEN_API fen_Result fen_TreeSet_clear(fen_TreeSet *self);
FEN_API fen_Result fen_TreeSet_recycle(fen_TreeSet *self);
FEN_API fen_Result fen_TreeSet_setElementFunc(fen_TreeSet *self, void *context, fen_ElementInitFunc init,
                                              fen_ElementFreeFunc free, fen_ElementCopyFunc copy,
                                              fen_ElementCompareFunc compare);
// Clear, then the tree copy; results OR-ed.
FEN_API fen_Result fen_TreeSet_copy(fen_TreeSet *self, const fen_TreeSet *other);

// Inserts without replacing: an element already present leaves the set
// unchanged (FEN_OK). FEN_ERROR_MALLOC as the tree's insert.
FEN_API fen_Result fen_TreeSet_add(fen_TreeSet *self, const void *element);
// 1 when present, else 0.
FEN_API fen_Int32 fen_TreeSet_contains(const fen_TreeSet *self, const void *element);
// The tree's delete: FEN_ERROR_PARAM when absent.
FEN_API fen_Result fen_TreeSet_remove(fen_TreeSet *self, const void *element);

FEN_API fen_Result fen_TreeSet_iterator(fen_TreeSet *self, fen_TreeSetIterator *iterator);
FEN_API fen_Int32 fen_TreeSetIterator_hasNext(const fen_TreeSetIterator *iterator);
// The next element's address in ascending order; NULL when done.
FEN_API void *fen_TreeSetIterator_next(fen_TreeSetIterator *iterator);

FEN_EXTERN_C_END
