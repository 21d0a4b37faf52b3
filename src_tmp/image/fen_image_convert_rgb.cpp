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

// Rule F: clamp (a NaN to 0), then round half to even.
inline fen_Uint8 floatToByte(float x, float upper, float scale) {
  const float c = x >= 0.0f && x <= upper ? x : x > upper ? upper : 0.0f;
  return fen_Uint8(roundEven(c * scale));
}

inline void put565(fen_Uint8 *d, int r, int g, int b) { store16(d, fen_Uint32((r >> 3) << 11 | (g >> 2) << 5 | (b >> 3))); }
inline void get565(const fen_Uint8 *s, int c[3]) {
  const fen_Uint32 w = load16(s);
  c[0] = int(w >> 11) << 3, c[1] = int((w >> 5) & 63) << 2, c[2] = int(w & 31) << 3;
}

// Bytes per pixel of each side and the rule that turns one source pixel into
// one destination pixel. A rule with a block16 member converts 16 pixels per
// vector step to the same bytes; the rest of a row goes pixel by pixel.
template <class Rule>
void walk(const fen_Image *dst, const fen_Image *src, const fen_RectInt32 &r, Rule rule) {
  const int db = fen_Image_getFormatLayout(dst->format)->plane[0].bytes;
  const int sb = fen_Image_getFormatLayout(src->format)->plane[0].bytes;
  for (int64_t y = r.top; y < r.bottom; ++y) {
    fen_Uint8 *d = rowOf<fen_Uint8>(dst, 0, y);
    const fen_Uint8 *s = rowOf<const fen_Uint8>(src, 0, y);
    int64_t x = r.left;
    if constexpr (requires { rule.block16(d, s); })
      for (; x + 16 <= r.right; x += 16) rule.block16(d + x * db, s + x * sb);
    for (; x < r.right; ++x) rule(d + x * db, s + x * sb);
  }
}

// The four vectorised packings between RGB888, the 4x8-bit orders and RGB565.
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
struct Rgb888ToRgb565 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const { put565(d, s[0], s[1], s[2]); }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint8x16x3_t a = vld3q_u8(s);
    auto pack = [](uint8x8_t r, uint8x8_t g, uint8x8_t b) {
      return vorrq_u16(vorrq_u16(vshlq_n_u16(vmovl_u8(vshr_n_u8(r, 3)), 11), vshlq_n_u16(vmovl_u8(vshr_n_u8(g, 2)), 5)),
                       vmovl_u8(vshr_n_u8(b, 3)));
    };
    vst1q_u8(d, vreinterpretq_u8_u16(pack(vget_low_u8(a.val[0]), vget_low_u8(a.val[1]), vget_low_u8(a.val[2]))));
    vst1q_u8(d + 16,
             vreinterpretq_u8_u16(pack(vget_high_u8(a.val[0]), vget_high_u8(a.val[1]), vget_high_u8(a.val[2]))));
  }
};
struct Rgb565ToRgb888 {
  void operator()(fen_Uint8 *d, const fen_Uint8 *s) const {
    int c[3];
    get565(s, c);
    d[0] = fen_Uint8(c[0]), d[1] = fen_Uint8(c[1]), d[2] = fen_Uint8(c[2]);
  }
  void block16(fen_Uint8 *d, const fen_Uint8 *s) const {
    const uint16x8_t lo = vreinterpretq_u16_u8(vld1q_u8(s)), hi = vreinterpretq_u16_u8(vld1q_u8(s + 16));
    auto r = [](uint16x8_t w) { return vmovn_u16(vshlq_n_u16(vshrq_n_u16(w, 11), 3)); };
    auto g = [](uint16x8_t w) { return vmovn_u16(vshlq_n_u16(vandq_u16(vshrq_n_u16(w, 5), vdupq_n_u16(63)), 2)); };
    auto b = [](uint16x8_t w) { return vmovn_u16(vshlq_n_u16(vandq_u16(w, vdupq_n_u16(31)), 3)); };
    uint8x16x3_t o;
    o.val[0] = vcombine_u8(r(lo), r(hi)), o.val[1] = vcombine_u8(g(lo), g(hi)), o.val[2] = vcombine_u8(b(lo), b(hi));
    vst3q_u8(d, o);
  }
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
  return toUint8888(dst, src, isRgb565, nullptr, [m](fen_Uint8 *d, const fen_Uint8 *s) {
    int c[3];
    get565(s, c);
    d[m.r] = fen_Uint8(c[0]), d[m.g] = fen_Uint8(c[1]), d[m.b] = fen_Uint8(c[2]), d[m.a] = 255;
  });
}

fen_Result fen_ImageRgb888_toRgb565_withRect(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) {
  return convert(dst, isRgb565, src, isRgb888Layout, rect, Rgb888ToRgb565{});
}
fen_Result fen_ImageRgb888_toRgb565(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toRgb565_withRect(dst, src, nullptr);
}

