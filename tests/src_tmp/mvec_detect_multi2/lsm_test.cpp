// The motion-model dispatcher and its back ends: exact synthetic motions of
// 2 to 4 frames for every dof, degenerate systems, the rearrangement of the
// sums when a frame is removed, lens positions and arena sizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <functional>
#include <vector>

#include "../mvec/mvec_test_util.h"
#include "core/fen_heap2.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm.h"

namespace {

using mvec_test::Lcg;
using mvec_test::Mat3;
using mvec_test::inverse;
using mvec_test::mul;

const int kW = 320, kH = 240;
const int kDofs[] = {2, 14, 24, 6, 8, 18, 3};
const double kFocal = 300.0;

Mat3 translation(double x, double y) { return {1, 0, x, 0, 1, y, 0, 0, 1}; }
// A motion given in coordinates centred on the image, in top-left ones.
Mat3 topLeft(const Mat3 &centred) {
  return mul(mul(translation(kW / 2.0, kH / 2.0), centred), translation(-kW / 2.0, -kH / 2.0));
}
Mat3 rotation(double a, double b, double c) { return mul(mul(mvec_test::rotY(a), mvec_test::rotX(b)), mvec_test::rotZ(c)); }

// Frame j's true motion from frame 0, for the dof's model: a matrix on
// top-left pixels (2, 6, 14, 24, 8, 18) or a rotation of rays (3).
Mat3 truth(int dof, int j, Lcg &rng) {
  const double s = 0.3 + 0.25 * j;
  auto u = [&](double r) { return rng.uniform(-r, r) * s; };
  switch (dof) {
    case 2: return translation(u(6), u(6));
    // The models map frame j to frame 0 in centred coordinates: the truth is
    // their inverse.
    case 14: return topLeft(inverse({1, u(0.05), u(6), 0, 1 + u(0.05), u(6), 0, 0, 1}));
    case 24: return topLeft(inverse({1 + u(0.05), 0, u(6), u(0.05), 1, u(6), 0, 0, 1}));
    case 6: return topLeft(inverse({1 + u(0.05), u(0.05), u(6), u(0.05), 1 + u(0.05), u(6), 0, 0, 1}));
    case 8: return topLeft({1 + u(0.04), u(0.04), u(6), u(0.04), 1 + u(0.04), u(6), u(1e-4), u(1e-4), 1});
    case 18: {
      const Mat3 K = {kFocal, 0, kW / 2.0, 0, kFocal, kH / 2.0, 0, 0, 1};
      return mul(mul(K, rotation(u(0.02), u(0.02), u(0.03))), inverse(K));
    }
    default: return rotation(u(0.03), u(0.03), u(0.04));
  }
}

// A frame-0 point and its position in frame j (Q15): pixels for the
// homographies, the plane z = 1 for rotations.
void observe(int dof, const Mat3 &m, double x, double y, fen_Int32 *qx, fen_Int32 *qy) {
  double px, py;
  mvec_test::project(m, x, y, &px, &py);
  *qx = (fen_Int32)std::lround(px * 32768);
  *qy = (fen_Int32)std::lround(py * 32768);
  (void)dof;
}

struct Lsm : mvec_test::EnvFixture {
  void TearDown() override {
    for (auto &l : lsms) EXPECT_EQ(fen_destruct_MvecDetectMulti2_Lsm(&l), FEN_OK);
    mvec_test::EnvFixture::TearDown();
  }
  fen_MvecDetectMulti2_Lsm *make(int dof, int n, int width = kW, int height = kH) {
    lsms.emplace_back();
    fen_MvecDetectMulti2_Lsm *l = &lsms.back();
    EXPECT_EQ(fen_construct_MvecDetectMulti2_Lsm(l, &env, dof), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_Lsm_setFocalLength(l, kFocal), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_Lsm_init(l, width, height, n), FEN_OK);
    return l;
  }
  fen_MvecDetectMulti2_Mvec motion(int dof) {
    fen_MvecDetectMulti2_Mvec m;
    EXPECT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, dof), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_Mvec_setIdentity(&m), FEN_OK);
    return m;
  }
  std::deque<fen_MvecDetectMulti2_Lsm> lsms;
};

