// NEON intrinsics on every target: the compiler's own on AArch64, SIMDe's
// portable implementation elsewhere (compiled with FMA so that fused
// intrinsics stay fused and results match the device bit for bit).
#pragma once

#if defined(__aarch64__)
#include <arm_neon.h>
#else
#define SIMDE_ENABLE_NATIVE_ALIASES
// No MMX registers: clang issues real MMX instructions for the 64-bit forms
// and never empties the x87 stack after them, which breaks long double maths
// later in the thread (GCC maps the 64-bit forms onto SSE registers).
#define SIMDE_X86_MMX_NO_NATIVE
#include <simde/arm/neon.h>

// The device's float maximum and minimum (FMAX, FMIN), which SIMDe gets
// wrong: SIMDe takes the second operand when a lane holds a NaN or zeros of
// both signs. The device orders -0 below +0 in either operand order, and
// for a NaN returns the first signalling NaN, else the first NaN, quieted
// (bit 22 set, the other bits kept).
static inline float32x4_t fen_neon_extremeq_f32_(float32x4_t a, float32x4_t b, int largest) {
  const uint32x4_t ua = vreinterpretq_u32_f32(a), ub = vreinterpretq_u32_f32(b);
  const uint32x4_t quiet = vdupq_n_u32(0x00400000u);
  // Numbers: the larger (smaller); of two equal values the AND (OR) of their
  // bits, which differs from both only for +0 against -0.
  const uint32x4_t wins = largest ? vcgtq_f32(a, b) : vcltq_f32(a, b);
  const uint32x4_t tie = largest ? vandq_u32(ua, ub) : vorrq_u32(ua, ub);
  const uint32x4_t num = vbslq_u32(wins, ua, vbslq_u32(vceqq_f32(a, b), tie, ub));
  const uint32x4_t a_nan = vmvnq_u32(vceqq_f32(a, a)), b_nan = vmvnq_u32(vceqq_f32(b, b));
  const uint32x4_t a_snan = vandq_u32(a_nan, vceqq_u32(vandq_u32(ua, quiet), vdupq_n_u32(0)));
  const uint32x4_t b_snan = vandq_u32(b_nan, vceqq_u32(vandq_u32(ub, quiet), vdupq_n_u32(0)));
  const uint32x4_t take_a = vandq_u32(a_nan, vorrq_u32(a_snan, vmvnq_u32(b_snan)));
  const uint32x4_t nan = vorrq_u32(vbslq_u32(take_a, ua, ub), quiet);
  return vreinterpretq_f32_u32(vbslq_u32(vorrq_u32(a_nan, b_nan), nan, num));
}
#undef vmaxq_f32
#undef vminq_f32
#define vmaxq_f32(a, b) fen_neon_extremeq_f32_((a), (b), 1)
#define vminq_f32(a, b) fen_neon_extremeq_f32_((a), (b), 0)

// The conversions that round to nearest with halves away from zero
// (FCVTAS), which SIMDe lacks: like the device they saturate to the int32
// range and give 0 for a NaN.
#include <math.h>
#include <stdint.h>
static inline int32_t fen_neon_cvtas_s32_f32_(float x) {
  if (x != x) return 0;
  if (x >= 2147483648.0f) return INT32_MAX;
  if (x < -2147483648.0f) return INT32_MIN;
  return (int32_t)roundf(x);
}
static inline int32x4_t fen_neon_cvtaq_s32_f32_(float32x4_t v) {
  float in[4];
  int32_t out[4];
  vst1q_f32(in, v);
  for (int i = 0; i < 4; ++i) out[i] = fen_neon_cvtas_s32_f32_(in[i]);
  return vld1q_s32(out);
}
#undef vcvtaq_s32_f32
#undef vcvtas_s32_f32
#define vcvtaq_s32_f32(a) fen_neon_cvtaq_s32_f32_(a)
#define vcvtas_s32_f32(a) fen_neon_cvtas_s32_f32_(a)
#endif
