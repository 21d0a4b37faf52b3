// The motion detector facade: every setting given before init reaches the
// back end of the mode, the forwarding rules of each mode, and the refusals.
#include <gtest/gtest.h>

#include <functional>

#include "../mvec_detect_multi2/pool_fixture.h"
#include "ms_motion_detector/fen_ms_motion_detector.h"

namespace {

typedef fen_MSMotionDetector_Gyroscope Gyro;
typedef fen_MSMotionDetector_Softgyro Soft;

fen_Result lensA(void *, double *p_x, double *p_y, double x, double y) {
  *p_x = x, *p_y = y;
  return FEN_OK;
}
fen_Result lensB(void *, double *p_x, double *p_y, double x, double y) {
  *p_x = -x, *p_y = -y;
  return FEN_OK;
}

struct FacadeTest : mvd2_test::PoolFixture {
  FacadeTest() : PoolFixture(24u << 20) {}
  void SetUp() override {
    PoolFixture::SetUp();
    ASSERT_EQ(fen_construct_MSMotionDetector(&md, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MSMotionDetector(&md), FEN_OK);
    PoolFixture::TearDown();
  }
  fen_MSMotionDetector md;
  int ctx_correct = 0, ctx_distort = 0;
};

// One setting: how it is given, and where each back end must hold it (a
// setting the soft gyro has no use for has no soft-gyro check).
struct Replay {
  const char *name;
  std::function<fen_Result(fen_MSMotionDetector *, FacadeTest *)> set;
  std::function<bool(const Gyro &, FacadeTest *)> in_gyro;
  std::function<bool(const Soft &, FacadeTest *)> in_soft;
};

const Replay kReplay[] = {
    {"pel", [](fen_MSMotionDetector *m, FacadeTest *t) { return fen_MSMotionDetector_setPel(m, t->startPel()); },
     [](const Gyro &g, FacadeTest *t) { return g.p_pel == t->pel.get() && g.sensor_manager.p_pel == t->pel.get(); },
     [](const Soft &s, FacadeTest *t) { return s.p_pel == t->pel.get(); }},
    {"focal length", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setFocalLength(m, 321.5); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.f_len == 321.5; },
     [](const Soft &s, FacadeTest *) { return s.f_len == 321.5; }},
    {"skew", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setRollingShutterSkew(m, 12345); },
     [](const Gyro &g, FacadeTest *) {
       return g.lens0.rs_skew == 12345 && fen_ring::at(&g.lenses, 0)->rs_skew == 12345;
     },
     [](const Soft &s, FacadeTest *) { return s.lens.rs_skew == 12345 && fen_ring::at(&s.lenses, 0)->rs_skew == 12345; }},
    {"exposure", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setExposureTime(m, 777); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.exposure_time == 777; }, nullptr},
    {"OIS mode", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setOisMode(m, 1); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.ois_mode == 1; }, nullptr},
    {"image offset", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setImageTimestampOffset(m, 11); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.image.offset == 11; }, nullptr},
    {"gyroscope offset",
     [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setGyroscopeTimestampOffset(m, 22); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.gyro.offset == 22; }, nullptr},
    {"accelerometer offset",
     [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setAccelerometerTimestampOffset(m, 33); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.accel.offset == 33; }, nullptr},
    {"Hall offset",
     [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setHallSensorTimestampOffset(m, 44); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.hall.offset == 44; }, nullptr},
    {"pre-zoom", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setPreZoomRatio(m, 1.25); },
     [](const Gyro &g, FacadeTest *) { return g.lens0.pre_zoom_ratio == 1.25; }, nullptr},
    {"lens zoom", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setLensZoomRatio(m, 1.5); },
     [](const Gyro &g, FacadeTest *) { return g.lens0.zoom_ratio_lens == 1.5; }, nullptr},
    {"frame rate", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setFrameRate(m, 24.0); },
     [](const Gyro &g, FacadeTest *) { return g.sensor_manager.frame_rate == 24.0; },
     [](const Soft &s, FacadeTest *) { return s.fps == 24.0; }},
    {"buffering", [](fen_MSMotionDetector *m, FacadeTest *) { return fen_MSMotionDetector_setSensorDataBufferingNum(m, 3); },
     [](const Gyro &g, FacadeTest *) { return g.buffering_num == 3 && g.timestamps.size == 4; },
     [](const Soft &s, FacadeTest *) { return s.buffering_num == 3 && s.imgs.size == 5; }},
    {"lens functions",
     [](fen_MSMotionDetector *m, FacadeTest *t) {
       return fen_MSMotionDetector_setLensFunctions(m, &t->ctx_correct, lensA, &t->ctx_distort, lensB);
     },
     [](const Gyro &g, FacadeTest *t) {
       const fen_MSMotionDetector_Lens &L = *fen_ring::at(&g.lenses, 0);
       return L.p_correct_coord == &t->ctx_correct && L.p_func_correct_coord == lensA &&
              L.p_distort_coord == &t->ctx_distort && L.p_func_distort_coord == lensB;
     },
     [](const Soft &s, FacadeTest *t) {
       // Set before the back end's init, and still there after it.
       const fen_MSMotionDetector_Lens &L = *fen_ring::at(&s.lenses, 0);
       return L.p_correct_coord == &t->ctx_correct && L.p_func_correct_coord == lensA &&
              L.p_distort_coord == &t->ctx_distort && L.p_func_distort_coord == lensB;
     }},
};

