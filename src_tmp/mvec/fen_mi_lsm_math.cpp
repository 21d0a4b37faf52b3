#include "fen_mi_lsm_math.h"

#include "fen_bits.h"
#include "fen_raw_double.h"

namespace {

#include "fen_mi_lsm_tables.inc"

// Q25 angles: 2 pi, pi and pi / 2 rounded, and the Q15 right angle 51472
// moved to Q25.
constexpr fen_Int64 kTwoPiQ25 = 210828714;
constexpr fen_Int64 kPiQ25 = 105414357;
constexpr fen_Int64 kHalfPiQ25 = 52707179;
constexpr fen_Int64 kRightAngleQ25 = 52707328;

constexpr fen_Int32 kPiQ15 = 102944;
constexpr fen_Int32 kHalfPiQ15 = 51472;

// Sine of a Q25 angle in Q15: a table step of 2^-8 rad with a first-order
// correction whose slope (the cosine) is read a quarter period further on.
fen_Int32 sinQ25(fen_Int64 x) {
  x %= kTwoPiQ25;
  if (x < 0) x += kTwoPiQ25;
  bool negative = x > kPiQ25;
  fen_Int32 t = (fen_Int32)(negative ? kTwoPiQ25 - x : x);
  if (t > kHalfPiQ25) t = (fen_Int32)(kPiQ25 - t);
  fen_Int32 v = kSinTable[t >> 17] + ((kSinTable[(t + kHalfPiQ25) >> 17] * ((t >> 10) & 127)) >> 15);
  fen_Int32 r = v < 0x100010 ? (v + 16) >> 5 : 0x8000;
  return negative ? -r : r;
}

// A double result in Q15, rounded half away from zero; saturated to
// +-0x7FFFFFFF, and -0x80000000 for minus infinity and NaN.
fen_Int32 toQ15(double v) {
  v *= 32768;
  if (!(v == v) || v <= -2147483648.0) return (fen_Int32)0x80000000u;
  if (v >= 2147483647.0) return 0x7FFFFFFF;
  if (v <= -2147483647.0) return -0x7FFFFFFF;
  return (fen_Int32)(v >= 0 ? v + 0.5 : v - 0.5);
}

// Linear interpolation between table entries i and i + 1 at f / 2^shift.
inline fen_Int32 lerp(const fen_Int32 *table, fen_Int32 i, fen_Int32 f, int shift) {
  return (table[i] * ((1 << shift) - f) + table[i + 1] * f) >> shift;
}

// Tangent of a reduced, non-negative angle (at most 51472).
fen_Int32 tanReduced(fen_Int32 x) {
  if (x <= 44917) return lerp(kTanTable, x >> 7, x & 127, 7);
  return toQ15(fen_RawDouble_tan(x * (1.0 / 32768)));
}

// Odd symmetry without overflow: the most negative value maps to the
// largest positive one.
inline fen_Int32 negateSafely(fen_Int32 a) { return a == (fen_Int32)0x80000000u ? 0x7FFFFFFF : -a; }

// r in Q15: 1 + r/2 + 3r^2/8 (arithmetic shifts).
inline fen_Int32 seriesShort(fen_Int32 r) {
  fen_Int64 h = (3 * (fen_Int64)r + 0x20000) >> 3;
  return (fen_Int32)(((h * r) >> 15) + 0x8000);
}

// r in Q15: 1 + r/2 + 3r^2/8 + 5r^3/16 + 35r^4/128 + 63r^5/128 by Horner's
// scheme with arithmetic shifts.
inline fen_Int32 seriesLong(fen_Int32 r) {
  fen_Int64 h = (63 * (fen_Int64)r + 0x118000) >> 7;
  h = (0x28000 + ((h * r) >> 11)) >> 4;
  h = (((h * r) >> 12) + 0x18000) >> 3;
  h = (((h * r) >> 14) + 0x8000) >> 1;
  return (fen_Int32)(((h * r) >> 15) + 0x8000);
}

inline fen_Uint32 bitLength(fen_Uint32 v) { return v == 0 ? 0 : 32 - (fen_Uint32)__builtin_clz(v); }

// The residual 0x8000 - (a y^2 in Q15) as a signed Q15 value.
inline fen_Int32 residual(fen_Uint32 ay2) { return (fen_Int32)(0x8000u - ay2); }

}  // namespace

