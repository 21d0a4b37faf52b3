// An environment over a work buffer owned by the test.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fen_env.h"

namespace fen_test {

struct EnvBuffer {
  explicit EnvBuffer(size_t bytes = 1 << 16) : buf(bytes) {
    EXPECT_EQ(fen_construct_Env(&env, buf.data(), static_cast<fen_Uint32>(buf.size())), FEN_OK);
  }
  ~EnvBuffer() { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "arena blocks left in use"; }
  fen_Uint32 used() const { return fen_Heap2_getUsedSize(&env.heap); }
  std::vector<fen_Uint8> buf;
  fen_Env env;
};

// Loop counts for stress tests: smaller under qemu.
#if defined(__aarch64__)
constexpr int kStressScale = 1;
#else
constexpr int kStressScale = 4;
#endif

}  // namespace fen_test
