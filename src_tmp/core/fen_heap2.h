// fen_Heap2: the arena every object of an imaging engine is allocated from.
//
// The arena manages one caller range with boundary tags: every block starts
// at a tag whose 32-bit footer belongs to the block below and whose 32-bit
// header holds this block's size (a multiple of 16, bit 0 set while in use).
// Payloads are 16-byte aligned and a block of size S offers S - 8 bytes.
// Free blocks sit on a doubly linked list, most recently freed first;
// allocation is first fit, release coalesces with both neighbours.
//
// Every operation that walks or changes blocks runs under a spin lock, so any
// thread may allocate and free. An integrity failure (damaged tags or links)
// stops the process at once.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_Heap2Node {
  struct fen_Heap2Node *next;
  struct fen_Heap2Node *prev;
} fen_Heap2Node;

typedef struct fen_Heap2 {
  fen_Uint32 lock;          // 0 free, 1 held
  fen_Uint8 *beg;           // first boundary tag
  fen_Uint8 *end;           // end marker
  fen_Heap2Node free_list;  // list head; links point at itself when empty
  fen_Uint32 used_size;     // bytes of blocks in use, tags and rounding included
  fen_Uint32 max_used_size; // high-water mark of used_size
} fen_Heap2;

// Builds the arena over heap_size bytes from heap_beg.
// FEN_OK; a NULL heap_beg with size 0 gives an empty arena in which every
// non-zero request yields NULL. FEN_ERROR_PARAM for a NULL buffer with a
// non-zero size or a range too small for one 32-byte block between the tags;
// the arena is then empty as well.
FEN_API fen_Result fen_construct_Heap2(fen_Heap2 *self, void *heap_beg, fen_Uint32 heap_size);

// Tears the arena down (always). FEN_OK, or FEN_ERROR_STATE when a block was
// still in use. A later allocation from the torn-down arena fails validation.
FEN_API fen_Result fen_destruct_Heap2(fen_Heap2 *self);

// 16-byte aligned payload of at least size bytes; NULL when no free block is
// large enough or the need does not fit 32 bits; for size 0 a shared
// read-only address that belongs to no arena and must never be written.
FEN_API void *fen_Heap2_malloc(fen_Heap2 *self, fen_Uint32 size);

// Returns a block in constant time. FEN_OK; NULL and the zero-size address
// are ignored. A pointer outside the range, misaligned, whose tags fail the
// block checks or whose block is not in use (already freed) is refused with
// FEN_ERROR_PARAM and nothing is freed. Damaged neighbours stop the process.
// An interior pointer into a payload that happens to hold words passing the
// block checks is taken for a block, except in the sanitizer build: there
// the blocks below ptr are walked to confirm it starts one (refused
// otherwise), and free payloads, tags and the bytes past each request are
// poisoned so that an overrun is reported where it happens.
FEN_API fen_Result fen_Heap2_free(fen_Heap2 *self, void *ptr);

// used_size and max_used_size, read without the lock.
FEN_API fen_Uint32 fen_Heap2_getUsedSize(const fen_Heap2 *self);
FEN_API fen_Uint32 fen_Heap2_getMaxUsedSize(const fen_Heap2 *self);

// Largest payload one fen_Heap2_malloc can satisfy now; 0 when none is free.
FEN_API fen_Uint32 fen_Heap2_getFreeSize(fen_Heap2 *self);

// Validates every block and free-list link. FEN_TRUE when intact (a damaged
// arena stops the process instead of returning).
FEN_API fen_Int32 fen_Heap2_checks(fen_Heap2 *self);

// The same validating walk with a silent per-block printer. Returns 0.
FEN_API fen_Int32 fen_Heap2_dump(fen_Heap2 *self);

// Bytes of arena a payload of `size` bytes takes, tags and rounding included
// (what getBufferSize answers add per block). 0 when it does not fit 32 bits.
FEN_API fen_Uint32 fen_Heap2_getBlockSize(fen_Uint32 size);

// Bytes a work buffer needs beyond its payloads: the first tag, the end
// marker and the worst-case alignment of an unaligned buffer.
#define FEN_HEAP2_RANGE_OVERHEAD 48u

FEN_EXTERN_C_END
