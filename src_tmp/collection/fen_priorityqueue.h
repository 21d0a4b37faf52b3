// Binary max-heaps.
//
// fen_PriorityQueue keeps elements of any size in a fen_ArrayList (slot 0 is
// the top) and orders them through `compare` (NULL: the first 32 bits of
// each element as signed integers). Its size is the list's count.
//
// fen_PriorityQueueInt32 and fen_PriorityQueueInt64 keep plain signed
// integers in an array that grows by 4096 slots and never shrinks while in
// use; they can also remove an arbitrary value.
#pragma once

#include "fen_arraylist.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_PriorityQueue {
  fen_ArrayList list;
  fen_ElementCompareFunc compare;
} fen_PriorityQueue;

// Constructs the list for elements of element_size bytes; compare NULL.
// FEN_OK; FEN_ERROR_PARAM as fen_construct_ArrayList.
FEN_API fen_Result fen_construct_PriorityQueue(fen_PriorityQueue *self, fen_Env *env, fen_Int32 element_size);
FEN_API fen_Result fen_destruct_PriorityQueue(fen_PriorityQueue *self);
// Each empties the queue through fen_ArrayList_clear.
FEN_API fen_Result fen_PriorityQueue_init(fen_PriorityQueue *self);
FEN_API fen_Result fen_PriorityQueue_clear(fen_PriorityQueue *self);
FEN_API fen_Result fen_PriorityQueue_recycle(fen_PriorityQueue *self);
// The list's callbacks, then the comparison. FEN_OK.
FEN_API fen_Result fen_PriorityQueue_setElementFunc(fen_PriorityQueue *self, void *context, fen_ElementInitFunc init,
                                                    fen_ElementFreeFunc free, fen_ElementCopyFunc copy,
                                                    fen_ElementCompareFunc compare);
// Inserts a copy of the element; an element equal to one in the queue stays
// below it. FEN_OK or the list's growth result (FEN_ERROR_MALLOC: the queue
// is then empty); FEN_ERROR_PARAM for an element inside the queue's own
// storage, which the sift would overwrite.
FEN_API fen_Result fen_PriorityQueue_add(fen_PriorityQueue *self, const void *element);
// Slot 0 of the storage: the top element while the queue is not empty; NULL
// while no storage is held.
FEN_API void *fen_PriorityQueue_front(const fen_PriorityQueue *self);
// Removes the top element. FEN_OK; FEN_ERROR_STATE when empty.
FEN_API fen_Result fen_PriorityQueue_pop(fen_PriorityQueue *self);

typedef struct fen_PriorityQueueInt32 {
  fen_Env *env;
  fen_Int32 *a;          // heap-ordered, slot 0 the largest; NULL without storage
  fen_Int32 size;
  fen_Int32 capacity;
} fen_PriorityQueueInt32;

typedef struct fen_PriorityQueueInt64 {
  fen_Env *env;
  fen_Int64 *a;
  fen_Int32 size;
  fen_Int32 capacity;
} fen_PriorityQueueInt64;

// Array NULL, size and capacity 0. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_PriorityQueueInt32(fen_PriorityQueueInt32 *self, fen_Env *env);
// Frees the array and clears every member. FEN_OK.
FEN_API fen_Result fen_destruct_PriorityQueueInt32(fen_PriorityQueueInt32 *self);
// Frees the array; size and capacity 0. FEN_OK.
FEN_API fen_Result fen_PriorityQueueInt32_init(fen_PriorityQueueInt32 *self);
FEN_API fen_Result fen_PriorityQueueInt32_clear(fen_PriorityQueueInt32 *self);
FEN_API fen_Result fen_PriorityQueueInt32_recycle(fen_PriorityQueueInt32 *self);
// Room for at least initial_capacity values, the values unchanged. FEN_OK;
// FEN_ERROR_MALLOC (nothing changes).
FEN_API fen_Result fen_PriorityQueueInt32_setCapacity(fen_PriorityQueueInt32 *self, fen_Int32 initial_capacity);
// FEN_OK; FEN_ERROR_MALLOC when a full array cannot grow (nothing changes).
FEN_API fen_Result fen_PriorityQueueInt32_add(fen_PriorityQueueInt32 *self, fen_Int32 value);
// Removes and returns the largest value; -1 when empty (not a result code).
FEN_API fen_Int32 fen_PriorityQueueInt32_remove(fen_PriorityQueueInt32 *self);
// Removes one occurrence of value. FEN_OK; FEN_ERROR_NOTFOUND when absent;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_PriorityQueueInt32_removeX(fen_PriorityQueueInt32 *self, fen_Int32 value);

// The same with fen_Int64 values.
FEN_API fen_Result fen_construct_PriorityQueueInt64(fen_PriorityQueueInt64 *self, fen_Env *env);
FEN_API fen_Result fen_destruct_PriorityQueueInt64(fen_PriorityQueueInt64 *self);
FEN_API fen_Result fen_PriorityQueueInt64_init(fen_PriorityQueueInt64 *self);
FEN_API fen_Result fen_PriorityQueueInt64_clear(fen_PriorityQueueInt64 *self);
FEN_API fen_Result fen_PriorityQueueInt64_recycle(fen_PriorityQueueInt64 *self);
FEN_API fen_Result fen_PriorityQueueInt64_setCapacity(fen_PriorityQueueInt64 *self, fen_Int32 initial_capacity);
FEN_API fen_Result fen_PriorityQueueInt64_add(fen_PriorityQueueInt64 *self, fen_Int64 value);
FEN_API fen_Int64 fen_PriorityQueueInt64_remove(fen_PriorityQueueInt64 *self);
FEN_API fen_Result fen_PriorityQueueInt64_removeX(fen_PriorityQueueInt64 *self, fen_Int64 value);

FEN_EXTERN_C_END
