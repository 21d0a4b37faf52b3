// Distortion functions and fits: the radial table's documented shapes, the
// table inverse at and past its end, the iterative inverse's round trip,
// recovery of known coefficients, singular fits and the utilities' checks.
#include <cmath>
#include <cstring>
#include <vector>

#include "fen_raw_double.h"
#include "fen_rectiline_face_distortion.h"
#include "virore_test_util.h"

namespace {

using virore_test::EnvFixture;

constexpr int kN = FEN_RECTILINE_FACE_TABLE_SIZE;

struct Model {
  std::vector<double> table = std::vector<double>(2 * kN);
  fen_RectilineFaceRadialModel m{};
  Model(std::initializer_list<double> k, double w, double h) {
    std::copy(k.begin(), k.end(), m.k);
    m.table = table.data();
    m.center_x = w / 2;
    m.center_y = h / 2;
    m.R = std::hypot(w, h) / 2;
    m.strength = 1.0;
    EXPECT_EQ(fen_RectilineFace_buildRadialTable(&m), FEN_OK);
  }
  const double *A() const { return table.data(); }
  const double *B() const { return table.data() + kN; }
};

TEST(RadialTable, ZeroCoefficientsGiveTheIdentity) {
  Model z({0, 0, 0, 0}, 640, 480);
  for (int j = 0; j < kN; ++j) {
    ASSERT_EQ(z.B()[j], 1.0) << j;
    ASSERT_NEAR(z.A()[j], 1.0, 1e-7) << j;
  }
  EXPECT_EQ(z.A()[2047], z.A()[2046]) << "radius 2.047 has no bracket";
  double x, y;
  dcfunc_param4(&z.m, &x, &y, 17.25, -3.5);
  EXPECT_EQ(x, 17.25);
  EXPECT_EQ(y, -3.5);
}

TEST(RadialTable, FallingForwardRadius) {
  Model f({-0.5, 0, 0, 0}, 640, 480);
  // r (1 - 0.5 r^2) rises until 0.816: n = 817; t from 0.545 on has no bracket.
  EXPECT_NEAR(f.A()[544], 1.4706, 1e-4);
  for (int j = 545; j < kN; ++j) ASSERT_EQ(f.A()[j], f.A()[544]) << j;
  EXPECT_NEAR(f.B()[816], 0.667072, 1e-6);
  for (int j = 817; j < kN; ++j) ASSERT_EQ(f.B()[j], f.B()[816]) << j;
  EXPECT_GT(f.B()[815], f.B()[816]) << "the scale still falls before the held value";
  // Inside the table every inverse scale undoes the forward radius.
  for (int j = 1; j < 545; ++j) {
    double r = j / 1000.0 * f.A()[j];
    ASSERT_NEAR(r * (1 - 0.5 * r * r), j / 1000.0, 2e-6) << j;
  }
}

TEST(RadialTable, TableInverse) {
  Model t({0.1, -0.02, 0, 0}, 640, 480);
  const fen_RectilineFaceRadialModel &m = t.m;
  double x, y;
  // Strength 0: the identity whatever the coefficients.
  t.m.strength = 0.0;
  dcfunc_table_inv(&m, &x, &y, 100.0, 400.0);
  EXPECT_EQ(x, 100.0);
  EXPECT_EQ(y, 400.0);
  t.m.strength = 1.0;
  // Interpolation between two entries.
  double rho = 812.25, dx = rho / 1000.0 * m.R;
  dcfunc_table_inv(&m, &x, &y, m.center_x + dx, m.center_y);
  double a = t.A()[812] * 0.75 + t.A()[813] * 0.25;
  EXPECT_NEAR(x, m.center_x + dx * a, 1e-9);
  EXPECT_EQ(y, m.center_y);
  // At and past the last entry only that entry is read (the entry after
  // the table is the forward table's first, 1).
  ASSERT_NE(t.A()[kN - 1], 1.0);
  for (double r : {2047.0, 2047.5, 2047.999, 5000.0}) {
    double d = r / 1000.0 * m.R;
    dcfunc_table_inv(&m, &x, &y, m.center_x, m.center_y + d);
    EXPECT_NEAR(y, m.center_y + d * t.A()[kN - 1], 1e-9 * d) << r;
  }
  // A zero radius R: a non-finite radius, still no read outside the table.
  t.m.R = 0.0;
  dcfunc_table_inv(&m, &x, &y, m.center_x + 1.0, m.center_y);
  EXPECT_EQ(x, m.center_x + t.A()[kN - 1]);
  EXPECT_EQ(fen_RectilineFace_buildRadialTable(nullptr), FEN_ERROR_PARAM);
}

struct FitFixture : EnvFixture {
  uint32_t bytes() const override { return 8u << 20; }
};

struct CoefCase {
  double k[4];
};

const CoefCase kModerate[] = {
    {{-0.08, 0.01, 0.003, -0.0005}}, {{0.12, -0.03, 0.0, 0.0}}, {{-0.2, 0.05, -0.01, 0.0}}, {{0.05, 0.0, 0.0, 0.0}},
};

// The forward fit of an exact model recovers its coefficients; the inverse
// fit and the iterative inverse undo the forward map.
TEST_F(FitFixture, RecoversCoefficientsAndInverts) {
  const int w = 640, h = 480;
  for (const CoefCase &c : kModerate) {
    SCOPED_TRACE(c.k[0]);
    Model src({c.k[0], c.k[1], c.k[2], c.k[3]}, w, h);
    fen_RectilineFaceRadialModel fit{};
    ASSERT_EQ(fen_RectilineFace_fitRadialModel(&env, &fit, &src.m, dcfunc_param4, w, h), FEN_OK);
    EXPECT_EQ(fit.center_x, 320.0);
    EXPECT_NEAR(fit.R, 400.0, 1e-12);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(fit.k[i], c.k[i], 1e-9) << i;

    src.m.c[0] = fit.c[0], src.m.c[1] = fit.c[1], src.m.c[2] = fit.c[2], src.m.c[3] = fit.c[3];
    double worst_fit = 0.0, worst_iter = 0.0;
    for (int y = -20; y <= h + 20; y += 25) {
      for (int x = -20; x <= w + 20; x += 25) {
        double fx, fy, bx, by, ix, iy;
        dcfunc_param4(&src.m, &fx, &fy, x, y);
        fen_RectilineFaceRadialModel inv = src.m;
        std::memcpy(inv.k, fit.c, sizeof inv.k);
        dcfunc_param4(&inv, &bx, &by, fx, fy);
        worst_fit = std::max(worst_fit, std::hypot(bx - x, by - y));
        dcfunc_param4_inv(&src.m, &ix, &iy, fx, fy);
        worst_iter = std::max(worst_iter, std::hypot(ix - x, iy - y));
      }
    }
    EXPECT_LT(worst_fit, 1.0);
    EXPECT_LT(worst_iter, 0.1);
  }
}

// Without an estimate (c = 0) the start is the target itself; the answer
// keeps only improvements on it.
TEST(IterativeInverse, NeverWorseThanItsStart) {
  Model src({-0.1, 0.02, 0, 0}, 1000, 800);
  for (int y = 0; y <= 800; y += 40)
    for (int x = 0; x <= 1000; x += 40) {
      double fx, fy, ix, iy, gx, gy;
      dcfunc_param4(&src.m, &fx, &fy, x, y);
      dcfunc_param4_inv(&src.m, &ix, &iy, fx, fy);
      dcfunc_param4(&src.m, &gx, &gy, ix, iy);
      double start_x, start_y;
      dcfunc_param4(&src.m, &start_x, &start_y, fx, fy);
      ASSERT_LE(std::hypot(gx - fx, gy - fy), std::hypot(start_x - fx, start_y - fy) + 1e-12) << x << "," << y;
    }
}

// Far out, p +- 1e-4 rounds to p: the Jacobian is 0 and so is its
// determinant. The answer is the best point, never NaN.
TEST(IterativeInverse, ZeroDeterminantGivesNoNan) {
  Model src({0.1, 0, 0, 0}, 640, 480);
  double x = -1.0, y = -1.0;
  dcfunc_param4_inv(&src.m, &x, &y, 3e13, 2e13);
  EXPECT_EQ(x, 3e13);
  EXPECT_EQ(y, 2e13);
}

TEST_F(FitFixture, SingularFitsReportFailure) {
  Model src({0.1, 0, 0, 0}, 640, 480);
  fen_RectilineFaceRadialModel fit{};
  fit.k[0] = 7.0;
  fit.c[0] = 9.0;
  // One sample at one radius: rank 1.
  EXPECT_EQ(fen_RectilineFace_fitRadialModel(&env, &fit, &src.m, dcfunc_param4, 1, 1), FEN_ERROR);
  EXPECT_EQ(fit.k[0], 7.0);
  EXPECT_EQ(fit.c[0], 9.0);
  // A function that answers NaN.
  auto nan_fn = [](const void *, double *x, double *y, double, double) -> fen_Int32 {
    *x = *y = NAN;
    return 0;
  };
  EXPECT_EQ(fen_RectilineFace_fitRadialModel(&env, &fit, nullptr, nan_fn, 64, 48), FEN_ERROR);
  EXPECT_EQ(fit.c[0], 9.0);
  EXPECT_EQ(fen_RectilineFace_fitRadialModel(&env, &fit, nullptr, nullptr, 64, 48), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_RectilineFace_fitRadialModel(&env, &fit, nullptr, nan_fn, 0, 48), FEN_ERROR_PARAM);

  fennic_RectilineFaceDistortionParam in{0, {0.1, 0, 0, 0}, 0, 0}, out{0, {5, 5, 5, 5}, 0, 0};
  EXPECT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(&out, &in, 1, 1), FEN_ERROR);
  EXPECT_EQ(out.coef[0], 5.0);
}

