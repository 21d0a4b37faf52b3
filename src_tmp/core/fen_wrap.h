// Two's-complement 64-bit arithmetic that wraps instead of overflowing
// (internal; inline, as every C++ internal of the imaging base shared
// between sources). For the callers' clocks and offsets and for sums of
// points far outside any image, which may pass the range: the results equal
// the plain ones whenever those do not overflow.
#pragma once

#include "core/fen_types.h"

namespace fen_wrap {

inline fen_Int64 add(fen_Int64 a, fen_Int64 b) { return (fen_Int64)((fen_Uint64)a + (fen_Uint64)b); }
inline fen_Int64 sub(fen_Int64 a, fen_Int64 b) { return (fen_Int64)((fen_Uint64)a - (fen_Uint64)b); }
inline fen_Int64 mul(fen_Int64 a, fen_Int64 b) { return (fen_Int64)((fen_Uint64)a * (fen_Uint64)b); }

}  // namespace fen_wrap
