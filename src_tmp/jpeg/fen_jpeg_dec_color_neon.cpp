// The decoder's colour kernels: one template over the chroma sampling, the
// noise source (none or the four-lane dither generator) and the pixel store
// (RGB565 words, three or four interleaved bytes). Each row is two groups of
// four 32-bit lanes: luma from the table, widening chroma products, a
// saturating narrowing shift for the clamp, one interleaving store.
#include <string.h>

#include "fen_neon.h"
#include "jpeg/fen_jpeg_dec_func_neon.h"

namespace {

// The kernels' constant terms: 128 x 1.402, 1.058 and 1.772 in Q15, rounded.
constexpr int32_t kRConst = 5880414, kGConst = 4437574, kBConst = 7432307;

enum class Sampling { k444, k422H, k422V, k420 };

constexpr bool halvesRows(Sampling s) { return s == Sampling::k422V || s == Sampling::k420; }
constexpr bool halvesColumns(Sampling s) { return s == Sampling::k422H || s == Sampling::k420; }

// Eight chroma samples of row `row`: samples 0..7, or 0..3 each doubled.
template <Sampling S>
uint16x8_t chromaRow(const fen_Uint8 *block, int row) {
  const fen_Uint8 *p = block + 8 * row;
  if (!halvesColumns(S)) return vmovl_u8(vld1_u8(p));
  // Four samples only: the right-hand half of row 7 ends the block.
  uint32_t four;
  memcpy(&four, p, 4);
  const uint8x8_t c = vreinterpret_u8_u32(vdup_n_u32(four));
  return vmovl_u8(vzip_u8(c, c).val[0]);
}

struct NoNoise {
  int32x4_t next() { return vdupq_n_s32(0); }
};

// Four generator lanes: each call gives four pixels' noise and steps them.
struct Dither {
  uint32x4_t s;
  fen_Uint32 scale;
  int32x4_t next() {
    const uint32x4_t noise = vmulq_n_u32(vshrq_n_u32(s, 24), scale);
    s = vmlaq_n_u32(vdupq_n_u32(1), s, 69069);
    return vreinterpretq_s32_u32(noise);
  }
};

// Interleaving stores: the device's own on AArch64; elsewhere zips and plain
// stores, since the emulated interleaving stores go byte by byte.
inline void store2(fen_Uint8 *dst, uint8x8_t a, uint8x8_t b) {
#if defined(__aarch64__)
  const uint8x8x2_t v = {{a, b}};
  vst2_u8(dst, v);
#else
  const uint8x8x2_t z = vzip_u8(a, b);
  vst1q_u8(dst, vcombine_u8(z.val[0], z.val[1]));
#endif
}

inline void store4(fen_Uint8 *dst, uint8x8_t a, uint8x8_t b, uint8x8_t c, uint8x8_t d) {
#if defined(__aarch64__)
  const uint8x8x4_t v = {{a, b, c, d}};
  vst4_u8(dst, v);
#else
  const uint8x8x2_t ab = vzip_u8(a, b), cd = vzip_u8(c, d);
  const uint16x8x2_t q = vzipq_u16(vreinterpretq_u16_u8(vcombine_u8(ab.val[0], ab.val[1])),
                                   vreinterpretq_u16_u8(vcombine_u8(cd.val[0], cd.val[1])));
  vst1q_u8(dst, vreinterpretq_u8_u16(q.val[0]));
  vst1q_u8(dst + 16, vreinterpretq_u8_u16(q.val[1]));
#endif
}

struct Rgb565Store {
  static constexpr int kBytes = 2;
  void operator()(fen_Uint8 *dst, uint8x8_t r, uint8x8_t g, uint8x8_t b) const {
    const uint16x8_t word =
        vorrq_u16(vorrq_u16(vshlq_n_u16(vmovl_u8(vshr_n_u8(r, 3)), 11), vshlq_n_u16(vmovl_u8(vshr_n_u8(g, 2)), 5)),
                  vmovl_u8(vshr_n_u8(b, 3)));
    // Little-endian words, whatever the host's order.
    store2(dst, vmovn_u16(word), vshrn_n_u16(word, 8));
  }
};

// Byte positions fixed at compile time for the usual orders, so the three
// or four rows go straight into the interleaving store.
template <int R, int G, int B>
struct Rgb888Order {
  static constexpr int kBytes = 3;
  void operator()(fen_Uint8 *dst, uint8x8_t r, uint8x8_t g, uint8x8_t b) const {
    uint8x8x3_t v;
    v.val[R] = r, v.val[G] = g, v.val[B] = b;
    vst3_u8(dst, v);
  }
};

template <int R, int G, int B, int A>
struct Uint8888Order {
  static constexpr int kBytes = 4;
  void operator()(fen_Uint8 *dst, uint8x8_t r, uint8x8_t g, uint8x8_t b) const {
    uint8x8_t ch[4];
    ch[R] = r, ch[G] = g, ch[B] = b, ch[A] = vdup_n_u8(255);
    store4(dst, ch[0], ch[1], ch[2], ch[3]);
  }
};

struct Rgb888Store {
  static constexpr int kBytes = 3;
  int ri, gi, bi;
  void operator()(fen_Uint8 *dst, uint8x8_t r, uint8x8_t g, uint8x8_t b) const {
    uint8x8_t ch[3];
    ch[ri] = r, ch[gi] = g, ch[bi] = b;
    const uint8x8x3_t v = {{ch[0], ch[1], ch[2]}};
    vst3_u8(dst, v);
  }
};

struct Uint8888Store {
  static constexpr int kBytes = 4;
  int ri, gi, bi, ai;
  void operator()(fen_Uint8 *dst, uint8x8_t r, uint8x8_t g, uint8x8_t b) const {
    uint8x8_t ch[4];
    ch[ri] = r, ch[gi] = g, ch[bi] = b, ch[ai] = vdup_n_u8(255);
    store4(dst, ch[0], ch[1], ch[2], ch[3]);
  }
};

// (sum + noise) >> 15 clamped to 0..255, for two groups of four lanes.
uint8x8_t clampShift(int32x4_t lo, int32x4_t hi) {
  return vqmovn_u16(vcombine_u16(vqshrun_n_s32(lo, 15), vqshrun_n_s32(hi, 15)));
}

// The R, G and B chroma terms (constants included) of four pixels.
inline void chromaTerms4(uint16x4_t bh, uint16x4_t rh, int32x4_t &rc, int32x4_t &gc, int32x4_t &bc) {
  rc = vsubq_s32(vreinterpretq_s32_u32(vmull_n_u16(rh, 45941)), vdupq_n_s32(kRConst));
  gc = vsubq_s32(vdupq_n_s32(kGConst), vreinterpretq_s32_u32(vmlal_n_u16(vmull_n_u16(bh, 11272), rh, 23396)));
  bc = vsubq_s32(vreinterpretq_s32_u32(vmull_n_u16(bh, 58065)), vdupq_n_s32(kBConst));
}

// The terms of eight pixels of a chroma row, as two groups of four lanes.
template <Sampling S>
inline void chromaTerms(const fen_Uint8 *cb, const fen_Uint8 *cr, int crow, int32x4_t (&rc)[2], int32x4_t (&gc)[2],
                        int32x4_t (&bc)[2]) {
  const uint16x8_t vb = chromaRow<S>(cb, crow), vr = chromaRow<S>(cr, crow);
  chromaTerms4(vget_low_u16(vb), vget_low_u16(vr), rc[0], gc[0], bc[0]);
  chromaTerms4(vget_high_u16(vb), vget_high_u16(vr), rc[1], gc[1], bc[1]);
}

// Eight lanes of term >> 15 (-228..228, so the narrowing keeps them).
inline int16x8_t narrowTerms(int32x4_t lo, int32x4_t hi) {
  return vcombine_s16(vshrn_n_s32(lo, 15), vshrn_n_s32(hi, 15));
}

// The shifted terms of eight pixels of a chroma row; with halved columns
// formed from the four samples once and then doubled, as chromaRow doubles
// the samples.
template <Sampling S>
inline void chromaTerms16(const fen_Uint8 *cb, const fen_Uint8 *cr, int crow, int16x8_t &r16, int16x8_t &g16,
                          int16x8_t &b16) {
  if (halvesColumns(S)) {
    uint32_t fb, fr;
    memcpy(&fb, cb + 8 * crow, 4);
    memcpy(&fr, cr + 8 * crow, 4);
    int32x4_t rc, gc, bc;
    chromaTerms4(vget_low_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(fb)))),
                 vget_low_u16(vmovl_u8(vreinterpret_u8_u32(vdup_n_u32(fr)))), rc, gc, bc);
    const int16x4_t r4 = vshrn_n_s32(rc, 15), g4 = vshrn_n_s32(gc, 15), b4 = vshrn_n_s32(bc, 15);
    const int16x4x2_t rz = vzip_s16(r4, r4), gz = vzip_s16(g4, g4), bz = vzip_s16(b4, b4);
    r16 = vcombine_s16(rz.val[0], rz.val[1]);
    g16 = vcombine_s16(gz.val[0], gz.val[1]);
    b16 = vcombine_s16(bz.val[0], bz.val[1]);
    return;
  }
  int32x4_t rc[2], gc[2], bc[2];
  chromaTerms<S>(cb, cr, crow, rc, gc, bc);
  r16 = narrowTerms(rc[0], rc[1]);
  g16 = narrowTerms(gc[0], gc[1]);
  b16 = narrowTerms(bc[0], bc[1]);
}

