// The stabiliser engine: size, life cycle, settings and set-up.
#include "movie_stab6/fen_movie_stab6.h"

#include <math.h>

#include "fen_check.h"
#include "movie_stab6/fen_movie_stab6_internal.h"
#include "fen_raw_double.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

namespace {

using fen_movie_stab6::currentSlot;

// Per accuracy 0 to 8: the grid divisor and the accessible-polygon size.
const fen_Int32 kGridDivisor[9] = {8, 8, 8, 16, 16, 16, 16, 16, 16};

// An angle a focal length can be made of: a NaN, infinite, 0 or straight
// angle would give a focal length of NaN, 0 or infinity, and with it a
// lens zoom ratio of NaN or infinity.
bool isViewAngle(double degrees) { return degrees > 0.0 && degrees < 180.0; }

void setDefaultCoefficients(double *p_coeff, fen_Int32 *p_num) {
  p_coeff[0] = 1.0;
  *p_num = 0;
}

}  // namespace

extern "C" {

fen_Int32 fen_MovieStab6_getBufferSize(fen_Int32 in_width, fen_Int32 in_height, fen_Int32 mode, fen_Int32 options,
                                       fen_Int32 accuracy) {
  const fen_Int32 md = fen_MSMotionDetector_getBufferSize(in_width, in_height, mode, options, accuracy);
  const fen_Int32 lens = fen_MovieStab6_Lens_getBufferSize(in_width, in_height);
  const fen_Int32 smoother = fen_Ravurezu2_getBufferSize(FEN_MOVIE_STAB6_SMOOTHER_FRAMES);
  if (md < 0 || lens <= 0 || smoother < 0) return (fen_Int32)0xFFFFFFFF;
  const fen_Int64 sum = (fen_Int64)md + 5 * (fen_Int64)lens + smoother + fen_Renderer2_Params_getBufferSize() + 96888;
  return sum > 0x7FFFFFFF ? (fen_Int32)0xFFFFFFFF : (fen_Int32)sum;
}

fen_Result fen_construct_MovieStab6(fen_MovieStab6 *self, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MovieStab6{};
  self->p_env = p_env;
  self->dst_width = self->dst_height = -1;
  self->alg_type = -1;
  self->num_lens = 1;
  self->id_lens = 0;
  for (fen_MovieStab6_LensSlot &slot : self->each_lens) {
    setDefaultCoefficients(slot.dist_coeff, &slot.num_dist_coeff);
    FEN_CHECK(ret, fen_construct_MovieStab6_Lens(&slot.lens, p_env), L_EXIT);
  }
  setDefaultCoefficients(self->dist_coeff_render, &self->num_dist_coeff_render);
  FEN_CHECK(ret, fen_construct_MovieStab6_Lens(&self->lens_render, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_MSMotionDetector(&self->motion_detector, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Ravurezu2(&self->ravurezu, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Renderer2(&self->renderer, p_env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Renderer2_Params(&self->renderer_params, p_env), L_EXIT);
  fen_ring::construct(&self->mvecs, p_env);
  fen_ring::construct(&self->ids_lens, p_env);
  fen_ring::construct(&self->zoom_ratios_src, p_env);
  fen_ring::construct(&self->zoom_ratios_dst, p_env);
  FEN_CHECK(ret, fen_MovieStab6_setViewAngle(self, 45.0, FEN_MOVIE_STAB6_VIEW_ANGLE_VERTICAL), L_EXIT);
  self->is_initialized = 0;
  self->buffering_num = 0;
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MovieStab6(fen_MovieStab6 *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  for (fen_MovieStab6_LensSlot &slot : self->each_lens) FEN_CHECK(ret, fen_destruct_MovieStab6_Lens(&slot.lens), L_EXIT);
  FEN_CHECK(ret, fen_destruct_MovieStab6_Lens(&self->lens_render), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Renderer2(&self->renderer), L_EXIT);
  FEN_CHECK(ret, fen_destruct_MSMotionDetector(&self->motion_detector), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Ravurezu2(&self->ravurezu), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Renderer2_Params(&self->renderer_params), L_EXIT);
  FEN_CHECK(ret, fen_ring::release(&self->mvecs), L_EXIT);
  FEN_CHECK(ret, fen_ring::release(&self->zoom_ratios_src), L_EXIT);
  FEN_CHECK(ret, fen_ring::release(&self->zoom_ratios_dst), L_EXIT);
  FEN_CHECK(ret, fen_ring::release(&self->ids_lens), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_setPel(fen_MovieStab6 *self, fen_Pel *pel) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(!self->is_initialized, FEN_ERROR_STATE);
  self->p_pel = pel;
  FEN_CHECK(ret, fen_MSMotionDetector_setPel(&self->motion_detector, pel), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_setPel(&self->ravurezu, pel), L_EXIT);
  for (fen_MovieStab6_LensSlot &slot : self->each_lens) slot.lens.p_pel = pel;
  self->lens_render.p_pel = pel;
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_setLensId(fen_MovieStab6 *self, fen_Int32 id) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE((fen_Uint32)id < FEN_MOVIE_STAB6_MAX_LENS, FEN_ERROR_UNSUPPORTED);
  if (self->num_lens < id + 1) self->num_lens = id + 1;
  self->id_lens = id;
  return FEN_OK;
}

fen_Result fen_MovieStab6_setViewAngle(fen_MovieStab6 *self, double angle, fen_Int32 type) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(isViewAngle(angle), FEN_ERROR_PARAM);
  {
    fen_MovieStab6_LensSlot *slot = currentSlot(self);
    slot->view_angle = angle;
    slot->view_angle_type = type;
    slot->is_view_angle = 1;
    if (self->is_initialized) {
      double sensor_angle = angle;
      if (slot->num_dist_coeff > 0)
        FEN_CHECK(ret, fen_MovieStab6_Lens_calcSensorAngle(&slot->lens, &sensor_angle, angle, type), L_EXIT);
      FEN_CHECK(ret, fen_MovieStab6_setSensorAngle(self, sensor_angle, type), L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_setSensorAngle(fen_MovieStab6 *self, double angle, fen_Int32 type) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(isViewAngle(angle), FEN_ERROR_PARAM);
  {
    fen_MovieStab6_LensSlot *slot = currentSlot(self);
    slot->view_angle = angle;
    slot->view_angle_type = type;
    slot->is_view_angle = 0;
    if (self->is_initialized) {
      double f = 0.0;
      if (type == FEN_MOVIE_STAB6_VIEW_ANGLE_HORIZONTAL) {
        FEN_CHECK(ret, fen_MSSensorManager_calcFocalLength(&f, angle, self->in_width), L_EXIT);
      } else if (type == FEN_MOVIE_STAB6_VIEW_ANGLE_VERTICAL) {
        FEN_CHECK(ret, fen_MSSensorManager_calcFocalLength(&f, angle, self->in_height), L_EXIT);
      } else if (type == FEN_MOVIE_STAB6_VIEW_ANGLE_DIAGONAL) {
        FEN_CHECK(ret, fen_MSSensorManager_calcFocalLength(&f, angle, fen_RawDouble_hypot(self->in_width, self->in_height)),
                  L_EXIT);
      }
      slot->f_len = f;
      if (self->id_lens == 0) {
        FEN_CHECK(ret, fen_MSMotionDetector_setFocalLength(&self->motion_detector, f), L_EXIT);
        FEN_CHECK(ret, fen_Ravurezu2_setFocalLength(&self->ravurezu, f), L_EXIT);
      }
    }
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_setRollingShutterSkew(fen_MovieStab6 *self, fen_Int64 skew) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(!self->is_initialized, FEN_ERROR_STATE);
  currentSlot(self)->rs_skew = skew;
  return fen_MSMotionDetector_setRollingShutterSkew(&self->motion_detector, skew);
}

fen_Result fen_MovieStab6_setOisMode(fen_MovieStab6 *self, fen_Int32 mode) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSMotionDetector_setOisMode(&self->motion_detector, mode);
}

fen_Result fen_MovieStab6_setExposureTime(fen_MovieStab6 *self, fen_Int64 t) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Ravurezu2_setExposureTime(&self->ravurezu, t), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setExposureTime(&self->motion_detector, t), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_setImageTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  currentSlot(self)->timestamp_offset = offset;
  return FEN_OK;
}

fen_Result fen_MovieStab6_setGyroscopeTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSMotionDetector_setGyroscopeTimestampOffset(&self->motion_detector, offset);
}

fen_Result fen_MovieStab6_setAccelerometerTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSMotionDetector_setAccelerometerTimestampOffset(&self->motion_detector, offset);
}

fen_Result fen_MovieStab6_setHallSensorTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSMotionDetector_setHallSensorTimestampOffset(&self->motion_detector, offset);
}

fen_Result fen_MovieStab6_setLensDistortionCoeff(fen_MovieStab6 *self, const double *p_coeff, fen_Int32 num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(num >= 0 && num <= FEN_MOVIESTAB6_LENS_MAX_COEFF, FEN_ERROR_UNSUPPORTED);
  FEN_REQUIRE(num == 0 || p_coeff != nullptr, FEN_ERROR_PARAM);
  fen_MovieStab6_LensSlot *slot = currentSlot(self);
  for (fen_Int32 k = 0; k < num; k++) slot->dist_coeff[k] = p_coeff[k];
  slot->num_dist_coeff = num;
  if (self->id_lens == 0) {
    for (fen_Int32 k = 0; k < num; k++) self->dist_coeff_render[k] = p_coeff[k];
    self->num_dist_coeff_render = num;
  }
  return FEN_OK;
}

fen_Result fen_MovieStab6_setFrameRate(fen_MovieStab6 *self, double fps) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MSMotionDetector_setFrameRate(&self->motion_detector, fps), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_setFrameRate(&self->ravurezu, fps), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_setPreZoomRatio(fen_MovieStab6 *self, double z) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->pre_zoom_ratio = z;
  FEN_CHECK(ret, fen_MSMotionDetector_setPreZoomRatio(&self->motion_detector, z), L_EXIT);
  self->is_pre_zoom_ratio_set = 1;
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_setZoomRatio(fen_MovieStab6 *self, double z) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  // The ratio divides the grid's coordinates: only positive finite values.
  FEN_REQUIRE(z > 0.0 && isfinite(z), FEN_ERROR_PARAM);
  self->zoom_ratio = z;
  return FEN_OK;
}

fen_Result fen_MovieStab6_getLensZoomRatio(fen_MovieStab6 *self, double *p_out, fen_Int32 slot) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->is_initialized, FEN_ERROR_STATE);
  FEN_REQUIRE((fen_Uint32)slot < FEN_MOVIE_STAB6_MAX_LENS, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->each_lens[0].f_len > 0.0 && self->each_lens[slot].f_len > 0.0, FEN_ERROR_STATE);
  *p_out = self->each_lens[slot].f_len / self->each_lens[0].f_len;
  return FEN_OK;
}

fen_Result fen_MovieStab6_setSoftgyroActivated(fen_MovieStab6 *self, fen_Int32 on) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSMotionDetector_setSoftgyroActivated(&self->motion_detector, on);
}

fen_Result fen_MovieStab6_setSoftgyroForSmoothZoomActivated(fen_MovieStab6 *self, fen_Int32 on) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSMotionDetector_setSoftgyroForSmoothZoomActivated(&self->motion_detector, on);
}

