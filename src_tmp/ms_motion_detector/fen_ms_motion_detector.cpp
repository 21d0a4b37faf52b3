// The motion detector facade: settings kept before init, the back end of the
// mode, the replay, and forwarding.
#include "ms_motion_detector/fen_ms_motion_detector.h"

#include "core/fen_check.h"
#include "ms_motion_detector/fen_ms_motion_detector_internal.h"

namespace {

typedef fen_MSMotionDetector Self;

bool isGyroscope(const Self *self) { return self->mode >= 0 && self->mode <= 3; }
bool isSoftgyro(const Self *self) { return self->mode == FEN_MS_MOTION_DETECTOR_MODE_SOFTGYRO; }

fen_Result destructBackEnd(Self *self) {
  fen_Result ret = FEN_OK;
  if (!self->initialized) return FEN_OK;
  if (isGyroscope(self)) {
    FEN_CHECK(ret, fen_destruct_MSMotionDetector_Gyroscope( &self->detector.gyroscope ), L_EXIT);
  } else if (isSoftgyro(self)) {
    FEN_CHECK(ret, fen_destruct_MSMotionDetector_Softgyro( &self->detector.softgyro ), L_EXIT);
  } else {
    ret = FEN_ERROR_STATE;
    goto L_EXIT;
  }
  self->initialized = 0;
L_EXIT:
  return ret;
}

// The buffering count the back end is given: the soft gyro needs one frame
// at least, and 0 is the count of a caller who set none.
fen_Int32 replayedBufferingNum(const Self *self) {
  return isSoftgyro(self) && self->buffering_num == 0 ? 1 : self->buffering_num;
}

}  // namespace

// Calls the back end of the mode: modes 0 to 3 the gyroscope's operation,
// mode 4 the soft gyro's (or `softgyro_else` when it has none).
#define FEN_MSMD_REQUIRE_INIT_()                 \
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM); \
  FEN_REQUIRE(self->initialized, FEN_ERROR_STATE)
#define FEN_MSMD_GYRO_(name, ...) \
  FEN_CHECK(ret, fen_MSMotionDetector_Gyroscope_##name( &self->detector.gyroscope, __VA_ARGS__ ), L_EXIT)
#define FEN_MSMD_SOFT_(name, ...) \
  FEN_CHECK(ret, fen_MSMotionDetector_Softgyro_##name( &self->detector.softgyro, __VA_ARGS__ ), L_EXIT)
#define FEN_MSMD_BOTH_(name, ...)   \
  if (isGyroscope(self)) {          \
    FEN_MSMD_GYRO_(name, __VA_ARGS__); \
  } else {                          \
    FEN_MSMD_SOFT_(name, __VA_ARGS__); \
  }

extern "C" {

fen_Int32 fen_MSMotionDetector_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 mode, fen_Int32 options,
                                             fen_Int32 accuracy) {
  if (mode >= 0 && mode <= 3) return fen_MSMotionDetector_Gyroscope_getBufferSize(width, height, mode, options, accuracy);
  if (mode == FEN_MS_MOTION_DETECTOR_MODE_SOFTGYRO)
    return fen_MSMotionDetector_Softgyro_getBufferSize(width, height, mode, options, accuracy);
  return -1;
}

fen_Result fen_construct_MSMotionDetector(fen_MSMotionDetector *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MSMotionDetector{};
  self->p_env = env;
  self->pre_zoom_ratio = 1.0;
  self->lens_zoom_ratio = 1.0;
  return FEN_OK;
}

fen_Result fen_destruct_MSMotionDetector(fen_MSMotionDetector *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return destructBackEnd(self);
}

// ---- Settings ------------------------------------------------------------

// Stored, and after init forwarded to either back end.
#define FEN_MSMD_SETTING_BOTH_(name, type, field)                                 \
  fen_Result fen_MSMotionDetector_##name(fen_MSMotionDetector *self, type v) {    \
    fen_Result ret = FEN_OK;                                                      \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                                \
    self->field = v;                                                              \
    if (!self->initialized) return FEN_OK;                                        \
    FEN_MSMD_BOTH_(name, v);                                                      \
  L_EXIT:                                                                         \
    return ret;                                                                   \
  }
FEN_MSMD_SETTING_BOTH_(setPel, fen_Pel *, p_pel)
FEN_MSMD_SETTING_BOTH_(setFocalLength, double, f_len)
FEN_MSMD_SETTING_BOTH_(setRollingShutterSkew, fen_Int64, rs_skew)
FEN_MSMD_SETTING_BOTH_(setFrameRate, double, frame_rate)
FEN_MSMD_SETTING_BOTH_(setSensorDataBufferingNum, fen_Int32, buffering_num)
#undef FEN_MSMD_SETTING_BOTH_

fen_Result fen_MSMotionDetector_setLensFunctions(fen_MSMotionDetector *self, void *p_correct_coord,
                                                 fen_MSMotionDetector_LensFunction p_func_correct,
                                                 void *p_distort_coord,
                                                 fen_MSMotionDetector_LensFunction p_func_distort) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->p_correct_coord = p_correct_coord;
  self->p_func_correct_coord = p_func_correct;
  self->p_distort_coord = p_distort_coord;
  self->p_func_distort_coord = p_func_distort;
  if (!self->initialized) return FEN_OK;
  FEN_MSMD_BOTH_(setLensFunctions, p_correct_coord, p_func_correct, p_distort_coord, p_func_distort);
L_EXIT:
  return ret;
}

