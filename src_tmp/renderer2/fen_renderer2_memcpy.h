// The row-copy kernels of mode 3: each row pair is a translation by its row
// start (xi = xL >> 15, yi = yL >> 15); steps, the corners TR and BR are
// not used. Spans and rows never leave the input: without the boundary check
// a span is moved inside its row and rows are clamped; with it only the part
// inside the input is copied and the rest keeps the output's pixels.
#pragma once

#include "renderer2/fen_renderer2_cell.h"

namespace fen_renderer2 {

// One span of len bytes from offset s of a source row of row_len bytes to
// offset d of the destination row.
inline void copySpan(fen_Uint8 *dst_row, const fen_Uint8 *src_row, i64 s, i64 d, i64 len, i64 row_len, bool check) {
  if (!check) {
    if (len > row_len) len = row_len;
    s = clampI(s, 0, row_len - len);
  } else {
    const i64 b = s < 0 ? 0 : s, e = s + len < row_len ? s + len : row_len;
    if (e <= b) return;
    d += b - s;
    len = e - b;
    s = b;
  }
  if (len > 0) memcpy(dst_row + d, src_row + s, (size_t)len);
}

// The source row r of a plane of `rows` rows: clamped, or -1 (skip) with the
// boundary check.
inline i64 copyRow(i64 r, i64 rows, bool check) {
  if (!check) return clampI(r, 0, rows - 1);
  return r < 0 || r >= rows ? -1 : r;
}

template <class F>
fen_Result drawRowCopy(const fen_Renderer2_DrawArg *a) {
  Cell c;
  fen_Result ret;
  if (!setupCell(a, &c, 2, &ret)) return ret;
  if ((c.w & 1) || (c.h & 1) || (c.dst->width & 1) || (c.dst->height & 1) || !F::hasPlanes(c))
    return FEN_ERROR_PARAM;
  i64 xL = c.xL, yL = c.yL;
  for (fen_Int32 j = c.top; j < c.bottom; j += 2) {
    const i64 xi = xL >> 15, yi = yL >> 15;
    for (int k = 0; k < 2 && j + k < c.bottom; k++) {
      const i64 r = copyRow(yi + k, c.h, c.check);
      if (r >= 0) copySpan(row8(c.dst, j + k), row8(c.src, r), xi, c.left, c.width, c.w, c.check);
    }
    F::chroma(c, j, xL, yL);
    xL += c.dxL;
    yL += c.dyL;
  }
  return FEN_OK;
}

// Interleaved chroma: width bytes from byte xi & ~1 of chroma row yi >> 1.
struct SemiplanarCopy {
  static bool hasPlanes(const Cell &c) { return c.src->p_dat_u != nullptr && c.dst->p_dat_u != nullptr; }
  static void chroma(const Cell &c, fen_Int32 j, i64 xL, i64 yL) {
    const i64 yi = yL >> 15;
    const i64 r = c.check ? (yi < 0 || yi >= c.h ? -1 : yi >> 1) : clampI(yi, 0, c.h - 1) >> 1;
    if (r < 0) return;
    copySpan((fen_Uint8 *)c.dst->p_dat_u + (i64)(j >> 1) * c.dst->pitch_u,
             (const fen_Uint8 *)c.src->p_dat_u + r * c.src->pitch_u, (xL >> 15) & ~1, c.left & ~1, c.width, c.w,
             c.check);
  }
};

// Separate U and V planes: width / 2 samples from column xL >> 16 of row
// yL >> 16.
struct PlanarCopy {
  static bool hasPlanes(const Cell &c) {
    return c.src->p_dat_u != nullptr && c.src->p_dat_v != nullptr && c.dst->p_dat_u != nullptr &&
           c.dst->p_dat_v != nullptr;
  }
  static void chroma(const Cell &c, fen_Int32 j, i64 xL, i64 yL) {
    const i64 r = copyRow(yL >> 16, c.h >> 1, c.check);
    if (r < 0) return;
    const fen_Image *s = c.src;
    fen_Image *d = c.dst;
    copySpan((fen_Uint8 *)d->p_dat_u + (i64)(j >> 1) * d->pitch_u, (const fen_Uint8 *)s->p_dat_u + r * s->pitch_u,
             xL >> 16, c.left >> 1, c.width / 2, c.w / 2, c.check);
    copySpan((fen_Uint8 *)d->p_dat_v + (i64)(j >> 1) * d->pitch_v, (const fen_Uint8 *)s->p_dat_v + r * s->pitch_v,
             xL >> 16, c.left >> 1, c.width / 2, c.w / 2, c.check);
  }
};

}  // namespace fen_renderer2
