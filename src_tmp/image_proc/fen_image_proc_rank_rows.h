// Pixel layouts of the 3x3 rank filters and the one row kernel that every
// filter and layout runs: one output row from three source rows.
//
// A layout says how a row holds its pixels: the sample type T, the samples
// per source pixel (kSrcStep) and per destination pixel (kDstStep), and
// which source samples are filtered (kFiltered, one bit per sample of the
// pixel). When the steps are equal, each destination sample is its source
// sample filtered or, when unfiltered, copied from the centre row (chroma
// bytes travel unchanged); with kDstStep 1 the one filtered sample (luma)
// becomes the destination pixel. Rows are read for W pixels only: the bytes
// after them (pitch padding, the unused half of an odd packed 4:2:2 row)
// are never touched.
//
// The window's columns are clamped to the image: column -1 is column 0 and
// column W is column W-1, so width 1 reads its own column three times.
// Vector blocks of 16 pixels (sample types with a vector form) and scalar
// pixels give the same bits. Internal.
#pragma once

#include "image_proc/fen_image_proc_rank_ops.h"

namespace fen_rank {

template <class Sample, int SrcStep, int DstStep, unsigned Filtered>
struct Layout {
  using T = Sample;
  static constexpr int kSrcStep = SrcStep, kDstStep = DstStep;
  static constexpr unsigned kFiltered = Filtered;
  static_assert(DstStep == SrcStep || DstStep == 1, "a pixel keeps its samples or becomes its one filtered sample");
  static_assert(DstStep == SrcStep || (Filtered & (Filtered - 1)) == 0, "one filtered sample per UINT8 pixel");
  static constexpr bool filtered(int s) { return (Filtered >> s) & 1u; }
  // Destination sample that source sample s lands in.
  static constexpr int dstOf(int s) { return DstStep == 1 ? 0 : s; }
  static constexpr fen_Int32 kSrcPixelBytes = (fen_Int32)sizeof(T) * SrcStep;
};

// The byte layouts. Packed YUV names spell the byte order of the luma (y)
// and chroma (c) samples of one pixel; u8_<order> writes the luma alone.
using LayoutU8 = Layout<fen_Uint8, 1, 1, 0x1>;
using LayoutRgb888 = Layout<fen_Uint8, 3, 3, 0x7>;
using LayoutYcyc = Layout<fen_Uint8, 2, 2, 0x1>;
using LayoutCycy = Layout<fen_Uint8, 2, 2, 0x2>;
using LayoutYcc = Layout<fen_Uint8, 3, 3, 0x1>;
using LayoutCyc = Layout<fen_Uint8, 3, 3, 0x2>;
using LayoutCcy = Layout<fen_Uint8, 3, 3, 0x4>;
using LayoutU8Ycyc = Layout<fen_Uint8, 2, 1, 0x1>;
using LayoutU8Cycy = Layout<fen_Uint8, 2, 1, 0x2>;
using LayoutU8Ycc = Layout<fen_Uint8, 3, 1, 0x1>;
using LayoutU8Cyc = Layout<fen_Uint8, 3, 1, 0x2>;
using LayoutU8Ccy = Layout<fen_Uint8, 3, 1, 0x4>;

// ---- Scalar pixels -----------------------------------------------------------

// Output pixel x from the window columns xl, x, xr of rows u, c, d.
template <class Op, class L>
inline void pixel(typename L::T *out, const typename L::T *u, const typename L::T *c, const typename L::T *d,
                  fen_Int32 x, fen_Int32 xl, fen_Int32 xr) {
  using T = typename L::T;
  constexpr int S = L::kSrcStep;
  for (int s = 0; s < S; ++s) {
    T v;
    if (L::filtered(s)) {
      const fen_Int64 l = (fen_Int64)xl * S + s, m = (fen_Int64)x * S + s, r = (fen_Int64)xr * S + s;
      v = Op::combine(Op::col(u[l], c[l], d[l]), Op::col(u[m], c[m], d[m]), Op::col(u[r], c[r], d[r]));
    } else if (L::kDstStep == S) {
      v = c[(fen_Int64)x * S + s];
    } else {
      continue;
    }
    out[(fen_Int64)x * L::kDstStep + L::dstOf(s)] = v;
  }
}

// ---- Vector blocks -----------------------------------------------------------

// Vector form of a sample type: kLanes pixels a block. Types without one
// are filtered by the scalar pixels alone.
template <class T>
struct Vec {
  static constexpr bool kHas = false;
};

// 16 pixels of 8-bit samples, de-interleaved into one vector per sample of
// the pixel by the two- and three-way loads.
template <>
struct Vec<fen_Uint8> {
  static constexpr bool kHas = true;
  static constexpr fen_Int32 kLanes = 16;
  using V = uint8x16_t;
  template <int S>
  struct Px {
    V s[S];
  };
  template <int S>
  static Px<S> load(const fen_Uint8 *p) {
    Px<S> px;
    if constexpr (S == 1) {
      px.s[0] = vld1q_u8(p);
    } else if constexpr (S == 2) {
      const uint8x16x2_t t = vld2q_u8(p);
      px.s[0] = t.val[0];
      px.s[1] = t.val[1];
    } else {
      static_assert(S == 3, "one, two or three samples a pixel");
      const uint8x16x3_t t = vld3q_u8(p);
      px.s[0] = t.val[0];
      px.s[1] = t.val[1];
      px.s[2] = t.val[2];
    }
    return px;
  }
  template <int S>
  static void store(fen_Uint8 *p, const Px<S> &px) {
    if constexpr (S == 1) {
      vst1q_u8(p, px.s[0]);
    } else if constexpr (S == 2) {
      uint8x16x2_t t;  // built apart: the vst macros of the portable build take two arguments
      t.val[0] = px.s[0];
      t.val[1] = px.s[1];
      vst2q_u8(p, t);
    } else {
      uint8x16x3_t t;
      t.val[0] = px.s[0];
      t.val[1] = px.s[1];
      t.val[2] = px.s[2];
      vst3q_u8(p, t);
    }
  }
  // Lanes n .. n + 15 of the 32 lanes a, b.
  template <int N>
  static V ext(V a, V b) {
    return vextq_u8(a, b, N);
  }
};

// Column states of every filtered sample of 16 pixels starting at pixel x.
template <class Op, class L>
struct Cols {
  using VT = Vec<typename L::T>;
  using V = typename VT::V;
  using C = Col<V, Op::kCol>;
  C s[L::kSrcStep];

