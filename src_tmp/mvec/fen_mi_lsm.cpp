// fen_MILsm: the multi-image solver dispatcher.
#include "mvec/fen_mi_lsm.h"

#include <string.h>

#include "fen_check.h"

namespace {

// Binds a solver function to a slot that takes the solver as void *.
template <auto F>
struct Bind;
template <typename S, typename... A, fen_Result (*F)(S *, A...)>
struct Bind<F> {
  static fen_Result call(void *self, A... a) { return F(static_cast<S *>(self), a...); }
};
template <typename S, fen_Result (*F)(S *, const S *)>
fen_Result bindCopy(void *dst, const void *src) {
  return F(static_cast<S *>(dst), static_cast<const S *>(src));
}

struct SolverType {
  fen_Uint32 size;
  fen_MILsm_Slots slots;
};

#define FEN_BIND(f) &Bind<&f>::call

// The slots every type fills with its own function of the same name.
#define FEN_COMMON_SLOTS(T)                                                                                   \
  FEN_BIND(fen_construct_##T), FEN_BIND(fen_destruct_##T), FEN_BIND(fen_##T##_init), FEN_BIND(fen_##T##_clear), \
      FEN_BIND(fen_##T##_changeImageNum), &bindCopy<fen_##T, &fen_##T##_copy>, FEN_BIND(fen_##T##_add),       \
      FEN_BIND(fen_##T##_addF32), FEN_BIND(fen_##T##_addReal), FEN_BIND(fen_##T##_solve)

const SolverType kTypes[] = {
    {sizeof(fen_MILsm3R),
     {FEN_COMMON_SLOTS(MILsm3R), FEN_BIND(fen_MILsm3R_outputMvec8), FEN_BIND(fen_MILsm3R_outputMvec8Real),
      FEN_BIND(fen_MILsm3R_setInitialMvec), FEN_BIND(fen_MILsm3R_setInitialMvecReal), nullptr,
      FEN_BIND(fen_MILsm3R_getFailureCode), FEN_BIND(fen_MILsm3R_clearBlock)}},
    {sizeof(fen_MILsm4),
     {FEN_COMMON_SLOTS(MILsm4), FEN_BIND(fen_MILsm4_outputMvec8), FEN_BIND(fen_MILsm4_outputMvec8Real), nullptr,
      nullptr, nullptr, FEN_BIND(fen_MILsm4_getFailureCode), FEN_BIND(fen_MILsm4_clearBlock)}},
    {sizeof(fen_MILsm8),
     {FEN_COMMON_SLOTS(MILsm8), FEN_BIND(fen_MILsm8_outputMvec), FEN_BIND(fen_MILsm8_outputMvecReal),
      FEN_BIND(fen_MILsm8_setInitialMvec), FEN_BIND(fen_MILsm8_setInitialMvecReal), nullptr,
      FEN_BIND(fen_MILsm8_getFailureCode), FEN_BIND(fen_MILsm8_clearBlock)}},
    {sizeof(fen_MILsm8St),
     {FEN_COMMON_SLOTS(MILsm8St), FEN_BIND(fen_MILsm8St_outputMvec), FEN_BIND(fen_MILsm8St_outputMvecReal),
      FEN_BIND(fen_MILsm8St_setInitialMvec), FEN_BIND(fen_MILsm8St_setInitialMvecReal), nullptr,
      FEN_BIND(fen_MILsm8St_getFailureCode), FEN_BIND(fen_MILsm8St_clearBlock)}},
    {sizeof(fen_MILsm8R),
     {FEN_COMMON_SLOTS(MILsm8R), FEN_BIND(fen_MILsm8R_outputMvec), FEN_BIND(fen_MILsm8R_outputMvecReal),
      FEN_BIND(fen_MILsm8R_setInitialMvec), FEN_BIND(fen_MILsm8R_setInitialMvecReal),
      FEN_BIND(fen_MILsm8R_setCameraParam), FEN_BIND(fen_MILsm8R_getFailureCode), FEN_BIND(fen_MILsm8R_clearBlock)}},
    {sizeof(fen_MILsm8RFixedPoint),
     {FEN_COMMON_SLOTS(MILsm8RFixedPoint), FEN_BIND(fen_MILsm8RFixedPoint_outputMvec),
      FEN_BIND(fen_MILsm8RFixedPoint_outputMvecReal), FEN_BIND(fen_MILsm8RFixedPoint_setInitialMvec),
      FEN_BIND(fen_MILsm8RFixedPoint_setInitialMvecReal), FEN_BIND(fen_MILsm8RFixedPoint_setCameraParam),
      FEN_BIND(fen_MILsm8RFixedPoint_getFailureCode), FEN_BIND(fen_MILsm8RFixedPoint_clearBlock)}},
};
const fen_Int32 kTypeCount = (fen_Int32)(sizeof kTypes / sizeof kTypes[0]);

// Calls the slot with the solver, or returns `empty` when the slot is
// empty; FEN_ERROR_STATE without a solver.
template <auto Slot, typename... A>
fen_Result forward(const fen_MILsm *lsm, fen_Result empty, A... a) {
  if (lsm == nullptr) return FEN_ERROR_PARAM;
  if (lsm->solver == nullptr) return FEN_ERROR_STATE;
  const auto slot = lsm->slots.*Slot;
  if (slot == nullptr) return empty;
  return slot(lsm->solver, a...);
}

// Destructs and frees the solver; the handle is cleared once the free succeeded.
fen_Result dropSolver(fen_MILsm *lsm) {
  if (lsm->solver == nullptr) return FEN_OK;
  if (lsm->slots.destruct != nullptr) (void)lsm->slots.destruct(lsm->solver);
  if (!FEN_IS_ERROR(fen_free(lsm->p_env, lsm->solver))) lsm->solver = nullptr;
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Result fen_construct_MILsm(fen_MILsm *lsm, fen_Env *p_env) {
  FEN_REQUIRE(lsm != nullptr, FEN_ERROR_PARAM);
  memset(lsm, 0, sizeof *lsm);
  lsm->p_env = p_env;
  return FEN_OK;
}

fen_Result fen_destruct_MILsm(fen_MILsm *lsm) {
  FEN_REQUIRE(lsm != nullptr, FEN_ERROR_PARAM);
  return dropSolver(lsm);
}

fen_Result fen_MILsm_memClear(fen_MILsm *lsm) { return fen_destruct_MILsm(lsm); }

fen_Result fen_MILsm_init(fen_MILsm *lsm, fen_Int32 type, fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(lsm != nullptr, FEN_ERROR_PARAM);
  ret |= dropSolver(lsm);
  lsm->type = type;
  lsm->image_num = ref_num;
  lsm->slots = fen_MILsm_Slots{};
  FEN_CHECK_COND(ret, 0 <= type && type < kTypeCount, FEN_ERROR_PARAM, L_exit);
  FEN_CHECK_VALUE(ret, (lsm->solver = fen_malloc(lsm->p_env, kTypes[type].size)) != nullptr, FEN_ERROR_MALLOC, L_exit);
  lsm->slots = kTypes[type].slots;
  ret |= lsm->slots.construct(lsm->solver, lsm->p_env);
  ret |= lsm->slots.init(lsm->solver, ref_num);
  if (FEN_IS_ERROR(ret)) {
    // A failed init leaves no solver behind.
    (void)dropSolver(lsm);
    lsm->slots = fen_MILsm_Slots{};
  }
L_exit:
  return ret;
}

fen_Result fen_MILsm_changeImageNum(fen_MILsm *lsm, fen_Int32 ref_num) {
  const fen_Result r = forward<&fen_MILsm_Slots::changeImageNum>(lsm, FEN_ERROR_STATE, ref_num);
  if (lsm != nullptr && lsm->solver != nullptr && lsm->slots.changeImageNum != nullptr) lsm->image_num = ref_num;
  return r;
}

fen_Result fen_MILsm_clear(fen_MILsm *lsm) { return forward<&fen_MILsm_Slots::clear>(lsm, FEN_ERROR_STATE); }

fen_Result fen_MILsm_copy(fen_MILsm *dst, const fen_MILsm *src) {
  FEN_REQUIRE(dst != nullptr && src != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(src->solver != nullptr && dst != src, FEN_ERROR_STATE);
  fen_Result ret = fen_MILsm_init(dst, src->type, src->image_num);
  if (FEN_IS_ERROR(ret)) return ret;
  return ret | forward<&fen_MILsm_Slots::copy>(dst, FEN_ERROR_STATE, static_cast<const void *>(src->solver));
}

fen_Result fen_MILsm_add(fen_MILsm *lsm, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1,
                         fen_Int32 y1, fen_Int32 weight) {
  return forward<&fen_MILsm_Slots::add>(lsm, FEN_ERROR_STATE, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm_addF32(fen_MILsm *lsm, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1,
                            fen_Int32 y1, fen_Int32 weight) {
  return forward<&fen_MILsm_Slots::addF32>(lsm, FEN_ERROR_STATE, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm_addReal(fen_MILsm *lsm, fen_Int32 id0, double x0, double y0, fen_Int32 id1, double x1,
                             double y1, double weight) {
  return forward<&fen_MILsm_Slots::addReal>(lsm, FEN_ERROR_STATE, id0, x0, y0, id1, x1, y1, weight);
}

fen_Result fen_MILsm_solve(fen_MILsm *lsm) { return forward<&fen_MILsm_Slots::solve>(lsm, FEN_ERROR_STATE); }

fen_Result fen_MILsm_getFailureCode(fen_MILsm *lsm, fen_Int32 *failure) {
  return forward<&fen_MILsm_Slots::getFailureCode>(lsm, FEN_ERROR_STATE, failure);
}

fen_Result fen_MILsm_outputMvec(fen_MILsm *lsm, fen_Mvec8F32 *mvec, fen_Int32 id) {
  return forward<&fen_MILsm_Slots::outputMvec>(lsm, FEN_ERROR_STATE, mvec, id);
}

fen_Result fen_MILsm_outputMvecReal(fen_MILsm *lsm, fen_Mvec8Real *mvec, fen_Int32 id) {
  return forward<&fen_MILsm_Slots::outputMvecReal>(lsm, FEN_ERROR_STATE, mvec, id);
}

fen_Result fen_MILsm_setInitialMvec(fen_MILsm *lsm, const fen_Mvec8F32 *mvec, fen_Int32 id) {
  return forward<&fen_MILsm_Slots::setInitialMvec>(lsm, FEN_OK, mvec, id);
}

fen_Result fen_MILsm_setInitialMvecReal(fen_MILsm *lsm, const fen_Mvec8Real *mvec, fen_Int32 id) {
  return forward<&fen_MILsm_Slots::setInitialMvecReal>(lsm, FEN_OK, mvec, id);
}

fen_Result fen_MILsm_setCameraParam(fen_MILsm *lsm, fen_Int32 width, fen_Int32 height, double angle) {
  return forward<&fen_MILsm_Slots::setCameraParam>(lsm, FEN_OK, width, height, angle);
}

fen_Result fen_MILsm_clearBlock(fen_MILsm *lsm, fen_Int32 id0, fen_Int32 id1) {
  return forward<&fen_MILsm_Slots::clearBlock>(lsm, FEN_ERROR_STATE, id0, id1);
}

}  // extern "C"
