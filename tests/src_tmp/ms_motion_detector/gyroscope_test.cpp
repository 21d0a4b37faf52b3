// The gyroscope back end: the delayed sensor rotation of mode 0, the image
// refinement of modes 1 to 3 on a synthetic turning camera, the per-row
// queries and the refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "../mvec_detect_multi2/pool_fixture.h"
#include "motion_scene.h"
#include "ms_motion_detector/fen_ms_motion_detector_gyroscope.h"

namespace {

using motion_test::Mat3;
using motion_test::Scene;

struct GyroscopeTest : mvd2_test::PoolFixture {
  GyroscopeTest() : PoolFixture(24u << 20) {}
  void SetUp() override {
    PoolFixture::SetUp();
    ASSERT_EQ(fen_construct_MSMotionDetector_Gyroscope(&g, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MSMotionDetector_Gyroscope(&g), FEN_OK);
    PoolFixture::TearDown();
  }
  void start(const Scene &s, fen_Int32 mode, fen_Int32 bn, double gyro_scale, fen_Int32 accuracy = 0) {
    if (!pel) startPel();
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setPel(&g, pel.get()), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setFocalLength(&g, s.f_len), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setSensorDataBufferingNum(&g, bn), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, s.w, s.h, mode, 0, accuracy), FEN_OK);
    s.feedGyro([&](fen_Int64 t, double x, double y, double z) {
      return fen_MSMotionDetector_Gyroscope_addGyroscopeData(&g, t, x, y, z);
    }, gyro_scale);
  }
  fen_MSMotionDetector_Gyroscope g;
};

TEST_F(GyroscopeTest, ModeZeroGivesTheSensorRotationDelayedByTheBufferingCount) {
  Scene s;
  s.rate[0] = 0.4, s.rate[1] = -0.2, s.rate[2] = 0.3;
  s.frames = 8;
  const std::vector<Mat3> truth = s.gyroMotions(&env, 1.0);
  for (fen_Int32 bn : {0, 2, 4}) {
    SCOPED_TRACE(bn);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setSensorDataBufferingNum(&g, bn), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setFocalLength(&g, s.f_len), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, s.w, s.h, 0, 0, 0), FEN_OK);
    // No image side in mode 0.
    EXPECT_EQ(g.imgs.p_data, nullptr);
    s.feedGyro([&](fen_Int64 t, double x, double y, double z) {
      return fen_MSMotionDetector_Gyroscope_addGyroscopeData(&g, t, x, y, z);
    }, 1.0);
    fen_Image frame;
    fen_construct_Image(&frame, nullptr);
    for (int k = 0; k < s.frames; k++) {
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_process(&g, &frame, s.frameTime(k)), FEN_OK);
      fen_Mvec8Real m;
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_getRotation(&g, &m), FEN_OK);
      // Until bn frames are buffered the sensor manager is not touched.
      EXPECT_EQ(g.sensor_manager.frame_count, std::max(0, k + 1 - bn));
      const Mat3 want = k < bn ? motion_test::identity() : truth[k - bn];
      EXPECT_EQ(motion_test::ofMvec(m), want) << "call " << k;
    }
  }
}

// Modes 1 to 3 with the gyroscope telling half the true rotation: the image
// detector pulls the result to the rotation the frames show.
struct RefineCase {
  fen_Int32 mode;
  double gyro_scale;
  double bound;  // full-resolution pixels at the frame corners
};

TEST_F(GyroscopeTest, ImageRefinementRecoversTheSceneRotation) {
  Scene s;
  const std::vector<Mat3> truth = s.gyroMotions(&env, 1.0);
  const std::vector<Mat3> told = s.gyroMotions(&env, 0.5);
  auto frames = s.render(truth);
  // Worst errors seen: 0.05 px (modes 1, 2), 0.18 px (mode 3); the gyroscope
  // alone is 4.3 px off.
  const RefineCase cases[] = {{1, 1.0, 0.25}, {1, 0.5, 0.25}, {2, 0.5, 0.25}, {3, 0.5, 0.5}};
  for (const RefineCase &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " scale " << c.gyro_scale);
    start(s, c.mode, 1, c.gyro_scale);
    double worst = 0, gyro_err = 0;
    for (int k = 0; k < s.frames; k++) {
      fen_Image img = motion_test::view(frames[k], s.w, s.h);
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_process(&g, &img, s.frameTime(k)), FEN_OK);
      const int j = k - 1;  // the frame integrated by this call
      if (j < 4) continue;  // refinement starts two refined frames after the first
      fen_Mvec8Real m;
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_getRotation(&g, &m), FEN_OK);
      if (c.mode == 2) {
        // The image shows a pure rotation: nothing is left for the residual.
        const Mat3 rs = motion_test::ofMvec(*fen_ring::at(&g.mvecs_rs, -1));
        EXPECT_LT(motion_test::pointError(rs, motion_test::identity(), s.w, s.h), c.bound) << "frame " << j;
      }
      worst = std::max(worst, motion_test::pointError(motion_test::ofMvec(m), truth[j], s.w, s.h));
      gyro_err = std::max(gyro_err, motion_test::pointError(c.gyro_scale == 1.0 ? truth[j] : told[j], truth[j], s.w, s.h));
    }
    EXPECT_LT(worst, c.bound);
    if (c.gyro_scale != 1.0) EXPECT_GT(gyro_err, 8 * c.bound);  // the image did the work
    ASSERT_EQ(fen_destruct_MSMotionDetector_Gyroscope(&g), FEN_OK);
    ASSERT_EQ(fen_construct_MSMotionDetector_Gyroscope(&g, &env), FEN_OK);
  }
}

}  // namespace

