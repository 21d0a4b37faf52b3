// Transposing pass routines of the separable and box blurs. One template
// serves every pair of element types: each task filters its band of source
// rows and writes row i's output x as element (row x, column i) of the
// pass's destination plane, so that two passes filter both directions over
// contiguous rows. Gaussian taps (Q15, 2r + 1 of them) or, with no taps, a
// box of N samples as a running sum. Samples beyond a row's ends are its
// edge samples. Included by fen_image_proc2_filter.cpp only.
#pragma once

#include <type_traits>

#include "image_proc2/fen_image_proc2_internal.h"

namespace fen_ip2 {
namespace blur {

struct PassArg {
  fen_ImageProc2 *self;
  fen_Image *p_dimg, *p_simg;
  fen_Int32 count;         // the radius r (Gaussian) or the box size N
  const fen_Int32 *taps;   // the centre tap; NULL selects the box form
};

// Sample type In, output type Out, C interleaved channels; integer outputs
// are (sum [x reciprocal] + half) >> Shift, kept within Out's range.
template <class In, class Out, int C, int Shift>
struct Routine {
  static constexpr bool kFloat = std::is_floating_point_v<In>;
  using Acc = std::conditional_t<kFloat, float, fen_Int64>;

  static Out finish(fen_Int64 v) {
    v = (v + ((fen_Int64)1 << (Shift - 1))) >> Shift;
    constexpr fen_Int64 lo = std::is_signed_v<Out> ? INT32_MIN : 0;
    constexpr fen_Int64 hi = std::is_signed_v<Out> ? INT32_MAX : (fen_Int64)(Out)~(Out)0;
    return (Out)(v < lo ? lo : v > hi ? hi : v);
  }

  static void gaussRow(const In *s, fen_Int32 W, Out *d, fen_Int32 pitch, fen_Int32 col, fen_Int32 r,
                       const fen_Int32 *tap) {
    auto at = [&](fen_Int32 j, int c) -> fen_Int64 { return s[(j < 0 ? 0 : j >= W ? W - 1 : j) * C + c]; };
    for (fen_Int32 x = 0; x < W; ++x) {
      Out *o = row<Out>(d, pitch, x) + (fen_Int64)col * C;
      const bool inside = x - r >= 0 && x + r < W;
      for (int c = 0; c < C; ++c) {
        fen_Int64 S = (fen_Int64)tap[0] * s[x * C + c];
        if (inside)
          for (fen_Int32 k = 1; k <= r; ++k) S += (fen_Int64)tap[k] * ((fen_Int64)s[(x - k) * C + c] + s[(x + k) * C + c]);
        else
          for (fen_Int32 k = 1; k <= r; ++k) S += (fen_Int64)tap[k] * (at(x - k, c) + at(x + k, c));
        o[c] = finish(S);
      }
    }
  }

  static void boxRow(const In *s, fen_Int32 W, Out *d, fen_Int32 pitch, fen_Int32 col, fen_Int32 N) {
    const fen_Int32 t = (N - 1) >> 1;
    auto at = [&](fen_Int32 j, int c) -> In { return s[(j < 0 ? 0 : j >= W ? W - 1 : j) * C + c]; };
    for (int c = 0; c < C; ++c) {
      // The window sum of output 0, less the sample output 0 adds, plus the
      // one it drops.
      Acc sum;
      if (t == 0) {
        sum = (Acc)at(0, c);
      } else {
        sum = (Acc)(t + 2) * (Acc)at(0, c);
        for (fen_Int32 j = 1; j < t; ++j) sum += (Acc)at(j, c);
      }
      if constexpr (kFloat) {
        const float w = 1.0f / (float)N;
        for (fen_Int32 x = 0; x < W; ++x) {
          sum += at(x + t, c);
          sum -= at(x - t - 1, c);
          (row<Out>(d, pitch, x) + (fen_Int64)col * C)[c] = w * sum;
        }
      } else {
        const fen_Int64 recip = ((fen_Int64)1 << Shift) / N;
        for (fen_Int32 x = 0; x < W; ++x) {
          sum += at(x + t, c);
          sum -= at(x - t - 1, c);
          (row<Out>(d, pitch, x) + (fen_Int64)col * C)[c] = finish(sum * recip);
        }
      }
    }
  }

