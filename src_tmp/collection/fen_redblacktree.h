// fen_RedBlackTree: fixed-size elements in a red-black tree ordered by
// `compare` (NULL: the first signed 32-bit integers of the two elements).
// Nodes are allocated one by one from the arena; a node is its links and
// colour (32 bytes) followed by the element.
#pragma once

#include "fen_collection.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_RedBlackTreeNode {
  struct fen_RedBlackTreeNode *parent;
  struct fen_RedBlackTreeNode *left;
  struct fen_RedBlackTreeNode *right;
  fen_Int32 color;  // 1 red, 0 black
} fen_RedBlackTreeNode;

typedef struct fen_RedBlackTree {
  fen_Env *env;
  fen_Int32 count;
  fen_RedBlackTreeNode *root;
  fen_Int32 element_size;  // below 0x7FFFFFE0
  void *context;           // handed to init; the environment by default
  fen_ElementInitFunc init;
  fen_ElementFreeFunc free;
  fen_ElementCopyFunc copy;
  fen_ElementCompareFunc compare;
} fen_RedBlackTree;

// In-order walk: next hands out `next` and advances to its successor.
typedef struct fen_RedBlackTreeIterator {
  fen_RedBlackTree *tree;
  fen_RedBlackTreeNode *next;
} fen_RedBlackTreeIterator;

// The element stored in a node.
#define FEN_RED_BLACK_TREE_ELEMENT(node) ((void *)((fen_Uint8 *)(node) + 32))

// An empty tree, callbacks NULL, context env. FEN_OK; FEN_ERROR_PARAM for NULL
// or an element size outside 1 to 0x7FFFFFDF.
FEN_API fen_Result fen_construct_RedBlackTree(fen_RedBlackTree *self, fen_Env *env, fen_Int32 element_size);

// Release every node (`free` on each element); root NULL, count 0; the
// callbacks stay. The OR of the `free` results.
FEN_API fen_Result fen_RedBlackTree_init(fen_RedBlackTree *self);
FEN_API fen_Result fen_RedBlackTree_clear(fen_RedBlackTree *self);
FEN_API fen_Result fen_RedBlackTree_recycle(fen_RedBlackTree *self);
FEN_API fen_Result fen_destruct_RedBlackTree(fen_RedBlackTree *self);

// Installs the callbacks; the context is replaced only when not NULL. FEN_OK.
FEN_API fen_Result fen_RedBlackTree_setElementFunc(fen_RedBlackTree *self, void *context, fen_ElementInitFunc init,
                                                   fen_ElementFreeFunc free, fen_ElementCopyFunc copy,
                                                   fen_ElementCompareFunc compare);

// The stored element that compares equal to the given one; NULL when none.
FEN_API void *fen_RedBlackTree_get(const fen_RedBlackTree *self, const void *element);

// Inserts a copy of the element. When an equal one is stored: nothing
// happens with replace 0 (FEN_OK); with replace not 0 it is overwritten by
// `copy` (its result). A new element is made by `init` and `copy` (results
// OR-ed). FEN_ERROR_MALLOC when no node can be had (nothing changes).
FEN_API fen_Result fen_RedBlackTree_insert(fen_RedBlackTree *self, const void *element, fen_Int32 replace);

// Removes the stored element equal to the given one (`free` runs on the
// element leaving the tree). The OR of the callback results;
// FEN_ERROR_PARAM when none is stored.
FEN_API fen_Result fen_RedBlackTree_delete(fen_RedBlackTree *self, const void *element);

// Releases self's nodes, adopts other's element size, context and callbacks
// and duplicates other's tree with the same shape and colours. The OR of the
// release and callback results; FEN_ERROR_MALLOC when a node cannot be had:
// self is then empty.
FEN_API fen_Result fen_RedBlackTree_copy(fen_RedBlackTree *self, const fen_RedBlackTree *other);

// Sets the iterator to the smallest node. FEN_OK.
FEN_API fen_Result fen_RedBlackTree_iterator(fen_RedBlackTree *self, fen_RedBlackTreeIterator *iterator);
FEN_API fen_Int32 fen_RedBlackTreeIterator_hasNext(const fen_RedBlackTreeIterator *iterator);
// The current node (ascending by compare), then advances; NULL when done.
FEN_API fen_RedBlackTreeNode *fen_RedBlackTreeIterator_next(fen_RedBlackTreeIterator *iterator);

// Prints nothing. FEN_OK.
FEN_API fen_Result fen_RedBlackTree_print(const fen_RedBlackTree *self);

FEN_EXTERN_C_END
