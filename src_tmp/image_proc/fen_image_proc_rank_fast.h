// The inner float pixels 1 .. 4m of the 3x3 rank filters in strips of
// output rows: each block of columns walks down its strip, every source row
// folded once for the three output rows that combine it.
//
// On the device the lanes take the vector (IEEE 754-2019) minimum and
// maximum, four at a time. Where those instructions are emulated (x86 hosts
// with AVX2) eight or four lanes take the plain x86 minimum and maximum,
// with the device's bits: without a NaN in the window the IEEE forms order
// the numbers totally (-0 below +0), and each operation's network picks the
// same rank of that order whichever correct comparisons it runs; the plain
// forms, which of two equal operands keep the second, reach the same value
// and lose only the sign of a zero. So a strip's block keeps the plain
// result when its windows hold no NaN and, if a result is a zero, no -0
// either (every zero +0, the sign is known); any other block is computed
// again in the device's form, four lanes at a time, through `exact`.
// Internal.
#pragma once

#include <type_traits>

#include "image_proc/fen_image_proc_rank_ops.h"

#if defined(__AVX2__) && !defined(__aarch64__)
#include <immintrin.h>
#define FEN_RANK_PLAIN_F32 1
#endif

namespace fen_rank {

// Output rows a strip holds: its 10 source and 8 destination rows are
// streams the hardware still prefetches (16 rows ran at half the speed).
constexpr fen_Int32 kStripRows = 8;

#ifdef FEN_RANK_PLAIN_F32

// Lanes under the plain x86 minimum and maximum.
struct Plain8 {
  __m256 v;
};
struct Plain4 {
  __m128 v;
};
inline Plain8 lo(Plain8 a, Plain8 b) { return {_mm256_min_ps(a.v, b.v)}; }
inline Plain8 hi(Plain8 a, Plain8 b) { return {_mm256_max_ps(a.v, b.v)}; }
inline Plain4 lo(Plain4 a, Plain4 b) { return {_mm_min_ps(a.v, b.v)}; }
inline Plain4 hi(Plain4 a, Plain4 b) { return {_mm_max_ps(a.v, b.v)}; }

// Loads, stores and the lane tests of one width.
struct Lanes8 {
  using P = Plain8;
  static constexpr fen_Int32 kLanes = 8;
  static constexpr bool kChecked = true;
  static __m256 load(const fen_Float32 *p) { return _mm256_loadu_ps(p); }
  static void store(fen_Float32 *p, __m256 v) { _mm256_storeu_ps(p, v); }
  static __m256 none() { return _mm256_setzero_ps(); }
  static __m256 orNaN(__m256 m, __m256 a, __m256 b) { return _mm256_or_ps(m, _mm256_cmp_ps(a, b, _CMP_UNORD_Q)); }
  static __m256 orZero(__m256 m, __m256 v) { return _mm256_or_ps(m, _mm256_cmp_ps(v, _mm256_setzero_ps(), _CMP_EQ_OQ)); }
  static bool any(__m256 m) { return _mm256_movemask_ps(m) != 0; }
  static bool anyMinusZero(__m256 a, __m256 b) {
    const __m256i m = _mm256_set1_epi32(INT32_MIN);
    return !_mm256_testz_si256(_mm256_or_si256(_mm256_cmpeq_epi32(_mm256_castps_si256(a), m),
                                               _mm256_cmpeq_epi32(_mm256_castps_si256(b), m)),
                               _mm256_set1_epi32(-1));
  }
};
struct Lanes4 {
  using P = Plain4;
  static constexpr fen_Int32 kLanes = 4;
  static constexpr bool kChecked = true;
  static __m128 load(const fen_Float32 *p) { return _mm_loadu_ps(p); }
  static void store(fen_Float32 *p, __m128 v) { _mm_storeu_ps(p, v); }
  static __m128 none() { return _mm_setzero_ps(); }
  static __m128 orNaN(__m128 m, __m128 a, __m128 b) { return _mm_or_ps(m, _mm_cmpunord_ps(a, b)); }
  static __m128 orZero(__m128 m, __m128 v) { return _mm_or_ps(m, _mm_cmpeq_ps(v, _mm_setzero_ps())); }
  static bool any(__m128 m) { return _mm_movemask_ps(m) != 0; }
  static bool anyMinusZero(__m128 a, __m128 b) {
    const __m128i m = _mm_set1_epi32(INT32_MIN);
    return _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi32(_mm_castps_si128(a), m),
                                          _mm_cmpeq_epi32(_mm_castps_si128(b), m))) != 0;
  }
};

#else
// The device's lanes: the vector forms themselves, nothing to check.
struct LanesDevice {
  using P = float32x4_t;
  static constexpr fen_Int32 kLanes = 4;
  static constexpr bool kChecked = false;
  static int none() { return 0; }
  static float32x4_t load(const fen_Float32 *p) { return vld1q_f32(p); }
  static void store(fen_Float32 *p, float32x4_t v) { vst1q_f32(p, v); }
};
#endif

