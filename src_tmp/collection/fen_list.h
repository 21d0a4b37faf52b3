// fen_List: a doubly linked list of pointer values whose 24-byte nodes come
// from the pool of its fen_Container (fen_Container_init(list, growable, 24,
// count) or fen_Container_setFactory(list, pool) with a fen_ListFactory).
#pragma once

#include "fen_factory.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_ListNode {
  void *value;
  struct fen_ListNode *prev;
  struct fen_ListNode *next;
} fen_ListNode;

typedef struct fen_List {
  fen_Container container;  // first: a list is also a container
  fen_ListNode *first;
  fen_ListNode *last;
  fen_Int32 count;
} fen_List;

// A pool that serves list nodes: initialise it with object size 24.
typedef fen_Factory fen_ListFactory;

// fen_construct_Factory. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_ListFactory(fen_ListFactory *self, fen_Env *env);

// An empty list without a pool. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_List(fen_List *self, fen_Env *env);

// Links a new node holding value before `before` (a node of this list), or
// at the end when before is NULL. The new node; NULL when the pool has none.
FEN_API fen_ListNode *fen_List_insert(fen_List *self, void *value, fen_ListNode *before);

// Unlinks a node of this list and returns it to the pool. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_List_erase(fen_List *self, fen_ListNode *node);

// The first node from the front holding value; NULL when none.
FEN_API fen_ListNode *fen_List_find(const fen_List *self, const void *value);

// Exchanges the nodes and counts of two lists, not their pools: both lists
// must draw their nodes from the same pool. FEN_OK; FEN_ERROR_PARAM for NULL
// or lists on different pools.
FEN_API fen_Result fen_List_swap(fen_List *a, fen_List *b);

// Returns every node to the pool; the pool stays. FEN_OK.
FEN_API fen_Result fen_List_clear(fen_List *self);
// Clear, then fen_Container_recycle. FEN_OK.
FEN_API fen_Result fen_List_recycle(fen_List *self);
// Clear, fen_Container_recycle, every member cleared. FEN_OK.
FEN_API fen_Result fen_destruct_List(fen_List *self);

FEN_EXTERN_C_END
