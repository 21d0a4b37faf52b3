// RGB family to the 8-bit YUV layouts (full-range BT.601).
#include "fen_check.h"
#include "fen_neon.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

// Source readers: the three 8-bit channels of pixel (x, y).
struct BytePixels {
  const fen_Image *img;
  RgbMap m;
  void get(int64_t x, int64_t y, int c[3]) const {
    const fen_Uint8 *p = rowOf<const fen_Uint8>(img, 0, y) + x * m.bpp;
    c[0] = p[m.r], c[1] = p[m.g], c[2] = p[m.b];
  }
};
// RGB565 widened by shifts alone: white becomes (248, 252, 248).
struct Rgb565Pixels {
  const fen_Image *img;
  void get(int64_t x, int64_t y, int c[3]) const {
    const fen_Uint32 w = load16(rowOf<const fen_Uint8>(img, 0, y) + 2 * x);
    c[0] = int(w >> 11) << 3, c[1] = int((w >> 5) & 63) << 2, c[2] = int(w & 31) << 3;
  }
};

enum class Chroma { Pair, EvenRowPair, PerPixel };

// The 15-bit matrix over a rectangle. Pairs start at the rectangle's left
// (even for every 4:2:2 caller); a last single pixel forms its pair with
// itself, which is the single-pixel formula exactly. Of an interleaved row of
// odd width the padding Y of the last group repeats the last pixel's Y.
template <class Src>
void forward15(const Src &src, const YuvMap &m, const fen_RectInt32 &r, Chroma chroma, fen_Int32 width) {
  int c0[3], c1[3];
  for (int64_t y = r.top; y < r.bottom; ++y) {
    if (chroma == Chroma::PerPixel) {
      for (int64_t x = r.left; x < r.right; ++x) {
        src.get(x, y, c0);
        *m.y.at(x, y) = fen_Uint8(y15(c0[0], c0[1], c0[2]));
        *m.u.at(x, y) = fen_Uint8(u15(c0[0], c0[1], c0[2], 15));
        *m.v.at(x, y) = fen_Uint8(v15(c0[0], c0[1], c0[2], 15));
      }
      continue;
    }
    const bool with_chroma = chroma == Chroma::Pair || (y & 1) == 0;
    for (int64_t x = r.left; x < r.right; x += 2) {
      const bool pair = x + 1 < r.right;
      src.get(x, y, c0);
      if (pair) src.get(x + 1, y, c1);
      else c1[0] = c0[0], c1[1] = c0[1], c1[2] = c0[2];
      *m.y.at(x, y) = fen_Uint8(y15(c0[0], c0[1], c0[2]));
      if (pair || (m.y.x_shift == 1 && x + 1 == width)) *m.y.at(x + 1, y) = fen_Uint8(y15(c1[0], c1[1], c1[2]));
      if (with_chroma) {
        *m.u.at(x, y) = fen_Uint8(u15(c0[0] + c1[0], c0[1] + c1[1], c0[2] + c1[2], 16));
        *m.v.at(x, y) = fen_Uint8(v15(c0[0] + c1[0], c0[1] + c1[1], c0[2] + c1[2], 16));
      }
    }
  }
}

// ---- RGB888 to 4:2:0 with the 8-bit matrix ----

// Chroma destination of the 4:2:0 targets and the averages of a block of n
// pixels (n 1, 2 or 4) from their channel sums.
template <bool kSemi, bool kVFirst>
struct Chroma420 : Chroma420Planes<kSemi, kVFirst> {
  using Chroma420Planes<kSemi, kVFirst>::Chroma420Planes;
  void put(int64_t x, int64_t y, const int s[3], int n) const {
    const int half = n >> 1;
    const int shift = n == 4 ? 2 : n == 2 ? 1 : 0;
    const int r = (s[0] + half) >> shift, g = (s[1] + half) >> shift, b = (s[2] + half) >> shift;
    *this->uAt(x, y) = fen_Uint8(u8(r, g, b));
    *this->vAt(x, y) = fen_Uint8(v8(r, g, b));
  }
};

