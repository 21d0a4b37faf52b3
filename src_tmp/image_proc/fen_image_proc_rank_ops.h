// The operations of the 3x3 rank filters, written once over a value type
// that is either one sample (scalar code) or a vector of samples (NEON
// code), so that both paths compute the same bits.
//
// An operation reduces a window in two steps: col(u, c, d) folds the three
// samples of one window column (rows above, centre, below) into a column
// state of kCol values, and combine(l, m, r) turns the states of the left,
// middle and right columns into the output sample. Internal.
#pragma once

#include "fen_neon.h"
#include "fen_types.h"

namespace fen_rank {

// Minimum and maximum of samples and of vectors of samples.
template <class V>
inline V lo(V a, V b) {
  return b < a ? b : a;
}
template <class V>
inline V hi(V a, V b) {
  return a < b ? b : a;
}
inline uint8x16_t lo(uint8x16_t a, uint8x16_t b) { return vminq_u8(a, b); }
inline uint8x16_t hi(uint8x16_t a, uint8x16_t b) { return vmaxq_u8(a, b); }

// Median of three by four compare-and-selects.
template <class V>
inline V med3(V a, V b, V c) {
  return hi(lo(a, b), lo(hi(a, b), c));
}

// A column state: kCol values of the value type.
template <class V, int K>
struct Col {
  V v[K];
};

// Grey-scale dilation (the largest of the nine samples) and erosion (the
// smallest).
template <bool kLargest>
struct Extreme {
  static constexpr int kCol = 1;
  template <class V>
  static V pick(V a, V b) {
    return kLargest ? hi(a, b) : lo(a, b);
  }
  template <class V>
  static Col<V, 1> col(V u, V c, V d) {
    return {{pick(pick(u, c), d)}};
  }
  template <class V>
  static V combine(const Col<V, 1> &l, const Col<V, 1> &m, const Col<V, 1> &r) {
    return pick(pick(l.v[0], m.v[0]), r.v[0]);
  }
};
using Max = Extreme<true>;
using Min = Extreme<false>;

// The fifth smallest of nine by the 19-compare network: each column sorted
// (lowest, middle, highest), then the median of the largest lowest, the
// median of the middles and the smallest highest. Grouping by columns or
// by rows gives the same value for every input.
struct Median {
  static constexpr int kCol = 3;
  template <class V>
  static Col<V, 3> col(V u, V c, V d) {
    const V a = lo(u, c), b = hi(u, c);
    return {{lo(a, d), hi(a, lo(b, d)), hi(b, d)}};
  }
  template <class V>
  static V combine(const Col<V, 3> &l, const Col<V, 3> &m, const Col<V, 3> &r) {
    const V lows = hi(hi(l.v[0], m.v[0]), r.v[0]);
    const V mids = med3(l.v[1], m.v[1], r.v[1]);
    const V highs = lo(lo(l.v[2], m.v[2]), r.v[2]);
    return med3(lows, mids, highs);
  }
};

// The median of the five-pixel cross: the centre with its upper, lower,
// left and right neighbours. A and B are the second and third smallest of
// the four neighbours (in either order); the result is med3(A, c, B).
struct Cross {
  static constexpr int kCol = 3;  // the column's samples as they are
  template <class V>
  static Col<V, 3> col(V u, V c, V d) {
    return {{u, c, d}};
  }
  template <class V>
  static V combine(const Col<V, 3> &l, const Col<V, 3> &m, const Col<V, 3> &r) {
    const V u = m.v[0], c = m.v[1], d = m.v[2], left = l.v[1], right = r.v[1];
    const V a = lo(hi(u, left), hi(right, d));
    const V b = hi(lo(u, left), lo(right, d));
    return hi(lo(a, c), lo(hi(a, c), b));
  }
};

}  // namespace fen_rank
