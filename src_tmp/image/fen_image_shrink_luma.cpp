// Shrunk 8-bit luma of a rectangle: the luma-like channel (Y, grey, green) of
// integer-ratio cells, one sample or a truncated mean of a few near the
// cell's centre.
#include "fen_check.h"
#include "fen_neon.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

// ---- Vector rows: samples at a fixed byte stride, gathered 16 bytes at a time ----

// Where 16 bytes (16 byte samples or 8 word samples, B = 1 or 2) at a stride
// of st bytes come from: for st = B x 2^levels, whole registers whose
// elements are halved `levels` times down to their low B bytes; for 3-byte
// steps of bytes, the three-way load; otherwise up to four table look-ups,
// each into a window of 1 to 4 blocks of 16 bytes. span: the bytes one
// gather reads from its start.
struct ShrinkGather {
  enum class How { Halves, Three, Table } how = How::Halves;
  int levels = 0, looks = 0;
  fen_Int32 st = 1, span = 0;
  int blocks[4] = {};
  fen_Int32 base[4] = {};
  fen_Uint8 idx[4][16] = {};
};

// False when the stride needs more than four look-ups (the scalar form
// serves).
bool buildShrinkGather(ShrinkGather *g, int B, fen_Int64 step) {
  constexpr int kMaxLevels = 3, kMaxLooks = 4;
  if (step > 64) return false;  // one sample per window: more than four look-ups
  const fen_Int32 st = fen_Int32(step);
  g->st = st;
  for (int k = 0; k <= kMaxLevels; ++k)
    if (st == B << k) {
      g->how = ShrinkGather::How::Halves;
      g->levels = k;
      g->span = 16 << k;
      return true;
    }
  if (B == 1 && st == 3) {
    g->how = ShrinkGather::How::Three;
    g->span = 48;
    return true;
  }
  g->how = ShrinkGather::How::Table;
  const int per_step = 16 / B;
  const fen_Int32 per_window = (64 - B) / st + 1;
  g->looks = int((per_step + per_window - 1) / per_window);
  if (g->looks > kMaxLooks) return false;
  g->span = 0;
  for (int i = 0; i < g->looks; ++i) {
    const fen_Int32 q0 = i * per_window, count = per_step - q0 < per_window ? per_step - q0 : per_window;
    g->base[i] = q0 * st;
    g->blocks[i] = int(((count - 1) * st + B + 15) / 16);
    for (int e = 0; e < 16; ++e) {
      const fen_Int32 q = e / B - q0;
      g->idx[i][e] = fen_Uint8(q >= 0 && q < count ? st * q + e % B : 0xFF);
    }
    if (g->base[i] + 16 * g->blocks[i] > g->span) g->span = g->base[i] + 16 * g->blocks[i];
  }
  return true;
}

inline uint8x16_t lookUpWindow(const fen_Uint8 *p, int blocks, uint8x16_t idx) {
  switch (blocks) {
    case 1:
      return vqtbl1q_u8(vld1q_u8(p), idx);
    case 2: {
      const uint8x16x2_t t = {{vld1q_u8(p), vld1q_u8(p + 16)}};
      return vqtbl2q_u8(t, idx);
    }
    case 3: {
      const uint8x16x3_t t = {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32)}};
      return vqtbl3q_u8(t, idx);
    }
    default: {
      const uint8x16x4_t t = {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)}};
      return vqtbl4q_u8(t, idx);
    }
  }
}

// The low B bytes of every 2B-byte element of a, then of b.
template <int B>
inline uint8x16_t lowHalves(uint8x16_t a, uint8x16_t b) {
  if constexpr (B == 1)
    return vcombine_u8(vmovn_u16(vreinterpretq_u16_u8(a)), vmovn_u16(vreinterpretq_u16_u8(b)));
  else
    return vreinterpretq_u8_u16(vcombine_u16(vmovn_u32(vreinterpretq_u32_u8(a)), vmovn_u32(vreinterpretq_u32_u8(b))));
}

// The first B bytes of every (B << L)-byte step of the 16 << L bytes at p.
template <int B, int L>
inline uint8x16_t halvedGather(const fen_Uint8 *p) {
  constexpr int kRegs = 1 << L;
  uint8x16_t r[kRegs];
  for (int i = 0; i < kRegs; ++i) r[i] = vld1q_u8(p + 16 * i);
  for (int m = kRegs; m > 1; m >>= 1)
    for (int i = 0; i < m / 2; ++i) r[i] = lowHalves<B>(r[2 * i], r[2 * i + 1]);
  return r[0];
}

// Both halves of the halving's last step: the taps at the start and the
// middle of each step, from one set of loads.
template <int B, int L>
inline void halvedPair(const fen_Uint8 *p, uint8x16_t *first, uint8x16_t *middle) {
  constexpr int kRegs = 1 << L;
  uint8x16_t r[kRegs];
  for (int i = 0; i < kRegs; ++i) r[i] = vld1q_u8(p + 16 * i);
  for (int m = kRegs; m > 2; m >>= 1)
    for (int i = 0; i < m / 2; ++i) r[i] = lowHalves<B>(r[2 * i], r[2 * i + 1]);
  *first = lowHalves<B>(r[0], r[1]);
  if constexpr (B == 1)
    *middle = vcombine_u8(vshrn_n_u16(vreinterpretq_u16_u8(r[0]), 8), vshrn_n_u16(vreinterpretq_u16_u8(r[1]), 8));
  else
    *middle = vreinterpretq_u8_u16(
        vcombine_u16(vshrn_n_u32(vreinterpretq_u32_u8(r[0]), 16), vshrn_n_u32(vreinterpretq_u32_u8(r[1]), 16)));
}
template <int B>
inline void gatherPair(const fen_Uint8 *p, const ShrinkGather &g, uint8x16_t *first, uint8x16_t *middle) {
  switch (g.levels) {
    case 1:
      return halvedPair<B, 1>(p, first, middle);
    case 2:
      return halvedPair<B, 2>(p, first, middle);
    default:
      return halvedPair<B, 3>(p, first, middle);
  }
}

