// Scalar binary16 conversions (bit-level, no floating-point environment).
#pragma once

#include <stdint.h>
#include <string.h>

namespace fen_dnn_half {

inline uint32_t bitsOf(float f) {
  uint32_t x;
  memcpy(&x, &f, 4);
  return x;
}

// float32 to binary16. Ties go to even (the processor's rule) or away from
// zero; the ties-away form flushes magnitudes below 2^-24 to a signed zero.
template <bool TiesAway>
inline uint16_t fromFloat(float f) {
  const uint32_t x = bitsOf(f);
  const uint16_t sign = (uint16_t)((x >> 16) & 0x8000u);
  const uint32_t a = x & 0x7FFFFFFFu;
  if (a >= 0x7F800000u) {  // infinity, or NaN made quiet with its payload's top bits
    return (uint16_t)(sign | 0x7C00u | (a > 0x7F800000u ? 0x200u | ((a >> 13) & 0x3FFu) : 0u));
  }
  if (a >= 0x477FF000u) {  // 65520 and above round to infinity either way
    return (uint16_t)(sign | 0x7C00u);
  }
  const int32_t e = (int32_t)(a >> 23) - 127;
  if (e < -14) {  // subnormal result (or zero)
    if (TiesAway ? a < 0x33800000u : e < -25) return sign;
    const uint32_t mant = (a & 0x7FFFFFu) | 0x800000u;
    const int32_t shift = -e - 1;  // 14 .. 24
    uint32_t add = (1u << (shift - 1));
    if (!TiesAway) add = add - 1u + ((mant >> shift) & 1u);
    return (uint16_t)(sign | ((mant + add) >> shift));
  }
  uint32_t add = 0x1000u;
  if (!TiesAway) add = 0xFFFu + ((a >> 13) & 1u);
  uint32_t h = ((a + add) >> 13) - ((uint32_t)(127 - 15) << 10);
  if (h > 0x7C00u) h = 0x7C00u;
  return (uint16_t)(sign | h);
}

inline float toFloat(uint16_t h) {
  const uint32_t sign = (uint32_t)(h & 0x8000u) << 16;
  const uint32_t e = (h >> 10) & 0x1Fu;
  uint32_t m = h & 0x3FFu, x;
  if (e == 0x1F) {
    x = sign | 0x7F800000u | (m << 13);
  } else if (e != 0) {
    x = sign | ((e + 112u) << 23) | (m << 13);
  } else if (m == 0) {
    x = sign;
  } else {  // subnormal: normalise
    int32_t shift = 0;
    while (!(m & 0x400u)) {
      m <<= 1;
      ++shift;
    }
    x = sign | ((uint32_t)(113 - shift) << 23) | ((m & 0x3FFu) << 13);
  }
  float f;
  memcpy(&f, &x, 4);
  return f;
}

}  // namespace fen_dnn_half
