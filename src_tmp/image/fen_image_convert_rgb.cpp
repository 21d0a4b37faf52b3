// Sample packings without a colour-space change: the 8-bit RGB formats, the
// wide RGB formats and the scalar formats. Every converter is one per-pixel
// rule run by one row walker.
#include <math.h>

#include "fen_check.h"
#include "fen_neon.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

inline void put565(fen_Uint8 *d, int r, int g, int b) { store16(d, fen_Uint32((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))); }
inline void get565(const fen_Uint8 *s, int c[3]) {
  const fen_Uint32 w = load16(s);
  c[0] = int(w >> 11) << 3, c[1] = int((w >> 5) & 63) << 2, c[2] = int(w & 31) << 3;
}

// Bytes per pixel of each side and the rule that turns one source pixel into
// one destination pixel. A rule with a block32 or block16 member converts 32
// or 16 pixels per vector step to the same bytes; the rest of a row goes
// pixel by pixel. A rule with a row member converts whole rows itself.
template <class Rule>
void walk(const fen_Image *dst, const fen_Image *src, const fen_RectInt32 &r, Rule rule) {
  const int db = fen_Image_getFormatLayout(dst->format)->plane[0].bytes;
  const int sb = fen_Image_getFormatLayout(src->format)->plane[0].bytes;
  for (int64_t y = r.top; y < r.bottom; ++y) {
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
    int64_t x = r.left;
    if constexpr (requires { rule.row(d, s, x); }) {
      rule.row(d + x * db, s + x * sb, r.right - x);
      continue;
    }
    if constexpr (requires { rule.block32(d, s); })
      for (; x + 32 <= r.right; x += 32) rule.block32(d + x * db, s + x * sb);
    if constexpr (requires { rule.block16(d, s); })
      for (; x + 16 <= r.right; x += 16) rule.block16(d + x * db, s + x * sb);
    for (; x < r.right; ++x) rule(d + x * db, s + x * sb);
  }
}

// The vectorised rules: the packings between RGB888, the 4x8-bit orders and
// RGB565, the 16-bit and 10-bit widenings, the integer casts and the float
// rules.
struct Rgb888ToUint8888 {
  RgbMap m;
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const { d[m.r] = s[0], d[m.g] = s[1], d[m.b] = s[2], d[m.a] = 255; }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16x3_t a = vld3q_u8(s);
    uint8x16x4_t o;
    o.val[m.r] = a.val[0], o.val[m.g] = a.val[1], o.val[m.b] = a.val[2], o.val[m.a] = vdupq_n_u8(255);
    vst4q_u8(d, o);
  }
};
struct Uint8888ToRgb888 {
  RgbMap m;
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const { d[0] = s[m.r], d[1] = s[m.g], d[2] = s[m.b]; }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16x4_t a = vld4q_u8(s);
    uint8x16x3_t o;
    o.val[0] = a.val[m.r], o.val[1] = a.val[m.g], o.val[2] = a.val[m.b];
    vst3q_u8(d, o);
  }
};
// 16 RGB565 words into their channels and back.
inline uint8x16x3_t split565(const fen_Uint8 *s) {
  const uint16x8_t lo = vreinterpretq_u16_u8(vld1q_u8(s)), hi = vreinterpretq_u16_u8(vld1q_u8(s + 16));
  auto r = [](uint16x8_t w) { return vmovn_u16(vshlq_n_u16(vshrq_n_u16(w, 11), 3)); };
  auto g = [](uint16x8_t w) { return vmovn_u16(vshlq_n_u16(vandq_u16(vshrq_n_u16(w, 5), vdupq_n_u16(63)), 2)); };
  auto b = [](uint16x8_t w) { return vmovn_u16(vshlq_n_u16(vandq_u16(w, vdupq_n_u16(31)), 3)); };
  uint8x16x3_t o;
  o.val[0] = vcombine_u8(r(lo), r(hi)), o.val[1] = vcombine_u8(g(lo), g(hi)), o.val[2] = vcombine_u8(b(lo), b(hi));
  return o;
}
inline void store565(fen_Uint8 *d, uint8x16_t r, uint8x16_t g, uint8x16_t b) {
  auto pack = [](uint8x8_t r, uint8x8_t g, uint8x8_t b) {
    return vorrq_u16(vorrq_u16(vshlq_n_u16(vmovl_u8(vshr_n_u8(r, 3)), 11), vshlq_n_u16(vmovl_u8(vshr_n_u8(g, 2)), 5)),
                     vmovl_u8(vshr_n_u8(b, 3)));
  };
  vst1q_u8(d, vreinterpretq_u8_u16(pack(vget_low_u8(r), vget_low_u8(g), vget_low_u8(b))));
  vst1q_u8(d + 16, vreinterpretq_u8_u16(pack(vget_high_u8(r), vget_high_u8(g), vget_high_u8(b))));
}