// An arena too small for the samples: reported, coefficients untouched.
struct TinyArena : EnvFixture {
  uint32_t bytes() const override { return 256u << 10; }
};

TEST_F(TinyArena, SamplesThatDoNotFitAreReported) {
  Model src({0.1, 0, 0, 0}, 640, 480);
  fen_RectilineFaceRadialModel fit{};
  fit.k[0] = 7.0;
  EXPECT_EQ(fen_RectilineFace_fitRadialModel(&env, &fit, &src.m, dcfunc_param4, 640, 480), FEN_ERROR_MALLOC);
  EXPECT_EQ(fit.k[0], 7.0);
}

TEST(InverseUtility, ModesAndCentres) {
  const int w = 800, h = 600;
  fennic_RectilineFaceDistortionParam in{0, {-0.1, 0.02, 0, 0}, 0, 0}, out{0, {}, 11, 12};
  ASSERT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(&out, &in, w, h), FEN_OK);
  EXPECT_EQ(out.mode, 0);
  EXPECT_EQ(out.center_x, 11.0) << "out's centre is not changed";
  // out's coefficients, as a forward model about the frame centre, undo in's.
  Model fwd({in.coef[0], in.coef[1], in.coef[2], in.coef[3]}, w, h);
  Model back({out.coef[0], out.coef[1], out.coef[2], out.coef[3]}, w, h);
  for (int y = 0; y <= h; y += 50)
    for (int x = 0; x <= w; x += 50) {
      double fx, fy, bx, by;
      dcfunc_param4(&fwd.m, &fx, &fy, x, y);
      dcfunc_param4(&back.m, &bx, &by, fx, fy);
      ASSERT_LT(std::hypot(bx - x, by - y), 1.0) << x << "," << y;
    }
  // Mode 2 with the frame centre given gives the same coefficients.
  fennic_RectilineFaceDistortionParam in2 = in, out2{2, {}, 0, 0};
  in2.mode = 2;
  in2.center_x = w / 2;
  in2.center_y = h / 2;
  ASSERT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(&out2, &in2, w, h), FEN_OK);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(out2.coef[i], out.coef[i]);
  // An off-centre model is fitted about the frame centre: different.
  in2.center_x += 60;
  ASSERT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(&out2, &in2, w, h), FEN_OK);
  EXPECT_NE(out2.coef[0], out.coef[0]);

  fennic_RectilineFaceDistortionParam keep{2, {1, 2, 3, 4}, 0, 0};
  const struct {
    int in_mode, out_mode, w, h;
  } bad[] = {{0, 2, w, h}, {2, 0, w, h}, {1, 1, w, h}, {3, 3, w, h}, {0, 0, 0, h}, {0, 0, w, -2}};
  for (const auto &b : bad) {
    fennic_RectilineFaceDistortionParam i2 = in, o2 = keep;
    i2.mode = b.in_mode;
    o2.mode = b.out_mode;
    EXPECT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(&o2, &i2, b.w, b.h), FEN_ERROR_PARAM);
    EXPECT_EQ(o2.coef[0], 1.0);
  }
  EXPECT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(nullptr, &in, w, h), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(&out, nullptr, w, h), FEN_ERROR_PARAM);
  // A block the process heap cannot give.
  EXPECT_EQ(fennic_RectilineFaceUtil_getInverseDistortionParam(&out, &in, 1 << 30, 1 << 30), FEN_ERROR_PARAM);
}

