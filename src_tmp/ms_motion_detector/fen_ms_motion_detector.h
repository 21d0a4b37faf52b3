// fen_MSMotionDetector: the motion-estimation object of the video
// stabiliser. It hides two back ends behind one interface: the gyroscope
// back end for modes 0 to 3 and the soft-gyro back end (images alone) for
// mode 4. The back end is chosen at init, so the facade keeps a copy of
// every setting and replays it into the new back end during init; after
// init every call is stored where it is a setting and forwarded to the back
// end of the mode.
//
// Replay order: setPel, setFocalLength (skipped while no focal length was
// given), setRollingShutterSkew, setExposureTime, setOisMode, the four
// timestamp offsets (image, gyroscope, accelerometer, Hall), setPreZoomRatio,
// setLensZoomRatio, setFrameRate, setSensorDataBufferingNum (in mode 4 the
// default 0 is given as 1, the soft gyro's least), setLensFunctions. The
// activation setters are not replayed.
//
// Results: back-end errors are returned after a diagnostic naming the
// forwarded call; FEN_ERROR_PARAM for NULL pointers; FEN_ERROR_STATE for
// mode-dependent calls before a successful init.
#pragma once

#include "ms_motion_detector/fen_ms_motion_detector_gyroscope.h"
#include "ms_motion_detector/fen_ms_motion_detector_softgyro.h"

FEN_EXTERN_C_BEGIN

#define FEN_MS_MOTION_DETECTOR_MODE_SOFTGYRO 4

typedef struct fen_MSMotionDetector {
  union {
    fen_MSMotionDetector_Gyroscope gyroscope;  // modes 0 to 3
    fen_MSMotionDetector_Softgyro softgyro;    // mode 4
  } detector;
  fen_Env *p_env;
  fen_Pel *p_pel;
  double f_len;
  fen_Int64 rs_skew;
  fen_Int64 exposure_time;
  fen_Int32 ois_mode;
  fen_Int64 offset_image, offset_gyroscope, offset_accelerometer, offset_hall_sensor;
  double pre_zoom_ratio;   // 1.0 after construction
  double lens_zoom_ratio;  // 1.0 after construction
  double frame_rate;
  fen_Int32 buffering_num;
  fen_RectInt32 feat_pnt_rect;  // full-resolution pixels
  void *p_correct_coord;
  fen_MSMotionDetector_LensFunction p_func_correct_coord;
  void *p_distort_coord;
  fen_MSMotionDetector_LensFunction p_func_distort_coord;
  fen_Int32 width, height, mode, options, accuracy;
  fen_Int32 initialized;  // 1 while a back end is constructed
} fen_MSMotionDetector;

// The back end's arena bytes: modes 0 to 3 the gyroscope back end's, 4 the
// soft gyro's; 0xFFFFFFFF (-1) for other modes and what the back end refuses.
FEN_API fen_Int32 fen_MSMotionDetector_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 mode,
                                                     fen_Int32 options, fen_Int32 accuracy);

// Zeroes the object, binds env, both zoom ratios 1.0. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MSMotionDetector(fen_MSMotionDetector *self, fen_Env *env);
// Destructs the back end, if one was constructed. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_MSMotionDetector(fen_MSMotionDetector *self);

// Settings: stored (FEN_OK) before init; after init stored and forwarded to
// either back end (its result).
FEN_API fen_Result fen_MSMotionDetector_setPel(fen_MSMotionDetector *self, fen_Pel *pel);
FEN_API fen_Result fen_MSMotionDetector_setFocalLength(fen_MSMotionDetector *self, double f_len);
FEN_API fen_Result fen_MSMotionDetector_setRollingShutterSkew(fen_MSMotionDetector *self, fen_Int64 skew);
FEN_API fen_Result fen_MSMotionDetector_setFrameRate(fen_MSMotionDetector *self, double fps);
FEN_API fen_Result fen_MSMotionDetector_setSensorDataBufferingNum(fen_MSMotionDetector *self, fen_Int32 num);
FEN_API fen_Result fen_MSMotionDetector_setLensFunctions(fen_MSMotionDetector *self, void *p_correct_coord,
                                                         fen_MSMotionDetector_LensFunction p_func_correct,
                                                         void *p_distort_coord,
                                                         fen_MSMotionDetector_LensFunction p_func_distort);