// Y' of four samples (half h of a row) from the table.
int32x4_t lumaHalf(const fen_Uint8 *yp, int h, const fen_Int32 *luma_table) {
  const fen_Int32 luma[4] = {luma_table[yp[4 * h]], luma_table[yp[4 * h + 1]], luma_table[yp[4 * h + 2]],
                             luma_table[yp[4 * h + 3]]};
  return vld1q_s32(luma);
}

// Each chroma row's terms are formed once and serve the one or two luma rows
// that share it (the sums wrap like the per-pixel form, so the bytes agree).
template <Sampling S, class Noise, class Store>
fen_Result convertBlock(fen_Image *image, const fen_Uint8 *y_block, const fen_Uint8 *cb, const fen_Uint8 *cr,
                        fen_Int32 x, fen_Int32 y, const fen_Int32 *luma_table, Noise &noise, const Store &store) {
  fen_Uint8 *base = static_cast<fen_Uint8 *>(image->p_dat) + int64_t(x) * Store::kBytes;
  constexpr int kShare = halvesRows(S) ? 2 : 1;
  for (int crow = 0; crow < 8 / kShare; ++crow) {
    int32x4_t rc[2], gc[2], bc[2];
    chromaTerms<S>(cb, cr, crow, rc, gc, bc);
    for (int j = 0; j < kShare; ++j) {
      const int row = crow * kShare + j;
      const fen_Uint8 *yp = y_block + 8 * row;
      int32x4_t rs[2], gs[2], bs[2];
      for (int h = 0; h < 2; ++h) {
        const int32x4_t yv = lumaHalf(yp, h, luma_table);
        const int32x4_t n = noise.next();
        rs[h] = vaddq_s32(vaddq_s32(yv, rc[h]), n);
        gs[h] = vaddq_s32(vaddq_s32(yv, gc[h]), n);
        bs[h] = vaddq_s32(vaddq_s32(yv, bc[h]), n);
      }
      store(base + int64_t(y + row) * image->pitch, clampShift(rs[0], rs[1]), clampShift(gs[0], gs[1]),
            clampShift(bs[0], bs[1]));
    }
  }
  return FEN_OK;
}

