// Pixel kernels of the motion detectors shared between modules (internal;
// inline, as every C++ internal of the imaging base shared between sources).
#pragma once

#include "image/fen_image.h"

namespace fen_mvd {

// A UINT8 image whose plane is there when it has pixels.
inline bool isUint8(const fen_Image *p) {
  return p != nullptr && p->format == FEN_IMAGE_FORMAT_UINT8 && p->width >= 0 && p->height >= 0 &&
         (p->p_dat != nullptr || p->width == 0 || p->height == 0);
}

// Row y of an 8-bit plane.
inline fen_Uint8 *row8(const fen_Image *p, fen_Int32 y) { return (fen_Uint8 *)p->p_dat + (ptrdiff_t)y * p->pitch; }

// The Harris response of the 4 x 4 window at (x, y) of an 8-bit plane (the
// caller keeps x - 2 .. x + 3 and y - 2 .. y + 3 inside the plane).
inline fen_Int32 harrisResponse4(const fen_Uint8 *p, fen_Int32 pitch, fen_Int32 x, fen_Int32 y) {
  fen_Int32 sxx = 0, syy = 0, sxy = 0;
  for (fen_Int32 r = y - 1; r <= y + 2; r++) {
    const fen_Uint8 *row = p + (ptrdiff_t)r * pitch, *up = row - pitch, *down = row + pitch;
    for (fen_Int32 c = x - 1; c <= x + 2; c++) {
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


}  // namespace fen_mvd
