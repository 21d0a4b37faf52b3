// Homography utilities, the global positioner and the common path state.
#include "ravurezu2/fen_ravurezu2_internal.h"
#include "ravurezu2_fixture.h"

namespace ravurezu2_test {
namespace {

const double kF = 500.0;

// The rotation homographies as the tests' own model: landscape
// R = Ry(yaw) Rx(pitch) Rz(roll); portrait R = Rx(yaw) Ry(-pitch) Rz(roll).
M3 modelRotation(double yaw, double pitch, double roll, bool portrait) {
  auto rx = [](double t) { return M3{{1, 0, 0, 0, cos(t), -sin(t), 0, sin(t), cos(t)}}; };
  auto ry = [](double t) { return M3{{cos(t), 0, sin(t), 0, 1, 0, -sin(t), 0, cos(t)}}; };
  auto rz = [](double t) { return M3{{cos(t), -sin(t), 0, sin(t), cos(t), 0, 0, 0, 1}}; };
  const M3 R = portrait ? rx(yaw) * ry(-pitch) * rz(roll) : ry(yaw) * rx(pitch) * rz(roll);
  return homography(R, kF);
}

double maxDiff(const fen_Mvec8Real &a, const M3 &b) {
  double d = 0;
  for (int i = 0; i < 9; ++i) d = fmax(d, fabs(a.m[i] - b.m[i]));
  return d;
}

TEST(Ravurezu2Util, RotationHomographiesMatchTheCameraModel) {
  struct Case {
    double yaw, pitch, roll;
  } cases[] = {{0, 0, 0}, {0.3, -0.2, 0.15}, {-0.5, 0.4, -1.2}, {0.01, 0.02, 3.0}, {1.2, -0.7, -2.9}};
  for (int portrait = 0; portrait < 2; ++portrait) {
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << portrait << " " << c.yaw << " " << c.pitch << " " << c.roll);
      fen_Mvec8Real h;
      ASSERT_EQ(fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(&h, c.yaw, c.pitch, c.roll, kF, portrait), FEN_OK);
      const M3 model = modelRotation(c.yaw, c.pitch, c.roll, portrait);
      // Matrix elements scale with f (shift) and 1/f (perspective).
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(h.m[i], model.m[i], 1e-12 * kF) << i;
      for (double a : h.angle) EXPECT_EQ(a, 0.0);
      // The roll comes back; the shift gives back yaw and pitch.
      double roll = 0, yaw = 0, pitch = 0;
      EXPECT_EQ(fen_Ravurezu2_Util_Mvec8Real_calcRoll(&h, &roll, portrait, kF), FEN_OK);
      EXPECT_NEAR(roll, c.roll, 1e-12);
      EXPECT_EQ(fen_Ravurezu2_Util_Mvec8Real_calcYawPitchFromTrans(&yaw, &pitch, h.m[2] / h.m[8], h.m[5] / h.m[8],
                                                                     kF, portrait),
                FEN_OK);
      EXPECT_NEAR(yaw, c.yaw, 1e-12);
      EXPECT_NEAR(pitch, c.pitch, 1e-12);
    }
  }
}

