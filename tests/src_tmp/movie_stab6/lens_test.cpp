// The lens tables: build against an independent model of the polynomial,
// round trips between distorted and corrected points, zoom, sensor angles,
// outline and grids, and lenses whose tables cannot be inverted.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>

#include <vector>

#include "fen_env.h"
#include "movie_stab6/fen_movie_stab6_lens.h"

namespace {

struct LensTest : ::testing::Test {
  void SetUp() override {
    buffer.assign(kBytes, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), kBytes), FEN_OK);
    ASSERT_EQ(fen_construct_MovieStab6_Lens(&lens, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_MovieStab6_Lens(&lens), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena";
  }
  fen_Result init(const std::vector<double> &c, int w = kW, int h = kH) {
    return fen_MovieStab6_Lens_init(&lens, w, h, (w - 1) / 2.0, (h - 1) / 2.0, w, h, (w - 1) / 2.0, (h - 1) / 2.0, w,
                                    h, c.data(), (fen_Int32)c.size());
  }
  static const int kW = 320, kH = 240;
  static const uint32_t kBytes = 1u << 20;
  std::vector<uint8_t> buffer;
  fen_Env env;
  fen_MovieStab6_Lens lens;
};

// Distortion polynomials: pincushion, barrel, and a strong barrel whose
// stretch factor bends back near the corners but whose radius still grows.
const std::vector<double> kLenses[] = {
    {1.0, 0.0, 0.08, 0.0, 0.02},
    {1.0, 0.0, -0.12, 0.0, 0.01},
    {1.0, 0.01, -0.25, 0.03, 0.02},
};

TEST_F(LensTest, TablesFollowThePolynomialAndContinueWithTheLastSlope) {
  for (const auto &c : kLenses) {
    ASSERT_EQ(init(c), FEN_OK);
    const double norm = hypot(kW - 0.5, kH - 0.5) / 2.0;
    const double rmax = hypot(kW - (kW - 1) / 2.0, kH - (kH - 1) / 2.0);
    ASSERT_EQ(lens.num_table, (int)(rmax * 4.0));
    int g = 0;
    for (; g < lens.num_table && g <= norm; g++) {
      long double s = 0, sl = 0;
      for (size_t k = 0; k < c.size(); k++) {
        s += c[k] * powl(g / (long double)norm, k);
        sl += c[k] * (k + 1) * powl(g / (long double)norm, k);
      }
      EXPECT_NEAR(lens.table_distort[g], (double)s, 1e-13) << g;
      EXPECT_NEAR(lens.table_slope[g], (double)sl, 1e-13) << g;
    }
    // Beyond, the distorted radius i s(i) grows by the last slope per index.
    for (int i = g; i < lens.num_table; i++) {
      EXPECT_EQ(lens.table_slope[i], lens.table_slope[g - 1]);
      EXPECT_NEAR(i * lens.table_distort[i] - (i - 1) * lens.table_distort[i - 1], lens.table_slope[g - 1], 1e-9);
    }
    // The inverse: (t i) s(t i) = i, to the Newton tolerance of 0.01 index.
    for (int i = 1; i < lens.num_table / 2; i++) {
      const double m = lens.table_correct[i] * i;
      const int j = (int)m;
      const double f = m - j;
      const double r = (1 - f) * j * lens.table_distort[j] + f * (j + 1) * lens.table_distort[j + 1];
      EXPECT_NEAR(r, i, 0.02 * lens.table_slope[j] + 1e-9) << i;
    }
  }
}

// Done-when bound: distorted and corrected points round-trip within 0.03 px
// over the whole frame and a margin around it.
TEST_F(LensTest, PointsRoundTripBetweenDistortedAndCorrected) {
  for (const auto &c : kLenses) {
    ASSERT_EQ(init(c), FEN_OK);
    double worst = 0.0;
    for (double y = -40; y <= kH + 40; y += 7.3) {
      for (double x = -40; x <= kW + 40; x += 6.1) {
        double dx, dy, cx, cy;
        ASSERT_EQ(fen_MovieStab6_Lens_distortSrcPoint(&lens, &dx, &dy, x, y), FEN_OK);
        ASSERT_EQ(fen_MovieStab6_Lens_correctSrcPoint(&lens, &cx, &cy, dx, dy), FEN_OK);
        worst = fmax(worst, hypot(cx - x, cy - y));
        // And the distortion is the polynomial's, radially about the centre.
        const double px = x - lens.cx, py = y - lens.cy;
        const double r = hypot(px, py);
        const double norm = hypot(kW - 0.5, kH - 0.5) / 2.0;
        if (r + 1 < norm) {
          double s = 0;
          for (size_t k = 0; k < c.size(); k++) s += c[k] * pow(r / norm, k);
          EXPECT_NEAR(dx, lens.cx + px * s, 0.02);
          EXPECT_NEAR(dy, lens.cy + py * s, 0.02);
        }
      }
    }
    EXPECT_LT(worst, 0.03);
  }
}

TEST_F(LensTest, UnitLensIsTheIdentityAndLeavesAnglesAlone) {
  for (const auto &c : {std::vector<double>{1.0}, std::vector<double>{}}) {
    ASSERT_EQ(init(c), FEN_OK);
    for (int i = 0; i < lens.num_table; i++) {
      ASSERT_EQ(lens.table_distort[i], 1.0) << i;
      ASSERT_EQ(lens.table_correct[i], 1.0) << i;
    }
    for (int type : {0, 1, 2, 7}) {
      double out = 0;
      ASSERT_EQ(fen_MovieStab6_Lens_calcSensorAngle(&lens, &out, 66.0, type), FEN_OK);
      EXPECT_NEAR(out, 66.0, 1e-12);
    }
  }
}

TEST_F(LensTest, SensorAngleUsesTheCorrectionAtTheEdge) {
  ASSERT_EQ(init(kLenses[1]), FEN_OK);
  const double a[3] = {(kW - 1) / 2.0, (kH - 1) / 2.0, hypot(kW - 1, kH - 1) / 2.0};
  for (int type = 0; type < 3; type++) {
    const int j = (int)a[type];
    const double f = a[type] - j;
    const double k = (1 - f) * lens.table_correct[j] + f * lens.table_correct[j + 1];
    double out = 0;
    ASSERT_EQ(fen_MovieStab6_Lens_calcSensorAngle(&lens, &out, 70.0, type), FEN_OK);
    EXPECT_NEAR(out, 2 * atan(k * tan(70.0 * M_PI / 360.0)) * 180.0 / M_PI, 1e-9);
    EXPECT_GT(out, 70.0);  // a barrel lens sees wider than its corrected image
  }
}

TEST_F(LensTest, ZoomRatioHalvesTheIndexWithoutRebuilding) {
  ASSERT_EQ(init(kLenses[0]), FEN_OK);
  const double *table = lens.table_distort;
  double x1, y1, x2, y2;
  ASSERT_EQ(fen_MovieStab6_Lens_distortSrcPoint(&lens, &x1, &y1, lens.cx + 30.0, lens.cy + 40.0), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_Lens_setZoomRatio(&lens, 2.0), FEN_OK);
  EXPECT_EQ(lens.table_distort, table);
  ASSERT_EQ(fen_MovieStab6_Lens_distortSrcPoint(&lens, &x2, &y2, lens.cx + 60.0, lens.cy + 80.0), FEN_OK);
  EXPECT_NEAR((x2 - lens.cx) / 2.0, x1 - lens.cx, 1e-12);
  EXPECT_NEAR((y2 - lens.cy) / 2.0, y1 - lens.cy, 1e-12);
  EXPECT_EQ(fen_MovieStab6_Lens_setZoomRatio(&lens, 0.0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MovieStab6_Lens_setZoomRatio(&lens, NAN), FEN_ERROR_PARAM);
  EXPECT_EQ(lens.zoom_inv, 0.5);
}

TEST_F(LensTest, SizesAndRefusals) {
  EXPECT_EQ(fen_MovieStab6_Lens_getBufferSize(1920, 1080), (int)(4 * hypot(1919, 1079)) * 24 + 16384);
  EXPECT_EQ(fen_MovieStab6_Lens_getBufferSize(0, 1080), 0);
  // Table sizes past 32 bits are refused, not wrapped.
  EXPECT_EQ(fen_MovieStab6_Lens_getBufferSize(22369451, 1), 2147483584);
  EXPECT_EQ(fen_MovieStab6_Lens_getBufferSize(22369452, 1), 0);
  EXPECT_EQ(fen_MovieStab6_Lens_getBufferSize(167706368, 1), 0);
  EXPECT_EQ(fen_MovieStab6_Lens_getBufferSize(0x7FFFFFFF, 0x7FFFFFFF), 0);
  ASSERT_EQ(init(kLenses[0]), FEN_OK);
  double *kept = lens.table_distort;
  const int kept_n = lens.num_table;
  std::vector<double> c17(17, 0.0);
  c17[0] = 1.0;
  EXPECT_EQ(init(c17, 640, 480), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(lens.in_width, 640);  // geometry stored, tables and coefficients kept
  EXPECT_EQ(lens.table_distort, kept);
  EXPECT_EQ(lens.num_table, kept_n);
  EXPECT_EQ(lens.num_coeff, 5);
  EXPECT_EQ(fen_MovieStab6_Lens_init(&lens, 0, 10, 0, 0, 1, 1, 0, 0, 1, 1, nullptr, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MovieStab6_Lens_init(&lens, 10, 10, NAN, 0, 1, 1, 0, 0, 1, 1, nullptr, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MovieStab6_Lens_init(&lens, 10, 10, 5, 5, 1, 1, 0, 0, 1, 1, nullptr, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(lens.table_distort, kept);
}

// A polynomial whose radius stops growing cannot be inverted: init fails
// without dividing by a zero slope, and every look-up afterwards stays
// inside (reads 1), even far outside the frame.
TEST_F(LensTest, LensesThatCannotBeInvertedAreRefusedSafely) {
  const std::vector<double> bad[] = {
      {0.0},             // zero slope from the start
      {1.0, 0.0, -0.9},  // the radius turns back before the corner
      {1.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -40.0},
  };
  for (const auto &c : bad) {
    ASSERT_EQ(init(c), FEN_ERROR_PARAM);
    EXPECT_EQ(lens.num_table, 0);
    double x, y;
    ASSERT_EQ(fen_MovieStab6_Lens_distortSrcPoint(&lens, &x, &y, 1e9, -3e9), FEN_OK);
    EXPECT_EQ(x, 1e9);
    EXPECT_EQ(y, -3e9);
  }
  // A strong but invertible lens: look-ups far outside read the last entry.
  ASSERT_EQ(init({1.0, 0.0, 2.0, 0.0, 3.0}), FEN_OK);
  const double last = lens.table_distort[lens.num_table - 1];
  double x, y;
  ASSERT_EQ(fen_MovieStab6_Lens_distortSrcPoint(&lens, &x, &y, lens.cx + 1e7, lens.cy), FEN_OK);
  EXPECT_NEAR(x - lens.cx, lens.num_table * 0 + 1e7 * last, 1e-3 * 1e7 * last);
  EXPECT_TRUE(isfinite(y));
}

TEST_F(LensTest, OutlineTakesQuarterPointsPerSideClockwise) {
  ASSERT_EQ(init({1.0}), FEN_OK);
  fen_Ravurezu2_Polygon poly{};
  ASSERT_EQ(fen_MovieStab6_Lens_calcPolygon(&lens, &poly, 321, 241, 8), FEN_OK);
  const double expect[8][2] = {{-160, -120}, {0, -120}, {160, -120}, {160, 0},
                               {160, 120},   {0, 120},  {-160, 120}, {-160, 0}};
  ASSERT_EQ(poly.num_points, 8);
  for (int i = 0; i < 8; i++) {
    EXPECT_EQ(poly.points[i].x, expect[i][0]) << i;
    EXPECT_EQ(poly.points[i].y, expect[i][1]) << i;
  }
  // A distorting lens scales each point by its factor at the point's radius.
  ASSERT_EQ(init(kLenses[0]), FEN_OK);
  ASSERT_EQ(fen_MovieStab6_Lens_calcPolygon(&lens, &poly, 321, 241, 6), FEN_OK);
  const double r = hypot(160, 120);
  const int j = (int)r;
  const double s = (1 - (r - j)) * lens.table_distort[j] + (r - j) * lens.table_distort[j + 1];
  EXPECT_NEAR(poly.points[0].x, -160 * s, 1e-9);
  EXPECT_EQ(poly.points[5].x, poly.points[0].x);  // the remainder point
  EXPECT_EQ(fen_MovieStab6_Lens_calcPolygon(&lens, &poly, 321, 241, 33), FEN_ERROR_PARAM);
}

TEST_F(LensTest, GridsTakeTheCorrectionOrThePartialDistortion) {
  ASSERT_EQ(init(kLenses[1]), FEN_OK);
  fen_Renderer2_Params params;
  ASSERT_EQ(fen_construct_Renderer2_Params(&params, &env), FEN_OK);
  const fen_RectInt32 rect{0, 0, kW, kH};
  ASSERT_EQ(fen_Renderer2_Params_initWithSize(&params, &rect, kW, kH, 32), FEN_OK);
  fen_Mvec8Real shift{};
  fen_Mvec8Real_setIdentity(&shift);
  shift.m[2] = 3.0;
  ASSERT_EQ(fen_MovieStab6_Lens_setMvec8RealToParamsWithCorrection(&lens, &params, &shift), FEN_OK);
  const fen_Renderer2_Grid &g = params.grid;
  const int n = g.num_x * g.num_y;
  for (int i = 0; i < n; i++) {
    double x, y;
    fen_MovieStab6_Lens_correctSrcPoint(&lens, &x, &y, g.p_node_x[i] + 3.0, g.p_node_y[i]);
    ASSERT_EQ(g.p_src_x[i], x);
    ASSERT_EQ(g.p_src_y[i], y);
  }
  // k = 1 (strength 0): the full distortion put back, then the shift.
  ASSERT_EQ(fen_MovieStab6_Lens_setMvec8RealToParamsWithDistortion(&lens, &params, &shift, 1.0), FEN_OK);
  for (int i = 0; i < n; i++) {
    double x, y;
    fen_MovieStab6_Lens_distortSrcPoint(&lens, &x, &y, g.p_node_x[i], g.p_node_y[i]);
    ASSERT_NEAR(g.p_src_x[i], x + 3.0, 1e-9) << i;
    ASSERT_NEAR(g.p_src_y[i], y, 1e-9) << i;
  }
  // A huge k reads the last entry instead of running past the table.
  ASSERT_EQ(fen_MovieStab6_Lens_setMvec8RealToParamsWithDistortion(&lens, &params, &shift, 1e6), FEN_OK);
  for (int i = 0; i < n; i++) ASSERT_TRUE(isfinite(g.p_src_x[i]));
  EXPECT_EQ(fen_destruct_Renderer2_Params(&params), FEN_OK);
}

}  // namespace
