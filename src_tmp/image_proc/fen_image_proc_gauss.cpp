// Gaussian blur of any sigma (two transposing passes over a truncated,
// normalised kernel) and the pyramid blur that halves the image for large
// sigmas. One pass template serves every sample layout.
#include <math.h>

#include "fen_raw_double.h"
#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

constexpr int kMaxRadius = 101;

struct Kernel {
  fen_Float32 f[2 * kMaxRadius + 1];  // float taps, index m + 101
  fen_Int32 q[2 * kMaxRadius + 1];    // Q15 taps
  fen_Int32 r;
  fen_Float32 tap(int m) const { return f[m + kMaxRadius]; }
};

// The radius of built taps (none for the checks).
fen_Int32 radiusOf(const Kernel *k) { return k ? k->r : 0; }

void normalise(Kernel *k) {
  fen_Float32 sum = 0;
  for (int i = 0; i < 2 * kMaxRadius + 1; ++i) sum += k->f[i];
  const fen_Float32 s = (fen_Float32)(1.0 / ((double)sum + 1e-9));
  for (int i = 0; i < 2 * kMaxRadius + 1; ++i) k->f[i] *= s;
}

void buildKernel(Kernel *k, double sigma, fen_Int32 dw, fen_Int32 dh) {
  const double s = sigma > 1e-16 ? sigma : 1e-16;  // NaN too
  const double v = s * (2 * s);
  for (int i = 0; i <= kMaxRadius; ++i)
    k->f[kMaxRadius + i] = k->f[kMaxRadius - i] = (fen_Float32)fen_RawDouble_exp((double)(-(i * i)) / v);
  normalise(k);
  const fen_Int32 half_w = dw / 2, half_h = dh / 2, limit = half_w < half_h ? half_w : half_h;
  k->r = 0;
  for (int i = 0; i <= kMaxRadius; ++i) {
    if ((limit > 0 && i > limit) || !(k->f[kMaxRadius + i] > 0.000244140625f))
      k->f[kMaxRadius + i] = k->f[kMaxRadius - i] = 0;
    else
      k->r = i;
  }
  normalise(k);
  for (int i = 0; i < 2 * kMaxRadius + 1; ++i) k->q[i] = 0;
  for (int i = 0; i <= k->r; ++i)
    k->q[kMaxRadius + i] = k->q[kMaxRadius - i] = (fen_Int32)((double)k->f[kMaxRadius + i] * 32768.0 + 0.5);
}

// Chroma taps of the semiplanar case: the even taps, renormalised in double.
void chromaKernel(Kernel *c, const Kernel &k) {
  *c = k;
  c->r = k.r / 2;
  double D = (double)k.tap(0) + 0.0;
  if (k.r > 1)
    for (int j = 1; j <= c->r; ++j) D += (double)(fen_Float32)(k.tap(2 * j) + k.tap(2 * j));
  for (int i = 0; i < 2 * kMaxRadius + 1; ++i) c->q[i] = 0;
  for (int j = 0; j <= c->r; ++j)
    c->q[kMaxRadius + j] = c->q[kMaxRadius - j] = (fen_Int32)((double)k.tap(2 * j) * 32768.0 / D);
}

// Pass layouts: input and output sample types, channels, and the rounding
// of the Q15 sum (float passes sum in single precision).
template <class In_, class Out_, int C_, fen_Uint32 Add, int Shift>
struct Pass {
  using In = In_;
  using Out = Out_;
  static constexpr int C = C_;
  static Out round(fen_Int32 acc) { return (Out)(((fen_Uint32)acc + Add) >> Shift); }
};
using U8ToQ5 = Pass<fen_Uint8, fen_Uint16, 1, 512, 10>;
using Q5ToU8 = Pass<fen_Uint16, fen_Uint8, 1, 0x80000, 20>;
using U16 = Pass<fen_Uint16, fen_Uint16, 1, 0x4000, 15>;
using U88ToPair = Pass<fen_Uint8, fen_Uint16, 2, 0x4000, 15>;
using PairToU88 = Pass<fen_Uint16, fen_Uint8, 2, 0x4000, 15>;
using RgbToQ5 = Pass<fen_Uint8, fen_Uint16, 3, 512, 10>;
using Q5ToRgb = Pass<fen_Uint16, fen_Uint8, 3, 0x80000, 20>;
struct F32Pass {
  using In = fen_Float32;
  using Out = fen_Float32;
  static constexpr int C = 1;
};

