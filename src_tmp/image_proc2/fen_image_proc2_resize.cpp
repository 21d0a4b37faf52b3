// Resize: bilinear interpolation in Q15 fixed point with aligned pixel
// centres and replicated borders, or the 2x2-average shortcut for halving.
// One template per pass serves every element type; 4:2:0 YUV goes plane by
// plane (chroma sampled at the centre of its 2x2 luma block).
#include "image_proc2/fen_image_proc2.h"

#include <stdlib.h>
#include <string.h>

#include <type_traits>

#include "fen_neon.h"
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc2/fen_image_proc2_build.h"
#include "image_proc2/fen_image_proc2_internal.h"
#include "image_proc2/fen_image_proc2_resize_row.h"

using namespace fen_ip2;

namespace {

// ---- Element types ---------------------------------------------------------
// Sample type, channels, intermediate (horizontally filtered) type and the
// arithmetic of each pass.
enum class Kind { kNarrow, kWide, kScaled };

template <class S_, class I_, int C_, Kind K_>
struct Elem {
  using S = S_;
  using I = I_;
  static constexpr int C = C_;
  static constexpr Kind K = K_;
  // The 8-pixel block form of the horizontal pass (8- and 16-bit samples).
  static constexpr bool kBlock = K_ == Kind::kNarrow && !FEN_BUILD_IMAGE_PROC2_RESIZE_EXACT;
  // The 7-bit vertical blend of whole groups of eight 8-bit pixels.
  static constexpr bool kBlend7 = K_ == Kind::kNarrow && sizeof(S_) == 1 && !FEN_BUILD_IMAGE_PROC2_RESIZE_EXACT;
  // The horizontal pass gathers eight outputs at a time from a window of 16
  // bytes (one 8-bit channel) or 32 bytes with table look-ups.
  static constexpr bool kGather = K_ == Kind::kNarrow || (K_ == Kind::kScaled && sizeof(S_) == 1);

  static I rep(S v) { return K == Kind::kScaled ? (I)(32 * v) : (I)v; }
  static I interior(S a, S b, fen_Int32 phi) {
    if constexpr (K == Kind::kWide)
      return ((fen_Int64)a * (32768 - phi) + (fen_Int64)b * phi + 16384) >> 15;
    else if constexpr (K == Kind::kScaled)
      return (I)(((fen_Uint32)(32768 - phi) * a + (fen_Uint32)phi * b + 512) >> 10);
    else
      return (I)(((fen_Uint32)(32768 - phi) * a + (fen_Uint32)phi * b + 16384) >> 15);
  }
  static I block(S a, S b, fen_Int32 w) {
    return (I)(((fen_Uint32)a * (128 - w) + (fen_Uint32)b * w + 64) >> 7);
  }
  static S vertical15(I t, I u, fen_Int32 fy) {
    if constexpr (K == Kind::kWide)
      return (S)(((fen_Int64)u * fy + (fen_Int64)t * (32768 - fy) + 16384) >> 15);
    else if constexpr (K == Kind::kScaled) {
      fen_Int64 M = (fy + 1) >> 1;
      return (S)((((fen_Int64)t * (16384 - M) >> 15) + (((fen_Int64)u * M) >> 15) + 8) >> 4);
    } else
      return (S)(((fen_Uint32)u * fy + (fen_Uint32)t * (32768 - fy) + 16384) >> 15);
  }
};

using ElemU8 = Elem<fen_Uint8, fen_Uint8, 1, Kind::kNarrow>;
using ElemRgb888 = Elem<fen_Uint8, fen_Uint8, 3, Kind::kNarrow>;
using ElemU16 = Elem<fen_Uint16, fen_Uint16, 1, Kind::kNarrow>;
using ElemI32 = Elem<fen_Int32, fen_Int64, 1, Kind::kWide>;
using ElemU88 = Elem<fen_Uint8, fen_Uint16, 2, Kind::kScaled>;
using ElemU1616 = Elem<fen_Uint16, fen_Uint32, 2, Kind::kScaled>;

// One plane as the kernels see it.
struct Plane {
  void *p;
  fen_Int32 pitch, w, h;
};

Plane planeOf(const fen_Image *img) { return Plane{img->p_dat, img->pitch, img->width, img->height}; }

// ---- Half-size shortcut ----------------------------------------------------

struct HalfArg {
  Plane d, s;
};

// Eight 2x2 means of one-channel rows p0, p1 at a time, (sum + 2) >> 2 with
// pairwise widening adds; returns how many it wrote.
inline fen_Int32 halfVec(const fen_Uint8 *p0, const fen_Uint8 *p1, fen_Uint8 *o, fen_Int32 n) {
  fen_Int32 x = 0;
  for (; x + 8 <= n; x += 8)
    vst1_u8(o + x, vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(vld1q_u8(p0 + 2 * x)), vld1q_u8(p1 + 2 * x)), 2));
  return x;
}
inline fen_Int32 halfVec(const fen_Uint16 *p0, const fen_Uint16 *p1, fen_Uint16 *o, fen_Int32 n) {
  fen_Int32 x = 0;
  for (; x + 4 <= n; x += 4)
    vst1_u16(o + x, vrshrn_n_u32(vpadalq_u16(vpaddlq_u16(vld1q_u16(p0 + 2 * x)), vld1q_u16(p1 + 2 * x)), 2));
  return x;
}