namespace {

// Rotation vector of a centred rotation homography (K^-1 H K scaled to
// determinant 1, then the angle and axis of the rotation matrix).
std::array<double, 3> rotationVector(const Mat3 &h, double f) {
  Mat3 r = {h[0], h[1], h[2] / f, h[3], h[4], h[5] / f, h[6] * f, h[7] * f, h[8]};
  const double d = std::cbrt(r[0] * (r[4] * r[8] - r[5] * r[7]) - r[1] * (r[3] * r[8] - r[5] * r[6]) +
                             r[2] * (r[3] * r[7] - r[4] * r[6]));
  for (double &v : r) v /= d;
  const double a = std::acos(std::min(1.0, std::max(-1.0, (r[0] + r[4] + r[8] - 1) / 2)));
  const double k = a < 1e-12 ? 0.5 : a / (2 * std::sin(a));
  return {(r[7] - r[5]) * k, (r[2] - r[6]) * k, (r[3] - r[1]) * k};
}

// K R K^-1 of the rotation vector v (Rodrigues).
Mat3 homographyOf(const std::array<double, 3> &v, double f) {
  const double a = std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
  const double x = a > 0 ? v[0] / a : 0, y = a > 0 ? v[1] / a : 0, z = a > 0 ? v[2] / a : 0;
  const double c = std::cos(a), s = std::sin(a), t = 1 - c;
  const Mat3 r = {t * x * x + c,     t * x * y - s * z, t * x * z + s * y, t * x * y + s * z, t * y * y + c,
                  t * y * z - s * x, t * x * z - s * y, t * y * z + s * x, t * z * z + c};
  return {r[0], r[1], r[2] * f, r[3], r[4], r[5] * f, r[6] / f, r[7] / f, r[8]};
}

TEST_F(GyroscopeTest, PerRowQueriesReadTheFrameTheyName) {
  Scene s;
  s.frames = 5;
  auto frames = s.render(s.gyroMotions(&env, 1.0));
  const fen_Int32 bn = 1;
  const fen_Int64 dt = 9000000;
  for (fen_Int32 mode : {1, 2}) {
    SCOPED_TRACE(mode);
    start(s, mode, bn, 1.0);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setFrameRate(&g, 30.0), FEN_OK);
    for (int k = 0; k < s.frames; k++) {
      fen_Image img = motion_test::view(frames[k], s.w, s.h);
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_process(&g, &img, s.frameTime(k)), FEN_OK);
    }
    fen_Mvec8Real sm, out1, out2;
    double sx, sy;
    ASSERT_EQ(fen_MSSensorManager_calcMotionFromCenter(&g.sensor_manager, dt, 0, &sm, &sx, &sy), FEN_OK);
    if (mode == 1) {
      // The newest integrated frame: its own difference on both sides; the
      // oldest entry of the ring (the slot after it) plays no part.
      const fen_MSMotionDetector_Angle A = {0.002, -0.001, 0.003};
      *fen_ring::at(&g.angles_diff, 0) = A;
      *fen_ring::at(&g.angles_diff, 1) = fen_MSMotionDetector_Angle{0.5, 0.5, 0.5};
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_calcMotionFromCenter(&g, dt, bn, &out1, &sx, &sy), FEN_OK);
      *fen_ring::at(&g.angles_diff, 1) = fen_MSMotionDetector_Angle{-0.5, 0.1, 0.0};
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_calcMotionFromCenter(&g, dt, bn, &out2, &sx, &sy), FEN_OK);
      EXPECT_EQ(motion_test::ofMvec(out1), motion_test::ofMvec(out2));
      const double u = 30.0 * dt * 1e-9;
      std::array<double, 3> v = rotationVector(motion_test::ofMvec(sm), s.f_len);
      v[0] += u * A.x, v[1] += u * A.y, v[2] += u * A.z;
      EXPECT_LT(motion_test::pointError(motion_test::ofMvec(out1), homographyOf(v, s.f_len), s.w, s.h), 1e-6);
    } else {
      // The residual of the frame the query names (delay bn: the delayed
      // frame's slot), not the newest frame's.
      *fen_ring::at(&g.mvecs_rs, -bn) = fen_Mvec8Real{{1, 0, 3, 0, 1, -2, 0, 0, 1}, {0, 0, 0}};
      *fen_ring::at(&g.mvecs_rs, 0) = fen_Mvec8Real{{1, 0, 50, 0, 1, 50, 0, 0, 1}, {0, 0, 0}};
      ASSERT_EQ(fen_MSMotionDetector_Gyroscope_calcMotionFromCenter(&g, dt, bn, &out1, &sx, &sy), FEN_OK);
      const Mat3 want = motion_test::mul({1, 0, 3, 0, 1, -2, 0, 0, 1}, motion_test::ofMvec(sm));
      EXPECT_LT(motion_test::pointError(motion_test::ofMvec(out1), want, s.w, s.h), 1e-9);
    }
    EXPECT_EQ(fen_MSMotionDetector_Gyroscope_calcMotionFromCenter(&g, dt, 65, &out1, &sx, &sy), (fen_Result)0x80000001);
    EXPECT_EQ(fen_MSMotionDetector_Gyroscope_calcMotionFromCenter(&g, dt, bn - 1, &out1, &sx, &sy), FEN_ERROR_PARAM);
    ASSERT_EQ(fen_destruct_MSMotionDetector_Gyroscope(&g), FEN_OK);
    ASSERT_EQ(fen_construct_MSMotionDetector_Gyroscope(&g, &env), FEN_OK);
  }
}

