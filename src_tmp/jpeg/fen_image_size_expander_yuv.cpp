// Expander kernels of the YUV layouts with subsampled chroma: one template
// over the layout and the sampling. Luma follows the UINT8 kernels; chroma
// walks from the row's start phase at the luma step per chroma sample and
// is written at the chroma sample that covers the first pixel of its pair.
#include "jpeg/fen_image_size_expander_walk.h"

namespace {

using namespace fen_jpeg_scale;

// The chroma walk along a source row: samples a and b (the same sample for
// the nearest kernels), moved on together by the luma walk's rule.
struct ChromaWalk {
  int64_t a, b, n, step;
  void next() {
    n -= step;
    if (n <= 0) {
      const int64_t k = ((-n) >> 15) + 1;
      a += k, b += k;
      n += k * 0x8000;
    }
  }
};

template <Yuv L, bool kBilinear>
fen_Result expandYuv(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect,
                     const fen_ImageSizeExpander_Params *p, fen_Int32 rotation, fen_Int64 offset_x,
                     fen_Int64 offset_y) {
  int64_t src_cols = 0, last_row = 0;
  if (!checkCall(dst, src, rect, p, rotation, true, &src_cols, &last_row) || !servesYuv(L, dst->format) ||
      !servesYuv(L, src->format))
    return FEN_ERROR_PARAM;
  if (emptyRect(*rect)) return FEN_OK;
  constexpr bool k420 = is420(L);
  // The 4:2:0 semiplanar nearest kernel takes chroma from every other row.
  constexpr bool kChromaEveryOther = L == Yuv::Semi420 && !kBilinear;
  const bool x_sub = k420 || (rotation & 1) == 0;  // rectangle x runs along subsampled chroma
  const bool y_sub = k420 || (rotation & 1) != 0;
  const YuvTarget to(dst, L, src->format, rotation);
  const YuvPlanes from(src, L, src->format);
  const int64_t left = rect->left, right = rect->right, top = rect->top, bottom = rect->bottom;
  const int64_t n_y = x_sub ? (right - left + 1) & ~int64_t{1} : right - left;
  const int64_t step = stepOf(p->scale_x);
  const int64_t pos_x = wrapSub(left * 32768, offset_x);
  const fen_Int32 u = kBilinear ? bilinearStart(pos_x, p->scale_x) : nearestStart(pos_x, p->scale_x);
  const int64_t last_col = src_cols - 1, last_ccol = last_col >> 1;
  const int64_t last_crow = k420 ? last_row >> 1 : last_row;
  // Extent along the axis rectangle y runs on, and its even round-up.
  const int64_t d = (rotation & 1) ? dst->width : dst->height, d_even = (d + 1) & ~int64_t{1};

  auto lumaRow = [&](int64_t target, const RowPick &rows) {
    Walk w(u, step);
    for (int64_t k = 0; k < n_y; ++k, w.next()) {
      fen_Uint8 *o = to.luma(left + k, target);
      if (o == nullptr) continue;
      const int64_t ca = clampTo(w.c, last_col);
      if constexpr (!kBilinear) {
        *o = *from.luma(ca, rows.r1);
      } else {
        const int64_t cb = clampTo(w.c + 1, last_col);
        const Weights wt(fen_Uint32(w.n), rows.fy, true);
        *o = fen_Uint8(wt.mix(*from.luma(ca, rows.r1), *from.luma(cb, rows.r1), *from.luma(ca, rows.r2),
                              *from.luma(cb, rows.r2)));
      }
    }
  };

  auto chromaRow = [&](int64_t target, const RowPick &rows) {
    int64_t cr1, cr2;
    ChromaWalk cw{0, 0, 0x8000 - (u & 0x7FFF), step};
    if constexpr (kBilinear) {
      cr1 = k420 ? rows.r1 >> 1 : rows.r1, cr2 = k420 ? rows.r2 >> 1 : rows.r2;
      const int64_t c0 = u >> 15;
      cw.a = c0 >> 1;
      cw.b = L == Yuv::Interleaved422 ? cw.a + 1 : (c0 + 1) >> 1;
    } else {
      cr1 = cr2 = clampTo(rows.v >> (k420 ? 16 : 15), last_crow);
      cw.a = cw.b = u >> 16;
    }
    fen_Uint8 v0 = 0, v1 = 0;
    auto produce = [&] {
      const int64_t a = clampTo(cw.a, last_ccol);
      if constexpr (!kBilinear) {
        v0 = *from.chroma0(a, cr1), v1 = *from.chroma1(a, cr1);
      } else {
        const int64_t b = clampTo(cw.b, last_ccol);
        const Weights wt(fen_Uint32(cw.n), rows.fy, true);
        v0 = fen_Uint8(wt.mix(*from.chroma0(a, cr1), *from.chroma0(b, cr1), *from.chroma0(a, cr2), *from.chroma0(b, cr2)));
        v1 = fen_Uint8(wt.mix(*from.chroma1(a, cr1), *from.chroma1(b, cr1), *from.chroma1(a, cr2), *from.chroma1(b, cr2)));
      }
      cw.next();
    };
    auto put = [&](int64_t x) {
      fen_Uint8 *o0, *o1;
      if (to.chroma(x, target, &o0, &o1)) *o0 = v0, *o1 = v1;
    };
    if (x_sub) {
      for (int64_t j = 0; j < n_y / 2; ++j) produce(), put(left + 2 * j);
      return;
    }
    // Rectangle x runs down 4:2:2 rows, each with its own chroma: a sample
    // serves two rows; an odd last row takes one more sample, or in the
    // semiplanar layouts the chroma of the row before it.
    const int64_t count = right - left;
    int64_t j = 0;
    for (; 2 * j + 1 < count; ++j) produce(), put(left + 2 * j), put(left + 2 * j + 1);
    if (count & 1) {
      if (!(L == Yuv::Semi422 && j > 0)) produce();
      put(right - 1);
    }
  };

  for (int64_t y = top; y < bottom; ++y) {
    const RowPick rows = pickRows(kBilinear, y, offset_y, p->scale_y, last_row);
    const bool chroma_row = !kChromaEveryOther || ((y - top) & 1) == 0;
    lumaRow(y, rows);
    if (chroma_row) chromaRow(y, rows);
    if (!y_sub) continue;
    // The last line of a chroma pair that the rectangle leaves out repeats
    // the line before it (the shared chroma line already holds its chroma).
    if ((y == d_even - 2 && (d & 1)) || (y == bottom - 1 && (bottom & 1) && y < d_even - 1)) lumaRow(y + 1, rows);
    if (kChromaEveryOther && chroma_row &&
        ((y == d_even - 3 && (d & 1)) || (y == bottom - 2 && (bottom & 1) && y < d_even - 2)))
      chromaRow(y + 2, rows);
  }
  return FEN_OK;
}

}  // namespace

extern "C" {

#define FEN_EXPAND_YUV_(name, layout, bilinear)                                                             \
  fen_Result name(FEN_IMAGE_SIZE_EXPANDER_KERNEL_PARAMS) {                                                      \
    return expandYuv<layout, bilinear>(dst, src, rect, params, rotation, offset_x, offset_y);                  \
  }
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv420Planar, Yuv::Planar420, false)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv420Planar_Bilinear, Yuv::Planar420, true)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv420Semiplanar, Yuv::Semi420, false)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv420Semiplanar_Bilinear, Yuv::Semi420, true)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv422Planar, Yuv::Planar422, false)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv422Planar_Bilinear, Yuv::Planar422, true)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv422Semiplanar, Yuv::Semi422, false)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv422Semiplanar_Bilinear, Yuv::Semi422, true)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv422Interleaved, Yuv::Interleaved422, false)
FEN_EXPAND_YUV_(fen_ImageSizeExpander_expandYuv422Interleaved_Bilinear, Yuv::Interleaved422, true)
#undef FEN_EXPAND_YUV_

}  // extern "C"
