// Arena fixture shared by the renderer tests.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "fen_env.h"
#include "renderer2/fen_renderer2.h"
#include "renderer2/fen_renderer2_test_hooks.h"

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

// A renderer (serial, default mode) and a grid on the arena.
struct RenderFixture : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    ASSERT_EQ(fen_construct_Renderer2(&r, &env), FEN_OK);
    ASSERT_EQ(fen_Renderer2_init(&r, nullptr), FEN_OK);
    ASSERT_EQ(fen_construct_Renderer2_Params(&grid, &env), FEN_OK);
  }
  void TearDown() override {
    fen_Renderer2_test_setPixelPathOnly(0);
    fen_Renderer2_test_setScalarBlocks(0);
    EXPECT_EQ(fen_destruct_Renderer2_Params(&grid), FEN_OK);
    EXPECT_EQ(fen_destruct_Renderer2(&r), FEN_OK);
    EnvFixture::TearDown();
  }
  // Lays a grid of spacing s over (0, 0, w, h) and maps it through m.
  void layGrid(int w, int h, int s, const double *m) {
    const fen_RectInt32 rect{0, 0, w, h};
    ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &rect, s, s), FEN_OK);
    fen_Mvec8Real mv{};
    for (int k = 0; k < 9; k++) mv.m[k] = m[k];
    ASSERT_EQ(fen_Renderer2_Params_setMvec8Real(&grid, &mv), FEN_OK);
  }
  fen_Renderer2 r;
  fen_Renderer2_Params grid;
};

}  // namespace renderer2_test
