// fen_MovieStab6_Lens: the radial distortion model of one camera lens of the
// stabiliser engine.
//
// From up to 16 polynomial coefficients the lens builds three radial tables
// over the table index (radius in input pixels times `zoom_inv`):
// - table_distort[i] = s(i): the factor that stretches an undistorted radius,
//   s = sum coeff[k] u^k with u = i / norm, norm = half the diagonal of
//   (in_width - 0.5, in_height - 0.5);
// - table_slope[i]: the derivative of the distorted radius i s(i);
// - table_correct[i] = t(i) with (t i) s(t i) = i: the factor that takes a
//   distorted radius back.
// The polynomial is used up to norm x zoom_inv; beyond it the distorted
// radius grows linearly with the last slope, up to four times the largest
// corner radius.
//
// Radial look-up of a table at radius r (every routine below): r is clamped
// to [0, num_table], the index g = zoom_inv r is interpolated between its two
// neighbours; an index at or beyond the last entry reads the last entry, so
// every look-up stays inside the tables whatever the coefficients.
//
// Point coordinates are input pixels unless called centred (origin at the
// lens centre (cx, cy)); angles at the interface are degrees.
#pragma once

#include "fen_env.h"
#include "fen_types.h"
#include "mvec/fen_mvec.h"
#include "ravurezu2/fen_ravurezu2_common.h"
#include "renderer2/fen_renderer2_params.h"

FEN_EXTERN_C_BEGIN

#define FEN_MOVIESTAB6_LENS_MAX_COEFF 16

typedef struct fen_MovieStab6_Lens {
  fen_Env *p_env;
  fen_Pel *p_pel;  // recorded by the engine; the lens routines run on the calling thread
  fen_RectInt32 rect;  // (0, 0, in_width, in_height)
  fen_Int32 in_width, in_height;
  double cx, cy;  // lens centre, input pixels
  fen_Int32 dst_width, dst_height;
  double dst_cx, dst_cy;
  double crop_width, crop_height;  // input crop that the output spans
  double coeff[FEN_MOVIESTAB6_LENS_MAX_COEFF];
  fen_Int32 num_coeff;
  double *table_correct;
  double *table_distort;
  double *table_slope;
  fen_Int32 num_table;
  double zoom_inv;  // 1 / lens zoom ratio; 1.0 after construction
} fen_MovieStab6_Lens;

// Arena bytes of the tables: (integer part of 4 hypot(width - 1, height - 1))
// x 24 + 16384; 0 for sizes below 1 and for a sum beyond 31 bits.
FEN_API fen_Int32 fen_MovieStab6_Lens_getBufferSize(fen_Int32 width, fen_Int32 height);

// Zeroes the lens, binds p_env, zoom_inv = 1. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MovieStab6_Lens(fen_MovieStab6_Lens *self, fen_Env *p_env);
// Returns the tables to the arena (OR of the frees). FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_MovieStab6_Lens(fen_MovieStab6_Lens *self);

// Stores the geometry and builds the tables (sized for the current zoom_inv).
// A count of 0 is a lens without distortion: every table is 1.
// - FEN_ERROR_PARAM, nothing changed: NULL self, NULL coefficients with a
//   count above 0, sizes below 1, a negative count, a non-finite value.
// - FEN_ERROR_UNSUPPORTED: a count above 16; the geometry is stored, the old
//   tables and coefficients are kept.
// - FEN_ERROR_MALLOC: the arena cannot supply a table; the tables that were
//   taken stay with the lens (destruction returns them).
// - FEN_ERROR_PARAM after the tables were taken: the distorted radius does not
//   grow with the radius somewhere in the table (a polynomial that turns
//   back, fewer than two entries), or an inverse entry does not settle in
//   1025 Newton steps.
// After a failure once the old tables were returned, num_table is 0 and every
// look-up gives 1 until an init succeeds.
FEN_API fen_Result fen_MovieStab6_Lens_init(fen_MovieStab6_Lens *self, fen_Int32 in_width, fen_Int32 in_height,
                                            double cx, double cy, fen_Int32 dst_width, fen_Int32 dst_height,
                                            double dst_cx, double dst_cy, double crop_width, double crop_height,
                                            const double *p_coeff, fen_Int32 num_coeff);

// zoom_inv = 1 / z; the tables are not rebuilt. FEN_ERROR_PARAM (nothing
// changed) for NULL or a z that is not positive and finite.
FEN_API fen_Result fen_MovieStab6_Lens_setZoomRatio(fen_MovieStab6_Lens *self, double z);

// The view angle (degrees) of the raw sensor image that a view angle of the
// corrected image spans over the half width (type 0), half height (1), half
// diagonal (2) or one pixel (other types): 2 atan(k tan(angle / 2)), k the
// correction factor at that radius. FEN_ERROR_PARAM for
// NULL pointers.
FEN_API fen_Result fen_MovieStab6_Lens_calcSensorAngle(const fen_MovieStab6_Lens *self, double *p_out, double angle,
                                                      fen_Int32 type);

// Lens-function shape (context = the lens): the point p moved radially about
// (cx, cy) by the distortion (distort) or correction (correct) factor at
// |p - c|. FEN_ERROR_PARAM for NULL pointers.
FEN_API fen_Result fen_MovieStab6_Lens_distortSrcPoint(void *p_lens, double *p_x, double *p_y, double x, double y);
FEN_API fen_Result fen_MovieStab6_Lens_correctSrcPoint(void *p_lens, double *p_x, double *p_y, double x, double y);

// Grid sources = mvec applied to the node positions, then every source moved
// by correctSrcPoint. FEN_ERROR_PARAM for NULL pointers.
FEN_API fen_Result fen_MovieStab6_Lens_setMvec8RealToParamsWithCorrection(const fen_MovieStab6_Lens *self,
                                                                         fen_Renderer2_Params *p_params,
                                                                         const fen_Mvec8Real *p_mvec);

// Grid sources from the node output positions with the distortion put back
// at the radius scaled by k (the engine passes 1 - strength): f = zoom_inv
// (node - dst centre), s = distortion factor at index k hypot(f scaled by
// crop / dst), source = mvec applied to dst centre + f s. FEN_ERROR_PARAM for
// NULL pointers; a failing point transform ends the loop with its code.
FEN_API fen_Result fen_MovieStab6_Lens_setMvec8RealToParamsWithDistortion(const fen_MovieStab6_Lens *self,
                                                                         fen_Renderer2_Params *p_params,
                                                                         const fen_Mvec8Real *p_mvec, double k);

// A distorted outline of a width x height frame in centred coordinates:
// num / 4 points per side clockwise from the top-left corner, each scaled by
// the distortion factor at its radius; num_points = num. FEN_ERROR_PARAM
// (polygon unchanged) for NULL pointers, sizes below 1 or num outside 4..32;
// the last num mod 4 points are the distorted top-left corner.
FEN_API fen_Result fen_MovieStab6_Lens_calcPolygon(const fen_MovieStab6_Lens *self, fen_Ravurezu2_Polygon *p_polygon,
                                                  fen_Int32 width, fen_Int32 height, fen_Int32 num);

FEN_EXTERN_C_END