// 16 columns of two rows: luma of 32 pixels and 8 chroma samples. The
// channel order is fixed per instance so that the lanes stay in registers.
template <bool kSemi, bool kVFirst, bool kBgr>
inline void block420(const fen_Uint8 *s0, const fen_Uint8 *s1, fen_Uint8 *y0, fen_Uint8 *y1,
                     const Chroma420<kSemi, kVFirst> &c, int64_t x, int64_t y) {
  constexpr int kR = kBgr ? 2 : 0, kB = kBgr ? 0 : 2;
  const uint8x16x3_t a0 = vld3q_u8(s0);
  const uint8x16x3_t a1 = vld3q_u8(s1);
  auto luma = [](uint8x16_t r, uint8x16_t g, uint8x16_t b) {
    uint16x8_t lo = vmull_u8(vget_low_u8(r), vdup_n_u8(77));
    lo = vmlal_u8(lo, vget_low_u8(g), vdup_n_u8(150));
    lo = vmlal_u8(lo, vget_low_u8(b), vdup_n_u8(29));
    uint16x8_t hi = vmull_u8(vget_high_u8(r), vdup_n_u8(77));
    hi = vmlal_u8(hi, vget_high_u8(g), vdup_n_u8(150));
    hi = vmlal_u8(hi, vget_high_u8(b), vdup_n_u8(29));
    return vcombine_u8(vrshrn_n_u16(lo, 8), vrshrn_n_u16(hi, 8));
  };
  vst1q_u8(y0, luma(a0.val[kR], a0.val[1], a0.val[kB]));
  vst1q_u8(y1, luma(a1.val[kR], a1.val[1], a1.val[kB]));
  auto avg = [&](int i) { return vrshrn_n_u16(vaddq_u16(vpaddlq_u8(a0.val[i]), vpaddlq_u8(a1.val[i])), 2); };
  const uint8x8_t r = avg(kR), g = avg(1), b = avg(kB);
  uint16x8_t tu = vmlal_u8(vdupq_n_u16(32768), b, vdup_n_u8(128));
  tu = vqsubq_u16(tu, vmull_u8(r, vdup_n_u8(43)));
  tu = vqsubq_u16(tu, vmull_u8(g, vdup_n_u8(85)));
  uint16x8_t tv = vmlal_u8(vdupq_n_u16(32768), r, vdup_n_u8(128));
  tv = vqsubq_u16(tv, vmull_u8(g, vdup_n_u8(107)));
  tv = vqsubq_u16(tv, vmull_u8(b, vdup_n_u8(21)));
  const uint8x8_t u = vqrshrn_n_u16(tu, 8), v = vqrshrn_n_u16(tv, 8);
  fen_Uint8 *pu = c.uAt(x, y), *pv = c.vAt(x, y);
  if (kSemi) {
    uint8x8x2_t pair;
    pair.val[0] = kVFirst ? v : u;
    pair.val[1] = kVFirst ? u : v;
    vst2_u8(kVFirst ? pv : pu, pair);
  } else {
    vst1_u8(pu, u);
    vst1_u8(pv, v);
  }
}

