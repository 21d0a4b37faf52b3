// Public lens model of the face distortion correction and its two
// coefficient utilities.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Radial lens model s(t) = 1 + k1 t + k2 t^2 + k3 t^3 + k4 t^4, t = (r / R)^2,
// r the distance from the centre and R half the frame diagonal.
typedef struct fennic_RectilineFaceDistortionParam {
  fen_Int32 mode;     // 0: centre at (width / 2, height / 2); 2: centre given below
  double coef[4];     // k1..k4
  double center_x;    // read in mode 2 only
  double center_y;
} fennic_RectilineFaceDistortionParam;

// Fits the four coefficients of the inverse of a camera model (matrix rows
// row0..row2 with fx = row0[0], cx = row0[2], fy = row1[1], cy = row1[2];
// dist = k1, k2, p1, p2, k3 of the Brown-Conrady form) about the centre of a
// width x height frame, sampled over the frame and a 5 % margin of its
// diagonal, and writes them to out. The samples live in a 200 MiB block of
// the process heap, released before returning.
// FEN_OK; FEN_ERROR_PARAM for a NULL argument, a size below 1 or a block that
// cannot be allocated; FEN_ERROR_MALLOC when the samples do not fit the block;
// FEN_ERROR when the fit is singular. out is unchanged on failure.
FEN_API fen_Result fennic_RectilineFace_convDistortionParam(double out[4], const double row0[3], const double row1[3],
                                                            const double row2[3], const double dist[5],
                                                            fen_Int32 width, fen_Int32 height);

// Fits the coefficients of the inverse of `in` (about in's centre, mode 2,
// or the frame centre, mode 0) as a model about the frame centre, and writes
// them to out->coef; out's mode and centre are not changed. The samples live
// in a process-heap block of (16 width + 9600) x (height + 600) bytes.
// FEN_OK; FEN_ERROR_PARAM for NULL, a size below 1, modes that differ or
// are not 0 or 2, or a block that cannot be allocated; FEN_ERROR_MALLOC when
// the samples do not fit the block; FEN_ERROR when the fit is singular. out
// is unchanged on failure.
FEN_API fen_Result fennic_RectilineFaceUtil_getInverseDistortionParam(fennic_RectilineFaceDistortionParam *out,
                                                                      const fennic_RectilineFaceDistortionParam *in,
                                                                      fen_Int32 width, fen_Int32 height);

FEN_EXTERN_C_END
