// The sensor manager: frame rotations from gyroscope streams, the gravity
// reference, failure bits and messages, the per-row memo against a direct
// integration, the optical-stabiliser terms and concurrent lookups.
#include <cstring>
#include <thread>

#include "sensor_test_support.h"

namespace {

using namespace sensor_test;

const fen_Int64 kMs = 1000000;

// R of K^-1 M K for a homography M of the manager (K = diag(f, f, 1)).
Mat3 rotationOf(const fen_Mvec8Real &m, double f) {
  return {m.m[0], m.m[1], m.m[2] / f, m.m[3], m.m[4], m.m[5] / f, m.m[6] * f, m.m[7] * f, m.m[8]};
}

double maxDiff(const Mat3 &a, const Mat3 &b) {
  double d = 0;
  for (int i = 0; i < 9; i++) d = std::max(d, std::fabs(a[i] - b[i]));
  return d;
}

fen_Int64 frameTime(const fen_MSSensorManager &sm, int b) { return *fen_ring::at(&sm.image.t, b); }

Vec3 rotate(const Quat &q, const Vec3 &v) {
  const Quat r = mul(mul(q, Quat{v[0], v[1], v[2], 0}), conj(q));
  return {r.x, r.y, r.z};
}

// A constant rate integrates, frame by frame, to the rotation by -w * span
// (angle |w| span about -w), and the frames accumulate. (Frame times stay
// clear of sample times: a step of less than 1e-8 rad counts as none.)
TEST_F(Manager, ConstantRateGivesClosedFormQuaternions) {
  const Vec3 w = {0.3, -0.2, 0.5};
  const Stream s = Stream::uniform([&](double) { return w; }, 0, 2500000, 1200);
  Quat accum{0, 0, 0, 1};
  fen_Int64 prev = 0;
  for (int k = 0; k < 30; k++) {
    const fen_Int64 t = 21250000 + k * 33333333;
    feedGyro(s, t + 10 * kMs);
    ASSERT_EQ(fen_MSSensorManager_process(&sm, t), FEN_OK);
    const double span = (double)(t - prev) / 1e9;
    const Quat want = fromVector({-w[0] * span, -w[1] * span, -w[2] * span});
    const Quat got = canonical(frameQuat());
    EXPECT_NEAR(got.x, want.x, 1e-12) << k;
    EXPECT_NEAR(got.y, want.y, 1e-12) << k;
    EXPECT_NEAR(got.z, want.z, 1e-12) << k;
    EXPECT_NEAR(got.w, want.w, 1e-12) << k;
    fen_Mvec8Real h;
    ASSERT_EQ(fen_MSSensorManager_getRotation(&sm, &h), FEN_OK);
    const Mat3 model = homography(want, kFocal);
    for (int i = 0; i < 9; i++) EXPECT_NEAR(h.m[i], model[i], 1e-12 * (i == 2 || i == 5 ? kFocal : 1)) << k << " " << i;
    accum = mul(want, accum);
    EXPECT_LT(angleBetween(Quat{sm.quat_accum.x, sm.quat_accum.y, sm.quat_accum.z, sm.quat_accum.w}, accum), 1e-11);
    EXPECT_EQ(failure(), 0);
    prev = t;
  }
  fen_Int32 avail = 0;
  EXPECT_EQ(fen_MSSensorManager_isGyroscopeDataAvailable(&sm, &avail), FEN_OK);
  EXPECT_EQ(avail, 1);
}

// The reference time: raw time + image offset + (skew + exposure) / 2,
// truncated toward zero.
TEST_F(Manager, FrameReferenceTime) {
  struct Case {
    fen_Int64 offset, skew, exposure, t, want;
  } cases[] = {
      {0, 0, 0, 1000, 1000},
      {-1 * kMs, 10 * kMs, 4 * kMs, 50 * kMs, 56 * kMs},
      {0, 7, 0, 2000, 2003},
      {0, -7, 0, 3000, 2997},
  };
  for (const Case &c : cases) {
    ASSERT_EQ(fen_MSSensorManager_init(&sm, kWidth, kHeight), FEN_OK);
    fen_MSSensorManager_setImageTimestampOffset(&sm, c.offset);
    fen_MSSensorManager_setRollingShutterSkew(&sm, c.skew);
    fen_MSSensorManager_setExposureTime(&sm, c.exposure);
    LogCapture log;
    ASSERT_EQ(fen_MSSensorManager_process(&sm, c.t), FEN_OK);
    EXPECT_EQ(frameTime(sm, 0), c.want);
  }
}

// Bad streams: each sets the failure bits and prints its message; the
// operations still succeed.
TEST_F(Manager, BadStreamsSetFailureBitsAndPrint) {
  LogCapture log;
  {
    SCOPED_TRACE("no gyroscope data");
    ASSERT_EQ(fen_MSSensorManager_process(&sm, 10 * kMs), FEN_OK);
    EXPECT_EQ(log.count("No gyroscope data!"), 1);
    fen_Int32 avail = -1;
    fen_MSSensorManager_isGyroscopeDataAvailable(&sm, &avail);
    EXPECT_EQ(avail, 0);
    fen_Mvec8Real h;
    ASSERT_EQ(fen_MSSensorManager_getRotation(&sm, &h), FEN_OK);
    for (int i = 0; i < 9; i++) EXPECT_EQ(h.m[i], i % 4 == 0 ? 1.0 : 0.0);
  }
  log.clear();
  {
    SCOPED_TRACE("image timestamps");
    ASSERT_EQ(fen_MSSensorManager_process(&sm, 10 * kMs), FEN_OK);
    EXPECT_EQ(failure(), 1);
    EXPECT_EQ(log.count("Image timestamps must increase monotonically! (t=10000000)"), 1);
    EXPECT_EQ(frameTime(sm, 0), 10 * kMs + 1);
  }
  log.clear();
  {
    SCOPED_TRACE("gyroscope order");
    fen_MSSensorManager_setGyroscopeTimestampOffset(&sm, 1000);
    for (fen_Int64 t : {1000, 2000, 3000}) ASSERT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, t, 0, 0, 0.1), FEN_OK);
    EXPECT_EQ(failure(), 1);  // left from the image case: adds do not clear
    const fen_RingBuffer_Gyro_Data &g = sm.gyro.data;
    auto newest = [&](int back) { return fen_ring::at(&g, -back)->t; };
    // Between the two newest: replaces the newest.
    ASSERT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, 2500, 0, 0, 0.2), FEN_OK);
    EXPECT_EQ(log.count("Gyroscope timestamps must increase monotonically! (t=2500)"), 1);
    EXPECT_EQ(newest(0), 3500);
    EXPECT_EQ(newest(1), 3000);
    // Before the previous one: appended.
    log.clear();
    ASSERT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, 1500, 0, 0, 0.3), FEN_OK);
    EXPECT_EQ(log.count("(t=1500)"), 1);
    EXPECT_EQ(newest(0), 2500);
    EXPECT_EQ(newest(1), 3500);
    // Equal to the newest: appended after the message.
    log.clear();
    ASSERT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, 1500, 0, 0, 0.4), FEN_OK);
    EXPECT_EQ(log.count("Gyroscope timestamps must increase monotonically! (t=1500)"), 1);
    EXPECT_EQ(newest(0), 2500);
    EXPECT_EQ(newest(1), 2500);
    EXPECT_EQ(sm.gyro.count, 6);
  }
  log.clear();
  {
    SCOPED_TRACE("accelerometer and Hall order");
    ASSERT_EQ(fen_MSSensorManager_init(&sm, kWidth, kHeight), FEN_OK);
    EXPECT_EQ(failure(), 0);
    ASSERT_EQ(fen_MSSensorManager_addAccelerometerData(&sm, 100, 0, 9.8, 0), FEN_OK);
    ASSERT_EQ(fen_MSSensorManager_addAccelerometerData(&sm, 100, 0, 9.8, 0), FEN_OK);
    EXPECT_EQ(log.count("Accelerometer timestamps must increase monotonically! (t=100)"), 1);
    EXPECT_EQ(sm.accel.count, 2);
    EXPECT_EQ(failure(), 1);
    ASSERT_EQ(fen_MSSensorManager_addHallSensorData(&sm, 100, 1, 2), FEN_OK);
    ASSERT_EQ(fen_MSSensorManager_addHallSensorData(&sm, 50, 1, 2), FEN_OK);
    EXPECT_EQ(log.count("Hall sensor timestamps must increase monotonically! (t=50)"), 1);
    EXPECT_EQ(sm.hall.count, 1);  // the sample is stored but not counted
    EXPECT_EQ(fen_ring::at(&sm.hall.data, 0)->t, 50);
  }
}

