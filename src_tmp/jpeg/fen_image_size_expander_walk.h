// The Q15 sampling walk that every expander kernel shares, and the argument
// checks of a kernel call. Internal to the JPEG codec.
#pragma once

#include "jpeg/fen_image_size_expander.h"
#include "jpeg/fen_image_size_internal.h"

namespace fen_jpeg_scale {

// Source position of destination coordinate `pos` (coordinate x 32768 less
// the offset): the 64-bit quotient by the scale, truncated and taken as 32
// bits. The bilinear form never goes below 0.
inline fen_Int32 nearestStart(int64_t pos, fen_Int32 scale) {
  return fen_Int32(divTrunc(wrapMul(pos, 32768), scale));
}
inline fen_Int32 bilinearStart(int64_t pos, fen_Int32 scale) { return std::max<fen_Int32>(0, nearestStart(pos, scale)); }

// Source distance per destination pixel, Q15.
inline int64_t stepOf(fen_Int32 scale) { return scale != 0 ? 0x40000000 / scale : 0; }

// Column and phase along a row: pixel k reads column (u + k*step) >> 15 with
// phase 0x8000 - ((u + k*step) & 0x7FFF), advanced by whole columns.
struct Walk {
  int64_t c, n, step;
  Walk(fen_Int32 u, int64_t step_q15) : c(u >> 15), n(0x8000 - (u & 0x7FFF)), step(step_q15) {}
  void next() {
    n -= step;
    if (n <= 0) {
      const int64_t k = ((-n) >> 15) + 1;
      c += k;
      n += k * 0x8000;
    }
  }
};

inline int64_t clampTo(int64_t v, int64_t last) { return v < 0 ? 0 : v > last ? last : v; }

// Bilinear weights of one pixel: fx is the column phase, fy the row fraction.
struct Weights {
  fen_Uint32 ul, ur, ll, lr;
  Weights(fen_Uint32 fx, fen_Uint32 fy, bool remainder_to_lr) {
    ul = ((0x8000 - fy) * fx) >> 8;
    ur = ((0x8000 - fy) * (0x8000 - fx)) >> 8;
    ll = (fy * fx) >> 8;
    lr = remainder_to_lr ? 0x400000 - ul - ur - ll : (fy * (0x8000 - fx)) >> 8;
  }
  fen_Uint32 sum(fen_Uint32 a, fen_Uint32 b, fen_Uint32 c, fen_Uint32 d) const { return ul * a + ur * b + ll * c + lr * d; }
  fen_Uint32 mix(fen_Uint32 a, fen_Uint32 b, fen_Uint32 c, fen_Uint32 d) const { return (sum(a, b, c, d) + 0x200000) >> 22; }
};

// The rows a destination row reads: one row (nearest) or two with the lower
// one's weight fy (bilinear), already clamped to the last readable row.
struct RowPick {
  int64_t r1 = 0, r2 = 0;
  fen_Uint32 fy = 0;
  int32_t v = 0;  // the Q15 position itself (the YUV kernels derive chroma rows from it)
};
inline RowPick pickRows(bool bilinear, int64_t y, fen_Int64 offset_y, fen_Int32 scale_y, int64_t last_row) {
  RowPick p;
  const int64_t pos = wrapSub(y * 32768, offset_y);
  if (bilinear) {
    p.v = bilinearStart(pos, scale_y);
    p.fy = fen_Uint32(p.v & 0x7FFF);
    p.r1 = std::min<int64_t>(p.v >> 15, last_row);
    p.r2 = std::min<int64_t>((p.v >> 15) + 1, last_row);
  } else {
    p.v = nearestStart(pos, scale_y);
    p.r1 = p.r2 = clampTo(p.v >> 15, last_row);
  }
  return p;
}

// What every kernel checks before it touches memory. src_cols and
// last_row receive the readable extents (the caller's extents cut to the
// source image); rows_from_image makes the last readable row the source
// image's own.
inline bool checkCall(const fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect,
                      const fen_ImageSizeExpander_Params *p, fen_Int32 rotation, bool rows_from_image,
                      int64_t *src_cols, int64_t *last_row) {
  if (dst == nullptr || src == nullptr || rect == nullptr || p == nullptr) return false;
  if (rotation < 0 || rotation > 3 || p->scale_x < 0 || p->scale_y < 0) return false;
  if (!holdsPlanes(dst) || !holdsPlanes(src) || src->width <= 0 || src->height <= 0) return false;
  if (p->src_width <= 0 || (!rows_from_image && p->src_height <= 0)) return false;
  *src_cols = std::min(p->src_width, src->width);
  *last_row = (rows_from_image ? src->height : std::min(p->src_height, src->height)) - 1;
  return drawable(*rect, limitsOf(dst, rotation));
}

}  // namespace fen_jpeg_scale
