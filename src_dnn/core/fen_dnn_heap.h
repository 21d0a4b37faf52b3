// fen_dnn_Heap: the arena allocator of the DNN engine.
//
// One contiguous arena inside the caller's block, never memory from the
// system. Boundary tags without size fields: every block starts with a
// 32-byte header of four words and the blocks tile the arena, so a block ends
// where the next one (word 2) begins. Free blocks sit in 64 segregated lists
// by power-of-two payload class; allocation is first fit within a class,
// with splitting, and release coalesces with both neighbours at once.
//
// In the address-sanitizer build only the bytes handed out are addressable:
// headers, free space and the slack behind each payload are poisoned, so an
// overrun into a neighbouring block is reported (fen_dnn_heap_shadow.h).
//
// The heap takes no lock; the environment serialises every call.
#pragma once

#include "fen_dnn_types.h"

FEN_DNN_EXTERN_C_BEGIN

#define FEN_DNN_HEAP_CLASS_NUM 64
// Header bytes in front of every payload.
#define FEN_DNN_HEAP_HEADER_SIZE 32
// Smallest block: header and 8 payload bytes.
#define FEN_DNN_HEAP_MIN_BLOCK 40
// Words 0 and 3 of an allocated block.
#define FEN_DNN_HEAP_GUARD 0xFEDCBA9876543210ull

typedef struct fen_dnn_Heap {
  uint8_t *arena_start;                               // 8-aligned
  uint8_t *arena_end;                                 // 8-aligned
  uint8_t *high_water;                                // highest end ever handed out
  uint8_t *free_lists[FEN_DNN_HEAP_CLASS_NUM];        // heads, NULL when empty
} fen_dnn_Heap;

// Builds the heap over size bytes from memory: the arena becomes one free
// block. An area too small for one 40-byte block leaves every list empty, so
// every allocation fails; nothing outside the area is written. Always 0.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_Heap(fen_dnn_Heap *self, void *memory, int64_t size);

// Releases nothing (the memory belongs to the caller). 0.
FEN_DNN_API fen_dnn_Result fen_dnn_destruct_Heap(fen_dnn_Heap *self);

// An 8-aligned payload of at least n bytes, or NULL for n outside
// 1 .. 2^63 - 40 or when no free block is large enough (heap unchanged).
FEN_DNN_API void *fen_dnn_Heap_malloc(fen_dnn_Heap *self, int64_t n);

// Returns a block. 0; NULL is ignored. FEN_DNN_ERROR, heap unchanged, for an
// address that is not the payload of a live block of this heap (outside the
// arena, never handed out, or already released).
FEN_DNN_API fen_dnn_Result fen_dnn_Heap_free(fen_dnn_Heap *self, void *p);

// Walks the allocated blocks in address order: visit(user, payload, payload
// size) for each.
typedef void (*fen_dnn_HeapVisitFn)(void *user, void *payload, int64_t size);
FEN_DNN_API void fen_dnn_Heap_forEachAllocated(const fen_dnn_Heap *self, fen_dnn_HeapVisitFn visit,
                                               void *user);

FEN_DNN_EXTERN_C_END
