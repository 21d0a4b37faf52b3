// SoftGyro tracker: pyramid building.
#include "core/fen_bits.h"
#include "fen_check.h"
#include "fen_raw_double.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_tracker.h"
#include "soft_gyro/fen_soft_gyro_util.h"

using fen_sg::row;

namespace {

// Table-mode statistics of level 0: mean and deviation, per row first on
// large images.
void measureTable(fen_SoftGyro *sg, const fen_Image *p) {
  const fen_Int32 w = p->width, h = p->height;
  fen_Int64 mean, msq;
  if ((fen_Int64)w * h >= 32768) {
    fen_Int64 acc = 0, acc2 = 0;
    for (fen_Int32 y = 0; y < h; ++y) {
      const fen_Uint8 *s = row<const fen_Uint8>(p, y);
      fen_Int64 rs = 0, rs2 = 0;
      for (fen_Int32 x = 0; x < w; ++x) rs += s[x], rs2 += s[x] * s[x];
      acc += rs / w, acc2 += rs2 / w;
    }
    mean = acc / h, msq = acc2 / h;
  } else {
    fen_Int64 sum = 0, sum2 = 0;
    for (fen_Int32 y = 0; y < h; ++y) {
      const fen_Uint8 *s = row<const fen_Uint8>(p, y);
      for (fen_Int32 x = 0; x < w; ++x) sum += s[x], sum2 += s[x] * s[x];
    }
    mean = sum / ((fen_Int64)w * h), msq = sum2 / ((fen_Int64)w * h);
  }
  const fen_Int64 var = msq - mean * mean;
  fen_Int32 sd = fen_isqrt((fen_Int32)(var > 0 ? var : 0));
  if (sd < 1) sd = 1;
  sg->lut_mean = (fen_Int32)mean;
  sg->lut_sd = sd;
  fen_sg::fillNormTable(sg->lut, sg->lut_mean, sd);
}

// Gaussian weights exp(-(k - c)^2 / (2 sigma2)) for k = 0 .. 2c, normalised
// to sum 1 with the centre taking the rounding remainder.
void gaussWeights(double *g, fen_Int32 c, double two_sigma2) {
  double sum = 0.0;
  for (fen_Int32 k = 0; k <= 2 * c; ++k) sum += g[k] = fen_RawDouble_exp(-(double)((k - c) * (k - c)) / two_sigma2);
  double rest = 0.0;
  for (fen_Int32 k = 0; k <= 2 * c; ++k) {
    if (k == c) continue;
    g[k] /= sum;
    rest += g[k];
  }
  g[c] = 1.0 - rest;
}

fen_Int32 clampTo(fen_Int32 v, fen_Int32 size) { return v < 0 ? 0 : v >= size ? size - 1 : v; }

// The band-pass coarsest level: a 9 x 9 Gaussian (x 81) of the level above
// sampled at the coarsest grid, minus its 7 x 7 Gaussian local mean.
fen_Result bandPass(fen_Image *p_out, const fen_Image *p_above, fen_Env *env) {
  const fen_Int32 w = p_out->width, h = p_out->height, aw = p_above->width, ah = p_above->height;
  const fen_Int32 s = aw / w;
  double g9[9], g7[7];
  gaussWeights(g9, 4, 8.0);
  gaussWeights(g7, 3, 4.5);
  fen_Image blur;
  fen_construct_Image(&blur, env);
  fen_Result ret = fen_Image_init(&blur, w, h, nullptr, FEN_IMAGE_FORMAT_INT32);
  if (!FEN_IS_ERROR(ret)) ret |= fen_Image_init(p_out, w, h, nullptr, FEN_IMAGE_FORMAT_INT32);
  if (FEN_IS_ERROR(ret)) return ret | fen_destruct_Image(&blur);
  for (fen_Int32 i = 0; i < h; ++i) {
    fen_Int32 *b = row<fen_Int32>(&blur, i);
    for (fen_Int32 j = 0; j < w; ++j) {
      double v = 0.0;
      for (fen_Int32 a = 0; a < 9; ++a) {
        const fen_Uint8 *src = row<const fen_Uint8>(p_above, clampTo(i * s + a - 4, ah));
        double hsum = 0.0;
        for (fen_Int32 c = 0; c < 9; ++c) hsum += g9[c] * src[clampTo(j * s + c - 4, aw)];
        v += g9[a] * hsum;
      }
      b[j] = (fen_Int32)(81.0 * v + 0.5);
    }
  }
  for (fen_Int32 i = 0; i < h; ++i) {
    fen_Int32 *o = row<fen_Int32>(p_out, i);
    for (fen_Int32 j = 0; j < w; ++j) {
      double num = 0.0, den = 0.0;
      for (fen_Int32 a = 0; a < 7; ++a) {
        const fen_Int32 y = i + a - 3;
        if (y < 0 || y >= h) continue;
        const fen_Int32 *src = row<const fen_Int32>(&blur, y);
        for (fen_Int32 c = 0; c < 7; ++c) {
          const fen_Int32 x = j + c - 3;
          if (x < 0 || x >= w) continue;
          const double wt = g7[a] * g7[c];
          num += wt * src[x];
          den += wt;
        }
      }
      o[j] = row<const fen_Int32>(&blur, i)[j] - (fen_Int32)(num / den);
    }
  }
  return ret | fen_destruct_Image(&blur);
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyro_buildPyramid(fen_SoftGyro *sg, fen_Image *p_pyr) {
  fen_Result ret = FEN_OK;
  const fen_Int32 n = sg->reso_num;
  fen_Image *coarsest = &p_pyr[n - 1];
  if (sg->lut_mode)
    measureTable(sg, &p_pyr[0]);
  else if (sg->normalize)
    ret |= fen_SoftGyroUtil_normalizeImage(&p_pyr[0], &p_pyr[0], nullptr, nullptr, 16, sg->executor);
  for (fen_Int32 k = 1; k < n; ++k) ret |= fen_SoftGyroUtil_shrink2ForMvecDetect(&p_pyr[k], &p_pyr[k - 1], sg->executor);
  if (FEN_IS_ERROR(ret)) return ret;
  if (sg->lut_mode) {
    for (fen_Int32 y = 0; y < coarsest->height; ++y) {
      fen_Uint8 *d = row(coarsest, y);
      for (fen_Int32 x = 0; x < coarsest->width; ++x) d[x] = (fen_Uint8)sg->lut[d[x]];
    }
  }
  if (sg->dog && n >= 2)
    ret |= bandPass(coarsest, &p_pyr[n - 2], sg->p_env);
  else if (sg->coarse_search)
    ret |= fen_ImageUint8_calcLocalY(coarsest, coarsest);
  return ret;
}

}  // extern "C"
