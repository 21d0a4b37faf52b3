// The engine end to end on a synthetic shake: a textured scene seen by a
// camera that stands still except for one frame turned aside, with the
// gyroscope samples of that turn. The grid stays at its identity layout for
// the delay's frames, then the shaken frame is drawn back into place.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include "../ms_motion_detector/motion_scene.h"
#include "fen_env.h"
#include "movie_stab6/fen_movie_stab6.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

namespace {

using motion_test::Mat3;

struct EngineTest : ::testing::Test {
  void SetUp() override {
    buffer.assign(kBytes, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), kBytes), FEN_OK);
    ASSERT_EQ(fen_construct_MovieStab6(&ms, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MovieStab6(&ms), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena";
  }
  static const uint32_t kBytes = 24u << 20;
  std::vector<uint8_t> buffer;
  fen_Env env;
  fen_MovieStab6 ms;
};

// Yaw rate (rad/s) at time t: frame kShaken is turned by 0.02 rad, the
// turn made between the frames before and after it.
const int kShaken = 6;
const double kRate = 2.0;
double yawRate(const motion_test::Scene &s, fen_Int64 t) {
  const fen_Int64 tk = s.frameTime(kShaken);
  if (t >= tk - 20000000 && t < tk - 10000000) return kRate;
  if (t >= tk + 10000000 && t < tk + 20000000) return -kRate;
  return 0.0;
}

template <typename Add>
void feed(const motion_test::Scene &s, Add add) {
  for (fen_Int64 t = s.t0 - 500000000; t < s.frameTime(s.frames) + 300000000; t += s.gyro_period)
    ASSERT_EQ(add(t, 0.0, yawRate(s, t), 0.0), FEN_OK);
}

double meanAbsDiff(const std::vector<uint8_t> &a, const std::vector<uint8_t> &b, int w, int h, int margin) {
  double sum = 0;
  int n = 0;
  for (int y = margin; y < h - margin; y++)
    for (int x = margin; x < w - margin; x++, n++) sum += fabs((double)a[(size_t)y * w + x] - b[(size_t)y * w + x]);
  return sum / n;
}

TEST_F(EngineTest, GridWaitsForTheDelayThenTheShakenFrameReturnsIntoPlace) {
  motion_test::Scene s;
  s.frames = 12;
  const int cw = 256, ch = 192, delay = 3;
  double f_len = 0;
  ASSERT_EQ(fen_MSSensorManager_calcFocalLength(&f_len, 45.0, s.h), FEN_OK);
  s.f_len = f_len;
  // The frames show the scene through the motions a sensor manager reports.
  std::vector<Mat3> motions;
  {
    fen_MSSensorManager sm;
    ASSERT_EQ(fen_construct_MSSensorManager(&sm, &env), FEN_OK);
    ASSERT_EQ(fen_MSSensorManager_init(&sm, s.w, s.h), FEN_OK);
    ASSERT_EQ(fen_MSSensorManager_setFocalLength(&sm, f_len), FEN_OK);
    feed(s, [&](fen_Int64 t, double x, double y, double z) { return fen_MSSensorManager_addGyroscopeData(&sm, t, x, y, z); });
    for (int k = 0; k < s.frames; k++) {
      fen_Mvec8Real m;
      ASSERT_EQ(fen_MSSensorManager_process(&sm, s.frameTime(k)), FEN_OK);
      ASSERT_EQ(fen_MSSensorManager_getRotation(&sm, &m), FEN_OK);
      motions.push_back(motion_test::ofMvec(m));
    }
    ASSERT_EQ(fen_destruct_MSSensorManager(&sm), FEN_OK);
  }
  auto frames = s.render(motions);

  ASSERT_EQ(fen_MovieStab6_setRollingShutterSkew(&ms, 0), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_setFrameRate(&ms, 30.0), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_init(&ms, s.w, s.h, cw, ch, 0, 0, 0, delay, 1), FEN_OK);
  EXPECT_GT(fen_MovieStab6_getBufferSize(s.w, s.h, 0, 0, 1), 0);
  feed(s, [&](fen_Int64 t, double x, double y, double z) { return fen_MovieStab6_addGyroscopeData(&ms, x, y, z, t); });

  std::vector<std::vector<uint8_t>> out(s.frames, std::vector<uint8_t>((size_t)cw * ch));
  for (int k = 0; k < s.frames; k++) {
    SCOPED_TRACE(k);
    fen_Image img = motion_test::view(frames[k], s.w, s.h);
    ASSERT_EQ(fen_MovieStab6_addImageTimestamp(&ms, s.frameTime(k)), FEN_OK);
    ASSERT_EQ(fen_MovieStab6_addImage(&ms, &img), FEN_OK);
    ASSERT_EQ(fen_MovieStab6_stabilize(&ms), FEN_OK);
    const fen_Renderer2_Grid &g = ms.renderer_params.grid;
    if (k < delay) {
      // The delay line is not full: the grid keeps its identity layout.
      for (int i = 0; i < g.num_x * g.num_y; i++) {
        ASSERT_EQ(g.p_src_x[i], (double)g.p_node_x[i]);
        ASSERT_EQ(g.p_src_y[i], (double)g.p_node_y[i]);
      }
      continue;
    }
    if (k == delay) {
      // The first frame out of the delay line is already stabilised: still,
      // it is drawn as the centre crop (not through the identity layout).
      for (int i = 0; i < g.num_x * g.num_y; i++) {
        ASSERT_NEAR(g.p_src_x[i], g.p_node_x[i] + (s.w - cw) / 2.0, 1.0) << i;
        ASSERT_NEAR(g.p_src_y[i], g.p_node_y[i] + (s.h - ch) / 2.0, 1.0) << i;
      }
    }
    fen_Image src = motion_test::view(frames[k - delay], s.w, s.h);
    fen_Image dst = motion_test::view(out[k - delay], cw, ch);
    ASSERT_EQ(fen_MovieStab6_render(&ms, &dst, &src), FEN_OK);
  }
  EXPECT_EQ(ms.num_rendered, s.frames - delay);
  // The centre crop of each frame, as drawn without stabilisation.
  auto crop = [&](int k) {
    std::vector<uint8_t> c((size_t)cw * ch);
    for (int y = 0; y < ch; y++)
      for (int x = 0; x < cw; x++) c[(size_t)y * cw + x] = frames[k][(size_t)(y + (s.h - ch) / 2) * s.w + x + (s.w - cw) / 2];
    return c;
  };
  const double raw = meanAbsDiff(crop(kShaken), crop(kShaken - 2), cw, ch, 16);
  const double still = meanAbsDiff(out[kShaken - 2], crop(kShaken - 2), cw, ch, 16);
  const double fixed = meanAbsDiff(out[kShaken], out[kShaken - 2], cw, ch, 16);
  EXPECT_GT(raw, 20.0);        // the shake moves the texture by several cells
  EXPECT_LT(still, 2.0);       // still frames are drawn as they are
  EXPECT_LT(fixed, 0.1 * raw);  // the shaken frame is drawn back into place (measured 5 %)

  // The last frames are still: their stabilising homography takes the output
  // centre to the input centre, and the warp between two of them is flat.
  fen_Mvec8Real m;
  ASSERT_EQ(fen_MovieStab6_getMvec8RealForStabilization(&ms, &m), FEN_OK);
  double x, y;
  ASSERT_EQ(fen_Mvec8Real_trans2DReal(&m, &x, &y, (cw - 1) / 2.0, (ch - 1) / 2.0), FEN_OK);
  EXPECT_NEAR(x, (s.w - 1) / 2.0, 0.5);
  EXPECT_NEAR(y, (s.h - 1) / 2.0, 0.5);
  fen_Renderer2_Params p;
  ASSERT_EQ(fen_construct_Renderer2_Params(&p, &env), FEN_OK);
  const fen_RectInt32 r{0, 0, s.w, s.h};
  ASSERT_EQ(fen_Renderer2_Params_initWithSize(&p, &r, s.w, s.h, 32), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_calcAlignParams(&ms, &p, -1, -2), FEN_OK);
  for (int i = 0; i < p.grid.num_x * p.grid.num_y; i++) {
    ASSERT_NEAR(p.grid.p_src_x[i], p.grid.p_node_x[i], 1e-6);
    ASSERT_NEAR(p.grid.p_src_y[i], p.grid.p_node_y[i], 1e-6);
  }
  const double kept = p.grid.p_src_x[5];
  EXPECT_EQ(fen_MovieStab6_calcAlignParams(&ms, &p, 1, -2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MovieStab6_calcAlignParams(&ms, &p, -1, -delay - 1), FEN_ERROR_PARAM);
  EXPECT_EQ(p.grid.p_src_x[5], kept);
  EXPECT_EQ(fen_destruct_Renderer2_Params(&p), FEN_OK);
}

// An arena of exactly the size asked for holds the engine through init and
// frames, with distortion models in every lens table.
TEST(EngineArenaTest, TheAskedSizeIsEnough) {
  struct Case {
    int w, h, mode, accuracy, delay;
  } cases[] = {{320, 240, 0, 1, 3}, {320, 240, 0, 7, 64}, {640, 480, 0, 4, 9}};
  const double coeff[3] = {1.0, 0.0, -0.05};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.accuracy);
    const fen_Int32 bytes = fen_MovieStab6_getBufferSize(c.w, c.h, c.mode, 0, c.accuracy);
    ASSERT_GT(bytes, 0);
    std::vector<uint8_t> buffer((size_t)bytes);
    fen_Env env;
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)bytes), FEN_OK);
    fen_MovieStab6 ms;
    ASSERT_EQ(fen_construct_MovieStab6(&ms, &env), FEN_OK);
    for (int id = 3; id >= 0; id--) {
      ASSERT_EQ(fen_MovieStab6_setLensId(&ms, id), FEN_OK);
      ASSERT_EQ(fen_MovieStab6_setLensDistortionCoeff(&ms, coeff, 3), FEN_OK);
      ASSERT_EQ(fen_MovieStab6_setViewAngle(&ms, 60.0 - 10 * id, FEN_MOVIE_STAB6_VIEW_ANGLE_VERTICAL), FEN_OK);
    }
    ASSERT_EQ(fen_MovieStab6_init(&ms, c.w, c.h, c.w * 3 / 4, c.h * 3 / 4, 0, c.mode, 0, c.delay, c.accuracy), FEN_OK);
    ASSERT_EQ(fen_MovieStab6_setLensId(&ms, 0), FEN_OK);
    std::vector<uint8_t> px((size_t)c.w * c.h, 100), drawn((size_t)(c.w * 3 / 4) * (c.h * 3 / 4));
    for (fen_Int64 t = 0; t < 400000000; t += 5000000) ASSERT_EQ(fen_MovieStab6_addGyroscopeData(&ms, 0, 0, 0, t), FEN_OK);
    for (int k = 0; k < 4; k++) {
      fen_Image img = motion_test::view(px, c.w, c.h), dst = motion_test::view(drawn, c.w * 3 / 4, c.h * 3 / 4);
      ASSERT_EQ(fen_MovieStab6_addImageTimestamp(&ms, 100000000 + k * 33333333), FEN_OK);
      ASSERT_EQ(fen_MovieStab6_addImage(&ms, &img), FEN_OK);
      ASSERT_EQ(fen_MovieStab6_stabilize(&ms), FEN_OK);
      ASSERT_EQ(fen_MovieStab6_render(&ms, &dst, &img), FEN_OK);
    }
    EXPECT_EQ(fen_destruct_MovieStab6(&ms), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
}

