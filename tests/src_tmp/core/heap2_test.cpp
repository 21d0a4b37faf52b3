#include <gtest/gtest.h>

#include <android/log_test_hooks.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "fen_eprintf.h"
#include "fen_heap2.h"
#include "fen_test_waits.h"

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define SANITIZED_BUILD 1
#endif
#endif
#if !defined(SANITIZED_BUILD) && defined(__SANITIZE_ADDRESS__)
#define SANITIZED_BUILD 1
#endif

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
// Only the sanitizer build walks the blocks below a released pointer; the
// others release in constant time and take such a payload for a block.
TEST(Heap2, InteriorPointerThatLooksLikeABlockIsRefused) {
#ifndef SANITIZED_BUILD
  GTEST_SKIP() << "constant-time release: only the sanitizer build confirms block starts";
#endif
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

// The log lines an arena failure writes before it stops the process, from a
// child that runs `damage` (empty when the child survives). The child sends
// its captured records when it aborts; the wait is bounded.
std::vector<std::string> reportsOfDeath(const std::function<void()> &damage) {
  static int out_fd = -1;
  int fds[2];
  if (pipe(fds) != 0) return {};
  fen_eflush();
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    out_fd = fds[1];
    android_log_test::capture(true);
    signal(SIGABRT, [](int) {
      for (auto &r : android_log_test::records()) {
        std::string line = r.text + "\n";
        if (write(out_fd, line.data(), line.size()) < 0) break;
      }
      _exit(3);
    });
    damage();
    _exit(0);
  }
  close(fds[1]);
  std::string text;
  char buf[4096];
  for (;;) {
    pollfd p{fds[0], POLLIN, 0};
    if (fen_test::pollFor(&p, 1, 20000) <= 0) {
      kill(pid, SIGKILL);
      break;
    }
    ssize_t n = fen_test::retryOnSignal([&] { return read(fds[0], buf, sizeof buf); });
    if (n <= 0) break;
    text.append(buf, size_t(n));
  }
  close(fds[0]);
  int status = 0;
  fen_test::retryOnSignal([&] { return waitpid(pid, &status, 0); });
  std::vector<std::string> lines;
  for (size_t at = 0, nl; (nl = text.find('\n', at)) != std::string::npos; at = nl + 1)
    lines.push_back(text.substr(at, nl - at));
  return lines;
}

// Damage the arena's own words past the sanitizer's watch (it would report
// the write itself), as a stray write from unchecked code would.
#ifdef SANITIZED_BUILD
__attribute__((no_sanitize("address")))
#endif
void trample(fen_Uint8 *at, fen_Uint8 value, int n) {
  volatile fen_Uint8 *v = at;
  for (int i = 0; i < n; ++i) v[i] = value;
}

// "fen_heap2.cpp:123:func(): ..." -> 123, or -1.
int reportedLine(const std::string &line) {
  const std::string file = "fen_heap2.cpp:";
  if (line.compare(0, file.size(), file) != 0) return -1;
  return atoi(line.c_str() + file.size());
}

// Both reports of a stop name the line of the check that failed, so two
// different checks give two different lines.
TEST(Heap2, HealthCheckReportsTheLineOfTheFailedCheck) {
  std::vector<std::string> tag_damage = reportsOfDeath([] {
    Arena a(4096);
    fen_Uint8 *p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, 64));
    fen_Heap2_malloc(&a.heap, 64);
    trample(p + 72, 0x5A, 8);  // the next block's tag, past the payload
    fen_Heap2_checks(&a.heap);
  });
  std::vector<std::string> link_damage = reportsOfDeath([] {
    Arena a(4096);
    fen_Uint8 *p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, 64));
    void *q = fen_Heap2_malloc(&a.heap, 64);
    fen_Heap2_free(&a.heap, q);
    trample(p + 80, 0xA5, 16);  // the freed neighbour's list node
    fen_Heap2_malloc(&a.heap, 16);
  });
  ASSERT_EQ(tag_damage.size(), 2u);
  ASSERT_EQ(link_damage.size(), 2u);
  EXPECT_NE(tag_damage[0].find("fen_Heap2_checks(): `is_valid_chunk(self, chunk)' is false"), std::string::npos)
      << tag_damage[0];
  EXPECT_NE(link_damage[0].find("fen_Heap2_malloc(): `is_valid_free_chunk"), std::string::npos) << link_damage[0];
  for (auto *lines : {&tag_damage, &link_damage}) {
    EXPECT_GT(reportedLine((*lines)[0]), 0) << (*lines)[0];
    EXPECT_EQ(reportedLine((*lines)[0]), reportedLine((*lines)[1])) << (*lines)[0] << " / " << (*lines)[1];
  }
  EXPECT_NE(reportedLine(tag_damage[0]), reportedLine(link_damage[0]));
}

#ifdef SANITIZED_BUILD
// The sanitizer build poisons what the arena does not hand out: a write one
// byte past the request (inside the rounding slack or on the next tag), into
// a freed block or into free space is reported where it happens.
TEST(Heap2DeathTest, SanitizerSeesWritesOutsideLiveBlocks) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char *what;
    fen_Uint32 request;
    int offset;  // from the payload start
    bool free_first;
  } cases[] = {
      {"slack", 20, 20, false},      {"next tag", 24, 24, false}, {"below", 24, -1, false},
      {"freed block", 24, 0, true},  {"free space", 24, 200, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_DEATH(
        {
          Arena a(4096);
          fen_Heap2_malloc(&a.heap, 24);
          volatile fen_Uint8 *p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, c.request));
          if (c.free_first) fen_Heap2_free(&a.heap, const_cast<fen_Uint8 *>(p));
          p[c.offset] = 1;
        },
        "use-after-poison");
  }
}

// Every requested byte stays addressable, a block handed out again after a
// release included, and the torn-down arena gives its range back whole.
TEST(Heap2, SanitizerKeepsEveryRequestedByteAddressable) {
  Arena a(4096);
  for (fen_Uint32 n : {1u, 7u, 24u, 25u, 100u}) {
    auto *p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, n));
    ASSERT_NE(p, nullptr);
    memset(p, 0x11, n);
    fen_Heap2_free(&a.heap, p);
    p = static_cast<fen_Uint8 *>(fen_Heap2_malloc(&a.heap, n));
    memset(p, 0x22, n);
    fen_Heap2_free(&a.heap, p);
  }
  EXPECT_EQ(fen_destruct_Heap2(&a.heap), FEN_OK);
  memset(a.base, 0, 4096);
}
#endif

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