// convertBlock without noise for the identity luma table: Y' = Y << 15 has
// no bits below the shift, so (Y' + term) >> 15 = Y + (term >> 15) exactly,
// and the shifted terms (-228..228) and the sums fit 16-bit lanes, clamped by
// one saturating narrowing.
template <Sampling S, class Store>
fen_Result convertBlockIdentity(fen_Image *image, const fen_Uint8 *y_block, const fen_Uint8 *cb, const fen_Uint8 *cr,
                                fen_Int32 x, fen_Int32 y, const Store &store) {
  fen_Uint8 *base = static_cast<fen_Uint8 *>(image->p_dat) + int64_t(x) * Store::kBytes;
  constexpr int kShare = halvesRows(S) ? 2 : 1;
  for (int crow = 0; crow < 8 / kShare; ++crow) {
    int16x8_t r16, g16, b16;
    chromaTerms16<S>(cb, cr, crow, r16, g16, b16);
    for (int j = 0; j < kShare; ++j) {
      const int row = crow * kShare + j;
      const int16x8_t yv = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(y_block + 8 * row)));
      store(base + int64_t(y + row) * image->pitch, vqmovun_s16(vaddq_s16(yv, r16)), vqmovun_s16(vaddq_s16(yv, g16)),
            vqmovun_s16(vaddq_s16(yv, b16)));
    }
  }
  return FEN_OK;
}

