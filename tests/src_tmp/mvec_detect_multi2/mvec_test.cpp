// Motion values of the multi-frame detector: fixed-point forms against
// integer models, resolution changes against matrix models, quaternions,
// the operation slots of every dof and the lens-aware mappings.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"

namespace {

using Mat3 = std::array<double, 9>;
using L = long long;

Mat3 matMul(const Mat3 &a, const Mat3 &b) {
  Mat3 r{};
  for (int i = 0; i < 3; i++)
    for (int j = 0; j < 3; j++)
      for (int k = 0; k < 3; k++) r[3 * i + j] += a[3 * i + k] * b[3 * k + j];
  return r;
}
fen_Mvec8Real realOf(const Mat3 &m) {
  fen_Mvec8Real r{};
  for (int i = 0; i < 9; i++) r.m[i] = m[i];
  return r;
}
void expectNear(const fen_Mvec8Real &got, const Mat3 &want, double tol) {
  for (int i = 0; i < 9; i++) EXPECT_NEAR(got.m[i], want[i], tol * std::max(1.0, std::fabs(want[i]))) << i;
}

// ---- Integer models of the Q15 forms (values kept small enough for 64 bits) ----

struct M6 {
  L m[6];
};
M6 of(const fen_Mvec6F32 &v) { return {{v.a, v.b, v.tx, v.c, v.d, v.ty}}; }
bool same(const fen_Mvec6F32 &a, const M6 &b) {
  const M6 x = of(a);
  for (int i = 0; i < 6; i++)
    if (x.m[i] != b.m[i]) return false;
  return true;
}
L sar(L v, int n) { return v >= 0 ? v >> n : -((-v + (1LL << n) - 1) >> n); }  // floor division by 2^n
M6 mult(const M6 &a, const M6 &b) {
  return {{sar(a.m[0] * b.m[0] + a.m[1] * b.m[3], 15), sar(a.m[0] * b.m[1] + a.m[1] * b.m[4], 15),
           a.m[2] + sar(a.m[0] * b.m[2] + a.m[1] * b.m[5], 15), sar(a.m[3] * b.m[0] + a.m[4] * b.m[3], 15),
           sar(a.m[3] * b.m[1] + a.m[4] * b.m[4], 15), a.m[5] + sar(a.m[3] * b.m[2] + a.m[4] * b.m[5], 15)}};
}
M6 S1(L r, L ox, L oy) {
  const L f = 0x4000 / r - 0x4000;
  return {{0x8000 / r, 0, f - ox * 32768 / r, 0, 0x8000 / r, f - oy * 32768 / r}};
}
M6 S2(L r, L ox, L oy) {
  const L f = 0x4000 / r - 0x4000;
  return {{r * 32768, 0, ox * 32768 - f * r, 0, r * 32768, oy * 32768 - f * r}};
}
const M6 kD = {{0x4000, 0, -0x6000, 0, 0x4000, -0x6000}}, kU = {{0x10000, 0, 0xC000, 0, 0x10000, 0xC000}};

struct Rng {
  std::mt19937 g{99};
  L in(L lo, L hi) { return lo + (L)(g() % (unsigned long)(hi - lo + 1)); }
  fen_Mvec6F32 affine() {
    return {(fen_Int32)in(0x6000, 0xA000), (fen_Int32)in(-0x1000, 0x1000), (fen_Int32)in(-0x400000, 0x400000),
            (fen_Int32)in(-0x1000, 0x1000), (fen_Int32)in(0x6000, 0xA000), (fen_Int32)in(-0x400000, 0x400000)};
  }
  Mat3 projective() {
    return {1 + in(-100, 100) * 1e-3, in(-100, 100) * 1e-3, (double)in(-2000, 2000) / 64,
            in(-100, 100) * 1e-3,     1 + in(-100, 100) * 1e-3, (double)in(-2000, 2000) / 64,
            in(-100, 100) * 1e-6,     in(-100, 100) * 1e-6,     1 + in(-100, 100) * 1e-3};
  }
};

TEST(Mvec6F32, FormsMatchIntegerModel) {
  Rng rng;
  for (int n = 0; n < 2000; n++) {
    const fen_Mvec6F32 a = rng.affine(), b = rng.affine();
    fen_Mvec6F32 r;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_mult(&r, &a, &b), FEN_OK);
    ASSERT_TRUE(same(r, mult(of(a), of(b)))) << n;

    // Inverse.
    const M6 m = of(a);
    const L det = m.m[0] * m.m[4] - m.m[1] * m.m[3];
    const L q30 = 1LL << 30, q15 = 1LL << 15;
    const M6 inv = {{m.m[4] * q30 / det, -(m.m[1] * q30 / det), (m.m[1] * m.m[5] - m.m[4] * m.m[2]) * q15 / det,
                     -(m.m[3] * q30 / det), m.m[0] * q30 / det, -((m.m[0] * m.m[5] - m.m[3] * m.m[2]) * q15 / det)}};
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_inv(&r, &a), FEN_OK);
    ASSERT_TRUE(same(r, inv)) << n;
    // ... which undoes the motion to a few Q15 units.
    fen_Mvec6F32 id;
    fen_MvecDetectMulti2_Mvec6F32_mult(&id, &r, &a);
    EXPECT_NEAR(id.a, 0x8000, 4);
    EXPECT_NEAR(id.b, 0, 4);
    EXPECT_NEAR(id.tx, 0, 0x800);

