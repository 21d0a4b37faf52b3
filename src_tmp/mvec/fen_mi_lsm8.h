// Multi-image projective solvers: fen_MILsm8, and fen_MILsm8St, which holds
// every parameter near a restraint centre.
//
// Image k (1..n-1) has the parameters h0..h7 (h8 = 1) of its transform into
// the frame of image 0: T_k(x, y) = (N_x / D, N_y / D), N_x = h0 x + h1 y + h2,
// N_y = h3 x + h4 y + h5, D = h6 x + h7 y + 1. A correspondence is seen from
// its own image P (point u) against the other image Q (point v); its residual
// is the cross-multiplied r = N_P(u) D_Q(v) - N_Q(v) D_P(u), and the solvers
// minimise Σ w |r|^2. Every correspondence is folded into 36 running sums of
// its image pair, so a solve never revisits correspondences. The output for
// image k is T_k inverted (it maps image 0 onto image k); initial motions are
// given in the same convention.
//
// Failure codes: 0 solved, 1 small or negative pivot (motions keep the values
// they had before the failing update), 3 no convergence in 100 updates
// (motions of the 100th update kept), 4 never solved, 5 no working memory.
#pragma once

#include <stddef.h>

#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

// Sums per pair record. With i = min(id0, id1), j = max(id0, id1): i = 0
// goes to record (j-1, j-1) with u in image j and v in image 0; i > 0 goes
// to record (i-1, j-1) with u in image i and v in image j. Record (r, c)
// starts at double (r (n-1) + c) * 36 of p_records; the sums are, in order,
// w times 1, ux, uy, vx, vy, ux^2, ux uy, uy^2, vx^2, vy^2, vx vy, vx ux,
// vy ux, vx uy, vy uy, vx ux^2, vy ux^2, vx ux uy, vy ux uy, vx uy^2,
// vy uy^2, vx^2 ux, vy^2 ux, vx vy ux, vx^2 uy, vy^2 uy, vx vy uy, vx^2 ux^2,
// vy^2 ux^2, vx vy ux^2, vx^2 ux uy, vy^2 ux uy, vx vy ux uy, vx^2 uy^2,
// vy^2 uy^2, vx vy uy^2. Motion estimation moves and rewrites these records
// in place, so the layout is fixed.
#define FEN_MILSM8_RECORD_SUMS 36

typedef struct fen_MILsm8 {
  fen_Int32 ref_num;
  fen_Int32 failure_code;
  double *p_records;  // (n-1) x (n-1) records
  double *p_motions;  // n-1 records h0..h7; the identity after init and clear
  fen_Env *p_env;
} fen_MILsm8;

typedef struct fen_MILsm8St {
  fen_Int32 ref_num;
  fen_Int32 failure_code;
  double *p_records;     // as fen_MILsm8
  double *p_motions;     // as fen_MILsm8
  double *p_centres;     // n-1 records c0..c7 the parameters are held towards
  double *p_restraints;  // n-1 records of eight scales (larger is weaker)
  fen_Env *p_env;
} fen_MILsm8St;

#ifdef __cplusplus
static_assert(sizeof(fen_Int32) == 4 && sizeof(double) == 8, "record element sizes");
static_assert(offsetof(fen_MILsm8, ref_num) == 0 && offsetof(fen_MILsm8, failure_code) == 4, "MILsm8 layout");
static_assert(offsetof(fen_MILsm8, p_records) == 8 && offsetof(fen_MILsm8, p_motions) == 8 + sizeof(void *) &&
                  offsetof(fen_MILsm8, p_env) == 8 + 2 * sizeof(void *) && sizeof(fen_MILsm8) == 8 + 3 * sizeof(void *),
              "MILsm8 layout");
static_assert(offsetof(fen_MILsm8St, ref_num) == 0 && offsetof(fen_MILsm8St, failure_code) == 4 &&
                  offsetof(fen_MILsm8St, p_records) == 8 && offsetof(fen_MILsm8St, p_motions) == 8 + sizeof(void *) &&
                  offsetof(fen_MILsm8St, p_centres) == 8 + 2 * sizeof(void *) &&
                  offsetof(fen_MILsm8St, p_restraints) == 8 + 3 * sizeof(void *) &&
                  offsetof(fen_MILsm8St, p_env) == 8 + 4 * sizeof(void *) &&
                  sizeof(fen_MILsm8St) == 8 + 5 * sizeof(void *),
              "MILsm8St layout");
#endif

