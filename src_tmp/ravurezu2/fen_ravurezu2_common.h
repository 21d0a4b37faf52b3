// fen_Ravurezu2_Common: the path state that every camera-path algorithm
// embeds as its first member (named `common`), and the operations on it.
//
// The smoother works with a look-ahead: the frame whose correction is made is
// `delay_num` frames older than the newest motion seen. The correction
// (`mvec`) maps output-crop coordinates to input-frame coordinates. The
// state holds the delay lines of input rectangles, input polygons and
// per-frame data, the locked path (`mvec0`: the correction that keeps the
// scene of the previous output frame still), its split into horizontal
// shift, vertical shift and roll for three per-axis filters that the
// algorithm supplies, the rebuilding of the correction from what the filters
// follow, and the confinement that keeps the crop inside the usable input
// area.
//
// Geometry is in input pixels with the origin at the frame centre; angles
// are radians. The record owns nothing but its three rings, so an algorithm
// may copy it whole to try an alternative and restore it; while
// `is_switching` is set (the facade replacing the algorithm), construct,
// destruct and init leave it untouched so that the next algorithm continues
// the path.
#pragma once

#include "concurrent/fen_pel.h"
#include "ravurezu2/fen_ravurezu2_global_positioner.h"
#include "ravurezu2/fen_ravurezu2_util.h"
#include "ravurezu2/fen_ring_buffer.h"

FEN_EXTERN_C_BEGIN

#define FEN_RAVUREZU2_POLYGON_MAX_POINTS 32
// Longest look-ahead accepted (frames); the stabiliser asks for 128 at most.
#define FEN_RAVUREZU2_MAX_DELAY 4096

// Failure-code bits, reset with every new frame.
#define FEN_RAVUREZU2_FAILURE_CONFINED 0x1  // the correction was pulled back into the input area
#define FEN_RAVUREZU2_FAILURE_STILL 0x2     // TrialError kept the previous correction (camera still)
#define FEN_RAVUREZU2_FAILURE_IDENTITY 0x4  // nothing fitted: the identity was used

typedef struct fen_Ravurezu2_Point {
  double x;
  double y;
} fen_Ravurezu2_Point;

// Up to 32 points in centred coordinates.
typedef struct fen_Ravurezu2_Polygon {
  fen_Ravurezu2_Point points[FEN_RAVUREZU2_POLYGON_MAX_POINTS];
  fen_Int32 num_points;
} fen_Ravurezu2_Polygon;

// What the global positioner reported for a frame when it left the delay line.
typedef struct fen_Ravurezu2_GlobalPos {
  double roll;
  double tx;
  double ty;
  fen_Int32 is_roll_set;
  fen_Int32 is_tx_set;
  fen_Int32 is_ty_set;
} fen_Ravurezu2_GlobalPos;

// One slot of the frame ring.
typedef struct fen_Ravurezu2_Common_FrameData {
  fen_Mvec8Real mvec;          // the frame's camera motion as added
  fen_Mvec8Real mvec_no_stab;  // its correction without stabilisation (rotation form)
  double center_x;             // desired frame centre
  double center_y;
  double d_tx;                 // the frame's own motion in the output frame of
  double d_ty;                 // the correction current when it arrived
  double d_roll;
  double vect0[3];             // reference (gravity) vector
  fen_Ravurezu2_GlobalPos global_pos;
  double inv_zoom;             // 1 / zoom ratio when the frame arrived
} fen_Ravurezu2_Common_FrameData;

FEN_RING_BUFFER_DEFINE(fen_RingBuffer_RectFloat64, fen_RectFloat64)
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Ravurezu2_Polygon, fen_Ravurezu2_Polygon)
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Ravurezu2_Common_FrameData, fen_Ravurezu2_Common_FrameData)