// Every back end recovers the motions of exact correspondences over all
// pairs of frames.
TEST_F(Lsm, ExactMotionsOfEveryModel) {
  for (int dof : kDofs) {
    for (int n = 2; n <= 4; n++) {
      SCOPED_TRACE(::testing::Message() << "dof " << dof << ", " << n << " frames");
      Lcg rng(dof * 100 + n);
      std::vector<Mat3> G(n);
      G[0] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
      for (int j = 1; j < n; j++) G[j] = truth(dof, j, rng);
      fen_MvecDetectMulti2_Lsm *l = make(dof, n);
      const bool rays = dof == 3;
      for (int p = 0; p < 60; p++) {
        const double x = rays ? rng.uniform(-0.5, 0.5) : rng.uniform(20, kW - 20);
        const double y = rays ? rng.uniform(-0.4, 0.4) : rng.uniform(20, kH - 20);
        for (int hi = 1; hi < n; hi++)
          for (int lo = 0; lo < hi; lo++) {
            fen_Int32 xl, yl, xh, yh;
            observe(dof, G[lo], x, y, &xl, &yl);
            observe(dof, G[hi], x, y, &xh, &yh);
            ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(l, hi, xh, yh, lo, xl, yl, (50 + p) << 15), FEN_OK);
          }
      }
      fen_MvecDetectMulti2_Mvec m = motion(dof);
      for (int j = 1; j < n; j++) ASSERT_EQ(fen_MvecDetectMulti2_Lsm_setInitialMvec(l, &m, j), FEN_OK);
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_solve(l), FEN_OK);
      fen_Int32 failure = -1;
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_getFailureCode(l, &failure), FEN_OK);
      EXPECT_EQ(failure, 0);
      for (int j = 0; j < n; j++) {
        ASSERT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(l, &m, j), FEN_OK);
        if (dof == 3) {
          double R[9];
          std::memcpy(R, m.payload.quat.mat.m, sizeof R);
          EXPECT_GE(m.payload.quat.w, 0.0);
          for (int i = 0; i < 9; i++) EXPECT_NEAR(R[i], G[j][i], 1e-5) << "frame " << j << " element " << i;
          continue;
        }
        // The motion applied to test points of frame 0, against the truth.
        for (double x : {30.0, 160.0, 290.0})
          for (double y : {25.0, 120.0, 215.0}) {
            double ex, ey, gx, gy;
            mvec_test::project(G[j], x, y, &ex, &ey);
            if (dof == 8 || dof == 18) {
              fen_Mvec8Real_trans2DReal(&m.payload.mvec8, &gx, &gy, x, y);
            } else {
              fen_Int32 qx, qy;
              fen_MvecDetectMulti2_Mvec6F32_transF32(&m.payload.mvec6, &qx, &qy, (fen_Int32)(x * 32768),
                                                     (fen_Int32)(y * 32768));
              gx = qx / 32768.0, gy = qy / 32768.0;
            }
            const double tol = (dof == 8 || dof == 18) ? 1e-3 : 0.02;
            EXPECT_NEAR(gx, ex, tol) << "frame " << j << " at " << x << ", " << y;
            EXPECT_NEAR(gy, ey, tol) << "frame " << j << " at " << x << ", " << y;
          }
      }
    }
  }
}

// Two frames and the translation: the result is the negated weighted mean
// offset from frame 1 to frame 0, rounded to Q15 half away from zero.
TEST_F(Lsm, TranslationOfTwoFramesIsTheMeanOffset) {
  fen_MvecDetectMulti2_Lsm *l = make(2, 2);
  const fen_Int32 pts[3][4] = {{100 << 15, 50 << 15, (103 << 15) + 7, (48 << 15) + 1},
                               {10 << 15, 200 << 15, (14 << 15) + 3, (197 << 15) - 9},
                               {300 << 15, 20 << 15, (302 << 15) + 11, (19 << 15) + 2}};
  const fen_Int32 w[3] = {3 << 15, 1 << 15, 2 << 15};
  // Slots 0, 1 and 3 of the pair, relative to the centre (160, 120).
  long long s0 = 0, s1 = 0, s3 = 0, t0 = 0, t2 = 0, t4 = 0;
  for (int i = 0; i < 3; i++) {
    ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(l, 0, pts[i][0], pts[i][1], 1, pts[i][2], pts[i][3], w[i]), FEN_OK);
    s0 += w[i];
    s1 += ((long long)w[i] * (pts[i][0] - (kW << 14))) >> 15;
    s3 += ((long long)w[i] * (pts[i][2] - (kW << 14))) >> 15;
    t0 += w[i];
    t2 += ((long long)w[i] * (pts[i][1] - (kH << 14))) >> 15;
    t4 += ((long long)w[i] * (pts[i][3] - (kH << 14))) >> 15;
  }
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_solve(l), FEN_OK);
  fen_MvecDetectMulti2_Mvec m = motion(2);
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(l, &m, 1), FEN_OK);
  const double tx = (double)(s1 - s3) / s0 * 32768, ty = (double)(t2 - t4) / t0 * 32768;  // Q15 pixels
  EXPECT_EQ(m.payload.mvec6.tx, -(fen_Int32)(tx >= 0 ? tx + 0.5 : tx - 0.5));
  EXPECT_EQ(m.payload.mvec6.ty, -(fen_Int32)(ty >= 0 ? ty + 0.5 : ty - 0.5));
  EXPECT_EQ(m.payload.mvec6.a, 0x8000);
  EXPECT_EQ(m.payload.mvec6.d, 0x8000);
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(l, &m, 0), FEN_OK);
  EXPECT_EQ(m.payload.mvec6.tx, 0);
}