TEST(Ravurezu2Util, EdgeCases) {
  fen_Mvec8Real id, m;
  fen_Mvec8Real_setIdentity(&id);
  double roll = 1, yaw = 1, pitch = 1;
  for (int portrait = 0; portrait < 2; ++portrait) {
    fen_Ravurezu2_Util_Mvec8Real_calcRoll(&id, &roll, portrait, kF);
    EXPECT_EQ(roll, 0.0);
    // The roll matrix of r gives r back for |r| < pi.
    for (double r : {-3.1, -1.0, -1e-6, 0.5, 2.0, 3.1}) {
      fen_Ravurezu2_Util_Mvec8Real_setRoll(&m, r);
      fen_Ravurezu2_Util_Mvec8Real_calcRoll(&m, &roll, portrait, kF);
      EXPECT_NEAR(roll, r, 1e-14);
    }
    fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(&m, 0, 0, 0, kF, portrait);
    EXPECT_EQ(maxDiff(m, M3::identity()), 0.0);
  }
  // A shift of (f, 0) is a yaw of 45 degrees.
  fen_Ravurezu2_Util_Mvec8Real_calcYawPitchFromTrans(&yaw, &pitch, kF, 0, kF, 0);
  EXPECT_NEAR(yaw, M_PI / 4, 1e-15);
  EXPECT_EQ(pitch, 0.0);
  // A roll that is not finite is reported as 0.
  m = id;
  m.m[3] = NAN;
  fen_Ravurezu2_Util_Mvec8Real_calcRoll(&m, &roll, 0, kF);
  EXPECT_EQ(roll, 0.0);
}

TEST(Ravurezu2Util, Normalize) {
  struct Case {
    double m8;
    fen_Result result;
  } cases[] = {{2.0, FEN_OK}, {1e-16, FEN_OK}, {-1.0, FEN_ERROR}, {0.0, FEN_ERROR}, {5e-17, FEN_ERROR},
               {NAN, FEN_ERROR}, {INFINITY, FEN_ERROR}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.m8);
    fen_Mvec8Real src{{1, 2, 3, 4, 5, 6, 7, 8, c.m8}, {1, 2, 3}}, dst;
    EXPECT_EQ(fen_Ravurezu2_Util_Mvec8Real_normalize(&dst, &src), c.result);
    if (c.result == FEN_OK) {
      for (int i = 0; i < 8; ++i) EXPECT_EQ(dst.m[i], (i + 1) * (1.0 / c.m8));
      EXPECT_EQ(dst.m[8], 1.0);
    } else {
      EXPECT_EQ(maxDiff(dst, M3::identity()), 0.0);
    }
    // In place.
    EXPECT_EQ(fen_Ravurezu2_Util_Mvec8Real_normalize(&src, &src), c.result);
    EXPECT_EQ(memcmp(&src, &dst, sizeof(src)), 0);
  }
}

TEST(Ravurezu2Util, CroppingMargin) {
  const fen_RectFloat64 in{-319.5, -179.5, 319.5, 179.5};
  fen_Mvec8Real m;
  fen_RectFloat64 margin;
  fen_Mvec8Real_setIdentity(&m);
  // Equal rectangles: the last column and row are one pixel in.
  EXPECT_EQ(fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(&m, &in, &in, &margin), FEN_OK);
  EXPECT_EQ(margin.left, 0.0);
  EXPECT_EQ(margin.top, 0.0);
  EXPECT_EQ(margin.right, 1.0);
  EXPECT_EQ(margin.bottom, 1.0);
  // A crop shifted right and up: the smallest margin per side of its corners.
  const fen_RectFloat64 out{-255.5, -143.5, 255.5, 143.5};
  m.m[2] = 70;
  m.m[5] = -40;
  fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(&m, &in, &out, &margin);
  EXPECT_EQ(margin.left, 134.0);
  EXPECT_EQ(margin.right, -5.0);
  EXPECT_EQ(margin.top, -4.0);
  EXPECT_EQ(margin.bottom, 77.0);
  // Rotated: each side takes its worse corner.
  fen_Ravurezu2_Util_Mvec8Real_setRoll(&m, 0.1);
  fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(&m, &in, &out, &margin);
  const M3 r = M3::of(m);
  double x0, y0, x1, y1, x2, y2, x3, y3;
  r.apply(out.left, out.top, &x0, &y0);
  r.apply(out.right - 1, out.top, &x1, &y1);
  r.apply(out.left, out.bottom - 1, &x2, &y2);
  r.apply(out.right - 1, out.bottom - 1, &x3, &y3);
  EXPECT_NEAR(margin.left, fmin(x0, x2) - in.left, 1e-9);
  EXPECT_NEAR(margin.right, in.right - fmax(x1, x3), 1e-9);
  EXPECT_NEAR(margin.top, fmin(y0, y1) - in.top, 1e-9);
  EXPECT_NEAR(margin.bottom, in.bottom - fmax(y2, y3), 1e-9);
  // A broken mapping never looks inside.
  m.m[8] = NAN;
  fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(&m, &in, &out, &margin);
  EXPECT_FALSE(margin.left >= 0 || margin.right >= 0 || margin.top >= 0 || margin.bottom >= 0);
}

