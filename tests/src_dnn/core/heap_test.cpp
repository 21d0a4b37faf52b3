// The DNN arena heap: block shapes, size classes, coalescing, invariants
// under long random sequences, placement against a model of the rules, and
// release of foreign addresses; in the sanitizer build, that only what was
// handed out is addressable. The tests read the hidden headers through
// unchecked helpers.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "fen_dnn_heap.h"
#include "fen_dnn_heap_shadow.h"

namespace {

struct Header {
  uint64_t w0;
  Header *addr_prev;
  Header *addr_next;
  uint64_t w3;
};

FEN_DNN_HEAP_UNCHECKED bool allocated(const Header *h) { return h->w0 == FEN_DNN_HEAP_GUARD && h->w3 == FEN_DNN_HEAP_GUARD; }

FEN_DNN_HEAP_UNCHECKED int64_t sizeOf(const fen_dnn_Heap &heap, const Header *h) {
  return (h->addr_next ? (uint8_t *)h->addr_next : heap.arena_end) - (const uint8_t *)h;
}

// Walks the address chain and the 64 free lists and checks every invariant
// the allocator promises; returns the free blocks found.
FEN_DNN_HEAP_UNCHECKED std::set<const Header *> checkInvariants(const fen_dnn_Heap &heap) {
  std::set<const Header *> free_by_chain;
  const Header *prev = nullptr;
  bool prev_free = false;
  for (const Header *h = (const Header *)heap.arena_start; h; h = h->addr_next) {
    const Header *addr_prev = h->addr_prev;  // a copy: the comparison reads it outside
    EXPECT_EQ(addr_prev, prev);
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
  // Offsets of the free list of class k, in list order.
  FEN_DNN_HEAP_UNCHECKED std::vector<int64_t> freeList(int k) const {
    std::vector<int64_t> offsets;
    for (const Header *h = (const Header *)heap.free_lists[k]; h; h = (const Header *)h->w3) {
      offsets.push_back((const uint8_t *)h - heap.arena_start);
    }
    return offsets;
  }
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

// The placement rules written out on plain containers: blocks by offset,
// free lists as ordered vectors of offsets. Every allocation must land
// where the model puts it, and every free list must hold the model's
// blocks in the model's order.
class PlacementModel {
 public:
  explicit PlacementModel(int64_t arena) : lists_(FEN_DNN_HEAP_CLASS_NUM) {
    blocks_[0] = {arena, false};
    insert(0);
  }

  int64_t malloc(int64_t n) {
    const int64_t need = (n + 32 + 7) / 8 * 8;
    int a = 0;
    while ((int64_t(1) << a) < n) ++a;
    int64_t chosen = -1;
    if (a >= 1) chosen = firstFit(lists_[a - 1], need, 4);
    for (int k = a; chosen < 0 && k < FEN_DNN_HEAP_CLASS_NUM; ++k) {
      if (!lists_[k].empty()) chosen = lists_[k].front();
    }
    if (chosen < 0 && a >= 1) chosen = firstFit(lists_[a - 1], need, SIZE_MAX);
    if (chosen < 0) return -1;
    unlink(chosen);
    Block &b = blocks_[chosen];
    if (b.size - need >= 40) {
      blocks_[chosen + need] = {b.size - need, false};
      b.size = need;
      insert(chosen + need);
    }
    blocks_[chosen].allocated = true;
    return chosen;
  }

  void free(int64_t at) {
    auto it = blocks_.find(at);
    it->second.allocated = false;
    if (it != blocks_.begin() && !std::prev(it)->second.allocated) {
      auto prev = std::prev(it);
      unlink(prev->first);
      prev->second.size += it->second.size;
      blocks_.erase(it);
      it = prev;
    }
    auto next = std::next(it);
    if (next != blocks_.end() && !next->second.allocated) {
      unlink(next->first);
      it->second.size += next->second.size;
      blocks_.erase(next);
    }
    insert(it->first);
  }

  const std::vector<int64_t> &list(int k) const { return lists_[k]; }

 private:
  struct Block {
    int64_t size;
    bool allocated;
  };
  static int classOf(int64_t size) {
    int k = 0;
    while ((int64_t(2) << k) <= size - 32) ++k;
    return k;
  }
  int64_t firstFit(const std::vector<int64_t> &list, int64_t need, size_t depth) const {
    for (size_t j = 0; j < list.size() && j < depth; ++j) {
      if (blocks_.at(list[j]).size >= need) return list[j];
    }
    return -1;
  }
  // In front of the first of at most four entries that is not larger, else
  // right after the last entry looked at.
  void insert(int64_t at) {
    const int64_t size = blocks_.at(at).size;
    std::vector<int64_t> &list = lists_[classOf(size)];
    size_t j = 0;
    while (j < list.size() && j < 4 && blocks_.at(list[j]).size > size) ++j;
    list.insert(list.begin() + (long)j, at);
  }
  void unlink(int64_t at) {
    std::vector<int64_t> &list = lists_[classOf(blocks_.at(at).size)];
    list.erase(std::find(list.begin(), list.end(), at));
  }

  std::map<int64_t, Block> blocks_;
  std::vector<std::vector<int64_t>> lists_;
};

TEST_F(ArenaFixture, PlacementFollowsTheModel) {
  const int64_t arena = heap.arena_end - heap.arena_start;
  PlacementModel model(arena);
  std::mt19937 rng(5);
  std::vector<std::pair<uint8_t *, int64_t>> live;
#ifdef __aarch64__
  const int steps = 3000;
#else
  const int steps = 12000;
#endif
  for (int step = 0; step < steps; ++step) {
    if (live.empty() || rng() % 100 < 52) {
      // Sizes crowd a few classes so that lists grow past four entries,
      // with remainders around the 40-byte split limit.
      const uint32_t pick = rng() % 10;
      int64_t n = pick < 6 ? 1 + (int64_t)(rng() % 120) : pick < 9 ? 100 + (int64_t)(rng() % 400)
                                                                   : 1 + (int64_t)(rng() % 6000);
      uint8_t *p = (uint8_t *)fen_dnn_Heap_malloc(&heap, n);
      const int64_t at = model.malloc(n);
      ASSERT_EQ(p ? p - 32 - heap.arena_start : -1, at) << "step " << step << ", malloc(" << n << ")";
      if (p) live.push_back({p, at});
    } else {
      const size_t i = rng() % live.size();
      ASSERT_EQ(fen_dnn_Heap_free(&heap, live[i].first), FEN_DNN_OK);
      model.free(live[i].second);
      live.erase(live.begin() + (long)i);
    }
    for (int k = 0; k < FEN_DNN_HEAP_CLASS_NUM; ++k) {
      ASSERT_EQ(freeList(k), model.list(k)) << "class " << k << " after step " << step;
    }
  }
}

#ifdef FEN_DNN_HEAP_SHADOW
bool hidden(const void *p) { return __asan_address_is_poisoned(p) != 0; }

// Every byte of [p, p + n) is addressable, or every byte is hidden.
bool allShown(const uint8_t *p, int64_t n) { return __asan_region_is_poisoned((void *)p, (size_t)n) == nullptr; }

bool allHidden(const uint8_t *p, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (!hidden(p + i)) return false;
  }
  return true;
}

TEST_F(ArenaFixture, OnlyWhatWasHandedOutIsAddressable) {
  EXPECT_TRUE(allHidden(heap.arena_start, heap.arena_end - heap.arena_start)) << "a fresh arena is all free";
  const int64_t sizes[] = {1, 7, 8, 13, 64, 100};
  std::vector<uint8_t *> blocks;
  for (int64_t n : sizes) {
    uint8_t *p = (uint8_t *)fen_dnn_Heap_malloc(&heap, n);
    ASSERT_NE(p, nullptr);
    EXPECT_TRUE(allShown(p, n)) << n;
    // The header in front, the rounding slack and the next header behind.
    EXPECT_TRUE(allHidden(p - FEN_DNN_HEAP_HEADER_SIZE, FEN_DNN_HEAP_HEADER_SIZE)) << n;
    EXPECT_TRUE(allHidden(p + n, blockSizeOf(p) - FEN_DNN_HEAP_HEADER_SIZE - n + FEN_DNN_HEAP_HEADER_SIZE)) << n;
    blocks.push_back(p);
  }
  ASSERT_EQ(fen_dnn_Heap_free(&heap, blocks[2]), FEN_DNN_OK);
  EXPECT_TRUE(allHidden(blocks[2], 8)) << "a released block";
  EXPECT_TRUE(allShown(blocks[3], 13)) << "its neighbour is untouched";
  // A refused release changes nothing.
  EXPECT_EQ(fen_dnn_Heap_free(&heap, blocks[3] + 8), FEN_DNN_ERROR);
  EXPECT_TRUE(allShown(blocks[3], 13));
  checkInvariants(heap);
  fen_dnn_destruct_Heap(&heap);
  EXPECT_TRUE(allShown(heap.arena_start, heap.arena_end - heap.arena_start)) << "the owner gets it back addressable";
}

TEST_F(ArenaFixture, WritePastATensorIntoItsNeighbourIsReported) {
  uint8_t *a = (uint8_t *)fen_dnn_Heap_malloc(&heap, 12);
  uint8_t *b = (uint8_t *)fen_dnn_Heap_malloc(&heap, 16);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_DEATH(
      {
        volatile uint8_t *q = a;
        for (int i = 0; i <= 12; ++i) q[i] = 1;
      },
      "use-after-poison");
  EXPECT_DEATH(
      {
        volatile uint8_t *q = b;
        q[-1] = 1;
      },
      "use-after-poison");
}
#endif

TEST(DnnHeap, TooSmallAreaServesNothingAndWritesNothingOutside) {
  uint64_t memory[8];
  memset(memory, 0xAB, sizeof(memory));
  fen_dnn_Heap heap{};
  fen_dnn_construct_Heap(&heap, memory + 1, 32);
  EXPECT_EQ(fen_dnn_Heap_malloc(&heap, 1), nullptr);
  for (uint64_t w : memory) EXPECT_EQ(w, 0xABABABABABABABABull);
}

}  // namespace