// The same for rows of two or three 8-bit channels, split into channels by
// the interleaving loads and stores.
inline uint8x16x2_t loadPixels(const fen_Uint8 *p, std::integral_constant<int, 2>) { return vld2q_u8(p); }
inline uint8x16x3_t loadPixels(const fen_Uint8 *p, std::integral_constant<int, 3>) { return vld3q_u8(p); }
inline void storePixels(fen_Uint8 *p, const uint8x8x2_t &v) { vst2_u8(p, v); }
inline void storePixels(fen_Uint8 *p, const uint8x8x3_t &v) { vst3_u8(p, v); }

template <int C>
fen_Int32 halfVecChannels(const fen_Uint8 *p0, const fen_Uint8 *p1, fen_Uint8 *o, fen_Int32 n) {
  using Channels = std::integral_constant<int, C>;
  fen_Int32 x = 0;
  for (; x + 8 <= n; x += 8) {
    const auto r0 = loadPixels(p0 + 2 * x * C, Channels()), r1 = loadPixels(p1 + 2 * x * C, Channels());
    std::conditional_t<C == 2, uint8x8x2_t, uint8x8x3_t> out;
    for (int c = 0; c < C; ++c) out.val[c] = vrshrn_n_u16(vpadalq_u8(vpaddlq_u8(r0.val[c]), r1.val[c]), 2);
    storePixels(o + x * C, out);
  }
  return x;
}

template <class E>
fen_Result halfRows(void *varg, fen_Int32 first, fen_Int32 end, const fen_PelContext *ctx) {
  using S = typename E::S;
  using Acc = std::conditional_t<E::K == Kind::kWide, fen_Int64, fen_Uint32>;
  const HalfArg &a = *(const HalfArg *)varg;
  const fen_Int32 n = ctx && ctx->num_tasks > 0 ? ctx->num_tasks : end;
  const fen_Int32 y0 = bandDown(first, n, a.d.h).first, y1 = bandDown(end - 1, n, a.d.h).end;
  const fen_Int32 pairs = a.d.w < (a.s.w >> 1) ? a.d.w : (a.s.w >> 1);
  for (fen_Int32 y = y0; y < y1; ++y) {
    const fen_Int32 r0 = 2 * y < a.s.h - 1 ? 2 * y : a.s.h - 1;
    const fen_Int32 r1 = 2 * y + 1 < a.s.h - 1 ? 2 * y + 1 : a.s.h - 1;
    const S *s0 = row<S>(a.s.p, a.s.pitch, r0), *s1 = row<S>(a.s.p, a.s.pitch, r1);
    S *d = row<S>(a.d.p, a.d.pitch, y);
    fen_Int32 x0 = 0;
    if constexpr (E::C == 1 && E::K == Kind::kNarrow) {
      if (!fen_ImageProc2_scalarOnly) x0 = halfVec(s0, s1, d, pairs);
      // One channel: a plain loop the compiler vectorises.
      const S *__restrict p0 = s0, *__restrict p1 = s1;
      S *__restrict o = d;
      using Narrow = std::conditional_t<sizeof(S) == 1, fen_Uint16, fen_Uint32>;  // holds 4 x max + 2
      for (; x0 < pairs; ++x0)
        o[x0] = (S)((Narrow)((Narrow)p0[2 * x0] + p0[2 * x0 + 1] + p1[2 * x0] + p1[2 * x0 + 1] + 2) >> 2);
    } else if constexpr (sizeof(S) == 1) {
      if (!fen_ImageProc2_scalarOnly) x0 = halfVecChannels<E::C>(s0, s1, d, pairs);
    }
    for (fen_Int32 x = x0; x < pairs; ++x)
      for (int c = 0; c < E::C; ++c) {
        const fen_Int32 i = 2 * x * E::C + c;
        d[x * E::C + c] = (S)(((Acc)s0[i] + s0[i + E::C] + s1[i] + s1[i + E::C] + 2) >> 2);
      }
    // Columns past the last whole pair average the last source column.
    for (fen_Int32 x = pairs; x < a.d.w; ++x)
      for (int c = 0; c < E::C; ++c) {
        const fen_Int32 i = (a.s.w - 1) * E::C + c;
        d[x * E::C + c] = (S)(((Acc)s0[i] + s1[i] + 1) >> 1);
      }
  }
  return FEN_OK;
}

template <class E>
fen_Result shrink2(fen_ImageProc2 *self, const fen_Image *p_dimg, const fen_Image *p_simg) {
  static constexpr fen_PelKernel kKernel = fen_PelKernelFor<&halfRows<E>>();
  fen_Result ret = FEN_OK;
  HalfArg arg{planeOf(p_dimg), planeOf(p_simg)};
  fen_Int32 num_tasks = 5 * workers(self);
  if (num_tasks > arg.d.h) num_tasks = arg.d.h;
  FEN_CHECK(ret, fen_Pel_execute(self->p_pel, &kKernel, &arg, num_tasks), L_exit);
L_exit:
  return ret;
}

// ---- Bilinear --------------------------------------------------------------

