// The DNN environment: construction over a caller block, allocation under
// the heap lock from several threads, the registry, the global
// environment and the leak report.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_hash.h"
#include "fen_dnn_heap.h"
#include "fen_dnn_heap_shadow.h"

namespace {

struct Counted {
  int32_t value;
};
int g_constructed = 0;
int g_cleaned = 0;
std::vector<int> g_cleanup_order;

fen_dnn_Result constructCounted(void *self, fen_dnn_Env *) {
  static_cast<Counted *>(self)->value = ++g_constructed;
  return FEN_DNN_OK;
}
fen_dnn_Result cleanupCounted(void *self) {
  ++g_cleaned;
  g_cleanup_order.push_back(static_cast<Counted *>(self)->value);
  return FEN_DNN_OK;
}
fen_dnn_Result constructFailingSecond(void *self, fen_dnn_Env *env) {
  constructCounted(self, env);
  return g_constructed == 2 ? FEN_DNN_ERROR_PARAM : FEN_DNN_OK;
}

void resetCounts() {
  g_constructed = g_cleaned = 0;
  g_cleanup_order.clear();
}

TEST(DnnEnv, SmallBlocksFailCleanlyAtTheRightStep) {
  std::vector<uint64_t> block(4096);
  fen_dnn_Env env;
  // Room for the bookkeeping and a few dozen arena bytes only.
  int64_t tight = (int64_t)(sizeof(fen_dnn_Log) + FEN_DNN_ENV_BOOT_TEXT_SIZE + sizeof(fen_dnn_Heap) + 48);
  EXPECT_EQ(fen_dnn_construct_Env(&env, block.data(), tight), FEN_DNN_ERROR_MALLOC);
  EXPECT_EQ(env.valid, 0);
  EXPECT_NE(env.heap, nullptr);
  EXPECT_EQ(env.main_log, nullptr);
  EXPECT_EQ(fen_dnn_Env_malloc(&env, 8), nullptr);
  EXPECT_EQ(fen_dnn_Env_free(&env, nullptr), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Env_getMaxHeapSize(&env), -1);
  EXPECT_EQ(fen_dnn_Env_find(&env, "x"), nullptr);
  EXPECT_EQ(fen_dnn_construct_Env(&env, block.data(), 100), FEN_DNN_ERROR_MALLOC);
  EXPECT_EQ(fen_dnn_create_Env(nullptr, 100), nullptr);
  EXPECT_EQ(fen_dnn_create_Env(block.data(), 16), nullptr);
  EXPECT_EQ(fen_dnn_genv(), nullptr);
}

// The heap block behind an aligned allocation, from the hidden word in front.
FEN_DNN_HEAP_UNCHECKED void *alignedBlockOf(void *p) { return ((void **)p)[-1]; }

// Free blocks on the heap's lists, read from their hidden headers.
FEN_DNN_HEAP_UNCHECKED int64_t freeBlockCount(const fen_dnn_Heap *heap) {
  int64_t n = 0;
  for (int k = 0; k < FEN_DNN_HEAP_CLASS_NUM; ++k) {
    for (uint64_t *b = (uint64_t *)heap->free_lists[k]; b; b = (uint64_t *)b[3]) ++n;
  }
  return n;
}

TEST(DnnEnv, MemoryCallsAndAlignment) {
  DnnTestEnv t;
  fen_dnn_Env *env = t.get();
  ASSERT_EQ(env->valid, 1);
  EXPECT_EQ(fen_dnn_genv(), env);
  EXPECT_EQ(fen_dnn_Env_malloc(env, 0), nullptr);
  EXPECT_TRUE(t.lines().empty());
  EXPECT_EQ(fen_dnn_Env_free(env, nullptr), FEN_DNN_OK);

  int64_t before = fen_dnn_Env_getMaxHeapSize(env);
  uint8_t *raw_probe = (uint8_t *)fen_dnn_Env_malloc(env, 8);
  fen_dnn_Env_free(env, raw_probe);
  void *p = fen_dnn_Env_mallocAlignment(env, 100, 64);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ((uintptr_t)p % 64, 0u);
  // The block behind it holds 100 + 64 + 8 bytes (rounded to 8).
  EXPECT_EQ(alignedBlockOf(p), raw_probe);
#ifdef FEN_DNN_HEAP_SHADOW
  // Only the 100 bytes asked for are addressable, not the slack around them.
  EXPECT_EQ(__asan_region_is_poisoned(p, 100), nullptr);
  EXPECT_TRUE(__asan_address_is_poisoned((uint8_t *)p - 1));
  EXPECT_TRUE(__asan_address_is_poisoned(raw_probe));
  EXPECT_TRUE(__asan_address_is_poisoned((uint8_t *)p + 100));
#endif
  void *q = fen_dnn_Env_mallocAlignment(env, 10, 3);
  EXPECT_EQ((uintptr_t)q % 8, 0u);
  EXPECT_EQ(fen_dnn_Env_freeAlignment(env, p), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Env_freeAlignment(env, q), FEN_DNN_OK);
  EXPECT_GE(fen_dnn_Env_getMaxHeapSize(env), before);

  // Exhaustion: NULL and one boot-log line with the 64-bit size.
  EXPECT_EQ(fen_dnn_Env_malloc(env, (int64_t)1 << 40), nullptr);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_EQ(t.lines()[0], "env: Failed to allocate (size=1099511627776)\n");
  EXPECT_EQ(fen_dnn_Env_mallocAlignment(env, (int64_t)1 << 40, 16), nullptr);
  EXPECT_TRUE(t.logged("Error: Failed to allocate (size=1099511627800, align=16)\n"));
}

TEST(DnnEnv, HeapKeepsInvariantsUnderConcurrentUse) {
  DnnTestEnv t(4 << 20);
  fen_dnn_Env *env = t.get();
  // The heap lock spins without yielding; under an emulator sharing busy
  // processors with other tests, fewer threads and steps keep this short.
#ifdef __aarch64__
  const int steps = 1500, thread_num = 2;
#else
  const int steps = 20000, thread_num = 4;
#endif
  std::atomic<int> overlaps{0};
  auto worker = [&](int seed) {
    std::mt19937 rng(seed);
    std::vector<std::pair<uint8_t *, int>> live;
    for (int i = 0; i < steps; ++i) {
      if (live.empty() || rng() % 2) {
        int n = 1 + (int)(rng() % 300);
        uint8_t *p = (uint8_t *)fen_dnn_Env_malloc(env, n);
        if (!p) continue;
        memset(p, seed, (size_t)n);
        live.push_back({p, n});
      } else {
        size_t k = rng() % live.size();
        auto [p, n] = live[k];
        for (int j = 0; j < n; ++j) overlaps += p[j] != (uint8_t)seed;
        EXPECT_EQ(fen_dnn_Env_free(env, p), FEN_DNN_OK);
        live[k] = live.back();
        live.pop_back();
      }
    }
    for (auto [p, n] : live) EXPECT_EQ(fen_dnn_Env_free(env, p), FEN_DNN_OK);
  };
  std::vector<std::thread> threads;
  for (int i = 1; i <= thread_num; ++i) threads.emplace_back(worker, i);
  for (auto &th : threads) th.join();
  EXPECT_EQ(overlaps.load(), 0);
  // Everything given back: the environment's own objects are all that is left.
  EXPECT_LE(freeBlockCount(env->heap), 2);
}

TEST(DnnEnv, ArraysConstructAndCleanUpEveryElement) {
  DnnTestEnv t;
  resetCounts();
  Counted *c = (Counted *)fen_dnn_Env_createArray(t.get(), constructCounted, cleanupCounted, sizeof(Counted), 3);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c[2].value, 3);
  EXPECT_EQ(fen_dnn_Env_destroyArray(t.get(), cleanupCounted, c, sizeof(Counted), 3), FEN_DNN_OK);
  EXPECT_EQ(g_cleanup_order, (std::vector<int>{1, 2, 3}));
  resetCounts();
  EXPECT_EQ(fen_dnn_Env_createArray(t.get(), constructFailingSecond, cleanupCounted, sizeof(Counted), 3), nullptr);
  EXPECT_EQ(g_constructed, 3);
  EXPECT_EQ(g_cleaned, 3);
  EXPECT_EQ(fen_dnn_Env_createArray(t.get(), nullptr, nullptr, 0, 3), nullptr);
  EXPECT_EQ(fen_dnn_Env_createArray(t.get(), nullptr, nullptr, INT64_MAX, 3), nullptr);
  EXPECT_EQ(fen_dnn_Env_destroyArray(t.get(), nullptr, nullptr, 4, 1), FEN_DNN_OK);
}

