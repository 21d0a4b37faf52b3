// Tone and colour enhancement of YUV images: luma through a 256-entry table,
// chroma scaled around 128 and coupled to the luma ratio out / in, run as two
// row bands. One template walks the three layouts (packed 4:2:2, planar and
// semiplanar 4:2:0).
#include <math.h>

#include "fen_raw_double.h"
#include "image/fen_image_convert.h"
#include "image_proc/fen_image_proc_filters.h"
#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

using F = fen_Int32;

// Modes of the per-layout functions.
constexpr F kModeCopy = 0, kModeFull = 1, kModeTables = 2;
// Neutral value of the level parameters (they only choose between copy and
// full enhancement).
constexpr F kNeutralLevel = 100;
// Longer side up to which the histogram is taken at full size.
constexpr F kHistogramSide = 1440;

enum class Layout { k422I, k420P, k420SP };

struct Tables {
  const fen_Uint8 *L, *U, *V;
  const fen_Int32 *R;
  // Chroma sample c of a pixel whose luma input is y, through table T.
  fen_Uint8 chroma(F mode, fen_Uint8 y, fen_Uint8 c, const fen_Uint8 *T) const {
    if (mode != kModeFull) return T[c];
    const fen_Int64 g = (fen_Int64)L[y] * R[y];  // Y'/Y in Q28
    const fen_Int64 d = (g * ((F)T[c] - 128) + ((fen_Int64)1 << 27)) >> 28;
    return (fen_Uint8)(128 + (d < -128 ? -128 : (d > 127 ? 127 : d)));
  }
};

bool sameShape(const fen_Image *d, const fen_Image *s) {
  return d->format == s->format && d->width == s->width && d->height == s->height && d->pitch == s->pitch &&
         d->pitch_u == s->pitch_u && d->pitch_v == s->pitch_v;
}

// Planes of img hold a W x H image of the layout.
bool layoutHolds(Layout lay, const fen_Image *img) {
  const F W = img->width, H = img->height;
  if (lay == Layout::k422I)  // two pixels in every 4-byte group
    return W >= 0 && H >= 0 && (W == 0 || H == 0 || (img->p_dat && (fen_Int64)img->pitch >= (fen_Int64)(W + 1) / 2 * 4));
  if (!holds(img, W, H, 1)) return false;
  if (W == 0 || H == 0) return true;
  const F cw = (W + 1) / 2;
  if (lay == Layout::k420SP) return holdsUV(img, W, H);
  return img->p_dat_u && img->p_dat_v && img->pitch_u >= cw && img->pitch_v >= cw;
}

fen_Int32 formatOf(const char *n) { return fen_Image_getImageFormat(n); }

// dst's planes are src's (in place) or share no byte with them or with each
// other: the bands, and the rows of one band, would otherwise read samples
// already enhanced.
bool planesFit(Layout lay, const fen_Image *dst, const fen_Image *src) {
  const fen_Uint32 planes = lay == Layout::k422I ? 1 : (lay == Layout::k420SP ? 3 : 7);
  return planesSameOrApart(dst, planes, src, planes, dst->width, dst->height);
}

bool layoutServes(Layout lay, F f) {
  switch (lay) {
    case Layout::k422I: return fen_Image_isYuv422Interleaved(f) != 0;
    case Layout::k420P: return f == formatOf("YUV420_PLANAR");
    case Layout::k420SP: return isSemiplanar420(f);
  }
  return false;
}

