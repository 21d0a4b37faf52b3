// The stabiliser interface through the exported functions of the built
// library: life cycle and state rules, settings and their repairs, the
// sensor rings, the frame calls' rules, the kept copies, the copy mode and
// its grid, the queries, and the frame-index reader.
#include <android/log.h>
#include <android/log_test_hooks.h>
#include <math.h>

#include <string>

#include "stabilizer_support.h"

namespace {

using stab_test::Frame;
using stab_test::Instance;
using stab_test::kNv21;

bool logged(int priority, const std::string &text) {
  for (const auto &r : android_log_test::records())
    if (r.priority == priority && r.tag == "Calmframe6" && r.text.find(text) != std::string::npos) return true;
  return false;
}

TEST(StabilizerLifecycle, InitializeRefusesAndLeavesTheHandleNull) {
  EXPECT_STREQ(fennic_MovieStabilizer6_getVersion(), "Fennic Calmframe 6.0 2020/12/09");
  const int size = fennic_MovieStabilizer6_getBufferSize(64, 48, 1, 0, 0);
  std::vector<uint8_t> buf((size_t)size);
  struct Case {
    int buffer_size, w, clip_w, mode, accuracy;
    const char *format;
    fen_Result want;
  } cases[] = {
      {(int)sizeof(fen_MovieStabilizerP) - 1, 64, 64, 1, 0, kNv21, FEN_ERROR_PARAM},
      {size, 0, 64, 1, 0, kNv21, FEN_ERROR_PARAM},
      {size, 64, -1, 1, 0, kNv21, FEN_ERROR_PARAM},
      {size, 64, 64, 1, -1, kNv21, FEN_ERROR_PARAM},
      {size, 64, 64, 1, 3, kNv21, FEN_ERROR_PARAM},
      {size, 64, 64, 5, 0, kNv21, FEN_ERROR_PARAM},
      {size, 64, 64, 1, 0, "RGB888", FEN_ERROR_UNSUPPORTED},
      {size, 64, 64, 1, 0, nullptr, FEN_ERROR_PARAM},
  };
  for (const Case &c : cases) {
    fennic_MovieStabilizer6 h{reinterpret_cast<fen_MovieStabilizerP *>(buf.data())};
    EXPECT_EQ(fennic_MovieStabilizer6_initialize(&h, buf.data(), c.buffer_size, c.w, 48, c.clip_w, 48, c.format, c.mode,
                                                 c.accuracy),
              c.want)
        << c.mode << " " << c.accuracy << " " << c.w;
    EXPECT_EQ(h.p, nullptr);
  }
  fennic_MovieStabilizer6 none{};
  EXPECT_EQ(fennic_MovieStabilizer6_finalize(nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_finalize(&none), FEN_ERROR_STATE);
  EXPECT_EQ(fennic_MovieStabilizer6_start(&none), FEN_ERROR_PARAM);
}

TEST(StabilizerLifecycle, DefaultsAndStartRules) {
  {
    Instance s;
    ASSERT_EQ(s.init(160, 120, 128, 96), FEN_OK);
    fen_Int32 w = 0, h = 0, n = 0, level = 0;
    double fps = 0;
    EXPECT_EQ(fennic_MovieStabilizer6_getOutputImageSize(&s.h, &w, &h), FEN_OK);
    EXPECT_EQ(w * 1000 + h, 128096);
    EXPECT_EQ(fennic_MovieStabilizer6_getDelayFrameNum(&s.h, &n), FEN_OK);
    EXPECT_EQ(n, 1);
    EXPECT_EQ(fennic_MovieStabilizer6_getFrameRate(&s.h, &fps), FEN_OK);
    EXPECT_EQ(fps, 30.0);
    EXPECT_EQ(fennic_MovieStabilizer6_getFixLevel(&s.h, &level), FEN_OK);
    EXPECT_EQ(level, 4);
    EXPECT_EQ(fennic_MovieStabilizer6_getSensorDataBufferingNum(&s.h, &n), FEN_OK);
    EXPECT_EQ(n, 0);
    // Buffering above the delay.
    EXPECT_EQ(fennic_MovieStabilizer6_setDelayFrameNum(&s.h, 2), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_setSensorDataBufferingNum(&s.h, 3), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_ERROR_STATE);
    EXPECT_EQ(fennic_MovieStabilizer6_setSensorDataBufferingNum(&s.h, 2), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_setRollingShutterSkew(&s.h, 1000), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_ERROR_STATE);  // refused up front
    // Before-start settings refuse and keep their values.
    fen_Int64 skew = 0;
    EXPECT_EQ(fennic_MovieStabilizer6_setRollingShutterSkew(&s.h, 5), FEN_ERROR_STATE);
    EXPECT_EQ(fennic_MovieStabilizer6_getRollingShutterSkew(&s.h, &skew), FEN_OK);
    EXPECT_EQ(skew, 1000);
    EXPECT_EQ(fennic_MovieStabilizer6_setRenderingGridSize(&s.h, 16, 16), FEN_ERROR_STATE);
    EXPECT_EQ(fennic_MovieStabilizer6_setUltraZoomThreshold(&s.h, 30), FEN_ERROR_STATE);
    EXPECT_EQ(fennic_MovieStabilizer6_setLensTransitionMargin(&s.h, 0.2), FEN_ERROR_STATE);
  }
  {
    Instance s;
    ASSERT_EQ(s.init(160, 120, 128, 96, FENNIC_MOVIE_STABILIZER6_MODE_IMAGE), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_setSensorDataBufferingNum(&s.h, 0), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_ERROR_STATE);
    EXPECT_EQ(fennic_MovieStabilizer6_setSensorDataBufferingNum(&s.h, 1), FEN_OK);  // the mode's default
    EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  }
}

// A YUV422_PLANAR frame, each plane its own block.
struct Planar422 {
  std::vector<uint8_t> y, u, v;
  fennic_ImageBufferEx d{};
  Planar422(int w, int h, uint8_t yv = 90, uint8_t uv = 128, uint8_t vv = 128)
      : y((size_t)(w + 1) / 2 * 2 * h, yv), u((size_t)(w + 1) / 2 * h, uv), v((size_t)(w + 1) / 2 * h, vv) {
    d.width = w;
    d.height = h;
    d.planes[0] = y.data();
    d.planes[1] = u.data();
    d.planes[2] = v.data();
    d.pitches[0] = (w + 1) / 2 * 2;  // an odd width's row spans the last pair
    d.pitches[1] = d.pitches[2] = (w + 1) / 2;
  }
};

TEST(StabilizerLifecycle, StartRefusesFramesTheRendererCannotDraw) {
  struct Case {
    int in_w, in_h, out_w, out_h;
    const char *format;
    int mode;
    fen_Result start;
  };
  const Case cases[] = {
      {34, 24, 34, 24, "YUV422_PLANAR", FENNIC_MOVIE_STABILIZER6_MODE_GYRO, FEN_OK},
      {33, 24, 32, 24, "YUV422_PLANAR", FENNIC_MOVIE_STABILIZER6_MODE_GYRO, FEN_ERROR_PARAM},
      {34, 24, 33, 24, "YUV422_PLANAR", FENNIC_MOVIE_STABILIZER6_MODE_IMAGE, FEN_ERROR_PARAM},
      {34, 2, 34, 2, "YUV422_PLANAR", FENNIC_MOVIE_STABILIZER6_MODE_GYRO, FEN_ERROR_PARAM},
      {33, 25, 33, 25, kNv21, FENNIC_MOVIE_STABILIZER6_MODE_GYRO, FEN_OK},
      {1, 24, 2, 24, kNv21, FENNIC_MOVIE_STABILIZER6_MODE_GYRO, FEN_ERROR_PARAM},
      {34, 1, 34, 2, "YUV420_PLANAR", FENNIC_MOVIE_STABILIZER6_MODE_GYRO, FEN_ERROR_PARAM},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::to_string(c.in_w) + "x" + std::to_string(c.in_h) + " " + c.format);
    Instance s;
    ASSERT_EQ(s.init(c.in_w, c.in_h, c.out_w, c.out_h, c.mode, 0, c.format), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), c.start);
  }
  // What start accepts draws.
  Instance s;
  ASSERT_EQ(s.init(34, 24, 34, 24, FENNIC_MOVIE_STABILIZER6_MODE_GYRO, 0, "YUV422_PLANAR"), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  Planar422 cur(34, 24), dst(34, 24);
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &dst.d, &cur.d, nullptr), FEN_OK);
}

