// Plain double-precision references shared by the motion-model and solver
// tests.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <vector>

#include "fen_env.h"
#include "fen_test_random.h"
#include "mvec/fen_mvec.h"

namespace mvec_test {

using Mat3 = std::array<double, 9>;

inline Mat3 matOf(const fen_Mvec8Real &r) {
  Mat3 m;
  for (int i = 0; i < 9; ++i) m[i] = r.m[i];
  return m;
}

inline fen_Mvec8Real realOf(const Mat3 &m) {
  fen_Mvec8Real r{};
  for (int i = 0; i < 9; ++i) r.m[i] = m[i];
  return r;
}

inline Mat3 mul(const Mat3 &a, const Mat3 &b) {
  Mat3 r{};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      for (int k = 0; k < 3; ++k) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}

inline Mat3 transpose(const Mat3 &a) {
  return {a[0], a[3], a[6], a[1], a[4], a[7], a[2], a[5], a[8]};
}

inline double det(const Mat3 &a) {
  return a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) + a[2] * (a[3] * a[7] - a[4] * a[6]);
}

// Inverse by Cramer's rule in long double.
inline Mat3 inverse(const Mat3 &m) {
  long double a[9];
  for (int i = 0; i < 9; ++i) a[i] = m[i];
  const long double d = a[0] * (a[4] * a[8] - a[5] * a[7]) - a[1] * (a[3] * a[8] - a[5] * a[6]) +
                        a[2] * (a[3] * a[7] - a[4] * a[6]);
  const long double c[9] = {a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
                            a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
                            a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]};
  Mat3 r;
  for (int i = 0; i < 9; ++i) r[i] = (double)(c[i] / d);
  return r;
}

inline Mat3 scaled(const Mat3 &a, double s) {
  Mat3 r;
  for (int i = 0; i < 9; ++i) r[i] = a[i] * s;
  return r;
}

// Elementary rotations as the camera model defines them.
inline Mat3 rotY(double t) { return {cos(t), 0, sin(t), 0, 1, 0, -sin(t), 0, cos(t)}; }
inline Mat3 rotX(double t) { return {1, 0, 0, 0, cos(t), -sin(t), 0, sin(t), cos(t)}; }
inline Mat3 rotZ(double t) { return {cos(t), -sin(t), 0, sin(t), cos(t), 0, 0, 0, 1}; }

// Pinhole camera of an image and its diagonal view angle in degrees.
struct Camera {
  double f, cx, cy;
  Camera(int w, int h, double view) {
    f = std::sqrt((double)w * w + (double)h * h) / 2 / std::tan(view * M_PI / 360);
    cx = w / 2.0;
    cy = h / 2.0;
  }
  Mat3 K() const { return {f, 0, cx, 0, f, cy, 0, 0, 1}; }
  // K R K^-1.
  Mat3 homography(const Mat3 &R) const { return mul(mul(K(), R), inverse(K())); }
};

// Maps (x, y) through a homography.
inline void project(const Mat3 &H, double x, double y, double *px, double *py) {
  const double w = H[6] * x + H[7] * y + H[8];
  *px = (H[0] * x + H[1] * y + H[2]) / w;
  *py = (H[3] * x + H[4] * y + H[5]) / w;
}

// The largest element difference after scaling b so that b[k] = a[k].
inline double distanceUpToScale(const Mat3 &a, const Mat3 &b, int k = 8) {
  double m = 0;
  for (int i = 0; i < 9; ++i) m = std::max(m, std::fabs(a[i] - b[i] * a[k] / b[k]));
  return m;
}

// A deterministic generator for synthetic data.
using fen_test::Lcg;

// An environment over a buffer of the test's own.
struct EnvFixture : ::testing::Test {
  void SetUp() override {
    buffer.assign(kBytes, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), kBytes), FEN_OK);
  }
  void TearDown() override { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena"; }
  static const uint32_t kBytes = 4u << 20;
  std::vector<uint8_t> buffer;
  fen_Env env;
};

}  // namespace mvec_test
