// The lens build has no check reports: failed checks take the same exits
// without writing to the log.
#include <gtest/gtest.h>

#include <android/log_test_hooks.h>

#include "fen_check.h"
#include "fen_env.h"

namespace {

fen_Result failing(int which) {
  fen_Result ret = FEN_OK;
  if (which == 0) FEN_CHECK(ret, FEN_ERROR_IO, L_exit);
  FEN_CHECK_COND(ret, which == 0, FEN_ERROR_PARAM, L_exit);
L_exit:
  return ret;
}

TEST(SilentBuild, SameCodesNoReports) {
  android_log_test::capture(true);
  EXPECT_EQ(failing(0), FEN_ERROR_IO);
  EXPECT_EQ(failing(1), FEN_ERROR_PARAM);
  EXPECT_TRUE(android_log_test::records().empty());
  android_log_test::capture(false);
}

TEST(SilentBuild, ArenaWorksWithoutRegistry) {
  alignas(16) static fen_Uint8 heap[512];
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, heap, sizeof heap), FEN_OK);
  void *p = fen_malloc(&env, 100);
  EXPECT_NE(p, nullptr);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_ERROR_STATE);
}

}  // namespace
