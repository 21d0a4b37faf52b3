#include "fen_raw_double.h"

#include <string.h>

namespace {

constexpr fen_Uint64 kSignBit = 0x8000000000000000ULL;
constexpr fen_Uint64 kFracMask = 0x000FFFFFFFFFFFFFULL;
constexpr double kPi = FEN_RAW_DOUBLE_PI;
constexpr double kHalfPi = 1.5707963267948966;
constexpr double kQuarterPi = 0.7853981633974483;
constexpr double kTwoPi = 6.283185307179586;
constexpr double kLog2E = 1.4426950408889634;
constexpr double kLn2 = 0.6931471805599453;
constexpr double kTwoLog2E = 2.8853900817779268;

inline fen_Uint64 bitsOf(double x) {
  fen_Uint64 b;
  memcpy(&b, &x, sizeof(b));
  return b;
}
inline double fromBits(fen_Uint64 b) {
  double x;
  memcpy(&x, &b, sizeof(x));
  return x;
}
inline fen_Int32 expField(fen_Uint64 b) { return (fen_Int32)((b >> 52) & 0x7FF); }
inline double absOf(double x) { return fromBits(bitsOf(x) & ~kSignBit); }
inline bool isNaN(double x) { return x != x; }

// Horner's scheme, highest power first, each step rounded separately.
template <size_t N>
double horner(const double (&c)[N], double x) {
  double p = c[0];
  for (size_t i = 1; i < N; ++i) p = p * x + c[i];
  return p;
}

constexpr double kExp2Coefs[] = {
    1.0006697217452461e-08, 9.433920362359275e-08, 1.3318412101751585e-06, 1.5243996624121435e-05,
    0.00015404004101871477, 0.0013333541706066724, 0.00961812946262613,    0.05550410862015973,
    0.24022650696198009,    0.6931471805598729,    1.0000000000000002};

constexpr double kLog2Coefs[] = {0.2136777781712274, 0.22091114554609512, 0.2623344309522164,
                                 0.3205985333399848, 0.41219858585711044, 0.5770780163454408,
                                 0.9617966939259899, 2.8853900817779268};

constexpr double kCosCoefs[] = {-1.5119893746599977e-16, 4.776872981008344e-14, -1.1470670199182995e-11,
                                2.087675566742367e-09,   -2.7557319209666754e-07, 2.4801587301492746e-05,
                                -0.001388888888888853,   0.04166666666666666,    -0.5};

constexpr double kAtanCoefs[] = {
    -1.4296106976230644e-05, 0.00016434320345232596, -0.0008972802727697887, 0.0031126159637883295,
    -0.007764818061546401,   0.015008370685651312,   -0.023774517687559032,  0.03243006170557842,
    -0.039914685169369954,   0.04625375758514148,    -0.05221133894328429,   0.05872109106447547,
    -0.0666472335167253,     0.07692027114124143,    -0.09090879156425137,   0.11111108844676319,
    -0.14285714170762942,    0.1999999999642143,     -0.3333333333327423,    0.9999999999999961};

// ceil for up (floor otherwise): the mask of the fraction bits below the
// integer part is added for values rounding away from zero, then cleared.
double roundToInteger(double x, bool up) {
  fen_Uint64 b = bitsOf(x);
  fen_Int32 e = expField(b) - 1023;
  if (e > 51) return x;
  bool negative = (b & kSignBit) != 0;
  if (e < 0) {
    if (up && x > 0 && x < 1) return 1.0;
    if (!up && x < 0 && x > -1) return -1.0;
    return fromBits(b & kSignBit);
  }
  fen_Uint64 mask = kFracMask >> e;
  if (up != negative) b += mask;
  return fromBits(b & ~mask);
}

// 2 atan2(x, 1 + sqrt(1 - x^2)): the half-angle form the arcsine and the
// arccosine share.
double halfAngleAtan2(double x) {
  return 2 * fen_RawDouble_atan2(x, fen_RawDouble_exp2(fen_RawDouble_log2(1 - x * x) * 0.5) + 1);
}

}  // namespace