TEST(StabilizerCopyMode, ResizesYuv422Planar) {
  const int sizes[][4] = {{64, 48, 32, 24}, {33, 24, 66, 47}, {40, 30, 40, 30}};
  for (const auto &z : sizes) {
    Instance s;
    ASSERT_EQ(s.init(z[0], z[1], z[2], z[3], FENNIC_MOVIE_STABILIZER6_MODE_COPY, 0, "YUV422_PLANAR"), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
    Planar422 cur(z[0], z[1], 90, 60, 200), dst(z[2], z[3], 0, 0, 0);
    ASSERT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &dst.d, &cur.d, nullptr), FEN_OK);
    // Flat planes stay flat, each with its own value.
    EXPECT_EQ(dst.y, std::vector<uint8_t>(dst.y.size(), 90));
    EXPECT_EQ(dst.u, std::vector<uint8_t>(dst.u.size(), 60));
    EXPECT_EQ(dst.v, std::vector<uint8_t>(dst.v.size(), 200));
  }
}

TEST(StabilizerSettings, OutputSizeIsFixedAtStart) {
  for (int mode : {FENNIC_MOVIE_STABILIZER6_MODE_GYRO, FENNIC_MOVIE_STABILIZER6_MODE_COPY}) {
    Instance s;
    ASSERT_EQ(s.init(64, 48, 64, 48, mode), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_setOutputImageSize(&s.h, 48, 32), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
    // The grid was laid for 48 x 32: another size would leave it or not fill it.
    EXPECT_EQ(fennic_MovieStabilizer6_setOutputImageSize(&s.h, 32, 32), FEN_ERROR_STATE);
    EXPECT_EQ(fennic_MovieStabilizer6_setOutputImageSize(&s.h, 96, 32), FEN_ERROR_STATE);
    EXPECT_EQ(fennic_MovieStabilizer6_setOutputImageSize(&s.h, 48, 32), FEN_OK);
    fen_Int32 w = 0, h = 0;
    ASSERT_EQ(fennic_MovieStabilizer6_getOutputImageSize(&s.h, &w, &h), FEN_OK);
    EXPECT_EQ(w, 48);
    EXPECT_EQ(h, 32);
    Frame cur(64, 48, 50), dst(48, 32);
    fennic_ImageBufferEx c = cur.ex(), d = dst.ex();
    EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_OK);
  }
}

