#include "fen_dnn_heap.h"

#include <string.h>

#include "fen_dnn_heap_shadow.h"

namespace {

// The four header words. In a free block words 0 and 3 link the free list;
// in an allocated block both hold the guard.
struct Block {
  Block *free_prev;
  Block *addr_prev;
  Block *addr_next;
  Block *free_next;
};

constexpr uintptr_t kGuard = (uintptr_t)FEN_DNN_HEAP_GUARD;
constexpr int64_t kHeader = FEN_DNN_HEAP_HEADER_SIZE;
constexpr int64_t kMinBlock = FEN_DNN_HEAP_MIN_BLOCK;

FEN_DNN_HEAP_UNCHECKED bool isAllocated(const Block *b) {
  return (uintptr_t)b->free_prev == kGuard && (uintptr_t)b->free_next == kGuard;
}

FEN_DNN_HEAP_UNCHECKED uint8_t *blockEnd(const fen_dnn_Heap *h, const Block *b) {
  return b->addr_next ? (uint8_t *)b->addr_next : h->arena_end;
}

FEN_DNN_HEAP_UNCHECKED int64_t blockSize(const fen_dnn_Heap *h, const Block *b) {
  return blockEnd(h, b) - (const uint8_t *)b;
}

int floorLog2(uint64_t v) { return 63 - __builtin_clzll(v); }

int sizeClass(int64_t block_size) { return floorLog2((uint64_t)(block_size - kHeader)); }

// Smallest a with 2^a >= n (0 for n = 1).
int ceilLog2(uint64_t n) { return n <= 1 ? 0 : 64 - __builtin_clzll(n - 1); }

FEN_DNN_HEAP_UNCHECKED Block *listHead(const fen_dnn_Heap *h, int k) { return (Block *)h->free_lists[k]; }

FEN_DNN_HEAP_UNCHECKED void setListHead(fen_dnn_Heap *h, int k, Block *b) { h->free_lists[k] = (uint8_t *)b; }

FEN_DNN_HEAP_UNCHECKED void unlinkFree(fen_dnn_Heap *h, Block *b) {
  int k = sizeClass(blockSize(h, b));
  if (b->free_prev) {
    b->free_prev->free_next = b->free_next;
  } else {
    setListHead(h, k, b->free_next);
  }
  if (b->free_next) b->free_next->free_prev = b->free_prev;
  b->free_prev = nullptr;
  b->free_next = nullptr;
}

// Keeps the first entries of each list in descending size: the new block goes
// in front of the first of at most four entries that is not larger, else
// right after the last entry looked at.
FEN_DNN_HEAP_UNCHECKED void insertFree(fen_dnn_Heap *h, Block *b) {
  int64_t size = blockSize(h, b);
  int k = sizeClass(size);
  Block *prev = nullptr;
  Block *cur = listHead(h, k);
  for (int j = 0; j < 4 && cur; ++j) {
    if (blockSize(h, cur) <= size) break;
    prev = cur;
    cur = cur->free_next;
  }
  // cur is the entry to precede, or the block after the last one examined.
  b->free_prev = prev;
  b->free_next = cur;
  if (prev) {
    prev->free_next = b;
  } else {
    setListHead(h, k, b);
  }
  if (cur) cur->free_prev = b;
}

FEN_DNN_HEAP_UNCHECKED Block *firstFit(fen_dnn_Heap *h, Block *b, int64_t need, int limit) {
  for (int j = 0; b && (limit < 0 || j < limit); ++j, b = b->free_next) {
    if (blockSize(h, b) >= need) return b;
  }
  return nullptr;
}

bool isBlockAddress(const fen_dnn_Heap *h, const void *p) {
  const uint8_t *a = (const uint8_t *)p;
  return a >= h->arena_start && a + kMinBlock <= h->arena_end && ((uintptr_t)a & 7) == 0;
}

// A live block: inside the arena, guards intact and linked into the
// address chain by its neighbours, whose links are checked before use.
FEN_DNN_HEAP_UNCHECKED bool isLiveBlock(const fen_dnn_Heap *h, const Block *b) {
  if (!isBlockAddress(h, b) || !isAllocated(b)) return false;
  if (b->addr_prev) {
    if (!isBlockAddress(h, b->addr_prev) || b->addr_prev >= b || b->addr_prev->addr_next != b) return false;
  } else if ((const uint8_t *)b != h->arena_start) {
    return false;
  }
  if (b->addr_next) {
    return isBlockAddress(h, b->addr_next) && b->addr_next > b && b->addr_next->addr_prev == b;
  }
  return true;
}

}  // namespace