// Gyroscope, accelerometer and Hall data that end before the requested time.
TEST_F(Manager, ShortStreams) {
  LogCapture log;
  const Stream s = Stream::uniform([](double) { return Vec3{0.1, 0.2, 0.3}; }, 0, 2500000, 40);
  feedGyro(s, 40 * kMs);
  ASSERT_EQ(fen_MSSensorManager_addAccelerometerData(&sm, 10 * kMs, 0, 9.8, 0), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_addAccelerometerData(&sm, 20 * kMs, 0, 9.8, 0), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_addHallSensorData(&sm, 10 * kMs, 1, 1), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 60 * kMs), FEN_OK);
  EXPECT_EQ(log.count("Feed more gyroscope data with larger timestamps!"), 1);
  EXPECT_EQ(log.count("Feed more accelerometer data with larger timestamps!"), 1);
  EXPECT_EQ(failure(), 1);
  fen_Int32 avail = -1;
  fen_MSSensorManager_isAccelerometerDataAvailable(&sm, &avail);
  EXPECT_EQ(avail, 0);

  // The rotation from the centre is the identity with zero shifts.
  fen_Mvec8Real h;
  double sx = 7, sy = 7;
  ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 3 * kMs, 0, &h, &sx, &sy), FEN_OK);
  for (int i = 0; i < 9; i++) EXPECT_EQ(h.m[i], i % 4 == 0 ? 1.0 : 0.0);
  EXPECT_EQ(sx, 0.0);
  EXPECT_EQ(sy, 0.0);
  EXPECT_EQ(log.count("Feed more Hall sensor data with larger timestamps!"), 1);
  fen_MSSensorManager_isHallSensorDataAvailable(&sm, &avail);
  EXPECT_EQ(avail, 0);
}

