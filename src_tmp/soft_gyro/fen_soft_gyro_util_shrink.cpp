// SoftGyro utilities: luma shrinking of an input image into pyramid level 0.
#include "fen_check.h"
#include "image/fen_image_convert.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_util.h"

using fen_sg::row;

namespace {

// How a format's luma is read by the sampling paths.
enum class Luma { kNone, kPlane8, kYuv444, kPacked422 };

Luma lumaOf(fen_Int32 format) {
  if (format == FEN_IMAGE_FORMAT_UINT8) return Luma::kPlane8;
  if (fen_Image_isYuvPlanar(format) || fen_Image_isYuvSemiplanar(format) || fen_Image_isYvuSemiplanar(format)) {
    const fen_ImageFormatLayoutGroup &g = fen_Image_getFormatLayout(format)->plane[0];
    return g.bytes == 1 && g.pixels == 1 ? Luma::kPlane8 : Luma::kNone;
  }
  if (format == FEN_IMAGE_FORMAT_YUV444_YUV) return Luma::kYuv444;
  if (fen_Image_isYuv422Interleaved(format)) return Luma::kPacked422;
  return Luma::kNone;
}

// Nearest sampling with a fractional Q15 ratio.
fen_Result sampleNearest(fen_Image *p_out, const fen_Image *p_src, fen_Int32 left, fen_Int32 top, fen_Int32 ratio,
                         Luma luma) {
  const fen_Int32 w = p_out->width, h = p_out->height;
  fen_Int32 y0 = 0, y1 = 0, u = 0, v = 0;
  if (luma == Luma::kPacked422) {
    const fen_Result r = fen_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, p_src->format);
    if (FEN_IS_ERROR(r)) return r;
  }
  // Pairs of a packed row come from one group while at least five pixels
  // remain; the last three or four pixels are taken one by one.
  const fen_Int32 pairs_end = w > 4 ? (w - 3) & ~1 : 0;
  const fen_Int64 left_group = left >> 1;
  for (fen_Int32 y = 0; y < h; ++y) {
    const fen_Uint8 *s = row<const fen_Uint8>(p_src, top + (fen_Int32)(((fen_Int64)y * ratio) >> 15));
    fen_Uint8 *d = row(p_out, y);
    fen_Int32 x = 0;
    switch (luma) {
      case Luma::kPlane8:
        for (; x < w; ++x) d[x] = s[left + (((fen_Int64)x * ratio) >> 15)];
        break;
      case Luma::kYuv444:
        for (; x < w; ++x) d[x] = s[3 * (left + (((fen_Int64)x * ratio) >> 15))];
        break;
      case Luma::kPacked422:
        for (; x < pairs_end; x += 2) {
          const fen_Uint8 *g = s + 4 * (left_group + (((fen_Int64)x * ratio) >> 16));
          d[x] = g[y0];
          d[x + 1] = g[y1];
        }
        for (; x < w; ++x) d[x] = s[4 * (left_group + (((fen_Int64)x * ratio) >> 16)) + y0];
        break;
      case Luma::kNone:
        break;
    }
  }
  return FEN_OK;
}

// Whole-ratio sampling of plane 0 in bands of output rows.
struct BandCtx {
  fen_Image *out;
  const fen_Uint8 *src;  // plane 0 at (left, top)
  fen_Int32 pitch;
  fen_Int32 r;
};

fen_Int32 shrinkBand(const BandCtx *c, fen_Int32 band, fen_Int32 bands) {
  const fen_Int32 w = c->out->width, h = c->out->height, r = c->r;
  const fen_Int32 y_end = fen_sg::bandStart(h, band + 1, bands);
  // r = 2 averages one diagonal pair; r = 3 and 4 the corners (0, 0), (2, 0),
  // (0, 2), (2, 2) of each cell.
  for (fen_Int32 y = fen_sg::bandStart(h, band, bands); y < y_end; ++y) {
    const fen_Uint8 *s0 = c->src + (ptrdiff_t)(r * y) * c->pitch;
    fen_Uint8 *d = row(c->out, y);
    if (r == 2) {
      const fen_Uint8 *s1 = s0 + c->pitch;
      for (fen_Int32 x = 0; x < w; ++x) d[x] = (fen_Uint8)((s0[2 * x] + s1[2 * x + 1]) >> 1);
    } else {
      const fen_Uint8 *s2 = s0 + 2 * (ptrdiff_t)c->pitch;
      for (fen_Int32 x = 0; x < w; ++x) {
        const fen_Int32 X = r * x;
        d[x] = (fen_Uint8)((s0[X] + s0[X + 2] + s2[X] + s2[X + 2]) >> 2);
      }
    }
  }
  return 0;
}

