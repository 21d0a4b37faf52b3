// MidRange, Expr, UltraZoom, PositionChecker and Tripod, and the facade's
// settings, sizes and errors.
#include "fen_raw_double.h"
#include "ravurezu2_fixture.h"

namespace ravurezu2_test {
namespace {

// ---- MidRange filter against a model written from its description ----

struct MidRangeModel {
  int delay = 0, num = 0, size = 32, head = 0, num_stddev = 0;
  double gain = 0, margin = 1, decay = 1, hold_decay = 0, prev = 0, held = 0, stddev = 0;
  bool bypass = false, pull = false;
  std::vector<double> ring = std::vector<double>(32, 0.0);

  double at(int back) const { return ring[((head - back) % size + size) % size]; }
  double step(double src, double pos) {
    ring[head] = src;
    double out;
    if (bypass) {
      out = at(delay);
      head = (head + 1) % size;
    } else {
      double c = 0;
      if (num > 0) {
        double hi = -1e10, lo = 1e10, w = 1;
        for (int k = 0; k < num; ++k, w *= decay) {
          hi = std::max(hi, at(k) * w);
          lo = std::min(lo, at(k) * w);
        }
        c = (hi + lo) / 2;
      }
      held = std::max(fabs(c), held * hold_decay);
      const double t = fabs(pos / margin);
      const double e = (fen_RawDouble_exp(gain * t) - 1) * fabs(held / margin);
      out = (c * t / 3 + e * pos) / std::max(e + t, 1e-6);
      if (pull) out += (pos - out) * 0.03125;
      head = (head + 1) % size;
      out = (out + prev) / 2;
    }
    prev = out;
    double sum = 0, sum2 = 0;
    for (int k = 0; k < num_stddev; ++k) sum += at(k);
    for (int k = 0; k < num_stddev; ++k) sum2 += (at(k) - sum / num_stddev) * (at(k) - sum / num_stddev);
    stddev = fen_RawDouble_sqrt(sum2 / num_stddev);
    return out;
  }
};

struct Algorithms : FacadeFixture {
  fen_Result init(fen_Int32 alg, fen_Int32 delay, int in_w = ShakyPan::kInWidth, int in_h = ShakyPan::kInHeight,
                  int out_w = ShakyPan::kOutWidth, int out_h = ShakyPan::kOutHeight) {
    return fen_Ravurezu2_init(&r, in_w, in_h, out_w, out_h, alg, delay);
  }
  // A steady turn of `yaw` radians per frame.
  fen_Result turn(double yaw, Output *o, double pitch = 0.0) {
    const fen_Mvec8Real m = homography(rotation(yaw, pitch, 0), ShakyPan::kFocal).toMvec();
    return feedFrame(&r, &m, o);
  }
};

TEST_F(Algorithms, MidRangeFilterMatchesItsModel) {
  fen_Ravurezu2_MidRange_Filter f;
  ASSERT_EQ(fen_construct_Ravurezu2_MidRange_Filter(&f, &env), FEN_OK);
  f.delay = 5;
  ASSERT_EQ(fen_Ravurezu2_MidRange_Filter_init(&f, 192.0), FEN_OK);
  MidRangeModel m;
  m.delay = 5;
  m.margin = 192.0;
  f.num = m.num = 10;
  f.gain = m.gain = 1.775;
  f.decay = m.decay = 0.9;
  f.hold_decay = m.hold_decay = 0.95;
  f.num_stddev = m.num_stddev = 40;  // more than the ring: samples count again
  Lcg rnd(99);
  double pos = 0;
  for (int k = 0; k < 400; ++k) {
    f.is_bypass = m.bypass = (k / 50) % 3 == 1;
    f.is_pull = m.pull = (k / 70) % 2 == 1;
    const double src = 40 * rnd.next();
    pos = k % 97 == 0 ? 0.0 : pos + src;  // exactly 0 now and then
    double out = NAN;
    ASSERT_EQ(fen_Ravurezu2_MidRange_Filter_process(&f, &out, src, pos, 0, 0), FEN_OK);
    const double expected = m.step(src, pos);
    ASSERT_EQ(out, expected) << k;
    ASSERT_EQ(f.stddev, m.stddev) << k;
    ASSERT_EQ(f.held, m.held) << k;
  }
  EXPECT_EQ(fen_destruct_Ravurezu2_MidRange_Filter(&f), FEN_OK);
}

TEST_F(Algorithms, MidRangeParameters) {
  struct Case {
    double fps;
    fen_Int32 level;
    fen_Int32 shift_window, roll_window, num_stddev;
    double gain, decay, roll_hold_decay;
  } cases[] = {
      {30, 4, 10, 4, 16, 1.775, 0.9, 0.95},   {60, 4, 20, 8, 32, 0.8875, 0.95, 0.975},
      {30, 0, 9, 4, 16, 1.8, 0.9, 0.95},      {30, 7, 11, 5, 16, 1.7, 0.9, 0.95},
      {29.97, 6, 10, 4, 15, 1.725 * 30 / 29.97, 1 - 3 / 29.97, 1 - 1.5 / 29.97},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.fps << " fps, level " << c.level);
    ASSERT_EQ(fen_Ravurezu2_setFrameRate(&r, c.fps), FEN_OK);
    ASSERT_EQ(fen_Ravurezu2_setFixLevel(&r, c.level), FEN_OK);
    ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 4, 2304, 1296, 1920, 1080), FEN_OK);
    const fen_Ravurezu2_MidRange &e = r.engine.mid_range;
    EXPECT_EQ(e.filter_x.num, c.shift_window);
    EXPECT_EQ(e.filter_y.num, c.shift_window);
    EXPECT_EQ(e.filter_z.num, c.roll_window);
    EXPECT_EQ(e.filter_x.num_stddev, c.num_stddev);
    EXPECT_DOUBLE_EQ(e.filter_x.gain, c.gain);
    EXPECT_DOUBLE_EQ(e.filter_z.decay, c.decay);
    EXPECT_EQ(e.filter_x.hold_decay, 0.0);
    EXPECT_DOUBLE_EQ(e.filter_z.hold_decay, c.roll_hold_decay);
    EXPECT_EQ(e.filter_x.margin, 192.0);
    EXPECT_EQ(e.filter_z.margin, FEN_RAW_DOUBLE_PI / 16);
  }
  // A portrait crop takes the margin from the heights.
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 4, 1200, 2304, 1080, 1920), FEN_OK);
  EXPECT_EQ(r.engine.mid_range.filter_y.margin, 192.0);
}