struct ResizeArg {
  Plane d, s;
  void *scratch;
  fen_Int32 n;
  fen_Int32 m, ox;  // horizontal step and start, Q15
};

// ---- Vector forms ----------------------------------------------------------
// Eight outputs at a time with the same integer arithmetic as the scalar
// forms (the rounding narrowing shifts add half before shifting, in the wide
// type), so that they give the same bits. Tails shorter than eight, and
// groups the vector form cannot take, use the scalar forms.

// (a x (128 - w) + b x w + 64) >> 7 per lane, w in 0..128.
inline uint8x8_t mix7(uint8x8_t a, uint8x8_t b, uint8x8_t w) {
  return vrshrn_n_u16(vmlal_u8(vmull_u8(a, vsub_u8(vdup_n_u8(128), w)), b, w), 7);
}
// (a x (2^kBits - w) + b x w + 2^(kBits - 1)) >> kBits per lane, w in
// 0..2^kBits (kBits 7 or 15); no intermediate exceeds 32 bits for 16-bit
// samples.
template <int kBits>
inline uint16x8_t mixWide(uint16x8_t a, uint16x8_t b, uint16x8_t w) {
  const uint16x8_t wa = vsubq_u16(vdupq_n_u16(1u << kBits), w);
  const uint32x4_t lo = vmlal_u16(vmull_u16(vget_low_u16(a), vget_low_u16(wa)), vget_low_u16(b), vget_low_u16(w));
  const uint32x4_t hi = vmlal_u16(vmull_u16(vget_high_u16(a), vget_high_u16(wa)), vget_high_u16(b), vget_high_u16(w));
  return vcombine_u16(vrshrn_n_u32(lo, kBits), vrshrn_n_u32(hi, kBits));
}

// The same for 8-bit samples, as a + ((b - a) x w + 16384) >> 15 (the
// a x 32768 part shifts out exactly): one rounding doubling multiply-high,
// w in 0..32767.
inline uint8x8_t mix15(uint8x8_t a, uint8x8_t b, int16x8_t w) {
  const int16x8_t d = vreinterpretq_s16_u16(vsubl_u8(b, a));
  return vmovn_u16(vreinterpretq_u16_s16(vaddq_s16(vreinterpretq_s16_u16(vmovl_u8(a)), vqrdmulhq_s16(d, w))));
}

// The two-channel form of one register of intermediates, narrowed to the
// samples: (((t x (16384 - M)) >> 15) + ((u x M) >> 15) + 8) >> 4, in lanes
// twice as wide as the intermediates.
inline uint8x8_t scaledForm(uint16x8_t t, uint16x8_t u, fen_Int32 M) {
  const uint16x4_t wt = vdup_n_u16((fen_Uint16)(16384 - M)), wu = vdup_n_u16((fen_Uint16)M);
  auto half = [&](uint16x4_t a, uint16x4_t b) {
    return vrshrn_n_u32(vaddq_u32(vshrq_n_u32(vmull_u16(a, wt), 15), vshrq_n_u32(vmull_u16(b, wu), 15)), 4);
  };
  return vmovn_u16(vcombine_u16(half(vget_low_u16(t), vget_low_u16(u)), half(vget_high_u16(t), vget_high_u16(u))));
}
inline uint16x4_t scaledForm(uint32x4_t t, uint32x4_t u, fen_Int32 M) {
  const uint32x2_t wt = vdup_n_u32((fen_Uint32)(16384 - M)), wu = vdup_n_u32((fen_Uint32)M);
  auto half = [&](uint32x2_t a, uint32x2_t b) {
    return vrshrn_n_u64(vaddq_u64(vshrq_n_u64(vmull_u32(a, wt), 15), vshrq_n_u64(vmull_u32(b, wu), 15)), 4);
  };
  return vmovn_u32(vcombine_u32(half(vget_low_u32(t), vget_low_u32(u)), half(vget_high_u32(t), vget_high_u32(u))));
}
inline uint16x8_t load(const fen_Uint16 *p) { return vld1q_u16(p); }
inline uint32x4_t load(const fen_Uint32 *p) { return vld1q_u32(p); }
inline void store(fen_Uint8 *p, uint8x8_t v) { vst1_u8(p, v); }
inline void store(fen_Uint16 *p, uint16x4_t v) { vst1_u16(p, v); }

// Two lanes of the 32-bit form: (u x fy + t x (32768 - fy) + 16384) >> 15 in
// 64 bits, low 32 bits kept. The intermediates are interpolations of 32-bit
// samples, so they fit 32 bits.
inline int32x2_t wideMix(const fen_Int64 *t, const fen_Int64 *u, int32x2_t wt, int32x2_t wu) {
  return vrshrn_n_s64(vmlal_s32(vmull_s32(vmovn_s64(vld1q_s64(u)), wu), vmovn_s64(vld1q_s64(t)), wt), 15);
}

