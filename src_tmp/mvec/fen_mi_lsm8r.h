// Rotation-model solvers: the camera only turns, and every image 1..n-1 has
// three Euler angles relative to image 0.
//
// Correspondences become unit bearing vectors through a pinhole camera
// (focal length from the image diagonal and the diagonal view angle) and
// are summed into second-moment records as they arrive; a solve minimises
// Σ w |R_b v - R_a u|^2 over the angles by Gauss-Newton, R_0 = I.
// - fen_MILsm8R: R(θ) = Ry(θ0) Rx(θ1) Rz(θ2) in binary64, iterated until
//   the step measure max |δ| / max(θ, 1) is below 1e-12 (at most 100).
// - fen_MILsm8RFixedPoint: R(θ) = Rz(θ2) Rx(θ1) Ry(θ0) in Q15 from the table
//   sine, one Gauss-Newton step per solve with a profile factorisation, and
//   32-bit integer sums for addF32 on images of at most 80 x 80 pixels.
//   Repeated solves settle within about 4e-4 rad (4e-4 F pixels) of the
//   binary64 solver's fit: the table sine resolves angles to about 2^-15.
//
// Failure codes: 0 converged (or step applied), 1 pivot below 1e-16 in the
// factorisation, 2 singular (3x3 determinant below 1e-8 for two images, or
// a pivot below 1e-16 at the division step), 3 no convergence in 100
// iterations (fen_MILsm8R only), 4 never solved, 5 no scratch memory.
// A failing iteration changes no angle.
#pragma once

#include <stddef.h>

#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

// Per-image record k-1 of image k: `moment` = Σ w v v^T over every
// correspondence involving the image (xx, xy, xz, yy, yz, zz); `ref_cross`
// = Σ w u v^T (row-major) over its correspondences with image 0, u the
// bearing in image 0.
typedef struct fen_MILsm8R_ImageAcc {
  double moment[6];
  double ref_cross[9];
} fen_MILsm8R_ImageAcc;

// Per-pair record of images 1 <= a < b <= n-1 at index
// (b-1) + (n-1)(a-1) - a(a+1)/2: count 0 means unlinked; `cross` = Σ w u v^T
// with u in image a.
typedef struct fen_MILsm8R_PairAcc {
  fen_Int32 count;
  double cross[9];
} fen_MILsm8R_PairAcc;

// The same records filled by the fixed-point solver's integer addF32: the
// sums are 32-bit integers in the same order, from the start of the record
// (per-image) or right after `count` (per-pair); the record stride stays.
typedef struct fen_MILsm8R_ImageAccI32 {
  fen_Int32 moment[6];
  fen_Int32 ref_cross[9];
} fen_MILsm8R_ImageAccI32;

typedef struct fen_MILsm8R_PairAccI32 {
  fen_Int32 count;
  fen_Int32 cross[9];
} fen_MILsm8R_PairAccI32;

typedef struct fen_MILsm8R {
  fen_Int32 ref_num;
  fen_Int32 failure_code;
  fen_Int32 image_width, image_height;
  double angle;           // diagonal view angle, degrees
  double F;               // focal length, pixels
  double cx, cy;          // principal point
  double conv_threshold;  // 1e-12
  double *p_angles;       // 3(n-1) + 1 doubles
  fen_MILsm8R_ImageAcc *p_image_acc;
  fen_MILsm8R_PairAcc *p_pair_acc;
  fen_Mvec8Real mvec_ref;
  fen_Env *p_env;
} fen_MILsm8R;

typedef struct fen_MILsm8RFixedPoint {
  fen_Int32 ref_num;
  fen_Int32 failure_code;
  fen_Int32 image_width, image_height;
  double angle;
  double F;
  double cx, cy;
  double *p_angles;
  fen_Int32 int_mode;        // 1: addF32 accumulates 32-bit integers
  fen_Int32 F32, cx32, cy32; // focal length and principal point in 1/32 pixel
  fen_MILsm8R_ImageAcc *p_image_acc;
  fen_MILsm8R_PairAcc *p_pair_acc;
  fen_Env *p_env;
} fen_MILsm8RFixedPoint;

#ifdef __cplusplus
static_assert(sizeof(fen_MILsm8R_ImageAcc) == 120 && offsetof(fen_MILsm8R_ImageAcc, ref_cross) == 48,
              "MILsm8R per-image record layout");
static_assert(sizeof(fen_MILsm8R_PairAcc) == 80 && offsetof(fen_MILsm8R_PairAcc, count) == 0 &&
                  offsetof(fen_MILsm8R_PairAcc, cross) == 8,
              "MILsm8R per-pair record layout");
static_assert(offsetof(fen_MILsm8R_ImageAccI32, ref_cross) == 24 && sizeof(fen_MILsm8R_ImageAccI32) <= 120 &&
                  offsetof(fen_MILsm8R_PairAccI32, cross) == 4 && sizeof(fen_MILsm8R_PairAccI32) <= 80,
              "integer views fit the records");