template <Layout Lay>
fen_Result enhanceLayout(fen_Image *dst, const fen_Image *src, const Tables &t, const fen_RectInt32 *band, F mode) {
  fen_Result ret = FEN_OK;
  F W, H, top, bottom;
  FEN_CHECK_VALUE(ret, dst && src && band && t.L && t.U && t.V && t.R, FEN_ERROR_PARAM, L_epilogue);
  FEN_CHECK_VALUE(ret, layoutServes(Lay, dst->format), FEN_ERROR_UNSUPPORTED, L_epilogue);
  FEN_CHECK_VALUE(ret,
                  sameShape(dst, src) && layoutHolds(Lay, dst) && layoutHolds(Lay, src) && planesFit(Lay, dst, src),
                  FEN_ERROR_PARAM, L_epilogue);
  W = dst->width;
  H = dst->height;
  top = band->top < 0 ? 0 : band->top;
  bottom = band->bottom > H ? H : band->bottom;
  if (Lay == Layout::k422I) {
    fen_Int32 i0, i1, iu, iv;
    FEN_CHECK_VALUE(ret, fen_ImageYuv422Interleaved_getYuvIndex(&i0, &i1, &iu, &iv, dst->format) == FEN_OK,
                    FEN_ERROR_UNSUPPORTED, L_epilogue);
    const F groups = (W + 1) / 2;
    for (F y = top; y < bottom; ++y) {
      const fen_Uint8 *s = row<fen_Uint8>(src->p_dat, src->pitch, y);
      fen_Uint8 *d = row<fen_Uint8>(dst->p_dat, dst->pitch, y);
      if (mode != kModeFull && mode != kModeTables) {
        memmove(d, s, (size_t)groups * 4);
        continue;
      }
      for (F g = 0; g < groups; ++g) {
        const fen_Uint8 y0 = s[4 * g + i0], y1 = s[4 * g + i1], u = s[4 * g + iu], v = s[4 * g + iv];
        d[4 * g + iu] = t.chroma(mode, y0, u, t.U);
        d[4 * g + iv] = t.chroma(mode, y0, v, t.V);
        d[4 * g + i0] = t.L[y0];
        d[4 * g + i1] = t.L[y1];
      }
    }
  } else {
    const F cw = (W + 1) / 2;
    const bool vu = dst->format == formatOf("YVU420_SEMIPLANAR");
    // A chroma row belongs to the band holding its upper luma row, which
    // is read for the coupling before it is overwritten below.
    for (F cy = (top + 1) / 2; cy < (bottom + 1) / 2; ++cy) {
      const fen_Uint8 *ly = row<fen_Uint8>(src->p_dat, src->pitch, 2 * cy);
      if (Lay == Layout::k420SP) {
        const fen_Uint8 *s = row<fen_Uint8>(src->p_dat_u, src->pitch_u, cy);
        fen_Uint8 *d = row<fen_Uint8>(dst->p_dat_u, dst->pitch_u, cy);
        const fen_Uint8 *T0 = vu ? t.V : t.U, *T1 = vu ? t.U : t.V;
        for (F i = 0; i < cw; ++i) {
          if (mode != kModeFull && mode != kModeTables) {
            d[2 * i] = s[2 * i];
            d[2 * i + 1] = s[2 * i + 1];
            continue;
          }
          const fen_Uint8 c0 = s[2 * i], c1 = s[2 * i + 1];
          d[2 * i] = t.chroma(mode, ly[2 * i], c0, T0);
          d[2 * i + 1] = t.chroma(mode, ly[2 * i], c1, T1);
        }
      } else {
        const fen_Uint8 *su = row<fen_Uint8>(src->p_dat_u, src->pitch_u, cy);
        const fen_Uint8 *sv = row<fen_Uint8>(src->p_dat_v, src->pitch_v, cy);
        fen_Uint8 *du = row<fen_Uint8>(dst->p_dat_u, dst->pitch_u, cy);
        fen_Uint8 *dv = row<fen_Uint8>(dst->p_dat_v, dst->pitch_v, cy);
        for (F i = 0; i < cw; ++i) {
          const bool map = mode == kModeFull || mode == kModeTables;
          const fen_Uint8 u = su[i], v = sv[i];
          du[i] = map ? t.chroma(mode, ly[2 * i], u, t.U) : u;
          dv[i] = map ? t.chroma(mode, ly[2 * i], v, t.V) : v;
        }
      }
    }
    for (F y = top; y < bottom; ++y) {
      const fen_Uint8 *s = row<fen_Uint8>(src->p_dat, src->pitch, y);
      fen_Uint8 *d = row<fen_Uint8>(dst->p_dat, dst->pitch, y);
      if (mode != kModeFull && mode != kModeTables)
        memmove(d, s, (size_t)W);
      else
        for (F x = 0; x < W; ++x) d[x] = t.L[s[x]];
    }
  }
L_epilogue:
  return ret;
}