  static fen_Result task(void *varg, fen_Int32 k, const fen_PelContext *ctx) {
    const PassArg &a = *(const PassArg *)varg;
    const fen_Image &S = *a.p_simg, &D = *a.p_dimg;
    const fen_Int32 n = ctx && ctx->num_tasks > 0 ? ctx->num_tasks : 1;
    const Band b = bandUp(k, n, S.height);
    for (fen_Int32 i = b.first; i < b.end; ++i) {
      const In *s = row<In>(S.p_dat, S.pitch, i);
      if constexpr (!kFloat) {
        if (a.taps) {
          gaussRow(s, S.width, (Out *)D.p_dat, D.pitch, i, a.count, a.taps);
          continue;
        }
      }
      boxRow(s, S.width, (Out *)D.p_dat, D.pitch, i, a.count);
    }
    return FEN_OK;
  }

  // blurTransposeSub of this pair: one kernel over min(workers, rows) bands.
  static fen_Result run(PassArg *p_arg) {
    static constexpr fen_PelKernel kKernel = fen_PelKernelFor<&task>();
    fen_Result ret = FEN_OK;
    fen_Int32 num_tasks = workers(p_arg->self);
    if (num_tasks > p_arg->p_simg->height) num_tasks = p_arg->p_simg->height;
    // An empty plane (the chroma of a one-pixel-wide image) has no rows to address.
    if (num_tasks < 1 || p_arg->p_simg->width < 1) return FEN_OK;
    FEN_CHECK(ret, fen_Pel_execute(p_arg->self->p_pel, &kKernel, p_arg, num_tasks), L_exit);
  L_exit:
    return ret;
  }
};

// The routines by name: reads, writes, channels, final shift.
inline fen_Result blurTranspose_Uint8_toUint16(PassArg *a) { return Routine<fen_Uint8, fen_Uint16, 1, 10>::run(a); }
inline fen_Result blurTranspose_Uint16_toUint8(PassArg *a) { return Routine<fen_Uint16, fen_Uint8, 1, 20>::run(a); }
inline fen_Result blurTranspose_Uint16_toInt32(PassArg *a) { return Routine<fen_Uint16, fen_Int32, 1, 15>::run(a); }
inline fen_Result blurTranspose_Int32_toUint16(PassArg *a) { return Routine<fen_Int32, fen_Uint16, 1, 15>::run(a); }
inline fen_Result blurTranspose_Uint16_toUint16(PassArg *a) { return Routine<fen_Uint16, fen_Uint16, 1, 15>::run(a); }
inline fen_Result blurTranspose_Int32_toInt32(PassArg *a) { return Routine<fen_Int32, fen_Int32, 1, 15>::run(a); }
inline fen_Result blurTranspose_Float_toFloat(PassArg *a) { return Routine<float, float, 1, 1>::run(a); }
inline fen_Result blurTranspose_UV8_toUV16(PassArg *a) { return Routine<fen_Uint8, fen_Uint16, 2, 15>::run(a); }
inline fen_Result blurTranspose_UV16_toUV8(PassArg *a) { return Routine<fen_Uint16, fen_Uint8, 2, 15>::run(a); }
inline fen_Result blurTranspose_UV16_toUV32(PassArg *a) { return Routine<fen_Uint16, fen_Int32, 2, 15>::run(a); }
inline fen_Result blurTranspose_UV32_toUV16(PassArg *a) { return Routine<fen_Int32, fen_Uint16, 2, 15>::run(a); }
inline fen_Result blurTranspose_Rgb888_toRgb161616(PassArg *a) { return Routine<fen_Uint8, fen_Uint16, 3, 10>::run(a); }
inline fen_Result blurTranspose_Rgb161616_toRgb888(PassArg *a) { return Routine<fen_Uint16, fen_Uint8, 3, 20>::run(a); }

}  // namespace blur
}  // namespace fen_ip2
