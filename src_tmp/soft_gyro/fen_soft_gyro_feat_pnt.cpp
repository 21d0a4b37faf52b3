// SoftGyro feature point choice, with the feature-strength image computed in
// bands on an executor.
#include "fen_check.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"
#include "soft_gyro/fen_soft_gyro_fp_list.h"
#include "soft_gyro/fen_soft_gyro_internal.h"

namespace {

struct StrengthCtx {
  fen_Image *out;
  const fen_Image *src;
  fen_Int32 step;
  fen_Int32 i0, i1, j0, j1;  // entries computed
};

fen_Int32 strengthBand(const StrengthCtx *c, fen_Int32 band, fen_Int32 bands) {
  const fen_Int32 rows = c->i1 - c->i0;
  const fen_Int32 end = c->i0 + fen_sg::bandStart(rows, band + 1, bands);
  const fen_Uint8 *src = (const fen_Uint8 *)c->src->p_dat;
  for (fen_Int32 i = c->i0 + fen_sg::bandStart(rows, band, bands); i < end; ++i) {
    fen_Int32 *out = fen_sg::row<fen_Int32>(c->out, i);
    for (fen_Int32 j = c->j0; j < c->j1; ++j)
      out[j] = fen_mvd::harrisResponse<4>(src, c->src->pitch, c->step * j, c->step * i);
  }
  return 0;
}

// The mode-4 feature image of fen_calcFeatImage, its rows in bands.
fen_Result strengthImage(fen_Image *p_out, const fen_Image *p_src, fen_Int32 step, fen_Int32 window,
                         fen_ParallelExecutor *ex) {
  const fen_Int32 w = p_src->width, h = p_src->height;
  fen_Result ret = fen_Image_init(p_out, (w - 1) / step + 1, (h - 1) / step + 1, nullptr, FEN_IMAGE_FORMAT_INT32);
  if (FEN_IS_ERROR(ret)) return ret;
  ret |= fen_ImageInt32_clear(p_out, 0);
  const fen_Int32 workers = fen_sg::workerCount(ex);
  if (FEN_IS_ERROR(ret) || workers < 1) return ret | (workers < 1 ? FEN_ERROR_STATE : FEN_OK);
  StrengthCtx ctx = {p_out, p_src, step, 0, 0, 0, 0};
  fen_mvd::featEntryRange(h, step, window / 2, &ctx.i0, &ctx.i1);
  fen_mvd::featEntryRange(w, step, window / 2, &ctx.j0, &ctx.j1);
  if (ctx.i0 >= ctx.i1 || ctx.j0 >= ctx.j1) return ret;
  return ret | fen_sg::runBands<StrengthCtx, strengthBand>(ex, &ctx, workers < 16 ? workers : 16);
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyroFeatPntList_calc(fen_FeatPntList *p_list, const fen_Image *p_image, fen_Int32 count,
                                        fen_Int32 window, fen_Int32 subdivide, fen_Int32 threshold, fen_Int32 mode,
                                        fen_ParallelExecutor *p_executor) {
  if (p_executor == nullptr || mode != 4)
    return fen_calcFeatPntList(p_list, p_image, count, window, subdivide, threshold, mode);
  FEN_REQUIRE(p_list != nullptr && p_image != nullptr && count >= 0, FEN_ERROR_PARAM);
  p_list->num = 0;
  const fen_Int32 w = p_image->width, h = p_image->height;
  if (count == 0 || w < 24 || h < 24) return FEN_OK;
  // Without a strength image there is nothing to choose from: the inputs
  // fen_calcFeatImage refuses are refused here too.
  FEN_REQUIRE(window > 1 && fen_sg::isPlaneImage(p_image, FEN_IMAGE_FORMAT_UINT8), FEN_ERROR_PARAM);
  fen_Int32 cell, step;
  fen_mvd::cellGrid((fen_Int64)w * h / count, &cell, &step);
  fen_Image feat;
  fen_construct_Image(&feat, p_list->p_env);
  fen_Result ret = strengthImage(&feat, p_image, step, window, p_executor);
  if (!FEN_IS_ERROR(ret)) {
    fen_mvd::pickCells(p_list, fen_RectInt32{0, 0, w, h}, cell, &feat, step, subdivide, threshold);
    ret = fen_FeatPntList_strip(p_list, count);
    if (!FEN_IS_ERROR(ret) && subdivide) ret = fen_mvd::divideRounds(p_list, &feat, step, threshold, count);
  }
  ret |= fen_destruct_Image(&feat);
  return ret;
}

}  // extern "C"
