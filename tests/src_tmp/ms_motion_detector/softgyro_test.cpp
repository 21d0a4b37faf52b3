// The soft-gyro back end: rotation from the images alone on a synthetic
// turning camera, its rotation conversions, queries and refusals.
#include <gtest/gtest.h>

#include <cmath>

#include "../mvec_detect_multi2/pool_fixture.h"
#include "motion_scene.h"
#include "ms_motion_detector/fen_ms_motion_detector_softgyro.h"

namespace {

using motion_test::Mat3;
using motion_test::Scene;

fen_Result lensShift(void *, double *p_x, double *p_y, double x, double y) {
  *p_x = x + 1;
  *p_y = y;
  return FEN_OK;
}

struct SoftgyroTest : mvd2_test::PoolFixture {
  SoftgyroTest() : PoolFixture(16u << 20) {}
  void SetUp() override {
    PoolFixture::SetUp();
    ASSERT_EQ(fen_construct_MSMotionDetector_Softgyro(&sg, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MSMotionDetector_Softgyro(&sg), FEN_OK);
    PoolFixture::TearDown();
  }
  fen_MSMotionDetector_Softgyro sg;
};

TEST_F(SoftgyroTest, RecoversTheRotationFromImagesAlone) {
  Scene s;
  const std::vector<Mat3> truth = s.gyroMotions(&env, 1.0);
  auto frames = s.render(truth);
  struct Case {
    fen_Int32 accuracy;
    double bound;  // full-resolution pixels at the frame corners
  };
  // Worst errors seen: 0.40 px (80 x 60 frames), 0.09 px (160 x 120); a
  // frame moves by 5.8 px.
  const Case cases[] = {{0, 0.75}, {3, 0.3}};
  // No pool: see the gyroscope test.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.accuracy);
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(&sg, 1), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_setFocalLength(&sg, s.f_len), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_setFrameRate(&sg, 30.0), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_init(&sg, s.w, s.h, 4, 0, c.accuracy), FEN_OK);
    double worst = 0;
    for (int k = 0; k < s.frames; k++) {
      fen_Image img = motion_test::view(frames[k], s.w, s.h);
      ASSERT_EQ(fen_MSMotionDetector_Softgyro_process(&sg, &img, 0), FEN_OK);
      if (k == 0) {
        // One frame: no motion yet, and a zero rotation vector.
        const fen_MSMotionDetector_Angle a = *fen_ring::at(&sg.a_angles_diff[0], 0);
        EXPECT_EQ(a.x, 0.0);
        EXPECT_EQ(a.y, 0.0);
        EXPECT_EQ(a.z, 0.0);
        EXPECT_EQ(motion_test::ofMvec(sg.mvec_res), motion_test::identity());
      }
      const int j = k - 1;  // the frame the queries describe
      if (j < 2) continue;
      fen_Mvec8Real m;
      ASSERT_EQ(fen_MSMotionDetector_Softgyro_getRotation(&sg, &m), FEN_OK);
      worst = std::max(worst, motion_test::pointError(motion_test::ofMvec(m), truth[j], s.w, s.h));
    }
    EXPECT_LT(worst, c.bound);
    // The rotation vector and quaternion describe the same rotation.
    double x, y, z, qx, qy, qz, qw;
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_getRotationAngle(&sg, &x, &y, &z), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_getRotationQuaternion(&sg, &qx, &qy, &qz, &qw), FEN_OK);
    const double a = std::sqrt(x * x + y * y + z * z);
    EXPECT_NEAR(std::cos(a / 2), qw, 1e-12);
    EXPECT_NEAR(x / a * std::sin(a / 2), qx, 1e-12);
  }
}

TEST_F(SoftgyroTest, MotionFromTheCentreInterpolatesTheMeasuredRotations) {
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(&sg, 2), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setFocalLength(&sg, 300.0), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setFrameRate(&sg, 30.0), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_init(&sg, 160, 120, 4, 0, 0), FEN_OK);
  fen_RingBuffer_Angle *ring = &sg.a_angles_diff[0];
  *fen_ring::at(ring, 0) = fen_MSMotionDetector_Angle{0.01, 0.0, 0.0};   // into the newest frame
  *fen_ring::at(ring, -1) = fen_MSMotionDetector_Angle{0.03, 0.0, 0.0};  // into the frame before
  fen_Mvec8Real m;
  double sx = 7, sy = 7;
  // Half a frame after the centre of the frame one back: a = 0.01, b = 0.03.
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_calcMotionFromCenter(&sg, 16666667, 1, &m, &sx, &sy), FEN_OK);
  const double t = 30.0 * 16666667 * 1e-9, r = 0.01 * t * (1 + t) / 2 + 0.03 * t * (1 - t) / 2;
  EXPECT_NEAR(m.m[7], std::sin(r) / 300.0, 1e-12);  // rotation about x: R21 / f
  EXPECT_NEAR(m.m[4], std::cos(r), 1e-12);
  EXPECT_EQ(sx, 0.0);
  EXPECT_EQ(sy, 0.0);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_calcMotionFromCenter(&sg, 0, 1, &m, &sx, &sy), FEN_OK);
  EXPECT_EQ(motion_test::ofMvec(m), motion_test::identity());
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_calcMotionFromCenter(&sg, 16666667, 0, &m, &sx, &sy), FEN_OK);
  EXPECT_EQ(motion_test::ofMvec(m), motion_test::identity());
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_calcMotionFromCenter(&sg, 0, 65, &m, &sx, &sy), FEN_ERROR_PARAM);
}