// A purely radial camera about the frame centre: its fitted inverse undoes
// dcfunc; the camera model with zero coefficients is the identity.
TEST(CameraModel, ConversionAndIdentity) {
  const int w = 640, h = 480;
  const double f = 500.0;
  const double row0[3] = {f, 0, w / 2}, row1[3] = {0, f, h / 2}, row2[3] = {0, 0, 1};
  const double dist[5] = {-0.12, 0.03, 0, 0, -0.004};
  double out[4] = {9, 9, 9, 9};
  ASSERT_EQ(fennic_RectilineFace_convDistortionParam(out, row0, row1, row2, dist, w, h), FEN_OK);
  fen_RectilineFaceCameraModel cam{};
  std::memcpy(cam.K[0], row0, sizeof row0);
  std::memcpy(cam.K[1], row1, sizeof row1);
  std::memcpy(cam.dist, dist, sizeof dist);
  Model back({out[0], out[1], out[2], out[3]}, w, h);
  for (int y = 0; y <= h; y += 40)
    for (int x = 0; x <= w; x += 40) {
      double fx, fy, bx, by;
      dcfunc(&cam, &fx, &fy, x, y);
      dcfunc_param4(&back.m, &bx, &by, fx, fy);
      ASSERT_LT(std::hypot(bx - x, by - y), 1.0) << x << "," << y;
    }
  EXPECT_EQ(fennic_RectilineFace_convDistortionParam(out, row0, nullptr, row2, dist, w, h), FEN_ERROR_PARAM);
  EXPECT_EQ(fennic_RectilineFace_convDistortionParam(out, row0, row1, row2, dist, 0, h), FEN_ERROR_PARAM);

  fen_RectilineFaceCameraModel zero{};
  zero.K[0][0] = 700, zero.K[0][2] = 300, zero.K[1][1] = 650, zero.K[1][2] = 200;
  double x, y;
  dcfunc(&zero, &x, &y, 123.5, -45.25);
  EXPECT_DOUBLE_EQ(x, 123.5);
  EXPECT_DOUBLE_EQ(y, -45.25);
  dcfuncinv(&zero, &x, &y, 10.0, 20.0);
  EXPECT_DOUBLE_EQ(x, 10.0);
  EXPECT_DOUBLE_EQ(y, 20.0);
}

// A 4000 x 3000 frame (about a million samples per list) fits the 200 MiB
// block of the conversion.
TEST(CameraModel, FullSizeFrameFitsItsBlock) {
  const double row0[3] = {3000, 0, 2000}, row1[3] = {0, 3000, 1500}, row2[3] = {0, 0, 1};
  const double dist[5] = {-0.1, 0.02, 0, 0, 0};
  double out[4] = {};
  ASSERT_EQ(fennic_RectilineFace_convDistortionParam(out, row0, row1, row2, dist, 4000, 3000), FEN_OK);
  EXPECT_GT(out[0], 0.0) << "the inverse of a barrel model enlarges";
}

}  // namespace
