// Shared fixture of the multi-frame detector's tests: an arena of the test's
// own and, on demand, a started worker pool of three threads. The pool and
// then the arena are destructed after the derived fixture's own clean-up,
// and an arena with blocks left in it fails the test.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "concurrent/fen_pel.h"
#include "core/fen_env.h"

namespace mvd2_test {

struct PoolFixture : ::testing::Test {
  explicit PoolFixture(size_t bytes) : buffer(bytes, 0) {}
  void SetUp() override { ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK); }
  void TearDown() override {
    if (pel) EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena";
  }
  fen_Pel *startPel() {
    pel.reset(new fen_Pel);
    EXPECT_EQ(fen_construct_Pel(pel.get(), &env), FEN_OK);
    pel->params.num_cores = 3;
    pel->params.timeout_msec = 60000;  // sanitizers and qemu on a loaded machine
    EXPECT_EQ(fen_Pel_init(pel.get()), FEN_OK);
    return pel.get();
  }
  std::vector<fen_Uint8> buffer;
  fen_Env env;
  std::unique_ptr<fen_Pel> pel;
};

}  // namespace mvd2_test
