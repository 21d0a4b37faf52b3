// Two-image least-squares accumulators: synthetic motions, fallbacks and
// overflow guards.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "mvec/fen_lsm.h"
#include "mvec_test_util.h"

namespace {

using mvec_test::Lcg;

const double kQ = 32768.0;

struct Sample {
  fen_Int32 x, y, w, x1, y1;
};

// One accumulator behind a common face: the fitted motion as doubles
// (a, b, tx, c, d, ty).
struct Accumulator {
  const char *name;
  std::function<void()> init;
  std::function<void(const Sample &)> add;
  std::function<void(fen_Mvec6F32 *)> solve;
};

struct Records {
  fen_Lsm0 l0;
  fen_Lsm2 l2;
  fen_Lsm3R l3r;
  fen_Lsm3S l3s;
  fen_Lsm4 l4;
  fen_Lsm6 l6;
};

std::vector<Accumulator> accumulators(Records &r) {
  return {
      {"Lsm0", [&] { fen_Lsm0_init(&r.l0); }, [&](const Sample &s) { fen_Lsm0_add(&r.l0, s.x, s.y, s.w, s.x1, s.y1); },
       [&](fen_Mvec6F32 *o) { fen_Lsm0_solve(&r.l0, o); }},
      {"Lsm2", [&] { fen_Lsm2_init(&r.l2); }, [&](const Sample &s) { fen_Lsm2_add(&r.l2, s.x, s.y, s.w, s.x1, s.y1); },
       [&](fen_Mvec6F32 *o) { fen_Lsm2_solve(&r.l2, o); }},
      {"Lsm3R", [&] { fen_Lsm3R_init(&r.l3r); },
       [&](const Sample &s) { fen_Lsm3R_add(&r.l3r, s.x, s.y, s.w, s.x1, s.y1); },
       [&](fen_Mvec6F32 *o) { fen_Lsm3R_solve(&r.l3r, o); }},
      {"Lsm3S", [&] { fen_Lsm3S_init(&r.l3s); },
       [&](const Sample &s) { fen_Lsm3S_add(&r.l3s, s.x, s.y, s.w, s.x1, s.y1); },
       [&](fen_Mvec6F32 *o) { fen_Lsm3S_solve(&r.l3s, o); }},
      {"Lsm4", [&] { fen_Lsm4_init(&r.l4); }, [&](const Sample &s) { fen_Lsm4_add(&r.l4, s.x, s.y, s.w, s.x1, s.y1); },
       [&](fen_Mvec6F32 *o) { fen_Lsm4_solve(&r.l4, o); }},
      {"Lsm6", [&] { fen_Lsm6_init(&r.l6); }, [&](const Sample &s) { fen_Lsm6_add(&r.l6, s.x, s.y, s.w, s.x1, s.y1); },
       [&](fen_Mvec6F32 *o) { fen_Lsm6_solve(&r.l6, o); }},
  };
}

void expectMotion(const fen_Mvec6F32 &m, const double (&want)[6], double tol, const char *what) {
  const fen_Int32 got[6] = {m.a, m.b, m.tx, m.c, m.d, m.ty};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(got[i] / kQ, want[i], tol) << what << " element " << i;
}

const double kIdentity[6] = {1, 0, 0, 0, 1, 0};

// Which accumulators can represent a motion (a, b, tx, c, d, ty).
struct Motion {
  const char *name;
  double m[6];
  std::vector<const char *> fits;
};

const Motion kMotions[] = {
    {"translation", {1, 0, 12, 0, 1, -7}, {"Lsm2", "Lsm3R", "Lsm3S", "Lsm4", "Lsm6"}},
    {"rigid", {0.8, 0.6, 5, -0.6, 0.8, 9}, {"Lsm3R", "Lsm4", "Lsm6"}},
    {"scale", {1.5, 0, -3, 0, 1.5, 4}, {"Lsm3S", "Lsm4", "Lsm6"}},
    {"similarity", {1.2, 0.5, 2, -0.5, 1.2, -6}, {"Lsm4", "Lsm6"}},
    {"affine", {1.25, -0.5, 8, 0.25, 0.75, -2}, {"Lsm6"}},
};

bool fits(const Motion &m, const char *name) {
  for (const char *f : m.fits)
    if (std::string(f) == name) return true;
  return false;
}

// Grid points whose images are exact integers for every motion above.
std::vector<Sample> samplesOf(const double (&m)[6], double noise, Lcg *rng) {
  std::vector<Sample> s;
  for (int gx = -3; gx <= 3; ++gx)
    for (int gy = -2; gy <= 2; ++gy) {
      const int x = 20 * gx, y = 20 * gy;
      const double x1 = m[0] * x + m[1] * y + m[2], y1 = m[3] * x + m[4] * y + m[5];
      s.push_back({x, y, 1 + ((gx + gy) & 1), (fen_Int32)std::lround(x1 + (rng ? rng->uniform(-noise, noise) : 0)),
                   (fen_Int32)std::lround(y1 + (rng ? rng->uniform(-noise, noise) : 0))});
    }
  return s;
}

TEST(Lsm, RecoversSyntheticMotions) {
  Records r;
  for (const Motion &m : kMotions)
    for (Accumulator &acc : accumulators(r)) {
      if (!fits(m, acc.name)) continue;
      for (bool noisy : {false, true}) {
        Lcg rng(7);
        acc.init();
        for (const Sample &s : samplesOf(m.m, 0.5, noisy ? &rng : nullptr)) acc.add(s);
        fen_Mvec6F32 out;
        acc.solve(&out);
        // Noise-free: exact up to the Q15 truncation and the software
        // double; noisy (at most half a pixel): within 0.02 per element and
        // 0.3 pixel for translations.
        const std::string what = std::string(acc.name) + " " + m.name + (noisy ? " noisy" : "");
        if (!noisy) {
          expectMotion(out, m.m, 2 / kQ, what.c_str());
        } else {
          const fen_Int32 got[6] = {out.a, out.b, out.tx, out.c, out.d, out.ty};
          for (int i = 0; i < 6; ++i)
            EXPECT_NEAR(got[i] / kQ, m.m[i], (i == 2 || i == 5) ? 0.3 : 0.02) << what << " element " << i;
        }
      }
    }
}

TEST(Lsm, EmptyAndTooFewSamples) {
  Records r;
  for (Accumulator &acc : accumulators(r)) {
    acc.init();
    fen_Mvec6F32 out;
    acc.solve(&out);
    expectMotion(out, kIdentity, 0, acc.name);
  }
  // Four positive samples: the translation fallback however good the data;
  // a fifth makes the full fit.
  const Motion &sim = kMotions[3];
  const std::vector<Sample> all = samplesOf(sim.m, 0, nullptr);
  for (Accumulator &acc : accumulators(r)) {
    const std::string name = acc.name;
    if (name != "Lsm3R" && name != "Lsm3S" && name != "Lsm4") continue;
    acc.init();
    double sw = 0, dx = 0, dy = 0;
    for (int i = 0; i < 4; ++i) {
      Sample s = all[i * 7];
      s.w = 1;
      acc.add(s);
      sw += 1, dx += s.x1 - s.x, dy += s.y1 - s.y;
    }
    acc.add({1000, 1000, 0, 0, 0});  // weight 0: no sum changes, not counted
    fen_Mvec6F32 out;
    acc.solve(&out);
    const double fallback[6] = {1, 0, dx / sw, 0, 1, dy / sw};
    expectMotion(out, fallback, 1 / kQ, (name + " fallback").c_str());
    acc.add(all[30]);
    acc.solve(&out);
    EXPECT_NE(out.a, 0x8000) << name << " full fit";
  }
  // Negative weights subtract and are not counted.
  fen_Lsm4 l4;
  fen_Lsm4_init(&l4);
  fen_Lsm4_add(&l4, 3, 4, 2, 5, 6);
  fen_Lsm4_add(&l4, 3, 4, -2, 5, 6);
  EXPECT_EQ(l4.count, 1);
  EXPECT_EQ(l4.s.sw, 0);
  EXPECT_EQ(l4.s.sw_r2, 0);
  EXPECT_EQ(l4.s.swx1, 0);
}

TEST(Lsm, ListedValues) {
  fen_Lsm2 l2;
  fen_Lsm2_init(&l2);
  for (int i = 0; i < 5; ++i) fen_Lsm2_add(&l2, 10 * i, -3 * i, 1, 10 * i + 3, -3 * i - 2);
  fen_Mvec6F32 out;
  fen_Lsm2_solve(&l2, &out);
  EXPECT_EQ(out.tx, 98304);
  EXPECT_EQ(out.ty, -65536);
  EXPECT_EQ(out.a, 0x8000);
  EXPECT_EQ(out.d, 0x8000);
  EXPECT_EQ(out.b | out.c, 0);

  const fen_Int32 pts[5][2] = {{10, 0}, {-10, 0}, {0, 10}, {0, -10}, {0, 0}};
  fen_Lsm4 l4;
  fen_Lsm3S l3s;
  fen_Lsm3R l3r;
  fen_Lsm4_init(&l4);
  fen_Lsm3S_init(&l3s);
  fen_Lsm3R_init(&l3r);
  for (const auto &p : pts) {
    fen_Lsm4_add(&l4, p[0], p[1], 1, 2 * p[0], 2 * p[1]);
    fen_Lsm3S_add(&l3s, p[0], p[1], 1, 2 * p[0], 2 * p[1]);
    fen_Lsm3R_add(&l3r, p[0], p[1], 1, 2 * p[0], 2 * p[1]);
  }
  const fen_Mvec6F32 twice = {65536, 0, 0, 0, 65536, 0}, once = {32768, 0, 0, 0, 32768, 0};
  fen_Lsm4_solve(&l4, &out);
  EXPECT_EQ(0, memcmp(&out, &twice, sizeof out));
  fen_Lsm3S_solve(&l3s, &out);
  EXPECT_EQ(0, memcmp(&out, &twice, sizeof out));
  fen_Lsm3R_solve(&l3r, &out);
  EXPECT_EQ(0, memcmp(&out, &once, sizeof out));
}

TEST(Lsm, DegenerateAndOverflowingInput) {
  // Collinear points: the affine fit falls back to the mean displacement.
  fen_Lsm6 l6;
  fen_Lsm6_init(&l6);
  for (int i = 0; i < 10; ++i) fen_Lsm6_add(&l6, i, 2 * i, 1, i + 4, 2 * i - 6);
  fen_Mvec6F32 out;
  fen_Lsm6_solve(&l6, &out);
  const double shift[6] = {1, 0, 4, 0, 1, -6};
  expectMotion(out, shift, 1 / kQ, "collinear Lsm6");

  // A difference of two valid 32-bit sums that leaves 32 bits is exact.
  fen_Lsm2 l2;
  fen_Lsm2_init(&l2);
  fen_Lsm2_add(&l2, -30000, 0, 40000, 30000, 0);
  fen_Lsm2_solve(&l2, &out);
  EXPECT_EQ(l2.overflow, 0);
  EXPECT_EQ(out.tx, 60000 * 32768);

  // Sums that leave 32 bits (or products of the 64-bit records) make the
  // solve refuse the fit instead of returning a wrong one.
  Records r;
  for (Accumulator &acc : accumulators(r)) {
    const std::string name = acc.name;
    if (name == "Lsm0") continue;
    acc.init();
    for (const Sample &s : samplesOf(kMotions[1].m, 0, nullptr)) acc.add(s);
    acc.add({2000000, 2000000, 30000, 2000000, 2000000});
    acc.solve(&out);
    expectMotion(out, kIdentity, 0, (name + " overflow").c_str());
  }
  fen_LsmRolling roll;
  fen_LsmRolling_init(&roll);
  // Only the fit's y^3 and y^4 terms leave 64 bits: the mean displacement stands.
  fen_LsmRolling_add(&roll, 0, 1 << 20, 1 << 10, 0, 0);
  EXPECT_EQ(roll.overflow, FEN_LSM_OVERFLOW_FIT);
  fen_MvecRolling ro;
  fen_LsmRolling_solve(&roll, &ro);
  fen_MvecRolling want;
  fen_MvecRolling_setIdentity(&want);
  want.f = fen_Int32ToDouble(-(1 << 20));
  EXPECT_EQ(0, memcmp(&ro, &want, sizeof ro));
  // A mean sum that leaves 64 bits leaves the rolling identity.
  fen_LsmRolling_add(&roll, 0, 0, 1 << 30, 0x7FFFFFFF, 0);
  fen_LsmRolling_add(&roll, 0, 0, 1 << 30, 0x7FFFFFFF, 0);
  EXPECT_NE(roll.overflow & FEN_LSM_OVERFLOW_MEAN, 0);
  fen_LsmRolling_solve(&roll, &ro);
  fen_MvecRolling_setIdentity(&want);
  EXPECT_EQ(0, memcmp(&ro, &want, sizeof ro));
}

// The pivot test at its boundary. With the sums set directly, the second
// pivot of the scale-and-translation system is W - Sx^2/A, exactly -1/256,
// +1/256 (both pass: the full fit s = 2, tx = 3, ty = 4), 1/512 or -1/512
// (both fail: the mean displacement (swx1 - swx) / W). The affine system
// meets the same pivot third.
TEST(Lsm, PivotBoundaryIsOneOver256) {
  struct Case {
    fen_Int32 A, Sx;  // W = 1: pivot = 1 - Sx^2 / A
    bool passes;
  } cases[] = {{65280, 255, true}, {65792, 257, true}, {261632, 511, false}, {262656, 513, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.A);
    fen_Lsm3S l;
    fen_Lsm3S_init(&l);
    l.s.sw_r2 = c.A;
    l.s.swx = c.Sx;
    l.s.sw = 1;
    l.s.sw_dot = 2 * c.A + 3 * c.Sx;  // s = 2, tx = 3, ty = 4
    l.s.swx1 = 2 * c.Sx + 3;
    l.s.swy1 = 4;
    l.count = 5;
    fen_Mvec6F32 out;
    fen_Lsm3S_solve(&l, &out);
    const fen_Mvec6F32 fit = {65536, 0, 98304, 0, 65536, 131072};
    const fen_Mvec6F32 mean = {32768, 0, (c.Sx + 3) * 32768, 0, 32768, 131072};
    EXPECT_EQ(0, memcmp(&out, c.passes ? &fit : &mean, sizeof out)) << out.a << " " << out.tx << " " << out.ty;
    fen_Lsm6 l6;
    fen_Lsm6_init(&l6);
    l6.swxx = c.A;  // rows (A, 0, Sx), (0, 1, 0), (Sx, 0, 1): third pivot 1 - Sx^2 / A
    l6.swyy = 1;
    l6.swx = c.Sx;
    l6.sw = 1;
    l6.swxx1 = 2 * c.A + 3 * c.Sx;  // a = 2, b = 0, tx = 3
    l6.swx1 = 2 * c.Sx + 3;
    l6.swyy1 = 1;  // d = 1
    fen_Lsm6_solve(&l6, &out);
    const fen_Mvec6F32 affine = {65536, 0, 98304, 0, 32768, 0};
    const fen_Mvec6F32 shift = {32768, 0, (c.Sx + 3) * 32768, 0, 32768, 0};
    EXPECT_EQ(0, memcmp(&out, c.passes ? &affine : &shift, sizeof out)) << out.a << " " << out.tx << " " << out.d;
  }
}

// Full-frame 1080p coordinates: 1,400 matches of a (5, -3) shift make the
// second-moment sums leave 32 bits while the first-moment sums stay exact.
// The full fits then fall back to the mean displacement (not the identity)
// and flag why; a motion whose Q15 elements leave 32 bits (beyond 65,536
// pixels) is flagged and not written wrapped.
TEST(Lsm, FullFrameSumsAndOutputsBeyondQ15) {
  Records r;
  std::vector<Sample> frame;
  for (int i = 0; i < 1400; ++i) {
    const int x = (i % 40) * 48 + 7, y = (i / 40) * 30 + 11;  // 40 x 35 over 1920 x 1080
    frame.push_back({x, y, 1, x + 5, y - 3});
  }
  const fen_Mvec6F32 shift = {32768, 0, 5 * 32768, 0, 32768, -3 * 32768};
  const fen_Mvec6F32 identity = {32768, 0, 0, 0, 32768, 0};
  struct Case {
    const char *name;
    fen_Int32 *overflow;
    fen_Int32 want_overflow;
  } cases[] = {{"Lsm3R", &r.l3r.overflow, FEN_LSM_OVERFLOW_FIT},
               {"Lsm3S", &r.l3s.overflow, FEN_LSM_OVERFLOW_FIT},
               {"Lsm4", &r.l4.overflow, FEN_LSM_OVERFLOW_FIT},
               {"Lsm2", &r.l2.overflow, 0},
               {"Lsm6", &r.l6.overflow, 0}};
  for (Accumulator &acc : accumulators(r)) {
    for (const Case &c : cases) {
      if (std::string(c.name) != acc.name) continue;
      SCOPED_TRACE(c.name);
      acc.init();
      for (const Sample &s : frame) acc.add(s);
      fen_Mvec6F32 out;
      acc.solve(&out);
      if (c.want_overflow != 0 || std::string(c.name) == "Lsm2") {  // the mean displacement, exactly
        EXPECT_EQ(0, memcmp(&out, &shift, sizeof out)) << out.a << " " << out.b << " " << out.tx << " " << out.ty;
      } else {  // the affine fit, within its rounding
        expectMotion(out, {1, 0, 5, 0, 1, -3}, 2 / kQ, c.name);
      }
      EXPECT_EQ(*c.overflow, c.want_overflow);
      // A shift of 70,000 pixels has no Q15 form: the identity, flagged.
      acc.init();
      for (const Sample &s : frame) acc.add({s.x, s.y, 1, s.x + 70000, s.y - 3});
      acc.solve(&out);
      EXPECT_EQ(0, memcmp(&out, &identity, sizeof out)) << out.tx << " " << out.ty;
      EXPECT_NE(*c.overflow & FEN_LSM_OVERFLOW_OUTPUT, 0);
      // 65,535 pixels still has one.
      acc.init();
      for (int i = 0; i < 6; ++i) acc.add({10 * i, 7 * (i % 3), 1, 10 * i + 65535, 7 * (i % 3)});
      acc.solve(&out);
      EXPECT_NEAR(out.tx, 65535 * 32768, 2);
      EXPECT_EQ(*c.overflow, 0);
    }
  }
}

double valueOf(fen_Double d) {
  double v;
  memcpy(&v, &d, sizeof v);
  return v;
}

TEST(LsmRolling, RecoversSyntheticMotion) {
  // Rows y that are multiples of 64 keep every image coordinate integral.
  const double a = 1.0 / 1024, b = -0.125, c = 5, d = -1.0 / 4096, e = 1.25, f = -3;
  fen_LsmRolling acc;
  fen_MvecRolling out, ident;
  fen_MvecRolling_setIdentity(&ident);
  fen_LsmRolling_init(&acc);
  fen_LsmRolling_solve(&acc, &out);
  EXPECT_EQ(0, memcmp(&out, &ident, sizeof out));
  for (int y = -320; y <= 320; y += 64)
    for (int x : {-50, 0, 70}) {
      const double x1 = x + a * y * y + b * y + c, y1 = d * y * y + e * y + f;
      fen_LsmRolling_add(&acc, x, y, 2, (fen_Int32)x1, (fen_Int32)y1);
    }
  fen_LsmRolling_solve(&acc, &out);
  const double want[6] = {a, b, c, d, e, f};
  const fen_Double got[6] = {out.a, out.b, out.c, out.d, out.e, out.f};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(valueOf(got[i]), want[i], 1e-6 * (1 + fabs(want[i]))) << i;
  // A single row: the first pivot is zero once y is constant at 0; the
  // fallback is the mean displacement.
  fen_LsmRolling_init(&acc);
  fen_LsmRolling_add(&acc, 1, 0, 1, 4, 2);
  fen_LsmRolling_add(&acc, 9, 0, 1, 12, 2);
  fen_LsmRolling_solve(&acc, &out);
  EXPECT_EQ(valueOf(out.c), 3.0);
  EXPECT_EQ(valueOf(out.f), 2.0);
  EXPECT_EQ(valueOf(out.e), 1.0);
}

TEST(Lsm8, RecoversSyntheticHomography) {
  const double h[8] = {1.05, 0.02, 4, -0.03, 0.97, -2, 2e-4, -1e-4};
  fen_Lsm8 acc;
  ASSERT_EQ(fen_Lsm8_init(&acc), FEN_OK);
  EXPECT_EQ(fen_Lsm8_solve(&acc), FEN_ERROR);  // no samples: not positive definite
  for (int x = -200; x <= 200; x += 50)
    for (int y = -150; y <= 150; y += 50) {
      // Points chosen in the target image make the model exact in integers
      // only approximately; the fit is checked on the model's own mapping.
      const double w = h[6] * x + h[7] * y + 1;
      const double x1 = (h[0] * x + h[1] * y + h[2]) / w, y1 = (h[3] * x + h[4] * y + h[5]) / w;
      ASSERT_EQ(fen_Lsm8_add(&acc, x, y, (fen_Int32)std::lround(x1), (fen_Int32)std::lround(y1), 1), FEN_OK);
    }
  ASSERT_EQ(fen_Lsm8_solve(&acc), FEN_OK);
  fen_Mvec8Real m;
  ASSERT_EQ(fen_Lsm8_outputMvec(&acc, &m), FEN_OK);
  for (int x : {-180, 0, 190})
    for (int y : {-120, 30}) {
      double px, py;
      fen_Mvec8Real_trans2DReal(&m, &px, &py, x, y);
      const double w = h[6] * x + h[7] * y + 1;
      EXPECT_NEAR(px, (h[0] * x + h[1] * y + h[2]) / w, 0.5);
      EXPECT_NEAR(py, (h[3] * x + h[4] * y + h[5]) / w, 0.5);
    }
}

}  // namespace
