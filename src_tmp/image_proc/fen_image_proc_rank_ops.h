// The operations of the rank filters, written once over a value type that is
// either one sample (scalar code) or a vector of samples (NEON code), so
// that both paths compute the same bits.
//
// An operation reduces a 3x3 window in two steps: fold(a, b, c) reduces
// three samples along one axis of the window into a state of kFold values,
// and combine(p, q, r) turns the three states into the output sample. Which
// axis is folded first is the kernel's choice (Fold): integer samples give
// the same value either way, float samples are folded along each window row
// (left, centre, right) and the rows combined from top to bottom, the order
// that decides where NaNs and signed zeros end up. Internal.
#pragma once

#include "fen_neon.h"
#include "fen_types.h"

namespace fen_rank {

// ---- Minimum and maximum -------------------------------------------------------

// One sample: compare and select. The first operand unless the ordered
// comparison says otherwise, so for floats a NaN second operand is taken, a
// NaN first operand is dropped, and of two equal values (-0 and +0 among
// them) the first is kept; the chosen operand passes bit for bit.
template <class V>
inline V lo(V a, V b) {
  return a <= b ? a : b;
}
template <class V>
inline V hi(V a, V b) {
  return a >= b ? a : b;
}

// Vectors, lane by lane. Floats take the IEEE 754-2019 minimum and maximum
// instead: -0 orders below +0, and a NaN in either operand gives a quiet NaN
// (the first signalling one, else the first one; fen_neon.h).
inline uint8x16_t lo(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
inline uint8x16_t hi(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }
inline uint16x8_t lo(uint16x8_t a, uint16x8_t b) { return vminq_u16(a, b); }
inline uint16x8_t hi(uint16x8_t a, uint16x8_t b) { return vmaxq_u16(a, b); }
inline int32x4_t lo(int32x4_t a, int32x4_t b) { return vminq_s32(a, b); }
inline int32x4_t hi(int32x4_t a, int32x4_t b) { return vmaxq_s32(a, b); }
inline float32x4_t lo(float32x4_t a, float32x4_t b) { return vminq_f32(a, b); }
inline float32x4_t hi(float32x4_t a, float32x4_t b) { return vmaxq_f32(a, b); }

// Four floats compared lane by lane like single samples (compare and
// select, no NaN propagation), for kernels whose vectors follow the scalar
// rule.
struct SelectF32 {
  float32x4_t v;
};
inline SelectF32 lo(SelectF32 a, SelectF32 b) { return {vbslq_f32(vcleq_f32(a.v, b.v), a.v, b.v)}; }
inline SelectF32 hi(SelectF32 a, SelectF32 b) { return {vbslq_f32(vcgeq_f32(a.v, b.v), a.v, b.v)}; }

// Median of three by four compare-and-selects.
template <class V>
inline V med3(V a, V b, V c) {
  return hi(lo(a, b), lo(hi(a, b), c));
}

// ---- Operations ----------------------------------------------------------------

// Which axis fold() reduces: the samples of one window column (above,
// centre, below), combine() then taking the left, centre and right column;
// or the samples of one window row (left, centre, right), combine() taking
// the upper, centre and lower row.
enum class Fold { kColumns, kRows };

// A fold state: kFold values of the value type.
template <class V, int K>
struct State {
  V v[K];
};

// Grey-scale dilation (the largest of the nine samples) and erosion (the
// smallest): M(M(a, b), c) along the first axis, then the same over the
// three results.
template <bool kLargest>
struct Extreme {
  static constexpr int kFold = 1;
  static constexpr bool kShareRowFolds = true;
  template <class V>
  static V pick(V a, V b) {
    return kLargest ? hi(a, b) : lo(a, b);
  }
  template <class V>
  static State<V, 1> fold(V a, V b, V c) {
    return {{pick(pick(a, b), c)}};
  }
  template <Fold F, class V>
  static V combine(const State<V, 1> &p, const State<V, 1> &q, const State<V, 1> &r) {
    return pick(pick(p.v[0], q.v[0]), r.v[0]);
  }
};
using Max = Extreme<true>;
using Min = Extreme<false>;

// The fifth smallest of nine by the 19-step network: each triple sorted
// into (lowest, middle, highest), then the median of the smallest highest,
// the median of the middles and the largest lowest.
struct Median {
  static constexpr int kFold = 3;
  static constexpr bool kShareRowFolds = true;
  template <class V>
  static State<V, 3> fold(V a, V b, V c) {
    const V t1 = lo(a, b), t2 = hi(a, b), t3 = lo(t2, c);
    return {{lo(t1, t3), hi(t1, t3), hi(t2, c)}};
  }
  template <Fold F, class V>
  static V combine(const State<V, 3> &p, const State<V, 3> &q, const State<V, 3> &r) {
    const V lows = hi(hi(p.v[0], q.v[0]), r.v[0]);
    const V mids = med3(p.v[1], q.v[1], r.v[1]);
    const V highs = lo(lo(p.v[2], q.v[2]), r.v[2]);
    return med3(highs, mids, lows);
  }
};

// The median of the five-pixel cross: the centre c with its neighbours
// above (u), below (d), left (l) and right (r). A = min(max(u, l), max(r, d))
// and B = max(min(u, l), min(r, d)) are the second and third smallest of the
// four neighbours; the result is med3(A, c, B).
struct Cross {
  static constexpr int kFold = 3;  // the triple as it is
  static constexpr bool kShareRowFolds = false;  // nothing to share
  template <class V>
  static State<V, 3> fold(V a, V b, V c) {
    return {{a, b, c}};
  }
  template <Fold F, class V>
  static V combine(const State<V, 3> &p, const State<V, 3> &q, const State<V, 3> &r) {
    constexpr bool kRows = F == Fold::kRows;
    const V c = q.v[1];
    const V u = kRows ? p.v[1] : q.v[0], d = kRows ? r.v[1] : q.v[2];
    const V l = kRows ? q.v[0] : p.v[1], rt = kRows ? q.v[2] : r.v[1];
    const V a = lo(hi(u, l), hi(rt, d));
    const V b = hi(lo(u, l), lo(rt, d));
    return hi(lo(a, c), lo(hi(a, c), b));
  }
};

// The output of one window whose sample at window row i (0 above, 1 centre,
// 2 below) and column j (0 left, 1 centre, 2 right) is s(i, j).
template <class Op, Fold F, class Sample>
inline auto window(Sample s) {
  if constexpr (F == Fold::kColumns)
    return Op::template combine<F>(Op::fold(s(0, 0), s(1, 0), s(2, 0)), Op::fold(s(0, 1), s(1, 1), s(2, 1)),
                                   Op::fold(s(0, 2), s(1, 2), s(2, 2)));
  else
    return Op::template combine<F>(Op::fold(s(0, 0), s(0, 1), s(0, 2)), Op::fold(s(1, 0), s(1, 1), s(1, 2)),
                                   Op::fold(s(2, 0), s(2, 1), s(2, 2)));
}

}  // namespace fen_rank
