// A synthetic camera turning at a constant rate over a textured scene: the
// gyroscope samples it would give, the frame-to-frame homographies a sensor
// manager of its own reports for them, and frames rendered so that each
// frame's content moves by exactly those homographies.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "image/fen_image.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

namespace motion_test {

using Mat3 = std::array<double, 9>;

inline Mat3 mul(const Mat3 &a, const Mat3 &b) {
  Mat3 r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++) r[i * 3 + j] = a[i * 3] * b[j] + a[i * 3 + 1] * b[3 + j] + a[i * 3 + 2] * b[6 + j];
  return r;
}
inline Mat3 identity() { return {1, 0, 0, 0, 1, 0, 0, 0, 1}; }
inline Mat3 ofMvec(const fen_Mvec8Real &m) {
  Mat3 r;
  for (int i = 0; i < 9; i++) r[i] = m.m[i];
  return r;
}

inline Mat3 inverse(const Mat3 &m) {
  const double c0 = m[4] * m[8] - m[5] * m[7], c1 = m[5] * m[6] - m[3] * m[8], c2 = m[3] * m[7] - m[4] * m[6];
  const double d = m[0] * c0 + m[1] * c1 + m[2] * c2;
  return {c0 / d, (m[2] * m[7] - m[1] * m[8]) / d, (m[1] * m[5] - m[2] * m[4]) / d,
          c1 / d, (m[0] * m[8] - m[2] * m[6]) / d, (m[2] * m[3] - m[0] * m[5]) / d,
          c2 / d, (m[1] * m[6] - m[0] * m[7]) / d, (m[0] * m[4] - m[1] * m[3]) / d};
}

// Largest distance between where two centred homographies take the corners
// and the centre of a w x h frame.
inline double pointError(const Mat3 &a, const Mat3 &b, int w, int h) {
  const double pts[5][2] = {{0, 0}, {-w / 2.0, -h / 2.0}, {w / 2.0, -h / 2.0}, {-w / 2.0, h / 2.0}, {w / 2.0, h / 2.0}};
  double worst = 0;
  for (const auto &p : pts) {
    const double za = a[6] * p[0] + a[7] * p[1] + a[8], zb = b[6] * p[0] + b[7] * p[1] + b[8];
    const double dx = (a[0] * p[0] + a[1] * p[1] + a[2]) / za - (b[0] * p[0] + b[1] * p[1] + b[2]) / zb;
    const double dy = (a[3] * p[0] + a[4] * p[1] + a[5]) / za - (b[3] * p[0] + b[4] * p[1] + b[5]) / zb;
    worst = std::max(worst, std::sqrt(dx * dx + dy * dy));
  }
  return worst;
}

struct Scene {
  int w = 320, h = 240;
  double f_len = 300.0;
  double rate[3] = {0.3, 0.5, 0.0};  // rad/s
  int frames = 12;
  fen_Int64 t0 = 1000000000, period = 33333333, gyro_period = 5000000;

  fen_Int64 frameTime(int k) const { return t0 + k * period; }

  // Gyroscope samples from half a second before the first frame to well
  // after the last, the rate scaled by `scale`.
  template <typename Add>
  void feedGyro(Add add, double scale) const {
    for (fen_Int64 t = t0 - 500000000; t < frameTime(frames) + 300000000; t += gyro_period)
      ASSERT_EQ(add(t, rate[0] * scale, rate[1] * scale, rate[2] * scale), FEN_OK);
  }

  // The homographies a sensor manager reports for frames 0 .. frames - 1
  // (entry k: from frame k - 1 to frame k).
  std::vector<Mat3> gyroMotions(fen_Env *env, double scale) const {
    std::vector<Mat3> out;
    fen_MSSensorManager sm;
    EXPECT_EQ(fen_construct_MSSensorManager(&sm, env), FEN_OK);
    EXPECT_EQ(fen_MSSensorManager_init(&sm, w, h), FEN_OK);
    EXPECT_EQ(fen_MSSensorManager_setFocalLength(&sm, f_len), FEN_OK);
    feedGyro([&](fen_Int64 t, double x, double y, double z) { return fen_MSSensorManager_addGyroscopeData(&sm, t, x, y, z); },
             scale);
    for (int k = 0; k < frames; k++) {
      fen_Mvec8Real m;
      EXPECT_EQ(fen_MSSensorManager_process(&sm, frameTime(k)), FEN_OK);
      EXPECT_EQ(fen_MSSensorManager_getRotation(&sm, &m), FEN_OK);
      out.push_back(ofMvec(m));
    }
    EXPECT_EQ(fen_destruct_MSSensorManager(&sm), FEN_OK);
    return out;
  }

  // Frame k shows the texture through A_k = G_1^-1 ... G_k^-1: the content
  // at point x (centred) of frame k - 1 moves to G_k x in frame k.
  std::vector<std::vector<uint8_t>> render(const std::vector<Mat3> &motions, unsigned seed = 7) const {
    const int tw = 2 * w, th = 2 * h, cell = 4;
    std::mt19937 rng(seed);
    std::vector<double> coarse((size_t)(tw / cell + 2) * (th / cell + 2));
    for (auto &v : coarse) v = (double)(rng() & 0xFF);
    const int cw = tw / cell + 2;
    auto texture = [&](double x, double y) {
      x = std::min(std::max(x / cell, 0.0), (double)(tw / cell));
      y = std::min(std::max(y / cell, 0.0), (double)(th / cell));
      const int ix = (int)x, iy = (int)y;
      const double fx = x - ix, fy = y - iy;
      const double a = coarse[(size_t)iy * cw + ix], b = coarse[(size_t)iy * cw + ix + 1];
      const double c = coarse[(size_t)(iy + 1) * cw + ix], d = coarse[(size_t)(iy + 1) * cw + ix + 1];
      return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
    };
    std::vector<std::vector<uint8_t>> out;
    Mat3 A = identity();
    for (int k = 0; k < frames; k++) {
      if (k > 0) A = mul(A, inverse(motions[k]));
      std::vector<uint8_t> px((size_t)w * h);
      for (int i = 0; i < h; i++)
        for (int j = 0; j < w; j++) {
          const double x = j - (w - 1) / 2.0, y = i - (h - 1) / 2.0;
          const double z = A[6] * x + A[7] * y + A[8];
          const double u = (A[0] * x + A[1] * y + A[2]) / z, v = (A[3] * x + A[4] * y + A[5]) / z;
          px[(size_t)i * w + j] = (uint8_t)std::lround(texture(u + (tw - 1) / 2.0, v + (th - 1) / 2.0));
        }
      out.push_back(std::move(px));
    }
    return out;
  }
};

// A borrowed UINT8 view of a frame.
inline fen_Image view(std::vector<uint8_t> &px, int w, int h) {
  fen_Image img;
  fen_construct_Image(&img, nullptr);
  EXPECT_EQ(fen_Image_init(&img, w, h, px.data(), FEN_IMAGE_FORMAT_UINT8), FEN_OK);
  return img;
}

}  // namespace motion_test
