// The float vectors a register tile is written over: four NEON lanes on
// every target, and on x86-64 with AVX2 eight lanes as well. Each lane of
// either form takes the same fused multiply-add with one rounding, so a
// sum gives the same bits whichever form holds it; only how many sums
// share a register differs.
#pragma once

#include <stdint.h>

#include <type_traits>

#include "fen_neon.h"

#if defined(__AVX2__) && defined(__FMA__) && !defined(__aarch64__)
#include <immintrin.h>
#endif

namespace fen_dnn_neon {

// load, zero, dup (a broadcast of *p), fma (acc + x w, fused), store,
// split (the value as kLanes / 4 four-lane values, low lanes first, for
// the forms written once over four lanes) and low (its low four lanes).
struct Lanes4 {
  typedef float32x4_t V;
  static constexpr int kLanes = 4;
  static inline __attribute__((always_inline)) V load(const float *p) { return vld1q_f32(p); }
  static inline __attribute__((always_inline)) V zero() { return vdupq_n_f32(0.0f); }
  static inline __attribute__((always_inline)) V dup(const float *p) { return vdupq_n_f32(*p); }
  static inline __attribute__((always_inline)) V fma(V acc, V x, V w) { return vfmaq_f32(acc, x, w); }
  static inline __attribute__((always_inline)) void store(float *p, V v) { vst1q_f32(p, v); }
  static inline __attribute__((always_inline)) void split(V v, float32x4_t *q) { q[0] = v; }
  static inline __attribute__((always_inline)) float32x4_t low(V v) { return v; }
};

#if defined(__AVX2__) && defined(__FMA__) && !defined(__aarch64__)
struct Lanes8 {
  typedef __m256 V;
  static constexpr int kLanes = 8;
  static inline __attribute__((always_inline)) V load(const float *p) { return _mm256_loadu_ps(p); }
  static inline __attribute__((always_inline)) V zero() { return _mm256_setzero_ps(); }
  static inline __attribute__((always_inline)) V dup(const float *p) { return _mm256_broadcast_ss(p); }
  // The operand order of the four-lane form's x86 instruction.
  static inline __attribute__((always_inline)) V fma(V acc, V x, V w) { return _mm256_fmadd_ps(x, w, acc); }
  static inline __attribute__((always_inline)) void store(float *p, V v) { _mm256_storeu_ps(p, v); }
  static inline __attribute__((always_inline)) void split(V v, float32x4_t *q) {
    q[0] = fen_neon_out_<float32x4_t>(_mm_castps_si128(_mm256_castps256_ps128(v)));
    q[1] = fen_neon_out_<float32x4_t>(_mm_castps_si128(_mm256_extractf128_ps(v, 1)));
  }
  static inline __attribute__((always_inline)) float32x4_t low(V v) {
    return fen_neon_out_<float32x4_t>(_mm_castps_si128(_mm256_castps256_ps128(v)));
  }
};
// The widest form this target has.
typedef Lanes8 WideLanes;
#else
typedef Lanes4 WideLanes;
#endif

// The form for a block of W channels (a multiple of 4): the widest that
// fills at least one register; a width it does not divide ends in
// four-lane registers.
template <int W>
struct LanesFor {
  typedef Lanes4 type;
};
template <int W>
  requires(W >= WideLanes::kLanes)
struct LanesFor<W> {
  typedef WideLanes type;
};

// The widest form whose lane count divides W (a multiple of 4), for the
// forms that take a block whole registers at a time.
template <int W>
using LanesDividing = typename std::conditional<W % WideLanes::kLanes == 0, WideLanes, Lanes4>::type;

}  // namespace fen_dnn_neon
