// Motion models against plain double matrix code.
#include <gtest/gtest.h>

#include <cmath>

#include "mvec/fen_mvec.h"
#include "mvec_test_util.h"

namespace {

using namespace mvec_test;

const double kQ = 32768.0;

// ---- fen_Mvec6F32 ----

fen_Mvec6F32 affine(double a, double b, double tx, double c, double d, double ty) {
  auto q = [](double v) { return (fen_Int32)std::lround(v * kQ); };
  return fen_Mvec6F32{q(a), q(b), q(tx), q(c), q(d), q(ty)};
}

using mvec_test::matOf;
Mat3 matOf(const fen_Mvec6F32 &m) { return {m.a / kQ, m.b / kQ, m.tx / kQ, m.c / kQ, m.d / kQ, m.ty / kQ, 0, 0, 1}; }

struct AffinePair {
  const char *name;
  fen_Mvec6F32 A, B;
};

const AffinePair kAffinePairs[] = {
    {"rotations", affine(0.98, -0.17, 12.5, 0.17, 0.98, -7.25), affine(0.995, 0.0998, -3.75, -0.0998, 0.995, 4.5)},
    {"scales", affine(1.2, 0.0, 0.0, 0.0, 0.8, 0.0), affine(0.5, 0.25, 1.0, -0.25, 1.5, -2.0)},
    {"shear", affine(1.0, 0.3, 100.0, 0.0, 1.0, -50.0), affine(1.1, 0.0, 0.5, 0.2, 0.9, 0.25)},
    {"identity", affine(1, 0, 0, 0, 1, 0), affine(0.7, -0.7, 20, 0.7, 0.7, -20)},
};

// The product's error bound in pixels for each fixed-point form: every
// factor keeps 10 (mult) or 15 (mult2, mult3) fraction bits.
TEST(Mvec6F32, ProductsAgreeWithDoubleMatrices) {
  using Mult = fen_Result (*)(fen_Mvec6F32 *, const fen_Mvec6F32 *, const fen_Mvec6F32 *);
  const struct {
    const char *name;
    Mult f;
    double linear, translation;
  } forms[] = {{"mult", fen_Mvec6F32_mult, 5e-3, 0.3},
               {"mult2", fen_Mvec6F32_mult2, 1e-4, 0.1},
               {"mult3", fen_Mvec6F32_mult3, 1e-4, 4e-3},
               {"multDouble", fen_Mvec6F32_multDouble, 1e-4, 1e-4}};
  for (const auto &form : forms)
    for (const auto &p : kAffinePairs) {
      fen_Mvec6F32 r;
      ASSERT_EQ(form.f(&r, &p.A, &p.B), FEN_OK);
      const Mat3 want = mul(matOf(p.A), matOf(p.B)), got = matOf(r);
      for (int i : {0, 1, 3, 4}) EXPECT_NEAR(got[i], want[i], form.linear) << form.name << " " << p.name << " " << i;
      for (int i : {2, 5}) EXPECT_NEAR(got[i], want[i], form.translation) << form.name << " " << p.name << " " << i;
    }
}

TEST(Mvec6F32, InversesAgreeWithDoubleMatrices) {
  for (const auto &p : kAffinePairs) {
    fen_Mvec6F32 inv, inv2, div, ident;
    ASSERT_EQ(fen_Mvec6F32_inv(&inv, &p.A), FEN_OK);
    ASSERT_EQ(fen_Mvec6F32_inv2(&inv2, &p.A), FEN_OK);
    ASSERT_EQ(fen_Mvec6F32_div(&div, &p.B, &p.A), FEN_OK);
    ASSERT_EQ(fen_Mvec6F32_div(&ident, &p.A, &p.A), FEN_OK);
    // inv rounds the source translation to whole pixels and keeps 1/det in Q9.
    fen_Mvec6F32 rounded = p.A;
    rounded.tx = (fen_Int32)std::floor(p.A.tx / kQ + 0.5) * 32768;
    rounded.ty = (fen_Int32)std::floor(p.A.ty / kQ + 0.5) * 32768;
    const Mat3 want = inverse(matOf(p.A)), want_rounded = inverse(matOf(rounded));
    const Mat3 got = matOf(inv), got2 = matOf(inv2), gotd = matOf(div), goti = matOf(ident);
    const Mat3 want_div = mul(matOf(p.B), want_rounded), want_ident = mul(matOf(p.A), want_rounded);
    for (int i = 0; i < 6; ++i) {
      const double tol_lin = (i == 2 || i == 5) ? 0.2 : 5e-3;
      EXPECT_NEAR(got[i], want_rounded[i], tol_lin) << p.name << " inv " << i;
      EXPECT_NEAR(got2[i], want[i], 1e-4) << p.name << " inv2 " << i;
      EXPECT_NEAR(gotd[i], want_div[i], tol_lin * 2) << p.name << " div " << i;
      // A / A is the identity up to the whole-pixel rounding of A's translation.
      EXPECT_NEAR(goti[i], want_ident[i], tol_lin * 2) << p.name << " A/A " << i;
      EXPECT_NEAR(goti[i], (i == 0 || i == 4) ? 1.0 : 0.0, (i == 2 || i == 5) ? 0.7 : 0.01) << p.name << " A/A " << i;
    }
    // In place gives the same as out of place.
    fen_Mvec6F32 same = p.A;
    ASSERT_EQ(fen_Mvec6F32_inv(&same, &same), FEN_OK);
    EXPECT_EQ(0, memcmp(&same, &inv, sizeof same));
  }
}

TEST(Mvec6F32, SingularAndNullInputs) {
  const fen_Mvec6F32 singular = affine(1, 2, 3, 0.5, 1, 4);  // a d - b c = 0
  const fen_Mvec6F32 zero = {0, 0, 0, 0, 0, 0};
  const fen_Mvec6F32 marker = {7, 7, 7, 7, 7, 7};
  for (const fen_Mvec6F32 &s : {singular, zero}) {
    fen_Mvec6F32 out = marker;
    EXPECT_EQ(fen_Mvec6F32_inv(&out, &s), FEN_ERROR);
    EXPECT_EQ(fen_Mvec6F32_inv2(&out, &s), FEN_ERROR);
    EXPECT_EQ(fen_Mvec6F32_div(&out, &marker, &s), FEN_ERROR);
    EXPECT_EQ(0, memcmp(&out, &marker, sizeof out));
  }
  fen_Mvec6F32 out;
  EXPECT_EQ(fen_Mvec6F32_mult(nullptr, &marker, &marker), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Mvec6F32_mult2(&out, nullptr, &marker), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Mvec6F32_mult3(&out, &marker, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Mvec6F32_inv(&out, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Mvec6F32_inv2(nullptr, &marker), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Mvec6F32_div(&out, &marker, nullptr), FEN_ERROR_PARAM);
}

TEST(Mvec6F32, PointMappingOriginAndScale) {
  fen_Mvec6F32 m;
  fen_Int32 x, y;
  fen_Mvec6F32_setIdentity(&m);
  for (fen_Int32 v : {-65535, -1, 0, 1, 12345, 65535}) {
    fen_Mvec6F32_trans(&m, &x, &y, v, -v);
    EXPECT_EQ(x, v);
    EXPECT_EQ(y, -v);
  }
  m.tx = 0x4000;
  fen_Mvec6F32_trans(&m, &x, &y, 0, 0);
  EXPECT_EQ(x, 1);
  m.tx = -0x4000;
  fen_Mvec6F32_trans(&m, &x, &y, 0, 0);
  EXPECT_EQ(x, 0);

  // shift and changeOrigin against the double model.
  const fen_Mvec6F32 base = affine(0.9, -0.2, 3.5, 0.25, 1.1, -2.0);
  fen_Mvec6F32 moved = base;
  fen_Mvec6F32_shift(&moved, 4, -6);
  EXPECT_EQ(moved.tx, base.tx + 4 * 32768);
  EXPECT_EQ(moved.ty, base.ty - 6 * 32768);
  const int ox = 37, oy = -15;
  fen_Mvec6F32 o = base;
  fen_Mvec6F32_changeOrigin(&o, ox, oy);
  const Mat3 B = matOf(base);
  for (int px : {-20, 0, 50})
    for (int py : {-10, 5}) {
      double wx, wy;
      project(B, px + ox, py + oy, &wx, &wy);
      fen_Mvec6F32_trans(&o, &x, &y, px, py);
      EXPECT_NEAR(x, wx - ox, 0.5 + 1e-9);
      EXPECT_NEAR(y, wy - oy, 0.5 + 1e-9);
    }

  // scale: coordinates scaled by (sx, sy); a and d unchanged.
  fen_Mvec6F32 s = base;
  fen_Mvec6F32_scale(&s, 2 * 32768, 32768 / 2);
  EXPECT_EQ(s.a, base.a);
  EXPECT_EQ(s.d, base.d);
  EXPECT_NEAR(s.b / kQ, B[1] * 4, 1e-3);
  EXPECT_NEAR(s.c / kQ, B[3] / 4, 1e-3);
  EXPECT_NEAR(s.tx / kQ, B[2] * 2, 1e-3);
  EXPECT_NEAR(s.ty / kQ, B[5] / 2, 1e-3);
  s = base;
  fen_Mvec6F32_scale(&s, 32768, 0);
  EXPECT_EQ(s.a, base.a);
  EXPECT_EQ(s.d, base.d);
  EXPECT_EQ(s.b, 0);
  EXPECT_EQ(s.c, 0);
  EXPECT_EQ(s.ty, 0);
}

class ArenaRecords : public EnvFixture {};

TEST_F(ArenaRecords, CreateAndDestroy) {
  fen_Mvec6F32 *a = fen_create_Mvec6F32(&env);
  fen_MvecRolling *r = fen_create_MvecRolling(&env);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(fen_destroy_Mvec6F32(&env, a), 1);
  EXPECT_EQ(fen_destroy_Mvec6F32(&env, nullptr), 1);
  EXPECT_EQ(fen_destroy_MvecRolling(&env, r), FEN_OK);
  EXPECT_EQ(fen_destroy_MvecRolling(&env, nullptr), FEN_OK);
}

// ---- fen_Mvec8F32 and fen_Mvec8Real ----

fen_Mvec8F32 q15Of(const Mat3 &m) {
  fen_Mvec8F32 r;
  for (int i = 0; i < 9; ++i) r.m[i] = (fen_Int32)std::lround(m[i] * kQ);
  return r;
}

const Mat3 kHomographies[] = {
    {1.02, 0.05, 12.0, -0.03, 0.98, -6.5, 1e-4, -2e-4, 1.0},
    {0.9, -0.3, 100.0, 0.25, 1.1, 40.0, -3e-4, 1e-4, 1.0},
    {1, 0, 0, 0, 1, 0, 0, 0, 1},
};

TEST(Mvec8, MappingsAgreeWithDoubleMatrices) {
  for (const Mat3 &H : kHomographies) {
    const fen_Mvec8Real real = realOf(H);
    const fen_Mvec8F32 q = q15Of(H);
    const Mat3 Hq = scaled(Mat3{(double)q.m[0], (double)q.m[1], (double)q.m[2], (double)q.m[3], (double)q.m[4],
                                (double)q.m[5], (double)q.m[6], (double)q.m[7], (double)q.m[8]},
                           1 / kQ);
    for (int px : {-300, 0, 17, 640})
      for (int py : {-200, 3, 480}) {
        double wx, wy, gx, gy;
        fen_Int32 ix, iy;
        project(H, px, py, &wx, &wy);
        ASSERT_EQ(fen_Mvec8Real_trans2DReal(&real, &gx, &gy, px, py), FEN_OK);
        EXPECT_NEAR(gx, wx, 1e-9 * (1 + fabs(wx)));
        EXPECT_NEAR(gy, wy, 1e-9 * (1 + fabs(wy)));
        ASSERT_EQ(fen_Mvec8Real_trans2D(&real, &ix, &iy, px, py), FEN_OK);
        EXPECT_EQ(ix, std::lround(wx));
        EXPECT_EQ(iy, std::lround(wy));
        ASSERT_EQ(fen_Mvec8Real_trans2DF32(&real, &ix, &iy, px * 32768, py * 32768), FEN_OK);
        EXPECT_NEAR(ix, wx * kQ, 1.0 + 1e-6 * fabs(wx * kQ));
        // The Q15 matrix maps as its own double model does.
        double qx, qy;
        project(Hq, px, py, &qx, &qy);
        ASSERT_EQ(fen_Mvec8F32_trans2DReal(&q, &gx, &gy, px, py), FEN_OK);
        EXPECT_NEAR(gx, qx, 1e-9 * (1 + fabs(qx)));
        ASSERT_EQ(fen_Mvec8F32_trans2D(&q, &ix, &iy, px, py), FEN_OK);
        EXPECT_EQ(iy, std::lround(qy));
        ASSERT_EQ(fen_Mvec8F32_trans2DF32(&q, &ix, &iy, px * 32768, py * 32768), FEN_OK);
        EXPECT_NEAR(ix, qx * kQ, 1.0 + 1e-6 * fabs(qx * kQ));
      }
    double px, py, pz;
    ASSERT_EQ(fen_Mvec8Real_trans3DReal(&real, &px, &py, &pz, 2, -3, 0.5), FEN_OK);
    EXPECT_DOUBLE_EQ(px, H[0] * 2 - H[1] * 3 + H[2] * 0.5);
    EXPECT_DOUBLE_EQ(pz, H[6] * 2 - H[7] * 3 + H[8] * 0.5);
  }
  // Halves round away from zero.
  fen_Mvec8Real half{};
  fen_Mvec8Real_setIdentity(&half);
  half.m[0] = half.m[4] = 0.5;
  fen_Int32 x, y;
  fen_Mvec8Real_trans2D(&half, &x, &y, 5, -5);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -3);
  fen_Mvec8F32 halfq;
  fen_Mvec8F32_setIdentity(&halfq);
  halfq.m[0] = halfq.m[4] = 0x4000;
  fen_Mvec8F32_trans2D(&halfq, &x, &y, 5, -5);
  EXPECT_EQ(x, 3);
  EXPECT_EQ(y, -3);
}

TEST(Mvec8, ProductsAndInversesAgreeWithDoubleMatrices) {
  for (const Mat3 &A : kHomographies)
    for (const Mat3 &B : kHomographies) {
      fen_Mvec8Real a = realOf(A), b = realOf(B), r;
      ASSERT_EQ(fen_Mvec8Real_mult(&r, &a, &b), FEN_OK);
      const Mat3 want = mul(A, B);
      for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.m[i], want[i], 1e-12 * (1 + fabs(want[i])));
      ASSERT_EQ(fen_Mvec8Real_mult(&a, &a, &b), FEN_OK);  // destination aliases a source
      EXPECT_EQ(0, memcmp(a.m, r.m, sizeof r.m));
    }
  for (const Mat3 &A : kHomographies) {
    fen_Mvec8Real a = realOf(A), inv;
    ASSERT_EQ(fen_Mvec8Real_inv(&inv, &a), FEN_OK);
    const Mat3 want = inverse(A);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(inv.m[i], want[i], 1e-9 * (1 + fabs(want[i])));
    ASSERT_EQ(fen_Mvec8Real_inv(&a, &a), FEN_OK);  // in place
    EXPECT_EQ(0, memcmp(a.m, inv.m, sizeof a.m));
    fen_Mvec8Real n;
    ASSERT_EQ(fen_Mvec8Real_normalize(&n, &inv), FEN_OK);
    const double s = std::sqrt(want[0] * want[0] + want[4] * want[4] + want[8] * want[8]);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(n.m[i], want[i] / s, 1e-9);
    // The Q15 inverse is the inverse scaled to m8 = 1, within rounding.
    fen_Mvec8F32 q = q15Of(A), qi;
    ASSERT_EQ(fen_Mvec8F32_inv(&qi, &q), FEN_OK);
    const Mat3 wq = inverse(scaled(Mat3{(double)q.m[0], (double)q.m[1], (double)q.m[2], (double)q.m[3],
                                        (double)q.m[4], (double)q.m[5], (double)q.m[6], (double)q.m[7],
                                        (double)q.m[8]},
                                   1 / kQ));
    EXPECT_EQ(qi.m[8], 0x8000);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(qi.m[i], wq[i] / wq[8] * kQ, 0.5 + 1e-6 * fabs(wq[i] * kQ));
  }
  // Singular matrices.
  const Mat3 singular = {1, 2, 3, 2, 4, 6, 0.5, 1, 7};
  fen_Mvec8Real s = realOf(singular), out = realOf(kHomographies[0]);
  out.angle[1] = 5;
  EXPECT_EQ(fen_Mvec8Real_inv(&out, &s), FEN_ERROR);
  fen_Mvec8Real ident;
  fen_Mvec8Real_setIdentity(&ident);
  EXPECT_EQ(0, memcmp(&out, &ident, sizeof out));
  EXPECT_EQ(fen_Mvec8Real_inv(&s, &s), FEN_ERROR);
  EXPECT_EQ(0, memcmp(&s, &ident, sizeof s));
  fen_Mvec8F32 qi, marker;
  for (int i = 0; i < 9; ++i) marker.m[i] = 99;
  qi = marker;
  fen_Mvec8F32 qs = q15Of(singular);
  EXPECT_EQ(fen_Mvec8F32_inv(&qi, &qs), FEN_ERROR);  // m0 m4 - m1 m3 = 0
  // The 2x2 cofactor is regular but the whole matrix is not.
  fen_Mvec8F32 rank2 = q15Of(Mat3{1, 0, 1, 0, 1, 1, 1, 1, 2});
  EXPECT_EQ(fen_Mvec8F32_inv(&qi, &rank2), FEN_ERROR);
  // The cofactor is 0 although the matrix is regular.
  fen_Mvec8F32 cof0 = q15Of(Mat3{1, 1, 0, 1, 1, 1, 1, 0, 1});
  EXPECT_EQ(fen_Mvec8F32_inv(&qi, &cof0), FEN_ERROR);
  EXPECT_EQ(0, memcmp(&qi, &marker, sizeof qi));
  fen_Mvec8F32 qid;
  fen_Mvec8F32_setIdentity(&qid);
  ASSERT_EQ(fen_Mvec8F32_inv(&qi, &qid), FEN_OK);
  EXPECT_EQ(0, memcmp(&qi, &qid, sizeof qi));
  EXPECT_EQ(fen_Mvec8Real_inv(nullptr, &ident), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Mvec8Real_mult(&ident, nullptr, &ident), FEN_ERROR_PARAM);
}

// ---- camera rotations ----

struct Angles {
  double yaw, pitch, roll;
};

const Angles kAngles[] = {{0.1, -0.05, 0.02}, {-0.3, 0.2, -0.4}, {0.0, 0.0, 0.0}, {0.6, 0.5, 1.2}, {-0.01, 0.7, 0.0}};

TEST(CameraRotation, HomographiesAreKRKInverse) {
  const int w = 1920, h = 1080;
  const double view = 70;
  const Camera cam(w, h, view);
  for (const Angles &a : kAngles) {
    const Mat3 R = mul(mul(rotZ(a.roll), rotX(a.pitch)), rotY(a.yaw));
    fen_Mvec8Real m, mi, mr;
    ASSERT_EQ(fen_Mvec8Real_setRotationAngle(&m, w, h, 0, a.yaw, a.pitch, a.roll, view), FEN_OK);
    ASSERT_EQ(fen_Mvec8Real_setRotationAngle(&mi, w, h, 1, a.yaw, a.pitch, a.roll, view), FEN_OK);
    const Mat3 H = cam.homography(R), Hi = cam.homography(transpose(R));
    EXPECT_LT(distanceUpToScale(H, matOf(m)), 1e-9 * cam.f * cam.f);
    EXPECT_LT(distanceUpToScale(Hi, matOf(mi)), 1e-9 * cam.f * cam.f);
    EXPECT_NEAR(m.m[0] * m.m[0] + m.m[4] * m.m[4] + m.m[8] * m.m[8], 1.0, 1e-12);

    // Angles back from the homography.
    double yaw, pitch, roll;
    ASSERT_EQ(fen_Mvec8Real_estimateRotationAngle(&yaw, &pitch, &roll, &m, w, h, view), FEN_OK);
    EXPECT_NEAR(yaw, a.yaw, 1e-9);
    EXPECT_NEAR(pitch, a.pitch, 1e-9);
    EXPECT_NEAR(roll, a.roll, 1e-9);

    // Rotation matrices: set and estimate, plain and inverted.
    fen_Mvec8Real rot = realOf(R);
    ASSERT_EQ(fen_Mvec8Real_setRotationMatrix(&mr, &rot, w, h, 0, view), FEN_OK);
    EXPECT_LT(distanceUpToScale(H, matOf(mr)), 1e-9 * cam.f * cam.f);
    fen_Mvec8Real back;
    ASSERT_EQ(fen_Mvec8Real_estimateRotationMatrix(&back, &mr, w, h, view), FEN_OK);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(back.m[i], R[i], 1e-9);
    ASSERT_EQ(fen_Mvec8Real_setRotationMatrix(&mr, &rot, w, h, 1, view), FEN_OK);
    ASSERT_EQ(fen_Mvec8Real_estimateRotationMatrix(&mr, &mr, w, h, view), FEN_OK);  // in place
    const Mat3 Rt = transpose(R);
    for (int i = 0; i < 9; ++i) EXPECT_NEAR(mr.m[i], Rt[i], 1e-9);
  }
}

TEST(CameraRotation, IdentityCasesAndChecks) {
  fen_Mvec8Real m;
  ASSERT_EQ(fen_Mvec8Real_setRotationAngle(&m, 640, 480, 0, 0, 0, 0, 60), FEN_OK);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(m.m[i], (i % 4 == 0) ? 1 / std::sqrt(3.0) : 0.0, 1e-15);
  fen_Mvec8Real ident, r;
  fen_Mvec8Real_setIdentity(&ident);
  ASSERT_EQ(fen_Mvec8Real_setRotationMatrix(&r, &ident, 640, 480, 0, 60), FEN_OK);
  for (int i = 0; i < 9; ++i) EXPECT_NEAR(r.m[i], ident.m[i], 1e-12);
  EXPECT_EQ(fen_Mvec8Real_setRotationAngle(nullptr, 640, 480, 0, 0, 0, 0, 60), FEN_ERROR_PARAM);
  // A singular homography: the inversion's error, angles of the identity.
  fen_Mvec8Real zero{};
  double yaw = 9, pitch = 9, roll = 9;
  EXPECT_EQ(fen_Mvec8Real_estimateRotationAngle(&yaw, &pitch, &roll, &zero, 640, 480, 60), FEN_ERROR);
  EXPECT_NEAR(yaw, 0, 1e-12);
  EXPECT_NEAR(pitch, 0, 1e-12);
  EXPECT_NEAR(roll, 0, 1e-12);
}

TEST(CameraRotation, ChangeOriginMovesTheCentre) {
  const Mat3 H = kHomographies[1];
  const fen_Mvec8Real src = realOf(H);
  fen_Mvec8Real dst;
  const double cx = 320, cy = -240;
  ASSERT_EQ(fen_Ravurezu2_Util_Mvec8Real_changeOrigin(&dst, &src, cx, cy), FEN_OK);
  for (double px : {-100.0, 0.0, 55.5})
    for (double py : {-20.0, 80.0}) {
      double wx, wy, gx, gy;
      project(H, px + cx, py + cy, &wx, &wy);
      fen_Mvec8Real_trans2DReal(&dst, &gx, &gy, px, py);
      EXPECT_NEAR(gx, wx - cx, 1e-9);
      EXPECT_NEAR(gy, wy - cy, 1e-9);
    }
  EXPECT_EQ(fen_Ravurezu2_Util_Mvec8Real_changeOrigin(&dst, nullptr, cx, cy), FEN_ERROR_PARAM);
}

// ---- fen_MvecRolling ----

double valueOf(fen_Double d) {
  double v;
  memcpy(&v, &d, sizeof v);
  return v;
}
fen_Double doubleOf(double v) {
  fen_Double d;
  memcpy(&d, &v, sizeof d);
  return d;
}

struct RollingModel {
  double a, b, c, d, e, f;
  void map(double x, double y, double *px, double *py) const {
    *px = x + a * y * y + b * y + c;
    *py = d * y * y + e * y + f;
  }
};

fen_MvecRolling rollingOf(const RollingModel &m) {
  return {doubleOf(m.a), doubleOf(m.b), doubleOf(m.c), doubleOf(m.d), doubleOf(m.e), doubleOf(m.f)};
}

TEST(MvecRolling, MapsMovesAndScalesAsTheDoubleModel) {
  const RollingModel models[] = {{1e-5, 0.02, 3.25, -2e-5, 1.01, -4.5}, {0, 0, 0, 0, 1, 0}, {-3e-6, -0.05, -10, 1e-6, 0.97, 7}};
  for (const RollingModel &m : models) {
    fen_MvecRolling r = rollingOf(m);
    for (int x : {-200, 0, 333})
      for (int y : {-150, 0, 241}) {
        double wx, wy;
        m.map(x, y, &wx, &wy);
        fen_Int32 gx, gy;
        fen_MvecRolling_trans(&r, &gx, &gy, x, y);
        // Truncation toward zero of a value computed with 32-bit products.
        EXPECT_LE(std::fabs(gx - std::trunc(wx)), 1) << x << "," << y;
        EXPECT_LE(std::fabs(gy - std::trunc(wy)), 1) << x << "," << y;
      }
    // changeOrigin: the model for coordinates measured from (ox, oy); ox is ignored.
    fen_MvecRolling o1 = r, o2 = r;
    fen_MvecRolling_changeOrigin(&o1, 10, 40);
    fen_MvecRolling_changeOrigin(&o2, -999, 40);
    EXPECT_EQ(0, memcmp(&o1, &o2, sizeof o1));
    const double yo = 40;
    for (double y : {-50.0, 0.0, 90.0}) {
      double wx, wy;
      m.map(0, y + yo, &wx, &wy);
      const double gx = 0 + valueOf(o1.a) * y * y + valueOf(o1.b) * y + valueOf(o1.c);
      const double gy = valueOf(o1.d) * y * y + valueOf(o1.e) * y + valueOf(o1.f);
      EXPECT_NEAR(gx, wx, 1e-5 * (1 + fabs(wx)));
      EXPECT_NEAR(gy, wy - yo, 1e-5 * (1 + fabs(wy)));
    }
    // scale by (2, 0.5): a' = a X / Y^2, b' = b X / Y, c' = c X, d' = d / Y, f' = f Y.
    fen_MvecRolling s = r;
    fen_MvecRolling_scale(&s, 65536, 16384);
    EXPECT_NEAR(valueOf(s.a), m.a * 8, 1e-8 * (1 + fabs(m.a * 8)));
    EXPECT_NEAR(valueOf(s.b), m.b * 4, 1e-8);
    EXPECT_NEAR(valueOf(s.c), m.c * 2, 1e-8);
    EXPECT_NEAR(valueOf(s.d), m.d * 2, 1e-8);
    EXPECT_EQ(s.e, r.e);
    EXPECT_NEAR(valueOf(s.f), m.f / 2, 1e-8);
  }
  fen_MvecRolling r, before;
  fen_MvecRolling_setIdentity(&r);
  EXPECT_EQ(valueOf(r.e), 1.0);
  fen_MvecRolling_shift(&r, 3, -4);
  EXPECT_EQ(valueOf(r.c), 3.0);
  EXPECT_EQ(valueOf(r.f), -4.0);
  before = r;
  EXPECT_EQ(fen_MvecRolling_mult(&r, &before, &before), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(0, memcmp(&r, &before, sizeof r));
  fen_MvecRolling_setZero(&r);
  EXPECT_EQ(r.e, 0u);
}

}  // namespace
