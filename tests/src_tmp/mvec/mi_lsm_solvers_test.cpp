// Multi-image rigid, similarity and projective solvers on synthetic scenes.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mvec/fen_mi_lsm8.h"
#include "mvec/fen_mi_lsm_rigid.h"
#include "mvec_test_util.h"

namespace {

using namespace mvec_test;

Mat3 rigid(double theta, double tx, double ty) { return {cos(theta), -sin(theta), tx, sin(theta), cos(theta), ty, 0, 0, 1}; }
Mat3 similarity(double a, double b, double tx, double ty) { return {a, -b, tx, b, a, ty, 0, 0, 1}; }

// A scene: motions G_k (image 0 onto image k, G_0 = I) and scene points in
// image 0. add(i, pi, j, pj, w) receives one correspondence per point and
// linked pair.
struct Scene {
  std::vector<Mat3> G;
  std::vector<std::array<double, 2>> points;
  template <typename Add>
  void feed(const std::vector<std::array<int, 2>> &pairs, Add add, double noise = 0, uint64_t seed = 1) const {
    Lcg rng(seed);
    for (const auto &pr : pairs)
      for (const auto &p : points) {
        double xi, yi, xj, yj;
        project(G[pr[0]], p[0], p[1], &xi, &yi);
        project(G[pr[1]], p[0], p[1], &xj, &yj);
        add(pr[0], xi + rng.uniform(-noise, noise), yi + rng.uniform(-noise, noise), pr[1],
            xj + rng.uniform(-noise, noise), yj + rng.uniform(-noise, noise));
      }
  }
};

std::vector<std::array<double, 2>> grid(double step, int half) {
  std::vector<std::array<double, 2>> p;
  for (int i = -half; i <= half; ++i)
    for (int j = -half; j <= half; ++j) p.push_back({i * step + 0.25 * j, j * step * 0.75 - 0.5 * i});
  return p;
}

template <typename Output>
void expectOutputs(const Scene &s, Output output, double tol, const char *what) {
  for (size_t k = 0; k < s.G.size(); ++k) {
    fen_Mvec8Real m;
    ASSERT_EQ(output(&m, (fen_Int32)k), FEN_OK) << what;
    const Mat3 got = matOf(m);
    for (const auto &p : s.points) {
      double wx, wy, gx, gy;
      project(s.G[k], p[0], p[1], &wx, &wy);
      project(got, p[0], p[1], &gx, &gy);
      EXPECT_NEAR(gx, wx, tol) << what << " image " << k;
      EXPECT_NEAR(gy, wy, tol) << what << " image " << k;
    }
  }
}

const std::vector<std::array<int, 2>> kPair01 = {{0, 1}};
const std::vector<std::array<int, 2>> kStar3 = {{0, 1}, {0, 2}};
const std::vector<std::array<int, 2>> kAll3 = {{0, 1}, {0, 2}, {1, 2}};
const std::vector<std::array<int, 2>> kChain3 = {{1, 0}, {2, 1}};

// ---- fen_MILsm3R and fen_MILsm4 ----

class Rigid : public EnvFixture {};

TEST_F(Rigid, RecoversRigidMotions) {
  const Scene scenes[] = {
      {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, rigid(0.1, 0, 0)}, grid(20, 3)},
      {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, rigid(-0.2, 5, -3), rigid(0.3, -12, 7.5)}, grid(15, 3)},
  };
  for (const Scene &s : scenes)
    for (const auto *pairs : {&kStar3, &kAll3, &kChain3}) {
      const int n = (int)s.G.size();
      if (n == 2 && pairs != &kStar3) continue;
      for (double noise : {0.0, 0.2}) {
        fen_MILsm3R lsm;
        ASSERT_EQ(fen_construct_MILsm3R(&lsm, &env), FEN_OK);
        ASSERT_EQ(fen_MILsm3R_init(&lsm, n), FEN_OK);
        std::vector<std::array<int, 2>> used;
        for (const auto &p : *pairs)
          if (p[0] < n && p[1] < n) used.push_back(p);
        s.feed(used, [&](int i, double xi, double yi, int j, double xj, double yj) {
          ASSERT_EQ(fen_MILsm3R_addReal(&lsm, i, xi, yi, j, xj, yj, 1.0), FEN_OK);
        }, noise);
        ASSERT_EQ(fen_MILsm3R_solve(&lsm), FEN_OK);
        fen_Int32 code = -1;
        fen_MILsm3R_getFailureCode(&lsm, &code);
        EXPECT_EQ(code, 0);
        expectOutputs(s, [&](fen_Mvec8Real *m, fen_Int32 k) { return fen_MILsm3R_outputMvec8Real(&lsm, m, k); },
                      noise == 0 ? 1e-6 : 0.3, "3R");
        // Two solves on unchanged records give the same motions.
        std::vector<double> first(lsm.p_motions, lsm.p_motions + 3 * n);
        ASSERT_EQ(fen_MILsm3R_solve(&lsm), FEN_OK);
        EXPECT_EQ(0, memcmp(first.data(), lsm.p_motions, sizeof(double) * 3 * n));
        fen_destruct_MILsm3R(&lsm);
      }
    }
}

