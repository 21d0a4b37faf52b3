// SoftGyro tracker: construction, per-level memory and the motion outputs.
#include <string.h>

#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_util.h"

namespace {

constexpr fen_Int32 kMaxLevels = 30;

// The per-level arrays, every element constructed; reso_num = n once all
// are there. FEN_ERROR_MALLOC with nothing held otherwise.
fen_Result allocateLevels(fen_SoftGyro *sg, fen_Int32 n) {
  fen_Env *env = sg->p_env;
  sg->base_pyramid = fen_sg::allocZeroed<fen_Image>(env, n);
  sg->cur_pyramid = fen_sg::allocZeroed<fen_Image>(env, n);
  sg->lsm = fen_sg::allocZeroed<fen_MILsm>(env, n);
  sg->stats = fen_sg::allocZeroed<fen_Int32>(env, 3 * n);
  sg->fp_lists = fen_sg::allocZeroed<fen_SoftGyroFPList>(env, n);
  sg->level_init_mvec = fen_sg::allocZeroed<fen_Mvec8Real>(env, n);
  sg->level_mvec = fen_sg::allocZeroed<fen_Mvec8Real>(env, n);
  if (sg->base_pyramid == nullptr || sg->cur_pyramid == nullptr || sg->lsm == nullptr || sg->stats == nullptr ||
      sg->fp_lists == nullptr || sg->level_init_mvec == nullptr || sg->level_mvec == nullptr)
    return fen_SoftGyro_memClear(sg) | FEN_ERROR_MALLOC;
  for (fen_Int32 k = 0; k < n; ++k) {
    fen_construct_Image(&sg->base_pyramid[k], env);
    fen_construct_Image(&sg->cur_pyramid[k], env);
    fen_construct_MILsm(&sg->lsm[k], env);
    fen_construct_SoftGyroFPList(&sg->fp_lists[k], env);
    fen_Mvec8Real_setIdentity(&sg->level_init_mvec[k]);
    fen_Mvec8Real_setIdentity(&sg->level_mvec[k]);
  }
  sg->reso_num = n;
  return FEN_OK;
}

fen_Result initLevelImage(fen_Image *p, fen_Int32 w, fen_Int32 h) {
  fen_Result ret = fen_Image_init(p, w, h, nullptr, FEN_IMAGE_FORMAT_UINT8);
  if (!FEN_IS_ERROR(ret)) ret |= fen_ImageUint8_clear(p, 0);
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_construct_SoftGyro(fen_SoftGyro *sg, fen_Env *env) {
  FEN_REQUIRE(sg != nullptr, FEN_ERROR_PARAM);
  memset(sg, 0, sizeof *sg);
  sg->p_env = env;
  sg->base_pixel_num = 76800;
  sg->coarsest_pixel_num = 600;
  sg->feat_num = 256;
  sg->coarse_search = 1;
  sg->block_type = 4;
  sg->coarse_chain = 1;
  sg->coarse_range = 8192;
  sg->search_range[0] = sg->search_range[1] = 3;
  sg->view_angle = 61.0;
  sg->coarse_th = 0x40000000;
  sg->failure_enabled = 1;
  sg->failure_code = 0x40000000;
  sg->full_lsm_type = 4;
  sg->full_search_range[0] = 3;
  sg->full_search_range[1] = 1;
  sg->normalize = 1;
  sg->inlier_ratio_scale = 1.0;
  sg->inlier_th = 3;
  fen_Result ret = fen_construct_Image(&sg->ref_image, env);
  ret |= fen_construct_SoftGyroFPList(&sg->full_list, env);
  ret |= fen_construct_MILsm(&sg->full_lsm, env);
  return ret;
}

fen_Result fen_destruct_SoftGyro(fen_SoftGyro *sg) {
  FEN_REQUIRE(sg != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_SoftGyro_memClear(sg);
  ret |= fen_destruct_Image(&sg->ref_image);
  ret |= fen_destruct_SoftGyroFPList(&sg->full_list);
  ret |= fen_destruct_MILsm(&sg->full_lsm);
  return ret;
}

fen_Result fen_SoftGyro_memClear(fen_SoftGyro *sg) {
  FEN_REQUIRE(sg != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Env *env = sg->p_env;
  for (fen_Int32 k = 0; k < sg->reso_num; ++k) {
    ret |= fen_destruct_Image(&sg->base_pyramid[k]);
    ret |= fen_destruct_Image(&sg->cur_pyramid[k]);
    ret |= fen_destruct_MILsm(&sg->lsm[k]);
    ret |= fen_destruct_SoftGyroFPList(&sg->fp_lists[k]);
  }
  ret |= fen_sg::freeArray(env, &sg->base_pyramid);
  ret |= fen_sg::freeArray(env, &sg->cur_pyramid);
  ret |= fen_sg::freeArray(env, &sg->lsm);
  ret |= fen_sg::freeArray(env, &sg->stats);
  ret |= fen_sg::freeArray(env, &sg->fp_lists);
  ret |= fen_sg::freeArray(env, &sg->level_init_mvec);
  ret |= fen_sg::freeArray(env, &sg->level_mvec);
  sg->reso_num = 0;
  ret |= fen_Image_recycle(&sg->ref_image);
  ret |= fen_SoftGyroFPList_clear(&sg->full_list);
  // Nothing per level is left: no call may run on the old state.
  sg->state = 0;
  sg->full_valid = 0;
  return ret;
}

fen_Result fen_SoftGyro_init(fen_SoftGyro *sg, fen_Int32 width, fen_Int32 height) {
  FEN_REQUIRE(sg != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = fen_SoftGyro_memClear(sg);
  fen_Int32 ratio = sg->shrink_ratio, levels = 0, lw, lh;
  fen_RectInt32 *r = &sg->rect;
  FEN_CHECK_COND(ret, width > 0 && height > 0, FEN_ERROR_PARAM, L_FAIL);
  sg->width = width;
  sg->height = height;
  if (r->left >= r->right || r->top >= r->bottom) *r = fen_RectInt32{0, 0, width, height};
  FEN_CHECK_COND(ret, r->left >= 0 && r->top >= 0 && r->right <= width && r->bottom <= height, FEN_ERROR_PARAM,
                 L_FAIL);
  if (ratio <= 0)
    FEN_CHECK(ret, fen_SoftGyroUtil_calcShrinkRatio(&ratio, sg->base_pixel_num, r->right - r->left, r->bottom - r->top),
              L_FAIL);
  sg->shrink_ratio = ratio;
  lw = (r->right - r->left) / ratio;
  lh = (r->bottom - r->top) / ratio;
  FEN_CHECK_COND(ret, lw >= 1 && lh >= 1, FEN_ERROR_PARAM, L_FAIL);
  FEN_CHECK(ret, fen_SoftGyroUtil_calcResoNum(&levels, sg->coarsest_pixel_num, lw, lh), L_FAIL);
  // A level 0 already below the coarsest target is the one level.
  if (levels < 1) levels = 1;
  FEN_CHECK_COND(ret, levels <= kMaxLevels, FEN_ERROR_PARAM, L_FAIL);
  for (fen_Int32 k = 1, w = lw, h = lh; k < levels; ++k) {
    w = (w - 2) >> 1, h = (h - 2) >> 1;
    FEN_CHECK_COND(ret, w >= 1 && h >= 1, FEN_ERROR_PARAM, L_FAIL);
  }
  FEN_CHECK(ret, allocateLevels(sg, levels), L_FAIL);
  for (fen_Int32 k = 0; k < levels; ++k) {
    FEN_CHECK(ret, initLevelImage(&sg->base_pyramid[k], lw, lh), L_FAIL);
    FEN_CHECK(ret, initLevelImage(&sg->cur_pyramid[k], lw, lh), L_FAIL);
    FEN_CHECK(ret, fen_MILsm_init(&sg->lsm[k], sg->lsm_type, 2), L_FAIL);
    FEN_CHECK(ret, fen_MILsm_setCameraParam(&sg->lsm[k], lw, lh, sg->view_angle), L_FAIL);
    lw = (lw - 2) >> 1, lh = (lh - 2) >> 1;
  }
  {
    const fen_Image &coarsest = sg->base_pyramid[levels - 1];
    FEN_CHECK(ret, initLevelImage(&sg->ref_image, coarsest.width, coarsest.height), L_FAIL);
  }
  if (sg->full_enabled) {
    FEN_CHECK(ret, fen_MILsm_init(&sg->full_lsm, sg->full_lsm_type, 2), L_FAIL);
    FEN_CHECK(ret, fen_MILsm_setCameraParam(&sg->full_lsm, width, height, sg->view_angle), L_FAIL);
  }
  sg->seed = 12345678;
  fen_Mvec8Real_setIdentity(&sg->mvec);
  sg->state = 1;
  sg->failure_code = 0;
  return ret;
L_FAIL:
  return ret | fen_SoftGyro_memClear(sg);
}

fen_Result fen_SoftGyro_outputMvecReal(fen_SoftGyro *sg, fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(sg != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 1 || sg->state == 2, FEN_ERROR_STATE);
  if (sg->full_valid) {
    *p_mvec = sg->full_mvec;
    return FEN_OK;
  }
  const fen_Mvec8Real m = sg->mvec;
  const fen_Result ret = fen_SoftGyroUtil_similarTransform(p_mvec, &m, &sg->rect, 0, sg->shrink_ratio);
  if (sg->lsm_type == 4 || sg->lsm_type == 5)
    for (int i = 0; i < 3; ++i) p_mvec->angle[i] = m.angle[i];
  return ret;
}

fen_Result fen_SoftGyro_outputMvec(fen_SoftGyro *sg, fen_Int32 *p_mvec) {
  FEN_REQUIRE(sg != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 2, FEN_ERROR_STATE);
  fen_Mvec8Real m;
  const fen_Result ret = fen_SoftGyroUtil_similarTransform(&m, &sg->mvec, &sg->rect, 0, sg->shrink_ratio);
  for (int i = 0; i < 9; ++i) {
    const double v = m.m[i] * 32768.0;
    p_mvec[i] = fen_sg::truncSat(v >= 0 ? v + 0.5 : v - 0.5);
  }
  return ret;
}

fen_Result fen_SoftGyro_setState(fen_SoftGyro *sg, const fen_Image *p_image, const fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(sg != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 1 || sg->state == 2, FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  if (p_image != nullptr) {
    // The coarse search compares ref_image with the coarsest level pixel by pixel.
    const fen_Image &coarsest = sg->base_pyramid[sg->reso_num - 1];
    FEN_REQUIRE((fen_sg::isPlaneImage(p_image, FEN_IMAGE_FORMAT_UINT8) ||
                 fen_sg::isPlaneImage(p_image, FEN_IMAGE_FORMAT_INT32)) &&
                    p_image->width == coarsest.width && p_image->height == coarsest.height,
                FEN_ERROR_PARAM);
    ret |= fen_Image_copy(&sg->ref_image, p_image);
  }
  ret |= fen_SoftGyroUtil_similarTransform(&sg->mvec, p_mvec, &sg->rect, 1, sg->shrink_ratio);
  return ret;
}

fen_Result fen_SoftGyro_getFailureCode(fen_SoftGyro *sg, fen_Int32 *p_code) {
  FEN_REQUIRE(sg != nullptr && p_code != nullptr, FEN_ERROR_PARAM);
  *p_code = sg->failure_enabled ? sg->failure_code : 0;
  return FEN_OK;
}

}  // extern "C"