TEST(StabilizerSettings, ImageOffsetsOfAnyRangeReachTheEngine) {
  Instance s;
  ASSERT_EQ(s.init(64, 48, 64, 48), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setImageTimestampOffset(&s.h, INT64_MAX), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setGyroTimestampOffset(&s.h, 5), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  // gyro[0] + image[0] - gyro[0], wrapping through the sum.
  EXPECT_EQ(s.state()->stab.each_lens[0].timestamp_offset, INT64_MAX);
}

TEST(StabilizerCopyMode, GridStepsUpToTheInt32Limit) {
  Instance s;
  ASSERT_EQ(s.init(64, 48, 65, 47, FENNIC_MOVIE_STABILIZER6_MODE_COPY), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setRenderingGridSize(&s.h, INT32_MAX, INT32_MAX - 1), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  fen_Int32 nx = 0, ny = 0;
  ASSERT_EQ(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&s.h, &nx, &ny), FEN_OK);
  ASSERT_EQ(nx * 10 + ny, 22);
  std::vector<fen_Int32> nodes(8);
  fennic_RenderingGrid g{2, 2, nodes.data()};
  ASSERT_EQ(fennic_MovieStabilizer6_getRenderingGrid(&s.h, &g), FEN_OK);
  EXPECT_EQ(nodes, (std::vector<fen_Int32>{0, 0, 65, 0, 0, 47, 65, 47}));
}

// A buffer of exactly the asked size holds the copy grid of the smallest
// step: a finer step is refused where it is set, and every accepted one
// starts (the fuzzer's case: mode 4, 45 x 57 to 72 x 66, grid 1).
TEST(StabilizerCopyMode, EveryAcceptedGridStepStarts) {
  struct Case {
    fen_Int32 x, y;
    fen_Result want;
  };
  const Case cases[] = {{1, 1, FEN_ERROR_PARAM}, {2, 2, FEN_ERROR_PARAM}, {7, 8, FEN_ERROR_PARAM},
                        {8, 1, FEN_ERROR_PARAM}, {0, 3, FEN_ERROR_PARAM}, {8, 8, FEN_OK},
                        {0, 0, FEN_OK},          {-5, 9, FEN_OK},         {9, 64, FEN_OK}};
  for (int mode : {FENNIC_MOVIE_STABILIZER6_MODE_COPY, FENNIC_MOVIE_STABILIZER6_MODE_NONE,
                   FENNIC_MOVIE_STABILIZER6_MODE_GYRO})
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << "mode " << mode << " grid " << c.x << " x " << c.y);
      Instance s;
      const bool copy = mode != FENNIC_MOVIE_STABILIZER6_MODE_GYRO;
      ASSERT_EQ(copy ? s.init(45, 57, 72, 66, mode) : s.init(64, 48, 48, 36, mode), FEN_OK);
      EXPECT_EQ(fennic_MovieStabilizer6_setRenderingGridSize(&s.h, c.x, c.y), c.want);
      // (A refused step leaves the engine's own, which other tests start.)
      if (copy || c.want == FEN_OK) EXPECT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
    }
}

TEST(StabilizerSettings, RefusalsAndRepairs) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 128, 96, 1, 1), FEN_OK);
  fen_MovieStabilizerP *p = s.state();
  android_log_test::capture(true);
  struct Case {
    const char *what;
    fen_Result got, want;
  } cases[] = {
      {"delay 129", fennic_MovieStabilizer6_setDelayFrameNum(&s.h, 129), FEN_ERROR_PARAM},
      {"delay 128", fennic_MovieStabilizer6_setDelayFrameNum(&s.h, 128), FEN_OK},
      {"delay 0", fennic_MovieStabilizer6_setDelayFrameNum(&s.h, 0), FEN_OK},
      {"fix 8", fennic_MovieStabilizer6_setFixLevel(&s.h, 8), FEN_ERROR_PARAM},
      {"fix -1", fennic_MovieStabilizer6_setFixLevel(&s.h, -1), FEN_ERROR_PARAM},
      {"no movement 7", fennic_MovieStabilizer6_setNoMovementLevel(&s.h, 7), FEN_OK},
      {"ois 2", fennic_MovieStabilizer6_setOisMode(&s.h, 2), FEN_ERROR_PARAM},
      {"imu 0x60", fennic_MovieStabilizer6_setImuSensorAxes(&s.h, 0x60), FEN_ERROR_PARAM},
      {"imu 0x57", fennic_MovieStabilizer6_setImuSensorAxes(&s.h, 0x57), FEN_OK},
      {"hall 0x20", fennic_MovieStabilizer6_setHallSensorAxes(&s.h, 0x20), FEN_ERROR_PARAM},
      {"hall 0x13", fennic_MovieStabilizer6_setHallSensorAxes(&s.h, 0x13), FEN_OK},
      {"lite", fennic_MovieStabilizer6_setLiteMode(&s.h, 1), FEN_ERROR_UNSUPPORTED},
      {"camera -1", fennic_MovieStabilizer6_changeCamera(&s.h, -1), FEN_ERROR_PARAM},
      {"camera 4", fennic_MovieStabilizer6_changeCamera(&s.h, 4), FEN_ERROR_UNSUPPORTED},
      {"angle 0", fennic_MovieStabilizer6_setViewAngle(&s.h, 0.0, 0), FEN_ERROR_PARAM},
      {"angle 180", fennic_MovieStabilizer6_setViewAngle(&s.h, 180.0, 0), FEN_ERROR_PARAM},
      {"angle NaN", fennic_MovieStabilizer6_setViewAngle(&s.h, NAN, 0), FEN_ERROR_PARAM},
      {"fps NaN", fennic_MovieStabilizer6_setFrameRate(&s.h, NAN), FEN_ERROR_PARAM},
      {"fps 0", fennic_MovieStabilizer6_setFrameRate(&s.h, 0.0), FEN_ERROR_PARAM},
      {"output 1x1", fennic_MovieStabilizer6_setOutputImageSize(&s.h, 1, 1), FEN_ERROR_PARAM},
      {"margin 0", fennic_MovieStabilizer6_setLensTransitionMargin(&s.h, 0.0), FEN_ERROR_PARAM},
      {"resources -1", fennic_MovieStabilizer6_enableComputeResources(&s.h, -1), FEN_ERROR_PARAM},
      {"distortion inf", fennic_MovieStabilizer6_setLensDistortionCoeff(&s.h, INFINITY, 0, 0, 0), FEN_ERROR_PARAM},
      {"debug dir", fennic_MovieStabilizer6_setDebugInfoDirectory(&s.h, "/tmp"), FEN_ERROR_UNSUPPORTED},
      {"device", fennic_MovieStabilizer6_setDeviceInfo(&s.h, "x"), FEN_ERROR_UNSUPPORTED},
      {"pre zoom 0.5", fennic_MovieStabilizer6_setPreZoomRatio(&s.h, 0.5), FEN_OK},
      {"total zoom inf", fennic_MovieStabilizer6_setTotalZoomRatio(&s.h, INFINITY), FEN_OK},
      {"strength 1.5", fennic_MovieStabilizer6_setLensRectilineStrength(&s.h, 1.5), FEN_OK},
      {"strength -0.2", fennic_MovieStabilizer6_setLensRectilineStrength(&s.h, -0.2), FEN_OK},
      {"ultra zoom 90", fennic_MovieStabilizer6_setUltraZoomThreshold(&s.h, 90.0), FEN_OK},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  EXPECT_EQ(p->delay_num, 0);
  EXPECT_EQ(p->fix_level, 4);
  EXPECT_EQ(p->imu_axes, 0x50);
  EXPECT_EQ(p->imu_sign[0] + 10 * p->imu_sign[1] + 100 * p->imu_sign[2], -111);
  EXPECT_EQ(p->hall_axes, 0x10);
  EXPECT_EQ(p->hall_sign[0] * 10 + p->hall_sign[1], -11);
  EXPECT_EQ(p->pre_zoom_ratio, 1.0);
  EXPECT_EQ(p->total_zoom_ratio, 1.0);
  EXPECT_NEAR(p->ultra_zoom_focal, 80.0, 1e-9);  // 160 wide at 90 degrees
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "ratio (0.500000) must be at least 1.0"));
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "ratio is nan or inf"));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "strength(1.500000) should be in the range [0, 1]. 1.000000 is specified instead"));
  EXPECT_TRUE(logged(ANDROID_LOG_DEBUG, "strength(-0.200000) should be in the range [0, 1]. 0.000000 is specified instead"));
  EXPECT_EQ(p->stab.lens_dist_correction_strength, 0.0);
  int nan_lines = 0;
  for (const auto &r : android_log_test::records()) nan_lines += r.text.find("must be at least") != std::string::npos;
  EXPECT_EQ(nan_lines, 1);  // infinity logs the NaN-or-infinity line only
  // Per-lens values follow the current lens.
  EXPECT_EQ(fennic_MovieStabilizer6_setHallSensorCoeffSep(&s.h, 2.0, 0.5), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_changeCamera(&s.h, 2), FEN_OK);
  double cx = 0, cy = 0;
  EXPECT_EQ(fennic_MovieStabilizer6_getHallSensorCoeffSep(&s.h, &cx, &cy), FEN_OK);
  EXPECT_EQ(cx * 10 + cy, 10 - 1.0);
  EXPECT_EQ(fennic_MovieStabilizer6_changeCamera(&s.h, 0), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_getHallSensorCoeffSep(&s.h, &cx, &cy), FEN_OK);
  EXPECT_EQ(cx * 10 + cy, 20.5);
  EXPECT_EQ(fennic_MovieStabilizer6_setAeRegion(&s.h, 10, 20, 30, 40), FEN_OK);
  EXPECT_EQ(p->ae_region.right * 1000 + p->ae_region.bottom, 40060);
  // Null handles, states and outputs.
  fennic_MovieStabilizer6 none{};
  fen_Int32 v = 0;
  double d = 0;
  EXPECT_EQ(fennic_MovieStabilizer6_setFixLevel(nullptr, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_setFixLevel(&none, 1), FEN_ERROR_STATE);
  EXPECT_EQ(fennic_MovieStabilizer6_setHallSensorCoeff(&none, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_getHallSensorCoeff(&none, &d), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_getFixLevel(&none, &v), FEN_ERROR_STATE);
  EXPECT_EQ(fennic_MovieStabilizer6_getFixLevel(&s.h, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_getCurrentFrameIndex(nullptr), (fen_Int32)FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_getCurrentFrameIndex(&none), (fen_Int32)FEN_ERROR_STATE);
  android_log_test::capture(false);

  // After start only registered lenses; the engine follows.
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_changeCamera(&s.h, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_changeCamera(&s.h, 2), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_getCurrentCamera(&s.h, &v), FEN_OK);
  EXPECT_EQ(v, 2);
}

TEST(StabilizerSettings, GpuRequestWithoutOpenGlIsRepaired) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 128, 96), FEN_OK);
  s.state()->gpu_available = 0;  // as after a failed OpenGL preparation
  android_log_test::capture(true);
  EXPECT_EQ(fennic_MovieStabilizer6_enableComputeResources(&s.h, 3), FEN_OK);
  EXPECT_EQ(s.state()->compute_resources, 2);
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "GPU resource isn't available"));
  fen_Int32 r = 9;
  EXPECT_EQ(fennic_MovieStabilizer6_getAvailableComputeResources(&s.h, &r), FEN_OK);
  EXPECT_EQ(r, 0);
  android_log_test::capture(false);
}

