// fen_MovieStab6: the video stabiliser engine.
//
// It owns the motion detector, the camera-path smoother, the CPU mesh
// renderer with its warp grid, four lens slots and one rendering lens, and
// the short delay lines that tie a frame's motion, zoom and lens to the
// frame that is finally rendered. Slot 0 is the reference lens: its focal
// length goes to the motion detector and the smoother, and every other
// lens's zoom ratio is its focal length over slot 0's.
//
// Delay: the motion detector delivers the rotation of a frame buffering_num
// frames after it was added, the smoother looks ahead delay_num -
// buffering_num frames, so the warp made by stabilize belongs to the frame
// delay_num frames older than the newest; the caller keeps that frame and
// passes it to render. Ring element 0 is the frame being processed, element
// -k the frame k frames older.
//
// Results: 0, or the first non-zero code of a callee (errors printed by the
// check macros). No locks: one processing thread per engine.
#pragma once

#include "concurrent/fen_pel.h"
#include "image/fen_image.h"
#include "movie_stab6/fen_movie_stab6_lens.h"
#include "ms_motion_detector/fen_ms_motion_detector.h"
#include "ravurezu2/fen_ravurezu2.h"
#include "ravurezu2/fen_ring_buffer.h"
#include "renderer2/fen_renderer2.h"
#include "renderer2/fen_renderer2_params.h"

FEN_EXTERN_C_BEGIN

#define FEN_MOVIE_STAB6_VIEW_ANGLE_HORIZONTAL 0
#define FEN_MOVIE_STAB6_VIEW_ANGLE_VERTICAL 1
#define FEN_MOVIE_STAB6_VIEW_ANGLE_DIAGONAL 2

#define FEN_MOVIE_STAB6_MAX_LENS 4
// Longest delay: the motion detector answers queries about frames at most
// 64 frames back, and the grid of the frame delay_num back needs them.
#define FEN_MOVIE_STAB6_MAX_DELAY 64
// Look-ahead the smoother's share of the arena size is counted for.
#define FEN_MOVIE_STAB6_SMOOTHER_FRAMES 128

// Failure-code bits of a frame.
#define FEN_MOVIE_STAB6_FAILURE_CONFINED 0x1     // smoother: correction pulled back into the input area
#define FEN_MOVIE_STAB6_FAILURE_STILL 0x2        // smoother: still camera, previous correction held
#define FEN_MOVIE_STAB6_FAILURE_IDENTITY 0x4     // smoother: nothing fitted, identity used
#define FEN_MOVIE_STAB6_FAILURE_NO_GYRO 0x8      // gyroscope modes: no sample since the previous frame
#define FEN_MOVIE_STAB6_FAILURE_SENSOR 0x20      // detector: samples missing or out of order
#define FEN_MOVIE_STAB6_FAILURE_DETECTOR 0x10000 // detector: rotation memo overflow, or a failed query

FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Float64, double)

typedef struct fen_MovieStab6_LensSlot {
  double dist_coeff[FEN_MOVIESTAB6_LENS_MAX_COEFF];
  fen_Int32 num_dist_coeff;  // 0: no distortion model
  fen_MovieStab6_Lens lens;
  fen_Int32 view_angle_type;
  double view_angle;  // degrees
  double f_len;       // input pixels; 0 before init
  fen_Int32 is_view_angle;  // 1: angle of the corrected view given before init
  fen_Int64 rs_skew;
  fen_Int64 timestamp_offset;
} fen_MovieStab6_LensSlot;

typedef struct fen_MovieStab6 {
  fen_Env *p_env;
  fen_Pel *p_pel;
  fen_Int32 in_width, in_height;
  fen_Int32 crop_width, crop_height;
  fen_Int32 dst_width, dst_height;  // -1 after construction: the crop size
  double cx, cy;
  fen_Int32 mode, options;
  fen_Int32 accuracy;  // 0 to 8
  double lens_dist_correction_strength;
  fen_Int32 alg_type;  // -1: chosen by init
  fen_Int32 num_lens;
  fen_Int32 id_lens;
  fen_MovieStab6_LensSlot each_lens[FEN_MOVIE_STAB6_MAX_LENS];
  double dist_coeff_render[FEN_MOVIESTAB6_LENS_MAX_COEFF];
  fen_Int32 num_dist_coeff_render;
  fen_MovieStab6_Lens lens_render;
  fen_MSMotionDetector motion_detector;
  fen_Ravurezu2 ravurezu;
  fen_Renderer2 renderer;
  fen_Renderer2_Params renderer_params;
  fen_Int32 renderer_grid_size_x, renderer_grid_size_y;  // 0: automatic
  fen_Int32 delay_num;
  fen_Int32 buffering_num;
  fen_Int64 timestamp;
  fen_RingBuffer_Mvec8Real mvecs;         // delay_num + 1
  fen_RingBuffer_Int32 ids_lens;          // delay_num + 2
  double pre_zoom_ratio, zoom_ratio;
  fen_RingBuffer_Float64 zoom_ratios_src;  // delay_num + 1
  fen_RingBuffer_Float64 zoom_ratios_dst;  // delay_num + 1
  fen_Int32 is_pre_zoom_ratio_set;
  fen_Mvec8Real mvec_deshaked, mvec_crop, mvec_out;
  fen_Int32 failure_code;
  fen_Int64 num_stabilized, num_rendered;
  fen_Int32 is_initialized;
} fen_MovieStab6;