// The first accelerometer value above 9 m/s^2 becomes the reference; later
// frames rotate it with the frame and move it a 128th of the way to the
// measured value; the query returns it negated.
TEST_F(Manager, ReferenceVector) {
  double r[3];
  ASSERT_EQ(fen_MSSensorManager_getReferenceVector(&sm, r), FEN_OK);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[1], 9.8);
  EXPECT_EQ(r[2], 0.0);
  const Vec3 w = {0.4, 0.1, -0.3}, a = {0.5, 9.7, 1.0};
  const Stream s = Stream::uniform([&](double) { return w; }, 0, 2500000, 200);
  for (fen_Int64 t = 0; t < 400 * kMs; t += 5 * kMs)
    ASSERT_EQ(fen_MSSensorManager_addAccelerometerData(&sm, t, a[0], a[1], a[2]), FEN_OK);
  Vec3 ref{};
  fen_Int64 prev = 0;
  for (int k = 0; k < 5; k++) {
    const fen_Int64 t = 30 * kMs + k * 33 * kMs;
    feedGyro(s, t + 10 * kMs);
    ASSERT_EQ(fen_MSSensorManager_process(&sm, t), FEN_OK);
    if (k == 0) {
      ref = a;
    } else {
      const double span = (double)(t - prev) / 1e9;
      const Vec3 rr = rotate(fromVector({-w[0] * span, -w[1] * span, -w[2] * span}), ref);
      for (int i = 0; i < 3; i++) ref[i] = rr[i] + (a[i] - rr[i]) / 128;
    }
    ASSERT_EQ(fen_MSSensorManager_getReferenceVector(&sm, r), FEN_OK);
    for (int i = 0; i < 3; i++) EXPECT_NEAR(r[i], -ref[i], 1e-12) << k;
    prev = t;
  }
  fen_Int32 avail = 0;
  fen_MSSensorManager_isAccelerometerDataAvailable(&sm, &avail);
  EXPECT_EQ(avail, 1);
}