TEST(StabilizerSensors, RemapClampRingsAndTimestamps) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 128, 96), FEN_OK);
  fen_MovieStabilizerP *p = s.state();
  EXPECT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 1, 2, 3, 4), FEN_ERROR_STATE);
  EXPECT_EQ(p->sensor_bank[0].gyro.count, 0);
  ASSERT_EQ(fennic_MovieStabilizer6_setImuSensorAxes(&s.h, 0x34), FEN_OK);  // (y, z, x), x negated
  ASSERT_EQ(fennic_MovieStabilizer6_setExposureTime(&s.h, 10000000), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_addAccelerometerData(&s.h, 1, 2, 3, 10), FEN_OK);
  const fen_MovieStabilizerImuRing &a = p->sensor_bank[p->bank_index].accel;
  EXPECT_EQ(a.x[0] * 100 + a.y[0] * 10 + a.z[0], -200 + 30 + 1);
  ASSERT_EQ(fennic_MovieStabilizer6_setImuSensorAxes(&s.h, 0x00), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 5.0, -7.0, 0.5, 11), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, NAN, 0, 0, 12), FEN_OK);
  const fen_MovieStabilizerImuRing &g = p->sensor_bank[p->bank_index].gyro;
  EXPECT_EQ(g.x[0], 3.0);
  EXPECT_EQ(g.y[0], -3.0);
  EXPECT_EQ(g.z[0], 0.5);
  EXPECT_EQ(g.x[1], -3.0);
  EXPECT_EQ(g.x[129], -3.0);  // mirrored 128 further on
  ASSERT_EQ(fennic_MovieStabilizer6_setHallSensorAxes(&s.h, 0x11), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_addHallData(&s.h, 1, 2, 13), FEN_OK);
  EXPECT_EQ(p->sensor_bank[p->bank_index].hall.x[0], 2.0);
  EXPECT_EQ(p->sensor_bank[p->bank_index].hall.y[0], -1.0);
  // 200 samples: the newest 128 read as one run from index 72.
  const int bank = p->bank_index;
  p->sensor_bank[bank].gyro.count = 0;
  for (int n = 0; n < 200; n++) ASSERT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, n / 100.0, 0, 0, 1000 + n), FEN_OK);
  EXPECT_EQ(g.count, 200);
  for (int k = 0; k < 128; k++) ASSERT_EQ(g.t[72 + k], 1000 + 72 + k);
  // The count never overflows however long no frame drains the ring.
  for (int n = 200; n < 1000; n++) ASSERT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 0, 0, 0, 1000 + n), FEN_OK);
  EXPECT_GE(g.count, 128);
  EXPECT_LT(g.count, 256);
  for (int k = 0; k < 128; k++) ASSERT_EQ(g.t[g.count % 128 + k], 1000 + 872 + k);
  // Timestamps: the end of the readout goes back by readout time and exposure.
  ASSERT_EQ(fennic_MovieStabilizer6_addEndOfScanTimestamp(&s.h, 100000000), FEN_OK);
  EXPECT_EQ(p->stab.timestamp, 100000000 - 26666666 - 10000000);
  // Near the clock's end the difference wraps instead of overflowing.
  ASSERT_EQ(fennic_MovieStabilizer6_addEndOfScanTimestamp(&s.h, INT64_MIN + 5), FEN_OK);
  EXPECT_EQ(p->stab.timestamp, INT64_MAX - 36666666 + 6);
  ASSERT_EQ(fennic_MovieStabilizer6_addStartOfScanTimestamp(&s.h, 200000000), FEN_OK);
  EXPECT_EQ(p->stab.timestamp, 200000000);
  // A frame drains the bank the adds filled and turns them to the other.
  p->sensor_bank[bank].gyro.count = 0;
  ASSERT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 0, 0, 0, 199000000), FEN_OK);
  Frame cur(160, 120, 90);
  fennic_ImageBufferEx c = cur.ex();
  EXPECT_FALSE(FEN_IS_ERROR(fennic_MovieStabilizer6_processEx(&s.h, nullptr, &c, nullptr)));
  EXPECT_EQ(p->bank_index, bank ^ 1);
  EXPECT_EQ(p->sensor_bank[bank].gyro.count, 0);
  EXPECT_EQ(p->sensor_bank[bank].accel.count, 0);
  EXPECT_EQ(p->sensor_bank[bank].hall.count, 0);
}

