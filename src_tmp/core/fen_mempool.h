// fen_MemPool: equal-sized elements handed out from one arena block through
// a lock-free free list.
//
// `head` packs the index of the first free element (bits 12 to 31, all ones
// when the pool is empty) with a 12-bit counter that every successful push
// or pop advances, so that a reuse of the same index between a thread's read
// and its compare-and-swap is noticed. A free element's first 4 bytes hold
// the index of the next free one (-1 for the last).
//
// push and pop may run on any threads at once; init, recycle and destruct
// must not run concurrently with them.
#pragma once

#include "fen_env.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_MemPool {
  fen_Env *env;
  void *buffer;              // the element block, NULL when not initialised
  fen_Int32 elem_size;       // at least 4
  fen_Uint32 elem_size_inv;  // 0xFFFFFFFF / elem_size: byte offset to index
  fen_Int32 head;            // first free index << 12 | counter
  fen_Int32 count;           // elements in the block
} fen_MemPool;

// Arena bytes for the element block of `count` elements of `elem_size`
// bytes (at least 4 each), the arena's per-block tags included.
// 0xFFFFFFFF when elem_size is not positive, count is outside 1 to 262,144
// or the block would not fit 32 bits.
FEN_API fen_Uint32 fen_MemPool_getBufferSize(fen_Int32 elem_size, fen_Int32 count);

// Clears the pool and stores env. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MemPool(fen_MemPool *pool, fen_Env *env);

// Releases an existing block, allocates count elements of max(elem_size, 4)
// bytes and puts them all on the free list, element 0 first. FEN_OK;
// FEN_ERROR_PARAM for a NULL pool, a non-positive elem_size, a count outside
// 1 to 262,144 or a block that would not fit 32 bits (nothing changes);
// FEN_ERROR_MALLOC (the pool then holds no block).
FEN_API fen_Result fen_MemPool_init(fen_MemPool *pool, fen_Int32 elem_size, fen_Int32 count);

// Returns an element to the pool. FEN_OK; FEN_ERROR_PARAM for a NULL pool or
// an address that is not an element of its block.
FEN_API fen_Result fen_MemPool_push(fen_MemPool *pool, void *element);

// An element, or NULL when the pool is empty, uninitialised or NULL.
FEN_API void *fen_MemPool_pop(fen_MemPool *pool);

// Releases the element block; the pool stays constructed. FEN_OK or the
// release result; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_MemPool_recycle(fen_MemPool *pool);

// Releases the block and clears the pool. As recycle.
FEN_API fen_Result fen_destruct_MemPool(fen_MemPool *pool);

FEN_EXTERN_C_END