template <bool kSemi, bool kVFirst, bool kBgr>
void rgbTo420(const fen_Image *dst, const fen_Image *src, const RgbMap &m, const fen_RectInt32 &r) {
  const Chroma420<kSemi, kVFirst> c(dst);
  const BytePixels in{src, m};
  int p0[3], p1[3], p2[3], p3[3], s[3];
  const int64_t even_right = r.right & ~1;
  int64_t y = r.top;
  for (; y + 1 < r.bottom; y += 2) {
    const fen_Uint8 *s0 = rowOf<const fen_Uint8>(src, 0, y);
    const fen_Uint8 *s1 = rowOf<const fen_Uint8>(src, 0, y + 1);
    fen_Uint8 *y0 = rowOf<fen_Uint8>(dst, 0, y);
    fen_Uint8 *y1 = rowOf<fen_Uint8>(dst, 0, y + 1);
    int64_t x = r.left;
    for (; x + 16 <= r.right; x += 16) block420<kSemi, kVFirst, kBgr>(s0 + 3 * x, s1 + 3 * x, y0 + x, y1 + x, c, x, y);
    for (; x < even_right; x += 2) {
      in.get(x, y, p0), in.get(x + 1, y, p1), in.get(x, y + 1, p2), in.get(x + 1, y + 1, p3);
      y0[x] = fen_Uint8(y8(p0[0], p0[1], p0[2])), y0[x + 1] = fen_Uint8(y8(p1[0], p1[1], p1[2]));
      y1[x] = fen_Uint8(y8(p2[0], p2[1], p2[2])), y1[x + 1] = fen_Uint8(y8(p3[0], p3[1], p3[2]));
      for (int k = 0; k < 3; ++k) s[k] = p0[k] + p1[k] + p2[k] + p3[k];
      c.put(x, y, s, 4);
    }
    if (x < r.right) {
      in.get(x, y, p0), in.get(x, y + 1, p2);
      y0[x] = fen_Uint8(y8(p0[0], p0[1], p0[2]));
      y1[x] = fen_Uint8(y8(p2[0], p2[1], p2[2]));
      for (int k = 0; k < 3; ++k) s[k] = p0[k] + p2[k];
      c.put(x, y, s, 2);
    }
  }
  if (y < r.bottom) {
    fen_Uint8 *y0 = rowOf<fen_Uint8>(dst, 0, y);
    for (int64_t x = r.left; x < r.right; x += 2) {
      const bool pair = x + 1 < r.right;
      in.get(x, y, p0);
      y0[x] = fen_Uint8(y8(p0[0], p0[1], p0[2]));
      for (int k = 0; k < 3; ++k) s[k] = p0[k];
      if (pair) {
        in.get(x + 1, y, p1);
        y0[x + 1] = fen_Uint8(y8(p1[0], p1[1], p1[2]));
        for (int k = 0; k < 3; ++k) s[k] += p1[k];
      }
      c.put(x, y, s, pair ? 2 : 1);
    }
  }
}

// ---- Members ----

fen_Int32 isAny(fen_Int32) { return FEN_TRUE; }
fen_Int32 isYuv422Planar(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV422_PLANAR; }
fen_Int32 isYuv422Semi(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR; }
fen_Int32 isYvu422Semi(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR; }
fen_Int32 isYuv420Planar(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV420_PLANAR; }
fen_Int32 isYuv420Semi(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR; }
fen_Int32 isYvu420Semi(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR; }
fen_Int32 isYuv444Planar(fen_Int32 f) { return f == FEN_IMAGE_FORMAT_YUV444_PLANAR; }

// The destination kind check that comes before everything else.
fen_Result kindCheck(const fen_Image *dst, FormatTest kind) {
  if (dst == nullptr) return FEN_ERROR_PARAM;
  return kind == isAny || kind(dst->format) ? FEN_OK : FEN_ERROR_UNSUPPORTED;
}

enum class RectRule { AsGiven, Round422, Round420 };

// Checks and rounds the rectangle. The caller's record is written only once
// every check has passed.
fen_Result prepare(const fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok,
                   fen_RectInt32 *rect, RectRule rule, fen_RectInt32 *out) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  FEN_CHECK_COND(ret, validPair(dst, dst_ok, src, src_ok), FEN_ERROR_PARAM, L_end);
  r = rect != nullptr ? *rect : fen_RectInt32{0, 0, src->width, src->height};
  if (rule == RectRule::Round420) roundRect420(&r, dst->width, dst->height);
  if (rule != RectRule::AsGiven) {
    r.left &= ~1;
    if (r.right != dst->width) r.right &= ~1;
  }
  FEN_CHECK_COND(ret, rectInside(r, src->width, src->height), FEN_ERROR_PARAM, L_end);
  if (rect != nullptr && rule != RectRule::AsGiven) *rect = r;
  *out = r;
L_end:
  return ret;
}

