// SoftGyro tracker: the base image with its point lists, and tracking a new
// image level by level.
#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_tracker.h"
#include "soft_gyro/fen_soft_gyro_util.h"

namespace {

// The 8-bit luma of an input image as a UINT8 view for the full-resolution
// list. FEN_ERROR_UNSUPPORTED for formats whose luma is not a plane of bytes.
fen_Result lumaView(fen_Image *p_view, const fen_Image *p_image) {
  const fen_Int32 f = p_image->format;
  if (f == FEN_IMAGE_FORMAT_UINT8) return fen_Image_initSubImage(p_view, p_image, 0, 0, p_image->width, p_image->height);
  const fen_ImageFormatLayoutGroup &g = fen_Image_getFormatLayout(f)->plane[0];
  if ((fen_Image_isYuvPlanar(f) || fen_Image_isYuvSemiplanar(f) || fen_Image_isYvuSemiplanar(f)) && g.bytes == 1 &&
      g.pixels == 1)
    return fen_Image_initSubImageY(p_view, p_image, 0, 0, p_image->width, p_image->height);
  return FEN_ERROR_UNSUPPORTED;
}

// Level 0 of a pyramid from an input image with the Q15 ratio, then the
// rest of the pyramid.
fen_Result fillPyramid(fen_SoftGyro *sg, fen_Image *p_pyr, const fen_Image *p_image, fen_Int64 ratio) {
  FEN_REQUIRE(ratio >= 1 && ratio <= 0x7FFFFFFF, FEN_ERROR_PARAM);
  const fen_Result ret = fen_SoftGyroUtil_shrinkImage(&p_pyr[0], p_image, &sg->rect, (fen_Int32)ratio, sg->executor);
  if (FEN_IS_ERROR(ret)) return ret;
  return ret | fen_SoftGyro_buildPyramid(sg, p_pyr);
}

// The level's point list from its base image (and, on level 0 with an input
// image, the full-resolution list).
fen_Result buildLists(fen_SoftGyro *sg, const fen_Image *p_image) {
  const fen_Int32 n = sg->reso_num;
  fen_FeatPntList feat;
  fen_Result ret = fen_construct_FeatPntList(&feat, sg->feat_num > 0 ? sg->feat_num : 0, sg->p_env);
  if (FEN_IS_ERROR(ret)) return ret;
  for (fen_Int32 k = 0; k < n; ++k) {
    fen_SoftGyroFPList *list = &sg->fp_lists[k];
    const fen_Image *level = &sg->base_pyramid[k];
    if (k == n - 1 && sg->coarse_search && sg->dog) {
      ret |= fen_SoftGyroFPList_clear(list);
      continue;
    }
    ret |= fen_SoftGyroFeatPntList_calc(&feat, level, sg->feat_num, 7, 0, 0x4000, 4, sg->executor);
    if (k != n - 1 && feat.num < 50) sg->failure_code |= FEN_SOFT_GYRO_FAILURE_SUPPORT;
    ret |= fen_SoftGyroFPList_set(list, &feat, level, sg->block_type);
    if (k != 0 || !sg->full_enabled || p_image == nullptr) continue;
    const fen_Int32 r = sg->shrink_ratio;
    for (fen_Int32 i = 0; i < feat.num; ++i) {
      fen_FeatPnt &p = feat.p_feat_pnt[i];
      p.x = r * p.x + (r >> 1);
      p.y = r * p.y + (r >> 1);
      p.strength = -1;
    }
    fen_Image view;
    fen_construct_Image(&view, nullptr);
    fen_Result v = lumaView(&view, p_image);
    if (!FEN_IS_ERROR(v)) v |= fen_SoftGyroFPList_set(&sg->full_list, &feat, &view, sg->block_type);
    ret |= v | fen_destruct_Image(&view);
  }
  return ret | fen_destruct_FeatPntList(&feat);
}

// Per-level tallies of a tracked list.
struct Tally {
  fen_Int32 points, tracked, inside;
  fen_Int64 quality;
};

Tally tally(const fen_SoftGyroFPList *l) {
  Tally t = {l->num, 0, 0, 0};
  for (fen_Int32 i = 0; i < l->num; ++i) {
    if (l->pos_x[i] != FEN_SOFT_GYRO_POS_OUTSIDE) ++t.inside;
    if (!fen_sg::isTracked(l, i)) continue;
    ++t.tracked;
    t.quality += l->quality[i];
  }
  return t;
}

fen_Int32 ratioQ15(fen_Int64 a, fen_Int32 b) { return (fen_Int32)(a * 32768 / (b > 1 ? b : 1)); }

// Tracks level i's list into current level i from *p_m and fits the motion
// when enough points were tracked.
fen_Result trackLevel(fen_SoftGyro *sg, fen_Int32 i, fen_Mvec8Real *p_m) {
  fen_SoftGyroFPList *list = &sg->fp_lists[i];
  const fen_Image *cur = &sg->cur_pyramid[i];
  fen_Result ret;
  if (sg->lut_mode) {
    ret = fen_SoftGyroFPList_updatePos2(list, cur, p_m, sg->search_range, sg->lut_mean, sg->lut_sd, sg->lut);
  } else {
    list->distort_arg = sg->distort_arg;
    list->distort_func = sg->distort_func;
    list->undistort_func = sg->undistort_func;
    ret = fen_SoftGyroFPList_updatePos(list, cur, p_m, sg->search_range, sg->executor);
  }
  const Tally t = tally(list);
  fen_Int32 *st = sg->stats + 3 * i;
  const fen_Int64 capped = t.quality > 0x400000 ? 0x400000 : t.quality < -0x400000 ? -0x400000 : t.quality;
  st[0] = ratioQ15(t.tracked, t.points);
  st[1] = ratioQ15(t.tracked, t.inside);
  st[2] = (fen_Int32)(capped * 128 / (t.tracked >= 2 ? t.tracked : 1));
  if (t.tracked < 16) {
    sg->failure_code |= FEN_SOFT_GYRO_FAILURE_SUPPORT;
    return ret;
  }
  if ((double)t.quality / t.tracked < 3.0) sg->failure_code |= FEN_SOFT_GYRO_FAILURE_SUPPORT;
  ret |= fen_SoftGyro_fit(sg, p_m, list, &sg->lsm[i], i, cur->width, cur->height);
  fen_Int32 inliers = 0;
  for (fen_Int32 k = 0; k < list->num; ++k) inliers += list->inlier[k] != 0;
  st[1] = ratioQ15(inliers, t.inside);
  if ((double)inliers / t.inside < 0.2 * sg->inlier_ratio_scale) sg->failure_code |= FEN_SOFT_GYRO_FAILURE_SUPPORT;
  if (st[2] < sg->quality_th) sg->failure_code |= FEN_SOFT_GYRO_FAILURE_QUALITY;
  return ret;
}

// The motion refined on the input image with the full-resolution list.
fen_Result refineFull(fen_SoftGyro *sg, const fen_Mvec8Real *p_m, const fen_Image *p_image) {
  const fen_Image &l0 = sg->cur_pyramid[0];
  fen_Mvec8Real m;
  fen_Image view;
  fen_construct_Image(&view, nullptr);
  fen_Result ret = fen_SoftGyroUtil_scaleMvec(&m, p_m, l0.width, l0.height, -1, p_image->width, p_image->height, -1,
                                              sg->view_angle, sg->full_lsm_type);
  ret |= lumaView(&view, p_image);
  if (FEN_IS_ERROR(ret)) return ret | fen_destruct_Image(&view);
  if (sg->lut_mode)
    ret |= fen_SoftGyroFPList_updatePos2(&sg->full_list, &view, &m, sg->full_search_range, sg->lut_mean, sg->lut_sd,
                                         sg->lut);
  else
    ret |= fen_SoftGyroFPList_updatePos(&sg->full_list, &view, &m, sg->full_search_range, sg->executor);
  ret |= fen_SoftGyro_fit(sg, &m, &sg->full_list, &sg->full_lsm, -1, view.width, view.height);
  ret |= fen_Mvec8Real_estimateRotationAngle(&m.angle[0], &m.angle[1], &m.angle[2], &m, p_image->width,
                                             p_image->height, sg->view_angle);
  sg->full_mvec = m;
  sg->full_valid = 1;
  return ret | fen_destruct_Image(&view);
}

fen_Result scaleBetween(fen_SoftGyro *sg, fen_Mvec8Real *p_m, fen_Int32 from, fen_Int32 to) {
  const fen_Image &a = sg->cur_pyramid[from], &b = sg->cur_pyramid[to];
  return fen_SoftGyroUtil_scaleMvec(p_m, p_m, a.width, a.height, from, b.width, b.height, to, sg->view_angle,
                                    sg->lsm_type);
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyro_setBaseImage(fen_SoftGyro *sg, const fen_Image *p_image) {
  FEN_REQUIRE(sg != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 1 || sg->state == 2, FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  sg->failure_code = 0;
  const fen_Image &l0 = sg->base_pyramid[0], &coarsest = sg->base_pyramid[sg->reso_num - 1];
  if (p_image != nullptr) {
    ret |= fillPyramid(sg, sg->base_pyramid, p_image, (fen_Int64)sg->shrink_ratio * 32768);
    if (FEN_IS_ERROR(ret)) return ret;
  } else if (sg->rebuild_pyramid) {
    ret |= fen_SoftGyro_buildPyramid(sg, sg->base_pyramid);
  }
  ret |= buildLists(sg, p_image);
  fen_Mvec8Real_setIdentity(&sg->mvec);
  ret |= fen_Image_copy(&sg->ref_image, &coarsest);
  if (l0.width <= 0 || l0.height <= 0) return ret | FEN_ERROR_STATE;
  const fen_Int32 hw = l0.width / 2, hh = l0.height / 2;
  const fen_Uint8 *top = fen_sg::row<const fen_Uint8>(&l0, 0), *mid = fen_sg::row<const fen_Uint8>(&l0, hh);
  sg->seed = (fen_Uint32)top[0] << 24 | (fen_Uint32)top[hw] << 16 | (fen_Uint32)mid[0] << 8 | (fen_Uint32)mid[hw];
  sg->state = 2;
  return ret;
}

fen_Result fen_SoftGyro_addImage(fen_SoftGyro *sg, const fen_Image *p_image) {
  FEN_REQUIRE(sg != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 2, FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  const fen_Int32 n = sg->reso_num;
  fen_Mvec8Real m = sg->mvec;
  sg->failure_code = 0;
  if (sg->reset_mvec) fen_Mvec8Real_setIdentity(&m);
  if (p_image != nullptr) {
    const bool same = p_image->width == sg->width && p_image->height == sg->height;
    const fen_Int64 ratio = same ? (fen_Int64)sg->shrink_ratio * 32768
                                 : (fen_Int64)p_image->width * 32768 / (sg->width / sg->shrink_ratio);
    ret |= fillPyramid(sg, sg->cur_pyramid, p_image, ratio);
    if (FEN_IS_ERROR(ret)) return ret;
  }
  ret |= scaleBetween(sg, &m, 0, n - 1);
  sg->level_init_mvec[n - 1] = m;
  if (sg->coarse_search > 0) {
    fen_Image *cur = &sg->cur_pyramid[n - 1];
    if (sg->coarse_chain) {
      fen_Mvec8Real d;
      fen_Mvec8Real_setIdentity(&d);
      ret |= fen_SoftGyro_coarseSearch(sg, &d, &sg->ref_image, cur);
      ret |= fen_Image_copy(&sg->ref_image, cur);
      ret |= fen_Mvec8Real_mult(&m, &m, &d);
    } else {
      ret |= fen_SoftGyro_coarseSearch(sg, &m, &sg->base_pyramid[n - 1], cur);
    }
  }
  sg->level_mvec[n - 1] = m;
  for (fen_Int32 i = sg->coarse_search < 0 ? n - 1 : n - 2; i >= 0; --i) {
    if (i != n - 1) {
      ret |= scaleBetween(sg, &m, i + 1, i);
      sg->level_init_mvec[i] = m;
    }
    ret |= trackLevel(sg, i, &m);
    sg->level_mvec[i] = m;
  }
  sg->mvec = m;
  sg->full_valid = 0;
  if (p_image != nullptr && sg->full_enabled) ret |= refineFull(sg, &m, p_image);
  return ret;
}

}  // extern "C"
