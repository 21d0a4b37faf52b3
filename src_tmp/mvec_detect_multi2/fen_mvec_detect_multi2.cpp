// The multi-frame feature motion detector object: settings, sizes, init,
// initial motions, lens position and outputs.
#include "mvec_detect_multi2/fen_mvec_detect_multi2.h"

#include <math.h>
#include <string.h>

#include "core/fen_check.h"
#include "core/fen_raw_double.h"
#include "mvec/fen_mi_lsm_internal.h"
#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_internal.h"

namespace {

typedef fen_MvecDetectMulti2 Detector;
typedef fen_MvecDetectMulti2_Mvec Mvec;

const fen_Int32 kMaxLevels = 100;
const fen_Int32 kDofs[] = {8, 6, 18, 3, 14, 24, 2};

bool emptyRect(const fen_RectInt32 &r) { return r.left >= r.right || r.top >= r.bottom; }

// Levels while w h >= coarsest, each (w - 2) / 2 x (h - 2) / 2 of the last
// (a side <= 0 counts as 0). FEN_ERROR_PARAM at 100 levels.
fen_Result calc_reso_num(fen_Int32 *p_num, fen_Int32 coarsest, fen_Int32 w, fen_Int32 h) {
  fen_Int32 i = 0;
  fen_Int64 ww = w < 0 ? 0 : w, hh = h < 0 ? 0 : h;
  while (ww * hh >= coarsest) {
    if (++i == kMaxLevels) return FEN_ERROR_PARAM;
    ww = ww > 2 ? (ww - 2) / 2 : 0;
    hh = hh > 2 ? (hh - 2) / 2 : 0;
  }
  *p_num = i;
  return FEN_OK;
}

// The focal length of the view angle over a w x h image.
double focalLength(fen_Int32 type, double angle, fen_Int32 w, fen_Int32 h) {
  const double t = 2 * fen_RawDouble_tan(angle / 2);
  switch (type) {
    case FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_HORIZONTAL: return w / t;
    case FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_VERTICAL: return h / t;
    case FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_DIAGONAL: return fen_RawDouble_hypot(w, h) / t;
    default: return w;
  }
}

// The level-0 size: detect_rect over the shrink ratio.
void levelZero(const Detector *self, fen_Int32 *p_w, fen_Int32 *p_h) {
  const fen_RectInt32 &r = self->params.detect_rect;
  const fen_Int32 s = self->sizing.shrink_ratio > 0 ? self->sizing.shrink_ratio : 1;
  *p_w = (r.right - r.left) / s;
  *p_h = (r.bottom - r.top) / s;
}

// The focal length of every level's solver, halved per level.
fen_Result handFocalLength(Detector *self, double f) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < self->reso_num && self->p_lsm != NULL; i++, f /= 2)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_setFocalLength( self->p_lsm + i, f ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result free_memory(Detector *self) {
  fen_Result ret = FEN_OK;
  self->initialised = FEN_FALSE;
  if (self->p_sg != NULL) {
    for (fen_Int32 i = 0; i < self->ref_num; i++)
      FEN_CHECK(ret, fen_destruct_MvecDetectMulti2_Individual( self->p_sg + i ), L_EXIT);
    FEN_CHECK(ret, fen_mi_lsm::release( self->p_env, &self->p_sg ), L_EXIT);
  }
  if (self->p_lsm != NULL) {
    for (fen_Int32 i = 0; i < self->reso_num; i++)
      FEN_CHECK(ret, fen_destruct_MvecDetectMulti2_Lsm( self->p_lsm + i ), L_EXIT);
    FEN_CHECK(ret, fen_mi_lsm::release( self->p_env, &self->p_lsm ), L_EXIT);
  }
  if (self->p_match_fpl != NULL) {
    for (fen_Int32 i = 0; i < self->reso_num; i++)
      FEN_CHECK(ret, fen_destruct_MvecDetectMulti2_MatchingFeatPntList( self->p_match_fpl + i ), L_EXIT);
    FEN_CHECK(ret, fen_mi_lsm::release( self->p_env, &self->p_match_fpl ), L_EXIT);
  }
  FEN_CHECK(ret, fen_mi_lsm::release( self->p_env, &self->p_cur_mvec ), L_EXIT);
  if (self->pp_bas_mvec != NULL) {
    for (fen_Int32 i = 0; i < self->reso_num; i++)
      FEN_CHECK(ret, fen_mi_lsm::release( self->p_env, self->pp_bas_mvec + i ), L_EXIT);
    FEN_CHECK(ret, fen_mi_lsm::release( self->p_env, &self->pp_bas_mvec ), L_EXIT);
  }
  FEN_CHECK(ret, fen_destruct_FeatPntList( &self->fpl_prv_to_pr2 ), L_EXIT);
L_EXIT:
  return ret;
}

bool ready(const Detector *self) { return self != nullptr && self->initialised; }

// m = M (or the identity), brought to level 0 and inverted: the motion
// from the next frame back to where M starts.
fen_Result initialFromInput(Detector *self, Mvec *m, const void *p_mvec, bool real) {
  fen_Result ret = FEN_OK;
  *m = self->mvec_tmp;
  if (p_mvec == NULL)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_setIdentity( m ), L_EXIT);
  else if (real)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_convertFrom8Real( m, (const fen_Mvec8Real *)p_mvec ), L_EXIT);
  else
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_set( m, p_mvec ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_input( m, m, self->sizing.shrink_ratio, 0, 0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( m, m ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result setInitial(Detector *self, const void *p_mvec, bool real) {
  fen_Result ret = FEN_OK;
  Mvec m, t;
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self) && self->params.index_up != 0, FEN_ERROR_STATE);
  FEN_CHECK(ret, initialFromInput( self, &m, p_mvec, real ), L_EXIT);
  t = self->mvec_tmp;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( &t, self->p_cur_mvec ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( &t, &t, &m ), L_EXIT);
  self->p_cur_mvec[0] = m;
  for (fen_Int32 i = 1; i < self->ref_num; i++)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( self->p_cur_mvec + i, self->p_cur_mvec + i, &t ), L_EXIT);
  self->mvec_tmp = t;
L_EXIT:
  return ret;
}

