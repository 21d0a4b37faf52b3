// 8-bit YUV layouts to RGB888 and the 4x8-bit orders (full-range BT.601).
#include "fen_check.h"
#include "fen_neon.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

// ---- 4:2:0 sources, 7-bit matrix ----

// Chroma of a 4:2:0 source and the inverse terms of a pixel's sample.
template <bool kSemi, bool kVFirst>
struct Chroma420In : Chroma420Planes<kSemi, kVFirst> {
  using Chroma420Planes<kSemi, kVFirst>::Chroma420Planes;
  ChromaTerms terms(int64_t x, int64_t y) const { return terms7(*this->uAt(x, y), *this->vAt(x, y)); }
};

// One output row of 16 pixels from 16 luma bytes and the duplicated terms.
// The three-byte orders are fixed per instance so that the lanes stay in
// registers; the 4x8-bit orders are placed by the map.
template <int kBpp, bool kBgr>
inline void storeRow(fen_Uint8 *out, uint8x16_t y, const int16x8x2_t &tr, const int16x8x2_t &tg,
                     const int16x8x2_t &tb, const RgbMap &m) {
  const int16x8_t ylo = vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(y)));
  const int16x8_t yhi = vreinterpretq_s16_u16(vmovl_u8(vget_high_u8(y)));
  auto channel = [&](const int16x8x2_t &t) {
    return vcombine_u8(vqmovun_s16(vaddq_s16(ylo, t.val[0])), vqmovun_s16(vaddq_s16(yhi, t.val[1])));
  };
  if (kBpp == 3) {
    uint8x16x3_t o;
    o.val[kBgr ? 2 : 0] = channel(tr), o.val[1] = channel(tg), o.val[kBgr ? 0 : 2] = channel(tb);
    vst3q_u8(out, o);
  } else {
    uint8x16x4_t o;
    o.val[m.r] = channel(tr), o.val[m.g] = channel(tg), o.val[m.b] = channel(tb);
    o.val[m.a] = vdupq_n_u8(255);
    vst4q_u8(out, o);
  }
}

// 16 columns of two rows sharing 8 chroma samples.
template <int kBpp, bool kSemi, bool kVFirst, bool kBgr>
inline void block420(const fen_Uint8 *y0, const fen_Uint8 *y1, const Chroma420In<kSemi, kVFirst> &c, int64_t x,
                     int64_t y, fen_Uint8 *o0, fen_Uint8 *o1, const RgbMap &m) {
  const fen_Uint8 *pu = c.uAt(x, y), *pv = c.vAt(x, y);
  uint8x8_t u, v;
  if (kSemi) {
    const uint8x8x2_t pair = vld2_u8(kVFirst ? pv : pu);
    u = kVFirst ? pair.val[1] : pair.val[0];
    v = kVFirst ? pair.val[0] : pair.val[1];
  } else {
    u = vld1_u8(pu), v = vld1_u8(pv);
  }
  const int16x8_t up = vreinterpretq_s16_u16(vsubl_u8(u, vdup_n_u8(128)));
  const int16x8_t vp = vreinterpretq_s16_u16(vsubl_u8(v, vdup_n_u8(128)));
  const int16x8_t tr = vrshrq_n_s16(vmulq_n_s16(vp, 179), 7);
  const int16x8_t tg = vrshrq_n_s16(vmlaq_n_s16(vmulq_n_s16(up, -44), vp, -91), 7);
  const int16x8_t tb = vrshrq_n_s16(vmulq_n_s16(up, 227), 7);
  const int16x8x2_t dr = vzipq_s16(tr, tr), dg = vzipq_s16(tg, tg), db = vzipq_s16(tb, tb);
  storeRow<kBpp, kBgr>(o0, vld1q_u8(y0), dr, dg, db, m);
  storeRow<kBpp, kBgr>(o1, vld1q_u8(y1), dr, dg, db, m);
}

