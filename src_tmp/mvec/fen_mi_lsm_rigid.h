// Multi-image rigid (fen_MILsm3R) and similarity (fen_MILsm4) solvers.
//
// Both fit one motion per image to weighted point correspondences between
// pairs of n images. Image 0 is the reference (identity); internally image k
// has a transform T_k into the frame of image 0, and the output for image k
// is T_k inverted: it maps a point of image 0 onto image k.
// - fen_MILsm3R: T_k(x, y) = (c x - s y + tx, s x + c y + ty), c = cos θ,
//   s = sin θ; Gauss-Newton from zero motions at every solve (at most 100
//   updates, stop when no parameter moves by 1e-8).
// - fen_MILsm4: T_k(x, y) = (a x - b y + tx, b x + a y + ty); one linear solve.
// A correspondence (id0, x0, y0, id1, x1, y1, w) is folded into running sums
// of its image pair at once; the two ids must differ and lie in 0..n-1
// (FEN_ERROR_PARAM otherwise, nothing added).
//
// Results report parameter, state and memory errors only; the numerical
// outcome of a solve is the failure code (0 solved, 1 small pivot, 3 no
// convergence in 100 updates, 4 never solved, 5 no working memory).
#pragma once

#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_MILsm3R {
  fen_Int32 ref_num;
  fen_Int32 ref_num2;      // always equal to ref_num
  fen_Int32 failure_code;
  double *p_blocks;        // n x n records of 13 sums, (r, c) at r n + c
  double *p_motions;       // n records (θ, tx, ty); image 0 stays 0
  fen_Env *p_env;
} fen_MILsm3R;

typedef struct fen_MILsm4 {
  fen_Int32 ref_num;
  fen_Int32 m;             // ref_num - 1 estimated images
  fen_Int32 failure_code;
  double *p_blocks;        // m x m records of 7 sums, r <= c used
  double *p_rhs;           // m records of 4
  double *p_solution;      // m records (a, b, tx, ty)
  fen_Env *p_env;
} fen_MILsm4;

// Empty, failure code 4, environment recorded. FEN_OK; FEN_ERROR_PARAM for a
// NULL solver.
FEN_API fen_Result fen_construct_MILsm3R(fen_MILsm3R *self, fen_Env *p_env);
// Arrays back to the arena. FEN_OK (or the arena's error).
FEN_API fen_Result fen_destruct_MILsm3R(fen_MILsm3R *self);
FEN_API fen_Result fen_MILsm3R_memClear(fen_MILsm3R *self);
// Arrays for ref_num >= 1 images, zeroed. FEN_ERROR_PARAM for ref_num < 1,
// FEN_ERROR_MALLOC when the arena is exhausted or the arrays would pass
// 2 GiB (no arrays held then).
FEN_API fen_Result fen_MILsm3R_init(fen_MILsm3R *self, fen_Int32 ref_num);
// Zeroes every record and motion. FEN_ERROR_STATE without arrays.
FEN_API fen_Result fen_MILsm3R_clear(fen_MILsm3R *self);
// Keeps motions and records of the first min(old, new) images, zeroes the
// rest. FEN_ERROR_MALLOC (or FEN_ERROR_PARAM for ref_num < 1) keeps the old
// state.
FEN_API fen_Result fen_MILsm3R_changeImageNum(fen_MILsm3R *self, fen_Int32 ref_num);
// dst initialised for src's count when they differ, then everything copied.
FEN_API fen_Result fen_MILsm3R_copy(fen_MILsm3R *dst, const fen_MILsm3R *src);
// Integer coordinates and weight; each product is formed exactly.
FEN_API fen_Result fen_MILsm3R_add(fen_MILsm3R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                   fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
// Q15 coordinates and weight.
FEN_API fen_Result fen_MILsm3R_addF32(fen_MILsm3R *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                      fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm3R_addReal(fen_MILsm3R *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1,
                                       double x1, double y1, double weight);
// FEN_OK (the outcome is the failure code); FEN_ERROR_MALLOC with code 5;
// FEN_ERROR_STATE without arrays.
FEN_API fen_Result fen_MILsm3R_solve(fen_MILsm3R *self);
FEN_API fen_Result fen_MILsm3R_getFailureCode(fen_MILsm3R *self, fen_Int32 *failure);
// The motion of image id as fen_Mvec6F32, fen_Mvec8F32 or fen_Mvec8Real.
// FEN_ERROR_PARAM for an id outside 0..n-1.
FEN_API fen_Result fen_MILsm3R_outputMvec(fen_MILsm3R *self, fen_Mvec6F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm3R_outputMvec8(fen_MILsm3R *self, fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm3R_outputMvec8Real(fen_MILsm3R *self, fen_Mvec8Real *mvec, fen_Int32 id);
// Every solve starts from zero motions: accepted and ignored. FEN_OK.
FEN_API fen_Result fen_MILsm3R_setInitialMvec(fen_MILsm3R *self, const fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm3R_setInitialMvecReal(fen_MILsm3R *self, const fen_Mvec8Real *mvec, fen_Int32 id);
// Forgets the pair's correspondences. FEN_ERROR_PARAM for an invalid pair.
FEN_API fen_Result fen_MILsm3R_clearBlock(fen_MILsm3R *self, fen_Int32 id0, fen_Int32 id1);

FEN_API fen_Result fen_construct_MILsm4(fen_MILsm4 *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_MILsm4(fen_MILsm4 *self);
FEN_API fen_Result fen_MILsm4_memClear(fen_MILsm4 *self);
FEN_API fen_Result fen_MILsm4_init(fen_MILsm4 *self, fen_Int32 ref_num);
// Zeroes records and right-hand sides, keeps the last solution.
FEN_API fen_Result fen_MILsm4_clear(fen_MILsm4 *self);
FEN_API fen_Result fen_MILsm4_changeImageNum(fen_MILsm4 *self, fen_Int32 ref_num);
FEN_API fen_Result fen_MILsm4_copy(fen_MILsm4 *dst, const fen_MILsm4 *src);
FEN_API fen_Result fen_MILsm4_add(fen_MILsm4 *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                  fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm4_addF32(fen_MILsm4 *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                     fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm4_addReal(fen_MILsm4 *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1,
                                      double x1, double y1, double weight);
// A small pivot (code 1) leaves the solution as it was.
FEN_API fen_Result fen_MILsm4_solve(fen_MILsm4 *self);
FEN_API fen_Result fen_MILsm4_getFailureCode(fen_MILsm4 *self, fen_Int32 *failure);
// Image 0 gives the identity. FEN_ERROR when a^2 + b^2 of the image is below
// 1e-8 (never solved): outputMvec and outputMvec8Real leave mvec unchanged,
// outputMvec8 leaves the identity with elements 0..5 zeroed.
FEN_API fen_Result fen_MILsm4_outputMvec(fen_MILsm4 *self, fen_Mvec6F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm4_outputMvec8(fen_MILsm4 *self, fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm4_outputMvec8Real(fen_MILsm4 *self, fen_Mvec8Real *mvec, fen_Int32 id);
// The similarity solver cannot forget one pair: FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_MILsm4_clearBlock(fen_MILsm4 *self, fen_Int32 id0, fen_Int32 id1);

FEN_EXTERN_C_END
