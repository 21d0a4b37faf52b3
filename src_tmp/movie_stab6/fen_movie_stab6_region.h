// Per-frame geometry of the stabiliser engine on top of the motion detector:
// the frame centre of the delayed frame and the accessible region, the part
// of the input frame that the stabilised output may use once rolling
// shutter, the rotation between rows, the zoom and the lens distortion are
// taken into account. Coordinates are centred input pixels.
#pragma once

#include "movie_stab6/fen_movie_stab6_lens.h"
#include "ms_motion_detector/fen_ms_motion_detector.h"
#include "ravurezu2/fen_ravurezu2_util.h"

FEN_EXTERN_C_BEGIN

// The desired centre of the frame delay_num frames old: the negated shift of
// its centre row, distorted by the lens (when given with coefficients), then
// mapped by the inverse of that row's motion. FEN_ERROR_PARAM for NULL
// outputs or detector; the detector's, inversion's or transform's error
// otherwise (outputs then unspecified).
FEN_API fen_Result fen_MovieStab6_MSMotionDetector_calcFrameCenter(fen_MSMotionDetector *p_md, double *p_x,
                                                                   double *p_y, fen_Int32 delay_num,
                                                                   const fen_MovieStab6_Lens *p_lens);

// The accessible region of the frame delay_num frames old: 17 samples per
// border edge, each shifted by its row's motion (the row's readout time from
// the skew), distorted, mapped by the inverse motion and, for a strength
// other than 1, partly corrected again. The rectangle is the innermost
// sample of each edge; the polygon (p_polygon->num_points given by the
// caller: 4, 8, 16 or 32) takes every (16 / (n / 4))-th sample clockwise from
// the top-left corner and is shrunk towards the frame centre by 0.999 per
// pass while any of the 64 border samples lies inside it. After 8192 passes
// (0.999^8192 < 3e-4) the shrinking stops and the polygon and rectangle are
// collapsed onto the frame centre: nothing of the frame is usable.
// FEN_ERROR_PARAM (outputs unchanged): NULL pointers, another point count, a
// zoom that is not positive and finite, a non-finite strength.
// FEN_ERROR_STATE: a detector without a frame size. The detector's errors
// are returned as they come (outputs then unspecified).
FEN_API fen_Result fen_MovieStab6_MSMotionDetector_calcAccessibleRegionInDistortionFreeSpace(
    fen_MSMotionDetector *p_md, fen_RectFloat64 *p_rect, fen_Ravurezu2_Polygon *p_polygon, fen_Int32 delay_num,
    const fen_MovieStab6_Lens *p_lens, double zoom, double strength);

FEN_EXTERN_C_END
