// fen_LinkedBlockingQueue: a bounded FIFO of non-NULL pointers with one lock
// for producers and one for consumers, and blocking, non-blocking and timed
// put and take.
//
// Nodes come from one arena array of capacity + 2 and are handed out in
// turn; at most capacity + 1 are in use (the items and the dummy in front),
// so the node handed out is always free. `count` is the only field both
// sides change. A producer wakes consumers only when the queue goes from
// empty to non-empty, a consumer wakes producers only when it goes from full
// to not full; each side passes the wake-up on to its own next waiter.
#pragma once

#include "concurrent/locks/fen_condition.h"
#include "concurrent/locks/fen_lock.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_LinkedBlockingQueueNode {
  void *item;
  struct fen_LinkedBlockingQueueNode *next;
} fen_LinkedBlockingQueueNode;

typedef struct fen_LinkedBlockingQueue {
  fen_Env *env;
  fen_Int32 capacity;
  fen_LinkedBlockingQueueNode *_nodes;  // capacity + 2 nodes from the arena
  fen_LinkedBlockingQueueNode *_head;   // the dummy before the first item
  fen_LinkedBlockingQueueNode *_tail;   // the last node
  fen_Int32 count;                      // atomic: items queued
  fen_Int32 next_node;                  // atomic: node the next put uses
  fen_Lock _putLock;
  fen_Lock _takeLock;
  fen_Condition _putCondition_notFull;      // bound to _putLock
  fen_Condition _takeCondition_notEmpty;    // bound to _takeLock
} fen_LinkedBlockingQueue;

// Arena bytes: the node array and two locks and conditions, block overhead
// included; -1 for a capacity below 1 or a size beyond 32 bits.
FEN_API fen_Int32 fen_LinkedBlockingQueue_getBufferSize(fen_Int32 capacity);

// Zeroes the record, stores env and constructs the locks and conditions.
// self must not be NULL.
FEN_API fen_Result fen_construct_LinkedBlockingQueue(fen_LinkedBlockingQueue *self, fen_Env *env);

// Empty queue of the capacity. FEN_ERROR_PARAM for NULL or a capacity below
// 1; FEN_ERROR_STATE when the queue still holds items (nothing changed);
// FEN_ERROR_MALLOC, or a lock or condition failure.
FEN_API fen_Result fen_LinkedBlockingQueue_init(fen_LinkedBlockingQueue *self, fen_Int32 capacity);

// Back to constructed (keeping env). FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE when items remain (nothing changed).
FEN_API fen_Result fen_LinkedBlockingQueue_recycle(fen_LinkedBlockingQueue *self);

// Frees everything and zeroes the record. FEN_ERROR_PARAM for NULL;
// FEN_ERROR_STATE when items remain (nothing changed); the first lock or
// condition failure.
FEN_API fen_Result fen_destruct_LinkedBlockingQueue(fen_LinkedBlockingQueue *self);

// -1 for NULL.
FEN_API fen_Int32 fen_LinkedBlockingQueue_getCapacity(fen_LinkedBlockingQueue *self);
FEN_API fen_Int32 fen_LinkedBlockingQueue_size(fen_LinkedBlockingQueue *self);

// Append: put waits as long as needed for room, offer only takes room there
// is now, offerMillis waits up to timeout_ms per wake-up (negative counts as
// 0). 1 when appended; 0 for a NULL queue or item, an uninitialised queue,
// no room in time, or a lock or condition failure.
FEN_API fen_Int32 fen_LinkedBlockingQueue_put(fen_LinkedBlockingQueue *self, void *item);
FEN_API fen_Int32 fen_LinkedBlockingQueue_offer(fen_LinkedBlockingQueue *self, void *item);
FEN_API fen_Int32 fen_LinkedBlockingQueue_offerMillis(fen_LinkedBlockingQueue *self, void *item,
                                                      fen_Int32 timeout_ms);

// Remove the oldest item: take waits as long as needed, poll only takes what
// is there now, pollMillis waits up to timeout_ms per wake-up. NULL for a
// NULL or uninitialised queue, nothing in time, or a lock or condition failure.
FEN_API void *fen_LinkedBlockingQueue_take(fen_LinkedBlockingQueue *self);
FEN_API void *fen_LinkedBlockingQueue_poll(fen_LinkedBlockingQueue *self);
FEN_API void *fen_LinkedBlockingQueue_pollMillis(fen_LinkedBlockingQueue *self, fen_Int32 timeout_ms);

FEN_EXTERN_C_END
