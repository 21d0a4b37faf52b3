// The Expr camera-path algorithm.
#include "fen_raw_double.h"
#include "ravurezu2/fen_ravurezu2_expr.h"
#include "ravurezu2/fen_ravurezu2_internal.h"

using namespace fen_ravurezu2;

namespace {

// Consecutive quiet frames after which the view locks (the ninth locks).
const fen_Int64 kQuietFramesToLock = 7;
// Consecutive far frames after which the locked output creeps slowly.
const fen_Int64 kFarFramesToSlow = 16;

// x and y: a fast low-pass of the position while unlocked; while locked the
// output fades to 0 (or, slowly drifting, follows 1/1024 of the offset).
fen_Result filter_(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                   double global_pos) {
  fen_Ravurezu2_Expr_Filter *f = static_cast<fen_Ravurezu2_Expr_Filter *>(p_filter);
  double d = 0.0;
  if (f->frames != 0) {
    if (!f->is_locked) {
      const double e_old = f->e;
      f->e = 0.95 * e_old;
      f->c += ((pos - e_old) - f->c) * 0.75;
      d = pos - f->c;
    } else {
      if (f->is_slow) {
        f->c = f->c + (pos - f->c) / 1024.0;
        if ((pos - f->c) * f->last_residual <= 0) f->c = 0.0;
      } else {
        f->c = f->c * 0.25;
      }
      d = pos - f->c;
      f->e = d;
    }
  }
  f->c += d * f->extra_gain;
  f->last_residual = pos - f->c;
  if (p_dst != nullptr) *p_dst = f->c;
  f->frames += 1;
  return FEN_OK;
}

fen_Result filter_z_(void *p_filter, double *p_dst, double src, double pos, fen_Int32 is_global_pos_set,
                     double global_pos) {
  fen_Ravurezu2_Expr_Filter *f = static_cast<fen_Ravurezu2_Expr_Filter *>(p_filter);
  if (p_dst != nullptr) *p_dst = f->is_locked ? pos / 32.0 : pos / 16.0;
  f->frames += 1;
  return FEN_OK;
}

void setAll(fen_Ravurezu2_Expr *self, fen_Int32 fen_Ravurezu2_Expr_Filter::*field, fen_Int32 value) {
  self->filter_x.*field = self->filter_y.*field = self->filter_z.*field = value;
}

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_Expr_getBufferSize(fen_Int32 n) {
  return simpleEngineBufferSize(n, FEN_RAVUREZU2_EXPR_DELAY_MAX);
}

fen_Result fen_construct_Ravurezu2_Expr(fen_Ravurezu2_Expr *self, fen_Env *p_env) {
  return constructEngine(self, p_env);
}

fen_Result fen_destruct_Ravurezu2_Expr(fen_Ravurezu2_Expr *self) {
  return fen_destruct_Ravurezu2_Common(&self->common);
}

fen_Result fen_Ravurezu2_Expr_setFrameRate(fen_Ravurezu2_Expr *self, double fps) {
  return storeFrameRate(self, fps, nothingDerived<fen_Ravurezu2_Expr>);
}

fen_Result fen_Ravurezu2_Expr_setFixLevel(fen_Ravurezu2_Expr *self, fen_Int32 level) { return FEN_OK; }

fen_Result fen_Ravurezu2_Expr_init(fen_Ravurezu2_Expr *self, fen_Int32 in_width, fen_Int32 in_height,
                                   fen_Int32 out_width, fen_Int32 out_height, fen_Int32 delay_num) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, initCommon(self, in_width, in_height, out_width, out_height, delay_num, FEN_RAVUREZU2_EXPR_DELAY_MAX),
            L_EXIT);
  self->filter_x = self->filter_y = self->filter_z = fen_Ravurezu2_Expr_Filter{};
  setAll(self, &fen_Ravurezu2_Expr_Filter::is_locked, 1);
  self->far_count = self->quiet_count = 0;
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_Expr_deshake(fen_Ravurezu2_Expr *self, fen_Mvec8Real *p_dst,
                                      const fen_Mvec8Real *p_mvec_src) {
  fen_Result ret = FEN_OK;
  fen_Ravurezu2_Common trial;
  fen_Ravurezu2_Expr_Filter tx, ty, tz;
  fen_RectFloat64 margin;
  double d, u, r, zoom_out, zoom_before;
  if (p_mvec_src == nullptr) goto L_OUTPUT;
  FEN_CHECK(ret, fen_Ravurezu2_Common_addMvec8Real( &self->common, p_mvec_src ), L_EXIT);

  // A trial on copies tells how far the path is from the centre and how
  // much margin it has left.
  trial = self->common;
  tx = self->filter_x;
  ty = self->filter_y;
  tz = self->filter_z;
  FEN_CHECK(ret, fen_Ravurezu2_Common_deshake( &trial, &filter_, &tx, &filter_, &ty, &filter_z_, &tz ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Common_calcPseudoCroppingMargin(&trial, &margin), L_EXIT);
  d = margin.left < 1e60 ? margin.left : 1e60;
  if (margin.top < d) d = margin.top;
  if (margin.right < d) d = margin.right;
  if (margin.bottom < d) d = margin.bottom;
  u = heightOf(trial.in_rect) < widthOf(trial.in_rect) ? heightOf(trial.in_rect) : widthOf(trial.in_rect);
  r = fen_RawDouble_hypot(tx.last_residual, ty.last_residual);

  self->far_count = r <= u / 16 ? 0 : self->far_count + 1;
  zoom_out = 1.0 / outputInvZoom(&self->common);
  zoom_before = 1.0 / outputInvZoom(&self->common, 1);
  {
    const double dz = zoom_out - zoom_before;
    const double extra_gain = (dz < 0 ? -dz : dz) > 0.001 ? 0.03125 : 0.0;
    self->filter_x.extra_gain = self->filter_y.extra_gain = self->filter_z.extra_gain = extra_gain;
  }
  setAll(self, &fen_Ravurezu2_Expr_Filter::is_slow, self->far_count > kFarFramesToSlow);
  if (r < u / 16) {
    if (self->quiet_count++ > kQuietFramesToLock) setAll(self, &fen_Ravurezu2_Expr_Filter::is_locked, 1);
  } else {
    self->quiet_count = 0;
    if (d < u / 64) setAll(self, &fen_Ravurezu2_Expr_Filter::is_locked, 0);
  }

  FEN_CHECK(ret, fen_Ravurezu2_Common_deshake( &self->common, &filter_, &self->filter_x, &filter_, &self->filter_y, &filter_z_, &self->filter_z ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Common_confine( &self->common, 0.1 ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Common_finalizeFrame( &self->common ), L_EXIT);
L_OUTPUT:
  *p_dst = self->common.mvec;
L_EXIT:
  return ret;
}

}  // extern "C"
