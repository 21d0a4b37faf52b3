// Rotation-model solvers (binary64 and fixed point) and the dispatcher that
// drives all six solvers by type id.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "mvec/fen_mi_lsm.h"
#include "mvec_test_util.h"

namespace {

using namespace mvec_test;

// A turning camera: image k sees image 0's rays rotated by Q_k, so its
// homography from image 0 is K Q_k K^-1.
struct TurningCamera {
  int w, h;
  double view;
  std::vector<Mat3> Q;
  Mat3 homography(int k) const { return Camera(w, h, view).homography(Q[k]); }
  std::vector<std::array<double, 2>> points(int steps) const {
    std::vector<std::array<double, 2>> p;
    for (int i = 0; i <= steps; ++i)
      for (int j = 0; j <= steps; ++j) p.push_back({w * (0.1 + 0.8 * i / steps), h * (0.1 + 0.8 * j / steps)});
    return p;
  }
  template <typename Add>
  void feed(const std::vector<std::array<int, 2>> &pairs, int steps, Add add, double noise = 0) const {
    Lcg rng(11);
    for (const auto &pr : pairs)
      for (const auto &p : points(steps)) {
        double xi, yi, xj, yj;
        project(homography(pr[0]), p[0], p[1], &xi, &yi);
        project(homography(pr[1]), p[0], p[1], &xj, &yj);
        add(pr[0], xi + rng.uniform(-noise, noise), yi + rng.uniform(-noise, noise), pr[1],
            xj + rng.uniform(-noise, noise), yj + rng.uniform(-noise, noise));
      }
  }
  // Largest distance between the points of image k and their images under
  // an estimated homography of image k.
  double error(int k, const Mat3 &estimate, int steps) const {
    double e = 0;
    for (const auto &p : points(steps)) {
      double wx, wy, gx, gy;
      project(homography(k), p[0], p[1], &wx, &wy);
      project(estimate, p[0], p[1], &gx, &gy);
      e = std::max(e, std::hypot(gx - wx, gy - wy));
    }
    return e;
  }
};

Mat3 eulerRotation(double a, double b, double c) { return mul(mul(rotZ(c), rotX(b)), rotY(a)); }

const TurningCamera kThree = {1280, 720, 70, {Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, eulerRotation(0.05, -0.03, 0.02),
                                               eulerRotation(-0.04, 0.06, -0.05)}};
const std::vector<std::array<int, 2>> kStar = {{0, 1}, {0, 2}};
const std::vector<std::array<int, 2>> kAll = {{0, 1}, {0, 2}, {1, 2}};
const std::vector<std::array<int, 2>> kChain = {{1, 0}, {2, 1}};

class Rotation : public EnvFixture {};

TEST_F(Rotation, RecoversCameraRotations) {
  for (int n : {2, 3})
    for (const auto *pairs : {&kStar, &kAll, &kChain}) {
      std::vector<std::array<int, 2>> used;
      for (const auto &p : *pairs)
        if (p[0] < n && p[1] < n) used.push_back(p);
      fen_MILsm8R lsm;
      ASSERT_EQ(fen_construct_MILsm8R(&lsm, &env), FEN_OK);
      ASSERT_EQ(fen_MILsm8R_init(&lsm, n), FEN_OK);
      ASSERT_EQ(fen_MILsm8R_setCameraParam(&lsm, kThree.w, kThree.h, kThree.view), FEN_OK);
      kThree.feed(used, 4, [&](int i, double xi, double yi, int j, double xj, double yj) {
        ASSERT_EQ(fen_MILsm8R_addReal(&lsm, i, xi, yi, j, xj, yj, 1.0), FEN_OK);
      });
      ASSERT_EQ(fen_MILsm8R_solve(&lsm), FEN_OK);
      fen_Int32 code = -1;
      fen_MILsm8R_getFailureCode(&lsm, &code);
      EXPECT_EQ(code, 0);
      for (int k = 0; k < n; ++k) {
        fen_Mvec8Real m;
        ASSERT_EQ(fen_MILsm8R_outputMvecReal(&lsm, &m, k), FEN_OK);
        EXPECT_LT(kThree.error(k, matOf(m), 4), 1e-6) << "n " << n << " image " << k;
        // The rotation of the image is Q^T = Ry(θ0) Rx(θ1) Rz(θ2); the
        // matrix output is that product at the negated angles.
        const double *t = k == 0 ? nullptr : lsm.p_angles + 3 * (k - 1);
        const Mat3 Rk = k == 0 ? Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1} : mul(mul(rotY(t[0]), rotX(t[1])), rotZ(t[2]));
        const Mat3 Rneg = k == 0 ? Rk : mul(mul(rotY(-t[0]), rotX(-t[1])), rotZ(-t[2]));
        const Mat3 Qt = transpose(kThree.Q[k]);
        double R[9];
        ASSERT_EQ(fen_MILsm8R_outputRotationMatrix(&lsm, R, k), FEN_OK);
        for (int i = 0; i < 9; ++i) {
          EXPECT_NEAR(Rk[i], Qt[i], 1e-9);
          EXPECT_NEAR(R[i], Rneg[i], 1e-12);
        }
        fen_Mvec8F32 q;
        ASSERT_EQ(fen_MILsm8R_outputMvec(&lsm, &q, k), FEN_OK);
        for (int i = 0; i < 9; ++i) EXPECT_NEAR(q.m[i], m.m[i] * 32768, 0.5 + 1e-9);
        if (k > 0) {
          EXPECT_EQ(m.angle[0], -lsm.p_angles[3 * (k - 1)]);
        }
      }
      // A second solve starts from the converged angles and keeps them.
      std::vector<double> angles(lsm.p_angles, lsm.p_angles + 3 * (n - 1));
      ASSERT_EQ(fen_MILsm8R_solve(&lsm), FEN_OK);
      fen_MILsm8R_getFailureCode(&lsm, &code);
      EXPECT_EQ(code, 0);
      for (int i = 0; i < 3 * (n - 1); ++i) EXPECT_NEAR(lsm.p_angles[i], angles[i], 1e-12);
      fen_destruct_MILsm8R(&lsm);
    }
}