TEST(StabilizerSensors, CopyModeTakesSamplesButNoTimestamps) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 128, 96, FENNIC_MOVIE_STABILIZER6_MODE_COPY), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_addStartOfScanTimestamp(&s.h, 5), FEN_OK);
  EXPECT_EQ(s.state()->stab.timestamp, 0);
  EXPECT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 0, 0, 0, 5), FEN_OK);
}

// process wraps plain descriptors with the natural pitches of the format.
TEST(StabilizerFrames, PlainDescriptorsTakeTheFormatsPitches) {
  Instance s;
  ASSERT_EQ(s.init(64, 48, 64, 48, FENNIC_MOVIE_STABILIZER6_MODE_COPY, 0, "YUV420_PLANAR"), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  std::vector<uint8_t> in(64 * 48 * 3 / 2), out(in.size());
  for (size_t i = 0; i < in.size(); i++) in[i] = (uint8_t)(i * 7 + 3);
  fennic_ImageBuffer cur{64, 48, {in.data(), in.data() + 3072, in.data() + 3072 + 768}};
  fennic_ImageBuffer dst{64, 48, {out.data(), out.data() + 3072, out.data() + 3072 + 768}};
  ASSERT_EQ(fennic_MovieStabilizer6_process(&s.h, &dst, &cur, nullptr), FEN_OK);
  EXPECT_EQ(s.state()->src_img.pitch * 10000 + s.state()->src_img.pitch_u * 100 + s.state()->src_img.pitch_v, 643232);
  EXPECT_EQ(out, in);  // an equal-size copy
}

// A flat 4:2:0 frame with pitches that hold an odd width's rows: the luma
// row spans the last pair, a chroma row its last sample; Y, then U and V
// planes (planar) or one interleaved plane.
struct Flat420 {
  bool planar;
  int w, h, yp, cw, ch;  // luma pitch; chroma samples per row and rows
  std::vector<uint8_t> y, c0, c1;
  fennic_ImageBufferEx d{};
  Flat420(const char *format, int width, int height, uint8_t luma, uint8_t chroma)
      : planar(strcmp(format, "YUV420_PLANAR") == 0), w(width), h(height), yp((width + 1) / 2 * 2), cw((width + 1) / 2),
        ch((height + 1) / 2) {
    y.assign((size_t)yp * h, luma);
    c0.assign((size_t)cw * ch * (planar ? 1 : 2), chroma);
    c1.assign(planar ? (size_t)cw * ch : 0, chroma);
    d.width = w;
    d.height = h;
    d.planes[0] = y.data();
    d.planes[1] = c0.data();
    d.planes[2] = planar ? c1.data() : nullptr;
    d.pitches[0] = yp;
    d.pitches[1] = planar ? cw : 2 * cw;
    d.pitches[2] = planar ? cw : 0;
  }
  fennic_ImageBuffer plain() const { return fennic_ImageBuffer{w, h, {d.planes[0], d.planes[1], d.planes[2]}}; }
  // Whether every luma sample of the image (the pitch's spare column aside)
  // and every chroma sample holds these values.
  bool flat(uint8_t luma, uint8_t chroma) const {
    for (int r = 0; r < h; r++)
      for (int x = 0; x < w; x++)
        if (y[(size_t)r * yp + x] != luma) return false;
    for (const std::vector<uint8_t> *c : {&c0, &c1})
      for (uint8_t v : *c)
        if (v != chroma) return false;
    return true;
  }
};

// The plain descriptors' pitches (the width, its half) cannot hold an odd
// width's rows: process refuses such frames, which start accepts for the
// 4:2:0 formats, and processEx with pitches that hold them draws them whole.
TEST(StabilizerFrames, OddWidthsNeedPitchesThatHoldTheirRows) {
  const struct {
    const char *format;
    int in_w, in_h, out_w, out_h;
  } cases[] = {
      {"YUV420_PLANAR", 33, 25, 24, 18},     {"YUV420_PLANAR", 34, 24, 25, 19},
      {"YUV420_SEMIPLANAR", 33, 25, 24, 18}, {"YUV420_SEMIPLANAR", 34, 24, 25, 19},
      {kNv21, 33, 25, 24, 18},               {kNv21, 34, 24, 25, 19},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " " + std::to_string(c.in_w) + " to " + std::to_string(c.out_w));
    Instance s;
    ASSERT_EQ(s.init(c.in_w, c.in_h, c.out_w, c.out_h, FENNIC_MOVIE_STABILIZER6_MODE_GYRO, 0, c.format), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
    Flat420 cur(c.format, c.in_w, c.in_h, 90, 60), dst(c.format, c.out_w, c.out_h, 0, 0);
    fennic_ImageBuffer pc = cur.plain(), pd = dst.plain();
    EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, &pd, &pc, nullptr), FEN_ERROR_PARAM);
    EXPECT_EQ(fennic_MovieStabilizer6_getCurrentFrameIndex(&s.h), 0);  // no frame taken
    EXPECT_TRUE(dst.flat(0, 0));
    ASSERT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &dst.d, &cur.d, nullptr), FEN_OK);
    EXPECT_EQ(fennic_MovieStabilizer6_getCurrentFrameIndex(&s.h), 1);
    // A flat frame stays flat, up to the last column and chroma sample.
    EXPECT_TRUE(dst.flat(90, 60));
  }
  // YUV422_PLANAR alike, whose odd widths start accepts in the copy mode.
  Instance s;
  ASSERT_EQ(s.init(33, 24, 66, 47, FENNIC_MOVIE_STABILIZER6_MODE_COPY, 0, "YUV422_PLANAR"), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  Planar422 cur(33, 24), dst(66, 47);
  fennic_ImageBuffer pc{33, 24, {cur.d.planes[0], cur.d.planes[1], cur.d.planes[2]}};
  fennic_ImageBuffer pd{66, 47, {dst.d.planes[0], dst.d.planes[1], dst.d.planes[2]}};
  EXPECT_EQ(fennic_MovieStabilizer6_process(&s.h, &pd, &pc, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &dst.d, &cur.d, nullptr), FEN_OK);
}

