// fen_Ravurezu2: the camera-path smoother of the video stabiliser.
//
// For every frame the stabiliser engine hands over the frame's camera motion
// (a homography), its usable input area, the desired frame centre, the zoom
// ratio and the gravity vector; Ravurezu2 answers with the corrective
// homography (output-crop coordinates to input-frame coordinates) of the
// frame that leaves the delay line now, `delay_num` frames older than the
// newest motion.
//
// The facade stores the settings and owns one algorithm engine of six kinds
// through a record of function pointers. The engine can be replaced while
// running: the new algorithm continues the path, delay lines and correction
// of the old one, and only its own filters start afresh.
//
// Per frame the caller gives, in this order: the reference vector (when
// known), the input rectangle and polygon (when the frame's motion is valid;
// a frame without them keeps those of delay_num + 1 frames earlier), the
// frame centre, the zoom ratio of the frame leaving the delay line, the
// unstabilised correction, then deshake with the newest motion, then reads
// the failure code. The focal length should be set before init (else 0.8
// times the larger input side is used). Nothing is locked: all calls come
// from one thread; only TrialError hands work to the worker pool.
#pragma once

#include "ravurezu2/fen_ravurezu2_common.h"
#include "ravurezu2/fen_ravurezu2_expr.h"
#include "ravurezu2/fen_ravurezu2_mid_range.h"
#include "ravurezu2/fen_ravurezu2_position_checker.h"
#include "ravurezu2/fen_ravurezu2_trial_error.h"
#include "ravurezu2/fen_ravurezu2_tripod.h"
#include "ravurezu2/fen_ravurezu2_ultra_zoom.h"

FEN_EXTERN_C_BEGIN

#define FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR 0
#define FEN_RAVUREZU2_ALG_TYPE_MID_RANGE 1
#define FEN_RAVUREZU2_ALG_TYPE_ULTRA_ZOOM 2
#define FEN_RAVUREZU2_ALG_TYPE_EXPR 3
#define FEN_RAVUREZU2_ALG_TYPE_POSITION_CHECKER 4
#define FEN_RAVUREZU2_ALG_TYPE_TRIPOD 5
#define FEN_RAVUREZU2_NUM_ALG_TYPES 6

// Storage for whichever engine is built; every engine begins with its
// common state, so `common` is valid whatever the type.
typedef union fen_Ravurezu2_Engine {
  fen_Ravurezu2_Common common;
  fen_Ravurezu2_TrialError trial_error;
  fen_Ravurezu2_MidRange mid_range;
  fen_Ravurezu2_UltraZoom ultra_zoom;
  fen_Ravurezu2_Expr expr;
  fen_Ravurezu2_PositionChecker position_checker;
  fen_Ravurezu2_Tripod tripod;
} fen_Ravurezu2_Engine;

typedef struct fen_Ravurezu2 {
  fen_Ravurezu2_Engine engine;
  fen_Int32 is_constructed;  // an engine has been built by init
  fen_Int32 alg_type;        // FEN_RAVUREZU2_ALG_TYPE_*
  fen_Int32 delay_num;
  fen_Int32 in_width;
  fen_Int32 in_height;
  fen_Int32 out_width;
  fen_Int32 out_height;
  // Settings replayed into every new engine.
  double fps;                    // 30 until set
  double f_len;                  // pixels; 0 until set
  fen_Int32 fix_level;
  fen_Int32 no_movement_level;
  fen_Int32 trial_error_time_budget_usec;  // TrialError's time_budget_usec; -1 after construct
  // The engine's operations; a slot the type does not provide is NULL.
  fen_Result (*construct)(fen_Ravurezu2_Engine *engine, fen_Env *p_env);
  fen_Result (*destruct)(fen_Ravurezu2_Engine *engine);
  fen_Result (*setFrameRate)(fen_Ravurezu2_Engine *engine, double fps);
  fen_Result (*setNoMovementLevel)(fen_Ravurezu2_Engine *engine, fen_Int32 level);
  fen_Result (*setFixLevel)(fen_Ravurezu2_Engine *engine, fen_Int32 level);
  fen_Result (*init)(fen_Ravurezu2_Engine *engine, fen_Int32 in_width, fen_Int32 in_height, fen_Int32 out_width,
                     fen_Int32 out_height, fen_Int32 delay_num);
  fen_Result (*deshake)(fen_Ravurezu2_Engine *engine, fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_mvec_src);
  fen_Env *p_env;
  fen_Pel *p_pel;  // NULL: no pool
} fen_Ravurezu2;

// Arena bytes to reserve for the delay n: the largest of the six engines'
// needs, at least 16384 (the stabiliser asks with n = 128). 0 for n outside
// 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_getBufferSize(fen_Int32 n);

// Zeroes the object (frame rate 30), no engine, p_env stored. FEN_OK.
FEN_API fen_Result fen_construct_Ravurezu2(fen_Ravurezu2 *self, fen_Env *p_env);
// Releases the engine (when built) and returns its destruct's result.
FEN_API fen_Result fen_destruct_Ravurezu2(fen_Ravurezu2 *self);

