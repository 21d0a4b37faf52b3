// Pieces shared by the image size expander and reducer: wrapping 64-bit
// arithmetic for caller-given offsets, the minimum extent of a draw
// rectangle, quarter-turn placement and the layouts of the YUV destinations.
// Internal to the JPEG codec.
#pragma once

#include <stdint.h>

#include <algorithm>

#include "image/fen_image.h"
#include "image/fen_image_convert_common.h"

namespace fen_jpeg_scale {

using fen_convert::holdsPlanes;

// Offsets come from callers as 64-bit values: products and differences wrap
// instead of overflowing, as the fixed-width arithmetic they stand for.
inline int64_t wrapMul(int64_t a, int64_t b) { return int64_t(uint64_t(a) * uint64_t(b)); }
inline int64_t wrapSub(int64_t a, int64_t b) { return int64_t(uint64_t(a) - uint64_t(b)); }
inline int64_t wrapAdd(int64_t a, int64_t b) { return int64_t(uint64_t(a) + uint64_t(b)); }
// Truncating division; 0 for a zero divisor, and INT64_MIN / -1 wraps.
inline int64_t divTrunc(int64_t a, int64_t b) {
  if (b == 0) return 0;
  if (b == -1) return int64_t(0 - uint64_t(a));
  return a / b;
}

// Extents of the destination along the rectangle axes: rotations 1 and 3
// run rectangle x down the destination's rows.
struct Limits {
  int64_t x, y;
};
inline Limits limitsOf(const fen_Image *dst, int rotation) {
  return (rotation & 1) ? Limits{dst->height, dst->width} : Limits{dst->width, dst->height};
}

// The minimum extent of a draw rectangle (modes 1 and 3: 2 wide; 2 and 4:
// 2 tall; exchanged for rotations 1 and 3), never past the limits.
inline void growToMinimum(fen_RectInt32 *r, const Limits &lim, int rotation, fen_Int32 rect_mode) {
  int64_t min_w = 1, min_h = 1;
  if (rect_mode == 1 || rect_mode == 3) min_w = 2;
  if (rect_mode == 2 || rect_mode == 4) min_h = 2;
  if (rotation & 1) std::swap(min_w, min_h);
  if (int64_t{r->right} - r->left < min_w) r->right = fen_Int32(std::min(int64_t{r->left} + min_w, lim.x));
  if (int64_t{r->bottom} - r->top < min_h) r->bottom = fen_Int32(std::min(int64_t{r->top} + min_h, lim.y));
}

// A non-empty rectangle must lie inside the rectangle axes' limits.
inline bool drawable(const fen_RectInt32 &r, const Limits &lim) {
  if (r.right <= r.left || r.bottom <= r.top) return true;
  return r.left >= 0 && r.top >= 0 && r.right <= lim.x && r.bottom <= lim.y;
}
inline bool emptyRect(const fen_RectInt32 &r) { return r.right <= r.left || r.bottom <= r.top; }

// Where rectangle point (x, y) lands under a quarter turn, in a frame of
// w x h (the destination, or its extents rounded up to the chroma grid).
struct Turn {
  int rotation;
  int64_t w, h;
  void map(int64_t x, int64_t y, int64_t *col, int64_t *row) const {
    switch (rotation) {
      case 0: *col = x, *row = y; break;
      case 1: *col = y, *row = h - 1 - x; break;
      case 2: *col = w - 1 - x, *row = h - 1 - y; break;
      default: *col = w - 1 - y, *row = x; break;
    }
  }
};

// Three-byte pixels moved byte by byte: RGB888, BGR888, the YUV444 orders.
inline bool servesUint888(fen_Int32 f) {
  return fen_convert::isRgb888Layout(f) || fen_Image_isYuv444Interleaved(f);
}

// ---- YUV layouts with subsampled chroma ----------------------------------

// Grey is UINT8 drawn by the luma rules of the YUV layouts (no chroma).
enum class Yuv { Planar420, Semi420, Planar422, Semi422, Interleaved422, Grey };

constexpr bool is420(Yuv l) { return l == Yuv::Planar420 || l == Yuv::Semi420; }

inline bool servesYuv(Yuv l, fen_Int32 f) {
  switch (l) {
    case Yuv::Planar420: return f == FEN_IMAGE_FORMAT_YUV420_PLANAR;
    case Yuv::Semi420: return f == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
    case Yuv::Planar422: return f == FEN_IMAGE_FORMAT_YUV422_PLANAR;
    case Yuv::Semi422: return f == FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR || f == FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR;
    case Yuv::Interleaved422: return fen_Image_isYuv422Interleaved(f) != 0;
    default: return f == FEN_IMAGE_FORMAT_UINT8;
  }
}

// The samples of one YUV image: luma at (column, row), the two chroma
// bytes of chroma sample (column, row). Both chroma components are moved
// alike, so a semiplanar pair is (first byte, second byte) whatever its
// order; interleaved positions are those of `pos_format`.
struct YuvPlanes {
  fen_Uint8 *y = nullptr, *c0 = nullptr, *c1 = nullptr;
  int64_t pitch = 0, c_pitch0 = 0, c_pitch1 = 0;
  int64_t c_step = 1;      // bytes from one chroma sample to the next
  int y_pos[2] = {0, 0};   // interleaved: byte of the even and odd pixel's Y
  bool interleaved = false;
  int c_row_shift = 0;     // 1 for 4:2:0