// A model of the own back ends, written from their definition: the fifteen
// pair sums of each correspondence (each product shifted by 15 right after
// it is formed, the inner factor first), and the normal equations taken from
// the cost itself. The cost of a pair is Σ w |F_lo(p_lo) - F_hi(p_hi)|^2
// with F(p) = (αx x + βx y + γx, αy x + βy y + γy); written in the
// variables 1, xl, yl, xh, yh it is a quadratic form of the pair's sums. It
// is a quadratic in the parameters with integer coefficients (exact in
// double), so its second differences give the matrix and its central
// differences the right-hand side.
struct OwnModel {
  int dof, n, k;
  std::vector<long long> sums;  // (n - 1)^2 blocks of 15, laid out as the back end's
  static int block(int n, int lo, int hi) { return (lo == 0 ? hi - 1 : lo - 1) * (n - 1) + (hi - 1); }

  OwnModel(int dof_, int n_) : dof(dof_), n(n_), k(dof_ == 2 ? 2 : dof_ == 6 ? 6 : 4), sums(15 * (n_ - 1) * (n_ - 1)) {}

  void add(int a, fen_Int32 xa, fen_Int32 ya, int b, fen_Int32 xb, fen_Int32 yb, fen_Int32 w) {
    if (b < a) std::swap(a, b), std::swap(xa, xb), std::swap(ya, yb);
    const long long xl = xa - (kW << 14), yl = ya - (kH << 14), xh = xb - (kW << 14), yh = yb - (kH << 14);
    auto wu = [&](long long u) { return (w * u) >> 15; };
    auto vwu = [&](long long v, long long u) { return (v * wu(u)) >> 15; };
    const long long t[15] = {w,           wu(xl),      wu(yl),      wu(xh),      wu(yh),
                             vwu(xl, xl), vwu(yl, xl), vwu(yl, yl), vwu(xh, xh), vwu(yh, yh),
                             vwu(yh, xh), vwu(xh, xl), vwu(yh, xl), vwu(xh, yl), vwu(yh, yl)};
    long long *s = &sums[15 * block(n, a, b)];
    for (int i = 0; i < (dof == 2 ? 5 : 15); i++) s[i] += t[i];
  }

  // The rows (αx, βx, γx) and (αy, βy, γy) of frame j's model at P.
  void rows(int j, const double *P, double r[2][3]) const {
    const double id[2][3] = {{1, 0, 0}, {0, 1, 0}};
    std::memcpy(r, id, sizeof id);
    if (j == 0) return;
    const double *p = P + (j - 1) * k;
    switch (dof) {
      case 2: r[0][2] = p[0], r[1][2] = p[1]; break;
      case 14: r[0][1] = p[0], r[0][2] = p[1], r[1][1] = p[2], r[1][2] = p[3]; break;
      case 24: r[0][0] = p[0], r[0][2] = p[1], r[1][0] = p[2], r[1][2] = p[3]; break;
      default: std::memcpy(r, p, sizeof(double) * 6);
    }
  }

  double cost(const double *P) const {
    // Sum of w u v for the variables u, v of 1, xl, yl, xh, yh.
    static const int slot[5][5] = {
        {0, 1, 2, 3, 4}, {1, 5, 6, 11, 12}, {2, 6, 7, 13, 14}, {3, 11, 13, 8, 10}, {4, 12, 14, 10, 9}};
    double c = 0;
    for (int hi = 1; hi < n; hi++)
      for (int lo = 0; lo < hi; lo++) {
        const long long *s = &sums[15 * block(n, lo, hi)];
        double rl[2][3], rh[2][3];
        rows(lo, P, rl);
        rows(hi, P, rh);
        for (int row = 0; row < 2; row++) {
          const double v[5] = {rl[row][2] - rh[row][2], rl[row][0], rl[row][1], -rh[row][0], -rh[row][1]};
          for (int u = 0; u < 5; u++)
            for (int t = 0; t < 5; t++) c += v[u] * v[t] * (double)s[slot[u][t]];
        }
      }
    return c;
  }

