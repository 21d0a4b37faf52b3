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

// Table look-up of 16 bytes (TBL) as one byte shuffle: SIMDe's x86 form
// needs the MMX registers turned off above and otherwise moves one byte at a
// time. An index above 15 gives 0, as on the device (PSHUFB zeroes a lane
// whose index has its top bit set).
#include <immintrin.h>
#include <string.h>
static inline uint8x16_t fen_neon_qtbl1q_u8_(uint8x16_t t, uint8x16_t idx) {
  __m128i a, i;
  memcpy(&a, &t, sizeof a);
  memcpy(&i, &idx, sizeof i);
  const __m128i r = _mm_shuffle_epi8(a, _mm_or_si128(i, _mm_cmpgt_epi8(i, _mm_set1_epi8(15))));
  uint8x16_t v;
  memcpy(&v, &r, sizeof v);
  return v;
}
#undef vqtbl1q_u8
#define vqtbl1q_u8(t, idx) fen_neon_qtbl1q_u8_((t), (idx))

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
#endif
