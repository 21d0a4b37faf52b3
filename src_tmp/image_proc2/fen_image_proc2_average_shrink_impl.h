// Per-type routines of the average shrink, one template over the sample
// type: exact 2x2, 2x1 and 1x2 means for halving, three-tap Q7 box weights
// for a last step of ratio 1 to 2 in each direction. Included by
// fen_image_proc2_average_shrink.cpp only.
#pragma once

#include <type_traits>

#include "image_proc2/fen_image_proc2_internal.h"

namespace fen_ip2 {
namespace shrink {

// Sample type and channels of a one-plane format; the accumulator is 32-bit
// unsigned, or 64-bit signed (floor shifts) for INT32.
template <class S_, int C_>
struct Elem {
  using S = S_;
  static constexpr int C = C_;
  using Acc = std::conditional_t<std::is_signed_v<S_>, fen_Int64, fen_Uint32>;
};
using ElemU8 = Elem<fen_Uint8, 1>;
using ElemU16 = Elem<fen_Uint16, 1>;
using ElemI32 = Elem<fen_Int32, 1>;
using ElemU88 = Elem<fen_Uint8, 2>;

enum class Pass { kHalf, kHalfHorizontal, kHalfVertical, kHorizontal, kVertical };

// Below this target height a pass runs on the calling thread.
constexpr fen_Int32 PARALLEL_THRESHOLD_HEIGHT = 100;
constexpr fen_Int32 kMaxTasks = 100;

struct PassArg {
  const fen_Image *t, *s;
  fen_Int32 num_tasks;
};

// Box weights in Q7 of the three source lines under target line `pos` (Q15
// box start `o`, Q15 box length `m`, Q7 normalisation `g`).
struct Taps {
  fen_Int32 k, w0, w1, w2;
};
inline Taps boxTaps(fen_Int64 o, fen_Int32 m, fen_Int32 g) {
  const fen_Int32 u = (fen_Int32)(((o & 0x7FFF) + 128) >> 8);
  const fen_Int32 w0 = ((128 - u) * g + 64) >> 7;
  const fen_Int32 v = u + (m >> 8);
  const fen_Int32 w1 = ((v <= 256 ? v - 128 : 128) * g + 64) >> 7;
  return Taps{(fen_Int32)(o >> 15), w0, w1, 128 - w0 - w1};
}

inline fen_Int32 clampIdx(fen_Int32 i, fen_Int32 n) { return i < n - 1 ? i : n - 1; }

template <class E, Pass P>
void passRows(const fen_Image &T, const fen_Image &S, fen_Int32 y0, fen_Int32 y1) {
  using Sm = typename E::S;
  using Acc = typename E::Acc;
  constexpr int C = E::C;
  const fen_Int32 Wt = T.width, Ws = S.width, Hs = S.height;
  // Horizontal box: step, normalisation and centred start (Q15).
  const fen_Int32 e = (fen_Int32)((fen_Int64)Ws * 32768 / Wt), gx = (fen_Int32)((fen_Int64)Wt * 128 / Ws);
  const fen_Int64 s0 = ((fen_Int64)Ws - Wt) * 32768 / (2 * (fen_Int64)Wt);
  const fen_Int32 m = (fen_Int32)((fen_Int64)Hs * 32768 / T.height), gy = (fen_Int32)((fen_Int64)T.height * 128 / Hs);
  for (fen_Int32 y = y0; y < y1; ++y) {
    Sm *d = row<Sm>(T.p_dat, T.pitch, y);
    if constexpr (P == Pass::kHalf || P == Pass::kHalfVertical) {
      const Sm *a = row<Sm>(S.p_dat, S.pitch, 2 * y), *b = row<Sm>(S.p_dat, S.pitch, clampIdx(2 * y + 1, Hs));
      for (fen_Int32 x = 0; x < Wt; ++x)
        for (int c = 0; c < C; ++c) {
          if constexpr (P == Pass::kHalf) {
            const fen_Int32 i = 2 * x * C + c;
            d[x * C + c] = (Sm)(((Acc)a[i] + a[i + C] + b[i] + b[i + C] + 2) >> 2);
          } else {
            d[x * C + c] = (Sm)(((Acc)a[x * C + c] + b[x * C + c] + 1) >> 1);
          }
        }
    } else if constexpr (P == Pass::kHalfHorizontal) {
      const Sm *a = row<Sm>(S.p_dat, S.pitch, y);
      for (fen_Int32 x = 0; x < Wt; ++x)
        for (int c = 0; c < C; ++c) d[x * C + c] = (Sm)(((Acc)a[2 * x * C + c] + a[(2 * x + 1) * C + c] + 1) >> 1);
    } else if constexpr (P == Pass::kHorizontal) {
      const Sm *a = row<Sm>(S.p_dat, S.pitch, y);
      for (fen_Int32 x = 0; x < Wt; ++x) {
        const Taps t = boxTaps(s0 + (fen_Int64)x * e, e, gx);
        const fen_Int32 c0 = clampIdx(t.k, Ws), c1 = clampIdx(c0 + 1, Ws), c2 = clampIdx(c1 + 1, Ws);
        for (int c = 0; c < C; ++c)
          d[x * C + c] = (Sm)(((Acc)t.w0 * a[c0 * C + c] + (Acc)t.w1 * a[c1 * C + c] + (Acc)t.w2 * a[c2 * C + c] + 64) >> 7);
      }
    } else {
      const Taps t = boxTaps((fen_Int64)y * m, m, gy);
      const fen_Int32 r0 = clampIdx(t.k, Hs), r1 = clampIdx(r0 + 1, Hs), r2 = clampIdx(r1 + 1, Hs);
      const Sm *a = row<Sm>(S.p_dat, S.pitch, r0), *b = row<Sm>(S.p_dat, S.pitch, r1), *c2 = row<Sm>(S.p_dat, S.pitch, r2);
      for (fen_Int32 x = 0; x < Wt * C; ++x)
        d[x] = (Sm)(((Acc)t.w0 * a[x] + (Acc)t.w1 * b[x] + (Acc)t.w2 * c2[x] + 64) >> 7);
    }
  }
}

template <class E, Pass P>
fen_Result passTask(void *varg, fen_Int32 k, const fen_PelContext *) {
  const PassArg &a = *(const PassArg *)varg;
  const Band b = bandDown(k, a.num_tasks, a.t->height);
  passRows<E, P>(*a.t, *a.s, b.first, b.end);
  return FEN_OK;
}

// One pass over the pool: targets under 100 rows run on the calling thread;
// `tasks` overrides the task count (the face library's form).
template <class E, Pass P>
fen_Result runPass(fen_ImageProc2 *self, const fen_Image *t, const fen_Image *s, fen_Int32 tasks = 0) {
  static constexpr fen_PelKernel kKernel = fen_PelKernelFor<&passTask<E, P>>();
  fen_Pel *pel = (tasks > 0 || t->height >= PARALLEL_THRESHOLD_HEIGHT) ? self->p_pel : nullptr;
  fen_Int32 n = tasks > 0 ? tasks : workers(self);
  if (tasks <= 0 && n > kMaxTasks) n = kMaxTasks;
  if (n > t->height) n = t->height;
  PassArg arg{t, s, n};
  return fen_Pel_execute(pel, &kKernel, &arg, n);
}

// One step from S into T (each dimension at most halved); fx and fy select
// the exact halving means.
template <class E>
fen_Result _shrink_sub(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, bool fx, bool fy) {
  fen_Result ret = FEN_OK;
  fen_Image timg;
  const fen_Int32 Wt = p_dimg->width, Ht = p_dimg->height, Ws = p_simg->width, Hs = p_simg->height;
  FEN_CHECK_COND(ret, (p_simg->width >> 1) <= (p_dimg->width), FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, (p_simg->height >> 1) <= (p_dimg->height), FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK(ret, fen_construct_Image(&timg, self->p_env), L_epilogue);
  if (fx && fy) {
    FEN_CHECK(ret, (runPass<E, Pass::kHalf>(self, p_dimg, p_simg)), L_exit);
  } else if (fx) {
    if (Ht == Hs) {
      FEN_CHECK(ret, (runPass<E, Pass::kHalfHorizontal>(self, p_dimg, p_simg)), L_exit);
    } else {
      FEN_CHECK(ret, fen_Image_init(&timg, Wt, Hs, NULL, p_dimg->format), L_exit);
      FEN_CHECK(ret, (runPass<E, Pass::kHalfHorizontal>(self, &timg, p_simg)), L_exit);
      FEN_CHECK(ret, (runPass<E, Pass::kVertical>(self, p_dimg, &timg)), L_exit);
    }
  } else if (fy) {
    if (Wt == Ws) {
      FEN_CHECK(ret, (runPass<E, Pass::kHalfVertical>(self, p_dimg, p_simg)), L_exit);
    } else {
      FEN_CHECK(ret, fen_Image_init(&timg, Ws, Ht, NULL, p_dimg->format), L_exit);
      FEN_CHECK(ret, (runPass<E, Pass::kHalfVertical>(self, &timg, p_simg)), L_exit);
      FEN_CHECK(ret, (runPass<E, Pass::kHorizontal>(self, p_dimg, &timg)), L_exit);
    }
  } else if (Wt == Ws) {
    FEN_CHECK(ret, (runPass<E, Pass::kVertical>(self, p_dimg, p_simg)), L_exit);
  } else if (Ht == Hs) {
    FEN_CHECK(ret, (runPass<E, Pass::kHorizontal>(self, p_dimg, p_simg)), L_exit);
  } else {
    FEN_CHECK(ret, fen_Image_init(&timg, Wt, Hs, NULL, p_dimg->format), L_exit);
    FEN_CHECK(ret, (runPass<E, Pass::kHorizontal>(self, &timg, p_simg)), L_exit);
    FEN_CHECK(ret, (runPass<E, Pass::kVertical>(self, p_dimg, &timg)), L_exit);
  }
L_exit:
  FEN_CHECK(ret, fen_Image_recycle(&timg), L_epilogue);
L_epilogue:
  return ret;
}

// Halves each dimension (rounding up) while the destination is less than
// half of it; the last step reaches the destination's size.
template <class E>
fen_Result _shrink(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg) {
  fen_Result ret = FEN_OK;
  fen_Image timg;
  const fen_Int32 wd = p_dimg->width, hd = p_dimg->height, ws = p_simg->width, hs = p_simg->height;
  const bool halve_w = 2 * (fen_Int64)wd < ws, halve_h = 2 * (fen_Int64)hd < hs;
  FEN_CHECK(ret, fen_construct_Image(&timg, self->p_env), L_epilogue);
  if (halve_w || halve_h) {
    const fen_Int32 tw = halve_w ? (ws + 1) >> 1 : wd, th = halve_h ? (hs + 1) >> 1 : hd;
    FEN_CHECK(ret, fen_Image_init(&timg, tw, th, NULL, p_dimg->format), L_exit);
    FEN_CHECK(ret, _shrink_sub<E>(self, &timg, p_simg, halve_w ? (ws & 1) == 0 : 2 * wd == ws,
                                  halve_h ? (hs & 1) == 0 : 2 * hd == hs),
              L_exit);
    FEN_CHECK(ret, _shrink<E>(self, p_dimg, &timg), L_exit);
  } else {
    FEN_CHECK(ret, _shrink_sub<E>(self, p_dimg, p_simg, 2 * wd == ws, 2 * hd == hs), L_exit);
  }
L_exit:
  FEN_CHECK(ret, fen_Image_recycle(&timg), L_epilogue);
L_epilogue:
  return ret;
}

}  // namespace shrink
}  // namespace fen_ip2
