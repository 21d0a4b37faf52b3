// The stabiliser engine's frame step: sensor input, motion detection, the
// smoother's correction, the warp grid and the CPU render.
#include <math.h>

#include "fen_check.h"
#include "movie_stab6/fen_movie_stab6_internal.h"
#include "movie_stab6/fen_movie_stab6.h"
#include "movie_stab6/fen_movie_stab6_region.h"

namespace {

using fen_movie_stab6::currentSlot;
using fen_movie_stab6::scaledAbout;

// Accessible-polygon vertices per accuracy 0 to 8.
const fen_Int32 kPolygonPoints[9] = {8, 8, 8, 16, 16, 16, 32, 32, 32};

// The motion detector's failure bits in the engine's form; a failing query
// counts as the detector bit.
fen_Int32 detectorBits(fen_MovieStab6 *self) {
  fen_Int32 f = 0;
  const fen_Result r = fen_MSMotionDetector_getFailureCode(&self->motion_detector, &f);
  if (r != FEN_OK) {
    fen_check_reportFailed(__FILE__, __LINE__, "motion_detector_get_failure_code",
                           "fen_MSMotionDetector_getFailureCode", r, "L_EXIT");
    return FEN_MOVIE_STAB6_FAILURE_DETECTOR;
  }
  return ((f & 1) ? FEN_MOVIE_STAB6_FAILURE_SENSOR : 0) | ((f & 2) ? FEN_MOVIE_STAB6_FAILURE_DETECTOR : 0);
}

fen_Int32 smootherBits(fen_MovieStab6 *self) {
  fen_Int32 f = 0;
  const fen_Result r = fen_Ravurezu2_getFailureCode(&self->ravurezu, &f);
  if (r != FEN_OK) {
    fen_check_reportFailed(__FILE__, __LINE__, "ravurezu2_get_failure_code", "fen_Ravurezu2_getFailureCode", r,
                           "L_EXIT");
    return FEN_MOVIE_STAB6_FAILURE_DETECTOR;
  }
  return f & 7;
}

// Builds the warp grid of the frame delay_num frames old from mvec_out.
fen_Result buildGrid(fen_MovieStab6 *self) {
  fen_Result ret = FEN_OK;
  const fen_Int32 d = self->delay_num;
  const double zd = *fen_ring::at(&self->zoom_ratios_dst, -d);
  const double strength = self->lens_dist_correction_strength;
  fen_Mvec8Real m, s;
  if (self->num_dist_coeff_render >= 1 && (strength < 0.999 || strength > 1.001)) {
    FEN_CHECK(ret, fen_MovieStab6_Lens_setZoomRatio(&self->lens_render, zd), L_EXIT);
    FEN_CHECK(ret,
              fen_MovieStab6_Lens_setMvec8RealToParamsWithDistortion(&self->lens_render, &self->renderer_params,
                                                                     &self->mvec_out, 1.0 - strength),
              L_EXIT);
  } else {
    FEN_CHECK(ret, scaledAbout(&s, 1.0 / zd, (self->dst_width - 1) / 2.0, (self->dst_height - 1) / 2.0), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult(&m, &self->mvec_out, &s), L_EXIT);
    FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real(&self->renderer_params, &m), L_EXIT);
  }
  if (!(self->failure_code & FEN_MOVIE_STAB6_FAILURE_IDENTITY))
    FEN_CHECK(ret, fen_MSMotionDetector_removeRollingShutterDistortion(&self->motion_detector, &self->renderer_params, d),
              L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_confineParams(&self->motion_detector, &self->renderer_params), L_EXIT);
  FEN_CHECK(ret, scaledAbout(&s, *fen_ring::at(&self->zoom_ratios_src, -d), self->cx, self->cy), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_Params_operateMvec8Real(&self->renderer_params, &s), L_EXIT);
L_EXIT:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_MovieStab6_addImageTimestamp(fen_MovieStab6 *self, fen_Int64 t) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized, FEN_ERROR_STATE);
  self->timestamp = t + currentSlot(self)->timestamp_offset;
  return FEN_OK;
}

