// fen_Set: an AVL tree of pointer values whose 40-byte nodes come from the
// pool of its fen_Container (fen_Container_init(set, growable, 40, count) or
// fen_Container_setFactory(set, pool) with a fen_SetFactory). Values move
// between nodes never: erasing one node leaves every other node's address
// valid.
#pragma once

#include "fen_factory.h"

FEN_EXTERN_C_BEGIN

// Compares two values: -1, 0 or +1.
typedef fen_Int32 (*fen_SetCompareFunc)(const void *a, const void *b);

typedef struct fen_SetNode {
  void *value;
  fen_Int32 height;  // a leaf 1, an empty subtree 0
  struct fen_SetNode *parent;
  struct fen_SetNode *left;
  struct fen_SetNode *right;
} fen_SetNode;

typedef struct fen_Set {
  fen_Container container;     // first: a set is also a container
  fen_SetCompareFunc compare;  // stored by the user after construction; NULL compares addresses
  fen_SetNode *root;
  fen_Int32 count;
} fen_Set;

// A pool that serves set nodes: initialise it with object size 40.
typedef fen_Factory fen_SetFactory;

FEN_API fen_Result fen_construct_SetFactory(fen_SetFactory *self, fen_Env *env);
// An empty set without a pool, compare NULL. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_Set(fen_Set *self, fen_Env *env);

// A value equal to a stored one replaces the stored pointer and that node is
// returned; otherwise a new node. NULL (the set unchanged) when the pool has
// no node.
FEN_API fen_SetNode *fen_Set_insert(fen_Set *self, void *value);
// The node whose value compares equal; NULL when none.
FEN_API fen_SetNode *fen_Set_find(const fen_Set *self, const void *value);
// Removes a node of this set and returns it to the pool. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Set_erase(fen_Set *self, fen_SetNode *node);
// The smallest node; NULL when empty.
FEN_API fen_SetNode *fen_Set_getFront(const fen_Set *self);
// The in-order successor; NULL after the largest.
FEN_API fen_SetNode *fen_SetIterator_getNext(const fen_SetNode *node);

// Erases every node in ascending order. FEN_OK.
FEN_API fen_Result fen_Set_clear(fen_Set *self);
// Clear, then fen_Container_recycle. FEN_OK.
FEN_API fen_Result fen_Set_recycle(fen_Set *self);
// Clear, fen_Container_recycle, every member cleared. FEN_OK.
FEN_API fen_Result fen_destruct_Set(fen_Set *self);

FEN_EXTERN_C_END
