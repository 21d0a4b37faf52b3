#include <gtest/gtest.h>

#include <map>
#include <random>
#include <thread>
#include <vector>

#include "fen_heap2.h"

namespace {

struct Arena {
  explicit Arena(size_t n) : buf(n + 16) {
    base = reinterpret_cast<fen_Uint8 *>((reinterpret_cast<uintptr_t>(buf.data()) + 15) & ~uintptr_t(15));
    EXPECT_EQ(fen_construct_Heap2(&heap, base, static_cast<fen_Uint32>(n)), FEN_OK);
  }
  std::vector<fen_Uint8> buf;
  fen_Uint8 *base;
  fen_Heap2 heap;
};

TEST(Heap2, ZeroSizeAddressIsSharedAndFree) {
  Arena a(4096);
  void *z1 = fen_Heap2_malloc(&a.heap, 0);
  void *z2 = fen_Heap2_malloc(&a.heap, 0);
  ASSERT_NE(z1, nullptr);
  EXPECT_EQ(z1, z2);
  EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), 0u);
  EXPECT_EQ(fen_Heap2_free(&a.heap, z1), FEN_OK);
  EXPECT_EQ(fen_Heap2_free(&a.heap, nullptr), FEN_OK);
  EXPECT_EQ(fen_Heap2_getFreeSize(&a.heap), 4056u);
}

TEST(Heap2, BlockSizesRoundToSixteenWithMinimum) {
  struct Case { fen_Uint32 request, used; } cases[] = {{1, 32}, {24, 32}, {25, 48}, {40, 48}, {41, 64}, {1000, 1008}};
  for (auto c : cases) {
    Arena a(4096);
    void *p = fen_Heap2_malloc(&a.heap, c.request);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), c.used) << c.request;
    EXPECT_EQ(fen_Heap2_getBlockSize(c.request), c.used);
  }
}

TEST(Heap2, WholeArenaInOneBlock) {
  Arena a(4096);
  EXPECT_EQ(fen_Heap2_getFreeSize(&a.heap), 4056u);
  void *p = fen_Heap2_malloc(&a.heap, 4056);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), 4064u);
  EXPECT_EQ(fen_Heap2_malloc(&a.heap, 1), nullptr);
  EXPECT_EQ(fen_Heap2_getFreeSize(&a.heap), 0u);
  EXPECT_EQ(fen_Heap2_free(&a.heap, p), FEN_OK);
  EXPECT_EQ(fen_Heap2_getFreeSize(&a.heap), 4056u);
}

TEST(Heap2, NeighboursMergeBackToOneBlock) {
  Arena a(4096);
  void *A = fen_Heap2_malloc(&a.heap, 100);
  void *B = fen_Heap2_malloc(&a.heap, 100);
  void *C = fen_Heap2_malloc(&a.heap, 100);
  ASSERT_TRUE(A && B && C);
  EXPECT_EQ(fen_Heap2_free(&a.heap, B), FEN_OK);
  EXPECT_EQ(fen_Heap2_free(&a.heap, A), FEN_OK);
  // A and B merged: one request for both sizes together fits where they were.
  void *AB = fen_Heap2_malloc(&a.heap, 2 * 112 - 8);
  EXPECT_EQ(AB, A);
  EXPECT_EQ(fen_Heap2_free(&a.heap, AB), FEN_OK);
  EXPECT_EQ(fen_Heap2_free(&a.heap, C), FEN_OK);
  EXPECT_EQ(fen_Heap2_getFreeSize(&a.heap), 4056u);
  EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), 0u);
  EXPECT_EQ(fen_Heap2_checks(&a.heap), FEN_TRUE);
}

