// Small two-image least-squares accumulators.
//
// Each record fits one motion model to weighted point pairs: init clears it,
// add(self, x, y, w, x', y') folds one pair into integer sums of the weighted
// normal equations, solve turns the sums into a motion (always writing a
// complete model) and solveLowerDOF writes the model with fewer degrees of
// freedom that solve falls back to when it cannot use the full system. The
// sums are not changed by a solve. Samples with w <= 0 still enter the
// weighted sums; only samples with w >= 1 are counted.
//
// add works in integers only; solve works in fen_Double, so results are the
// same on every processor. A Q15 output element is the parameter times 32768
// truncated toward zero.
//
// Overflow: a sum or product term that leaves the integer width the record
// keeps it in sets a bit of the record's `overflow` mark (the sums then hold
// the wrapped values), so that no solve returns a fit that is silently
// wrong. Full-frame coordinates overflow the second-moment sums of the
// 32-bit records long before the first-moment sums:
// - FEN_LSM_OVERFLOW_FIT: a sum only the full fit reads left its width;
//   solve gives the solveLowerDOF model (the mean displacement).
// - FEN_LSM_OVERFLOW_MEAN: a sum of the mean displacement left its width;
//   solve and solveLowerDOF give the identity (or the rolling identity).
// - FEN_LSM_OVERFLOW_OUTPUT: set by a solve whose Q15 element left 32 bits
//   (a motion beyond 65,536 pixels); it then gave the next lower model whose
//   elements fit, down to the identity.
// init clears the mark.
//
// The records own nothing and refer to no environment.
#pragma once

#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

#define FEN_LSM_OVERFLOW_FIT 1
#define FEN_LSM_OVERFLOW_MEAN 2
#define FEN_LSM_OVERFLOW_OUTPUT 4

// Identity model: the record is never read or written.
typedef struct fen_Lsm0 {
  fen_Int32 unused;
} fen_Lsm0;

// Translation: x' = x + tx, y' = y + ty.
typedef struct fen_Lsm2 {
  fen_Int32 sw, swx, swy, swx1, swy1;  // Σw, Σw·x, Σw·y, Σw·x', Σw·y'
  fen_Int32 overflow;
} fen_Lsm2;

// The eight similarity sums shared by the rigid, scale and similarity models.
typedef struct fen_LsmSimilaritySums {
  fen_Int32 sw_r2;    // Σw·(x^2 + y^2)
  fen_Int32 swx, swy, sw;
  fen_Int32 sw_dot;   // Σw·(x·x' + y·y')
  fen_Int32 sw_cross; // Σw·(y·x' - x·y')
  fen_Int32 swx1, swy1;
} fen_LsmSimilaritySums;

// Rigid motion x' = c x + s y + tx, y' = -s x + c y + ty, c^2 + s^2 = 1.
typedef struct fen_Lsm3R {
  fen_LsmSimilaritySums s;
  fen_Int32 sx, sy;  // unweighted Σx, Σy of the positive samples
  fen_Int32 count;   // positive samples
  fen_Double lower, upper;  // pivot bounds -1/256, +1/256
  fen_Int32 overflow;
} fen_Lsm3R;

// Uniform scale and translation (fen_Lsm3S) and similarity
// x' = p0 x + p1 y + p2, y' = -p1 x + p0 y + p3 (fen_Lsm4).
typedef struct fen_Lsm4 {
  fen_LsmSimilaritySums s;
  fen_Int32 count;
  fen_Double lower, upper;
  fen_Int32 overflow;
} fen_Lsm4;
typedef fen_Lsm4 fen_Lsm3S;

// Affine motion. Each product term is formed in 32 bits, then sign-extended.
typedef struct fen_Lsm6 {
  fen_Int64 swxx, swyy, sw, swxy, swy, swx;
  fen_Int64 swxx1, swyx1, swx1, swxy1, swyy1, swy1;  // Σw·x·x', Σw·y·x', Σw·x', Σw·x·y', Σw·y·y', Σw·y'
  fen_Double lower, upper;
  fen_Int32 overflow;
} fen_Lsm6;

// Rolling shutter x' = x + a y^2 + b y + c, y' = d y^2 + e y + f.
typedef struct fen_LsmRolling {
  fen_Int64 sw_y4, sw_y3, sw_y2, sw_y, sw;
  fen_Int64 sw_dx_y2, sw_dx_y, sw_dx;  // dx = x' - x
  fen_Int64 sw_y1_y2, sw_y1_y, sw_y1;  // y1 = y'
  fen_Int32 overflow;
} fen_LsmRolling;