// A weak first value does not replace the reference; it pulls by a 128th.
TEST_F(Manager, WeakAccelerationOnlyPulls) {
  ASSERT_EQ(fen_MSSensorManager_addAccelerometerData(&sm, 0, 0, 8, 0), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_addAccelerometerData(&sm, 20 * kMs, 0, 8, 0), FEN_OK);
  LogCapture log;
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 10 * kMs), FEN_OK);
  double r[3];
  fen_MSSensorManager_getReferenceVector(&sm, r);
  EXPECT_DOUBLE_EQ(r[1], -(-9.8 + (8 + 9.8) / 128));
}

struct MemoCase {
  const char *name;
  std::function<Vec3(double)> rate;
  fen_Int64 period, skew;
  double tolerance;   // on the rotation matrix entries
  bool memo_full;
};

// calcMotionFromCenter against the direct integration from the frame's
// centre time, within half the skew (from the memo) and beyond it, for
// recent frames; a memo that fills up answers past its end all the same.
TEST_F(Manager, MemoEqualsDirectIntegration) {
  const MemoCase cases[] = {
      {"one axis, varying", [](double t) { return Vec3{0, 0, 0.8 * std::sin(t * 3e-8)}; }, 2500000, 30 * kMs, 1e-12,
       false},
      {"three axes, varying",
       [](double t) {
         return Vec3{0.6 * std::sin(t * 2e-8), -0.4 * std::cos(t * 3e-8), 0.5 * std::sin(t * 1.3e-8 + 1)};
       },
       2500000, 30 * kMs, 1e-6, false},
      {"memo full", [](double t) { return Vec3{0.2 * std::cos(t * 1e-8), 0.3, 0.5 * std::sin(t * 2e-8)}; }, kMs,
       200 * kMs, 1e-6, true},
  };
  for (const MemoCase &c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(fen_MSSensorManager_init(&sm, kWidth, kHeight), FEN_OK);
    fen_MSSensorManager_setRollingShutterSkew(&sm, c.skew);
    fed = 0;
    const Stream s = Stream::uniform(c.rate, 0, c.period, (int)(900 * kMs / c.period));
    const fen_Int64 half = c.skew / 2, reach = half + 20 * kMs;
    LogCapture log;
    for (int k = 0; k < 6; k++) {
      const fen_Int64 t = 200 * kMs + k * 33 * kMs;
      feedGyro(s, t + half + reach + 10 * kMs);
      ASSERT_EQ(fen_MSSensorManager_process(&sm, t), FEN_OK);
    }
    for (int b : {0, 1, 4}) {
      const fen_Int64 T = frameTime(sm, b);
      for (fen_Int64 dt = -reach; dt <= reach; dt += c.period * 7 / 5 + 12345) {
        fen_Mvec8Real h;
        ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, dt, b, &h, nullptr, nullptr), FEN_OK);
        const Mat3 model = homography(s.integrate(T, T + dt), 1.0);  // f = 1: the rotation matrix
        ASSERT_LT(maxDiff(rotationOf(h, kFocal), model), c.tolerance) << "frame " << b << " dt " << dt;
      }
      EXPECT_EQ(failure(), c.memo_full ? 2 : 0);
    }
    EXPECT_EQ(log.count("Increase the value of FEN_MS_SENSOR_MANAGER_SPEC_SIZE_QUAT_MEMO!") > 0, c.memo_full);
  }
}