TEST(Heap2, SplitOnlyWhenRemainderHoldsABlock) {
  // Leave a free hole of 64 bytes below a live block, then ask for 48
  // (remainder 16: handed out whole) or 32 (remainder 32: split).
  for (fen_Uint32 request : {40u, 24u}) {
    Arena a(4096);
    void *hole = fen_Heap2_malloc(&a.heap, 56);  // 64-byte block
    void *keep = fen_Heap2_malloc(&a.heap, 8);
    ASSERT_TRUE(hole && keep);
    fen_Heap2_free(&a.heap, hole);
    fen_Uint32 before = fen_Heap2_getUsedSize(&a.heap);
    void *p = fen_Heap2_malloc(&a.heap, request);
    EXPECT_EQ(p, hole);
    fen_Uint32 taken = fen_Heap2_getUsedSize(&a.heap) - before;
    EXPECT_EQ(taken, request == 40 ? 64u : 32u);
  }
}

TEST(Heap2, HighWaterMarkSurvivesFrees) {
  Arena a(4096);
  void *p = fen_Heap2_malloc(&a.heap, 1000);
  void *q = fen_Heap2_malloc(&a.heap, 1000);
  fen_Heap2_free(&a.heap, p);
  fen_Heap2_free(&a.heap, q);
  EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), 0u);
  EXPECT_EQ(fen_Heap2_getMaxUsedSize(&a.heap), 2016u);
}

TEST(Heap2, DestructReportsLeaks) {
  Arena a(4096);
  void *p = fen_Heap2_malloc(&a.heap, 10);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(fen_destruct_Heap2(&a.heap), FEN_ERROR_STATE);
  Arena b(4096);
  void *q = fen_Heap2_malloc(&b.heap, 10);
  fen_Heap2_free(&b.heap, q);
  EXPECT_EQ(fen_destruct_Heap2(&b.heap), FEN_OK);
}

TEST(Heap2, BadRanges) {
  fen_Heap2 h;
  EXPECT_EQ(fen_construct_Heap2(&h, nullptr, 0), FEN_OK);
  EXPECT_EQ(fen_Heap2_malloc(&h, 1), nullptr);
  EXPECT_EQ(fen_Heap2_getFreeSize(&h), 0u);
  EXPECT_EQ(fen_construct_Heap2(&h, nullptr, 100), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Heap2_malloc(&h, 1), nullptr);
  alignas(16) fen_Uint8 small[48];
  EXPECT_EQ(fen_construct_Heap2(&h, small, sizeof small), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Heap2_malloc(&h, 1), nullptr);
  alignas(16) fen_Uint8 smallest[64];
  EXPECT_EQ(fen_construct_Heap2(&h, smallest, sizeof smallest), FEN_OK);
  EXPECT_NE(fen_Heap2_malloc(&h, 24), nullptr);
  EXPECT_EQ(fen_Heap2_malloc(&h, 0xFFFFFFFFu), nullptr);
}

TEST(Heap2, UnalignedBufferGivesAlignedPayloads) {
  std::vector<fen_Uint8> buf(1000);
  for (int offset = 0; offset < 16; ++offset) {
    fen_Heap2 h;
    ASSERT_EQ(fen_construct_Heap2(&h, buf.data() + offset, 900), FEN_OK);
    void *p = fen_Heap2_malloc(&h, fen_Heap2_getFreeSize(&h));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(p) % 16, 0u);
    EXPECT_GE(static_cast<fen_Uint8 *>(p), buf.data() + offset);
    EXPECT_LE(static_cast<fen_Uint8 *>(p) + fen_Heap2_getUsedSize(&h) - 8, buf.data() + offset + 900);
  }
}

TEST(Heap2, ForeignPointersAreRefusedAndFreeNothing) {
  Arena a(4096);
  void *p = fen_Heap2_malloc(&a.heap, 64);
  void *q = fen_Heap2_malloc(&a.heap, 64);
  int on_stack = 0;
  fen_Uint32 used = fen_Heap2_getUsedSize(&a.heap);
  EXPECT_EQ(fen_Heap2_free(&a.heap, &on_stack), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Heap2_free(&a.heap, static_cast<fen_Uint8 *>(p) + 16), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Heap2_free(&a.heap, static_cast<fen_Uint8 *>(p) + 4), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Heap2_free(&a.heap, p), FEN_OK);
  EXPECT_EQ(fen_Heap2_free(&a.heap, p), FEN_ERROR_PARAM);  // second free
  EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), used - 80);
  EXPECT_EQ(fen_Heap2_checks(&a.heap), FEN_TRUE);
  EXPECT_EQ(fen_Heap2_free(&a.heap, q), FEN_OK);
  EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), 0u);
}