TEST_F(FacadeTest, SettingsGivenBeforeInitReachTheBackEndOfTheMode) {
  for (fen_Int32 mode : {1, 4}) {
    for (const Replay &r : kReplay) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << r.name);
      ASSERT_EQ(fen_destruct_MSMotionDetector(&md), FEN_OK);
      if (pel) EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
      pel.reset();
      ASSERT_EQ(fen_construct_MSMotionDetector(&md, &env), FEN_OK);
      ASSERT_EQ(fen_MSMotionDetector_setFocalLength(&md, 300.0), FEN_OK);
      ASSERT_EQ(r.set(&md, this), FEN_OK);  // before init: stored only
      ASSERT_EQ(fen_MSMotionDetector_init(&md, 320, 240, mode, 0, 0), FEN_OK);
      if (mode == 4) {
        if (r.in_soft) EXPECT_TRUE(r.in_soft(md.detector.softgyro, this));
      } else {
        EXPECT_TRUE(r.in_gyro(md.detector.gyroscope, this));
      }
    }
  }
}

TEST_F(FacadeTest, DefaultsInitialiseEveryModeAndUnknownModesConstructNothing) {
  for (fen_Int32 mode : {0, 1, 2, 3, 4}) {
    SCOPED_TRACE(mode);
    EXPECT_EQ(fen_MSMotionDetector_init(&md, 320, 240, mode, 0, 0), FEN_OK);
  }
  // The soft gyro's least buffering count stands in for the unset 0.
  EXPECT_EQ(md.detector.softgyro.buffering_num, 1);
  EXPECT_EQ(fen_MSMotionDetector_init(&md, 320, 240, 5, 0, 0), (fen_Result)0x80000002);
  EXPECT_EQ(md.initialized, 0);
  fen_Mvec8Real m;
  EXPECT_EQ(fen_MSMotionDetector_getRotation(&md, &m), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MSMotionDetector_getBufferSize(320, 240, 5, 0, 0), -1);
  EXPECT_EQ(fen_MSMotionDetector_getBufferSize(320, 240, 2, 1, 3), fen_MSMotionDetector_Gyroscope_getBufferSize(320, 240, 2, 1, 3));
  EXPECT_EQ(fen_MSMotionDetector_getBufferSize(320, 240, 4, 0, 3), fen_MSMotionDetector_Softgyro_getBufferSize(320, 240, 4, 0, 3));
  EXPECT_EQ(fen_MSMotionDetector_getBufferSize(320, 240, 1, 0, 9), -1);
  EXPECT_EQ(fen_MSMotionDetector_init(&md, 320, 240, 1, 0, 9), FEN_ERROR_PARAM);
}