fen_Result fen_MovieStab6_setLensRectilineStrength(fen_MovieStab6 *self, double strength) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(isfinite(strength), FEN_ERROR_PARAM);
  self->lens_dist_correction_strength = strength;
  return FEN_OK;
}

fen_Result fen_MovieStab6_setRavurezuAlgorithm(fen_MovieStab6 *self, fen_Int32 alg_type) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->alg_type = alg_type;
  return self->is_initialized ? fen_Ravurezu2_setAlgorithm(&self->ravurezu, alg_type) : FEN_OK;
}

fen_Result fen_MovieStab6_setSensorDataBufferingNum(fen_MovieStab6 *self, fen_Int32 num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  // The frame step reads rings at -buffering_num: never beyond the delay.
  FEN_REQUIRE(num >= 0 && (!self->is_initialized || num <= self->delay_num), FEN_ERROR_PARAM);
  self->buffering_num = num;
  return fen_MSMotionDetector_setSensorDataBufferingNum(&self->motion_detector, num);
}

fen_Result fen_MovieStab6_setOutputImageSize(fen_MovieStab6 *self, fen_Int32 width, fen_Int32 height) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->dst_width = width;
  self->dst_height = height;
  return FEN_OK;
}

fen_Result fen_MovieStab6_setFixLevel(fen_MovieStab6 *self, fen_Int32 level) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_Ravurezu2_setFixLevel(&self->ravurezu, level);
}

