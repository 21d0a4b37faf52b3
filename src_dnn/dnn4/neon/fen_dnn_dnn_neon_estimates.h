// The reciprocal and reciprocal square root estimates (FRECPE, FRSQRTE) on
// four lanes. On AArch64 they are the instructions; elsewhere SIMDe computes
// other values (and flushes results below 2^-126), so the architecture's
// definition is written out here, lane by lane: the host build then gives
// the bits of the device.
#pragma once

#include <stdint.h>
#include <string.h>

#include "fen_dnn_half.h"
#include "fen_neon.h"

namespace fen_dnn_neon {

#if !defined(__aarch64__)
namespace estimate_detail {

using fen_dnn_half::bitsOf;

inline float fromBits(uint32_t u) {
  float f;
  memcpy(&f, &u, 4);
  return f;
}

constexpr uint32_t kDefaultNaN = 0x7fc00000u;

// FRECPE, round to nearest, no flush to zero: 8 bits of 1 / x.
inline float recipEstimate(float x) {
  const uint32_t u = bitsOf(x), sign = u & 0x80000000u;
  int32_t e = (int32_t)((u >> 23) & 0xff);
  uint32_t f = u & 0x7fffffu;
  if (e == 0xff) return f ? fromBits(u | 0x400000u) : fromBits(sign);
  // Below 2^-128 the estimate overflows (and at 0).
  if (e == 0 && f < 0x200000u) return fromBits(sign | 0x7f800000u);
  if (e == 0) {
    if (!(f & 0x400000u)) {
      e = -1;
      f = (f & 0x1fffffu) << 2;
    } else {
      f = (f & 0x3fffffu) << 1;
    }
  }
  const int32_t a = (256 | (int32_t)(f >> 15)) * 2 + 1, b = (1 << 19) / a, r = (b + 1) / 2;
  int32_t re = 253 - e;
  uint32_t rf = (uint32_t)(r & 0xff) << 15;
  if (re == 0) {
    rf = 0x400000u | (rf >> 1);
  } else if (re == -1) {
    rf = 0x200000u | (rf >> 2);
    re = 0;
  }
  return fromBits(sign | ((uint32_t)re << 23) | rf);
}

// FRSQRTE: 8 bits of 1 / sqrt(x); NaN for x below 0.
inline float rsqrtEstimate(float x) {
  const uint32_t u = bitsOf(x);
  int32_t e = (int32_t)((u >> 23) & 0xff);
  uint32_t f = u & 0x7fffffu;
  if (e == 0xff && f) return fromBits(u | 0x400000u);
  if (e == 0 && f == 0) return fromBits((u & 0x80000000u) | 0x7f800000u);
  if (u & 0x80000000u) return fromBits(kDefaultNaN);
  if (e == 0xff) return 0.0f;
  if (e == 0) {
    while (!(f & 0x400000u)) {
      f <<= 1;
      --e;
    }
    f = (f << 1) & 0x7fffffu;
  }
  int32_t a = (e & 1) == 0 ? (256 | (int32_t)(f >> 15)) : (128 | (int32_t)(f >> 16));
  if (a < 256) {
    a = a * 2 + 1;
  } else {
    a = (a >> 1) << 1;
    a = (a + 1) * 2;
  }
  int64_t b = 512;
  while ((int64_t)a * (b + 1) * (b + 1) < ((int64_t)1 << 28)) ++b;
  const int32_t r = (int32_t)((b + 1) / 2), re = (380 - e) / 2;
  return fromBits(((uint32_t)re << 23) | ((uint32_t)(r & 0xff) << 15));
}

template <float (*F)(float)>
inline float32x4_t eachLane(float32x4_t v) {
  float l[4];
  vst1q_f32(l, v);
  for (float &x : l) x = F(x);
  return vld1q_f32(l);
}

}  // namespace estimate_detail
#endif

inline float32x4_t recipEstimate4(float32x4_t v) {
#if defined(__aarch64__)
  return vrecpeq_f32(v);
#else
  return estimate_detail::eachLane<estimate_detail::recipEstimate>(v);
#endif
}

inline float32x4_t rsqrtEstimate4(float32x4_t v) {
#if defined(__aarch64__)
  return vrsqrteq_f32(v);
#else
  return estimate_detail::eachLane<estimate_detail::rsqrtEstimate>(v);
#endif
}

}  // namespace fen_dnn_neon
