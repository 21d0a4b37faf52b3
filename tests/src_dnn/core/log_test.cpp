// The engine's line log: prefixes, level filtering, '%' doubling, lines
// built by several records, lines of several threads that never
// interleave, an exhausted heap that must not deadlock the log, and the
// timing statistics.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "dnn_test_env.h"
#include "fen_dnn_log.h"

namespace {

TEST(DnnLog, PrefixesLevelsAndPercentSigns) {
  DnnTestEnv t;
  fen_dnn_Env *env = t.get();
  struct Case {
    uint32_t env_level;
    uint32_t level;
    const char *tag;
    const char *file;
    int32_t line;
    const char *text;
    const char *expected;  // NULL: dropped
  } cases[] = {
      {0, FEN_DNN_LOG_ERROR, nullptr, "/src/a/fen_dnn_env.cpp", 817, "boom\n", "fen_dnn_env.cpp:817:Error: boom\n"},
      {0, FEN_DNN_LOG_INFO, nullptr, nullptr, 0, "50% done\n", "Info: 50%% done\n"},
      {0, FEN_DNN_LOG_WARN, "Tag", "x.cpp", 3, "w\n", "Tag:Warn: w\n"},
      {0, FEN_DNN_LOG_DEBUG, nullptr, "", 0, "d\n", "Debug: d\n"},
      {2, FEN_DNN_LOG_INFO, nullptr, nullptr, 0, "dropped\n", nullptr},
      {2, FEN_DNN_LOG_WARN, nullptr, nullptr, 0, "kept\n", "Warn: kept\n"},
  };
  for (const Case &c : cases) {
    t.lines().clear();
    env->log_level = c.env_level;
    fen_dnn_Env_beginLog(env, c.level, c.tag, c.file, c.line);
    fen_dnn_Env_endLog(env, "%s", c.text);
    if (c.expected) {
      ASSERT_EQ(t.lines().size(), 1u) << c.text;
      EXPECT_EQ(t.lines()[0], c.expected);
    } else {
      EXPECT_TRUE(t.lines().empty());
    }
  }
  env->log_level = 0;
  // Two newlines: two lines, each with the prefix.
  t.lines().clear();
  fen_dnn_Env_logError(env, "T", "a\nb\n");
  EXPECT_EQ(t.lines(), (std::vector<std::string>{"T:Error: a\n", "T:Error: b\n"}));
  // A line built by two records is emitted once, with the newest prefix.
  t.lines().clear();
  fen_dnn_Env_logInfo(env, "first", "x=%d", 1);
  EXPECT_TRUE(t.lines().empty());
  fen_dnn_Env_logWarn(env, "second", " y=%d\n", 2);
  EXPECT_EQ(t.lines(), (std::vector<std::string>{"second:Warn: x=1 y=2\n"}));
}

std::vector<std::string> g_messages;
int g_flushes = 0;
void captureMessage(void *, const char *text) { g_messages.push_back(text); }
void countFlush(void *) { ++g_flushes; }

TEST(DnnLog, PlainMessagesAndFlush) {
  DnnTestEnv t;
  fen_dnn_Env *env = t.get();
  env->message_sink = captureMessage;
  env->flush = countFlush;
  g_messages.clear();
  g_flushes = 0;
  fen_dnn_Env_msg(env, "plain %s\n", "text");
  fen_dnn_Env_msg(env, "partial");
  EXPECT_EQ(g_messages, (std::vector<std::string>{"plain text\n"}));
  fen_dnn_Env_flush(env);
  EXPECT_EQ(g_messages, (std::vector<std::string>{"plain text\n", "partial"}));
  EXPECT_EQ(g_flushes, 1);
  env->log_level = 5;
  fen_dnn_Env_msg(env, "dropped\n");
  EXPECT_EQ(g_messages.size(), 2u);
}

TEST(DnnLog, LinesOfSeveralThreadsNeverInterleave) {
  DnnTestEnv t(4 << 20);
  fen_dnn_Env *env = t.get();
#ifdef __aarch64__
  const int kLines = 100;
#else
  const int kLines = 400;
#endif
  std::vector<std::thread> threads;
  for (int id = 0; id < 4; ++id) {
    threads.emplace_back([env, id] {
      for (int i = 0; i < kLines; ++i) {
        // Each line is built by three records.
        fen_dnn_Env_logInfo(env, nullptr, "<%d:", id);
        fen_dnn_Env_logInfo(env, nullptr, "%d", i);
        fen_dnn_Env_logInfo(env, nullptr, ":%d>\n", id);
      }
    });
  }
  for (std::thread &th : threads) th.join();
  ASSERT_EQ(t.lines().size(), 4u * kLines);
  std::vector<int> next(4, 0);
  for (const std::string &l : t.lines()) {
    int a = -1, i = -1, b = -2;
    ASSERT_EQ(sscanf(l.c_str(), "Info: <%d:%d:%d>\n", &a, &i, &b), 3) << l;
    ASSERT_EQ(a, b) << l;
    EXPECT_EQ(i, next[a]++);
  }
}

TEST(DnnLog, ExhaustedHeapDoesNotDeadlockTheLog) {
  DnnTestEnv t(64 << 10);
  fen_dnn_Env *env = t.get();
  std::atomic<bool> stop{false};
  // One thread grows log lines while the other exhausts the heap.
  std::thread logger([&] {
    std::string big(3000, 'q');
    for (int i = 0; i < 200; ++i) {
      fen_dnn_Env_logInfo(env, nullptr, "%s", big.c_str());
      fen_dnn_Env_logInfo(env, nullptr, "%d\n", i);
    }
    stop = true;
  });
  std::thread eater([&] {
    std::vector<void *> held;
    while (!stop) {
      void *p = fen_dnn_Env_malloc(env, 4096);
      if (p) {
        held.push_back(p);
      } else if (!held.empty()) {
        fen_dnn_Env_free(env, held.back());
        held.pop_back();
      }
    }
    for (void *p : held) fen_dnn_Env_free(env, p);
  });
  logger.join();
  eater.join();
  EXPECT_TRUE(t.logged("Failed to allocate"));
  // The log still works and its lock is free.
  t.lines().clear();
  fen_dnn_Env_logWarn(env, nullptr, "after\n");
  EXPECT_TRUE(t.logged("Warn: after"));
}

TEST(DnnLog, BootLogCutsLongMessagesButEndsTheLine) {
  DnnTestEnv t;
  std::string longer(400, 'w');
  fen_dnn_Env_plog(t.get(), "%s%%\n", longer.c_str());
  ASSERT_EQ(t.lines().size(), 1u);
  const std::string &l = t.lines()[0];
  EXPECT_EQ(l.substr(0, 6), "env: w");
  EXPECT_LE(l.size(), 127u);
  EXPECT_EQ(l.back(), '\n');
}

TEST(DnnLog, TimeStatisticsBinsAndUndo) {
  DnnTestEnv t;
  fen_dnn_Env *env = t.get();
  fen_dnn_TimeStat *s = fen_dnn_Env_addTimeStat(env, "conv");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(fen_dnn_Env_addTimeStat(env, "conv"), s);
  // Bins by brute force: the smallest k with d < 2^k (0 for d < 1), 31 at most.
  auto bin = [](int64_t d) {
    int k = 0;
    while (k < 31 && d >= ((int64_t)1 << k)) ++k;
    return d < 1 ? 0 : k;
  };
  const int64_t durations[] = {0, 1, 3, 1000000, 1023, 1024, (int64_t)1 << 30};
  for (int64_t d : durations) ASSERT_EQ(fen_dnn_TimeStat_add(s, 100, 100 + d), FEN_DNN_OK);
  int32_t expected[32] = {};
  for (int64_t d : durations) expected[bin(d)] += 1;
  for (int k = 0; k < 32; ++k) EXPECT_EQ(s->histogram[k], expected[k]) << k;
  EXPECT_EQ(s->histogram[20], 1);  // 1000000 lies below 2^20
  EXPECT_EQ(s->min, 0);
  EXPECT_EQ(s->max, 1 << 30);
  t.lines().clear();
  fen_dnn_TimeStat_log(s);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_NE(t.lines()[0].find("conv ave="), std::string::npos);
  EXPECT_NE(t.lines()[0].find(" (1)<1u (1)<2u (1)<4u"), std::string::npos);
  EXPECT_NE(t.lines()[0].find(" (1)<2048\n"), std::string::npos);

  // History of 8: nine adds and eight undos leave the state after the first.
  fen_dnn_TimeStat h;
  fen_dnn_construct_TimeStat(&h, env);
  ASSERT_EQ(fen_dnn_TimeStat_init(&h, "h", 8), FEN_DNN_OK);
  fen_dnn_TimeStat_add(&h, 0, 5);
  fen_dnn_TimeStat first = h;
  for (int i = 1; i < 9; ++i) fen_dnn_TimeStat_add(&h, 10 * i, 10 * i + 7 * i);
  for (int i = 0; i < 8; ++i) EXPECT_EQ(fen_dnn_TimeStat_undo(&h), FEN_DNN_OK);
  EXPECT_EQ(h.count, 1);
  EXPECT_EQ(h.total, first.total);
  EXPECT_EQ(h.min, first.min);
  EXPECT_EQ(h.max, first.max);
  EXPECT_EQ(h.last_bin, first.last_bin);
  EXPECT_EQ(memcmp(h.histogram, first.histogram, sizeof(h.histogram)), 0);
  EXPECT_EQ(fen_dnn_TimeStat_undo(&h), FEN_DNN_OK);
  EXPECT_EQ(h.count, 1);
  fen_dnn_TimeStat_cleanup(&h);

  EXPECT_EQ(fen_dnn_Env_removeTimeStat(env, s), FEN_DNN_OK);

  // Named start and stop.
  EXPECT_EQ(fen_dnn_Env_startTimeStat(env, "step"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Env_stopTimeStat(env, "step"), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Env_stopTimeStat(env, "never"), FEN_DNN_OK);
  fen_dnn_TimeStat *step = (fen_dnn_TimeStat *)fen_dnn_Env_find(env, "step");
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->count, 1);
  t.lines().clear();
  EXPECT_EQ(fen_dnn_Env_logTimeStat(env), FEN_DNN_OK);
  ASSERT_EQ(t.lines().size(), 1u);
  EXPECT_EQ(t.lines()[0].substr(0, 15), "fen_dnn_time_st");
  EXPECT_NE(t.lines()[0].find("step ave="), std::string::npos);
  EXPECT_EQ(fen_dnn_Env_removeTimeStat(env, step), FEN_DNN_OK);
  EXPECT_EQ(fen_dnn_Env_find(env, "step"), nullptr);
}

}  // namespace