TEST_F(Rigid, ListedCases) {
  fen_MILsm3R lsm;
  fen_construct_MILsm3R(&lsm, &env);
  fen_Int32 code;
  fen_MILsm3R_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 4);
  // One image: nothing to estimate.
  ASSERT_EQ(fen_MILsm3R_init(&lsm, 1), FEN_OK);
  ASSERT_EQ(fen_MILsm3R_solve(&lsm), FEN_OK);
  fen_MILsm3R_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 0);
  fen_Mvec6F32 m6;
  ASSERT_EQ(fen_MILsm3R_outputMvec(&lsm, &m6, 0), FEN_OK);
  const fen_Mvec6F32 ident6 = {0x8000, 0, 0, 0, 0x8000, 0};
  EXPECT_EQ(0, memcmp(&m6, &ident6, sizeof m6));
  // The rotation of 0.1 radian about the origin, in Q15 and as doubles.
  ASSERT_EQ(fen_MILsm3R_init(&lsm, 2), FEN_OK);
  for (const auto &p : grid(10, 2)) {
    const double x1 = cos(0.1) * p[0] - sin(0.1) * p[1], y1 = sin(0.1) * p[0] + cos(0.1) * p[1];
    ASSERT_EQ(fen_MILsm3R_addReal(&lsm, 0, p[0], p[1], 1, x1, y1, 2.0), FEN_OK);
  }
  ASSERT_EQ(fen_MILsm3R_solve(&lsm), FEN_OK);
  fen_Mvec8Real m;
  ASSERT_EQ(fen_MILsm3R_outputMvec8Real(&lsm, &m, 1), FEN_OK);
  const double want[6] = {cos(0.1), -sin(0.1), 0, sin(0.1), cos(0.1), 0};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m.m[i], want[i], 1e-6);
  fen_Mvec8F32 m8;
  ASSERT_EQ(fen_MILsm3R_outputMvec8(&lsm, &m8, 1), FEN_OK);
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(m8.m[i], want[i] * 32768, 1.0);
  EXPECT_EQ(m8.m[8], 0x8000);
  // Ids outside the range, and equal ids, are refused.
  EXPECT_EQ(fen_MILsm3R_add(&lsm, 0, 1, 1, 2, 1, 1, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm3R_add(&lsm, 1, 1, 1, 1, 1, 1, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm3R_add(&lsm, -1, 1, 1, 0, 1, 1, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm3R_outputMvec(&lsm, &m6, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm3R_clearBlock(&lsm, 0, 2), FEN_ERROR_PARAM);
  // An image without correspondences: small pivot, identity outputs.
  ASSERT_EQ(fen_MILsm3R_init(&lsm, 3), FEN_OK);
  fen_MILsm3R_add(&lsm, 0, 1, 2, 1, 3, 4, 1);
  ASSERT_EQ(fen_MILsm3R_solve(&lsm), FEN_OK);
  fen_MILsm3R_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 1);
  for (int k = 0; k < 3; ++k) {
    ASSERT_EQ(fen_MILsm3R_outputMvec(&lsm, &m6, k), FEN_OK);
    EXPECT_EQ(0, memcmp(&m6, &ident6, sizeof m6));
  }
  // The same records whichever order the ids come in.
  fen_MILsm3R other;
  fen_construct_MILsm3R(&other, &env);
  ASSERT_EQ(fen_MILsm3R_init(&other, 3), FEN_OK);
  fen_MILsm3R_init(&lsm, 3);
  fen_MILsm3R_add(&lsm, 1, 5, -7, 0, 11, 13, 3);
  fen_MILsm3R_add(&other, 0, 11, 13, 1, 5, -7, 3);
  EXPECT_EQ(0, memcmp(lsm.p_blocks, other.p_blocks, sizeof(double) * 9 * 13));
  // changeImageNum from 4 to 2 keeps images 0 and 1 and the pair (0, 1).
  fen_MILsm3R_init(&lsm, 4);
  fen_MILsm3R_add(&lsm, 0, 1, 2, 1, 3, 4, 1);
  fen_MILsm3R_add(&lsm, 2, 1, 2, 3, 3, 4, 1);
  lsm.p_motions[3] = 0.25;
  std::vector<double> pair01(lsm.p_blocks + 13, lsm.p_blocks + 26);
  ASSERT_EQ(fen_MILsm3R_changeImageNum(&lsm, 2), FEN_OK);
  EXPECT_EQ(lsm.ref_num, 2);
  EXPECT_EQ(lsm.ref_num2, 2);
  EXPECT_EQ(lsm.p_motions[3], 0.25);
  EXPECT_EQ(0, memcmp(pair01.data(), lsm.p_blocks + 13, sizeof(double) * 13));
  ASSERT_EQ(fen_MILsm3R_changeImageNum(&lsm, 3), FEN_OK);
  for (int i = 0; i < 13; ++i) EXPECT_EQ(lsm.p_blocks[(0 * 3 + 2) * 13 + i], 0.0);
  EXPECT_EQ(fen_MILsm3R_copy(&other, &lsm), FEN_OK);
  EXPECT_EQ(other.ref_num, 3);
  fen_destruct_MILsm3R(&lsm);
  fen_destruct_MILsm3R(&other);
}

TEST_F(Rigid, SimilarityRecoversMotions) {
  const Scene s = {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, similarity(1.1, 0.2, 4, -3), similarity(0.9, -0.15, -6, 2.5)},
                   grid(12, 3)};
  for (const auto *pairs : {&kStar3, &kAll3, &kChain3})
    for (double noise : {0.0, 0.2}) {
    fen_MILsm4 lsm;
    fen_construct_MILsm4(&lsm, &env);
    ASSERT_EQ(fen_MILsm4_init(&lsm, 3), FEN_OK);
    s.feed(*pairs, [&](int i, double xi, double yi, int j, double xj, double yj) {
      ASSERT_EQ(fen_MILsm4_addReal(&lsm, i, xi, yi, j, xj, yj, 0.5), FEN_OK);
    }, noise);
    ASSERT_EQ(fen_MILsm4_solve(&lsm), FEN_OK);
    fen_Int32 code;
    fen_MILsm4_getFailureCode(&lsm, &code);
    EXPECT_EQ(code, 0);
    expectOutputs(s, [&](fen_Mvec8Real *m, fen_Int32 k) { return fen_MILsm4_outputMvec8Real(&lsm, m, k); },
                  noise == 0 ? 1e-7 : 0.3, "4");
    fen_destruct_MILsm4(&lsm);
  }
}

TEST_F(Rigid, SimilarityListedCases) {
  fen_MILsm4 lsm;
  fen_construct_MILsm4(&lsm, &env);
  ASSERT_EQ(fen_MILsm4_init(&lsm, 2), FEN_OK);
  fen_Mvec6F32 m6;
  const fen_Mvec6F32 marker = {9, 9, 9, 9, 9, 9};
  ASSERT_EQ(fen_MILsm4_outputMvec(&lsm, &m6, 0), FEN_OK);  // identity before any solve
  EXPECT_EQ(m6.a, 0x8000);
  m6 = marker;
  EXPECT_EQ(fen_MILsm4_outputMvec(&lsm, &m6, 1), FEN_ERROR);  // never solved
  EXPECT_EQ(0, memcmp(&m6, &marker, sizeof m6));
  fen_Mvec8F32 m8;
  EXPECT_EQ(fen_MILsm4_outputMvec8(&lsm, &m8, 1), FEN_ERROR);
  EXPECT_EQ(m8.m[0], 0);
  EXPECT_EQ(m8.m[8], 0x8000);
  // A displacement (dx, dy) with integer coordinates.
  const int dx = 7, dy = -4;
  for (int x = -30; x <= 30; x += 15)
    for (int y = -20; y <= 20; y += 20) ASSERT_EQ(fen_MILsm4_add(&lsm, 0, x, y, 1, x + dx, y + dy, 2), FEN_OK);
  ASSERT_EQ(fen_MILsm4_solve(&lsm), FEN_OK);
  const double sol[4] = {1, 0, -dx, -dy};
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(lsm.p_solution[i], sol[i], 1e-9);
  ASSERT_EQ(fen_MILsm4_outputMvec(&lsm, &m6, 1), FEN_OK);
  const fen_Mvec6F32 want = {0x8000, 0, dx * 32768, 0, 0x8000, dy * 32768};
  EXPECT_EQ(0, memcmp(&m6, &want, sizeof m6));
  EXPECT_EQ(fen_MILsm4_clearBlock(&lsm, 0, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_MILsm4_add(&lsm, 0, 1, 1, 2, 1, 1, 1), FEN_ERROR_PARAM);
  // Too few correspondences: small pivot, the solution stays.
  ASSERT_EQ(fen_MILsm4_clear(&lsm), FEN_OK);
  fen_MILsm4_add(&lsm, 0, 3, 3, 1, 3, 3, 1);
  ASSERT_EQ(fen_MILsm4_solve(&lsm), FEN_OK);
  fen_Int32 code;
  fen_MILsm4_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 1);
  for (int i = 0; i < 4; ++i) EXPECT_NEAR(lsm.p_solution[i], sol[i], 1e-9);
  fen_destruct_MILsm4(&lsm);
}

// ---- fen_MILsm8 and fen_MILsm8St ----

const Mat3 kH1 = {1.05, 0.03, 6, -0.02, 0.97, -4, 3e-4, -2e-4, 1};
const Mat3 kH2 = {0.93, -0.06, -8, 0.05, 1.04, 3, -1e-4, 2.5e-4, 1};

class Projective : public EnvFixture {};

TEST_F(Projective, RecoversHomographies) {
  const Scene two = {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, kH1}, grid(40, 3)};
  const Scene three = {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, kH1, kH2}, grid(40, 3)};
  struct Case {
    const Scene *scene;
    const std::vector<std::array<int, 2>> *pairs;
    double noise, tol;
  } cases[] = {{&two, &kStar3, 0, 1e-6}, {&three, &kStar3, 0, 1e-6}, {&three, &kAll3, 0, 1e-6},
               {&three, &kChain3, 0, 1e-6}, {&two, &kStar3, 0.3, 0.5}, {&three, &kAll3, 0.3, 0.5}};
  for (const Case &c : cases)
    for (bool restrained : {false, true}) {
      const int n = (int)c.scene->G.size();
      std::vector<std::array<int, 2>> used;
      for (const auto &p : *c.pairs)
        if (p[0] < n && p[1] < n) used.push_back(p);
      fen_MILsm8 plain;
      fen_MILsm8St st;
      fen_construct_MILsm8(&plain, &env);
      fen_construct_MILsm8St(&st, &env);
      ASSERT_EQ(fen_MILsm8_init(&plain, n), FEN_OK);
      ASSERT_EQ(fen_MILsm8St_init(&st, n), FEN_OK);
      const double loose[8] = {1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10, 1e10};
      for (int k = 1; k < n; ++k) ASSERT_EQ(fen_MILsm8St_setRestraint(&st, loose, k), FEN_OK);
      c.scene->feed(used, [&](int i, double xi, double yi, int j, double xj, double yj) {
        if (restrained)
          ASSERT_EQ(fen_MILsm8St_addReal(&st, i, xi, yi, j, xj, yj, 1), FEN_OK);
        else
          ASSERT_EQ(fen_MILsm8_addReal(&plain, i, xi, yi, j, xj, yj, 1), FEN_OK);
      }, c.noise);
      fen_Int32 code = -1;
      if (restrained) {
        ASSERT_EQ(fen_MILsm8St_solve(&st), FEN_OK);
        fen_MILsm8St_getFailureCode(&st, &code);
      } else {
        ASSERT_EQ(fen_MILsm8_solve(&plain), FEN_OK);
        fen_MILsm8_getFailureCode(&plain, &code);
      }
      EXPECT_EQ(code, 0);
      expectOutputs(*c.scene,
                    [&](fen_Mvec8Real *m, fen_Int32 k) {
                      return restrained ? fen_MILsm8St_outputMvecReal(&st, m, k) : fen_MILsm8_outputMvecReal(&plain, m, k);
                    },
                    c.tol, restrained ? "8St" : "8");
      fen_destruct_MILsm8(&plain);
      fen_destruct_MILsm8St(&st);
    }
}