template <class Src>
fen_Result convert15(fen_Image *dst, FormatTest kind, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok,
                     fen_RectInt32 *rect, RectRule rule, Chroma chroma, const Src &reader) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  YuvMap m;
  FEN_CHECK(ret, kindCheck(dst, kind), L_end);
  FEN_CHECK(ret, prepare(dst, dst_ok, src, src_ok, rect, rule, &r), L_end);
  yuvMapOf(dst, &m);
  if (chroma == Chroma::Pair) r.left &= ~1;  // pairs share the group of the even pixel
  forward15(reader, m, r, chroma, dst->width);
L_end:
  return ret;
}

fen_Result rgb888To15(fen_Image *dst, FormatTest kind, FormatTest dst_ok, const fen_Image *src, fen_RectInt32 *rect,
                      RectRule rule, Chroma chroma, bool by_source_order) {
  if (src == nullptr) return FEN_ERROR_PARAM;
  const BytePixels in{src, by_source_order ? rgb888Of(src) : rgb888Order()};
  return convert15(dst, kind, dst_ok, src, isRgb888Layout, rect, rule, chroma, in);
}

fen_Result uint8888To15(fen_Image *dst, FormatTest kind, FormatTest dst_ok, const fen_Image *src,
                        const fen_RectInt32 *rect, Chroma chroma) {
  if (src == nullptr) return FEN_ERROR_PARAM;
  fen_RectInt32 r = rect != nullptr ? *rect : fen_RectInt32{0, 0, src->width, src->height};
  const BytePixels in{src, uint8888Of(src->format)};
  return convert15(dst, kind, dst_ok, src, fen_Image_isUint8888, &r, RectRule::AsGiven, chroma, in);
}

template <bool kSemi, bool kVFirst>
fen_Result rgb888To420(fen_Image *dst, FormatTest dst_ok, const fen_Image *src, fen_RectInt32 *rect,
                       bool by_source_order) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  FEN_CHECK(ret, prepare(dst, dst_ok, src, isRgb888Layout, rect, RectRule::Round420, &r), L_end);
  {
    const RgbMap m = by_source_order ? rgb888Of(src) : rgb888Order();
    if (m.r == 2) rgbTo420<kSemi, kVFirst, true>(dst, src, m, r);
    else rgbTo420<kSemi, kVFirst, false>(dst, src, m, r);
  }
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_ImageRgb888_toYuv422Interleaved_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return rgb888To15(dst, fen_Image_isYuv422Interleaved, isAny, src, rect, RectRule::AsGiven, Chroma::Pair, true);
}
fen_Result fen_ImageRgb888_toYuv422Interleaved(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toYuv422Interleaved_withRect(dst, src, nullptr);
}
fen_Result fen_ImageRgb888_toYuv422Planar_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return rgb888To15(dst, isAny, isYuv422Planar, src, rect, RectRule::Round422, Chroma::Pair, false);
}
fen_Result fen_ImageRgb888_toYuv422Planar(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toYuv422Planar_withRect(dst, src, nullptr);
}
fen_Result fen_ImageRgb888_toYuv422Semiplanar_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return rgb888To15(dst, isAny, isYuv422Semi, src, rect, RectRule::Round422, Chroma::Pair, false);
}
fen_Result fen_ImageRgb888_toYuv422Semiplanar(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toYuv422Semiplanar_withRect(dst, src, nullptr);
}
fen_Result fen_ImageRgb888_toYvu422Semiplanar_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return rgb888To15(dst, isAny, isYvu422Semi, src, rect, RectRule::Round422, Chroma::Pair, false);
}
fen_Result fen_ImageRgb888_toYvu422Semiplanar(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toYvu422Semiplanar_withRect(dst, src, nullptr);
}
fen_Result fen_ImageRgb888_toYuv420Planar_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return rgb888To420<false, false>(dst, isYuv420Planar, src, rect, false);
}
fen_Result fen_ImageRgb888_toYuv420Planar(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toYuv420Planar_withRect(dst, src, nullptr);
}
fen_Result fen_ImageRgb888_toYuv420Semiplanar_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return rgb888To420<true, false>(dst, isYuv420Semi, src, rect, false);
}
fen_Result fen_ImageRgb888_toYuv420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toYuv420Semiplanar_withRect(dst, src, nullptr);
}
fen_Result fen_ImageRgb888_toYvu420Semiplanar_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return rgb888To420<true, true>(dst, isYvu420Semi, src, rect, true);
}
fen_Result fen_ImageRgb888_toYvu420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return fen_ImageRgb888_toYvu420Semiplanar_withRect(dst, src, nullptr);
}
fen_Result fen_ImageRgb888_toYuv444Interleaved(fen_Image *dst, const fen_Image *src) {
  return rgb888To15(dst, fen_Image_isYuv444Interleaved, isAny, src, nullptr, RectRule::AsGiven, Chroma::PerPixel,
                    true);
}
fen_Result fen_ImageRgb888_toYuv444Planar(fen_Image *dst, const fen_Image *src) {
  return rgb888To15(dst, isAny, isYuv444Planar, src, nullptr, RectRule::AsGiven, Chroma::PerPixel, false);
}