    // Points, origin changes and shifts.
    const L x = rng.in(-0x4000000, 0x4000000), y = rng.in(-0x4000000, 0x4000000);
    fen_Int32 px, py;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_transF32(&a, &px, &py, (fen_Int32)x, (fen_Int32)y), FEN_OK);
    ASSERT_EQ(px, m.m[2] + sar(m.m[0] * x + m.m[1] * y, 15));
    ASSERT_EQ(py, m.m[5] + sar(m.m[3] * x + m.m[4] * y, 15));
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_changeOrigin(&r, &a, (fen_Int32)x, (fen_Int32)y), FEN_OK);
    ASSERT_EQ(r.tx, m.m[2] + sar(m.m[0] * x + m.m[1] * y, 15) - x);
    ASSERT_EQ(r.ty, m.m[5] + sar(m.m[3] * x + m.m[4] * y, 15) - y);
    ASSERT_EQ(r.a, a.a);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_shiftF32(&r, &a, 5, -7), FEN_OK);
    ASSERT_EQ(r.tx, a.tx + 5);
    ASSERT_EQ(r.ty, a.ty - 7);

    // Resolution changes: the right-hand product first.
    const L ratio = rng.in(1, 12), ox = rng.in(0, 200), oy = rng.in(0, 200);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_output(&r, &a, (fen_Int32)ratio, (fen_Int32)ox, (fen_Int32)oy), FEN_OK);
    ASSERT_TRUE(same(r, mult(S2(ratio, ox, oy), mult(m, S1(ratio, ox, oy)))));
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_input(&r, &a, (fen_Int32)ratio, (fen_Int32)ox, (fen_Int32)oy), FEN_OK);
    ASSERT_TRUE(same(r, mult(S1(ratio, ox, oy), mult(m, S2(ratio, ox, oy)))));
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_upscale(&r, &a), FEN_OK);
    ASSERT_TRUE(same(r, mult(kU, mult(m, kD))));
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_setBase(&r, &a, 2), FEN_OK);
    ASSERT_TRUE(same(r, mult(kD, mult(mult(kD, mult(m, kU)), kU))));
  }
}