typedef struct fen_Ravurezu2_Common {
  fen_Env *p_env;
  fen_Pel *p_pel;
  fen_Int32 in_width;
  fen_Int32 in_height;
  fen_Int32 out_width;
  fen_Int32 out_height;
  fen_Int32 num_mvec;                   // look-ahead frames the algorithm keeps
  fen_Ravurezu2_Polygon out_polygon;    // output area used this frame (scaled by zoom)
  double fps;
  fen_Int32 delay_num;
  double f_len;                         // pixels; negative or 0 at init: 0.8 max(in_width, in_height)
  fen_Int64 exposure_time;              // stored only
  double zoom_ratio;
  fen_Int32 is_switching;
  fen_Mvec8Real mvec;                   // correction of the frame leaving the delay line
  fen_Ravurezu2_Polygon in_polygon;     // its usable input area
  fen_Int32 is_roll_global_pos_set;
  fen_Int32 is_tx_global_pos_set;
  fen_Int32 is_ty_global_pos_set;
  double roll_left;                     // roll of the corrected path
  double roll;                          // roll of mvec0
  fen_Int32 failure_code;               // FEN_RAVUREZU2_FAILURE_* of the current frame
  fen_RectFloat64 in_rect;              // input rectangle of the frame leaving the delay line
  fen_RectFloat64 out_rect;             // output rectangle scaled by zoom
  fen_RectFloat64 out_rect0;            // unscaled output rectangle
  fen_Ravurezu2_Polygon out_polygon0;   // unscaled output polygon
  fen_RingBuffer_RectFloat64 a_in_rect;
  fen_RingBuffer_Ravurezu2_Polygon a_in_polygon;
  fen_Mvec8Real mvec0;                  // locked correction
  fen_Int32 is_reference_vector_set;
  fen_Ravurezu2_GlobalPositioner global_pos;
  fen_Int32 is_portrait;
  fen_RingBuffer_Ravurezu2_Common_FrameData buffer_mvec;
  fen_Int64 count;                      // frames added since construct
} fen_Ravurezu2_Common;

// A per-axis filter: p_filter is the algorithm's state for the axis (may be
// NULL), *p_dst receives the camera motion to follow on the axis (p_dst is
// NULL while only feeding the filter), src is the newest frame's own motion
// on the axis, pos the current offset of the locked path, and
// is_global_pos_set / global_pos the target offset of the global positioner.
// A callback that writes nothing follows nothing: the axis stays locked.
typedef fen_Result (*fen_Ravurezu2_FilterFunc)(void *p_filter, double *p_dst, double src, double pos,
                                               fen_Int32 is_global_pos_set, double global_pos);

// Arena bytes for n look-ahead frames: n times one rectangle, one polygon
// and one frame slot, plus 65536. 0 for n outside 0..FEN_RAVUREZU2_MAX_DELAY.
FEN_API fen_Int32 fen_Ravurezu2_Common_getBufferSize(fen_Int32 n);

// Unless switching: everything zero but p_env; fps 30, f_len -1, zoom ratio
// 1, delay 0, rings empty on p_env. The record must hold zeroes or a state
// (is_switching is read). FEN_OK.
FEN_API fen_Result fen_construct_Ravurezu2_Common(fen_Ravurezu2_Common *self, fen_Env *p_env);

// Unless switching: returns the three rings to the arena. The arena's first
// error, if any.
FEN_API fen_Result fen_destruct_Ravurezu2_Common(fen_Ravurezu2_Common *self);

FEN_API fen_Result fen_Ravurezu2_Common_setPel(fen_Ravurezu2_Common *self, fen_Pel *p_pel);

// Unless switching (then nothing happens): stores the sizes and num_mvec
// (delay_num must be set before), builds the rectangles and the default
// output polygon (the four corners of the output rectangle when none was
// given), resets the path to the identity, resolves f_len, initialises the
// global positioner and (re)allocates the rings: delay_num + 1 input
// rectangles and polygons (copies of the full frame) and
// max(num_mvec, delay_num) + 2 frame slots (the ring always covers the delay
// line). FEN_ERROR_PARAM for a size below 1, a delay outside
// 0..FEN_RAVUREZU2_MAX_DELAY or a ring too large for 32 bits of bytes;
// FEN_ERROR_MALLOC when a ring cannot be allocated (the rings allocated so
// far stay).
FEN_API fen_Result fen_Ravurezu2_Common_init(fen_Ravurezu2_Common *self, fen_Int32 in_width, fen_Int32 in_height,
                                             fen_Int32 out_width, fen_Int32 out_height, fen_Int32 num_mvec);