TEST_F(SoftgyroTest, RotationConversionsOfTheStoredHomography) {
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(&sg, 1), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setFocalLength(&sg, 300.0), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_init(&sg, 160, 120, 4, 0, 0), FEN_OK);
  const double psi = 0.2;
  fen_Mvec8Real *entry = fen_ring::at(&sg.mvecs_res, -1);
  // A pure in-plane rotation about the centre.
  *entry = fen_Mvec8Real{{std::cos(psi), -std::sin(psi), 0, std::sin(psi), std::cos(psi), 0, 0, 0, 1}, {0, 0, 0}};
  double x, y, z, w;
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_getRotationQuaternion(&sg, &x, &y, &z, &w), FEN_OK);
  EXPECT_EQ(x, 0.0);
  EXPECT_EQ(y, 0.0);
  EXPECT_NEAR(z, std::sin(psi / 2), 1e-12);
  EXPECT_NEAR(w, std::cos(psi / 2), 1e-12);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_getRotationAngle(&sg, &x, &y, &z), FEN_OK);
  EXPECT_NEAR(z, psi, 1e-12);
  // A mirror (negative determinant) is no rotation.
  *entry = fen_Mvec8Real{{-1, 0, 0, 0, 1, 0, 0, 0, 1}, {0, 0, 0}};
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_getRotationQuaternion(&sg, &x, &y, &z, &w), FEN_OK);
  EXPECT_EQ(w, 1.0);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_getRotationAngle(&sg, &x, &y, &z), FEN_OK);
  EXPECT_EQ(x * x + y * y + z * z, 0.0);
}

TEST_F(SoftgyroTest, InitKeepsTheSkewAndLensFunctionsAndRefusesWhatItCannotServe) {
  fen_Mvec8Real m;
  fen_Image frame;
  fen_construct_Image(&frame, nullptr);
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_process(&sg, &frame, 0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_getRotation(&sg, &m), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_init(&sg, 160, 120, 4, 0, 0), FEN_ERROR_STATE);  // buffering 0
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(&sg, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(&sg, 5), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(&sg, 3), FEN_OK);
  for (fen_Int32 accuracy : {-1, 9}) {
    EXPECT_EQ(fen_MSMotionDetector_Softgyro_getBufferSize(160, 120, 4, 0, accuracy), -1);
    EXPECT_EQ(fen_MSMotionDetector_Softgyro_init(&sg, 160, 120, 4, 0, accuracy), FEN_ERROR_PARAM);
  }
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_getBufferSize(36 * 80, 120, 4, 0, 0), -1);
  int ctx = 0;
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setRollingShutterSkew(&sg, 12345), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_setLensFunctions(&sg, &ctx, lensShift, &ctx, lensShift), FEN_OK);
  ASSERT_EQ(fen_MSMotionDetector_Softgyro_init(&sg, 160, 120, 4, 0, 0), FEN_OK);
  const fen_MSMotionDetector_Lens &L = *fen_ring::at(&sg.lenses, -64);
  EXPECT_EQ(L.rs_skew, 12345);
  EXPECT_EQ(L.p_func_distort_coord, lensShift);
  EXPECT_EQ(L.p_correct_coord, &ctx);
  EXPECT_EQ(L.pre_zoom_ratio, 1.0);
  std::vector<uint8_t> px(100 * 100);
  fen_Image small = motion_test::view(px, 100, 100);
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_process(&sg, &small, 0), FEN_ERROR_PARAM);
  fen_Renderer2_Params grid;
  ASSERT_EQ(fen_construct_Renderer2_Params(&grid, &env), FEN_OK);
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_removeRollingShutterDistortion(&sg, &grid, 65), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MSMotionDetector_Softgyro_removeRollingShutterDistortion(&sg, &grid, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_Renderer2_Params(&grid), FEN_OK);
}

TEST(SoftgyroBufferSize, AnArenaOfTheAskedSizeInitialises) {
  for (fen_Int32 accuracy : {0, 5, 8}) {
    SCOPED_TRACE(accuracy);
    const fen_Int32 bytes = fen_MSMotionDetector_Softgyro_getBufferSize(640, 480, 4, 0, accuracy);
    ASSERT_GT(bytes, 0);
    std::vector<uint8_t> buf((size_t)bytes);
    fen_Env env;
    ASSERT_EQ(fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size()), FEN_OK);
    fen_MSMotionDetector_Softgyro sg;
    ASSERT_EQ(fen_construct_MSMotionDetector_Softgyro(&sg, &env), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(&sg, 4), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_Softgyro_setFocalLength(&sg, 500.0), FEN_OK);
    EXPECT_EQ(fen_MSMotionDetector_Softgyro_init(&sg, 640, 480, 4, 0, accuracy), FEN_OK);
    EXPECT_EQ(fen_destruct_MSMotionDetector_Softgyro(&sg), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
}

}  // namespace
