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
//
// Integer samples: vector blocks where the sample type has a vector form,
// scalar pixels elsewhere, the same bits either way (the order of the
// compares does not change an integer result).
// Float samples: the inner pixels 1 .. 4m (m = (W - 2) / 4) in blocks of
// four with the vector (IEEE) minimum and maximum (where those are
// emulated, by the plain forms with the same bits:
// fen_image_proc_rank_fast.h), pixel 0, pixels 4m + 1 .. W - 2 and pixel
// W - 1 by compare and select; both fold each window row and then combine
// the rows. The split depends on W alone, so every path
// (serial, banded, in place) gives the same bits. Internal.
#pragma once

#include <type_traits>

#include "image_proc/fen_image_proc_rank_fast.h"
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
  // Integers fold window columns (one state serves three outputs); floats
  // fold window rows, the order their NaN and signed-zero results follow.
  static constexpr Fold kFold = std::is_floating_point<T>::value ? Fold::kRows : Fold::kColumns;
};

// The layouts. Packed YUV names spell the byte order of the luma (y) and
// chroma (c) samples of one pixel; u8_<order> writes the luma alone.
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
using LayoutU16 = Layout<fen_Uint16, 1, 1, 0x1>;
using LayoutI32 = Layout<fen_Int32, 1, 1, 0x1>;
using LayoutF32 = Layout<fen_Float32, 1, 1, 0x1>;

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
      const T *rows[3] = {u, c, d};
      const fen_Int64 cols[3] = {(fen_Int64)xl * S + s, (fen_Int64)x * S + s, (fen_Int64)xr * S + s};
      v = window<Op, L::kFold>([&](int i, int j) { return rows[i][cols[j]]; });
    } else if (L::kDstStep == S) {
      v = c[(fen_Int64)x * S + s];
    } else {
      continue;
    }
    out[(fen_Int64)x * L::kDstStep + L::dstOf(s)] = v;
  }
}

// ---- Vector blocks -----------------------------------------------------------

// Plain vector loads, stores and lane shifts of the sample types.
inline uint8x16_t vload(const fen_Uint8 *p) { return vld1q_u8(p); }
inline uint16x8_t vload(const fen_Uint16 *p) { return vld1q_u16(p); }
inline int32x4_t vload(const fen_Int32 *p) { return vld1q_s32(p); }
inline float32x4_t vload(const fen_Float32 *p) { return vld1q_f32(p); }
inline void vstore(fen_Uint8 *p, uint8x16_t v) { vst1q_u8(p, v); }
inline void vstore(fen_Uint16 *p, uint16x8_t v) { vst1q_u16(p, v); }
inline void vstore(fen_Int32 *p, int32x4_t v) { vst1q_s32(p, v); }
inline void vstore(fen_Float32 *p, float32x4_t v) { vst1q_f32(p, v); }
// Lanes N .. N + kLanes - 1 of the lanes of a followed by those of b.
template <int N>
inline uint8x16_t vext(uint8x16_t a, uint8x16_t b) {
  return vextq_u8(a, b, N);
}
template <int N>
inline uint16x8_t vext(uint16x8_t a, uint16x8_t b) {
  return vextq_u16(a, b, N);
}
template <int N>
inline int32x4_t vext(int32x4_t a, int32x4_t b) {
  return vextq_s32(a, b, N);
}

// Vector form of a sample type: kLanes pixels a block, each pixel's S
// samples in S vectors. Types without one are filtered by scalar pixels.
template <class T>
struct Vec {
  static constexpr bool kHas = false;
};

// One sample a pixel.
template <class T, class VT, fen_Int32 N>
struct VecOf {
  static constexpr bool kHas = true;
  static constexpr fen_Int32 kLanes = N;
  using V = VT;
  template <int S>
  struct Px {
    V s[S];
  };
  template <int S>
  static Px<S> load(const T *p) {
    static_assert(S == 1, "one sample a pixel");
    return {{vload(p)}};
  }
  template <int S>
  static void store(T *p, const Px<S> &px) {
    vstore(p, px.s[0]);
  }
  template <int K>
  static V ext(V a, V b) {
    return vext<K>(a, b);
  }
};
template <>
struct Vec<fen_Uint16> : VecOf<fen_Uint16, uint16x8_t, 8> {};
template <>
struct Vec<fen_Int32> : VecOf<fen_Int32, int32x4_t, 4> {};
template <>
struct Vec<fen_Float32> : VecOf<fen_Float32, float32x4_t, 4> {};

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
  template <int N>
  static V ext(V a, V b) {
    return vext<N>(a, b);
  }
};

