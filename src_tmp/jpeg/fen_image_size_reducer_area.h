// The area-averaging walks of the image size reducer and the argument
// checks of its kernels. Internal to the JPEG codec.
#pragma once

#include "jpeg/fen_image_size_internal.h"
#include "jpeg/fen_image_size_reducer.h"

namespace fen_jpeg_scale {

// One kernel call in Q12 drawing units.
struct Area {
  int64_t sx, sy, ox, oy;
  int64_t last_col, last_row;  // readable source extents, less one
  int64_t c0, w0;              // first column of the run and its weight in the first pixel

  // Visits the source rows under draw row i: fn(row, weight), the weights
  // adding up to 4096; rows past the last repeat it.
  template <class F>
  void forRows(int64_t i, F fn) const {
    const int64_t pos = i * 4096 - oy;  // not negative: the kernels check
    int64_t r = pos / sy, h = (r + 1) * sy - pos;
    for (int64_t budget = 4096; budget > 0; ++r, h = sy) {
      const int64_t wy = std::min(budget, h);
      fn(std::min(r, last_row), fen_Uint32(wy));
      budget -= wy;
    }
  }
};

// Walks the source columns of one row across n output samples, starting at
// column `first` with the carried weight w0 and stepping sx per column, never
// past `last`: add(k, column, weight) with the weights of each output
// sample adding up to 4096.
template <class F>
void walkColumns(int64_t n, int64_t first, int64_t w0, int64_t sx, int64_t last, F add) {
  int64_t col = std::min(first, last), w = w0;
  for (int64_t k = 0; k < n; ++k) {
    int64_t budget = 4096;
    do {
      add(k, col, fen_Uint32(w));
      budget -= w;
      col = std::min(col + 1, last);
      w = sx;
    } while (sx < budget);
    add(k, col, fen_Uint32(budget));
    w = sx - budget;
    if (w == 0) col = std::min(col + 1, last), w = sx;
  }
}

// What every kernel checks before it touches memory; fills the Q12 geometry
// of the call (the caller's source extents cut to the source image).
inline bool checkReduce(const fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect, fen_Int32 sx,
                        fen_Int32 sy, fen_Int32 rotation, fen_Int32 ox, fen_Int32 oy, const fen_Uint32 *p_accum,
                        fen_Int32 src_width, fen_Int32 src_height, Area *a) {
  if (dst == nullptr || src == nullptr || rect == nullptr || p_accum == nullptr) return false;
  if (rotation < 0 || rotation > 3 || sx < 1 || sx > 4096 || sy < 1 || sy > 4096) return false;
  if (!holdsPlanes(dst) || !holdsPlanes(src) || src->width <= 0 || src->height <= 0) return false;
  if (src_width <= 0 || src_height <= 0 || !drawable(*rect, limitsOf(dst, rotation))) return false;
  // The walks start at or right of the source's left and top edges.
  if (!emptyRect(*rect) && (int64_t{rect->left} * 4096 < ox || int64_t{rect->top} * 4096 < oy)) return false;
  a->sx = sx, a->sy = sy, a->ox = ox, a->oy = oy;
  a->last_col = std::min(src_width, src->width) - 1;
  a->last_row = std::min(src_height, src->height) - 1;
  a->c0 = (int64_t{rect->left} * 4096 - ox) / sx;
  a->w0 = (a->c0 + 1) * sx + ox - int64_t{rect->left} * 4096;
  return true;
}

}  // namespace fen_jpeg_scale
