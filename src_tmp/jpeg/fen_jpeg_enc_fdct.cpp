// The encoder's vector kernels: the AAN forward DCT with quantisation on
// eight 16-bit lanes, and the RGB565, RGB888 and four-byte input paths
// eight pixels per step (the latter also a whole 4:2:0 MCU per call).
#include <string.h>

#include <type_traits>

#include "fen_neon.h"
#include "jpeg/fen_jpeg_enc_func.h"

namespace {

// Offsets of the constant block, in 16-bit lanes.
enum FdctConst { kC0_382 = 0, kC0_541 = 8, kC1_306 = 16, kC0_707 = 24, kZero = 32, kOne = 40, kShift = 48 };

// x c / 16384 rounded down (for |x| below 16384): the doubling high
// multiply of saturate16(2x) by c. Off the device, for c of 0 .. 32767,
// the same bits come from the plain high multiply by 2c (wrapped to 16
// bits; a product a c >> 15 always fits): a 2c that wrapped took 65536
// away, which adds back as a.
inline int16x8_t mulQ14(int16x8_t x, const fen_Int16 *c) {
  const int16x8_t a = vqaddq_s16(x, x), k = vld1q_s16(c);
#if defined(__aarch64__)
  return vqdmulhq_s16(a, k);
#else
  const __m128i wa = fen_neon_in_(a), wk = fen_neon_in_(k);
  const __m128i wrapped = _mm_cmpgt_epi16(wk, _mm_set1_epi16(16383));
  return fen_neon_out_<int16x8_t>(
      _mm_add_epi16(_mm_mulhi_epi16(wa, _mm_add_epi16(wk, wk)), _mm_and_si128(wa, wrapped)));
#endif
}

// One pass of butterflies across eight vectors; with kLevelShift the sums
// of two samples lose 256 (the 128 level shift of each).
template <bool kLevelShift>
void aanPass(int16x8_t d[8], const fen_Int16 *consts) {
  int16x8_t tmp0 = vaddq_s16(d[0], d[7]), tmp1 = vaddq_s16(d[1], d[6]);
  int16x8_t tmp2 = vaddq_s16(d[2], d[5]), tmp3 = vaddq_s16(d[3], d[4]);
  if (kLevelShift) {
    const int16x8_t shift = vld1q_s16(consts + kShift);
    tmp0 = vsubq_s16(tmp0, shift), tmp1 = vsubq_s16(tmp1, shift);
    tmp2 = vsubq_s16(tmp2, shift), tmp3 = vsubq_s16(tmp3, shift);
  }
  const int16x8_t tmp7 = vsubq_s16(d[0], d[7]), tmp6 = vsubq_s16(d[1], d[6]);
  const int16x8_t tmp5 = vsubq_s16(d[2], d[5]), tmp4 = vsubq_s16(d[3], d[4]);

  const int16x8_t t10 = vaddq_s16(tmp0, tmp3), t13 = vsubq_s16(tmp0, tmp3);
  const int16x8_t t11 = vaddq_s16(tmp1, tmp2), t12 = vsubq_s16(tmp1, tmp2);
  d[0] = vaddq_s16(t10, t11);
  d[4] = vsubq_s16(t10, t11);
  const int16x8_t z1 = mulQ14(vaddq_s16(t12, t13), consts + kC0_707);
  d[2] = vaddq_s16(t13, z1);
  d[6] = vsubq_s16(t13, z1);

  const int16x8_t o10 = vaddq_s16(tmp4, tmp5), o11 = vaddq_s16(tmp5, tmp6), o12 = vaddq_s16(tmp6, tmp7);
  const int16x8_t z5 = mulQ14(vsubq_s16(o10, o12), consts + kC0_382);
  const int16x8_t z2 = vaddq_s16(mulQ14(o10, consts + kC0_541), z5);
  const int16x8_t z4 = vaddq_s16(mulQ14(o12, consts + kC1_306), z5);
  const int16x8_t z3 = mulQ14(o11, consts + kC0_707);
  const int16x8_t z11 = vaddq_s16(tmp7, z3), z13 = vsubq_s16(tmp7, z3);
  d[5] = vaddq_s16(z13, z2);
  d[3] = vsubq_s16(z13, z2);
  d[1] = vaddq_s16(z11, z4);
  d[7] = vsubq_s16(z11, z4);
}

void transpose8x8(int16x8_t d[8]) {
#if !defined(__aarch64__)
  // Off the device: three rounds of interleaves (16-, 32- and 64-bit),
  // fewer steps than the lane transposes give there.
  __m128i a[8], b[8];
  for (int k = 0; k < 4; ++k) {
    const __m128i x = fen_neon_in_(d[2 * k]), y = fen_neon_in_(d[2 * k + 1]);
    a[2 * k] = _mm_unpacklo_epi16(x, y), a[2 * k + 1] = _mm_unpackhi_epi16(x, y);
  }
  for (int k = 0; k < 2; ++k)
    for (int h = 0; h < 2; ++h) {
      b[4 * k + 2 * h] = _mm_unpacklo_epi32(a[4 * k + h], a[4 * k + h + 2]);
      b[4 * k + 2 * h + 1] = _mm_unpackhi_epi32(a[4 * k + h], a[4 * k + h + 2]);
    }
  for (int k = 0; k < 4; ++k) {
    d[2 * k] = fen_neon_out_<int16x8_t>(_mm_unpacklo_epi64(b[k], b[k + 4]));
    d[2 * k + 1] = fen_neon_out_<int16x8_t>(_mm_unpackhi_epi64(b[k], b[k + 4]));
  }
#else
  const int16x8x2_t a0 = vtrnq_s16(d[0], d[1]), a1 = vtrnq_s16(d[2], d[3]);
  const int16x8x2_t a2 = vtrnq_s16(d[4], d[5]), a3 = vtrnq_s16(d[6], d[7]);
  const int32x4x2_t b0 = vtrnq_s32(vreinterpretq_s32_s16(a0.val[0]), vreinterpretq_s32_s16(a1.val[0]));
  const int32x4x2_t b1 = vtrnq_s32(vreinterpretq_s32_s16(a0.val[1]), vreinterpretq_s32_s16(a1.val[1]));
  const int32x4x2_t b2 = vtrnq_s32(vreinterpretq_s32_s16(a2.val[0]), vreinterpretq_s32_s16(a3.val[0]));
  const int32x4x2_t b3 = vtrnq_s32(vreinterpretq_s32_s16(a2.val[1]), vreinterpretq_s32_s16(a3.val[1]));
  const auto join = [](int32x4_t top, int32x4_t bottom, bool high) {
    return vreinterpretq_s16_s32(high ? vcombine_s32(vget_high_s32(top), vget_high_s32(bottom))
                                      : vcombine_s32(vget_low_s32(top), vget_low_s32(bottom)));
  };
  d[0] = join(b0.val[0], b2.val[0], false), d[4] = join(b0.val[0], b2.val[0], true);
  d[2] = join(b0.val[1], b2.val[1], false), d[6] = join(b0.val[1], b2.val[1], true);
  d[1] = join(b1.val[0], b3.val[0], false), d[5] = join(b1.val[0], b3.val[0], true);
  d[3] = join(b1.val[1], b3.val[1], false), d[7] = join(b1.val[1], b3.val[1], true);
#endif
}

// saturate16(((c x recip) >> 16) + 1) >> 2) on eight lanes, 32-bit products.
inline int16x8_t quantise8(int16x8_t c, const fen_Int32 *recip) {
#if defined(__aarch64__)
  const auto half = [](int32x4_t wide, const fen_Int32 *r) {
    const int32x4_t p = vshrq_n_s32(vmulq_s32(wide, vld1q_s32(r)), 16);
    return vshrq_n_s32(vaddq_s32(p, vdupq_n_s32(1)), 2);
  };
  return vcombine_s16(vqmovn_s32(half(vmovl_s16(vget_low_s16(c)), recip)), vqmovn_s32(half(vmovl_high_s16(c), recip + 4)));
#else
  // Off the device the halves widen in place, without moves through
  // 64-bit vectors.
  const __m128i x = fen_neon_in_(c);
  const auto half = [](__m128i wide, const fen_Int32 *r) {
    const __m128i p = _mm_srai_epi32(_mm_mullo_epi32(wide, _mm_loadu_si128(reinterpret_cast<const __m128i *>(r))), 16);
    return _mm_srai_epi32(_mm_add_epi32(p, _mm_set1_epi32(1)), 2);
  };
  return fen_neon_out_<int16x8_t>(_mm_packs_epi32(half(_mm_cvtepi16_epi32(x), recip),
                                                  half(_mm_srai_epi32(_mm_unpackhi_epi16(x, x), 16), recip + 4)));
#endif
}

// R5, G6, B5 of eight RGB565 pixels, widened to 32-bit halves.
struct Fields {
  int32x4_t r[2], g[2], b[2];
};
inline Fields fieldsOf(const fen_Uint8 *p) {
  const uint16x8_t v = vreinterpretq_u16_u8(vld1q_u8(p));
  const uint16x8_t r = vshrq_n_u16(v, 11), g = vandq_u16(vshrq_n_u16(v, 5), vdupq_n_u16(63)),
                   b = vandq_u16(v, vdupq_n_u16(31));
  const auto wide = [](uint16x8_t x, int half) {
    return vreinterpretq_s32_u32(vmovl_u16(half ? vget_high_u16(x) : vget_low_u16(x)));
  };
  return {{wide(r, 0), wide(r, 1)}, {wide(g, 0), wide(g, 1)}, {wide(b, 0), wide(b, 1)}};
}
// (ka a + kb b + kc c) >> 13, plus offset, narrowed: truncated to 16 bits,
// then saturated to unsigned 8.
inline uint8x8_t weigh(const int32x4_t a[2], int32_t ka, const int32x4_t b[2], int32_t kb, const int32x4_t c[2],
                       int32_t kc, int32_t offset) {
  int16x4_t h[2];
  for (int k = 0; k < 2; ++k) {
    const int32x4_t s = vmlaq_n_s32(vmlaq_n_s32(vmulq_n_s32(a[k], ka), b[k], kb), c[k], kc);
    h[k] = vmovn_s32(vaddq_s32(vshrq_n_s32(s, 13), vdupq_n_s32(offset)));
  }
  return vqmovun_s16(vcombine_s16(h[0], h[1]));
}

// Rows y0 .. y1 - 1 from column x0: luma of every row, chroma of the rows
// that chroma_row maps to a row (-1: none).
template <int kChromaRowsPerRow>
void rgb565Rows(fen_Uint8 *y_block, fen_Uint8 *cb_block, fen_Uint8 *cr_block, const fen_Image *image, fen_Int32 x0,
                fen_Int32 y0, fen_Int32 y1) {
  const fen_Uint8 *base = static_cast<const fen_Uint8 *>(image->p_dat);
  for (fen_Int32 r = 0; r < y1 - y0; ++r) {
    const Fields f = fieldsOf(base + int64_t(y0 + r) * image->pitch + 2 * int64_t(x0));
    vst1_u8(y_block + 8 * r, weigh(f.r, 19596, f.g, 19235, f.b, 7470, 0));
    if (r % kChromaRowsPerRow != 0) continue;
    const int at = 8 * (r / kChromaRowsPerRow);
    vst1_u8(cb_block + at, weigh(f.b, 32768, f.g, -10846, f.r, -11076, 128));
    vst1_u8(cr_block + at, weigh(f.r, 32768, f.g, -13730, f.b, -5308, 128));
  }
}

// Byte look-ups that split eight three- or four-byte pixels into their
// components: two 16-byte reads (the second from byte kSecond, so neither
// passes the eighth pixel) and, per output lane, the byte of the first read
// or of the second (an index of 16 and more gives 0). Lanes 0-7 take the red
// component, lanes 8-15 the green; the blue table fills lanes 0-7.
template <int kBytes>
struct Splitter {
  static constexpr int kSecond = kBytes == 3 ? 8 : 16;
  uint8x16_t rg_a, rg_b, b_a, b_b;
  Splitter(int r, int g, int b) {
    // Pixel k's component c is byte kBytes k + c: in the first read below
    // 16, else at that less kSecond in the second; the other table's lane
    // gets 0xFF. Computed on lanes, without a branch, as it runs per call.
    static const fen_Uint8 kStarts[16] = {0, kBytes, 2 * kBytes, 3 * kBytes, 4 * kBytes, 5 * kBytes, 6 * kBytes,
                                          7 * kBytes, 0, kBytes, 2 * kBytes, 3 * kBytes, 4 * kBytes, 5 * kBytes,
                                          6 * kBytes, 7 * kBytes};
    static const fen_Uint8 kUpperHalf[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    const uint8x16_t starts = vld1q_u8(kStarts);
    const auto tables = [&](uint8x16_t offsets, uint8x16_t *in_a, uint8x16_t *in_b) {
      const uint8x16_t at = vaddq_u8(starts, offsets), in_first = vcltq_u8(at, vdupq_n_u8(16));
      *in_a = vorrq_u8(at, vmvnq_u8(in_first));
      *in_b = vorrq_u8(vsubq_u8(at, vdupq_n_u8(kSecond)), in_first);
    };
    tables(vcombine_u8(vdup_n_u8(fen_Uint8(r)), vdup_n_u8(fen_Uint8(g))), &rg_a, &rg_b);
    tables(vdupq_n_u8(fen_Uint8(b)), &b_a, &b_b);
    const uint8x16_t upper = vld1q_u8(kUpperHalf);
    b_a = vorrq_u8(b_a, upper), b_b = vorrq_u8(b_b, upper);
  }
  // R, G, B of the eight pixels at p.
  void split(const fen_Uint8 *p, uint8x8_t *r, uint8x8_t *g, uint8x8_t *b) const {
    const uint8x16_t a = vld1q_u8(p), second = vld1q_u8(p + kSecond);
    const uint8x16_t rg = vorrq_u8(vqtbl1q_u8(a, rg_a), vqtbl1q_u8(second, rg_b));
    *r = vget_low_u8(rg), *g = vget_high_u8(rg);
    *b = vget_low_u8(vorrq_u8(vqtbl1q_u8(a, b_a), vqtbl1q_u8(second, b_b)));
  }
};

// (9798 R + 19235 G + 3735 B) >> 15 of eight pixels (at most 255: the
// weights sum to 32768).
inline uint8x8_t lumaRow(uint8x8_t r, uint8x8_t g, uint8x8_t b) {
#if !defined(__aarch64__)
  // Off the device: the sums of products of (R, G) and (B, 0) pairs, each
  // weight and sample fitting a signed 16-bit lane, give the same sums.
  const __m128i zero = _mm_setzero_si128();
  const __m128i r16 = _mm_unpacklo_epi8(fen_neon_in_(r), zero), g16 = _mm_unpacklo_epi8(fen_neon_in_(g), zero),
                b16 = _mm_unpacklo_epi8(fen_neon_in_(b), zero);
  const __m128i k_rg = _mm_set1_epi32(9798 | 19235 << 16), k_b = _mm_set1_epi32(3735);
  const auto sum = [&](__m128i rg, __m128i b0) {
    return _mm_srli_epi32(_mm_add_epi32(_mm_madd_epi16(rg, k_rg), _mm_madd_epi16(b0, k_b)), 15);
  };
  const __m128i lo = sum(_mm_unpacklo_epi16(r16, g16), _mm_unpacklo_epi16(b16, zero));
  const __m128i hi = sum(_mm_unpackhi_epi16(r16, g16), _mm_unpackhi_epi16(b16, zero));
  return fen_neon_out_<uint8x8_t>(_mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
#else
  const uint16x8_t r16 = vmovl_u8(r), g16 = vmovl_u8(g), b16 = vmovl_u8(b);
  uint32x4_t lo = vmull_n_u16(vget_low_u16(r16), 9798), hi = vmull_n_u16(vget_high_u16(r16), 9798);
  lo = vmlal_n_u16(lo, vget_low_u16(g16), 19235), hi = vmlal_n_u16(hi, vget_high_u16(g16), 19235);
  lo = vmlal_n_u16(lo, vget_low_u16(b16), 3735), hi = vmlal_n_u16(hi, vget_high_u16(b16), 3735);
  return vmovn_u16(vcombine_u16(vshrn_n_u32(lo, 15), vshrn_n_u32(hi, 15)));
#endif
}

// Rounded means of the four 2 x 2 squares under two rows of eight samples.
inline int16x4_t squareMeans(uint8x8_t top, uint8x8_t bottom) {
  const uint16x4_t sum = vadd_u16(vpaddl_u8(top), vpaddl_u8(bottom));
  return vreinterpret_s16_u16(vshr_n_u16(vadd_u16(sum, vdup_n_u16(2)), 2));
}

// ((ka a - kb b - kc c) >> 15) + 128 on four lanes, the shift rounding down.
inline int16x4_t chromaOf(int16x4_t a, int16_t ka, int16x4_t b, int16_t kb, int16x4_t c, int16_t kc) {
  const int32x4_t s = vmlsl_n_s16(vmlsl_n_s16(vmull_n_s16(a, ka), b, kb), c, kc);
  return vmovn_s32(vaddq_s32(vshrq_n_s32(s, 15), vdupq_n_s32(128)));
}

template <int kBytes>
void rgbSquares(fen_Uint8 *y_block, fen_Uint8 *cb, fen_Uint8 *cr, const fen_Uint8 *pixels, int64_t pitch, int ri,
                int gi, int bi) {
  const Splitter<kBytes> split(ri, gi, bi);
  int16x4_t cbs[4], crs[4];
  for (int pair = 0; pair < 4; ++pair) {
    uint8x8_t r0, g0, b0, r1, g1, b1;
    split.split(pixels + (2 * pair) * pitch, &r0, &g0, &b0);
    split.split(pixels + (2 * pair + 1) * pitch, &r1, &g1, &b1);
    vst1_u8(y_block + 16 * pair, lumaRow(r0, g0, b0));
    vst1_u8(y_block + 16 * pair + 8, lumaRow(r1, g1, b1));
    const int16x4_t r = squareMeans(r0, r1), g = squareMeans(g0, g1), b = squareMeans(b0, b1);
    cbs[pair] = chromaOf(b, 16384, g, 10846, r, 5538);
    crs[pair] = chromaOf(r, 16384, g, 13730, b, 2654);
  }
  for (int half = 0; half < 2; ++half) {
    vst1_u8(cb + 8 * half, vqmovun_s16(vcombine_s16(cbs[2 * half], cbs[2 * half + 1])));
    vst1_u8(cr + 8 * half, vqmovun_s16(vcombine_s16(crs[2 * half], crs[2 * half + 1])));
  }
}

// Rounded means of the eight 2 x 2 squares under two rows of sixteen
// samples.
inline int16x8_t squareMeans16(uint8x16_t top, uint8x16_t bottom) {
  const uint16x8_t sum = vaddq_u16(vpaddlq_u8(top), vpaddlq_u8(bottom));
  return vreinterpretq_s16_u16(vshrq_n_u16(vaddq_u16(sum, vdupq_n_u16(2)), 2));
}

// chromaOf on eight lanes, saturated to unsigned 8 bits, through the
// widening multiplies that have exact x86 forms.
inline uint8x8_t chroma8(int16x8_t a, int16_t ka, int16x8_t b, int16_t kb, int16x8_t c, int16_t kc) {
#if !defined(__aarch64__)
  // Off the device, as in lumaRow: (A, B) and (C, 0) pairs by one multiply-add.
  const __m128i wa = fen_neon_in_(a), wb = fen_neon_in_(b), wc = fen_neon_in_(c), zero = _mm_setzero_si128();
  const __m128i k_ab = _mm_set1_epi32(fen_Uint16(ka) | fen_Int32(fen_Uint16(-kb)) << 16),
                k_c = _mm_set1_epi32(fen_Uint16(-kc));
  const auto part = [&](__m128i ab, __m128i c0) {
    const __m128i sum = _mm_add_epi32(_mm_madd_epi16(ab, k_ab), _mm_madd_epi16(c0, k_c));
    return _mm_add_epi32(_mm_srai_epi32(sum, 15), _mm_set1_epi32(128));
  };
  const __m128i lo = part(_mm_unpacklo_epi16(wa, wb), _mm_unpacklo_epi16(wc, zero));
  const __m128i hi = part(_mm_unpackhi_epi16(wa, wb), _mm_unpackhi_epi16(wc, zero));
  return fen_neon_out_<uint8x8_t>(_mm_packus_epi16(_mm_packs_epi32(lo, hi), zero));
#else
  const int16x4_t k_a = vdup_n_s16(ka), k_b = vdup_n_s16(kb), k_c = vdup_n_s16(kc);
  const auto half = [&](int16x4_t x, int16x4_t y, int16x4_t z) {
    const int32x4_t s = vsubq_s32(vsubq_s32(vmull_s16(x, k_a), vmull_s16(y, k_b)), vmull_s16(z, k_c));
    return vaddq_s32(vshrq_n_s32(s, 15), vdupq_n_s32(128));
  };
  const int32x4_t lo = half(vget_low_s16(a), vget_low_s16(b), vget_low_s16(c));
  const int32x4_t hi = half(vget_high_s16(a), vget_high_s16(b), vget_high_s16(c));
  // Both halves lie well inside 16 bits: the low halfwords are the values.
  return vqmovun_s16(vuzp1q_s16(vreinterpretq_s16_s32(lo), vreinterpretq_s16_s32(hi)));
#endif
}

// A whole 16 x 16 MCU: the four luma blocks and the 8 x 8 chroma of its
// squares, a chroma row from the two blocks side by side.
template <int kBytes>
void rgbMcu420(fen_Uint8 *const *y_blocks, fen_Uint8 *cb, fen_Uint8 *cr, const fen_Uint8 *pixels, int64_t pitch,
               int ri, int gi, int bi) {
  const Splitter<kBytes> split(ri, gi, bi);
  for (int i = 0; i < 2; ++i)
    for (int pair = 0; pair < 4; ++pair) {
      const fen_Uint8 *row0 = pixels + (8 * i + 2 * pair) * pitch, *row1 = row0 + pitch;
      // The rows stream from memory one MCU after another; asking for the
      // next MCUs' bytes early hides most of the wait.
      __builtin_prefetch(row0 + 48 * kBytes);
      __builtin_prefetch(row1 + 48 * kBytes);
      uint8x8_t r[2][2], g[2][2], b[2][2];  // [row][block]
      for (int j = 0; j < 2; ++j) {
        split.split(row0 + 8 * kBytes * j, &r[0][j], &g[0][j], &b[0][j]);
        split.split(row1 + 8 * kBytes * j, &r[1][j], &g[1][j], &b[1][j]);
        fen_Uint8 *y_block = y_blocks[2 * i + j] + 16 * pair;
        vst1_u8(y_block, lumaRow(r[0][j], g[0][j], b[0][j]));
        vst1_u8(y_block + 8, lumaRow(r[1][j], g[1][j], b[1][j]));
      }
      const auto means = [](uint8x8_t (*c)[2]) {
        return squareMeans16(vcombine_u8(c[0][0], c[0][1]), vcombine_u8(c[1][0], c[1][1]));
      };
      const int16x8_t rm = means(r), gm = means(g), bm = means(b);
      vst1_u8(cb + 8 * (4 * i + pair), chroma8(bm, 16384, gm, 10846, rm, 5538));
      vst1_u8(cr + 8 * (4 * i + pair), chroma8(rm, 16384, gm, 13730, bm, 2654));
    }
}

// Runs kernel with the pixel size (3, else 4) as a constant.
template <class Kernel>
fen_Result byPixelSize(fen_Int32 bytes_per_pixel, Kernel kernel) {
  if (bytes_per_pixel == 3)
    kernel(std::integral_constant<int, 3>());
  else
    kernel(std::integral_constant<int, 4>());
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Result fen_JpegEncFunc_rgbSquares_NEON(fen_Uint8 *y_block, fen_Uint8 *cb_squares, fen_Uint8 *cr_squares,
                                           const fen_Uint8 *pixels, fen_Int64 pitch, fen_Int32 bytes_per_pixel,
                                           fen_Int32 r, fen_Int32 g, fen_Int32 b) {
  return byPixelSize(bytes_per_pixel, [&](auto n) {
    rgbSquares<decltype(n)::value>(y_block, cb_squares, cr_squares, pixels, pitch, r, g, b);
  });
}

fen_Result fen_JpegEncFunc_rgbMcu420_NEON(fen_Uint8 *const *y_blocks, fen_Uint8 *cb_block, fen_Uint8 *cr_block,
                                          const fen_Uint8 *pixels, fen_Int64 pitch, fen_Int32 bytes_per_pixel,
                                          fen_Int32 r, fen_Int32 g, fen_Int32 b) {
  return byPixelSize(bytes_per_pixel, [&](auto n) {
    rgbMcu420<decltype(n)::value>(y_blocks, cb_block, cr_block, pixels, pitch, r, g, b);
  });
}

void fen_JpegEncFunc_fillForwardDCTConsts(fen_Int16 *consts) {
  static const fen_Int16 kVectors[8] = {6270, 8867, 21407, 11585, 0, 1, 256, fen_Int16(-32768)};
  memset(consts, 0, FEN_JPEG_ENC_FDCT_CONSTS_BYTES);
  for (int v = 0; v < 8; ++v)
    for (int lane = 0; lane < 8; ++lane) consts[8 * v + lane] = kVectors[v];
  fen_Int32 *wide = reinterpret_cast<fen_Int32 *>(consts + 64);
  for (int lane = 0; lane < 4; ++lane) wide[lane] = 0x8000;
  for (int lane = 0; lane < 8; ++lane) consts[72 + lane] = 0x00FF;
}

fen_Result fen_JpegEncFunc_forwardDCT_SIMD(fen_Int16 *coef, fen_Int16 *, const fen_Uint8 *block, const fen_Int32 *recip,
                                           fen_Int32, const fen_Int16 *consts) {
  int16x8_t d[8];
  for (int r = 0; r < 8; ++r) d[r] = vreinterpretq_s16_u16(vmovl_u8(vld1_u8(block + 8 * r)));
  aanPass<true>(d, consts);  // down the columns
  transpose8x8(d);
  aanPass<false>(d, consts);  // along the rows: vector u is horizontal frequency u
  for (int u = 0; u < 8; ++u) vst1q_s16(coef + 8 * u, quantise8(d[u], recip + 8 * u));
  return FEN_OK;
}

fen_Result fen_JpegEncFunc_Rgb565toImageYuv444_NEON(fen_Uint8 *y_block, fen_Uint8 *cb_block, fen_Uint8 *cr_block,
                                                    const fen_Image *image, fen_Int32 x0, fen_Int32 y0, fen_Int32,
                                                    fen_Int32 y1) {
  rgb565Rows<1>(y_block, cb_block, cr_block, image, x0, y0, y1);
  return FEN_OK;
}

fen_Result fen_JpegEncFunc_Rgb565toImageYuv422_NEON(fen_Uint8 *y_block, fen_Uint8 *cb_block, fen_Uint8 *cr_block,
                                                    const fen_Image *image, fen_Int32 x0, fen_Int32 y0, fen_Int32,
                                                    fen_Int32 y1) {
  rgb565Rows<2>(y_block, cb_block, cr_block, image, x0, y0, y1);
  return FEN_OK;
}

}  // extern "C"
