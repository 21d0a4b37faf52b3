// Cell kernels of the semiplanar YUV 4:2:0 formats (YUV420_SEMIPLANAR and
// YVU420_SEMIPLANAR share them: a chroma pair's two bytes are moved as
// stored): standard, high-quality and nearest sets, and the row copy.
#include "renderer2/fen_renderer2_bilinear.h"
#include "renderer2/fen_renderer2_memcpy.h"

namespace fen_renderer2 {
namespace {

inline fen_Uint8 *uvRow(const fen_Image *img, i64 r) { return (fen_Uint8 *)img->p_dat_u + r * img->pitch_u; }

// The chroma rule of each set. Standard: the pair under the pixel's own
// truncated position. High quality and nearest: the pair under the rounded
// centre of the 2 x 2 destination pixels (half a step right, half a row
// lower); their centre formulas coincide (xr = x + 16384).
struct Semiplanar {
  using Luma = LumaLayout<1, 1, 0>;
  static constexpr bool kWrapLanes = false, kSignTest = true, kTrims = true;
  static constexpr int kChromaPlanes = 1, kReadBytes = 16, kAlignX = 1, kAlignY = 1;
  static constexpr bool kRowLanes = true;

  static i64 centreRow(const Cell &c, i64 y) { return clampI((y + (c.dyL >> 2) + 16384) >> 15, 0, c.h - 1) >> 1; }
  static fen_Uint8 *dstPair(const Cell &c, fen_Int32 j, fen_Int32 n) {
    return uvRow(c.dst, j >> 1) + ((c.left + n) & ~1);
  }

  template <Set S, Variant V>
  static void chromaPixel(const Cell &c, const PairSteps &p, fen_Int32 j, bool, fen_Int32 n, i64 x, i64 y) {
    const fen_Uint8 *s;
    if (S == Set::Standard)
      s = uvRow(c.src, clampI(y >> 16, 0, (c.h - 1) >> 1)) + (clampI(x >> 15, 0, c.w - 2) & ~1);
    else
      s = uvRow(c.src, centreRow(c, y)) + (clampI((x + (p.sx >> 1) + 16384) >> 15, 0, c.w - 1) & ~1);
    fen_Uint8 *d = dstPair(c, j, n);
    d[0] = s[0];
    d[1] = s[1];
  }

  // Window of the block: its first byte and row; the 16-byte read stays in
  // the plane and every pair taken inside the row.
  template <Set S>
  static bool window(const Cell &c, const PairSteps &p, i64 x, i64 y, const Lanes &L, i64 *base, i64 *row,
                     i64 *last) {
    if (S == Set::Standard) {
      *base = (x >> 15) & ~1;
      *row = clampI(y >> 16, 0, (c.h - 1) >> 1);
      *last = (L.maxM & ~1) + 1;
    } else {
      const i64 xc = x + (p.sx >> 1) + 16384;
      *base = (xc >> 15) & ~1;
      *row = centreRow(c, y);
      *last = (((((xc >> 11) & 31) + ((p.s12x * 6) >> 8)) >> 4) & ~1) + 1;
    }
    const i64 end = (i64)((c.h >> 1) - 1) * c.src->pitch_u + c.w;
    return *base >= 0 && *base + *last <= c.w - 1 && *row * c.src->pitch_u + *base + 16 <= end;
  }

  // The standard window and pairs on vector lanes: lane k's byte is
  // (M_k & ~1) + (k & 1) of the 16 bytes from the window's start.
  static bool chromaBlockLanesOk(const Cell &c, i64 x, i64 y, const BlockLanes &B) {
    const i64 base = (x >> 15) & ~1, row = clampI(y >> 16, 0, (c.h - 1) >> 1), last = (B.maxM & ~1) + 1;
    const i64 end = (i64)((c.h >> 1) - 1) * c.src->pitch_u + c.w;
    return base >= 0 && base + last <= c.w - 1 && row * c.src->pitch_u + base + 16 <= end;
  }

  static void chromaBlockLanes(const Cell &c, fen_Int32 j, fen_Int32 n, i64 x, i64 y, const BlockLanes &B) {
    static const uint16_t kOdd[8] = {0, 1, 0, 1, 0, 1, 0, 1};
    const uint16x8_t k = vaddq_u16(vandq_u16(B.m, vdupq_n_u16(0xFFFE)), vld1q_u16(kOdd));
    const uint8x16_t idx = vuzp1q_u8(vreinterpretq_u8_u16(k), vreinterpretq_u8_u16(k));
    const fen_Uint8 *w = uvRow(c.src, clampI(y >> 16, 0, (c.h - 1) >> 1)) + ((x >> 15) & ~1);
    vst1_u8(dstPair(c, j, n), vget_low_u8(vqtbl1q_u8(vld1q_u8(w), idx)));
  }

  template <Set S, Variant V>
  static bool chromaBlockOk(const Cell &c, const PairSteps &p, fen_Int32, i64 x, i64 y, const Lanes &L) {
    i64 base, row, last;
    return window<S>(c, p, x, y, L, &base, &row, &last);
  }

  template <Set S, Variant V>
  static void chromaBlock(const Cell &c, const PairSteps &p, fen_Int32 j, bool, fen_Int32 n, i64 x, i64 y,
                          const Lanes &L) {
    i64 base, row, last;
    window<S>(c, p, x, y, L, &base, &row, &last);
    const fen_Uint8 *w = uvRow(c.src, row) + base;
    fen_Uint8 *d = dstPair(c, j, n);
    for (int m = 0; m < 4; m++) {
      if (S == Set::Standard) {
        // The two bytes of a pair may come from neighbouring source pairs.
        d[2 * m] = w[L.M[2 * m] & ~1];
        d[2 * m + 1] = w[(L.M[2 * m + 1] & ~1) + 1];
      } else {
        const i64 xc = x + (p.sx >> 1) + 16384;
        const i64 k = ((((xc >> 11) & 31) + ((p.s12x * 2 * m) >> 8)) >> 4) & ~1;
        d[2 * m] = w[k];
        d[2 * m + 1] = w[k + 1];
      }
    }
  }
};

}  // namespace
}  // namespace fen_renderer2

using fen_renderer2::Semiplanar;
using fen_renderer2::Set;

FEN_RENDERER2_DEFINE_SET_(Yuv420Semiplanar, Semiplanar, Set::Standard)
FEN_RENDERER2_DEFINE_SET_(Yuv420SemiplanarHQ, Semiplanar, Set::HQ)
FEN_RENDERER2_DEFINE_SET_(Yuv420SemiplanarNN, Semiplanar, Set::NN)

fen_Result fen_Renderer2_Yuv420Semiplanar_drawRectMemcpy(const fen_Renderer2_DrawArg *a) {
  return fen_renderer2::drawRowCopy<fen_renderer2::SemiplanarCopy>(a);
}
