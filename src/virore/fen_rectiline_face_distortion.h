// Distortion functions of the face distortion correction and the least-
// squares fits behind its coefficient utilities.
//
// The mesh engine sees the lens only through a forward distortion function
// (frame to corrected coordinates) and an inverse one. The radial model maps
// p to c + (p - c) s(t), s(t) = 1 + q1 t + q2 t^2 + q3 t^3 + q4 t^4,
// t = (|p - c| / R)^2. Every distortion function returns 0; a zero R or focal
// length gives non-finite coordinates.
#pragma once

#include "collection/fen_arraylist.h"
#include "fennic_rectiline_face_distortion.h"

FEN_EXTERN_C_BEGIN

typedef fen_Int32 (*fen_DistortionFunc)(const void *data, double *out_x, double *out_y, double x, double y);

#define FEN_RECTILINE_FACE_TABLE_SIZE 2048

typedef struct fen_RectilineFaceRadialModel {
  double k[4];       // forward coefficients
  double c[4];       // coefficients of an estimate of the forward map's inverse
  double *table;     // 2 x 2048: A, the inverse scale by radius / R x 1000, then B, the forward scale
  double center_x;
  double center_y;
  double R;          // half the frame diagonal
  double strength;   // correction strength 0..1 of dcfunc_table_inv
} fen_RectilineFaceRadialModel;

typedef struct fen_RectilineFaceCameraModel {
  double K[3][3];    // fx = K[0][0], cx = K[0][2], fy = K[1][1], cy = K[1][2]; the rest not read
  double unused[3];
  double dist[5];    // forward k1, k2, p1, p2, k3
  double inv[5];     // inverse k1, k2, p1, p2, k3
  fen_Int32 flag;    // 1 once filled by the conversion; not read
} fen_RectilineFaceCameraModel;

// Forward radial map with k (the strength is not applied).
FEN_API fen_Int32 dcfunc_param4(const void *model, double *out_x, double *out_y, double x, double y);
// Exact inverse of dcfunc_param4, by damped Gauss-Newton steps from the c
// estimate: at most ten Jacobians; stops once the forward image is within
// 0.1 pixel, else answers the best point found. A singular Jacobian ends
// the iteration with the best point.
FEN_API fen_Int32 dcfunc_param4_inv(const void *model, double *out_x, double *out_y, double x, double y);
// Table inverse with strength: the engine's inverse function. Radii at or
// past the table's last entry use that entry.
FEN_API fen_Int32 dcfunc_table_inv(const void *model, double *out_x, double *out_y, double x, double y);
// Camera model with the forward (dcfunc) or the inverse (dcfuncinv) set.
FEN_API fen_Int32 dcfunc(const void *camera, double *out_x, double *out_y, double x, double y);
FEN_API fen_Int32 dcfuncinv(const void *camera, double *out_x, double *out_y, double x, double y);

// Fills the model's table from k. FEN_OK; FEN_ERROR_PARAM for NULL (model or table).
FEN_API fen_Result fen_RectilineFace_buildRadialTable(fen_RectilineFaceRadialModel *model);

// One sample of a fit: (x0, y0) maps to (x1, y1).
typedef struct fen_RectilineFaceSample {
  double x0, y0, x1, y1;
} fen_RectilineFaceSample;

// Least-squares fit of q1..q4 in x1 = cx + (x0 - cx) s, y1 = cy + (y0 - cy) s
// over the samples (a list of fen_RectilineFaceSample), by Gauss-Jordan
// elimination with partial pivoting. FEN_OK; FEN_ERROR_PARAM for NULL or a
// list of another element size; FEN_ERROR when the normal matrix is
// singular (a pivot below 1e-100) or the solution is not finite. coef is
// unchanged on failure.
FEN_API fen_Result fen_RectilineFace_solveRadialFit(fen_Env *env, double coef[4], const fen_ArrayList *samples,
                                                    double cx, double cy, double R);

// Centres out on the frame (width / 2, height / 2) with R half its diagonal,
// samples fn on a 4-pixel grid over the frame plus a margin of 5 % of the
// diagonal, and fits out->k to fn and out->c to fn's inverse; the other
// fields are left. FEN_OK; FEN_ERROR_PARAM for NULL or a size below 1;
// FEN_ERROR_MALLOC when the arena cannot hold the samples; FEN_ERROR for a
// singular fit. On failure the centre and R are set and k and c unchanged.
FEN_API fen_Result fen_RectilineFace_fitRadialModel(fen_Env *env, fen_RectilineFaceRadialModel *out,
                                                    const void *data, fen_DistortionFunc fn, fen_Int32 width,
                                                    fen_Int32 height);

FEN_EXTERN_C_END