FEN_DNN_HEAP_UNCHECKED fen_dnn_Result fen_dnn_construct_Heap(fen_dnn_Heap *self, void *memory, int64_t size) {
  uintptr_t start = ((uintptr_t)memory + 7) & ~(uintptr_t)7;
  uintptr_t end = ((uintptr_t)memory + (uintptr_t)(size > 0 ? size : 0)) & ~(uintptr_t)7;
  if (end < start) end = start;
  self->arena_start = (uint8_t *)start;
  self->arena_end = (uint8_t *)end;
  self->high_water = self->arena_start;
  memset(self->free_lists, 0, sizeof(self->free_lists));
  if ((int64_t)(end - start) >= kMinBlock) {
    Block *b = (Block *)start;
    *b = Block{};
    insertFree(self, b);
    fen_dnn_heapHide(self->arena_start, self->arena_end - self->arena_start);
  }
  return FEN_DNN_OK;
}

// The memory goes back to its owner as it came: all addressable.
FEN_DNN_HEAP_UNCHECKED fen_dnn_Result fen_dnn_destruct_Heap(fen_dnn_Heap *self) {
  if (self->arena_end - self->arena_start >= kMinBlock) {
    fen_dnn_heapShow(self->arena_start, self->arena_end - self->arena_start);
  }
  return FEN_DNN_OK;
}

FEN_DNN_HEAP_UNCHECKED void *fen_dnn_Heap_malloc(fen_dnn_Heap *self, int64_t n) {
  if (n < 1 || n > INT64_MAX - kMinBlock + 1) return nullptr;
  int64_t need = (n + kHeader + 7) & ~(int64_t)7;
  int a = ceilLog2((uint64_t)n);
  // Class a - 1 may hold a block that fits; a short look first, the whole
  // list only when no larger class has anything.
  Block *b = a >= 1 ? firstFit(self, listHead(self, a - 1), need, 4) : nullptr;
  for (int k = a; !b && k < FEN_DNN_HEAP_CLASS_NUM; ++k) b = listHead(self, k);
  if (!b && a >= 1) b = firstFit(self, listHead(self, a - 1), need, -1);
  if (!b) return nullptr;

  unlinkFree(self, b);
  if (blockSize(self, b) - need >= kMinBlock) {
    Block *rest = (Block *)((uint8_t *)b + need);
    *rest = Block{};
    rest->addr_prev = b;
    rest->addr_next = b->addr_next;
    if (b->addr_next) b->addr_next->addr_prev = rest;
    b->addr_next = rest;
    insertFree(self, rest);
  }
  uint8_t *end = blockEnd(self, b);
  if (end > self->high_water) self->high_water = end;
  b->free_next = (Block *)kGuard;
  b->free_prev = (Block *)kGuard;
  // Only the n bytes asked for: the rounding slack and the next header
  // stay hidden and serve as the redzone behind the payload.
  fen_dnn_heapShow((uint8_t *)b + kHeader, n);
  return (uint8_t *)b + kHeader;
}

FEN_DNN_HEAP_UNCHECKED fen_dnn_Result fen_dnn_Heap_free(fen_dnn_Heap *self, void *p) {
  if (!p) return FEN_DNN_OK;
  Block *b = (Block *)((uint8_t *)p - kHeader);
  if ((uint8_t *)p < self->arena_start + kHeader || !isLiveBlock(self, b)) return FEN_DNN_ERROR;

  fen_dnn_heapHide(p, blockEnd(self, b) - (uint8_t *)p);
  b->free_prev = nullptr;
  b->free_next = nullptr;
  Block *prev = b->addr_prev;
  if (prev && !isAllocated(prev)) {
    unlinkFree(self, prev);
    prev->addr_next = b->addr_next;
    if (b->addr_next) b->addr_next->addr_prev = prev;
    b = prev;
  }
  Block *next = b->addr_next;
  if (next && !isAllocated(next)) {
    unlinkFree(self, next);
    b->addr_next = next->addr_next;
    if (next->addr_next) next->addr_next->addr_prev = b;
  }
  insertFree(self, b);
  return FEN_DNN_OK;
}

FEN_DNN_HEAP_UNCHECKED void fen_dnn_Heap_forEachAllocated(const fen_dnn_Heap *self, fen_dnn_HeapVisitFn visit, void *user) {
  if (self->arena_end - self->arena_start < kMinBlock) return;
  for (const Block *b = (const Block *)self->arena_start; b; b = b->addr_next) {
    if (isAllocated(b)) visit(user, (uint8_t *)b + kHeader, blockSize(self, b) - kHeader);
  }
}
