// The UltraZoom camera-path algorithm.
#include "fen_raw_double.h"
#include "ravurezu2/fen_ravurezu2_internal.h"
#include "ravurezu2/fen_ravurezu2_ultra_zoom.h"

using namespace fen_ravurezu2;

namespace {

const double kFixFactor[8] = {1.0 / 16, 1.0 / 14, 1.0 / 12, 1.0 / 10, 1.0 / 8, 1.0 / 6, 1.0 / 4, 1.0 / 2};

fen_Ravurezu2_UltraZoom_Filter *recordOf(void *p) { return static_cast<fen_Ravurezu2_UltraZoom_Filter *>(p); }

// Lock: follow nothing (roll: 1/32) and remember the offset, scaled.
fen_Result filter0_(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                    double global_pos) {
  fen_Ravurezu2_UltraZoom_Filter *f = recordOf(p_filter);
  if (p_dst != nullptr) *p_dst = 0.0;
  f->value = f->scale * pos;
  return FEN_OK;
}

fen_Result filter0_z_(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                      double global_pos) {
  fen_Ravurezu2_UltraZoom_Filter *f = recordOf(p_filter);
  if (p_dst != nullptr) *p_dst = pos / 32.0;
  f->value = (pos - pos / 32.0) * f->scale;
  return FEN_OK;
}

// Hold: keep the offset at its remembered value (roll: fading by 1/32).
fen_Result filter2_(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                    double global_pos) {
  fen_Ravurezu2_UltraZoom_Filter *f = recordOf(p_filter);
  if (p_dst != nullptr) *p_dst = pos - f->value / f->scale;
  return FEN_OK;
}

fen_Result filter2_z_(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                      double global_pos) {
  fen_Ravurezu2_UltraZoom_Filter *f = recordOf(p_filter);
  if (p_dst != nullptr) *p_dst = pos - f->value / f->scale;
  f->value = f->value * 31.0 / 32.0;
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_UltraZoom_getBufferSize(fen_Int32 n) {
  return simpleEngineBufferSize(n, FEN_RAVUREZU2_ULTRA_ZOOM_DELAY_MAX);
}

fen_Result fen_construct_Ravurezu2_UltraZoom(fen_Ravurezu2_UltraZoom *self, fen_Env *p_env) {
  return constructEngine(self, p_env);
}

fen_Result fen_destruct_Ravurezu2_UltraZoom(fen_Ravurezu2_UltraZoom *self) {
  return fen_destruct_Ravurezu2_Common(&self->common);
}

fen_Result fen_Ravurezu2_UltraZoom_setFrameRate(fen_Ravurezu2_UltraZoom *self, double fps) {
  return storeFrameRate(self, fps, nothingDerived<fen_Ravurezu2_UltraZoom>);
}

fen_Result fen_Ravurezu2_UltraZoom_setFixLevel(fen_Ravurezu2_UltraZoom *self, fen_Int32 level) {
  FEN_REQUIRE(isLevelValid(level), FEN_ERROR_PARAM);
  self->fix_factor = kFixFactor[level];
  return FEN_OK;
}

fen_Result fen_Ravurezu2_UltraZoom_init(fen_Ravurezu2_UltraZoom *self, fen_Int32 in_width, fen_Int32 in_height,
                                        fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret,
            initCommon(self, in_width, in_height, out_width, out_height, delay_num,
                       FEN_RAVUREZU2_ULTRA_ZOOM_DELAY_MAX),
            L_EXIT);
  self->filter_x.value = self->filter_y.value = self->filter_z.value = 0.0;
  self->frames = 0;
  self->prev_shift = 1e100;
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_UltraZoom_deshake(fen_Ravurezu2_UltraZoom *self, fen_Mvec8Real *p_dst,
                                           const fen_Mvec8Real *p_mvec_src) {
  fen_Result ret = FEN_OK;
  fen_Ravurezu2_Common trial;
  fen_Ravurezu2_UltraZoom_Filter tx, ty, tz;
  double z, s, w, h;
  bool lock;
  if (p_mvec_src == nullptr) goto L_OUTPUT;
  FEN_REQUIRE(self->common.buffer_mvec.size > 0, FEN_ERROR_STATE);
  z = outputInvZoom(&self->common);
  self->filter_x.scale = self->filter_y.scale = self->filter_z.scale = 1.0 / z;
  FEN_CHECK(ret, fen_Ravurezu2_Common_addMvec8Real( &self->common, p_mvec_src ), L_EXIT);
  w = widthOf(self->common.out_rect);
  h = heightOf(self->common.out_rect);
  self->lock_threshold = self->fix_factor * (w > h ? w : h);

  // Would the view still be small enough to lock?
  trial = self->common;
  tx = self->filter_x;
  ty = self->filter_y;
  tz = self->filter_z;
  FEN_CHECK(ret, fen_Ravurezu2_Common_deshake(&trial, &filter0_, &tx, &filter0_, &ty, &filter0_z_, &tz), L_EXIT);
  s = fen_RawDouble_hypot(shiftX(trial.mvec), shiftY(trial.mvec));
  lock = s < self->lock_threshold || s < self->prev_shift * z;
  if (lock) {
    FEN_CHECK(ret, fen_Ravurezu2_Common_deshake( &self->common, &filter0_, &self->filter_x, &filter0_, &self->filter_y, &filter0_z_, &self->filter_z ), L_EXIT);
  } else {
    FEN_CHECK(ret, fen_Ravurezu2_Common_deshake( &self->common, &filter2_, &self->filter_x, &filter2_, &self->filter_y, &filter2_z_, &self->filter_z ), L_EXIT);
  }
  self->last_tx = shiftX(self->common.mvec);
  self->last_ty = shiftY(self->common.mvec);
  self->prev_shift = fen_RawDouble_hypot(self->last_tx, self->last_ty) / z;
  FEN_CHECK(ret, fen_Ravurezu2_Common_confine( &self->common, 0.1 ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Common_finalizeFrame( &self->common ), L_EXIT);
  self->frames += 1;
L_OUTPUT:
  *p_dst = self->common.mvec;
L_EXIT:
  return ret;
}

}  // extern "C"
