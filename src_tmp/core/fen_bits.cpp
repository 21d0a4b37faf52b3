#include "fen_bits.h"

#include <string.h>

namespace {

template <int N>
fen_Result swapBytes(void *p) {
  if (p == nullptr) return FEN_ERROR_PARAM;
  fen_Uint8 *b = (fen_Uint8 *)p;
  for (int i = 0; i < N / 2; ++i) {
    fen_Uint8 t = b[i];
    b[i] = b[N - 1 - i];
    b[N - 1 - i] = t;
  }
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Result fen_8bit_memcpy(void *dst, const void *src, fen_Uint32 len) {
  if (len == 0) return FEN_OK;
  if (dst == nullptr || src == nullptr) return FEN_ERROR_PARAM;
  // Overlapping regions are outside the contract; memmove keeps them safe.
  memmove(dst, src, len);
  return FEN_OK;
}

fen_Result fen_8bit_memset(void *buf, fen_Int32 value, fen_Uint32 len) {
  if (len == 0) return FEN_OK;
  if (buf == nullptr) return FEN_ERROR_PARAM;
  memset(buf, value & 0xFF, len);
  return FEN_OK;
}

fen_Int32 fen_isqrt(fen_Int32 x) { return x <= 0 ? 0 : fen_floorSqrt(x); }

fen_Result fen_swapbo2(void *p) { return swapBytes<2>(p); }
fen_Result fen_swapbo4(void *p) { return swapBytes<4>(p); }
fen_Result fen_swapbo8(void *p) { return swapBytes<8>(p); }

}  // extern "C"