struct Rgb888ToRgb565 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const { put565(d, s[0], s[1], s[2]); }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16x3_t a = vld3q_u8(s);
    store565(d, a.val[0], a.val[1], a.val[2]);
  }
};
struct Uint8888ToRgb565 {
  RgbMap m;
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const { put565(d, s[m.r], s[m.g], s[m.b]); }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16x4_t a = vld4q_u8(s);
    store565(d, a.val[m.r], a.val[m.g], a.val[m.b]);
  }
};
struct Rgb565ToRgb888 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    int c[3];
    get565(s, c);
    d[0] = fen_Uint8(c[0]), d[1] = fen_Uint8(c[1]), d[2] = fen_Uint8(c[2]);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const { vst3q_u8(d, split565(s)); }
};
struct Rgb565ToUint8888 {
  RgbMap m;
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    int c[3];
    get565(s, c);
    d[m.r] = fen_Uint8(c[0]), d[m.g] = fen_Uint8(c[1]), d[m.b] = fen_Uint8(c[2]), d[m.a] = 255;
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16x3_t a = split565(s);
    uint8x16x4_t o;
    o.val[m.r] = a.val[0], o.val[m.g] = a.val[1], o.val[m.b] = a.val[2], o.val[m.a] = vdupq_n_u8(255);
    vst4q_u8(d, o);
  }
};

// Widening by 8 bits is a zero byte below every byte (little-endian), and
// narrowing by 8 keeps the high byte: RGB161616 and UINT16 against 8 bits.
// `n` bytes of 8-bit samples (a multiple of 16) per call.
template <int n>
inline void widen8(fen_Uint8 *d, const fen_Uint8 *s) {
  for (int k = 0; k < n; k += 16) {
    uint8x16x2_t o;
    o.val[0] = vdupq_n_u8(0), o.val[1] = vld1q_u8(s + k);
    vst2q_u8(d + 2 * k, o);
  }
}
template <int n>
inline void narrow8(fen_Uint8 *d, const fen_Uint8 *s) {
  for (int k = 0; k < n; k += 16) vst1q_u8(d + k, vld2q_u8(s + 2 * k).val[1]);
}
struct Rgb888ToRgb161616 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    for (int k = 0; k < 3; ++k) store16(d + 2 * k, fen_Uint32(s[k]) << 8);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const { widen8<48>(d, s); }
};
struct Rgb161616ToRgb888 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    for (int k = 0; k < 3; ++k) d[k] = fen_Uint8(load16(s + 2 * k) >> 8);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const { narrow8<48>(d, s); }
};
struct Uint8ToUint16 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const { store16(d, fen_Uint32(*s) << 8); }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const { widen8<16>(d, s); }
};
struct Uint16ToUint8 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const { *d = fen_Uint8(load16(s) >> 8); }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const { narrow8<16>(d, s); }
};

// RGB10B_PACKED_LE_XBGR words, four per vector.
struct Rgb888ToXbgr {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    store32(d, fen_Uint32(s[0]) << 24 | fen_Uint32(s[1]) << 14 | fen_Uint32(s[2]) << 4);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16x3_t a = vld3q_u8(s);
    uint16x8_t c[2][3];
    for (int k = 0; k < 3; ++k) c[0][k] = vmovl_u8(vget_low_u8(a.val[k])), c[1][k] = vmovl_u8(vget_high_u8(a.val[k]));
    for (int q = 0; q < 4; ++q) {
      const uint16x8_t *h = c[q / 2];
      auto lane = [&](int k) { return vmovl_u16(q % 2 ? vget_high_u16(h[k]) : vget_low_u16(h[k])); };
      const uint32x4_t w = vorrq_u32(vorrq_u32(vshlq_n_u32(lane(0), 24), vshlq_n_u32(lane(1), 14)), vshlq_n_u32(lane(2), 4));
      vst1q_u8(d + 16 * q, vreinterpretq_u8_u32(w));
    }
  }
};
struct XbgrToRgb888 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    const fen_Uint32 w = load32(s);
    const fen_Uint32 f[3] = {(w >> 22) & 0x3FF, (w >> 12) & 0x3FF, (w >> 2) & 0x3FF};
    for (int k = 0; k < 3; ++k) d[k] = fen_Uint8(f[k] < 1022 ? (f[k] + 2) >> 2 : 255);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    uint32x4_t w[4];
    for (int q = 0; q < 4; ++q) w[q] = vreinterpretq_u32_u8(vld1q_u8(s + 16 * q));
    // Field of 10 bits at `shift`, eight words at a time; (v + 2) >> 2
    // saturated at 255 is the rule.
    auto field = [&](int q, int shift) {
      const uint32x4_t mask = vdupq_n_u32(0x3FF);
      const uint16x4_t lo = vmovn_u32(vandq_u32(vshlq_u32(w[q], vdupq_n_s32(-shift)), mask));
      const uint16x4_t hi = vmovn_u32(vandq_u32(vshlq_u32(w[q + 1], vdupq_n_s32(-shift)), mask));
      return vqrshrn_n_u16(vcombine_u16(lo, hi), 2);
    };
    uint8x16x3_t o;
    const int shifts[3] = {22, 12, 2};
    for (int k = 0; k < 3; ++k) o.val[k] = vcombine_u8(field(0, shifts[k]), field(2, shifts[k]));
    vst3q_u8(d, o);
  }
};

