// The 8-bit resampling kernel template: every 8-bit kernel set (standard,
// high-quality and nearest; UINT8, semiplanar and planar YUV 4:2:0, packed
// YUV 4:2:2, RGB888) is drawRect<Format, Set, Variant>.
//
// Format policy F:
//   Luma        LumaLayout<channels, bytes per pixel, first channel offset>
//   kWrapLanes  lane offsets are 8-bit sixteenths added modulo 256
//   kSignTest   the standard set requires a non-negative horizontal step
//   kTrims      the boundary trim applies
//   kReadBytes  bytes of one row's vector read from the block's first pixel
//   kChromaPlanes, kAlignX, kAlignY  chroma planes besides plane 0 and the
//               size multiples they need
//   chromaPixel / chromaBlockOk / chromaBlock (templates on Set and Variant)
// Chroma of a row pair is written before its luma, so a packed format may
// copy whole groups and have the luma bytes overwritten.
#pragma once

#include <algorithm>

#include "fen_neon.h"
#include "renderer2/fen_renderer2_cell.h"

namespace fen_renderer2 {

// Columns a block needs left in its row pair.
template <Set S>
inline fen_Int32 blockRoom(const Cell &c) {
  const fen_Int32 dw = c.dst->width, dh = c.dst->height;
  if (S == Set::Standard) return c.bottom >= dh - 2 && c.right >= dw - 15 ? 16 : 8;
  if (S == Set::HQ) return 8;
  return c.bottom >= dh && c.right >= dw ? 16 : 8;
}

// The plane-end test of the vector reads: kReadBytes from pixel x0 of row
// r must lie inside plane 0.
template <class F>
inline bool readInPlane(const Cell &c, i64 r, i64 x0) {
  const i64 end = (i64)(c.h - 1) * c.src->pitch + (i64)c.w * F::Luma::kStride;
  return x0 >= 0 && r * c.src->pitch + x0 * F::Luma::kStride + F::kReadBytes <= end;
}

// Horizontal and vertical lane offsets of a block: functions of the start
// fraction and the Q12 steps only. A kernel whose steps are constant over
// the cell (parallelogram, level) tabulates them once per cell for the 16
// start fractions (LaneTable); the general kernel computes them per block.
struct HLanes {
  fen_Int32 M[8], FX[8], maxM;
  bool ok;
};
struct VLanes {
  fen_Int32 R[8], FY[8], rmax;
  bool ok;
};

template <class F, Set S>
inline HLanes horizontalLanes(i64 fx, i64 s12x) {
  const fen_Int32 limit = S == Set::Standard ? 14 : 11;
  HLanes h;
  h.maxM = 0;
  h.ok = false;
  for (int k = 0; k < 8; k++) {
    i64 ox = fx + ((s12x * k) >> 8);
    if (F::kWrapLanes) ox &= 255;
    if (ox < 0 || (ox >> 4) > limit) return h;
    h.M[k] = (fen_Int32)(ox >> 4);
    h.FX[k] = (fen_Int32)(ox & 15);
    if (h.M[k] > h.maxM) h.maxM = h.M[k];
  }
  h.ok = true;
  return h;
}

inline VLanes verticalLanes(i64 fy, i64 s12y, i64 bias) {
  VLanes v;
  fen_Int32 rmin = 2;
  v.rmax = 2;
  for (int k = 0; k < 8; k++) {
    const i64 oy = fy + 32 + ((s12y * k + bias) >> 8);
    v.R[k] = (fen_Int32)(oy >> 4);
    v.FY[k] = (fen_Int32)(oy & 15);
    if (v.R[k] < rmin) rmin = v.R[k];
    if (v.R[k] > v.rmax) v.rmax = v.R[k];
  }
  v.ok = rmin >= 1 && v.rmax <= 3 && v.R[7] - 2 >= -1 && v.R[7] - 2 <= 1;
  return v;
}

struct LaneTable {
  bool has_h[16] = {}, has_v[16] = {};
  HLanes h[16];
  VLanes v[16];
};

// Lanes of the bilinear sets (section "block path"): false when the block
// must go to the pixel path. table: the cell's lane table, or NULL.
template <class F, Set S>
inline bool bilinearLanes(const Cell &c, const PairSteps &p, i64 x, i64 y, bool two, LaneTable *table, Lanes *L) {
  if ((S != Set::Standard || F::kSignTest) && p.sx < 0) return false;
  if (S != Set::Standard && 8 * p.sx > 491512) return false;
  const int fx = (int)((x >> 11) & 15), fy = (int)((y >> 11) & 15);
  HLanes hl;
  VLanes vl;
  const HLanes *h;
  const VLanes *v;
  if (table != nullptr) {
    if (!table->has_h[fx]) table->h[fx] = horizontalLanes<F, S>(fx, p.s12x), table->has_h[fx] = true;
    if (!table->has_v[fy]) table->v[fy] = verticalLanes(fy, p.s12y, p.bias), table->has_v[fy] = true;
    h = &table->h[fx];
    v = &table->v[fy];
  } else {
    hl = horizontalLanes<F, S>(fx, p.s12x);
    vl = verticalLanes(fy, p.s12y, p.bias);
    h = &hl;
    v = &vl;
  }
  if (!h->ok || !v->ok) return false;
  const i64 x0 = x >> 15, b = y >> 15;
  // Reads stay inside the input row: no lane passes column w - 1.
  if (x0 < 0 || x0 + h->maxM + 1 > c.w - 1) return false;
  if (!readInPlane<F>(c, clampI(b + v->rmax - (two ? 0 : 1), 0, c.h - 1), x0)) return false;
  memcpy(L->M, h->M, sizeof(L->M));
  memcpy(L->FX, h->FX, sizeof(L->FX));
  memcpy(L->R, v->R, sizeof(L->R));
  memcpy(L->FY, v->FY, sizeof(L->FY));
  L->maxM = h->maxM;
  return true;
}

// Lanes of the nearest set: M holds column offsets from xr >> 15; R and FY
// hold the absolute rows of output rows j and j + 1.
template <class F>
inline bool nearestLanes(const Cell &c, const PairSteps &p, i64 x, i64 y, bool two, Lanes *L) {
  if (p.sx < 0 || 8 * p.sx > 491512) return false;
  const i64 xr = x + 16384, yr = y + 16384, yr2 = yr + c.dyL / 2;
  const i64 fx = (xr >> 11) & 15, fy = (yr >> 11) & 15, fy2 = (yr2 >> 11) & 15;
  L->maxM = 0;
  i64 lo1 = INT64_MAX, hi1 = INT64_MIN, lo2 = INT64_MAX, hi2 = INT64_MIN;
  for (int k = 0; k < 8; k++) {
    const i64 ox = fx + ((p.s12x * k) >> 8);
    if (ox < 0 || (ox >> 4) > 11) return false;
    L->M[k] = (fen_Int32)(ox >> 4);
    if (L->M[k] > L->maxM) L->maxM = L->M[k];
    const i64 r1 = (yr >> 15) + ((fy + 32 + ((p.s12y * k) >> 8)) >> 4) - 2;
    const i64 r2 = (yr2 >> 15) + ((fy2 + 32 + ((p.s12y * k) >> 8)) >> 4) - 2;
    lo1 = r1 < lo1 ? r1 : lo1;
    hi1 = r1 > hi1 ? r1 : hi1;
    lo2 = r2 < lo2 ? r2 : lo2;
    hi2 = r2 > hi2 ? r2 : hi2;
    L->R[k] = (fen_Int32)clampI(r1, 0, c.h - 1);
    L->FY[k] = (fen_Int32)clampI(r2, 0, c.h - 1);
  }
  if (hi1 - lo1 > 1 || hi2 - lo2 > 1) return false;
  const i64 x0 = xr >> 15;
  if (x0 < 0 || x0 + L->maxM > c.w - 1) return false;
  return readInPlane<F>(c, two ? (hi1 > hi2 ? clampI(hi1, 0, c.h - 1) : clampI(hi2, 0, c.h - 1)) : clampI(hi1, 0, c.h - 1), x0);
}

template <class F>
inline fen_Uint8 *dstPixel(const Cell &c, fen_Int32 row, fen_Int32 n) {
  return row8(c.dst, row) + (i64)(c.left + n) * F::Luma::kStride + F::Luma::kOffset;
}

template <class F>
inline const fen_Uint8 *srcPixel(const Cell &c, i64 row, i64 col) {
  return row8(c.src, row) + col * F::Luma::kStride + F::Luma::kOffset;
}

// Pixel path, bilinear: truncating.
template <class F>
inline void bilinearPixel(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y) {
  const i64 xi = clampI(x >> 15, 0, c.w - 2), fx = (x >> 11) & 15, yi = y >> 15, fy = (y >> 11) & 15;
  const fen_Uint8 *r0 = srcPixel<F>(c, clampI(yi, 0, c.h - 1), xi);
  const fen_Uint8 *r1 = srcPixel<F>(c, clampI(yi + 1, 0, c.h - 1), xi);
  const fen_Uint8 *r2 = srcPixel<F>(c, clampI(yi + 2, 0, c.h - 1), xi);
  fen_Uint8 *d0 = dstPixel<F>(c, j, n), *d1 = two ? dstPixel<F>(c, j + 1, n) : nullptr;
  constexpr int st = F::Luma::kStride;
  for (int ch = 0; ch < F::Luma::kChannels; ch++) {
    const fen_Int32 h0 = (fen_Int32)((16 - fx) * r0[ch] + fx * r0[ch + st]);
    const fen_Int32 h1 = (fen_Int32)((16 - fx) * r1[ch] + fx * r1[ch + st]);
    d0[ch] = (fen_Uint8)(((16 - fy) * h0 + fy * h1) >> 8);
    if (two) {
      const fen_Int32 h2 = (fen_Int32)((16 - fx) * r2[ch] + fx * r2[ch + st]);
      d1[ch] = (fen_Uint8)(((16 - fy) * h1 + fy * h2) >> 8);
    }
  }
}

// Pixel path, nearest.
template <class F>
inline void nearestPixel(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y) {
  const i64 xr = x + 16384, yr = y + 16384;
  const i64 col = clampI(xr >> 15, 0, c.w - 1);
  *dstPixel<F>(c, j, n) = *srcPixel<F>(c, clampI(yr >> 15, 0, c.h - 1), col);
  if (two) *dstPixel<F>(c, j + 1, n) = *srcPixel<F>(c, clampI((yr + c.dyL / 2) >> 15, 0, c.h - 1), col);
}

inline fen_Uint8 round8(fen_Int32 v) {
  const fen_Int32 r = (v + 128) >> 8;
  return (fen_Uint8)(r > 255 ? 255 : r);
}

// Block path, bilinear: eight lanes, rounding and saturating. Rows of lane
// k: b + R_k - 2 and b + R_k - 1 for row j, one lower for row j + 1.
template <class F>
inline void bilinearBlock(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y, const Lanes &L) {
  const i64 x0 = x >> 15, b = y >> 15;
  constexpr int st = F::Luma::kStride;
  const fen_Uint8 *rows[5];
  for (int k = 0; k < 5; k++) rows[k] = srcPixel<F>(c, clampI(b - 1 + k, 0, c.h - 1), x0);
  fen_Uint8 *d0 = dstPixel<F>(c, j, n), *d1 = two ? dstPixel<F>(c, j + 1, n) : nullptr;
  for (int k = 0; k < 8; k++) {
    const fen_Int32 fx = L.FX[k], fy = L.FY[k];
    const fen_Uint8 *ra = rows[L.R[k] - 1] + L.M[k] * st, *rb = rows[L.R[k]] + L.M[k] * st;
    const fen_Uint8 *rc = rows[L.R[k] + 1] + L.M[k] * st;
    for (int ch = 0; ch < F::Luma::kChannels; ch++) {
      const fen_Int32 ha = (16 - fx) * ra[ch] + fx * ra[ch + st];
      const fen_Int32 hb = (16 - fx) * rb[ch] + fx * rb[ch + st];
      d0[k * st + ch] = round8((16 - fy) * ha + fy * hb);
      if (two) {
        const fen_Int32 hc = (16 - fx) * rc[ch] + fx * rc[ch + st];
        d1[k * st + ch] = round8((16 - fy) * hb + fy * hc);
      }
    }
  }
}

// The same block with 16-pixel row reads (de-interleaved for packed and
// three-byte pixels) and byte table lookups; the same bits as bilinearBlock
// (every sum fits 16 bits: at most 16 * 16 * 255 + 128).
template <int Stride, int Offset, int Channels>
inline void loadRow(const fen_Uint8 *p, uint8x16_t *ch) {
  if constexpr (Stride == 1) {
    ch[0] = vld1q_u8(p);
  } else if constexpr (Stride == 2) {
    ch[0] = vld2q_u8(p).val[Offset];
  } else {
    const uint8x16x3_t t = vld3q_u8(p);
    for (int k = 0; k < Channels; k++) ch[k] = t.val[k];
  }
}

template <int Stride, int Offset, int Channels>
inline void storeRow(fen_Uint8 *p, const uint8x8_t *ch) {
  if constexpr (Stride == 1) {
    vst1_u8(p, ch[0]);
  } else if constexpr (Stride == 2) {
    // The other byte of each pair (chroma) is already in place.
    uint8x8x2_t t = vld2_u8(p);
    t.val[Offset] = ch[0];
    vst2_u8(p, t);
  } else {
    uint8x8x3_t t;
    for (int k = 0; k < Channels; k++) t.val[k] = ch[k];
    vst3_u8(p, t);
  }
}

template <class F>
inline void bilinearBlockVector(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y, const Lanes &L) {
  constexpr int C = F::Luma::kChannels, ST = F::Luma::kStride, OFF = F::Luma::kOffset;
  const i64 x0 = x >> 15, b = y >> 15;
  const int s = L.R[7] - 2;
  // Rows relative to b - 1 that the lanes read (only those are loaded: the
  // plane-end test covers the lowest of them).
  const int lo = 1 + (s < 0 ? s : 0), hi = (two ? 3 : 2) + (s > 0 ? s : 0);
  uint8x16_t rowv[5][C];
  for (int i = lo; i <= hi; i++) {
    const fen_Uint8 *p = row8(c.src, clampI(b - 1 + i, 0, c.h - 1)) + x0 * ST;
    loadRow<ST, OFF, C>(p, rowv[i]);
    // The next block reads one cache line further (a prefetch never faults).
    __builtin_prefetch(p + 64);
  }
  uint8_t m[8], m1[8], fx[8], fy[8];
  uint16_t r[8];
  for (int k = 0; k < 8; k++) {
    m[k] = (uint8_t)L.M[k];
    m1[k] = (uint8_t)(L.M[k] + 1);
    fx[k] = (uint8_t)L.FX[k];
    fy[k] = (uint8_t)L.FY[k];
    r[k] = (uint16_t)L.R[k];
  }
  const uint8x8_t ia = vld1_u8(m), ib = vld1_u8(m1), wb = vld1_u8(fx), wa = vsub_u8(vdup_n_u8(16), wb);
  const uint16x8_t own = vceqq_u16(vld1q_u16(r), vdupq_n_u16(2));
  const uint16x8_t vb = vmovl_u8(vld1_u8(fy)), va = vsubq_u16(vdupq_n_u16(16), vb);
  uint8x8_t out0[C], out1[C];
  for (int ch = 0; ch < C; ch++) {
    uint16x8_t h[5];
    for (int i = lo; i <= hi; i++)
      h[i] = vmlal_u8(vmull_u8(vqtbl1_u8(rowv[i][ch], ia), wa), vqtbl1_u8(rowv[i][ch], ib), wb);
    auto lane = [&](int i) { return vbslq_u16(own, h[i], h[i + s]); };
    const uint16x8_t ha = lane(1), hb = lane(2);
    out0[ch] = vshrn_n_u16(vaddq_u16(vmlaq_u16(vmulq_u16(ha, va), hb, vb), vdupq_n_u16(128)), 8);
    if (two) {
      const uint16x8_t hc = lane(3);
      out1[ch] = vshrn_n_u16(vaddq_u16(vmlaq_u16(vmulq_u16(hb, va), hc, vb), vdupq_n_u16(128)), 8);
    }
  }
  storeRow<ST, OFF, C>(row8(c.dst, j) + (i64)(c.left + n) * ST, out0);
  if (two) storeRow<ST, OFF, C>(row8(c.dst, j + 1) + (i64)(c.left + n) * ST, out1);
}

// The standard set's lanes as vectors, for formats whose luma is one byte a
// pixel without wrapped offsets (F::kRowLanes). Lane k of a block adds
// (s12x * k) >> 8 to the start fraction horizontally and (s12y * k + bias)
// >> 8 vertically: those offsets depend on the row pair's steps alone, so
// they are worked out once per row pair and a block only adds, shifts and
// masks. Both offsets are monotone in k (the sign test keeps s12x >= 0), so
// lanes 0 and 7 bound every lane: the tests are those of bilinearLanes.
struct RowLanes {
  int16x8_t dx, dy;
  i64 dx7, dy0, dy7;
  bool ok;  // false: no block of the row pair passes the lane tests
};

struct BlockLanes {
  uint16x8_t m, wa, wb, va, vb, own;
  fen_Int32 maxM, s, rmax;
};

inline RowLanes rowLanes(const PairSteps &p) {
  RowLanes rl;
  int16_t dx[8], dy[8];
  for (int k = 0; k < 8; k++) {
    const i64 ox = (p.s12x * k) >> 8, oy = (p.s12y * k + p.bias) >> 8;
    dx[k] = (int16_t)clampI(ox, -512, 512);
    dy[k] = (int16_t)clampI(oy, -512, 512);
  }
  rl.dx7 = (p.s12x * 7) >> 8;
  rl.dy0 = p.bias >> 8;
  rl.dy7 = (p.s12y * 7 + p.bias) >> 8;
  // Beyond these every start fraction fails (M_7 > 14, or a row outside 1..3).
  rl.ok = p.s12x >= 0 && rl.dx7 <= 239 && rl.dy0 >= -47 && rl.dy0 <= 31 && rl.dy7 >= -47 && rl.dy7 <= 31;
  rl.dx = vld1q_s16(dx);
  rl.dy = vld1q_s16(dy);
  return rl;
}

template <class F>
inline bool blockLanes(const Cell &c, const PairSteps &p, const RowLanes &rl, i64 x, i64 y, bool two, BlockLanes *B) {
  if (!rl.ok || p.sx < 0) return false;
  const fen_Int32 fx = (fen_Int32)((x >> 11) & 15), fy = (fen_Int32)((y >> 11) & 15);
  const i64 m7 = (fx + rl.dx7) >> 4;
  if (m7 > 14) return false;
  const i64 r0 = (fy + 32 + rl.dy0) >> 4, r7 = (fy + 32 + rl.dy7) >> 4;
  const i64 rmin = std::min<i64>(2, std::min(r0, r7)), rmax = std::max<i64>(2, std::max(r0, r7));
  if (rmin < 1 || rmax > 3 || r7 - 2 < -1 || r7 - 2 > 1) return false;
  const i64 x0 = x >> 15, b = y >> 15;
  if (x0 < 0 || x0 + m7 + 1 > c.w - 1) return false;
  if (!readInPlane<F>(c, clampI(b + rmax - (two ? 0 : 1), 0, c.h - 1), x0)) return false;
  const uint16x8_t ox = vreinterpretq_u16_s16(vaddq_s16(vdupq_n_s16((int16_t)fx), rl.dx));
  const uint16x8_t oy = vreinterpretq_u16_s16(vaddq_s16(vdupq_n_s16((int16_t)(fy + 32)), rl.dy));
  B->m = vshrq_n_u16(ox, 4);
  B->wb = vandq_u16(ox, vdupq_n_u16(15));
  B->wa = vsubq_u16(vdupq_n_u16(16), B->wb);
  B->vb = vandq_u16(oy, vdupq_n_u16(15));
  B->va = vsubq_u16(vdupq_n_u16(16), B->vb);
  B->own = vceqq_u16(vshrq_n_u16(oy, 4), vdupq_n_u16(2));
  B->maxM = (fen_Int32)m7;
  B->s = (fen_Int32)(r7 - 2);
  B->rmax = (fen_Int32)rmax;
  return true;
}

// bilinearBlockVector on BlockLanes: one table look-up gathers both taps of
// every lane (byte pairs M_k, M_k + 1 read as one 16-bit lane), and the two
// output rows narrow together. The same bits as bilinearBlock.
template <class F>
inline void bilinearBlockLanes(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y, const BlockLanes &B) {
  const i64 x0 = x >> 15, b = y >> 15;
  const int s = B.s;
  const int lo = 1 + (s < 0 ? s : 0), hi = (two ? 3 : 2) + (s > 0 ? s : 0);
  const uint8x16_t taps = vreinterpretq_u8_u16(vorrq_u16(B.m, vshlq_n_u16(vaddq_u16(B.m, vdupq_n_u16(1)), 8)));
  uint16x8_t h[5];
  for (int i = lo; i <= hi; i++) {
    const fen_Uint8 *p = row8(c.src, clampI(b - 1 + i, 0, c.h - 1)) + x0;
    const uint16x8_t t = vreinterpretq_u16_u8(vqtbl1q_u8(vld1q_u8(p), taps));
    h[i] = vmlaq_u16(vmulq_u16(vandq_u16(t, vdupq_n_u16(255)), B.wa), vshrq_n_u16(t, 8), B.wb);
    __builtin_prefetch(p + 64);
  }
  auto lane = [&](int i) { return s == 0 ? h[i] : vbslq_u16(B.own, h[i], h[i + s]); };
  const uint16x8_t ha = lane(1), hb = lane(2), hc = two ? lane(3) : hb;
  const uint16x8_t half = vdupq_n_u16(128);
  const uint16x8_t o0 = vshrq_n_u16(vaddq_u16(vmlaq_u16(vmulq_u16(ha, B.va), hb, B.vb), half), 8);
  const uint16x8_t o1 = vshrq_n_u16(vaddq_u16(vmlaq_u16(vmulq_u16(hb, B.va), hc, B.vb), half), 8);
  const uint8x16_t out = vuzp1q_u8(vreinterpretq_u8_u16(o0), vreinterpretq_u8_u16(o1));
  vst1_u8(row8(c.dst, j) + c.left + n, vget_low_u8(out));
  if (two) vst1_u8(row8(c.dst, j + 1) + c.left + n, vget_high_u8(out));
}

template <class F>
inline void nearestBlock(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64, const Lanes &L) {
  const i64 x0 = (x + 16384) >> 15;
  fen_Uint8 *d0 = dstPixel<F>(c, j, n), *d1 = two ? dstPixel<F>(c, j + 1, n) : nullptr;
  for (int k = 0; k < 8; k++) {
    d0[k * F::Luma::kStride] = *srcPixel<F>(c, L.R[k], x0 + L.M[k]);
    if (two) d1[k * F::Luma::kStride] = *srcPixel<F>(c, L.FY[k], x0 + L.M[k]);
  }
}

// Test hook state: 0 lets the block path run, 1 sends every pixel to the
// pixel path (fen_renderer2_test_hooks.h).
inline int g_pixel_path_only = 0;
// 1: the block path runs its scalar form instead of its vector form.
inline int g_scalar_blocks = 0;

// The sizes a format's kernels draw (kAlignX, kAlignY: multiples of both
// images' widths and heights). 4:2:0 takes any size: an odd image carries
// the rounded-up chroma samples of the image model, and every chroma read is
// clamped inside them.
template <class F>
inline bool alignedSizes(const Cell &c) {
  return (c.w % F::kAlignX) == 0 && (c.h % F::kAlignY) == 0 && (c.dst->width % F::kAlignX) == 0 &&
         (c.dst->height % F::kAlignY) == 0;
}

// Whether a format takes the standard set's vector lanes (F::kRowLanes).
template <class F>
constexpr bool rowLanesOf() {
  if constexpr (requires { F::kRowLanes; })
    return F::kRowLanes;
  else
    return false;
}
template <class F>
constexpr bool kRowLanes = rowLanesOf<F>();

// One cell of an 8-bit kernel set.
template <class F, Set S, Variant V>
fen_Result drawRect(const fen_Renderer2_DrawArg *a) {
  Cell c;
  fen_Result ret;
  if (!setupCell(a, &c, 2, &ret)) return ret;
  if (!alignedSizes<F>(c) || (F::kChromaPlanes >= 1 && (c.src->p_dat_u == nullptr || c.dst->p_dat_u == nullptr)) ||
      (F::kChromaPlanes >= 2 && (c.src->p_dat_v == nullptr || c.dst->p_dat_v == nullptr)))
    return FEN_ERROR_PARAM;
  const fen_Int32 room = blockRoom<S>(c);
  const bool blocks_allowed = __atomic_load_n(&g_pixel_path_only, __ATOMIC_RELAXED) == 0;
  const bool vector = __atomic_load_n(&g_scalar_blocks, __ATOMIC_RELAXED) == 0;
  // Steps constant over the cell: one lane table for the whole cell.
  LaneTable table;
  LaneTable *p_table = V == Variant::General ? nullptr : &table;
  walkPairs<S, V, F::kTrims && S != Set::NN>(c, [&](const PairSteps &p, fen_Int32 j, i64 x, i64 y, fen_Int32 n0,
                                                    fen_Int32 n1) {
    const bool two = j + 1 < c.bottom;
    fen_Int32 n = n0;
    Lanes L;
    if constexpr (kRowLanes<F> && S == Set::Standard) {
      if (blocks_allowed && vector && p.vertical_ok && n1 - n >= room) {
        const RowLanes rl = rowLanes(p);
        BlockLanes B;
        while (n1 - n >= room && blockLanes<F>(c, p, rl, x, y, two, &B) && F::chromaBlockLanesOk(c, x, y, B)) {
          F::chromaBlockLanes(c, j, n, x, y, B);
          bilinearBlockLanes<F>(c, j, two, n, x, y, B);
          n += 8;
          x += 8 * p.sx;
          y += 8 * p.sy;
        }
      }
    }
    if (blocks_allowed && p.vertical_ok) {
      while (n1 - n >= room) {
        const bool ok = S == Set::NN ? nearestLanes<F>(c, p, x, y, two, &L) : bilinearLanes<F, S>(c, p, x, y, two, p_table, &L);
        if (!ok || !F::template chromaBlockOk<S, V>(c, p, n, x, y, L)) break;
        F::template chromaBlock<S, V>(c, p, j, two, n, x, y, L);
        if (S == Set::NN)
          nearestBlock<F>(c, j, two, n, x, y, L);
        else if (vector)
          bilinearBlockVector<F>(c, j, two, n, x, y, L);
        else
          bilinearBlock<F>(c, j, two, n, x, y, L);
        n += 8;
        x += 8 * p.sx;
        y += 8 * p.sy;
      }
    }
    for (; n < n1; n++, x += p.sx, y += p.sy) {
      if ((n & 1) == 0) F::template chromaPixel<S, V>(c, p, j, two, n, x, y);
      if (S == Set::NN)
        nearestPixel<F>(c, j, two, n, x, y);
      else
        bilinearPixel<F>(c, j, two, n, x, y);
    }
  });
  return FEN_OK;
}

// A format without chroma.
struct NoChroma {
  static constexpr int kChromaPlanes = 0;
  static constexpr int kAlignX = 1, kAlignY = 1;
  template <Set S, Variant V>
  static void chromaPixel(const Cell &, const PairSteps &, fen_Int32, bool, fen_Int32, i64, i64) {}
  template <Set S, Variant V>
  static bool chromaBlockOk(const Cell &, const PairSteps &, fen_Int32, i64, i64, const Lanes &) {
    return true;
  }
  template <Set S, Variant V>
  static void chromaBlock(const Cell &, const PairSteps &, fen_Int32, bool, fen_Int32, i64, i64, const Lanes &) {}
};

}  // namespace fen_renderer2

// The three exported kernels of a set, as instantiations.
#define FEN_RENDERER2_DEFINE_SET_(name, F, S)                                                             \
  fen_Result fen_Renderer2_##name##_drawRect(const fen_Renderer2_DrawArg *a) {                            \
    return fen_renderer2::drawRect<F, S, fen_renderer2::Variant::General>(a);                             \
  }                                                                                                       \
  fen_Result fen_Renderer2_##name##_drawRectParallel(const fen_Renderer2_DrawArg *a) {                    \
    return fen_renderer2::drawRect<F, S, fen_renderer2::Variant::Parallel>(a);                            \
  }                                                                                                       \
  fen_Result fen_Renderer2_##name##_drawRectNoRot(const fen_Renderer2_DrawArg *a) {                       \
    return fen_renderer2::drawRect<F, S, fen_renderer2::Variant::NoRot>(a);                               \
  }