TEST_F(Rotation, NoisyPointsStayWithinBound) {
  fen_MILsm8R lsm;
  fen_construct_MILsm8R(&lsm, &env);
  ASSERT_EQ(fen_MILsm8R_init(&lsm, 3), FEN_OK);
  fen_MILsm8R_setCameraParam(&lsm, kThree.w, kThree.h, kThree.view);
  // Points moved by up to half a pixel: within 0.5 pixel everywhere.
  kThree.feed(kAll, 6, [&](int i, double xi, double yi, int j, double xj, double yj) {
    fen_MILsm8R_addReal(&lsm, i, xi, yi, j, xj, yj, 1.0);
  }, 0.5);
  ASSERT_EQ(fen_MILsm8R_solve(&lsm), FEN_OK);
  fen_Int32 code;
  fen_MILsm8R_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 0);
  for (int k = 1; k < 3; ++k) {
    fen_Mvec8Real m;
    fen_MILsm8R_outputMvecReal(&lsm, &m, k);
    EXPECT_LT(kThree.error(k, matOf(m), 6), 0.5);
  }
  // Every correspondence on one ray: the turn about it is undetermined.
  ASSERT_EQ(fen_MILsm8R_init(&lsm, 2), FEN_OK);
  for (int i = 0; i < 10; ++i) fen_MILsm8R_addReal(&lsm, 0, 100, 200, 1, 110, 190, 1.0);
  ASSERT_EQ(fen_MILsm8R_solve(&lsm), FEN_OK);
  fen_MILsm8R_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 2);
  fen_destruct_MILsm8R(&lsm);
}