  // L D L^T without pivoting; false for a pivot below 1e-8.
  static bool solve(std::vector<double> A, std::vector<double> g, int P, std::vector<double> *x) {
    std::vector<double> L(P * P, 0.0), d(P);
    for (int i = 0; i < P; i++) {
      double di = A[i * P + i];
      for (int m = 0; m < i; m++) di -= L[i * P + m] * L[i * P + m] * d[m];
      if (std::fabs(di) < 1e-8) return false;
      d[i] = di;
      for (int r = i + 1; r < P; r++) {
        double v = A[i * P + r];
        for (int m = 0; m < i; m++) v -= d[m] * L[i * P + m] * L[r * P + m];
        L[r * P + i] = v / di;
      }
    }
    for (int i = 0; i < P; i++)
      for (int m = 0; m < i; m++) g[i] -= L[i * P + m] * g[m];
    for (int i = 0; i < P; i++) g[i] /= d[i];
    for (int i = P - 1; i >= 0; i--)
      for (int r = i + 1; r < P; r++) g[i] -= L[r * P + i] * g[r];
    *x = g;
    return true;
  }

  // The parameters of every frame; false for a singular system.
  bool parameters(std::vector<double> *x) const {
    const int P = k * (n - 1);
    std::vector<double> A(P * P), g(P), e(P, 0.0);
    auto at = [&](int s, double vs, int t, double vt) {
      e[s] += vs, e[t] += vt;
      const double c = cost(e.data());
      e[s] = e[t] = 0;
      return c;
    };
    const double c0 = cost(e.data());
    for (int s = 0; s < P; s++) {
      const double cp = at(s, 1, s, 0), cm = at(s, -1, s, 0);
      g[s] = (cm - cp) / 4;
      A[s * P + s] = (cp + cm - 2 * c0) / 2;
      for (int t = s + 1; t < P; t++) A[s * P + t] = A[t * P + s] = (at(s, 1, t, 1) - cp - at(t, 1, t, 0) + c0) / 2;
    }
    return solve(A, g, P, x);
  }
};

// The own back ends on full-range noise (points anywhere in the image, any
// weight below 256 << 15, correspondences in both argument orders): the
// sums and the output motions are those of the model, bit for bit.
TEST_F(Lsm, OwnBackEndsMatchTheModelBitForBit) {
  for (int dof : {2, 14, 24, 6}) {
    for (int n = 2; n <= 4; n++) {
      SCOPED_TRACE(::testing::Message() << "dof " << dof << ", " << n << " frames");
      Lcg rng(31 * dof + n);
      fen_MvecDetectMulti2_Lsm *l = make(dof, n);
      OwnModel model(dof, n);
      // The hi point is the lo point moved by up to a quarter of the image.
      for (int p = 0; p < 40; p++)
        for (int hi = 1; hi < n; hi++)
          for (int lo = 0; lo < hi; lo++) {
            auto q = [&](double lim) { return (fen_Int32)(rng.uniform(0, lim) * 32768); };
            const fen_Int32 xl = q(kW), yl = q(kH);
            const fen_Int32 xh = xl + (fen_Int32)(rng.uniform(-0.25, 0.25) * kW * 32768 * (hi - lo) / n);
            const fen_Int32 yh = yl + (fen_Int32)(rng.uniform(-0.25, 0.25) * kH * 32768 * (hi - lo) / n);
            const fen_Int32 w = (fen_Int32)rng.uniform(1, 256 << 15);
            const bool swap = p % 2;
            ASSERT_EQ(swap ? fen_MvecDetectMulti2_Lsm_addF32(l, hi, xh, yh, lo, xl, yl, w)
                           : fen_MvecDetectMulti2_Lsm_addF32(l, lo, xl, yl, hi, xh, yh, w),
                      FEN_OK);
            if (swap)
              model.add(hi, xh, yh, lo, xl, yl, w);
            else
              model.add(lo, xl, yl, hi, xh, yh, w);
          }
      const fen_MvecDetectMulti2_LsmLinear *back = (const fen_MvecDetectMulti2_LsmLinear *)l->p_lsm;
      const int kept = dof == 2 ? 5 : 15;
      for (int b = 0; b < (n - 1) * (n - 1); b++)
        for (int i = 0; i < kept; i++) ASSERT_EQ(back->p_sums[b * kept + i], model.sums[15 * b + i]) << b << " " << i;
      std::vector<double> x;
      ASSERT_TRUE(model.parameters(&x));
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_solve(l), FEN_OK);
      for (int j = 1; j < n; j++) {
        // The parameters rounded half away from zero into the matrix, the
        // inverse translation or the inverse model, at the top-left origin.
        fen_Mvec6F32 e = {0x8000, 0, 0, 0, 0x8000, 0};
        fen_Int32 *m = &e.a;
        static const int slots[4][6] = {{2, 5}, {1, 2, 4, 5}, {0, 2, 3, 5}, {0, 1, 2, 3, 4, 5}};
        const int *slot = slots[dof == 2 ? 0 : dof == 14 ? 1 : dof == 24 ? 2 : 3];
        for (int i = 0; i < model.k; i++) {
          const double v = x[(j - 1) * model.k + i] * 32768;
          m[slot[i]] = (fen_Int32)(v >= 0 ? v + 0.5 : v - 0.5);
        }
        if (dof == 2) e.tx = -e.tx, e.ty = -e.ty;
        fen_MvecDetectMulti2_Mvec want = motion(dof), got = motion(dof);
        ASSERT_EQ(fen_MvecDetectMulti2_Mvec_set(&want, &e), FEN_OK);
        if (dof != 2) ASSERT_EQ(fen_MvecDetectMulti2_Mvec_inv(&want, &want), FEN_OK);
        ASSERT_EQ(fen_MvecDetectMulti2_Mvec_changeOriginF32(&want, &want, -(kW << 14), -(kH << 14)), FEN_OK);
        ASSERT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(l, &got, j), FEN_OK);
        EXPECT_EQ(std::memcmp(&got.payload.mvec6, &want.payload.mvec6, sizeof want.payload.mvec6), 0)
            << "frame " << j << ": " << got.payload.mvec6.tx << " against " << want.payload.mvec6.tx;
      }
    }
  }
}