TEST_F(Algorithms, MidRangePassesTheMotionThroughWhileStill) {
  Output o;
  for (fen_Int32 level : {0, 7}) {
    SCOPED_TRACE(level);
    ASSERT_EQ(fen_Ravurezu2_setNoMovementLevel(&r, level), FEN_OK);
    ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 3), FEN_OK);
    // 0.01 rad/s at 30 fps and f = 500: 1/6 pixel per frame.
    EXPECT_DOUBLE_EQ(r.engine.mid_range.threshold_x, level == 7 ? 0.01 * 500 / 30 : 0.0);
    bool bypassed = false;
    for (int k = 0; k < 40; ++k) {
      ASSERT_EQ(turn(k % 2 ? 1e-5 : -1e-5, &o), FEN_OK);
      bypassed |= r.engine.mid_range.filter_x.is_bypass != 0;
    }
    EXPECT_EQ(bypassed, level == 7);
  }
  // Without a motion: the current correction, the filters untouched.
  const fen_Ravurezu2_MidRange before = r.engine.mid_range;
  const std::vector<double> ring(before.filter_x.p_ring, before.filter_x.p_ring + before.filter_x.size);
  fen_Mvec8Real out;
  ASSERT_EQ(fen_Ravurezu2_deshake(&r, &out, nullptr), FEN_OK);
  EXPECT_EQ(memcmp(&out, &before.common.mvec, sizeof(out)), 0);
  EXPECT_EQ(memcmp(&before, &r.engine.mid_range, sizeof(before)), 0);
  EXPECT_TRUE(std::equal(ring.begin(), ring.end(), r.engine.mid_range.filter_x.p_ring));
}