// Vertical pass over n elements of t (top) and u (bottom): the 32-bit form,
// the form of the pairs, the 7-bit blend (8-bit samples) or the 15-bit form
// (8- or 16-bit samples).
template <class E, bool kSeven>
fen_Int32 verticalVec(const typename E::I *t, const typename E::I *u, fen_Int32 fy, typename E::S *d, fen_Int32 n) {
  using S = typename E::S;
  fen_Int32 x = 0;
  if constexpr (E::K == Kind::kWide) {
    const int32x2_t wu = vdup_n_s32(fy), wt = vdup_n_s32(32768 - fy);
    for (; x + 4 <= n; x += 4)
      vst1q_s32(d + x, vcombine_s32(wideMix(t + x, u + x, wt, wu), wideMix(t + x + 2, u + x + 2, wt, wu)));
  } else if constexpr (E::K == Kind::kScaled) {
    constexpr fen_Int32 kLanes = 16 / sizeof(typename E::I);
    const fen_Int32 M = (fy + 1) >> 1;
    for (; x + kLanes <= n; x += kLanes) store(d + x, scaledForm(load(t + x), load(u + x), M));
  } else if constexpr (kSeven) {
    const uint8x8_t F = vdup_n_u8((fen_Uint8)((fy + 128) >> 8));
    for (; x + 8 <= n; x += 8) vst1_u8(d + x, mix7(vld1_u8(t + x), vld1_u8(u + x), F));
  } else if constexpr (sizeof(S) == 1) {
    const int16x8_t w = vdupq_n_s16((fen_Int16)fy);
    for (; x + 8 <= n; x += 8) vst1_u8(d + x, mix15(vld1_u8(t + x), vld1_u8(u + x), w));
  } else {
    const uint16x8_t w = vdupq_n_u16((fen_Uint16)fy);
    for (; x + 8 <= n; x += 8) vst1q_u16(d + x, mixWide<15>(vld1q_u16(t + x), vld1q_u16(u + x), w));
  }
  return x;
}

// Horizontal pass of one source row into dw intermediate pixels.
template <class E>
void horizontal(const ResizeArg &a, const typename E::S *s, typename E::I *h) {
  // Two-channel rows under three pixels take their first interior output
  // from the left sample alone.
  resizeRowHorizontal<E>(s, h, a.s.w, a.d.w, a.m, a.ox, E::K == Kind::kScaled ? 3 : 0);
}

// The fast path of the horizontal pass: the column positions and weights,
// the same for every row, taken once per task from a table on the task's
// stack (rows up to kMaxTableColumns wide). Same values as horizontal().
constexpr fen_Int32 kMaxTableColumns = 4096;
struct Columns {
  fen_Int32 left = 0, blocks = 0, interior = 0;  // ends of the left border, block and interior runs
  fen_Int32 ix[kMaxTableColumns];
  fen_Uint16 w[kMaxTableColumns];    // 7-bit weight (blocks) or Q15 fraction (interior)
  // Groups of eight columns that the vector form gathers: at a group's
  // first column, the 16-byte blocks (1, 2 or 4) of the window from that
  // column's ix on that hold the samples it reads, all inside the row, or 0
  // when no such window does; per eight elements (C per column),
  // the byte offsets into the window of their a, then of their b; per
  // element, its weight (rows of several channels).
  fen_Uint8 gather[kMaxTableColumns];
  fen_Uint8 off[2 * 3 * kMaxTableColumns];  // 3 x 8-bit or 1 x 16-bit
  fen_Uint16 we[3 * kMaxTableColumns];
};

// Marks the groups of eight in [j0, j1) that the vector form can gather.
template <int C, int B>
void markGroups(Columns *cols, fen_Int32 j0, fen_Int32 j1, fen_Int32 sw) {
  constexpr fen_Int32 P = C * B;  // bytes per pixel
  for (fen_Int32 j = j0; j + 8 <= j1; j += 8) {
    const fen_Int32 base = cols->ix[j];
    const fen_Int32 need = (cols->ix[j + 7] + 2 - base) * P;  // bytes from the window's start
    const fen_Int32 blocks = need <= 16 ? 1 : need <= 32 ? 2 : need <= 64 ? 4 : 0;
    cols->gather[j] = (fen_Uint8)(blocks && base * P + 16 * blocks <= sw * P ? blocks : 0);
    if (!cols->gather[j]) continue;
    for (int e = 0; e < 8 * C; ++e) {
      const fen_Int32 q = e / C, c = e % C;
      fen_Uint8 *at = cols->off + 2 * B * (j * C + e / 8 * 8) + B * (e % 8);
      for (int k = 0; k < B; ++k) {
        at[k] = (fen_Uint8)(((cols->ix[j + q] - base) * C + c) * B + k);
        at[8 * B + k] = (fen_Uint8)(((cols->ix[j + q] + 1 - base) * C + c) * B + k);
      }
      cols->we[j * C + e] = cols->w[j + q];
    }
  }
}

