// The horizontal pass of the bilinear resize, shared with the ImageProc
// resize (same mapping). Inline template only: two builds share one library.
#pragma once

#include "fen_types.h"

namespace fen_ip2 {

// One source row of sw pixels into dw intermediate pixels, step m and start
// ox in Q15, borders replicated. E gives the sample S, intermediate I,
// channels C and the arithmetic (rep, interior, block when kBlock). Rows
// narrower than first_b_below take their first interior output from the
// left sample alone (0: never).
template <class E>
inline void resizeRowHorizontal(const typename E::S *s, typename E::I *h, fen_Int32 sw, fen_Int32 dw, fen_Int32 m,
                                fen_Int32 ox, fen_Int32 first_b_below) {
  constexpr int C = E::C;
  fen_Int32 j = 0;
  fen_Int64 L = ox;
  for (; j < dw && L < 0; ++j, L += m)
    for (int c = 0; c < C; ++c) h[j * C + c] = E::rep(s[c]);
  if constexpr (E::kBlock) {
    if (sw <= dw) {
      fen_Int32 dq[8];
      for (int q = 0; q < 8; ++q) dq[q] = (q * m + 128) >> 8;
      const fen_Int32 G = dw - 262144 / m;
      for (; j < G; j += 8, L += 8 * (fen_Int64)m) {
        const fen_Int32 base = (fen_Int32)(L >> 15), f0 = (fen_Int32)(L >> 8) & 127;
        for (int q = 0; q < 8; ++q) {
          const fen_Int32 t = f0 + dq[q], i = base + (t >> 7), w = t & 127;
          for (int c = 0; c < C; ++c) h[(j + q) * C + c] = E::block(s[i * C + c], s[(i + 1) * C + c], w);
        }
      }
    }
  }
  const fen_Int64 last = (fen_Int64)(sw - 1) * 32768;
  bool first_interior = true;
  for (; j < dw && L < last; ++j, L += m) {
    const fen_Int32 ix = (fen_Int32)(L >> 15), phi = (fen_Int32)L & 0x7FFF;
    const fen_Int32 ib = (first_interior && sw < first_b_below) ? ix : ix + 1;
    first_interior = false;
    for (int c = 0; c < C; ++c) h[j * C + c] = E::interior(s[ix * C + c], s[ib * C + c], phi);
  }
  for (; j < dw; ++j)
    for (int c = 0; c < C; ++c) h[j * C + c] = E::rep(s[(sw - 1) * C + c]);
}

}  // namespace fen_ip2
