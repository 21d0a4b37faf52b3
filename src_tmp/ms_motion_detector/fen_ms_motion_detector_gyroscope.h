// fen_MSMotionDetector_Gyroscope: the motion back end of modes 0 to 3.
//
// It owns a sensor manager and turns the gyroscope rotation of each frame
// into the frame's camera rotation, frames being integrated buffering_num
// calls after they are given (so that the samples covering them have
// arrived). Modes:
//   0  gyroscope only (smooth-zoom frames refined when options bit 0 is set);
//   1  gyroscope blended with the image motion of the feature detector, and
//      per-row motion corrected by the interpolated angle differences;
//   2  as 1, plus a damped residual homography per frame that multiplies
//      the per-row motion;
//   3  the shift detector, started from the gyroscope prediction, gives the
//      rotation.
// The image side shrinks each frame, renders it free of rolling shutter,
// lens distortion, lens shift and pre-zoom, and measures the motion between
// adjacent shrunk frames. Rotations are homographies K R K^-1 in frame-
// centred full-resolution coordinates, K = diag(f, f, 1).
//
// Per accuracy 0 to 8: the longer side is divided by 160, 160, 160, 320,
// 320, 320, 640, 640, 640 to give the shrink ratio; reliability
// sensitivities 0.2 x 3, 0.3 x 3, 0.6 x 3; distortion-free grid steps 8, 8,
// 8, 16, 16, 16, 32, 32, 32. Accuracies outside 0 to 8 are refused.
//
// Threads: one caller at a time; the grid operations and process run worker
// tasks that call the motion and lens callbacks concurrently, which only
// read the back end (and the sensor manager's memo, under its lock).
// Failed member calls print the check diagnostic and return their code.
#pragma once

#include "concurrent/fen_pel.h"
#include "ms_motion_detector/fen_ms_motion_detector_types.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"
#include "ms_shift_detector/fen_ms_shift_detector.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"
#include "renderer2/fen_renderer2.h"

FEN_EXTERN_C_BEGIN

// Options bit 0: the smooth-zoom detector mvec_detect_sz.
#define FEN_MS_MOTION_DETECTOR_OPTION_SMOOTH_ZOOM 0x1

// Activation of one image detector: the current flag, the flags of the
// last buffering_num + 2 frames, frames since the delayed flag changed.
typedef struct fen_MSMotionDetector_SgCounter {
  fen_Int32 is_activated;
  fen_RingBuffer_Int32 a_is_activated;
  fen_Int64 count;
} fen_MSMotionDetector_SgCounter;

typedef struct fen_MSMotionDetector_Gyroscope {
  fen_Env *p_env;
  fen_Pel *p_pel;
  fen_Int32 width, height, mode, options, accuracy;
  fen_Int32 buffering_num;  // 0 to 4
  fen_MSSensorManager sensor_manager;
  fen_Renderer2 renderer;
  fen_Renderer2_Params renderer_params;  // grid of the distortion-free frame
  fen_MvecDetectMulti2 mvec_detect, mvec_detect_sz;
  fen_MvecDetectMulti2_Shrink shrink;
  fen_MSShiftDetector shift_detector;
  fen_Image img_dist_free;          // UINT8 sw x sh
  fen_RingBuffer_Image imgs;        // buffering_num + 1 shrunk frames
  fen_RingBuffer_Int64 timestamps;  // buffering_num + 1
  fen_Int32 shrink_ratio, sw, sh;
  fen_MSMotionDetector_Lens lens0;   // written by the setters
  fen_RingBuffer_Lens lenses;        // 65 snapshots of lens0, one per frame
  fen_RingBuffer_Angle angles_diff;  // 65: fused minus gyroscope rotation vector
  fen_RingBuffer_Mvec8Real mvecs_rs; // 65 residual homographies (mode 2)
  fen_Mvec8Real mvec_res;            // rotation of the delayed frame
  fen_MSMotionDetector_SgCounter sg_counter, sg_counter_sz;
  fen_RingBuffer_Int32 a_is_smooth_zoom_activated;  // buffering_num + 2 flags
  double zoom_ratio_sz_start;
  fen_Int64 frame_count;  // frames processed since init; -1 until init succeeds
} fen_MSMotionDetector_Gyroscope;