// A frame's memo reads the samples that arrived up to the next frame: with
// samples fed only 5 ms past each raw frame time, frame 1's centre time
// (raw + 20 ms) and 10 ms beyond are covered by the samples of frame 0.
TEST_F(Manager, MemoUsesSamplesOfTheNextFrame) {
  fen_MSSensorManager_setRollingShutterSkew(&sm, 40 * kMs);
  const Stream s = Stream::uniform(
      [](double t) {
        const double g = 1 + 0.5 * std::sin(t * 2e-8);  // one axis: rotations commute
        return Vec3{0.3 * g, 0.6 * g, -0.2 * g};
      },
      0, 2500000, 400);
  for (int k = 0; k < 3; k++) {
    const fen_Int64 t = 100 * kMs + k * 33 * kMs;
    feedGyro(s, t + 5 * kMs);
    ASSERT_EQ(fen_MSSensorManager_process(&sm, t), FEN_OK);
  }
  const fen_Int64 T = frameTime(sm, 1);
  for (fen_Int64 dt : {-15 * kMs, 0 * kMs, 10 * kMs}) {
    fen_Mvec8Real h;
    ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, dt, 1, &h, nullptr, nullptr), FEN_OK);
    EXPECT_LT(maxDiff(rotationOf(h, kFocal), homography(s.integrate(T, T + dt), 1.0)), 1e-12) << dt;
  }
}

// dt = 0 with OIS mode 0 is the identity with the Hall reading at T as the
// shift; in the other modes the Hall reading becomes a rotation; the OIS
// cancellation inverts the motion and takes the shift out.
TEST_F(Manager, HallReadings) {
  const Stream s = Stream::uniform([](double) { return Vec3{0, 0, 0}; }, 0, 2500000, 200);
  feedGyro(s, 200 * kMs);
  for (fen_Int64 t = 0; t < 200 * kMs; t += 2 * kMs)
    ASSERT_EQ(fen_MSSensorManager_addHallSensorData(&sm, t, 3.0 + (double)t * 1e-8, -2.0), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 50 * kMs), FEN_OK);
  const fen_Int64 T = frameTime(sm, 0);
  fen_Mvec8Real h;
  double sx = 0, sy = 0;
  ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 0, 0, &h, &sx, &sy), FEN_OK);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(h.m[i], i % 4 == 0 ? 1.0 : 0.0, 1e-15);
  EXPECT_NEAR(sx, 3.0 + (double)T * 1e-8, 1e-12);
  EXPECT_EQ(sy, -2.0);
  ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 3 * kMs + 500, 0, &h, &sx, &sy), FEN_OK);
  EXPECT_NEAR(sx, 3.0 + (double)(T + 3 * kMs + 500) * 1e-8, 1e-12);

  fen_Mvec8Real inv;
  ASSERT_EQ(fen_MSSensorManager_getMvec8RealForOISCancelation(&sm, &inv), FEN_OK);
  EXPECT_NEAR(inv.m[2], -(3.0 + (double)T * 1e-8), 1e-12);
  EXPECT_NEAR(inv.m[5], 2.0, 1e-12);

  // Mode 1: the reading (hx, hy) is the rotation by angle |h| about
  // (-hy, hx, 0); no shift.
  fen_MSSensorManager_setOisMode(&sm, 1);
  sx = sy = 5;
  ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 0, 0, &h, &sx, &sy), FEN_OK);
  EXPECT_EQ(sx, 0.0);
  EXPECT_EQ(sy, 0.0);
  const double hx = 3.0 + (double)T * 1e-8, hy = -2.0;
  const Mat3 want = homography(fromVector({-hy, hx, 0}), kFocal);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(h.m[i], want[i], 1e-9) << i;
}

TEST_F(Manager, HallZeroInRotationModeIsIdentity) {
  const Stream s = Stream::uniform([](double) { return Vec3{0.2, 0.1, 0}; }, 0, 2500000, 200);
  feedGyro(s, 200 * kMs);
  ASSERT_EQ(fen_MSSensorManager_addHallSensorData(&sm, 0, 0, 0), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_addHallSensorData(&sm, 300 * kMs, 0, 0), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 50 * kMs), FEN_OK);
  fen_Mvec8Real plain, ois;
  ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 4 * kMs, 0, &plain, nullptr, nullptr), FEN_OK);
  fen_MSSensorManager_setOisMode(&sm, 2);
  ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 4 * kMs, 0, &ois, nullptr, nullptr), FEN_OK);
  for (int i = 0; i < 9; i++) EXPECT_EQ(plain.m[i], ois.m[i]);
}