// The 16 bytes g describes, from p on.
template <int B>
inline uint8x16_t gatherStride(const fen_Uint8 *p, const ShrinkGather &g) {
  if (g.how == ShrinkGather::How::Halves) {
    switch (g.levels) {
      case 0:
        return vld1q_u8(p);
      case 1:
        return halvedGather<B, 1>(p);
      case 2:
        return halvedGather<B, 2>(p);
      default:
        return halvedGather<B, 3>(p);
    }
  }
  if (g.how == ShrinkGather::How::Three) return vld3q_u8(p).val[0];
  uint8x16_t r = lookUpWindow(p + g.base[0], g.blocks[0], vld1q_u8(g.idx[0]));
  for (int i = 1; i < g.looks; ++i) r = vorrq_u8(r, lookUpWindow(p + g.base[i], g.blocks[i], vld1q_u8(g.idx[i])));
  return r;
}

// What a word sample becomes before the mean (its 6 green bits, for
// RGB565) and what the mean becomes after it (the 8-bit output).
enum class Before { Same, Green565 };
enum class After { Low8, High8, Ten, Shift };

// One member at one ratio as the vector rows see it: samples of B bytes at
// byte (X x bpp + off[X & 1]) of row Y of plane 0 (the offsets differ for
// the 4:2:2 orders whose two Y are adjacent), n taps per cell at (dx, dy)
// from its corner (n = 1: the sample, 2: the truncated mean of two, 4: of
// four). Bayer sources (phase >= 0) have two forms of taps: form 0 for the
// cells whose corner is green, form 1 for the others. At odd ratios the
// forms (or the column offsets) alternate along a row: each form's cells
// are gathered apart and interleaved (Zip), or both forms are gathered for
// every cell and each output takes its own (Pick; where the ratio's stride
// has a cheap gather and the offsets are alike).
enum class Alternate { No, Zip, Pick };
struct ShrinkVec {
  const fen_Image *src = nullptr;
  fen_Int32 left = 0, top = 0, ratio = 1;
  int bpp = 1, off[2] = {}, n = 1;
  bool packed = false;  // 10-bit packed Bayer: the high byte of X at X + X / 4, ratios multiple of 4
  fen_Uint8 packed_idx[2][16] = {};  // packed Bayer at ratio 1: each output's byte, by the greens' column parity
  int dx[2][4] = {}, dy[2][4] = {};
  int bayer_phase = -1;
  Alternate alternate = Alternate::No;
  Before before = Before::Same;
  After after = After::Low8;
  int shift = 0;
  fen_Int64 row_bytes = 0;
  ShrinkGather g;
  bool pairs = false;  // each row's two taps halfway along a step: one gather
  // Bayer cell means: the division by each form's count of greens, as a
  // multiplication and a shift exact for every sum the cell can hold.
  fen_Uint32 magic[2] = {};
  int magic_shift[2] = {};
};

inline uint16x8_t beforeMean(uint16x8_t v, Before b) {
  return b == Before::Green565 ? vandq_u16(vshrq_n_u16(v, 3), vdupq_n_u16(0xFC)) : v;
}
inline uint8x8_t afterMean(uint16x8_t v, const ShrinkVec &m) {
  switch (m.after) {
    case After::High8:
      return vshrn_n_u16(v, 8);
    case After::Ten:  // (v + 2) >> 2, 255 from 1022 up
      return vqrshrn_n_u16(v, 2);
    case After::Shift:
      return vmovn_u16(vshlq_u16(v, vdupq_n_s16(int16_t(-m.shift))));
    default:
      return vmovn_u16(v);
  }
}

// Outputs [0, returned) of a row, 16 (bytes) or 8 (words) per step while
// every gather stays inside its source row (starts at most lim bytes
// along): cells(c, at) gives a step's means of form c from gathers `at`
// bytes along; by Zip the two forms' steps interleave into twice as many
// outputs, by Pick the odd outputs take form 1.
template <int B, class Cells>
int64_t walkRow(const ShrinkVec &m, fen_Uint8 *d, int64_t w, fen_Int64 lim, Cells cells) {
  constexpr int64_t kStep = 16 / B;
  const int apart = m.alternate == Alternate::Zip ? 2 : 1;
  const fen_Int64 st = m.g.st;
  int64_t x = 0;
  if (lim < 0) return 0;
  for (; x + apart * kStep <= w && x / apart * st <= lim; x += apart * kStep) {
    const fen_Int64 at = x / apart * st;
    if constexpr (B == 1) {
      if (m.alternate == Alternate::No) {
        vst1q_u8(d + x, cells(0, at));
      } else if (m.alternate == Alternate::Pick) {  // odd outputs: the high bytes
        vst1q_u8(d + x, vbslq_u8(vreinterpretq_u8_u16(vdupq_n_u16(0xFF00)), cells(1, at), cells(0, at)));
      } else {
        const uint8x16x2_t both = vzipq_u8(cells(0, at), cells(1, at));
        vst1q_u8(d + x, both.val[0]);
        vst1q_u8(d + x + 16, both.val[1]);
      }
    } else {
      if (m.alternate == Alternate::No) {
        vst1_u8(d + x, cells(0, at));
      } else if (m.alternate == Alternate::Pick) {
        vst1_u8(d + x, vbsl_u8(vreinterpret_u8_u16(vdup_n_u16(0xFF00)), cells(1, at), cells(0, at)));
      } else {
        const uint8x8x2_t both = vzip_u8(cells(0, at), cells(1, at));
        vst1q_u8(d + x, vcombine_u8(both.val[0], both.val[1]));
      }
    }
  }
  return x;
}

