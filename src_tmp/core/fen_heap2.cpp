#include "fen_heap2.h"

#include <stdlib.h>

#include "fen_build.h"
#include "fen_check.h"

// In the sanitizer build the arena shows the address sanitizer what it hands
// out: free payloads and every boundary tag are poisoned, a live block is
// addressable for exactly the bytes asked for. A kernel writing past its
// buffer into a tag, a neighbour or the rounding slack is then caught where
// it writes. The arena itself reads tags and free-list nodes unchecked.
// There the release also walks the blocks below (see isBlockStart); the
// other builds keep the constant-time release.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define FEN_HEAP2_SANITIZED 1
#endif
#endif
#if !defined(FEN_HEAP2_SANITIZED) && defined(__SANITIZE_ADDRESS__)
#define FEN_HEAP2_SANITIZED 1
#endif
#if FEN_HEAP2_SANITIZED
#include <sanitizer/asan_interface.h>
#define FEN_HEAP2_UNCHECKED __attribute__((no_sanitize("address")))
#define FEN_HEAP2_POISON(p, n) ASAN_POISON_MEMORY_REGION((p), (n))
#define FEN_HEAP2_UNPOISON(p, n) ASAN_UNPOISON_MEMORY_REGION((p), (n))
#else
#define FEN_HEAP2_SANITIZED 0
#define FEN_HEAP2_UNCHECKED
#define FEN_HEAP2_POISON(p, n) ((void)(p), (void)(n))
#define FEN_HEAP2_UNPOISON(p, n) ((void)(p), (void)(n))
#endif