// Sixteen-pixel stores of the pair kernels: the interleaving store of the
// whole row where the order is fixed, else the eight-pixel store twice.
template <class Store>
struct Wide {
  const Store &store;
  void operator()(fen_Uint8 *dst, uint8x16_t r, uint8x16_t g, uint8x16_t b) const {
    store(dst, vget_low_u8(r), vget_low_u8(g), vget_low_u8(b));
    store(dst + 8 * Store::kBytes, vget_high_u8(r), vget_high_u8(g), vget_high_u8(b));
  }
};

template <int R, int G, int B>
struct Wide<Rgb888Order<R, G, B>> {
  const Rgb888Order<R, G, B> &store;
  void operator()(fen_Uint8 *dst, uint8x16_t r, uint8x16_t g, uint8x16_t b) const {
    uint8x16x3_t v;
    v.val[R] = r, v.val[G] = g, v.val[B] = b;
    vst3q_u8(dst, v);
  }
};

// convertBlockIdentity for two horizontally adjacent luma blocks that share
// the chroma block (H0 = 2): each chroma row's eight samples give the terms
// of sixteen pixels at once, the same lanes the two block calls form.
template <Sampling S, class Store>
void convertPairIdentity(fen_Image *image, const fen_Uint8 *y_left, const fen_Uint8 *y_right, const fen_Uint8 *cb,
                         const fen_Uint8 *cr, fen_Int32 x, fen_Int32 y, const Store &store) {
  static_assert(halvesColumns(S), "a pair shares its chroma block");
  fen_Uint8 *base = static_cast<fen_Uint8 *>(image->p_dat) + int64_t(x) * Store::kBytes;
  constexpr int kShare = halvesRows(S) ? 2 : 1;
  const Wide<Store> wide{store};
  for (int crow = 0; crow < 8 / kShare; ++crow) {
    int32x4_t rc[2], gc[2], bc[2];
    chromaTerms<Sampling::k444>(cb, cr, crow, rc, gc, bc);
    const int16x8_t r8 = narrowTerms(rc[0], rc[1]), g8 = narrowTerms(gc[0], gc[1]), b8 = narrowTerms(bc[0], bc[1]);
    const int16x8x2_t r16 = vzipq_s16(r8, r8), g16 = vzipq_s16(g8, g8), b16 = vzipq_s16(b8, b8);
    for (int j = 0; j < kShare; ++j) {
      const int row = crow * kShare + j;
      const int16x8_t yl = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(y_left + 8 * row)));
      const int16x8_t yr = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(y_right + 8 * row)));
      auto channel = [&](const int16x8x2_t &t) {
        return vcombine_u8(vqmovun_s16(vaddq_s16(yl, t.val[0])), vqmovun_s16(vaddq_s16(yr, t.val[1])));
      };
      wide(base + int64_t(y + row) * image->pitch, channel(r16), channel(g16), channel(b16));
    }
  }
}

// The pair as the per-block kernels write it; other luma tables take the
// per-block path.
template <Sampling S, class Store>
fen_Result plainPair(fen_Image *image, const fen_Uint8 *y_left, const fen_Uint8 *y_right, const fen_Uint8 *cb,
                     const fen_Uint8 *cr, fen_Int32 x, fen_Int32 y, const fen_Int32 *luma_table, const Store &store) {
  if (luma_table == fen_JpegDecFunc_identityLumaQ15) {
    convertPairIdentity<S>(image, y_left, y_right, cb, cr, x, y, store);
    return FEN_OK;
  }
  NoNoise none;
  convertBlock<S>(image, y_left, cb, cr, x, y, luma_table, none, store);
  return convertBlock<S>(image, y_right, cb + 4, cr + 4, x + 8, y, luma_table, none, store);
}

template <Sampling S, class Store>
fen_Result plain(fen_Image *image, const fen_Uint8 *y_block, const fen_Uint8 *cb, const fen_Uint8 *cr, fen_Int32 x,
                 fen_Int32 y, const fen_Int32 *luma_table, const Store &store) {
  if (luma_table == fen_JpegDecFunc_identityLumaQ15) return convertBlockIdentity<S>(image, y_block, cb, cr, x, y, store);
  NoNoise none;
  return convertBlock<S>(image, y_block, cb, cr, x, y, luma_table, none, store);
}