TEST_F(Algorithms, ExprLocksAfterNineQuietFramesAndUnlocksAtTheMargin) {
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_EXPR, 2), FEN_OK);
  const fen_Ravurezu2_Expr &e = r.engine.expr;
  EXPECT_EQ(e.filter_x.is_locked, 1);
  Output o;
  int unlocks = 0, locks = 0;
  fen_Int32 was_locked = 1;
  // A pan drives the locked view to the edge; then the camera stops.
  for (int k = 0; k < 150; ++k) {
    ASSERT_EQ(turn(k < 60 ? 0.004 : 0.0, &o), FEN_OK);
    if (was_locked && !e.filter_x.is_locked) {
      ++unlocks;
      EXPECT_EQ(e.quiet_count, 0);
    }
    if (!was_locked && e.filter_x.is_locked) {
      ++locks;
      EXPECT_EQ(e.quiet_count, 9) << "locks on the ninth quiet frame";
    }
    was_locked = e.filter_x.is_locked;
    EXPECT_EQ(e.filter_y.is_locked, e.filter_x.is_locked);
    EXPECT_TRUE(isInsideFrame(o.correction)) << k;
  }
  EXPECT_GE(unlocks, 1);
  EXPECT_GE(locks, 1);
  EXPECT_EQ(e.filter_x.is_locked, 1);
}

TEST_F(Algorithms, UltraZoomLocksWhileTheShiftIsSmall) {
  const double f = 1500.0;
  ASSERT_EQ(fen_Ravurezu2_setFixLevel(&r, 0), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_setFocalLength(&r, f), FEN_OK);
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_ULTRA_ZOOM, 0, 2304, 1296, 1920, 1080), FEN_OK);
  const fen_Ravurezu2_UltraZoom &u = r.engine.ultra_zoom;
  EXPECT_EQ(u.prev_shift, 1e100);
  Output o;
  ASSERT_EQ(turn(0.0, &o), FEN_OK);
  EXPECT_EQ(u.lock_threshold, 119.9375);
  // A steady pan: the locked view drifts until its shift reaches the
  // threshold, then holds there.
  const double step = f * tan(0.002);
  double largest = 0;
  for (int k = 0; k < 120; ++k) {
    const fen_Mvec8Real m = homography(rotation(0.002, 0, 0), f).toMvec();
    ASSERT_EQ(feedFrame(&r, &m, &o), FEN_OK);
    EXPECT_EQ(o.failure_code, 0);
    const double s = hypot(o.correction.m[2] / o.correction.m[8], o.correction.m[5] / o.correction.m[8]);
    largest = std::max(largest, s);
  }
  EXPECT_LT(largest, 119.9375 + 0.01);
  EXPECT_GT(largest, 119.9375 - 2 * step);
  EXPECT_EQ(u.frames, 121);
}

TEST_F(Algorithms, PositionCheckerKeepsTheFrameCentre) {
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_POSITION_CHECKER, 4), FEN_OK);
  ShakyPan pan;
  pan.build(60);
  for (int k = 0; k < 60; ++k) {
    const fen_Mvec8Real m = pan.motion(k).toMvec();
    Output o;
    ASSERT_EQ(fen_Ravurezu2_addFrameCenter(&r, 20.0, -10.0), FEN_OK);
    const fen_Mvec8Real &c = o.correction;
    ASSERT_EQ(fen_Ravurezu2_deshake(&r, &o.correction, &m), FEN_OK);
    if (k < 5) continue;  // frames before the first centre reach the output
    // Up to what the rotations of the path do not share.
    double x, y;
    M3::of(c).apply(0, 0, &x, &y);
    EXPECT_NEAR(x, 20.0, 0.05) << k;
    EXPECT_NEAR(y, -10.0, 0.05) << k;
  }
  // A null motion extrapolates a frame.
  const fen_Int64 count = r.engine.common.count;
  fen_Mvec8Real out;
  ASSERT_EQ(fen_Ravurezu2_deshake(&r, &out, nullptr), FEN_OK);
  EXPECT_EQ(r.engine.common.count, count + 1);
}

TEST_F(Algorithms, TripodNeverPullsTheCropBack) {
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_TRIPOD, 3), FEN_OK);
  Output o;
  bool left = false;
  for (int k = 0; k < 60; ++k) {
    ASSERT_EQ(turn(0.01, &o), FEN_OK);
    left |= !isInsideFrame(o.correction);
    EXPECT_EQ(o.failure_code, 0);
  }
  EXPECT_TRUE(left);
}