// A live block whose payload happens to look like boundary tags (an INT32
// image filled with an odd size word): a pointer into it is still refused,
// and the next allocation does not land inside the live block.
TEST(Heap2, InteriorPointerThatLooksLikeABlockIsRefused) {
  for (fen_Int32 word : {33, 49, 65, 129}) {
    for (size_t offset : {16u, 64u, 128u}) {
      SCOPED_TRACE(testing::Message() << "word " << word << " offset " << offset);
      Arena a(4096);
      auto *image = static_cast<fen_Int32 *>(fen_Heap2_malloc(&a.heap, 512));
      ASSERT_NE(image, nullptr);
      for (int i = 0; i < 128; ++i) image[i] = word;
      fen_Uint32 used = fen_Heap2_getUsedSize(&a.heap);
      EXPECT_EQ(fen_Heap2_free(&a.heap, reinterpret_cast<fen_Uint8 *>(image) + offset), FEN_ERROR_PARAM);
      EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), used);
      auto *next = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, 16));
      ASSERT_NE(next, nullptr);
      EXPECT_TRUE(next >= reinterpret_cast<fen_Uint8 *>(image) + 512 || next < reinterpret_cast<fen_Uint8 *>(image));
      for (int i = 0; i < 128; ++i) ASSERT_EQ(image[i], word) << i;
      EXPECT_EQ(fen_Heap2_checks(&a.heap), FEN_TRUE);
      EXPECT_EQ(fen_Heap2_free(&a.heap, next), FEN_OK);
      EXPECT_EQ(fen_Heap2_free(&a.heap, image), FEN_OK);
      EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), 0u);
    }
  }
}

TEST(Heap2DeathTest, DamagedTagsStopTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Arena a(4096);
        fen_Uint8 *p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, 64));
        fen_Heap2_malloc(&a.heap, 64);
        // Overrun the block: the next block's tag no longer matches.
        memset(p, 0x5A, 80);
        fen_Heap2_checks(&a.heap);
      },
      "");
  EXPECT_DEATH(
      {
        Arena a(4096);
        fen_Uint8 *p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, 64));
        void *q = fen_Heap2_malloc(&a.heap, 64);
        fen_Heap2_free(&a.heap, q);
        memset(p + 64, 0xA5, 24);  // tramples the free neighbour's tags and links
        fen_Heap2_malloc(&a.heap, 16);
      },
      "");
  EXPECT_DEATH(
      {
        Arena a(4096);
        fen_destruct_Heap2(&a.heap);
        fen_Heap2_malloc(&a.heap, 16);
      },
      "");
}

// Random allocate/free from 8 threads; every block is filled with its owner's
// pattern and checked before it is freed.
TEST(Heap2, ConcurrentUseStaysConsistent) {
  Arena a(1 << 20);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(t);
      std::vector<std::pair<fen_Uint8 *, fen_Uint32>> live;
      for (int i = 0; i < 20000; ++i) {
        if (live.size() < 32 && (live.empty() || rng() % 2)) {
          fen_Uint32 n = 1 + rng() % 1500;
          auto *p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, n));
          if (p == nullptr) continue;
          memset(p, t + 1, n);
          live.push_back({p, n});
        } else {
          size_t k = rng() % live.size();
          auto [p, n] = live[k];
          for (fen_Uint32 j = 0; j < n; ++j)
            if (p[j] != t + 1) {
              ++failures;
              break;
            }
          if (fen_Heap2_free(&a.heap, p) != FEN_OK) ++failures;
          live[k] = live.back();
          live.pop_back();
        }
      }
      for (auto [p, n] : live) fen_Heap2_free(&a.heap, p);
    });
  }
  for (auto &th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(fen_Heap2_getUsedSize(&a.heap), 0u);
  EXPECT_EQ(fen_Heap2_getFreeSize(&a.heap), (1u << 20) - 40);
  EXPECT_EQ(fen_destruct_Heap2(&a.heap), FEN_OK);
}

}  // namespace