// Arena bytes for the frame size, mode, options and accuracy. 0xFFFFFFFF
// (-1) for an accuracy outside 0 to 8, a shrink ratio the shrinker refuses,
// a member size that cannot be given, or a total beyond 31 bits.
FEN_API fen_Int32 fen_MSMotionDetector_Gyroscope_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 mode,
                                                               fen_Int32 options, fen_Int32 accuracy);

// Zeroes the object, binds env, constructs the members in field order and
// binds the rings to the arena; pre-zoom and lens zoom 1.0. The first
// member failure is returned. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MSMotionDetector_Gyroscope(fen_MSMotionDetector_Gyroscope *self, fen_Env *env);
// Destructs every ring image, the members, then frees the rings; the OR of
// the results.
FEN_API fen_Result fen_destruct_MSMotionDetector_Gyroscope(fen_MSMotionDetector_Gyroscope *self);

// Setters. FEN_ERROR_PARAM for a NULL self; otherwise FEN_OK or the
// sensor manager's result for what it receives.
// setPel: to the sensor manager, both detectors, the shrinker and the shift
// detector (the renderer takes it at init).
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setPel(fen_MSMotionDetector_Gyroscope *self, fen_Pel *pel);
// Only when mode != 0 (as last initialised).
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setSoftgyroActivated(fen_MSMotionDetector_Gyroscope *self,
                                                                       fen_Int32 flag);
