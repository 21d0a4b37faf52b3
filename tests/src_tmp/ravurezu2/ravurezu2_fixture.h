// Shared pieces of the camera-path smoother tests: an arena, a synthetic
// shaky pan with known camera rotations, and the measures of a smoothed path.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "fen_env.h"
#include "ravurezu2/fen_ravurezu2.h"
#include "ravurezu2/fen_ravurezu2_test_hooks.h"

namespace ravurezu2_test {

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

// Uniform numbers in [-1, 1) from a fixed seed.
struct Lcg {
  uint32_t s;
  explicit Lcg(uint32_t seed) : s(seed) {}
  double next() {
    s = s * 1664525u + 1013904223u;
    return ((s >> 8) / 16777216.0) * 2.0 - 1.0;
  }
};

// A 3x3 matrix of doubles, row-major, as the tests' own model.
struct M3 {
  double m[9];
  static M3 identity() { return M3{{1, 0, 0, 0, 1, 0, 0, 0, 1}}; }
  M3 operator*(const M3 &b) const {
    M3 r{};
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) r.m[3 * i + j] = m[3 * i] * b.m[j] + m[3 * i + 1] * b.m[3 + j] + m[3 * i + 2] * b.m[6 + j];
    return r;
  }
  M3 transposed() const { return M3{{m[0], m[3], m[6], m[1], m[4], m[7], m[2], m[5], m[8]}}; }
  M3 inverse() const {
    const double *a = m;
    M3 r{{a[4] * a[8] - a[5] * a[7], a[2] * a[7] - a[1] * a[8], a[1] * a[5] - a[2] * a[4],
          a[5] * a[6] - a[3] * a[8], a[0] * a[8] - a[2] * a[6], a[2] * a[3] - a[0] * a[5],
          a[3] * a[7] - a[4] * a[6], a[1] * a[6] - a[0] * a[7], a[0] * a[4] - a[1] * a[3]}};
    const double det = a[0] * r.m[0] + a[1] * r.m[3] + a[2] * r.m[6];
    for (double &v : r.m) v /= det;
    return r;
  }
  void apply(double x, double y, double *px, double *py) const {
    const double w = m[6] * x + m[7] * y + m[8];
    *px = (m[0] * x + m[1] * y + m[2]) / w;
    *py = (m[3] * x + m[4] * y + m[5]) / w;
  }
  fen_Mvec8Real toMvec() const {
    fen_Mvec8Real r{};
    for (int i = 0; i < 9; ++i) r.m[i] = m[i];
    return r;
  }
  static M3 of(const fen_Mvec8Real &v) {
    M3 r;
    for (int i = 0; i < 9; ++i) r.m[i] = v.m[i];
    return r;
  }
};

// Camera rotation R = Rz(roll) Rx(pitch) Ry(yaw) (world directions into the
// camera), and its homography on centred pixels K R K^-1.
inline M3 rotation(double yaw, double pitch, double roll) {
  const M3 ry{{cos(yaw), 0, sin(yaw), 0, 1, 0, -sin(yaw), 0, cos(yaw)}};
  const M3 rx{{1, 0, 0, 0, cos(pitch), -sin(pitch), 0, sin(pitch), cos(pitch)}};
  const M3 rz{{cos(roll), -sin(roll), 0, sin(roll), cos(roll), 0, 0, 0, 1}};
  return rz * rx * ry;
}
inline M3 homography(const M3 &R, double f) {
  const M3 K{{f, 0, 0, 0, f, 0, 0, 0, 1}}, Ki{{1 / f, 0, 0, 0, 1 / f, 0, 0, 0, 1}};
  return K * R * Ki;
}

// A hand-held pan: a steady turn to the right with hand shake on all three
// axes (two tones near 7 and 11 Hz at 30 fps plus noise).
struct ShakyPan {
  static constexpr int kInWidth = 640, kInHeight = 360, kOutWidth = 512, kOutHeight = 288;
  static constexpr double kFocal = 500.0;
  double pan_per_frame = 0.003;  // radians
  double shake = 0.006;          // radians, yaw and pitch; roll a third of it

  std::vector<M3> absolute;  // reference pixels -> pixels of frame k
  std::vector<M3> rotations;  // world directions -> camera of frame k

  void build(int frames) {
    Lcg rnd(12345u);
    auto noise = [&]() { return rnd.next(); };
    absolute.clear();
    rotations.clear();
    for (int k = 0; k < frames; ++k) {
      const double t = k;
      const double s1 = sin(2 * M_PI * 0.23 * t), s2 = sin(2 * M_PI * 0.37 * t + 1.0);
      const double yaw = pan_per_frame * t + shake * (s1 + 0.5 * s2 + 0.3 * noise());
      const double pitch = shake * (0.8 * s2 + 0.4 * sin(2 * M_PI * 0.29 * t) + 0.3 * noise());
      const double roll = shake / 3 * (sin(2 * M_PI * 0.31 * t + 2.0) + 0.3 * noise());
      rotations.push_back(rotation(yaw, pitch, roll));
      absolute.push_back(homography(rotations.back(), kFocal));
    }
  }
  // The motion of frame k: pixels of frame k - 1 -> pixels of frame k.
  M3 motion(int k) const { return k == 0 ? M3::identity() : absolute[k] * absolute[k - 1].inverse(); }
  // Gravity (down, slightly towards the scene) seen by the camera of frame k.
  void gravity(int k, double *v) const {
    const double g[3] = {0.0, -1.0, 0.2};
    const double *m = rotations[k].m;
    for (int i = 0; i < 3; ++i) v[i] = m[3 * i] * g[0] + m[3 * i + 1] * g[1] + m[3 * i + 2] * g[2];
  }
};

