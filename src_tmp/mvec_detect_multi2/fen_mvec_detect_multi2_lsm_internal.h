// The back-end table of the motion-model dispatcher and the pair bookkeeping
// its back ends share (internal).
#pragma once

#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm.h"

namespace fen_mvd2 {

// One back end: its slots, the size of its record and its arena sizes.
struct LsmBackEnd {
  fen_Int32 dof;
  fen_Uint32 record_size;
  fen_Int64 dispatcher_share;  // what the dispatcher adds besides 16 n
  fen_Int64 (*buffer_size)(fen_Int64 n);
  fen_Int64 (*temporal_size)(fen_Int64 n);
  fen_MvecDetectMulti2_LsmConstruct construct;
  fen_MvecDetectMulti2_LsmDestruct destruct;
  fen_MvecDetectMulti2_LsmSetFocalLength setFocalLength;
  fen_MvecDetectMulti2_LsmInit init;
  fen_MvecDetectMulti2_LsmFrame clear;
  fen_MvecDetectMulti2_LsmAddF32 addF32;
  fen_MvecDetectMulti2_LsmAdd3DF32 add3DF32;
  fen_MvecDetectMulti2_LsmSetInitialMvec setInitialMvec;
  fen_MvecDetectMulti2_LsmSolve solve;
  fen_MvecDetectMulti2_LsmGetFailureCode getFailureCode;
  fen_MvecDetectMulti2_LsmOutputMvec outputMvec;
  fen_MvecDetectMulti2_LsmFrame update;
};

extern const LsmBackEnd kLsm2, kLsm4H, kLsm4V, kLsm6, kLsm8, kLsm8R, kLsm3Q;

// Block of the pair (lo, hi), lo < hi, among (n - 1)^2: pairs with frame 0
// on the diagonal, the others above it.
inline fen_Int32 pairBlock(fen_Int32 n, fen_Int32 lo, fen_Int32 hi) {
  return (lo == 0 ? hi - 1 : lo - 1) * (n - 1) + (hi - 1);
}

inline bool validFrame(fen_Int32 n, fen_Int32 k) { return 0 <= k && k < n; }
inline bool validPair(fen_Int32 n, fen_Int32 a, fen_Int32 b) {
  return a != b && validFrame(n, a) && validFrame(n, b);
}

// The moves of removing frame k of n, in an order in which no pair is
// overwritten before it was read: move(lo, hi, new_lo, new_hi) for every
// pair whose numbering changes. The pairs of frame n - 1 are left.
template <typename Move>
void movePairs(fen_Int32 n, fen_Int32 k, Move move) {
  for (fen_Int32 j = 0; j < k; j++)
    for (fen_Int32 m = k; m <= n - 2; m++) move(j, m + 1, j, m);
  for (fen_Int32 i = k; i <= n - 3; i++)
    for (fen_Int32 m = i + 1; m <= n - 2; m++) move(i + 1, m + 1, i, m);
}

// A Q15 ray's point on the image plane z = 1 (Q15), truncated (z != 0).
inline fen_Int32 onPlane(fen_Int32 v, fen_Int32 z) { return fen_mvec::toInt32((double)v * 32768 / z); }

// The sizes (n - 1)^2, P = 40 (n - 1)(n - 2) (40 below 2) of the formulas.
inline fen_Int64 sq(fen_Int64 v) { return v * v; }
inline fen_Int64 pairTableSize(fen_Int64 n) {
  const fen_Int64 p = (n - 1) * (n - 2);
  return p < 2 ? 40 : 40 * p;
}
// What a rotation solve borrows (both rotation back ends).
inline fen_Int64 rotationTemporalSize(fen_Int64 n) { return 324 * sq(n - 1) + 480 * n - 352; }

}  // namespace fen_mvd2

namespace fen_mvd2 {

// The sums of the rotation back ends, rearranged as frames are removed or
// cleared (fen_MvecDetectMulti2_Lsm_update and _clear; nothing printed).
fen_Result rotationUpdate(fen_MvecDetectMulti2_LsmRotation *self, fen_Int32 k);
fen_Result rotationClear(fen_MvecDetectMulti2_LsmRotation *self, fen_Int32 k);
// The solve and failure slots of both rotation back ends: the solver's,
// its failure as FEN_MVEC_DETECT_MULTI2_LSM_FAILURE.
fen_Result rotationSolve(void *p);
fen_Result rotationFailureCode(void *p, fen_Int32 *p_failure);

}  // namespace fen_mvd2
