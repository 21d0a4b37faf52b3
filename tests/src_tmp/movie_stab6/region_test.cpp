// Frame centre and accessible region over a motion detector that has seen
// a still camera: the region is the frame, scaled by the zoom, bent by the
// lens, and the polygon never leaves the finer border.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <utility>
#include <vector>

#include "fen_env.h"
#include "image/fen_image.h"
#include "movie_stab6/fen_movie_stab6_region.h"

namespace {

struct RegionTest : ::testing::Test {
  void SetUp() override {
    buffer.assign(kBytes, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), kBytes), FEN_OK);
    ASSERT_EQ(fen_construct_MSMotionDetector(&md, &env), FEN_OK);
    ASSERT_EQ(fen_construct_MovieStab6_Lens(&lens, &env), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_setFocalLength(&md, 300.0), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_setRollingShutterSkew(&md, 20000000), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_setFrameRate(&md, 30.0), FEN_OK);
    ASSERT_EQ(fen_MSMotionDetector_init(&md, kW, kH, 0, 0, 0), FEN_OK);
    std::vector<uint8_t> px((size_t)kW * kH, 128);
    const fen_Int64 t0 = 1000000000, period = 33333333;
    for (fen_Int64 t = t0 - 500000000; t < t0 + 8 * period; t += 5000000)
      ASSERT_EQ(fen_MSMotionDetector_addGyroscopeData(&md, t, 0.0, 0.0, 0.0), FEN_OK);
    for (int k = 0; k < 6; k++) {
      fen_Image img;
      fen_construct_Image(&img, nullptr);
      ASSERT_EQ(fen_Image_init(&img, kW, kH, px.data(), FEN_IMAGE_FORMAT_UINT8), FEN_OK);
      ASSERT_EQ(fen_MSMotionDetector_process(&md, &img, t0 + k * period), FEN_OK);
    }
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MovieStab6_Lens(&lens), FEN_OK);
    EXPECT_EQ(fen_destruct_MSMotionDetector(&md), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
  fen_Result region(fen_RectFloat64 *r, fen_Ravurezu2_Polygon *p, int n, const fen_MovieStab6_Lens *l, double zoom,
                    double strength) {
    p->num_points = n;
    return fen_MovieStab6_MSMotionDetector_calcAccessibleRegionInDistortionFreeSpace(&md, r, p, 2, l, zoom, strength);
  }
  static const int kW = 320, kH = 240;
  static const uint32_t kBytes = 8u << 20;
  std::vector<uint8_t> buffer;
  fen_Env env;
  fen_MSMotionDetector md;
  fen_MovieStab6_Lens lens;
};

TEST_F(RegionTest, StillCameraGivesTheFrameScaledByTheZoom) {
  const double hx = (kW - 1) / 2.0, hy = (kH - 1) / 2.0;
  double cx = 1, cy = 1;
  ASSERT_EQ(fen_MovieStab6_MSMotionDetector_calcFrameCenter(&md, &cx, &cy, 2, nullptr), FEN_OK);
  EXPECT_NEAR(cx, 0.0, 1e-9);
  EXPECT_NEAR(cy, 0.0, 1e-9);
  for (double zoom : {1.0, 2.0}) {
    for (int n : {4, 8, 16, 32}) {
      SCOPED_TRACE(n);
      fen_RectFloat64 r;
      fen_Ravurezu2_Polygon p{};
      ASSERT_EQ(region(&r, &p, n, nullptr, zoom, 1.0), FEN_OK);
      // Border samples on the polygon's own edges may shrink it a little.
      EXPECT_NEAR(r.left, -hx / zoom, 0.01 * hx);
      EXPECT_NEAR(r.right, hx / zoom, 0.01 * hx);
      EXPECT_NEAR(r.top, -hy / zoom, 0.01 * hy);
      EXPECT_NEAR(r.bottom, hy / zoom, 0.01 * hy);
      // Vertex 0 is the top-left corner, vertex q the top-right one.
      const int q = n / 4;
      EXPECT_NEAR(p.points[0].x, -hx / zoom, 0.01 * hx);
      EXPECT_NEAR(p.points[q].x, hx / zoom, 0.01 * hx);
      EXPECT_NEAR(p.points[q].y, -hy / zoom, 0.01 * hy);
      EXPECT_NEAR(p.points[2 * q].y, hy / zoom, 0.01 * hy);
      EXPECT_NEAR(p.points[3 * q].x, -hx / zoom, 0.01 * hx);
    }
  }
}

// Ray-casting point-in-polygon, the test's own.
bool inside(const fen_Ravurezu2_Polygon &p, double x, double y) {
  bool in = false;
  for (int i = 0, k = p.num_points - 1; i < p.num_points; k = i++) {
    const fen_Ravurezu2_Point &a = p.points[i], &b = p.points[k];
    if ((a.y > y) != (b.y > y) && x < (b.x - a.x) * (y - a.y) / (b.y - a.y) + a.x) in = !in;
  }
  return in;
}