// Arena bytes: the motion detector's, five lens tables, the smoother's for
// 128 frames, one grid, plus 96888. 0xFFFFFFFF (-1) when a part is refused
// or the sum leaves 31 bits.
FEN_API fen_Int32 fen_MovieStab6_getBufferSize(fen_Int32 in_width, fen_Int32 in_height, fen_Int32 mode,
                                               fen_Int32 options, fen_Int32 accuracy);

// Zeroes the engine, constructs its members, slot 0 at 45 degrees vertical
// (a view angle). Stops at the first failing constructor. FEN_ERROR_PARAM
// for NULL.
FEN_API fen_Result fen_construct_MovieStab6(fen_MovieStab6 *self, fen_Env *p_env);
// Destroys the members (stopping at the first failure), then the rings.
FEN_API fen_Result fen_destruct_MovieStab6(fen_MovieStab6 *self);

// Builds the collaborators from the settings; the engine counts as
// initialised from the first step on, even when a later step fails.
// FEN_ERROR_PARAM (nothing changed): sizes below 2, a crop larger than the
// input, accuracy outside 0 to 8, delay_num outside buffering_num to 64.
// format is not used.
FEN_API fen_Result fen_MovieStab6_init(fen_MovieStab6 *self, fen_Int32 in_width, fen_Int32 in_height,
                                       fen_Int32 crop_width, fen_Int32 crop_height, fen_Int32 format,
                                       fen_Int32 mode, fen_Int32 options, fen_Int32 delay_num, fen_Int32 accuracy);

// Setters. "Before init" ones give FEN_ERROR_STATE (nothing stored) once
// initialised. Slot = the current lens slot. Every setter gives
// FEN_ERROR_PARAM for a NULL self.
FEN_API fen_Result fen_MovieStab6_setPel(fen_MovieStab6 *self, fen_Pel *pel);  // before init
// FEN_ERROR_UNSUPPORTED for an id outside 0 to 3 (nothing changed).
FEN_API fen_Result fen_MovieStab6_setLensId(fen_MovieStab6 *self, fen_Int32 id);
// Stores the angle as a view angle (FEN_ERROR_PARAM, nothing stored, for an
// angle outside (0, 180) degrees); once initialised converts it to the
// sensor angle (slots with a distortion model) and applies that.
FEN_API fen_Result fen_MovieStab6_setViewAngle(fen_MovieStab6 *self, double angle, fen_Int32 type);
// Stores the angle as a sensor angle (FEN_ERROR_PARAM, nothing stored, for
// an angle outside (0, 180) degrees); once initialised computes the slot's
// focal length (type 0 width, 1 height, 2 diagonal, other types 0) and for
// slot 0 hands it to the motion detector and the smoother.
FEN_API fen_Result fen_MovieStab6_setSensorAngle(fen_MovieStab6 *self, double angle, fen_Int32 type);
FEN_API fen_Result fen_MovieStab6_setRollingShutterSkew(fen_MovieStab6 *self, fen_Int64 skew);  // before init
FEN_API fen_Result fen_MovieStab6_setOisMode(fen_MovieStab6 *self, fen_Int32 mode);
FEN_API fen_Result fen_MovieStab6_setExposureTime(fen_MovieStab6 *self, fen_Int64 t);
FEN_API fen_Result fen_MovieStab6_setImageTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset);
FEN_API fen_Result fen_MovieStab6_setGyroscopeTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset);
FEN_API fen_Result fen_MovieStab6_setAccelerometerTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset);
FEN_API fen_Result fen_MovieStab6_setHallSensorTimestampOffset(fen_MovieStab6 *self, fen_Int64 offset);
// FEN_ERROR_UNSUPPORTED for a count outside 0 to 16, FEN_ERROR_PARAM for
// NULL coefficients with a count (nothing changed). Used by the next init.
FEN_API fen_Result fen_MovieStab6_setLensDistortionCoeff(fen_MovieStab6 *self, const double *p_coeff,
                                                         fen_Int32 num);
