// Elementary functions on fen_Double, built only from its arithmetic.
#include "fen_double.h"

namespace {

constexpr fen_Double kSignBit = 0x8000000000000000ULL;
constexpr fen_Double kZero = 0;
constexpr fen_Double kOne = 0x3FF0000000000000ULL;
constexpr fen_Double kTwo = 0x4000000000000000ULL;
constexpr fen_Double kPi = 0x400921FB54442D18ULL;
constexpr fen_Double kHalfPi = 0x3FF921FB54442D18ULL;
constexpr fen_Double kThreeHalfPi = 0x4012D97C7F3321D2ULL;
constexpr fen_Double kTwoPi = 0x401921FB54442D18ULL;
constexpr fen_Double kE = 0x4005BF0A8B145769ULL;
constexpr fen_Double k708 = 0x4086200000000000ULL;
constexpr fen_Double k710 = 0x4086300000000000ULL;
constexpr fen_Double kNegInfinity = 0xFFF0000000000000ULL;
constexpr fen_Double kInfinity = 0x7FF0000000000000ULL;
constexpr fen_Double kNaN = 0x7FF0000000000001ULL;

// pi * 2^k: the pattern of pi with the exponent field raised by k.
constexpr fen_Double piTimes2Pow(int k) { return kPi + ((fen_Double)k << 52); }

inline bool isNegative(fen_Double x) { return (x & kSignBit) != 0; }
inline bool lt(fen_Double a, fen_Double b) { return fen_Double_isLessThan(a, b) == FEN_TRUE; }
inline fen_Double add(fen_Double a, fen_Double b) { return fen_Double_add(a, b); }
inline fen_Double sub(fen_Double a, fen_Double b) { return fen_Double_sub(a, b); }
inline fen_Double mul(fen_Double a, fen_Double b) { return fen_Double_mul(a, b); }
inline fen_Double div(fen_Double a, fen_Double b) { return fen_Double_div(a, b); }
inline fen_Double num(fen_Int32 i) { return fen_Int32ToDouble(i); }

// x / 2 by its exponent field: +0 below field 1, the NaN pattern above 2046.
fen_Double half(fen_Double x) {
  fen_Int32 e = (fen_Int32)((x >> 52) & 0x7FF) - 1;
  if (e < 1) return kZero;
  if (e > 2046) return (x & kSignBit) | kNaN;
  return (x & ~(0x7FFULL << 52)) | ((fen_Double)e << 52);
}

}  // namespace

extern "C" {

fen_Double fen_Double_sqrt(fen_Double a) {
  if (isNegative(a)) return kNegInfinity;
  if (a == kZero) return kZero;
  fen_Int32 e = (fen_Int32)(a >> 52);
  fen_Double x = (a & 0x000FFFFFFFFFFFFFULL) | ((fen_Double)((e + 1023) / 2) << 52);
  fen_Double y = x;
  for (int round = 0; round < 16; ++round) {
    y = add(half(x), div(a, mul(kTwo, x)));
    if (y == x) break;
    x = y;
  }
  return y;
}

fen_Double fen_Double_cos(fen_Double a) {
  if (lt(piTimes2Pow(40), a & ~kSignBit)) a = kZero;
  for (int k = 30; k >= 10; k -= 10) {
    fen_Double p = piTimes2Pow(k);
    while (lt(a, p ^ kSignBit)) a = add(a, p);
    while (lt(p, a)) a = sub(a, p);
  }
  while (isNegative(a)) a = add(a, kTwoPi);

  bool negate;
  while (lt(kTwoPi, a)) a = sub(a, kTwoPi);
  if (lt(kThreeHalfPi, a)) {
    a = sub(kTwoPi, a);
    negate = false;
  } else if (lt(kPi, a)) {
    a = sub(a, kPi);
    negate = true;
  } else if (lt(kHalfPi, a)) {
    a = sub(kPi, a);
    negate = true;
  } else {
    negate = false;
  }

  // Taylor series of the cosine to the x^12 term, two terms per round.
  fen_Double x2 = mul(a, a);
  fen_Double t = kOne, power = kOne, fact = kOne;
  for (int c = 0; c <= 8; c += 4) {
    fact = mul(mul(fact, num(c + 1)), num(c + 2));
    power = mul(power, x2);
    t = sub(t, div(power, fact));
    fact = mul(mul(fact, num(c + 3)), num(c + 4));
    power = mul(power, x2);
    t = add(t, div(power, fact));
  }
  return negate ? t ^ kSignBit : t;
}

fen_Double fen_Double_sin(fen_Double a) { return fen_Double_cos(sub(a, kHalfPi)); }

fen_Double fen_Double_exp(fen_Double a) {
  if (lt(k710, a)) return kNaN;
  if (lt(a, k708 ^ kSignBit)) return kZero;
  fen_Double r = kOne;
  while (lt(kOne, a)) {
    r = mul(r, kE);
    a = sub(a, kOne);
  }
  while (isNegative(a)) {
    r = div(r, kE);
    a = add(a, kOne);
  }
  fen_Double fact = kOne, power = kOne, s = kOne;
  for (int i = 1; i <= 7; ++i) {
    fact = mul(fact, num(i));
    power = mul(power, a);
    s = add(s, div(power, fact));
  }
  return mul(r, s);
}

fen_Double fen_Double_log(fen_Double a) {
  // The reduction below would not end for these; they get the limits.
  if ((a & ~kSignBit) == 0) return kNegInfinity;
  if ((a & ~kSignBit) > kInfinity) return (a & kSignBit) | kNaN;
  if (isNegative(a)) return kSignBit | kNaN;
  if (a == kInfinity) return kInfinity;

  fen_Double y = kOne, m = a;
  while (lt(kE, m)) {
    y = add(y, kOne);
    m = div(m, kE);
  }
  while (lt(m, kOne)) {
    y = sub(y, kOne);
    m = mul(m, kE);
  }
  for (int i = 0; i < 8; ++i) y = add(sub(y, kOne), div(a, fen_Double_exp(y)));
  return y;
}

fen_Double fen_Double_pow(fen_Double a, fen_Double b) {
  if (a == kZero) return kZero;
  return fen_Double_exp(mul(b, fen_Double_log(a)));
}

}  // extern "C"
