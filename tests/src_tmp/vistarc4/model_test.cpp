// The radial lens model against a double-precision evaluation of the
// polynomial and of its inverse.
#include <gtest/gtest.h>

#include <math.h>

#include <vector>

#include "../rectiline/lens_reference.h"
#include "core/fen_env.h"
#include "vistarc4/fen_vistarc4_rectiline.h"

namespace {

struct Model {
  std::vector<unsigned char> arena;
  fen_Env env;
  fen_Vistarc4Rectiline m;
  explicit Model(size_t bytes = 1 << 16) : arena(bytes) {
    EXPECT_EQ(fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size()), FEN_OK);
    EXPECT_EQ(fen_construct_Vistarc4Rectiline(&m, &env), FEN_OK);
  }
  ~Model() {
    EXPECT_EQ(fen_destruct_Vistarc4Rectiline(&m), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
  }
  fen_Result set(const lens_ref::Coefficients &k) {
    const float c[4] = {(float)k.k1, (float)k.k2, (float)k.k3, (float)k.k4};
    return fen_Vistarc4Rectiline_setParam4(&m, c);
  }
  const float *inv() const { return m.p_table; }
  const float *fwd() const { return m.p_table + m.count; }
};

struct Case {
  const char *name;
  lens_ref::Coefficients k;
  double reach;  // distorted radii up to here lie on the rising curve
};
const Case kCases[] = {
    {"identity", {0, 0, 0, 0}, 2.0},
    {"barrel", {-0.25, 0.0625, 0, 0}, 1.5},
    {"pincushion", {0.125, 0, 0.03125, 0}, 2.0},
    {"strong barrel", {-0.5, 0.125, -0.015625, 0.001953125}, 0.75},
};

// get is the polynomial; getf interpolates it; t * getinv(t) is the ideal
// radius whose distorted radius is t.
TEST(Vistarc4Rectiline, TablesInvertEachOther) {
  for (const Case &c : kCases) {
    Model m;
    ASSERT_EQ(m.set(c.k), FEN_OK);
    ASSERT_EQ(m.m.count, 2048);
    double worst_get = 0, worst_f = 0, worst_inv = 0;
    for (double r = 0.0; r < 2.0; r += 0.0137) {
      worst_get = std::max(worst_get, fabs(fen_Vistarc4Rectiline_get(&m.m, (float)r) - lens_ref::factor(c.k, (float)r)));
      if (r <= lens_ref::ideal(c.k, c.reach))
        worst_f = std::max(worst_f, fabs(fen_Vistarc4Rectiline_getf(&m.m, (float)r) - lens_ref::factor(c.k, r)));
    }
    for (double t = 0.01; t < c.reach; t += 0.0137) {
      const double rho = t * fen_Vistarc4Rectiline_getinv(&m.m, (float)t);
      worst_inv = std::max(worst_inv, fabs(lens_ref::distorted(c.k, rho) - t));
    }
    EXPECT_LT(worst_get, 1e-6) << c.name;
    EXPECT_LT(worst_f, 2e-5) << c.name;
    EXPECT_LT(worst_inv, 2e-5) << c.name;
  }
}

TEST(Vistarc4Rectiline, EdgesOfTheTables) {
  Model zero;
  ASSERT_EQ(zero.set({0, 0, 0, 0}), FEN_OK);
  for (int k = 0; k < 2048; ++k) {
    ASSERT_EQ(zero.fwd()[k], 1.0f) << k;
    ASSERT_NEAR(zero.inv()[k], 1.0f, 1e-5) << k;
  }
  EXPECT_EQ(fen_Vistarc4Rectiline_get(&zero.m, 0.7f), 1.0f);

  // r - r^3 rises up to 0.577 and peaks near 0.3849.
  Model cubic;
  ASSERT_EQ(cubic.set({-1, 0, 0, 0}), FEN_OK);
  for (int k = 577; k < 2048; ++k) ASSERT_EQ(cubic.fwd()[k], cubic.fwd()[577]) << k;
  EXPECT_NE(cubic.fwd()[576], cubic.fwd()[577]);
  for (int k = 385; k < 2048; ++k) ASSERT_EQ(cubic.inv()[k], cubic.inv()[384]) << k;
  EXPECT_NE(cubic.inv()[383], cubic.inv()[384]);
  EXPECT_EQ(fen_Vistarc4Rectiline_getinv(&cubic.m, 2.5f), cubic.inv()[2047]);
  const float half = fen_Vistarc4Rectiline_getinv(&cubic.m, 0.0005f);
  EXPECT_NEAR(half, 0.5f * (cubic.inv()[0] + cubic.inv()[1]), 1e-6);
}

TEST(Vistarc4Rectiline, PointsAndFailures) {
  Model m;
  const lens_ref::Coefficients k = {-0.25, 0.0625, 0, 0};
  ASSERT_EQ(m.set(k), FEN_OK);
  const double w = 640, h = 480, scale = 1.0 / 400;
  double worst = 0, worst_back = 0;
  for (double y = 0; y < h; y += 37)
    for (double x = 0; x < w; x += 41) {
      double ox, oy, bx, by;
      ASSERT_EQ(fen_Vistarc4Rectiline_dcforward(&m.m, &ox, &oy, x, y, w, h, scale), FEN_OK);
      const double cx = (w - 1) / 2, cy = (h - 1) / 2;
      const double f = lens_ref::factor(k, hypot(x - cx, y - cy) * scale);
      worst = std::max({worst, fabs(ox - (cx + (x - cx) * f)), fabs(oy - (cy + (y - cy) * f))});
      ASSERT_EQ(fen_Vistarc4Rectiline_dcbackward(&m.m, &bx, &by, ox * 0 + (cx + (x - cx) * f), cy + (y - cy) * f, w, h,
                                                 scale),
                FEN_OK);
      worst_back = std::max({worst_back, fabs(bx - x), fabs(by - y)});
    }
  EXPECT_LT(worst, 0.01);
  EXPECT_LT(worst_back, 0.05);
  double ox, oy;
  EXPECT_EQ(fen_Vistarc4Rectiline_dcforward(&m.m, &ox, &oy, 0, 0, 1, 480, scale), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Vistarc4Rectiline_dcbackward(&m.m, nullptr, &oy, 0, 0, 640, 480, scale), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Vistarc4Rectiline_getPos(), FEN_OK);

  Model tiny(4096);  // no room for 16 KiB of tables
  EXPECT_EQ(tiny.set(k), FEN_ERROR_MALLOC);
  EXPECT_EQ(tiny.m.count, 0);
  EXPECT_EQ(fen_Vistarc4Rectiline_getinv(&tiny.m, 0.5f), 1.0f);
}

}  // namespace
