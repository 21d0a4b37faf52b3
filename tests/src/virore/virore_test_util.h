// Shared pieces of the face mesh tests: an arena of the test's own and the
// deterministic generator.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "concurrent/fen_pel.h"
#include "fen_env.h"
#include "fen_test_random.h"

namespace virore_test {

using fen_test::Lcg;

// An environment over a buffer of the test's own; every block must be back
// at the end.
struct EnvFixture : ::testing::Test {
  void SetUp() override {
    buffer.assign(bytes(), 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (uint32_t)buffer.size()), FEN_OK);
  }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena"; }
  virtual uint32_t bytes() const { return 16u << 20; }
  std::vector<uint8_t> buffer;
  fen_Env env;
};

// Constructs and starts a pool of `cores` workers with a wait limit fit for
// the sanitizers and qemu on a loaded machine; the first failure.
inline fen_Result startPool(fen_Pel *pel, fen_Env *env, int cores) {
  fen_Result ret = fen_construct_Pel(pel, env);
  if (ret != FEN_OK) return ret;
  pel->params.num_cores = cores;
  pel->params.timeout_msec = 60000;
  return fen_Pel_init(pel);
}

}  // namespace virore_test