template <class E>
bool buildColumns(const ResizeArg &a, Columns *cols) {
  const fen_Int32 sw = a.s.w, dw = a.d.w, m = a.m;
  // Two-channel rows under three pixels keep their quirk in the plain path.
  if ((E::K == Kind::kScaled && (!E::kGather || sw < 3)) || dw > kMaxTableColumns || fen_ImageProc2_scalarOnly)
    return false;
  fen_Int32 j = 0;
  fen_Int64 L = a.ox;
  for (; j < dw && L < 0; ++j, L += m) {}
  cols->left = j;
  if (E::kBlock && sw <= dw) {
    fen_Int32 dq[8];
    for (int q = 0; q < 8; ++q) dq[q] = (q * m + 128) >> 8;
    for (const fen_Int32 G = dw - 262144 / m; j < G; j += 8, L += 8 * (fen_Int64)m)
      for (int q = 0; q < 8; ++q) {
        const fen_Int32 t = (fen_Int32)((L >> 8) & 127) + dq[q];
        cols->ix[j + q] = (fen_Int32)(L >> 15) + (t >> 7);
        cols->w[j + q] = (fen_Uint16)(t & 127);
      }
  }
  cols->blocks = j;
  for (const fen_Int64 last = (fen_Int64)(sw - 1) * 32768; j < dw && L < last; ++j, L += m) {
    cols->ix[j] = (fen_Int32)(L >> 15);
    cols->w[j] = (fen_Uint16)(L & 0x7FFF);
  }
  cols->interior = j;
  if constexpr (E::kGather) {
    markGroups<E::C, sizeof(typename E::S)>(cols, cols->left, cols->blocks, sw);
    markGroups<E::C, sizeof(typename E::S)>(cols, cols->blocks, cols->interior, sw);
  }
  return true;
}

// Sixteen bytes looked up in a window of 1, 2 or 4 blocks of 16 at p.
inline uint8x16_t lookUp(const void *v, const fen_Uint8 *idx, fen_Uint8 blocks) {
  const fen_Uint8 *p = (const fen_Uint8 *)v;
  if (blocks == 1) return vqtbl1q_u8(vld1q_u8(p), vld1q_u8(idx));
  if (blocks == 2) {
    const uint8x16x2_t win = {{vld1q_u8(p), vld1q_u8(p + 16)}};
    return vqtbl2q_u8(win, vld1q_u8(idx));
  }
  const uint8x16x4_t win = {{vld1q_u8(p), vld1q_u8(p + 16), vld1q_u8(p + 32), vld1q_u8(p + 48)}};
  return vqtbl4q_u8(win, vld1q_u8(idx));
}

// Columns [j0, j1) of one row in the block (7-bit) or interior (15-bit)
// form: the groups markGroups() found by table look-ups into their window,
// eight elements at a time; the others with the scalar form of E.
template <class E, bool kSeven>
void gatherRun(const Columns &cols, const typename E::S *s, typename E::I *h, fen_Int32 j0, fen_Int32 j1) {
  constexpr int C = E::C, B = sizeof(typename E::S);
  auto scalar = [&](fen_Int32 j) {
    const fen_Int32 i = cols.ix[j] * C;
    for (int c = 0; c < C; ++c)
      h[j * C + c] = kSeven ? E::block(s[i + c], s[i + C + c], cols.w[j]) : E::interior(s[i + c], s[i + C + c], cols.w[j]);
  };
  const fen_Uint16 *we = C == 1 ? cols.w : cols.we;
  fen_Int32 j = j0;
  for (; j + 8 <= j1; j += 8) {
    const fen_Uint8 blocks = cols.gather[j];
    if (!blocks) {
      for (int q = 0; q < 8; ++q) scalar(j + q);
      continue;
    }
    for (int k = 0; k < C; ++k) {
      const fen_Int32 e = j * C + 8 * k;
      const typename E::S *win = s + cols.ix[j] * C;
      const fen_Uint8 *idx = cols.off + 2 * B * e;
      const uint16x8_t w = vld1q_u16(we + e);
      if constexpr (E::K == Kind::kScaled) {
        // 32 a + ((b - a) x phi + 512) >> 10, as a doubling multiply-high of
        // 32 (b - a) by phi: the a x 32768 part shifts out exactly.
        const uint8x16_t ab = lookUp(win, idx, blocks);
        const int16x8_t a = vreinterpretq_s16_u16(vshll_n_u8(vget_low_u8(ab), 5));
        const int16x8_t d = vsubq_s16(vreinterpretq_s16_u16(vshll_n_u8(vget_high_u8(ab), 5)), a);
        vst1q_u16(h + e, vreinterpretq_u16_s16(vaddq_s16(a, vqrdmulhq_s16(d, vreinterpretq_s16_u16(w)))));
      } else if constexpr (B == 1) {
        const uint8x16_t ab = lookUp(win, idx, blocks);
        if constexpr (kSeven)
          vst1_u8(h + e, mix7(vget_low_u8(ab), vget_high_u8(ab), vmovn_u16(w)));
        else
          vst1_u8(h + e, mix15(vget_low_u8(ab), vget_high_u8(ab), vreinterpretq_s16_u16(w)));
      } else {
        const uint16x8_t a = vreinterpretq_u16_u8(lookUp(win, idx, blocks));
        const uint16x8_t b = vreinterpretq_u16_u8(lookUp(win, idx + 16, blocks));
        vst1q_u16(h + e, mixWide<kSeven ? 7 : 15>(a, b, w));
      }
    }
  }
  for (; j < j1; ++j) scalar(j);
}

