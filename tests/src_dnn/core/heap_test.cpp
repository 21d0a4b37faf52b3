// The DNN arena heap: block shapes, size classes, coalescing, invariants
// under long random sequences, and release of foreign addresses.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <vector>

#include "fen_dnn_heap.h"

namespace {

struct Header {
  uint64_t w0;
  Header *addr_prev;
  Header *addr_next;
  uint64_t w3;
};

bool allocated(const Header *h) { return h->w0 == FEN_DNN_HEAP_GUARD && h->w3 == FEN_DNN_HEAP_GUARD; }

int64_t sizeOf(const fen_dnn_Heap &heap, const Header *h) {
  return (h->addr_next ? (uint8_t *)h->addr_next : heap.arena_end) - (const uint8_t *)h;
}

// Walks the address chain and the 64 free lists and checks every invariant
// the allocator promises; returns the free blocks found.
std::set<const Header *> checkInvariants(const fen_dnn_Heap &heap) {
  std::set<const Header *> free_by_chain;
  const Header *prev = nullptr;
  bool prev_free = false;
  for (const Header *h = (const Header *)heap.arena_start; h; h = h->addr_next) {
    EXPECT_EQ(h->addr_prev, prev);
    EXPECT_GE(sizeOf(heap, h), FEN_DNN_HEAP_MIN_BLOCK);
    EXPECT_EQ(((uintptr_t)h) & 7, 0u);
    bool is_free = !allocated(h);
    EXPECT_FALSE(is_free && prev_free) << "two free neighbours were not merged";
    if (is_free) free_by_chain.insert(h);
    prev_free = is_free;
    prev = h;
  }
  std::set<const Header *> free_by_lists;
  for (int k = 0; k < FEN_DNN_HEAP_CLASS_NUM; ++k) {
    const Header *p = nullptr;
    for (const Header *h = (const Header *)heap.free_lists[k]; h; h = (const Header *)h->w3) {
      EXPECT_EQ((const Header *)h->w0, p);
      int64_t payload = sizeOf(heap, h) - FEN_DNN_HEAP_HEADER_SIZE;
      EXPECT_GE(payload, (int64_t)1 << k);
      EXPECT_LT(payload, (int64_t)2 << k);
      EXPECT_TRUE(free_by_lists.insert(h).second);
      p = h;
    }
  }
  EXPECT_EQ(free_by_chain, free_by_lists);
  return free_by_chain;
}

struct ArenaFixture : ::testing::Test {
  std::vector<uint64_t> memory = std::vector<uint64_t>(1 << 14);  // 128 KiB
  fen_dnn_Heap heap{};
  void SetUp() override { fen_dnn_construct_Heap(&heap, memory.data(), (int64_t)memory.size() * 8); }
  int64_t blockSizeOf(void *p) { return sizeOf(heap, (Header *)((uint8_t *)p - 32)); }
};

TEST_F(ArenaFixture, BlockSizesFollowTheRequest) {
  struct Case {
    int64_t n;
    int64_t block;
  } cases[] = {{1, 40}, {8, 40}, {9, 48}, {100, 136}, {4096, 4128}};
  for (const Case &c : cases) {
    void *p = fen_dnn_Heap_malloc(&heap, c.n);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(((uintptr_t)p) & 7, 0u);
    EXPECT_EQ(blockSizeOf(p), c.block) << c.n;
  }
  checkInvariants(heap);
}

TEST_F(ArenaFixture, RejectsSizesOutsideTheRangeAndExhaustionFailsCleanly) {
  EXPECT_EQ(fen_dnn_Heap_malloc(&heap, 0), nullptr);
  EXPECT_EQ(fen_dnn_Heap_malloc(&heap, -5), nullptr);
  EXPECT_EQ(fen_dnn_Heap_malloc(&heap, INT64_MAX), nullptr);
  EXPECT_EQ(fen_dnn_Heap_malloc(&heap, (int64_t)memory.size() * 8), nullptr);
  std::vector<void *> blocks;
  while (void *p = fen_dnn_Heap_malloc(&heap, 1000)) blocks.push_back(p);
  EXPECT_GT(blocks.size(), 100u);
  checkInvariants(heap);
  for (void *p : blocks) EXPECT_EQ(fen_dnn_Heap_free(&heap, p), FEN_DNN_OK);
  EXPECT_EQ(checkInvariants(heap).size(), 1u);
}

TEST_F(ArenaFixture, SmallRemainderIsHandedOutWhole) {
  // Leave a free block of 40 + 32 = 72 bytes between two allocations.
  void *a = fen_dnn_Heap_malloc(&heap, 40);
  void *b = fen_dnn_Heap_malloc(&heap, 8);
  ASSERT_NE(fen_dnn_Heap_malloc(&heap, 8), nullptr);
  ASSERT_EQ(fen_dnn_Heap_free(&heap, a), FEN_DNN_OK);
  ASSERT_EQ(fen_dnn_Heap_free(&heap, b), FEN_DNN_OK);
  // 72 + 40 = 112 bytes free in front; a 64-byte request needs 96 and the
  // 16-byte remainder stays with it.
  void *c = fen_dnn_Heap_malloc(&heap, 64);
  ASSERT_EQ(c, a);
  EXPECT_EQ(blockSizeOf(c), 112);
  checkInvariants(heap);
}

TEST_F(ArenaFixture, ForeignAndDoubleFreesAreRefused) {
  void *p = fen_dnn_Heap_malloc(&heap, 64);
  void *q = fen_dnn_Heap_malloc(&heap, 64);
  uint64_t outside = 0;
  EXPECT_EQ(fen_dnn_Heap_free(&heap, &outside), FEN_DNN_ERROR);
  EXPECT_EQ(fen_dnn_Heap_free(&heap, (uint8_t *)p + 8), FEN_DNN_ERROR);
  EXPECT_EQ(fen_dnn_Heap_free(&heap, p), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Heap_free(&heap, p), FEN_DNN_ERROR);
  EXPECT_EQ(fen_dnn_Heap_free(&heap, nullptr), FEN_DNN_OK);
  // Guard-looking bytes inside a payload are not a block.
  uint64_t *words = (uint64_t *)q;
  for (int i = 0; i < 8; ++i) words[i] = FEN_DNN_HEAP_GUARD;
  EXPECT_EQ(fen_dnn_Heap_free(&heap, words + 4), FEN_DNN_ERROR);
  checkInvariants(heap);
}

TEST_F(ArenaFixture, RandomSequenceKeepsInvariantsAndHighWaterMark) {
  std::mt19937 rng(7);
  std::map<uint8_t *, int64_t> live;
  uint8_t *high = heap.arena_start;
#ifdef __aarch64__
  const int steps = 3000;
#else
  const int steps = 20000;
#endif
  for (int step = 0; step < steps; ++step) {
    if (live.empty() || rng() % 100 < 55) {
      int64_t n = 1 + (int64_t)(rng() % (rng() % 8 == 0 ? 4000 : 200));
      uint8_t *p = (uint8_t *)fen_dnn_Heap_malloc(&heap, n);
      if (!p) continue;
      for (auto &[q, m] : live) ASSERT_TRUE(p + n <= q || q + m <= p) << "overlap";
      memset(p, (int)(step & 0xFF), (size_t)n);
      live[p] = n;
      high = std::max(high, p - 32 + blockSizeOf(p));
    } else {
      auto it = live.begin();
      std::advance(it, (long)(rng() % live.size()));
      ASSERT_EQ(fen_dnn_Heap_free(&heap, it->first), FEN_DNN_OK);
      live.erase(it);
    }
    if (step % 500 == 0) checkInvariants(heap);
    ASSERT_EQ(heap.high_water, high);
  }
  for (auto &[p, n] : live) ASSERT_EQ(fen_dnn_Heap_free(&heap, p), FEN_DNN_OK);
  EXPECT_EQ(checkInvariants(heap).size(), 1u);
  EXPECT_EQ(heap.high_water, high);
}

TEST(DnnHeap, TooSmallAreaServesNothingAndWritesNothingOutside) {
  uint64_t memory[8];
  memset(memory, 0xAB, sizeof(memory));
  fen_dnn_Heap heap{};
  fen_dnn_construct_Heap(&heap, memory + 1, 32);
  EXPECT_EQ(fen_dnn_Heap_malloc(&heap, 1), nullptr);
  for (uint64_t w : memory) EXPECT_EQ(w, 0xABABABABABABABABull);
}

}  // namespace
