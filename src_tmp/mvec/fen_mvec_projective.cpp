// fen_Mvec8F32 and fen_Mvec8Real: homographies, and camera rotations turned
// into homographies and back. All arithmetic in hardware binary64.
#include "fen_check.h"
#include "fen_raw_double.h"
#include "mvec/fen_mvec.h"
#include "mvec/fen_mvec_internal.h"

using namespace fen_mvec;

namespace {

const double kTiny = 1e-16;

// The mapping shared by both record types; m holds the nine elements as
// doubles, `scale` multiplies the constant column (32768 for Q15 points).
inline void project(const double *m, double x, double y, double scale, double *X, double *Y, double *W) {
  *X = (m[0] * x + m[1] * y) + m[2] * scale;
  *Y = (m[3] * x + m[4] * y) + m[5] * scale;
  *W = (m[6] * x + m[7] * y) + m[8] * scale;
}

template <typename Elem>
void toDoubles(const Elem *src, double *m) {
  for (int i = 0; i < 9; ++i) m[i] = (double)src[i];
}

void trans2D(const double *m, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y) {
  double X, Y, W;
  project(m, (double)x, (double)y, 1.0, &X, &Y, &W);
  *p_x = roundAway(X / W);
  *p_y = roundAway(Y / W);
}

void trans2DF32(const double *m, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y) {
  double X, Y, W;
  project(m, (double)x, (double)y, 32768.0, &X, &Y, &W);
  *p_x = roundAway(32768.0 * X / W);
  *p_y = roundAway(32768.0 * Y / W);
}

void trans2DReal(const double *m, double *p_x, double *p_y, double x, double y) {
  double X, Y, W;
  project(m, x, y, 1.0, &X, &Y, &W);
  *p_x = X / W;
  *p_y = Y / W;
}

// The adjugate of S, row-major (its last element is S0 S4 - S1 S3).
void adjugate(const double *S, double *adj) {
  adj[0] = S[4] * S[8] - S[5] * S[7];
  adj[1] = S[2] * S[7] - S[1] * S[8];
  adj[2] = S[1] * S[5] - S[2] * S[4];
  adj[3] = S[5] * S[6] - S[3] * S[8];
  adj[4] = S[0] * S[8] - S[2] * S[6];
  adj[5] = S[2] * S[3] - S[0] * S[5];
  adj[6] = S[3] * S[7] - S[4] * S[6];
  adj[7] = S[1] * S[6] - S[0] * S[7];
  adj[8] = S[0] * S[4] - S[1] * S[3];
}

void setIdentity(fen_Mvec8Real *p) {
  for (double &v : p->m) v = 0.0;
  for (double &v : p->angle) v = 0.0;
  p->m[0] = p->m[4] = p->m[8] = 1.0;
}

// The inverse into m; false (and the identity) when |det| < 1e-16.
bool inverseReal(fen_Mvec8Real *p_dst, const double *S_in) {
  double S[9], adj[9];
  for (int i = 0; i < 9; ++i) S[i] = S_in[i];
  adjugate(S, adj);
  const double det = adj[8] * S[8] + (S[2] * adj[6] + S[5] * adj[7]);
  if (fabs(det) < kTiny) {
    setIdentity(p_dst);
    return false;
  }
  const double t = 1.0 / det;
  for (int i = 0; i < 9; ++i) p_dst->m[i] = adj[i] * t;
  return true;
}

void scaleAll(double *m, double s) {
  for (int i = 0; i < 9; ++i) m[i] = m[i] * s;
}

}  // namespace

