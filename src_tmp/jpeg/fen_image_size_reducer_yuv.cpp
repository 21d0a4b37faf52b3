// Reducer kernels of UINT8 and the YUV layouts with subsampled chroma: one
// template over the layout. Luma is averaged into a run of the row's
// accumulators, chroma pairs into the words after it.
#include <string.h>

#include "jpeg/fen_image_size_reducer_area.h"

namespace {

using namespace fen_jpeg_scale;

template <Yuv L>
fen_Result reduceYuv(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect, fen_Int32 sx, fen_Int32 sy,
                     fen_Int32 rotation, fen_Int32 ox, fen_Int32 oy, fen_Uint32 *acc, fen_Int32 src_width,
                     fen_Int32 src_height) {
  Area a;
  if (!checkReduce(dst, src, rect, sx, sy, rotation, ox, oy, acc, src_width, src_height, &a) ||
      !servesYuv(L, dst->format) || !servesYuv(L, src->format))
    return FEN_ERROR_PARAM;
  if (emptyRect(*rect)) return FEN_OK;
  constexpr bool kGrey = L == Yuv::Grey, k420 = is420(L);
  const bool turned = (rotation & 1) != 0;
  const bool x_sub = !kGrey && (k420 || !turned);  // the run runs along subsampled chroma
  const int64_t left = rect->left, right = rect->right, bottom = rect->bottom;
  const YuvTarget to(dst, L, src->format, rotation);
  const YuvPlanes from(src, L, src->format);

  // Run length and chroma pairs; a run that reaches past the drawing frame
  // repeats its last luma sample and its last chroma pair.
  const int64_t c = x_sub ? (right - left + 1) & ~int64_t{1} : right - left;
  const int64_t pairs = kGrey ? 0 : x_sub ? c / 2 : (c + 1) / 2;
  const bool repeat_last = x_sub && left + c > limitsOf(dst, rotation).x;
  const int64_t luma_n = repeat_last ? c - 1 : c, pair_n = repeat_last && pairs > 1 ? pairs - 1 : pairs;

  // Rectangle x of the turn where sample 0 lands: interleaved runs start at
  // a whole group; UINT8 and 4:2:0 runs move one row up (s3, s1) to cover
  // whole row pairs.
  int64_t base = left;
  if (L == Yuv::Interleaved422 && !turned) base = left & ~int64_t{1};
  if (kGrey || k420) {
    const int64_t h = to.turn.h;
    if (rotation == 3 && (left & 1)) base = left - 1;
    if (rotation == 1 && ((h - left) & 1) && (c & 1) == 0 && left + c <= h) base = left + 1;
  }
  // The far line of a pair of lines that share chroma: after draw row e - 2
  // of an odd extent, or after an odd bottom's last row.
  const bool partner_lines = k420 || (!kGrey && turned);
  const int64_t e = turned ? to.turn.w : to.turn.h, dim = turned ? dst->width : dst->height;

  fen_Uint32 *const luma = acc, *const chroma = acc + c;
  auto writeLuma = [&](int64_t line) {
    for (int64_t k = 0; k < c; ++k)
      if (fen_Uint8 *o = to.luma(base + k, line)) *o = fen_Uint8(luma[k] >> 24);
  };
  for (int64_t i = rect->top; i < bottom; ++i) {
    memset(acc, 0, size_t(c + 2 * pairs) * sizeof(fen_Uint32));
    a.forRows(i, [&](int64_t r, fen_Uint32 wy) {
      walkColumns(luma_n, a.c0, a.w0, a.sx, a.last_col,
                  [&](int64_t k, int64_t col, fen_Uint32 w) { luma[k] += *from.luma(col, r) * (w * wy); });
      if (pair_n == 0) return;
      const int64_t cr = k420 ? r >> 1 : r;
      walkColumns(pair_n, a.c0 >> 1, a.w0, a.sx, a.last_col >> 1, [&](int64_t k, int64_t col, fen_Uint32 w) {
        chroma[2 * k] += *from.chroma0(col, cr) * (w * wy);
        chroma[2 * k + 1] += *from.chroma1(col, cr) * (w * wy);
      });
    });
    if (luma_n < c) luma[c - 1] = luma[c - 2];
    if (pair_n < pairs) chroma[2 * pairs - 2] = chroma[2 * pairs - 4], chroma[2 * pairs - 1] = chroma[2 * pairs - 3];
    writeLuma(i);
    for (int64_t k = 0; k < pairs; ++k) {
      const fen_Uint8 c0 = fen_Uint8(chroma[2 * k] >> 24), c1 = fen_Uint8(chroma[2 * k + 1] >> 24);
      fen_Uint8 *o0, *o1;
      // A pair covers two samples of the run: one chroma sample along
      // subsampled chroma, else the rows of both (4:2:2 turned).
      for (int64_t x = base + 2 * k; x < base + 2 * k + (x_sub ? 1 : 2) && x < base + c; ++x)
        if (to.chroma(x, i, &o0, &o1)) *o0 = c0, *o1 = c1;
    }
    if (partner_lines && ((i == e - 2 && (dim & 1)) || (i == bottom - 1 && (bottom & 1) && i < e - 1)))
      writeLuma(i + 1);
  }
  return FEN_OK;
}

}  // namespace

extern "C" {

#define FEN_REDUCE_YUV_(name, layout)                                                                       \
  fen_Result name(FEN_IMAGE_SIZE_REDUCER_KERNEL_PARAMS) {                                                       \
    return reduceYuv<layout>(dst, src, rect, sx, sy, rotation, ox, oy, p_accum, src_width, src_height);         \
  }
FEN_REDUCE_YUV_(fen_ImageSizeReducer_reduceYuv422Interleaved, Yuv::Interleaved422)
FEN_REDUCE_YUV_(fen_ImageSizeReducer_reduceYuv422Planar, Yuv::Planar422)
FEN_REDUCE_YUV_(fen_ImageSizeReducer_reduceYuv422Semiplanar, Yuv::Semi422)
FEN_REDUCE_YUV_(fen_ImageSizeReducer_reduceYuv420Planar, Yuv::Planar420)
FEN_REDUCE_YUV_(fen_ImageSizeReducer_reduceYuv420Semiplanar, Yuv::Semi420)
FEN_REDUCE_YUV_(fen_ImageSizeReducer_reduceUint8, Yuv::Grey)
#undef FEN_REDUCE_YUV_

}  // extern "C"
