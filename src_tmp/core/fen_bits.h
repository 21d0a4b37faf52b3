// Byte copy and fill, integer square root and byte-order swaps.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Copies len bytes; the regions should not overlap (if they do, the copy
// is made as if through a temporary buffer). FEN_OK (nothing done for
// len 0); FEN_ERROR_PARAM for a NULL pointer with a non-zero len.
FEN_API fen_Result fen_8bit_memcpy(void *dst, const void *src, fen_Uint32 len);
// Fills len bytes with the low byte of value. FEN_OK (nothing done for
// len 0); FEN_ERROR_PARAM for a NULL buffer with a non-zero len.
FEN_API fen_Result fen_8bit_memset(void *buf, fen_Int32 value, fen_Uint32 len);

// Floor of the square root of x; 0 for x <= 0.
FEN_API fen_Int32 fen_isqrt(fen_Int32 x);

// Reverse the order of 2, 4 or 8 bytes in place (no alignment needed).
// FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_swapbo2(void *p);
FEN_API fen_Result fen_swapbo4(void *p);
FEN_API fen_Result fen_swapbo8(void *p);

FEN_EXTERN_C_END

#ifdef __cplusplus
// Floor of the square root of x >= 0, for the signed and unsigned roots: a
// power of two at or above the root, then integer Newton steps from above,
// which decrease until they reach the floor.
template <typename T>
inline T fen_floorSqrt(T x) {
  if (x == 0) return 0;
  T e = 1;
  for (T y = x; e < y; y /= 2) e *= 2;
  for (;;) {
    T next = (e + x / e) / 2;
    if (next >= e) return e;
    e = next;
  }
}
#endif
