// Fixed-point maths of the multi-image least-squares solvers.
//
// Values and angles are signed 32-bit Q15 (0x8000 is 1.0; angles in radians,
// so pi is 102944 and pi/2 is 51472). Most functions interpolate in constant
// tables and fall back to the fen_RawDouble routines outside the table
// range; the trigonometric ones reduce their argument in Q25. None fails.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Sine of a Q15 angle, in Q15 (at most 0x8000 in magnitude). Exact
// reduction for any argument; the table method is meant for |a| < 2^21.
FEN_API fen_Int32 fen_mi_lsm_sin(fen_Int32 a);
// Sine and cosine of a (the cosine as the sine a quarter turn on).
FEN_API void fen_mi_lsm_sincos(fen_Int32 *sin_out, fen_Int32 *cos_out, fen_Int32 a);
// Tangent, odd, period pi: table up to 44917 (about 1.37 rad) after the
// reduction, fen_RawDouble_tan beyond. Results beyond the 32-bit range (within
// about 2^-16 rad of an odd multiple of pi/2) saturate to +-0x7FFFFFFF.
FEN_API fen_Int32 fen_mi_lsm_tan(fen_Int32 a);
// Hyperbolic tangent, odd: table below 4.0, fen_RawDouble_tanh above.
FEN_API fen_Int32 fen_mi_lsm_tanh(fen_Int32 a);
// Arcsine, odd: coarse, fine and end tables up to 1.0; 51472 above 1.0.
FEN_API fen_Int32 fen_mi_lsm_asin(fen_Int32 a);
// Angle of the point (x, y) in Q15 radians, -102944 to 102944; y and x are
// any 32-bit values of one common scale. (0, 0) gives 0.
FEN_API fen_Int32 fen_mi_lsm_atan2(fen_Int32 y, fen_Int32 x);
// Natural logarithm: table for 256 <= a < 163712 (1/128 to about 5.0),
// fen_RawDouble_log elsewhere. a <= 0 gives -0x80000000 (minus infinity).
FEN_API fen_Int32 fen_mi_lsm_log(fen_Int32 a);
// Floor of the square root (65535 for 2^32 - 1).
FEN_API fen_Uint32 fen_mi_lsm_sqrt(fen_Uint32 a);
// 1 / sqrt(a / 32768) in Q15 from a seed table and two series refinements:
// relative error about 2e-5 at powers of two, growing to about 1.8 percent
// just below the next power of two. 0 for a of 2^31 or more.
FEN_API fen_Uint32 fen_mi_lsm_invsqrt(fen_Uint32 a);

FEN_EXTERN_C_END
