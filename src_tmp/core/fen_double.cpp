#include "fen_double.h"

namespace {

constexpr fen_Uint64 kSignBit = 0x8000000000000000ULL;
constexpr fen_Uint64 kFracMask = 0x000FFFFFFFFFFFFFULL;
constexpr fen_Uint64 kHidden = 1ULL << 52;
constexpr fen_Uint64 kInfinity = 0x7FF0000000000000ULL;
constexpr fen_Uint64 kNaN = 0x7FF0000000000001ULL;

inline fen_Uint64 signOf(fen_Double x) { return x & kSignBit; }
inline fen_Int32 expOf(fen_Double x) { return (fen_Int32)((x >> 52) & 0x7FF); }
inline fen_Uint64 sigOf(fen_Double x) { return (x & kFracMask) | kHidden; }
inline bool isInf(fen_Double x) { return (x & ~kSignBit) == kInfinity; }
inline bool isNaN(fen_Double x) { return (x & ~kSignBit) > kInfinity; }
inline bool isZero(fen_Double x) { return (x & ~kSignBit) == 0; }
inline fen_Double make(fen_Uint64 sign, fen_Int64 e, fen_Uint64 frac) {
  return sign | ((fen_Uint64)e << 52) | (frac & kFracMask);
}
// The significand rounded half up to its 32 leading bits (2^31 to 2^32).
inline fen_Uint64 round32(fen_Uint64 s) { return (s + (1ULL << 20)) >> 21; }

inline int highBit(fen_Uint64 v) { return 63 - __builtin_clzll(v); }

fen_Double fromMagnitude(fen_Uint64 sign, fen_Uint64 m) {
  if (m == 0) return 0;
  int k = highBit(m);
  fen_Uint64 frac = k > 52 ? m >> (k - 52) : m << (52 - k);
  return make(sign, k + 1023, frac);
}

// The significand moved to the units place by the exponent field E (low
// 64 bits for large values); 0 below 2^-10 of a unit.
fen_Uint64 toMagnitude(fen_Double x, fen_Int32 e) {
  fen_Uint64 s = sigOf(x);
  if (e > 1075) return s << ((e < 1138 ? e : 1138) - 1075);
  return s >> (e < 1013 ? 63 : 1075 - e);
}

// L (larger E, at equal E the larger S) and M of two operands; true when a
// is L.
inline bool aIsLarger(fen_Double a, fen_Double b) {
  fen_Int32 ea = expOf(a), eb = expOf(b);
  return ea != eb ? ea > eb : sigOf(a) >= sigOf(b);
}

}  // namespace

