// Helpers shared by the motion models and solvers (internal linkage only).
#pragma once

#include <math.h>

#include "fen_double.h"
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

}  // namespace fen_mvec