// INT32 to UINT8: the saturating add stands for the 64-bit sum (a sum past
// 32 bits saturates, then clamps the same way).
struct Int32ToUint8 {
  int sh;
  fen_Int32 offset;
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    const int64_t v = int64_t{fen_Int32(load32(s)) >> sh} + offset;
    *d = fen_Uint8(v < 0 ? 0 : v > 255 ? 255 : v);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    uint16x4_t q[4];
    for (int k = 0; k < 4; ++k) {
      const int32x4_t v = vshlq_s32(vreinterpretq_s32_u8(vld1q_u8(s + 16 * k)), vdupq_n_s32(-sh));
      q[k] = vqmovun_s32(vqaddq_s32(v, vdupq_n_s32(offset)));
    }
    vst1q_u8(d, vcombine_u8(vqmovn_u16(vcombine_u16(q[0], q[1])), vqmovn_u16(vcombine_u16(q[2], q[3]))));
  }
};
// UINT8 to INT32: bytes plus the offset saturate only upwards, where the
// clamp to d - 1 follows anyway.
struct Uint8ToInt32 {
  int sh;
  fen_Int32 offset;
  int64_t d_lim;
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    int64_t t = int64_t{*s} + offset;
    t = t < -d_lim ? -d_lim : t > d_lim - 1 ? d_lim - 1 : t;
    store32(d, fen_Uint32(t) << sh);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16_t b = vld1q_u8(s);
    const uint16x8_t h[2] = {vmovl_u8(vget_low_u8(b)), vmovl_u8(vget_high_u8(b))};
    for (int k = 0; k < 4; ++k) {
      const uint32x4_t v = vmovl_u16(k % 2 ? vget_high_u16(h[k / 2]) : vget_low_u16(h[k / 2]));
      int32x4_t t = vqaddq_s32(vreinterpretq_s32_u32(v), vdupq_n_s32(offset));
      t = vminq_s32(vmaxq_s32(t, vdupq_n_s32(fen_Int32(-d_lim))), vdupq_n_s32(fen_Int32(d_lim - 1)));
      vst1q_u8(d + 16 * k, vreinterpretq_u8_u32(vshlq_u32(vreinterpretq_u32_s32(t), vdupq_n_s32(sh))));
    }
  }
};

// The float rules: clamp (a NaN to 0), then round half to even. A block
// converts every float of 16 pixels (a float RGBA pixel is one vector) and
// picks the channels from the bytes.
struct Rgba32fToRgb888 {
  fen_Int32 idx[4];
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    for (int k = 0; k < 3; ++k) d[k] = floatToByte(loadF(s + 4 * idx[k]) * 255.0f);
  }