TEST(FrameIndexTest, CountedAndSelfDelimitingStamps) {
  const int w = 96, h = 16;
  auto stamp = [&](std::vector<uint8_t> &px, std::initializer_list<std::vector<uint8_t>> blocks) {
    px.assign((size_t)w * h, 128);
    int b = 0;
    for (const auto &levels : blocks) {
      for (int y = 0; y < 16; y++)
        for (int x = 0; x < 16; x++) px[(size_t)y * w + b * 16 + x] = levels[(x + y) % levels.size()];
      b++;
    }
  };
  std::vector<uint8_t> px;
  fen_Int32 index = -1;
  stamp(px, {{255}, {0}, {255}, {200, 60}});  // the last block's mean is 130: a 1
  fen_Image img = motion_test::view(px, w, h);
  ASSERT_EQ(fen_MovieStab6_readFrameIndex(&img, &index, 4), FEN_OK);
  EXPECT_EQ(index, 11);
  stamp(px, {{255}, {0}, {100, 101}});
  ASSERT_EQ(fen_MovieStab6_readFrameIndex(&img, &index, 0), FEN_OK);
  EXPECT_EQ(index, 2);
  // White blocks up to the right edge: the scan ends there.
  stamp(px, {{255}, {255}, {0}, {255}, {255}, {255}});
  ASSERT_EQ(fen_MovieStab6_readFrameIndex(&img, &index, 0), FEN_OK);
  EXPECT_EQ(index, 0x37);
  EXPECT_EQ(fen_MovieStab6_readFrameIndex(&img, &index, 7), FEN_ERROR_PARAM);  // wider than the image
  EXPECT_EQ(fen_MovieStab6_readFrameIndex(&img, &index, 40), FEN_ERROR_PARAM);
}