struct PassRec {
  const fen_ImageProc *self;
  const fen_Image *out, *in;
  fen_Int32 radius;
  const Kernel *k;
  fen_RectInt32 band;
};

// Rows [top, bottom) of the input, each written as a column of the output.
template <class P>
fen_Result passBand(const PassRec &a) {
  using In = typename P::In;
  using Out = typename P::Out;
  constexpr int C = P::C;
  const fen_Int32 W = a.in->width, r = a.radius;
  for (fen_Int32 y = a.band.top; y < a.band.bottom; ++y) {
    const In *s = row<In>(a.in->p_dat, a.in->pitch, y);
    auto in = [&](fen_Int32 x, int c) { return s[(x < 0 ? 0 : (x > W - 1 ? W - 1 : x)) * C + c]; };
    for (fen_Int32 x = 0; x < W; ++x) {
      Out *o = row<Out>(a.out->p_dat, a.out->pitch, x) + (fen_Int64)y * C;
      for (int c = 0; c < C; ++c) {
        if constexpr (sizeof(Out) == 4 && sizeof(In) == 4) {
          // Single precision in the defined order.
          fen_Float32 acc = 0;
          if (x <= r) {
            for (int m = -r; m <= -x - 1; ++m) acc += in(0, c) * a.k->tap(m);
            for (int j = 0; j <= x + r; ++j) acc += in(j, c) * a.k->tap(j - x);
          } else if (x >= W - 1 - r) {
            const fen_Int32 e = W - 1 - x;
            for (int l = r; l >= e + 1; --l) acc += in(W - 1, c) * a.k->tap(l);
            for (int l = e; l >= -r; --l) acc += in(x + l, c) * a.k->tap(l);
          } else {
            acc = in(x, c) * a.k->tap(0);
            for (int l = 1; l <= r; ++l) acc += (in(x - l, c) + in(x + l, c)) * a.k->tap(l);
          }
          o[c] = acc;
        } else {
          fen_Uint32 acc = 0;
          for (int m = -r; m <= r; ++m) acc += (fen_Uint32)a.k->q[kMaxRadius + m] * (fen_Uint32)in(x + m, c);
          o[c] = P::round((fen_Int32)acc);
        }
      }
    }
  }
  return FEN_OK;
}

// One pass over eighth bands of the input's rows.
template <class P>
fen_Result runPass(const fen_ImageProc *self, const fen_Image *out, const fen_Image *in, fen_Int32 radius,
                   const Kernel *k) {
  PassRec rec{self, out, in, radius, k, {0, 0, in->width, 0}};
  return forkBands(self, Bands(Rule::kEighth, in->height, 1), rec, taskOf<PassRec, passBand<P>>);
}

// Two passes through an arena temporary of the transposed size; kCheck:
// only the checks they run before they write (so in every kCheck form
// below).
template <class P1, class P2, bool kCheck = false>
fen_Result separable(fen_ImageProc *self, const fen_Image *dst, const fen_Image *src, fen_Int32 tmp_format,
                     fen_Int32 radius, const Kernel *k) {
  fen_Result ret = FEN_OK;
  fen_Image tmp;
  constexpr fen_Int32 in_bytes = sizeof(typename P1::In) * P1::C, out_bytes = sizeof(typename P2::Out) * P2::C;
  FEN_CHECK_COND(ret, holds(src, dst->width, dst->height, in_bytes) && holds(dst, dst->width, dst->height, out_bytes),
                 FEN_ERROR_PARAM, L_exit);
  if (kCheck || dst->width == 0 || dst->height == 0) goto L_exit;
  FEN_CHECK(ret, fen_construct_Image(&tmp, self->p_env), L_exit);
  FEN_CHECK(ret, fen_Image_init(&tmp, dst->height, dst->width, nullptr, tmp_format), L_exit_tmp);
  {
    // The pass reads the source rows of the destination's extent.
    fen_Image in = *src;
    in.width = dst->width;
    in.height = dst->height;
    FEN_CHECK(ret, runPass<P1>(self, &tmp, &in, radius, k), L_exit_tmp);
  }
  FEN_CHECK(ret, runPass<P2>(self, dst, &tmp, radius, k), L_exit_tmp);
L_exit_tmp:
  ret |= fen_destruct_Image(&tmp);
L_exit:
  return ret;
}