// ---- global positioner ----

struct Positioner : ::testing::Test {
  void SetUp() override { fen_Ravurezu2_GlobalPositioner_init(&gp, kF); }
  void feed(double x, double y, double z, int times = 1) {
    const double v[3] = {x, y, z};
    for (int i = 0; i < times; ++i) fen_Ravurezu2_GlobalPositioner_process(&gp, v);
  }
  // Gravity in the image plane at angle a from the device's own down
  // direction of orientation 0, tilted out of the plane by elev.
  void feedAngle(double a, double elev = 0.0, int times = 1) {
    // a = pi - atan2(x, y): x = sin(pi - a) = sin a, y = cos(pi - a) = -cos a.
    feed(sin(a) * cos(elev), -cos(a) * cos(elev), sin(elev), times);
  }
  fen_Ravurezu2_GlobalPositioner gp;
};

TEST_F(Positioner, FirstFrameIsTheReference) {
  EXPECT_EQ(gp.roll_tolerance, M_PI / 12);
  EXPECT_EQ(gp.tilt_tolerance, kF / 12);
  feedAngle(0.05, 0.1);
  EXPECT_EQ(gp.is_roll_set, 1);
  EXPECT_EQ(gp.is_ty_set, 1);
  EXPECT_EQ(gp.is_tx_set, 0);
  EXPECT_EQ(gp.roll, 0.0);
  EXPECT_EQ(gp.ty, 0.0);
  EXPECT_EQ(gp.orientation, 0);
  // A small change drifts the held values by 1/64 and reports the rest.
  feedAngle(0.05 + 0.1, 0.1 + 0.02);
  EXPECT_NEAR(gp.roll, 0.1 * 63 / 64, 1e-12);
  const double t1 = kF * tan(0.1), t2 = kF * tan(0.12);
  EXPECT_NEAR(gp.ty, (t2 - t1) * 63 / 64, 1e-9);
  EXPECT_EQ(gp.is_roll_set, 1);
}

TEST_F(Positioner, RollStepRestartsTheHorizon) {
  feedAngle(0.0, 0.0, 5);
  feedAngle(0.3);  // beyond 15 degrees
  EXPECT_EQ(gp.roll, 0.0);
  EXPECT_EQ(gp.is_roll_set, 0);
  feedAngle(0.3, 0.0, 30);
  EXPECT_EQ(gp.is_roll_set, 0) << "30 frames of a new hold are not yet stable";
  feedAngle(0.3);
  EXPECT_EQ(gp.is_roll_set, 1);
}

TEST_F(Positioner, SteepGravityRestartsBothHolds) {
  feedAngle(0.0, 0.0, 3);
  feedAngle(0.0, 0.9);  // more than 45 degrees out of the image plane
  EXPECT_EQ(gp.is_roll_set, 0);
  EXPECT_EQ(gp.is_ty_set, 0);
  EXPECT_EQ(gp.roll_count, 1);
  EXPECT_EQ(gp.tilt_count, 1);
}