template <int kBpp, bool kSemi, bool kVFirst, bool kBgr>
void yuv420ToRgb(const fen_Image *dst, const fen_Image *src, const RgbMap &m, const fen_RectInt32 &r) {
  const Chroma420In<kSemi, kVFirst> c(src);
  int64_t y = r.top;
  auto pixels = [&](int64_t row, int64_t from) {
    const fen_Uint8 *ys = rowOf<const fen_Uint8>(src, 0, row);
    fen_Uint8 *out = rowOf<fen_Uint8>(dst, 0, row);
    for (int64_t x = from; x < r.right; ++x) putRgb(out + x * kBpp, m, ys[x], c.terms(x, row));
  };
  for (; y + 1 < r.bottom; y += 2) {
    const fen_Uint8 *y0 = rowOf<const fen_Uint8>(src, 0, y);
    const fen_Uint8 *y1 = rowOf<const fen_Uint8>(src, 0, y + 1);
    fen_Uint8 *o0 = rowOf<fen_Uint8>(dst, 0, y);
    fen_Uint8 *o1 = rowOf<fen_Uint8>(dst, 0, y + 1);
    int64_t x = r.left;
    for (; x + 16 <= r.right; x += 16) block420<kBpp, kSemi, kVFirst, kBgr>(y0 + x, y1 + x, c, x, y, o0 + x * kBpp, o1 + x * kBpp, m);
    pixels(y, x);
    pixels(y + 1, x);
  }
  if (y < r.bottom) pixels(y, r.left);
}

// ---- 4:2:2 and 4:4:4 sources, 15-bit matrix ----

// 16 pixels of a 4:2:2 planar or semiplanar row into RGB888: the chroma
// terms of 8 samples in 32-bit lanes, each used by two pixels.
template <bool kSemi, bool kVFirst>
inline void block422(const fen_Uint8 *y, const fen_Uint8 *pu, const fen_Uint8 *pv, fen_Uint8 *out) {
  uint8x8_t u, v;
  if (kSemi) {
    const uint8x8x2_t pair = vld2_u8(kVFirst ? pv : pu);
    u = pair.val[kVFirst ? 1 : 0], v = pair.val[kVFirst ? 0 : 1];
  } else {
    u = vld1_u8(pu), v = vld1_u8(pv);
  }
  const int16x8_t up = vreinterpretq_s16_u16(vsubl_u8(u, vdup_n_u8(128)));
  const int16x8_t vp = vreinterpretq_s16_u16(vsubl_u8(v, vdup_n_u8(128)));
  auto term = [](int16x8_t a, int32_t ka, int16x8_t b, int32_t kb) {
    int32x4_t lo = vmulq_n_s32(vmovl_s16(vget_low_s16(a)), ka);
    int32x4_t hi = vmulq_n_s32(vmovl_s16(vget_high_s16(a)), ka);
    lo = vmlaq_n_s32(lo, vmovl_s16(vget_low_s16(b)), kb);
    hi = vmlaq_n_s32(hi, vmovl_s16(vget_high_s16(b)), kb);
    return vcombine_s16(vmovn_s32(vshrq_n_s32(lo, 15)), vmovn_s32(vshrq_n_s32(hi, 15)));
  };
  const int16x8_t tr = term(vp, 45941, up, 0);
  const int16x8_t tg = vnegq_s16(term(up, 11272, vp, 23396));
  const int16x8_t tb = term(up, 58065, vp, 0);
  const RgbMap m = rgb888Order();
  storeRow<3, false>(out, vld1q_u8(y), vzipq_s16(tr, tr), vzipq_s16(tg, tg), vzipq_s16(tb, tb), m);
}

// Every pixel of every row; with skip_odd_last an odd last column is left as
// it was (the members that convert whole pairs only). The planar and
// semiplanar 4:2:2 sources into RGB888 take 16 pixels per vector step.
template <bool kVector, bool kSemi, bool kVFirst>
void yuvToRgb15(const fen_Image *dst, const fen_Image *src, const RgbMap &m, bool skip_odd_last) {
  YuvMap in;
  yuvMapOf(src, &in);
  const int64_t width = skip_odd_last ? src->width & ~1 : src->width;
  for (int64_t y = 0; y < src->height; ++y) {
    fen_Uint8 *out = rowOf<fen_Uint8>(dst, 0, y);
    int64_t x = 0;
    if (kVector)
      for (; x + 16 <= width; x += 16) block422<kSemi, kVFirst>(in.y.at(x, y), in.u.at(x, y), in.v.at(x, y), out + 3 * x);
    for (; x < width; ++x) putRgb(out + x * m.bpp, m, *in.y.at(x, y), terms15(*in.u.at(x, y), *in.v.at(x, y)));
  }
}

