// Fixtures of the SoftGyro tests: an arena, an executor whose queue is
// smaller than the 16 bands, and textured images.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "concurrent/fen_parallel_executor.h"
#include "fen_test_image.h"
#include "image/fen_image.h"

namespace sg_test {

using fen_test::TestImage;

struct Arena : ::testing::Test {
  void SetUp() override {
    buffer.assign(64u << 20, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
    ASSERT_EQ(fen_construct_ParallelExecutor(&executor, &env), FEN_OK);
    executor.params.nthreads = 2;
    executor.params.work_together = 1;
    executor.params.bind_threads = 0;
    // A queue of 4: sixteen bands go in batches.
    ASSERT_EQ(fen_ParallelExecutor_init(&executor, 4, 4), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_ParallelExecutor(&executor), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena";
  }
  std::vector<fen_Uint8> buffer;
  fen_Env env;
  fen_ParallelExecutor executor;
  std::mt19937 rng{20240611};
};

// A smooth random texture: the sum of a few dozen random sinusoids with
// fine grain, so that corners are plentiful and sub-pixel shifts matter.
struct Texture {
  struct Wave {
    double fx, fy, ph, a;
  };
  std::vector<Wave> waves;
  explicit Texture(std::mt19937 &rng, int n = 40) {
    std::uniform_real_distribution<double> f(-0.35, 0.35), p(0, 6.283), a(10, 22);
    for (int i = 0; i < n; ++i) waves.push_back({f(rng), f(rng), p(rng), a(rng)});
  }
  double at(double x, double y) const {
    double v = 128;
    for (const Wave &w : waves) v += w.a * std::sin(w.fx * x + w.fy * y + w.ph) / std::sqrt((double)waves.size() / 8);
    return v < 0 ? 0 : v > 255 ? 255 : v;
  }
};

// Fills a UINT8 image with the texture seen through a homography applied to
// the pixel position (H maps image positions to texture positions).
inline void render(TestImage &t, const Texture &tex, const double *H = nullptr) {
  for (int y = 0; y < t.img.height; ++y)
    for (int x = 0; x < t.img.width; ++x) {
      double u = x, v = y;
      if (H != nullptr) {
        const double w = H[6] * x + H[7] * y + H[8];
        u = (H[0] * x + H[1] * y + H[2]) / w;
        v = (H[3] * x + H[4] * y + H[5]) / w;
      }
      t.at<fen_Uint8>(x, y) = (fen_Uint8)std::lround(tex.at(u, v));
    }
}

}  // namespace sg_test
