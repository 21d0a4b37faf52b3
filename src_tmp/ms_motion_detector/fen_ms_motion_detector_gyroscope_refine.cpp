// The gyroscope back end's image refinement: the distortion-free shrunk
// frame, the image detectors, and the blend of image and gyroscope rotation.
#include "core/fen_check.h"
#include "ms_motion_detector/fen_ms_motion_detector_gyroscope_internal.h"

using namespace fen_ms;

namespace fen_ms_gyro {

namespace {

const double kBlendStart = 60.0;  // reliability up to which the gyroscope rules
const double kBlendSpan = 40.0;   // ... and over which the image takes over
const double kResidualKeep = 0.75;

// Z(z): centred full-resolution coordinates of a frame with pre-zoom z into
// the shrunk image.
fen_Mvec8Real zoomToShrunk(const Self *self, double z) {
  const double r = self->shrink_ratio;
  return mvecOf(z / r, 0, (self->sw - 1) / 2.0, 0, z / r, (self->sh - 1) / 2.0, 0, 0, 1);
}

fen_Result invert(fen_Mvec8Real *p_out, const fen_Mvec8Real &m) { return fen_Mvec8Real_inv(p_out, &m); }

// T(L.shift) . M . T(-Lp.shift) and its undoing.
fen_Mvec8Real do_ois(const fen_MSMotionDetector_Lens &L, const fen_MSMotionDetector_Lens &Lp, const fen_Mvec8Real &m) {
  return mul(translation(L.shift_x, L.shift_y), mul(m, translation(-Lp.shift_x, -Lp.shift_y)));
}
fen_Mvec8Real undo_ois(const fen_MSMotionDetector_Lens &L, const fen_MSMotionDetector_Lens &Lp,
                       const fen_Mvec8Real &m) {
  return mul(translation(-L.shift_x, -L.shift_y), mul(m, translation(Lp.shift_x, Lp.shift_y)));
}

// An image motion of shrunk pixels back in centred full-resolution
// coordinates, the lens shifts taken out.
fen_Result toCentred(const Self *self, const fen_Mvec8Real &h, fen_Mvec8Real *p_out) {
  fen_Result ret = FEN_OK;
  const fen_Int32 bn = self->buffering_num;
  const fen_MSMotionDetector_Lens &L = *fen_ring::at(&self->lenses, -bn);
  const fen_MSMotionDetector_Lens &Lp = *fen_ring::at(&self->lenses, -bn - 1);
  fen_Mvec8Real zi;
  FEN_CHECK(ret, invert( &zi, zoomToShrunk(self, L.pre_zoom_ratio) ), L_EXIT);
  *p_out = undo_ois(L, Lp, mul(zi, mul(h, zoomToShrunk(self, Lp.pre_zoom_ratio))));
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_Gyroscope_calcLensCenter(Self *self, fen_MSMotionDetector_Lens *L) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real m;
  FEN_CHECK_COND(ret, self->buffering_num <= FEN_MS_MOTION_DETECTOR_MAX_DELAY, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK(ret, fen_MSSensorManager_calcMotionFromCenter( &self->sensor_manager, 0, 0, &m, &L->shift_x, &L->shift_y ), L_EXIT);
L_EXIT:
  return ret;
}

struct ShrunkMotionArg {
  Self *self;
  fen_Int32 delay;
};

fen_Result calc_motion_shrink(void *p, fen_Int64 dt, fen_Mvec8Real *p_out, double *p_sx, double *p_sy) {
  const ShrunkMotionArg *arg = (const ShrunkMotionArg *)p;
  return calcMotionFromCenter_shrink(arg->self, dt, arg->delay + arg->self->buffering_num, p_out, p_sx, p_sy);
}

fen_Result distort_coord_shrink(void *p, double *p_x, double *p_y, double x, double y) {
  const Self *self = (const Self *)p;
  return distortShrunk(*fen_ring::at(&self->lenses, -self->buffering_num), self->shrink_ratio, p_x, p_y, x, y);
}

// The smooth-zoom detector's feature rectangle: the part of the frame that
// stays in view while the lens zooms out from zoom_ratio_sz_start.
fen_RectInt32 smoothZoomRect(Self *self, double zoom) {
  double z0 = zoom;
  if (self->sg_counter_sz.count != 0 && self->frame_count != 0)
    z0 = self->zoom_ratio_sz_start;
  else
    self->zoom_ratio_sz_start = zoom;
  if (z0 <= zoom) return fen_RectInt32{0, 0, self->sw, self->sh};
  const fen_Int32 gx = (fen_Int32)(self->sw * (1 - zoom / z0) * 0.5);
  const fen_Int32 gy = (fen_Int32)(self->sh * (1 - zoom / z0) * 0.5);
  return fen_RectInt32{gx, gy, self->sw - gx, self->sh - gy};
}

// Mode 2's residual damped towards the identity.
void dampResidual(fen_Mvec8Real *p) {
  double *m = p->m;
  const double n = m[8];
  for (int i = 0; i < 8; i++) m[i] = kResidualKeep * m[i] / n;
  m[0] += 1 - kResidualKeep;
  m[4] += 1 - kResidualKeep;
  m[8] = 1.0;
}

}  // namespace

fen_Result add_img_to_softgyro(Self *self) {
  fen_Result ret = FEN_OK;
  const fen_Int32 bn = self->buffering_num;
  fen_MSMotionDetector_Lens *L = fen_ring::at(&self->lenses, -bn);
  const fen_MSMotionDetector_Lens &Lp = *fen_ring::at(&self->lenses, -bn - 1);
  const double O = L->pre_zoom_ratio, r = self->shrink_ratio;
  const double mx = (self->sw - 1) / 2.0, my = (self->sh - 1) / 2.0;
  const bool use_sz = (self->options & FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM) &&
                      (*fen_ring::at(&self->sg_counter_sz.a_is_activated, -bn) || self->frame_count == 0);
  fen_Image *src = fen_ring::at(&self->imgs, -bn);
  fen_Mvec8Real zi, H, lens_pos;
  ShrunkMotionArg arg = {self, 0};
  const fen_Mvec8Real unzoom = scalingAbout(1 / O, mx, my);
  FEN_CHECK(ret, fen_MSMotionDetector_Gyroscope_calcLensCenter( self, L ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real( &self->renderer_params, &unzoom ), L_EXIT);
  FEN_CHECK(ret, invert( &zi, zoomToShrunk(self, Lp.pre_zoom_ratio) ), L_EXIT);
  H = mul(zoomToShrunk(self, O), mul(do_ois(*L, Lp, self->mvec_res), zi));
  if (self->mode == 1 || self->mode == 2)
    FEN_CHECK(ret, fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames( &self->mvec_detect, &H ), L_EXIT);
  if (use_sz)
    FEN_CHECK(ret, fen_MvecDetectMulti2_setInitialMvec8RealBetweenAdjacentFrames( &self->mvec_detect_sz, &H ), L_EXIT);
  FEN_CHECK(ret, fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion( &self->renderer_params, self->p_pel, self->sw, self->sh, toInt64((double)L->rs_skew * L->zoom_ratio_lens), &arg, calc_motion_shrink, self, distort_coord_shrink ), L_EXIT);
  {
    const fen_Mvec8Real back = mul(translation(-L->shift_x / r, -L->shift_y / r), scalingAbout(O, mx, my));
    FEN_CHECK(ret, fen_Renderer2_Params_operateMvec8Real( &self->renderer_params, &back ), L_EXIT);
  }
  FEN_CHECK(ret, fen_Image_copy( &self->img_dist_free, src ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_render( &self->renderer, &self->img_dist_free, src, &self->renderer_params ), L_EXIT);
  lens_pos = mvecOf(O, 0, L->shift_x / r, 0, O, L->shift_y / r, 0, 0, 1);
  if (self->mode == 3) {
    FEN_CHECK(ret, fen_MSShiftDetector_process( &self->shift_detector, &self->img_dist_free, &H ), L_EXIT);
  } else if (self->mode != 0) {
    FEN_CHECK(ret, fen_MvecDetectMulti2_setLensPosition( &self->mvec_detect, &lens_pos ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_addImage( &self->mvec_detect, &self->img_dist_free ), L_EXIT);
  }
  if (use_sz) {
    const fen_RectInt32 rect = smoothZoomRect(self, L->zoom_ratio_lens);
    FEN_CHECK(ret, fen_MvecDetectMulti2_setLensPosition( &self->mvec_detect_sz, &lens_pos ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_setFeatPntRect( &self->mvec_detect_sz, &rect ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_addImage( &self->mvec_detect_sz, &self->img_dist_free ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result calc_softgyro_result(Self *self) {
  fen_Result ret = FEN_OK;
  const fen_Int32 bn = self->buffering_num;
  const double f = self->sensor_manager.f_len;
  const bool sz = *fen_ring::at(&self->a_is_smooth_zoom_activated, -bn) != 0;
  fen_ring::advance(&self->angles_diff);
  fen_MSMotionDetector_Angle *D = fen_ring::at(&self->angles_diff, 0);
  fen_Mvec8Real *P = fen_ring::at(&self->mvecs_rs, -bn);
  fen_Mvec8Real H, G, Hi;
  fen_Int32 rel = 0;
  *P = identityMvec();
  if (!sz && self->mode == 0) goto L_EXIT;
  if (sz || self->mode != 3) {
    fen_MvecDetectMulti2 *d = sz ? &self->mvec_detect_sz : &self->mvec_detect;
    if (!sz && self->sg_counter.count < 2) goto L_EXIT;
    FEN_CHECK(ret, fen_MvecDetectMulti2_getReliability( d, &rel ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_outputMvec8RealBetweenAdjacentFrames( d, &H ), L_EXIT);
    FEN_CHECK(ret, fen_MSSensorManager_getRotation( &self->sensor_manager, &G ), L_EXIT);
    if (rel < 1) {
      *D = fen_MSMotionDetector_Angle{0.0, 0.0, 0.0};
      self->mvec_res = G;
      goto L_EXIT;
    }
    FEN_CHECK(ret, toCentred( self, H, &Hi ), L_EXIT);
    {
      double vi[3], vg[3], F[3];
      quatToRotationVector(convertMvecToQuat(Hi, f), vi);
      quatToRotationVector(convertMvecToQuat(G, f), vg);
      const double over = rel - kBlendStart;
      const double wg = 1 - (over < 0 ? 0 : over > kBlendSpan ? kBlendSpan : over) / kBlendSpan;
      F[0] = vi[0] + wg * (vg[0] - vi[0]);
      F[1] = vi[1] + wg * (vg[1] - vi[1]);
      F[2] = sz ? vi[2] + wg * (vg[2] - vi[2]) : vg[2];
      self->mvec_res = homographyOfRotationVector(F, f);
      if (self->mode == 2) {
        fen_Mvec8Real res_inv;
        FEN_CHECK(ret, invert( &res_inv, self->mvec_res ), L_EXIT);
        *P = mul(Hi, mul(*fen_ring::at(&self->mvecs_rs, -bn - 1), res_inv));
        dampResidual(P);
      }
      *D = fen_MSMotionDetector_Angle{F[0] - vg[0], F[1] - vg[1], F[2] - vg[2]};
    }
  } else {
    if (self->sg_counter.count < 1) goto L_EXIT;
    FEN_CHECK(ret, fen_MSShiftDetector_getMvec8Real( &self->shift_detector, &H ), L_EXIT);
    FEN_CHECK(ret, toCentred( self, H, &Hi ), L_EXIT);
    rotationHomography(convertMvecToQuat(Hi, f), f, &self->mvec_res);
    *D = fen_MSMotionDetector_Angle{0.0, 0.0, 0.0};
  }
L_EXIT:
  return ret;
}

}  // namespace fen_ms_gyro