TEST_F(Positioner, OrientationPicksTheTiltAxis) {
  struct Case {
    double a;
    int orientation;
    bool on_x;
    double sign;
  } cases[] = {{0.0, 0, false, 1}, {M_PI / 2, 1, true, -1}, {M_PI, 2, false, -1}, {3 * M_PI / 2, 3, true, 1},
               {M_PI / 4 + 0.01, 1, true, -1}, {-M_PI / 4 + 0.01, 0, false, 1}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.a);
    fen_Ravurezu2_GlobalPositioner_init(&gp, kF);
    feedAngle(c.a, 0.1);
    feedAngle(c.a, 0.12);
    EXPECT_EQ(gp.orientation, c.orientation);
    const double d = (kF * tan(0.12) - kF * tan(0.1)) * 63 / 64;
    EXPECT_NEAR(c.on_x ? gp.tx : gp.ty, c.sign * d, 1e-9);
    EXPECT_EQ(gp.is_tx_set, c.on_x ? 1 : 0);
    EXPECT_EQ(gp.is_ty_set, c.on_x ? 0 : 1);
  }
  // A change of orientation restarts the tilt hold only.
  fen_Ravurezu2_GlobalPositioner_init(&gp, kF);
  feedAngle(0.0, 0.1, 3);
  feedAngle(M_PI / 2, 0.1);
  EXPECT_EQ(gp.is_tx_set, 0);
  EXPECT_EQ(gp.tilt_count, 1);
}

// ---- common path state ----

// Records what a callback was asked and answers with a fixed share of the
// position.
struct Probe {
  double share = 0.0;
  int calls = 0;
  double last_src = 0, last_pos = 0, last_global = 0;
  int last_global_set = 0;
  bool with_dst = false;
};
fen_Result probeFilter(void *p, double *p_dst, double src, double pos, fen_Int32 is_set, double global_pos) {
  Probe *pr = static_cast<Probe *>(p);
  pr->calls++;
  pr->last_src = src;
  pr->last_pos = pos;
  pr->last_global = global_pos;
  pr->last_global_set = is_set;
  pr->with_dst = p_dst != nullptr;
  if (p_dst != nullptr) *p_dst = pr->share * pos;
  return FEN_OK;
}

struct Common : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    memset(&c, 0, sizeof(c));  // construct reads is_switching
    ASSERT_EQ(fen_construct_Ravurezu2_Common(&c, &env), FEN_OK);
    c.f_len = kF;
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Ravurezu2_Common(&c), FEN_OK);
    EnvFixture::TearDown();
  }
  void init(int delay, int in_w = 640, int in_h = 360, int out_w = 512, int out_h = 288) {
    c.delay_num = delay;
    ASSERT_EQ(fen_Ravurezu2_Common_init(&c, in_w, in_h, out_w, out_h, 8), FEN_OK);
  }
  fen_Result frame(const M3 &motion) {
    const fen_Mvec8Real m = motion.toMvec();
    fen_Result ret = fen_Ravurezu2_Common_addMvec8Real(&c, &m);
    return ret | fen_Ravurezu2_Common_deshake(&c, probeFilter, &px, probeFilter, &py, probeFilter, &pr);
  }
  fen_Ravurezu2_Common c;
  Probe px, py, pr;
};