bool isIdentity(const fen_MvecDetectMulti2_Mvec &m) {
  fen_MvecDetectMulti2_Mvec id = m;
  fen_MvecDetectMulti2_Mvec_setIdentity(&id);
  if (m.type == 3) return m.payload.quat.x == 0 && m.payload.quat.y == 0 && m.payload.quat.z == 0 && m.payload.quat.w == 1;
  if (m.type == 8 || m.type == 18) return std::memcmp(m.payload.mvec8.m, id.payload.mvec8.m, sizeof(double) * 9) == 0;
  return std::memcmp(&m.payload.mvec6, &id.payload.mvec6, sizeof m.payload.mvec6) == 0;
}

// Without observations, or with the row model's points all on the centre
// row, an own back end's system is singular: failure code 4 and identity
// motions. The rotation solvers report a system of one correspondence per
// frame as failed as well.
TEST_F(Lsm, SingularSystemsGiveTheFailureCodeAndTheIdentity) {
  auto failureOf = [](fen_MvecDetectMulti2_Lsm *l) {
    fen_Int32 failure = -1;
    EXPECT_EQ(fen_MvecDetectMulti2_Lsm_solve(l), FEN_OK);
    EXPECT_EQ(fen_MvecDetectMulti2_Lsm_getFailureCode(l, &failure), FEN_OK);
    return failure;
  };
  for (int dof : {2, 14, 24, 6}) {
    SCOPED_TRACE(dof);
    fen_MvecDetectMulti2_Lsm *l = make(dof, 3);
    EXPECT_EQ(failureOf(l), 4);
    fen_MvecDetectMulti2_Mvec m = motion(dof);
    for (int j = 0; j < 3; j++) {
      m.payload.mvec6.tx = 12345;
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(l, &m, j), FEN_OK);
      EXPECT_TRUE(isIdentity(m)) << j;
    }
  }
  fen_MvecDetectMulti2_Lsm *l = make(14, 2);
  for (int x = 10; x < 300; x += 40)
    ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(l, 1, x << 15, (kH / 2) << 15, 0, (x + 2) << 15, (kH / 2 + 1) << 15,
                                              1 << 15),
              FEN_OK);
  EXPECT_EQ(failureOf(l), 4);
  fen_MvecDetectMulti2_Mvec m = motion(14);
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(l, &m, 1), FEN_OK);
  EXPECT_TRUE(isIdentity(m));
  for (int dof : {18, 3}) {
    fen_MvecDetectMulti2_Lsm *r = make(dof, 3);
    for (int j = 1; j < 3; j++)
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(r, 0, 100 << 15, 80 << 15, j, 101 << 15, 80 << 15, 1 << 15), FEN_OK);
    EXPECT_EQ(failureOf(r), 4) << dof;
  }
}

// Random correspondences of every pair of n frames, from one seed, as
// (frame a, point a, frame b, point b, weight).
struct Obs {
  int a, b;
  fen_Int32 xa, ya, xb, yb, w;
};
std::vector<Obs> randomObservations(int n, uint64_t seed, bool rays) {
  Lcg rng(seed);
  std::vector<Obs> out;
  const double s = rays ? 0.5 : 1.0;
  for (int hi = 1; hi < n; hi++)
    for (int lo = 0; lo < hi; lo++)
      for (int p = 0; p < 7; p++) {
        auto q = [&](double lim) { return (fen_Int32)std::lround(rng.uniform(0, lim) * s * 32768); };
        out.push_back({p % 2 ? hi : lo, p % 2 ? lo : hi, q(kW), q(kH), q(kW), q(kH), (fen_Int32)(rng.uniform(1, 255)) << 15});
      }
  return out;
}

