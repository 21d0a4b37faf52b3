#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "fen_mempool.h"
#include "fen_scope.h"

namespace {

// An environment over a buffer of the test's own; checks at the end that
// every block went back.
struct EnvFixture : ::testing::Test {
  void SetUp() override { ASSERT_EQ(fen_construct_Env(&env, heap, sizeof heap), FEN_OK); }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "arena blocks left in use"; }
  fen_Uint32 used() const { return fen_Heap2_getUsedSize(&env.heap); }
  alignas(16) fen_Uint8 heap[1 << 18];
  fen_Env env;
};

using MemPoolTest = EnvFixture;
using ScopeTest = EnvFixture;

TEST(MemPool, BufferSizes) {
  struct Case { fen_Int32 elem_size, count; fen_Uint32 want; } cases[] = {
      {2, 10, fen_Heap2_getBlockSize(40)},      // elements of at least 4 bytes
      {16, 3, fen_Heap2_getBlockSize(48)},      {8, 262144, fen_Heap2_getBlockSize(8u * 262144u)},
      {8, 0, 0xFFFFFFFFu},                      {8, 262145, 0xFFFFFFFFu},
      {0, 5, 0xFFFFFFFFu},                      {-4, 5, 0xFFFFFFFFu},
      {0x7FFFFFFF, 262144, 0xFFFFFFFFu},        {65536, 65536, 0xFFFFFFFFu},  // 2^32 bytes
  };
  for (const Case &c : cases) EXPECT_EQ(fen_MemPool_getBufferSize(c.elem_size, c.count), c.want) << c.elem_size << " x " << c.count;
}

