// Weighted averaging and noise reduction over integral histograms: every
// sample is split over two of 17 intensity bins; for each bin the 2-D running
// sums of shares (C) and of share x sample (S) are kept for the last rows of
// the window in a ring, so a window's sums are four-corner differences and
// the cost per output does not depend on the radius. One engine serves the
// serial nested-box average and the rectangle forms; they differ in what is
// binned, how a share is weighted and how the output is formed.
#include <math.h>

#include "fen_bits.h"
#include "fen_raw_double.h"
#include "image_proc/fen_image_proc_filters.h"
#include "image_proc/fen_image_proc_internal.h"

using namespace fen_ip;

namespace {

using F = fen_Int32;
constexpr int kBins = 17;
constexpr F kRange = 256;            // table entries d = -256 .. 256
constexpr double kNoiseSigmaScale = 4.315837280273438e-05;
constexpr double kAverageSigmaScale = 1.0 / 32768;
constexpr float kTiny = 1e-9f;
constexpr double kSelfWeight = 0.001;

enum class Mode { kNoise, kWeighted, kRef, kAverage, kAverage2 };

inline F binValue(Mode m, int l) { return m == Mode::kNoise ? FEN_IMAGEPROC_NOISE_BIN_VALUE * l : (l ? 16 * l - 1 : 0); }

struct Job {
  Mode mode;
  fen_Image *dst;
  const fen_Image *src, *guide, *weight;
  fen_RectInt32 rect;
  F a, inner;                    // outer radius, inner radius (average only)
  const fen_Float32 *ftable;     // at d = 0
  const fen_Int64 *itable;       // at d = 0
};

// Runs one rectangle with ring memory from `heap`.
fen_Result runJob(const Job &j, fen_Heap2 *heap) {
  const F W = j.src->width, H = j.src->height;
  const F L = j.rect.left, T = j.rect.top, R = j.rect.right, B = j.rect.bottom, a = j.a;
  if (R <= L || B <= T) return FEN_OK;
  const fen_Int64 n = 2 * (fen_Int64)a + 2, cells = 2 * (fen_Int64)a + (R - L) + 1;
  const fen_Int64 bytes = n * cells * kBins * 4 * 2;
  if (bytes > INT32_MAX) return FEN_ERROR_PARAM;
  fen_Uint32 *ring = (fen_Uint32 *)fen_Heap2_malloc(heap, (fen_Uint32)bytes);
  if (!ring) return FEN_ERROR_MALLOC;
  memset(ring, 0, (size_t)bytes);
  auto C = [&](fen_Int64 k, fen_Int64 c) { return ring + ((k % n) * cells + c) * kBins * 2; };  // C then S
  const F first = std::max<F>(L - a, 0), last = std::min<fen_Int64>(W, (fen_Int64)R + a);  // built columns
  const bool has_weight_table = j.mode == Mode::kWeighted || j.mode == Mode::kRef;
  // Expanded range weights of the guided forms: w[g][l] = table[g - v_l].
  fen_Float32 wtab[256][kBins];
  if (has_weight_table)
    for (int g = 0; g < 256; ++g)
      for (int l = 0; l < kBins; ++l) wtab[g][l] = j.ftable[g - binValue(j.mode, l)];
  for (fen_Int64 i = (fen_Int64)T - a; i < B; ++i) {
    const fen_Int64 k = i + a;  // integral row index
    const F r = (F)std::min<fen_Int64>(k, H - 1);
    fen_Uint32 *cur = C(k, 0);
    const fen_Uint32 *prev = k > T ? C(k - 1, 0) : nullptr;
    fen_Uint32 run[2 * kBins] = {};
    const fen_Uint8 *bins = row<fen_Uint8>(j.guide->p_dat, j.guide->pitch, r);
    const fen_Uint8 *s = row<fen_Uint8>(j.src->p_dat, j.src->pitch, r);
    const fen_Uint8 *wt = j.weight ? row<fen_Uint8>(j.weight->p_dat, j.weight->pitch, r) : nullptr;
    for (fen_Int64 c = 0; c < cells; ++c) {
      const fen_Int64 col = (fen_Int64)L - a - 1 + c;
      fen_Uint32 *cell = cur + c * kBins * 2;
      if (col >= first && col < last) {
        const F v = bins[col], lo = v >> 4;
        fen_Uint32 m = 1;
        if (j.mode == Mode::kRef) m = wt[col];
        if (j.mode == Mode::kAverage2) m = wt[col] / 8;
        const fen_Uint32 sh0 = (16 - (v & 15)) * m, sh1 = (v & 15) * m;
        run[lo] += sh0;
        run[lo + 1] += sh1;
        run[kBins + lo] += sh0 * s[col];
        run[kBins + lo + 1] += sh1 * s[col];
      }
      if (col >= first) {  // beyond the built columns the last cell repeats
        const fen_Uint32 *pc = prev ? prev + c * kBins * 2 : nullptr;
        for (int b = 0; b < 2 * kBins; ++b) cell[b] = run[b] + (pc ? pc[b] : 0);
      }
    }
    if (i < std::max<F>(T, 0)) continue;
    fen_Uint8 *d = row<fen_Uint8>(j.dst->p_dat, j.dst->pitch, (F)i);
    const fen_Uint8 *gi = row<fen_Uint8>(j.guide->p_dat, j.guide->pitch, (F)i);
    const fen_Uint8 *si = row<fen_Uint8>(j.src->p_dat, j.src->pitch, (F)i);
    for (F x = L; x < R; ++x) {
      // Four-corner box sums of the outer (and inner) window.
      auto box = [&](F rad, fen_Uint32 *out) {
        const fen_Int64 top = i - rad - 1;  // last row above the window
        const fen_Uint32 *hi_r = C(i + rad, 0), *lo_r = top >= T ? C(top, 0) : nullptr;
        const fen_Int64 ch = (fen_Int64)x + rad - (L - a - 1), cl = (fen_Int64)x - rad - 1 - (L - a - 1);
        for (int b = 0; b < 2 * kBins; ++b) {
          fen_Uint32 v = hi_r[ch * kBins * 2 + b] - hi_r[cl * kBins * 2 + b];
          if (lo_r) v -= lo_r[ch * kBins * 2 + b] - lo_r[cl * kBins * 2 + b];
          out[b] = v;
        }
      };
      fen_Uint32 sums[2 * kBins];
      box(a, sums);
      if (j.mode == Mode::kAverage || j.mode == Mode::kAverage2) {
        fen_Uint32 in[2 * kBins];
        box(j.inner, in);
        for (int b = 0; b < 2 * kBins; ++b) sums[b] += in[b];
        const F g = gi[x];
        double Y = kSelfWeight * si[x], Z = kSelfWeight;
        for (int l = 0; l < kBins; ++l) {
          const fen_Int64 kl = j.itable[binValue(j.mode, l) - g];
          Y += (double)(kl * (fen_Int32)sums[kBins + l]);
          Z += (double)(kl * (fen_Int32)sums[l]);
        }
        const double v = Z == 0 ? 0 : (Y + 0.5 * Z) / Z;
        d[x] = (fen_Uint8)(v < 0 ? 0 : (v > 255 ? 255 : v));
      } else if (j.mode == Mode::kNoise) {
        const F sv = si[x];
        float o = j.ftable[0], t = j.ftable[0] * (float)sv;
        for (int l = 0; l < kBins; ++l) {
          const F bl = binValue(j.mode, l);
          const float u = j.ftable[bl - sv] * (float)(fen_Int32)sums[l];
          o += u;
          t += u * (float)bl;
        }
        const float v = o != 0 ? t / o : 0.0f;
        d[x] = (fen_Uint8)(!(v > 0) ? 0 : (v > 255 ? 255 : v));
      } else {
        const fen_Float32 *w = wtab[gi[x]];
        float E = kTiny, Fs = kTiny * (float)si[x];
        for (int l = 0; l < kBins; ++l) {
          if (j.mode == Mode::kRef && !(w[l] > kTiny)) continue;
          E += w[l] * (float)(fen_Int32)sums[l];
          Fs += w[l] * (float)(fen_Int32)sums[kBins + l];
        }
        float v = Fs / E + (j.mode == Mode::kWeighted ? 0.5f : 0.0f);
        d[x] = (fen_Uint8)(!(v > 0) ? 0 : (v > 255 ? 255 : v));
      }
    }
  }
  return fen_Heap2_free(heap, ring);
}

bool plane8(const fen_Image *im, F W, F H) { return holds(im, W, H, 1) && im->width == W && im->height == H; }

fen_Result checkJob(const Job &j) {
  if (!j.dst || !j.src || !j.guide || j.a < 0 || j.inner < 0) return FEN_ERROR_PARAM;
  const F W = j.src->width, H = j.src->height;
  if (!plane8(j.src, W, H) || !plane8(j.dst, W, H) || !plane8(j.guide, W, H) || (j.weight && !plane8(j.weight, W, H)))
    return FEN_ERROR_PARAM;
  const fen_RectInt32 &r = j.rect;
  if (r.left < 0 || r.top < 0 || r.right > W || r.bottom > H || r.left > r.right || r.top > r.bottom)
    return FEN_ERROR_PARAM;
  // dst may be an input, the same plane at the same pitch; an input whose
  // plane overlaps dst's otherwise would have rows read after they were
  // written.
  const fen_Image *const inputs[] = {j.src, j.guide, j.weight};
  for (const fen_Image *in : inputs)
    if (in && !samePlaneOrApart(j.dst, W, in, W)) return FEN_ERROR_PARAM;
  return FEN_OK;
}

// Whether an input (or NULL) is dst's plane, whichever image names it.
bool isPlaneOf(const fen_Image *dst, const fen_Image *in) { return in && in->p_dat == dst->p_dat; }

fen_Result rectForm(fen_ImageProc *self, Job j) {
  if (!self || !j.ftable) return FEN_ERROR_PARAM;
  const fen_Result r = checkJob(j);
  if (FEN_IS_ERROR(r)) return r;
  return runJob(j, &self->p_env->heap);
}

// Radius from b (Q10 of the diagonal); -1 when it does not fit.
F radiusOf(const fen_Image *im, fen_Int32 b, int shift) {
  const fen_Int64 d2 = (fen_Int64)im->width * im->width + (fen_Int64)im->height * im->height;
  if (d2 > INT32_MAX || b < 0) return -1;
  const fen_Int64 r = ((fen_Int64)b * fen_isqrt((fen_Int32)d2)) >> shift;
  return r > INT32_MAX / 4 ? -1 : (F)r;
}

// Gaussian range table (value at d is 256 exp(-(d / sigma)^2)); a sigma of
// 0 or below keeps d = 0 only.
double gaussAt(fen_Int32 a, double scale, F d) {
  if (a <= 0) return d == 0 ? 256.0 : 0.0;
  const double q = d / (a * scale);
  return 256.0 * fen_RawDouble_exp(-q * q);
}

struct StripRec {
  fen_ImageProc *self;
  Job job;
  fen_RectInt32 band;
};
fen_Result stripTask(const StripRec &r) {
  Job j = r.job;
  j.rect = fen_RectInt32{r.band.left, 0, r.band.right, j.src->height};
  return runJob(j, &r.self->p_env->heap);
}

// Whole-image form: table, optional copy of dst-aliased inputs, strips.
fen_Result wholeImage(fen_ImageProc *self, Mode mode, fen_Image *dst, fen_Image *src, fen_Image *guide,
                      fen_Image *weight, fen_Int32 a, fen_Int32 b) {
  fen_Result ret = FEN_OK;
  fen_Float32 *table = nullptr;
  fen_Image copy;
  bool copied = false;
  Job j{mode, dst, src, guide, weight, {0, 0, 0, 0}, 0, 0, nullptr, nullptr};
  F W, H, strip;
  FEN_CHECK_VALUE(ret, self && dst && src && guide, FEN_ERROR_PARAM, L_epilogue);
  W = src->width;
  H = src->height;
  j.rect = fen_RectInt32{0, 0, W, H};
  j.a = radiusOf(src, b, 10);
  FEN_CHECK(ret, checkJob(j), L_epilogue);
  if (W == 0 || H == 0) goto L_epilogue;
  table = (fen_Float32 *)arenaAlloc(self, (2 * kRange + 1) * sizeof(fen_Float32) + 2 * sizeof(fen_Float32));
  FEN_CHECK_VALUE(ret, table, FEN_ERROR_MALLOC, L_epilogue);
  for (F d = -kRange; d <= kRange; ++d) table[d + kRange] = (fen_Float32)gaussAt(a, kNoiseSigmaScale, d);
  if (mode == Mode::kNoise) {
    fen_Float32 G2[2 * kRange + 1];
    for (F d = -kRange; d <= kRange; ++d) {
      double sum = 0;
      for (F k = -16; k <= 16; ++k) sum += (double)(fen_Int64)table[std::min(std::max(d + k, -kRange), kRange) + kRange];
      G2[d + kRange] = (fen_Float32)sum;
    }
    memcpy(table, G2, sizeof G2);
  }
  j.ftable = table + kRange;
  // Strips read any columns of the inputs: an input that is dst's plane is
  // copied.
  if (isPlaneOf(dst, src) || isPlaneOf(dst, guide) || isPlaneOf(dst, weight)) {
    fen_construct_Image(&copy, self->p_env);
    copied = true;
    FEN_CHECK(ret, fen_Image_init(&copy, W, H, nullptr, fen_Image_getImageFormat("UINT8")), L_exit);
    for (F y = 0; y < H; ++y)
      memcpy(row<fen_Uint8>(copy.p_dat, copy.pitch, y), row<fen_Uint8>(dst->p_dat, dst->pitch, y), (size_t)W);
    if (isPlaneOf(dst, j.src)) j.src = &copy;
    if (isPlaneOf(dst, j.guide)) j.guide = &copy;
    if (isPlaneOf(dst, j.weight)) j.weight = &copy;
  }
  strip = mode == Mode::kNoise ? (W + 7) / 8 : (W + 15) / 16;
  {
    StripRec rec{self, j, {0, 0, 0, 0}};
    for (F x = 0; x < W; x += strip) {
      rec.band.left = x;
      rec.band.right = std::min(W, x + strip);
      const fen_Result r = forkOne(self, taskOf<StripRec, stripTask>, &rec, sizeof rec, &ret);
      ret |= r;
      if (FEN_IS_ERROR(r)) break;
    }
    ret |= fen_ParallelExecutor_join(self->p_executor);
  }
L_exit:
  if (copied) fen_destruct_Image(&copy);
L_epilogue:
  if (self) ret |= arenaFree(self, table);
  return ret;
}

fen_Result serialAverage(fen_Image *dst, fen_Image *src, fen_Image *guide, fen_Image *weight, fen_Heap2 *arena,
                         fen_Int32 a, fen_Int32 b) {
  if (!arena || !src || !dst || !guide) return FEN_ERROR_PARAM;
  Job j{weight ? Mode::kAverage2 : Mode::kAverage, dst, src, guide, weight, {0, 0, src->width, src->height},
        radiusOf(src, b, 10), radiusOf(src, b, 11), nullptr, nullptr};
  const fen_Result r = checkJob(j);
  if (FEN_IS_ERROR(r)) return r;
  fen_Int64 T1[2 * kRange + 1], T[2 * kRange + 1];
  for (F d = -kRange; d <= kRange; ++d) T1[d + kRange] = (fen_Int64)gaussAt(a, kAverageSigmaScale, d);
  for (F d = -kRange; d <= kRange; ++d) {
    fen_Int64 s = 0;
    for (F k = -16; k <= 16; ++k) s += T1[std::min(std::max(d + k, -kRange), kRange) + kRange];
    T[d + kRange] = s;
  }
  j.itable = T + kRange;
  // Every input row is binned before the output row that could alias it is
  // written (the ring reaches a rows below), so dst may be src or guide.
  return runJob(j, arena);
}

}  // namespace

