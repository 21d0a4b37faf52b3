// Fixed 7x7, 5x5 and 3x3 Gaussians and the 3x3 average: one template over
// the sample layout and the radius. In place (dst is src), each band first
// filters horizontally the rows it shares with its neighbours (rows above
// its top, its first rows and the rows below its end) into its slice of a
// row ring, then, after a join, filters its rows, reading each source row
// before its own output reaches it: filtering in place equals filtering into
// another image. Planes apart need no join, and their rows are shared out
// while the bands run (see BandClaims).
#include "fen_neon.h"
#include "image_proc/fen_image_proc_gauss_taps.h"
#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;
using fen_concurrent::RowClaims;

namespace {

// Saturating doubling multiply-high, truncating (M) and rounding (R).
inline fen_Int16 satq15(fen_Int64 v) { return (fen_Int16)(v < -32768 ? -32768 : (v > 32767 ? 32767 : v)); }
inline fen_Int16 mulM(fen_Int32 a, fen_Int32 t) { return satq15(((fen_Int64)a * t) >> 15); }
inline fen_Int16 mulR(fen_Int32 a, fen_Int32 t) { return satq15(((fen_Int64)a * t + 16384) >> 15); }

// Sample layouts: element type, channels per pixel, and whether the output
// is 8-bit (Q5 intermediate) or 16-bit (intermediate at sample scale).
enum class Op { kGauss, kAverage };
template <class S_, int C_, int R_, Op O_ = Op::kGauss>
struct Layout {
  using S = S_;
  static constexpr int C = C_, R = R_;
  static constexpr Op O = O_;
  static constexpr bool k8 = sizeof(S_) == 1;
};
using L7s16 = Layout<fen_Int16, 1, 3>;
using L5s16 = Layout<fen_Int16, 1, 2>;
using L3s16 = Layout<fen_Int16, 1, 1>;
using L7u8 = Layout<fen_Uint8, 1, 3>;
using L7u88 = Layout<fen_Uint8, 2, 3>;
using LAvg = Layout<fen_Uint8, 1, 1, Op::kAverage>;

// Split forms eight 16-bit values at a time: M and R are the saturating
// doubling multiply-high and its rounding variant, so the lanes give the
// scalar results bit for bit. Lanes hold taps of 16 bits only: the identity
// taps (t0 = 32768) stay on the scalar form.
template <class L>
bool splitInLanes(const Taps &k) {
  for (int j = 0; j <= L::R; ++j)
    if (k.t[j] < -32768 || k.t[j] > 32767) return false;
  return true;
}

// Channel c of the eight pixels from x, at the split form's scale (8-bit
// samples widened and shifted left by 5; their pair sums fit 16 bits, so
// shifting before adding is the same).
template <class L>
int16x8_t splitLanes(const typename L::S *s, fen_Int32 x, int c) {
  if constexpr (!L::k8) return vld1q_s16(s + x);
  else if constexpr (L::C == 1) return vreinterpretq_s16_u16(vshll_n_u8(vld1_u8(s + x), 5));
  else return vreinterpretq_s16_u16(vshll_n_u8(vld2_u8(s + 2 * x).val[c], 5));
}

// The pair sum of channel c at x - j and x + j at the same scale; one-channel
// bytes are added before widening and shifting, the same sum.
template <class L>
int16x8_t splitPair(const typename L::S *s, fen_Int32 x, fen_Int32 j, int c) {
  if constexpr (L::k8 && L::C == 1)
    return vreinterpretq_s16_u16(vshlq_n_u16(vaddl_u8(vld1_u8(s + x - j), vld1_u8(s + x + j)), 5));
  else return vaddq_s16(splitLanes<L>(s, x - j, c), splitLanes<L>(s, x + j, c));
}

template <class L>
void rowSplitBlock(fen_Int16 *out, const typename L::S *s, fen_Int32 x, const Taps &k) {
  int16x8_t h[L::C];
  for (int c = 0; c < L::C; ++c) {
    h[c] = vqdmulhq_n_s16(splitLanes<L>(s, x, c), (fen_Int16)k.t[0]);
    for (int j = 1; j <= L::R; ++j) h[c] = vaddq_s16(h[c], vqdmulhq_n_s16(splitPair<L>(s, x, j, c), (fen_Int16)k.t[j]));
  }
  if constexpr (L::C == 1) vst1q_s16(out + x, h[0]);
  else vst2q_s16(out + 2 * x, (int16x8x2_t{{h[0], h[1]}}));
}

// x86 form of the one-channel byte blocks over [x0, x1): plain 16-bit lanes
// that the compiler vectorises with its widest registers (the NEON blocks
// run on 128-bit SSE there). With 0 <= q < 16384 the doubling multiply-high
// is (int16(2q) * t) >> 16 bit for bit, as no product saturates.
template <class L>
void rowSplitLanes(fen_Int16 *__restrict out, const fen_Uint8 *__restrict s, fen_Int32 x0, fen_Int32 x1,
                   const Taps &k) {
  // The doubled samples go through a 16-bit chunk first, so that the
  // compiler takes the 16-bit multiply-high lanes rather than 32-bit
  // products; the pair sums fit 16 bits ((255 + 255) << 6 < 32768).
  constexpr int R = L::R;
  constexpr fen_Int32 kChunk = 64;
  auto mulhi = [](fen_Int16 q2, fen_Int16 t) { return (fen_Int16)(((fen_Int32)q2 * t) >> 16); };
  fen_Int16 t[R + 1];
  for (int j = 0; j <= R; ++j) t[j] = (fen_Int16)k.t[j];
  for (fen_Int32 x = x0; x < x1; x += kChunk) {
    const fen_Int32 n = x1 - x < kChunk ? x1 - x : kChunk;
    fen_Int16 e[kChunk + 2 * R];
    for (fen_Int32 i = 0; i < n + 2 * R; ++i) e[i] = (fen_Int16)(s[x - R + i] << 6);
    for (fen_Int32 i = 0; i < n; ++i) {
      fen_Int16 h = mulhi(e[i + R], t[0]);
      for (int j = 1; j <= R; ++j) h = (fen_Int16)(h + mulhi((fen_Int16)(e[i + R - j] + e[i + R + j]), t[j]));
      out[x + i] = h;
    }
  }
}

template <class L>
void columnSplitBlock(typename L::S *d, const fen_Int16 *const *w, fen_Int32 x, const Taps &k) {
  constexpr int R = L::R;
  auto mul = [](int16x8_t a, fen_Int32 t) {
    return L::k8 ? vqrdmulhq_n_s16(a, (fen_Int16)t) : vqdmulhq_n_s16(a, (fen_Int16)t);
  };
  int16x8_t v = mul(vld1q_s16(w[R] + x), k.t[0]);
  for (int j = 1; j <= R; ++j) v = vaddq_s16(v, mul(vaddq_s16(vld1q_s16(w[R - j] + x), vld1q_s16(w[R + j] + x)), k.t[j]));
  if constexpr (L::k8) vst1_u8(d + x, vqrshrun_n_s16(v, 5));  // (v + 16) >> 5 saturated to 0 .. 255
  else vst1q_s16(d + x, v);
}

// x86 form of the byte blocks of the vertical pass over [0, N), 16-bit
// lanes as in the row pass. The rounding doubling multiply-high of a * t is
// ((a * t >> 14) + 1) >> 1, written so that the compiler takes its rounding
// multiply-high lanes for it (one instruction instead of two products and
// their shifts); it saturates only for a = t = -32768, so the lanes need taps
// above -32768 (the blocks serve the rest).
template <class L>
bool columnInLanes(const Taps &k) {
  for (int j = 0; j <= L::R; ++j)
    if (k.t[j] <= -32768 || k.t[j] > 32767) return false;
  return true;
}

template <class L>
void columnSplitLanes(fen_Uint8 *__restrict d, const fen_Int16 *const *w, fen_Int32 N, const Taps &k) {
  constexpr int R = L::R;
  auto mulRq = [](fen_Int16 a, fen_Int16 t) { return (fen_Int16)(((((fen_Int32)a * t) >> 14) + 1) >> 1); };
  const fen_Int16 *__restrict row[2 * R + 1];
  fen_Int16 t[R + 1];
  for (int i = 0; i <= 2 * R; ++i) row[i] = w[i];
  for (int j = 0; j <= R; ++j) t[j] = (fen_Int16)k.t[j];
  for (fen_Int32 x = 0; x < N; ++x) {
    fen_Int16 v = mulRq(row[R][x], t[0]);
    for (int j = 1; j <= R; ++j) v = (fen_Int16)(v + mulRq((fen_Int16)(row[R - j][x] + row[R + j][x]), t[j]));
    const fen_Int16 r = (fen_Int16)((v >> 5) + (v >> 4 & 1));  // (v + 16) >> 5 without leaving 16 bits
    d[x] = (fen_Uint8)(r < 0 ? 0 : (r > 255 ? 255 : r));
  }
}

// Horizontal pass of one row: W pixels of C channels into 16-bit values.
template <class L>
void rowKernel(fen_Int16 *out, const typename L::S *s, fen_Int32 W, const Taps &k) {
  constexpr int R = L::R, C = L::C;
  auto at = [&](fen_Int32 x, int c) -> fen_Int32 {
    x = x < 0 ? 0 : (x > W - 1 ? W - 1 : x);
    return s[x * C + c];
  };
  if constexpr (L::O == Op::kAverage) {
    // Inner columns eight at a time (sums of three bytes fit 16 bits); W >= 1.
    auto sum3 = [&](fen_Int32 x) { return (fen_Int16)(fen_Uint16)(at(x - 1, 0) + at(x, 0) + at(x + 1, 0)); };
    out[0] = sum3(0);
    fen_Int32 x = 1;
    for (; x + 8 <= W - 1; x += 8)
      vst1q_s16(out + x, vreinterpretq_s16_u16(vaddw_u8(vaddl_u8(vld1_u8(s + x - 1), vld1_u8(s + x)), vld1_u8(s + x + 1))));
    for (; x < W; ++x) out[x] = sum3(x);
    return;
  }
  // Split-form columns: R+1 .. R+1+8m-1 with m = ceil((W - (13 + R)) / 8) when W >= 14 + R.
  fen_Int32 split_first = R + 1, split_end = R + 1;
  if (W >= 14 + R) split_end = R + 1 + 8 * ((W - (13 + R) + 7) / 8);
  // The plain form reads its samples through a clamped copy, so that its
  // loop needs no bounds; it serves at most 16 pixels of a row (R + 1 on the
  // left, at most 12 on the right, or a row narrower than 14 + R).
  auto plain = [&](fen_Int32 x0, fen_Int32 x1) {
    constexpr fen_Int32 kRun = 16;
    fen_Int32 pad[(kRun + 2 * R) * C];
    for (fen_Int32 x = x0; x < x1; x += kRun) {
      const fen_Int32 n = x1 - x < kRun ? x1 - x : kRun;
      for (fen_Int32 i = 0; i < n + 2 * R; ++i)
        for (int c = 0; c < C; ++c) pad[i * C + c] = at(x - R + i, c);
      for (fen_Int32 i = 0; i < n; ++i)
        for (int c = 0; c < C; ++c) {
          const fen_Int32 *p = pad + (i + R) * C + c;
          fen_Int32 acc = k.t[0] * p[0];
          for (int j = 1; j <= R; ++j) acc += k.t[j] * (p[-j * C] + p[j * C]);
          out[(x + i) * C + c] = L::k8 ? (fen_Int16)((acc + 512) >> 10) : (fen_Int16)((acc + 16384) >> 15);
        }
    }
  };
  plain(0, split_first < W ? split_first : W);
  if (!splitInLanes<L>(k)) {
    const int sh = L::k8 ? 5 : 0;
    for (fen_Int32 x = split_first; x < split_end; ++x)
      for (int c = 0; c < C; ++c) {
        fen_Int16 h = mulM((fen_Int16)(at(x, c) << sh), k.t[0]);
        for (int j = 1; j <= R; ++j)
          h = (fen_Int16)(h + mulM((fen_Int16)((at(x - j, c) + at(x + j, c)) << sh), k.t[j]));
        out[x * C + c] = h;
      }
  } else if (split_end > split_first) {
    fen_Int32 x = split_first;
#if !defined(__aarch64__)
    if constexpr (L::k8 && C == 1) {
      rowSplitLanes<L>(out, s, x, split_end, k);
      x = split_end;
    }
#endif
    for (; x < split_end; x += 8) rowSplitBlock<L>(out, s, x, k);
  }
  if (split_end < W) plain(split_end, W);
}

// Vertical pass: window rows w[0..2R] (row y-R .. y+R) into one output row.
template <class L>
void columnKernel(typename L::S *d, const fen_Int16 *const *w, fen_Int32 N, const Taps &k) {
  constexpr int R = L::R;
  if constexpr (L::O == Op::kAverage) {
    fen_Int32 x0 = 0;
    for (; x0 + 8 <= N; x0 += 8) {
      const uint16x8_t sum = vaddq_u16(vaddq_u16(vld1q_u16((const uint16_t *)w[0] + x0), vld1q_u16((const uint16_t *)w[1] + x0)),
                                       vld1q_u16((const uint16_t *)w[2] + x0));
      const uint32x4_t round = vdupq_n_u32(16384);
      const uint16x4_t lo = vshrn_n_u32(vmlal_n_u16(round, vget_low_u16(sum), 3640), 15);
      const uint16x4_t hi = vshrn_n_u32(vmlal_n_u16(round, vget_high_u16(sum), 3640), 15);
      vst1_u8(d + x0, vmovn_u16(vcombine_u16(lo, hi)));
    }
    for (fen_Int32 x = x0; x < N; ++x) {
      const fen_Uint32 sum = (fen_Uint32)(fen_Uint16)w[0][x] + (fen_Uint16)w[1][x] + (fen_Uint16)w[2][x];
      d[x] = (fen_Uint8)((sum * 3640 + 16384) >> 15);
    }
    return;
  }
  const fen_Int32 split = 8 * (N / 8);
  fen_Int32 x0 = 0;
  if (splitInLanes<L>(k)) {
#if !defined(__aarch64__)
    if constexpr (L::k8)
      if (columnInLanes<L>(k)) {
        columnSplitLanes<L>(d, w, split, k);
        x0 = split;
      }
#endif
    for (; x0 < split; x0 += 8) columnSplitBlock<L>(d, w, x0, k);
  }
  for (fen_Int32 x = x0; x < N; ++x) {
    if (x < split) {
      if constexpr (L::k8) {
        fen_Int16 v = mulR(w[R][x], k.t[0]);
        for (int j = 1; j <= R; ++j) v = (fen_Int16)(v + mulR((fen_Int16)(w[R - j][x] + w[R + j][x]), k.t[j]));
        d[x] = (fen_Uint8)clampU8((v + 16) >> 5);
      } else {
        fen_Int16 v = mulM(w[R][x], k.t[0]);
        for (int j = 1; j <= R; ++j) v = (fen_Int16)(v + mulM((fen_Int16)(w[R - j][x] + w[R + j][x]), k.t[j]));
        d[x] = (typename L::S)v;
      }
    } else {
      fen_Int32 acc = k.t[0] * w[R][x];
      for (int j = 1; j <= R; ++j) acc += k.t[j] * (w[R - j][x] + w[R + j][x]);
      d[x] = L::k8 ? (typename L::S)((acc + 524288) >> 20) : (typename L::S)((acc + 16384) >> 15);
    }
  }
}

// Ring slots of a task: 2R rows above and at the band's top, R working
// rows plus one, R rows from the band's end.
template <class L>
constexpr fen_Int32 kRingRows = 3 * L::R + 1;

struct BandRec {
  const fen_Image *dst, *src;
  fen_Int16 *ring;  // this task's slice
  const Taps *taps;
  fen_Int32 n;      // tasks
  fen_RectInt32 band;
  fen_Uint64 *claims;  // planes apart: the tasks' row claims (BandClaims)
  fen_Int32 k;         // this task's index
};

template <class L>
fen_Int32 rowElems(const BandRec &a) { return a.src->width * L::C; }

template <class L>
fen_Int16 *slot(const BandRec &a, fen_Int32 i) { return a.ring + (fen_Int64)i * rowElems<L>(a); }

template <class L>
void filterRow(const BandRec &a, fen_Int32 y, fen_Int16 *out) {
  const fen_Int32 H = a.src->height;
  y = y < 0 ? 0 : (y > H - 1 ? H - 1 : y);
  rowKernel<L>(out, row<typename L::S>(a.src->p_dat, a.src->pitch, y), a.src->width, *a.taps);
}

// Phase 1: rows b-R .. b+R-1 into slots 0 .. 2R-1, rows e .. e+R-1 into the last R slots.
template <class L>
fen_Result prepare(const BandRec &a) {
  constexpr int R = L::R;
  const fen_Int32 b = a.band.top, e = a.band.bottom;
  if (b >= e) return FEN_OK;
  for (int i = 0; i < 2 * R; ++i) filterRow<L>(a, b - R + i, slot<L>(a, i));
  for (int i = 0; i < R; ++i) filterRow<L>(a, e + i, slot<L>(a, 2 * R + 1 + i));
  return FEN_OK;
}

// Phase 2: every row of the band.
template <class L>
fen_Result band(const BandRec &a) {
  constexpr int R = L::R;
  const fen_Int32 b = a.band.top, e = a.band.bottom;
  if (b >= e) return FEN_OK;
  // win[j] holds row y-R+j; `spare` is the slot free for the next computed row.
  fen_Int16 *win[2 * R + 1];
  for (int i = 0; i < 2 * R; ++i) win[i] = slot<L>(a, i);
  fen_Int16 *spare = slot<L>(a, 2 * R);
  for (fen_Int32 y = b; y < e; ++y) {
    const fen_Int32 low = y + R;
    if (low < e) {
      filterRow<L>(a, low, spare);
      win[2 * R] = spare;
    } else {
      win[2 * R] = slot<L>(a, 2 * R + 1 + (low - e));
    }
    columnKernel<L>(row<typename L::S>(a.dst->p_dat, a.dst->pitch, y), win, rowElems<L>(a), *a.taps);
    // The top row leaves the window; its slot is the next spare unless it is
    // one of the tail slots (never reused: the tail is only read from its end).
    fen_Int16 *gone = win[0];
    for (int i = 0; i < 2 * R; ++i) win[i] = win[i + 1];
    if (low < e) spare = gone;
  }
  return FEN_OK;
}

// Rows of the planes-apart bands, shared out while they run: a task claims
// its rows a few at a time, and one whose rows are all claimed takes the far
// half of the rows left in the fullest other word into its own word and goes
// on there. Each output row comes from the same source rows whoever filters
// it, so the split does not change a bit.
struct BandClaims {
  static constexpr fen_Int32 kRows = 8;        // rows claimed at a time
  static constexpr fen_Int32 kStealRows = 24;  // fewest rows left worth splitting (each part pays 2R rows of halo)