FEN_API fen_Result fen_MovieStab6_setFrameRate(fen_MovieStab6 *self, double fps);
FEN_API fen_Result fen_MovieStab6_setPreZoomRatio(fen_MovieStab6 *self, double z);
FEN_API fen_Result fen_MovieStab6_setZoomRatio(fen_MovieStab6 *self, double z);
// out = slot's f_len / slot 0's. FEN_ERROR_STATE before init or while slot
// 0 or the slot has no focal length; FEN_ERROR_PARAM for a slot outside 0 to 3.
FEN_API fen_Result fen_MovieStab6_getLensZoomRatio(fen_MovieStab6 *self, double *p_out, fen_Int32 slot);
FEN_API fen_Result fen_MovieStab6_setSoftgyroActivated(fen_MovieStab6 *self, fen_Int32 on);
FEN_API fen_Result fen_MovieStab6_setSoftgyroForSmoothZoomActivated(fen_MovieStab6 *self, fen_Int32 on);
FEN_API fen_Result fen_MovieStab6_setLensRectilineStrength(fen_MovieStab6 *self, double strength);
FEN_API fen_Result fen_MovieStab6_setRavurezuAlgorithm(fen_MovieStab6 *self, fen_Int32 alg_type);
FEN_API fen_Result fen_MovieStab6_setSensorDataBufferingNum(fen_MovieStab6 *self, fen_Int32 num);
FEN_API fen_Result fen_MovieStab6_setOutputImageSize(fen_MovieStab6 *self, fen_Int32 width, fen_Int32 height);
FEN_API fen_Result fen_MovieStab6_setFixLevel(fen_MovieStab6 *self, fen_Int32 level);
FEN_API fen_Result fen_MovieStab6_setNoMovementLevel(fen_MovieStab6 *self, fen_Int32 level);
FEN_API fen_Result fen_MovieStab6_setRenderingGridSize(fen_MovieStab6 *self, fen_Int32 x, fen_Int32 y);
FEN_API fen_Result fen_MovieStab6_setFeatPntRect(fen_MovieStab6 *self, const fen_RectInt32 *p_rect);

// Per frame. Sensor input and the timestamp need an initialised engine
// (FEN_ERROR_STATE, nothing forwarded); addImage, stabilize and render need
// it too (FEN_ERROR_STATE).
FEN_API fen_Result fen_MovieStab6_addImageTimestamp(fen_MovieStab6 *self, fen_Int64 t);
FEN_API fen_Result fen_MovieStab6_addGyroscopeData(fen_MovieStab6 *self, double x, double y, double z, fen_Int64 t);
FEN_API fen_Result fen_MovieStab6_addAccelerometerData(fen_MovieStab6 *self, double x, double y, double z,
                                                       fen_Int64 t);
FEN_API fen_Result fen_MovieStab6_addHallSensorData(fen_MovieStab6 *self, double x, double y, fen_Int64 t);
// Motion detection of the newest frame (its luma); failure_code reset to the
// detector's bits, with FEN_MOVIE_STAB6_FAILURE_NO_GYRO in the gyroscope
// modes (0 to 3) when no gyroscope sample fell between the previous frame
// and this one (the frame's rotation is then the identity).
FEN_API fen_Result fen_MovieStab6_addImage(fen_MovieStab6 *self, const fen_Image *p_img);
// The smoother's correction and, once delay_num frames were stabilised, the
// warp grid of the frame delay_num frames older. A callee's error ends the
// frame with the rings not advanced and the frame not counted.
FEN_API fen_Result fen_MovieStab6_stabilize(fen_MovieStab6 *self);
// Clamps the grid sources into [2, in - 2] and draws the source through the
// grid; counts the frame on success.
FEN_API fen_Result fen_MovieStab6_render(fen_MovieStab6 *self, fen_Image *p_dst_img, const fen_Image *p_src_img);

FEN_API fen_Result fen_MovieStab6_getFailureCode(fen_MovieStab6 *self, fen_Int32 *p_out);

// The stabilising homography of the frame rendered last (output pixels to
// the pixels of that frame without its optical zoom). FEN_ERROR_PARAM for
// NULL; FEN_ERROR_STATE before init; the detector's error (it serves delays
// up to its own look-back limit).
FEN_API fen_Result fen_MovieStab6_getMvec8RealForStabilization(fen_MovieStab6 *self, fen_Mvec8Real *p_mvec);

// Fills p_params with the warp from the frame at age `from` to the frame at
// age `to` (ages 0 or negative, relative to the rings' head), with rolling
// shutter put in for `to` and taken out for `from`. FEN_ERROR_PARAM
// (p_params unchanged): NULL pointers, the newer frame's rotation not yet
// delivered (buffering_num > -max(to, from)), or an age older than the
// rings keep (-delay_num). FEN_ERROR_STATE before init.
FEN_API fen_Result fen_MovieStab6_calcAlignParams(fen_MovieStab6 *self, fen_Renderer2_Params *p_params, fen_Int32 to,
                                                  fen_Int32 from);

// Decodes the frame-index stamp: 16 x 16 blocks along the top of a UINT8
// image, most significant bit first. num_bits > 0: that many blocks, a bit
// is 1 when the block's mean is at least 128. num_bits <= 0: blocks are read
// while uniform; each shifts the index left, white (>= 254) adds 1, black
// (<= 1) goes on, uniform grey stops; a block with two levels, the right
// edge or 31 blocks end the scan. *p_index = 0 first.
// FEN_ERROR_PARAM: NULL pointers, an image that is not UINT8, lower than 16
// rows, narrower than num_bits blocks, or num_bits above 31.
FEN_API fen_Result fen_MovieStab6_readFrameIndex(const fen_Image *p_img, fen_Int32 *p_index, fen_Int32 num_bits);

FEN_EXTERN_C_END
