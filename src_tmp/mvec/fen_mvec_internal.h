// Helpers shared by the motion models and solvers (internal linkage only).
#pragma once

#include <math.h>

#include "fen_double.h"
#include "fen_raw_double.h"
#include "fen_types.h"

namespace fen_mvec {

// Two's-complement 32-bit arithmetic with wrap-around, written on unsigned
// values so that overflow is defined.
inline fen_Int32 wadd(fen_Int32 a, fen_Int32 b) { return (fen_Int32)((fen_Uint32)a + (fen_Uint32)b); }
inline fen_Int32 wsub(fen_Int32 a, fen_Int32 b) { return (fen_Int32)((fen_Uint32)a - (fen_Uint32)b); }
inline fen_Int32 wmul(fen_Int32 a, fen_Int32 b) { return (fen_Int32)((fen_Uint32)a * (fen_Uint32)b); }
inline fen_Int32 wneg(fen_Int32 a) { return (fen_Int32)(0u - (fen_Uint32)a); }
inline fen_Int32 wshl(fen_Int32 a, int n) { return (fen_Int32)((fen_Uint32)a << n); }
// Arithmetic right shift (rounds toward minus infinity).
inline fen_Int32 sar(fen_Int32 a, int n) { return a >> n; }
// Division truncating toward zero; 0 for a zero divisor, wrap for INT_MIN / -1.
inline fen_Int32 wdiv(fen_Int32 a, fen_Int32 b) { return b == 0 ? 0 : (fen_Int32)(fen_Int64)((fen_Int64)a / b); }

// binary64 to signed 32-bit by truncation, saturating outside the range;
// NaN gives 0 (an unchecked projective mapping may meet W = 0).
inline fen_Int32 toInt32(double v) {
  if (!(v == v)) return 0;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483648.0) return (fen_Int32)0x80000000u;
  return (fen_Int32)v;
}
// Half away from zero: v + 0.5 for v >= 0, v - 0.5 otherwise, then truncated.
inline fen_Int32 roundAway(double v) { return toInt32(v >= 0 ? v + 0.5 : v - 0.5); }

// fen_Double shorthands.
inline fen_Double dAdd(fen_Double a, fen_Double b) { return fen_Double_add(a, b); }
inline fen_Double dSub(fen_Double a, fen_Double b) { return fen_Double_sub(a, b); }
inline fen_Double dMul(fen_Double a, fen_Double b) { return fen_Double_mul(a, b); }
inline fen_Double dDiv(fen_Double a, fen_Double b) { return fen_Double_div(a, b); }
inline fen_Double dNeg(fen_Double a) { return a ^ 0x8000000000000000ull; }
inline fen_Double dInt(fen_Int32 v) { return fen_Int32ToDouble(v); }
// Either zero pattern.
inline bool dIsZero(fen_Double a) { return (a & 0x7FFFFFFFFFFFFFFFull) == 0; }


// Camera rotations as homographies: the camera model shared by the motion
// records and the image-alignment tracker.
constexpr double kCameraPi = 3.141592653589793;

// out = A B (3 x 3, row-major); out may be A or B.
inline void multiply(double *out, const double *A, const double *B) {
  double r[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) r[3 * i + j] = (A[3 * i] * B[j] + A[3 * i + 1] * B[3 + j]) + A[3 * i + 2] * B[6 + j];
  for (int i = 0; i < 9; ++i) out[i] = r[i];
}

// The pinhole camera of an image: focal length for the diagonal view angle
// (degrees) and the centre (width / 2, height / 2).
struct Camera {
  double f, cx, cy;
};

inline Camera cameraOf(fen_Int32 width, fen_Int32 height, double view_angle) {
  // The squared diagonal is formed in 64 bits so that no image size wraps.
  const fen_Int64 diag2 = (fen_Int64)width * width + (fen_Int64)height * height;
  Camera c;
  c.f = (fen_RawDouble_sqrt((double)diag2) * 0.5) / fen_RawDouble_tan(view_angle * kCameraPi / 180.0 * 0.5);
  c.cx = width * 0.5;
  c.cy = height * 0.5;
  return c;
}

// R = Rz(roll) Rx(pitch) Ry(yaw), or its transpose Ry(-yaw) Rx(-pitch) Rz(-roll).
inline void rotationFromAngles(double *R, fen_Int32 inverse, double yaw, double pitch, double roll) {
  auto ry = [](double *m, double t) {
    const double c = fen_RawDouble_cos(t), s = fen_RawDouble_sin(t);
    const double v[9] = {c, 0, s, 0, 1, 0, -s, 0, c};
    for (int i = 0; i < 9; ++i) m[i] = v[i];
  };
  auto rx = [](double *m, double t) {
    const double c = fen_RawDouble_cos(t), s = fen_RawDouble_sin(t);
    const double v[9] = {1, 0, 0, 0, c, -s, 0, s, c};
    for (int i = 0; i < 9; ++i) m[i] = v[i];
  };
  auto rz = [](double *m, double t) {
    const double c = fen_RawDouble_cos(t), s = fen_RawDouble_sin(t);
    const double v[9] = {c, -s, 0, s, c, 0, 0, 0, 1};
    for (int i = 0; i < 9; ++i) m[i] = v[i];
  };
  double Y[9], X[9], Z[9];
  if (inverse == 0) {
    rz(Z, roll), rx(X, pitch), ry(Y, yaw);
    multiply(R, Z, X);
    multiply(R, R, Y);
  } else {
    ry(Y, -yaw), rx(X, -pitch), rz(Z, -roll);
    multiply(R, Y, X);
    multiply(R, R, Z);
  }
}

// f K R K^-1 into m.
inline void homographyOfRotation(double *m, const double *r, const Camera &k) {
  const double f = k.f, cx = k.cx, cy = k.cy;
  const double A = f * r[8] - cx * r[6] - cy * r[7];
  m[0] = f * r[0] + cx * r[6];
  m[1] = f * r[1] + cx * r[7];
  m[2] = f * (f * r[2] - cx * r[0] - cy * r[1]) + cx * A;
  m[3] = cy * r[6] + f * r[3];
  m[4] = cy * r[7] + f * r[4];
  m[5] = cy * A + f * (f * r[5] - cx * r[3] - cy * r[4]);
  m[6] = r[6];
  m[7] = r[7];
  m[8] = A;
}

}  // namespace fen_mvec