TEST_F(EngineTest, SettingsAndStates) {
  fen_Int32 f = -1;
  double z = 0;
  EXPECT_EQ(fen_MovieStab6_addGyroscopeData(&ms, 0, 0, 0, 1), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MovieStab6_getLensZoomRatio(&ms, &z, 1), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MovieStab6_setLensId(&ms, 4), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_MovieStab6_setLensId(&ms, -1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(ms.each_lens[0].is_view_angle, 1);
  EXPECT_EQ(ms.each_lens[0].view_angle, 45.0);
  // Three lenses: 45, 30 and 20 degrees vertical.
  ASSERT_EQ(fen_MovieStab6_setLensId(&ms, 1), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_setSensorAngle(&ms, 30.0, FEN_MOVIE_STAB6_VIEW_ANGLE_VERTICAL), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_setLensId(&ms, 2), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_setSensorAngle(&ms, 20.0, FEN_MOVIE_STAB6_VIEW_ANGLE_VERTICAL), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_setLensId(&ms, 0), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_init(&ms, 320, 240, 256, 192, 0, 0, 0, 8, 1), FEN_OK);
  EXPECT_EQ(ms.id_lens, 2);
  EXPECT_EQ(ms.dst_width, 256);
  EXPECT_EQ(ms.ravurezu.alg_type, 1);  // look-ahead 8: MidRange
  EXPECT_NEAR(ms.each_lens[0].f_len, 240 / tan(22.5 * M_PI / 180) * 0.5, 1e-9);
  ASSERT_EQ(fen_MovieStab6_getLensZoomRatio(&ms, &z, 2), FEN_OK);
  EXPECT_NEAR(z, tan(22.5 * M_PI / 180) / tan(10 * M_PI / 180), 1e-9);
  EXPECT_EQ(fen_MovieStab6_getLensZoomRatio(&ms, &z, 4), FEN_ERROR_PARAM);
  // Output size = crop: the crop mapping is a pure translation.
  EXPECT_EQ(ms.mvec_crop.m[0], 1.0);
  EXPECT_EQ(ms.mvec_crop.m[2], 32.0);
  EXPECT_EQ(ms.mvec_crop.m[5], 24.0);
  // Sources left of the frame are drawn from column 2.
  {
    std::vector<uint8_t> ramp(320 * 240), drawn(256 * 192, 77);
    for (size_t i = 0; i < ramp.size(); i++) ramp[i] = (uint8_t)(i % 320);
    const fen_Renderer2_Grid &g = ms.renderer_params.grid;
    for (int i = 0; i < g.num_x * g.num_y; i++) g.p_src_x[i] = -5.0;
    fen_Image src = motion_test::view(ramp, 320, 240), dst = motion_test::view(drawn, 256, 192);
    ASSERT_EQ(fen_MovieStab6_render(&ms, &dst, &src), FEN_OK);
    for (uint8_t v : drawn) ASSERT_EQ(v, 2);
  }
  EXPECT_EQ(fen_MovieStab6_setPel(&ms, nullptr), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MovieStab6_setRollingShutterSkew(&ms, 5), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MovieStab6_getFailureCode(&ms, &f), FEN_OK);
  EXPECT_EQ(f, 0);
  // Look-ahead 9 selects TrialError; refused sizes change nothing.
  ASSERT_EQ(fen_MovieStab6_init(&ms, 320, 240, 256, 192, 0, 0, 0, 9, 1), FEN_OK);
  EXPECT_EQ(ms.ravurezu.alg_type, 0);
  EXPECT_EQ(fen_MovieStab6_init(&ms, 320, 240, 256, 192, 0, 0, 0, 9, 9), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MovieStab6_init(&ms, 320, 240, 400, 192, 0, 0, 0, 9, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MovieStab6_init(&ms, 320, 240, 256, 192, 0, 0, 0, 65, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(ms.delay_num, 9);
}

}  // namespace