// Column states of every filtered sample of kLanes pixels starting at pixel x.
template <class Op, class L>
struct Cols {
  using VT = Vec<typename L::T>;
  using V = typename VT::V;
  using C = State<V, Op::kFold>;
  C s[L::kSrcStep];

  static Cols at(const typename L::T *u, const typename L::T *c, const typename L::T *d, fen_Int32 x) {
    constexpr int S = L::kSrcStep;
    const fen_Int64 o = (fen_Int64)x * S;
    const auto pu = VT::template load<S>(u + o), pc = VT::template load<S>(c + o), pd = VT::template load<S>(d + o);
    Cols cols;
    for (int k = 0; k < S; ++k)
      if (L::filtered(k)) cols.s[k] = Op::fold(pu.s[k], pc.s[k], pd.s[k]);
    return cols;
  }
  // The states one (N = 1) or two (N = 2) pixels to the right of a.
  template <int N>
  static Cols shifted(const Cols &a, const Cols &b) {
    Cols r;
    for (int k = 0; k < L::kSrcStep; ++k)
      if (L::filtered(k))
        for (int j = 0; j < Op::kFold; ++j) r.s[k].v[j] = VT::template ext<N>(a.s[k].v[j], b.s[k].v[j]);
    return r;
  }
};

// Output pixels x .. x + kLanes - 1 from the column states of the pixels to
// their left (l), at them (m) and to their right (r).
template <class Op, class L>
inline void block(typename L::T *out, const typename L::T *c, fen_Int32 x, const Cols<Op, L> &l,
                  const Cols<Op, L> &m, const Cols<Op, L> &r) {
  using VT = Vec<typename L::T>;
  constexpr int S = L::kSrcStep, D = L::kDstStep;
  typename VT::template Px<D> px;
  if constexpr (D == S && L::kFiltered != (1u << S) - 1) px = VT::template load<S>(c + (fen_Int64)x * S);
  for (int k = 0; k < S; ++k)
    if (L::filtered(k)) px.s[L::dstOf(k)] = Op::template combine<Fold::kColumns>(l.s[k], m.s[k], r.s[k]);
  VT::template store<D>(out + (fen_Int64)x * D, px);
}

// Float pixels x .. x + 3 of row `out` from rows u, c, d in the vector
// (IEEE) form.
template <class Op>
inline void exactF32(fen_Float32 *out, const fen_Float32 *u, const fen_Float32 *c, const fen_Float32 *d, fen_Int32 x) {
  const fen_Float32 *rows[3] = {u, c, d};
  vstore(out + x, window<Op, Fold::kRows>([&](int i, int j) { return vload(rows[i] + x - 1 + j); }));
}

// Vector blocks over the inner pixels 1 .. W-2. Returns the first pixel
// they leave to the scalar pixels (1 when none ran).
//
// Column folds: from W >= kLanes + 2 the blocks cover all of 1 .. W-2. Each
// block's column states are computed once and shifted into place; the
// states of the next block are read only while they lie inside the row, the
// last blocks read their three columns directly, and a last block ending at
// W-2 rewrites some pixels with the values they already hold.
// Row folds (floats): pixels 1 .. 4m by stripColumns, a strip of this one
// row; the rest is the scalar pixels'.
template <class Op, class L>
inline fen_Int32 vectorBlocks(typename L::T *out, const typename L::T *u, const typename L::T *c,
                              const typename L::T *d, fen_Int32 W) {
  using T = typename L::T;
  using VT = Vec<T>;
  if constexpr (!VT::kHas) {
    return 1;
  } else if constexpr (L::kFold == Fold::kRows) {
    static_assert(std::is_same<T, fen_Float32>::value && L::kSrcStep == 1 && L::kDstStep == 1,
                  "row folds of float pixels");
    const T *rows[3] = {u, c, d};
    const fen_Int32 end = 1 + (W - 2) / VT::kLanes * VT::kLanes;
    stripColumns<Op>(&out, rows, 1, 1, end, exactF32<Op>);
    return end;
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