TEST(Mvec6F32, EdgeCases) {
  fen_Mvec6F32 id, r;
  fen_Mvec6F32_setIdentity(&id);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_inv(&r, &id), FEN_OK);
  EXPECT_EQ(std::memcmp(&r, &id, sizeof r), 0);
  const fen_Mvec6F32 singular = {0x8000, 0x4000, 100, 0x10000, 0x8000, 200};
  r.a = 7;
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec6F32_inv(&r, &singular), FEN_ERROR_PARAM);
  EXPECT_EQ(std::memcmp(&r, &id, sizeof r), 0);
  // In place.
  fen_Mvec6F32 a = {0x9000, 0x100, 0x12345, -0x200, 0x7000, -0x54321};
  const fen_Mvec6F32 a0 = a;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_inv(&a, &a), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_inv(&r, &a0), FEN_OK);
  EXPECT_EQ(std::memcmp(&r, &a, sizeof r), 0);
  // Extreme values wrap instead of trapping.
  const fen_Mvec6F32 big = {0x7FFFFFFF, -0x7FFFFFFF - 1, 0x7FFFFFFF, -0x7FFFFFFF - 1, 0x7FFFFFFF, -0x7FFFFFFF - 1};
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec6F32_mult(&r, &big, &big), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec6F32_inv(&r, &big), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec6F32_output(&r, &big, 0, 0, 0), FEN_ERROR_PARAM);
  // Conversions: Q15 to doubles and back is exact; back truncates toward 0.
  fen_Mvec8Real d;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec6F32_toMvec8Real(&d, &a0), FEN_OK);
  EXPECT_EQ(d.m[2], 0x12345 / 32768.0);
  EXPECT_EQ(d.m[6], 0.0);
  EXPECT_EQ(d.m[8], 1.0);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_toMvec6F32(&r, &d), FEN_OK);
  EXPECT_EQ(std::memcmp(&r, &a0, sizeof r), 0);
  d.m[8] = 2.0;
  d.m[5] = -3.00001;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_toMvec6F32(&r, &d), FEN_OK);
  EXPECT_EQ(r.ty, -49152);  // -1.500005 * 32768 = -49152.16: truncated toward zero
  EXPECT_EQ(r.tx, (fen_Int32)(0x12345 / 2));
}

TEST(Mvec8Real, FormsMatchMatrixModel) {
  Rng rng;
  for (int n = 0; n < 300; n++) {
    const Mat3 m = rng.projective();
    const fen_Mvec8Real mm = realOf(m);
    fen_Mvec8Real r;
    const int ratio = (int)rng.in(1, 9), ox = (int)rng.in(0, 300), oy = (int)rng.in(0, 300);
    const double h = 0.5 / ratio - 0.5;
    const Mat3 s1 = {1.0 / ratio, 0, h - (double)ox / ratio, 0, 1.0 / ratio, h - (double)oy / ratio, 0, 0, 1};
    const Mat3 s2 = {(double)ratio, 0, ox - ratio * h, 0, (double)ratio, oy - ratio * h, 0, 0, 1};
    const Mat3 dn = {0.5, 0, -0.75, 0, 0.5, -0.75, 0, 0, 1}, up = {2, 0, 1.5, 0, 2, 1.5, 0, 0, 1};
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_output(&r, &mm, ratio, ox, oy), FEN_OK);
    expectNear(r, matMul(s2, matMul(m, s1)), 1e-12);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_input(&r, &mm, ratio, ox, oy), FEN_OK);
    expectNear(r, matMul(s1, matMul(m, s2)), 1e-12);
    // input undoes output.
    fen_Mvec8Real back;
    fen_MvecDetectMulti2_Mvec8Real_output(&r, &mm, ratio, ox, oy);
    fen_MvecDetectMulti2_Mvec8Real_input(&back, &r, ratio, ox, oy);
    expectNear(back, m, 1e-12);
    // upscale then setBase(1) gives the start.
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_upscale(&r, &mm), FEN_OK);
    expectNear(r, matMul(up, matMul(m, dn)), 1e-12);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_setBase(&back, &r, 1), FEN_OK);
    expectNear(back, m, 1e-12);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_setBase(&back, &mm, 0), FEN_OK);
    expectNear(back, m, 0);
    // Origin, shift, normalisation.
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_changeOrigin(&r, &mm, ox + 0.5, -oy), FEN_OK);
    expectNear(r, matMul(Mat3{1, 0, -(ox + 0.5), 0, 1, (double)oy, 0, 0, 1}, matMul(m, Mat3{1, 0, ox + 0.5, 0, 1, (double)-oy, 0, 0, 1})),
               1e-12);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_shiftF32(&r, &mm, 0x18000, -0x4000), FEN_OK);
    Mat3 sh = m;
    sh[2] += m[8] * 3.0;
    sh[5] -= m[8] * 0.5;
    expectNear(r, sh, 1e-14);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec8Real_normalize(&r, &mm), FEN_OK);
    EXPECT_EQ(r.m[8], 1.0);
    EXPECT_DOUBLE_EQ(r.m[4], m[4] / m[8]);
  }
}