extern "C" {

fen_Result fen_Mvec8F32_setIdentity(fen_Mvec8F32 *p) {
  *p = fen_Mvec8F32{{0x8000, 0, 0, 0, 0x8000, 0, 0, 0, 0x8000}};
  return FEN_OK;
}

fen_Result fen_Mvec8F32_trans2D(const fen_Mvec8F32 *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y) {
  double m[9];
  toDoubles(p->m, m);
  trans2D(m, p_x, p_y, x, y);
  return FEN_OK;
}

fen_Result fen_Mvec8F32_trans2DF32(const fen_Mvec8F32 *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x,
                                   fen_Int32 y) {
  double m[9];
  toDoubles(p->m, m);
  trans2DF32(m, p_x, p_y, x, y);
  return FEN_OK;
}

fen_Result fen_Mvec8F32_trans2DReal(const fen_Mvec8F32 *p, double *p_x, double *p_y, double x, double y) {
  double m[9];
  toDoubles(p->m, m);
  trans2DReal(m, p_x, p_y, x, y);
  return FEN_OK;
}

fen_Result fen_Mvec8F32_inv(fen_Mvec8F32 *p_dst, const fen_Mvec8F32 *p_src) {
  const fen_Int32 *s = p_src->m;
  // The scaled adjugate is the inverse only when the whole matrix is
  // regular: its determinant is tested exactly on the integers.
  const __int128 g = (__int128)((fen_Int64)s[0] * s[4] - (fen_Int64)s[1] * s[3]);
  const __int128 det = g * s[8] + (__int128)((fen_Int64)s[3] * s[7] - (fen_Int64)s[4] * s[6]) * s[2] +
                       (__int128)((fen_Int64)s[1] * s[6] - (fen_Int64)s[0] * s[7]) * s[5];
  double S[9], adj[9];
  toDoubles(s, S);
  const double gd = S[0] * S[4] - S[1] * S[3];
  if (fabs(gd) < kTiny || det == 0) return FEN_ERROR;
  adjugate(S, adj);
  const double k = 32768.0 / gd;
  for (int i = 0; i < 8; ++i) p_dst->m[i] = roundAway(k * adj[i]);
  p_dst->m[8] = 0x8000;
  return FEN_OK;
}

fen_Result fen_Mvec8Real_setIdentity(fen_Mvec8Real *p) {
  FEN_REQUIRE(p != nullptr, FEN_ERROR_PARAM);
  setIdentity(p);
  return FEN_OK;
}

fen_Result fen_Mvec8Real_trans2D(const fen_Mvec8Real *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x, fen_Int32 y) {
  FEN_REQUIRE(p != nullptr && p_x != nullptr && p_y != nullptr, FEN_ERROR_PARAM);
  trans2D(p->m, p_x, p_y, x, y);
  return FEN_OK;
}

fen_Result fen_Mvec8Real_trans2DF32(const fen_Mvec8Real *p, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 x,
                                    fen_Int32 y) {
  FEN_REQUIRE(p != nullptr && p_x != nullptr && p_y != nullptr, FEN_ERROR_PARAM);
  trans2DF32(p->m, p_x, p_y, x, y);
  return FEN_OK;
}

fen_Result fen_Mvec8Real_trans2DReal(const fen_Mvec8Real *p, double *p_x, double *p_y, double x, double y) {
  FEN_REQUIRE(p != nullptr && p_x != nullptr && p_y != nullptr, FEN_ERROR_PARAM);
  trans2DReal(p->m, p_x, p_y, x, y);
  return FEN_OK;
}

fen_Result fen_Mvec8Real_trans3DReal(const fen_Mvec8Real *p, double *p_x, double *p_y, double *p_z, double x,
                                     double y, double z) {
  FEN_REQUIRE(p != nullptr && p_x != nullptr && p_y != nullptr && p_z != nullptr, FEN_ERROR_PARAM);
  const double *m = p->m;
  *p_x = m[0] * x + m[1] * y + m[2] * z;
  *p_y = m[3] * x + m[4] * y + m[5] * z;
  *p_z = m[6] * x + m[7] * y + m[8] * z;
  return FEN_OK;
}

fen_Result fen_Mvec8Real_inv(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src) {
  FEN_REQUIRE(p_dst != nullptr && p_src != nullptr, FEN_ERROR_PARAM);
  return inverseReal(p_dst, p_src->m) ? FEN_OK : FEN_ERROR;
}

fen_Result fen_Mvec8Real_mult(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src1, const fen_Mvec8Real *p_src2) {
  FEN_REQUIRE(p_dst != nullptr && p_src1 != nullptr && p_src2 != nullptr, FEN_ERROR_PARAM);
  multiply(p_dst->m, p_src1->m, p_src2->m);
  return FEN_OK;
}

fen_Result fen_Mvec8Real_normalize(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src) {
  FEN_REQUIRE(p_dst != nullptr && p_src != nullptr, FEN_ERROR_PARAM);
  const double *m = p_src->m;
  const double s = fen_RawDouble_sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]);
  const double inv = 1.0 / s;
  for (int i = 0; i < 9; ++i) p_dst->m[i] = m[i] * inv;
  return FEN_OK;
}

fen_Result fen_Mvec8Real_setRotationAngle(fen_Mvec8Real *p, fen_Int32 width, fen_Int32 height, fen_Int32 inverse,
                                          double yaw, double pitch, double roll, double view_angle) {
  FEN_REQUIRE(p != nullptr, FEN_ERROR_PARAM);
  double R[9];
  rotationFromAngles(R, inverse, yaw, pitch, roll);
  homographyOfRotation(p->m, R, cameraOf(width, height, view_angle));
  const double *m = p->m;
  scaleAll(p->m, 1.0 / fen_RawDouble_sqrt(m[0] * m[0] + m[4] * m[4] + m[8] * m[8]));
  return FEN_OK;
}

fen_Result fen_Mvec8Real_setRotationMatrix(fen_Mvec8Real *p, const fen_Mvec8Real *p_rot, fen_Int32 width,
                                           fen_Int32 height, fen_Int32 inverse, double view_angle) {
  FEN_REQUIRE(p != nullptr && p_rot != nullptr, FEN_ERROR_PARAM);
  double r[9];
  for (int i = 0; i < 9; ++i) r[i] = p_rot->m[i];  // so that p_rot == p is harmless
  homographyOfRotation(p->m, r, cameraOf(width, height, view_angle));
  // A singular matrix becomes the identity; the inversion's result is not used.
  if (inverse != 0) (void)inverseReal(p, p->m);
  const double *m = p->m;
  scaleAll(p->m, 1.0 / fen_RawDouble_sqrt(m[0] * m[0] + m[1] * m[1]));
  return FEN_OK;
}