TEST_F(Rotation, InitialMotionsAndDegenerateSystems) {
  fen_MILsm8R lsm;
  fen_construct_MILsm8R(&lsm, &env);
  EXPECT_EQ(lsm.F, 250.0);
  EXPECT_EQ(lsm.cx, 160.0);
  EXPECT_EQ(fen_MILsm8R_init(&lsm, 1), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_MILsm8R_init(&lsm, 3), FEN_OK);
  ASSERT_EQ(fen_MILsm8R_setCameraParam(&lsm, kThree.w, kThree.h, kThree.view), FEN_OK);
  EXPECT_EQ(fen_MILsm8R_setCameraParam(&lsm, 0, 720, 70), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm8R_setCameraParam(&lsm, 1280, 720, 180), FEN_ERROR_PARAM);
  // No correspondences, three images: converges at once with the loading.
  ASSERT_EQ(fen_MILsm8R_solve(&lsm), FEN_OK);
  fen_Int32 code;
  fen_MILsm8R_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 0);
  // An initial homography comes back through the output.
  const fen_Mvec8Real h1 = realOf(kThree.homography(1));
  ASSERT_EQ(fen_MILsm8R_setInitialMvecReal(&lsm, &h1, 1), FEN_OK);
  fen_Mvec8Real out;
  ASSERT_EQ(fen_MILsm8R_outputMvecReal(&lsm, &out, 1), FEN_OK);
  EXPECT_LT(kThree.error(1, matOf(out), 4), 1e-6);
  ASSERT_EQ(fen_MILsm8R_outputMvecReal(&lsm, &out, 0), FEN_OK);
  EXPECT_EQ(out.m[0], 1.0);
  EXPECT_EQ(out.m[2], 0.0);
  // A reference homography for image 0 makes the others relative to it.
  const fen_Mvec8Real h2 = realOf(kThree.homography(2));
  ASSERT_EQ(fen_MILsm8R_setInitialMvecReal(&lsm, &h2, 0), FEN_OK);
  const fen_Mvec8Real h12 = realOf(mul(kThree.homography(1), kThree.homography(2)));
  ASSERT_EQ(fen_MILsm8R_setInitialMvecReal(&lsm, &h12, 1), FEN_OK);
  ASSERT_EQ(fen_MILsm8R_outputMvecReal(&lsm, &out, 1), FEN_OK);
  EXPECT_LT(kThree.error(1, matOf(out), 4), 1e-6);
  // calcRotMat: K^-1 M K / F of a rotation's homography is R / F.
  double rot[9];
  const Mat3 H2 = kThree.homography(2);
  ASSERT_EQ(fen_MILsm8R_calcRotMat(&lsm, rot, H2.data()), FEN_OK);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(rot[i] * lsm.F, kThree.Q[2][i], 1e-9);
  EXPECT_EQ(fen_MILsm8R_calcRotMat(&lsm, nullptr, H2.data()), FEN_ERROR_PARAM);
  // A singular reference is reported; it then counts as the identity.
  const fen_Mvec8Real zero{};
  ASSERT_EQ(fen_MILsm8R_setInitialMvecReal(&lsm, &zero, 0), FEN_OK);
  EXPECT_EQ(fen_MILsm8R_setInitialMvecReal(&lsm, &h12, 1), FEN_ERROR);
  ASSERT_EQ(fen_MILsm8R_outputMvecReal(&lsm, &out, 1), FEN_OK);
  EXPECT_LT(distanceUpToScale(matOf(h12), matOf(out)), 1e-9);
  ASSERT_EQ(fen_MILsm8R_clear(&lsm), FEN_OK);
  EXPECT_EQ(lsm.mvec_ref.m[0], 1.0);
  // setInitialMvec and clearBlock.
  fen_Mvec8F32 q{};
  std::vector<double> angles(lsm.p_angles, lsm.p_angles + 7);
  EXPECT_EQ(fen_MILsm8R_setInitialMvec(&lsm, &q, 1), FEN_OK);
  EXPECT_EQ(fen_MILsm8R_clearBlock(&lsm, 0, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(0, memcmp(angles.data(), lsm.p_angles, sizeof(double) * 7));
  // Two images without correspondences: singular.
  ASSERT_EQ(fen_MILsm8R_init(&lsm, 2), FEN_OK);
  lsm.p_angles[0] = 0.5;
  ASSERT_EQ(fen_MILsm8R_solve(&lsm), FEN_OK);
  fen_MILsm8R_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(lsm.p_angles[0], 0.5);
  // Ids, zero directions and copies between counts.
  EXPECT_EQ(fen_MILsm8R_addReal(&lsm, 0, 1, 1, 2, 1, 1, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MILsm8R_addRealOnSphere(&lsm, 0, 0, 0, 0, 1, 1, 1, 1, 1), FEN_ERROR_PARAM);
  fen_MILsm8R other;
  fen_construct_MILsm8R(&other, &env);
  ASSERT_EQ(fen_MILsm8R_init(&other, 3), FEN_OK);
  other.p_angles[0] = 0.25;
  EXPECT_EQ(fen_MILsm8R_copy(&other, &lsm), FEN_ERROR_STATE);
  EXPECT_EQ(other.p_angles[0], 0.25);
  fen_destruct_MILsm8R(&other);
  fen_destruct_MILsm8R(&lsm);
}

TEST_F(Rotation, ChangeImageNumAndRecordLayout) {
  fen_MILsm8R lsm;
  fen_construct_MILsm8R(&lsm, &env);
  ASSERT_EQ(fen_MILsm8R_init(&lsm, 4), FEN_OK);
  fen_MILsm8R_setCameraParam(&lsm, 640, 480, 60);
  // Pair records sit at (b-1) + (n-1)(a-1) - a(a+1)/2.
  fen_MILsm8R_addRealOnSphere(&lsm, 3, 0, 0, 1, 2, 0, 0, 2, 1.0);
  fen_MILsm8R_addRealOnSphere(&lsm, 1, 0, 0, 1, 3, 0, 0, 1, 1.0);
  fen_MILsm8R_addRealOnSphere(&lsm, 1, 0, 0, 1, 2, 0, 0, 1, 2.0);
  EXPECT_EQ(lsm.p_pair_acc[0].count, 1);  // (1, 2)
  EXPECT_EQ(lsm.p_pair_acc[0].cross[8], 2.0);
  EXPECT_EQ(lsm.p_pair_acc[1].count, 1);  // (1, 3)
  EXPECT_EQ(lsm.p_pair_acc[2].count, 1);  // (2, 3)
  EXPECT_EQ(lsm.p_image_acc[1].moment[5], 3.0);  // image 2: zz of weights 1 and 2
  lsm.p_angles[0] = 0.125;
  lsm.p_angles[5] = -0.5;
  ASSERT_EQ(fen_MILsm8R_changeImageNum(&lsm, 5), FEN_OK);
  EXPECT_EQ(lsm.p_angles[0], 0.125);
  EXPECT_EQ(lsm.p_angles[5], -0.5);
  EXPECT_EQ(lsm.p_angles[9], 0.0);
  EXPECT_EQ(lsm.p_pair_acc[1].count, 1);  // (1, 3) at its new index
  EXPECT_EQ(lsm.p_pair_acc[2].count, 0);  // (1, 4) is new
  EXPECT_EQ(lsm.p_pair_acc[3].count, 1);  // (2, 3)
  ASSERT_EQ(fen_MILsm8R_changeImageNum(&lsm, 3), FEN_OK);
  EXPECT_EQ(lsm.p_pair_acc[0].count, 1);  // (1, 2) kept
  EXPECT_EQ(lsm.p_image_acc[1].moment[5], 3.0);  // moments keep their dropped pairs
  EXPECT_EQ(fen_MILsm8R_changeImageNum(&lsm, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(lsm.ref_num, 3);
  fen_destruct_MILsm8R(&lsm);
}

// ---- fixed point ----

TEST_F(Rotation, FixedPointStaysCloseToTheDoubleSolver) {
  // A small image accumulates integers from Q15 points; a large one doubles.
  const TurningCamera small = {80, 60, 60, {Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, eulerRotation(0.04, -0.03, 0.05),
                                            eulerRotation(-0.02, 0.05, -0.03)}};
  const TurningCamera large = {640, 480, 60, small.Q};
  for (const TurningCamera *cam : {&small, &large})
    for (const auto *pairs : {&kAll, &kChain}) {
      fen_MILsm8R ref;
      fen_MILsm8RFixedPoint fx;
      fen_construct_MILsm8R(&ref, &env);
      ASSERT_EQ(fen_construct_MILsm8RFixedPoint(&fx, &env), FEN_OK);
      ASSERT_EQ(fen_MILsm8R_init(&ref, 3), FEN_OK);
      ASSERT_EQ(fen_MILsm8RFixedPoint_init(&fx, 3), FEN_OK);
      fen_MILsm8R_setCameraParam(&ref, cam->w, cam->h, cam->view);
      fen_MILsm8RFixedPoint_setCameraParam(&fx, cam->w, cam->h, cam->view);
      EXPECT_EQ(fx.int_mode, cam == &small ? 1 : 0);
      cam->feed(*pairs, 6, [&](int i, double xi, double yi, int j, double xj, double yj) {
        auto q = [](double v) { return (fen_Int32)std::lround(v * 32768); };
        ASSERT_EQ(fen_MILsm8R_addF32(&ref, i, q(xi), q(yi), j, q(xj), q(yj), 0x8000), FEN_OK);
        ASSERT_EQ(fen_MILsm8RFixedPoint_addF32(&fx, i, q(xi), q(yi), j, q(xj), q(yj), 0x8000), FEN_OK);
      });
      ASSERT_EQ(fen_MILsm8R_solve(&ref), FEN_OK);
      fen_Int32 code;
      for (int step = 0; step < 6; ++step) {
        ASSERT_EQ(fen_MILsm8RFixedPoint_solve(&fx), FEN_OK);
        fen_MILsm8RFixedPoint_getFailureCode(&fx, &code);
        ASSERT_EQ(code, 0);
      }
      // Q15 rotations: within 4e-4 rad of the double solver, that is
      // 4e-4 F pixels.
      for (int k = 1; k < 3; ++k) {
        fen_Mvec8Real a, b;
        ASSERT_EQ(fen_MILsm8R_outputMvecReal(&ref, &a, k), FEN_OK);
        ASSERT_EQ(fen_MILsm8RFixedPoint_outputMvecReal(&fx, &b, k), FEN_OK);
        double worst = 0;
        for (const auto &p : cam->points(6)) {
          double ax, ay, bx, by;
          project(matOf(a), p[0], p[1], &ax, &ay);
          project(matOf(b), p[0], p[1], &bx, &by);
          worst = std::max(worst, std::hypot(ax - bx, ay - by));
        }
        EXPECT_LT(worst, 4e-4 * ref.F) << "image " << k;
        EXPECT_LT(cam->error(k, matOf(b), 6), 4e-4 * ref.F) << "image " << k;
      }
      fen_destruct_MILsm8R(&ref);
      fen_destruct_MILsm8RFixedPoint(&fx);
    }
}

TEST_F(Rotation, FixedPointListedCases) {
  fen_MILsm8RFixedPoint fx;
  EXPECT_EQ(fen_construct_MILsm8RFixedPoint(&fx, nullptr), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_construct_MILsm8RFixedPoint(&fx, &env), FEN_OK);
  fen_Mvec8F32 q;
  memset(&q, 0x5A, sizeof q);
  const fen_Mvec8F32 untouched = q;
  EXPECT_EQ(fen_MILsm8RFixedPoint_outputMvec(&fx, &q, 1), FEN_ERROR_STATE);
  EXPECT_EQ(0, memcmp(&q, &untouched, sizeof q));
  EXPECT_EQ(fen_MILsm8RFixedPoint_solve(&fx), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MILsm8RFixedPoint_init(&fx, 1), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_MILsm8RFixedPoint_init(&fx, 4), FEN_OK);
  // Integer mode until a large image.
  fen_MILsm8RFixedPoint_setCameraParam(&fx, 80, 80, 60);
  EXPECT_EQ(fx.int_mode, 1);
  fen_MILsm8RFixedPoint_setCameraParam(&fx, 81, 60, 60);
  EXPECT_EQ(fx.int_mode, 0);
  fen_MILsm8RFixedPoint_setCameraParam(&fx, 60, 60, 60);
  EXPECT_EQ(fx.int_mode, 0);
  fen_MILsm8RFixedPoint other;
  fen_construct_MILsm8RFixedPoint(&other, &env);
  fen_MILsm8RFixedPoint_setCameraParam(&other, 60, 81, 60);
  EXPECT_EQ(other.int_mode, 0);
  fen_construct_MILsm8RFixedPoint(&other, &env);
  ASSERT_EQ(fen_MILsm8RFixedPoint_init(&other, 4), FEN_OK);
  fen_MILsm8RFixedPoint_setCameraParam(&other, 64, 48, 60);
  // Two equal correspondences give twice the sums of one; a weight below
  // 1024 adds nothing but still links the pair.
  // The integer view of each record (the record stride stays).
  auto pairAt = [&](int i) { return reinterpret_cast<const fen_MILsm8R_PairAccI32 *>(other.p_pair_acc + i); };
  auto imageAt = [&](int i) { return reinterpret_cast<const fen_MILsm8R_ImageAccI32 *>(other.p_image_acc + i); };
  ASSERT_EQ(fen_MILsm8RFixedPoint_addF32(&other, 1, 10 << 15, 20 << 15, 2, 12 << 15, 19 << 15, 0x8000), FEN_OK);
  std::vector<fen_Int32> once(pairAt(0)->cross, pairAt(0)->cross + 9), moment1(imageAt(0)->moment, imageAt(0)->moment + 6);
  ASSERT_EQ(fen_MILsm8RFixedPoint_addF32(&other, 2, 12 << 15, 19 << 15, 1, 10 << 15, 20 << 15, 0x8000), FEN_OK);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pairAt(0)->cross[i], 2 * once[i]);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(imageAt(0)->moment[i], 2 * moment1[i]);
  EXPECT_NE(once[8], 0);
  ASSERT_EQ(fen_MILsm8RFixedPoint_addF32(&other, 1, 3 << 15, 4 << 15, 3, 5 << 15, 6 << 15, 1023), FEN_OK);
  EXPECT_EQ(pairAt(1)->count, 1);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(pairAt(1)->cross[i], 0);
  // A term that would leave 32 bits is refused and adds nothing.
  std::vector<fen_Int32> before(imageAt(0)->moment, imageAt(0)->moment + 6);
  EXPECT_EQ(fen_MILsm8RFixedPoint_addF32(&other, 0, 10 << 15, 20 << 15, 1, 12 << 15, 19 << 15, 0x7FFFFFFF),
            FEN_ERROR_PARAM);
  EXPECT_EQ(0, memcmp(before.data(), imageAt(0)->moment, sizeof(fen_Int32) * 6));
  fen_Int32 six[6] = {};
  ASSERT_EQ(fen_MILsm8RFixedPoint_accumDiagF32(&other, six, 10 << 15, 20 << 15, 0x8000), FEN_OK);
  EXPECT_EQ(six[5], (fen_Int32)(((fen_Int64)32 * other.F32 * other.F32) >> 8));
  EXPECT_EQ(fen_MILsm8RFixedPoint_accumDiagF32(&other, nullptr, 0, 0, 1), FEN_ERROR_PARAM);
  // Image 3 has no moments: zero diagonal block, small pivot, no change.
  other.p_angles[0] = 0.01;
  ASSERT_EQ(fen_MILsm8RFixedPoint_solve(&other), FEN_OK);
  fen_Int32 code;
  fen_MILsm8RFixedPoint_getFailureCode(&other, &code);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(other.p_angles[0], 0.01);
  // setInitialMvecReal: id 0 leaves every angle; others reproduce the homography.
  std::vector<double> angles(other.p_angles, other.p_angles + 10);
  fen_Mvec8Real h{};
  fen_Mvec8Real_setRotationAngle(&h, 64, 48, 0, 0.03, -0.02, 0.01, 60);
  EXPECT_EQ(fen_MILsm8RFixedPoint_setInitialMvecReal(&other, &h, 0), FEN_OK);
  EXPECT_EQ(0, memcmp(angles.data(), other.p_angles, sizeof(double) * 10));
  ASSERT_EQ(fen_MILsm8RFixedPoint_setInitialMvecReal(&other, &h, 2), FEN_OK);
  fen_Mvec8Real out;
  ASSERT_EQ(fen_MILsm8RFixedPoint_outputMvecReal(&other, &out, 2), FEN_OK);
  EXPECT_LT(distanceUpToScale(matOf(h), matOf(out)), 1e-9);
  EXPECT_EQ(fen_MILsm8RFixedPoint_clearBlock(&other, 0, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_MILsm8RFixedPoint_copy(&other, &fx), FEN_OK);
  EXPECT_EQ(other.int_mode, 0);
  fen_destruct_MILsm8RFixedPoint(&other);
  fen_destruct_MILsm8RFixedPoint(&fx);
}

// ---- the dispatcher ----

class Dispatcher : public EnvFixture {};

// A roll of the camera about the image centre is a rigid motion, which
// every model represents: all six types recover it through one interface.
TEST_F(Dispatcher, DrivesAllSixSolversByType) {
  const int w = 64, h = 48;
  const double view = 60, roll = 0.05;
  const TurningCamera cam = {w, h, view, {Mat3{1, 0, 0, 0, 1, 0, 0, 0, 1}, rotZ(roll)}};
  for (fen_Int32 type = 0; type <= 5; ++type) {
    fen_MILsm lsm;
    ASSERT_EQ(fen_construct_MILsm(&lsm, &env), FEN_OK);
    ASSERT_EQ(fen_MILsm_init(&lsm, type, 2), FEN_OK) << type;
    fen_Int32 code = -1;
    ASSERT_EQ(fen_MILsm_getFailureCode(&lsm, &code), FEN_OK);
    EXPECT_EQ(code, 4);
    EXPECT_EQ(fen_MILsm_setCameraParam(&lsm, w, h, view), FEN_OK);
    cam.feed({{0, 1}}, 5, [&](int i, double xi, double yi, int j, double xj, double yj) {
      auto q = [](double v) { return (fen_Int32)std::lround(v * 32768); };
      ASSERT_EQ(fen_MILsm_addF32(&lsm, i, q(xi), q(yi), j, q(xj), q(yj), 0x8000), FEN_OK);
    });
    for (int i = 0; i < 6; ++i) ASSERT_EQ(fen_MILsm_solve(&lsm), FEN_OK);
    ASSERT_EQ(fen_MILsm_getFailureCode(&lsm, &code), FEN_OK);
    EXPECT_EQ(code, 0) << type;
    fen_Mvec8Real m;
    fen_Mvec8F32 q;
    ASSERT_EQ(fen_MILsm_outputMvecReal(&lsm, &m, 1), FEN_OK);
    ASSERT_EQ(fen_MILsm_outputMvec(&lsm, &q, 1), FEN_OK);
    EXPECT_LT(cam.error(1, matOf(m), 5), type == 5 ? 0.05 : 1e-3) << type;
    Mat3 mq;
    for (int i = 0; i < 9; ++i) mq[i] = q.m[i] / 32768.0;
    EXPECT_LT(cam.error(1, mq, 5), 0.05) << type;
    ASSERT_EQ(fen_MILsm_outputMvecReal(&lsm, &m, 0), FEN_OK);
    EXPECT_LT(cam.error(0, matOf(m), 5), 1e-12) << type;
    EXPECT_EQ(fen_destruct_MILsm(&lsm), FEN_OK);
    EXPECT_EQ(lsm.solver, nullptr);
  }
}

TEST_F(Dispatcher, SlotsAndForwarding) {
  fen_MILsm lsm, other;
  fen_construct_MILsm(&lsm, &env);
  fen_construct_MILsm(&other, &env);
  EXPECT_EQ(fen_MILsm_solve(&lsm), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MILsm_setCameraParam(&lsm, 64, 48, 60), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MILsm_init(&lsm, 6, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(lsm.type, 6);
  EXPECT_EQ(fen_MILsm_solve(&lsm), FEN_ERROR_STATE);
  EXPECT_EQ(fen_MILsm_init(&lsm, -1, 2), FEN_ERROR_PARAM);
  // Type 1 has no initial motions; types 0 to 3 take no camera.
  ASSERT_EQ(fen_MILsm_init(&lsm, 1, 2), FEN_OK);
  fen_Mvec8Real ident;
  fen_Mvec8Real_setIdentity(&ident);
  EXPECT_EQ(lsm.slots.setInitialMvecReal, nullptr);
  EXPECT_EQ(fen_MILsm_setInitialMvecReal(&lsm, &ident, 1), FEN_OK);
  EXPECT_EQ(fen_MILsm_clearBlock(&lsm, 0, 1), FEN_ERROR_UNSUPPORTED);
  for (fen_Int32 type = 0; type <= 3; ++type) {
    ASSERT_EQ(fen_MILsm_init(&lsm, type, 3), FEN_OK);
    EXPECT_EQ(lsm.slots.setCameraParam, nullptr);
    EXPECT_EQ(fen_MILsm_setCameraParam(&lsm, 64, 48, 60), FEN_OK);
  }
  ASSERT_EQ(fen_MILsm_init(&lsm, 4, 3), FEN_OK);
  EXPECT_NE(lsm.slots.setCameraParam, nullptr);
  ASSERT_EQ(fen_MILsm_init(&lsm, 0, 3), FEN_OK);
  EXPECT_EQ(lsm.slots.setCameraParam, nullptr);
  EXPECT_EQ(fen_MILsm_setCameraParam(&lsm, 64, 48, 60), FEN_OK);
  // copy turns the target into the source's type and count.
  ASSERT_EQ(fen_MILsm_init(&other, 2, 4), FEN_OK);
  ASSERT_EQ(fen_MILsm_addReal(&other, 0, 1, 2, 3, 3, 4, 1), FEN_OK);
  ASSERT_EQ(fen_MILsm_copy(&lsm, &other), FEN_OK);
  EXPECT_EQ(lsm.type, 2);
  EXPECT_EQ(lsm.image_num, 4);
  const fen_MILsm8 *copied = static_cast<const fen_MILsm8 *>(lsm.solver);
  EXPECT_EQ(copied->ref_num, 4);
  EXPECT_EQ(copied->p_records[2 * 4 * FEN_MILSM8_RECORD_SUMS], 1.0);  // record (2, 2): pair (0, 3)
  // changeImageNum records the count even when the solver refuses it.
  ASSERT_EQ(fen_MILsm_init(&other, 4, 3), FEN_OK);
  EXPECT_EQ(fen_MILsm_changeImageNum(&other, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(other.image_num, 1);
  EXPECT_EQ(fen_MILsm_changeImageNum(&other, 5), FEN_OK);
  EXPECT_EQ(static_cast<const fen_MILsm8R *>(other.solver)->ref_num, 5);
  fen_destruct_MILsm(&lsm);
  fen_destruct_MILsm(&other);
  EXPECT_EQ(fen_MILsm_copy(&lsm, &other), FEN_ERROR_STATE);
}

TEST(DispatcherArena, ExhaustedArenaLeavesNoSolver) {
  alignas(16) static uint8_t small[4096];
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, small, sizeof small), FEN_OK);
  fen_MILsm lsm;
  fen_construct_MILsm(&lsm, &env);
  EXPECT_EQ(fen_MILsm_init(&lsm, 2, 100), FEN_ERROR_MALLOC);  // the records do not fit
  EXPECT_EQ(lsm.solver, nullptr);
  EXPECT_EQ(fen_MILsm_solve(&lsm), FEN_ERROR_STATE);
  // Image counts whose arrays would pass 2 GiB are refused without wrapping.
  for (fen_Int32 type = 0; type <= 5; ++type) {
    EXPECT_EQ(fen_MILsm_init(&lsm, type, 0x7FFFFFFF), FEN_ERROR_MALLOC) << type;
    EXPECT_EQ(lsm.solver, nullptr);
  }
  ASSERT_EQ(fen_MILsm_init(&lsm, 4, 8), FEN_OK);
  EXPECT_EQ(fen_MILsm_solve(&lsm), FEN_ERROR_MALLOC);  // a 21 x 21 system does not fit
  fen_Int32 code;
  fen_MILsm_getFailureCode(&lsm, &code);
  EXPECT_EQ(code, 5);
  fen_destruct_MILsm(&lsm);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

}  // namespace