// R rows (1 or 2) at once share the table reads.
template <class E, int R>
void horizontalFromColumns(const ResizeArg &a, const Columns &cols, const typename E::S *const *src,
                           typename E::I *const *dst) {
  constexpr int C = E::C;
  const fen_Int32 dw = a.d.w, sw = a.s.w;
  for (int r = 0; r < R; ++r) {
    const typename E::S *s = src[r];
    typename E::I *h = dst[r];
    for (fen_Int32 j = 0; j < cols.left; ++j)
      for (int c = 0; c < C; ++c) h[j * C + c] = E::rep(s[c]);
    if constexpr (E::kGather) {  // the blocks come with it
      gatherRun<E, true>(cols, s, h, cols.left, cols.blocks);
      gatherRun<E, false>(cols, s, h, cols.blocks, cols.interior);
    }
    for (fen_Int32 j = cols.interior; j < dw; ++j)
      for (int c = 0; c < C; ++c) h[j * C + c] = E::rep(s[(sw - 1) * C + c]);
  }
  if constexpr (!E::kGather)
    for (fen_Int32 j = cols.blocks; j < cols.interior; ++j) {
      const fen_Int32 ix = cols.ix[j], w = cols.w[j];
      for (int r = 0; r < R; ++r)
        for (int c = 0; c < C; ++c)
          dst[r][j * C + c] = E::interior(src[r][ix * C + c], src[r][(ix + 1) * C + c], w);
    }
}

template <class E>
void vertical(const ResizeArg &a, const typename E::I *t, const typename E::I *u, fen_Int32 fy,
              typename E::S *d) {
  constexpr int C = E::C;
  const bool vec = !fen_ImageProc2_scalarOnly;
  fen_Int32 x = 0;
  if constexpr (E::kBlend7) {
    const fen_Uint32 F = (fy + 128) >> 8;
    const fen_Int32 end = (a.d.w & ~7) * C;
    if (vec) x = verticalVec<E, true>(t, u, fy, d, end);
    for (; x < end; ++x) d[x] = (typename E::S)((u[x] * F + t[x] * (128 - F) + 64) >> 7);
  }
  const fen_Int32 end = a.d.w * C;
  if (vec) x += verticalVec<E, false>(t + x, u + x, fy, d + x, end - x);
  for (; x < end; ++x) d[x] = E::vertical15(t[x], u[x], fy);
}

template <class E>
fen_Result resizeTask(void *varg, fen_Int32 k, const fen_PelContext *) {
  using I = typename E::I;
  const ResizeArg &a = *(const ResizeArg *)varg;
  if (a.d.w == 0 || a.d.h == 0 || a.s.w == 0 || a.s.h == 0) return FEN_OK;
  const fen_Int64 row_elems = (fen_Int64)a.d.w * E::C;
  I *rows[2] = {(I *)a.scratch + 2 * row_elems * k, (I *)a.scratch + (2 * k + 1) * row_elems};
  fen_Int32 have_t = -1, have_u = -1;  // source rows cached in rows[0], rows[1]
  Columns cols;
  const bool table = buildColumns<E>(a, &cols);
  auto filter = [&](fen_Int32 r, I *out) {
    const typename E::S *s = row<typename E::S>(a.s.p, a.s.pitch, r);
    if (table)
      horizontalFromColumns<E, 1>(a, cols, &s, &out);
    else
      horizontal<E>(a, s, out);
  };
  auto filter2 = [&](fen_Int32 r0, fen_Int32 r1) {
    const typename E::S *s[2] = {row<typename E::S>(a.s.p, a.s.pitch, r0), row<typename E::S>(a.s.p, a.s.pitch, r1)};
    horizontalFromColumns<E, 2>(a, cols, s, rows);
  };
  const Band band = bandUp(k, a.n, a.d.h);
  for (fen_Int32 y = band.first; y < band.end; ++y) {
    const fen_Int32 py =
        (fen_Int32)(fen_Uint32)((((fen_Int64)a.s.h - a.d.h) + 2 * (fen_Int64)a.s.h * y) * 32768 / (2 * (fen_Int64)a.d.h));
    const fen_Int32 yt = py < 0 ? 0 : ((py >> 15) < a.s.h - 1 ? (py >> 15) : a.s.h - 1);
    const fen_Int32 yb = py < -32768 ? 0 : ((py >> 15) + 1 < a.s.h - 1 ? (py >> 15) + 1 : a.s.h - 1);
    const fen_Int32 fy = py & 0x7FFF;
    if (!(yt == have_t && yb == have_u)) {
      if (yt == have_u) {
        I *tmp = rows[0];
        rows[0] = rows[1];
        rows[1] = tmp;
        filter(yb, rows[1]);
      } else if (table) {
        filter2(yt, yb);
      } else {
        filter(yt, rows[0]);
        filter(yb, rows[1]);
      }
      have_t = yt;
      have_u = yb;
    }
    vertical<E>(a, rows[0], rows[1], fy, row<typename E::S>(a.d.p, a.d.pitch, y));
  }
  return FEN_OK;
}