TEST_F(Common, InitBuildsTheDelayLines) {
  init(3);
  EXPECT_EQ(c.a_in_rect.size, 4);
  EXPECT_EQ(c.a_in_polygon.size, 4);
  EXPECT_EQ(c.buffer_mvec.size, 10);  // num_mvec + 2
  EXPECT_EQ(c.in_rect.left, -319.5);
  EXPECT_EQ(c.in_rect.bottom, 179.5);
  EXPECT_EQ(c.out_rect.right, 255.5);
  // Without an output polygon, the output rectangle's corners.
  ASSERT_EQ(c.out_polygon.num_points, 4);
  const double corners[4][2] = {{-255.5, -143.5}, {255.5, -143.5}, {255.5, 143.5}, {-255.5, 143.5}};
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(c.out_polygon.points[i].x, corners[i][0]);
    EXPECT_EQ(c.out_polygon.points[i].y, corners[i][1]);
  }
  EXPECT_EQ(memcmp(&c.out_polygon0, &c.out_polygon, sizeof(c.out_polygon)), 0);
  for (int i = 0; i < c.buffer_mvec.size; ++i) {
    EXPECT_EQ(c.buffer_mvec.p_data[i].inv_zoom, 1.0);
    EXPECT_EQ(maxDiff(c.buffer_mvec.p_data[i].mvec, M3::identity()), 0.0);
  }
  // A delay longer than the algorithm's look-ahead still fits the ring.
  init(20);
  EXPECT_EQ(c.buffer_mvec.size, 22);
  // Bad sizes are refused before anything changes.
  c.delay_num = 2;
  EXPECT_EQ(fen_Ravurezu2_Common_init(&c, 0, 360, 512, 288, 8), FEN_ERROR_PARAM);
  EXPECT_EQ(c.buffer_mvec.size, 22);
}

TEST_F(Common, DelayZeroCorrectsTheNewestFrame) {
  init(0);
  EXPECT_EQ(c.a_in_rect.size, 1);
  const M3 m = modelRotation(0.02, -0.01, 0.005, false);
  ASSERT_EQ(frame(m), FEN_OK);
  // Nothing followed: the correction is the motion itself (a rotation).
  EXPECT_LT(maxDiff(c.mvec, m), 1e-9);
  EXPECT_EQ(px.calls, 1);
  EXPECT_TRUE(px.with_dst);
}

TEST_F(Common, LockedPathAndFollowedMotion) {
  init(2);
  const M3 m1 = modelRotation(0.01, 0.0, 0.0, false), m2 = modelRotation(0.0, 0.02, 0.0, false);
  ASSERT_EQ(frame(m1), FEN_OK);
  ASSERT_EQ(frame(m2), FEN_OK);
  // The delayed frames are the initial identities so far.
  EXPECT_LT(maxDiff(c.mvec, M3::identity()), 1e-12);
  // The newest frame's own motion, seen from the output frame.
  EXPECT_NEAR(py.last_src, m2.m[5] / m2.m[8], 1e-9);
  ASSERT_EQ(frame(M3::identity()), FEN_OK);
  // Now frame 1 leaves the delay line: locked, its motion is the correction.
  EXPECT_LT(maxDiff(c.mvec, m1), 1e-9);
  EXPECT_NEAR(px.last_pos, m1.m[2] / m1.m[8], 1e-9);
  // Following the whole offset brings the crop back to the frame centre
  // (up to what the two rotations of the path do not share).
  px.share = py.share = pr.share = 1.0;
  ASSERT_EQ(frame(M3::identity()), FEN_OK);
  EXPECT_GT(hypot(px.last_pos, py.last_pos), 10.0);
  EXPECT_LT(hypot(c.mvec.m[2] / c.mvec.m[8], c.mvec.m[5] / c.mvec.m[8]), 0.2);
  EXPECT_NEAR(c.roll_left, 0.0, 1e-12);
  EXPECT_EQ(c.count, 4);
  // Preprocessing only feeds the filters.
  const fen_Mvec8Real before = c.mvec;
  ASSERT_EQ(fen_Ravurezu2_Common_deshakePreprocess(&c, probeFilter, &px, probeFilter, &py, probeFilter, &pr), FEN_OK);
  EXPECT_FALSE(px.with_dst);
  EXPECT_EQ(memcmp(&before, &c.mvec, sizeof(before)), 0);
}