// ---- Quaternions ---------------------------------------------------------------

struct Q {
  double x, y, z, w;
};
Q qmul(const Q &a, const Q &b) {
  return {a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y, a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x,
          a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w, a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z};
}
Mat3 rotation(Q q) {
  const double n = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w), s = q.w > 0 ? n : -n;
  q = {q.x / s, q.y / s, q.z / s, q.w / s};
  const double x = q.x, y = q.y, z = q.z, w = q.w;
  return {1 - 2 * (y * y + z * z), 2 * (x * y - z * w),     2 * (x * z + y * w),
          2 * (x * y + z * w),     1 - 2 * (x * x + z * z), 2 * (y * z - x * w),
          2 * (x * z - y * w),     2 * (y * z + x * w),     1 - 2 * (x * x + y * y)};
}
fen_MvecDetectMulti2_Quat quatOf(const Q &q) {
  fen_MvecDetectMulti2_Quat r{}, src{};
  src.x = q.x, src.y = q.y, src.z = q.z, src.w = q.w;
  EXPECT_EQ(fen_MvecDetectMulti2_Quat_set(&r, &src), FEN_OK);
  return r;
}

TEST(Quat, RoundTripsAndProducts) {
  Rng rng;
  for (int n = 0; n < 500; n++) {
    const Q a = {rng.in(-1000, 1000) / 700.0, rng.in(-1000, 1000) / 700.0, rng.in(-1000, 1000) / 700.0,
                 rng.in(-1000, 1000) / 700.0};
    const Q b = {rng.in(-1000, 1000) / 900.0, rng.in(-1000, 1000) / 900.0, rng.in(-1000, 1000) / 900.0, 0.5};
    const fen_MvecDetectMulti2_Quat qa = quatOf(a), qb = quatOf(b);
    EXPECT_EQ(qa.x, a.x);  // stored as given
    expectNear(qa.mat, rotation(a), 1e-12);
    // Matrix -> quaternion -> matrix.
    fen_MvecDetectMulti2_Quat back{};
    ASSERT_EQ(fen_MvecDetectMulti2_Quat_setFromMvec8Real(&back, &qa.mat), FEN_OK);
    expectNear(back.mat, rotation(a), 1e-9);
    // A scaled matrix is a rotation all the same.
    fen_Mvec8Real scaled = qa.mat;
    for (double &v : scaled.m) v *= 2.5;
    ASSERT_EQ(fen_MvecDetectMulti2_Quat_setFromMvec8Real(&back, &scaled), FEN_OK);
    expectNear(back.mat, rotation(a), 1e-9);
    fen_MvecDetectMulti2_Quat r;
    ASSERT_EQ(fen_MvecDetectMulti2_Quat_mult(&r, &qa, &qb), FEN_OK);
    const Q ab = qmul(a, b);
    EXPECT_NEAR(r.x, ab.x, 1e-15);
    EXPECT_NEAR(r.w, ab.w, 1e-15);
    expectNear(r.mat, matMul(rotation(a), rotation(b)), 1e-12);
    ASSERT_EQ(fen_MvecDetectMulti2_Quat_inv(&r, &qa), FEN_OK);
    EXPECT_EQ(r.x, -a.x);
    EXPECT_EQ(r.w, a.w);
    // Rays.
    fen_Int32 x, y, z;
    ASSERT_EQ(fen_MvecDetectMulti2_Quat_trans3DF32(&qa, &x, &y, &z, 0x10000, -0x8000, 0x80000), FEN_OK);
    const double *R = qa.mat.m;
    EXPECT_EQ(x, (fen_Int32)((R[0] * 2 + R[1] * -1 + R[2] * 16) * 32768));
    EXPECT_EQ(z, (fen_Int32)((R[6] * 2 + R[7] * -1 + R[8] * 16) * 32768));
  }
  // A zero-length quaternion is kept and gives the identity matrix.
  const fen_MvecDetectMulti2_Quat q = quatOf({0, 0, 0, -2});
  EXPECT_EQ(q.w, -2.0);
  expectNear(q.mat, {1, 0, 0, 0, 1, 0, 0, 0, 1}, 0);
  fen_MvecDetectMulti2_Quat r;
  fen_Mvec8Real id, mirror;
  fen_Mvec8Real_setIdentity(&id);
  ASSERT_EQ(fen_MvecDetectMulti2_Quat_setFromMvec8Real(&r, &id), FEN_OK);
  EXPECT_EQ(r.x, 0.0);
  EXPECT_EQ(r.w, 1.0);
  fen_Mvec8Real_setIdentity(&mirror);
  mirror.m[0] = -1;  // negative determinant
  mirror.m[1] = 0.3;
  ASSERT_EQ(fen_MvecDetectMulti2_Quat_setFromMvec8Real(&r, &mirror), FEN_OK);
  EXPECT_EQ(r.w, 1.0);
  EXPECT_EQ(fen_MvecDetectMulti2_Quat_trans(&r, nullptr, nullptr, 1, 2), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_MvecDetectMulti2_Quat_transF32(&r, nullptr, nullptr, 1, 2), FEN_ERROR_UNSUPPORTED);
}

