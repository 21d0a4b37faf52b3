// 7x7 Gaussian convolution (5x5 support: the distance-3 taps are 0) of one
// plane, in two passes over row bands. Pass 1 filters horizontally the rows
// each band needs from outside itself and its first three rows; pass 2 rolls
// a window of seven filtered rows down the band. A band reads source row
// y + 3 before it writes destination row y + 3, so the filter runs in place.
//
// The 8-bit forms keep filtered values in 16 bits (sample x 32) and use the
// rounded form near the row ends and the split form (each tap product
// shifted on its own, as a saturating doubling multiply-high does) inside;
// the 16-bit forms use the rounded form with 32-bit values.
#include "image_proc2/fen_image_proc2.h"

#include "fen_neon.h"
#include "fen_raw_double.h"
#include "image_proc/fen_image_proc_internal.h"
#include "image_proc2/fen_image_proc2_internal.h"

using namespace fen_ip2;

namespace {

// Q15 taps for the distances 0, 1, 2, 3 (t3 is always 0).
struct Taps {
  fen_Int16 t[4];
};

Taps tapsFor(double sigma) {
  const double d = (sigma + sigma) * sigma;
  const double w0 = fen_RawDouble_exp(-0.0 / d), w1 = fen_RawDouble_exp(-1.0 / d), w2 = fen_RawDouble_exp(-4.0 / d);
  const double S = w2 + w1 + w0 + w1 + w2;
  const fen_Int32 t2 = (fen_Int32)(w2 * 32768 / S + 0.5), t1 = (fen_Int32)(w1 * 32768 / S + 0.5);
  const fen_Int32 t3 = (fen_Int32)(0 / S + 0.5);
  // The centre wraps to -32768 for tiny sigmas; the wrapping arithmetic
  // below still maps every sample to itself.
  return Taps{{(fen_Int16)(32768 - 2 * (t1 + t2 + t3)), (fen_Int16)t1, (fen_Int16)t2, (fen_Int16)t3}};
}

// Sample type, channels and filtered-value type of a form.
template <class S_, class I_, int C_>
struct Form {
  using S = S_;
  using I = I_;
  static constexpr int C = C_;
  static constexpr bool kNarrow = sizeof(S_) == 1;
};
using FormU8 = Form<fen_Uint8, fen_Int16, 1>;
using FormU16 = Form<fen_Uint16, fen_Int32, 1>;
using FormU88 = Form<fen_Uint8, fen_Int16, 2>;
using FormU1616 = Form<fen_Uint16, fen_Int32, 2>;

struct Arg {
  fen_Image *p_dimg, *p_simg;
  void *buffer;
  const Taps *taps;
  fen_Int32 num_tasks;
};

// ---- Horizontal row filter -------------------------------------------------

// The rounded form at x of the samples at(x - 3) .. at(x + 3).
template <class F, class At>
typename F::I rounded(At at, fen_Int32 x, const Taps &k) {
  fen_Int32 sum = k.t[0] * at(x);
  for (int d = 1; d <= 3; ++d) sum += k.t[d] * (at(x - d) + at(x + d));
  if constexpr (F::kNarrow)
    return (typename F::I)(((fen_Uint32)sum + 512u) >> 10);
  else
    return (typename F::I)((sum + 512) >> 10);
}
template <class F>
typename F::I roundedAt(const typename F::S *s, fen_Int32 W, fen_Int32 x, fen_Int32 c, const Taps &k) {
  return rounded<F>([&](fen_Int32 j) -> fen_Int32 { return s[(j < 0 ? 0 : j >= W ? W - 1 : j) * F::C + c]; }, x, k);
}

// The split form of the 8-bit rows, inside x = 4 .. W-5.
template <class F>
fen_Int16 splitAt(const fen_Uint8 *s, fen_Int32 x, fen_Int32 c, const Taps &k) {
  constexpr int C = F::C;
  fen_Uint32 v = ((fen_Uint32)(fen_Int32)k.t[0] * s[x * C + c]) >> 10;
  for (int d = 1; d <= 3; ++d)
    v += ((fen_Uint32)(fen_Int32)k.t[d] * (fen_Uint32)(s[(x - d) * C + c] + s[(x + d) * C + c])) >> 10;
  return (fen_Int16)v;
}


// The fast paths: NEON on AArch64; elsewhere loops over 16-bit lanes that
// the compiler vectorises with its widest registers (NEON through SIMDe would
// run on 128-bit SSE there). Both compute the split form as a saturating
// doubling multiply-high of (pair sum << 5) by each tap: with the operand
// below 16384 no product saturates and the doubling never leaves 16 bits,
// so it is (int16(2q) x t) >> 16, which equals the scalar formulas above bit
// for bit. The distance-3 tap is always 0 and its products vanish: the fast
// paths skip it.
#if defined(__aarch64__)
inline int16x8_t splitVec(uint8x8_t c, uint8x8_t l1, uint8x8_t r1, uint8x8_t l2, uint8x8_t r2, const Taps &k) {
  const int16x8_t q0 = vreinterpretq_s16_u16(vshll_n_u8(c, 5));
  const int16x8_t q1 = vreinterpretq_s16_u16(vshlq_n_u16(vaddl_u8(l1, r1), 5));
  const int16x8_t q2 = vreinterpretq_s16_u16(vshlq_n_u16(vaddl_u8(l2, r2), 5));
  int16x8_t v = vqdmulhq_n_s16(q0, k.t[0]);
  v = vaddq_s16(v, vqdmulhq_n_s16(q1, k.t[1]));
  return vaddq_s16(v, vqdmulhq_n_s16(q2, k.t[2]));
}
#endif

// (int16(q2) x t) >> 16: the 16-bit multiply-high lane.
inline fen_Int16 mulhi(fen_Int16 q2, fen_Int16 t) { return (fen_Int16)(((fen_Int32)q2 * t) >> 16); }

// Split form over the interleaved samples [i0, i1) of a row (C apart).
template <int C>
void splitStretch(const fen_Uint8 *__restrict s, fen_Int16 *__restrict h, fen_Int32 i0, fen_Int32 i1, const Taps &k) {
  const fen_Int16 t0 = k.t[0], t1 = k.t[1], t2 = k.t[2];
#if defined(__aarch64__)
  fen_Int32 i = i0;
  for (; i + 16 <= i1; i += 16) {
    const uint8x16_t c = vld1q_u8(s + i), l1 = vld1q_u8(s + i - C), r1 = vld1q_u8(s + i + C),
                     l2 = vld1q_u8(s + i - 2 * C), r2 = vld1q_u8(s + i + 2 * C);
    vst1q_s16(&h[i], splitVec(vget_low_u8(c), vget_low_u8(l1), vget_low_u8(r1), vget_low_u8(l2), vget_low_u8(r2), k));
    vst1q_s16(&h[i + 8],
              splitVec(vget_high_u8(c), vget_high_u8(l1), vget_high_u8(r1), vget_high_u8(l2), vget_high_u8(r2), k));
  }
  for (; i + 8 <= i1; i += 8)
    vst1q_s16(&h[i], splitVec(vld1_u8(s + i), vld1_u8(s + i - C), vld1_u8(s + i + C), vld1_u8(s + i - 2 * C),
                              vld1_u8(s + i + 2 * C), k));
  for (; i < i1; ++i)
    h[i] = (fen_Int16)(mulhi((fen_Int16)(s[i] << 6), t0) + mulhi((fen_Int16)((s[i - C] + s[i + C]) << 6), t1) +
                       mulhi((fen_Int16)((s[i - 2 * C] + s[i + 2 * C]) << 6), t2));
#else
  // The doubled operands go through 16-bit chunks first: seen straight from
  // the bytes they are known to be positive, and the compiler then widens
  // them to 32-bit products instead of taking the multiply-high lanes.
  constexpr fen_Int32 kChunk = 128;
  fen_Int16 q0[kChunk], q1[kChunk], q2[kChunk];
  for (fen_Int32 i = i0; i < i1; i += kChunk) {
    const fen_Int32 n = i1 - i < kChunk ? i1 - i : kChunk;
    const fen_Uint8 *p = s + i;
    for (fen_Int32 j = 0; j < n; ++j) {
      q0[j] = (fen_Int16)(p[j] << 6);
      q1[j] = (fen_Int16)((p[j - C] + p[j + C]) << 6);
      q2[j] = (fen_Int16)((p[j - 2 * C] + p[j + 2 * C]) << 6);
    }
    for (fen_Int32 j = 0; j < n; ++j)
      h[i + j] = (fen_Int16)(mulhi(q0[j], t0) + mulhi(q1[j], t1) + mulhi(q2[j], t2));
  }
#endif
}

// The rounded form at the four pixels of each end of a row wider than 8,
// from strips of the ten samples they read with the edge copies in place,
// so that no tap clamps its index.
template <class F>
void roundedEnds(const fen_Uint8 *s, fen_Int32 W, fen_Int16 *h, const Taps &k) {
  constexpr int C = F::C;
  auto four = [&](const fen_Int32 *e, fen_Int16 *out) {
    for (int x = 0; x < 4; ++x) out[x * C] = rounded<F>([e](fen_Int32 j) { return e[j + 3]; }, x, k);
  };
  for (int c = 0; c < C; ++c) {
    fen_Int32 left[10], right[10];  // samples -3 .. 6 and W-7 .. W+2
    for (int j = 0; j < 10; ++j) {
      left[j] = s[(j < 3 ? 0 : j - 3) * C + c];
      right[j] = s[(j < 7 ? W - 7 + j : W - 1) * C + c];
    }
    four(left, h + c);
    four(right, h + (W - 4) * C + c);
  }
}

template <class F>
void filterRow(const typename F::S *s, fen_Int32 W, typename F::I *h, const Taps &k) {
  constexpr int C = F::C;
  if constexpr (F::kNarrow) {
    if (!fen_ImageProc2_scalarOnly && W > 8) {
      roundedEnds<F>(s, W, h, k);
      splitStretch<C>(s, h, 4 * C, (W - 4) * C, k);
      return;
    }
  }
  for (fen_Int32 x = 0; x < W; ++x) {
    const bool edge = x < 4 || x >= W - 4;
    for (int c = 0; c < C; ++c) {
      if constexpr (F::kNarrow)
        h[x * C + c] = edge ? roundedAt<F>(s, W, x, c, k) : splitAt<F>(s, x, c, k);
      else
        h[x * C + c] = roundedAt<F>(s, W, x, c, k);
    }
  }
}

// ---- Vertical filter -------------------------------------------------------

template <class F>
void verticalRow(typename F::I *const *win, fen_Int32 n, typename F::S *d, const Taps &k) {
  fen_Int32 i = 0;
  if constexpr (F::kNarrow) {
    const fen_Int16 *__restrict w1 = win[1], *__restrict w2 = win[2], *__restrict w3 = win[3],
                    *__restrict w4 = win[4], *__restrict w5 = win[5];
    fen_Uint8 *__restrict o = d;
    const fen_Int16 t0 = k.t[0], t1 = k.t[1], t2 = k.t[2];
    if (!fen_ImageProc2_scalarOnly) {
#if defined(__aarch64__)
      auto eight = [&](fen_Int32 j) {
        int16x8_t v = vqdmulhq_n_s16(vld1q_s16(w3 + j), t0);
        v = vaddq_s16(v, vqdmulhq_n_s16(vaddq_s16(vld1q_s16(w2 + j), vld1q_s16(w4 + j)), t1));
        return vaddq_s16(v, vqdmulhq_n_s16(vaddq_s16(vld1q_s16(w1 + j), vld1q_s16(w5 + j)), t2));
      };
      for (; i + 16 <= n; i += 16) vst1q_u8(o + i, vqrshrun_high_n_s16(vqrshrun_n_s16(eight(i), 5), eight(i + 8), 5));
      for (; i + 8 <= n; i += 8) vst1_u8(o + i, vqrshrun_n_s16(eight(i), 5));
#endif
      for (; i < n; ++i) {
        const fen_Int16 v = (fen_Int16)(mulhi((fen_Int16)(w3[i] << 1), t0) +
                                        mulhi((fen_Int16)((w2[i] + w4[i]) << 1), t1) +
                                        mulhi((fen_Int16)((w1[i] + w5[i]) << 1), t2));
        // (v + 16) >> 5 without leaving 16 bits, in steps the compiler
        // keeps in 16-bit lanes.
        fen_Int16 r = (fen_Int16)(v >> 4);
        r = (fen_Int16)((fen_Int16)(r + 1) >> 1);
        r = r < 0 ? 0 : r;
        r = r > 255 ? 255 : r;
        o[i] = (fen_Uint8)r;
      }
      return;
    }
    for (; i < n; ++i) {
      fen_Int32 v = (k.t[0] * (fen_Int32)win[3][i]) >> 15;
      for (int dd = 1; dd <= 3; ++dd) v += (k.t[dd] * (fen_Int32)(fen_Int16)(win[3 - dd][i] + win[3 + dd][i])) >> 15;
      v = (fen_Int16)v;
      v = (v + 16) >> 5;
      d[i] = (fen_Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  } else {
    for (; i < n; ++i) {
      fen_Int64 v = (fen_Int64)k.t[0] * win[3][i];
      for (int dd = 1; dd <= 3; ++dd) v += (fen_Int64)k.t[dd] * ((fen_Int64)win[3 - dd][i] + win[3 + dd][i]);
      d[i] = (typename F::S)((v + 524288) >> 20);
    }
  }
}

// ---- Passes ----------------------------------------------------------------

template <class F>
struct Slice {
  typename F::I *rows[10];
};

template <class F>
Slice<F> sliceOf(const Arg &a, fen_Int32 task) {
  Slice<F> sl;
  typename F::I *base = (typename F::I *)a.buffer + (fen_Int64)task * a.p_simg->width * F::C * 10;
  for (int r = 0; r < 10; ++r) sl.rows[r] = base + (fen_Int64)r * a.p_dimg->width * F::C;
  return sl;
}

template <class F>
const typename F::S *srcRow(const Arg &a, fen_Int32 j) {
  const fen_Int32 H = a.p_dimg->height;
  return row<typename F::S>(a.p_simg->p_dat, a.p_simg->pitch, j < 0 ? 0 : j >= H ? H - 1 : j);
}

template <class F>
fen_Result prePass(void *varg, fen_Int32 task, const fen_PelContext *) {
  const Arg &a = *(const Arg *)varg;
  const Band b = bandUp(task, a.num_tasks, a.p_simg->height);
  const Slice<F> sl = sliceOf<F>(a, task);
  const fen_Int32 W = a.p_dimg->width;
  for (int r = 0; r < 6; ++r) filterRow<F>(srcRow<F>(a, b.first - 3 + r), W, sl.rows[r], *a.taps);
  for (int r = 0; r < 3; ++r) filterRow<F>(srcRow<F>(a, b.end + r), W, sl.rows[7 + r], *a.taps);
  return FEN_OK;
}

template <class F>
fen_Result mainPass(void *varg, fen_Int32 task, const fen_PelContext *) {
  const Arg &a = *(const Arg *)varg;
  const Band b = bandUp(task, a.num_tasks, a.p_simg->height);
  if (b.first >= b.end) return FEN_OK;
  const Slice<F> sl = sliceOf<F>(a, task);
  const fen_Int32 W = a.p_dimg->width;
  typename F::I *win[7];
  for (int r = 0; r < 6; ++r) win[r] = sl.rows[r];
  typename F::I *free_row = sl.rows[6];
  for (fen_Int32 y = b.first; y < b.end; ++y) {
    const fen_Int32 below = y + 3 - b.end;
    if (below >= 0) {
      win[6] = sl.rows[7 + below];
    } else {
      filterRow<F>(srcRow<F>(a, y + 3), W, free_row, *a.taps);
      win[6] = free_row;
    }
    verticalRow<F>(win, W * F::C, row<typename F::S>(a.p_dimg->p_dat, a.p_dimg->pitch, y), *a.taps);
    free_row = win[0];
    for (int r = 0; r < 6; ++r) win[r] = win[r + 1];
  }
  return FEN_OK;
}

// The checks before anything is written: FEN_OK with *num_tasks the task
// count (0: the image is left as it is), or the refusal.
template <class F>
fen_Result checks7x7(const fen_ImageProc2 *self, const fen_Image *p_dimg, const fen_Image *p_simg, double sigma,
                     fen_Int32 *num_tasks) {
  fen_Result ret = FEN_OK;
  *num_tasks = 0;
  FEN_CHECK_COND(ret, self && p_dimg && p_simg, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_dimg->width == p_simg->width && p_dimg->height == p_simg->height, FEN_ERROR_PARAM,
                 L_epilogue);
  FEN_CHECK_COND(ret, sigma > 0, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_COND(ret, p_simg->width >= 0 && p_simg->height >= 0, FEN_ERROR_PARAM, L_epilogue);
  {
    fen_Int32 n = p_simg->height / 10;
    if (n > workers(self)) n = workers(self);
    if (n == 0 || p_simg->width == 0) return FEN_OK;
    const fen_Int64 row_bytes = (fen_Int64)p_simg->width * F::C * sizeof(typename F::S);
    constexpr fen_Int32 kSample = sizeof(typename F::S);
    FEN_CHECK_COND(ret, planeHolds(p_dimg, row_bytes, kSample) && planeHolds(p_simg, row_bytes, kSample), FEN_ERROR_PARAM,
                   L_epilogue);
    // The band borders kept by the first pass serve dst equal to src only.
    FEN_CHECK_COND(ret, fen_ip::samePlaneOrApart(p_dimg, row_bytes, p_simg, row_bytes), FEN_ERROR_PARAM, L_epilogue);
    FEN_CHECK_COND(ret, (fen_Int64)p_simg->width * F::C * 10 * n * sizeof(typename F::I) <= INT32_MAX, FEN_ERROR_PARAM,
                   L_epilogue);
    *num_tasks = n;
  }
L_epilogue:
  return ret;
}

template <class F>
fen_Result gaussian7x7(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, double sigma) {
  static constexpr fen_PelKernel kPre = fen_PelKernelFor<&prePass<F>>();
  static constexpr fen_PelKernel kMain = fen_PelKernelFor<&mainPass<F>>();
  fen_Result ret = FEN_OK;
  Taps taps;
  Arg arg{p_dimg, p_simg, nullptr, &taps, 0};
  fen_Int32 num_tasks;
  FEN_CHECK(ret, checks7x7<F>(self, p_dimg, p_simg, sigma, &num_tasks), L_epilogue);
  if (num_tasks == 0) return FEN_OK;
  taps = tapsFor(sigma);
  arg.num_tasks = num_tasks;
  FEN_CHECK_VALUE(ret,
                  (arg.buffer = fen_malloc(self->p_env, (fen_Uint32)((fen_Int64)p_simg->width * F::C * 10 * num_tasks *
                                                                     sizeof(typename F::I)))) != nullptr,
                  FEN_ERROR_MALLOC, L_exit);
  FEN_CHECK(ret, fen_Pel_execute(self->p_pel, &kPre, &arg, num_tasks), L_exit);
  if (ret != FEN_OK) goto L_exit;  // a status from pass 1 skips pass 2
  FEN_CHECK(ret, fen_Pel_execute(self->p_pel, &kMain, &arg, num_tasks), L_exit);
L_exit:
  fen_free(self->p_env, arg.buffer);
L_epilogue:
  return ret;
}

}  // namespace

fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint8(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg,
                                                      double sigma) {
  return gaussian7x7<FormU8>(self, p_dimg, p_simg, sigma);
}
fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint16(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg,
                                                       double sigma) {
  return gaussian7x7<FormU16>(self, p_dimg, p_simg, sigma);
}
fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint88(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg,
                                                       double sigma) {
  return gaussian7x7<FormU88>(self, p_dimg, p_simg, sigma);
}
fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint1616(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg,
                                                         double sigma) {
  return gaussian7x7<FormU1616>(self, p_dimg, p_simg, sigma);
}

fen_Result fen_ImageProc2_gaussian7x7Refusal(const fen_ImageProc2 *self, const fen_Image *p_dimg, const fen_Image *p_simg,
                                             double sigma) {
  fen_Int32 n;
  if (!p_dimg) return FEN_ERROR_PARAM;
  switch (p_dimg->format) {
    case FEN_IMAGE_FORMAT_UINT16: return checks7x7<FormU16>(self, p_dimg, p_simg, sigma, &n);
    case FEN_IMAGE_FORMAT_UINT88: return checks7x7<FormU88>(self, p_dimg, p_simg, sigma, &n);
    case FEN_IMAGE_FORMAT_UINT1616: return checks7x7<FormU1616>(self, p_dimg, p_simg, sigma, &n);
    default: return checks7x7<FormU8>(self, p_dimg, p_simg, sigma, &n);
  }
}
