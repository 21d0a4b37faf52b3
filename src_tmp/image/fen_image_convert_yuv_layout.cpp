// 8-bit YUV layout conversions: planar and semiplanar 4:2:0, interleaved and
// planar 4:2:2. Samples move unchanged except where 4:2:2 chroma becomes
// 4:2:0.
#include "fen_check.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using namespace fen_convert;

enum class RowPairs { Sample, Average };

// Luma of the rectangle, then every destination chroma sample whose block
// meets the rectangle, taken from the source sample of the block's top-left
// pixel (or, with Average, the rounded-up mean of that and the next row's).
// Of an interleaved row of odd width the padding Y of the last group repeats
// the last pixel's Y, so nothing past the source row is read.
void convertLayout(const fen_Image *dst, const fen_Image *src, const fen_RectInt32 &r, bool copy_luma,
                   RowPairs rows) {
  YuvMap d, s;
  yuvMapOf(dst, &d);
  yuvMapOf(src, &s);
  // An empty rectangle (an image without columns has no planes) copies nothing.
  if (copy_luma && r.right > r.left) {
    const bool plain = d.y.x_shift == 0 && d.y.group == 1 && s.y.x_shift == 0 && s.y.group == 1;
    for (int64_t y = r.top; y < r.bottom; ++y) {
      if (plain) {
        memcpy(d.y.at(r.left, y), s.y.at(r.left, y), size_t(r.right - r.left));
      } else {
        for (int64_t x = r.left; x < r.right; ++x) *d.y.at(x, y) = *s.y.at(x, y);
      }
      if (d.y.x_shift == 1 && r.right == dst->width && (dst->width & 1) != 0)
        *d.y.at(dst->width, y) = *s.y.at(dst->width - 1, y);
    }
  }
  const int64_t cy_end = (int64_t{r.bottom} + (1 << d.cy_shift) - 1) >> d.cy_shift;
  const int64_t cx_end = (int64_t{r.right} + (1 << d.cx_shift) - 1) >> d.cx_shift;
  for (int64_t cy = r.top >> d.cy_shift; cy < cy_end; ++cy) {
    const int64_t y = cy << d.cy_shift;
    const bool average = rows == RowPairs::Average && y + 1 < src->height;
    for (int64_t cx = r.left >> d.cx_shift; cx < cx_end; ++cx) {
      const int64_t x = cx << d.cx_shift;
      int u = *s.u.at(x, y), v = *s.v.at(x, y);
      if (average) u = (u + *s.u.at(x, y + 1) + 1) >> 1, v = (v + *s.v.at(x, y + 1) + 1) >> 1;
      *d.u.at(x, y) = fen_Uint8(u);
      *d.v.at(x, y) = fen_Uint8(v);
    }
  }
}

template <fen_Int32 kFormat>
fen_Int32 isFormat(fen_Int32 f) { return f == kFormat; }

fen_Result withRect(fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok, fen_RectInt32 *rect) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r{};
  FEN_CHECK_COND(ret, rect != nullptr && validPair(dst, dst_ok, src, src_ok), FEN_ERROR_PARAM, L_end);
  r = *rect;
  roundRect420(&r, dst->width, dst->height);
  FEN_CHECK_COND(ret, rectInside(r, dst->width, dst->height), FEN_ERROR_PARAM, L_end);
  *rect = r;
  convertLayout(dst, src, r, dst->p_dat != src->p_dat, RowPairs::Sample);
L_end:
  return ret;
}

fen_Result whole(fen_Image *dst, FormatTest dst_ok, const fen_Image *src, FormatTest src_ok, RowPairs rows) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, dst != nullptr && src != nullptr, FEN_ERROR_PARAM, L_end);
  if (dst_ok == fen_Image_isYuv422Interleaved)
    FEN_CHECK_COND(ret, fen_Image_isYuv422Interleaved(dst->format), FEN_ERROR_UNSUPPORTED, L_end);
  if (src_ok == fen_Image_isYuv422Interleaved)
    FEN_CHECK_COND(ret, fen_Image_isYuv422Interleaved(src->format), FEN_ERROR_UNSUPPORTED, L_end);
  FEN_CHECK_COND(ret, validPair(dst, dst_ok, src, src_ok), FEN_ERROR_PARAM, L_end);
  convertLayout(dst, src, fen_RectInt32{0, 0, src->width, src->height}, true, rows);
L_end:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_ImageYuv420Planar_toYuv420Semiplanar_withRect(fen_Image *dst, const fen_Image *src,
                                                             fen_RectInt32 *rect) {
  return withRect(dst, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV420_PLANAR>,
                  rect);
}
fen_Result fen_ImageYuv420Planar_toYvu420Semiplanar_withRect(fen_Image *dst, const fen_Image *src,
                                                             fen_RectInt32 *rect) {
  return withRect(dst, isFormat<FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV420_PLANAR>,
                  rect);
}
fen_Result fen_ImageYuv420Semiplanar_toYuv420Planar_withRect(fen_Image *dst, const fen_Image *src,
                                                             fen_RectInt32 *rect) {
  return withRect(dst, isFormat<FEN_IMAGE_FORMAT_YUV420_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>,
                  rect);
}
fen_Result fen_ImageYvu420Semiplanar_toYuv420Planar_withRect(fen_Image *dst, const fen_Image *src,
                                                             fen_RectInt32 *rect) {
  return withRect(dst, isFormat<FEN_IMAGE_FORMAT_YUV420_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR>,
                  rect);
}
fen_Result fen_ImageYuv420Semiplanar_toYuv422Interleaved(fen_Image *dst, const fen_Image *src) {
  return whole(dst, fen_Image_isYuv422Interleaved, src, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>,
               RowPairs::Sample);
}
fen_Result fen_ImageYuv420Semiplanar_toYuv422Planar(fen_Image *dst, const fen_Image *src) {
  return whole(dst, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>,
               RowPairs::Sample);
}
fen_Result fen_ImageYuv422Interleaved_toYuv420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return whole(dst, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>, src, fen_Image_isYuv422Interleaved,
               RowPairs::Sample);
}
fen_Result fen_ImageYuv422Planar_toYuv420Semiplanar(fen_Image *dst, const fen_Image *src) {
  return whole(dst, isFormat<FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR>, src, isFormat<FEN_IMAGE_FORMAT_YUV422_PLANAR>,
               RowPairs::Average);
}

}  // extern "C"