// Outputs [0, returned) of the row of cells at source row y0, 16 (bytes) or
// 8 (words) at a time, twice as many when the forms alternate by Zip, while
// every gather stays inside its source row.
template <int B, int N>
int64_t shrinkVecRow(const ShrinkVec &m, fen_Uint8 *d, int64_t y0, int64_t w) {
  const int f0 = m.bayer_phase >= 0 ? int((m.left + y0 + m.bayer_phase) & 1) : 0;  // output 0's form
  const int forms = m.alternate == Alternate::No ? 1 : 2, apart = m.alternate == Alternate::Zip ? 2 : 1;
  const fen_Uint8 *p[2][N];
  fen_Int64 lim = INT64_MAX;  // last byte offset a gather may start at, past each tap's start
  for (int c = 0; c < forms; ++c)
    for (int t = 0; t < N; ++t) {
      const int f = f0 ^ c;
      const fen_Int64 col = fen_Int64{m.left} + (apart - 1) * c * m.ratio + m.dx[f][t];
      const fen_Int64 start = m.packed ? col + col / 4 : col * m.bpp + m.off[col & 1];
      p[c][t] = rowOf<const fen_Uint8>(m.src, 0, y0 + m.dy[f][t]) + start;
      if (m.row_bytes - start - m.g.span < lim) lim = m.row_bytes - start - m.g.span;
    }
  // The truncated means of a step's cells whose taps start at q[t] + at.
  auto cells = [&](const fen_Uint8 *const *q, fen_Int64 at) {
    uint8x16_t g[N];
    if constexpr (N == 4) {
      if (m.pairs) {
        gatherPair<B>(q[0] + at, m.g, &g[0], &g[1]);
        gatherPair<B>(q[2] + at, m.g, &g[2], &g[3]);
      }
    }
    if (N != 4 || !m.pairs)
      for (int t = 0; t < N; ++t) g[t] = gatherStride<B>(q[t] + at, m.g);
    if constexpr (B == 1) {
      if constexpr (N == 1) {
        return g[0];
      } else if constexpr (N == 2) {
        return vhaddq_u8(g[0], g[1]);
      } else {
        const uint16x8_t lo = vaddq_u16(vaddl_u8(vget_low_u8(g[0]), vget_low_u8(g[1])),
                                        vaddl_u8(vget_low_u8(g[2]), vget_low_u8(g[3])));
        const uint16x8_t hi = vaddq_u16(vaddl_u8(vget_high_u8(g[0]), vget_high_u8(g[1])),
                                        vaddl_u8(vget_high_u8(g[2]), vget_high_u8(g[3])));
        return vcombine_u8(vshrn_n_u16(lo, 2), vshrn_n_u16(hi, 2));
      }
    } else {
      uint16x8_t a[N];
      for (int t = 0; t < N; ++t) a[t] = beforeMean(vreinterpretq_u16_u8(g[t]), m.before);
      uint16x8_t v;
      if constexpr (N == 1) {
        v = a[0];
      } else if constexpr (N == 2) {
        v = vhaddq_u16(a[0], a[1]);
      } else {
        auto sum = [](uint16x4_t s0, uint16x4_t s1, uint16x4_t s2, uint16x4_t s3) {
          return vshrn_n_u32(vaddq_u32(vaddl_u16(s0, s1), vaddl_u16(s2, s3)), 2);
        };
        v = vcombine_u16(sum(vget_low_u16(a[0]), vget_low_u16(a[1]), vget_low_u16(a[2]), vget_low_u16(a[3])),
                         sum(vget_high_u16(a[0]), vget_high_u16(a[1]), vget_high_u16(a[2]), vget_high_u16(a[3])));
      }
      return afterMean(v, m);
    }
  };
  return walkRow<B>(m, d, w, lim, [&](int c, fen_Int64 at) { return cells(p[c], at); });
}

// Bayer at ratio 1: each pair of outputs takes its pair's first sample, or
// the second when the first is not green; one gather serves twice as many
// outputs. A last pair whose green lies outside the row is left to the
// scalar form.
template <int B>
int64_t bayerPairsRow(const ShrinkVec &m, fen_Uint8 *d, int64_t y0, int64_t w) {
  const fen_Int64 start = (fen_Int64{m.left} + ((m.left + y0 + m.bayer_phase) & 1)) * m.bpp;
  const fen_Uint8 *p = rowOf<const fen_Uint8>(m.src, 0, y0) + start;
  const fen_Int64 lim = m.row_bytes - start - m.g.span, st = m.g.st;
  constexpr int64_t kStep = 32 / B;
  int64_t x = 0;
  if (lim < 0) return 0;
  for (; x + kStep <= w && x / 2 * st <= lim; x += kStep) {
    const uint8x16_t g = gatherStride<B>(p + x / 2 * st, m.g);
    if constexpr (B == 1) {
      const uint8x16x2_t twice = vzipq_u8(g, g);
      vst1q_u8(d + x, twice.val[0]);
      vst1q_u8(d + x + 16, twice.val[1]);
    } else {
      const uint8x8_t v = afterMean(vreinterpretq_u16_u8(g), m);
      const uint8x8x2_t twice = vzip_u8(v, v);
      vst1q_u8(d + x, vcombine_u8(twice.val[0], twice.val[1]));
    }
  }
  return x;
}

