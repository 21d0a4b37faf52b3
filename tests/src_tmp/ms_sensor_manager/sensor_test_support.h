// A sensor manager on its own arena, synthetic sensor streams and a plain
// double-precision model of the rotations they describe.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "fen_test_log.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

namespace sensor_test {

using Vec3 = std::array<double, 3>;
using Mat3 = std::array<double, 9>;

struct Quat {
  double x, y, z, w;
};

inline Quat mul(const Quat &a, const Quat &b) {
  return {a.w * b.x + b.w * a.x + (a.y * b.z - a.z * b.y), a.w * b.y + b.w * a.y + (a.z * b.x - a.x * b.z),
          a.w * b.z + b.w * a.z + (a.x * b.y - a.y * b.x), a.w * b.w - (a.x * b.x + a.y * b.y + a.z * b.z)};
}
inline Quat conj(const Quat &q) { return {-q.x, -q.y, -q.z, q.w}; }

// The rotation by the rotation vector v (axis times angle).
inline Quat fromVector(const Vec3 &v) {
  const double a = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  if (a == 0) return {0, 0, 0, 1};
  const double s = std::sin(a / 2) / a;
  return {v[0] * s, v[1] * s, v[2] * s, std::cos(a / 2)};
}

// Unit quaternion with w >= 0 (q and -q are one rotation).
inline Quat canonical(Quat q) {
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  const double s = q.w >= 0 ? 1 / n : -1 / n;
  return {q.x * s, q.y * s, q.z * s, q.w * s};
}

// The angle between two rotations.
inline double angleBetween(const Quat &a, const Quat &b) {
  const Quat d = canonical(mul(a, conj(b)));
  return 2 * std::atan2(std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z), d.w);
}

// K R K^-1 with K = diag(f, f, 1) from the rotation matrix of q.
inline Mat3 homography(const Quat &q0, double f) {
  const Quat q = canonical(q0);
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  const Mat3 r = {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
                  2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
                  2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
  return {r[0], r[1], r[2] * f, r[3], r[4], r[5] * f, r[6] / f, r[7] / f, r[8]};
}

// A rate stream sampled at fixed times; rate(t) in rad/s, t in ns.
struct Stream {
  std::function<Vec3(double)> rate;
  std::vector<fen_Int64> t;
  Vec3 at(size_t k) const { return rate((double)t[k]); }
  // Samples [first, first + n * period).
  static Stream uniform(std::function<Vec3(double)> rate, fen_Int64 first, fen_Int64 period, int n) {
    Stream s{rate, {}};
    for (int k = 0; k < n; k++) s.t.push_back(first + k * period);
    return s;
  }

  // The rate at tau on the line through the samples around it.
  Vec3 lerp(double tau) const {
    size_t k = 0;
    while (k + 2 < t.size() && (double)t[k + 1] < tau) k++;
    const Vec3 a = at(k), b = at(k + 1);
    const double u = (tau - (double)t[k]) / (double)(t[k + 1] - t[k]);
    return {a[0] + (b[0] - a[0]) * u, a[1] + (b[1] - a[1]) * u, a[2] + (b[2] - a[2]) * u};
  }

  // R(t0 -> t1): trapezoid steps over the piecewise-linear rate, each the
  // rotation by -(mean rate) * span, later steps on the left; t0 > t1 gives
  // the inverse.
  Quat integrate(fen_Int64 t0, fen_Int64 t1) const {
    if (t1 < t0) return conj(integrate(t1, t0));
    std::vector<std::pair<fen_Int64, Vec3>> knots{{t0, lerp((double)t0)}};
    for (size_t k = 0; k < t.size(); k++)
      if (t[k] > t0 && t[k] < t1) knots.push_back({t[k], at(k)});
    knots.push_back({t1, lerp((double)t1)});
    Quat q{0, 0, 0, 1};
    for (size_t k = 1; k < knots.size(); k++) {
      const double span = (double)(knots[k].first - knots[k - 1].first) / 1e9;
      Vec3 v;
      for (int i = 0; i < 3; i++) v[i] = -(knots[k - 1].second[i] + knots[k].second[i]) / 2 * span;
      q = mul(fromVector(v), q);
    }
    return q;
  }
};

using fen_test::LogCapture;

// A sensor manager on a 1 MiB arena, initialised for a 1920 x 1080 frame
// with a focal length of 1000 pixels.
struct Manager : ::testing::Test {
  void SetUp() override {
    buffer.assign(1u << 20, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
    ASSERT_EQ(fen_construct_MSSensorManager(&sm, &env), FEN_OK);
    ASSERT_EQ(fen_MSSensorManager_init(&sm, kWidth, kHeight), FEN_OK);
    ASSERT_EQ(fen_MSSensorManager_setFocalLength(&sm, kFocal), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MSSensorManager(&sm), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena";
  }
  // Feeds the stream's samples with times up to `until`.
  void feedGyro(const Stream &s, fen_Int64 until) {
    for (; fed < s.t.size() && s.t[fed] <= until; fed++) {
      const Vec3 w = s.at(fed);
      ASSERT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, s.t[fed], w[0], w[1], w[2]), FEN_OK);
    }
  }
  Quat frameQuat() const { return {sm.quat_frame.x, sm.quat_frame.y, sm.quat_frame.z, sm.quat_frame.w}; }
  fen_Int32 failure() {
    fen_Int32 f = -1;
    EXPECT_EQ(fen_MSSensorManager_getFailureCode(&sm, &f), FEN_OK);
    return f;
  }

  static constexpr fen_Int32 kWidth = 1920, kHeight = 1080;
  static constexpr double kFocal = 1000.0;
  std::vector<fen_Uint8> buffer;
  fen_Env env;
  fen_MSSensorManager sm;
  size_t fed = 0;
};

}  // namespace sensor_test