extern "C" {

fen_Int32 fen_mi_lsm_sin(fen_Int32 a) { return sinQ25((fen_Int64)a * 1024); }

void fen_mi_lsm_sincos(fen_Int32 *sin_out, fen_Int32 *cos_out, fen_Int32 a) {
  if (sin_out != nullptr) *sin_out = sinQ25((fen_Int64)a * 1024);
  if (cos_out != nullptr) *cos_out = sinQ25((fen_Int64)a * 1024 + kRightAngleQ25);
}

fen_Int32 fen_mi_lsm_tan(fen_Int32 a) {
  if (a < 0) return negateSafely(fen_mi_lsm_tan(negateSafely(a)));
  fen_Int32 x = a;
  if (a >= 51471) x = (fen_Int32)(a - ((fen_Int64)a + kHalfPiQ15) / kPiQ15 * kPiQ15);
  // The reduced angle lies in [-51472, 51471]; a negative one is served by
  // odd symmetry without reducing again.
  return x < 0 ? -tanReduced(-x) : tanReduced(x);
}

fen_Int32 fen_mi_lsm_tanh(fen_Int32 a) {
  if (a < 0) return -fen_mi_lsm_tanh(negateSafely(a));
  if (a < 131072) return lerp(kTanhTable, a >> 9, a & 511, 9);
  return toQ15(fen_RawDouble_tanh(a * (1.0 / 32768)));
}

fen_Int32 fen_mi_lsm_asin(fen_Int32 a) {
  if (a < 0) return -fen_mi_lsm_asin(negateSafely(a));
  if (a < 32000) return lerp(kAsinCoarseTable, a >> 7, a & 127, 7);
  if (a < 32750) return lerp(kAsinFineTable, (a - 32000) >> 3, (a - 32000) & 7, 3);
  if (a <= 32768) return kAsinEndTable[a - 32750];
  return kHalfPiQ15;
}

fen_Int32 fen_mi_lsm_atan2(fen_Int32 y, fen_Int32 x) {
  if (x < 0) {
    // Mirror into the right half-plane; -x of the most negative value is
    // taken as the largest positive one (the scaling halves it anyway).
    fen_Int32 mirrored = fen_mi_lsm_atan2(y, negateSafely(x));
    return y >= 0 ? kPiQ15 - mirrored : -kPiQ15 - mirrored;
  }
  fen_Int64 p = y < 0 ? -(fen_Int64)y : y;
  fen_Int64 xs = x;
  while (xs >= 32768 || p >= 32768) {
    xs >>= 1;
    p >>= 1;
  }
  if (p == 0) return 0;
  if (xs == 0) return y < 0 ? -kHalfPiQ15 : kHalfPiQ15;

  // Start from atan(p/x) ~ pi/4 - (pi/4)(x - p)/(x + p), then three Newton
  // steps on tan(theta) = p / x weighted by cos^2.
  fen_Int32 q = (fen_Int32)(((xs - p) << 15) / (xs + p));
  fen_Int64 theta = 25736 - (((fen_Int64)q * 25736) >> 15);
  for (int step = 0; step < 3; ++step) {
    fen_Int64 c = sinQ25((theta + kHalfPiQ15) * 1024);
    fen_Int64 t = fen_mi_lsm_tan((fen_Int32)theta);
    fen_Int64 e = p * 32768 - t * xs;
    e = (e * c) >> 15;
    e = (e * c) >> 15;
    theta += e / xs;
  }
  return (fen_Int32)(y < 0 ? -theta : theta);
}

fen_Int32 fen_mi_lsm_log(fen_Int32 a) {
  if (a >= 256 && a < 256 + 1277 * 128) return lerp(kLogTable, a >> 7, a & 127, 7);
  return toQ15(fen_RawDouble_log(a * (1.0 / 32768)));
}

fen_Uint32 fen_mi_lsm_sqrt(fen_Uint32 a) { return fen_floorSqrt(a); }

fen_Uint32 fen_mi_lsm_invsqrt(fen_Uint32 a) {
  fen_Uint32 c = a <= 1 ? 1 : bitLength(a);
  fen_Uint32 d = (fen_Uint32)kInvSqrtSeedTable[c];
  if (a > 32768) {
    fen_Uint32 s = c + bitLength(d);
    fen_Uint32 as = a >> (s - 31);
    fen_Uint32 k = 46 - s;
    fen_Int32 r = residual((((as * d) >> k) * d) >> 15);
    fen_Uint32 y1 = ((fen_Uint32)seriesShort(r) * d) >> 15;
    fen_Int32 r2 = residual((((y1 * as) >> k) * y1) >> 15);
    return ((fen_Uint32)seriesLong(r2) * y1) >> 15;
  }
  if (a >= 257) {
    fen_Int32 r = residual((((d * a) >> 15) * d) >> 15);
    fen_Uint32 y1 = (fen_Uint32)seriesShort(r) * (d >> 5);
    fen_Uint32 t = y1 >> 10;
    fen_Int32 r2 = residual((((t * a) >> 15) * t) >> 15);
    return ((fen_Uint32)seriesLong(r2) * (y1 >> 15)) >> 10;
  }
  fen_Int32 r = residual(((((d >> 5) * a) >> 10) * d) >> 15);
  fen_Uint32 y1 = (fen_Uint32)seriesShort(r) * (d >> 10);
  fen_Int32 r2 = residual(((((y1 >> 10) * a) >> 10) * (y1 >> 5)) >> 15);
  return ((fen_Uint32)seriesLong(r2) * (y1 >> 15)) >> 5;
}

}  // extern "C"
