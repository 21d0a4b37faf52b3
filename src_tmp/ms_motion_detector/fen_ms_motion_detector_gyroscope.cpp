// The gyroscope back end: life cycle, settings, frame processing and the
// per-row motion queries.
#include "ms_motion_detector/fen_ms_motion_detector_gyroscope.h"

#include "core/fen_eprintf.h"
#include "ms_motion_detector/fen_ms_motion_detector_gyroscope_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"

using namespace fen_ms;
using namespace fen_ms_gyro;

namespace {

const fen_Int32 kShrinkDivisor[FEN_MS_MOTION_DETECTOR_ACCURACY_NUM] = {160, 160, 160, 320, 320, 320, 640, 640, 640};
const fen_Int32 kGridStep[FEN_MS_MOTION_DETECTOR_ACCURACY_NUM] = {8, 8, 8, 16, 16, 16, 32, 32, 32};
const fen_Int32 kMaxBufferingNum = 4;
const fen_Int32 kMaxBufferingForRings = 62;
// Arena bytes beyond the members: the rings without, and with, the image side.
const fen_Int64 kRingBytesPlain = 82032;
const fen_Int64 kRingBytesRefined = 32808;
const fen_Int64 kImageSideBytes = 127560;
const fen_Int32 kShiftLevels = 2;
const fen_Int32 kShiftRadius = 1;
const double kShiftMargin = 0.1;

bool ready(const Self *self) { return self->frame_count >= 0; }

// The flag of the delayed frame and whether it changed since the frame
// before it (which restarts the count).
void pushActivation(fen_MSMotionDetector_SgCounter *c, fen_Int32 bn, fen_Int32 *p_act) {
  fen_ring::advance(&c->a_is_activated);
  *fen_ring::at(&c->a_is_activated, 0) = c->is_activated;
  *p_act = *fen_ring::at(&c->a_is_activated, -bn);
  if (*p_act != *fen_ring::at(&c->a_is_activated, -bn - 1)) c->count = 0;
}

// The motion of the frame delay_num calls back, read with the skew the
// caller set: the sensor manager's, times the residual in mode 2, corrected
// by the angle differences in mode 1.
fen_Result motionAt(Self *self, fen_Int64 dt, fen_Int32 delay_num, fen_Mvec8Real *p_out, double *p_sx, double *p_sy) {
  fen_Result ret = FEN_OK;
  const fen_Int32 k = delay_num - self->buffering_num;
  FEN_CHECK(ret, fen_MSSensorManager_calcMotionFromCenter( &self->sensor_manager, dt, k, p_out, p_sx, p_sy ), L_EXIT);
  if (self->mode == 2) {
    *p_out = mul(*fen_ring::at(&self->mvecs_rs, -delay_num), *p_out);
  } else if (self->mode == 1) {
    const double f = self->sensor_manager.f_len;
    // The newest integrated frame has no later difference: its own serves.
    const fen_MSMotionDetector_Angle a = *fen_ring::at(&self->angles_diff, -k);
    const fen_MSMotionDetector_Angle b = *fen_ring::at(&self->angles_diff, k > 0 ? 1 - k : 0);
    const double u = self->sensor_manager.frame_rate * (double)dt * 1e-9;
    const fen_Mvec8Real m = uncalibrate(*p_out, f);
    fen_MvecDetectMulti2_Quat q;
    FEN_CHECK(ret, fen_MvecDetectMulti2_Quat_setFromMvec8Real( &q, &m ), L_EXIT);
    double v[3];
    quatToRotationVector(fen_MSQuaternion{q.x, q.y, q.z, q.w}, v);
    const double wb = u * (1 + u) / 2, wa = u * (1 - u) / 2;
    const double F[3] = {v[0] + wb * b.x + wa * a.x, v[1] + wb * b.y + wa * a.y, v[2] + wb * b.z + wa * a.z};
    *p_out = homographyOfRotationVector(F, f);
  }
L_EXIT:
  return ret;
}

struct MotionArg {
  Self *self;
  fen_Int32 delay_num;
};

fen_Result calc_motion(void *p, fen_Int64 dt, fen_Mvec8Real *p_out, double *p_sx, double *p_sy) {
  const MotionArg *arg = (const MotionArg *)p;
  return motionAt(arg->self, dt, arg->delay_num, p_out, p_sx, p_sy);
}

// The grid operation of the frame delay_num calls back.
fen_Result runGridOperation(Self *self, fen_Renderer2_Params *p_grid, fen_Int32 delay_num, GridOperation op,
                            bool removal) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_grid != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(delay_num >= self->buffering_num && delay_num <= FEN_MS_MOTION_DETECTOR_MAX_DELAY, FEN_ERROR_PARAM);
  {
    const fen_MSMotionDetector_Lens L = *fen_ring::at(&self->lenses, -delay_num);
    // Set once here: the callbacks run on several workers and only read.
    FEN_CHECK(ret, fen_MSSensorManager_setRollingShutterSkew( &self->sensor_manager, L.rs_skew ), L_EXIT);
    MotionArg arg = {self, delay_num};
    FEN_CHECK(ret, runLensGridOperation( op, removal, p_grid, self->p_pel, self->width, self->height, L, &arg, calc_motion ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result set_softgyro(Self *self, fen_MvecDetectMulti2 *detector) {
  static const double kRelSens[FEN_MS_MOTION_DETECTOR_ACCURACY_NUM] = {0.2, 0.2, 0.2, 0.3, 0.3, 0.3, 0.6, 0.6, 0.6};
  return configureDetector(detector, kRelSens[self->accuracy], self->width, self->sensor_manager.f_len);
}

// The image side of init: shrinker, the detector of the mode, the grid and
// the shrunk frames.
fen_Result initImageSide(Self *self) {
  fen_Result ret = FEN_OK;
  const fen_RectInt32 rect = {0, 0, 0, 0};
  fen_RectInt32 grid_rect = rect;
  const fen_MSMotionDetector_Angle zero = {0.0, 0.0, 0.0};
  FEN_CHECK(ret, fen_Renderer2_initWithPel( &self->renderer, self->p_pel ), L_EXIT);
  FEN_CHECK(ret, shrinkRatioFor( &self->shrink_ratio, self->width, self->height, kShrinkDivisor[self->accuracy] ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated( &self->shrink, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_init( &self->shrink, self->width, self->height, self->shrink_ratio ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_getOutputSize( &self->shrink, &self->sw, &self->sh ), L_EXIT);
  if (self->mode == 3) {
    fen_MSShiftDetector *sd = &self->shift_detector;
    if (sd->level_num <= 0) sd->level_num = kShiftLevels;
    sd->search_radius = kShiftRadius;
    if (sd->margin_ratio_x <= 0 || sd->margin_ratio_y <= 0) sd->margin_ratio_x = sd->margin_ratio_y = kShiftMargin;
    FEN_CHECK(ret, fen_MSShiftDetector_setFocalLength( sd, self->sensor_manager.f_len / self->shrink_ratio ), L_EXIT);
    FEN_CHECK(ret, fen_MSShiftDetector_init( sd, self->sw, self->sh ), L_EXIT);
  } else if (self->mode != 0) {
    FEN_CHECK(ret, set_softgyro( self, &self->mvec_detect ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_init( &self->mvec_detect, self->sw, self->sh, FEN_MS_MOTION_DETECTOR_REF_NUM ), L_EXIT);
  }
  if (self->options & FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM) {
    FEN_CHECK(ret, set_softgyro( self, &self->mvec_detect_sz ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_setSimpleSadModeActivated( &self->mvec_detect_sz, 0 ), L_EXIT);
    FEN_CHECK(ret, fen_MvecDetectMulti2_init( &self->mvec_detect_sz, self->sw, self->sh, FEN_MS_MOTION_DETECTOR_REF_NUM ), L_EXIT);
  }
  grid_rect.right = self->sw & ~1;
  grid_rect.bottom = self->sh & ~1;
  FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize( &self->renderer_params, &grid_rect, kGridStep[self->accuracy], kGridStep[self->accuracy] ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &self->img_dist_free, self->sw, self->sh, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
  FEN_CHECK(ret, initImageRing( &self->imgs, self->buffering_num + 1, self->sw, self->sh ), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->angles_diff, kHistoryNum, zero ), L_EXIT);
  self->zoom_ratio_sz_start = 1.0;
L_EXIT:
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_MSMotionDetector_Gyroscope_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 mode,
                                                       fen_Int32 options, fen_Int32 accuracy) {
  fen_Result ret = FEN_OK;
  fen_Int32 s = 1;
  fen_Int64 total = fen_MSSensorManager_getBufferSize();
  if (!accuracyValid(accuracy) || width < 1 || height < 1) return -1;
  FEN_CHECK(ret, shrinkRatioFor( &s, width, height, kShrinkDivisor[accuracy] ), L_ERROR);
  if (!((mode >= 1 && mode <= 3) || (options & FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM))) {
    total += kRingBytesPlain;
  } else {
    const fen_Int32 sw = width / s, sh = height / s;
    const fen_Int32 shrink = fen_MvecDetectMulti2_Shrink_getBufferSize(width, height, s);
    const fen_Int32 detector = fen_MvecDetectMulti2_getBufferSize(sw, sh, FEN_MS_MOTION_DETECTOR_REF_NUM, 1,
                                                                  FEN_MS_MOTION_DETECTOR_FEAT_PNTS_NUM);
    const fen_Int32 image = fen_Image_getSize(sw, sh, FEN_IMAGE_FORMAT_UINT8, 0);
    if (shrink < 0 || detector < 0 || image <= 0) return -1;
    total += kRingBytesRefined + shrink;
    if (mode == 3) {
      const fen_Int32 shift = fen_MSShiftDetector_getBufferSize(sw, sh);
      if (shift <= 0) return -1;
      total += shift;
    } else if (mode == 1 || mode == 2) {
      total += detector;
    }
    if (options & FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM) total += detector;
    total += fen_Renderer2_Params_getBufferSize() + 6 * (fen_Int64)image + kImageSideBytes;
  }
  return total > 0x7FFFFFFF ? -1 : (fen_Int32)total;
L_ERROR:
  return -1;
}

fen_Result fen_construct_MSMotionDetector_Gyroscope(fen_MSMotionDetector_Gyroscope *self, fen_Env *env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MSMotionDetector_Gyroscope{};
  self->p_env = env;
  self->lens0.pre_zoom_ratio = 1.0;
  self->lens0.zoom_ratio_lens = 1.0;
  self->mvec_res = identityMvec();
  self->zoom_ratio_sz_start = 1.0;
  self->frame_count = -1;
  fen_ring::construct(&self->imgs, env);
  fen_ring::construct(&self->timestamps, env);
  fen_ring::construct(&self->lenses, env);
  fen_ring::construct(&self->angles_diff, env);
  fen_ring::construct(&self->mvecs_rs, env);
  fen_ring::construct(&self->sg_counter.a_is_activated, env);
  fen_ring::construct(&self->sg_counter_sz.a_is_activated, env);
  fen_ring::construct(&self->a_is_smooth_zoom_activated, env);
  FEN_CHECK(ret, fen_construct_MSSensorManager( &self->sensor_manager, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Renderer2( &self->renderer, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Renderer2_Params( &self->renderer_params, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2( &self->mvec_detect, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2( &self->mvec_detect_sz, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MvecDetectMulti2_Shrink( &self->shrink, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_MSShiftDetector( &self->shift_detector, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Image( &self->img_dist_free, env ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MSMotionDetector_Gyroscope(fen_MSMotionDetector_Gyroscope *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  ret |= releaseImageRing(&self->imgs);
  ret |= fen_destruct_MSSensorManager(&self->sensor_manager);
  ret |= fen_destruct_Renderer2(&self->renderer);
  ret |= fen_destruct_Renderer2_Params(&self->renderer_params);
  ret |= fen_destruct_MvecDetectMulti2(&self->mvec_detect);
  ret |= fen_destruct_MvecDetectMulti2(&self->mvec_detect_sz);
  ret |= fen_destruct_MvecDetectMulti2_Shrink(&self->shrink);
  ret |= fen_destruct_MSShiftDetector(&self->shift_detector);
  ret |= fen_destruct_Image(&self->img_dist_free);
  ret |= fen_ring::release(&self->timestamps);
  ret |= fen_ring::release(&self->lenses);
  ret |= fen_ring::release(&self->angles_diff);
  ret |= fen_ring::release(&self->mvecs_rs);
  ret |= fen_ring::release(&self->sg_counter.a_is_activated);
  ret |= fen_ring::release(&self->sg_counter_sz.a_is_activated);
  ret |= fen_ring::release(&self->a_is_smooth_zoom_activated);
  self->frame_count = -1;
  return ret;
}

// ---- Settings ------------------------------------------------------------

fen_Result fen_MSMotionDetector_Gyroscope_setPel(fen_MSMotionDetector_Gyroscope *self, fen_Pel *pel) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->p_pel = pel;
  FEN_CHECK(ret, fen_MSSensorManager_setPel( &self->sensor_manager, pel ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setPel( &self->mvec_detect, pel ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_setPel( &self->mvec_detect_sz, pel ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_setPel( &self->shrink, pel ), L_EXIT);
  FEN_CHECK(ret, fen_MSShiftDetector_setPel( &self->shift_detector, pel ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_Gyroscope_setSoftgyroActivated(fen_MSMotionDetector_Gyroscope *self, fen_Int32 flag) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->mode != 0) self->sg_counter.is_activated = flag;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_setSoftgyroForSmoothZoomActivated(fen_MSMotionDetector_Gyroscope *self,
                                                                            fen_Int32 flag) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->options & FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM) self->sg_counter_sz.is_activated = flag;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_setSmoothZoomActivated(fen_MSMotionDetector_Gyroscope *self,
                                                                 fen_Int32 flag) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if ((self->options & FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM) && self->a_is_smooth_zoom_activated.p_data)
    *fen_ring::at(&self->a_is_smooth_zoom_activated, 0) = flag;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_setRollingShutterSkew(fen_MSMotionDetector_Gyroscope *self, fen_Int64 skew) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->lens0.rs_skew = skew;
  return fen_MSSensorManager_setRollingShutterSkew(&self->sensor_manager, skew);
}

#define FEN_MS_GYRO_FORWARD_(name, type)                                                  \
  fen_Result fen_MSMotionDetector_Gyroscope_##name(fen_MSMotionDetector_Gyroscope *self, type v) { \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                                        \
    return fen_MSSensorManager_##name(&self->sensor_manager, v);                          \
  }
FEN_MS_GYRO_FORWARD_(setFocalLength, double)
FEN_MS_GYRO_FORWARD_(setExposureTime, fen_Int64)
FEN_MS_GYRO_FORWARD_(setOisMode, fen_Int32)
FEN_MS_GYRO_FORWARD_(setImageTimestampOffset, fen_Int64)
FEN_MS_GYRO_FORWARD_(setGyroscopeTimestampOffset, fen_Int64)
FEN_MS_GYRO_FORWARD_(setAccelerometerTimestampOffset, fen_Int64)
FEN_MS_GYRO_FORWARD_(setHallSensorTimestampOffset, fen_Int64)
FEN_MS_GYRO_FORWARD_(setFrameRate, double)
#undef FEN_MS_GYRO_FORWARD_

fen_Result fen_MSMotionDetector_Gyroscope_setPreZoomRatio(fen_MSMotionDetector_Gyroscope *self, double z) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->lens0.pre_zoom_ratio = z;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_setLensZoomRatio(fen_MSMotionDetector_Gyroscope *self, double z) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->lens0.zoom_ratio_lens = z;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_setLensFunctions(fen_MSMotionDetector_Gyroscope *self,
                                                           void *p_correct_coord,
                                                           fen_MSMotionDetector_LensFunction p_func_correct,
                                                           void *p_distort_coord,
                                                           fen_MSMotionDetector_LensFunction p_func_distort) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->lens0.p_correct_coord = p_correct_coord;
  self->lens0.p_func_correct_coord = p_func_correct;
  self->lens0.p_distort_coord = p_distort_coord;
  self->lens0.p_func_distort_coord = p_func_distort;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_setSensorDataBufferingNum(fen_MSMotionDetector_Gyroscope *self,
                                                                    fen_Int32 num) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(num >= 0 && num <= kMaxBufferingNum, FEN_ERROR_PARAM);
  self->buffering_num = num;
  return FEN_OK;
}

// ---- Initialisation and frames -------------------------------------------

fen_Result fen_MSMotionDetector_Gyroscope_init(fen_MSMotionDetector_Gyroscope *self, fen_Int32 width,
                                               fen_Int32 height, fen_Int32 mode, fen_Int32 options,
                                               fen_Int32 accuracy) {
  fen_Result ret = FEN_OK;
  const fen_Int64 zero64 = 0;
  const fen_Int32 zero32 = 0;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(mode >= 0 && mode <= 3, FEN_ERROR_STATE);
  FEN_REQUIRE(accuracyValid(accuracy) && width >= 1 && height >= 1, FEN_ERROR_PARAM);
  self->frame_count = -1;
  self->width = width;
  self->height = height;
  self->mode = mode;
  self->options = options;
  self->accuracy = accuracy;
  FEN_CHECK(ret, fen_MSSensorManager_init( &self->sensor_manager, width, height ), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->timestamps, self->buffering_num + 1, zero64 ), L_EXIT);
  if (refines(self)) FEN_CHECK(ret, initImageSide( self ), L_EXIT);
  self->sg_counter.is_activated = mode != 0;
  self->sg_counter_sz.is_activated = 0;
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->sg_counter.a_is_activated, self->buffering_num + 2, self->sg_counter.is_activated ), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->sg_counter_sz.a_is_activated, self->buffering_num + 2, zero32 ), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->a_is_smooth_zoom_activated, self->buffering_num + 2, zero32 ), L_EXIT);
  if (self->buffering_num > kMaxBufferingForRings) {
    fen_eprintf("Increase MAX_DELAY!\n");
    ret = FEN_ERROR_PARAM;
    goto L_EXIT;
  }
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->lenses, kHistoryNum, self->lens0 ), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy( &self->mvecs_rs, kHistoryNum, identityMvec() ), L_EXIT);
  self->sg_counter.count = 2;
  self->sg_counter_sz.count = 2;
  self->mvec_res = identityMvec();
  self->frame_count = 0;
L_EXIT:
  return ret;
}

#define FEN_MS_GYRO_SAMPLE_(name)                                                                     \
  fen_Result fen_MSMotionDetector_Gyroscope_##name(fen_MSMotionDetector_Gyroscope *self, fen_Int64 t, double x, \
                                                   double y, double z) {                              \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                                                    \
    return fen_MSSensorManager_##name(&self->sensor_manager, t, x, y, z);                             \
  }
FEN_MS_GYRO_SAMPLE_(addGyroscopeData)
FEN_MS_GYRO_SAMPLE_(addAccelerometerData)
#undef FEN_MS_GYRO_SAMPLE_

fen_Result fen_MSMotionDetector_Gyroscope_addHallSensorData(fen_MSMotionDetector_Gyroscope *self, fen_Int64 t,
                                                            double x, double y) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_MSSensorManager_addHallSensorData(&self->sensor_manager, t, x, y);
}

fen_Result fen_MSMotionDetector_Gyroscope_process(fen_MSMotionDetector_Gyroscope *self, const fen_Image *frame,
                                                  fen_Int64 timestamp) {
  fen_Result ret = FEN_OK;
  fen_Int32 act = 0, act_sz = 0;
  // Only the image refinement reads the frame: without it the time alone
  // advances the estimate.
  FEN_REQUIRE(self != nullptr && (frame != nullptr || !refines(self)), FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  {
    const fen_Int32 bn = self->buffering_num;
    fen_ring::advance(&self->timestamps);
    *fen_ring::at(&self->timestamps, 0) = timestamp;
    fen_ring::advance(&self->lenses);
    *fen_ring::at(&self->lenses, 0) = self->lens0;
    // A frame without a residual of its own moves nothing.
    fen_ring::advance(&self->mvecs_rs);
    *fen_ring::at(&self->mvecs_rs, 0) = identityMvec();
    pushActivation(&self->sg_counter, bn, &act);
    pushActivation(&self->sg_counter_sz, bn, &act_sz);
    if (refines(self)) {
      fen_ring::advance(&self->imgs);
      if (self->sg_counter.is_activated || self->sg_counter_sz.is_activated) {
        FEN_CHECK_COND(ret, frame->width == self->width && frame->height == self->height, FEN_ERROR_PARAM, L_EXIT);
        FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_shrink( &self->shrink, fen_ring::at(&self->imgs, 0), frame ), L_EXIT);
      }
    }
    if (*fen_ring::at(&self->a_is_smooth_zoom_activated, -bn) && self->sg_counter_sz.count < 2) return FEN_ERROR_STATE;
    if (self->frame_count >= bn) {
      FEN_CHECK(ret, fen_MSSensorManager_setRollingShutterSkew( &self->sensor_manager, fen_ring::at(&self->lenses, -bn)->rs_skew ), L_EXIT);
      FEN_CHECK(ret, fen_MSSensorManager_process( &self->sensor_manager, *fen_ring::at(&self->timestamps, -bn) ), L_EXIT);
      FEN_CHECK(ret, fen_MSSensorManager_getRotation( &self->sensor_manager, &self->mvec_res ), L_EXIT);
      if (act || act_sz) {
        FEN_CHECK(ret, add_img_to_softgyro( self ), L_EXIT);
        FEN_CHECK(ret, calc_softgyro_result( self ), L_EXIT);
      }
    }
    fen_ring::advance(&self->a_is_smooth_zoom_activated);
    *fen_ring::at(&self->a_is_smooth_zoom_activated, 0) = 0;
    if (act) self->sg_counter.count++;
    if (act_sz) self->sg_counter_sz.count++;
    self->frame_count++;
  }
L_EXIT:
  return ret;
}

// ---- Queries -------------------------------------------------------------

fen_Result fen_MSMotionDetector_Gyroscope_getRotation(fen_MSMotionDetector_Gyroscope *self, fen_Mvec8Real *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  *p_out = self->mvec_res;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_getRotationQuaternion(fen_MSMotionDetector_Gyroscope *self, double *p_x,
                                                                double *p_y, double *p_z, double *p_w) {
  FEN_REQUIRE(self != nullptr && p_x != nullptr && p_y != nullptr && p_z != nullptr && p_w != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  const fen_MSQuaternion q = convertMvecToQuat(self->mvec_res, self->sensor_manager.f_len);
  *p_x = q.x, *p_y = q.y, *p_z = q.z, *p_w = q.w;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_Gyroscope_getRotationAngle(fen_MSMotionDetector_Gyroscope *self, double *p_x,
                                                           double *p_y, double *p_z) {
  FEN_REQUIRE(self != nullptr && p_x != nullptr && p_y != nullptr && p_z != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  double v[3];
  quatToRotationVector(convertMvecToQuat(self->mvec_res, self->sensor_manager.f_len), v);
  *p_x = v[0], *p_y = v[1], *p_z = v[2];
  return FEN_OK;
}

#define FEN_MS_GYRO_QUERY_(name, type)                                                      \
  fen_Result fen_MSMotionDetector_Gyroscope_##name(fen_MSMotionDetector_Gyroscope *self, type p_out) { \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                                          \
    return fen_MSSensorManager_##name(&self->sensor_manager, p_out);                        \
  }
FEN_MS_GYRO_QUERY_(getReferenceVector, double *)
FEN_MS_GYRO_QUERY_(getMvec8RealForOISCancelation, fen_Mvec8Real *)
FEN_MS_GYRO_QUERY_(getFailureCode, fen_Int32 *)
FEN_MS_GYRO_QUERY_(isGyroscopeDataAvailable, fen_Int32 *)
FEN_MS_GYRO_QUERY_(isAccelerometerDataAvailable, fen_Int32 *)
FEN_MS_GYRO_QUERY_(isHallSensorDataAvailable, fen_Int32 *)
#undef FEN_MS_GYRO_QUERY_

fen_Result fen_MSMotionDetector_Gyroscope_calcMotionFromCenter(fen_MSMotionDetector_Gyroscope *self, fen_Int64 dt,
                                                               fen_Int32 delay_num, fen_Mvec8Real *p_out,
                                                               double *p_shift_x, double *p_shift_y) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(ready(self), FEN_ERROR_STATE);
  FEN_REQUIRE(delay_num >= self->buffering_num && delay_num <= FEN_MS_MOTION_DETECTOR_MAX_DELAY, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MSSensorManager_setRollingShutterSkew( &self->sensor_manager, fen_ring::at(&self->lenses, -delay_num)->rs_skew ), L_EXIT);
  FEN_CHECK(ret, motionAt( self, dt, delay_num, p_out, p_shift_x, p_shift_y ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_Gyroscope_removeRollingShutterDistortion(fen_MSMotionDetector_Gyroscope *self,
                                                                         fen_Renderer2_Params *p_grid,
                                                                         fen_Int32 delay_num) {
  return runGridOperation(self, p_grid, delay_num, fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion,
                          true);
}

fen_Result fen_MSMotionDetector_Gyroscope_fabricateRollingShutterDistortion(fen_MSMotionDetector_Gyroscope *self,
                                                                            fen_Renderer2_Params *p_grid,
                                                                            fen_Int32 delay_num) {
  return runGridOperation(self, p_grid, delay_num,
                          fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion, false);
}

}  // extern "C"

// The shrunk form, used while drawing the distortion-free frame.
fen_Result fen_ms_gyro::calcMotionFromCenter_shrink(Self *self, fen_Int64 dt, fen_Int32 delay_num, fen_Mvec8Real *p_out,
                                                    double *p_shift_x, double *p_shift_y) {
  fen_Result ret = FEN_OK;
  double sx = 0.0, sy = 0.0;
  const double r = self->shrink_ratio;
  FEN_CHECK_COND(ret, delay_num <= FEN_MS_MOTION_DETECTOR_MAX_DELAY, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK(ret, fen_MSSensorManager_calcMotionFromCenter( &self->sensor_manager, dt, delay_num - self->buffering_num, p_out, &sx, &sy ), L_EXIT);
  toShrunk(p_out, r);
  if (p_shift_x != nullptr && p_shift_y != nullptr) {
    *p_shift_x = sx / r;
    *p_shift_y = sy / r;
  }
L_EXIT:
  return ret;
}