// Sixteen threads ask for one frame right after it was processed: the memo
// is rebuilt once under the lock and every answer equals the serial one.
TEST_F(Manager, ConcurrentLookupsMatchSerial) {
  fen_MSSensorManager_setRollingShutterSkew(&sm, 30 * kMs);
  const Stream s = Stream::uniform(
      [](double t) { return Vec3{0.5 * std::sin(t * 2e-8), 0.3, -0.4 * std::cos(t * 1e-8)}; }, 0, 2500000, 400);
  feedGyro(s, 300 * kMs);
  for (fen_Int64 t = 0; t < 300 * kMs; t += 4 * kMs) fen_MSSensorManager_addHallSensorData(&sm, t, 0.5, -0.25);
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 100 * kMs), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_process(&sm, 133 * kMs), FEN_OK);
  const int kThreads = 16, kEach = 64;
  std::vector<std::vector<fen_Mvec8Real>> got(kThreads, std::vector<fen_Mvec8Real>(kEach));
  std::vector<fen_Result> results(kThreads, FEN_OK);
  auto dtOf = [&](int i, int k) { return (fen_Int64)(k * kThreads + i - kThreads * kEach / 2) * 40000; };
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      for (int k = 0; k < kEach; k++) {
        double sx, sy;
        results[i] |= fen_MSSensorManager_calcMotionFromCenter(&sm, dtOf(i, k), 1, &got[i][k], &sx, &sy);
      }
    });
  for (auto &t : threads) t.join();
  for (int i = 0; i < kThreads; i++) {
    EXPECT_EQ(results[i], FEN_OK);
    for (int k = 0; k < kEach; k++) {
      fen_Mvec8Real want;
      double sx, sy;
      ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, dtOf(i, k), 1, &want, &sx, &sy), FEN_OK);
      ASSERT_EQ(std::memcmp(want.m, got[i][k].m, sizeof want.m), 0) << i << " " << k;
    }
  }
  EXPECT_EQ(failure(), 0);
}

// The quaternion helpers the motion back ends build on: a clamped arcsine
// (a sine rounded a hair above 1 gives pi / 2, not NaN) and rotation vectors
// of rotations of every angle, both signs of a quaternion alike.
TEST(Quaternion, RotationVectors) {
  const double above = 1.0 + std::ldexp(1.0, -52);
  EXPECT_TRUE(std::isnan(fen_RawDouble_asin(above)));
  EXPECT_NEAR(fen_ms::asinClamped(above), M_PI / 2, 1e-15);
  EXPECT_NEAR(fen_ms::asinClamped(-above), -M_PI / 2, 1e-15);
  EXPECT_EQ(fen_ms::asinClamped(0.25), fen_RawDouble_asin(0.25));
  const Vec3 cases[] = {{0.1, -0.2, 0.3}, {0, 0, 3.0}, {-2.0, 1.0, 0.5}, {1e-6, 0, 0}, {0, 2.5, -1.5}};
  for (const Vec3 &v : cases) {
    const Quat q = fromVector(v);
    for (double sign : {1.0, -1.0}) {
      double r[3];
      fen_ms::quatToRotationVector(fen_MSQuaternion{sign * q.x, sign * q.y, sign * q.z, sign * q.w}, r);
      EXPECT_LT(angleBetween(fromVector({r[0], r[1], r[2]}), q), 1e-8) << v[0] << " " << v[1] << " " << v[2];
      EXPECT_LE(std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]), M_PI + 1e-12);
    }
  }
  double r[3] = {7, 7, 7};
  fen_ms::quatToRotationVector(fen_MSQuaternion{0, 0, 0, -1}, r);
  EXPECT_EQ(r[0], 0.0);
  EXPECT_EQ(r[2], 0.0);
}