// Stored before init; after init stored and forwarded in modes 0 to 3
// (mode 4: FEN_OK).
FEN_API fen_Result fen_MSMotionDetector_setExposureTime(fen_MSMotionDetector *self, fen_Int64 t);
FEN_API fen_Result fen_MSMotionDetector_setOisMode(fen_MSMotionDetector *self, fen_Int32 mode);
FEN_API fen_Result fen_MSMotionDetector_setImageTimestampOffset(fen_MSMotionDetector *self, fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_setGyroscopeTimestampOffset(fen_MSMotionDetector *self, fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_setAccelerometerTimestampOffset(fen_MSMotionDetector *self, fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_setHallSensorTimestampOffset(fen_MSMotionDetector *self, fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_setPreZoomRatio(fen_MSMotionDetector *self, double z);
FEN_API fen_Result fen_MSMotionDetector_setLensZoomRatio(fen_MSMotionDetector *self, double z);
// Before init nothing is stored (FEN_OK); after init forwarded in modes 0
// to 3, FEN_OK in mode 4.
FEN_API fen_Result fen_MSMotionDetector_setSoftgyroActivated(fen_MSMotionDetector *self, fen_Int32 flag);
FEN_API fen_Result fen_MSMotionDetector_setSoftgyroForSmoothZoomActivated(fen_MSMotionDetector *self, fen_Int32 flag);
FEN_API fen_Result fen_MSMotionDetector_setSmoothZoomActivated(fen_MSMotionDetector *self, fen_Int32 flag);
// Stored (full-resolution pixels); after init, modes 1 and 2 hand it in
// shrunk pixels (left and top divided, right and bottom rounded up) to the
// feature detector, mode 3 to the shift detector; modes 0 and 4: FEN_OK.
FEN_API fen_Result fen_MSMotionDetector_setFeatPntRect(fen_MSMotionDetector *self, const fen_RectInt32 *p_rect);

// Stores the five values, constructs the back end of the mode (a previous
// one is destructed first), replays the settings, initialises the back end
// and applies a non-empty feature rectangle. FEN_ERROR_STATE for a mode
// other than 0 to 4 (nothing constructed); the first failing step's code
// otherwise (the back end then stays constructed, but its process and
// queries give FEN_ERROR_STATE until an init succeeds).
FEN_API fen_Result fen_MSMotionDetector_init(fen_MSMotionDetector *self, fen_Int32 width, fen_Int32 height,
                                             fen_Int32 mode, fen_Int32 options, fen_Int32 accuracy);
// The construction with the replay, and the back-end initialisation with
// the stored values, of init.
FEN_API fen_Result fen_MSMotionDetector_init_1(fen_MSMotionDetector *self, fen_Int32 width, fen_Int32 height,
                                               fen_Int32 mode, fen_Int32 options, fen_Int32 accuracy);
FEN_API fen_Result fen_MSMotionDetector_init_2(fen_MSMotionDetector *self);

// Samples: forwarded in modes 0 to 3; dropped with FEN_OK in mode 4.
FEN_API fen_Result fen_MSMotionDetector_addGyroscopeData(fen_MSMotionDetector *self, fen_Int64 t, double x, double y,
                                                         double z);
FEN_API fen_Result fen_MSMotionDetector_addAccelerometerData(fen_MSMotionDetector *self, fen_Int64 t, double x,
                                                             double y, double z);
FEN_API fen_Result fen_MSMotionDetector_addHallSensorData(fen_MSMotionDetector *self, fen_Int64 t, double x, double y);

FEN_API fen_Result fen_MSMotionDetector_process(fen_MSMotionDetector *self, const fen_Image *frame,
                                                fen_Int64 timestamp);

// Forwarded queries (mode 4: the reference vector is left as it is, the
// failure code is 0, the OIS cancellation is the identity, no sensor is
// available).
FEN_API fen_Result fen_MSMotionDetector_getRotation(fen_MSMotionDetector *self, fen_Mvec8Real *p_out);
FEN_API fen_Result fen_MSMotionDetector_getRotationAngle(fen_MSMotionDetector *self, double *p_x, double *p_y,
                                                         double *p_z);
FEN_API fen_Result fen_MSMotionDetector_getRotationQuaternion(fen_MSMotionDetector *self, double *p_x, double *p_y,
                                                              double *p_z, double *p_w);
FEN_API fen_Result fen_MSMotionDetector_getReferenceVector(fen_MSMotionDetector *self, double out[3]);
FEN_API fen_Result fen_MSMotionDetector_getFailureCode(fen_MSMotionDetector *self, fen_Int32 *p_out);
FEN_API fen_Result fen_MSMotionDetector_getMvec8RealForOISCancelation(fen_MSMotionDetector *self,
                                                                      fen_Mvec8Real *p_out);
FEN_API fen_Result fen_MSMotionDetector_isGyroscopeDataAvailable(fen_MSMotionDetector *self, fen_Int32 *p_out);
FEN_API fen_Result fen_MSMotionDetector_isAccelerometerDataAvailable(fen_MSMotionDetector *self, fen_Int32 *p_out);
FEN_API fen_Result fen_MSMotionDetector_isHallSensorDataAvailable(fen_MSMotionDetector *self, fen_Int32 *p_out);

// Modes 0 to 3: the gyroscope back end's distortion-free frame and its size
// (each output may be NULL); mode 4: FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_MSMotionDetector_getDistortionFreeImage(fen_MSMotionDetector *self, fen_Image **pp_image,
                                                               fen_Int32 *p_width, fen_Int32 *p_height);

FEN_API fen_Result fen_MSMotionDetector_calcMotionFromCenter(fen_MSMotionDetector *self, fen_Int64 dt,
                                                             fen_Int32 delay_num, fen_Mvec8Real *p_out,
                                                             double *p_shift_x, double *p_shift_y);
FEN_API fen_Result fen_MSMotionDetector_removeRollingShutterDistortion(fen_MSMotionDetector *self,
                                                                       fen_Renderer2_Params *p_grid,
                                                                       fen_Int32 delay_num);
FEN_API fen_Result fen_MSMotionDetector_fabricateRollingShutterDistortion(fen_MSMotionDetector *self,
                                                                          fen_Renderer2_Params *p_grid,
                                                                          fen_Int32 delay_num);
// Pulls the grid's source points back into (0, 0, width, height) in any
// mode (the rolling-shutter boundary adjustment).
FEN_API fen_Result fen_MSMotionDetector_confineParams(fen_MSMotionDetector *self, fen_Renderer2_Params *p_grid);

FEN_EXTERN_C_END