using LayoutFn = fen_Result (*)(fen_Image *, const fen_Image *, const fen_Uint8 *, const fen_Uint8 *,
                                const fen_Uint8 *, const fen_Int32 *, const fen_RectInt32 *, fen_Int32);

// Per-layout function of a source format, NULL for a refused format.
LayoutFn layoutFunction(F f) {
  if (fen_Image_isYuv422Interleaved(f)) return fen_enhaceImage_Yuv422I;
  if (f == formatOf("YUV420_PLANAR")) return fen_enhaceImage_Yuv420P;
  if (isSemiplanar420(f)) return fen_enhaceImage_Yuv420SP;
  return nullptr;
}

struct EnhanceRec {
  F task;
  fen_Image *dst, *src;
  const fen_Uint8 *L, *U, *V;
  const fen_Int32 *R;
  const fen_RectInt32 *whole;
  F mode;
  LayoutFn fn;
};

// Two bands split at half the rows rounded down to even, so the 4:2:0
// chroma rows split with them. The per-layout result is not reported.
fen_Result enhanceBand(const EnhanceRec &a) {
  const F top = a.whole->top, bottom = a.whole->bottom;
  const F d = ((bottom - top) / 2) & ~1;
  fen_RectInt32 band = *a.whole;
  if (a.task == 0) {
    band.bottom = top + d;
  } else {
    band.top = top + d;
  }
  a.fn(a.dst, a.src, a.L, a.U, a.V, a.R, &band, a.mode);
  return FEN_OK;
}

// Black and white points from the luma histogram of a shrunk copy.
fen_Result blackWhite(fen_ImageProc *self, const fen_Image *src, const fen_ImageProcEnhanceParams *p, F *B, F *T) {
  fen_Result ret = FEN_OK;
  fen_Image small;
  fen_Int32 *hist = nullptr;
  const F W = src->width, H = src->height, M = W > H ? W : H;
  const F f = M <= kHistogramSide ? 1 : (M < 2 * kHistogramSide ? 2 : M / kHistogramSide);
  const fen_RectInt32 rect{0, 0, W, H};
  fen_construct_Image(&small, self->p_env);
  FEN_CHECK(ret, fen_Image_toYUint8Shrink(&small, src, &rect, f), L_exit);
  hist = (fen_Int32 *)arenaAlloc(self, 256 * sizeof(fen_Int32));
  FEN_CHECK_VALUE(ret, hist, FEN_ERROR_MALLOC, L_exit);
  memset(hist, 0, 256 * sizeof(fen_Int32));
  for (F y = 0; y < small.height; ++y) {
    const fen_Uint8 *r = row<fen_Uint8>(small.p_dat, small.pitch, y);
    for (F x = 0; x < small.width; ++x) ++hist[r[x]];
  }
  {
    const F N = small.width * small.height;
    const F J = (F)((double)(N * (F)p->clip_low_percent) / 100.0 + 0.5);
    const F K = (F)((double)(N * (F)p->clip_high_percent) / 100.0 + 0.5);
    F total = 0, black = 0, l = 0;
    for (; l < 255; ++l) {
      total += hist[l];
      if (total < J) black = l;
      if (total >= K) break;
    }
    *B = p->clip_low_percent == 0 ? 0 : black;
    *T = p->clip_high_percent == 100 ? 255 : l;
  }
L_exit:
  arenaFree(self, hist);
  fen_destruct_Image(&small);
  return ret;
}

}  // namespace

FEN_EXTERN_C_BEGIN

#define FEN_ENHANCE_LAYOUT_DEF_(name, lay)                                                                     \
  fen_Result name(fen_Image *dst, const fen_Image *src, const fen_Uint8 *L, const fen_Uint8 *U, const fen_Uint8 *V, \
                  const fen_Int32 *R, const fen_RectInt32 *band, fen_Int32 mode) {                              \
    return enhanceLayout<lay>(dst, src, Tables{L, U, V, R}, band, mode);                                        \
  }