// A one-plane view of a plane as another one-plane format.
fen_Result viewAs(fen_Image *view, void *plane, fen_Int32 pitch, fen_Int32 w, fen_Int32 h, fen_Int32 format) {
  const fen_ImageBorrow1 b{plane, pitch};
  return fen_Image_initWithPitch(view, w, h, &b, format);
}

// Pairs viewed as 16-bit samples (one per pair) through the pair passes.
template <bool kCheck = false>
fen_Result pairs(fen_ImageProc *self, void *dplane, fen_Int32 dpitch, void *splane, fen_Int32 spitch, fen_Int32 w,
                 fen_Int32 h, fen_Int32 radius, const Kernel *k) {
  fen_Result ret = FEN_OK;
  fen_Image dv, sv;
  FEN_CHECK(ret, fen_construct_Image(&dv, self->p_env), L_exit);
  FEN_CHECK(ret, fen_construct_Image(&sv, self->p_env), L_exit_dv);
  FEN_CHECK(ret, viewAs(&dv, dplane, dpitch, w, h, FEN_IMAGE_FORMAT_UINT88), L_exit_sv);
  FEN_CHECK(ret, viewAs(&sv, splane, spitch, w, h, FEN_IMAGE_FORMAT_UINT88), L_exit_sv);
  FEN_CHECK(ret, (separable<U88ToPair, PairToU88, kCheck>(self, &dv, &sv, FEN_IMAGE_FORMAT_INT32, radius, k)),
            L_exit_sv);
L_exit_sv:
  ret |= fen_destruct_Image(&sv);
L_exit_dv:
  ret |= fen_destruct_Image(&dv);
L_exit:
  return ret;
}

// A 7x7 filter, or its checks.
template <bool kCheck>
fen_Result filter7x7(fen_Result (*filter)(fen_ImageProc *, fen_Image *, fen_Image *, double), fen_ImageProc *self,
                     fen_Image *dst, fen_Image *src, double sigma) {
  if (kCheck) return fen_ImageProc_gaussian7x7Refusal(self, dst, src);
  return filter(self, dst, src, sigma);
}

constexpr double kShortcutSigma = 1.8;

