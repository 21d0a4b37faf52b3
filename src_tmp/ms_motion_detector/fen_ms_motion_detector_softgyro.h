// fen_MSMotionDetector_Softgyro: the motion back end of mode 4, which
// measures the camera rotation of every frame from the images alone.
//
// Each frame is shrunk to a small luminance image, freed of its rolling-
// shutter distortion with the rotation measured so far, and handed to two
// multi-frame feature detectors: pass 0 measures frame k - 1 to k over a
// pyramid, pass 1 (one frame behind, seeded by pass 0) refines frame k - 2
// to k - 1 at one resolution. The homography of the last pass is reduced to
// a rotation under a pinhole model with the configured focal length; a
// damped residual homography is kept per frame. Results are read
// buffering_num (1 to 4) frames late.
//
// Per accuracy 0 to 8: shrink targets (pixels of the longer side) 80, 80,
// 80, 160, 160, 160, 320, 320, 640; reliability sensitivities 0.2 x 6, 0.3,
// 0.3, 0.6; grid steps 8 x 6, 16, 16, 32. Accuracies outside 0 to 8 are
// refused.
//
// Threads: one caller at a time; the rolling-shutter removal calls the
// motion and lens callbacks from worker tasks concurrently, which only read.
// Failed member calls print the check diagnostic and return their code.
#pragma once

#include "concurrent/fen_pel.h"
#include "ms_motion_detector/fen_ms_motion_detector_types.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"
#include "renderer2/fen_renderer2.h"

FEN_EXTERN_C_BEGIN

// Detector passes.
#define FEN_MS_MOTION_DETECTOR_SOFTGYRO_PASSES 2

typedef struct fen_MSMotionDetector_Softgyro {
  fen_Env *p_env;
  fen_Pel *p_pel;
  fen_Int32 width, height;
  fen_Int32 mode;  // 4
  fen_Int32 accuracy;
  fen_Int32 buffering_num;  // 1 to 4 (0 after construction)
  double fps;
  double f_len;
  fen_Renderer2 renderer;
  fen_Renderer2_Params renderer_params;
  fen_MvecDetectMulti2 a_mvec_detect[FEN_MS_MOTION_DETECTOR_SOFTGYRO_PASSES];
  fen_MvecDetectMulti2_Shrink shrink;
  fen_Image img_dist_free;              // UINT8 sw x sh
  fen_RingBuffer_Image imgs;            // buffering_num + 2 shrunk frames
  fen_RingBuffer_Mvec8Real mvecs_res;   // buffering_num + 1 rotations
  fen_RingBuffer_Mvec8Real mvecs_rs;    // 65 residual homographies
  fen_Int32 shrink_ratio, sw, sh;
  fen_Int32 num_itr;                    // passes, 2
  fen_MSMotionDetector_Lens lens;       // current lens record
  fen_RingBuffer_Lens lenses;           // 65
  fen_RingBuffer_Angle a_angles_diff[FEN_MS_MOTION_DETECTOR_SOFTGYRO_PASSES];  // 65 each
  fen_Mvec8Real mvec_res;               // rotation of the last pass
  fen_Int64 frame_count;                // frames since init; -1 until init succeeds
} fen_MSMotionDetector_Softgyro;

// Arena bytes for the size and accuracy (mode and options unused).
// 0xFFFFFFFF (-1) for an accuracy outside 0 to 8, a size below 1, a shrink
// ratio the shrinker refuses (36 and more) or a total beyond 31 bits.
FEN_API fen_Int32 fen_MSMotionDetector_Softgyro_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 mode,
                                                              fen_Int32 options, fen_Int32 accuracy);

// Zeroes the object, stores env, mode 4, two passes; constructs the
// renderer, grid, shrinker, img_dist_free and both detectors. The first
// failure is returned. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MSMotionDetector_Softgyro(fen_MSMotionDetector_Softgyro *self, fen_Env *env);
// Destructs the ring images, renderer, grid, shrinker, img_dist_free, frees
// the rings and destructs both detectors; the OR of the results.
FEN_API fen_Result fen_destruct_MSMotionDetector_Softgyro(fen_MSMotionDetector_Softgyro *self);

// Setters: FEN_OK (FEN_ERROR_PARAM for a NULL self). Skew and lens functions
// go into the current lens record and survive init.
FEN_API fen_Result fen_MSMotionDetector_Softgyro_setPel(fen_MSMotionDetector_Softgyro *self, fen_Pel *pel);
FEN_API fen_Result fen_MSMotionDetector_Softgyro_setFocalLength(fen_MSMotionDetector_Softgyro *self, double f_len);
FEN_API fen_Result fen_MSMotionDetector_Softgyro_setRollingShutterSkew(fen_MSMotionDetector_Softgyro *self,
                                                                       fen_Int64 skew);