// ---- facade ----

TEST_F(Algorithms, BufferSizes) {
  const fen_Int32 common = sizeof(fen_RectFloat64) + sizeof(fen_Ravurezu2_Polygon) +
                           sizeof(fen_Ravurezu2_Common_FrameData);
  EXPECT_EQ(fen_Ravurezu2_Common_getBufferSize(32), 32 * common + 65536);
  EXPECT_EQ(fen_Ravurezu2_MidRange_getBufferSize(20), 3 * 16640 + fen_Ravurezu2_Common_getBufferSize(32) + 16384);
  EXPECT_EQ(fen_Ravurezu2_Expr_getBufferSize(20), fen_Ravurezu2_Common_getBufferSize(32) + 16384);
  EXPECT_EQ(fen_Ravurezu2_UltraZoom_getBufferSize(20), fen_Ravurezu2_Common_getBufferSize(32) + 16384);
  EXPECT_EQ(fen_Ravurezu2_Tripod_getBufferSize(20), fen_Ravurezu2_Common_getBufferSize(32) + 16384);
  EXPECT_EQ(fen_Ravurezu2_PositionChecker_getBufferSize(20), fen_Ravurezu2_Common_getBufferSize(64) + 16384);
  EXPECT_EQ(fen_Ravurezu2_TrialError_Filter_getBufferSize(128), 8 * 128 + 16456);
  EXPECT_EQ(fen_Ravurezu2_TrialError_Filter_getBufferSize(9), 8 * 65 + 16456);
  // TrialError: the formula plus the candidates' own frame rings.
  const fen_Int32 te = fen_Ravurezu2_TrialError_getBufferSize(128);
  const fen_Int32 formula = 3 * (8 * 128 + 16456) + fen_Ravurezu2_Common_getBufferSize(128 + 127) + 16384;
  EXPECT_EQ(te, formula + (fen_Int32)fen_Heap2_getBlockSize(6 * 257 * sizeof(fen_Ravurezu2_Common_FrameData)));
  const fen_Int32 all = fen_Ravurezu2_getBufferSize(128);
  EXPECT_EQ(all, te);
  for (fen_Int32 (*f)(fen_Int32) : {fen_Ravurezu2_MidRange_getBufferSize, fen_Ravurezu2_Expr_getBufferSize,
                                     fen_Ravurezu2_UltraZoom_getBufferSize, fen_Ravurezu2_Tripod_getBufferSize,
                                     fen_Ravurezu2_PositionChecker_getBufferSize})
    EXPECT_LE(f(128), all);
  EXPECT_GE(fen_Ravurezu2_getBufferSize(0), 16384);
  EXPECT_EQ(fen_Ravurezu2_getBufferSize(-1), 0);
  EXPECT_EQ(fen_Ravurezu2_getBufferSize(FEN_RAVUREZU2_MAX_DELAY + 1), 0);
}