// The blur; kCheck: every check of every plane that it runs before it
// writes, in its order, so that a call checked so refuses before it writes
// the luma what it would refuse at the chroma.
template <bool kCheck>
fen_Result blur2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, double sigma) {
  fen_Result ret = FEN_OK;
  fen_Int32 sf, df;
  bool small, semi;
  Kernel *k = nullptr;
  FEN_CHECK_COND(ret, self && dst && src && dst->width == src->width && dst->height == src->height, FEN_ERROR_PARAM,
                 L_exit);
  sf = src->format;
  df = dst->format;
  small = sigma <= kShortcutSigma;
  semi = isSemiplanar420(sf) && sf == df;
  // Luma is filtered before chroma is read: no plane may reach another
  // before the first is written.
  FEN_CHECK_COND(ret, !semi || planesSameOrApart(dst, 3, src, 3, dst->width, dst->height), FEN_ERROR_PARAM, L_exit);
  // So are the chroma rows checked before the luma is written (the 7x7
  // form filters the chroma of the even extent).
  if (semi) {
    const fen_Int32 cw = small ? dst->width & ~1 : dst->width, ch = small ? dst->height & ~1 : dst->height;
    FEN_CHECK_COND(ret, holdsUV(dst, cw, ch) && holdsUV(src, cw, ch), FEN_ERROR_PARAM, L_exit);
  }
  if (df == FEN_IMAGE_FORMAT_UINT8 && (sf == FEN_IMAGE_FORMAT_UINT8 || isSemiplanar420(sf)) && small)
    return filter7x7<kCheck>(fen_ImageProc_filterGaussianBlur7x7_uint8, self, dst, src, sigma);
  if (semi && small) {
    fen_Image dv, sv;
    FEN_CHECK(ret, filter7x7<kCheck>(fen_ImageProc_filterGaussianBlur7x7_uint8, self, dst, src, sigma), L_exit);
    FEN_CHECK(ret, fen_construct_Image(&dv, self->p_env), L_exit);
    FEN_CHECK(ret, fen_construct_Image(&sv, self->p_env), L_exit_dv);
    FEN_CHECK(ret, fen_Image_initSubImageUV(&dv, dst, 0, 0, dst->width & ~1, dst->height & ~1), L_exit_sv);
    FEN_CHECK(ret, fen_Image_initSubImageUV(&sv, src, 0, 0, dst->width & ~1, dst->height & ~1), L_exit_sv);
    FEN_CHECK(ret, filter7x7<kCheck>(fen_ImageProc_filterGaussianBlur7x7_uint88, self, &dv, &sv, sigma * 0.5),
              L_exit_sv);
  L_exit_sv:
    ret |= fen_destruct_Image(&sv);
  L_exit_dv:
    ret |= fen_destruct_Image(&dv);
    goto L_exit;
  }
  if (sf == FEN_IMAGE_FORMAT_UINT16 && df == sf && small)
    return filter7x7<kCheck>(fen_ImageProc_filterGaussianBlur7x7_uint16, self, dst, src, sigma);
  if (sf == FEN_IMAGE_FORMAT_UINT88 && df == sf && small)
    return filter7x7<kCheck>(fen_ImageProc_filterGaussianBlur7x7_uint88, self, dst, src, sigma);

  // The checks need no taps.
  if (!kCheck) {
    FEN_CHECK_VALUE(ret, (k = (Kernel *)arenaAlloc(self, sizeof(Kernel))) != nullptr, FEN_ERROR_MALLOC, L_exit);
    buildKernel(k, sigma, dst->width, dst->height);
  }
  if ((sf == FEN_IMAGE_FORMAT_RGB888 && df == sf)) {
    FEN_CHECK(ret, (separable<RgbToQ5, Q5ToRgb, kCheck>(self, dst, src, FEN_IMAGE_FORMAT_RGB161616, radiusOf(k), k)),
              L_exit);
  } else if (df == FEN_IMAGE_FORMAT_UINT8 && (sf == FEN_IMAGE_FORMAT_UINT8 || isSemiplanar420(sf))) {
    FEN_CHECK(ret, (separable<U8ToQ5, Q5ToU8, kCheck>(self, dst, src, FEN_IMAGE_FORMAT_UINT16, radiusOf(k), k)),
              L_exit);
  } else if (semi) {
    Kernel *c = nullptr;
    FEN_CHECK(ret, (separable<U8ToQ5, Q5ToU8, kCheck>(self, dst, src, FEN_IMAGE_FORMAT_UINT16, radiusOf(k), k)),
              L_exit);
    if (!kCheck) {
      FEN_CHECK_VALUE(ret, (c = (Kernel *)arenaAlloc(self, sizeof(Kernel))) != nullptr, FEN_ERROR_MALLOC, L_exit);
      chromaKernel(c, *k);
    }
    ret |= pairs<kCheck>(self, dst->p_dat_u, dst->pitch_u, src->p_dat_u, src->pitch_u, dst->width >> 1,
                         dst->height >> 1, radiusOf(c), c);
    ret |= arenaFree(self, c);
  } else if (sf == FEN_IMAGE_FORMAT_UINT16 && df == sf) {
    FEN_CHECK(ret, (separable<U16, U16, kCheck>(self, dst, src, FEN_IMAGE_FORMAT_UINT16, radiusOf(k), k)), L_exit);
  } else if (sf == FEN_IMAGE_FORMAT_UINT88 && df == sf) {
    FEN_CHECK(ret,
              pairs<kCheck>(self, dst->p_dat, dst->pitch, src->p_dat, src->pitch, dst->width, dst->height,
                            radiusOf(k), k),
              L_exit);
  } else if (sf == FEN_IMAGE_FORMAT_FLOAT && df == sf) {
    FEN_CHECK(ret, (separable<F32Pass, F32Pass, kCheck>(self, dst, src, FEN_IMAGE_FORMAT_FLOAT, radiusOf(k), k)),
              L_exit);
  } else {
    FEN_CHECK_COND(ret, false, FEN_ERROR_PARAM, L_exit);
  }
L_exit:
  if (self) ret |= arenaFree(self, k);
  return ret;
}

// A resize stage of the pyramid, or its checks.
template <bool kCheck>
fen_Result resize(fen_ImageProc *self, fen_Image *dst, fen_Image *src) {
  if (kCheck) return fen_ImageProc_resizeRefusal(self, dst, src);
  return fen_ImageProc_resizeImage(self, dst, src);
}