TEST(StabilizerFrames, CallRulesAndDriveStyles) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 128, 96), FEN_OK);
  Frame cur(160, 120, 100), dst(128, 96), small(80, 60);
  fennic_ImageBufferEx c = cur.ex(), d = dst.ex(), sm = small.ex();
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_ERROR_STATE);  // not started
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  fennic_ImageBufferEx same = d;
  same.planes[0] = c.planes[0];
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &same, &c, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, nullptr, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &sm, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(s.state()->drive_style, FEN_MSTAB6_IF_DRIVE_PROCESS);  // fixed even by a refused call
  EXPECT_EQ(fennic_MovieStabilizer6_stabilize(&s.h, &c), FEN_ERROR_STATE);
  for (int k = 0; k < 3; k++) EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_getCurrentFrameIndex(&s.h), 3);

  // render switches to the split style; process is refused from then on.
  fen_Int32 nx = 0, ny = 0;
  ASSERT_EQ(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&s.h, &nx, &ny), FEN_OK);
  std::vector<double> pts((size_t)nx * ny * 2);
  fennic_RenderingGrid g{nx, ny, pts.data()};
  ASSERT_EQ(fennic_MovieStabilizer6_getRenderingSourceGrid(&s.h, &g), FEN_OK);
  fennic_RenderingGrid short_grid{nx - 1, ny, pts.data()};
  EXPECT_EQ(fennic_MovieStabilizer6_render(&s.h, &short_grid, &d, &c), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_render(&s.h, &g, &d, &c), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_ERROR_STATE);
  EXPECT_EQ(fennic_MovieStabilizer6_stabilize(&s.h, &c), FEN_OK);

  // No processing: the call returns before touching anything.
  Instance none;
  ASSERT_EQ(none.init(160, 120, 128, 96, FENNIC_MOVIE_STABILIZER6_MODE_NONE), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&none.h), FEN_OK);
  Frame untouched(128, 96, 7);
  fennic_ImageBufferEx u = untouched.ex();
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&none.h, &u, &c, nullptr), FEN_OK);
  EXPECT_EQ(untouched.px, Frame(128, 96, 7).px);
  EXPECT_EQ(fennic_MovieStabilizer6_getCurrentFrameIndex(&none.h), 0);
}

// The kept copies hand back the frame the engine's correction belongs to:
// the one taken `delay` frame steps earlier. The buffer getBufferSize asks
// for keeps three (delays up to 2); a longer delay is served when the
// buffer has room for its further copies.
TEST(StabilizerFrames, KeptCopiesFollowTheDelay) {
  const fen_Int32 frame_bytes = 160 * 120 * 3 / 2 + 256;
  struct Case {
    int delay;
    fen_Int32 extra;
  } cases[] = {{1, 0}, {2, 0}, {3, frame_bytes}, {8, 6 * frame_bytes}, {12, 10 * frame_bytes}};
  for (const Case &c : cases) {
    const int delay = c.delay;
    SCOPED_TRACE(delay);
    Instance s;
    s.extra = c.extra;
    ASSERT_EQ(s.init(160, 120, 128, 96), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_setDelayFrameNum(&s.h, delay), FEN_OK);
    android_log_test::capture(true);
    ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
    EXPECT_FALSE(logged(ANDROID_LOG_WARN, "pass the delayed frame"));
    android_log_test::capture(false);
    Frame dst(128, 96);
    fennic_ImageBufferEx d = dst.ex();
    for (int k = 0; k < delay + 4; k++) {
      Frame cur(160, 120, (uint8_t)(10 * k + 10));
      fennic_ImageBufferEx c = cur.ex();
      ASSERT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_OK);
      const fen_MovieStabilizerP *p = s.state();
      EXPECT_EQ(((uint8_t *)p->p_cur_img->p_dat)[0], 10 * k + 10);
      EXPECT_EQ(((uint8_t *)p->p_prv_img->p_dat)[0], 10 * (k >= delay ? k - delay : 0) + 10) << k;
    }
  }
  // Without room for the further copies (65 frames of 1280 x 720) the delay
  // needs the caller's frame; start says so.
  Instance s;
  ASSERT_EQ(s.init(1280, 720, 1024, 576), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setDelayFrameNum(&s.h, 64), FEN_OK);
  android_log_test::capture(true);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  EXPECT_TRUE(logged(ANDROID_LOG_WARN, "delay 64: the work buffer keeps 3 frames; pass the delayed frame"));
  android_log_test::capture(false);
  Frame cur(1280, 720, 1), prev(1280, 720, 2), dst(1024, 576);
  fennic_ImageBufferEx c = cur.ex(), pv = prev.ex(), d = dst.ex();
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, &pv), FEN_OK);
}