FEN_EXTERN_C_BEGIN

fen_Result fen_ImageUint8_weightedAverage(fen_Image *dst, fen_Image *src, fen_Image *guide, fen_Heap2 *arena,
                                          fen_Int32 a, fen_Int32 b) {
  return serialAverage(dst, src, guide, nullptr, arena, a, b);
}
fen_Result fen_ImageUint8_weightedAverage2(fen_Image *dst, fen_Image *src, fen_Image *guide, fen_Image *weight,
                                           fen_Heap2 *arena, fen_Int32 a, fen_Int32 b) {
  if (!weight) return FEN_ERROR_PARAM;
  return serialAverage(dst, src, guide, weight, arena, a, b);
}
fen_Result fen_ImageProc_ImageUint8_noiseReduction_withRect(fen_ImageProc *self, fen_Image *dst,
                                                            const fen_RectInt32 *rect, fen_Image *src,
                                                            fen_Int32 radius, const fen_Float32 *table) {
  if (!rect) return FEN_ERROR_PARAM;
  return rectForm(self, Job{Mode::kNoise, dst, src, src, nullptr, *rect, radius, 0, table, nullptr});
}
fen_Result fen_ImageProc_ImageUint8_weightedAveraging_withRect(fen_ImageProc *self, fen_Image *dst,
                                                               const fen_RectInt32 *rect, fen_Image *src,
                                                               fen_Image *guide, fen_Int32 radius,
                                                               const fen_Float32 *table) {
  if (!rect) return FEN_ERROR_PARAM;
  return rectForm(self, Job{Mode::kWeighted, dst, src, guide, nullptr, *rect, radius, 0, table, nullptr});
}
fen_Result fen_ImageProc_ImageUint8_weightedRefAveraging_withRect(fen_ImageProc *self, fen_Image *dst,
                                                                  const fen_RectInt32 *rect, fen_Image *src,
                                                                  fen_Image *guide, fen_Image *weight,
                                                                  fen_Int32 radius, const fen_Float32 *table) {
  if (!rect || !weight) return FEN_ERROR_PARAM;
  return rectForm(self, Job{Mode::kRef, dst, src, guide, weight, *rect, radius, 0, table, nullptr});
}
fen_Result fen_ImageProc_ImageUint8_noiseReduction(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 a,
                                                   fen_Int32 b) {
  return wholeImage(self, Mode::kNoise, dst, src, src, nullptr, a, b);
}
fen_Result fen_ImageProc_ImageUint8_weightedAveraging(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                      fen_Image *guide, fen_Int32 a, fen_Int32 b) {
  return wholeImage(self, Mode::kWeighted, dst, src, guide, nullptr, a, b);
}
fen_Result fen_ImageProc_ImageUint8_weightedRefAveraging(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                         fen_Image *ref, void *unused, fen_Int32 a, fen_Int32 b) {
  (void)unused;
  return wholeImage(self, Mode::kRef, dst, src, ref, ref, a, b);
}

FEN_EXTERN_C_END
