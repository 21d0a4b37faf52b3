// Float vectors for kernels written once over their lane count: the 4-lane
// NEON register everywhere and, on x86-64 with AVX2, an 8-lane register
// that gives each lane the 4-lane form's bits (the fused multiply-add is the
// same instruction per lane; the fused ReLU runs on the two halves through
// the 4-lane form). AArch64 keeps the 4-lane form only. Internal.
#pragma once

#include <type_traits>

#include "fen_dnn_dnn_routine_neon_tool.h"

#if defined(__AVX2__) && defined(__FMA__) && !defined(__aarch64__)
#include <immintrin.h>
#include <string.h>
#define FEN_DNN_VEC8 1
#endif

namespace fen_dnn_neon {

struct Vec4 {
  typedef float32x4_t V;
  static constexpr int kLanes = 4;
  static V load(const float *p) { return vld1q_f32(p); }
  static void store(float *p, V v) { vst1q_f32(p, v); }
  static V dup(float x) { return vdupq_n_f32(x); }
  // acc + a b, rounded once.
  static V fma(V acc, V a, V b) { return vfmaq_f32(acc, a, b); }
  template <int R>
  static V activate(V v, float32x4_t top) {
    return activate4<R>(v, top);
  }
};

#ifdef FEN_DNN_VEC8
struct Vec8 {
  typedef __m256 V;
  static constexpr int kLanes = 8;
  static V load(const float *p) { return _mm256_loadu_ps(p); }
  static void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  static V dup(float x) { return _mm256_set1_ps(x); }
  // The operands in the order the 4-lane form hands them to the instruction,
  // so that even a NaN's payload comes out the same.
  static V fma(V acc, V a, V b) { return _mm256_fmadd_ps(a, b, acc); }
  // The device's maximum and minimum differ from x86's for NaNs and signed
  // zeros; the halves go through the 4-lane form, which has them exactly.
  template <int R>
  static V activate(V v, float32x4_t top) {
    if constexpr (R == 0) {
      return v;
    } else {
      float32x4_t lo, hi;
      const __m128 l = _mm256_castps256_ps128(v), h = _mm256_extractf128_ps(v, 1);
      memcpy(&lo, &l, sizeof lo);
      memcpy(&hi, &h, sizeof hi);
      lo = activate4<R>(lo, top);
      hi = activate4<R>(hi, top);
      __m128 a, b;
      memcpy(&a, &lo, sizeof a);
      memcpy(&b, &hi, sizeof b);
      return _mm256_insertf128_ps(_mm256_castps128_ps256(a), b, 1);
    }
  }
};
#endif

// The widest of these whose lane count divides W (W a multiple of 4).
#ifdef FEN_DNN_VEC8
template <int W>
using VecFor = typename std::conditional<W % 8 == 0, Vec8, Vec4>::type;
#else
template <int W>
using VecFor = Vec4;
#endif

}  // namespace fen_dnn_neon
