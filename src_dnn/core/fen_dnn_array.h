// Sequence containers of the DNN engine: fen_dnn_Array (growable array of
// pointers), fen_dnn_List (doubly linked list with pooled nodes),
// fen_dnn_BitSet (growable bit set), fen_dnn_Container (holds one borrowed
// or owned pool) and fen_dnn_sortPtrArray (in-place comb sort).
//
// Users read the fields directly; the containers never own what their
// elements point to. None of them locks.
#pragma once

#include "fen_dnn_factory.h"
#include "fen_dnn_set.h"

FEN_DNN_EXTERN_C_BEGIN

typedef struct fen_dnn_String fen_dnn_String;

typedef struct fen_dnn_Array {
  void **items;                        // slots length .. capacity - 1 hold NULL
  int32_t length;
  int32_t capacity;
  fen_dnn_Env *env;
} fen_dnn_Array;

// compare(key, element): 0 when they match.
typedef int32_t (*fen_dnn_SearchFn)(const void *key, const void *element);
// compare(a, b) > 0 when a must come after b.
typedef int32_t (*fen_dnn_SortCompareFn)(const void *a, const void *b);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Array(fen_dnn_Array *self, fen_dnn_Env *env);
// Both free the slot block: items NULL, length and capacity 0.
FEN_DNN_API fen_dnn_Result fen_dnn_Array_init(fen_dnn_Array *self);
FEN_DNN_API fen_dnn_Result fen_dnn_Array_cleanup(fen_dnn_Array *self);
// Empties the used slots; capacity kept.
FEN_DNN_API fen_dnn_Result fen_dnn_Array_clear(fen_dnn_Array *self);
// Inserts at index clamped to 0..length, growing by about half (at least
// 4 slots); FEN_DNN_ERROR_MALLOC (reported), array unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_Array_insert(fen_dnn_Array *self, void *item, int32_t index);
// Room for count slots (at least 4); FEN_DNN_ERROR_MALLOC (reported), array unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_Array_reserve(fen_dnn_Array *self, int32_t count);
// Removes one element; an index out of range does nothing. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_Array_erase(fen_dnn_Array *self, int32_t index);
// Exchanges items, length and capacity; the Envs stay.
FEN_DNN_API fen_dnn_Result fen_dnn_Array_swap(fen_dnn_Array *a, fen_dnn_Array *b);
// dst = src's pointers; on a reservation failure dst stays empty.
FEN_DNN_API fen_dnn_Result fen_dnn_Array_copy(fen_dnn_Array *dst, const fen_dnn_Array *src);
// First index in start..end-1 (start < 0: 0; end < 0 or above length:
// length) whose element matches key, or -1.
FEN_DNN_API int32_t fen_dnn_Array_search(const fen_dnn_Array *self, int32_t start, int32_t end,
                                         fen_dnn_SearchFn compare, const void *key);
FEN_DNN_API fen_dnn_Result fen_dnn_Array_reverse(fen_dnn_Array *self);

// Sorts n pointers so that compare(a, b) > 0 never holds for a before b.
// Not stable. 0.
FEN_DNN_API fen_dnn_Result fen_dnn_sortPtrArray(void **items, int32_t n, fen_dnn_SortCompareFn compare);

typedef struct fen_dnn_ListNode {
  void *data;
  struct fen_dnn_ListNode *prev;
  struct fen_dnn_ListNode *next;
} fen_dnn_ListNode;

// A Factory with element size 24 and no element functions; Lists may share one.
typedef fen_dnn_Factory fen_dnn_ListFactory;