TEST_F(Projective, PlainListedCases) {
  fen_MILsm8 lsm;
  fen_construct_MILsm8(&lsm, &env);
  fen_Int32 code;
  fen_MILsm8_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 4);
  EXPECT_EQ(fen_MILsm8_clear(&lsm), FEN_ERROR_STATE);
  ASSERT_EQ(fen_MILsm8_init(&lsm, 2), FEN_OK);
  // Three correspondences only: code 1, the initial motion stays.
  const fen_Mvec8Real init = realOf(kH1);
  ASSERT_EQ(fen_MILsm8_setInitialMvecReal(&lsm, &init, 1), FEN_OK);
  const std::vector<double> before(lsm.p_motions, lsm.p_motions + 8);
  fen_MILsm8_addReal(&lsm, 0, 0.5, 0.5, 1, 0.6, 0.4, 1);
  fen_MILsm8_addReal(&lsm, 0, -0.5, 0.5, 1, -0.4, 0.6, 1);
  fen_MILsm8_addReal(&lsm, 1, 0.5, -0.5, 0, 0.4, -0.6, 1);
  ASSERT_EQ(fen_MILsm8_solve(&lsm), FEN_OK);
  fen_MILsm8_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(0, memcmp(before.data(), lsm.p_motions, sizeof(double) * 8));
  // Collinear points leave the projective model undetermined.
  ASSERT_EQ(fen_MILsm8_clear(&lsm), FEN_OK);
  for (int i = -5; i <= 5; ++i) fen_MILsm8_add(&lsm, 0, 10 * i, 5 * i, 1, 10 * i + 3, 5 * i - 2, 1);
  ASSERT_EQ(fen_MILsm8_solve(&lsm), FEN_OK);
  fen_MILsm8_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 1);
  fen_MILsm8_setInitialMvecReal(&lsm, &init, 1);
  // Initial motion round trip, in doubles and Q15.
  fen_Mvec8Real out;
  ASSERT_EQ(fen_MILsm8_outputMvecReal(&lsm, &out, 1), FEN_OK);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(out.m[i], kH1[i], 1e-12);
  fen_Mvec8F32 q, qo;
  for (int i = 0; i < 9; ++i) q.m[i] = (fen_Int32)std::lround(kH2[i] * 32768);
  ASSERT_EQ(fen_MILsm8_setInitialMvec(&lsm, &q, 1), FEN_OK);
  ASSERT_EQ(fen_MILsm8_outputMvec(&lsm, &qo, 1), FEN_OK);
  for (int i = 0; i < 8; ++i) EXPECT_NEAR(qo.m[i], q.m[i], 1) << i;
  EXPECT_EQ(qo.m[8], 0x8000);
  // Ids and degenerate matrices.
  EXPECT_EQ(fen_MILsm8_setInitialMvecReal(&lsm, &init, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm8_setInitialMvecReal(&lsm, &init, 2), FEN_ERROR_PARAM);
  const fen_Mvec8Real degenerate = realOf(Mat3{1, 2, 0, 2, 4, 0, 0, 0, 1});
  const std::vector<double> kept(lsm.p_motions, lsm.p_motions + 8);
  EXPECT_EQ(fen_MILsm8_setInitialMvecReal(&lsm, &degenerate, 1), FEN_OK);
  EXPECT_EQ(0, memcmp(kept.data(), lsm.p_motions, sizeof(double) * 8));
  EXPECT_EQ(fen_MILsm8_add(&lsm, 0, 1, 1, 0, 1, 1, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm8_outputMvecReal(&lsm, &out, 2), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_MILsm8_outputMvecReal(&lsm, &out, 0), FEN_OK);
  EXPECT_EQ(out.m[0], 1.0);
  EXPECT_EQ(out.m[2], 0.0);
  // clear resets the motions; clearBlock(1, 2) keeps the pairs with image 0.
  ASSERT_EQ(fen_MILsm8_init(&lsm, 3), FEN_OK);
  fen_MILsm8_add(&lsm, 0, 1, 2, 1, 3, 4, 1);
  fen_MILsm8_add(&lsm, 2, 1, 2, 0, 3, 4, 1);
  fen_MILsm8_add(&lsm, 1, 1, 2, 2, 3, 4, 1);
  const size_t rec = FEN_MILSM8_RECORD_SUMS;
  EXPECT_EQ(lsm.p_records[(0 * 2 + 0) * rec], 1.0);  // (0, 1)
  EXPECT_EQ(lsm.p_records[(1 * 2 + 1) * rec], 1.0);  // (0, 2)
  EXPECT_EQ(lsm.p_records[(0 * 2 + 1) * rec], 1.0);  // (1, 2)
  // u is the point in image 2 for the pair (0, 2): Σw ux = 3.
  EXPECT_EQ(lsm.p_records[(1 * 2 + 1) * rec + 1], 1.0);
  EXPECT_EQ(lsm.p_records[(1 * 2 + 1) * rec + 3], 3.0);
  ASSERT_EQ(fen_MILsm8_clearBlock(&lsm, 2, 1), FEN_OK);
  EXPECT_EQ(lsm.p_records[(0 * 2 + 1) * rec], 0.0);
  EXPECT_EQ(lsm.p_records[(0 * 2 + 0) * rec], 1.0);
  EXPECT_EQ(lsm.p_records[(1 * 2 + 1) * rec], 1.0);
  lsm.p_motions[2] = 5;
  ASSERT_EQ(fen_MILsm8_clear(&lsm), FEN_OK);
  EXPECT_EQ(lsm.p_motions[2], 0.0);
  EXPECT_EQ(lsm.p_records[0], 0.0);
  // changeImageNum keeps the first images.
  fen_MILsm8_add(&lsm, 0, 1, 2, 1, 3, 4, 1);
  lsm.p_motions[2] = 7;
  ASSERT_EQ(fen_MILsm8_changeImageNum(&lsm, 4), FEN_OK);
  EXPECT_EQ(lsm.p_motions[2], 7.0);
  EXPECT_EQ(lsm.p_records[0], 1.0);
  EXPECT_EQ(lsm.p_motions[2 * 8 + 4], 1.0);  // new image: identity
  EXPECT_EQ(fen_MILsm8_changeImageNum(&lsm, 0), FEN_ERROR_PARAM);
  fen_destruct_MILsm8(&lsm);
}

TEST_F(Projective, RestraintsAndCentres) {
  fen_MILsm8St st;
  fen_construct_MILsm8St(&st, &env);
  ASSERT_EQ(fen_MILsm8St_init(&st, 3), FEN_OK);
  const double defaults[8] = {1, 1, 1e10, 1, 1, 1e10, 0.001, 0.001};
  EXPECT_EQ(0, memcmp(st.p_restraints + 8, defaults, sizeof defaults));
  const double custom[8] = {2, 2, 2, 2, 2, 2, 2, 2};
  double zero_scale[8] = {1, 1, 1, 1, 0, 1, 1, 1};
  EXPECT_EQ(fen_MILsm8St_setRestraint(&st, custom, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm8St_setRestraint(&st, custom, 3), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm8St_setRestraint(&st, zero_scale, 1), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_MILsm8St_setRestraint(&st, custom, 2), FEN_OK);
  fen_MILsm8St_add(&st, 0, 1, 2, 1, 3, 4, 1);
  ASSERT_EQ(fen_MILsm8St_clearBlock(&st, 0, 1), FEN_OK);
  EXPECT_EQ(0, memcmp(st.p_restraints + 8, custom, sizeof custom));
  ASSERT_EQ(fen_MILsm8St_clear(&st), FEN_OK);
  EXPECT_EQ(0, memcmp(st.p_restraints + 8, defaults, sizeof defaults));
  // A degenerate initial matrix keeps the motion but still sets the centre to it.
  st.p_motions[2] = 3.5;
  const fen_Mvec8Real degenerate = realOf(Mat3{0, 0, 1, 0, 0, 1, 0, 0, 1});
  ASSERT_EQ(fen_MILsm8St_setInitialMvecReal(&st, &degenerate, 1), FEN_OK);
  EXPECT_EQ(st.p_motions[2], 3.5);
  EXPECT_EQ(st.p_centres[2], 3.5);

  // Initial motions that already fit every correspondence: the first step
  // is zero and the motions stay exactly.
  const Scene s = {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, kH1, kH2}, grid(40, 3)};
  ASSERT_EQ(fen_MILsm8St_clear(&st), FEN_OK);
  const fen_Mvec8Real i1 = realOf(kH1), i2 = realOf(kH2);
  fen_MILsm8St_setInitialMvecReal(&st, &i1, 1);
  fen_MILsm8St_setInitialMvecReal(&st, &i2, 2);
  s.feed(kAll3, [&](int i, double xi, double yi, int j, double xj, double yj) {
    fen_MILsm8St_addReal(&st, i, xi, yi, j, xj, yj, 1);
  });
  const std::vector<double> start(st.p_motions, st.p_motions + 16);
  ASSERT_EQ(fen_MILsm8St_solve(&st), FEN_OK);
  fen_Int32 code;
  fen_MILsm8St_getFailureCode(&st, &code);
  EXPECT_EQ(code, 0);
  for (int i = 0; i < 16; ++i) EXPECT_NEAR(st.p_motions[i], start[i], 1e-12);

  // Default restraints hold the perspective terms near the centre when the
  // data pull them away: the restrained h6 stays closer to 0 than the plain fit.
  ASSERT_EQ(fen_MILsm8St_init(&st, 2), FEN_OK);
  fen_MILsm8 plain;
  fen_construct_MILsm8(&plain, &env);
  ASSERT_EQ(fen_MILsm8_init(&plain, 2), FEN_OK);
  const Scene persp = {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, Mat3{1, 0, 0, 0, 1, 0, 0.05, 0, 1}}, grid(0.5, 2)};
  persp.feed(kPair01, [&](int i, double xi, double yi, int j, double xj, double yj) {
    fen_MILsm8St_addReal(&st, i, xi, yi, j, xj, yj, 1);
    fen_MILsm8_addReal(&plain, i, xi, yi, j, xj, yj, 1);
  }, 0.01, 3);
  ASSERT_EQ(fen_MILsm8St_solve(&st), FEN_OK);
  ASSERT_EQ(fen_MILsm8_solve(&plain), FEN_OK);
  EXPECT_LT(fabs(st.p_motions[6]), fabs(plain.p_motions[6]));
  fen_destruct_MILsm8(&plain);
  fen_destruct_MILsm8St(&st);
}