template <class E>
fen_Result resizePlane(fen_ImageProc2 *self, const fen_Image *p_dimg, const fen_Image *p_simg) {
  static constexpr fen_PelKernel kKernel = fen_PelKernelFor<&resizeTask<E>>();
  fen_Result ret = FEN_OK;
  ResizeArg arg{planeOf(p_dimg), planeOf(p_simg), nullptr, self->p_pel ? 2 * workers(self) : 1, 0, 0};
  if (arg.d.w > 0 && arg.s.w > 0) {
    arg.m = (fen_Int32)((fen_Int64)arg.s.w * 32768 / arg.d.w);
    arg.ox = (fen_Int32)(((fen_Int64)arg.s.w - arg.d.w) * 32768 / (2 * (fen_Int64)arg.d.w));
  }
  const fen_Int64 bytes = (fen_Int64)arg.n * 2 * arg.d.w * sizeof(typename E::I) * E::C;
  FEN_CHECK_VALUE(ret, bytes <= INT32_MAX, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_VALUE(ret, (arg.scratch = fen_Heap2_malloc(&self->p_env->heap, (fen_Uint32)bytes)) != nullptr,
                  FEN_ERROR_MALLOC, L_exit);
  if (arg.n == 1)
    ret |= resizeTask<E>(&arg, 0, nullptr);
  else
    FEN_CHECK(ret, fen_Pel_execute(self->p_pel, &kKernel, &arg, arg.n), L_exit);
L_exit:
  fen_Heap2_free(&self->p_env->heap, arg.scratch);
  return ret;
}

// ---- Dispatch --------------------------------------------------------------

// Half-size and bilinear functions of one element type.
struct PlaneOps {
  fen_Result (*shrink2)(fen_ImageProc2 *, const fen_Image *, const fen_Image *);
  fen_Result (*resize)(fen_ImageProc2 *, const fen_Image *, const fen_Image *);
  fen_Int32 bytes_per_pixel;
};
template <class E>
constexpr PlaneOps opsOf() {
  return PlaneOps{shrink2<E>, resizePlane<E>, (fen_Int32)(sizeof(typename E::S) * E::C)};
}

// Per destination format: the luma (only) plane's type, the chroma plane's
// type and how the chroma is viewed.
enum class Chroma { kNone, kPlanar, kSemiplanar };
struct FormatCase {
  fen_Int32 format;
  PlaneOps luma, chroma;
  Chroma chroma_kind;
  fen_Int32 chroma_format;  // of one chroma plane seen alone
};
const FormatCase kCases[] = {
    {FEN_IMAGE_FORMAT_UINT8, opsOf<ElemU8>(), {}, Chroma::kNone, 0},
    {FEN_IMAGE_FORMAT_UINT16, opsOf<ElemU16>(), {}, Chroma::kNone, 0},
    {FEN_IMAGE_FORMAT_INT32, opsOf<ElemI32>(), {}, Chroma::kNone, 0},
    {FEN_IMAGE_FORMAT_UINT88, opsOf<ElemU88>(), {}, Chroma::kNone, 0},
    {FEN_IMAGE_FORMAT_UINT1616, opsOf<ElemU1616>(), {}, Chroma::kNone, 0},
    {FEN_IMAGE_FORMAT_RGB888, opsOf<ElemRgb888>(), {}, Chroma::kNone, 0},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, opsOf<ElemU8>(), opsOf<ElemU8>(), Chroma::kPlanar, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, opsOf<ElemU8>(), opsOf<ElemU88>(), Chroma::kSemiplanar,
     FEN_IMAGE_FORMAT_UINT88},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, opsOf<ElemU8>(), opsOf<ElemU88>(), Chroma::kSemiplanar,
     FEN_IMAGE_FORMAT_UINT88},
    {FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR, opsOf<ElemU16>(), opsOf<ElemU1616>(), Chroma::kSemiplanar,
     FEN_IMAGE_FORMAT_UINT1616},
    {FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR, opsOf<ElemU16>(), opsOf<ElemU1616>(), Chroma::kSemiplanar,
     FEN_IMAGE_FORMAT_UINT1616},
};

// A plane the kernels may read or write: present with a pitch that holds its
// row, and a fixed-point step that fits 32 bits (guards the huge ratios).
bool planeUsable(const fen_Image *img, fen_Int32 bytes_per_pixel) {
  return img->width >= 0 && img->height >= 0 && planeHolds(img, (fen_Int64)img->width * bytes_per_pixel);
}
bool stepsFit(const fen_Image *d, const fen_Image *s) {
  if (d->width == 0 || d->height == 0 || s->width == 0 || s->height == 0) return true;
  const fen_Int64 m = (fen_Int64)s->width * 32768 / d->width, my = (fen_Int64)s->height * 32768 / d->height;
  return m >= 1 && m <= INT32_MAX && my >= 1 && my <= INT32_MAX;
}

// A plane pair the kernels can serve (PARAM otherwise).
fen_Result checkPlane(const PlaneOps &ops, const fen_Image *d, const fen_Image *s) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, planeUsable(d, ops.bytes_per_pixel) && planeUsable(s, ops.bytes_per_pixel), FEN_ERROR_PARAM,
                 L_exit);
  FEN_CHECK_COND(ret, stepsFit(d, s), FEN_ERROR_PARAM, L_exit);
L_exit:
  return ret;
}

// An empty plane on either side: nothing to read or write (a chroma plane
// of a one-pixel image, or a zero-sized destination).
bool writesNothing(const fen_Image *d, const fen_Image *s) {
  return d->width == 0 || d->height == 0 || s->width == 0 || s->height == 0;
}