// What a run records per output frame.
struct Output {
  fen_Mvec8Real correction;
  fen_Int32 failure_code;
};

// One frame's inputs in the order the stabiliser engine gives them; the
// whole input frame is usable.
inline fen_Result feedFrame(fen_Ravurezu2 *r, const fen_Mvec8Real *motion, Output *out) {
  const double hw = (r->in_width - 1) / 2.0, hh = (r->in_height - 1) / 2.0;
  const fen_RectFloat64 rect{-hw, -hh, hw, hh};
  fen_Ravurezu2_Polygon poly{};
  poly.points[0] = {-hw, -hh};
  poly.points[1] = {hw, -hh};
  poly.points[2] = {hw, hh};
  poly.points[3] = {-hw, hh};
  poly.num_points = 4;
  fen_Mvec8Real identity;
  fen_Mvec8Real_setIdentity(&identity);
  fen_Result ret = FEN_OK;
  ret |= fen_Ravurezu2_addInputRect(r, &rect);
  ret |= fen_Ravurezu2_addInputPolygon(r, &poly);
  ret |= fen_Ravurezu2_addFrameCenter(r, 0.0, 0.0);
  ret |= fen_Ravurezu2_setZoomRatio(r, 1.0);
  ret |= fen_Ravurezu2_addMvec8RealForNoStabilization(r, &identity);
  ret |= fen_Ravurezu2_deshake(r, &out->correction, motion);
  ret |= fen_Ravurezu2_getFailureCode(r, &out->failure_code);
  return ret;
}

// Whether the output rectangle mapped through the correction lies inside
// the input frame.
inline bool isInsideFrame(const fen_Mvec8Real &c) {
  const double ow = (ShakyPan::kOutWidth - 1) / 2.0, oh = (ShakyPan::kOutHeight - 1) / 2.0;
  const double iw = (ShakyPan::kInWidth - 1) / 2.0 + 1e-6, ih = (ShakyPan::kInHeight - 1) / 2.0 + 1e-6;
  const M3 m = M3::of(c);
  for (int k = 0; k < 4; ++k) {
    double x, y;
    m.apply(k & 1 ? ow : -ow, k & 2 ? oh : -oh, &x, &y);
    if (!(fabs(x) <= iw && fabs(y) <= ih)) return false;
  }
  return true;
}

// Where the output frame looks, in the reference frame: its centre and the
// angle of its horizontal axis. The corrections of a run belong to frame
// k - delay at call k.
struct View {
  double x, y, roll;
};
inline View viewOf(const ShakyPan &pan, int frame, const fen_Mvec8Real &correction) {
  const M3 v = pan.absolute[frame].inverse() * M3::of(correction);
  View r;
  double x1, y1;
  v.apply(0, 0, &r.x, &r.y);
  v.apply(100, 0, &x1, &y1);
  r.roll = atan2(y1 - r.y, x1 - r.x);
  return r;
}
inline View inputViewOf(const ShakyPan &pan, int frame) {
  fen_Mvec8Real id;
  fen_Mvec8Real_setIdentity(&id);
  return viewOf(pan, frame, id);
}

// Root mean square of the second differences (the jitter; a steady pan has
// none) of x and y together, and of the roll.
struct Jitter {
  double shift, roll;
};
inline Jitter jitterOf(const std::vector<View> &v) {
  double s = 0, r = 0;
  int n = 0;
  for (size_t k = 1; k + 1 < v.size(); ++k, ++n) {
    const double dx = v[k + 1].x - 2 * v[k].x + v[k - 1].x, dy = v[k + 1].y - 2 * v[k].y + v[k - 1].y;
    const double dr = v[k + 1].roll - 2 * v[k].roll + v[k - 1].roll;
    s += dx * dx + dy * dy;
    r += dr * dr;
  }
  return Jitter{sqrt(s / n), sqrt(r / n)};
}

// A constructed facade with the pan's focal length; TrialError's time
// budget is off, so that results depend on the input alone.
struct FacadeFixture : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    ASSERT_EQ(fen_construct_Ravurezu2(&r, &env), FEN_OK);
    fen_Ravurezu2_test_setTimeBudget(&r, 0);
    ASSERT_EQ(fen_Ravurezu2_setFocalLength(&r, ShakyPan::kFocal), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Ravurezu2(&r), FEN_OK);
    EnvFixture::TearDown();
  }
  fen_Ravurezu2 r;
};

}  // namespace ravurezu2_test