fen_Ravurezu2_Polygon scaled(fen_Ravurezu2_Polygon p, double s) {
  for (int i = 0; i < p.num_points; i++) p.points[i].x *= s, p.points[i].y *= s;
  return p;
}

// A pincushion lens stretches the corners more than the edge middles: the
// polygon of every (16 / q)-th border sample cuts across the finer border,
// so it is shrunk until no border sample lies inside, and no further.
TEST_F(RegionTest, LensBendsTheRegionAndThePolygonStaysInside) {
  const double c[] = {1.0, 0.0, 0.3};
  ASSERT_EQ(fen_MovieStab6_Lens_init(&lens, kW, kH, (kW - 1) / 2.0, (kH - 1) / 2.0, kW, kH, (kW - 1) / 2.0,
                                     (kH - 1) / 2.0, kW, kH, c, 3),
            FEN_OK);
  const double hx = (kW - 1) / 2.0, hy = (kH - 1) / 2.0;
  // The still camera's border samples: the distorted border.
  std::vector<std::pair<double, double>> samples;
  for (int i = 0; i <= 16; i++) {
    const double x = i * (kW - 1) / 16.0 - hx, y = i * (kH - 1) / 16.0 - hy;
    for (auto pt : {std::make_pair(x, -hy), std::make_pair(x, hy), std::make_pair(-hx, y), std::make_pair(hx, y)}) {
      double dx, dy;
      fen_MovieStab6_Lens_distortSrcPoint(&lens, &dx, &dy, lens.cx + pt.first, lens.cy + pt.second);
      samples.emplace_back(dx - lens.cx, dy - lens.cy);
    }
  }
  double mid_x, mid_y;
  fen_MovieStab6_Lens_distortSrcPoint(&lens, &mid_x, &mid_y, lens.cx + hx, lens.cy);
  for (int n : {4, 8, 16, 32}) {
    SCOPED_TRACE(n);
    fen_RectFloat64 r;
    fen_Ravurezu2_Polygon p{};
    ASSERT_EQ(region(&r, &p, n, &lens, 1.0, 1.0), FEN_OK);
    int inside_now = 0, inside_grown = 0;
    for (auto &s : samples) {
      inside_now += inside(scaled(p, 0.99999), s.first, s.second);
      inside_grown += inside(scaled(p, 1.0 / (0.999 * 0.999)), s.first, s.second);
    }
    EXPECT_EQ(inside_now, 0);
    EXPECT_GT(inside_grown, 0);  // not shrunk further than needed
    // The rectangle shrinks with the polygon from the innermost samples.
    EXPECT_LE(r.right, mid_x - lens.cx + 1e-9);
    EXPECT_GT(r.right, 0.8 * (mid_x - lens.cx));
    EXPECT_NEAR(r.left, -r.right, 1e-6);
  }
  // Strength 0 takes the distortion out again: the frame itself.
  fen_RectFloat64 r;
  fen_Ravurezu2_Polygon p{};
  ASSERT_EQ(region(&r, &p, 8, &lens, 1.0, 0.0), FEN_OK);
  EXPECT_NEAR(r.right, hx, 0.01 * hx);
  EXPECT_NEAR(r.bottom, hy, 0.01 * hy);
  EXPECT_NEAR(p.points[0].x, -hx, 0.01 * hx);
  EXPECT_NEAR(p.points[4].y, hy, 0.01 * hy);
}

TEST_F(RegionTest, RefusesWhatItCannotServe) {
  fen_RectFloat64 r{1, 2, 3, 4};
  fen_Ravurezu2_Polygon p{};
  EXPECT_EQ(region(&r, &p, 12, nullptr, 1.0, 1.0), FEN_ERROR_PARAM);
  EXPECT_EQ(region(&r, &p, 8, nullptr, 0.0, 1.0), FEN_ERROR_PARAM);
  EXPECT_EQ(region(&r, &p, 8, nullptr, 1.0, NAN), FEN_ERROR_PARAM);
  EXPECT_EQ(r.left, 1.0);
  EXPECT_EQ(fen_MovieStab6_MSMotionDetector_calcAccessibleRegionInDistortionFreeSpace(nullptr, &r, &p, 2, nullptr,
                                                                                       1.0, 1.0),
            FEN_ERROR_PARAM);
  // A delay beyond what the detector keeps: its own error.
  p.num_points = 8;
  EXPECT_TRUE(FEN_IS_ERROR(
      fen_MovieStab6_MSMotionDetector_calcAccessibleRegionInDistortionFreeSpace(&md, &r, &p, 200, nullptr, 1.0, 1.0)));
}

}  // namespace