fen_Result fen_Mvec8Real_estimateRotationMatrix(fen_Mvec8Real *p_rot, const fen_Mvec8Real *p, fen_Int32 width,
                                                fen_Int32 height, double view_angle) {
  FEN_REQUIRE(p_rot != nullptr && p != nullptr, FEN_ERROR_PARAM);
  const Camera k = cameraOf(width, height, view_angle);
  const double f = k.f, cx = k.cx, cy = k.cy;
  const double *m = p->m;
  double r[9];
  r[6] = m[6];
  r[7] = m[7];
  r[8] = (cy * m[7] + (m[8] + cx * m[6])) / f;
  const double o = f * r[8] - cx * m[6] - cy * m[7];
  r[0] = (m[0] - cx * m[6]) / f;
  r[1] = (m[1] - cx * m[7]) / f;
  r[2] = (cy * r[1] + (cx * r[0] + (m[2] - cx * o) / f)) / f;
  r[3] = (m[3] - cy * m[6]) / f;
  r[4] = (m[4] - cy * m[7]) / f;
  r[5] = (cy * r[4] + (cx * r[3] + (m[5] - cy * o) / f)) / f;
  const double s = 1.0 / fen_RawDouble_sqrt(r[8] * r[8] + (r[2] * r[2] + r[5] * r[5]));
  for (int i = 0; i < 9; ++i) p_rot->m[i] = r[i] * s;
  return FEN_OK;
}

fen_Result fen_Mvec8Real_estimateRotationAngle(double *p_yaw, double *p_pitch, double *p_roll,
                                               const fen_Mvec8Real *p, fen_Int32 width, fen_Int32 height,
                                               double view_angle) {
  FEN_REQUIRE(p_yaw != nullptr && p_pitch != nullptr && p_roll != nullptr && p != nullptr, FEN_ERROR_PARAM);
  const Camera k = cameraOf(width, height, view_angle);
  const double f = k.f, cx = k.cx, cy = k.cy;
  fen_Mvec8Real N;
  const fen_Result ret = inverseReal(&N, p->m) ? FEN_OK : FEN_ERROR;
  const double *n = N.m;
  const double x0 = n[2] + (n[0] * cx + n[1] * cy), y0 = n[5] + (n[3] * cx + n[4] * cy),
               w0 = n[8] + (n[6] * cx + n[7] * cy);
  const double x1 = n[2] + (n[0] * (cx + 1) + n[1] * cy), y1 = n[5] + (n[3] * (cx + 1) + n[4] * cy),
               w1 = n[8] + (n[6] * (cx + 1) + n[7] * cy);
  double yaw, pitch, roll, s;
  if (fabs(w0) < kTiny) {
    double q = y0 / fen_RawDouble_sqrt(x0 * x0 + y0 * y0 + w0 * w0);
    q = q < -1.0 ? -1.0 : q > 1.0 ? 1.0 : q;
    pitch = fen_RawDouble_asin(q);
    yaw = fen_RawDouble_atan2(-x0, w0);
    s = y0;
  } else {
    const double u = x0 / w0 - cx, v = y0 / w0 - cy;
    yaw = w0 > 0 ? fen_RawDouble_atan2(-u, f) : fen_RawDouble_atan2(u, -f);
    const double D = u * fen_RawDouble_sin(yaw) - f * fen_RawDouble_cos(yaw);
    pitch = fabs(D) >= kTiny ? fen_RawDouble_atan(v / -D) : fen_RawDouble_atan2(v, 0.0);
    s = v;
  }
  if (fabs(w1) < kTiny) {
    roll = s > y1 ? 1.5707963267948966 : -1.5707963267948966;
  } else {
    double R[9];
    rotationFromAngles(R, 0, yaw, pitch, 0.0);
    const double u1 = x1 / w1 - cx, v1 = y1 / w1 - cy;
    const double X = R[0] * u1 + R[1] * v1 + R[2] * f, Y = R[3] * u1 + R[4] * v1 + R[5] * f;
    roll = w1 > 0 ? fen_RawDouble_atan2(-Y, X) : fen_RawDouble_atan2(Y, -X);
  }
  *p_yaw = yaw;
  *p_pitch = pitch;
  *p_roll = roll;
  return ret;
}

fen_Result fen_Ravurezu2_Util_Mvec8Real_changeOrigin(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src, double cx,
                                                     double cy) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real center_mvec, center_inv_mvec;
  FEN_CHECK(ret, fen_Mvec8Real_setIdentity(&center_mvec), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_setIdentity(&center_inv_mvec), L_EXIT);
  center_mvec.m[2] = cx;
  center_mvec.m[5] = cy;
  center_inv_mvec.m[2] = -cx;
  center_inv_mvec.m[5] = -cy;
  FEN_CHECK(ret, fen_Mvec8Real_mult(p_dst, p_src, &center_mvec), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_mult(p_dst, &center_inv_mvec, p_dst), L_EXIT);
L_EXIT:
  return ret;
}

}  // extern "C"