// Bayer cell means (every green of the cell, the mean truncated): per
// source row of the cells, its greens' gathers added in 32 bits, then the
// shift of word samples and the division. Outputs 16 (bytes) or 8 (words)
// at a time, twice as many when the forms alternate (odd ratios).
template <int B>
int64_t cellMeanRow(const ShrinkVec &m, fen_Uint8 *d, int64_t y0, int64_t w) {
  constexpr int kStep = 16 / B, kAcc = kStep / 4;
  const int f0 = int((m.left + y0 + m.bayer_phase) & 1);
  const int apart = m.alternate == Alternate::Zip ? 2 : 1;
  const fen_Int64 ratio = m.ratio;
  // The last gather of a row starts at most ratio - 1 columns into the last form's cell.
  const fen_Int64 lim = m.row_bytes - (m.left + apart * ratio - 1) * m.bpp - m.g.span;
  auto cells = [&](int c, fen_Int64 at) {
    const int f = f0 ^ c;
    uint32x4_t acc[kAcc];
    for (int k = 0; k < kAcc; ++k) acc[k] = vdupq_n_u32(0);
    for (fen_Int64 i = 0; i < ratio; ++i) {
      const fen_Uint8 *row = rowOf<const fen_Uint8>(m.src, 0, y0 + i) + (m.left + c * ratio) * m.bpp + at;
      for (fen_Int64 col = (f + i) & 1; col < ratio; col += 2) {
        const uint8x16_t v = gatherStride<B>(row + col * m.bpp, m.g);
        if constexpr (B == 1) {
          const uint16x8_t lo = vmovl_u8(vget_low_u8(v)), hi = vmovl_u8(vget_high_u8(v));
          acc[0] = vaddw_u16(acc[0], vget_low_u16(lo)), acc[1] = vaddw_u16(acc[1], vget_high_u16(lo));
          acc[2] = vaddw_u16(acc[2], vget_low_u16(hi)), acc[3] = vaddw_u16(acc[3], vget_high_u16(hi));
        } else {
          const uint16x8_t v16 = vreinterpretq_u16_u8(v);
          acc[0] = vaddw_u16(acc[0], vget_low_u16(v16)), acc[1] = vaddw_u16(acc[1], vget_high_u16(v16));
        }
      }
    }
    const int64x2_t down = vdupq_n_s64(-m.magic_shift[f]);
    const uint32x2_t magic = vdup_n_u32(m.magic[f]);
    uint16x4_t q[kAcc];
    for (int k = 0; k < kAcc; ++k) {
      const uint32x4_t a = vshlq_u32(acc[k], vdupq_n_s32(-m.shift));
      const uint64x2_t lo = vshlq_u64(vmull_u32(vget_low_u32(a), magic), down),
                       hi = vshlq_u64(vmull_u32(vget_high_u32(a), magic), down);
      q[k] = vmovn_u32(vcombine_u32(vmovn_u64(lo), vmovn_u64(hi)));
    }
    if constexpr (B == 1)
      return vcombine_u8(vmovn_u16(vcombine_u16(q[0], q[1])), vmovn_u16(vcombine_u16(q[2], q[3])));
    else
      return vmovn_u16(vcombine_u16(q[0], q[1]));
  };
  return walkRow<B>(m, d, w, lim, cells);
}

// Packed Bayer at ratio 1: 16 outputs (20 bytes of groups) per step, each
// the byte of its own column when green, else of the next, looked up in a
// 32-byte window from the group of the rectangle's left. Outputs whose next
// column lies past the row's last are left to the scalar form.
int64_t packedRatio1Row(const ShrinkVec &m, fen_Uint8 *d, int64_t y0, int64_t w) {
  const fen_Int64 group = m.left / 4 * 5;
  const fen_Uint8 *p = rowOf<const fen_Uint8>(m.src, 0, y0) + group;
  const fen_Int64 lim = m.row_bytes - group - 32;
  const uint8x16_t idx = vld1q_u8(m.packed_idx[(y0 + m.bayer_phase) & 1]);
  if (w > m.src->width - 1 - m.left) w = m.src->width - 1 - m.left;
  int64_t x = 0;
  if (lim < 0) return 0;
  for (; x + 16 <= w && x / 16 * 20 <= lim; x += 16) {
    const uint8x16x2_t t = {{vld1q_u8(p + x / 16 * 20), vld1q_u8(p + x / 16 * 20 + 16)}};
    vst1q_u8(d + x, vqtbl2q_u8(t, idx));
  }
  return x;
}

using ShrinkVecRowFn = int64_t (*)(const ShrinkVec &, fen_Uint8 *, int64_t, int64_t);

// Outputs [0, returned) of a row by the vector form, none without one.
struct ShrinkRowStart {
  const ShrinkVec *m = nullptr;
  ShrinkVecRowFn row = nullptr;
  int64_t operator()(fen_Uint8 *d, int64_t y0, int64_t w) const { return row ? row(*m, d, y0, w) : 0; }
};

// The row length and the gather of samples `step` bytes apart.
bool prepareShrinkVec(ShrinkVec *m, int B, fen_Int64 step) {
  const fen_ImageFormatLayout &l = *fen_Image_getFormatLayout(m->src->format);
  m->row_bytes = fen_image::planeExtent(l.plane[0], m->src->width, m->src->height).row_bytes;
  return buildShrinkGather(&m->g, B, step);
}

// Picks m's row function and builds its gather (taps set); no row function
// when the stride is too wide to gather.
ShrinkRowStart vecRowStart(ShrinkVec *m, int B) {
  static constexpr ShrinkVecRowFn kRows[2][3] = {{shrinkVecRow<1, 1>, shrinkVecRow<1, 2>, shrinkVecRow<1, 4>},
                                                 {shrinkVecRow<2, 1>, shrinkVecRow<2, 2>, shrinkVecRow<2, 4>}};
  const int k = m->n == 1 ? 0 : m->n == 2 ? 1 : 2;
  const fen_Int64 cell_bytes = m->packed ? m->ratio / 4 * 5 : fen_Int64{m->ratio} * m->bpp;
  if (!prepareShrinkVec(m, B, (m->alternate == Alternate::Zip ? 2 : 1) * cell_bytes)) return {};
  // Taps 2 apart at ratio 4 sit halfway along a halved step.
  m->pairs = m->n == 4 && m->ratio == 4 && m->g.how == ShrinkGather::How::Halves && m->g.levels >= 1;
  return {m, kRows[B - 1][k]};
}

// The same for the plain cells of n taps.
ShrinkRowStart shrinkRowStart(ShrinkVec *m, int B) {
  static constexpr int kDx[3][4] = {{0}, {0, 1}, {0, 2, 0, 2}}, kDy[3][4] = {{0}, {0, 1}, {0, 0, 2, 2}};
  const int k = m->n == 1 ? 0 : m->n == 2 ? 1 : 2;
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < m->n; ++t) m->dx[c][t] = kDx[k][t], m->dy[c][t] = kDy[k][t];
  return vecRowStart(m, B);
}