fen_Result fen_MovieStab6_setNoMovementLevel(fen_MovieStab6 *self, fen_Int32 level) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_Ravurezu2_setNoMovementLevel(&self->ravurezu, level);
}

fen_Result fen_MovieStab6_setRenderingGridSize(fen_MovieStab6 *self, fen_Int32 x, fen_Int32 y) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->renderer_grid_size_x = x;
  self->renderer_grid_size_y = y;
  return FEN_OK;
}

fen_Result fen_MovieStab6_setFeatPntRect(fen_MovieStab6 *self, const fen_RectInt32 *p_rect) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSMotionDetector_setFeatPntRect(&self->motion_detector, p_rect);
}

fen_Result fen_MovieStab6_init(fen_MovieStab6 *self, fen_Int32 in_width, fen_Int32 in_height, fen_Int32 crop_width,
                               fen_Int32 crop_height, fen_Int32 format, fen_Int32 mode, fen_Int32 options,
                               fen_Int32 delay_num, fen_Int32 accuracy) {
  (void)format;
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(in_width >= 2 && in_height >= 2 && crop_width >= 2 && crop_height >= 2, FEN_ERROR_PARAM);
  FEN_REQUIRE(crop_width <= in_width && crop_height <= in_height, FEN_ERROR_PARAM);
  FEN_REQUIRE(accuracy >= 0 && accuracy <= 8, FEN_ERROR_PARAM);
  FEN_REQUIRE(delay_num >= self->buffering_num && delay_num <= FEN_MOVIE_STAB6_MAX_DELAY, FEN_ERROR_PARAM);
  {
    const fen_Int32 dst_w = self->dst_width == -1 ? crop_width : self->dst_width;
    const fen_Int32 dst_h = self->dst_height == -1 ? crop_height : self->dst_height;
    FEN_REQUIRE(dst_w >= 2 && dst_h >= 2, FEN_ERROR_PARAM);
  }
  self->is_initialized = 1;
  self->in_width = in_width;
  self->in_height = in_height;
  self->crop_width = crop_width;
  self->crop_height = crop_height;
  self->mode = mode;
  self->options = options;
  self->delay_num = delay_num;
  self->accuracy = accuracy;
  if (self->dst_width == -1) self->dst_width = crop_width;
  if (self->dst_height == -1) self->dst_height = crop_height;
  self->cx = (in_width - 1) * 0.5;
  self->cy = (in_height - 1) * 0.5;
  {
    fen_MovieStab6_Lens *lens0 = &self->each_lens[0].lens;
    if (self->each_lens[0].num_dist_coeff > 0)
      FEN_CHECK(ret,
                fen_MSMotionDetector_setLensFunctions(&self->motion_detector, lens0, fen_MovieStab6_Lens_distortSrcPoint,
                                                      lens0, fen_MovieStab6_Lens_correctSrcPoint),
                L_EXIT);
  }
  {
    fen_Mvec8Real identity;
    fen_Mvec8Real_setIdentity(&identity);
    FEN_CHECK(ret, fen_ring::initWithCopy(&self->mvecs, delay_num + 1, identity), L_EXIT);
    FEN_CHECK(ret, fen_ring::initWithCopy(&self->zoom_ratios_src, delay_num + 1, 1.0), L_EXIT);
    FEN_CHECK(ret, fen_ring::initWithCopy(&self->zoom_ratios_dst, delay_num + 1, 1.0), L_EXIT);
    self->pre_zoom_ratio = self->zoom_ratio = 1.0;
    FEN_CHECK(ret, fen_ring::initWithCopy(&self->ids_lens, delay_num + 2, (fen_Int32)-1), L_EXIT);
  }
  {
    const double dcx = (self->dst_width - 1) / 2.0, dcy = (self->dst_height - 1) / 2.0;
    for (fen_Int32 i = 0; i < self->num_lens; i++) {
      fen_MovieStab6_LensSlot *slot = &self->each_lens[i];
      if (slot->num_dist_coeff > 0)
        FEN_CHECK(ret,
                  fen_MovieStab6_Lens_init(&slot->lens, in_width, in_height, self->cx, self->cy, self->dst_width,
                                           self->dst_height, dcx, dcy, crop_width, crop_height, slot->dist_coeff,
                                           slot->num_dist_coeff),
                  L_EXIT);
      FEN_CHECK(ret, fen_MovieStab6_setLensId(self, i), L_EXIT);
      // A slot below the highest one used that was never given an angle
      // keeps no focal length (its zoom ratio is refused, never infinite).
      if (!isViewAngle(slot->view_angle)) continue;
      if (slot->is_view_angle) {
        FEN_CHECK(ret, fen_MovieStab6_setViewAngle(self, slot->view_angle, slot->view_angle_type), L_EXIT);
      } else {
        FEN_CHECK(ret, fen_MovieStab6_setSensorAngle(self, slot->view_angle, slot->view_angle_type), L_EXIT);
      }
    }
    FEN_CHECK_COND(ret, self->id_lens < FEN_MOVIE_STAB6_MAX_LENS, FEN_ERROR_UNSUPPORTED, L_EXIT);
    if (self->num_lens < self->id_lens + 1) self->num_lens = self->id_lens + 1;
    if (self->num_dist_coeff_render >= 1)
      FEN_CHECK(ret,
                fen_MovieStab6_Lens_init(&self->lens_render, in_width, in_height, self->cx, self->cy, self->dst_width,
                                         self->dst_height, dcx, dcy, crop_width, crop_height, self->dist_coeff_render,
                                         self->num_dist_coeff_render),
                L_EXIT);
    for (fen_Int32 j = 1; j < self->num_lens; j++) {
      fen_MovieStab6_LensSlot *slot = &self->each_lens[j];
      if (slot->num_dist_coeff <= 0) continue;
      // The slot's polynomial over slot 0's normalised radius.
      const double c0 = slot->f_len / self->each_lens[0].f_len;
      double scaled[FEN_MOVIESTAB6_LENS_MAX_COEFF] = {};
      double p = 1.0;
      for (fen_Int32 k = 0; k < slot->num_dist_coeff; k++) {
        scaled[k] = slot->dist_coeff[k] * p;
        p *= c0;
      }
      FEN_CHECK(ret, fen_MovieStab6_Lens_setZoomRatio(&slot->lens, c0), L_EXIT);
      FEN_CHECK(ret,
                fen_MovieStab6_Lens_init(&slot->lens, in_width, in_height, self->cx, self->cy, self->dst_width,
                                         self->dst_height, dcx, dcy, crop_width, crop_height, scaled,
                                         FEN_MOVIESTAB6_LENS_MAX_COEFF),
                L_EXIT);
    }
  }
  FEN_CHECK(ret, fen_MSMotionDetector_init(&self->motion_detector, in_width, in_height, mode, options, accuracy),
            L_EXIT);
  {
    const fen_Int32 look_ahead = delay_num - self->buffering_num;
    const fen_Int32 t = self->alg_type >= 0 ? self->alg_type : (look_ahead < 9 ? 1 : 0);
    FEN_CHECK(ret, fen_Ravurezu2_init(&self->ravurezu, in_width, in_height, crop_width, crop_height, t, look_ahead),
              L_EXIT);
  }
  FEN_CHECK(ret, fen_Renderer2_setMode(&self->renderer, FEN_RENDERER2_MODE_STANDARD), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_initWithPel(&self->renderer, self->p_pel), L_EXIT);
  {
    const fen_RectInt32 dst_rect{0, 0, self->dst_width, self->dst_height};
    const fen_RectInt32 src_rect{0, 0, in_width, in_height};
    if (self->renderer_grid_size_x >= 1 && self->renderer_grid_size_y >= 1) {
      FEN_CHECK(ret,
                fen_Renderer2_Params_initWithGridSize(&self->renderer_params, &dst_rect, self->renderer_grid_size_x,
                                                      self->renderer_grid_size_y),
                L_EXIT);
    } else {
      FEN_CHECK(ret,
                fen_Renderer2_Params_init(&self->renderer_params, &src_rect, self->dst_width, self->dst_height,
                                          kGridDivisor[accuracy]),
                L_EXIT);
    }
  }
  fen_Mvec8Real_setIdentity(&self->mvec_deshaked);
  fen_Mvec8Real_setIdentity(&self->mvec_crop);
  fen_Mvec8Real_setIdentity(&self->mvec_out);
  self->mvec_crop.m[0] = (crop_width - 1.0) / (self->dst_width - 1.0);
  self->mvec_crop.m[2] = in_width * 0.5 - crop_width * 0.5;
  self->mvec_crop.m[4] = (crop_height - 1.0) / (self->dst_height - 1.0);
  self->mvec_crop.m[5] = in_height * 0.5 - crop_height * 0.5;
  self->failure_code = 0;
  self->num_stabilized = self->num_rendered = 0;
L_EXIT:
  return ret;
}

}  // extern "C"