fen_Result runPlane(fen_ImageProc2 *self, const PlaneOps &ops, bool half, const fen_Image *d, const fen_Image *s) {
  fen_Result ret = FEN_OK;
  if (writesNothing(d, s)) goto L_exit;
  if (half)
    FEN_CHECK(ret, ops.shrink2(self, d, s), L_exit);
  else
    FEN_CHECK(ret, ops.resize(self, d, s), L_exit);
L_exit:
  return ret;
}

// The whole chroma plane p (1: U or the interleaved pairs, 2: V) of a 4:2:0
// image as a one-plane image: one sample per 2 x 2 pixels, rounded up, so
// that the last column and row of an odd-sized image are resized too.
fen_Result chromaPlane(fen_Image *view, const fen_Image *img, int p, fen_Int32 format) {
  const fen_ImageBorrow1 b = {p == 1 ? img->p_dat_u : img->p_dat_v, p == 1 ? img->pitch_u : img->pitch_v};
  return fen_Image_initWithPitch(view, (img->width + 1) >> 1, (img->height + 1) >> 1, &b, format);
}

fen_Result resizeImage(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, fen_Int32 mode) {
  fen_Result ret = FEN_OK;
  const FormatCase *fc = nullptr;
  bool half;
  fen_Image dimg_uv[2], simg_uv[2];  // chroma views: U or the pairs, then V
  fen_Int32 views = 0, constructed = 0;
  fen_ip::PlaneBytes written[3] = {}, read[3] = {};
  FEN_CHECK_COND(ret, self && p_dimg && p_simg, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_COND(ret, p_dimg->format == p_simg->format, FEN_ERROR_UNSUPPORTED, L_exit);
  if (p_dimg->width == p_simg->width && p_dimg->height == p_simg->height) {
    FEN_CHECK(ret, fen_ip::copyInPlaceOrApart(p_dimg, p_simg, FEN_ERROR_UNSUPPORTED), L_exit);
    goto L_exit;
  }
  for (const FormatCase &c : kCases)
    if (c.format == p_dimg->format && resizeServes(c.format)) fc = &c;
  if (!fc) return FEN_ERROR_UNSUPPORTED;
  half = mode != 0 && abs(p_dimg->width - (p_simg->width >> 1)) <= 1 &&
         abs(p_dimg->height - (p_simg->height >> 1)) <= 1;
  views = fc->chroma_kind == Chroma::kNone ? 0 : (fc->chroma_kind == Chroma::kPlanar ? 2 : 1);
  FEN_CHECK(ret, checkPlane(fc->luma, p_dimg, p_simg), L_exit);
  for (; constructed < 2 * views; ++constructed)
    FEN_CHECK(ret,
              fen_construct_Image(constructed % 2 ? &simg_uv[constructed / 2] : &dimg_uv[constructed / 2], self->p_env),
              L_exit_views);
  for (fen_Int32 v = 0; v < views; ++v) {
    FEN_CHECK(ret, chromaPlane(&dimg_uv[v], p_dimg, 1 + v, fc->chroma_format), L_exit_views);
    FEN_CHECK(ret, chromaPlane(&simg_uv[v], p_simg, 1 + v, fc->chroma_format), L_exit_views);
    FEN_CHECK(ret, checkPlane(fc->chroma, &dimg_uv[v], &simg_uv[v]), L_exit_views);
  }
  // Every task reads source rows that other tasks' output would reach: no
  // destination plane may share a byte with a source plane (in place
  // included) or with another destination plane. A pair with nothing to
  // write touches no byte.
  for (fen_Int32 v = 0; v <= views; ++v) {
    const fen_Image *d = v == 0 ? p_dimg : &dimg_uv[v - 1], *s = v == 0 ? p_simg : &simg_uv[v - 1];
    if (writesNothing(d, s)) continue;
    const fen_Int32 bytes = (v == 0 ? fc->luma : fc->chroma).bytes_per_pixel;
    written[v] = fen_ip::elementsOf(d, bytes);
    read[v] = fen_ip::elementsOf(s, bytes);
  }
  FEN_CHECK_COND(ret, fen_ip::writtenApartFrom(written, read), FEN_ERROR_UNSUPPORTED, L_exit_views);
  FEN_CHECK(ret, runPlane(self, fc->luma, half, p_dimg, p_simg), L_exit_views);
  for (fen_Int32 v = 0; v < views; ++v)
    FEN_CHECK(ret, runPlane(self, fc->chroma, half, &dimg_uv[v], &simg_uv[v]), L_exit_views);
L_exit_views:
  while (constructed > 0) {
    --constructed;
    ret |= fen_destruct_Image(constructed % 2 ? &simg_uv[constructed / 2] : &dimg_uv[constructed / 2]);
  }
L_exit:
  return ret;
}

}  // namespace

fen_Result fen_ImageProc2_resizeImage(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg) {
  return resizeImage(self, p_dimg, p_simg, 1);
}

fen_Result fen_ImageProc2_resizeImageBilinear(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg) {
  return resizeImage(self, p_dimg, p_simg, 0);
}