  YuvPlanes(const fen_Image *img, Yuv l, fen_Int32 pos_format) {
    y = static_cast<fen_Uint8 *>(img->p_dat);
    pitch = img->pitch;
    c_row_shift = is420(l) ? 1 : 0;
    switch (l) {
      case Yuv::Planar420:
      case Yuv::Planar422:
        c0 = static_cast<fen_Uint8 *>(img->p_dat_u), c_pitch0 = img->pitch_u;
        c1 = static_cast<fen_Uint8 *>(img->p_dat_v), c_pitch1 = img->pitch_v;
        break;
      case Yuv::Semi420:
      case Yuv::Semi422:
        c0 = static_cast<fen_Uint8 *>(img->p_dat_u), c1 = c0 + 1;
        c_pitch0 = c_pitch1 = img->pitch_u, c_step = 2;
        break;
      case Yuv::Grey:
        break;
      default: {
        fen_Int32 y0 = 0, y1 = 1, u = 2, v = 3;
        fen_ImageYuv422Interleaved_getYuvIndex(&y0, &y1, &u, &v, pos_format);
        interleaved = true;
        y_pos[0] = y0, y_pos[1] = y1;
        c0 = y + u, c1 = y + v;
        c_pitch0 = c_pitch1 = pitch, c_step = 4;
      }
    }
  }
  fen_Uint8 *luma(int64_t col, int64_t row) const {
    return interleaved ? y + row * pitch + (col >> 1) * 4 + y_pos[col & 1] : y + row * pitch + col;
  }
  fen_Uint8 *chroma0(int64_t ccol, int64_t crow) const { return c0 + crow * c_pitch0 + ccol * c_step; }
  fen_Uint8 *chroma1(int64_t ccol, int64_t crow) const { return c1 + crow * c_pitch1 + ccol * c_step; }
};

// The destination side: the turn that places rectangle points (on the
// extents the layout rounds up to its chroma grid) and the pixels that may
// be written (width x height of luma, the chroma samples that cover them).
struct YuvTarget {
  YuvPlanes planes;
  Turn turn;
  int64_t width, height;       // luma pixels written
  int64_t c_width, c_height;   // chroma samples written

  // The turn's frame: the width rounded up to even except for grey, the
  // height for 4:2:0 only.
  static Turn turnOf(const fen_Image *dst, Yuv l, int rotation) {
    const int64_t even_w = (int64_t{dst->width} + 1) & ~int64_t{1}, even_h = (int64_t{dst->height} + 1) & ~int64_t{1};
    return Turn{rotation, l == Yuv::Grey ? dst->width : even_w, is420(l) ? even_h : dst->height};
  }
  YuvTarget(const fen_Image *dst, Yuv l, fen_Int32 pos_format, int rotation)
      : planes(dst, l, pos_format),
        turn(turnOf(dst, l, rotation)),
        width(dst->width),
        height(dst->height),
        c_width((int64_t{dst->width} + 1) >> 1),
        c_height(is420(l) ? (int64_t{dst->height} + 1) >> 1 : dst->height) {}

  // Luma of the pixel that rectangle point (x, y) lands on; NULL outside.
  fen_Uint8 *luma(int64_t x, int64_t y) const {
    int64_t col, row;
    turn.map(x, y, &col, &row);
    return col >= 0 && col < width && row >= 0 && row < height ? planes.luma(col, row) : nullptr;
  }
  // Chroma sample that covers that pixel; false outside.
  bool chroma(int64_t x, int64_t y, fen_Uint8 **p0, fen_Uint8 **p1) const {
    int64_t col, row;
    turn.map(x, y, &col, &row);
    const int64_t cc = col >> 1, cr = row >> planes.c_row_shift;
    if (col < 0 || row < 0 || cc >= c_width || cr >= c_height) return false;
    *p0 = planes.chroma0(cc, cr);
    *p1 = planes.chroma1(cc, cr);
    return true;
  }
};

}  // namespace fen_jpeg_scale
