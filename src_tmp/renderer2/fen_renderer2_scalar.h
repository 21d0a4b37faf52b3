// The scalar kernel family (FLOAT, YUV422_PLANAR, YUV32F422_PLANAR): pixel
// by pixel with the standard general kernel's steps and trim, no block path.
// Only a general kernel exists; the parallel and no-rotation slots run it.
// Policy F: sample type T, luma(...) and chroma(...).
#pragma once

#include "renderer2/fen_renderer2_cell.h"

namespace fen_renderer2 {

template <class T>
inline T *rowOf(void *plane, fen_Int32 pitch, i64 r) {
  return (T *)((fen_Uint8 *)plane + r * pitch);
}

template <class F>
fen_Result drawScalar(const fen_Renderer2_DrawArg *a) {
  using T = typename F::T;
  Cell c;
  fen_Result ret;
  if (!setupCell(a, &c, F::kMinHeight, &ret)) return ret;
  if (F::kChroma && ((c.w & 1) || (c.dst->width & 1) || c.src->p_dat_u == nullptr || c.src->p_dat_v == nullptr ||
                     c.dst->p_dat_u == nullptr || c.dst->p_dat_v == nullptr))
    return FEN_ERROR_PARAM;
  walkPairs<Set::Standard, Variant::General, true>(
      c, [&](const PairSteps &p, fen_Int32 j, i64 x, i64 y, fen_Int32 n0, fen_Int32 n1) {
        const bool two = j + 1 < c.bottom;
        T *d0 = rowOf<T>(c.dst->p_dat, c.dst->pitch, j) + c.left;
        T *d1 = two ? rowOf<T>(c.dst->p_dat, c.dst->pitch, j + 1) + c.left : nullptr;
        for (fen_Int32 n = n0; n < n1; n++, x += p.sx, y += p.sy) {
          F::luma(c, x, y, d0 + n, two ? d1 + n : nullptr);
          if (F::kChroma && (n & 1) == 0) F::chroma(c, j, two, n, x, y);
        }
      });
  return FEN_OK;
}

// The three input rows and column of a bilinear sample; rows clamped one by
// one into [0, h - 1] (or, for YUV422_PLANAR, as one block into [0, h - 3]).
struct Taps {
  i64 xi, r0, r1, r2;
  fen_Int32 fx, fy;
  Taps(const Cell &c, i64 x, i64 y, bool block_rows) {
    xi = clampI(x >> 15, 0, c.w - 2);
    fx = (fen_Int32)((x >> 11) & 15);
    fy = (fen_Int32)((y >> 11) & 15);
    const i64 yi = y >> 15;
    if (block_rows) {
      r0 = clampI(yi, 0, c.h - 3);
      r1 = r0 + 1;
      r2 = r0 + 2;
    } else {
      r0 = clampI(yi, 0, c.h - 1);
      r1 = clampI(yi + 1, 0, c.h - 1);
      r2 = clampI(yi + 2, 0, c.h - 1);
    }
  }
};

// Float luma: weights as floats, (G(r0) p + G(r1) q) / 256 in this order.
inline void floatLuma(const Cell &c, i64 x, i64 y, float *d0, float *d1) {
  const Taps t(c, x, y, false);
  const float a = (float)(16 - t.fx), b = (float)t.fx, p = (float)(16 - t.fy), q = (float)t.fy;
  auto g = [&](i64 r) {
    const float *s = rowOf<const float>(c.src->p_dat, c.src->pitch, r) + t.xi;
    return s[0] * a + s[1] * b;
  };
  const float g0 = g(t.r0), g1 = g(t.r1);
  *d0 = (g0 * p + g1 * q) / 256.0f;
  if (d1 != nullptr) *d1 = (g1 * p + g(t.r2) * q) / 256.0f;
}

// Nearest chroma of the 4:2:2 planar formats: column min(x_int + 1, w - 1)
// >> 1 (0 left of the input), rows rc and rc + 1 for rows j and j + 1.
template <class T>
inline void chroma422(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 rc0, i64 rc1) {
  const i64 kc = x < 0 ? 0 : (clampI((x >> 15) + 1, 0, c.w - 1) >> 1);
  const i64 at = (c.left >> 1) + (n >> 1);
  const fen_Image *s = c.src;
  fen_Image *d = c.dst;
  const i64 rows[2] = {rc0, rc1};
  for (int k = 0; k < (two ? 2 : 1); k++) {
    rowOf<T>(d->p_dat_u, d->pitch_u, j + k)[at] = rowOf<const T>(s->p_dat_u, s->pitch_u, rows[k])[kc];
    rowOf<T>(d->p_dat_v, d->pitch_v, j + k)[at] = rowOf<const T>(s->p_dat_v, s->pitch_v, rows[k])[kc];
  }
}

struct FloatFormat {
  using T = float;
  static constexpr bool kChroma = false;
  static constexpr fen_Int32 kMinHeight = 2;
  static void luma(const Cell &c, i64 x, i64 y, float *d0, float *d1) { floatLuma(c, x, y, d0, d1); }
  static void chroma(const Cell &, fen_Int32, bool, fen_Int32, i64, i64) {}
};

struct Yuv32f422PlanarFormat : FloatFormat {
  static constexpr bool kChroma = true;
  static void chroma(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y) {
    const i64 rc = clampI((y + 16384) >> 15, 0, INT64_MAX);
    chroma422<float>(c, j, two, n, x, clampI(rc, 0, c.h - 1), clampI(rc + 1, 0, c.h - 1));
  }
};

struct Yuv422PlanarFormat {
  using T = fen_Uint8;
  static constexpr bool kChroma = true;
  static constexpr fen_Int32 kMinHeight = 3;  // the three-row block
  static void luma(const Cell &c, i64 x, i64 y, fen_Uint8 *d0, fen_Uint8 *d1) {
    const Taps t(c, x, y, true);
    auto g = [&](i64 r) {
      const fen_Uint8 *s = row8(c.src, r) + t.xi;
      return (16 - t.fx) * s[0] + t.fx * s[1];
    };
    const fen_Int32 g0 = g(t.r0), g1 = g(t.r1);
    *d0 = (fen_Uint8)(((16 - t.fy) * g0 + t.fy * g1) >> 8);
    if (d1 != nullptr) *d1 = (fen_Uint8)(((16 - t.fy) * g1 + t.fy * g(t.r2)) >> 8);
  }
  static void chroma(const Cell &c, fen_Int32 j, bool two, fen_Int32 n, i64 x, i64 y) {
    const i64 ry = y < 16384 ? 0 : (y + 16384) >> 15;
    const i64 rc = ry < c.h - 2 ? ry : c.h - 2;
    chroma422<fen_Uint8>(c, j, two, n, x, rc, rc + 1);
  }
};

}  // namespace fen_renderer2

#define FEN_RENDERER2_DEFINE_SCALAR_SET_(name, F)                                                          \
  fen_Result fen_Renderer2_##name##_drawRect(const fen_Renderer2_DrawArg *a) {                             \
    return fen_renderer2::drawScalar<F>(a);                                                                \
  }                                                                                                        \
  fen_Result fen_Renderer2_##name##_drawRectParallel(const fen_Renderer2_DrawArg *a) {                     \
    return fen_Renderer2_##name##_drawRect(a);                                                             \
  }                                                                                                        \
  fen_Result fen_Renderer2_##name##_drawRectNoRot(const fen_Renderer2_DrawArg *a) {                        \
    return fen_Renderer2_##name##_drawRect(a);                                                             \
  }