FEN_ENHANCE_LAYOUT_DEF_(fen_enhaceImage_Yuv420P, Layout::k420P)
FEN_ENHANCE_LAYOUT_DEF_(fen_enhaceImage_Yuv420SP, Layout::k420SP)
FEN_ENHANCE_LAYOUT_DEF_(fen_enhaceImage_Yuv422I, Layout::k422I)
#undef FEN_ENHANCE_LAYOUT_DEF_

fen_Result fen_ImageProc_enhanceImage_process(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                              const fen_ImageProcEnhanceParams *p) {
  fen_Result ret = FEN_OK;
  fen_Int32 *R = nullptr;
  fen_Uint8 *L = nullptr, *U = nullptr, *V = nullptr;
  LayoutFn fn = nullptr;
  Layout lay = Layout::k422I;
  FEN_CHECK_VALUE(ret, self && dst && src && p, FEN_ERROR_PARAM, L_epilogue);
  fn = layoutFunction(src->format);
  FEN_CHECK_VALUE(ret, fn, FEN_ERROR_UNSUPPORTED, L_epilogue);
  lay = fn == fen_enhaceImage_Yuv422I ? Layout::k422I : fn == fen_enhaceImage_Yuv420P ? Layout::k420P : Layout::k420SP;
  FEN_CHECK_VALUE(ret,
                  sameShape(dst, src) && layoutHolds(lay, dst) && layoutHolds(lay, src) && planesFit(lay, dst, src),
                  FEN_ERROR_PARAM, L_epilogue);
  R = (fen_Int32 *)arenaAlloc(self, 256 * sizeof(fen_Int32));
  U = (fen_Uint8 *)arenaAlloc(self, 256);
  V = (fen_Uint8 *)arenaAlloc(self, 256);
  L = (fen_Uint8 *)arenaAlloc(self, 256);
  FEN_CHECK_VALUE(ret, R && U && V && L, FEN_ERROR_MALLOC, L_exit);
  R[0] = 0;
  for (F k = 1; k < 256; ++k) R[k] = ((1 << 28) + k / 2) / k;
  for (F v = 0; v < 256; ++v) {
    auto gainOf = [&](F g) {
      const F d = (F)(((fen_Int64)g * (v - 128) + 0x4000) >> 15);
      return (fen_Uint8)(128 + (d < -128 ? -128 : (d > 127 ? 127 : d)));
    };
    U[v] = gainOf(p->gain_u);
    V[v] = gainOf(p->gain_v);
  }
  if (p->gamma_x100 <= 0) {
    for (F v = 0; v < 256; ++v) L[v] = (fen_Uint8)clampU8((F)(((fen_Int64)p->gain_y * v + 0x4000) >> 15));
  } else {
    F B = 0, T = 255;
    if (p->clip_low_percent != 0 || p->clip_high_percent != 100) FEN_CHECK(ret, blackWhite(self, src, p, &B, &T), L_exit);
    const double e = 100.0 / p->gamma_x100;
    for (F v = 0; v < 256; ++v) {
      if (T <= B) {
        L[v] = v <= T ? 0 : 255;
      } else if (v <= B) {
        L[v] = 0;
      } else if (v > T) {
        L[v] = 255;
      } else {
        const double k = (double)(v - B) / (double)(T - B);
        L[v] = (fen_Uint8)clampU8((F)(fen_RawDouble_incomplete_pow(k, e) * 255 + 0.5));
      }
    }
  }
  {
    const bool neutral = p->level_0 == kNeutralLevel && p->level_1 == kNeutralLevel && p->level_2 == kNeutralLevel &&
                         p->gamma_x100 == 0;
    const fen_RectInt32 whole{0, 0, src->width, src->height};
    EnhanceRec rec{0, dst, src, L, U, V, R, &whole, neutral ? kModeCopy : kModeFull, fn};
    for (F task = 0; task < 2; ++task) {
      rec.task = task;
      ret |= forkOne(self, taskOf<EnhanceRec, enhanceBand>, &rec, sizeof rec, &ret);
    }
    ret |= fen_ParallelExecutor_join(self->p_executor);
  }
L_exit:
  arenaFree(self, L);
  arenaFree(self, V);
  arenaFree(self, U);
  arenaFree(self, R);
L_epilogue:
  return ret;
}

FEN_EXTERN_C_END