// The pyramid blur; kCheck: every check of every stage and plane, in the
// blur's order, over half-size images of its own (those it writes), so
// that a call checked so writes nothing of a call it would refuse later,
// at a later plane or at the last stage after the resize back into the
// destination.
template <bool kCheck>
fen_Result pgauss(fen_ImageProc *self, fen_Image *dst, fen_Image *src, double sigma) {
  fen_Result ret = FEN_OK;
  fen_Image half, dv[3], sv[3];
  fen_Image *from = src;
  bool half_made = false;
  FEN_CHECK_COND(ret, self && dst && src, FEN_ERROR_PARAM, L_exit);
  switch (src->format) {
    case FEN_IMAGE_FORMAT_YUV422_PLANAR:
    case FEN_IMAGE_FORMAT_YUV420_PLANAR:
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR: {
      // Plane by plane: luma with sigma, chroma with half of it.
      using View = fen_Result (*)(fen_Image *, const fen_Image *, fen_Int32, fen_Int32, fen_Int32, fen_Int32);
      const bool planar = !isSemiplanar420(src->format);
      const fen_Int32 planes = planar ? 3 : 2;
      fen_Int32 made = 0;
      // Each plane is filtered before the next is read.
      FEN_CHECK_COND(ret, planesSameOrApart(dst, planar ? 7 : 3, src, planar ? 7 : 3, dst->width, dst->height),
                     FEN_ERROR_PARAM, L_exit);
      {
        const View views[3] = {fen_Image_initSubImageY, planar ? fen_Image_initSubImageU : fen_Image_initSubImageUV,
                               planar ? fen_Image_initSubImageV : nullptr};
        for (; made < planes; ++made) {
          ret |= fen_construct_Image(&dv[made], self->p_env) | fen_construct_Image(&sv[made], self->p_env);
          if (ret != FEN_OK) goto L_exit_views;
        }
        for (int p = 0; p < planes; ++p) {
          FEN_CHECK(ret, views[p](&dv[p], dst, 0, 0, dst->width, dst->height), L_exit_views);
          FEN_CHECK(ret, views[p](&sv[p], src, 0, 0, dst->width, dst->height), L_exit_views);
          const fen_Int32 bytes = dv[p].format == FEN_IMAGE_FORMAT_UINT88 ? 2 : 1;
          FEN_CHECK_COND(ret, holds(&dv[p], dv[p].width, dv[p].height, bytes) &&
                                  holds(&sv[p], dv[p].width, dv[p].height, bytes),
                         FEN_ERROR_PARAM, L_exit_views);
        }
        for (int p = 0; p < planes; ++p)
          FEN_CHECK(ret, pgauss<kCheck>(self, &dv[p], &sv[p], p == 0 ? sigma : sigma * 0.5), L_exit_views);
      }
    L_exit_views:
      for (int p = 0; p < made; ++p) ret |= fen_destruct_Image(&dv[p]) | fen_destruct_Image(&sv[p]);
      goto L_exit;
    }
    default:
      break;
  }
  if (sigma > kShortcutSigma && src->width > 32 && src->height > 32) {
    const double s2 = fen_RawDouble_sqrt(sigma * sigma - 3.24);
    FEN_CHECK(ret, fen_construct_Image(&half, self->p_env), L_exit);
    half_made = true;
    FEN_CHECK(ret,
              fen_Image_init(&half, (fen_Int32)(src->width * 0.5), (fen_Int32)(src->height * 0.5), nullptr,
                             src->format),
              L_exit_half);
    FEN_CHECK(ret, resize<kCheck>(self, &half, src), L_exit_half);
    FEN_CHECK(ret, pgauss<kCheck>(self, &half, &half, s2 * 0.5), L_exit_half);
    FEN_CHECK(ret, resize<kCheck>(self, dst, &half), L_exit_half);
    from = dst;
    sigma = kShortcutSigma;
  }
  FEN_CHECK(ret, blur2<kCheck>(self, dst, from, sigma), L_exit_half);
L_exit_half:
  if (half_made) ret |= fen_destruct_Image(&half);
L_exit:
  return ret;
}

}  // namespace

// Every check runs before the first byte of any plane is written.
fen_Result fen_ImageProc_gaussBlur2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, double sigma) {
  const fen_Result refused = blur2<true>(self, dst, src, sigma);
  return refused != FEN_OK ? refused : blur2<false>(self, dst, src, sigma);
}

fen_Result fen_ImageProc_pgaussBlur(fen_ImageProc *self, fen_Image *dst, fen_Image *src, double sigma) {
  const fen_Result refused = pgauss<true>(self, dst, src, sigma);
  return refused != FEN_OK ? refused : pgauss<false>(self, dst, src, sigma);
}