// Setters. Each stores its value in the facade (replayed into every new
// engine) and, once an engine is built, applies it:
// setPel: the pool (NULL: none). FEN_OK.
FEN_API fen_Result fen_Ravurezu2_setPel(fen_Ravurezu2 *self, fen_Pel *pel);
// setFrameRate: through the engine's setter, or straight into its common
// state. FEN_ERROR_PARAM outside 1..960 frames per second (nothing changes).
FEN_API fen_Result fen_Ravurezu2_setFrameRate(fen_Ravurezu2 *self, double fps);
// setFocalLength: pixels; a value that is not positive means 0.8 times the
// larger input side. FEN_ERROR_PARAM for a value that is not finite.
FEN_API fen_Result fen_Ravurezu2_setFocalLength(fen_Ravurezu2 *self, double f_len);
// setFixLevel, setNoMovementLevel: 0..7, FEN_ERROR_PARAM otherwise (nothing
// changes); engines without the setting ignore it.
FEN_API fen_Result fen_Ravurezu2_setFixLevel(fen_Ravurezu2 *self, fen_Int32 level);
FEN_API fen_Result fen_Ravurezu2_setNoMovementLevel(fen_Ravurezu2 *self, fen_Int32 level);

// Not remembered by the facade: without an engine they have no effect.
// setZoomRatio: the zoom of the frame leaving the delay line;
// FEN_ERROR_PARAM for a ratio that is not positive and finite.
FEN_API fen_Result fen_Ravurezu2_setZoomRatio(fen_Ravurezu2 *self, double ratio);
// setOutputPolygon: the output area (unscaled, centred output coordinates)
// that confinement keeps inside the input area, from the next frame on; it
// survives a switch of algorithm. FEN_ERROR_PARAM for fewer than 1 or more
// than 32 points (nothing changes).
FEN_API fen_Result fen_Ravurezu2_setOutputPolygon(fen_Ravurezu2 *self, const fen_Ravurezu2_Polygon *p_polygon);
// setExposureTime: stored in the engine; nothing reads it. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_setExposureTime(fen_Ravurezu2 *self, fen_Int64 time);

// Builds an engine of alg_type for the sizes and delay, releasing a previous
// one (the path starts afresh), and replays the settings into it.
// FEN_ERROR_PARAM for a type outside 0..5, a size below 1 or a delay outside
// 0..FEN_RAVUREZU2_MAX_DELAY (nothing changes); a failing step's code (a
// failed engine init leaves the new engine built and its record installed).
FEN_API fen_Result fen_Ravurezu2_init(fen_Ravurezu2 *self, fen_Int32 in_width, fen_Int32 in_height,
                                      fen_Int32 out_width, fen_Int32 out_height, fen_Int32 alg_type,
                                      fen_Int32 delay_num);

// Replaces the engine by one of alg_type, keeping the path: the common state
// (rings, locked path, correction, global positioner, per-frame data) passes
// to the new engine; only its own filters start afresh. FEN_OK without
// effect for the current type; FEN_ERROR_STATE before init;
// FEN_ERROR_PARAM for a type outside 0..5 (nothing changes).
FEN_API fen_Result fen_Ravurezu2_setAlgorithm(fen_Ravurezu2 *self, fen_Int32 alg_type);

// Per-frame inputs, forwarded to the common state (fen_ravurezu2_common.h).
// FEN_ERROR_STATE before init.
FEN_API fen_Result fen_Ravurezu2_addMvec8RealForNoStabilization(fen_Ravurezu2 *self, const fen_Mvec8Real *p_mvec);
FEN_API fen_Result fen_Ravurezu2_addReferenceVector(fen_Ravurezu2 *self, const double *p_vect);
FEN_API fen_Result fen_Ravurezu2_addInputRect(fen_Ravurezu2 *self, const fen_RectFloat64 *p_rect);
FEN_API fen_Result fen_Ravurezu2_addInputPolygon(fen_Ravurezu2 *self, const fen_Ravurezu2_Polygon *p_polygon);
FEN_API fen_Result fen_Ravurezu2_addFrameCenter(fen_Ravurezu2 *self, double center_x, double center_y);

// The correction of the frame leaving the delay line into *p_dst, given the
// newest frame's motion (NULL: none arrived). FEN_ERROR_STATE before init;
// FEN_ERROR_PARAM for a NULL p_dst or a motion with an element that is not
// finite (nothing changes); otherwise the engine's result. *p_dst is
// written only on success.
FEN_API fen_Result fen_Ravurezu2_deshake(fen_Ravurezu2 *self, fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_mvec_src);

// The failure bits of the last frame (FEN_RAVUREZU2_FAILURE_*); 0 before
// init. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_getFailureCode(fen_Ravurezu2 *self, fen_Int32 *p_failure_code);

FEN_EXTERN_C_END
