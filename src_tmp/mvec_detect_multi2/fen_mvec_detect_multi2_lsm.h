// fen_MvecDetectMulti2_Lsm: the motion-model dispatcher of the multi-frame
// detector. One dispatcher per pyramid level collects weighted point
// correspondences between the n frames of the detector (frame 0 the
// reference) and solves one motion per frame 1 .. n-1 with the back end its
// dof code selects:
//   2  translation,                     own normal equations (2 per frame)
//   14 x0 = x + a y + b, y0 = c y + d,  own (4 per frame)
//   24 x0 = a x + b, y0 = c x + y + d,  own (4 per frame)
//   6  affine,                          own (6 per frame)
//   8  homography,                      fen_MILsm8St with restraints
//   18 camera rotation (homography),    fen_MILsm8R
//   3  camera rotation (quaternion),    fen_MILsm8R on a normalised camera.
// The model of frame j maps its point to frame 0; every back end outputs for
// frame j the motion from frame 0 to frame j in top-left coordinates, the
// identity for frame 0. Points are Q15 level pixels, weights 32-bit integers.
//
// A correspondence between frames i and k is kept as sums of its pair, so
// frames can be dropped (update) or cleared without revisiting old ones.
// A degenerate solve is not an error: getFailureCode answers 4 and the
// outputs are the identity (own back ends) or the solver's fallback.
//
// The dispatcher keeps per frame a lens position (Q15 shifts, a scale) that
// addF32 applies to both points, and the lens-correct hook that turns them
// into rays. One dispatcher is used by one thread at a time. Only the
// rotation back ends print (the failed-check diagnostic).
#pragma once

#include "mvec/fen_mi_lsm8.h"
#include "mvec/fen_mi_lsm8r.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"

FEN_EXTERN_C_BEGIN

// Failure code of a solve that found no solution.
#define FEN_MVEC_DETECT_MULTI2_LSM_FAILURE 4

// ---- Back-end records -------------------------------------------------------

// Own least-squares back ends (2, 14, 24, 6). Pair (lo, hi), lo < hi, has
// the block r (n - 1) + (hi - 1) of `sums_per_block` signed 64-bit sums,
// r = hi - 1 when lo = 0, else lo - 1. With (xl, yl) the lo frame's point
// and (xh, yh) the hi frame's, both relative to the centre, and w the
// weight, the sums are w, w xl, w yl, w xh, w yh, xl (w xl), yl (w xl),
// yl (w yl), xh (w xh), yh (w yh), yh (w xh), xh (w xl), yh (w xl),
// xh (w yl), yh (w yl), where u (w v) means (u ((w v) >> 15)) >> 15 and
// w v means (w v) >> 15 (64-bit, wrapping). The translation keeps the first 5.
typedef struct fen_MvecDetectMulti2_LsmLinear {
  fen_Env *p_env;
  fen_Int32 ref_num;
  fen_Int32 failure_code;    // 0, or 4 after a failed solve
  fen_Int64 *p_sums;         // (n - 1)^2 blocks
  double *p_param;           // k per frame 1 .. n - 1 (pixels; ratios)
  fen_Int32 width, height;
  fen_Int32 cx, cy;          // width << 14, height << 14
  fen_Int32 dof;
} fen_MvecDetectMulti2_LsmLinear;
typedef fen_MvecDetectMulti2_LsmLinear fen_MvecDetectMulti2_Lsm2;
typedef fen_MvecDetectMulti2_LsmLinear fen_MvecDetectMulti2_Lsm4H;
typedef fen_MvecDetectMulti2_LsmLinear fen_MvecDetectMulti2_Lsm4V;
typedef fen_MvecDetectMulti2_LsmLinear fen_MvecDetectMulti2_Lsm6;

// Projective back end (8).
typedef struct fen_MvecDetectMulti2_Lsm8 {
  fen_Int32 width, height;
  fen_Int32 cx, cy;      // Q15 centre
  double cx_real, cy_real;
  fen_MILsm8St lsm;
} fen_MvecDetectMulti2_Lsm8;

// Rotation back ends (18 and 3).
typedef struct fen_MvecDetectMulti2_LsmRotation {
  fen_Int32 width, height;
  double focal_length;  // 1000.0 after construction
  fen_MILsm8R lsm;
} fen_MvecDetectMulti2_LsmRotation;
typedef fen_MvecDetectMulti2_LsmRotation fen_MvecDetectMulti2_Lsm8R;
typedef fen_MvecDetectMulti2_LsmRotation fen_MvecDetectMulti2_Lsm3Q;

// ---- Operation slots ----------------------------------------------------------