#if defined(__AVX2__)
  // Byte 4p + c of a register of bytes is channel c of pixel p (eight
  // pixels). The shuffle packs the three channels of the four pixels of each
  // 128-bit half into its dwords 0-2; the permutes join the halves into the
  // 48 bytes of 16 pixels.
  __m256i pick = pickOf(idx);
  static __m256i pickOf(const fen_Int32 (&idx)[4]) {
    alignas(16) fen_Uint8 b[16];
    for (int j = 0; j < 16; ++j) b[j] = j < 12 ? fen_Uint8(4 * (j / 3) + idx[j % 3]) : 0x80;
    return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i *>(b)));
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    __m256i b[2];
    for (int h = 0; h < 2; ++h) {
      __m256 y[4];
      for (int k = 0; k < 4; ++k)
        y[k] = _mm256_mul_ps(_mm256_loadu_ps(reinterpret_cast<const float *>(s + 128 * h + 32 * k)),
                             _mm256_set1_ps(255.0f));
      b[h] = _mm256_shuffle_epi8(bytesOf32(y), pick);
    }
    const __m256i lo = _mm256_permutevar8x32_epi32(b[0], _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0));
    const __m256i hi = _mm256_permutevar8x32_epi32(b[1], _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1));
    _mm256_storeu_si256(reinterpret_cast<__m256i *>(d), _mm256_blend_epi32(lo, hi, 0xC0));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(d + 32), _mm256_castsi256_si128(hi));
  }
#else
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    // Byte 4p + c of the four registers is channel c of pixel p; two rounds
    // of unzipping gather channels 0, 2 and 1, 3.
    uint8x16_t b[4];
#if defined(__aarch64__)
    for (int k = 0; k < 4; ++k) {
      float32x4_t x[4];
      for (int p = 0; p < 4; ++p)
        x[p] = vmulq_f32(vreinterpretq_f32_u8(vld1q_u8(s + 64 * k + 16 * p)), vdupq_n_f32(255.0f));
      b[k] = bytesOf16(x);
    }
#else
    // x86 without AVX2: the compiler vectorises the rule, which beats
    // four-lane conversions through SIMDe.
    alignas(16) fen_Uint8 t[64];
    for (int j = 0; j < 64; ++j) t[j] = floatToByte(loadF(s + 4 * j) * 255.0f);
    for (int k = 0; k < 4; ++k) b[k] = vld1q_u8(t + 16 * k);
#endif
    const uint8x16x2_t lo = vuzpq_u8(b[0], b[1]), hi = vuzpq_u8(b[2], b[3]);
    const uint8x16x2_t even = vuzpq_u8(lo.val[0], hi.val[0]), odd = vuzpq_u8(lo.val[1], hi.val[1]);
    const uint8x16_t ch[4] = {even.val[0], odd.val[0], even.val[1], odd.val[1]};
    uint8x16x3_t o;
    for (int k = 0; k < 3; ++k) o.val[k] = ch[idx[k]];
    vst3q_u8(d, o);
  }
#endif
};
struct FloatToUint8 {
  float scale, offset;
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    const float x = loadF(s) * scale;
    *d = floatToByte(x + offset);
  }
#if defined(__aarch64__)
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    float32x4_t x[4];
    for (int k = 0; k < 4; ++k)
      x[k] = vaddq_f32(vmulq_f32(vreinterpretq_f32_u8(vld1q_u8(s + 16 * k)), vdupq_n_f32(scale)), vdupq_n_f32(offset));
    vst1q_u8(d, bytesOf16(x));
  }
#elif defined(__AVX2__)
  void block32(fen_Uint8 *d, const fen_Uint8 *s) const { affineBytes32(d, s, scale, offset); }
#else
  // x86 without AVX2: the compiler vectorises the rule over a row, which
  // beats four-lane conversions through SIMDe.
  void row(fen_Uint8 *d, const fen_Uint8 *s, int64_t n) const {
    for (int64_t i = 0; i < n; ++i) (*this)(d + i, s + 4 * i);
  }
#endif
};

template <class Rule>
fen_Result convert(fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok,
                   const fen_RectInt32 *rect, Rule rule) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  FEN_CHECK_COND(ret, validPair(dst, dst_ok, src, src_ok), FEN_ERROR_PARAM, L_end);
  r = rect != nullptr ? *rect : fen_RectInt32{0, 0, src->width, src->height};
  FEN_CHECK_COND(ret, rectInside(r, src->width, src->height), FEN_ERROR_PARAM, L_end);
  walk(dst, src, r, rule);
L_end:
  return ret;
}

// A 4x8-bit destination of another kind is refused before anything else.
template <class Rule>
fen_Result toUint8888(fen_Image *dst, const fen_Image *src, FormatTest src_ok, const fen_RectInt32 *rect,
                      Rule rule) {
  if (dst == nullptr || src == nullptr) return FEN_ERROR_PARAM;
  if (!fen_Image_isUint8888(dst->format)) return FEN_ERROR_UNSUPPORTED;
  return convert(dst, fen_Image_isUint8888, src, src_ok, rect, rule);
}