fen_Result fen_MovieStab6_addGyroscopeData(fen_MovieStab6 *self, double x, double y, double z, fen_Int64 t) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized, FEN_ERROR_STATE);
  return fen_MSMotionDetector_addGyroscopeData(&self->motion_detector, t, x, y, z);
}

fen_Result fen_MovieStab6_addAccelerometerData(fen_MovieStab6 *self, double x, double y, double z, fen_Int64 t) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized, FEN_ERROR_STATE);
  return fen_MSMotionDetector_addAccelerometerData(&self->motion_detector, t, x, y, z);
}

fen_Result fen_MovieStab6_addHallSensorData(fen_MovieStab6 *self, double x, double y, fen_Int64 t) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized, FEN_ERROR_STATE);
  return fen_MSMotionDetector_addHallSensorData(&self->motion_detector, t, x, y);
}

fen_Result fen_MovieStab6_addImage(fen_MovieStab6 *self, const fen_Image *p_img) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_img != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized && self->ids_lens.size > 0, FEN_ERROR_STATE);
  {
    fen_MSMotionDetector *md = &self->motion_detector;
    fen_MovieStab6_LensSlot *slot = currentSlot(self);
    if (self->num_lens >= 2) {
      const double f0 = self->each_lens[0].f_len;
      const double z = f0 > 0.0 ? slot->f_len / f0 : 1.0;
      if (!self->is_pre_zoom_ratio_set) FEN_CHECK(ret, fen_MovieStab6_setPreZoomRatio(self, z), L_EXIT);
      FEN_CHECK(ret, fen_MSMotionDetector_setLensZoomRatio(md, z), L_EXIT);
    }
    FEN_CHECK(ret, fen_MSMotionDetector_setRollingShutterSkew(md, slot->rs_skew), L_EXIT);
    const fen_Int32 prev = *fen_ring::at(&self->ids_lens, -1);
    if (slot->num_dist_coeff > 0) {
      FEN_CHECK(ret,
                fen_MSMotionDetector_setLensFunctions(md, &slot->lens, fen_MovieStab6_Lens_distortSrcPoint,
                                                      &slot->lens, fen_MovieStab6_Lens_correctSrcPoint),
                L_EXIT);
    } else {
      FEN_CHECK(ret, fen_MSMotionDetector_setLensFunctions(md, nullptr, nullptr, nullptr, nullptr), L_EXIT);
    }
    if (self->id_lens != prev && self->num_lens >= 2 && self->num_stabilized >= 1)
      FEN_CHECK(ret, fen_MSMotionDetector_setSmoothZoomActivated(md, 1), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_process(md, p_img, self->timestamp), L_EXIT);
    self->failure_code = detectorBits(self);
    // Modes 0 to 3 take the rotation from the gyroscope: a frame without
    // samples was not stabilised, and must not read as a good one.
    if (self->mode >= 0 && self->mode <= 3) {
      fen_Int32 gyro = 0;
      FEN_CHECK(ret, fen_MSMotionDetector_isGyroscopeDataAvailable(md, &gyro), L_EXIT);
      if (!gyro) self->failure_code |= FEN_MOVIE_STAB6_FAILURE_NO_GYRO;
    }
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_stabilize(fen_MovieStab6 *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized && self->mvecs.size > 0, FEN_ERROR_STATE);
  {
    fen_MSMotionDetector *md = &self->motion_detector;
    fen_Ravurezu2 *rz = &self->ravurezu;
    const fen_Int32 b = self->buffering_num, d = self->delay_num;
    fen_MovieStab6_Lens *lens = &currentSlot(self)->lens;
    fen_Int32 available = 0, f = 0;
    fen_RectFloat64 rect{};
    fen_Ravurezu2_Polygon polygon{};
    double sx0 = 0.0, sy0 = 0.0;
    fen_Mvec8Real mvec0, mvec;

    *fen_ring::at(&self->ids_lens, 0) = self->id_lens;
    *fen_ring::at(&self->zoom_ratios_src, 0) = self->pre_zoom_ratio;
    *fen_ring::at(&self->zoom_ratios_dst, 0) = self->zoom_ratio;
    FEN_CHECK(ret, fen_MSMotionDetector_isAccelerometerDataAvailable(md, &available), L_EXIT);
    if (available) {
      double v[3] = {0.0, 0.0, 0.0};
      FEN_CHECK(ret, fen_MSMotionDetector_getReferenceVector(md, v), L_EXIT);
      FEN_CHECK(ret, fen_Ravurezu2_addReferenceVector(rz, v), L_EXIT);
    }
    polygon.num_points = kPolygonPoints[self->accuracy];
    {
      double z = *fen_ring::at(&self->zoom_ratios_src, -b);
      if (self->id_lens < self->num_lens - 1) {
        const double zd = *fen_ring::at(&self->zoom_ratios_dst, -b);
        if (!(z >= zd)) z = zd;
      }
      FEN_CHECK(ret,
                fen_MovieStab6_MSMotionDetector_calcAccessibleRegionInDistortionFreeSpace(
                    md, &rect, &polygon, b, lens, z, self->lens_dist_correction_strength),
                L_EXIT);
    }
    FEN_CHECK(ret, fen_MSMotionDetector_getFailureCode(md, &f), L_EXIT);
    if (f == 0) {
      FEN_CHECK(ret, fen_Ravurezu2_addInputRect(rz, &rect), L_EXIT);
      FEN_CHECK(ret, fen_Ravurezu2_addInputPolygon(rz, &polygon), L_EXIT);
    }
    FEN_CHECK(ret, fen_MovieStab6_MSMotionDetector_calcFrameCenter(md, &sx0, &sy0, b, lens), L_EXIT);
    FEN_CHECK(ret, fen_Ravurezu2_addFrameCenter(rz, sx0, sy0), L_EXIT);
    FEN_CHECK(ret, fen_Ravurezu2_setZoomRatio(rz, *fen_ring::at(&self->zoom_ratios_dst, -b)), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_getMvec8RealForOISCancelation(md, &mvec0), L_EXIT);
    FEN_CHECK(ret, fen_Ravurezu2_addMvec8RealForNoStabilization(rz, &mvec0), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_getRotation(md, &mvec), L_EXIT);
    if (!(mvec.m[8] > 0.0)) fen_Mvec8Real_setIdentity(&mvec);
    *fen_ring::at(&self->mvecs, -b) = mvec;
    FEN_CHECK(ret, fen_Ravurezu2_deshake(rz, &self->mvec_deshaked, &mvec), L_EXIT);
    {
      fen_Mvec8Real moved;
      FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_changeOrigin(&moved, &self->mvec_deshaked, -self->cx, -self->cy),
                L_EXIT);
      FEN_CHECK(ret, fen_Mvec8Real_mult(&self->mvec_out, &moved, &self->mvec_crop), L_EXIT);
    }
    self->failure_code |= smootherBits(self);
    if (self->num_stabilized >= d) FEN_CHECK(ret, buildGrid(self), L_EXIT);
    fen_ring::advance(&self->mvecs);
    fen_ring::advance(&self->zoom_ratios_src);
    fen_ring::advance(&self->zoom_ratios_dst);
    fen_ring::advance(&self->ids_lens);
    self->is_pre_zoom_ratio_set = 0;
    self->failure_code |= detectorBits(self);
    self->num_stabilized += 1;
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_render(fen_MovieStab6 *self, fen_Image *p_dst_img, const fen_Image *p_src_img) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized, FEN_ERROR_STATE);
  {
    fen_Renderer2_Grid *g = &self->renderer_params.grid;
    const fen_Int32 n = g->num_x * g->num_y;
    const double xmax = self->in_width - 2.0, ymax = self->in_height - 2.0;
    for (fen_Int32 i = 0; i < n; i++) {
      double x = g->p_src_x[i], y = g->p_src_y[i];
      if (!(x >= 2.0)) x = 2.0;  // NaN included
      if (x > xmax) x = xmax;
      if (!(y >= 2.0)) y = 2.0;
      if (y > ymax) y = ymax;
      g->p_src_x[i] = x;
      g->p_src_y[i] = y;
    }
  }
  FEN_CHECK(ret, fen_Renderer2_render(&self->renderer, p_dst_img, p_src_img, &self->renderer_params), L_EXIT);
  self->num_rendered += 1;
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_getFailureCode(fen_MovieStab6 *self, fen_Int32 *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = self->failure_code;
  return FEN_OK;
}

}  // extern "C"