TEST_F(Common, RotationFormDropsScaleAndShear) {
  init(1);
  const M3 skewed{{1.1, 0.05, 12.0, -0.02, 0.95, -7.0, 1e-5, -2e-5, 1.0}};
  const fen_Mvec8Real m = skewed.toMvec();
  ASSERT_EQ(fen_Ravurezu2_Common_addMvec8RealForNoStabilization(&c, &m), FEN_OK);
  const fen_Mvec8Real r = fen_ring::at(&c.buffer_mvec, 1)->mvec_no_stab;
  // K^-1 R K is orthonormal, the shift is kept.
  const M3 K{{kF, 0, 0, 0, kF, 0, 0, 0, 1}}, Ki{{1 / kF, 0, 0, 0, 1 / kF, 0, 0, 0, 1}};
  M3 rot = Ki * M3::of(r) * K;
  for (double &v : rot.m) v /= rot.m[8] / fabs(rot.m[8]) * sqrt(rot.m[2] * rot.m[2] + rot.m[5] * rot.m[5] + rot.m[8] * rot.m[8]);
  const M3 rrt = rot * rot.transposed();
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rrt.m[i], M3::identity().m[i], 1e-12);
  EXPECT_NEAR(r.m[2] / r.m[8], 12.0, 1e-9);
  EXPECT_NEAR(r.m[5] / r.m[8], -7.0, 1e-9);
}

TEST_F(Common, ZoomScalesTheOutputWhenItsFrameLeaves) {
  init(3);
  for (int k = 0; k < 8; ++k) {
    c.zoom_ratio = k == 2 ? 2.0 : 1.0;
    ASSERT_EQ(frame(M3::identity()), FEN_OK);
    const double expected = k == 2 + 3 ? 0.5 : 1.0;
    EXPECT_EQ(c.out_rect.right, 255.5 * expected) << k;
    EXPECT_EQ(c.out_polygon.points[2].y, 143.5 * expected) << k;
    EXPECT_EQ(c.out_rect0.right, 255.5);
  }
}

TEST_F(Common, InputAreaComesFromTheDelayLine) {
  init(2);
  for (int k = 0; k < 5; ++k) {
    const fen_RectFloat64 r{-100.0 - k, -50, 100, 50};
    ASSERT_EQ(fen_Ravurezu2_Common_addInputRect(&c, &r), FEN_OK);
    ASSERT_EQ(frame(M3::identity()), FEN_OK);
    // The rectangle of two frames earlier; before that the full frame.
    EXPECT_EQ(c.in_rect.left, k >= 2 ? -100.0 - (k - 2) : -319.5) << k;
  }
  fen_Ravurezu2_Polygon bad{};
  bad.num_points = 33;
  EXPECT_EQ(fen_Ravurezu2_Common_addInputPolygon(&c, &bad), FEN_ERROR_PARAM);
  bad.num_points = -1;
  EXPECT_EQ(fen_Ravurezu2_Common_addInputPolygon(&c, &bad), FEN_ERROR_PARAM);
}