// The mean of every r x r cell, r >= 5.
void cellMean(const BandCtx *c) {
  const fen_Int32 w = c->out->width, h = c->out->height, r = c->r;
  const fen_Int64 scale = 0x400000 / ((fen_Int64)r * r);
  for (fen_Int32 y = 0; y < h; ++y) {
    fen_Uint8 *d = row(c->out, y);
    for (fen_Int32 x = 0; x < w; ++x) {
      fen_Int64 sum = 0;
      for (fen_Int32 j = 0; j < r; ++j) {
        const fen_Uint8 *s = c->src + (ptrdiff_t)(r * y + j) * c->pitch + (ptrdiff_t)r * x;
        for (fen_Int32 i = 0; i < r; ++i) sum += s[i];
      }
      d[x] = (fen_Uint8)((sum * scale) >> 22);
    }
  }
}

// fen_Image_toYUint8Shrink into p_out, which must keep its planes: a borrowed
// output receives a copy of an owned result.
fen_Result deferredShrink(fen_Image *p_out, const fen_Image *p_src, fen_Int32 left, fen_Int32 top, fen_Int32 r) {
  const fen_RectInt32 win = {left, top, left + p_out->width * r, top + p_out->height * r};
  if (!p_out->borrowed) return fen_Image_toYUint8Shrink(p_out, p_src, &win, r);
  fen_Image tmp;
  fen_construct_Image(&tmp, p_out->p_env);
  fen_Result ret = fen_Image_toYUint8Shrink(&tmp, p_src, &win, r);
  if (!FEN_IS_ERROR(ret)) ret |= fen_Image_copy(p_out, &tmp);
  ret |= fen_destruct_Image(&tmp);
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyroUtil_shrinkImage(fen_Image *p_out, const fen_Image *p_src, const fen_RectInt32 *p_rect,
                                        fen_Int32 ratio, fen_ParallelExecutor *p_executor) {
  FEN_REQUIRE(p_out != nullptr && p_src != nullptr && p_rect != nullptr && ratio >= 1, FEN_ERROR_PARAM);
  FEN_REQUIRE(fen_sg::isPlaneImage(p_out, FEN_IMAGE_FORMAT_UINT8), FEN_ERROR_PARAM);
  const fen_Int32 w = p_out->width, h = p_out->height, left = p_rect->left, top = p_rect->top;
  if (w == 0 || h == 0) return FEN_OK;
  const bool fraction = (ratio & 0x7FFF) != 0;
  const fen_Int32 r = ratio >> 15;
  // Source pixels the window spans from (left, top).
  const fen_Int64 span_x = fraction ? (((fen_Int64)(w - 1) * ratio) >> 15) + 1 : (fen_Int64)w * r;
  const fen_Int64 span_y = fraction ? (((fen_Int64)(h - 1) * ratio) >> 15) + 1 : (fen_Int64)h * r;
  FEN_REQUIRE(left >= 0 && top >= 0 && left + span_x <= p_src->width && top + span_y <= p_src->height,
              FEN_ERROR_PARAM);
  const Luma luma = lumaOf(p_src->format);
  if (fraction) {
    if (luma == Luma::kNone) return FEN_ERROR_UNSUPPORTED;
    FEN_REQUIRE(p_src->p_dat != nullptr && p_src->pitch > 0, FEN_ERROR_PARAM);
    return sampleNearest(p_out, p_src, left, top, ratio, luma);
  }
  if (p_executor == nullptr || luma != Luma::kPlane8 || r == 1) return deferredShrink(p_out, p_src, left, top, r);
  FEN_REQUIRE(p_src->p_dat != nullptr && p_src->pitch > 0, FEN_ERROR_PARAM);
  const BandCtx ctx = {p_out, row<const fen_Uint8>(p_src, top) + left, p_src->pitch, r};
  if (r >= 5) {
    cellMean(&ctx);
    return FEN_OK;
  }
  fen_Int32 bands = 16;
  if (r < 4) {
    const fen_Int32 workers = fen_sg::workerCount(p_executor);
    if (workers < 1) return FEN_ERROR_STATE;
    bands = workers < 16 ? workers : 16;
  }
  return fen_sg::runBands<BandCtx, shrinkBand>(p_executor, &ctx, bands);
}

}  // extern "C"