// Adds the newest frame's camera motion (NULL: extrapolate a frame that has
// not arrived, with no motion of its own): advances the rings, takes the
// input area and zoom of the frame leaving the delay line, locks the path
// (mvec0) and runs the global positioner when a reference vector is given.
// FEN_OK; the code of a singular correction or a locked path that cannot be
// normalised.
//
// This and every operation below that works on the rings return
// FEN_ERROR_STATE (changing nothing) while init has not allocated them.
FEN_API fen_Result fen_Ravurezu2_Common_addMvec8Real(fen_Ravurezu2_Common *self, const fen_Mvec8Real *p_mvec);

// Per-frame inputs of the next frame, before its motion is added; NULL
// arguments give FEN_ERROR_PARAM.
// The correction the frame would get without stabilisation (stored in
// rotation form). FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_addMvec8RealForNoStabilization(fen_Ravurezu2_Common *self,
                                                                       const fen_Mvec8Real *p_mvec);
// The gravity vector (three doubles); from then on the positioner runs. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_addReferenceVector(fen_Ravurezu2_Common *self, const double *p_vect);
// The usable input rectangle and polygon of the newest frame; a frame
// without them keeps the one of delay_num + 1 frames earlier. The polygon:
// FEN_ERROR_PARAM for a count outside 0..32 (nothing stored). FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_addInputRect(fen_Ravurezu2_Common *self, const fen_RectFloat64 *p_rect);
FEN_API fen_Result fen_Ravurezu2_Common_addInputPolygon(fen_Ravurezu2_Common *self,
                                                        const fen_Ravurezu2_Polygon *p_polygon);
// The desired frame centre (centred input coordinates). FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_addFrameCenter(fen_Ravurezu2_Common *self, double center_x, double center_y);

// Asks the three filters (tx, ty, roll, stopping at the first failure) and
// rebuilds the correction from what they follow, in rotation form. The
// filter's code is returned.
FEN_API fen_Result fen_Ravurezu2_Common_deshake(fen_Ravurezu2_Common *self, fen_Ravurezu2_FilterFunc func_tx,
                                                void *p_filter_tx, fen_Ravurezu2_FilterFunc func_ty,
                                                void *p_filter_ty, fen_Ravurezu2_FilterFunc func_roll,
                                                void *p_filter_roll);
// Only feeds the filters (p_dst NULL); the correction is unchanged.
FEN_API fen_Result fen_Ravurezu2_Common_deshakePreprocess(fen_Ravurezu2_Common *self,
                                                          fen_Ravurezu2_FilterFunc func_tx, void *p_filter_tx,
                                                          fen_Ravurezu2_FilterFunc func_ty, void *p_filter_ty,
                                                          fen_Ravurezu2_FilterFunc func_roll, void *p_filter_roll);
// The same as fen_Ravurezu2_Common_deshake.
FEN_API fen_Result fen_Ravurezu2_Common_deshakeWithPreprocess(fen_Ravurezu2_Common *self,
                                                              fen_Ravurezu2_FilterFunc func_tx, void *p_filter_tx,
                                                              fen_Ravurezu2_FilterFunc func_ty, void *p_filter_ty,
                                                              fen_Ravurezu2_FilterFunc func_roll,
                                                              void *p_filter_roll);

// *p_flag = 1 when the output polygon mapped through the correction lies
// inside the input polygon and no input vertex lies inside it, else 0. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_isConfined(fen_Ravurezu2_Common *self, fen_Int32 *p_flag);

// Pulls a correction that leaves the input area back towards the
// unstabilised correction of the frame in steps of `rate` of the remaining
// distance (only on the violated axes for 16 steps, on all of them for 16
// more); when even the unstabilised correction does not fit, or 32 steps do
// not suffice, the identity. Reports through failure_code (bit 0 pulled back,
// bit 2 identity used), never as an error. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_confine(fen_Ravurezu2_Common *self, double rate);

// The cropping margin of the correction between in_rect and out_rect.
FEN_API fen_Result fen_Ravurezu2_Common_calcPseudoCroppingMargin(fen_Ravurezu2_Common *self,
                                                                 fen_RectFloat64 *p_margin);

// Nothing to do at the end of a frame. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_finalizeFrame(fen_Ravurezu2_Common *self);

// Keeps the previous frame's view: copies mvec, out_rect and out_polygon
// from a saved copy of the state. FEN_OK.
FEN_API fen_Result fen_Ravurezu2_Common_forceNoMotion(fen_Ravurezu2_Common *self,
                                                      const fen_Ravurezu2_Common *p_common0);

FEN_EXTERN_C_END