fen_Result fen_ImageRgb565_toYuv422Interleaved(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  auto is565 = [](fen_Int32 f) -> fen_Int32 { return f == FEN_IMAGE_FORMAT_RGB565; };
  FEN_CHECK(ret, kindCheck(dst, fen_Image_isYuv422Interleaved), L_end);
  FEN_CHECK_COND(ret, src != nullptr, FEN_ERROR_PARAM, L_end);
  // A whole image of odd width: the pairs of the even part, then each row's
  // last group once more (a one-pixel row pairs its pixel with itself).
  r = rect != nullptr ? *rect : fen_RectInt32{0, 0, src->width > 1 ? src->width & ~1 : src->width, src->height};
  FEN_CHECK(ret, convert15(dst, isAny, isAny, src, is565, &r, RectRule::AsGiven, Chroma::Pair, Rgb565Pixels{src}),
            L_end);
  if (rect == nullptr && (src->width & 1) != 0 && src->width > 1) {
    const int64_t last = (src->width >> 1) * 4;
    for (int64_t y = 0; y < src->height; ++y) {
      fen_Uint8 *row = rowOf<fen_Uint8>(dst, 0, y);
      memcpy(row + last, row + last - 4, 4);
    }
  }
L_end:
  return ret;
}

fen_Result fen_ImageUint8888_toYuv422Interleaved(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) {
  return uint8888To15(dst, fen_Image_isYuv422Interleaved, isAny, src, rect, Chroma::Pair);
}
fen_Result fen_ImageUint8888_toYuv422Planar(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, isAny, isYuv422Planar, src, nullptr, Chroma::Pair);
}
fen_Result fen_ImageUint8888_toYuv422Semiplanar(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, isAny, isYuv422Semi, src, nullptr, Chroma::Pair);
}
fen_Result fen_ImageUint8888_toYvu422Semiplanar(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, isAny, isYvu422Semi, src, nullptr, Chroma::Pair);
}
fen_Result fen_ImageUint8888_toYuv420Planar(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, isAny, isYuv420Planar, src, nullptr, Chroma::EvenRowPair);
}
fen_Result fen_ImageUint8888_toYuv420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, isAny, isYuv420Semi, src, nullptr, Chroma::EvenRowPair);
}
fen_Result fen_ImageUint8888_toYvu420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, isAny, isYvu420Semi, src, nullptr, Chroma::EvenRowPair);
}
fen_Result fen_ImageUint8888_toYuv444Interleaved(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, fen_Image_isYuv444Interleaved, isAny, src, nullptr, Chroma::PerPixel);
}
fen_Result fen_ImageUint8888_toYuv444Planar(fen_Image *dst, const fen_Image *src) {
  return uint8888To15(dst, isAny, isYuv444Planar, src, nullptr, Chroma::PerPixel);
}

}  // extern "C"