// An arena of exactly the size asked for serves every algorithm and every
// switch between them.
TEST(Ravurezu2Facade, TheSizeAskedForIsEnough) {
  for (fen_Int32 delay : {0, 1, 9, 40, 128, 300}) {
    SCOPED_TRACE(delay);
    const fen_Uint32 bytes = fen_Ravurezu2_getBufferSize(delay) + FEN_HEAP2_RANGE_OVERHEAD;
    std::vector<uint8_t> buf(bytes);
    fen_Env env;
    ASSERT_EQ(fen_construct_Env(&env, buf.data(), bytes), FEN_OK);
    auto r = std::make_unique<fen_Ravurezu2>();
    ASSERT_EQ(fen_construct_Ravurezu2(r.get(), &env), FEN_OK);
    fen_Ravurezu2_test_setTimeBudget(r.get(), 0);
    ShakyPan pan;
    pan.build(8);
    for (fen_Int32 first = 0; first < FEN_RAVUREZU2_NUM_ALG_TYPES; ++first) {
      ASSERT_EQ(fen_Ravurezu2_init(r.get(), 640, 360, 512, 288, first, delay), FEN_OK) << first;
      for (fen_Int32 next = 0; next < FEN_RAVUREZU2_NUM_ALG_TYPES; ++next) {
        ASSERT_EQ(fen_Ravurezu2_setAlgorithm(r.get(), (first + next) % FEN_RAVUREZU2_NUM_ALG_TYPES), FEN_OK);
        for (int k = 0; k < 3; ++k) {
          const fen_Mvec8Real m = pan.motion(k + 1).toMvec();
          Output o;
          ASSERT_EQ(feedFrame(r.get(), &m, &o), FEN_OK) << first << " " << next;
        }
      }
    }
    EXPECT_EQ(fen_destruct_Ravurezu2(r.get()), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
}

TEST_F(Algorithms, RefusedInputs) {
  fen_Mvec8Real m, out;
  fen_Mvec8Real_setIdentity(&m);
  fen_Ravurezu2_Polygon poly{};
  const fen_RectFloat64 rect{};
  // Before init.
  EXPECT_EQ(fen_Ravurezu2_setAlgorithm(&r, 1), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Ravurezu2_deshake(&r, &out, &m), FEN_ERROR_STATE);
  EXPECT_EQ(fen_Ravurezu2_addInputRect(&r, &rect), FEN_ERROR_STATE);
  fen_Int32 code = -1;
  EXPECT_EQ(fen_Ravurezu2_getFailureCode(&r, &code), FEN_OK);
  EXPECT_EQ(code, 0);
  struct Case {
    const char *what;
    fen_Result result;
  };
  const Case before[] = {
      {"type 6", fen_Ravurezu2_init(&r, 640, 360, 512, 288, 6, 4)},
      {"type -1", fen_Ravurezu2_init(&r, 640, 360, 512, 288, -1, 4)},
      {"no width", fen_Ravurezu2_init(&r, 0, 360, 512, 288, 1, 4)},
      {"negative delay", fen_Ravurezu2_init(&r, 640, 360, 512, 288, 1, -1)},
      {"long delay", fen_Ravurezu2_init(&r, 640, 360, 512, 288, 1, FEN_RAVUREZU2_MAX_DELAY + 1)},
  };
  for (const Case &c : before) EXPECT_EQ(c.result, FEN_ERROR_PARAM) << c.what;
  EXPECT_EQ(r.is_constructed, 0) << "no engine is built";
  EXPECT_EQ(r.construct, nullptr);

  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 4), FEN_OK);
  poly.num_points = 0;
  const fen_Result no_points = fen_Ravurezu2_setOutputPolygon(&r, &poly);
  poly.num_points = 33;
  const Case after[] = {
      {"polygon without points", no_points},
      {"polygon of 33 points", fen_Ravurezu2_setOutputPolygon(&r, &poly)},
      {"type 6", fen_Ravurezu2_setAlgorithm(&r, 6)},
      {"0 fps", fen_Ravurezu2_setFrameRate(&r, 0.0)},
      {"NaN fps", fen_Ravurezu2_setFrameRate(&r, NAN)},
      {"fix level 8", fen_Ravurezu2_setFixLevel(&r, 8)},
      {"no-movement level -1", fen_Ravurezu2_setNoMovementLevel(&r, -1)},
      {"zoom 0", fen_Ravurezu2_setZoomRatio(&r, 0.0)},
      {"zoom infinite", fen_Ravurezu2_setZoomRatio(&r, INFINITY)},
      {"focal length NaN", fen_Ravurezu2_setFocalLength(&r, NAN)},
      {"no output", fen_Ravurezu2_deshake(&r, nullptr, &m)},
  };
  for (const Case &c : after) EXPECT_EQ(c.result, FEN_ERROR_PARAM) << c.what;
  EXPECT_EQ(no_points, 0x80000001u);
  EXPECT_EQ(r.alg_type, FEN_RAVUREZU2_ALG_TYPE_MID_RANGE);
  EXPECT_EQ(r.fps, 30.0);
  // A motion that is not finite changes nothing.
  const fen_Int64 count = r.engine.common.count;
  m.m[4] = NAN;
  EXPECT_EQ(fen_Ravurezu2_deshake(&r, &out, &m), FEN_ERROR_PARAM);
  EXPECT_EQ(r.engine.common.count, count);
}