TEST_F(MemPoolTest, PopsInOrderAndReusesPushed) {
  fen_MemPool pool;
  ASSERT_EQ(fen_construct_MemPool(&pool, &env), FEN_OK);
  EXPECT_EQ(fen_MemPool_pop(&pool), nullptr);  // not initialised
  ASSERT_EQ(fen_MemPool_init(&pool, 16, 3), FEN_OK);
  auto *base = static_cast<fen_Uint8 *>(pool.buffer);
  EXPECT_EQ(fen_MemPool_pop(&pool), base);
  EXPECT_EQ(fen_MemPool_pop(&pool), base + 16);
  EXPECT_EQ(fen_MemPool_pop(&pool), base + 32);
  EXPECT_EQ(fen_MemPool_pop(&pool), nullptr);
  EXPECT_EQ(fen_MemPool_push(&pool, base + 16), FEN_OK);
  EXPECT_EQ(fen_MemPool_pop(&pool), base + 16);
  // Addresses that are no element of the block are refused.
  fen_Uint8 other[16];
  for (void *bad : {static_cast<void *>(nullptr), static_cast<void *>(other), static_cast<void *>(base + 8),
                    static_cast<void *>(base + 48), static_cast<void *>(base - 16)})
    EXPECT_EQ(fen_MemPool_push(&pool, bad), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MemPool_push(nullptr, base), FEN_ERROR_PARAM);
  // Bad arguments change nothing; a second init replaces the block.
  EXPECT_EQ(fen_MemPool_init(&pool, 0, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MemPool_init(&pool, 8, 262145), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MemPool_init(&pool, 65536, 65536), FEN_ERROR_PARAM);
  EXPECT_EQ(pool.buffer, base);
  ASSERT_EQ(fen_MemPool_init(&pool, 2, 5), FEN_OK);
  EXPECT_EQ(pool.elem_size, 4);
  EXPECT_EQ(fen_MemPool_init(&pool, 1 << 20, 1), FEN_ERROR_MALLOC);  // larger than the arena
  EXPECT_EQ(pool.buffer, nullptr);
  EXPECT_EQ(fen_MemPool_pop(&pool), nullptr);
  EXPECT_EQ(fen_destruct_MemPool(&pool), FEN_OK);
}

// Single thread: the pool is a stack of free elements.
TEST_F(MemPoolTest, MatchesStackModel) {
  for (fen_Int32 elem_size : {4, 12, 24}) {
    fen_MemPool pool;
    ASSERT_EQ(fen_construct_MemPool(&pool, &env), FEN_OK);
    const int count = 37;
    ASSERT_EQ(fen_MemPool_init(&pool, elem_size, count), FEN_OK);
    std::vector<int> free_stack;  // top at the back
    for (int i = count - 1; i >= 0; --i) free_stack.push_back(i);
    std::vector<int> taken;
    std::mt19937 rng(elem_size);
    auto *base = static_cast<fen_Uint8 *>(pool.buffer);
    for (int step = 0; step < 3000; ++step) {
      if (rng() % 2 == 0) {
        void *e = fen_MemPool_pop(&pool);
        if (free_stack.empty()) {
          ASSERT_EQ(e, nullptr);
          continue;
        }
        ASSERT_EQ(e, base + free_stack.back() * elem_size);
        taken.push_back(free_stack.back());
        free_stack.pop_back();
      } else if (!taken.empty()) {
        size_t k = rng() % taken.size();
        ASSERT_EQ(fen_MemPool_push(&pool, base + taken[k] * elem_size), FEN_OK);
        free_stack.push_back(taken[k]);
        taken.erase(taken.begin() + k);
      }
    }
    EXPECT_EQ(fen_destruct_MemPool(&pool), FEN_OK);
  }
}

// Threads pop and push at once: no element is ever held by two threads, and
// every element is back at the end.
TEST_F(MemPoolTest, ConcurrentPushPop) {
#if defined(__aarch64__)
  const int rounds = 4000;
#else
  const int rounds = 40000;
#endif
  const int count = 8, threads = 4;
  fen_MemPool pool;
  ASSERT_EQ(fen_construct_MemPool(&pool, &env), FEN_OK);
  ASSERT_EQ(fen_MemPool_init(&pool, 16, count), FEN_OK);
  std::atomic<int> owner[count] = {};
  std::atomic<int> faults{0}, pops{0};
  auto *base = static_cast<fen_Uint8 *>(pool.buffer);
  std::vector<std::thread> workers;
  for (int t = 1; t <= threads; ++t) {
    workers.emplace_back([&, t] {
      std::vector<void *> held;
      for (int r = 0; r < rounds; ++r) {
        if (held.size() < 2) {
          void *e = fen_MemPool_pop(&pool);
          if (e == nullptr) continue;
          int i = static_cast<int>((static_cast<fen_Uint8 *>(e) - base) / 16);
          int expected = 0;
          if (!owner[i].compare_exchange_strong(expected, t)) faults++;
          held.push_back(e);
          pops++;
        } else {
          void *e = held.back();
          held.pop_back();
          owner[(static_cast<fen_Uint8 *>(e) - base) / 16].store(0);
          if (fen_MemPool_push(&pool, e) != FEN_OK) faults++;
        }
      }
      for (void *e : held) {
        owner[(static_cast<fen_Uint8 *>(e) - base) / 16].store(0);
        if (fen_MemPool_push(&pool, e) != FEN_OK) faults++;
      }
    });
  }
  for (auto &w : workers) w.join();
  EXPECT_EQ(faults.load(), 0);
  EXPECT_GT(pops.load(), 0);
  std::set<void *> all;
  for (void *e; (e = fen_MemPool_pop(&pool)) != nullptr;) EXPECT_TRUE(all.insert(e).second);
  EXPECT_EQ(all.size(), static_cast<size_t>(count));
  EXPECT_EQ(fen_destruct_MemPool(&pool), FEN_OK);
}

// ---- fen_Scope ------------------------------------------------------------

std::vector<std::string> g_calls;

fen_Result recordDestruct(void *e) {
  g_calls.push_back("destruct " + std::to_string(*static_cast<int *>(e)));
  return FEN_OK;
}
fen_Result failingDestruct(void *e) {
  g_calls.push_back("fail " + std::to_string(*static_cast<int *>(e)));
  return FEN_ERROR_IO;
}
fen_Result numberedConstruct(void *e, fen_Env *) {
  static int next = 0;
  *static_cast<int *>(e) = next++;
  return FEN_OK;
}
fen_Result hook(void *arg) {
  g_calls.push_back(std::string("hook ") + static_cast<const char *>(arg));
  return FEN_OK;
}

TEST_F(ScopeTest, DestroysInReverseOrder) {
  g_calls.clear();
  fen_Scope scope{&env, 0, 0};
  auto *array = static_cast<int *>(fen_Scope_create_helper_(&scope, nullptr, recordDestruct, 3, sizeof(int)));
  ASSERT_NE(array, nullptr);
  for (int i = 0; i < 3; ++i) array[i] = i;
  fen_ScopeLeaveHook *h = fen_Scope_addLeaveHook_helper_(&scope, hook, const_cast<char *>("A"));
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->hook, hook);
  // An entry without elements is plain: its destructor is never called.
  ASSERT_NE(fen_Scope_create_helper_(&scope, nullptr, recordDestruct, 0, 4), nullptr);
  auto *one = static_cast<int *>(fen_Scope_create_helper_(&scope, nullptr, failingDestruct, 1, sizeof(int)));
  ASSERT_NE(one, nullptr);
  *one = 7;
  int absent;
  EXPECT_EQ(fen_Scope_destroy(&scope, &absent), FEN_ERROR_NOTFOUND);
  EXPECT_TRUE(g_calls.empty());
  EXPECT_EQ(fen_Scope_destroy(&scope, one), FEN_ERROR_IO);  // the destructor's result
  EXPECT_EQ(g_calls, (std::vector<std::string>{"fail 7"}));
  g_calls.clear();
  EXPECT_EQ(fen_Scope_destroy(&scope, nullptr), FEN_OK);
  EXPECT_EQ(g_calls, (std::vector<std::string>{"hook A", "destruct 0", "destruct 1", "destruct 2"}));
  EXPECT_EQ(scope.entries, 0u);
  EXPECT_EQ(used(), 0u);
}