TEST(StabilizerFrames, ZoomOfASecondLens) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 128, 96, FENNIC_MOVIE_STABILIZER6_MODE_GYRO, 1), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setViewAngle(&s.h, 60.0, 0), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_changeCamera(&s.h, 1), FEN_OK);
  // Half the tangent: twice lens 0's focal length.
  ASSERT_EQ(fennic_MovieStabilizer6_setViewAngle(&s.h, 2 * atan(tan(M_PI / 6) / 2) * 180 / M_PI, 0), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setPreZoomRatio(&s.h, 1.5), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  const fen_MovieStabilizerP *p = s.state();
  EXPECT_NEAR(p->transition_range[0].low, 1.4, 1e-9);  // 2 - 2 x 0.3
  EXPECT_NEAR(p->transition_range[0].high, 2.6, 1e-9);
  Frame cur(160, 120, 50);
  fennic_ImageBufferEx c = cur.ex();
  EXPECT_FALSE(FEN_IS_ERROR(fennic_MovieStabilizer6_processEx(&s.h, nullptr, &c, nullptr)));
  EXPECT_NEAR(p->stab.pre_zoom_ratio, 3.0, 1e-9);
  EXPECT_NEAR(p->total_zoom_ratio, 3.0, 1e-9);
  EXPECT_EQ(p->smooth_zoom_softgyro, 0);  // 3.0 is beyond lens 1's range
}

TEST(StabilizerCopyMode, GridAndQueries) {
  Instance s;
  ASSERT_EQ(s.init(960, 540, 1920, 1080, FENNIC_MOVIE_STABILIZER6_MODE_COPY), FEN_OK);
  fen_Int32 nx = 0, ny = 0;
  std::vector<fen_Int32> nodes(31 * 18 * 2);
  fennic_RenderingGrid g{31, 18, nodes.data()};
  android_log_test::capture(true);
  EXPECT_EQ(fennic_MovieStabilizer6_getRenderingGrid(&s.h, &g), FEN_ERROR_STATE);
  EXPECT_TRUE(logged(ANDROID_LOG_ERROR, "Don't call this function before calling fennic_MovieStabilizer6_start()"));
  android_log_test::capture(false);
  EXPECT_EQ(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&s.h, &nx, &ny), FEN_ERROR_STATE);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&s.h, &nx, &ny), FEN_OK);
  EXPECT_EQ(nx * 100 + ny, 3118);
  EXPECT_EQ(s.state()->grid_step_x, 64);
  ASSERT_EQ(fennic_MovieStabilizer6_getRenderingGrid(&s.h, &g), FEN_OK);
  EXPECT_EQ(nodes[nodes.size() - 2], 1920);
  EXPECT_EQ(nodes[nodes.size() - 1], 1080);
  EXPECT_EQ(nodes[2 * 30 + 1] * 10000 + nodes[2 * 30], 1920);  // row 0 ends on the edge
  std::vector<double> src(nodes.size());
  fennic_RenderingGrid gs{31, 18, src.data()};
  ASSERT_EQ(fennic_MovieStabilizer6_getRenderingSourceGrid(&s.h, &gs), FEN_OK);
  EXPECT_EQ(src[src.size() - 2], 960.0);
  EXPECT_EQ(src[src.size() - 1], 540.0);
  EXPECT_EQ(src[2 * 31 + 1], 32.0);  // row 1 at y = 64 of the output
  fennic_RenderingGrid g_short{30, 18, nodes.data()};
  EXPECT_EQ(fennic_MovieStabilizer6_getRenderingGrid(&s.h, &g_short), FEN_ERROR_PARAM);
  fennic_RenderingGrid g_null{31, 18, nullptr};
  EXPECT_EQ(fennic_MovieStabilizer6_getRenderingGrid(&s.h, &g_null), FEN_ERROR_PARAM);
  // The copy itself: the frame resized into the output.
  Frame cur(960, 540), dst(1920, 1080, 3);
  for (int y = 0; y < 540; y++)
    for (int x = 0; x < 960; x++) cur.y(x, y) = (uint8_t)(x < 480 ? 40 : 200);
  fennic_ImageBufferEx c = cur.ex(), d = dst.ex();
  ASSERT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_OK);
  EXPECT_EQ(dst.y(100, 500), 40);
  EXPECT_EQ(dst.y(1800, 500), 200);
  // Outputs beyond twice the input are refused at start, not at a frame.
  Instance wide;
  ASSERT_EQ(wide.init(64, 48, 129, 48, FENNIC_MOVIE_STABILIZER6_MODE_COPY), FEN_OK);
  EXPECT_EQ(fennic_MovieStabilizer6_start(&wide.h), FEN_ERROR_PARAM);
}