extern "C" {

double fen_RawDouble_ceil(double x) { return roundToInteger(x, true); }

double fen_RawDouble_floor(double x) { return roundToInteger(x, false); }

double fen_RawDouble_round(double x) {
  return x >= 0 ? fen_RawDouble_floor(x + 0.5) : fen_RawDouble_ceil(x - 0.5);
}

double fen_RawDouble_exp2(double x) {
  if (isNaN(x)) return x;
  if (x <= -1074 || x >= 1024) {
    if (x <= -1075) return 0.0;
    return x >= 0 ? fromBits(0x7FF0000000000000ULL) : fromBits(1);
  }
  fen_Int32 n = (fen_Int32)x;
  if (n > x) n -= 1;
  double s = n >= -1022 ? fromBits((fen_Uint64)(n + 1023) << 52) : fromBits(1ULL << (n + 1074));
  if (x == n) return s;
  return horner(kExp2Coefs, x - n) * s;
}

double fen_RawDouble_log2(double x) {
  fen_Uint64 b = bitsOf(x);
  if (expField(b) == 2047) return (b & kSignBit) != 0 ? fromBits(b | 0x0008000000000000ULL) : x;
  if ((b & ~kSignBit) == 0) return fromBits(0xFFF0000000000000ULL);
  if ((b & kSignBit) != 0) return fromBits(0xFFF8000000000000ULL);
  fen_Int32 e = expField(b) - 1023;
  fen_Uint64 frac = b & kFracMask;
  if (expField(b) == 0) {
    int shift = __builtin_clzll(frac) - 11;
    frac = (frac << shift) & kFracMask;
    e = -1022 - shift;
  }
  fen_Uint64 mb = frac | (1023ULL << 52);
  if (mb >= 0x3FF6A09E667F3BCDULL) {
    e += 1;
    mb = frac | (1022ULL << 52);
  }
  double m = fromBits(mb);
  double z = (m - 1) / (m + 1);
  return z * horner(kLog2Coefs, z * z) + e;
}

double fen_RawDouble_exp(double x) { return fen_RawDouble_exp2(x * kLog2E); }

double fen_RawDouble_log(double x) { return fen_RawDouble_log2(x) * kLn2; }

double fen_RawDouble_incomplete_pow(double a, double x) {
  return fen_RawDouble_exp2(fen_RawDouble_log2(a) * x);
}

double fen_RawDouble_sqrt(double x) { return fen_RawDouble_exp2(fen_RawDouble_log2(x) * 0.5); }

double fen_RawDouble_cbrt(double x) {
  if (x < 0) return -fen_RawDouble_exp2(fen_RawDouble_log2(-x) / 3);
  return fen_RawDouble_exp2(fen_RawDouble_log2(x) / 3);
}

double fen_RawDouble_hypot(double a, double b) {
  double aa = absOf(a), ab = absOf(b);
  const double inf = fromBits(0x7FF0000000000000ULL);
  if (aa == inf || ab == inf) return inf;
  if (a == 0 && b == 0) return 0.0;
  double r = aa < ab ? a / b : b / a;
  double m = aa < ab ? ab : aa;
  return m * fen_RawDouble_exp2(fen_RawDouble_log2(r * r + 1) * 0.5);
}

double fen_RawDouble_ulp(double x) {
  fen_Uint64 b = bitsOf(x);
  fen_Int32 e = expField(b);
  if (e == 2047) return absOf(x);
  if (e == 0) return fromBits(1);
  if (e <= 52) return fromBits(1ULL << (e - 1));
  return fromBits((fen_Uint64)(e - 52) << 52);
}

double fen_RawDouble_cos(double x) {
  if (expField(bitsOf(x)) == 2047) return fromBits(0x7FF8000000000000ULL);
  x = absOf(x);
  while (x > kPi) {
    double k = fen_RawDouble_ceil((x - kPi) / kTwoPi);
    x = absOf(x + k * -kTwoPi);
  }
  double y = x, sign = 1;
  if (x > kHalfPi) {
    y = kPi - x;
    sign = -1;
  }
  double z = y * y;
  return sign * (z * horner(kCosCoefs, z) + 1);
}

double fen_RawDouble_sin(double x) { return fen_RawDouble_cos(x - kHalfPi); }

double fen_RawDouble_tan(double x) { return fen_RawDouble_cos(x - kHalfPi) / fen_RawDouble_cos(x); }

double fen_RawDouble_atan(double x) {
  double b = absOf(x) <= 1 ? x : -1 / x;
  double r = b * horner(kAtanCoefs, b * b);
  if (absOf(x) > 1) r += (bitsOf(x) & kSignBit) == 0 ? kHalfPi : -kHalfPi;
  return r;
}

double fen_RawDouble_atan2(double y, double x) {
  double c;
  if (x == 0 && y == 0) {
    c = 0;
  } else {
    double ax = absOf(x), ay = absOf(y);
    if (ax == ay) c = kQuarterPi;
    else if (ax < ay) c = kHalfPi - fen_RawDouble_atan(ax / ay);
    else c = fen_RawDouble_atan(ay / ax);
  }
  if ((bitsOf(x) & kSignBit) != 0) c = kPi - c;
  return (bitsOf(y) & kSignBit) != 0 ? -c : c;
}

double fen_RawDouble_asin(double x) { return halfAngleAtan2(x); }

double fen_RawDouble_acos(double x) { return kHalfPi - halfAngleAtan2(x); }

double fen_RawDouble_sinh(double x) {
  double y = x * kLog2E;
  return fen_RawDouble_exp2(y - 1) - fen_RawDouble_exp2(-1 - y);
}

double fen_RawDouble_cosh(double x) {
  double y = x * kLog2E;
  return fen_RawDouble_exp2(y - 1) + fen_RawDouble_exp2(-1 - y);
}

double fen_RawDouble_tanh(double x) {
  double t = fen_RawDouble_exp2(x * kTwoLog2E);
  // (inf - 1) / (inf + 1) would be NaN where the limit is 1.
  if (t == fromBits(0x7FF0000000000000ULL)) return 1.0;
  return (t - 1) / (t + 1);
}

}  // extern "C"