// ---- The motion value ------------------------------------------------------------

TEST(Mvec, SlotsOfEveryDof) {
  fen_MvecDetectMulti2_Mvec m;
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, 5), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec_setIdentity(&m), FEN_ERROR_PARAM);
  for (int dof : {2, 6, 14, 24}) {
    SCOPED_TRACE(dof);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, dof), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_setIdentity(&m), FEN_OK);
    const fen_Mvec6F32 v = {0x9000, 0x200, 0x30000, -0x100, 0x7800, -0x50000};
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_set(&m, &v), FEN_OK);
    fen_Mvec6F32 g;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_get(&m, &g), FEN_OK);
    EXPECT_EQ(std::memcmp(&g, &v, sizeof g), 0);
    fen_Int32 x, y;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_trans(&m, &x, &y, 100, 50, 0, 0), FEN_OK);
    fen_Int32 wx, wy;
    fen_Mvec6F32_trans(&v, &wx, &wy, 100, 50);
    EXPECT_EQ(x, wx);
    EXPECT_EQ(y, wy);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_transF32(&m, &x, &y, 100 << 15, 50 << 15, 0, 0), FEN_OK);
    fen_MvecDetectMulti2_Mvec6F32_transF32(&v, &wx, &wy, 100 << 15, 50 << 15);
    EXPECT_EQ(x, wx);
    // Rays are brought to the image plane first; z is left.
    fen_Int32 z = 1234;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_trans3DF32(&m, &x, &y, &z, 200 << 15, 100 << 15, 0x10000), FEN_OK);
    EXPECT_EQ(x, wx);
    EXPECT_EQ(z, 1234);
    EXPECT_EQ(fen_MvecDetectMulti2_Mvec_trans3DF32(&m, &x, &y, &z, 1, 1, 0), FEN_ERROR_PARAM);
    fen_MvecDetectMulti2_Mvec inv, prod;
    inv = m;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_inv(&inv, &m), FEN_OK);
    prod = m;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_mult(&prod, &inv, &m), FEN_OK);
    EXPECT_NEAR(prod.payload.mvec6.a, 0x8000, 4);
    EXPECT_NEAR(prod.payload.mvec6.tx, 0, 0x100);
    // From a homography.
    fen_Mvec8Real h;
    fen_MvecDetectMulti2_Mvec6F32_toMvec8Real(&h, &v);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_convertFrom8Real(&m, &h), FEN_OK);
    EXPECT_EQ(std::memcmp(&m.payload.mvec6, &v, sizeof v), 0);
  }
  for (int dof : {8, 18}) {
    SCOPED_TRACE(dof);
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, dof), FEN_OK);
    Rng rng;
    const fen_Mvec8Real v = realOf(rng.projective());
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_set(&m, &v), FEN_OK);
    fen_Mvec8Real g;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_get(&m, &g), FEN_OK);
    EXPECT_EQ(std::memcmp(&g, &v, sizeof g), 0);
    fen_Int32 x, y, wx, wy;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_trans(&m, &x, &y, 100, 50, 0, 0), FEN_OK);
    fen_Mvec8Real_trans2D(&v, &wx, &wy, 100, 50);
    EXPECT_EQ(x, wx);
    EXPECT_EQ(y, wy);
    fen_Int32 z;
    ASSERT_EQ(fen_MvecDetectMulti2_Mvec_trans3DF32(&m, &x, &y, &z, 0x8000, 0x10000, 0x8000), FEN_OK);
    EXPECT_EQ(x, (fen_Int32)((v.m[0] + 2 * v.m[1] + v.m[2]) * 32768));
    EXPECT_EQ(z, (fen_Int32)((v.m[6] + 2 * v.m[7] + v.m[8]) * 32768));
  }
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, 3), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_setIdentity(&m), FEN_OK);
  const double q4[4] = {0.1, -0.2, 0.05, 0.9};
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_set(&m, q4), FEN_OK);
  double g4[4];
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_get(&m, g4), FEN_OK);
  EXPECT_EQ(std::memcmp(g4, q4, sizeof g4), 0);
  fen_Int32 x, y;
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec_trans(&m, &x, &y, 1, 2, 0, 0), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec_transF32(&m, &x, &y, 1, 2, 0, 0), FEN_ERROR_UNSUPPORTED);
  // Resolution changes copy a rotation unchanged.
  fen_MvecDetectMulti2_Mvec c;
  std::memset(&c, 0, sizeof c);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_output(&c, &m, 4, 10, 10), FEN_OK);
  EXPECT_EQ(std::memcmp(&c, &m, sizeof c), 0);
  std::memset(&c, 0, sizeof c);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_setBase(&c, &m, 3), FEN_OK);
  EXPECT_EQ(std::memcmp(&c, &m, sizeof c), 0);
  // Motions of different kinds do not compose.
  fen_MvecDetectMulti2_Mvec a6;
  fen_MvecDetectMulti2_Mvec_init(&a6, 6);
  EXPECT_EQ(fen_MvecDetectMulti2_Mvec_mult(&c, &m, &a6), FEN_ERROR_PARAM);
}