template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) { return f == kFormat; }
constexpr auto isRgb565 = isFormat<FEN_IMAGE_FORMAT_RGB565>;
constexpr auto isUint8 = isFormat<FEN_IMAGE_FORMAT_UINT8>;
fen_Int32 isRgba32f(fen_Int32 f) { return f >= FEN_IMAGE_FORMAT_RGBA32F && f <= FEN_IMAGE_FORMAT_ABGR32F; }


}  // namespace

extern "C" {

fen_Result fen_ImageRgb565_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isRgb888Layout, src, isRgb565, nullptr, Rgb565ToRgb888{});
}

fen_Result fen_ImageRgb565_toUint8888(fen_Image *dst, const fen_Image *src) {
  const RgbMap m = uint8888Of(dst != nullptr ? dst->format : 0);
  return toUint8888(dst, src, isRgb565, nullptr, Rgb565ToUint8888{m});
}

fen_Result fen_ImageRgb888_toRgb565_withRect(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) {
  return convert(dst, isRgb565, src, isRgb888Layout, rect, Rgb888ToRgb565{});
}
fen_Result fen_ImageRgb888_toRgb565(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toRgb565_withRect(dst, src, nullptr);
}

fen_Result fen_ImageUint8888_toRgb565(fen_Image *dst, const fen_Image *src) {
  const RgbMap m = uint8888Of(src != nullptr ? src->format : 0);
  return convert(dst, isRgb565, src, fen_Image_isUint8888, nullptr, Uint8888ToRgb565{m});
}

fen_Result fen_ImageUint8888_toRgb888(fen_Image *dst, const fen_Image *src) {
  const RgbMap m = uint8888Of(src != nullptr ? src->format : 0);
  return convert(dst, isRgb888Layout, src, fen_Image_isUint8888, nullptr, Uint8888ToRgb888{m});
}

fen_Result fen_ImageRgb888_toUint8888_withRect(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) {
  const RgbMap m = uint8888Of(dst != nullptr ? dst->format : 0);
  return toUint8888(dst, src, isRgb888Layout, rect, Rgb888ToUint8888{m});
}
fen_Result fen_ImageRgb888_toUint8888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toUint8888_withRect(dst, src, nullptr);
}

fen_Result fen_ImageRgb888_toRgb161616(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_RGB161616>, src, isRgb888Layout, nullptr, Rgb888ToRgb161616{});
}
fen_Result fen_ImageRgb161616_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isRgb888Layout, src, isFormat<FEN_IMAGE_FORMAT_RGB161616>, nullptr, Rgb161616ToRgb888{});
}

fen_Result fen_ImageRgb888_toRgb10bPackedXbgr(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR>, src, isRgb888Layout, nullptr, Rgb888ToXbgr{});
}
fen_Result fen_ImageRgb10bPackedXbgr_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isRgb888Layout, src, isFormat<FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR>, nullptr, XbgrToRgb888{});
}

fen_Result fen_ImageRgba32f_toRgb888(fen_Image *dst, const fen_Image *src) {
  fen_Int32 idx[4] = {0, 0, 0, 0};
  if (src != nullptr) fen_ImageRgba32f_getIndex(&idx[0], &idx[1], &idx[2], &idx[3], src->format);
  return convert(dst, isRgb888Layout, src, isRgba32f, nullptr, Rgba32fToRgb888{{idx[0], idx[1], idx[2], idx[3]}});
}

fen_Result fen_ImageFloat_toUint8(fen_Image *dst, const fen_Image *src, fen_Float32 scale, fen_Float32 offset) {
  return convert(dst, isUint8, src, isFormat<FEN_IMAGE_FORMAT_FLOAT>, nullptr, FloatToUint8{scale, offset});
}

fen_Result fen_ImageInt32_toUint8(fen_Image *dst, const fen_Image *src, fen_Int32 shift, fen_Int32 offset) {
  return convert(dst, isUint8, src, isFormat<FEN_IMAGE_FORMAT_INT32>, nullptr, Int32ToUint8{shift & 31, offset});
}

fen_Result fen_ImageUint16_toUint8(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isUint8, src, isFormat<FEN_IMAGE_FORMAT_UINT16>, nullptr, Uint16ToUint8{});
}
fen_Result fen_ImageUint8_toUint16(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_UINT16>, src, isUint8, nullptr, Uint8ToUint16{});
}

fen_Result fen_ImageUint8_toInt32(fen_Image *dst, const fen_Image *src, fen_Int32 shift, fen_Int32 offset) {
  const int sh = shift & 31;
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_INT32>, src, isUint8, nullptr,
                 Uint8ToInt32{sh, offset, int64_t{0x80000000u >> sh}});
}

}  // extern "C"