// The same for the Bayer cells of ratios 2 to 5 that take two or four
// greens (phase set): their taps in either form.
ShrinkRowStart bayerRowStart(ShrinkVec *m, int B) {
  struct Forms {
    int n;
    int at[2][4][2];  // (dx, dy) of each tap, corner green or not
  };
  static constexpr Forms kForms[4] = {
      {2, {{{0, 0}, {1, 1}}, {{1, 0}, {0, 1}}}},                                        // the row's greens
      {4, {{{0, 0}, {2, 0}, {0, 2}, {2, 2}}, {{1, 0}, {0, 1}, {2, 1}, {1, 2}}}},        // corners, plus
      {4, {{{0, 0}, {2, 0}, {0, 2}, {2, 2}}, {{1, 0}, {3, 0}, {1, 2}, {3, 2}}}},        // from the top-row green
      {4, {{{1, 1}, {3, 1}, {1, 3}, {3, 3}}, {{0, 1}, {2, 1}, {2, 3}, {4, 3}}}},        // rows 1 and 3
  };
  const Forms &f = kForms[m->ratio - 2];
  m->n = f.n;
  for (int c = 0; c < 2; ++c)
    for (int t = 0; t < f.n; ++t) m->dx[c][t] = f.at[c][t][0], m->dy[c][t] = f.at[c][t][1];
  // 3-byte steps load as three-way deinterleaves.
  m->alternate = m->ratio == 3 && B == 1 ? Alternate::Pick : m->ratio & 1 ? Alternate::Zip : Alternate::No;
  return vecRowStart(m, B);
}

// The same for Bayer sources at ratio 1 (phase and mapping set).
ShrinkRowStart bayerPairsStart(ShrinkVec *m, int B) {
  if (!prepareShrinkVec(m, B, 2 * m->bpp)) return {};
  return {m, B == 1 ? bayerPairsRow<1> : bayerPairsRow<2>};
}

// The same for the Bayer cell means (phase, shift and bpp set): the
// greens of a cell number ratio^2 / 2 at even ratios; at odd ones one more
// when the corner is green (form 0), one fewer otherwise.
ShrinkRowStart cellMeanStart(ShrinkVec *m, int B) {
  const fen_Int64 r = m->ratio, max_sample = B == 1 ? 255 : 65535;
  m->alternate = r & 1 ? Alternate::Zip : Alternate::No;
  for (int f = 0; f < 2; ++f) {
    const fen_Int64 n = r & 1 ? (r * r + (f == 0 ? 1 : -1)) / 2 : r * r / 2;
    // Sums in 32 bits; the quotient exact for dividends below 2^bits
    // (multiplier ceil(2^(bits + l) / n), 2^l >= n).
    if (n * max_sample > 0xFFFFFFFF) return {};
    const fen_Int64 top = (n * max_sample) >> m->shift;
    int bits = 1, l = 0;
    while ((fen_Int64{1} << bits) <= top) ++bits;
    while ((fen_Int64{1} << l) < n) ++l;
    if (bits > 30) return {};
    m->magic[f] = fen_Uint32(((fen_Int64{1} << (bits + l)) + n - 1) / n);
    m->magic_shift[f] = bits + l;
  }
  if (!prepareShrinkVec(m, B, (m->alternate == Alternate::Zip ? 2 : 1) * r * m->bpp)) return {};
  return {m, B == 1 ? cellMeanRow<1> : cellMeanRow<2>};
}

// The same for the packed Bayer member's one sample per cell at ratios
// from 8 that are multiples of 4: the row's green phase from the rectangle's
// left, in either form.
ShrinkRowStart packedSampleStart(ShrinkVec *m) {
  m->n = 1;
  for (int f = 0; f < 2; ++f) m->dx[f][0] = f ^ (m->left & 1), m->dy[f][0] = 0;
  return vecRowStart(m, 1);
}

// The same for the packed Bayer member at ratio 1 (phase set): the byte
// of each of 16 outputs' green from the group of the rectangle's left, for
// greens on even (q = 0) or odd columns.
ShrinkRowStart packedRatio1Start(ShrinkVec *m) {
  if (!prepareShrinkVec(m, 1, 1)) return {};
  for (int q = 0; q < 2; ++q)
    for (int i = 0; i < 16; ++i) {
      const int x = (m->left & 3) + i, c = (x & 1) == q ? x : x + 1;
      m->packed_idx[q][i] = fen_Uint8(c + c / 4);
    }
  return {m, packedRatio1Row};
}

// ---- Non-Bayer sources: a sample S(X, Y) and the class mapping of a value ----

// The taps of a plain cell at a ratio: the sample, the diagonal, or four.
int plainTaps(fen_Int32 ratio, bool one_sample_from_3) {
  return ratio == 1 || ratio >= 5 || (one_sample_from_3 && ratio >= 3) ? 1 : ratio == 2 ? 2 : 4;
}

template <class S, class Out>
void shrinkPlain(const fen_Image *dst, fen_Int32 left, fen_Int32 top, fen_Int32 ratio, bool one_sample_from_3, S s,
                 Out out, const ShrinkRowStart &start = {}) {
  const int taps = plainTaps(ratio, one_sample_from_3);
  for (int64_t y = 0; y < dst->height; ++y) {
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    const int64_t y0 = top + int64_t{ratio} * y;
    for (int64_t x = start(d, y0, dst->width); x < dst->width; ++x) {
      const int64_t x0 = left + int64_t{ratio} * x;
      fen_Uint32 v;
      if (taps == 1) v = s(x0, y0);
      else if (taps == 2) v = (s(x0, y0) + s(x0 + 1, y0 + 1)) >> 1;
      else v = (s(x0, y0) + s(x0 + 2, y0) + s(x0, y0 + 2) + s(x0 + 2, y0 + 2)) >> 2;
      d[x] = fen_Uint8(out(v));
    }
  }
}

// Byte samples packed one per pixel (grey, the Y plane, 8-bit Bayer) at
// ratios 1 and 2: row copies and 16 diagonal means per vector step. The
// diagonal runs from the cell's top left, or for Bayer (phase >= 0) from its
// top-row green: column c = 1 when the top left is not green.
void shrinkBytePlane(const fen_Image *dst, const fen_Image *src, fen_Int32 left, fen_Int32 top, fen_Int32 ratio,
                     int bayer_phase = -1) {
  for (int64_t y = 0; y < dst->height; ++y) {
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    const int64_t y0 = top + int64_t{ratio} * y;
    const fen_Uint8 *s0 = rowOf<const fen_Uint8>(src, 0, y0) + left;
    if (ratio == 1) {
      memcpy(d, s0, size_t(dst->width));
      continue;
    }
    const fen_Uint8 *s1 = s0 + pitchOf(src, 0);
    const int c = bayer_phase < 0 ? 0 : int((left + y0 + bayer_phase) & 1);
    int64_t x = 0;
    for (; x + 16 <= dst->width; x += 16) {
      const uint8x16x2_t a = vld2q_u8(s0 + 2 * x), b = vld2q_u8(s1 + 2 * x);
      vst1q_u8(d + x, vhaddq_u8(a.val[c], b.val[1 - c]));
    }
    for (; x < dst->width; ++x) d[x] = fen_Uint8((s0[2 * x + c] + s1[2 * x + 1 - c]) >> 1);
  }
}