  static Cols at(const typename L::T *u, const typename L::T *c, const typename L::T *d, fen_Int32 x) {
    constexpr int S = L::kSrcStep;
    const fen_Int64 o = (fen_Int64)x * S;
    const auto pu = VT::template load<S>(u + o), pc = VT::template load<S>(c + o), pd = VT::template load<S>(d + o);
    Cols cols;
    for (int k = 0; k < S; ++k)
      if (L::filtered(k)) cols.s[k] = Op::col(pu.s[k], pc.s[k], pd.s[k]);
    return cols;
  }
  // The states one (N = 1) or two (N = 2) pixels to the right of a.
  template <int N>
  static Cols shifted(const Cols &a, const Cols &b) {
    Cols r;
    for (int k = 0; k < L::kSrcStep; ++k)
      if (L::filtered(k))
        for (int j = 0; j < Op::kCol; ++j) r.s[k].v[j] = VT::template ext<N>(a.s[k].v[j], b.s[k].v[j]);
    return r;
  }
};

// Output pixels x .. x + 15 from the column states of the pixels to their
// left (l), at them (m) and to their right (r).
template <class Op, class L>
inline void block(typename L::T *out, const typename L::T *c, fen_Int32 x, const Cols<Op, L> &l,
                  const Cols<Op, L> &m, const Cols<Op, L> &r) {
  using VT = Vec<typename L::T>;
  constexpr int S = L::kSrcStep, D = L::kDstStep;
  typename VT::template Px<D> px;
  if constexpr (D == S && L::kFiltered != (1u << S) - 1) px = VT::template load<S>(c + (fen_Int64)x * S);
  for (int k = 0; k < S; ++k)
    if (L::filtered(k)) px.s[L::dstOf(k)] = Op::combine(l.s[k], m.s[k], r.s[k]);
  VT::template store<D>(out + (fen_Int64)x * D, px);
}

// Vector blocks over pixels 1 .. W-2 when they hold a whole block (W >= 18).
// Each block's column states are computed once and shifted into place; the
// states of the next block are read only while they lie inside the row, the
// last blocks read their three columns directly. Returns the first pixel
// not written (1 for rows too narrow for a block).
template <class Op, class L>
inline fen_Int32 vectorBlocks(typename L::T *out, const typename L::T *u, const typename L::T *c,
                              const typename L::T *d, fen_Int32 W) {
  using VT = Vec<typename L::T>;
  if constexpr (!VT::kHas) {
    return 1;
  } else {
    using C = Cols<Op, L>;
    constexpr fen_Int32 N = VT::kLanes;
    fen_Int32 x = 1;
    if (W < N + 2) return x;
    C prev = C::at(u, c, d, x - 1);  // columns x-1 .. x+N-2
    while (x + 2 * N - 1 <= W) {
      const C next = C::at(u, c, d, x + N - 1);  // columns x+N-1 .. x+2N-2
      block<Op, L>(out, c, x, prev, C::template shifted<1>(prev, next), C::template shifted<2>(prev, next));
      prev = next;
      x += N;
    }
    for (; x + N + 1 <= W; x += N)
      block<Op, L>(out, c, x, C::at(u, c, d, x - 1), C::at(u, c, d, x), C::at(u, c, d, x + 1));
    // The pixels left before W-1 by one more block ending at W-2: it
    // rewrites some pixels with the values they already hold.
    if (x < W - 1) {
      x = W - 1 - N;
      block<Op, L>(out, c, x, C::at(u, c, d, x - 1), C::at(u, c, d, x), C::at(u, c, d, x + 1));
    }
    return W - 1;
  }
}

// ---- The row kernel ------------------------------------------------------------

// Output row `out` (W pixels of the destination layout) from source rows u
// (above), c (centre) and d (below): pixel 0, the vector blocks, the
// remaining inner pixels, pixel W-1.
template <class Op, class L>
inline void filterRow(typename L::T *out, const typename L::T *u, const typename L::T *c, const typename L::T *d,
                      fen_Int32 W) {
  pixel<Op, L>(out, u, c, d, 0, 0, W > 1 ? 1 : 0);
  if (W == 1) return;
  for (fen_Int32 x = vectorBlocks<Op, L>(out, u, c, d, W); x < W - 1; ++x) pixel<Op, L>(out, u, c, d, x, x - 1, x + 1);
  pixel<Op, L>(out, u, c, d, W - 1, W - 2, W - 1);
}

}  // namespace fen_rank
