// What the decoder's RGB and YUV writers share: the check of a writer call,
// the sample-position rule of an MCU's components and the walk over its
// luma-grid blocks cut to the write limits.
#pragma once

#include <stdint.h>

#include <algorithm>

#include "image/fen_image_convert_common.h"
#include "jpeg/fen_jpeg_dec_image_func.h"

namespace fen_jpeg_dec {

// log2 of a sampling factor; an absent component (0) counts as 1, 3 as 2.
inline int factorShift(fen_Int32 f) { return f >= 4 ? 2 : f >= 2 ? 1 : 0; }

// One MCU's components as a writer sees them.
struct Mcu {
  const fen_Uint8 *const *blocks[3];
  int h[3], v[3];     // sampling factors, an absent component's taken as 1
  int dx[3], dy[3];   // log2 of the replication of each component
  int h_max, v_max, n, shift;

  // Sample of component c at MCU position (u, v) >= 0. A position past the
  // component's own blocks (a factor of 3 beside 1 or 2) takes its area's
  // last column or row.
  fen_Uint8 sample(int c, int64_t u, int64_t y) const {
    const int64_t su = std::min<int64_t>(u >> dx[c], h[c] * n - 1), sv = std::min<int64_t>(y >> dy[c], v[c] * n - 1);
    return blocks[c][(sv / n) * h[c] + su / n][(sv % n) * 8 + su % n];
  }
};

// Checks a writer call against the decoder's contract and fills `mcu`:
// image, rectangle, block arrays and every block the factors name present,
// the image's format accepted by `accepts` with its planes, a shift of 0..3,
// H0 and V0 1..4 (1..2 for the fast writer, which reads only the first
// chroma blocks), chroma factors 0..4 and no component above four blocks.
template <class Accepts>
bool checkCall(const fen_Image *image, const fen_RectInt32 *rect, const fen_Uint8 *const *y_blocks,
               const fen_Uint8 *const *cb_blocks, const fen_Uint8 *const *cr_blocks, const fen_Int32 (&f)[6],
               fen_Int32 shift, bool fast, Accepts accepts, Mcu *mcu) {
  if (image == nullptr || rect == nullptr || !accepts(image->format) || !fen_convert::holdsPlanes(image) ||
      image->p_dat == nullptr || shift < 0 || shift > 3)
    return false;
  const fen_Uint8 *const *arrays[3] = {y_blocks, cb_blocks, cr_blocks};
  for (int c = 0; c < 3; ++c) {
    const fen_Int32 hf = f[2 * c], vf = f[2 * c + 1];
    const fen_Int32 lowest = c == 0 ? 1 : 0, highest = c == 0 && fast ? 2 : 4;
    if (hf < lowest || vf < lowest || hf > highest || vf > highest || hf * vf > 4 || arrays[c] == nullptr)
      return false;
    mcu->blocks[c] = arrays[c];
    mcu->h[c] = fast && c > 0 ? 1 : std::max(hf, 1);
    mcu->v[c] = fast && c > 0 ? 1 : std::max(vf, 1);
    for (int b = 0; b < mcu->h[c] * mcu->v[c]; ++b)
      if (arrays[c][b] == nullptr) return false;
  }
  mcu->h_max = fast ? f[0] : std::max({f[0], f[2], f[4]});
  mcu->v_max = fast ? f[1] : std::max({f[1], f[3], f[5]});
  for (int c = 0; c < 3; ++c) {
    mcu->dx[c] = factorShift(mcu->h_max) - factorShift(fast && c > 0 ? 1 : f[2 * c]);
    mcu->dy[c] = factorShift(mcu->v_max) - factorShift(fast && c > 0 ? 1 : f[2 * c + 1]);
  }
  mcu->n = 8 >> shift;
  mcu->shift = int(shift);
  return true;
}

// A luma-grid block cut to the write limits: pixels [x0, x1) x [y0, y1).
struct Span {
  int64_t x0, x1, y0, y1;
  bool empty() const { return x0 >= x1 || y0 >= y1; }
};

// Calls visit(block_row, block_col, span) for the blocks i < rows, j < cols
// of the MCU rectangle, top to bottom and left to right, cut to
// [0, x_limit) x [0, y_limit); empty blocks are skipped.
template <class Visit>
void walkBlocks(const fen_RectInt32 &rect, int rows, int cols, int n, int64_t x_limit, int64_t y_limit,
                Visit visit) {
  for (int i = 0; i < rows; ++i)
    for (int j = 0; j < cols; ++j) {
      const int64_t bx = int64_t(rect.left) + int64_t(j) * n, by = int64_t(rect.top) + int64_t(i) * n;
      const Span s{std::max<int64_t>(bx, 0), std::min(bx + n, x_limit), std::max<int64_t>(by, 0),
                   std::min(by + n, y_limit)};
      if (!s.empty()) visit(i, j, s);
    }
}

// The rectangle cut to [0, width) x [0, height).
inline fen_RectInt32 cutRect(const fen_RectInt32 &r, int64_t width, int64_t height) {
  return fen_RectInt32{fen_Int32(std::max<int64_t>(r.left, 0)), fen_Int32(std::max<int64_t>(r.top, 0)),
                       fen_Int32(std::min<int64_t>(r.right, width)), fen_Int32(std::min<int64_t>(r.bottom, height))};
}

inline fen_Uint8 *pixelRow(void *plane, fen_Int32 pitch, int64_t y) {
  return static_cast<fen_Uint8 *>(plane) + y * pitch;
}

}  // namespace fen_jpeg_dec