  // false when no rows are left. Only task k stores into word k other than
  // by a compare-and-swap of a word with rows left, so no rows are lost.
  static bool steal(fen_Uint64 *claims, fen_Int32 n, fen_Int32 k) {
    const Span s = RowClaims::takeBack(claims, n, k, [](fen_Int32 most) { return most < kStealRows ? most : most - most / 2; });
    if (s.first >= s.end) return false;
    RowClaims::set(RowClaims::word(claims, k), s);
    return true;
  }
};

// A planes-apart task: its band's rows, then rows taken from the others.
// The window of 2R + 1 filtered rows runs on while the claimed rows follow
// each other and starts again (2R rows) where they jump.
template <class L>
fen_Result shared(const BandRec &a) {
  constexpr int R = L::R;
  fen_Uint64 *own = RowClaims::word(a.claims, a.k);
  fen_Int16 *win[2 * R + 1];
  for (int i = 0; i <= 2 * R; ++i) win[i] = slot<L>(a, i);
  fen_Int32 ready = -1;  // the row the window is set for
  for (;;) {
    const Span s = RowClaims::claim(own, BandClaims::kRows);
    if (s.first >= s.end) {
      if (!BandClaims::steal(a.claims, a.n, a.k)) return FEN_OK;
      continue;
    }
    if (s.first != ready)
      for (int i = 0; i < 2 * R; ++i) filterRow<L>(a, s.first - R + i, win[i]);
    for (fen_Int32 y = s.first; y < s.end; ++y) {
      filterRow<L>(a, y + R, win[2 * R]);
      columnKernel<L>(row<typename L::S>(a.dst->p_dat, a.dst->pitch, y), win, rowElems<L>(a), *a.taps);
      fen_Int16 *gone = win[0];
      for (int i = 0; i < 2 * R; ++i) win[i] = win[i + 1];
      win[2 * R] = gone;
    }
    ready = s.end;
  }
}

template <class L>
fen_Result run(fen_ImageProc *self, const fen_Image *dst, const fen_Image *src, const Taps &taps, fen_Int32 n) {
  fen_Result ret = FEN_OK;
  const fen_Int32 W = src->width, H = src->height;
  fen_Int16 *ring = nullptr;
  const fen_Int64 slice = (fen_Int64)kRingRows<L> * W * L::C;
  // The claim words follow the ring slices, 8-byte aligned.
  const fen_Int64 ring_bytes = (slice * n * 2 + 7) & ~(fen_Int64)7;
  const fen_Int64 claim_bytes = (fen_Int64)n * RowClaims::kStride * sizeof(fen_Uint64);
  BandRec rec{dst, src, nullptr, &taps, n, {0, 0, W, 0}, nullptr, 0};
  if (W == 0 || H == 0) goto L_exit;
  FEN_CHECK_VALUE(ret, (ring = (fen_Int16 *)arenaAlloc(self, ring_bytes + claim_bytes)) != nullptr,
                  FEN_ERROR_MALLOC, L_exit);
  if (n == 1) {
    rec.ring = ring;
    rec.band.bottom = H;
    ret |= prepare<L>(rec);
    ret |= band<L>(rec);
  } else {
    // Each task's record points at its own slice of the ring.
    const auto slices = [&](BandRec &r, fen_Int32 k) {
      r.ring = ring + slice * k;
      r.k = k;
    };
    const fen_Int64 row_bytes = (fen_Int64)W * L::C * sizeof(typename L::S);
    if (planesApart(dst, row_bytes, src, row_bytes)) {
      const Bands bands(Rule::kWorker, H, n);
      rec.claims = (fen_Uint64 *)((fen_Uint8 *)ring + ring_bytes);
      for (fen_Int32 k = 0; k < n; ++k)
        RowClaims::set(RowClaims::word(rec.claims, k), bands.at(k));
      ret |= forkBandsWith(self, bands, rec, taskOf<BandRec, shared<L>>, false, slices);
    } else {
      ret |= forkBandsWith(self, Bands(Rule::kWorker, H, n), rec, taskOf<BandRec, prepare<L>>, false, slices);
      if (!FEN_IS_ERROR(ret))
        ret |= forkBandsWith(self, Bands(Rule::kWorker, H, n), rec, taskOf<BandRec, band<L>>, false, slices);
    }
  }
L_exit:
  ret |= arenaFree(self, ring);
  return ret;
}

// The checks of the filter, before it writes.
template <class L>
fen_Result gaussianRefusal(const fen_ImageProc *self, const fen_Image *dst, const fen_Image *src) {
  fen_Result ret = FEN_OK;
  constexpr fen_Int32 bytes = sizeof(typename L::S) * L::C;
  fen_Int64 row_bytes = 0;
  FEN_CHECK_COND(ret, self && dst && src && dst->width == src->width && dst->height == src->height, FEN_ERROR_PARAM,
                 L_exit);
  row_bytes = (fen_Int64)src->width * bytes;
  FEN_CHECK_COND(ret, holds(src, src->width, src->height, bytes) && holds(dst, src->width, src->height, bytes),
                 FEN_ERROR_PARAM, L_exit);
  // The planes are read as samples of this form, whatever their format says.
  FEN_CHECK_COND(ret, alignedFor(src, sizeof(typename L::S)) && alignedFor(dst, sizeof(typename L::S)), FEN_ERROR_PARAM,
                 L_exit);
  // The in-place scheme serves dst equal to src only.
  FEN_CHECK_COND(ret, samePlaneOrApart(dst, row_bytes, src, row_bytes), FEN_ERROR_PARAM, L_exit);
L_exit:
  return ret;
}

template <class L>
fen_Result gaussian(fen_ImageProc *self, fen_Image *dst, fen_Image *src, double sigma, fen_Int32 max_tasks) {
  fen_Result ret = FEN_OK;
  fen_Int32 n = 1;
  const Taps taps = tapsOf(sigma, L::R);
  FEN_CHECK(ret, gaussianRefusal<L>(self, dst, src), L_exit);
  n = workerCount(self);
  n = n < 1 ? 1 : (n > max_tasks ? max_tasks : n);
  FEN_CHECK(ret, run<L>(self, dst, src, taps, n), L_exit);
L_exit:
  return ret;
}

constexpr fen_Int32 kMaxTasks = 64;

}  // namespace

