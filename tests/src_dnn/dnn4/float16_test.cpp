// float16 conversions against the processor's own conversion (F16C on
// x86-64, the native half type on AArch64) and an exact model of the tail's
// ties-away rule.
#include <gtest/gtest.h>
#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "fen_dnn_tensor.h"

#if defined(__aarch64__)
#include <arm_neon.h>
static uint16_t hardwareHalf(float f) {
  __fp16 h = (__fp16)f;
  uint16_t bits;
  memcpy(&bits, &h, 2);
  return bits;
}
static float hardwareFloat(uint16_t bits) {
  __fp16 h;
  memcpy(&h, &bits, 2);
  return (float)h;
}
#else
#include <immintrin.h>
static uint16_t hardwareHalf(float f) { return _cvtss_sh(f, _MM_FROUND_TO_NEAREST_INT); }
static float hardwareFloat(uint16_t bits) { return _cvtsh_ss(bits); }
#endif

namespace {

// Ties-away model in double precision: the nearest binary16 value, halves
// away from zero, magnitudes below 2^-24 to a signed zero, 65520 and above
// to infinity.
uint16_t modelAway(float f) {
  uint32_t x;
  memcpy(&x, &f, 4);
  const uint16_t sign = (x >> 16) & 0x8000;
  if (isnan(f)) return hardwareHalf(f);  // NaNs keep the processor's quieting
  double a = fabs((double)f);
  if (a < ldexp(1.0, -24)) return sign;
  if (a >= 65520.0) return sign | 0x7C00;
  int e;
  frexp(a, &e);  // a in [2^(e-1), 2^e)
  int exp = e - 1 < -14 ? -14 : e - 1;
  double ulp = ldexp(1.0, exp - 10);
  double q = floor(a / ulp + 0.5) * ulp;  // halves away (a is positive)
  // Encode q.
  int qe;
  frexp(q, &qe);
  uint16_t bits;
  if (qe - 1 < -14) {
    bits = (uint16_t)(q / ldexp(1.0, -24));
  } else {
    bits = (uint16_t)(((qe - 1 + 15) << 10) | (uint16_t)((q / ldexp(1.0, qe - 1) - 1.0) * 1024.0));
  }
  return sign | bits;
}

std::vector<float> randomFloats(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<float> v(n);
  for (size_t i = 0; i < n; ++i) {
    uint32_t bits = rng();
    switch (i % 4) {
      case 0: break;                                               // any pattern
      case 1: bits = (bits & 0x80FFFFFFu) | (((bits >> 24) % 44 + 100) << 23); break;  // half's range
      case 2: bits = (bits & 0x8000E000u) | 0x38000000u | ((rng() & 0x3FFu) << 13) | 0x1000u; break;  // exact ties
      default: bits = (bits & 0x80000000u) | (0x33000000u + (rng() % 0x05000000u)); break;  // subnormal range
    }
    memcpy(&v[i], &bits, 4);
  }
  return v;
}

TEST(Float16, EveryHalfConvertsExactlyAndBack) {
  std::vector<uint16_t> all(65536), back(65536);
  std::vector<float> f(65536);
  for (uint32_t i = 0; i < 65536; ++i) all[i] = (uint16_t)i;
  ASSERT_EQ(0, fen_dnn_float16to32(f.data(), all.data(), 65536));
  for (uint32_t i = 0; i < 65536; ++i) {
    float hw = hardwareFloat((uint16_t)i);
    if (isnan(hw)) {
      ASSERT_TRUE(isnan(f[i])) << i;
    } else {
      ASSERT_EQ(0, memcmp(&hw, &f[i], 4)) << i;
    }
  }
  // Back again: groups and tail alike reproduce every value (NaNs stay NaN).
  for (int64_t n : {65536, 65535, 65533}) {
    ASSERT_EQ(0, fen_dnn_float32to16(back.data(), f.data(), n));
    for (int64_t i = 0; i < n; ++i) {
      if (isnan(f[i])) {
        ASSERT_EQ(back[i] & 0x7C00, 0x7C00) << i;
        ASSERT_NE(back[i] & 0x3FF, 0) << i;
      } else {
        ASSERT_EQ(all[i], back[i]) << i;
      }
    }
  }
}

// Whole groups follow the processor; the tail follows the ties-away rule.
TEST(Float16, GroupsMatchHardwareAndTailRoundsAway) {
  const std::vector<float> src = randomFloats(1 << 14, 7);
  for (int64_t tail = 0; tail < 4; ++tail) {
    const int64_t n = (int64_t)src.size() - 4 + tail;
    std::vector<uint16_t> out(n);
    ASSERT_EQ(0, fen_dnn_float32to16(out.data(), src.data(), n));
    const int64_t groups = n / 4 * 4;
    for (int64_t i = 0; i < groups; ++i) ASSERT_EQ(hardwareHalf(src[i]), out[i]) << i << " " << src[i];
    for (int64_t i = groups; i < n; ++i) ASSERT_EQ(modelAway(src[i]), out[i]) << i << " " << src[i];
  }
  // The same value at every position of a short call: the two rules differ on ties.
  struct Case {
    float value;
    uint16_t even, away;
  } cases[] = {
      {1.0f + 1.0f / 2048, 0x3C00, 0x3C01},       // halfway between 1 and the next half
      {-(1.0f + 3.0f / 2048), 0xBC02, 0xBC02},    // ties to even and away agree
      {5.9604644775390625e-8f * 0.5f, 0x0000, 0x0000},  // 2^-25: even -> 0; away -> 0 (below 2^-24)
      {5.9604644775390625e-8f * 0.75f, 0x0001, 0x0000}, // 0.75 x 2^-24: nearest is 2^-24; the tail flushes
      {65520.0f, 0x7C00, 0x7C00},
      {65519.0f, 0x7BFF, 0x7BFF},
      {-0.0f, 0x8000, 0x8000},
  };
  for (const Case &c : cases) {
    float four[5] = {c.value, c.value, c.value, c.value, c.value};
    uint16_t out[5];
    fen_dnn_float32to16(out, four, 5);
    EXPECT_EQ(c.even, out[0]) << c.value;
    EXPECT_EQ(c.even, hardwareHalf(c.value)) << c.value;
    EXPECT_EQ(c.away, out[4]) << c.value;
  }
}

}  // namespace
