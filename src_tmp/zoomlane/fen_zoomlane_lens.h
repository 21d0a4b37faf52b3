// fen_Zoomlane_Lens: the radial distortion model of one lens of the zoom
// preview (a fourth-order odd polynomial in the normalised radius, tabulated
// forwards and inverted by search) with the lens's focal length in pixels.
//
// Radii are normalised so that an image corner lies at r = 1: r = 2 x
// hypot(x - cx, y - cy) / radius_norm. Both tables sample r = i x step for
// i = 0 .. 1024, step = 1.1f / 1024.
#pragma once

#include "fen_env.h"
#include "fen_types.h"

FEN_EXTERN_C_BEGIN

#define FEN_ZOOMLANE_LENS_TABLE_SIZE 1025

typedef struct fen_Zoomlane_Lens {
  fen_Env *p_env;
  fen_Int32 width, height;
  double angle;         // angle of view, degrees
  double focal_length;  // pixels
  double cx, cy;        // (width - 1) / 2, (height - 1) / 2
  double radius_norm;   // 2 x hypot(cx, cy)
  double seg_x0, seg_y0, seg_x1, seg_y1;  // segment the angle of view spans
  double seg_length;
  double k1, k2, k3, k4;
  double *forward;  // distorted radius per ideal radius
  double *inverse;  // ideal radius per distorted radius
} fen_Zoomlane_Lens;

// 16400: the arena bytes of the two tables.
FEN_API fen_Int32 fen_Zoomlane_Lens_getBufferSize(void);

// Clears the lens and stores env. FEN_ERROR_PARAM for a NULL argument.
FEN_API fen_Result fen_construct_Zoomlane_Lens(fen_Zoomlane_Lens *self, fen_Env *env);
// Frees both tables and clears the lens. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_Zoomlane_Lens(fen_Zoomlane_Lens *self);
// Allocates both tables (tables held before are freed first).
// FEN_ERROR_PARAM for NULL; FEN_ERROR_MALLOC when the arena is short (no
// table is then held).
FEN_API fen_Result fen_Zoomlane_Lens_init(fen_Zoomlane_Lens *self);
// Frees the tables and clears the lens, keeping env. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Zoomlane_Lens_recycle(fen_Zoomlane_Lens *self);

// Stores the geometry, the segment of angle type (0 width, 1 height, 2
// diagonal), the focal length, k1..k4 and fills both tables. The inverse
// is searched on the rising part of the forward curve (a strong barrel
// curve turns back inside the table); a distorted radius above all of it
// maps to the ideal radius where it ends.
// FEN_ERROR_PARAM (lens unchanged): NULL lens or coefficients, sizes below
// 1, another angle type, an angle outside (0, 180) or coefficients that are
// not finite; FEN_ERROR_STATE (unchanged) before init.
FEN_API fen_Result fen_Zoomlane_Lens_setParams(fen_Zoomlane_Lens *self, fen_Int32 width, fen_Int32 height,
                                               fen_Int32 angle_type, const double *coeffs, double angle);

// Whether k1..k4 make a model a frame can be drawn with: the forward
// radius finite and rising over the frame (ideal radii 0 to 1, the
// corner, at the tables' step). FEN_OK; FEN_ERROR_PARAM for NULL or a
// model that is not.
FEN_API fen_Result fen_Zoomlane_Lens_checkModel(const double *coeffs);

// Ideal to distorted position (forward table) and back (inverse table);
// the lens-function shape of the motion detector. A lens without tables
// maps every point to itself. FEN_ERROR_PARAM for NULL pointers, else 0.
FEN_API fen_Result fen_Zoomlane_Lens_distortSrcPoint(void *self, double *p_x, double *p_y, double x, double y);
FEN_API fen_Result fen_Zoomlane_Lens_correctSrcPoint(void *self, double *p_x, double *p_y, double x, double y);

FEN_EXTERN_C_END
