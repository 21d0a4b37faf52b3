// fen_ConcurrentLinkedQueue: a bounded lock-free FIFO of non-NULL pointers.
//
// Nodes live in one arena array and are linked by 32-bit tagged words:
// bits 31..12 a node index (0xFFFFF, FEN_CLQ_NIL, for none), bits 11..0 a
// counter that every successful compare-and-swap of the word advances, so a
// word that came back to an old index never equals a stale copy. Free nodes
// form a stack; the queue always holds one dummy node in front.
//
// Any number of producers and consumers may offer and poll at once; init,
// recycle and destruct need exclusive use.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

#define FEN_CONCURRENT_LINKED_QUEUE_MAX_CAPACITY 262144
#define FEN_CLQ_NIL 0xFFFFFu

typedef struct fen_ConcurrentLinkedQueue {
  fen_Env *env;
  fen_Int32 capacity;
  void *buffer;        // the one arena block holding values and links
  void **values;       // capacity + 1 value slots
  fen_Uint32 *links;   // capacity + 1 tagged link words
  fen_Uint32 free_top; // tagged: top of the free-node stack
  fen_Uint32 head;     // tagged: the dummy node
  fen_Uint32 tail;     // tagged: the last node (may lag one behind)
  fen_Int32 size;      // atomic
} fen_ConcurrentLinkedQueue;

// Arena bytes for the capacity, block overhead included; -1 outside 1..262144.
FEN_API fen_Int32 fen_ConcurrentLinkedQueue_getBufferSize(fen_Int32 capacity);

// Zeroes the record and stores env. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_ConcurrentLinkedQueue(fen_ConcurrentLinkedQueue *self, fen_Env *env);

// Empty queue of the capacity (any previous buffer freed). FEN_ERROR_PARAM for
// NULL or a capacity outside 1..262144; FEN_ERROR_MALLOC when the arena is
// exhausted (the queue is then constructed, without buffer).
FEN_API fen_Result fen_ConcurrentLinkedQueue_init(fen_ConcurrentLinkedQueue *self, fen_Int32 capacity);

// Frees the buffer; recycle keeps env, destruct clears it. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_ConcurrentLinkedQueue_recycle(fen_ConcurrentLinkedQueue *self);
FEN_API fen_Result fen_destruct_ConcurrentLinkedQueue(fen_ConcurrentLinkedQueue *self);

// -1 for NULL.
FEN_API fen_Int32 fen_ConcurrentLinkedQueue_getCapacity(fen_ConcurrentLinkedQueue *self);
FEN_API fen_Int32 fen_ConcurrentLinkedQueue_size(fen_ConcurrentLinkedQueue *self);

// 1 when value was appended; 0 for a NULL queue or value, a queue without
// buffer, or a full queue. Never blocks.
FEN_API fen_Int32 fen_ConcurrentLinkedQueue_offer(fen_ConcurrentLinkedQueue *self, void *value);

// The oldest value, removed; NULL when empty or for a NULL queue. Never blocks.
FEN_API void *fen_ConcurrentLinkedQueue_poll(fen_ConcurrentLinkedQueue *self);

FEN_EXTERN_C_END