// Block layout (see the header): a tag at an address that is 8 modulo 16;
// the word at the tag is the footer of the block below, the word 4 bytes
// above it this block's header. The payload starts at tag + 8.
namespace {

alignas(16) const fen_Uint8 kZeroSizeBlock[16] = {};

inline void *zeroSizeAddress() { return const_cast<fen_Uint8 *>(kZeroSizeBlock); }

FEN_HEAP2_UNCHECKED inline fen_Uint32 &footerAt(fen_Uint8 *tag) { return *reinterpret_cast<fen_Uint32 *>(tag); }
FEN_HEAP2_UNCHECKED inline fen_Uint32 &headerAt(fen_Uint8 *tag) { return *reinterpret_cast<fen_Uint32 *>(tag + 4); }
FEN_HEAP2_UNCHECKED inline fen_Uint32 sizeOf(fen_Uint8 *tag) { return headerAt(tag) & ~1u; }
inline fen_Uint8 *chunkOf(fen_Heap2Node *node) { return reinterpret_cast<fen_Uint8 *>(node) - 8; }
inline fen_Heap2Node *nodeOf(fen_Uint8 *tag) { return reinterpret_cast<fen_Heap2Node *>(tag + 8); }
FEN_HEAP2_UNCHECKED inline fen_Uint8 *nextOf(fen_Uint8 *tag) { return tag + sizeOf(tag); }
FEN_HEAP2_UNCHECKED inline fen_Uint8 *prevOf(fen_Uint8 *tag) { return tag - (footerAt(tag) & ~1u); }

constexpr fen_Uint32 kMinBlock = 32;

void lock(fen_Heap2 *self) {
  for (;;) {
    if (__atomic_load_n(&self->lock, __ATOMIC_RELAXED) == 0) {
      fen_Uint32 expected = 0;
      if (__atomic_compare_exchange_n(&self->lock, &expected, 1u, false, __ATOMIC_ACQUIRE, __ATOMIC_RELAXED))
        return;
    }
  }
}

void unlock(fen_Heap2 *self) { __atomic_store_n(&self->lock, 0u, __ATOMIC_RELEASE); }

inline bool isTagAligned(const void *p) { return (reinterpret_cast<fen_UintPtr>(p) & 15u) == 8u; }

inline bool inRange(const fen_Heap2 *self, const fen_Uint8 *tag) {
  return self->beg != nullptr && tag >= self->beg && tag <= self->end;
}

FEN_HEAP2_UNCHECKED inline bool isValidChunk(const fen_Heap2 *self, fen_Uint8 *tag) {
  if (!isTagAligned(tag) || !inRange(self, tag) || tag == self->end) return false;
  fen_Uint32 size = sizeOf(tag);
  if (size < kMinBlock || size > (fen_UintPtr)(self->end - tag)) return false;
  fen_Uint8 *next = tag + size;
  return isTagAligned(next) && inRange(self, next) && footerAt(next) == headerAt(tag);
}

// A link may point at a payload inside the range on a 16-byte boundary or at
// the list head.
inline bool isValidLink(const fen_Heap2 *self, const fen_Heap2Node *link) {
  if (link == &self->free_list) return true;
  const fen_Uint8 *p = reinterpret_cast<const fen_Uint8 *>(link);
  return (reinterpret_cast<fen_UintPtr>(p) & 15u) == 0 && p >= self->beg + 8 && p < self->end + 8;
}

FEN_HEAP2_UNCHECKED inline bool isValidFreeChunk(const fen_Heap2 *self, fen_Uint8 *tag) {
  if (!isValidChunk(self, tag) || (headerAt(tag) & 1u)) return false;
  fen_Heap2Node *node = nodeOf(tag);
  if (!isValidLink(self, node->next) || !isValidLink(self, node->prev)) return false;
  return node->next->prev == node && node->prev->next == node;
}

FEN_HEAP2_UNCHECKED void unlink(fen_Heap2Node *node) {
  node->prev->next = node->next;
  node->next->prev = node->prev;
}

FEN_HEAP2_UNCHECKED void pushFront(fen_Heap2 *self, fen_Heap2Node *node) {
  node->next = self->free_list.next;
  node->prev = &self->free_list;
  self->free_list.next->prev = node;
  self->free_list.next = node;
}

// A damaged arena stops the process: nothing that follows could be trusted.
// Both reports name the line of the failed check, so that the log tells which
// validation caught the damage.
[[noreturn]] void healthCheckAt(int line, const char *func, const char *expr, const char *label) {
  fen_check_reportFalse(__FILE__, line, func, expr, label);
  fen_check_reportFailed(__FILE__, line, "health_check", "ret", FEN_ERROR_STATE, "L_abort");
  abort();
}
#define HEALTH_CHECK(func, expr, label) healthCheckAt(__LINE__, func, expr, label)

// Walks the free list from the head looking for node, validating each node
// passed.
FEN_HEAP2_UNCHECKED bool hasCorrectLink(fen_Heap2 *self, fen_Uint8 *tag, const char *func) {
  fen_Heap2Node *target = nodeOf(tag);
  for (fen_Heap2Node *n = self->free_list.next; n != &self->free_list; n = n->next) {
    if (!isValidFreeChunk(self, chunkOf(n))) HEALTH_CHECK(func, "is_valid_free_chunk(self, CHUNK(node))", "L_unlock");
    if (n == target) return true;
  }
  return false;
}

// The validating walk over every block. Returns whether a block is in use.
FEN_HEAP2_UNCHECKED bool scan(fen_Heap2 *self, const char *func) {
  bool in_use = false;
  if (self->beg == nullptr) return false;
  for (fen_Uint8 *tag = self->beg; tag < self->end; tag = nextOf(tag)) {
    if (!isValidChunk(self, tag)) HEALTH_CHECK(func, "is_valid_chunk(self, chunk)", "L_unlock");
    if (headerAt(tag) & 1u) {
      in_use = true;
    } else if (!hasCorrectLink(self, tag, func)) {
      HEALTH_CHECK(func, "has_correct_link(self, chunk)", "L_unlock");
    }
  }
  return in_use;
}

// Whether tag starts a block. A tag's own words cannot tell: a payload may
// hold words that pass every check of a block, so the blocks below are walked
// (each validated; damage stops the process). This costs O(blocks below tag)
// per release, which is why only the sanitizer build asks.
FEN_HEAP2_UNCHECKED bool isBlockStart(fen_Heap2 *self, fen_Uint8 *tag, const char *func) {
  fen_Uint8 *t = self->beg;
  for (; t < tag; t = nextOf(t))
    if (!isValidChunk(self, t)) HEALTH_CHECK(func, "is_valid_chunk(self, chunk)", "L_unlock");
  return t == tag;
}

void clearFields(fen_Heap2 *self) {
  self->beg = nullptr;
  self->end = nullptr;
  self->used_size = 0;
  self->max_used_size = 0;
  self->free_list.next = &self->free_list;
  self->free_list.prev = &self->free_list;
}

}  // namespace