fen_Result fen_ImageProc_filterGaussianBlur7x7_uint16(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                      double sigma) {
  return gaussian<L7s16>(self, dst, src, sigma, kMaxTasks);
}
fen_Result fen_ImageProc_filterGaussianBlur5x5_uint16(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                      double sigma) {
  return gaussian<L5s16>(self, dst, src, sigma, kMaxTasks);
}
fen_Result fen_ImageProc_filterGaussianBlur3x3_uint16(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                      double sigma) {
  return gaussian<L3s16>(self, dst, src, sigma, kMaxTasks);
}
fen_Result fen_ImageProc_filterGaussianBlur7x7_uint8(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                     double sigma) {
  return gaussian<L7u8>(self, dst, src, sigma, 16);
}
fen_Result fen_ImageProc_filterGaussianBlur7x7_uint88(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                      double sigma) {
  return gaussian<L7u88>(self, dst, src, sigma, kMaxTasks);
}

fen_Result fen_ImageProc_gaussian7x7Refusal(const fen_ImageProc *self, const fen_Image *dst, const fen_Image *src) {
  if (!dst) return FEN_ERROR_PARAM;
  switch (dst->format) {
    case FEN_IMAGE_FORMAT_UINT16: return gaussianRefusal<L7s16>(self, dst, src);
    case FEN_IMAGE_FORMAT_UINT88: return gaussianRefusal<L7u88>(self, dst, src);
    default: return gaussianRefusal<L7u8>(self, dst, src);
  }
}

fen_Result fen_ImageProc_filterAveraging3x3(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  fen_Result ret = FEN_OK;
  const fen_Int32 df = dst ? dst->format : 0, sf = src ? src->format : 0;
  const bool ok = (df == FEN_IMAGE_FORMAT_UINT8 && (sf == FEN_IMAGE_FORMAT_UINT8 || isSemiplanar420(sf))) ||
                  (isSemiplanar420(df) && df == sf);
  FEN_CHECK_COND(ret, self && dst && src, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, ok, FEN_ERROR_UNSUPPORTED, L_exit);
  FEN_CHECK(ret, gaussian<LAvg>(self, dst, src, 1.0, kMaxTasks), L_exit);
L_exit:
  return ret;
}

void fen_ImageProc_debugDumpImage(fen_ImageProc *, fen_Image *, const char *) {}