fen_Result setInitialAdjacent(Detector *self, const void *p_mvec, bool real) {
  fen_Result ret = FEN_OK;
  Mvec m;
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_CHECK(ret, initialFromInput( self, &m, p_mvec, real ), L_EXIT);
  for (fen_Int32 i = 0; i < self->ref_num; i++)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( self->p_cur_mvec + i, self->p_cur_mvec + i, &m ), L_EXIT);
L_EXIT:
  return ret;
}

// The output's common tail: to input pixels, into the public form.
fen_Result outputTail(Detector *self, Mvec *r, void *p_out) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_output( r, r, self->sizing.shrink_ratio, 0, 0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_get( r, p_out ), L_EXIT);
  self->mvec_tmp = *r;
L_EXIT:
  return ret;
}

fen_Result outputFromBase(Detector *self, void *p_out, fen_Int32 prev) {
  fen_Result ret = FEN_OK;
  Mvec r;
  FEN_REQUIRE(self != NULL && p_out != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(0 <= prev && prev < self->ref_num, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_mvd2::lensOutput( self, self->p_lsm, self->ref_num - 1 - prev, &r ), L_EXIT);
  if (self->params.index_up == 0)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( &r, &r, &self->mvec_base ), L_EXIT);
  FEN_CHECK(ret, outputTail( self, &r, p_out ), L_EXIT);
L_EXIT:
  return ret;
}

// p_cur_mvec[R - 1 - prev] . p_cur_mvec[R - 2 - prev]^-1 (without the left
// factor for the newest frame's own form).
fen_Result outputAdjacent(Detector *self, void *p_out, fen_Int32 prev, bool with_left) {
  fen_Result ret = FEN_OK;
  Mvec r;
  FEN_REQUIRE(self != NULL && p_out != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(0 <= prev && prev <= self->ref_num - 2, FEN_ERROR_PARAM);
  r = self->mvec_tmp;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( &r, self->p_cur_mvec + self->ref_num - 2 - prev ), L_EXIT);
  if (with_left)
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( &r, self->p_cur_mvec + self->ref_num - 1 - prev, &r ), L_EXIT);
  FEN_CHECK(ret, outputTail( self, &r, p_out ), L_EXIT);
