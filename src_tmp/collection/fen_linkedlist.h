// fen_LinkedList: a doubly linked list of fixed-size elements whose nodes
// live in a fen_ArrayList, linked by 32-bit index. Erased node slots are kept
// in a fen_ArrayDeque of indices and reused before the node array grows.
// Element addresses are valid only until the next add or insert (the node
// array may move).
//
// A node is a 24-byte header (owning list, own index or -1 while free, next
// and previous index or -1) followed by the element, padded to a multiple of
// 8 bytes.
#pragma once

#include "fen_arraydeque.h"
#include "fen_arraylist.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_LinkedList {
  fen_Env *env;
  fen_Int32 count;
  fen_ArrayList nodes;
  fen_ArrayDeque free_indices;  // fen_Int32 node indices
  fen_Int32 *ends;              // {first, last}, -1 when none; NULL without storage
  fen_Int32 element_size;
  fen_ElementInitFunc init;     // called with the environment
  fen_ElementFreeFunc free;
  fen_ElementCopyFunc copy;
} fen_LinkedList;

typedef struct fen_LinkedListNode {
  struct fen_LinkedList *list;
  fen_Int32 index;
  fen_Int32 next;
  fen_Int32 prev;
} fen_LinkedListNode;

// The list and the current node; index -1 stands before the first node (and,
// for hasPrev, after the last one).
typedef struct fen_LinkedListIterator {
  fen_LinkedList *list;
  fen_Int32 index;
} fen_LinkedListIterator;

// An empty list with no callbacks. FEN_OK; FEN_ERROR_PARAM for NULL or an
// element size below 1.
FEN_API fen_Result fen_construct_LinkedList(fen_LinkedList *self, fen_Env *env, fen_Int32 element_size);

// `free` on every element still linked, everything released, every member
// cleared. The OR of the callback and release results.
FEN_API fen_Result fen_destruct_LinkedList(fen_LinkedList *self);

// `free` on every element still linked, then the callbacks are removed and
// the list is empty with fresh ends. FEN_OK, the OR of failing `free`
// results, or FEN_ERROR_MALLOC when the ends cannot be allocated (the next
// add allocates them).
FEN_API fen_Result fen_LinkedList_init(fen_LinkedList *self);
FEN_API fen_Result fen_LinkedList_clear(fen_LinkedList *self);
// As clear, but the ends are only freed.
FEN_API fen_Result fen_LinkedList_recycle(fen_LinkedList *self);

// Stores the three callbacks (the context is not used; `init` receives the
// environment). Call it after init or clear, which remove them. FEN_OK.
FEN_API fen_Result fen_LinkedList_setElementFunc(fen_LinkedList *self, void *context, fen_ElementInitFunc init,
                                                 fen_ElementFreeFunc free, fen_ElementCopyFunc copy);

// Appends a copy of the element. FEN_OK; FEN_ERROR_MALLOC when no node can be
// had (the list is unchanged).
FEN_API fen_Result fen_LinkedList_add(fen_LinkedList *self, const void *element);

// Inserts a copy before the iterator's node; with the iterator at -1, at the
// end. Results as add; FEN_ERROR_PARAM for an iterator of another list or
// on a node that is not linked.
FEN_API fen_Result fen_LinkedList_insert(fen_LinkedList *self, const fen_LinkedListIterator *iterator,
                                         const void *element);

// Removes the iterator's node (`free` runs on its element) and moves the
// iterator to the previous node. FEN_OK, else the OR of the `free` result and
// of keeping the node slot for reuse; the node is unlinked and counted out
// either way. FEN_ERROR_STATE for an iterator before the first node;
// FEN_ERROR_PARAM for an iterator of another list or on a node that is not
// linked.
FEN_API fen_Result fen_LinkedList_erase(fen_LinkedList *self, fen_LinkedListIterator *iterator);

// Both set the iterator to (list, -1). FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_LinkedList_first(fen_LinkedList *self, fen_LinkedListIterator *iterator);
FEN_API fen_Result fen_LinkedList_last(fen_LinkedList *self, fen_LinkedListIterator *iterator);

// At -1: whether the list has a first (hasNext) or last (hasPrev) node;
// else whether the node has a next or previous node.
FEN_API fen_Int32 fen_LinkedListIterator_hasNext(const fen_LinkedListIterator *iterator);
FEN_API fen_Int32 fen_LinkedListIterator_hasPrev(const fen_LinkedListIterator *iterator);

// Moves to the next node (at -1: the first) and returns its element; NULL,
// with the iterator unchanged, when there is none.
FEN_API void *fen_LinkedListIterator_next(fen_LinkedListIterator *iterator);

// Copies the elements from first to last into consecutive slots of
// destination. FEN_OK; FEN_ERROR_STATE when the list is empty;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_LinkedList_toArray(const fen_LinkedList *self, void *destination);

FEN_EXTERN_C_END