extern "C" {

fen_Uint32 fen_Heap2_getBlockSize(fen_Uint32 size) {
  fen_Uint64 need = (fen_Uint64)size + 8;
  if (need < 24) need = 24;
  need = (need + 15) & ~(fen_Uint64)15;
  return need > 0xFFFFFFF0u ? 0 : (fen_Uint32)need;
}

FEN_HEAP2_UNCHECKED fen_Result fen_construct_Heap2(fen_Heap2 *self, void *heap_beg, fen_Uint32 heap_size) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  self->lock = 0;
  lock(self);
  clearFields(self);
  if (heap_beg == nullptr) {
    unlock(self);
    return heap_size == 0 ? FEN_OK : FEN_ERROR_PARAM;
  }
  fen_UintPtr b = reinterpret_cast<fen_UintPtr>(heap_beg);
  if (heap_size < 8 || b > UINTPTR_MAX - heap_size) {
    unlock(self);
    return FEN_ERROR_PARAM;
  }
  fen_UintPtr beg = ((b + 23) & ~(fen_UintPtr)15) - 8;
  fen_UintPtr end = ((b + heap_size - 8) & ~(fen_UintPtr)15) - 8;
  // The range must hold the first tag, one allocatable block and the end
  // marker; a smaller block could not even hold its free-list node.
  if (end <= beg || end - beg < kMinBlock || end - beg > 0xFFFFFFF0u) {
    unlock(self);
    return FEN_ERROR_PARAM;
  }
  self->beg = reinterpret_cast<fen_Uint8 *>(beg);
  self->end = reinterpret_cast<fen_Uint8 *>(end);
  fen_Uint32 size = (fen_Uint32)(end - beg);
  footerAt(self->beg) = 1;
  headerAt(self->beg) = size;
  footerAt(self->end) = size;
  headerAt(self->end) = 1;
  pushFront(self, nodeOf(self->beg));
  FEN_HEAP2_POISON(self->beg, size + 8);
  unlock(self);
  return FEN_OK;
}

FEN_HEAP2_UNCHECKED fen_Result fen_destruct_Heap2(fen_Heap2 *self) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  lock(self);
  bool in_use = scan(self, "fen_destruct_Heap2");
  if (self->beg != nullptr) FEN_HEAP2_UNPOISON(self->beg, (fen_UintPtr)(self->end - self->beg) + 8);
  clearFields(self);
  // A later allocation from the torn-down arena fails validation.
  self->free_list.next = static_cast<fen_Heap2Node *>(zeroSizeAddress());
  unlock(self);
  return in_use ? FEN_ERROR_STATE : FEN_OK;
}

FEN_HEAP2_UNCHECKED void *fen_Heap2_malloc(fen_Heap2 *self, fen_Uint32 size) {
  if (size == 0) return zeroSizeAddress();
  if (self == nullptr) return nullptr;
  fen_Uint32 need = fen_Heap2_getBlockSize(size);
  if (need == 0) return nullptr;
  lock(self);
  for (fen_Heap2Node *n = self->free_list.next; n != &self->free_list; n = n->next) {
    fen_Uint8 *tag = chunkOf(n);
    if (!isValidFreeChunk(self, tag)) HEALTH_CHECK("fen_Heap2_malloc", "is_valid_free_chunk(self, CHUNK(node))", "L_unlock");
    fen_Uint32 size_here = sizeOf(tag);
    if (size_here < need) continue;
    unlink(n);
    if (size_here >= need + 24) {
      fen_Uint8 *rest = tag + need;
      fen_Uint32 rest_size = size_here - need;
      headerAt(rest) = rest_size;
      footerAt(rest + rest_size) = rest_size;
      pushFront(self, nodeOf(rest));
      size_here = need;
    }
    headerAt(tag) = size_here | 1u;
    footerAt(tag + size_here) = size_here | 1u;
    fen_Uint32 used = self->used_size + size_here;
    __atomic_store_n(&self->used_size, used, __ATOMIC_RELAXED);
    if (used > self->max_used_size) __atomic_store_n(&self->max_used_size, used, __ATOMIC_RELAXED);
    FEN_HEAP2_UNPOISON(n, size);
    unlock(self);
    return n;
  }
  unlock(self);
  return nullptr;
}

