// Cell kernels of UINT8 and of the planar YUV 4:2:0 format (standard and
// high-quality sets, row copy): the luma of the 8-bit block scheme, chroma
// gathered from the U and V planes.
#include "renderer2/fen_renderer2_bilinear.h"
#include "renderer2/fen_renderer2_memcpy.h"
#include "renderer2/fen_renderer2_scalar.h"

namespace fen_renderer2 {
namespace {

// UINT8: luma only. Its lane offsets are 8-bit sixteenths added modulo 256,
// so a negative step whose lane 7 falls left of x_int fails the M_7 test
// (there is no separate sign test).
struct Uint8 : NoChroma {
  using Luma = LumaLayout<1, 1, 0>;
  static constexpr bool kWrapLanes = true, kSignTest = false, kTrims = true;
  static constexpr int kReadBytes = 16;
};

inline fen_Uint8 *plane(const fen_Image *img, int p, i64 r) {
  return p == 0 ? (fen_Uint8 *)img->p_dat_u + r * img->pitch_u : (fen_Uint8 *)img->p_dat_v + r * img->pitch_v;
}

// YUV420_PLANAR chroma: standard takes the sample under the pixel's own
// truncated position, high quality the one under the rounded centre of the
// 2 x 2 output pixels. One chroma row per row pair, one sample per two
// columns from column left >> 1.
struct Planar420 {
  using Luma = LumaLayout<1, 1, 0>;
  static constexpr bool kWrapLanes = false, kSignTest = true, kTrims = true;
  static constexpr int kChromaPlanes = 2, kReadBytes = 16, kAlignX = 1, kAlignY = 1;

  template <Set S>
  static void source(const Cell &c, const PairSteps &p, i64 x, i64 y, i64 *col, i64 *row) {
    if (S == Set::Standard) {
      *col = clampI(x >> 15, 0, c.w - 2) >> 1;
      *row = clampI(y >> 15, 0, c.h - 1) >> 1;
    } else {
      *col = clampI((x + (p.sx >> 1) + 16384) >> 15, 0, c.w - 1) >> 1;
      *row = clampI((y + (c.dyL >> 2) + 16384) >> 15, 0, c.h - 1) >> 1;
    }
  }

  template <Set S, Variant V>
  static void chromaPixel(const Cell &c, const PairSteps &p, fen_Int32 j, bool, fen_Int32 n, i64 x, i64 y) {
    i64 col, row;
    source<S>(c, p, x, y, &col, &row);
    const i64 at = (c.left >> 1) + (n >> 1);
    for (int k = 0; k < 2; k++) plane(c.dst, k, j >> 1)[at] = plane(c.src, k, row)[col];
  }

  // The block's 8-byte window of each plane: its first column and row.
  template <Set S>
  static bool window(const Cell &c, const PairSteps &p, i64 x, i64 y, const Lanes &L, i64 *col, i64 *row) {
    if (S == Set::Standard) {
      *col = x >> 16;
      *row = clampI(y >> 15, 0, c.h - 1) >> 1;
    } else {
      *col = ((x + (p.sx >> 1) + 16384) >> 15) >> 1;
      *row = clampI((y + (c.dyL >> 2) + 16384) >> 15, 0, c.h - 1) >> 1;
    }
    const i64 cw = c.w >> 1, last = *col + (L.M[6] >> 1);
    const i64 end_u = (i64)((c.h >> 1) - 1) * c.src->pitch_u + cw, end_v = (i64)((c.h >> 1) - 1) * c.src->pitch_v + cw;
    return *col >= 0 && last <= cw - 1 && *row * c.src->pitch_u + *col + 8 <= end_u &&
           *row * c.src->pitch_v + *col + 8 <= end_v;
  }

  template <Set S, Variant V>
  static bool chromaBlockOk(const Cell &c, const PairSteps &p, fen_Int32, i64 x, i64 y, const Lanes &L) {
    i64 col, row;
    return window<S>(c, p, x, y, L, &col, &row);
  }

  template <Set S, Variant V>
  static void chromaBlock(const Cell &c, const PairSteps &p, fen_Int32 j, bool, fen_Int32 n, i64 x, i64 y,
                          const Lanes &L) {
    i64 col, row;
    window<S>(c, p, x, y, L, &col, &row);
    const i64 at = (c.left >> 1) + (n >> 1);
    for (int k = 0; k < 2; k++) {
      const fen_Uint8 *w = plane(c.src, k, row) + col;
      fen_Uint8 *d = plane(c.dst, k, j >> 1) + at;
      for (int m = 0; m < 4; m++) d[m] = w[L.M[2 * m] >> 1];
    }
  }
};

}  // namespace
}  // namespace fen_renderer2

using fen_renderer2::Planar420;
using fen_renderer2::Set;
using fen_renderer2::Uint8;

FEN_RENDERER2_DEFINE_SET_(Uint8, Uint8, Set::Standard)
FEN_RENDERER2_DEFINE_SET_(Yuv420Planar, Planar420, Set::Standard)
FEN_RENDERER2_DEFINE_SET_(Yuv420PlanarHQ, Planar420, Set::HQ)

fen_Result fen_Renderer2_Yuv420Planar_drawRectMemcpy(const fen_Renderer2_DrawArg *a) {
  return fen_renderer2::drawRowCopy<fen_renderer2::PlanarCopy>(a);
}
// YUV422_PLANAR belongs to the scalar family.
FEN_RENDERER2_DEFINE_SCALAR_SET_(Yuv422Planar, fen_renderer2::Yuv422PlanarFormat)