void add(fen_MvecDetectMulti2_Lsm *l, const std::vector<Obs> &obs, const std::function<int(int)> &renumber) {
  for (const Obs &o : obs) {
    const int a = renumber(o.a), b = renumber(o.b);
    if (a < 0 || b < 0) continue;
    ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(l, a, o.xa, o.ya, b, o.xb, o.yb, o.w), FEN_OK);
  }
}

// update(k) followed by clear(n - 1) leaves the sums of adding the
// surviving correspondences under the new numbering: bit for bit for the
// own and projective back ends, and for the rotation back ends up to the
// frames' own-vector sums of the pairs that were dropped.
TEST_F(Lsm, RemovingAFrameEqualsReAddingTheSurvivors) {
  const int n = 4;
  for (int dof : kDofs) {
    for (int k : {0, 1, 2}) {
      SCOPED_TRACE(::testing::Message() << "dof " << dof << ", frame " << k);
      const std::vector<Obs> obs = randomObservations(n, 7 * dof + k, dof == 3);
      auto renumber = [k](int f) { return f == k ? -1 : f > k ? f - 1 : f; };
      fen_MvecDetectMulti2_Lsm *a = make(dof, n), *b = make(dof, n);
      add(a, obs, [](int f) { return f; });
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_update(a, k), FEN_OK);
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_clear(a, n - 1), FEN_OK);
      add(b, obs, renumber);
      if (dof == 8) {
        const fen_MILsm8St &la = ((fen_MvecDetectMulti2_Lsm8 *)a->p_lsm)->lsm, &lb = ((fen_MvecDetectMulti2_Lsm8 *)b->p_lsm)->lsm;
        EXPECT_EQ(std::memcmp(la.p_records, lb.p_records, sizeof(double) * 36 * (n - 1) * (n - 1)), 0);
      } else if (dof == 18 || dof == 3) {
        const fen_MILsm8R &la = ((fen_MvecDetectMulti2_LsmRotation *)a->p_lsm)->lsm,
                          &lb = ((fen_MvecDetectMulti2_LsmRotation *)b->p_lsm)->lsm;
        const int pairs = (n - 1) * (n - 2) / 2;
        for (int p = 0; p < pairs; p++) {
          EXPECT_EQ(la.p_pair_acc[p].count, lb.p_pair_acc[p].count) << p;
          EXPECT_EQ(std::memcmp(la.p_pair_acc[p].cross, lb.p_pair_acc[p].cross, sizeof(double) * 9), 0) << p;
        }
        // A third solver holding only the dropped pairs gives the shares
        // that the moved own-vector sums still carry.
        fen_MvecDetectMulti2_Lsm *c = make(dof, n);
        std::vector<Obs> dropped;
        for (const Obs &o : obs)
          if (o.a == k || o.b == k) dropped.push_back(o);
        add(c, dropped, [](int f) { return f; });
        const fen_MILsm8R &lc = ((fen_MvecDetectMulti2_LsmRotation *)c->p_lsm)->lsm;
        for (int m = 1; m < n - 1; m++) {
          const int old = m >= k ? m + 1 : m;
          EXPECT_EQ(std::memcmp(la.p_image_acc[m - 1].ref_cross, lb.p_image_acc[m - 1].ref_cross, sizeof(double) * 9), 0)
              << m;
          for (int s = 0; s < 6; s++)
            EXPECT_NEAR(la.p_image_acc[m - 1].moment[s], lb.p_image_acc[m - 1].moment[s] + lc.p_image_acc[old - 1].moment[s],
                        1e-9 * (1 + std::fabs(la.p_image_acc[m - 1].moment[s])))
                << m << " " << s;
        }
        for (int s = 0; s < 15; s++) EXPECT_EQ(((const double *)&la.p_image_acc[n - 2])[s], 0.0);
      } else {
        const fen_MvecDetectMulti2_LsmLinear *la = (fen_MvecDetectMulti2_LsmLinear *)a->p_lsm,
                                             *lb = (fen_MvecDetectMulti2_LsmLinear *)b->p_lsm;
        const int sums = dof == 2 ? 5 : 15;
        EXPECT_EQ(std::memcmp(la->p_sums, lb->p_sums, sizeof(fen_Int64) * sums * (n - 1) * (n - 1)), 0);
      }
    }
  }
}

