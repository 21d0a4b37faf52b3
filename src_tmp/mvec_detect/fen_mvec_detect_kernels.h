// Pixel kernels of the motion detectors shared between modules (internal).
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
fen_Int32 harrisResponse4(const fen_Uint8 *p_plane, fen_Int32 pitch, fen_Int32 x, fen_Int32 y);

// The six-tap 2:1 pyramid step over the destination rectangle r: output
// (x', y') from the 4 x 4 source block at (2x', 2y'), anti-diagonal weights
// when x' - r.left is even, main-diagonal ones when odd, sum >> 3. Reads
// source columns up to 2 (r.right - 1) + 3 and rows likewise.
void shrink2SixTap(fen_Uint8 *p_dst, fen_Int32 dst_pitch, const fen_Uint8 *p_src, fen_Int32 src_pitch,
                   const fen_RectInt32 &r);

}  // namespace fen_mvd
