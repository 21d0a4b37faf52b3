// The table exponential and logarithm of the engine's calculators and the
// reciprocal by estimate and Newton steps, on four lanes, for the power and
// activation routines.
#pragma once

#include <math.h>
#include <stdint.h>

#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_neon_estimates.h"
#include "fen_neon.h"

namespace fen_dnn_neon {

constexpr int32_t kExpBias = 5632;     // the table holds exp(i/64 - 88)
constexpr float kExpTop = 5696.0f;     // from 64 t = 5696 on: +infinity

// exp(t) from the calculator's table: k = 64|t| to the nearest integer
// (ties to even, exact at every magnitude), n = +-k raised to -5632, r = t
// - n'/64 with n' = +-k (0 where 64|t| overflows), p = (r + 1) + (r + 3) (r (r / 6)) rounded at each
// step; +infinity from n >= 5696, else T[n + 5632] p. NaN stays NaN.
inline float32x4_t tableExp4(float32x4_t t, const float *table) {
  const uint32x4_t positive = vcgeq_f32(t, vdupq_n_f32(0.0f));
  const float32x4_t k = vrndnq_f32(vmulq_f32(vabsq_f32(t), vdupq_n_f32(64.0f)));
  // s = +1 for t >= 0, else -1 (also for NaN).
  const float32x4_t sk = vbslq_f32(positive, k, vnegq_f32(k));
  const float32x4_t n = vmaxq_f32(sk, vdupq_n_f32(-(float)kExpBias));
  // Past 2^23 / 64 t is a whole number of 64ths and r is 0; where 64 |t|
  // overflows (|t| above FLT_MAX / 64, or infinite) it stays 0 as well.
  const uint32x4_t huge = vceqq_f32(k, vdupq_n_f32(INFINITY));
  const float32x4_t r = vbslq_f32(huge, vdupq_n_f32(0.0f), vsubq_f32(t, vmulq_f32(sk, vdupq_n_f32(1.0f / 64.0f))));
  const float32x4_t r1 = vaddq_f32(r, vdupq_n_f32(1.0f)), r3 = vaddq_f32(r, vdupq_n_f32(3.0f));
  const float32x4_t p = vaddq_f32(r1, vmulq_f32(r3, vmulq_f32(r, vmulq_f32(r, vdupq_n_f32(0.16666667f)))));
  // The table read, lane by lane (NEON has no gather).
  float nl[4], pl[4], out[4];
  vst1q_f32(nl, n);
  vst1q_f32(pl, p);
  for (int l = 0; l < 4; ++l) {
    if (nl[l] != nl[l]) out[l] = pl[l];
    else if (nl[l] >= kExpTop) out[l] = INFINITY;
    else out[l] = table[(int32_t)nl[l] + kExpBias] * pl[l];
  }
  return vld1q_f32(out);
}

// ln(v) from the calculator's tables for v > 0: ((g L) + A[i]) + B[i] f, g
// the unbiased exponent field as a float, i the top 12 mantissa bits, f the
// low 11; NaN for every other v.
inline float32x4_t tableLog4(float32x4_t v, const fen_dnn_DnnLogCalculator *calc) {
  const uint32x4_t w = vreinterpretq_u32_f32(v);
  const int32x4_t e = vsubq_s32(vreinterpretq_s32_u32(vandq_u32(w, vdupq_n_u32(0x7f800000u))), vdupq_n_s32(0x3f800000));
  const float32x4_t g = vmulq_f32(vcvtq_f32_s32(e), vdupq_n_f32(calc->scale));
  const float32x4_t f = vcvtq_f32_u32(vandq_u32(w, vdupq_n_u32(0x7ffu)));
  uint32_t il[4];
  vst1q_u32(il, vandq_u32(vshrq_n_u32(w, 11), vdupq_n_u32(0xfffu)));
  float al[4], bl[4];
  for (int l = 0; l < 4; ++l) al[l] = calc->a[il[l]], bl[l] = calc->b[il[l]];
  const float32x4_t ln = vaddq_f32(vaddq_f32(g, vld1q_f32(al)), vmulq_f32(vld1q_f32(bl), f));
  return vbslq_f32(vcgtq_f32(v, vdupq_n_f32(0.0f)), ln, vdupq_n_f32(NAN));
}

// One Newton step of the reciprocal, 2 - d y fused. SIMDe's form rounds the
// product and makes NaN of infinity times 0, where the device gives 2.
inline float32x4_t recipStep(float32x4_t d, float32x4_t y) {
#if defined(__aarch64__)
  return vrecpsq_f32(d, y);
#else
  const float32x4_t s = vfmaq_f32(vdupq_n_f32(2.0f), vnegq_f32(d), y);
  return vbslq_f32(vceqq_f32(s, s), s, vdupq_n_f32(2.0f));
#endif
}

// 1 / d: the reciprocal estimate (the device's bits on every build), then
// three Newton steps (0 for d = +inf).
inline float32x4_t reciprocal4(float32x4_t d) {
  float32x4_t y = recipEstimate4(d);
  for (int i = 0; i < 3; ++i) y = vmulq_f32(y, recipStep(d, y));
  return y;
}

}  // namespace fen_dnn_neon
