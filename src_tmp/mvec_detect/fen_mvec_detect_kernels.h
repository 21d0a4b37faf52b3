// Pixel kernels of the motion detectors shared between modules (internal;
// inline, as every C++ internal of the imaging base shared between sources).
#pragma once

#include "core/fen_bits.h"
#include "image/fen_image.h"
#include "mvec_detect/fen_feat_pnt_list.h"

namespace fen_mvd {

// A UINT8 image whose plane is there when it has pixels.
inline bool isUint8(const fen_Image *p) {
  return p != nullptr && p->format == FEN_IMAGE_FORMAT_UINT8 && p->width >= 0 && p->height >= 0 &&
         (p->p_dat != nullptr || p->width == 0 || p->height == 0);
}

// Row y of an 8-bit plane.
inline fen_Uint8 *row8(const fen_Image *p, fen_Int32 y) { return (fen_Uint8 *)p->p_dat + (ptrdiff_t)y * p->pitch; }

// The Harris response of the window of kWindow x kWindow points from
// (x - 1, y - 1) of an 8-bit plane (the caller keeps x - 2 .. x + kWindow - 1
// and the rows alike inside the plane).
template <fen_Int32 kWindow>
inline fen_Int32 harrisResponse(const fen_Uint8 *p, fen_Int32 pitch, fen_Int32 x, fen_Int32 y) {
  fen_Int32 sxx = 0, syy = 0, sxy = 0;
  for (fen_Int32 r = y - 1; r < y - 1 + kWindow; r++) {
    const fen_Uint8 *row = p + (ptrdiff_t)r * pitch, *up = row - pitch, *down = row + pitch;
    for (fen_Int32 c = x - 1; c < x - 1 + kWindow; c++) {
      const fen_Int32 gx = row[c + 1] - row[c - 1], gy = down[c] - up[c];
      sxx += gx * gx;
      syy += gy * gy;
      sxy += gx * gy;
    }
  }
  sxx >>= 2;
  syy >>= 2;
  sxy >>= 2;
  const fen_Int64 t = (fen_Int64)sxx + syy;
  const fen_Int64 v = (fen_Int64)sxx * syy - (fen_Int64)sxy * sxy - ((t * t) >> 4);
  return v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)v;
}


// Index range [first, end) of the computed feature-image entries along one
// side of `size` pixels: (half - 1) / step + 1 up to (size - half) / step,
// cut so that the reads x - 2 .. x + 3 stay inside the image.
inline void featEntryRange(fen_Int32 size, fen_Int32 step, fen_Int32 half, fen_Int32 *p_first, fen_Int32 *p_end) {
  const fen_Int32 first = (half - 1) / step + 1, end = (size - half) / step;
  const fen_Int32 lo = (2 + step - 1) / step;                   // x >= 2
  const fen_Int32 hi = size >= 4 ? (size - 4) / step + 1 : 0;  // x <= size - 4
  *p_first = first > lo ? first : lo;
  *p_end = end < hi ? end : hi;
}

// The six-tap 2:1 pyramid step over the destination rectangle r: output
// (x', y') from the 4 x 4 source block at (2x', 2y'), anti-diagonal weights
// when x' - r.left is even, main-diagonal ones when odd, sum >> 3. Reads
// source columns up to 2 (r.right - 1) + 3 and rows likewise.
inline void shrink2SixTap(fen_Uint8 *p_dst, fen_Int32 dst_pitch, const fen_Uint8 *p_src, fen_Int32 src_pitch,
                          const fen_RectInt32 &r) {
  if (r.left >= r.right) return;  // no columns: the planes may be missing
  for (fen_Int32 y = r.top; y < r.bottom; y++) {
    fen_Uint8 *out = p_dst + (ptrdiff_t)y * dst_pitch;
    const fen_Uint8 *s0 = p_src + (ptrdiff_t)(2 * y) * src_pitch, *s1 = s0 + src_pitch, *s2 = s1 + src_pitch,
                    *s3 = s2 + src_pitch;
    for (fen_Int32 x = r.left; x < r.right; x++) {
      const fen_Int32 c = 2 * x;
      fen_Int32 v;
      if (((x - r.left) & 1) == 0) {
        v = s0[c + 2] + s1[c + 3] + 2 * s1[c + 1] + 2 * s2[c + 2] + s2[c] + s3[c + 1];
      } else {
        v = s0[c + 1] + s1[c] + 2 * s1[c + 2] + 2 * s2[c + 1] + s2[c + 3] + s3[c + 2];
      }
      out[x] = (fen_Uint8)(v >> 3);
    }
  }
}

// Ring k >= 1 of a square spiral around (0, 0), y growing downward: down
// the right column from (k, -(k - 1)), left along the bottom row, up the
// left column, right along the top row to (k, -k).
template <typename Visit>
inline void spiralRing(fen_Int32 k, Visit visit) {
  for (fen_Int32 y = -(k - 1); y <= k; y++) visit(k, y);
  for (fen_Int32 x = k - 1; x >= -k; x--) visit(x, k);
  for (fen_Int32 y = k - 1; y >= -k; y--) visit(-k, y);
  for (fen_Int32 x = -k + 1; x <= k; x++) visit(x, -k);
}
// (0, 0) and the rings 1 .. r: every offset with |i|, |j| <= r once.
template <typename Visit>
inline void spiral(fen_Int32 r, Visit visit) {
  visit(0, 0);
  for (fen_Int32 k = 1; k <= r; k++) spiralRing(k, visit);
}

// The cell side and feature-image step for cells of `area` pixels per point:
// c = isqrt(area); 4 and 2 for c <= 4, else c and 2 up to 8, c / 4 up to 35,
// 8 above.
inline void cellGrid(fen_Int64 area, fen_Int32 *p_cell, fen_Int32 *p_step) {
  const fen_Int32 c = fen_isqrt(area > 0x7FFFFFFF ? 0x7FFFFFFF : (fen_Int32)area);
  *p_cell = c <= 4 ? 4 : c;
  *p_step = c <= 8 ? 2 : c <= 35 ? c >> 2 : 8;
}

// The strongest point of each cell of the rectangle, rows of cells top to
// bottom, each left to right (cells without a point add nothing).
inline void pickCells(fen_FeatPntList *list, const fen_RectInt32 &rect, fen_Int32 cell, const fen_Image *p_feat_img,
                      fen_Int32 step, fen_Int32 check, fen_Int32 scale) {
  for (fen_Int32 y = rect.top; y < rect.bottom; y += cell)
    for (fen_Int32 x = rect.left; x < rect.right; x += cell) {
      const fen_RectInt32 r = {x, y, x + cell < rect.right ? x + cell : rect.right,
                               y + cell < rect.bottom ? y + cell : rect.bottom};
      fen_FeatPntList_addFeatPnt(list, &r, p_feat_img, step, check, scale);
    }
}

// Rounds of splitting the cells of the first points until n points are
// found: each round splits the points present at its start in turn while
// fewer than n are there, then strips to n; a round that finds nothing new
// ends them. The strip's failure.
inline fen_Result divideRounds(fen_FeatPntList *list, const fen_Image *p_feat_img, fen_Int32 step, fen_Int32 scale,
                               fen_Int32 n) {
  while (list->num < n) {
    const fen_Int32 before = list->num;
    for (fen_Int32 k = 0; k < before && list->num < n; k++) fen_FeatPntList_div(list, k, p_feat_img, step, scale);
    const fen_Result ret = fen_FeatPntList_strip(list, n);
    if (FEN_IS_ERROR(ret) || list->num == before) return ret;
  }
  return FEN_OK;
}

}  // namespace fen_mvd