FEN_HEAP2_UNCHECKED fen_Result fen_Heap2_free(fen_Heap2 *self, void *ptr) {
  if (ptr == nullptr || ptr == zeroSizeAddress()) return FEN_OK;
  if (self == nullptr) return FEN_ERROR_PARAM;
  fen_Uint8 *p = static_cast<fen_Uint8 *>(ptr);
  lock(self);
  fen_Uint8 *tag = p - 8;
  if ((reinterpret_cast<fen_UintPtr>(p) & 15u) != 0 || !inRange(self, tag) || tag >= self->end) {
    unlock(self);
    return FEN_ERROR_PARAM;  // never handed out by this arena
  }
  // A pointer whose tags fail the valid-chunk check or the in-use bit is
  // refused and frees nothing: a second free, or an interior pointer. The
  // sanitizer build confirms the block start by walking the blocks below, so
  // that an interior pointer whose payload mimics a block is refused too;
  // there a confirmed block with damaged tags stops the process.
  if (FEN_HEAP2_SANITIZED) {
    if (!isBlockStart(self, tag, "fen_Heap2_free") || !(headerAt(tag) & 1u)) {
      unlock(self);
      return FEN_ERROR_PARAM;
    }
    if (!isValidChunk(self, tag)) HEALTH_CHECK("fen_Heap2_free", "is_valid_chunk(self, chunk) && (chunk->size & 1U)", "L_unlock");
  } else if (!isValidChunk(self, tag) || !(headerAt(tag) & 1u)) {
    unlock(self);
    return FEN_ERROR_PARAM;
  }
  fen_Uint32 size = sizeOf(tag);
  FEN_HEAP2_POISON(p, size - 8);
  headerAt(tag) = size;
  __atomic_store_n(&self->used_size, self->used_size - size, __ATOMIC_RELAXED);
  if (!(footerAt(tag) & 1u)) {
    fen_Uint8 *below = prevOf(tag);
    if (!isValidFreeChunk(self, below)) HEALTH_CHECK("fen_Heap2_free", "is_valid_free_chunk(self, PREV(chunk))", "L_unlock");
    unlink(nodeOf(below));
    size += sizeOf(below);
    tag = below;
    headerAt(tag) = size;
  }
  fen_Uint8 *above = tag + size;
  if (!(headerAt(above) & 1u)) {
    if (!isValidFreeChunk(self, above)) HEALTH_CHECK("fen_Heap2_free", "is_valid_free_chunk(self, NEXT(chunk))", "L_unlock");
    unlink(nodeOf(above));
    size += sizeOf(above);
    headerAt(tag) = size;
  }
  footerAt(tag + size) = size;
  pushFront(self, nodeOf(tag));
  unlock(self);
  return FEN_OK;
}

fen_Uint32 fen_Heap2_getUsedSize(const fen_Heap2 *self) {
  return self == nullptr ? 0 : __atomic_load_n(&self->used_size, __ATOMIC_RELAXED);
}

fen_Uint32 fen_Heap2_getMaxUsedSize(const fen_Heap2 *self) {
  return self == nullptr ? 0 : __atomic_load_n(&self->max_used_size, __ATOMIC_RELAXED);
}

FEN_HEAP2_UNCHECKED fen_Uint32 fen_Heap2_getFreeSize(fen_Heap2 *self) {
  if (self == nullptr) return 0;
  fen_Uint32 best = 0;
  lock(self);
  for (fen_Heap2Node *n = self->free_list.next; n != &self->free_list; n = n->next) {
    if (!isValidFreeChunk(self, chunkOf(n))) HEALTH_CHECK("fen_Heap2_getFreeSize", "is_valid_free_chunk(self, CHUNK(node))", "L_unlock");
    if (sizeOf(chunkOf(n)) > best) best = sizeOf(chunkOf(n));
  }
  unlock(self);
  return best == 0 ? 0 : best - 8;
}

fen_Int32 fen_Heap2_checks(fen_Heap2 *self) {
  if (self == nullptr) return FEN_FALSE;
  lock(self);
  scan(self, "fen_Heap2_checks");
  unlock(self);
  return FEN_TRUE;
}

fen_Int32 fen_Heap2_dump(fen_Heap2 *self) {
  if (self == nullptr) return 0;
  lock(self);
  scan(self, "fen_Heap2_dump");  // the per-block debug printer prints nothing
  unlock(self);
  return 0;
}

}  // extern "C"