// update(1) on a rotation back end hands frame 1 the block frame 2 had;
// clear(0) is refused and changes nothing.
TEST_F(Lsm, RotationBackEndsMoveWholeFrameBlocksAndKeepTheReference) {
  for (int dof : {18, 3}) {
    fen_MvecDetectMulti2_Lsm *l = make(dof, 4);
    add(l, randomObservations(4, dof, dof == 3), [](int f) { return f; });
    const fen_MILsm8R &lsm = ((fen_MvecDetectMulti2_LsmRotation *)l->p_lsm)->lsm;
    std::vector<fen_MILsm8R_ImageAcc> images(lsm.p_image_acc, lsm.p_image_acc + 3);
    std::vector<fen_MILsm8R_PairAcc> pairs(lsm.p_pair_acc, lsm.p_pair_acc + 3);
    EXPECT_EQ(fen_MvecDetectMulti2_Lsm_clear(l, 0), FEN_ERROR_UNSUPPORTED);
    EXPECT_EQ(std::memcmp(lsm.p_image_acc, images.data(), sizeof(fen_MILsm8R_ImageAcc) * 3), 0);
    EXPECT_EQ(std::memcmp(lsm.p_pair_acc, pairs.data(), sizeof(fen_MILsm8R_PairAcc) * 3), 0);
    ASSERT_EQ(fen_MvecDetectMulti2_Lsm_update(l, 1), FEN_OK);
    EXPECT_EQ(std::memcmp(&lsm.p_image_acc[0], &images[1], sizeof(fen_MILsm8R_ImageAcc)), 0);
    EXPECT_EQ(std::memcmp(&lsm.p_image_acc[1], &images[2], sizeof(fen_MILsm8R_ImageAcc)), 0);
  }
}

// The dispatcher maps both points through their frames' lens positions, and
// with a lens hook hands rays to the back end.
fen_Result lensHook(void *p, fen_Int32 *x, fen_Int32 *y, fen_Int32 *z, fen_Int32 x0, fen_Int32 y0, fen_Int32 w,
                    fen_Int32 h) {
  ++*(int *)p;
  *x = x0 / 2 - (w << 13);
  *y = y0 / 2 - (h << 13);
  *z = (*z) / 2 + 0x100;
  return FEN_OK;
}

TEST_F(Lsm, ObservationsPassThroughTheLensPositionsAndTheHook) {
  fen_MvecDetectMulti2_Lsm *l = make(6, 3), *ref = make(6, 3);
  const fen_Mvec8F32 pos = {{0x9000, 0, 5 << 15, 0, 0xA000, -(3 << 15) + 17, 0, 0, 0x8000}};
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_setLensPosition(l, &pos, 2), FEN_OK);
  fen_Mvec8Real got;
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_getLensPosition(l, 2, &got), FEN_OK);
  EXPECT_EQ(got.m[0], (0x9000 + 0xA000) / 2 / 32768.0);
  EXPECT_EQ(got.m[5], (-(3 << 15) + 17) / 32768.0);
  const double s = (0x9000 + 0xA000) / 2 / 32768.0;
  const fen_Int32 xd = 1234567, yd = 2345678, xs = 3456789, ys = 1111111;
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(l, 2, xd, yd, 0, xs, ys, 9 << 15), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(ref, 2, (5 << 15) + (fen_Int32)(s * xd), -(3 << 15) + 17 + (fen_Int32)(s * yd),
                                            0, xs, ys, 9 << 15),
            FEN_OK);
  auto sums = [](fen_MvecDetectMulti2_Lsm *x) { return ((fen_MvecDetectMulti2_LsmLinear *)x->p_lsm)->p_sums; };
  EXPECT_EQ(std::memcmp(sums(l), sums(ref), sizeof(fen_Int64) * 15 * 4), 0);

  int calls = 0;
  fen_MvecDetectMulti2_Lsm *hooked = make(6, 3), *rays = make(6, 3);
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_setLensFunctions(hooked, &calls, lensHook), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_addF32(hooked, 1, xd, yd, 0, xs, ys, 9 << 15), FEN_OK);
  EXPECT_EQ(calls, 2);
  const fen_Int32 z = 0x4100;
  ASSERT_EQ(fen_MvecDetectMulti2_Lsm_add3DF32(rays, 1, xd / 2 - (kW << 13), yd / 2 - (kH << 13), z, 0,
                                              xs / 2 - (kW << 13), ys / 2 - (kH << 13), z, 9 << 15),
            FEN_OK);
  EXPECT_EQ(std::memcmp(sums(hooked), sums(rays), sizeof(fen_Int64) * 15 * 4), 0);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_addF32(l, 3, xd, yd, 0, xs, ys, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_setLensPosition(l, &pos, 3), FEN_ERROR_PARAM);
}