// Stored, and after init forwarded to the gyroscope back end only.
#define FEN_MSMD_SETTING_GYRO_(name, type, field)                                 \
  fen_Result fen_MSMotionDetector_##name(fen_MSMotionDetector *self, type v) {    \
    fen_Result ret = FEN_OK;                                                      \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                                \
    self->field = v;                                                              \
    if (!self->initialized || !isGyroscope(self)) return FEN_OK;                  \
    FEN_MSMD_GYRO_(name, v);                                                      \
  L_EXIT:                                                                         \
    return ret;                                                                   \
  }
FEN_MSMD_SETTING_GYRO_(setExposureTime, fen_Int64, exposure_time)
FEN_MSMD_SETTING_GYRO_(setOisMode, fen_Int32, ois_mode)
FEN_MSMD_SETTING_GYRO_(setImageTimestampOffset, fen_Int64, offset_image)
FEN_MSMD_SETTING_GYRO_(setGyroscopeTimestampOffset, fen_Int64, offset_gyroscope)
FEN_MSMD_SETTING_GYRO_(setAccelerometerTimestampOffset, fen_Int64, offset_accelerometer)
FEN_MSMD_SETTING_GYRO_(setHallSensorTimestampOffset, fen_Int64, offset_hall_sensor)
FEN_MSMD_SETTING_GYRO_(setPreZoomRatio, double, pre_zoom_ratio)
FEN_MSMD_SETTING_GYRO_(setLensZoomRatio, double, lens_zoom_ratio)
#undef FEN_MSMD_SETTING_GYRO_

// Activations: not stored; after init forwarded to the gyroscope back end.
#define FEN_MSMD_ACTIVATION_(name)                                                      \
  fen_Result fen_MSMotionDetector_##name(fen_MSMotionDetector *self, fen_Int32 flag) {  \
    fen_Result ret = FEN_OK;                                                            \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                                      \
    if (!self->initialized || !isGyroscope(self)) return FEN_OK;                        \
    FEN_MSMD_GYRO_(name, flag);                                                         \
  L_EXIT:                                                                               \
    return ret;                                                                         \
  }
FEN_MSMD_ACTIVATION_(setSoftgyroActivated)
FEN_MSMD_ACTIVATION_(setSoftgyroForSmoothZoomActivated)
FEN_MSMD_ACTIVATION_(setSmoothZoomActivated)
#undef FEN_MSMD_ACTIVATION_