// The restrained solve stops where its Newton system has no right-hand side
// left: for every estimated image k, summed over the pairs that hold k,
// g_k + (S/2)·rho_k = 0, with S the pair's weighted squared residual, g_k =
// Σw·J_k^T·r and rho = 2·(h - c)/sigma^2. The model below forms those terms
// from the correspondences themselves (not from the records), at the
// motions the solve returns, with restraints tight enough that they carry
// as much weight as the data.
TEST_F(Projective, RestrainedSolveStopsAtTheStationaryPoint) {
  struct Match {
    int own, other;  // other 0: image 0 with the identity
    double ux, uy, vx, vy;
  };
  const Scene s = {{Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, Mat3{1.02, 0.03, 0.2, -0.02, 0.97, -0.1, 0.08, -0.05, 1},
                    Mat3{0.96, -0.04, -0.15, 0.05, 1.03, 0.1, -0.06, 0.07, 1}},
                   grid(0.4, 2)};
  for (const auto *pairs : {&kPair01, &kAll3}) {
    const int n = pairs == &kPair01 ? 2 : 3;
    SCOPED_TRACE(n);
    fen_MILsm8St st;
    fen_construct_MILsm8St(&st, &env);
    ASSERT_EQ(fen_MILsm8St_init(&st, n), FEN_OK);
    const double tight[8] = {0.02, 0.05, 0.1, 0.05, 0.02, 0.1, 0.01, 0.01};
    for (int k = 1; k < n; ++k) ASSERT_EQ(fen_MILsm8St_setRestraint(&st, tight, k), FEN_OK);
    std::vector<Match> matches;
    s.feed(*pairs, [&](int i, double xi, double yi, int j, double xj, double yj) {
      ASSERT_EQ(fen_MILsm8St_addReal(&st, i, xi, yi, j, xj, yj, 1), FEN_OK);
      // The own image holds u: the estimated image of a pair with image 0,
      // else the lower image.
      if (i == 0) matches.push_back({j, 0, xj, yj, xi, yi});
      else if (j == 0) matches.push_back({i, 0, xi, yi, xj, yj});
      else if (i < j) matches.push_back({i, j, xi, yi, xj, yj});
      else matches.push_back({j, i, xj, yj, xi, yi});
    }, 0.05);
    ASSERT_EQ(fen_MILsm8St_solve(&st), FEN_OK);
    fen_Int32 code = -1;
    fen_MILsm8St_getFailureCode(&st, &code);
    ASSERT_EQ(code, 0);

    const int P = 8 * (n - 1);
    auto params = [&](int image) {
      static const double identity[8] = {1, 0, 0, 0, 1, 0, 0, 0};
      return image == 0 ? identity : st.p_motions + 8 * (image - 1);
    };
    std::vector<double> F(P, 0.0), scale(P, 0.0);
    for (int own = 1; own < n; ++own)
      for (int other = 0; other < n; ++other) {
        if (other != 0 && other <= own) continue;
        const double *h = params(own), *g = params(other);
        double S = 0, gp[8] = {}, gq[8] = {};
        for (const Match &m : matches) {
          if (m.own != own || m.other != other) continue;
          const double npx = h[0] * m.ux + h[1] * m.uy + h[2], npy = h[3] * m.ux + h[4] * m.uy + h[5];
          const double dp = h[6] * m.ux + h[7] * m.uy + 1;
          const double nqx = g[0] * m.vx + g[1] * m.vy + g[2], nqy = g[3] * m.vx + g[4] * m.vy + g[5];
          const double dq = g[6] * m.vx + g[7] * m.vy + 1;
          const double rx = npx * dq - nqx * dp, ry = npy * dq - nqy * dp;
          S += rx * rx + ry * ry;
          const double jpx[8] = {m.ux * dq, m.uy * dq, dq, 0, 0, 0, -nqx * m.ux, -nqx * m.uy};
          const double jpy[8] = {0, 0, 0, m.ux * dq, m.uy * dq, dq, -nqy * m.ux, -nqy * m.uy};
          const double jqx[8] = {-m.vx * dp, -m.vy * dp, -dp, 0, 0, 0, npx * m.vx, npx * m.vy};
          const double jqy[8] = {0, 0, 0, -m.vx * dp, -m.vy * dp, -dp, npy * m.vx, npy * m.vy};
          for (int i = 0; i < 8; ++i) {
            gp[i] += jpx[i] * rx + jpy[i] * ry;
            gq[i] += jqx[i] * rx + jqy[i] * ry;
          }
        }
        for (int side = 0; side < (other == 0 ? 1 : 2); ++side) {
          const int image = side == 0 ? own : other;
          const double *gk = side == 0 ? gp : gq;
          for (int i = 0; i < 8; ++i) {
            const int t = 8 * (image - 1) + i;
            const double sigma = st.p_restraints[t];
            const double pull = S / 2 * (2 * (st.p_motions[t] - st.p_centres[t]) / (sigma * sigma));
            F[t] += gk[i] + pull;
            scale[t] = std::max(scale[t], std::max(fabs(gk[i]), fabs(pull)));
          }
        }
      }
    double largest_pull = 0;
    for (int t = 0; t < P; ++t) {
      largest_pull = std::max(largest_pull, scale[t]);
      EXPECT_LE(fabs(F[t]), 1e-7 * scale[t] + 1e-13) << "parameter " << t;
    }
    EXPECT_GT(largest_pull, 1e-3);  // the restraints do pull
    fen_destruct_MILsm8St(&st);
  }
}