// ---- Bayer sources: greens at (X + Y + p) even ----

enum class BayerKind { Byte, Word, M8L2 };

template <class G>
void shrinkBayer(const fen_Image *dst, const fen_RectInt32 &r, fen_Int32 ratio, int p, BayerKind kind, int shift,
                 int64_t src_width, G g, const ShrinkRowStart &start = {}) {
  auto green = [p](int64_t x, int64_t y) { return ((x + y + p) & 1) == 0; };
  // A green next to column c of row y inside the image: c itself, else the
  // right neighbour, else the left one.
  auto nearGreen = [&](int64_t c, int64_t y) -> int64_t {
    if (green(c, y)) return c;
    if (c + 1 < src_width) return c + 1;
    return c > 0 ? c - 1 : c;
  };
  const bool word = kind == BayerKind::Word;
  const int large = kind == BayerKind::Byte ? 6 : 5;
  for (int64_t y = 0; y < dst->height; ++y) {
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    const int64_t y0 = r.top + int64_t{ratio} * y;
    for (int64_t x = start(d, y0, dst->width); x < dst->width; ++x) {
      const int64_t x0 = r.left + int64_t{ratio} * x;
      fen_Uint32 v = 0;
      bool mean = false;
      if (ratio == 1) {
        v = g(kind == BayerKind::M8L2 ? nearGreen(x0, y0) : nearGreen(r.left + (x & ~int64_t{1}), y0), y0);
      } else if (ratio == 2) {
        const int64_t c = green(x0, y0) ? 0 : 1;
        v = (g(x0 + c, y0) + g(x0 + 1 - c, y0 + 1)) >> 1;
      } else if (ratio == 3) {
        v = green(x0, y0) ? g(x0, y0) + g(x0 + 2, y0) + g(x0, y0 + 2) + g(x0 + 2, y0 + 2)
                          : g(x0 + 1, y0) + g(x0, y0 + 1) + g(x0 + 2, y0 + 1) + g(x0 + 1, y0 + 2);
        v >>= 2;
      } else if (ratio == 4) {
        const int64_t c = green(x0, y0) ? 0 : 1;
        v = (g(x0 + c, y0) + g(x0 + c + 2, y0) + g(x0 + c, y0 + 2) + g(x0 + c + 2, y0 + 2)) >> 2;
      } else if (kind == BayerKind::M8L2) {
        v = g(r.left + ((p + y0) & 1) + int64_t{ratio} * x, y0);
      } else if (ratio < large) {
        v = green(x0 + 1, y0 + 1) ? g(x0 + 1, y0 + 1) + g(x0 + 3, y0 + 1) + g(x0 + 1, y0 + 3) + g(x0 + 3, y0 + 3)
                                  : g(x0, y0 + 1) + g(x0 + 2, y0 + 1) + g(x0 + 2, y0 + 3) + g(x0 + 4, y0 + 3);
        v >>= 2;
      } else {
        fen_Uint64 sum = 0, n = 0;
        for (int64_t yy = y0; yy < y0 + ratio; ++yy)
          for (int64_t xx = x0 + (green(x0, yy) ? 0 : 1); xx < x0 + ratio; xx += 2) sum += g(xx, yy), ++n;
        v = fen_Uint32((word ? sum >> shift : sum) / n);
        mean = true;
      }
      if (word && !mean) v >>= shift;
      d[x] = fen_Uint8(v & 0xFF);
    }
  }
}

// ---- Members ----

enum class Class { Byte, Yuv422, Rgb565, Uint16, Y10, Bayer8, BayerWord, M8L2 };

struct Member {
  FormatTest formats;
  Class cls;
  int shift;  // Bayer words
  bool one_sample_from_3;
};