fen_Result fen_ImageUint8888_toRgb565(fen_Image *dst, const fen_Image *src) {
  const RgbMap m = uint8888Of(src != nullptr ? src->format : 0);
  return convert(dst, isRgb565, src, fen_Image_isUint8888, nullptr,
                 [m](fen_Uint8 *d, const fen_Uint8 *s) { put565(d, s[m.r], s[m.g], s[m.b]); });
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
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_RGB161616>, src, isRgb888Layout, nullptr,
                 [](fen_Uint8 *d, const fen_Uint8 *s) {
                   for (int k = 0; k < 3; ++k) store16(d + 2 * k, fen_Uint32(s[k]) << 8);
                 });
}
fen_Result fen_ImageRgb161616_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isRgb888Layout, src, isFormat<FEN_IMAGE_FORMAT_RGB161616>, nullptr,
                 [](fen_Uint8 *d, const fen_Uint8 *s) {
                   for (int k = 0; k < 3; ++k) d[k] = fen_Uint8(load16(s + 2 * k) >> 8);
                 });
}

fen_Result fen_ImageRgb888_toRgb10bPackedXbgr(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR>, src, isRgb888Layout, nullptr,
                 [](fen_Uint8 *d, const fen_Uint8 *s) {
                   store32(d, fen_Uint32(s[0]) << 24 | fen_Uint32(s[1]) << 14 | fen_Uint32(s[2]) << 4);
                 });
}
fen_Result fen_ImageRgb10bPackedXbgr_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isRgb888Layout, src, isFormat<FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR>, nullptr,
                 [](fen_Uint8 *d, const fen_Uint8 *s) {
                   const fen_Uint32 w = load32(s);
                   const fen_Uint32 f[3] = {(w >> 22) & 0x3FF, (w >> 12) & 0x3FF, (w >> 2) & 0x3FF};
                   for (int k = 0; k < 3; ++k) d[k] = fen_Uint8(f[k] < 1022 ? (f[k] + 2) >> 2 : 255);
                 });
}

fen_Result fen_ImageRgba32f_toRgb888(fen_Image *dst, const fen_Image *src) {
  fen_Int32 idx[4] = {0, 0, 0, 0};
  if (src != nullptr) fen_ImageRgba32f_getIndex(&idx[0], &idx[1], &idx[2], &idx[3], src->format);
  return convert(dst, isRgb888Layout, src, isRgba32f, nullptr, [idx](fen_Uint8 *d, const fen_Uint8 *s) {
    for (int k = 0; k < 3; ++k) d[k] = floatToByte(loadF(s + 4 * idx[k]), 1.0f, 255.0f);
  });
}

fen_Result fen_ImageFloat_toUint8(fen_Image *dst, const fen_Image *src, fen_Float32 scale, fen_Float32 offset) {
  return convert(dst, isUint8, src, isFormat<FEN_IMAGE_FORMAT_FLOAT>, nullptr,
                 [scale, offset](fen_Uint8 *d, const fen_Uint8 *s) {
                   const float x = loadF(s) * scale;
                   *d = floatToByte(x + offset, 255.0f, 1.0f);
                 });
}

fen_Result fen_ImageInt32_toUint8(fen_Image *dst, const fen_Image *src, fen_Int32 shift, fen_Int32 offset) {
  const int sh = shift & 31;
  return convert(dst, isUint8, src, isFormat<FEN_IMAGE_FORMAT_INT32>, nullptr,
                 [sh, offset](fen_Uint8 *d, const fen_Uint8 *s) {
                   const int64_t v = int64_t{fen_Int32(load32(s)) >> sh} + offset;
                   *d = fen_Uint8(v < 0 ? 0 : v > 255 ? 255 : v);
                 });
}

fen_Result fen_ImageUint16_toUint8(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isUint8, src, isFormat<FEN_IMAGE_FORMAT_UINT16>, nullptr,
                 [](fen_Uint8 *d, const fen_Uint8 *s) { *d = fen_Uint8(load16(s) >> 8); });
}
fen_Result fen_ImageUint8_toUint16(fen_Image *dst, const fen_Image *src) {
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_UINT16>, src, isUint8, nullptr,
                 [](fen_Uint8 *d, const fen_Uint8 *s) { store16(d, fen_Uint32(*s) << 8); });
}

fen_Result fen_ImageUint8_toInt32(fen_Image *dst, const fen_Image *src, fen_Int32 shift, fen_Int32 offset) {
  const int sh = shift & 31;
  const int64_t d_lim = int64_t{0x80000000u >> sh};
  return convert(dst, isFormat<FEN_IMAGE_FORMAT_INT32>, src, isUint8, nullptr,
                 [sh, offset, d_lim](fen_Uint8 *d, const fen_Uint8 *s) {
                   int64_t t = int64_t{*s} + offset;
                   t = t < -d_lim ? -d_lim : t > d_lim - 1 ? d_lim - 1 : t;
                   store32(d, fen_Uint32(t) << sh);
                 });
}

}  // extern "C"