typedef struct fen_dnn_List {
  fen_dnn_ListNode *head;
  fen_dnn_ListNode *tail;
  int32_t count;
  uint8_t flags;                       // FEN_DNN_POOL_*
  void *env_or_pool;                   // the Env without pool, else the ListFactory
} fen_dnn_List;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_ListFactory(fen_dnn_ListFactory *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_ListFactory_cleanup(fen_dnn_ListFactory *self);
FEN_DNN_API fen_dnn_Result fen_dnn_construct_List(fen_dnn_List *self, fen_dnn_Env *env);
// Cleans up, then attaches pool or creates an own one for NULL
// (FEN_DNN_ERROR_MALLOC, no pool, when that fails).
FEN_DNN_API fen_dnn_Result fen_dnn_List_init(fen_dnn_List *self, fen_dnn_ListFactory *pool);
// Links data in front of before (NULL: at the tail); the new node, or NULL.
FEN_DNN_API fen_dnn_ListNode *fen_dnn_List_insert(fen_dnn_List *self, void *data, fen_dnn_ListNode *before);
// Links data in front of before (NULL: at the tail) in node, which the caller
// took from the list's own pool (fen_dnn_Factory_alloc of the ListFactory it
// was initialised with), so that a link that must not fail has its node in
// hand; node itself. The list owns node from then on.
FEN_DNN_API fen_dnn_ListNode *fen_dnn_List_link(fen_dnn_List *self, fen_dnn_ListNode *node, void *data,
                                                fen_dnn_ListNode *before);
FEN_DNN_API fen_dnn_Result fen_dnn_List_erase(fen_dnn_List *self, fen_dnn_ListNode *node);
// Takes node out of the list without freeing it: the caller owns it (to
// link it again with fen_dnn_List_link into a list of the same pool, or to
// free it to that pool). node; NULL for NULL.
FEN_DNN_API fen_dnn_ListNode *fen_dnn_List_unlink(fen_dnn_List *self, fen_dnn_ListNode *node);
FEN_DNN_API fen_dnn_ListNode *fen_dnn_List_find(const fen_dnn_List *self, const void *data);
FEN_DNN_API fen_dnn_Result fen_dnn_List_swap(fen_dnn_List *a, fen_dnn_List *b);
FEN_DNN_API fen_dnn_Result fen_dnn_List_clear(fen_dnn_List *self);
FEN_DNN_API fen_dnn_Result fen_dnn_List_cleanup(fen_dnn_List *self);

typedef struct fen_dnn_BitSet {
  uint8_t *data;                       // bit i: byte i >> 3, bit i & 7
  int32_t num;                         // bits in use, maintained by the owner
  int32_t capacity;                    // allocated bits: a multiple of 8, at least 64 once allocated
  fen_dnn_Env *env;
} fen_dnn_BitSet;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_BitSet(fen_dnn_BitSet *self, fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_init(fen_dnn_BitSet *self);
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_cleanup(fen_dnn_BitSet *self);
// Room for n bits; num unchanged. FEN_DNN_ERROR_MALLOC (reported), set unchanged.
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_alloc(fen_dnn_BitSet *self, int32_t n);
// FEN_DNN_ERROR_MALLOC leaves dst empty.
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_copy(fen_dnn_BitSet *dst, const fen_dnn_BitSet *src);
// dst may be an operand. FEN_DNN_ERROR_MALLOC leaves dst empty.
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_setUnion(fen_dnn_BitSet *dst, const fen_dnn_BitSet *a, const fen_dnn_BitSet *b);
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_setIntersection(fen_dnn_BitSet *dst, const fen_dnn_BitSet *a,
                                                         const fen_dnn_BitSet *b);
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_setDifference(fen_dnn_BitSet *dst, const fen_dnn_BitSet *a,
                                                       const fen_dnn_BitSet *b);
// Appends "1"/"0" per bit, bit 0 first, a blank between groups of eight.
FEN_DNN_API fen_dnn_Result fen_dnn_BitSet_toText(const fen_dnn_BitSet *self, fen_dnn_String *text);

typedef fen_dnn_Factory *(*fen_dnn_FactoryBaseFn)(fen_dnn_Factory *self);
typedef fen_dnn_Result (*fen_dnn_FactoryConstructFn)(fen_dnn_Factory *self, fen_dnn_Env *env);
typedef fen_dnn_Result (*fen_dnn_FactoryCleanupFn)(fen_dnn_Factory *self);

typedef struct fen_dnn_Container {
  int32_t object_size;                 // 56 after construction
  fen_dnn_FactoryConstructFn construct;
  fen_dnn_FactoryCleanupFn destruct;
  fen_dnn_FactoryBaseFn get_base;
  struct fen_dnn_Container *self;
  fen_dnn_Factory *object;
  int32_t owns;
  fen_dnn_Env *env;
} fen_dnn_Container;

FEN_DNN_API fen_dnn_Result fen_dnn_construct_Container(fen_dnn_Container *self, fen_dnn_Env *env);
// Releases an owned object; holds object borrowed, or creates an owned pool
// for NULL (FEN_DNN_ERROR_MALLOC when it cannot be allocated).
FEN_DNN_API fen_dnn_Result fen_dnn_Container_init(fen_dnn_Container *self, fen_dnn_Factory *object);
FEN_DNN_API fen_dnn_Result fen_dnn_Container_cleanup(fen_dnn_Container *self);

FEN_DNN_EXTERN_C_END