TEST_F(Common, OperationsBeforeInitAreRefused) {
  fen_Mvec8Real m;
  fen_Mvec8Real_setIdentity(&m);
  const fen_RectFloat64 r{};
  EXPECT_EQ(fen_Ravurezu2_Common_addMvec8Real(&c, &m), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Ravurezu2_Common_addInputRect(&c, &r), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Ravurezu2_Common_addFrameCenter(&c, 0, 0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Ravurezu2_Common_deshake(&c, probeFilter, &px, probeFilter, &py, probeFilter, &pr), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Ravurezu2_Common_confine(&c, 0.1), FEN_ERROR_STATE);
}

// Winding number of a closed polygon around (px, py): the tests' own
// point-in-polygon.
bool windingInside(const fen_Ravurezu2_Polygon &p, double px, double py) {
  int w = 0;
  for (int j = 0; j < p.num_points; ++j) {
    const fen_Ravurezu2_Point a = p.points[j], b = p.points[(j + 1) % p.num_points];
    const double cross = (b.x - a.x) * (py - a.y) - (px - a.x) * (b.y - a.y);
    if (a.y <= py) {
      if (b.y > py && cross > 0) ++w;
    } else if (b.y <= py && cross < 0) {
      --w;
    }
  }
  return w != 0;
}

TEST_F(Common, ConfinementAgreesWithAWindingNumber) {
  init(0);
  Lcg rnd(7);
  fen_Mvec8Real_setIdentity(&c.mvec);
  for (int trial = 0; trial < 40; ++trial) {
    // A star-shaped input polygon (concave as often as not) and one output
    // point: confined exactly when the point is inside.
    fen_Ravurezu2_Polygon in{};
    in.num_points = 3 + trial % 30;
    for (int i = 0; i < in.num_points; ++i) {
      const double a = 2 * M_PI * i / in.num_points, r = 125 + 75 * rnd.next();
      in.points[i] = {r * cos(a), r * sin(a)};
    }
    c.in_polygon = in;
    c.out_polygon.num_points = 1;
    for (int k = 0; k < 50; ++k) {
      const double px = 200 * rnd.next(), py = 200 * rnd.next();
      c.out_polygon.points[0] = {px, py};
      fen_Int32 flag = -1;
      ASSERT_EQ(fen_Ravurezu2_Common_isConfined(&c, &flag), FEN_OK);
      EXPECT_EQ(flag, windingInside(in, px, py) ? 1 : 0) << trial << " " << px << " " << py;
    }
  }
  // An output area around a notch of the input area is not confined even
  // though all its corners are inside: an input corner lies within it.
  fen_Ravurezu2_Polygon notch{};
  const double pts[6][2] = {{-100, -100}, {100, -100}, {100, 100}, {0, 0}, {-100, 100}, {-100, -100}};
  notch.num_points = 5;
  for (int i = 0; i < 5; ++i) notch.points[i] = {pts[i][0], pts[i][1]};
  c.in_polygon = notch;
  c.out_polygon.num_points = 4;
  c.out_polygon.points[0] = {-20, -50};
  c.out_polygon.points[1] = {20, -50};
  c.out_polygon.points[2] = {20, 20};
  c.out_polygon.points[3] = {-20, 20};
  fen_Int32 flag = -1;
  fen_Ravurezu2_Common_isConfined(&c, &flag);
  EXPECT_EQ(flag, 0);
  c.out_polygon.points[2] = {20, -30};
  c.out_polygon.points[3] = {-20, -30};
  fen_Ravurezu2_Common_isConfined(&c, &flag);
  EXPECT_EQ(flag, 1);
}

// The usable area of a barrel-distorted frame, in distortion-free space,
// bulges out at the corners: its edges are concave. A crop whose corners
// all lie inside it can still reach past the middle of an edge, where an
// input vertex then falls inside the crop.
TEST_F(Common, ConfinementOfABarrelDistortedFrameSeesTheDippedEdge) {
  init(0);
  fen_Mvec8Real_setIdentity(&c.mvec);
  // The 320 x 240 frame's border, 4 points per edge from each corner,
  // undistorted by r_u = r_d (1 + k r_d^2).
  const double k = 1e-5, hw = 160, hh = 120;
  const double corners[5][2] = {{-hw, -hh}, {hw, -hh}, {hw, hh}, {-hw, hh}, {-hw, -hh}};
  fen_Ravurezu2_Polygon in{};
  for (int e = 0; e < 4; ++e)
    for (int q = 0; q < 4; ++q) {
      const double x = corners[e][0] + (corners[e + 1][0] - corners[e][0]) * q / 4;
      const double y = corners[e][1] + (corners[e + 1][1] - corners[e][1]) * q / 4;
      const double s = 1 + k * (x * x + y * y);
      in.points[in.num_points++] = {x * s, y * s};
    }
  c.in_polygon = in;
  const double top_middle = -in.points[2].y;  // the top edge's dip: 137.28
  struct Case {
    double half_w, half_h;
    fen_Int32 confined;
  } cases[] = {{150, top_middle + 4, 0}, {150, top_middle - 1, 1}};
  for (const Case &cs : cases) {
    SCOPED_TRACE(cs.half_h);
    const double rx[4] = {-cs.half_w, cs.half_w, cs.half_w, -cs.half_w}, ry[4] = {-cs.half_h, -cs.half_h, cs.half_h, cs.half_h};
    c.out_polygon.num_points = 4;
    for (int i = 0; i < 4; ++i) {
      c.out_polygon.points[i] = {rx[i], ry[i]};
      ASSERT_TRUE(windingInside(in, rx[i], ry[i])) << "corner " << i;  // every crop corner is inside
    }
    bool vertex_inside = false;
    for (int i = 0; i < in.num_points; ++i)
      vertex_inside = vertex_inside || windingInside(c.out_polygon, in.points[i].x, in.points[i].y);
    ASSERT_EQ(vertex_inside, cs.confined == 0);
    fen_Int32 flag = -1;
    ASSERT_EQ(fen_Ravurezu2_Common_isConfined(&c, &flag), FEN_OK);
    EXPECT_EQ(flag, cs.confined);
  }
}

TEST_F(Common, ConfinePullsBackOrFallsBackToTheIdentity) {
  init(0);
  ASSERT_EQ(frame(M3::identity()), FEN_OK);
  // A crop far outside: pulled back towards the unstabilised correction.
  fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(&c.mvec, 0.3, 0.0, 0.05, kF, 0);
  c.failure_code = 0;
  ASSERT_EQ(fen_Ravurezu2_Common_confine(&c, 0.1), FEN_OK);
  fen_Int32 flag = 0;
  fen_Ravurezu2_Common_isConfined(&c, &flag);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(c.failure_code, FEN_RAVUREZU2_FAILURE_CONFINED);
  EXPECT_GT(c.mvec.m[2] / c.mvec.m[8], 20.0) << "pulled only as far as needed";
  // Even the unstabilised correction does not fit: the identity, bits 0 and 2.
  c.failure_code = 0;
  fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(&c.mvec, 0.3, 0.0, 0.0, kF, 0);
  fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(&fen_ring::at(&c.buffer_mvec, 0)->mvec_no_stab, 0.25, 0, 0, kF, 0);
  ASSERT_EQ(fen_Ravurezu2_Common_confine(&c, 0.1), FEN_OK);
  EXPECT_EQ(maxDiff(c.mvec, M3::identity()), 0.0);
  EXPECT_EQ(c.failure_code, 5);
  // A correction that fits is left alone.
  c.failure_code = 0;
  fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(&c.mvec, 0.05, 0.02, 0.01, kF, 0);
  const fen_Mvec8Real fits = c.mvec;
  ASSERT_EQ(fen_Ravurezu2_Common_confine(&c, 0.1), FEN_OK);
  EXPECT_EQ(memcmp(&fits, &c.mvec, sizeof(fits)), 0);
  EXPECT_EQ(c.failure_code, 0);
}

TEST_F(Common, GlobalPositionerRunsOnceTheDelayLineIsFull) {
  init(2);
  const double down[3] = {0.0, -1.0, 0.0};
  for (int k = 0; k < 4; ++k) {
    ASSERT_EQ(fen_Ravurezu2_Common_addReferenceVector(&c, down), FEN_OK);
    ASSERT_EQ(frame(M3::identity()), FEN_OK);
    EXPECT_EQ(c.global_pos.num_frames, k >= 2 ? k - 1 : 0) << k;
  }
  // The output frame carries what the positioner reported, and the filters
  // get the negated deviation with the flag.
  EXPECT_EQ(c.is_roll_global_pos_set, 1);
  EXPECT_EQ(fen_ring::at(&c.buffer_mvec, -2)->global_pos.is_roll_set, 1);
  EXPECT_EQ(pr.last_global_set, 1);
  EXPECT_EQ(c.is_portrait, 0);
}

}  // namespace
}  // namespace ravurezu2_test
