// Colour matching between two YUV420_SEMIPLANAR images by percentile tables.
#include "zoomlane/fen_color_correction.h"

#include <string.h>

#include "fen_check.h"

namespace {

constexpr fen_Int32 kBins = 256;
constexpr fen_Int32 kPoints = 9;
constexpr fen_Int32 kPct[kPoints] = {10, 20, 30, 40, 50, 60, 70, 80, 90};
constexpr fen_Uint32 kWorkBytes = 12 * kBins * sizeof(fen_Int32);
constexpr fen_Uint32 kPointBytes = 6 * kPoints * sizeof(fen_Int32);
constexpr fen_Uint32 kLutBytes = 3 * kBins;
constexpr float kFarCost = 9.218868437227405e18f;

// Arrays of `work`: histogram or cumulative (cum), image (0 target, 1
// reference), channel (0 Y, 1 U, 2 V).
fen_Int32 *histOf(fen_ColorCorrection *self, int cum, int image, int channel) {
  return self->work + ((cum * 2 + image) * 3 + channel) * kBins;
}
fen_Int32 *pointsOf(fen_ColorCorrection *self, int image, int channel) {
  return self->points + (image * 3 + channel) * kPoints;
}

bool isYuv420sp(const fen_Image *p) {
  return p->format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR && (p->width == 0 || p->height == 0 ||
         (p->p_dat != nullptr && p->p_dat_u != nullptr));
}

void accumulate(const fen_Int32 *hist, fen_Int32 *cum) {
  fen_Int32 s = 0;
  for (fen_Int32 i = 0; i < kBins; i++) cum[i] = s += hist[i];
}

void lumaHistogram(const fen_Image *img, fen_Int32 d, fen_Int32 *hist) {
  memset(hist, 0, kBins * sizeof(fen_Int32));
  for (fen_Int32 r = 0; r < img->height; r += d) {
    const fen_Uint8 *row = (const fen_Uint8 *)img->p_dat + (fen_IntPtr)r * img->pitch;
    for (fen_Int32 c = 0; c < img->width; c += d) hist[row[c]]++;
  }
}

void chromaHistograms(const fen_Image *img, fen_Int32 d, fen_Int32 *hist_u, fen_Int32 *hist_v) {
  memset(hist_u, 0, kBins * sizeof(fen_Int32));
  memset(hist_v, 0, kBins * sizeof(fen_Int32));
  const fen_Int32 even_width = (img->width + 1) & ~1;
  for (fen_Int32 r = 0; r < img->height; r += d) {
    const fen_Uint8 *row = (const fen_Uint8 *)img->p_dat_u + (fen_IntPtr)(r / 2) * img->pitch_u;
    for (fen_Int32 c = 0; c < even_width; c += d) {
      hist_u[row[c & ~1]]++;
      hist_v[row[(c & ~1) + 1]]++;
    }
  }
}

// First bin of [lo, hi] whose cumulative count reaches threshold; `none` when
// no bin does (binary search: the counts never decrease).
fen_Int32 firstReaching(const fen_Int32 *cum, fen_Int32 lo, fen_Int32 hi, fen_Int64 threshold, fen_Int32 none) {
  if (lo > hi || cum[hi] < threshold) return none;
  while (lo < hi) {
    const fen_Int32 mid = lo + (hi - lo) / 2;
    if (cum[mid] >= threshold) hi = mid;
    else lo = mid + 1;
  }
  return lo;
}

void globalPercentiles(const fen_Int32 *cum, fen_Int32 *points) {
  const fen_Int64 t = cum[kBins - 1];
  for (fen_Int32 k = 0; k < kPoints; k++) {
    const fen_Int64 th = t * kPct[k] < 100 ? 1 : t * kPct[k] / 100;
    points[k] = firstReaching(cum, 0, kBins - 1, th, kBins - 1);
  }
}

void splitPercentiles(const fen_Int32 *cum, fen_Int32 j, fen_Int32 *points) {
  const fen_Int64 o = j > 0 ? cum[j - 1] : 0, t = cum[kBins - 1];
  for (fen_Int32 k = 0; k < 4; k++) {
    const fen_Int64 p = kPct[k];
    const fen_Int64 th = 2 * o * p < 99 ? 1 : o * p / 50;
    points[k] = firstReaching(cum, 0, j - 1, th, j);
  }
  points[4] = j;
  for (fen_Int32 k = 5; k < kPoints; k++) {
    const fen_Int64 p = kPct[k];
    const fen_Int64 th = o + ((2 * p - 100) * (t - o) < 99 ? 1 : (p - 50) * (t - o) / 50);
    points[k] = firstReaching(cum, j, kBins - 1, th, kBins - 1);
  }
}

// Class statistics over bins [a, b] from prefix sums (index b + 1 minus a).
struct Prefix {
  float n[kBins + 1], s[kBins + 1], q[kBins + 1];
};

void buildPrefix(const fen_Int32 *hist, Prefix *p) {
  p->n[0] = p->s[0] = p->q[0] = 0.0f;
  for (fen_Int32 i = 0; i < kBins; i++) {
    const float c = (float)hist[i];
    p->n[i + 1] = p->n[i] + c;
    p->s[i + 1] = p->s[i] + c * (float)i;
    p->q[i + 1] = p->q[i] + c * (float)i * (float)i;
  }
}

float variance(const Prefix &p, fen_Int32 a, fen_Int32 b) {
  const float n = p.n[b + 1] - p.n[a], s = p.s[b + 1] - p.s[a], q = p.q[b + 1] - p.q[a];
  return n > 0.0f ? (q - s * s / n) / n : 0.0f;
}

// The split of the two luma histograms with the least sum of class
// variances; *p_quality the share of the total variance it explains.
fen_Int32 bestSplit(const fen_Int32 *hist_t, const fen_Int32 *hist_r, float *p_quality) {
  static thread_local Prefix pt, pr;
  buildPrefix(hist_t, &pt);
  buildPrefix(hist_r, &pr);
  float best = kFarCost;
  fen_Int32 best_j = 0;
  for (fen_Int32 j = 0; j < kBins - 1; j++) {
    const float cost = variance(pt, 0, j) + variance(pt, j + 1, kBins - 1) + variance(pr, 0, j) +
                       variance(pr, j + 1, kBins - 1);
    if (cost < best) best = cost, best_j = j;
  }
  const float total = variance(pt, 0, kBins - 1) + variance(pr, 0, kBins - 1);
  *p_quality = total > 0.0f ? 1.0f - best / total : 0.0f;
  return best_j;
}

// The polyline (0, 0), (x_k, y_k), (256, 256) as a table.
void tableFromPoints(const fen_Int32 *xs, const fen_Int32 *ys, fen_Uint8 *lut) {
  fen_Int32 px[kPoints + 2], py[kPoints + 2];
  px[0] = py[0] = 0;
  for (fen_Int32 k = 0; k < kPoints; k++) px[k + 1] = xs[k], py[k + 1] = ys[k];
  px[kPoints + 1] = py[kPoints + 1] = kBins;
  for (fen_Int32 s = 0; s + 1 < kPoints + 2; s++) {
    const fen_Int32 xa = px[s], xb = px[s + 1], ya = py[s], yb = py[s + 1];
    for (fen_Int32 x = xa; x < xb; x++) {
      const float v = (float)ya + (float)(x - xa) / ((float)(xb - xa) + 1e-10f) * (float)(yb - ya) + 0.5f;
      lut[x] = (fen_Uint8)(v < 255.0f ? (fen_Int32)v : 255);
    }
  }
}

struct ApplyArg {
  fen_ColorCorrection *self;
  fen_Image *image;
  fen_Int32 num_tasks;
};

fen_Result applyBand(void *kernel_arg, fen_Int32 k, const fen_PelContext *) {
  const ApplyArg *a = (const ApplyArg *)kernel_arg;
  const fen_ColorCorrection *self = a->self;
  const fen_Image *img = a->image;
  const fen_Int64 h = img->height, n = a->num_tasks;
  const fen_Int32 begin = (fen_Int32)(k * h / n) & ~1;
  // The last band also takes the row an odd height leaves over.
  const fen_Int32 end = k == n - 1 ? img->height : (fen_Int32)((k + 1) * h / n) & ~1;
  FEN_REQUIRE(self->intensity >= 0.0f && self->intensity <= 1.0f, FEN_ERROR_PARAM);
  FEN_REQUIRE(img->format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_ERROR_PARAM);
  const fen_Int32 o = (fen_Int32)(self->intensity * 256.0f), m = 256 - o;
  const fen_Uint8 *ly = self->lut, *lu = self->lut + kBins, *lv = self->lut + 2 * kBins;
  for (fen_Int32 r = begin; r < end; r++) {
    fen_Uint8 *y = (fen_Uint8 *)img->p_dat + (fen_IntPtr)r * img->pitch;
    for (fen_Int32 c = 0; c < img->width; c++) y[c] = (fen_Uint8)((ly[y[c]] * o + y[c] * m + 128) >> 8);
    if (r % 2 != 0) continue;
    fen_Uint8 *uv = (fen_Uint8 *)img->p_dat_u + (fen_IntPtr)(r / 2) * img->pitch_u;
    for (fen_Int32 c = 0; c < img->width; c += 2) {
      uv[c] = (fen_Uint8)((uv[c] * m + lu[uv[c]] * o + 128) >> 8);
      uv[c + 1] = (fen_Uint8)((uv[c + 1] * m + lv[uv[c + 1]] * o + 128) >> 8);
    }
  }
  return FEN_OK;
}

const fen_PelKernel kApplyKernel = fen_PelKernelFor<&applyBand>();

fen_Result freeBuffers(fen_ColorCorrection *self) {
  fen_Result ret = fen_free(self->p_env, self->work);
  ret |= fen_free(self->p_env, self->points);
  ret |= fen_free(self->p_env, self->lut);
  self->work = nullptr, self->points = nullptr, self->lut = nullptr;
  return ret;
}

float clamp01(float v) { return v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f; }

}  // namespace