// Runs body(store) with the fixed-order store where the positions are a
// usual order, else the general one.
template <class Body>
fen_Result byRgb888Order(int ri, int gi, int bi, Body body) {
  if (ri == 0 && gi == 1 && bi == 2) return body(Rgb888Order<0, 1, 2>{});
  if (ri == 2 && gi == 1 && bi == 0) return body(Rgb888Order<2, 1, 0>{});
  return body(Rgb888Store{ri, gi, bi});
}

template <class Body>
fen_Result byUint8888Order(int ri, int gi, int bi, int ai, Body body) {
  if (ri == 0 && gi == 1 && bi == 2 && ai == 3) return body(Uint8888Order<0, 1, 2, 3>{});
  if (ri == 2 && gi == 1 && bi == 0 && ai == 3) return body(Uint8888Order<2, 1, 0, 3>{});
  return body(Uint8888Store{ri, gi, bi, ai});
}

template <Sampling S>
fen_Result dithered(fen_Image *image, const fen_Uint8 *y_block, const fen_Uint8 *cb, const fen_Uint8 *cr, fen_Int32 x,
                    fen_Int32 y, const fen_Int32 *luma_table, fen_Uint32 noise_scale, fen_Uint32 *dither_state) {
  Dither d{vld1q_u32(dither_state), noise_scale};
  convertBlock<S>(image, y_block, cb, cr, x, y, luma_table, d, Rgb565Store{});
  vst1q_u32(dither_state, d.s);
  return FEN_OK;
}

// A row of `count` units of `unit` bytes from `fill`: 16-byte stores, then
// the rest unit by unit.
void fillRow(fen_Uint8 *dst, int64_t count, int unit, const fen_Uint8 fill16[16]) {
  const int per_store = 16 / unit;
  const uint8x16_t v = vld1q_u8(fill16);
  int64_t i = 0;
  for (; i + per_store <= count; i += per_store) vst1q_u8(dst + i * unit, v);
  for (; i < count; ++i) memcpy(dst + i * unit, fill16, size_t(unit));
}

void fillRect(fen_Image *image, const fen_RectInt32 *rect, int unit, const fen_Uint8 fill16[16]) {
  for (int64_t y = rect->top; y < rect->bottom; ++y)
    fillRow(static_cast<fen_Uint8 *>(image->p_dat) + y * image->pitch + int64_t(rect->left) * unit,
            int64_t(rect->right) - rect->left, unit, fill16);
}

}  // namespace

extern "C" {

#define FEN_Q15_4_(i) (i) * 32768, ((i) + 1) * 32768, ((i) + 2) * 32768, ((i) + 3) * 32768
#define FEN_Q15_16_(i) FEN_Q15_4_(i), FEN_Q15_4_((i) + 4), FEN_Q15_4_((i) + 8), FEN_Q15_4_((i) + 12)
#define FEN_Q15_64_(i) FEN_Q15_16_(i), FEN_Q15_16_((i) + 16), FEN_Q15_16_((i) + 32), FEN_Q15_16_((i) + 48)
const fen_Int32 fen_JpegDecFunc_identityLumaQ15[256] = {FEN_Q15_64_(0), FEN_Q15_64_(64), FEN_Q15_64_(128),
                                                        FEN_Q15_64_(192)};
#undef FEN_Q15_64_
#undef FEN_Q15_16_
#undef FEN_Q15_4_

void fen_JpegDecFunc_lookupLumaRow(fen_Int32 *out, const fen_Uint8 *row, const fen_Int32 *luma_table) {
  for (int k = 0; k < 8; ++k) out[k] = luma_table[row[k]];
}

#define FEN_KERNEL_ARGS_ \
  fen_Image *image, const fen_Uint8 *y_block, const fen_Uint8 *cb, const fen_Uint8 *cr, fen_Int32 x, fen_Int32 y
#define FEN_RGB_KERNELS_(name, sampling)                                                                              \
  fen_Result fen_JpegDecFunc_##name##toImageRgb565_NEON(FEN_KERNEL_ARGS_, const fen_Int32 *luma_table) {              \
    return plain<sampling>(image, y_block, cb, cr, x, y, luma_table, Rgb565Store{});                                  \
  }                                                                                                                   \
  fen_Result fen_JpegDecFunc_##name##toImageRgb565WithDither_NEON(FEN_KERNEL_ARGS_, const fen_Int32 *luma_table,      \
                                                                  fen_Uint32 noise_scale, fen_Uint32 *dither_state) { \
    return dithered<sampling>(image, y_block, cb, cr, x, y, luma_table, noise_scale, dither_state);                   \
  }                                                                                                                   \
  fen_Result fen_JpegDecFunc_##name##toImageRgb888_NEON(FEN_KERNEL_ARGS_, fen_Int32 r_index, fen_Int32 g_index,       \
                                                        fen_Int32 b_index, const fen_Int32 *luma_table) {             \
    return byRgb888Order(r_index, g_index, b_index, [&](const auto &store) {                                         \
      return plain<sampling>(image, y_block, cb, cr, x, y, luma_table, store);                                        \
    });                                                                                                               \
  }                                                                                                                   \
  fen_Result fen_JpegDecFunc_##name##toImageUint8888_NEON(FEN_KERNEL_ARGS_, fen_Int32 r_index, fen_Int32 g_index,     \
                                                          fen_Int32 b_index, fen_Int32 a_index,                       \
                                                          const fen_Int32 *luma_table) {                              \
    return byUint8888Order(r_index, g_index, b_index, a_index, [&](const auto &store) {                              \
      return plain<sampling>(image, y_block, cb, cr, x, y, luma_table, store);                                        \
    });                                                                                                               \
  }