// The vector of a lane type.
inline float32x4_t raw(float32x4_t v) { return v; }
#ifdef FEN_RANK_PLAIN_F32
inline __m256 raw(Plain8 v) { return v.v; }
inline __m128 raw(Plain4 v) { return v.v; }

// Whether columns x - 1 .. x + kLanes of the rows in[0 .. n-1] hold a -0.
template <class X>
inline bool minusZero(const fen_Float32 *const *in, fen_Int32 n, fen_Int32 x) {
  for (fen_Int32 k = 0; k < n; ++k)
    if (X::anyMinusZero(X::load(in[k] + x - 1), X::load(in[k] + x + 1))) return true;
  return false;
}
#endif

// Two output rows of the plain forms from the folds of their four source
// rows, the work on the two rows they share done once: any correct order
// of the comparisons gives the plain result (see the top of this file).
// Whether an operation has this form.
template <class Op>
constexpr bool kPairs = std::is_same<Op, Median>::value || Op::kFold == 1;
template <class Op, class P>
inline void combinePair(const State<P, Op::kFold> &f0, const State<P, Op::kFold> &f1, const State<P, Op::kFold> &f2,
                        const State<P, Op::kFold> &f3, P &o0, P &o1) {
  if constexpr (Op::kFold == 1) {
    const P both = Op::pick(f1.v[0], f2.v[0]);
    o0 = Op::pick(f0.v[0], both);
    o1 = Op::pick(both, f3.v[0]);
  } else {
    const P lows = hi(f1.v[0], f2.v[0]), highs = lo(f1.v[2], f2.v[2]);
    const P mid_lo = lo(f1.v[1], f2.v[1]), mid_hi = hi(f1.v[1], f2.v[1]);
    auto one = [&](const State<P, 3> &f) {
      return med3(lo(highs, f.v[2]), hi(mid_lo, lo(mid_hi, f.v[1])), hi(lows, f.v[0]));
    };
    o0 = one(f0);
    o1 = one(f3);
  }
}

// Columns x .. x + kLanes - 1 of the g output rows out[0 .. g-1] from the
// source rows in[0 .. g+1] (in[i + 1] the centre row of out[i]), each
// source row folded once for the three outputs that combine it. When the
// test above fails anywhere in the strip, every row of it is computed again
// by exact(out, u, c, d, x4) for each four of its columns.
template <class Op, class X, class Exact>
inline void stripBlock(fen_Float32 *const *out, const fen_Float32 *const *in, fen_Int32 g, fen_Int32 x,
                       const Exact &exact) {
  using P = typename X::P;
  using F = State<P, Op::kFold>;
  [[maybe_unused]] auto nan = X::none(), zero = X::none();
  auto fold = [&](fen_Int32 i) {
    const fen_Float32 *p = in[i] + x;
    const auto a = X::load(p - 1), b = X::load(p), c = X::load(p + 1);
    if constexpr (X::kChecked) nan = X::orNaN(nan, a, c);
    return Op::fold(P{a}, P{b}, P{c});
  };
  F f0 = fold(0), f1 = fold(1);
  fen_Int32 i = 0;
  if constexpr (X::kChecked && kPairs<Op>) {
    for (; i + 2 <= g; i += 2) {
      const F f2 = fold(i + 2), f3 = fold(i + 3);
      P o0, o1;
      combinePair<Op>(f0, f1, f2, f3, o0, o1);
      X::store(out[i] + x, o0.v);
      X::store(out[i + 1] + x, o1.v);
      zero = X::orZero(X::orZero(zero, o0.v), o1.v);
      f0 = f2;
      f1 = f3;
    }
  }
  for (; i < g; ++i) {
    const F f2 = fold(i + 2);
    const auto v = raw(Op::template combine<Fold::kRows>(f0, f1, f2));
    X::store(out[i] + x, v);
    if constexpr (X::kChecked) zero = X::orZero(zero, v);
    f0 = f1;
    f1 = f2;
  }
  if constexpr (X::kChecked) {
    if (X::any(nan) || (X::any(zero) && minusZero<X>(in, g + 2, x)))
      for (fen_Int32 i = 0; i < g; ++i)
        for (fen_Int32 k = 0; k < X::kLanes; k += 4) exact(out[i], in[i], in[i + 1], in[i + 2], x + k);
  }
}

// Columns x0 .. x1 - 1 (a multiple of four of them) of the g output rows
// out[0 .. g-1] from the source rows in[0 .. g+1]: blocks of eight, then
// one of four, where the plain forms serve; blocks of four on the device.
template <class Op, class Exact>
inline void stripColumns(fen_Float32 *const *out, const fen_Float32 *const *in, fen_Int32 g, fen_Int32 x0,
                         fen_Int32 x1, const Exact &exact) {
  fen_Int32 x = x0;
#ifdef FEN_RANK_PLAIN_F32
  for (; x + 8 <= x1; x += 8) stripBlock<Op, Lanes8>(out, in, g, x, exact);
  if (x < x1) stripBlock<Op, Lanes4>(out, in, g, x, exact);
#else
  for (; x < x1; x += 4) stripBlock<Op, LanesDevice>(out, in, g, x, exact);
#endif
}

}  // namespace fen_rank