// The dispatching resolution changes reach the payload forms.
TEST(Mvec, ResolutionDispatch) {
  fen_MvecDetectMulti2_Mvec m, r;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, 6), FEN_OK);
  const fen_Mvec6F32 v = {0x9000, 0x200, 0x30000, -0x100, 0x7800, -0x50000};
  fen_MvecDetectMulti2_Mvec_set(&m, &v);
  r = m;
  fen_Mvec6F32 want;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_output(&r, &m, 3, 4, 5), FEN_OK);
  fen_MvecDetectMulti2_Mvec6F32_output(&want, &v, 3, 4, 5);
  EXPECT_EQ(std::memcmp(&r.payload.mvec6, &want, sizeof want), 0);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_changeOriginF32(&r, &m, 0x18000, 0x8000), FEN_OK);
  fen_MvecDetectMulti2_Mvec6F32_changeOrigin(&want, &v, 0x18000, 0x8000);
  EXPECT_EQ(std::memcmp(&r.payload.mvec6, &want, sizeof want), 0);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, 8), FEN_OK);
  Rng rng;
  const fen_Mvec8Real h = realOf(rng.projective());
  fen_MvecDetectMulti2_Mvec_set(&m, &h);
  r = m;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_changeOriginF32(&r, &m, 0x18000, 0x8000), FEN_OK);
  fen_Mvec8Real w8;
  fen_MvecDetectMulti2_Mvec8Real_changeOrigin(&w8, &h, 3.0, 1.0);
  EXPECT_EQ(std::memcmp(r.payload.mvec8.m, w8.m, sizeof w8.m), 0);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_upscale(&r, &m), FEN_OK);
  fen_MvecDetectMulti2_Mvec8Real_upscale(&w8, &h);
  EXPECT_EQ(std::memcmp(r.payload.mvec8.m, w8.m, sizeof w8.m), 0);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_shiftF32(&r, &m, 0x8000, 0), FEN_OK);
  EXPECT_DOUBLE_EQ(r.payload.mvec8.m[2], h.m[2] + h.m[8]);
}