// The 36 sums of one correspondence, in the order of the record layout.
TEST_F(Projective, RecordSumsFollowTheLayout) {
  fen_MILsm8St st;
  fen_construct_MILsm8St(&st, &env);
  ASSERT_EQ(fen_MILsm8St_init(&st, 3), FEN_OK);
  const double ux = 3, uy = -2, vx = 5, vy = 7, w = 0.5;
  // Pair (1, 2): u is the point in image 1; given in the other order.
  ASSERT_EQ(fen_MILsm8St_addReal(&st, 2, vx, vy, 1, ux, uy, w), FEN_OK);
  const double want[36] = {1, ux, uy, vx, vy, ux * ux, ux * uy, uy * uy, vx * vx, vy * vy, vx * vy, vx * ux,
                           vy * ux, vx * uy, vy * uy, vx * ux * ux, vy * ux * ux, vx * ux * uy, vy * ux * uy,
                           vx * uy * uy, vy * uy * uy, vx * vx * ux, vy * vy * ux, vx * vy * ux, vx * vx * uy,
                           vy * vy * uy, vx * vy * uy, vx * vx * ux * ux, vy * vy * ux * ux, vx * vy * ux * ux,
                           vx * vx * ux * uy, vy * vy * ux * uy, vx * vy * ux * uy, vx * vx * uy * uy,
                           vy * vy * uy * uy, vx * vy * uy * uy};
  const double *rec = st.p_records + (0 * 2 + 1) * FEN_MILSM8_RECORD_SUMS;
  for (int t = 0; t < 36; ++t) EXPECT_EQ(rec[t], w * want[t]) << "sum " << t;
  fen_destruct_MILsm8St(&st);
}

TEST(SolverRecords, LayoutsArePinned) {
  EXPECT_EQ(sizeof(fen_MILsm8) , 8 + 3 * sizeof(void *));
  EXPECT_EQ(offsetof(fen_MILsm8St, p_restraints), 8 + 3 * sizeof(void *));
  EXPECT_EQ(FEN_MILSM8_RECORD_SUMS, 36);
}

}  // namespace