// An arena too small for the engine: init reports it, and the engine left
// behind refuses frames instead of touching missing arrays.
TEST(Ravurezu2Facade, ArenaTooSmall) {
  for (fen_Int32 alg = 0; alg < FEN_RAVUREZU2_NUM_ALG_TYPES; ++alg) {
    SCOPED_TRACE(alg);
    std::vector<uint8_t> buf(60000);
    fen_Env env;
    ASSERT_EQ(fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size()), FEN_OK);
    auto r = std::make_unique<fen_Ravurezu2>();
    ASSERT_EQ(fen_construct_Ravurezu2(r.get(), &env), FEN_OK);
    EXPECT_EQ(fen_Ravurezu2_init(r.get(), 640, 360, 512, 288, alg, 128), FEN_ERROR_MALLOC);
    EXPECT_EQ(r->is_constructed, 1);
    fen_Mvec8Real m, out;
    fen_Mvec8Real_setIdentity(&m);
    Output o;
    EXPECT_TRUE(FEN_IS_ERROR(fen_Ravurezu2_deshake(r.get(), &out, &m)));
    EXPECT_TRUE(FEN_IS_ERROR(feedFrame(r.get(), &m, &o)));
    // A switch keeps the common state, rings missing as they are.
    fen_Ravurezu2_setAlgorithm(r.get(), (alg + 1) % FEN_RAVUREZU2_NUM_ALG_TYPES);
    EXPECT_TRUE(FEN_IS_ERROR(feedFrame(r.get(), &m, &o)));
    EXPECT_EQ(fen_destruct_Ravurezu2(r.get()), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "nothing left in the arena";
  }
}

TEST_F(Algorithms, SettingsAreReplayedIntoEveryEngine) {
  // Never set: 30 fps, and a focal length from the input size.
  fen_Ravurezu2 fresh;
  ASSERT_EQ(fen_construct_Ravurezu2(&fresh, &env), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_init(&fresh, 640, 360, 512, 288, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR, 12), FEN_OK);
  EXPECT_EQ(fresh.engine.common.fps, 30.0);
  EXPECT_EQ(fresh.engine.common.f_len, 512.0);
  EXPECT_EQ(fresh.engine.trial_error.filters.x.num_fit, 65);
  EXPECT_EQ(fen_destruct_Ravurezu2(&fresh), FEN_OK);

  ASSERT_EQ(fen_Ravurezu2_setFrameRate(&r, 60.0), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_setFixLevel(&r, 2), FEN_OK);
  ASSERT_EQ(fen_Ravurezu2_setNoMovementLevel(&r, 3), FEN_OK);
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 4), FEN_OK);
  EXPECT_EQ(r.engine.mid_range.filter_x.num, 18);
  EXPECT_DOUBLE_EQ(r.engine.mid_range.threshold_roll, 0.002 / 60);
  EXPECT_EQ(r.engine.common.f_len, 500.0);
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR), FEN_OK);
  EXPECT_EQ(r.engine.trial_error.budget, 128);
  EXPECT_EQ(r.engine.trial_error.filters.x.num_fit, 130);
  // PositionChecker and Tripod: the frame rate goes straight into the
  // common state, the levels are only stored.
  for (fen_Int32 alg : {FEN_RAVUREZU2_ALG_TYPE_POSITION_CHECKER, FEN_RAVUREZU2_ALG_TYPE_TRIPOD}) {
    ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, alg), FEN_OK);
    EXPECT_EQ(r.setFrameRate, nullptr);
    EXPECT_EQ(r.setFixLevel, nullptr);
    EXPECT_EQ(r.setNoMovementLevel, nullptr);
    ASSERT_EQ(fen_Ravurezu2_setFrameRate(&r, 24.0), FEN_OK);
    EXPECT_EQ(r.engine.common.fps, 24.0);
    const fen_Ravurezu2_Engine before = r.engine;
    ASSERT_EQ(fen_Ravurezu2_setFixLevel(&r, 6), FEN_OK);
    ASSERT_EQ(fen_Ravurezu2_setNoMovementLevel(&r, 5), FEN_OK);
    EXPECT_EQ(memcmp(&before, &r.engine, sizeof(before)), 0);
    EXPECT_EQ(r.fix_level, 6);
    EXPECT_EQ(r.no_movement_level, 5);
  }
  // Expr and UltraZoom take no no-movement level.
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, FEN_RAVUREZU2_ALG_TYPE_ULTRA_ZOOM), FEN_OK);
  EXPECT_EQ(r.setNoMovementLevel, nullptr);
  EXPECT_EQ(r.engine.ultra_zoom.fix_factor, 0.25);
}

