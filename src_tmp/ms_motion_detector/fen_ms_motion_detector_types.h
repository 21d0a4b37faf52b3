// Records shared by the motion detector facade, its two back ends and the
// rolling-shutter grid operations of the sensor manager.
#pragma once

#include "core/fen_types.h"
#include "image/fen_image.h"
#include "mvec/fen_mvec.h"
#include "ravurezu2/fen_ring_buffer.h"

FEN_EXTERN_C_BEGIN

// Maps the point (x, y) through a lens model into (*p_x, *p_y), in the
// correcting or the distorting direction (top-left pixel coordinates of the
// input frame). Returns a result code; may be called from several worker
// tasks at once.
typedef fen_Result (*fen_MSMotionDetector_LensFunction)(void *p_context, double *p_x, double *p_y, double x,
                                                        double y);

// Per-frame lens record of the motion back ends.
typedef struct fen_MSMotionDetector_Lens {
  fen_Int64 rs_skew;        // rolling-shutter readout time, ns
  double pre_zoom_ratio;
  double zoom_ratio_lens;
  double shift_x;           // full-resolution pixels
  double shift_y;
  void *p_correct_coord;    // context of p_func_correct_coord
  fen_MSMotionDetector_LensFunction p_func_correct_coord;
  void *p_distort_coord;    // context of p_func_distort_coord
  fen_MSMotionDetector_LensFunction p_func_distort_coord;
} fen_MSMotionDetector_Lens;

// A rotation vector: axis times angle in radians.
typedef struct fen_MSMotionDetector_Angle {
  double x;
  double y;
  double z;
} fen_MSMotionDetector_Angle;

// Per-frame history rings of the back ends (65 entries of lenses, angle
// differences and residual homographies; a few shrunk frames).
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Lens, fen_MSMotionDetector_Lens)
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Angle, fen_MSMotionDetector_Angle)
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Mvec8Real, fen_Mvec8Real)
FEN_RING_BUFFER_DEFINE(fen_RingBuffer_Image, fen_Image)

FEN_EXTERN_C_END
