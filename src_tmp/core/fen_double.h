// fen_Double: binary64 bit patterns computed with integer instructions only,
// so results are the same on every processor and with every compiler setting.
//
// The arithmetic reads and writes the IEEE 754 binary64 layout but is the
// library's own, not IEEE arithmetic:
// - every exponent field E (0 included) has the significand S = F + 2^52, so
//   there are no subnormal numbers; zero is E = 0 with F = 0 (either sign);
// - products and quotients use 32 leading bits of an operand's significand,
//   round32(S) = (S + 2^20) >> 21; sums and differences truncate;
// - overflow gives the NaN pattern (E = 2047, F = 1, with a sign), NaN
//   operands give it too; underflow gives +0; multiplication, division and
//   fen_Double_mul2 do not keep the sign of zero.
// No operation reports an error; special values are results.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

typedef fen_Uint64 fen_Double;

// Exact; 0 gives +0.
FEN_API fen_Double fen_Int32ToDouble(fen_Int32 v);
FEN_API fen_Double fen_Uint32ToDouble(fen_Uint32 v);
// Bits below the 53 leading ones are dropped (truncation toward zero).
FEN_API fen_Double fen_Int64ToDouble(fen_Int64 v);
FEN_API fen_Double fen_Uint64ToDouble(fen_Uint64 v);
// The Q15 value v / 32768, exact.
FEN_API fen_Double fen_F32ToDouble(fen_Int32 q15);

// Truncation toward zero for magnitudes below 2^31 (2^63 for the 64-bit
// forms); the unsigned forms ignore the sign. Larger magnitudes, infinities
// and NaNs give the low 32 (64) bits of the significand shifted left by at
// most 63 (a defined but meaningless value).
FEN_API fen_Int32 fen_DoubleToInt32(fen_Double x);
FEN_API fen_Uint32 fen_DoubleToUint32(fen_Double x);
FEN_API fen_Int64 fen_DoubleToInt64(fen_Double x);
FEN_API fen_Uint64 fen_DoubleToUint64(fen_Double x);
// Q15 of x: x * 32768 truncated toward zero (32-bit range as above).
FEN_API fen_Int32 fen_DoubleToF32(fen_Double x);

// a + b and a - b: the smaller operand is first truncated to the larger
// one's grid (with 11 guard bits for differences); the result is truncated,
// except that a sum carrying into a new leading bit rounds its last bit half
// up. An infinite operand gives infinity with a's sign (before NaN tests);
// a NaN operand gives the NaN pattern with a's sign.
FEN_API fen_Double fen_Double_add(fen_Double a, fen_Double b);
FEN_API fen_Double fen_Double_sub(fen_Double a, fen_Double b);
// a * b from the 32-bit rounded significands, the product rounded half up.
// An infinite operand gives infinity (infinity times zero too), then NaN
// gives the NaN pattern, then a zero operand gives +0.
FEN_API fen_Double fen_Double_mul(fen_Double a, fen_Double b);
// a / b: a's significand over b's 32-bit rounded one, truncated to 32 or 33
// significant bits. An infinite operand gives infinity (so a finite number
// over infinity is infinity), then NaN the NaN pattern, then a zero divisor
// infinity and a zero dividend +0. All results carry sign(a) XOR sign(b).
FEN_API fen_Double fen_Double_div(fen_Double a, fen_Double b);
// a * 2^n by the exponent field alone: +0 when the field falls to 0 or below,
// the NaN pattern with a's sign at 2047 or above. A zero gives +0.
FEN_API fen_Double fen_Double_mul2(fen_Double a, fen_Int32 n);

// Sign-magnitude order of the patterns: FEN_TRUE when a comes before b
// (-0 is less than +0; NaN patterns order like any other pattern).
FEN_API fen_Int32 fen_Double_isLessThan(fen_Double a, fen_Double b);

// Newton iteration from a halved exponent, at most 16 rounds. Any pattern
// with the sign bit set (-0 too) gives negative infinity; +0 gives +0.
FEN_API fen_Double fen_Double_sqrt(fen_Double a);
// Reduction by multiples of pi, then the Taylor series to the x^12 term.
// Arguments above pi * 2^40 in magnitude (infinities, NaNs) count as 0.
FEN_API fen_Double fen_Double_cos(fen_Double a);
// cos(a - pi/2).
FEN_API fen_Double fen_Double_sin(fen_Double a);
// Whole powers of e times the Taylor series to the a^7 term on [0, 1]
// (relative error up to about 3e-5). Above 710 the positive NaN pattern,
// below -708 +0.
FEN_API fen_Double fen_Double_exp(fen_Double a);
// Eight Newton steps on fen_Double_exp. For positive finite a; a zero gives
// negative infinity, a negative a or a NaN the NaN pattern with its sign and
// positive infinity itself.
FEN_API fen_Double fen_Double_log(fen_Double a);
// exp(b * log(a)); +0 for a = +0.
FEN_API fen_Double fen_Double_pow(fen_Double a, fen_Double b);

// Q15 cosine of a Q15 angle in radians, from a table in steps of 1/2048 of a
// turn (no interpolation).
FEN_API fen_Int32 fen_getCOS(fen_Int32 angle);
// Arcsine of index / 1024 in tenths of a degree (0 to 900); 0 for an index
// outside 0..1024.
FEN_API fen_Int32 fen_getASIN(fen_Int32 index);

FEN_EXTERN_C_END