// Projective model in hardware binary64 (no user in the system).
typedef struct fen_Lsm8 {
  double sums[23];
  double h[8];        // the last solution; the identity after init
} fen_Lsm8;

FEN_API void fen_Lsm0_init(fen_Lsm0 *self);
FEN_API void fen_Lsm0_add(fen_Lsm0 *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1);
FEN_API void fen_Lsm0_solve(fen_Lsm0 *self, fen_Mvec6F32 *out);
FEN_API void fen_Lsm0_solveLowerDOF(fen_Lsm0 *self, fen_Mvec6F32 *out);

// solve: the identity when Σw = 0, else the mean displacement.
// solveLowerDOF: the identity.
FEN_API void fen_Lsm2_init(fen_Lsm2 *self);
FEN_API void fen_Lsm2_add(fen_Lsm2 *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1);
FEN_API void fen_Lsm2_solve(fen_Lsm2 *self, fen_Mvec6F32 *out);
FEN_API void fen_Lsm2_solveLowerDOF(fen_Lsm2 *self, fen_Mvec6F32 *out);

// solve needs 5 positive samples and pivots outside (-1/256, +1/256);
// otherwise, and when the similarity has no rotation part, it falls back to
// solveLowerDOF: the identity with the mean displacement (the identity when
// Σw = 0).
FEN_API void fen_Lsm3R_init(fen_Lsm3R *self);
FEN_API void fen_Lsm3R_add(fen_Lsm3R *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1);
FEN_API void fen_Lsm3R_solve(fen_Lsm3R *self, fen_Mvec6F32 *out);
FEN_API void fen_Lsm3R_solveLowerDOF(fen_Lsm3R *self, fen_Mvec6F32 *out);

FEN_API void fen_Lsm3S_init(fen_Lsm3S *self);
FEN_API void fen_Lsm3S_add(fen_Lsm3S *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1);
FEN_API void fen_Lsm3S_solve(fen_Lsm3S *self, fen_Mvec6F32 *out);
FEN_API void fen_Lsm3S_solveLowerDOF(fen_Lsm3S *self, fen_Mvec6F32 *out);

FEN_API void fen_Lsm4_init(fen_Lsm4 *self);
FEN_API void fen_Lsm4_add(fen_Lsm4 *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1);
FEN_API void fen_Lsm4_solve(fen_Lsm4 *self, fen_Mvec6F32 *out);
FEN_API void fen_Lsm4_solveLowerDOF(fen_Lsm4 *self, fen_Mvec6F32 *out);

// No sample count is checked; a failing pivot falls back to the mean
// displacement.
FEN_API void fen_Lsm6_init(fen_Lsm6 *self);
FEN_API void fen_Lsm6_add(fen_Lsm6 *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1, fen_Int32 y1);
FEN_API void fen_Lsm6_solve(fen_Lsm6 *self, fen_Mvec6F32 *out);
FEN_API void fen_Lsm6_solveLowerDOF(fen_Lsm6 *self, fen_Mvec6F32 *out);

// A zero pivot falls back to solveLowerDOF: the rolling identity with the
// mean displacement in c and f.
FEN_API void fen_LsmRolling_init(fen_LsmRolling *self);
FEN_API void fen_LsmRolling_add(fen_LsmRolling *self, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 x1,
                                fen_Int32 y1);
FEN_API void fen_LsmRolling_solve(fen_LsmRolling *self, fen_MvecRolling *out);
FEN_API void fen_LsmRolling_solveLowerDOF(fen_LsmRolling *self, fen_MvecRolling *out);

// The weight is the LAST argument of fen_Lsm8_add. solve fits h0..h7 of
// x' = (h0 x + h1 y + h2) / (h6 x + h7 y + 1), y' = (h3 x + h4 y + h5) / (...)
// by a Cholesky solve of the linearised normal equations and keeps them in
// the record: FEN_OK, or FEN_ERROR (h unchanged) when the system is not
// positive definite. outputMvec writes h0..h7 and 1 into m0..m8 of a
// fen_Mvec8Real (angles untouched).
FEN_API fen_Result fen_Lsm8_init(fen_Lsm8 *self);
FEN_API fen_Result fen_Lsm8_add(fen_Lsm8 *self, fen_Int32 x, fen_Int32 y, fen_Int32 x1, fen_Int32 y1, fen_Int32 w);
FEN_API fen_Result fen_Lsm8_solve(fen_Lsm8 *self);
FEN_API fen_Result fen_Lsm8_outputMvec(fen_Lsm8 *self, fen_Mvec8Real *out);

FEN_EXTERN_C_END