// ---- Members ----

fen_Int32 isRgb888Layout4(fen_Int32 f) { return isRgb888Layout(f); }
template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) { return f == kFormat; }

template <int kBpp, bool kSemi, bool kVFirst>
fen_Result convert420(fen_Image *dst, const fen_Image *src, FormatTest src_ok, fen_RectInt32 *rect,
                      bool by_destination_order) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  RgbMap m = rgb888Order();
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  if (kBpp == 4) FEN_CHECK_COND(ret, fen_Image_isUint8888(dst->format), FEN_ERROR_UNSUPPORTED, L_end);
  FEN_CHECK_COND(ret, validPair(dst, kBpp == 4 ? fen_Image_isUint8888 : isRgb888Layout4, src, src_ok),
                 FEN_ERROR_PARAM, L_end);
  r = rect != nullptr ? *rect : fen_RectInt32{0, 0, src->width, src->height};
  roundRect420(&r, dst->width, dst->height);
  FEN_CHECK_COND(ret, rectInside(r, src->width, src->height), FEN_ERROR_PARAM, L_end);
  if (rect != nullptr) *rect = r;
  if (kBpp == 4) m = uint8888Of(dst->format);
  else if (by_destination_order) m = rgb888Of(dst);
  if (kBpp == 3 && m.r == 2) yuv420ToRgb<kBpp, kSemi, kVFirst, true>(dst, src, m, r);
  else yuv420ToRgb<kBpp, kSemi, kVFirst, false>(dst, src, m, r);
L_end:
  return ret;
}

fen_Result convert15(fen_Image *dst, const fen_Image *src, FormatTest src_ok, bool to_uint8888, bool skip_odd_last) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  if (to_uint8888) FEN_CHECK_COND(ret, fen_Image_isUint8888(dst->format), FEN_ERROR_UNSUPPORTED, L_end);
  if (src_ok == fen_Image_isYuv422Interleaved)
    FEN_CHECK_COND(ret, fen_Image_isYuv422Interleaved(src->format), FEN_ERROR_UNSUPPORTED, L_end);
  FEN_CHECK_COND(ret, validPair(dst, to_uint8888 ? fen_Image_isUint8888 : isRgb888Layout4, src, src_ok),
                 FEN_ERROR_PARAM, L_end);
  if (to_uint8888) {
    yuvToRgb15<false, false, false>(dst, src, uint8888Of(dst->format), skip_odd_last);
  } else {
    const RgbMap m = rgb888Order();
    switch (src->format) {
      case FEN_IMAGE_FORMAT_YUV422_PLANAR: yuvToRgb15<true, false, false>(dst, src, m, skip_odd_last); break;
      case FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR: yuvToRgb15<true, true, false>(dst, src, m, skip_odd_last); break;
      case FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR: yuvToRgb15<true, true, true>(dst, src, m, skip_odd_last); break;
      default: yuvToRgb15<false, false, false>(dst, src, m, skip_odd_last); break;
    }
  }
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_ImageYuv420Planar_toRgb888_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return convert420<3, false, false>(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV420_PLANAR>, rect, false);
}
fen_Result fen_ImageYuv420Planar_toRgb888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageYuv420Planar_toRgb888_withRect(dst, src, nullptr);
}
fen_Result fen_ImageYuv420Planar_toUint8888(fen_Image *dst, const fen_Image *src) {
  return convert420<4, false, false>(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV420_PLANAR>, nullptr, false);
}
fen_Result fen_ImageYuv420Semiplanar_toRgb888_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return convert420<3, true, false>(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>, rect, false);
}
fen_Result fen_ImageYuv420Semiplanar_toRgb888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageYuv420Semiplanar_toRgb888_withRect(dst, src, nullptr);
}
fen_Result fen_ImageYuv420Semiplanar_toUint8888_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return convert420<4, true, false>(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>, rect, false);
}
fen_Result fen_ImageYuv420Semiplanar_toUint8888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageYuv420Semiplanar_toUint8888_withRect(dst, src, nullptr);
}
fen_Result fen_ImageYvu420Semiplanar_toRgb888_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return convert420<3, true, true>(dst, src, isFormat<FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR>, rect, true);
}
fen_Result fen_ImageYvu420Semiplanar_toRgb888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageYvu420Semiplanar_toRgb888_withRect(dst, src, nullptr);
}
fen_Result fen_ImageYvu420Semiplanar_toUint8888_withRect(fen_Image *dst, const fen_Image *src, fen_RectInt32 *rect) {
  return convert420<4, true, true>(dst, src, isFormat<FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR>, rect, false);
}
fen_Result fen_ImageYvu420Semiplanar_toUint8888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageYvu420Semiplanar_toUint8888_withRect(dst, src, nullptr);
}