typedef fen_Result (*fen_MvecDetectMulti2_LsmConstruct)(void *p_lsm, fen_Env *p_env);
typedef fen_Result (*fen_MvecDetectMulti2_LsmDestruct)(void *p_lsm);
typedef fen_Result (*fen_MvecDetectMulti2_LsmSetFocalLength)(void *p_lsm, double focal_length);
typedef fen_Result (*fen_MvecDetectMulti2_LsmInit)(void *p_lsm, fen_Int32 width, fen_Int32 height, fen_Int32 n);
typedef fen_Result (*fen_MvecDetectMulti2_LsmFrame)(void *p_lsm, fen_Int32 k);
typedef fen_Result (*fen_MvecDetectMulti2_LsmAddF32)(void *p_lsm, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0,
                                                     fen_Int32 id1, fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
typedef fen_Result (*fen_MvecDetectMulti2_LsmAdd3DF32)(void *p_lsm, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0,
                                                       fen_Int32 z0, fen_Int32 id1, fen_Int32 x1, fen_Int32 y1,
                                                       fen_Int32 z1, fen_Int32 weight);
typedef fen_Result (*fen_MvecDetectMulti2_LsmSetInitialMvec)(void *p_lsm, const fen_MvecDetectMulti2_Mvec *p_mvec,
                                                             fen_Int32 id);
typedef fen_Result (*fen_MvecDetectMulti2_LsmSolve)(void *p_lsm);
typedef fen_Result (*fen_MvecDetectMulti2_LsmGetFailureCode)(void *p_lsm, fen_Int32 *p_failure);
typedef fen_Result (*fen_MvecDetectMulti2_LsmOutputMvec)(void *p_lsm, fen_MvecDetectMulti2_Mvec *p_mvec,
                                                         fen_Int32 id);

typedef struct fen_MvecDetectMulti2_Lsm {
  fen_Env *p_env;
  void *p_lsm;  // the back end, from the arena
  fen_MvecDetectMulti2_LsmConstruct construct;
  fen_MvecDetectMulti2_LsmDestruct destruct;
  fen_MvecDetectMulti2_LsmSetFocalLength setFocalLength;  // 3 and 18 only
  fen_MvecDetectMulti2_LsmInit init;
  fen_MvecDetectMulti2_LsmFrame clear;
  fen_MvecDetectMulti2_LsmAddF32 addF32;
  fen_MvecDetectMulti2_LsmAdd3DF32 add3DF32;
  fen_MvecDetectMulti2_LsmSetInitialMvec setInitialMvec;
  fen_MvecDetectMulti2_LsmSolve solve;
  fen_MvecDetectMulti2_LsmGetFailureCode getFailureCode;
  fen_MvecDetectMulti2_LsmOutputMvec outputMvec;
  fen_MvecDetectMulti2_LsmFrame update;
  fen_Int32 width, height;  // the level's size
  void *p_params_lens_correct;
  fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct;
  fen_Int32 *p_lens_x;      // per frame, Q15
  fen_Int32 *p_lens_y;
  double *p_lens_scale;
  fen_Int32 lens_num;       // entries of the lens arrays (one arena block)
} fen_MvecDetectMulti2_Lsm;

// ---- Sizes ----------------------------------------------------------------------

// Arena bytes of a dispatcher for n frames: the back end's size plus 176
// (2, 6, 14, 24), 424 (3, 18) or 216 (8), plus 16 n. The back ends' sizes:
//   2: 40 (n-1)^2 + 16 (n-1) + 128;  14, 24: 120 (n-1)^2 + 32 (n-1) + 128;
//   6: 120 (n-1)^2 + 48 (n-1) + 128; 8: 288 (n-1)^2 + 192 (n-1) + 128;
//   18: 147 n + P - 8; 3: 147 n + P + 1048568, P = 40 (n-1)(n-2) (40 when
//   that is below 2). -1 for another code, n < 1 or a size beyond 31 bits.
FEN_API fen_Int32 fen_MvecDetectMulti2_Lsm_getBufferSize(fen_Int32 dof, fen_Int32 n);
// The memory a solve borrows from the arena: 2: 32 (n-1)^2 + 16 n + 112;
// 14, 24: 128 (n-1)^2 + 32 n + 96; 6: 288 (n-1)^2 + 48 n + 80;
// 8: 512 (n-1)^2 + 448 n - 320; 3, 18: 324 (n-1)^2 + 480 n - 352.
// -1 as above.
FEN_API fen_Int32 fen_MvecDetectMulti2_Lsm_getBufferSizeTemporal(fen_Int32 dof, fen_Int32 n);

// ---- Dispatcher ---------------------------------------------------------------------

// Zeroes the dispatcher, takes the back end of the dof from the arena, fills
// the slots and constructs the back end (its result). FEN_ERROR_PARAM for
// NULL arguments or another code (nothing allocated); FEN_ERROR_MALLOC when
// the arena has no block for the back end.
FEN_API fen_Result fen_construct_MvecDetectMulti2_Lsm(fen_MvecDetectMulti2_Lsm *self, fen_Env *p_env, fen_Int32 dof);
// Destructs the back end, frees the lens arrays and the back end; the OR of
// the results. FEN_OK for a zeroed dispatcher; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_MvecDetectMulti2_Lsm(fen_MvecDetectMulti2_Lsm *self);
// The back end's focal length (3 and 18; FEN_OK without effect otherwise).
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_setFocalLength(fen_MvecDetectMulti2_Lsm *self, double focal_length);
// Stores the level size; the first init allocates the lens arrays for n
// frames (shifts 0, scale 1.0; FEN_ERROR_MALLOC before the back end is
// touched), later inits keep them; then the back end's init. FEN_ERROR_PARAM
// for NULL, a dispatcher not constructed, n < 1, or n beyond the lens
// arrays of the first init.
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_init(fen_MvecDetectMulti2_Lsm *self, fen_Int32 width, fen_Int32 height,
                                                 fen_Int32 n);
// Stores the hook and its argument; 0.
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_setLensFunctions(fen_MvecDetectMulti2_Lsm *self,
                                                             void *p_params_lens_correct,
                                                             fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct);
// Frame i's lens position from a Q15 matrix: x shift m[2], y shift m[5],
// scale (m[0] + m[4]) / 2 / 32768. FEN_ERROR_PARAM for NULL or i outside the
// lens arrays.
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_setLensPosition(fen_MvecDetectMulti2_Lsm *self, const fen_Mvec8F32 *p_pos,
                                                            fen_Int32 i);
// Frame i's lens position as [[s, 0, tx / 32768], [0, s, ty / 32768], [0, 0, 1]].
// FEN_ERROR_PARAM for NULL or i outside the lens arrays.
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_getLensPosition(const fen_MvecDetectMulti2_Lsm *self, fen_Int32 i,
                                                            fen_Mvec8Real *p_pos);
// One observation: (xd, yd) of frame k and (xs, ys) of frame i are mapped
// through their frames' lens positions (x = tx + trunc(s x)); with a lens
// hook both become rays (z preset to 0x8000, the level size passed) for the
// back end's add3DF32 (the OR of the three results), else they go to its
// addF32. FEN_ERROR_PARAM for NULL or frames outside the lens arrays.
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_addF32(fen_MvecDetectMulti2_Lsm *self, fen_Int32 k, fen_Int32 xd,
                                                   fen_Int32 yd, fen_Int32 i, fen_Int32 xs, fen_Int32 ys,
                                                   fen_Int32 weight);

// The back end's operations, passed through. FEN_ERROR_PARAM for NULL or a
// dispatcher not constructed, and from the back ends: frames outside
// 0 .. n-1 (the two frames of a correspondence must differ), a motion of
// another kind, a ray with z = 0. FEN_ERROR_STATE before init.
//   clear(k): drops every correspondence of pairs with frame k (a rotation
//     back end refuses k = 0 with FEN_ERROR_UNSUPPORTED, changing nothing).
//   update(k): removes frame k, the frames above it move down by one; the
//     pairs of frame n - 1 keep their old sums until it is cleared.
//   setInitialMvec(m, k): the starting motion from frame 0 to frame k of the
//     iterative back ends (the own back ends ignore it).
//   solve: FEN_ERROR_MALLOC (failure code 4, identity results) when an own
//     back end cannot borrow its matrix; a rotation or projective solver's
//     own errors.
//   getFailureCode: 4 when the last solve failed, else 0.
//   outputMvec(m, j): the motion from frame 0 to frame j into m.
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_clear(fen_MvecDetectMulti2_Lsm *self, fen_Int32 k);
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_add3DF32(fen_MvecDetectMulti2_Lsm *self, fen_Int32 id0, fen_Int32 x0,
                                                     fen_Int32 y0, fen_Int32 z0, fen_Int32 id1, fen_Int32 x1,
                                                     fen_Int32 y1, fen_Int32 z1, fen_Int32 weight);
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_setInitialMvec(fen_MvecDetectMulti2_Lsm *self,
                                                           const fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 k);
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_solve(fen_MvecDetectMulti2_Lsm *self);
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_getFailureCode(fen_MvecDetectMulti2_Lsm *self, fen_Int32 *p_failure);
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_outputMvec(fen_MvecDetectMulti2_Lsm *self, fen_MvecDetectMulti2_Mvec *p_mvec,
                                                       fen_Int32 j);
FEN_API fen_Result fen_MvecDetectMulti2_Lsm_update(fen_MvecDetectMulti2_Lsm *self, fen_Int32 k);

FEN_EXTERN_C_END