// Lens functions: a pinhole camera (focal length 400, centre (160, 120))
// as the correction and its projection as the distortion turn a rotation
// into the homography K R K^-1 about the centre.
struct Pinhole {
  static fen_Result correct(void *, fen_Int32 *x, fen_Int32 *y, fen_Int32 *z, fen_Int32 x0, fen_Int32 y0, fen_Int32 w,
                            fen_Int32 h) {
    *x = x0 - (w / 2) * 0x8000;
    *y = y0 - (h / 2) * 0x8000;
    *z = 400 * 0x8000;
    return FEN_OK;
  }
  static fen_Result distort(void *, fen_Int32 *x, fen_Int32 *y, fen_Int32 X, fen_Int32 Y, fen_Int32 Z, fen_Int32 w,
                            fen_Int32 h) {
    *x = (fen_Int32)((double)X * 400 / Z * 0x8000) + (w / 2) * 0x8000;
    *y = (fen_Int32)((double)Y * 400 / Z * 0x8000) + (h / 2) * 0x8000;
    return FEN_OK;
  }
};

TEST(Mvec, LensAwareMappings) {
  fen_MvecDetectMulti2_Mvec m;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, 3), FEN_OK);
  const double q4[4] = {0.01, -0.02, 0.005, 1.0};
  fen_MvecDetectMulti2_Mvec_set(&m, q4);
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_setLensFunctions(&m, nullptr, Pinhole::correct, nullptr, Pinhole::distort),
            FEN_OK);
  const Mat3 R = rotation({q4[0], q4[1], q4[2], q4[3]});
  for (int px = 0; px < 320; px += 37)
    for (int py = 0; py < 240; py += 29) {
      const double X = px - 160, Y = py - 120;
      const double w = R[6] * X + R[7] * Y + R[8] * 400;
      const double ex = (R[0] * X + R[1] * Y + R[2] * 400) * 400 / w + 160;
      const double ey = (R[3] * X + R[4] * Y + R[5] * 400) * 400 / w + 120;
      fen_Int32 x, y;
      ASSERT_EQ(fen_MvecDetectMulti2_Mvec_trans(&m, &x, &y, px, py, 320, 240), FEN_OK);
      EXPECT_NEAR(x, ex, 1.0);
      EXPECT_NEAR(y, ey, 1.0);
      fen_Int32 qx, qy;
      ASSERT_EQ(fen_MvecDetectMulti2_Mvec_transF32(&m, &qx, &qy, px << 15, py << 15, 320, 240), FEN_OK);
      EXPECT_NEAR(qx / 32768.0, ex, 1e-3);
      EXPECT_NEAR(qy / 32768.0, ey, 1e-3);
      // The integer form is the Q15 form rounded.
      EXPECT_EQ(x, (qx + 0x4000) >> 15);
      EXPECT_EQ(y, (qy + 0x4000) >> 15);
    }
  // Without a distortion function the ray is divided by its z.
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_init(&m, 6), FEN_OK);
  const fen_Mvec6F32 v = {0x9000, 0x200, 0x30000, -0x100, 0x7800, -0x50000};
  fen_MvecDetectMulti2_Mvec_set(&m, &v);
  auto unit = [](void *, fen_Int32 *x, fen_Int32 *y, fen_Int32 *z, fen_Int32 x0, fen_Int32 y0, fen_Int32, fen_Int32) -> fen_Result {
    *x = x0;
    *y = y0;
    *z = 0x8000;
    return FEN_OK;
  };
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_setLensFunctions(&m, nullptr, unit, nullptr, nullptr), FEN_OK);
  fen_Int32 x, y, wx, wy;
  ASSERT_EQ(fen_MvecDetectMulti2_Mvec_trans(&m, &x, &y, 100, 50, 0, 0), FEN_OK);
  fen_Mvec6F32_trans(&v, &wx, &wy, 100, 50);
  EXPECT_NEAR(x, wx, 1);
  EXPECT_NEAR(y, wy, 1);
  // A lens function's code reaches the caller.
  auto failing = [](void *, fen_Int32 *, fen_Int32 *, fen_Int32 *, fen_Int32, fen_Int32, fen_Int32, fen_Int32) -> fen_Result {
    return FEN_ERROR_STATE;
  };
  fen_MvecDetectMulti2_Mvec_setLensFunctions(&m, nullptr, failing, nullptr, nullptr);
  EXPECT_TRUE(FEN_IS_ERROR(fen_MvecDetectMulti2_Mvec_trans(&m, &x, &y, 100, 50, 0, 0)));
}

}  // namespace