TEST_F(GyroscopeTest, RefusesWhatItCannotServe) {
  fen_Image frame;
  fen_construct_Image(&frame, nullptr);
  fen_Mvec8Real m;
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_process(&g, &frame, 0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_getRotation(&g, &m), FEN_ERROR_STATE);
  // The per-accuracy tables are read only with accuracies 0 to 8.
  for (fen_Int32 accuracy : {-1, 9, 1 << 30}) {
    EXPECT_EQ(fen_MSMotionDetector_Gyroscope_getBufferSize(320, 240, 1, 0, accuracy), -1);
    EXPECT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, 320, 240, 1, 0, accuracy), FEN_ERROR_PARAM);
  }
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, 320, 240, 4, 0, 0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, 0, 240, 0, 0, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_setSensorDataBufferingNum(&g, 5), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_setSensorDataBufferingNum(&g, -1), FEN_ERROR_PARAM);
  // A ratio the shrinker refuses: 36 * 160 pixels on the longer side.
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_getBufferSize(36 * 160, 240, 1, 0, 0), -1);
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_getBufferSize(320, 240, 0, 0, 0), fen_MSSensorManager_getBufferSize() + 82032);
  // Mode 0 refines nothing: the activation setters do not reach it.
  ASSERT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, 320, 240, 0, 0, 0), FEN_OK);
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_setSoftgyroActivated(&g, 1), FEN_OK);
  EXPECT_EQ(g.sg_counter.is_activated, 0);
  // Without a refinement the time alone advances it; a refining mode needs
  // the frame.
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_process(&g, nullptr, 0), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, 320, 240, 1, 0, 0), FEN_OK);
  EXPECT_EQ(fen_MSMotionDetector_Gyroscope_process(&g, nullptr, 0), FEN_ERROR_PARAM);
}

// Every mode fits in an arena of exactly the size it asks for.
TEST(GyroscopeBufferSize, AnArenaOfTheAskedSizeInitialises) {
  struct Case {
    fen_Int32 w, h, mode, options, accuracy, bn;
  };
  const Case cases[] = {{320, 240, 0, 0, 0, 4}, {320, 240, 1, 0, 0, 4}, {640, 480, 2, 1, 3, 2},
                        {320, 240, 3, 0, 8, 4}, {320, 240, 0, 1, 0, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " options " << c.options);
    const fen_Int32 bytes = fen_MSMotionDetector_Gyroscope_getBufferSize(c.w, c.h, c.mode, c.options, c.accuracy);
    ASSERT_GT(bytes, 0);
    std::vector<uint8_t> buf((size_t)bytes);
    fen_Env env;
    ASSERT_EQ(fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size()), FEN_OK);
    fen_MSMotionDetector_Gyroscope g;
    ASSERT_EQ(fen_construct_MSMotionDetector_Gyroscope(&g, &env), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setFocalLength(&g, 300.0), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Gyroscope_setSensorDataBufferingNum(&g, c.bn), FEN_OK);
    EXPECT_EQ(fen_MSMotionDetector_Gyroscope_init(&g, c.w, c.h, c.mode, c.options, c.accuracy), FEN_OK);
    EXPECT_EQ(fen_destruct_MSMotionDetector_Gyroscope(&g), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
}

}  // namespace