TEST_F(Algorithms, OutputPolygonLastsAndSurvivesASwitch) {
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_POSITION_CHECKER, 2), FEN_OK);
  Output o;
  ASSERT_EQ(turn(0.0, &o), FEN_OK);
  EXPECT_EQ(o.failure_code, 0);
  // An output area wider than the input frame never fits.
  fen_Ravurezu2_Polygon wide{};
  wide.num_points = 3;
  wide.points[0] = {-400, -100};
  wide.points[1] = {400, -100};
  wide.points[2] = {0, 100};
  ASSERT_EQ(fen_Ravurezu2_setOutputPolygon(&r, &wide), FEN_OK);
  for (fen_Int32 alg : {FEN_RAVUREZU2_ALG_TYPE_POSITION_CHECKER, FEN_RAVUREZU2_ALG_TYPE_MID_RANGE}) {
    ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, alg), FEN_OK);
    for (int k = 0; k < 3; ++k) {
      ASSERT_EQ(turn(0.0, &o), FEN_OK);
      EXPECT_EQ(o.failure_code, 5) << alg << " " << k;
    }
  }
}

TEST_F(Algorithms, SwitchingKeepsThePath) {
  ASSERT_EQ(init(FEN_RAVUREZU2_ALG_TYPE_MID_RANGE, 12), FEN_OK);
  const double down[3] = {0.02, -1.0, 0.05};
  ShakyPan pan;
  pan.build(40);
  for (int k = 0; k < 40; ++k) {
    const fen_Mvec8Real m = pan.motion(k).toMvec();
    Output o;
    ASSERT_EQ(fen_Ravurezu2_addReferenceVector(&r, down), FEN_OK);
    ASSERT_EQ(feedFrame(&r, &m, &o), FEN_OK);
  }
  // The same type: nothing happens at all.
  const fen_Ravurezu2 same = r;
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, FEN_RAVUREZU2_ALG_TYPE_MID_RANGE), FEN_OK);
  EXPECT_EQ(memcmp(&same, &r, sizeof(r)), 0);

  const fen_Ravurezu2_Common before = r.engine.common;
  const std::vector<fen_Ravurezu2_Common_FrameData> frames(before.buffer_mvec.p_data,
                                                           before.buffer_mvec.p_data + before.buffer_mvec.size);
  ASSERT_EQ(fen_Ravurezu2_setAlgorithm(&r, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR), FEN_OK);
  const fen_Ravurezu2_Common &after = r.engine.common;
  EXPECT_EQ(after.is_switching, 0);
  // Path, correction, delay lines and global positioner carry over; the
  // rings keep their sizes and contents.
  EXPECT_EQ(memcmp(&before.mvec, &after.mvec, sizeof(after.mvec)), 0);
  EXPECT_EQ(memcmp(&before.mvec0, &after.mvec0, sizeof(after.mvec0)), 0);
  EXPECT_EQ(memcmp(&before.global_pos, &after.global_pos, sizeof(after.global_pos)), 0);
  EXPECT_EQ(before.count, after.count);
  EXPECT_EQ(before.buffer_mvec.p_data, after.buffer_mvec.p_data);
  EXPECT_EQ(before.buffer_mvec.size, after.buffer_mvec.size);
  EXPECT_EQ(before.buffer_mvec.head, after.buffer_mvec.head);
  EXPECT_EQ(before.a_in_polygon.p_data, after.a_in_polygon.p_data);
  EXPECT_EQ(memcmp(frames.data(), after.buffer_mvec.p_data, frames.size() * sizeof(frames[0])), 0);
  // Only the new algorithm's filters start afresh, and the search runs at once.
  const fen_Ravurezu2_TrialError &te = r.engine.trial_error;
  EXPECT_EQ(te.filters.x.count, 0);
  EXPECT_EQ(te.num_frames, 12);
  EXPECT_EQ(r.alg_type, FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR);
}

}  // namespace
}  // namespace ravurezu2_test