extern "C" {

fen_Double fen_Int32ToDouble(fen_Int32 v) {
  return fromMagnitude(v < 0 ? kSignBit : 0, v < 0 ? 0 - (fen_Uint64)(fen_Int64)v : (fen_Uint64)v);
}

fen_Double fen_Uint32ToDouble(fen_Uint32 v) { return fromMagnitude(0, v); }

fen_Double fen_Int64ToDouble(fen_Int64 v) {
  return fromMagnitude(v < 0 ? kSignBit : 0, v < 0 ? 0 - (fen_Uint64)v : (fen_Uint64)v);
}

fen_Double fen_Uint64ToDouble(fen_Uint64 v) { return fromMagnitude(0, v); }

fen_Double fen_F32ToDouble(fen_Int32 q15) {
  fen_Double d = fen_Int32ToDouble(q15);
  fen_Int32 e = expOf(d) - 15;
  if (e <= 0) return 0;
  return make(signOf(d), e, d);
}

fen_Int32 fen_DoubleToInt32(fen_Double x) {
  fen_Uint32 m = (fen_Uint32)toMagnitude(x, expOf(x));
  return (fen_Int32)(signOf(x) != 0 ? 0u - m : m);
}

fen_Uint32 fen_DoubleToUint32(fen_Double x) { return (fen_Uint32)toMagnitude(x, expOf(x)); }

fen_Int64 fen_DoubleToInt64(fen_Double x) {
  fen_Uint64 m = toMagnitude(x, expOf(x));
  return (fen_Int64)(signOf(x) != 0 ? 0 - m : m);
}

fen_Uint64 fen_DoubleToUint64(fen_Double x) { return toMagnitude(x, expOf(x)); }

fen_Int32 fen_DoubleToF32(fen_Double x) {
  fen_Uint32 m = (fen_Uint32)toMagnitude(x, expOf(x) + 15);
  return (fen_Int32)(signOf(x) != 0 ? 0u - m : m);
}

fen_Double fen_Double_add(fen_Double a, fen_Double b) {
  if (signOf(a) != signOf(b)) return fen_Double_sub(a, b ^ kSignBit);
  fen_Uint64 sign = signOf(a);
  if (isInf(a) || isInf(b)) return sign | kInfinity;
  if (isNaN(a) || isNaN(b)) return sign | kNaN;
  if (isZero(a)) return b;
  if (isZero(b)) return a;
  bool a_large = aIsLarger(a, b);
  fen_Double l = a_large ? a : b, m = a_large ? b : a;
  fen_Int32 el = expOf(l);
  fen_Int32 d = el - expOf(m);
  fen_Uint64 s = sigOf(l) + (sigOf(m) >> (d < 63 ? d : 63));
  if (s < (1ULL << 53)) return make(sign, el, s);
  if (el >= 2046) return sign | kNaN;
  return make(sign, el + 1, (s + 1) >> 1);
}

fen_Double fen_Double_sub(fen_Double a, fen_Double b) {
  if (signOf(a) != signOf(b)) return fen_Double_add(a, b ^ kSignBit);
  if (isInf(a) || isInf(b)) return signOf(a) | kInfinity;
  if (isNaN(a) || isNaN(b)) return signOf(a) | kNaN;
  if (isZero(a)) return b ^ kSignBit;
  if (isZero(b)) return a;
  bool a_large = aIsLarger(a, b);
  fen_Double l = a_large ? a : b, m = a_large ? b : a;
  fen_Uint64 sign = a_large ? signOf(a) : signOf(a) ^ kSignBit;
  fen_Int32 el = expOf(l);
  fen_Int32 d = el - expOf(m);
  if (d > 74) d = 74;
  // 11 guard bits below L's last place; bits of M beyond them are lost.
  fen_Uint64 sm = d <= 11 ? sigOf(m) << (11 - d) : sigOf(m) >> (d - 11);
  fen_Uint64 diff = (sigOf(l) << 11) - sm;
  if (diff == 0) return 0;
  int p = highBit(diff);
  fen_Int32 e = el + p - 63;
  if (e < 0) return 0;
  return make(sign, e, p >= 52 ? diff >> (p - 52) : diff << (52 - p));
}

fen_Double fen_Double_mul(fen_Double a, fen_Double b) {
  fen_Uint64 sign = signOf(a) ^ signOf(b);
  if (isInf(a) || isInf(b)) return sign | kInfinity;
  if (isNaN(a) || isNaN(b)) return sign | kNaN;
  if (isZero(a) || isZero(b)) return 0;
  fen_Uint64 p = round32(sigOf(a)) * round32(sigOf(b));
  fen_Int32 e;
  fen_Uint64 frac;
  if (p == 0) {  // both rounded to 2^32: the product wrapped from 2^64
    e = expOf(a) + expOf(b) - 1021;
    frac = 0;
  } else if (p >= (1ULL << 63)) {
    e = expOf(a) + expOf(b) - 1022;
    frac = (p + 1024) >> 11;
  } else {
    // A carry of the rounding out of the 53 bits is masked, not renormalised.
    e = expOf(a) + expOf(b) - 1023;
    frac = (p + 512) >> 10;
  }
  if (e < 1) return 0;
  if (e > 2046) return sign | kNaN;
  return make(sign, e, frac);
}

fen_Double fen_Double_div(fen_Double a, fen_Double b) {
  fen_Uint64 sign = signOf(a) ^ signOf(b);
  if (isInf(a) || isInf(b)) return sign | kInfinity;
  if (isNaN(a) || isNaN(b)) return sign | kNaN;
  if (isZero(b)) return sign | kInfinity;
  if (isZero(a)) return 0;
  fen_Uint64 q = (sigOf(a) << 11) / round32(sigOf(b));
  fen_Int32 e;
  fen_Uint64 frac;
  if ((q >> 32) & 1) {
    e = 1023 + expOf(a) - expOf(b);
    frac = q << 20;
  } else {
    e = 1022 + expOf(a) - expOf(b);
    frac = q << 21;
  }
  if (e < 0) return 0;
  if (e > 2046) return sign | kNaN;
  return make(sign, e, frac);
}

fen_Double fen_Double_mul2(fen_Double a, fen_Int32 n) {
  if (isZero(a)) return 0;
  fen_Int64 e = (fen_Int64)expOf(a) + n;
  if (e <= 0) return 0;
  if (e >= 2047) return signOf(a) | kNaN;
  return make(signOf(a), e, a);
}

fen_Int32 fen_Double_isLessThan(fen_Double a, fen_Double b) {
  bool na = signOf(a) != 0, nb = signOf(b) != 0;
  if (na != nb) return na ? FEN_TRUE : FEN_FALSE;
  // With the sign bit set aside the patterns order as (E, S) pairs.
  fen_Uint64 ma = a & ~kSignBit, mb = b & ~kSignBit;
  return (na ? ma > mb : ma < mb) ? FEN_TRUE : FEN_FALSE;
}

}  // extern "C"
