// Arena fixture shared by the renderer tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fen_env.h"

namespace renderer2_test {

struct EnvFixture : ::testing::Test {
  void SetUp() override {
    buffer.assign(kBytes, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), kBytes), FEN_OK);
  }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena"; }
  static const uint32_t kBytes = 16u << 20;
  std::vector<uint8_t> buffer;
  fen_Env env;
};

}  // namespace renderer2_test
