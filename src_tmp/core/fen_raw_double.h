// fen_RawDouble: the library's elementary functions on hardware binary64.
//
// The engines call these instead of the system maths library. Everything is
// built from two polynomial kernels, exp2 and log2, and a cosine kernel, with
// each multiplication and addition rounded separately (the project compiles
// without contraction into fused multiply-adds), so results are the same on
// every processor. None reports an error: out-of-domain arguments give the
// special values noted per function.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

#define FEN_RAW_DOUBLE_PI 3.141592653589793

// Rounding to an integer value by bit operations. Values of 2^52 and more,
// infinities and NaNs are returned as they are; zero results keep x's sign.
FEN_API double fen_RawDouble_ceil(double x);
FEN_API double fen_RawDouble_floor(double x);
// Half away from zero: floor(x + 0.5) for x >= 0, ceil(x - 0.5) below.
FEN_API double fen_RawDouble_round(double x);

// 2^x: +0 at or below -1075, 2^-1074 between that and -1074, +infinity at or
// above 1024; NaN for NaN.
FEN_API double fen_RawDouble_exp2(double x);
// log2(x): -infinity for zeros; the NaN 0xFFF8000000000000 for negative
// numbers; +infinity and positive NaNs as they are; -infinity and negative
// NaNs quieted.
FEN_API double fen_RawDouble_log2(double x);

// exp2(x * log2(e)) and log2(x) * ln(2).
FEN_API double fen_RawDouble_exp(double x);
FEN_API double fen_RawDouble_log(double x);
// a^x = exp2(log2(a) * x) for positive a (NaN for negative a).
FEN_API double fen_RawDouble_incomplete_pow(double a, double x);
// exp2(log2(x) / 2): +0 for zeros, NaN for negative x.
FEN_API double fen_RawDouble_sqrt(double x);
// exp2(log2(x) / 3), odd in x.
FEN_API double fen_RawDouble_cbrt(double x);
// sqrt(a^2 + b^2) without intermediate overflow; +infinity when either is
// infinite (even with a NaN), 0 for two zeros.
FEN_API double fen_RawDouble_hypot(double a, double b);
// One unit in the last place of x (|x| for infinities and NaNs).
FEN_API double fen_RawDouble_ulp(double x);

// Cosine after reduction by whole turns; quiet NaN for infinities and NaNs.
FEN_API double fen_RawDouble_cos(double x);
// cos(x - pi/2), and cos(x - pi/2) / cos(x).
FEN_API double fen_RawDouble_sin(double x);
FEN_API double fen_RawDouble_tan(double x);
// Arctangent in [-pi/2, pi/2], and the angle of the point (x, y) in
// [-pi, pi] (0 for two zeros; the signs of zeros choose the half-plane).
FEN_API double fen_RawDouble_atan(double x);
FEN_API double fen_RawDouble_atan2(double y, double x);
// Through atan2 of x and 1 + sqrt(1 - x^2) (half-angle form).
FEN_API double fen_RawDouble_asin(double x);
FEN_API double fen_RawDouble_acos(double x);
// From two exp2 terms; overflow gives infinities.
FEN_API double fen_RawDouble_sinh(double x);
FEN_API double fen_RawDouble_cosh(double x);
// (t - 1) / (t + 1) with t = e^(2x); 1 where t overflows.
FEN_API double fen_RawDouble_tanh(double x);

FEN_EXTERN_C_END
