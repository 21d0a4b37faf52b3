// Quaternion arithmetic of the motion modules (internal).
//
// A quaternion is four doubles x, y, z, w (w the scalar part; identity
// 0, 0, 0, 1). Products are Hamilton products with the terms in the order
// written below, so every module that composes rotations gets the same bits.
#pragma once

#include "core/fen_raw_double.h"
#include "core/fen_types.h"

typedef struct fen_MSQuaternion {
  double x, y, z, w;
} fen_MSQuaternion;

namespace fen_ms {

inline fen_MSQuaternion quatIdentity() { return fen_MSQuaternion{0.0, 0.0, 0.0, 1.0}; }

// a ⊗ b: applied to a vector, b acts first.
inline fen_MSQuaternion quatMult(const fen_MSQuaternion &a, const fen_MSQuaternion &b) {
  fen_MSQuaternion r;
  r.x = a.w * b.x + a.x * b.w + a.y * b.z - a.z * b.y;
  r.y = a.w * b.y - a.x * b.z + a.y * b.w + a.z * b.x;
  r.z = a.w * b.z + a.x * b.y - a.y * b.x + a.z * b.w;
  r.w = a.w * b.w - a.x * b.x - a.y * b.y - a.z * b.z;
  return r;
}

inline fen_MSQuaternion quatConj(const fen_MSQuaternion &q) { return fen_MSQuaternion{-q.x, -q.y, -q.z, q.w}; }

// The unit quaternion a rotation matrix is built from: q divided by its
// norm n when w > 0, by -n otherwise (so w >= 0); the identity when
// n <= 1e-8.
inline fen_MSQuaternion quatNormalizeForMatrix(const fen_MSQuaternion &q) {
  const double n = fen_RawDouble_sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
  if (!(n > 1e-8)) return quatIdentity();
  const double d = q.w > 0 ? n : -n;
  return fen_MSQuaternion{q.x / d, q.y / d, q.z / d, q.w / d};
}

// The arcsine of x clamped to [-1, 1]: a sine made of rounded values can
// exceed 1 by an ulp, and an arcsine outside [-1, 1] is NaN.
inline double asinClamped(double x) { return fen_RawDouble_asin(x > 1.0 ? 1.0 : x < -1.0 ? -1.0 : x); }

// The rotation vector (axis times angle, the angle at most pi) of the unit
// quaternion q: q is taken with w >= 0 (q and -q are one rotation), then
// with s = sqrt(1 - w^2), v = 2 asin(s) (x, y, z) / s, and 0 when
// 1 - w^2 <= 0. The arcsine is clamped, so a quaternion a rounding off unit
// length gives a finite angle.
inline void quatToRotationVector(const fen_MSQuaternion &q0, double v[3]) {
  const fen_MSQuaternion q = q0.w < 0 ? fen_MSQuaternion{-q0.x, -q0.y, -q0.z, -q0.w} : q0;
  const double c = 1.0 - q.w * q.w;
  if (!(c > 0)) {
    v[0] = v[1] = v[2] = 0.0;
    return;
  }
  const double s = fen_RawDouble_sqrt(c);
  const double t = 2.0 * asinClamped(s);
  v[0] = t * q.x / s;
  v[1] = t * q.y / s;
  v[2] = t * q.z / s;
}

// The rotation of vector p by q: q ⊗ (p, 0) ⊗ conj(q).
inline void quatRotate(const fen_MSQuaternion &q, const double p[3], double out[3]) {
  const fen_MSQuaternion r = quatMult(quatMult(q, fen_MSQuaternion{p[0], p[1], p[2], 0.0}), quatConj(q));
  out[0] = r.x;
  out[1] = r.y;
  out[2] = r.z;
}

}  // namespace fen_ms
