// SoftGyro utilities: contrast normalisation of level 0 and the halving
// step between pyramid levels.
#include "core/fen_bits.h"
#include "fen_check.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_util.h"

using fen_sg::row;

namespace {

struct HalveCtx {
  fen_Image *out;
  const fen_Image *src;
};

fen_Int32 halveBand(const HalveCtx *c, fen_Int32 band, fen_Int32 bands) {
  const fen_Int32 h = c->out->height;
  const fen_RectInt32 r = {0, fen_sg::bandStart(h, band, bands), c->out->width, fen_sg::bandStart(h, band + 1, bands)};
  fen_mvd::shrink2SixTap((fen_Uint8 *)c->out->p_dat, c->out->pitch, (const fen_Uint8 *)c->src->p_dat, c->src->pitch, r);
  return 0;
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyroUtil_normalizeImage(fen_Image *p_out, const fen_Image *p_src, fen_Int32 *p_mean,
                                           fen_Int32 *p_sd, fen_Int32 min_sd, fen_ParallelExecutor *p_executor) {
  FEN_REQUIRE(p_out != nullptr && fen_sg::isPlaneImage(p_src, FEN_IMAGE_FORMAT_UINT8), FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  const fen_Int32 w = p_src->width, h = p_src->height;
  fen_Int32 *table = nullptr;
  fen_Int32 mean, sd;
  if (p_out != p_src) FEN_CHECK(ret, fen_Image_init(p_out, w, h, nullptr, FEN_IMAGE_FORMAT_UINT8), L_EXIT);
  FEN_CHECK_VALUE(ret, (table = (fen_Int32 *)fen_malloc(p_src->p_env, 256 * sizeof(fen_Int32))) != nullptr,
                  FEN_ERROR_MALLOC, L_EXIT);
  if (p_mean != nullptr && p_sd != nullptr && *p_mean > 0 && *p_sd > 0) {
    mean = *p_mean;
    sd = *p_sd;
  } else {
    fen_Int64 sum = 0, sum2 = 0;
    for (fen_Int32 y = 0; y < h; ++y) {
      const fen_Uint8 *s = row<const fen_Uint8>(p_src, y);
      for (fen_Int32 x = 0; x < w; ++x) sum += s[x], sum2 += s[x] * s[x];
    }
    const fen_Int64 n = (fen_Int64)w * h > 0 ? (fen_Int64)w * h : 1;
    mean = (fen_Int32)(sum / n);
    const fen_Int64 var = sum2 / n - (fen_Int64)mean * mean;
    sd = fen_isqrt((fen_Int32)(var > 0 ? var : 0));
    if (sd < 1) sd = 1;
  }
  if (sd < min_sd) sd = min_sd;
  fen_sg::fillNormTable(table, mean, sd);
  for (fen_Int32 y = 0; y < h; ++y) {
    const fen_Uint8 *s = row<const fen_Uint8>(p_src, y);
    fen_Uint8 *d = row(p_out, y);
    fen_Int32 x = 0;
    for (; x + 4 <= w; x += 4) {
      d[x] = (fen_Uint8)table[s[x]];
      d[x + 1] = (fen_Uint8)table[s[x + 1]];
      d[x + 2] = (fen_Uint8)table[s[x + 2]];
      d[x + 3] = (fen_Uint8)table[s[x + 3]];
    }
    for (; x < w; ++x) d[x] = (fen_Uint8)table[s[x]];
  }
  if (p_mean != nullptr) *p_mean = mean;
  if (p_sd != nullptr) *p_sd = sd;
L_EXIT:
  ret |= fen_free(p_src->p_env, table);
  return ret;
}

fen_Result fen_SoftGyroUtil_shrink2ForMvecDetect(fen_Image *p_out, const fen_Image *p_src,
                                                 fen_ParallelExecutor *p_executor) {
  FEN_REQUIRE(p_out != nullptr && p_out != p_src && fen_sg::isPlaneImage(p_src, FEN_IMAGE_FORMAT_UINT8) &&
                  p_src->width >= 2 && p_src->height >= 2,
              FEN_ERROR_PARAM);
  // The output is set up here, once: band tasks only write rows.
  fen_Result ret = fen_Image_init(p_out, (p_src->width - 2) >> 1, (p_src->height - 2) >> 1, nullptr,
                                  FEN_IMAGE_FORMAT_UINT8);
  if (FEN_IS_ERROR(ret)) return ret;
  const HalveCtx ctx = {p_out, p_src};
  if (p_out->width == 0 || p_out->height == 0) return ret;
  if (p_executor != nullptr && p_out->height >= 31)
    return ret | fen_sg::runBands<HalveCtx, halveBand>(p_executor, &ctx, 16);
  halveBand(&ctx, 0, 1);
  return ret;
}

}  // extern "C"