TEST_F(FacadeTest, ModeFourDropsSensorCallsAndHasNoDistortionFreeImage) {
  ASSERT_EQ(fen_MSMotionDetector_setSoftgyroActivated(&md, 0), FEN_OK);  // before init: no effect
  ASSERT_EQ(fen_MSMotionDetector_init(&md, 320, 240, 4, 0, 0), FEN_OK);
  EXPECT_EQ(fen_MSMotionDetector_addGyroscopeData(&md, 1000, 1, 2, 3), FEN_OK);
  EXPECT_EQ(fen_MSMotionDetector_addHallSensorData(&md, 1000, 1, 2), FEN_OK);
  fen_Mvec8Real m;
  m.m[0] = 5;
  ASSERT_EQ(fen_MSMotionDetector_getMvec8RealForOISCancelation(&md, &m), FEN_OK);
  EXPECT_EQ(m.m[0], 1.0);
  EXPECT_EQ(m.m[1], 0.0);
  fen_Int32 available = 7, code = 7;
  ASSERT_EQ(fen_MSMotionDetector_isGyroscopeDataAvailable(&md, &available), FEN_OK);
  EXPECT_EQ(available, 0);
  ASSERT_EQ(fen_MSMotionDetector_getFailureCode(&md, &code), FEN_OK);
  EXPECT_EQ(code, 0);
  double ref[3] = {4, 5, 6};
  ASSERT_EQ(fen_MSMotionDetector_getReferenceVector(&md, ref), FEN_OK);
  EXPECT_EQ(ref[0], 4.0);
  fen_Image *img = nullptr;
  EXPECT_EQ(fen_MSMotionDetector_getDistortionFreeImage(&md, &img, nullptr, nullptr), FEN_ERROR_UNSUPPORTED);
  // Settings the soft gyro has no use for are stored and answered with 0.
  EXPECT_EQ(fen_MSMotionDetector_setExposureTime(&md, 99), FEN_OK);
  EXPECT_EQ(md.exposure_time, 99);
  // Forwarded after init.
  ASSERT_EQ(fen_MSMotionDetector_setFocalLength(&md, 450.0), FEN_OK);
  EXPECT_EQ(md.detector.softgyro.f_len, 450.0);
  EXPECT_EQ(fen_MSMotionDetector_setSensorDataBufferingNum(&md, 0), FEN_ERROR_PARAM);

  // Mode 1: the activation setter before init did not switch refinement off.
  ASSERT_EQ(fen_MSMotionDetector_init(&md, 320, 240, 1, 0, 0), FEN_OK);
  EXPECT_EQ(md.detector.gyroscope.sg_counter.is_activated, 1);
  fen_Int32 w = 0, h = 0;
  ASSERT_EQ(fen_MSMotionDetector_getDistortionFreeImage(&md, &img, &w, &h), FEN_OK);
  EXPECT_EQ(img, &md.detector.gyroscope.img_dist_free);
  EXPECT_EQ(w, 160);
  EXPECT_EQ(h, 120);
}

TEST_F(FacadeTest, FeatureRectangleReachesTheDetectorInShrunkPixels) {
  const fen_RectInt32 rect = {10, 10, 101, 101}, empty = {10, 10, 10, 50};
  struct Case {
    fen_Int32 mode;
    const fen_RectInt32 *given;
    fen_RectInt32 want;
  };
  Case cases[] = {{1, &rect, {2, 2, 26, 26}}, {3, &rect, {2, 2, 26, 26}}, {2, &empty, {0, 0, 0, 0}}};
  for (Case &c : cases) {
    SCOPED_TRACE(c.mode);
    ASSERT_EQ(fen_MSMotionDetector_setFeatPntRect(&md, c.given), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_init(&md, 640, 480, c.mode, 0, 0), FEN_OK);  // shrink ratio 4
    const Gyro &g = md.detector.gyroscope;
    EXPECT_EQ(g.shrink_ratio, 4);
    fen_RectInt32 got = c.mode == 3 ? g.shift_detector.feat_pnt_rect : g.mvec_detect.params.feat_pnt_rect;
    if (c.given == &empty) {
      // Not applied: the detector keeps the rectangle it had without one.
      const fen_RectInt32 zero = {0, 0, 0, 0};
      ASSERT_EQ(fen_MSMotionDetector_setFeatPntRect(&md, &zero), FEN_OK);
      ASSERT_EQ(fen_MSMotionDetector_init(&md, 640, 480, c.mode, 0, 0), FEN_OK);
      c.want = md.detector.gyroscope.mvec_detect.params.feat_pnt_rect;
    }
    EXPECT_EQ(got.left, c.want.left);
    EXPECT_EQ(got.top, c.want.top);
    EXPECT_EQ(got.right, c.want.right);
    EXPECT_EQ(got.bottom, c.want.bottom);
  }
}

}  // namespace