fen_Result shrink(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect, fen_Int32 ratio, const Member &m) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  fen_Int32 w = 0, h = 0;
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr && rect != nullptr && ratio >= 1, FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, m.formats(src->format) && holdsPlanes(src), FEN_ERROR_PARAM, L_end);
  r = *rect;
  FEN_CHECK_COND(ret, rectInside(r, src->width, src->height), FEN_ERROR_PARAM, L_end);
  if (m.cls == Class::Yuv422) r.left &= ~1;
  w = (rect->right - rect->left) / ratio;
  h = (rect->bottom - rect->top) / ratio;
  FEN_CHECK(ret, fen_Image_init(dst, w, h, nullptr, FEN_IMAGE_FORMAT_UINT8), L_end);
  FEN_CHECK_COND(ret, dst->p_dat != nullptr, FEN_ERROR_MALLOC, L_end);
  {
    auto byteAt = [src](int bpp, int off) {
      return [src, bpp, off](int64_t x, int64_t y) -> fen_Uint32 { return rowOf<const fen_Uint8>(src, 0, y)[x * bpp + off]; };
    };
    auto word = [src](int64_t x, int64_t y) -> fen_Uint32 { return load16(rowOf<const fen_Uint8>(src, 0, y) + 2 * x); };
    auto same = [](fen_Uint32 v) { return v; };
    ShrinkVec vec;
    vec.src = src;
    vec.left = r.left;
    vec.top = r.top;
    vec.ratio = ratio;
    vec.n = plainTaps(ratio, m.one_sample_from_3);
    // Word samples through the vector rows, mapped before or after the mean.
    auto words = [&](Before before, After after) {
      vec.bpp = 2;
      vec.before = before;
      vec.after = after;
      return shrinkRowStart(&vec, 2);
    };
    switch (m.cls) {
      case Class::Byte: {
        const fen_ImageFormatLayout &l = *fen_Image_getFormatLayout(src->format);
        int off = 0;
        fen_Int32 b, g, rr, a, yy, u, v;
        if (src->format == FEN_IMAGE_FORMAT_RGB888) off = 1;
        else if (fen_ImageUint8888_getUint8888Index(&b, &g, &rr, &a, src->format) == FEN_OK) off = g;
        else if (fen_ImageYuv444Interleaved_getYuvIndex(&yy, &u, &v, src->format) == FEN_OK) off = yy;
        if (l.plane[0].bytes == 1 && ratio <= 2) {
          shrinkBytePlane(dst, src, r.left, r.top, ratio);
        } else {
          vec.bpp = l.plane[0].bytes;
          vec.off[0] = vec.off[1] = off;
          shrinkPlain(dst, r.left, r.top, ratio, m.one_sample_from_3, byteAt(l.plane[0].bytes, off), same,
                      shrinkRowStart(&vec, 1));
        }
        break;
      }
      case Class::Yuv422: {
        YuvMap ym;
        yuvMapOf(src, &ym);
        // A pair's second Y 2 bytes after its first: Y every second byte.
        // Otherwise odd columns sit elsewhere; at ratio 1 the even and odd
        // columns are gathered apart (at larger odd ratios those gathers
        // cost more than the scalar reads: bench_convert, YYUV 1/3).
        vec.bpp = 2;
        vec.off[0] = ym.y.pos[0];
        vec.off[1] = ym.y.pos[1] - 2;
        const bool apart = vec.off[1] != vec.off[0] && (ratio & 1);
        if (apart) vec.alternate = Alternate::Zip;
        ShrinkRowStart start;
        if (!apart || ratio == 1) start = shrinkRowStart(&vec, 1);
        shrinkPlain(dst, r.left, r.top, ratio, false, [&ym](int64_t x, int64_t y) -> fen_Uint32 { return *ym.y.at(x, y); },
                    same, start);
        break;
      }
      case Class::Rgb565:
        shrinkPlain(dst, r.left, r.top, ratio, false,
                    [&](int64_t x, int64_t y) { return ((word(x, y) >> 5) & 63) << 2; }, same,
                    words(Before::Green565, After::Low8));
        break;
      case Class::Uint16:
        shrinkPlain(dst, r.left, r.top, ratio, false, word, [](fen_Uint32 v) { return v >> 8; },
                    words(Before::Same, After::High8));
        break;
      case Class::Y10:
        shrinkPlain(dst, r.left, r.top, ratio, false, word,
                    [](fen_Uint32 v) -> fen_Uint32 { return v < 1022 ? (v + 2) >> 2 : 255; },
                    words(Before::Same, After::Ten));
        break;
      default: {
        // Green on odd columns of even rows (phase 1) for RGGB and BGGR, on
        // even columns for GRBG and GBRG; every family lists the orders as
        // RGGB, GRBG, GBRG, BGGR.
        const fen_Int32 first = m.cls == Class::Bayer8 ? FEN_IMAGE_FORMAT_BAYER8_RGGB
                                : m.cls == Class::M8L2 ? FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_RGGB
                                : fen_Image_isBayer10Unpacked(src->format) ? FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB
                                : fen_Image_isBayer12Unpacked(src->format) ? FEN_IMAGE_FORMAT_BAYER12_UNPACKED_RGGB
                                                                           : FEN_IMAGE_FORMAT_BAYER16_RGGB;
        const int order = src->format - first;
        const int phase = order == 0 || order == 3 ? 1 : 0;
        // The vector rows take the cells of two or four greens (ratios 2 to
        // 4 for words, 3 to 5 for bytes) and the cell means; at odd ratios
        // every second cell has the other form.
        ShrinkRowStart start;
        vec.bayer_phase = phase;
        if (m.cls == Class::Bayer8 && ratio >= 3 && ratio <= 5) start = bayerRowStart(&vec, 1);
        if (m.cls == Class::Bayer8 && ratio >= 6) start = cellMeanStart(&vec, 1);
        if (m.cls == Class::Bayer8 && ratio == 1) start = bayerPairsStart(&vec, 1);
        if (m.cls == Class::BayerWord) {
          vec.shift = m.shift;
          vec.bpp = 2;
          vec.after = After::Shift;
          // At ratio 3 the two forms' word gathers cost more than the
          // scalar reads (bench_convert, BAYER10 1/3).
          if (ratio == 2 || ratio == 4) start = bayerRowStart(&vec, 2);
          if (ratio >= 5) start = cellMeanStart(&vec, 2);
          if (ratio == 1) start = bayerPairsStart(&vec, 2);
        }
        if (m.cls == Class::Bayer8 && ratio == 2)
          shrinkBytePlane(dst, src, r.left, r.top, ratio, phase);
        else if (m.cls == Class::Bayer8)
          shrinkBayer(dst, r, ratio, phase, BayerKind::Byte, 0, src->width, byteAt(1, 0), start);
        // The table-driven row kernels give the cell rules below for the
        // packed greens at ratios 2 and 3.
        else if (m.cls == Class::M8L2 && (ratio == 2 || ratio == 3))
          (ratio == 2 ? fen_ImageBayer10M8L2Packed_toYUint8Shrink2 : fen_ImageBayer10M8L2Packed_toYUint8Shrink3)(
              dst, &src->p_dat, &src->pitch, r.left, r.top, phase);
        else if (m.cls == Class::M8L2) {
          // Cells of 4k columns start 5k bytes apart.
          vec.packed = true;
          if (ratio == 1) start = packedRatio1Start(&vec);
          if (ratio == 4) start = bayerRowStart(&vec, 1);
          else if (ratio % 4 == 0) start = packedSampleStart(&vec);
          shrinkBayer(dst, r, ratio, phase, BayerKind::M8L2, 0, src->width,
                      [src](int64_t x, int64_t y) -> fen_Uint32 { return rowOf<const fen_Uint8>(src, 0, y)[x + x / 4]; },
                      start);
        }
        else
          shrinkBayer(dst, r, ratio, phase, BayerKind::Word, m.shift, src->width, word, start);
      }
    }
  }
L_end:
  return ret;
}

