// Plane geometry of the image formats, computed in 64 bits. Internal to the
// image module: every size, pitch and plane offset comes from here.
#pragma once

#include <stdint.h>

#include "image/fen_image.h"

namespace fen_image {

struct PlaneGeometry {
  int64_t row_bytes;  // bytes of one row of the aligned width
  int64_t rows;       // rows of the aligned height
  int64_t size;       // row_bytes x rows; 0 for an absent plane
};

struct Geometry {
  bool fits;  // every quantity fits a signed 32-bit value
  PlaneGeometry plane[3];
  int64_t total;
};

inline int64_t ceilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// The aligned geometry of the layout: the width rounded up to the horizontal
// step, the height to the vertical alignment, each plane derived from those.
// Sizes outside 0 .. INT32_MAX do not fit.
inline Geometry computeGeometry(const fen_ImageFormatLayout &layout, int64_t width, int64_t height) {
  Geometry g{};
  g.fits = width >= 0 && height >= 0 && width <= INT32_MAX && height <= INT32_MAX;
  if (!g.fits) return g;
  const int64_t xstep = layout.align.pixels;
  const int s = layout.align.row_shift;
  const int64_t aligned_width = xstep == 0 ? 0 : ceilDiv(width, xstep) * xstep;
  const int64_t blocks = ceilDiv(height, int64_t{1} << s);
  for (int p = 0; p < 3; ++p) {
    const fen_ImageFormatLayoutGroup &q = layout.plane[p];
    if (q.bytes == 0 || xstep == 0) continue;
    PlaneGeometry &pg = g.plane[p];
    pg.row_bytes = aligned_width * q.bytes / q.pixels;
    pg.rows = (blocks * q.rows) << (s - q.row_shift);
    // Both factors below 2^31 keep the product below 2^62; only sizes that
    // fit are summed, so three of them stay far from overflowing.
    if (pg.row_bytes > INT32_MAX || pg.rows > INT32_MAX) {
      g.fits = false;
      continue;
    }
    pg.size = pg.row_bytes * pg.rows;
    if (pg.size > INT32_MAX) {
      g.fits = false;
      continue;
    }
    g.total += pg.size;
  }
  g.fits = g.fits && g.total <= INT32_MAX;
  return g;
}

// What one plane of an image holds without the padding of the aligned
// geometry: the bytes of the groups that cover `width` pixels, in the rows
// that cover `height` rows. Copies and fills touch exactly these bytes.
struct PlaneExtent {
  int64_t row_bytes;
  int64_t rows;
};

inline PlaneExtent planeExtent(const fen_ImageFormatLayoutGroup &q, int64_t width, int64_t height) {
  if (q.bytes == 0 || width <= 0 || height <= 0) return {0, 0};
  return {q.bytes * ceilDiv(width, q.pixels), ceilDiv(height, int64_t{1} << q.row_shift) * q.rows};
}

inline int planeCount(const fen_ImageFormatLayout &layout) {
  int n = 0;
  for (const fen_ImageFormatLayoutGroup &q : layout.plane) n += q.bytes != 0 ? 1 : 0;
  return n;
}

}  // namespace fen_image