TEST(StabilizerQueries, PointQuadrilateralAndFailureCode) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 160, 120), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_setRollingShutterSkew(&s.h, 0), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  // A still camera: the correction is the identity.
  Frame cur(160, 120, 80), dst(160, 120);
  fennic_ImageBufferEx c = cur.ex(), d = dst.ex();
  fen_Int64 t = 1000000000;
  for (fen_Int64 g = t - 400000000; g < t + 8 * 33333333; g += 5000000)
    ASSERT_EQ(fennic_MovieStabilizer6_addGyroData(&s.h, 0, 0, 0, g), FEN_OK);
  for (int k = 0; k < 4; k++) {
    ASSERT_EQ(fennic_MovieStabilizer6_addStartOfScanTimestamp(&s.h, t + k * 33333333), FEN_OK);
    ASSERT_EQ(fennic_MovieStabilizer6_processEx(&s.h, &d, &c, nullptr), FEN_OK);
  }
  fennic_Quadrilateral q;
  ASSERT_EQ(fennic_MovieStabilizer6_getClippingQuadr(&s.h, &q), FEN_OK);
  const int got[8] = {q.top_left.x, q.top_left.y, q.top_right.x, q.top_right.y,
                      q.bottom_left.x, q.bottom_left.y, q.bottom_right.x, q.bottom_right.y};
  const int want[8] = {0, 0, 159, 0, 0, 119, 159, 119};
  for (int i = 0; i < 8; i++) EXPECT_EQ(got[i], want[i]) << i;
  fen_Int32 inside = 0;
  double x = 0, y = 0;
  ASSERT_EQ(fennic_MovieStabilizer6_getPointAfterStabilize(&s.h, &inside, &x, &y, 100.0, 50.0), FEN_OK);
  EXPECT_EQ(inside, 1);
  EXPECT_NEAR(x, 100.0, 1e-6);
  EXPECT_NEAR(y, 50.0, 1e-6);
  fennic_MovieStabilizer6 none{};
  EXPECT_EQ(fennic_MovieStabilizer6_getPointAfterStabilize(&none, &inside, &x, &y, 1, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_getClippingQuadr(&s.h, nullptr), FEN_ERROR_PARAM);
  fen_Int32 f = 0;
  s.state()->stab.failure_code = 0x10041;
  ASSERT_EQ(fennic_MovieStabilizer6_getFailureCode(&s.h, &f), FEN_OK);
  EXPECT_EQ(f, 0x10001);
  EXPECT_EQ(fennic_MovieStabilizer6_getFailureCode(&s.h, nullptr), FEN_ERROR_STATE);
  EXPECT_EQ(fennic_MovieStabilizer6_getFailureCode(nullptr, &f), FEN_ERROR_PARAM);
}

// Split drive: render draws through the caller's grid, here a translation
// by whole pixels, so the output is the input moved exactly.
TEST(StabilizerQueries, RenderDrawsThroughTheCallersGrid) {
  Instance s;
  ASSERT_EQ(s.init(160, 120, 128, 96), FEN_OK);
  ASSERT_EQ(fennic_MovieStabilizer6_start(&s.h), FEN_OK);
  Frame cur(160, 120), out(128, 96);
  for (int y = 0; y < 120; y++)
    for (int x = 0; x < 160; x++) cur.y(x, y) = (uint8_t)(x * 13 + y * 7);
  fennic_ImageBufferEx c = cur.ex(), o = out.ex();
  ASSERT_EQ(fennic_MovieStabilizer6_stabilize(&s.h, &c), FEN_OK);
  fen_Int32 nx = 0, ny = 0;
  ASSERT_EQ(fennic_MovieStabilizer6_getNumOfRenderingGridNodes(&s.h, &nx, &ny), FEN_OK);
  std::vector<fen_Int32> nodes((size_t)nx * ny * 2);
  std::vector<double> pts(nodes.size());
  fennic_RenderingGrid gn{nx, ny, nodes.data()}, g{nx, ny, pts.data()};
  ASSERT_EQ(fennic_MovieStabilizer6_getRenderingGrid(&s.h, &gn), FEN_OK);
  for (size_t i = 0; i < pts.size(); i += 2) {
    pts[i] = nodes[i] + 7.0;
    pts[i + 1] = nodes[i + 1] + 3.0;
  }
  ASSERT_EQ(fennic_MovieStabilizer6_render(&s.h, &g, &o, &c), FEN_OK);
  for (int y = 0; y < 96; y++)
    for (int x = 0; x < 128; x++) ASSERT_EQ(out.y(x, y), cur.y(x + 7, y + 3)) << x << "," << y;
}

// Cells of 16 x 16 along the top: counted and self-delimiting reads, and
// nothing read outside the image.
TEST(StabilizerFrameIndex, ReadsCellsInsideTheImageOnly) {
  std::vector<uint8_t> img(48 * 16);
  for (int y = 0; y < 16; y++)
    for (int x = 0; x < 48; x++) img[(size_t)y * 48 + x] = x < 16 ? 255 : x < 32 ? 0 : 128;
  fennic_ImageBuffer d{48, 16, {img.data(), nullptr, nullptr}};
  fen_Int32 index = -1;
  EXPECT_EQ(fennic_MovieStabilizer6_readFrameIndex(&d, &index, 2), FEN_OK);
  EXPECT_EQ(index, 2);
  EXPECT_EQ(fennic_MovieStabilizer6_readFrameIndex(&d, &index, 0), FEN_OK);
  EXPECT_EQ(index, 4);
  EXPECT_EQ(fennic_MovieStabilizer6_readFrameIndex(&d, &index, 4), FEN_ERROR_PARAM);   // 64 columns asked
  EXPECT_EQ(fennic_MovieStabilizer6_readFrameIndex(&d, &index, 32), FEN_ERROR_PARAM);  // beyond 31 bits
  std::vector<uint8_t> white(16 * 40 * 16, 255);
  fennic_ImageBuffer w{16 * 40, 16, {white.data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_MovieStabilizer6_readFrameIndex(&w, &index, 0), FEN_OK);
  EXPECT_EQ(index, 0x7FFFFFFF);  // 31 cells at most
  fennic_ImageBuffer low{48, 15, {img.data(), nullptr, nullptr}};
  EXPECT_EQ(fennic_MovieStabilizer6_readFrameIndex(&low, &index, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_MovieStabilizer6_readFrameIndex(nullptr, &index, 1), FEN_ERROR_PARAM);
}

}  // namespace
