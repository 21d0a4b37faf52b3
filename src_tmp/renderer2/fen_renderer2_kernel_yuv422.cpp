// Cell kernels of the packed YUV 4:2:2 formats: luma interpolated as by the
// standard semiplanar kernels (high-quality steps, no trim), chroma taken
// whole from the source pair under the rounded centre of each destination
// pair, one chroma row per output row (the nearest source row).
#include "renderer2/fen_renderer2_bilinear.h"

namespace fen_renderer2 {
namespace {

// LumaOffset 0: YUYV and YVYU (luma at bytes 0 and 2 of a group); 1: UYVY
// and VYUY. The chroma bytes are moved as stored, so U-first and V-first
// orders share the kernels.
template <int LumaOffset>
struct Packed422 {
  using Luma = LumaLayout<1, 2, LumaOffset>;
  static constexpr bool kWrapLanes = false, kSignTest = true, kTrims = false;
  static constexpr int kChromaPlanes = 0, kReadBytes = 32, kAlignX = 2, kAlignY = 1;
  static constexpr int kChroma = 1 - LumaOffset;  // first chroma byte of a group

  static fen_Uint8 *dstGroup(const Cell &c, fen_Int32 row, fen_Int32 n) {
    return row8(c.dst, row) + (i64)((c.left + n) & ~1) * 2;
  }
  static i64 chromaRow(const Cell &c, i64 y) { return (y + 16384) >> 15; }

  template <Set S, Variant V>
  static void chromaPixel(const Cell &c, const PairSteps &p, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y) {
    const i64 q = clampI((x + (p.sx >> 1) + 16384) >> 15, 0, c.w - 1) >> 1;
    const i64 ry = chromaRow(c, y);
    for (int k = 0; k < (two ? 2 : 1); k++)
      memcpy(dstGroup(c, j + k, n), row8(c.src, clampI(ry + k, 0, c.h - 1)) + q * 4, 4);
  }

  // Source pair of destination pair m (lane 2m's rounded centre).
  template <Variant V>
  static i64 pairOf(const PairSteps &p, i64 x, const Lanes &L, int m) {
    const i64 xc = x + (p.sx >> 1) + 16384;
    if (V == Variant::General) return (xc >> 16) + (L.M[2 * m] >> 1);
    return (xc >> 16) + ((((xc >> 11) & 31) + ((p.s12x * 2 * m) >> 8)) >> 5);
  }

  template <Set S, Variant V>
  static bool chromaBlockOk(const Cell &c, const PairSteps &p, fen_Int32, i64 x, i64, const Lanes &L) {
    return pairOf<V>(p, x, L, 0) >= 0 && pairOf<V>(p, x, L, 3) <= (c.w >> 1) - 1;
  }

  template <Set S, Variant V>
  static void chromaBlock(const Cell &c, const PairSteps &p, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y,
                          const Lanes &L) {
    const i64 ry = chromaRow(c, y);
    for (int k = 0; k < (two ? 2 : 1); k++) {
      const fen_Uint8 *s = row8(c.src, clampI(ry + k, 0, c.h - 1));
      fen_Uint8 *d = dstGroup(c, j + k, n);
      for (int m = 0; m < 4; m++) {
        const fen_Uint8 *g = s + pairOf<V>(p, x, L, m) * 4;
        d[4 * m + kChroma] = g[kChroma];
        d[4 * m + kChroma + 2] = g[kChroma + 2];
      }
    }
  }
};

}  // namespace
}  // namespace fen_renderer2

using fen_renderer2::Set;
using Yuyv = fen_renderer2::Packed422<0>;
using Uyvy = fen_renderer2::Packed422<1>;

FEN_RENDERER2_DEFINE_SET_(Yuv422Yuyv, Yuyv, Set::Packed)
FEN_RENDERER2_DEFINE_SET_(Yuv422Uyvy, Uyvy, Set::Packed)
