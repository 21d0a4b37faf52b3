#include <gtest/gtest.h>

#include <android/log.h>
#include <android/log_test_hooks.h>

#include <chrono>
#include <string>
#include <thread>

#include "fen_check.h"
#include "fen_eprintf.h"
#include "fen_timer.h"

namespace {

struct Capture : ::testing::Test {
  void SetUp() override {
    fen_eflush();
    android_log_test::capture(true);
  }
  void TearDown() override {
    fen_eflush();
    android_log_test::capture(false);
  }
  static std::vector<std::string> lines() {
    std::vector<std::string> out;
    for (auto &r : android_log_test::records()) {
      EXPECT_EQ(r.tag, "FENNIC");
      EXPECT_EQ(r.priority, ANDROID_LOG_ERROR);
      out.push_back(r.text);
    }
    return out;
  }
};

using Lines = std::vector<std::string>;

TEST_F(Capture, PartialLinesJoinAcrossCalls) {
  fen_eprintf("abc");
  EXPECT_TRUE(lines().empty());
  fen_eprintf("def\n");
  EXPECT_EQ(lines(), Lines{"abcdef"});
}

TEST_F(Capture, CarriageReturnsDropAndEmptyLinesWrite) {
  fen_eprintf("a\r\nb\n");
  fen_eprintf("\n");
  EXPECT_EQ(lines(), (Lines{"a", "b", ""}));
}

TEST_F(Capture, LogPrintfLevelTwoSharesTheErrorLine) {
  fen_log_printf(2, "x=%d", 5);
  fen_eprintf(" y\n");
  EXPECT_EQ(lines(), Lines{"x=5 y"});
  EXPECT_EQ(fen_log_printf(3, "ignored\n"), 3);
  EXPECT_EQ(fen_log_printf(0, "ignored\n"), 0);
  EXPECT_EQ(lines().size(), 1u);
}

TEST_F(Capture, FlushWritesThePartialLine) {
  fen_eprintf("pending");
  EXPECT_EQ(fen_eflush(), 0);
  EXPECT_EQ(lines(), Lines{"pending"});
  EXPECT_EQ(fen_log_flush(9), 0);
}

TEST_F(Capture, LongTextIsCutAndLongLinesSplit) {
  std::string big(70000, 'q');
  for (int i = 0; i < 4; ++i) fen_eprintf("%s", big.c_str());
  EXPECT_TRUE(lines().empty());
  fen_eprintf("%s", big.c_str());
  Lines l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0].size(), 65535u);
  fen_eflush();
  l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[1].size(), 16380u);
}

fen_Result failingCall() { return FEN_ERROR_MALLOC; }

fen_Result checkedFunction(int which) {
  fen_Result ret = FEN_OK;
  void *p = nullptr;
  if (which == 0) FEN_CHECK(ret, failingCall(), L_exit);
  if (which == 1) FEN_CHECK_COND(ret, which == 0, FEN_ERROR_PARAM, L_exit);
  if (which == 2) FEN_CHECK_VALUE(ret, p != nullptr, FEN_ERROR_MALLOC, L_exit);
  FEN_REQUIRE(which != 3, FEN_ERROR_STATE);
L_exit:
  return ret;
}

TEST_F(Capture, CheckMacrosReportTheirForms) {
  struct Case {
    int which;
    fen_Result result;
    const char *needle;
  } cases[] = {
      {0, FEN_ERROR_MALLOC, ":checkedFunction(): `failingCall()' failed (returns 0x80000004), jump to L_exit."},
      {1, FEN_ERROR_PARAM, ":checkedFunction(): `which == 0' is false, jump to L_exit."},
      {2, FEN_ERROR_MALLOC, ":checkedFunction(): `p != nullptr' failed, jump to L_exit."},
      {3, FEN_ERROR_STATE, ":checkedFunction(): `which != 3' is false."},
  };
  for (const Case &c : cases) {
    android_log_test::clear();
    EXPECT_EQ(checkedFunction(c.which), c.result);
    Lines l = lines();
    ASSERT_EQ(l.size(), 1u) << c.which;
    EXPECT_EQ(l[0].rfind("diagnostics_test.cpp:", 0), 0u) << l[0];  // short file name first
    EXPECT_NE(l[0].find(c.needle), std::string::npos) << l[0];
  }
  android_log_test::clear();
  fen_check_reportGl(0x502);
  EXPECT_EQ(lines(), Lines{"OpenGL ERROR: 0x0502"});
}

TEST(ShortFileName, TakesThePartAfterTheLastSlash) {
  EXPECT_STREQ(fen_check_shortFileName("a/b/c.cpp"), "c.cpp");
  EXPECT_STREQ(fen_check_shortFileName("plain.cpp"), "plain.cpp");
  std::string long_path(2000, 'x');
  long_path[10] = '/';
  EXPECT_EQ(fen_check_shortFileName(long_path.c_str()), long_path.c_str());
}

struct TimerFixture : ::testing::Test {
  void SetUp() override {
    ASSERT_EQ(fen_construct_Env(&env, heap, sizeof heap), FEN_OK);
    ASSERT_EQ(fen_construct_Timer(&timer, &env), FEN_OK);
    ASSERT_EQ(fen_Timer_init(&timer), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Timer(&timer), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
  alignas(16) fen_Uint8 heap[1024];
  fen_Env env;
  fen_Timer timer;
};

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

TEST_F(TimerFixture, PausedTimeIsExcluded) {
  EXPECT_EQ(fen_Timer_get(&timer), 0);
  fen_Timer_run(&timer);
  sleepMs(30);
  fen_Timer_pause(&timer);
  fen_Int32 at_pause = fen_Timer_get(&timer);
  EXPECT_GE(at_pause, 30000);
  sleepMs(200);
  EXPECT_EQ(fen_Timer_get(&timer), at_pause);  // frozen while paused
  fen_Timer_run(&timer);
  fen_Int32 resumed = fen_Timer_get(&timer);
  EXPECT_GE(resumed, at_pause);
  EXPECT_LT(resumed, at_pause + 150000);  // the 200 ms pause is not counted
  fen_Timer_stop(&timer);
  EXPECT_EQ(fen_Timer_get(&timer), 0);
}

TEST_F(TimerFixture, NullTimerAndExhaustedArena) {
  EXPECT_EQ(fen_Timer_get(nullptr), (fen_Int32)0x80000001);
  EXPECT_EQ(fen_Timer_run(nullptr), FEN_ERROR_PARAM);
  fen_Timer t2;
  fen_construct_Timer(&t2, &env);
  void *rest = fen_malloc(&env, fen_Heap2_getFreeSize(&env.heap));
  EXPECT_EQ(fen_Timer_init(&t2), FEN_ERROR_MALLOC);
  EXPECT_EQ(t2.times, nullptr);
  fen_free(&env, rest);
  EXPECT_EQ(fen_Timer_recycle(&timer), FEN_OK);
  EXPECT_EQ(timer.times, nullptr);
  EXPECT_EQ(timer.env, &env);
}

}  // namespace