fen_Result fen_MSMotionDetector_setFeatPntRect(fen_MSMotionDetector *self, const fen_RectInt32 *p_rect) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_rect != nullptr, FEN_ERROR_PARAM);
  self->feat_pnt_rect = *p_rect;
  if (!self->initialized) return FEN_OK;
  if (self->mode >= 1 && self->mode <= 3) {
    fen_MSMotionDetector_Gyroscope *g = &self->detector.gyroscope;
    const fen_Int32 r = g->shrink_ratio;
    const fen_RectInt32 rect = {p_rect->left / r, p_rect->top / r, (p_rect->right + r - 1) / r,
                                (p_rect->bottom + r - 1) / r};
    if (self->mode == 3) {
      FEN_CHECK(ret, fen_MSShiftDetector_setFeatPntRect( &g->shift_detector, &rect ), L_EXIT);
    } else {
      FEN_CHECK(ret, fen_MvecDetectMulti2_setFeatPntRect( &g->mvec_detect, &rect ), L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

// ---- Initialisation ------------------------------------------------------

fen_Result fen_MSMotionDetector_init_1(fen_MSMotionDetector *self, fen_Int32 width, fen_Int32 height, fen_Int32 mode,
                                       fen_Int32 options, fen_Int32 accuracy) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, destructBackEnd( self ), L_EXIT);
  self->width = width;
  self->height = height;
  self->mode = mode;
  self->options = options;
  self->accuracy = accuracy;
  if (isGyroscope(self)) {
    FEN_CHECK(ret, fen_construct_MSMotionDetector_Gyroscope( &self->detector.gyroscope, self->p_env ), L_EXIT);
  } else if (isSoftgyro(self)) {
    FEN_CHECK(ret, fen_construct_MSMotionDetector_Softgyro( &self->detector.softgyro, self->p_env ), L_EXIT);
  } else {
    FEN_CHECK_COND(ret, isGyroscope(self) || isSoftgyro(self), FEN_ERROR_STATE, L_EXIT);
  }
  self->initialized = 1;
  FEN_CHECK(ret, fen_MSMotionDetector_setPel( self, self->p_pel ), L_EXIT);
  if (self->f_len != 0.0) FEN_CHECK(ret, fen_MSMotionDetector_setFocalLength( self, self->f_len ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setRollingShutterSkew( self, self->rs_skew ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setExposureTime( self, self->exposure_time ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setOisMode( self, self->ois_mode ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setImageTimestampOffset( self, self->offset_image ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setGyroscopeTimestampOffset( self, self->offset_gyroscope ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setAccelerometerTimestampOffset( self, self->offset_accelerometer ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setHallSensorTimestampOffset( self, self->offset_hall_sensor ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setPreZoomRatio( self, self->pre_zoom_ratio ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setLensZoomRatio( self, self->lens_zoom_ratio ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setFrameRate( self, self->frame_rate ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setSensorDataBufferingNum( self, replayedBufferingNum(self) ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_setLensFunctions( self, self->p_correct_coord, self->p_func_correct_coord, self->p_distort_coord, self->p_func_distort_coord ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_init_2(fen_MSMotionDetector *self) {
  fen_Result ret = FEN_OK;
  const fen_RectInt32 *r = self != nullptr ? &self->feat_pnt_rect : nullptr;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(init, self->width, self->height, self->mode, self->options, self->accuracy);
  if (r->left < r->right && r->top < r->bottom) {
    const fen_RectInt32 rect = *r;
    FEN_CHECK(ret, fen_MSMotionDetector_setFeatPntRect( self, &rect ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_init(fen_MSMotionDetector *self, fen_Int32 width, fen_Int32 height, fen_Int32 mode,
                                     fen_Int32 options, fen_Int32 accuracy) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_MSMotionDetector_init_1( self, width, height, mode, options, accuracy ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_init_2( self ), L_EXIT);
L_EXIT:
  return ret;
}

// ---- Frames and samples --------------------------------------------------

// Samples: forwarded to the gyroscope back end, dropped in mode 4.
#define FEN_MSMD_SAMPLE_(name)                                                                               \
  fen_Result fen_MSMotionDetector_##name(fen_MSMotionDetector *self, fen_Int64 t, double x, double y, double z) { \
    fen_Result ret = FEN_OK;                                                                                 \
    FEN_MSMD_REQUIRE_INIT_();                                                                                \
    if (isGyroscope(self)) FEN_MSMD_GYRO_(name, t, x, y, z);                                                 \
  L_EXIT:                                                                                                    \
    return ret;                                                                                              \
  }
FEN_MSMD_SAMPLE_(addGyroscopeData)
FEN_MSMD_SAMPLE_(addAccelerometerData)
#undef FEN_MSMD_SAMPLE_

fen_Result fen_MSMotionDetector_addHallSensorData(fen_MSMotionDetector *self, fen_Int64 t, double x, double y) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  if (isGyroscope(self)) FEN_MSMD_GYRO_(addHallSensorData, t, x, y);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_process(fen_MSMotionDetector *self, const fen_Image *frame, fen_Int64 timestamp) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(process, frame, timestamp);
L_EXIT:
  return ret;
}

// ---- Queries -------------------------------------------------------------

fen_Result fen_MSMotionDetector_getRotation(fen_MSMotionDetector *self, fen_Mvec8Real *p_out) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(getRotation, p_out);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_getRotationAngle(fen_MSMotionDetector *self, double *p_x, double *p_y, double *p_z) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(getRotationAngle, p_x, p_y, p_z);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_getRotationQuaternion(fen_MSMotionDetector *self, double *p_x, double *p_y,
                                                      double *p_z, double *p_w) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(getRotationQuaternion, p_x, p_y, p_z, p_w);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_getReferenceVector(fen_MSMotionDetector *self, double out[3]) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(getReferenceVector, out);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_getFailureCode(fen_MSMotionDetector *self, fen_Int32 *p_out) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(getFailureCode, p_out);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_getMvec8RealForOISCancelation(fen_MSMotionDetector *self, fen_Mvec8Real *p_out) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_REQUIRE(p_out != nullptr, FEN_ERROR_PARAM);
  if (isGyroscope(self)) {
    FEN_MSMD_GYRO_(getMvec8RealForOISCancelation, p_out);
  } else {
    *p_out = fen_ms::identityMvec();
  }
L_EXIT:
  return ret;
}

#define FEN_MSMD_AVAILABLE_(name)                                                          \
  fen_Result fen_MSMotionDetector_##name(fen_MSMotionDetector *self, fen_Int32 *p_out) {   \
    fen_Result ret = FEN_OK;                                                               \
    FEN_MSMD_REQUIRE_INIT_();                                                              \
    FEN_REQUIRE(p_out != nullptr, FEN_ERROR_PARAM);                                        \
    if (isGyroscope(self)) {                                                               \
      FEN_MSMD_GYRO_(name, p_out);                                                         \
    } else {                                                                               \
      *p_out = 0;                                                                          \
    }                                                                                      \
  L_EXIT:                                                                                  \
    return ret;                                                                            \
  }
FEN_MSMD_AVAILABLE_(isGyroscopeDataAvailable)
FEN_MSMD_AVAILABLE_(isAccelerometerDataAvailable)
FEN_MSMD_AVAILABLE_(isHallSensorDataAvailable)
#undef FEN_MSMD_AVAILABLE_

fen_Result fen_MSMotionDetector_getDistortionFreeImage(fen_MSMotionDetector *self, fen_Image **pp_image,
                                                       fen_Int32 *p_width, fen_Int32 *p_height) {
  FEN_MSMD_REQUIRE_INIT_();
  if (!isGyroscope(self)) return FEN_ERROR_UNSUPPORTED;
  if (pp_image != nullptr) *pp_image = &self->detector.gyroscope.img_dist_free;
  if (p_width != nullptr) *p_width = self->detector.gyroscope.sw;
  if (p_height != nullptr) *p_height = self->detector.gyroscope.sh;
  return FEN_OK;
}

fen_Result fen_MSMotionDetector_calcMotionFromCenter(fen_MSMotionDetector *self, fen_Int64 dt, fen_Int32 delay_num,
                                                     fen_Mvec8Real *p_out, double *p_shift_x, double *p_shift_y) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(calcMotionFromCenter, dt, delay_num, p_out, p_shift_x, p_shift_y);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_removeRollingShutterDistortion(fen_MSMotionDetector *self, fen_Renderer2_Params *p_grid,
                                                               fen_Int32 delay_num) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(removeRollingShutterDistortion, p_grid, delay_num);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_fabricateRollingShutterDistortion(fen_MSMotionDetector *self,
                                                                  fen_Renderer2_Params *p_grid, fen_Int32 delay_num) {
  fen_Result ret = FEN_OK;
  FEN_MSMD_REQUIRE_INIT_();
  FEN_MSMD_BOTH_(fabricateRollingShutterDistortion, p_grid, delay_num);
L_EXIT:
  return ret;
}

fen_Result fen_MSMotionDetector_confineParams(fen_MSMotionDetector *self, fen_Renderer2_Params *p_grid) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  const fen_RectInt32 rect = {0, 0, self->width, self->height};
  return fen_MSSensorManager_Renderer2_Params_adjustToBoundary(p_grid, &rect);
}

}  // extern "C"