// These two only when options bit 0 is set; the smooth-zoom flag marks the
// next frame given to process.
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setSoftgyroForSmoothZoomActivated(
    fen_MSMotionDetector_Gyroscope *self, fen_Int32 flag);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setSmoothZoomActivated(fen_MSMotionDetector_Gyroscope *self,
                                                                         fen_Int32 flag);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setFocalLength(fen_MSMotionDetector_Gyroscope *self, double f_len);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setRollingShutterSkew(fen_MSMotionDetector_Gyroscope *self,
                                                                        fen_Int64 skew);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setExposureTime(fen_MSMotionDetector_Gyroscope *self, fen_Int64 t);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setOisMode(fen_MSMotionDetector_Gyroscope *self, fen_Int32 mode);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setImageTimestampOffset(fen_MSMotionDetector_Gyroscope *self,
                                                                          fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setGyroscopeTimestampOffset(fen_MSMotionDetector_Gyroscope *self,
                                                                              fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setAccelerometerTimestampOffset(
    fen_MSMotionDetector_Gyroscope *self, fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setHallSensorTimestampOffset(fen_MSMotionDetector_Gyroscope *self,
                                                                               fen_Int64 offset);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setFrameRate(fen_MSMotionDetector_Gyroscope *self, double fps);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setPreZoomRatio(fen_MSMotionDetector_Gyroscope *self, double z);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setLensZoomRatio(fen_MSMotionDetector_Gyroscope *self, double z);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setLensFunctions(fen_MSMotionDetector_Gyroscope *self,
                                                                   void *p_correct_coord,
                                                                   fen_MSMotionDetector_LensFunction p_func_correct,
                                                                   void *p_distort_coord,
                                                                   fen_MSMotionDetector_LensFunction p_func_distort);
// 0 to 4 stored (used by the next init); above 4 or negative FEN_ERROR_PARAM.
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_setSensorDataBufferingNum(fen_MSMotionDetector_Gyroscope *self,
                                                                            fen_Int32 num);

// Prepares the back end (repeatable; every ring is recreated): the sensor
// manager for the size, and for modes 1 to 3 or options bit 0 the shrinker,
// the detector of the mode (mode 3: the shift detector, whose level count
// becomes 2 when not positive, radius 1, margins 0.1 when either is not
// positive), the smooth-zoom detector, the grid and the shrunk images.
// FEN_ERROR_STATE: a mode outside 0 to 3. FEN_ERROR_PARAM: NULL, an
// accuracy outside 0 to 8, a size below 1, buffering_num above 62 ("Increase
// MAX_DELAY!"); the shrinker's refusal of the ratio; FEN_ERROR_MALLOC; the
// members' failures. Until an init succeeds, process and the queries give
// FEN_ERROR_STATE.
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_init(fen_MSMotionDetector_Gyroscope *self, fen_Int32 width,
                                                       fen_Int32 height, fen_Int32 mode, fen_Int32 options,
                                                       fen_Int32 accuracy);

// Sensor samples, forwarded to the sensor manager (its results).
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_addGyroscopeData(fen_MSMotionDetector_Gyroscope *self, fen_Int64 t,
                                                                   double x, double y, double z);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_addAccelerometerData(fen_MSMotionDetector_Gyroscope *self,
                                                                       fen_Int64 t, double x, double y, double z);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_addHallSensorData(fen_MSMotionDetector_Gyroscope *self, fen_Int64 t,
                                                                    double x, double y);

// Takes a frame (its luminance plane; width x height) and, from the
// (buffering_num + 1)-th call on, integrates the frame given buffering_num
// calls ago: mvec_res becomes its gyroscope rotation, refined by the image
// when its detector was active for it. FEN_ERROR_STATE before a successful
// init, or while a smooth-zoom frame is due and the smooth-zoom detector has
// fewer than two frames (the history rings have moved, frame_count has
// not). FEN_ERROR_PARAM for a NULL self, or a NULL frame in the modes
// that refine by the image (a NULL frame elsewhere: the time alone). The
// members' failures.
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_process(fen_MSMotionDetector_Gyroscope *self, const fen_Image *frame,
                                                          fen_Int64 timestamp);

// Queries (FEN_ERROR_PARAM for NULL pointers, FEN_ERROR_STATE before init).
// The rotation of the delayed frame, its quaternion and rotation vector.
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_getRotation(fen_MSMotionDetector_Gyroscope *self,
                                                              fen_Mvec8Real *p_out);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_getRotationAngle(fen_MSMotionDetector_Gyroscope *self, double *p_x,
                                                                   double *p_y, double *p_z);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_getRotationQuaternion(fen_MSMotionDetector_Gyroscope *self,
                                                                        double *p_x, double *p_y, double *p_z,
                                                                        double *p_w);
// Forwarded to the sensor manager.
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_getReferenceVector(fen_MSMotionDetector_Gyroscope *self,
                                                                     double out[3]);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_getMvec8RealForOISCancelation(fen_MSMotionDetector_Gyroscope *self,
                                                                                fen_Mvec8Real *p_out);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_getFailureCode(fen_MSMotionDetector_Gyroscope *self,
                                                                 fen_Int32 *p_out);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_isGyroscopeDataAvailable(fen_MSMotionDetector_Gyroscope *self,
                                                                           fen_Int32 *p_out);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_isAccelerometerDataAvailable(fen_MSMotionDetector_Gyroscope *self,
                                                                               fen_Int32 *p_out);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_isHallSensorDataAvailable(fen_MSMotionDetector_Gyroscope *self,
                                                                            fen_Int32 *p_out);

// The rotation from the centre time of the frame delay_num calls back (the
// sensor manager's frame delay_num - buffering_num) to that time + dt, and
// the lens shift there; mode 2 multiplies it by the frame's residual, mode 1
// corrects it by the angle differences around the frame (the newest
// integrated frame uses its own difference on both sides).
// FEN_ERROR_PARAM for NULL, delay_num above 64 or below buffering_num (the
// sensor manager's refusal); FEN_ERROR_STATE before init; its failures.
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_calcMotionFromCenter(fen_MSMotionDetector_Gyroscope *self,
                                                                       fen_Int64 dt, fen_Int32 delay_num,
                                                                       fen_Mvec8Real *p_out, double *p_shift_x,
                                                                       double *p_shift_y);

// Removes (adds) the rolling-shutter distortion of the frame delay_num calls
// back on a full-resolution grid, with that frame's skew and lens callback.
// FEN_ERROR_PARAM for NULL or a delay outside buffering_num to 64; the grid
// operation's failures (nodes not reached keep their points).
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_removeRollingShutterDistortion(fen_MSMotionDetector_Gyroscope *self,
                                                                                 fen_Renderer2_Params *p_grid,
                                                                                 fen_Int32 delay_num);
FEN_API fen_Result fen_MSMotionDetector_Gyroscope_fabricateRollingShutterDistortion(
    fen_MSMotionDetector_Gyroscope *self, fen_Renderer2_Params *p_grid, fen_Int32 delay_num);

FEN_EXTERN_C_END