L_EXIT:
  return ret;
}

// The public form of the dof as a homography.
template <typename Output>
fen_Result output8Real(Detector *self, fen_Mvec8Real *p_out, Output output) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != NULL && p_out != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  switch (self->mvec_tmp.type) {
    case 8:
    case 18:
      FEN_CHECK(ret, output( p_out ), L_EXIT);
      break;
    case 3: {
      fen_MvecDetectMulti2_Quat q;
      FEN_CHECK(ret, output( &q ), L_EXIT);
      FEN_CHECK(ret, fen_MvecDetectMulti2_Quat_set( &q, &q ), L_EXIT);
      FEN_CHECK(ret, fen_Mvec8Real_setIdentity( p_out ), L_EXIT);
      memcpy(p_out->m, q.mat.m, sizeof q.mat.m);
      break;
    }
    default: {
      fen_Mvec6F32 m;
      FEN_CHECK(ret, output( &m ), L_EXIT);
      FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec6F32_toMvec8Real( p_out, &m ), L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

// Clamped conversions of the threshold setters.
fen_Int32 toQ15Truncated(double v) { return fen_mvec::toInt32(v * 32768); }
fen_Uint64 squaredQ15(double t) {
  const double v = (t * 32768) * (t * 32768);
  if (!(v >= 0)) return 0;
  return v >= 18446744073709551615.0 ? ~0ull : (fen_Uint64)v;
}

}  // namespace

namespace fen_mvd2 {

fen_Result identityMotion(const fen_MvecDetectMulti2 *self, fen_MvecDetectMulti2_Mvec *p_out) {
  *p_out = self->mvec_tmp;
  return fen_MvecDetectMulti2_Mvec_setIdentity(p_out);
}

// The lens position of frame j of the solver as a motion.
fen_Result lensMotion(fen_MvecDetectMulti2 *self, fen_MvecDetectMulti2_Lsm *p_lsm, fen_Int32 j, Mvec *p_out) {
  fen_Mvec8Real m;
  *p_out = self->mvec_tmp;
  fen_Result ret = fen_MvecDetectMulti2_Lsm_getLensPosition(p_lsm, j, &m);
  if (!FEN_IS_ERROR(ret)) ret |= fen_MvecDetectMulti2_Mvec_convertFrom8Real(p_out, &m);
  return ret;
}

fen_Result lensOutput(fen_MvecDetectMulti2 *self, fen_MvecDetectMulti2_Lsm *p_lsm, fen_Int32 k, Mvec *p_out) {
  fen_Result ret = FEN_OK;
  Mvec lk, l0;
  *p_out = self->mvec_tmp;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_outputMvec( p_lsm, p_out, k ), L_EXIT);
  FEN_CHECK(ret, lensMotion( self, p_lsm, k, &lk ), L_EXIT);
  FEN_CHECK(ret, lensMotion( self, p_lsm, 0, &l0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( &lk, &lk ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( p_out, p_out, &l0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( p_out, &lk, p_out ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result setLensInitial(fen_MvecDetectMulti2 *self, fen_MvecDetectMulti2_Lsm *p_lsm, fen_Int32 k, const Mvec *p_mvec) {
  fen_Result ret = FEN_OK;
  Mvec m, lk, l0;
  FEN_CHECK(ret, lensMotion( self, p_lsm, k, &lk ), L_EXIT);
  FEN_CHECK(ret, lensMotion( self, p_lsm, 0, &l0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_inv( &l0, &l0 ), L_EXIT);
  m = self->mvec_tmp;
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( &m, p_mvec, &l0 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_mult( &m, &lk, &m ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_setInitialMvec( p_lsm, &m, k ), L_EXIT);
L_EXIT:
  return ret;
}

}  // namespace fen_mvd2

extern "C" {

fen_Result fen_construct_MvecDetectMulti2(fen_MvecDetectMulti2 *self, fen_Env *p_env) {
  FEN_REQUIRE(self != NULL && p_env != NULL, FEN_ERROR_PARAM);
  memset(self, 0, sizeof *self);
  self->p_env = p_env;
  fen_MvecDetectMulti2_Params &p = self->params;
  p.dof = FEN_MVEC_DETECT_MULTI2_DOF_8;
  p.shrink_ratio = 1;
  p.reso_num = -1;
  p.half_search_size = 3;
  p.half_block_match_size = 3;
  p.feat_pnt_window_size = 4;
  p.index_up = 1;
  p.reliability_sensitivity = 0x4CCC;
  p.outlier_thresh = 0x240000000ull;
  p.coarsest_pixs_num = 600;
  p.max_feat_pnts_num = 256;
  p.ref_update_interval = 1;
  p.coarsest_matching_activated = 1;
  p.subpixel_matching_activated = 1;
  p.view_angle_type = FEN_MVEC_DETECT_MULTI2_VIEW_ANGLE_HORIZONTAL;
  p.view_angle = FEN_RAW_DOUBLE_PI / 3;
  p.focal_length = 1000.0;
  return fen_Mvec8Real_setIdentity(&self->lens_pos);
}

fen_Result fen_destruct_MvecDetectMulti2(fen_MvecDetectMulti2 *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  FEN_CHECK(ret, free_memory( self ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_setPel(fen_MvecDetectMulti2 *self, fen_Pel *p_pel) {
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  self->p_pel = p_pel;
  return FEN_OK;
}

#define FEN_MVEC_DETECT_MULTI2_SETTER(NAME, FIELD, VALID, VALUE)                   \
  fen_Result fen_MvecDetectMulti2_##NAME(fen_MvecDetectMulti2 *self, fen_Int32 v) { \
    FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);                                     \
    FEN_REQUIRE(VALID, FEN_ERROR_PARAM);                                            \
    self->params.FIELD = (VALUE);                                                   \
    return FEN_OK;                                                                  \
  }

FEN_MVEC_DETECT_MULTI2_SETTER(setDof, dof, true, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setShrinkRatio, shrink_ratio, true, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setMaxFeatPntsNum, max_feat_pnts_num, true, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setReferenceFrameUpdateInterval, ref_update_interval, true, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setHalfSearchSize, half_search_size,
                              0 <= v && v <= FEN_MVEC_DETECT_MULTI2_MAX_HALF_SEARCH_SIZE, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setHalfBlockMatchSize, half_block_match_size, v == 2 || v == 3, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setFeatPntWindowSize, feat_pnt_window_size, v == 3 || v == 4, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setCoarsestPixsNum, coarsest_pixs_num, v >= 256, v)
FEN_MVEC_DETECT_MULTI2_SETTER(setBaseImageMatchingActivated, index_up, true, v != 0)
FEN_MVEC_DETECT_MULTI2_SETTER(setCoarsestMatchingActivated, coarsest_matching_activated, true, v != 0)
FEN_MVEC_DETECT_MULTI2_SETTER(setAdaptiveFeatPntsActivated, adaptive_feat_pnts_activated, true, v != 0)
FEN_MVEC_DETECT_MULTI2_SETTER(setSubpixelMatchingActivated, subpixel_matching_activated, true, v != 0)
FEN_MVEC_DETECT_MULTI2_SETTER(setSimpleSadModeActivated, simple_sad_mode_activated, true, v != 0)
FEN_MVEC_DETECT_MULTI2_SETTER(setSimpleShrink2ForMvecDetectModeActivated, simple_shrink2_activated, true, v != 0)

#undef FEN_MVEC_DETECT_MULTI2_SETTER

fen_Result fen_MvecDetectMulti2_setReliabilitySensitivity(fen_MvecDetectMulti2 *self, double s) {
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  self->params.reliability_sensitivity = toQ15Truncated(s);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_setOutlierThresh(fen_MvecDetectMulti2 *self, double t) {
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  self->params.outlier_thresh = squaredQ15(t);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_setViewAngle(fen_MvecDetectMulti2 *self, double degrees, fen_Int32 type) {
  fen_Result ret = FEN_OK;
  fen_Int32 w = 0, h = 0;
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  self->params.view_angle_type = type;
  self->params.view_angle = degrees * FEN_RAW_DOUBLE_PI / 180;
  if (self->width > 0 && self->height > 0 && self->initialised) {
    levelZero(self, &w, &h);
    self->params.focal_length = focalLength(type, self->params.view_angle, w, h);
    FEN_CHECK(ret, handFocalLength( self, self->params.focal_length ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_setRectilineFunction(fen_MvecDetectMulti2 *self, void *p_lens,
                                                     fen_MvecDetectMulti2_LensImageFunction func_lens) {
  FEN_REQUIRE(self != NULL && func_lens != NULL, FEN_ERROR_PARAM);
  self->params.p_lens = p_lens;
  self->params.func_lens = func_lens;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_setLensFunctions(fen_MvecDetectMulti2 *self, void *p_params_lens_correct,
                                                 fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct,
                                                 void *p_params_lens_distort,
                                                 fen_MvecDetectMulti2_LensDistortFunction func_lens_distort) {
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  self->params.p_params_lens_correct = p_params_lens_correct;
  self->params.func_lens_correct = func_lens_correct;
  self->params.p_params_lens_distort = p_params_lens_distort;
  self->params.func_lens_distort = func_lens_distort;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_setFeatPntManipulationFunction(fen_MvecDetectMulti2 *self, void *p_params,
                                                               fen_MvecDetectMulti2_FeatPntManipulationFunction func) {
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  self->params.p_params_fp_manipulation = p_params;
  self->params.func_fp_manipulation = func;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_setFeatPntRect(fen_MvecDetectMulti2 *self, const fen_RectInt32 *p_rect) {
  FEN_REQUIRE(self != NULL && p_rect != NULL, FEN_ERROR_PARAM);
  self->params.feat_pnt_rect = *p_rect;
  self->feat_pnt_rect_auto = FEN_FALSE;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_getRecommendedShrinkRatio(fen_Int32 *p_out, fen_Int32 ratio) {
  return fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio(p_out, ratio);
}

fen_Result fen_MvecDetectMulti2_setTimer(fen_MvecDetectMulti2 *, void *) { return FEN_OK; }
fen_Result fen_MvecDetectMulti2_drawFeatPntsInfo(fen_MvecDetectMulti2 *, fen_Image *) { return FEN_OK; }

fen_Int32 fen_MvecDetectMulti2_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 ref_num,
                                             fen_Int32 shrink_ratio, fen_Int32 max_feat_pnts_num) {
  fen_Result ret = FEN_OK;
  fen_MvecDetectMulti2_Params params{};
  fen_Int64 size = 16384, lsm_temporal = 0, lsm_size = 0;
  fen_Int32 L = 0, slot = 0, slot_temporal = 0, templates = 0;
  const fen_Int64 R = ref_num, n = max_feat_pnts_num <= 0 ? 256 : max_feat_pnts_num;
  if (ref_num < 1 || ref_num > FEN_MVEC_DETECT_MULTI2_MAX_REF_NUM || width < 0 || height < 0) return -1;
  params.shrink_ratio = shrink_ratio <= 0 ? 1 : shrink_ratio;
  params.max_feat_pnts_num = (fen_Int32)n;
  params.half_search_size = FEN_MVEC_DETECT_MULTI2_MAX_HALF_SEARCH_SIZE;
  params.half_block_match_size = FEN_MVEC_DETECT_MULTI2_MAX_HALF_BLOCK_MATCH_SIZE;
  params.feat_pnt_window_size = 4;
  params.coarsest_pixs_num = 256;
  params.detect_rect = {0, 0, width, height};
  FEN_CHECK(ret,
            calc_reso_num( &params.reso_num, params.coarsest_pixs_num, width / params.shrink_ratio, height / params.shrink_ratio ),
            L_EXIT);
  L = params.reso_num;
  slot_temporal = fen_MvecDetectMulti2_Individual_getBufferSizeTemporal(&params.detect_rect, params.shrink_ratio, (fen_Int32)n);
  slot = fen_MvecDetectMulti2_Individual_getBufferSize(&params.detect_rect, params.shrink_ratio, L,
                                                       params.half_search_size, params.half_block_match_size, (fen_Int32)n);
  templates = fen_MvecDetectMulti2_MatchingFeatPntList_getBufferSize(3, (fen_Int32)n);
  if (slot_temporal < 0 || slot < 0 || templates < 0) return -1;
  for (fen_Int32 dof : kDofs) {
    const fen_Int64 t = fen_MvecDetectMulti2_Lsm_getBufferSizeTemporal(dof, ref_num),
                    s = fen_MvecDetectMulti2_Lsm_getBufferSize(dof, ref_num);
    if (t < 0 || s < 0) return -1;
    lsm_temporal = t > lsm_temporal ? t : lsm_temporal;
    lsm_size = s > lsm_size ? s : lsm_size;
  }
  size += slot_temporal + lsm_temporal + L * lsm_size + L * (44 * n + templates) + R * (slot + 1440) +
          L * (216 * R + 200);
  return size > 0x7FFFFFFF ? -1 : (fen_Int32)size;
L_EXIT:
  return -1;
}

fen_Result fen_MvecDetectMulti2_init(fen_MvecDetectMulti2 *self, fen_Int32 width, fen_Int32 height,
                                     fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  fen_MvecDetectMulti2_Params *prm = NULL;
  fen_Int32 levels = 0, w0 = 0, h0 = 0;
  double f = 0;
  Mvec m;
  FEN_REQUIRE(self != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(ref_num <= FEN_MVEC_DETECT_MULTI2_MAX_REF_NUM, FEN_ERROR_UNSUPPORTED);
  prm = &self->params;
  FEN_CHECK(ret, free_memory( self ), L_EXIT);
  FEN_CHECK_COND(ret, ref_num >= 1 && width >= 0 && height >= 0 && prm->shrink_ratio >= 1, FEN_ERROR_PARAM, L_EXIT);
  // A model of rotations maps image points only through the lens functions.
  FEN_CHECK_COND(ret, prm->dof != 3 || prm->func_lens_correct != NULL || prm->func_lens_distort != NULL,
                 FEN_ERROR_PARAM, L_EXIT);
  self->width = width;
  self->height = height;
  self->ref_num = ref_num;
  if (emptyRect(prm->detect_rect) || self->detect_rect_auto) {
    prm->detect_rect = {0, 0, width, height};
    self->detect_rect_auto = FEN_TRUE;
  }
  if (emptyRect(prm->feat_pnt_rect) || self->feat_pnt_rect_auto) {
    prm->feat_pnt_rect = {0, 0, width, height};
    self->feat_pnt_rect_auto = FEN_TRUE;
  }
  self->sizing = {prm->dof, prm->shrink_ratio, prm->half_search_size, prm->half_block_match_size,
                  prm->max_feat_pnts_num};
  levelZero(self, &w0, &h0);
  FEN_CHECK(ret, calc_reso_num( &levels, prm->coarsest_pixs_num, w0, h0 ), L_EXIT);
  levels = prm->coarsest_matching_activated ? levels : (levels - 1 > 1 ? levels - 1 : 1);
  FEN_CHECK_COND(ret, levels >= 1, FEN_ERROR_PARAM, L_EXIT);
  prm->reso_num = self->reso_num = levels;

  FEN_CHECK_VALUE(ret, (self->p_sg = fen_mi_lsm::allocZeroed<fen_MvecDetectMulti2_Individual>(self->p_env, ref_num)) != NULL,
                  FEN_ERROR_MALLOC, L_EXIT);
  for (fen_Int32 i = 0; i < ref_num; i++) {
    FEN_CHECK(ret, fen_construct_MvecDetectMulti2_Individual( self->p_sg + i, self->p_env ), L_EXIT);
    self->p_sg[i].p_pel = self->p_pel;
    FEN_CHECK(ret, fen_MvecDetectMulti2_Individual_init( self->p_sg + i, width, height, prm ), L_EXIT);
  }

  FEN_CHECK_VALUE(ret, (self->p_lsm = fen_mi_lsm::allocZeroed<fen_MvecDetectMulti2_Lsm>(self->p_env, levels)) != NULL,
                  FEN_ERROR_MALLOC, L_EXIT);
  f = prm->focal_length = focalLength(prm->view_angle_type, prm->view_angle, w0, h0);
  for (fen_Int32 i = 0; i < levels; i++, f /= 2) {
    const fen_Image &level = self->p_sg[0].p_images[i];
    FEN_CHECK(ret, fen_construct_MvecDetectMulti2_Lsm( self->p_lsm + i, self->p_env, prm->dof ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_setFocalLength( self->p_lsm + i, f ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_init( self->p_lsm + i, level.width, level.height, ref_num ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_Lsm_setLensFunctions( self->p_lsm + i, prm->p_params_lens_correct, prm->func_lens_correct ),
              L_EXIT);
  }
  FEN_CHECK(ret, fen_Mvec8Real_setIdentity( &self->lens_pos ), L_EXIT);

  FEN_CHECK_VALUE(ret,
                  (self->p_match_fpl = fen_mi_lsm::allocZeroed<fen_MvecDetectMulti2_MatchingFeatPntList>(self->p_env, levels)) != NULL,
                  FEN_ERROR_MALLOC, L_EXIT);
  for (fen_Int32 i = 0; i < levels; i++) {
    FEN_CHECK(ret, fen_construct_MvecDetectMulti2_MatchingFeatPntList( self->p_match_fpl + i, self->p_env ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_MatchingFeatPntList_init( self->p_match_fpl + i, prm ), L_EXIT);
  }

  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_init( &m, prm->dof ), L_EXIT);
  if (prm->func_lens_correct != NULL || prm->func_lens_distort != NULL)
    FEN_CHECK(ret,
              fen_MvecDetectMulti2_Mvec_setLensFunctions( &m, prm->p_params_lens_correct, prm->func_lens_correct, prm->p_params_lens_distort, prm->func_lens_distort ),
              L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_setIdentity( &m ), L_EXIT);
  self->mvec_tmp = self->mvec_base = self->mvec_base_next = m;
  FEN_CHECK_VALUE(ret, (self->p_cur_mvec = fen_mi_lsm::allocZeroed<Mvec>(self->p_env, ref_num)) != NULL,
                  FEN_ERROR_MALLOC, L_EXIT);
  for (fen_Int32 i = 0; i < ref_num; i++) self->p_cur_mvec[i] = m;
  FEN_CHECK_VALUE(ret, (self->pp_bas_mvec = fen_mi_lsm::allocZeroed<Mvec *>(self->p_env, levels)) != NULL,
                  FEN_ERROR_MALLOC, L_EXIT);
  for (fen_Int32 l = 0; l < levels; l++) {
    FEN_CHECK_VALUE(ret, (self->pp_bas_mvec[l] = fen_mi_lsm::allocZeroed<Mvec>(self->p_env, ref_num)) != NULL,
                    FEN_ERROR_MALLOC, L_EXIT);
    for (fen_Int32 i = 0; i < ref_num; i++) self->pp_bas_mvec[l][i] = m;
  }

  if (prm->index_up == 0) prm->ref_update_interval = 1;
  self->frame_count = 0;
  self->start_reso = 0;
  self->index_sg = ref_num - 1;
  self->update_countdown = prm->ref_update_interval;
  self->failure_code = 0;
  self->reliability = 0;
  FEN_CHECK(ret, fen_construct_FeatPntList( &self->fpl_prv_to_pr2, prm->max_feat_pnts_num, self->p_env ), L_EXIT);
  self->outlier_ratio = 0x8000;
  self->initialised = FEN_TRUE;
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_setInitialMvec(fen_MvecDetectMulti2 *self, const void *p_mvec) {
  return setInitial(self, p_mvec, false);
}

fen_Result fen_MvecDetectMulti2_setInitialMvec8Real(fen_MvecDetectMulti2 *self, const fen_Mvec8Real *p_mvec) {
  return setInitial(self, p_mvec, true);
}

fen_Result fen_MvecDetectMulti2_setInitialMvecBetweenAdjacentFrames(fen_MvecDetectMulti2 *self, const void *p_mvec) {
  return setInitialAdjacent(self, p_mvec, false);
}

fen_Result fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                         const fen_Mvec8Real *p_mvec) {
  return setInitialAdjacent(self, p_mvec, true);
}

fen_Result fen_MvecDetectMulti2_setLensPosition(fen_MvecDetectMulti2 *self, const fen_Mvec8Real *p_pos) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real inverse;
  FEN_REQUIRE(self != NULL && p_pos != NULL, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Mvec8Real_inv( &self->lens_pos, p_pos ), L_EXIT);
  inverse = self->lens_pos;
  FEN_CHECK_COND(ret, inverse.m[8] != 0 && isfinite(inverse.m[8]), FEN_ERROR_PARAM, L_IDENTITY);
  for (double &v : inverse.m) v /= self->lens_pos.m[8];
  inverse.m[8] = 1.0;
  self->lens_pos = inverse;
  goto L_EXIT;
L_IDENTITY:
  fen_Mvec8Real_setIdentity(&self->lens_pos);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_getFailureCode(fen_MvecDetectMulti2 *self, fen_Int32 *p_code) {
  FEN_REQUIRE(self != NULL && p_code != NULL, FEN_ERROR_PARAM);
  *p_code = (fen_Int32)self->failure_code;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_getReliability(fen_MvecDetectMulti2 *self, fen_Int32 *p_reliability) {
  FEN_REQUIRE(self != NULL && p_reliability != NULL, FEN_ERROR_PARAM);
  *p_reliability = self->reliability;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_outputMvec(fen_MvecDetectMulti2 *self, void *p_mvec) {
  return outputFromBase(self, p_mvec, 0);
}

fen_Result fen_MvecDetectMulti2_outputPreviousMvec(fen_MvecDetectMulti2 *self, void *p_mvec, fen_Int32 prev) {
  return outputFromBase(self, p_mvec, prev);
}

fen_Result fen_MvecDetectMulti2_outputMvecBetweenAdjacentFrames(fen_MvecDetectMulti2 *self, void *p_mvec) {
  return outputAdjacent(self, p_mvec, 0, false);
}

fen_Result fen_MvecDetectMulti2_outputPreviousMvecBetweenAdjacentFrames(fen_MvecDetectMulti2 *self, void *p_mvec,
                                                                        fen_Int32 prev) {
  return outputAdjacent(self, p_mvec, prev, true);
}

fen_Result fen_MvecDetectMulti2_outputMvec8Real(fen_MvecDetectMulti2 *self, fen_Mvec8Real *p_mvec) {
  return output8Real(self, p_mvec, [self](void *p) { return outputFromBase(self, p, 0); });
}

fen_Result fen_MvecDetectMulti2_outputPreviousMvec8Real(fen_MvecDetectMulti2 *self, fen_Mvec8Real *p_mvec,
                                                        fen_Int32 prev) {
  return output8Real(self, p_mvec, [self, prev](void *p) { return outputFromBase(self, p, prev); });
}

fen_Result fen_MvecDetectMulti2_outputMvec8RealBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                     fen_Mvec8Real *p_mvec) {
  return output8Real(self, p_mvec, [self](void *p) { return outputAdjacent(self, p, 0, false); });
}

fen_Result fen_MvecDetectMulti2_outputPreviousMvec8RealBetweenAdjacentFrames(fen_MvecDetectMulti2 *self,
                                                                             fen_Mvec8Real *p_mvec, fen_Int32 prev) {
  return output8Real(self, p_mvec, [self, prev](void *p) { return outputAdjacent(self, p, prev, true); });
}

fen_Result fen_MvecDetectMulti2_getShrunkImagePointer(fen_MvecDetectMulti2 *self, fen_Image **pp_image,
                                                      fen_Int32 prev) {
  FEN_REQUIRE(self != NULL && pp_image != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(0 <= prev && prev < self->ref_num, FEN_ERROR_PARAM);
  *pp_image = self->p_sg[self->index_sg - prev].p_images;
  return FEN_OK;
}

}  // extern "C"