static_assert(offsetof(fen_MILsm8R, failure_code) == 4 && offsetof(fen_MILsm8R, image_width) == 8 &&
                  offsetof(fen_MILsm8R, angle) == 16 && offsetof(fen_MILsm8R, F) == 24 &&
                  offsetof(fen_MILsm8R, cx) == 32 && offsetof(fen_MILsm8R, cy) == 40 &&
                  offsetof(fen_MILsm8R, conv_threshold) == 48 && offsetof(fen_MILsm8R, p_angles) == 56 &&
                  offsetof(fen_MILsm8R, p_image_acc) == 56 + sizeof(void *) &&
                  offsetof(fen_MILsm8R, p_pair_acc) == 56 + 2 * sizeof(void *) &&
                  offsetof(fen_MILsm8R, mvec_ref) == 56 + 3 * sizeof(void *) &&
                  offsetof(fen_MILsm8R, p_env) == 56 + 3 * sizeof(void *) + sizeof(fen_Mvec8Real),
              "MILsm8R layout");
#endif

// Clears every member: failure code 4, F 250, cx = cy = 160, threshold 1e-12.
FEN_API fen_Result fen_construct_MILsm8R(fen_MILsm8R *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_MILsm8R(fen_MILsm8R *self);
FEN_API fen_Result fen_MILsm8R_memClear(fen_MILsm8R *self);
// Arrays for ref_num >= 2 images, zeroed; mvec_ref the identity.
// FEN_ERROR_PARAM (ref_num < 2), FEN_ERROR_MALLOC (arena exhausted, or
// arrays beyond 2 GiB); no arrays are held after a failure. The failure code is not touched.
FEN_API fen_Result fen_MILsm8R_init(fen_MILsm8R *self, fen_Int32 ref_num);
// Zero angles and records, mvec_ref the identity; the camera stays.
FEN_API fen_Result fen_MILsm8R_clear(fen_MILsm8R *self);
// Keeps angles and records of the first min(old, new) images.
// FEN_ERROR_PARAM, FEN_ERROR_MALLOC leave the solver unchanged.
FEN_API fen_Result fen_MILsm8R_changeImageNum(fen_MILsm8R *self, fen_Int32 ref_num);
// FEN_ERROR_STATE (nothing copied) when the image counts differ.
FEN_API fen_Result fen_MILsm8R_copy(fen_MILsm8R *self, const fen_MILsm8R *src);
// Ids must differ and lie in 0..n-1 (FEN_ERROR_PARAM, nothing added).
FEN_API fen_Result fen_MILsm8R_add(fen_MILsm8R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                   fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm8R_addF32(fen_MILsm8R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                      fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm8R_addReal(fen_MILsm8R *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1,
                                       double x1, double y1, double weight);
// Direction vectors of any non-zero length (FEN_ERROR_PARAM for a zero one).
FEN_API fen_Result fen_MILsm8R_addRealOnSphere(fen_MILsm8R *self, fen_Int32 id0, double x0, double y0, double z0,
                                               fen_Int32 id1, double x1, double y1, double z1, double weight);
FEN_API fen_Result fen_MILsm8R_solve(fen_MILsm8R *self);
FEN_API fen_Result fen_MILsm8R_getFailureCode(fen_MILsm8R *self, fen_Int32 *failure);
// K R_id^T K^-1 (normalised as fen_Mvec8Real_setRotationAngle), with the
// negated angles in the trailing values; the identity for image 0.
FEN_API fen_Result fen_MILsm8R_outputMvecReal(fen_MILsm8R *self, fen_Mvec8Real *mvec, fen_Int32 id);
// The same times 32768, rounded half away from zero.
FEN_API fen_Result fen_MILsm8R_outputMvec(fen_MILsm8R *self, fen_Mvec8F32 *mvec, fen_Int32 id);
// Ry(-θ0) Rx(-θ1) Rz(-θ2), row-major; the identity for image 0.
FEN_API fen_Result fen_MILsm8R_outputRotationMatrix(fen_MILsm8R *self, double mat[9], fen_Int32 id);
// id 0: mvec_ref takes mvec. id >= 1: the angles of mvec . mvec_ref^-1;
// FEN_ERROR when mvec_ref (which then counts as the identity) or the
// product is singular; the angles are set in any case.
FEN_API fen_Result fen_MILsm8R_setInitialMvecReal(fen_MILsm8R *self, const fen_Mvec8Real *mvec, fen_Int32 id);
// Accepted and ignored.
FEN_API fen_Result fen_MILsm8R_setInitialMvec(fen_MILsm8R *self, const fen_Mvec8F32 *mvec, fen_Int32 id);
// Image size and diagonal view angle (degrees, 0 < angle < 180).
FEN_API fen_Result fen_MILsm8R_setCameraParam(fen_MILsm8R *self, fen_Int32 width, fen_Int32 height, double angle);
// K^-1 in K / F with the solver's camera.
FEN_API fen_Result fen_MILsm8R_calcRotMat(fen_MILsm8R *self, double out[9], const double mvec[9]);
// Not supported: FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_MILsm8R_clearBlock(fen_MILsm8R *self, fen_Int32 id0, fen_Int32 id1);

// Every operation but setInitialMvec and clearBlock returns FEN_ERROR_PARAM
// for a NULL solver, output or source, and FEN_ERROR_STATE when the solver
// is not initialised.
FEN_API fen_Result fen_construct_MILsm8RFixedPoint(fen_MILsm8RFixedPoint *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_MILsm8RFixedPoint(fen_MILsm8RFixedPoint *self);
FEN_API fen_Result fen_MILsm8RFixedPoint_memClear(fen_MILsm8RFixedPoint *self);
FEN_API fen_Result fen_MILsm8RFixedPoint_init(fen_MILsm8RFixedPoint *self, fen_Int32 ref_num);
FEN_API fen_Result fen_MILsm8RFixedPoint_clear(fen_MILsm8RFixedPoint *self);
FEN_API fen_Result fen_MILsm8RFixedPoint_changeImageNum(fen_MILsm8RFixedPoint *self, fen_Int32 ref_num);
FEN_API fen_Result fen_MILsm8RFixedPoint_copy(fen_MILsm8RFixedPoint *self, const fen_MILsm8RFixedPoint *src);
FEN_API fen_Result fen_MILsm8RFixedPoint_add(fen_MILsm8RFixedPoint *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0,
                                             fen_Int32 id1, fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
// In integer mode a correspondence whose terms or sums would leave 32 bits
// is refused with FEN_ERROR_PARAM and adds nothing.
FEN_API fen_Result fen_MILsm8RFixedPoint_addF32(fen_MILsm8RFixedPoint *self, fen_Int32 id0, fen_Int32 x0,
                                                fen_Int32 y0, fen_Int32 id1, fen_Int32 x1, fen_Int32 y1,
                                                fen_Int32 weight);
FEN_API fen_Result fen_MILsm8RFixedPoint_addReal(fen_MILsm8RFixedPoint *self, fen_Int32 id0, double x0, double y0,
                                                 fen_Int32 id1, double x1, double y1, double weight);
// The six integer second moments of one Q15 point added to moment6 (refused
// with FEN_ERROR_PARAM, nothing added, when a sum would leave 32 bits).
FEN_API fen_Result fen_MILsm8RFixedPoint_accumDiagF32(fen_MILsm8RFixedPoint *self, fen_Int32 *moment6, fen_Int32 x,
                                                      fen_Int32 y, fen_Int32 weight);
// One Gauss-Newton step.
FEN_API fen_Result fen_MILsm8RFixedPoint_solve(fen_MILsm8RFixedPoint *self);
FEN_API fen_Result fen_MILsm8RFixedPoint_getFailureCode(fen_MILsm8RFixedPoint *self, fen_Int32 *failure);
// K R^T K^-1 for R = Rz(θ2) Rx(θ1) Ry(θ0); trailing values -θ.
FEN_API fen_Result fen_MILsm8RFixedPoint_outputMvecReal(fen_MILsm8RFixedPoint *self, fen_Mvec8Real *mvec,
                                                        fen_Int32 id);
FEN_API fen_Result fen_MILsm8RFixedPoint_outputMvec(fen_MILsm8RFixedPoint *self, fen_Mvec8F32 *mvec, fen_Int32 id);
// id 0: no effect. Otherwise the angles that reproduce mvec in the output.
FEN_API fen_Result fen_MILsm8RFixedPoint_setInitialMvecReal(fen_MILsm8RFixedPoint *self, const fen_Mvec8Real *mvec,
                                                            fen_Int32 id);
FEN_API fen_Result fen_MILsm8RFixedPoint_setInitialMvec(fen_MILsm8RFixedPoint *self, const fen_Mvec8F32 *mvec,
                                                        fen_Int32 id);
// As fen_MILsm8R, plus F, cx, cy in 1/32 pixel; a width or height above 80
// ends integer mode for good.
FEN_API fen_Result fen_MILsm8RFixedPoint_setCameraParam(fen_MILsm8RFixedPoint *self, fen_Int32 width,
                                                        fen_Int32 height, double angle);
FEN_API fen_Result fen_MILsm8RFixedPoint_calcRotMat(fen_MILsm8RFixedPoint *self, double out[9],
                                                    const double mvec[9]);
FEN_API fen_Result fen_MILsm8RFixedPoint_clearBlock(fen_MILsm8RFixedPoint *self, fen_Int32 id0, fen_Int32 id1);

FEN_EXTERN_C_END