FEN_API fen_Result fen_MSMotionDetector_Softgyro_setFrameRate(fen_MSMotionDetector_Softgyro *self, double fps);
FEN_API fen_Result fen_MSMotionDetector_Softgyro_setLensFunctions(fen_MSMotionDetector_Softgyro *self,
                                                                  void *p_correct_coord,
                                                                  fen_MSMotionDetector_LensFunction p_func_correct,
                                                                  void *p_distort_coord,
                                                                  fen_MSMotionDetector_LensFunction p_func_distort);
// 1 to 4 stored (used by the next init); other values FEN_ERROR_PARAM.
FEN_API fen_Result fen_MSMotionDetector_Softgyro_setSensorDataBufferingNum(fen_MSMotionDetector_Softgyro *self,
                                                                           fen_Int32 num);

// Prepares the back end (repeatable): shrink ratio and size, both
// detectors, the grid, the frame images and the rings; the lens record's
// zoom ratios and shifts return to 1, 1, 0, 0 (skew and lens functions are
// kept); frame_count 0. FEN_ERROR_STATE: buffering_num below 1
// ("SensorDataBufferingNum must be > 0."). FEN_ERROR_PARAM: NULL, an
// accuracy outside 0 to 8, a size below 1, a refused ratio. FEN_ERROR_MALLOC
// and the members' failures. Until an init succeeds, process and the
// queries give FEN_ERROR_STATE.
FEN_API fen_Result fen_MSMotionDetector_Softgyro_init(fen_MSMotionDetector_Softgyro *self, fen_Int32 width,
                                                      fen_Int32 height, fen_Int32 mode, fen_Int32 options,
                                                      fen_Int32 accuracy);

// Measures a frame (luminance plane, width x height; the timestamp is not
// used). FEN_ERROR_PARAM for NULL or a frame of another size;
// FEN_ERROR_STATE before init; the members' failures (the rings have then
// moved, frame_count has not).
FEN_API fen_Result fen_MSMotionDetector_Softgyro_process(fen_MSMotionDetector_Softgyro *self, const fen_Image *frame,
                                                         fen_Int64 timestamp);

// The rotation into the frame buffering_num calls back, as a homography,
// rotation vector or quaternion. FEN_ERROR_PARAM for NULL pointers;
// FEN_ERROR_STATE before init.
FEN_API fen_Result fen_MSMotionDetector_Softgyro_getRotation(fen_MSMotionDetector_Softgyro *self,
                                                             fen_Mvec8Real *p_out);
FEN_API fen_Result fen_MSMotionDetector_Softgyro_getRotationAngle(fen_MSMotionDetector_Softgyro *self, double *p_x,
                                                                  double *p_y, double *p_z);
FEN_API fen_Result fen_MSMotionDetector_Softgyro_getRotationQuaternion(fen_MSMotionDetector_Softgyro *self,
                                                                       double *p_x, double *p_y, double *p_z,
                                                                       double *p_w);
// Leaves the vector as it is; FEN_OK.
FEN_API fen_Result fen_MSMotionDetector_Softgyro_getReferenceVector(fen_MSMotionDetector_Softgyro *self,
                                                                    double out[3]);
// Writes 0; FEN_OK (FEN_ERROR_PARAM for NULL).
FEN_API fen_Result fen_MSMotionDetector_Softgyro_getFailureCode(fen_MSMotionDetector_Softgyro *self,
                                                                fen_Int32 *p_out);

// The rotation from the centre of the frame delay_num back to dt later,
// interpolated with constant angular acceleration between the two measured
// frame-to-frame rotations around it; the identity for delay_num <= 0;
// shifts 0. FEN_ERROR_PARAM for NULL p_out or delay_num above 64;
// FEN_ERROR_STATE before init.
FEN_API fen_Result fen_MSMotionDetector_Softgyro_calcMotionFromCenter(fen_MSMotionDetector_Softgyro *self,
                                                                      fen_Int64 dt, fen_Int32 delay_num,
                                                                      fen_Mvec8Real *p_out, double *p_shift_x,
                                                                      double *p_shift_y);

// Removes (adds) the rolling-shutter distortion of the frame delay_num back
// on a full-resolution grid, the residual homography folded in.
// FEN_ERROR_PARAM for NULL or a delay outside 0 to 64; FEN_ERROR_STATE
// before init; the grid operation's failures.
FEN_API fen_Result fen_MSMotionDetector_Softgyro_removeRollingShutterDistortion(fen_MSMotionDetector_Softgyro *self,
                                                                                fen_Renderer2_Params *p_grid,
                                                                                fen_Int32 delay_num);
FEN_API fen_Result fen_MSMotionDetector_Softgyro_fabricateRollingShutterDistortion(
    fen_MSMotionDetector_Softgyro *self, fen_Renderer2_Params *p_grid, fen_Int32 delay_num);

FEN_EXTERN_C_END
