// fen_MILsm: one front object for the six multi-image least-squares solvers.
//
// fen_MILsm_init allocates the solver of a type id from the arena and binds
// its operations into the slots below; every later call is forwarded to the
// solver with the solver object in place of the dispatcher:
//   0 fen_MILsm3R (rigid), 1 fen_MILsm4 (similarity), 2 fen_MILsm8
//   (projective), 3 fen_MILsm8St (projective with restraints), 4 fen_MILsm8R
//   (camera rotation), 5 fen_MILsm8RFixedPoint (camera rotation, fixed point).
// Types 0 and 1 output through their Mvec8 forms; type 1 has no initial
// motions; only types 4 and 5 take camera parameters.
//
// Forwarding: without a solver, or through an empty slot, an operation
// returns FEN_ERROR_STATE, except setInitialMvec, setInitialMvecReal and
// setCameraParam, which then return FEN_OK and do nothing. Otherwise the
// solver's result is returned unchanged. A dispatcher and its solver are
// used by one thread at a time.
#pragma once

#include "mvec/fen_mi_lsm8.h"
#include "mvec/fen_mi_lsm8r.h"
#include "mvec/fen_mi_lsm_rigid.h"

FEN_EXTERN_C_BEGIN

typedef fen_Result (*fen_MILsm_ConstructFunc)(void *self, fen_Env *p_env);
typedef fen_Result (*fen_MILsm_SelfFunc)(void *self);
typedef fen_Result (*fen_MILsm_CountFunc)(void *self, fen_Int32 ref_num);
typedef fen_Result (*fen_MILsm_CopyFunc)(void *dst, const void *src);
typedef fen_Result (*fen_MILsm_AddFunc)(void *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                        fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
typedef fen_Result (*fen_MILsm_AddRealFunc)(void *self, fen_Int32 id0, double x0, double y0, fen_Int32 id1,
                                            double x1, double y1, double weight);
typedef fen_Result (*fen_MILsm_OutputFunc)(void *self, fen_Mvec8F32 *mvec, fen_Int32 id);
typedef fen_Result (*fen_MILsm_OutputRealFunc)(void *self, fen_Mvec8Real *mvec, fen_Int32 id);
typedef fen_Result (*fen_MILsm_InitialFunc)(void *self, const fen_Mvec8F32 *mvec, fen_Int32 id);
typedef fen_Result (*fen_MILsm_InitialRealFunc)(void *self, const fen_Mvec8Real *mvec, fen_Int32 id);
typedef fen_Result (*fen_MILsm_CameraFunc)(void *self, fen_Int32 width, fen_Int32 height, double angle);
typedef fen_Result (*fen_MILsm_FailureFunc)(void *self, fen_Int32 *failure);
typedef fen_Result (*fen_MILsm_BlockFunc)(void *self, fen_Int32 id0, fen_Int32 id1);

// The operation slots of one solver type, in this order.
typedef struct fen_MILsm_Slots {
  fen_MILsm_ConstructFunc construct;
  fen_MILsm_SelfFunc destruct;
  fen_MILsm_CountFunc init;
  fen_MILsm_SelfFunc clear;
  fen_MILsm_CountFunc changeImageNum;
  fen_MILsm_CopyFunc copy;
  fen_MILsm_AddFunc add;
  fen_MILsm_AddFunc addF32;
  fen_MILsm_AddRealFunc addReal;
  fen_MILsm_SelfFunc solve;
  fen_MILsm_OutputFunc outputMvec;
  fen_MILsm_OutputRealFunc outputMvecReal;
  fen_MILsm_InitialFunc setInitialMvec;
  fen_MILsm_InitialRealFunc setInitialMvecReal;
  fen_MILsm_CameraFunc setCameraParam;
  fen_MILsm_FailureFunc getFailureCode;
  fen_MILsm_BlockFunc clearBlock;
} fen_MILsm_Slots;

typedef struct fen_MILsm {
  void *solver;           // NULL when there is none
  fen_MILsm_Slots slots;  // empty (NULL) where the type has no such operation
  fen_Int32 type;         // type id of the last init
  fen_Int32 image_num;    // n of the last init or changeImageNum
  fen_Env *p_env;
} fen_MILsm;

// No solver, empty slots, type and count 0, p_env recorded. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_MILsm(fen_MILsm *lsm, fen_Env *p_env);
// Destructs the solver and returns it to the arena (the handle becomes NULL
// once the free succeeded). FEN_OK. The two are the same operation.
FEN_API fen_Result fen_destruct_MILsm(fen_MILsm *lsm);
FEN_API fen_Result fen_MILsm_memClear(fen_MILsm *lsm);
// Replaces any solver by a new one of `type` for ref_num images: the OR of
// its construct and init. FEN_ERROR_PARAM for a type outside 0..5,
// FEN_ERROR_MALLOC when the arena is exhausted; no solver is held after a
// failed allocation, type or solver init. Type and count are recorded in
// any case.
FEN_API fen_Result fen_MILsm_init(fen_MILsm *lsm, fen_Int32 type, fen_Int32 ref_num);
// Forwards; records ref_num as the image count whenever it was forwarded.
FEN_API fen_Result fen_MILsm_changeImageNum(fen_MILsm *lsm, fen_Int32 ref_num);
FEN_API fen_Result fen_MILsm_clear(fen_MILsm *lsm);
// Initialises dst with src's type and count, then copies the solver data:
// the OR of both results. FEN_ERROR_STATE when src holds no solver.
FEN_API fen_Result fen_MILsm_copy(fen_MILsm *dst, const fen_MILsm *src);
FEN_API fen_Result fen_MILsm_add(fen_MILsm *lsm, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                 fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm_addF32(fen_MILsm *lsm, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                    fen_Int32 x1, fen_Int32 y1, fen_Int32 weight);
FEN_API fen_Result fen_MILsm_addReal(fen_MILsm *lsm, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1,
                                     double y1, double weight);
FEN_API fen_Result fen_MILsm_solve(fen_MILsm *lsm);
FEN_API fen_Result fen_MILsm_getFailureCode(fen_MILsm *lsm, fen_Int32 *failure);
FEN_API fen_Result fen_MILsm_outputMvec(fen_MILsm *lsm, fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm_outputMvecReal(fen_MILsm *lsm, fen_Mvec8Real *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm_setInitialMvec(fen_MILsm *lsm, const fen_Mvec8F32 *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm_setInitialMvecReal(fen_MILsm *lsm, const fen_Mvec8Real *mvec, fen_Int32 id);
FEN_API fen_Result fen_MILsm_setCameraParam(fen_MILsm *lsm, fen_Int32 width, fen_Int32 height, double angle);
FEN_API fen_Result fen_MILsm_clearBlock(fen_MILsm *lsm, fen_Int32 id0, fen_Int32 id1);

FEN_EXTERN_C_END