template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) { return f == kFormat; }
fen_Int32 isPlanarOrSemi8(fen_Int32 f) {
  return f >= FEN_IMAGE_FORMAT_YUV422_PLANAR && f <= FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR ? FEN_TRUE
         : f == FEN_IMAGE_FORMAT_YUV444_PLANAR                                         ? FEN_TRUE
                                                                                       : FEN_FALSE;
}

constexpr Member kUint8{isFormat<FEN_IMAGE_FORMAT_UINT8>, Class::Byte, 0, false};
constexpr Member kUint16{isFormat<FEN_IMAGE_FORMAT_UINT16>, Class::Uint16, 0, false};
constexpr Member kRgb565{isFormat<FEN_IMAGE_FORMAT_RGB565>, Class::Rgb565, 0, false};
constexpr Member kRgb888{isFormat<FEN_IMAGE_FORMAT_RGB888>, Class::Byte, 0, false};
constexpr Member kUint8888{fen_Image_isUint8888, Class::Byte, 0, false};
constexpr Member kYuv444I{fen_Image_isYuv444Interleaved, Class::Byte, 0, false};
constexpr Member kYuv422I{fen_Image_isYuv422Interleaved, Class::Yuv422, 0, false};
constexpr Member kYuvPlanes{isPlanarOrSemi8, Class::Byte, 0, false};
constexpr Member kYuv444P{isFormat<FEN_IMAGE_FORMAT_YUV444_PLANAR>, Class::Byte, 0, true};
constexpr Member kY10{fen_Image_isYuv10b420Semiplanar, Class::Y10, 0, false};
constexpr Member kBayer8{fen_Image_isBayer8, Class::Bayer8, 0, false};
constexpr Member kBayer10{fen_Image_isBayer10Unpacked, Class::BayerWord, 2, false};
constexpr Member kM8L2{fen_Image_isBayer10M8L2Packed, Class::M8L2, 0, false};
constexpr Member kBayer12{fen_Image_isBayer12Unpacked, Class::BayerWord, 4, false};
constexpr Member kBayer16{fen_Image_isBayer16, Class::BayerWord, 8, false};

using ShrinkFn = fen_Result (*)(fen_Image *, const fen_Image *, const fen_RectInt32 *, fen_Int32);

}  // namespace

extern "C" {

#define FEN_SHRINK_(name, member)                                                                          \
  fen_Result name(fen_Image *p_dst_img, const fen_Image *p_src_img, const fen_RectInt32 *p_rect,          \
                  fen_Int32 ratio) {                                                                      \
    return shrink(p_dst_img, p_src_img, p_rect, ratio, member);                                           \
  }
FEN_SHRINK_(fen_ImageUint8_toYUint8Shrink, kUint8)
FEN_SHRINK_(fen_ImageUint16_toYUint8Shrink, kUint16)
FEN_SHRINK_(fen_ImageRgb565_toYUint8Shrink, kRgb565)
FEN_SHRINK_(fen_ImageRgb888_toYUint8Shrink, kRgb888)
FEN_SHRINK_(fen_ImageUint8888_toYUint8Shrink, kUint8888)
FEN_SHRINK_(fen_ImageYuv444Interleaved_toYUint8Shrink, kYuv444I)
FEN_SHRINK_(fen_ImageYuv422Interleaved_toYUint8Shrink, kYuv422I)
FEN_SHRINK_(fen_ImageYuvPlanarSemiplanar_toYUint8Shrink, kYuvPlanes)
FEN_SHRINK_(fen_ImageYuv444Planar_toYUint8Shrink, kYuv444P)
FEN_SHRINK_(fen_ImageYuv10b420Semiplanar_toYUint8Shrink, kY10)
FEN_SHRINK_(fen_ImageBayer8_toYUint8Shrink, kBayer8)
FEN_SHRINK_(fen_ImageBayer10Unpacked_toYUint8Shrink, kBayer10)
FEN_SHRINK_(fen_ImageBayer10M8L2Packed_toYUint8Shrink, kM8L2)
FEN_SHRINK_(fen_ImageBayer12Unpacked_toYUint8Shrink, kBayer12)
FEN_SHRINK_(fen_ImageBayer16_toYUint8Shrink, kBayer16)
#undef FEN_SHRINK_

fen_Result fen_Image_toYUint8Shrink(fen_Image *p_dst_img, const fen_Image *p_src_img, const fen_RectInt32 *p_rect,
                                    fen_Int32 ratio) {
  struct Route {
    FormatTest formats;
    ShrinkFn member;
  };
  static const Route kRoutes[] = {
      {kUint8.formats, fen_ImageUint8_toYUint8Shrink},
      {kUint16.formats, fen_ImageUint16_toYUint8Shrink},
      {kRgb565.formats, fen_ImageRgb565_toYUint8Shrink},
      {kRgb888.formats, fen_ImageRgb888_toYUint8Shrink},
      {kUint8888.formats, fen_ImageUint8888_toYUint8Shrink},
      {kYuv444I.formats, fen_ImageYuv444Interleaved_toYUint8Shrink},
      {kYuv422I.formats, fen_ImageYuv422Interleaved_toYUint8Shrink},
      {kYuvPlanes.formats, fen_ImageYuvPlanarSemiplanar_toYUint8Shrink},
      {kY10.formats, fen_ImageYuv10b420Semiplanar_toYUint8Shrink},
      {kBayer8.formats, fen_ImageBayer8_toYUint8Shrink},
      {kBayer10.formats, fen_ImageBayer10Unpacked_toYUint8Shrink},
      {kM8L2.formats, fen_ImageBayer10M8L2Packed_toYUint8Shrink},
      {kBayer12.formats, fen_ImageBayer12Unpacked_toYUint8Shrink},
      {kBayer16.formats, fen_ImageBayer16_toYUint8Shrink},
  };
  if (ratio < 1 || p_src_img == nullptr) return FEN_ERROR_PARAM;
  for (const Route &route : kRoutes)
    if (route.formats(p_src_img->format)) return route.member(p_dst_img, p_src_img, p_rect, ratio);
  return FEN_ERROR_UNSUPPORTED;
}

}  // extern "C"