// Sizes, argument checks, the calls before init and arena exhaustion.
TEST(SensorManager, LifecycleAndArguments) {
  EXPECT_EQ(fen_MSSensorManager_getBufferSize(), 313856);
  std::vector<fen_Uint8> buffer(fen_MSSensorManager_getBufferSize() + FEN_HEAP2_RANGE_OVERHEAD);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
  fen_MSSensorManager sm;
  EXPECT_EQ(fen_construct_MSSensorManager(nullptr, &env), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_construct_MSSensorManager(&sm, &env), FEN_OK);
  {
    LogCapture log;
    EXPECT_EQ(fen_MSSensorManager_addGyroscopeData(&sm, 1, 0, 0, 0), FEN_ERROR_STATE);
    EXPECT_EQ(fen_MSSensorManager_process(&sm, 1), FEN_ERROR_STATE);
    fen_Mvec8Real h;
    EXPECT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 0, 0, &h, nullptr, nullptr), FEN_ERROR_STATE);
    EXPECT_EQ(fen_MSSensorManager_setFocalLength(&sm, 0.0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_MSSensorManager_setFocalLength(&sm, -5.0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_MSSensorManager_setFocalLength(&sm, NAN), FEN_ERROR_PARAM);
  }
  ASSERT_EQ(fen_MSSensorManager_init(&sm, 640, 480), FEN_OK);
  ASSERT_EQ(fen_MSSensorManager_init(&sm, 640, 480), FEN_OK);  // again: the rings are made anew
  {
    LogCapture log;
    fen_Mvec8Real h;
    // No focal length yet: K^-1 would divide by zero.
    EXPECT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 0, 0, &h, nullptr, nullptr), FEN_ERROR_STATE);
    ASSERT_EQ(fen_MSSensorManager_setFocalLength(&sm, 500.0), FEN_OK);
    h.m[0] = 42;
    EXPECT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 0, 128, &h, nullptr, nullptr), 0x80000001u);
    EXPECT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 0, -1, &h, nullptr, nullptr), 0x80000001u);
    EXPECT_EQ(h.m[0], 42.0);
    EXPECT_EQ(fen_MSSensorManager_calcMotionFromCenter(&sm, 0, 127, &h, nullptr, nullptr), FEN_OK);
  }
  double f = 0;
  ASSERT_EQ(fen_MSSensorManager_calcFocalLength(&f, 90.0, 1920.0), FEN_OK);
  EXPECT_NEAR(f, 960.0, 1e-9);

  // T(m) . rot . T(-m), m the frame centre.
  fen_Mvec8Real rot{}, out;
  for (int i = 0; i < 9; i++) rot.m[i] = 0.1 * i + (i % 4 == 0);
  ASSERT_EQ(fen_MSSensorManager_convertFromRotationToMvec8Real(&sm, &out, &rot), FEN_OK);
  const double mx = 319.5, my = 239.5;
  const Mat3 tp = {1, 0, mx, 0, 1, my, 0, 0, 1}, tm = {1, 0, -mx, 0, 1, -my, 0, 0, 1};
  auto mm = [](const Mat3 &a, const Mat3 &b) {
    Mat3 r{};
    for (int i = 0; i < 3; i++)
      for (int j = 0; j < 3; j++)
        for (int k = 0; k < 3; k++) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
    return r;
  };
  Mat3 rm;
  for (int i = 0; i < 9; i++) rm[i] = rot.m[i];
  const Mat3 want = mm(mm(tp, rm), tm);
  for (int i = 0; i < 9; i++) EXPECT_NEAR(out.m[i], want[i], 1e-9);
  EXPECT_EQ(fen_destruct_MSSensorManager(&sm), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

// An arena that cannot hold every ring: FEN_ERROR_MALLOC with the line
// naming the ring; destruction frees the rings made before.
TEST(SensorManager, ArenaExhaustion) {
  std::vector<fen_Uint8> buffer(100000);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
  fen_MSSensorManager sm;
  ASSERT_EQ(fen_construct_MSSensorManager(&sm, &env), FEN_OK);
  LogCapture log;
  EXPECT_EQ(fen_MSSensorManager_init(&sm, 640, 480), FEN_ERROR_MALLOC);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("fen_RingBuffer_Gyro_Data_init( &self->accel.data, RING_NUM, &gyro_data_init )"),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[0].find("jump to L_EXIT"), std::string::npos);
  EXPECT_EQ(fen_destruct_MSSensorManager(&sm), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

}  // namespace