TEST(DnnEnv, RegistryNamesObjectsOnce) {
  DnnTestEnv t;
  fen_dnn_Env *env = t.get();
  resetCounts();
  void *a = fen_dnn_Env_createAndInsert(env, "Thing", constructCounted, cleanupCounted, sizeof(Counted), 1);
  void *b = fen_dnn_Env_createAndInsert(env, "Thing", constructCounted, cleanupCounted, sizeof(Counted), 1);
  EXPECT_EQ(a, b);
  EXPECT_EQ(g_constructed, 1);
  EXPECT_EQ(fen_dnn_Env_find(env, "Thing"), a);
  void *u1 = fen_dnn_Env_createAndInsert(env, "", constructCounted, cleanupCounted, sizeof(Counted), 1);
  void *u2 = fen_dnn_Env_createAndInsert(env, nullptr, constructCounted, cleanupCounted, sizeof(Counted), 1);
  EXPECT_NE(u1, u2);
  EXPECT_EQ(g_constructed, 3);

  int outside = 0, other = 0;
  EXPECT_EQ(fen_dnn_Env_insert(env, "Outside", &outside), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Env_insert(env, "Outside", &other), FEN_DNN_ERROR_STATE);
  EXPECT_EQ(fen_dnn_Env_find(env, "Outside"), &outside);
  EXPECT_EQ(fen_dnn_Env_erase(env, "Outside"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Env_find(env, "Outside"), nullptr);
  EXPECT_EQ(fen_dnn_Env_erase(env, "Missing"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Env_erase(env, ""), FEN_DNN_ERROR_PARAM);
  EXPECT_EQ(fen_dnn_Env_erase(env, nullptr), FEN_DNN_ERROR_PARAM);

  EXPECT_EQ(fen_dnn_Env_erase(env, "Thing"), FEN_DNN_OK);
  EXPECT_EQ(g_cleaned, 1);
  EXPECT_EQ(fen_dnn_Env_clear(env), FEN_DNN_OK);
  EXPECT_EQ(g_cleanup_order, (std::vector<int>{1, 3, 2}));

  // Installers run once and may use the registry themselves.
  static int installs = 0;
  auto installer = [](fen_dnn_Env *e) -> void * {
    ++installs;
    return fen_dnn_Env_allocAndInsert(e, "CB_Test", 16, 1);
  };
  void *table = fen_dnn_Env_installAndGetCB(env, "CB_Test", installer);
  EXPECT_NE(table, nullptr);
  EXPECT_EQ(fen_dnn_Env_installAndGetCB(env, "CB_Test", installer), table);
  EXPECT_EQ(installs, 1);
  EXPECT_EQ(fen_dnn_Env_registryKey("CB_Test"), fen_dnn_hash64("CB_Test", 7));
}

TEST(DnnEnv, OverlongRecordsAreCutButStillCompleteTheirLine) {
  DnnTestEnv t;
  std::string longer(2000, 'w');
  fen_dnn_Env_beginLog(t.get(), FEN_DNN_LOG_ERROR, "Tag", nullptr, 0);
  fen_dnn_Env_endLog(t.get(), "%s 100%%\n", longer.c_str());
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_EQ(t.lines()[0].substr(0, 15), "Tag:Error: wwww");
  EXPECT_EQ(t.lines()[0].back(), '\n');
  EXPECT_EQ(t.get()->line_open, 0);
  // The lock was released: another thread can log.
  std::thread other([&] {
    fen_dnn_Env_beginLog(t.get(), FEN_DNN_LOG_WARN, nullptr, "dir/file.cpp", 12);
    fen_dnn_Env_endLog(t.get(), "%d%%\n", 5);
  });
  other.join();
  ASSERT_EQ(t.lines().size(), 2u);
  EXPECT_EQ(t.lines()[1], "file.cpp:12:Warn: 5%%\n");
}

TEST(DnnEnv, GlobalEnvironmentAndLeakReport) {
  std::vector<std::string> lines;
  std::vector<uint64_t> b1(1 << 15), b2(1 << 15);
  fen_dnn_Env *first = fen_dnn_create_Env(b1.data(), (int64_t)b1.size() * 8);
  fen_dnn_Env *second = fen_dnn_create_Env(b2.data(), (int64_t)b2.size() * 8);
  EXPECT_EQ(fen_dnn_genv(), first);
  first->line_sink = DnnTestEnv::capture;
  first->line_sink_user = &lines;
  void *leak = fen_dnn_Env_malloc(first, 100);
  EXPECT_EQ(fen_dnn_destroy_Env(first), FEN_DNN_OK);
  ASSERT_EQ(lines.size(), 1u);
  char expected[64];
  snprintf(expected, sizeof(expected), "env: LEAK: %p +104\n", leak);
  EXPECT_EQ(lines[0], expected);
  EXPECT_EQ(fen_dnn_genv(), nullptr);

  lines.clear();
  second->line_sink = DnnTestEnv::capture;
  second->line_sink_user = &lines;
  second->log_level = FEN_DNN_LOG_WARN;
  fen_dnn_Env_malloc(second, 100);
  EXPECT_EQ(fen_dnn_destroy_Env(second), FEN_DNN_OK);
  EXPECT_TRUE(lines.empty());
}

}  // namespace