// Empty, failure code 4, environment recorded. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MILsm8(fen_MILsm8 *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_MILsm8(fen_MILsm8 *self);
FEN_API fen_Result fen_MILsm8_memClear(fen_MILsm8 *self);
// Arrays for ref_num >= 1 images, zero records, identity motions.
// FEN_ERROR_PARAM for ref_num < 1; FEN_ERROR_MALLOC when the arena is
// exhausted or the arrays would pass 2 GiB (no arrays then).
FEN_API fen_Result fen_MILsm8_init(fen_MILsm8 *self, fen_Int32 ref_num);
// Zero records, identity motions. FEN_ERROR_STATE without arrays.
FEN_API fen_Result fen_MILsm8_clear(fen_MILsm8 *self);
// Keeps the motions and pair records of the first min(old, new) images.
// FEN_ERROR_MALLOC or FEN_ERROR_PARAM (ref_num < 1) keep the old state.
FEN_API fen_Result fen_MILsm8_changeImageNum(fen_MILsm8 *self, fen_Int32 ref_num);
FEN_API fen_Result fen_MILsm8_copy(fen_MILsm8 *dst, const fen_MILsm8 *src);
// The ids must differ and lie in 0..n-1 (FEN_ERROR_PARAM, nothing added).
// Integer values are converted exactly; Q15 values are scaled by 2^-15.
FEN_API fen_Result fen_MILsm8_add(fen_MILsm8 *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                  fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm8_addF32(fen_MILsm8 *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                     fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm8_addReal(fen_MILsm8 *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1,
                                      double x1, double y1, double weight);
FEN_API fen_Result fen_MILsm8_clearBlock(fen_MILsm8 *self, fen_Int32 id0, fen_Int32 id1);
// Two images: one linear solve (the starting motion plays no part); three
// or more: Gauss-Newton from the current motions. FEN_OK, FEN_ERROR_MALLOC
// (code 5), FEN_ERROR_STATE without arrays.
FEN_API fen_Result fen_MILsm8_solve(fen_MILsm8 *self);
FEN_API fen_Result fen_MILsm8_getFailureCode(fen_MILsm8 *self, fen_Int32 *failure);
// FEN_ERROR_PARAM unless 1 <= id <= n-1; a matrix with |m0 m4 - m1 m3| <
// 1e-16 is ignored (FEN_OK). The F32 form scales each element by 2^-15.
FEN_API fen_Result fen_MILsm8_setInitialMvec(fen_MILsm8 *self, const fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm8_setInitialMvecReal(fen_MILsm8 *self, const fen_Mvec8Real *mvec, fen_Int32 id);
// The identity for image 0 and for a degenerate motion; the F32 form rounds
// half away from zero. FEN_ERROR_PARAM for an id outside 0..n-1.
FEN_API fen_Result fen_MILsm8_outputMvec(fen_MILsm8 *self, fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm8_outputMvecReal(fen_MILsm8 *self, fen_Mvec8Real *mvec, fen_Int32 id);

// fen_MILsm8St: as fen_MILsm8, with these differences. After init and clear
// every centre is the identity and every restraint record holds the default
// scales (1, 1, 1e10, 1, 1, 1e10, 0.001, 0.001). The solve is always
// iterative; each pair contributes the Newton system of
// (1/2) S exp(Σ (h_t - c_t)^2 / σ_t^2) over its estimated images, with the
// Gauss-Newton matrix in place of the second derivatives of S.
FEN_API fen_Result fen_construct_MILsm8St(fen_MILsm8St *self, fen_Env *p_env);
FEN_API fen_Result fen_destruct_MILsm8St(fen_MILsm8St *self);
FEN_API fen_Result fen_MILsm8St_memClear(fen_MILsm8St *self);
FEN_API fen_Result fen_MILsm8St_init(fen_MILsm8St *self, fen_Int32 ref_num);
// Zero records, identity motions and centres, default restraints.
FEN_API fen_Result fen_MILsm8St_clear(fen_MILsm8St *self);
FEN_API fen_Result fen_MILsm8St_changeImageNum(fen_MILsm8St *self, fen_Int32 ref_num);
FEN_API fen_Result fen_MILsm8St_copy(fen_MILsm8St *dst, const fen_MILsm8St *src);
FEN_API fen_Result fen_MILsm8St_add(fen_MILsm8St *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                    fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm8St_addF32(fen_MILsm8St *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                       fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm8St_addReal(fen_MILsm8St *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1,
                                        double x1, double y1, double weight);
FEN_API fen_Result fen_MILsm8St_clearBlock(fen_MILsm8St *self, fen_Int32 id0, fen_Int32 id1);
FEN_API fen_Result fen_MILsm8St_solve(fen_MILsm8St *self);
FEN_API fen_Result fen_MILsm8St_getFailureCode(fen_MILsm8St *self, fen_Int32 *failure);
// As fen_MILsm8, then the image's centre becomes its motion as it now stands.
FEN_API fen_Result fen_MILsm8St_setInitialMvec(fen_MILsm8St *self, const fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm8St_setInitialMvecReal(fen_MILsm8St *self, const fen_Mvec8Real *mvec, fen_Int32 id);
// Eight scales for image id. FEN_ERROR_PARAM (nothing changed) unless
// 1 <= id <= n-1 and every scale is finite and non-zero.
FEN_API fen_Result fen_MILsm8St_setRestraint(fen_MILsm8St *self, const double *restraint, fen_Int32 id);
FEN_API fen_Result fen_MILsm8St_outputMvec(fen_MILsm8St *self, fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm8St_outputMvecReal(fen_MILsm8St *self, fen_Mvec8Real *mvec, fen_Int32 id);

FEN_EXTERN_C_END