fen_Result fen_ImageYuv422Interleaved_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, fen_Image_isYuv422Interleaved, false, false);
}
fen_Result fen_ImageYuv422Interleaved_toUint8888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, fen_Image_isYuv422Interleaved, true, false);
}
fen_Result fen_ImageYuv422Planar_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>, false, false);
}
fen_Result fen_ImageYuv422Planar_toUint8888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>, true, true);
}
fen_Result fen_ImageYuv422Semiplanar_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR>, false, false);
}
fen_Result fen_ImageYuv422Semiplanar_toUint8888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR>, true, true);
}
fen_Result fen_ImageYvu422Semiplanar_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, isFormat<FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR>, false, true);
}
fen_Result fen_ImageYvu422Semiplanar_toUint8888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, isFormat<FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR>, true, true);
}
fen_Result fen_ImageYuv444Planar_toRgb888(fen_Image *dst, const fen_Image *src) {
  return convert15(dst, src, isFormat<FEN_IMAGE_FORMAT_YUV444_PLANAR>, false, false);
}

fen_Result fen_ImageYuv444Interleaved_toRgb888_withRect(fen_Image *dst, const fen_Image *src,
                                                       const fen_RectInt32 *rect) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  int64_t w = 0, h = 0;
  YuvMap in;
  const RgbMap m = rgb888Order();
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, fen_Image_isYuv444Interleaved(src->format), FEN_ERROR_UNSUPPORTED, L_end);
  r = rect != nullptr ? *rect : fen_RectInt32{0, 0, src->width, src->height};
  w = dst->width != 0 ? dst->width : int64_t{r.right} - r.left;
  h = dst->height != 0 ? dst->height : int64_t{r.bottom} - r.top;
  FEN_CHECK_COND(ret, w >= 1 && h >= 1, FEN_ERROR, L_end);
  // The rectangle lies in the divisors' area and its pixels fit the
  // destination from its origin.
  FEN_CHECK_COND(ret, rectInside(r, fen_Int32(w), fen_Int32(h)), FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, isRgb888Layout(dst->format) && holdsPlanes(dst) && holdsPlanes(src), FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, r.right - r.left <= dst->width && r.bottom - r.top <= dst->height, FEN_ERROR_PARAM, L_end);
  yuvMapOf(src, &in);
  for (int64_t i = r.top; i < r.bottom; ++i) {
    fen_Uint8 *out = rowOf<fen_Uint8>(dst, 0, i - r.top);
    const int64_t sy = i * src->height / h;
    for (int64_t j = r.left; j < r.right; ++j) {
      const int64_t sx = j * src->width / w;
      putRgb(out + (j - r.left) * 3, m, *in.y.at(sx, sy), terms15(*in.u.at(sx, sy), *in.v.at(sx, sy)));
    }
  }
L_end:
  return ret;
}
fen_Result fen_ImageYuv444Interleaved_toRgb888(fen_Image *dst, const fen_Image *src) {
  return fen_ImageYuv444Interleaved_toRgb888_withRect(dst, src, nullptr);
}

}  // extern "C"