TEST_F(ScopeTest, FailedConstructLeavesNothing) {
  g_calls.clear();
  fen_Scope scope{&env, 0, 0};
  struct Case { fen_Result second; } cases[] = {{FEN_ERROR_MALLOC}, {FEN_STATUS_UNFINISHED}};
  for (const Case &c : cases) {
    static fen_Result second_result;
    static int calls;
    second_result = c.second;
    calls = 0;
    auto construct = [](void *e, fen_Env *) -> fen_Result {
      *static_cast<int *>(e) = 100 + calls;
      return calls++ == 1 ? second_result : FEN_OK;
    };
    EXPECT_EQ(fen_Scope_create_helper_(&scope, construct, recordDestruct, 3, sizeof(int)), nullptr);
    EXPECT_EQ(scope.entries, 0u);
    EXPECT_EQ(used(), 0u);
  }
  // The element constructed before the failure was destructed.
  EXPECT_EQ(g_calls, (std::vector<std::string>{"destruct 100", "destruct 100"}));
  // Arguments out of range.
  EXPECT_EQ(fen_Scope_create_helper_(&scope, nullptr, nullptr, -1, 4), nullptr);
  EXPECT_EQ(fen_Scope_create_helper_(&scope, nullptr, nullptr, 1, 0), nullptr);
  EXPECT_EQ(fen_Scope_create_helper_(&scope, nullptr, nullptr, 0x7FFFFFFF, 16), nullptr);
  EXPECT_EQ(fen_Scope_addLeaveHook_helper_(&scope, nullptr, nullptr), nullptr);
  EXPECT_EQ(fen_Scope_destroy(&scope, nullptr), FEN_OK);
}

// Entries created from several threads, then destroyed one by one in a
// random order and the rest at once: every destructor runs exactly once.
TEST_F(ScopeTest, ConcurrentCreationAndSelectiveDestroy) {
  fen_Scope scope{&env, 0, 0};
  static std::atomic<int> destructs;
  destructs = 0;
  auto counted = [](void *) -> fen_Result {
    destructs++;
    return FEN_OK;
  };
  const int threads = 4, per_thread = 50;
  std::vector<std::vector<void *>> made(threads);
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t)
    workers.emplace_back([&, t] {
      for (int i = 0; i < per_thread; ++i)
        made[t].push_back(fen_Scope_create_helper_(&scope, numberedConstruct, counted, 1 + i % 3, 8));
    });
  for (auto &w : workers) w.join();
  std::vector<void *> all;
  int elements = 0;
  for (int t = 0; t < threads; ++t)
    for (int i = 0; i < per_thread; ++i) {
      ASSERT_NE(made[t][i], nullptr);
      all.push_back(made[t][i]);
      elements += 1 + i % 3;
    }
  std::mt19937 rng(4);
  std::shuffle(all.begin(), all.end(), rng);
  for (size_t k = 0; k < all.size() / 2; ++k) ASSERT_EQ(fen_Scope_destroy(&scope, all[k]), FEN_OK);
  EXPECT_EQ(fen_Scope_destroy(&scope, all[0]), FEN_ERROR_NOTFOUND);  // already gone
  EXPECT_EQ(fen_Scope_destroy(&scope, nullptr), FEN_OK);
  EXPECT_EQ(destructs.load(), elements);
  EXPECT_EQ(used(), 0u);
}

}  // namespace