// A starting rotation set on a rotation back end comes back unchanged when
// nothing is solved: the solver's camera converts both ways alike.
TEST_F(Lsm, StartingRotationsRoundTrip) {
  for (int dof : {3, 18}) {
    fen_MvecDetectMulti2_Lsm *l = make(dof, 3);
    Lcg rng(dof);
    const Mat3 R = rotation(0.05, -0.03, 0.08);
    fen_MvecDetectMulti2_Mvec m = motion(dof), out = motion(dof);
    if (dof == 3) {
      const fen_Mvec8Real r = mvec_test::realOf(R);
      ASSERT_EQ(fen_MvecDetectMulti2_Mvec_convertFrom8Real(&m, &r), FEN_OK);
    } else {
      const Mat3 K = {kFocal, 0, kW / 2.0, 0, kFocal, kH / 2.0, 0, 0, 1};
      const fen_Mvec8Real H = mvec_test::realOf(mul(mul(K, R), inverse(K)));
      ASSERT_EQ(fen_MvecDetectMulti2_Mvec_set(&m, &H), FEN_OK);
    }
    ASSERT_EQ(fen_MvecDetectMulti2_Lsm_setInitialMvec(l, &m, 2), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(l, &out, 2), FEN_OK);
    if (dof == 3) {
      for (int i = 0; i < 9; i++) EXPECT_NEAR(out.payload.quat.mat.m[i], R[i], 1e-9) << i;
    } else {
      EXPECT_LT(mvec_test::distanceUpToScale(mvec_test::matOf(out.payload.mvec8), mvec_test::matOf(m.payload.mvec8)),
                1e-9);
    }
  }
}

TEST_F(Lsm, RefusalsAndSizes) {
  fen_MvecDetectMulti2_Lsm l;
  EXPECT_EQ(fen_construct_MvecDetectMulti2_Lsm(&l, &env, 5), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_MvecDetectMulti2_Lsm(&l), FEN_OK);
  EXPECT_EQ(fen_construct_MvecDetectMulti2_Lsm(nullptr, &env, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_getBufferSize(5, 3), -1);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_getBufferSizeTemporal(7, 3), -1);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_getBufferSize(2, 3), 40 * 4 + 16 * 2 + 128 + 176 + 48);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_getBufferSize(3, 3), 147 * 3 + 80 + 1048568 + 424 + 48);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_getBufferSizeTemporal(8, 3), 512 * 4 + 448 * 3 - 320);
  fen_MvecDetectMulti2_Lsm *a = make(6, 3);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_addF32(a, 1, 0, 0, 1, 0, 0, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_clear(a, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_update(a, -1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_init(a, kW, kH, 4), FEN_ERROR_PARAM) << "more frames than the lens arrays";
  fen_MvecDetectMulti2_Mvec wrong = motion(8);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_outputMvec(a, &wrong, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Lsm_add3DF32(a, 1, 5, 5, 0, 0, 5, 5, 0x8000, 1), FEN_ERROR_PARAM);
}

// What a dispatcher takes from the arena, with a solve, stays within its
// two sizes.
TEST_F(Lsm, ArenaUseStaysWithinTheSizes) {
  for (int dof : kDofs) {
    for (int n : {2, 3, 9, 16}) {
      SCOPED_TRACE(::testing::Message() << "dof " << dof << ", " << n << " frames");
      fen_Env small;
      const fen_Int64 size = (fen_Int64)fen_MvecDetectMulti2_Lsm_getBufferSize(dof, n) +
                             fen_MvecDetectMulti2_Lsm_getBufferSizeTemporal(dof, n) + FEN_HEAP2_RANGE_OVERHEAD;
      std::vector<uint8_t> mem(size);
      ASSERT_EQ(fen_construct_Env(&small, mem.data(), (fen_Uint32)size), FEN_OK);
      fen_MvecDetectMulti2_Lsm l;
      ASSERT_EQ(fen_construct_MvecDetectMulti2_Lsm(&l, &small, dof), FEN_OK);
      ASSERT_EQ(fen_MvecDetectMulti2_Lsm_init(&l, kW, kH, n), FEN_OK);
      add(&l, randomObservations(n, 3, dof == 3), [](int f) { return f; });
      fen_MvecDetectMulti2_Mvec m = motion(dof);
      for (int j = 1; j < n; j++) ASSERT_EQ(fen_MvecDetectMulti2_Lsm_setInitialMvec(&l, &m, j), FEN_OK);
      EXPECT_FALSE(FEN_IS_ERROR(fen_MvecDetectMulti2_Lsm_solve(&l)));
      EXPECT_EQ(fen_destruct_MvecDetectMulti2_Lsm(&l), FEN_OK);
      EXPECT_EQ(fen_destruct_Env(&small), FEN_OK);
    }
  }
}

}  // namespace