extern "C" {

fen_Int32 fen_ColorCorrection_getBufferSize(fen_Int32, fen_Int32) { return 13272; }

fen_Result fen_construct_ColorCorrection(fen_ColorCorrection *self, fen_Env *env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof(*self));
  self->p_env = env;
  self->intensity = 1.0f;
  self->split_quality_threshold = 0.7f;
  self->shrink_ratio_at_fit = 1;
  FEN_CHECK(ret, fen_construct_Image( &self->target, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Image( &self->reference, env ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_ColorCorrection(fen_ColorCorrection *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_destruct_Image(&self->target);
  ret |= fen_destruct_Image(&self->reference);
  ret |= freeBuffers(self);
  memset(self, 0, sizeof(*self));
  return ret;
}

fen_Result fen_ColorCorrection_setPel(fen_ColorCorrection *self, fen_Pel *pel) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->pel = pel;
  return FEN_OK;
}

fen_Result fen_ColorCorrection_init(fen_ColorCorrection *self, fen_Int32 width, fen_Int32 height, fen_Int32,
                                    fen_Int32) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && width >= 0 && height >= 0, FEN_ERROR_PARAM);
  FEN_CHECK(ret, freeBuffers( self ), L_EXIT);
  FEN_CHECK_VALUE(ret, (self->work = (fen_Int32 *)fen_malloc(self->p_env, kWorkBytes)) != nullptr, FEN_ERROR_MALLOC, L_FAIL);
  FEN_CHECK_VALUE(ret, (self->points = (fen_Int32 *)fen_malloc(self->p_env, kPointBytes)) != nullptr, FEN_ERROR_MALLOC, L_FAIL);
  FEN_CHECK_VALUE(ret, (self->lut = (fen_Uint8 *)fen_malloc(self->p_env, kLutBytes)) != nullptr, FEN_ERROR_MALLOC, L_FAIL);
  memset(self->work, 0, kWorkBytes);
  memset(self->points, 0, kPointBytes);
  for (fen_Int32 i = 0; i < (fen_Int32)kLutBytes; i++) self->lut[i] = (fen_Uint8)i;
  {
    const fen_Int64 s = self->shrink_ratio_at_fit;
    const fen_Int64 pixels = s > 0 ? (width / s) * (height / s) : 0;
    fen_Int64 d = 1;
    while (d * d * 2073600 < 64 * pixels) d *= 2;
    self->sample_step = (fen_Int32)d;
  }
L_EXIT:
  return ret;
L_FAIL:
  ret |= freeBuffers(self);
  return ret;
}

fen_Result fen_ColorCorrection_recycle(fen_ColorCorrection *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Env *env = self->p_env;
  fen_Result ret = fen_destruct_ColorCorrection(self);
  ret |= fen_construct_ColorCorrection(self, env);
  return ret;
}

fen_Result fen_ColorCorrection_setIntensity(fen_ColorCorrection *self, float intensity) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->intensity = clamp01(intensity);
  return FEN_OK;
}