FEN_RGB_KERNELS_(Yuv444, Sampling::k444)
FEN_RGB_KERNELS_(Yuv422H, Sampling::k422H)
FEN_RGB_KERNELS_(Yuv422V, Sampling::k422V)
FEN_RGB_KERNELS_(Yuv420, Sampling::k420)
#undef FEN_RGB_KERNELS_
#undef FEN_KERNEL_ARGS_

#define FEN_PAIR_ARGS_                                                                                         \
  fen_Image *image, const fen_Uint8 *y_left, const fen_Uint8 *y_right, const fen_Uint8 *cb, const fen_Uint8 *cr, \
      fen_Int32 x, fen_Int32 y
#define FEN_PAIR_KERNELS_(name, sampling)                                                                          \
  fen_Result fen_JpegDecFunc_##name##toImageRgb565Pair_NEON(FEN_PAIR_ARGS_, const fen_Int32 *luma_table) {         \
    return plainPair<sampling>(image, y_left, y_right, cb, cr, x, y, luma_table, Rgb565Store{});                   \
  }                                                                                                                \
  fen_Result fen_JpegDecFunc_##name##toImageRgb888Pair_NEON(FEN_PAIR_ARGS_, fen_Int32 r_index, fen_Int32 g_index,  \
                                                            fen_Int32 b_index, const fen_Int32 *luma_table) {      \
    return byRgb888Order(r_index, g_index, b_index, [&](const auto &store) {                                      \
      return plainPair<sampling>(image, y_left, y_right, cb, cr, x, y, luma_table, store);                         \
    });                                                                                                            \
  }                                                                                                                \
  fen_Result fen_JpegDecFunc_##name##toImageUint8888Pair_NEON(FEN_PAIR_ARGS_, fen_Int32 r_index,                   \
                                                              fen_Int32 g_index, fen_Int32 b_index,                \
                                                              fen_Int32 a_index, const fen_Int32 *luma_table) {    \
    return byUint8888Order(r_index, g_index, b_index, a_index, [&](const auto &store) {                           \
      return plainPair<sampling>(image, y_left, y_right, cb, cr, x, y, luma_table, store);                         \
    });                                                                                                            \
  }

FEN_PAIR_KERNELS_(Yuv422H, Sampling::k422H)
FEN_PAIR_KERNELS_(Yuv420, Sampling::k420)
#undef FEN_PAIR_KERNELS_
#undef FEN_PAIR_ARGS_

fen_Result fen_JpegDecFunc_clearImageRgb565_NEON(fen_Image *image, const fen_RectInt32 *rect) {
  static const fen_Uint8 kZero[16] = {};
  fillRect(image, rect, 2, kZero);
  return FEN_OK;
}

fen_Result fen_JpegDecFunc_clearImageUint8888_NEON(fen_Image *image, const fen_RectInt32 *rect) {
  fen_Int32 b = 0, g = 1, r = 2, a = 3;
  fen_ImageUint8888_getUint8888Index(&b, &g, &r, &a, image->format);
  fen_Uint8 fill[16] = {};
  for (int p = 0; p < 4; ++p) fill[4 * p + a] = 255;
  fillRect(image, rect, 4, fill);
  return FEN_OK;
}

}  // extern "C"