fen_Result fen_ColorCorrection_setSplitQualityThreshold(fen_ColorCorrection *self, float threshold) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->split_quality_threshold = clamp01(threshold);
  return FEN_OK;
}

fen_Result fen_ColorCorrection_setShrinkRatioAtFit(fen_ColorCorrection *self, fen_Int32 ratio) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->shrink_ratio_at_fit = ratio < 0 ? 0 : ratio;
  return FEN_OK;
}

fen_Result fen_ColorCorrection_getFailureCode(fen_ColorCorrection *self, fen_Int32 *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = self->failure_code;
  return FEN_OK;
}

fen_Result fen_ColorCorrection_fit(fen_ColorCorrection *self, const fen_Image *p_image,
                                   const fen_Image *p_reference) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_image != nullptr && p_reference != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->work != nullptr, FEN_ERROR_STATE);
  self->failure_code = FEN_COLOR_CORRECTION_STAGE_CHECKS;
  FEN_CHECK_COND(ret, p_image->width == p_reference->width && p_image->height == p_reference->height, FEN_ERROR_PARAM, L_EXIT);
  self->failure_code = FEN_COLOR_CORRECTION_STAGE_Y_HISTOGRAMS;
  FEN_CHECK_COND(ret, isYuv420sp(p_image) && isYuv420sp(p_reference), FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK(ret, fen_Image_initSubImage( &self->target, p_image, 0, 0, p_image->width, p_image->height ), L_EXIT);
  FEN_CHECK(ret, fen_Image_initSubImage( &self->reference, p_reference, 0, 0, p_image->width, p_image->height ), L_EXIT);
  {
    const fen_Int32 d = self->sample_step;
    const fen_Image *imgs[2] = {&self->target, &self->reference};
    for (int i = 0; i < 2; i++) {
      lumaHistogram(imgs[i], d, histOf(self, 0, i, 0));
      accumulate(histOf(self, 0, i, 0), histOf(self, 1, i, 0));
    }
    self->failure_code = FEN_COLOR_CORRECTION_STAGE_Y_SPLIT;
    float quality = 0.0f;
    const fen_Int32 j = bestSplit(histOf(self, 0, 0, 0), histOf(self, 0, 1, 0), &quality);
    for (int i = 0; i < 2; i++) {
      if (quality > self->split_quality_threshold) splitPercentiles(histOf(self, 1, i, 0), j, pointsOf(self, i, 0));
      else globalPercentiles(histOf(self, 1, i, 0), pointsOf(self, i, 0));
    }
    self->failure_code = FEN_COLOR_CORRECTION_STAGE_Y_TABLE;
    tableFromPoints(pointsOf(self, 0, 0), pointsOf(self, 1, 0), self->lut);
    self->failure_code = FEN_COLOR_CORRECTION_STAGE_C_HISTOGRAMS;
    for (int i = 0; i < 2; i++) {
      chromaHistograms(imgs[i], d, histOf(self, 0, i, 1), histOf(self, 0, i, 2));
      for (int c = 1; c < 3; c++) accumulate(histOf(self, 0, i, c), histOf(self, 1, i, c));
    }
    self->failure_code = FEN_COLOR_CORRECTION_STAGE_C_POINTS;
    for (int i = 0; i < 2; i++)
      for (int c = 1; c < 3; c++) globalPercentiles(histOf(self, 1, i, c), pointsOf(self, i, c));
    self->failure_code = FEN_COLOR_CORRECTION_STAGE_C_TABLES;
    for (int c = 1; c < 3; c++) tableFromPoints(pointsOf(self, 0, c), pointsOf(self, 1, c), self->lut + c * kBins);
    self->failure_code = 0;
  }
L_EXIT:
  return ret;
}

fen_Result fen_ColorCorrection_apply(fen_ColorCorrection *self, fen_Image *p_image) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_image != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->lut != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(isYuv420sp(p_image), FEN_ERROR_PARAM);
  self->failure_code = FEN_COLOR_CORRECTION_STAGE_APPLY;
  {
    const fen_Int32 workers = 5 * fen_Pel_getNumberOfWorkers(self->pel);
    ApplyArg arg = {self, p_image, p_image->height < workers ? p_image->height : workers};
    if (arg.num_tasks > 0) FEN_CHECK(ret, fen_Pel_execute( self->pel, &kApplyKernel, &arg, arg.num_tasks ), L_EXIT);
  }
  self->failure_code = 0;
L_EXIT:
  return ret;
}

}  // extern "C"
