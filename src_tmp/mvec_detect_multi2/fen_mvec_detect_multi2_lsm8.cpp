// The projective back end: fen_MILsm8St with restraints, on points relative
// to the image centre.
#include <string.h>

#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm_internal.h"

namespace {

using fen_mvd2::pairBlock;
using fen_mvd2::validFrame;
typedef fen_MvecDetectMulti2_Lsm8 Lsm8;

const fen_Int32 kSums = FEN_MILSM8_RECORD_SUMS;

// Exponents of ux, uy, vx, vy of each sum of a fen_MILsm8St pair record, in
// the record's order.
const signed char kMonomial[kSums][4] = {
    {0, 0, 0, 0}, {1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}, {2, 0, 0, 0}, {1, 1, 0, 0},
    {0, 2, 0, 0}, {0, 0, 2, 0}, {0, 0, 0, 2}, {0, 0, 1, 1}, {1, 0, 1, 0}, {1, 0, 0, 1}, {0, 1, 1, 0},
    {0, 1, 0, 1}, {2, 0, 1, 0}, {2, 0, 0, 1}, {1, 1, 1, 0}, {1, 1, 0, 1}, {0, 2, 1, 0}, {0, 2, 0, 1},
    {1, 0, 2, 0}, {1, 0, 0, 2}, {1, 0, 1, 1}, {0, 1, 2, 0}, {0, 1, 0, 2}, {0, 1, 1, 1}, {2, 0, 2, 0},
    {2, 0, 0, 2}, {2, 0, 1, 1}, {1, 1, 2, 0}, {1, 1, 0, 2}, {1, 1, 1, 1}, {0, 2, 2, 0}, {0, 2, 0, 2},
    {0, 2, 1, 1},
};

// The sum of the same monomial with the two images' points exchanged.
fen_Int32 swappedSum(fen_Int32 i) {
  const signed char *e = kMonomial[i];
  for (fen_Int32 j = 0; j < kSums; j++) {
    const signed char *f = kMonomial[j];
    if (f[0] == e[2] && f[1] == e[3] && f[2] == e[0] && f[3] == e[1]) return j;
  }
  return i;
}

bool ready(const Lsm8 *self) { return self != nullptr && self->lsm.p_records != nullptr; }

fen_Result construct(void *p, fen_Env *p_env) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  memset(self, 0, sizeof *self);
  return fen_construct_MILsm8St(&self->lsm, p_env);
}

fen_Result destruct(void *p) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  return fen_destruct_MILsm8St(&self->lsm);
}

fen_Result init(void *p, fen_Int32 width, fen_Int32 height, fen_Int32 n) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr || width <= 0 || height <= 0 || width > 0xFFFF || height > 0xFFFF) return FEN_ERROR_PARAM;
  self->width = width;
  self->height = height;
  self->cx = width << 14;
  self->cy = height << 14;
  self->cx_real = width / 2.0;
  self->cy_real = height / 2.0;
  fen_Result ret = fen_MILsm8St_init(&self->lsm, n);
  if (FEN_IS_ERROR(ret)) return ret;
  const double w = width, h = height;
  const double restraint[8] = {1.0, 1.0, 100 * w, 1.0, 1.0, 100 * h, 1 / w < 0.001 ? 1 / w : 0.001,
                               1 / h < 0.001 ? 1 / h : 0.001};
  for (fen_Int32 i = 1; i < n; i++) ret |= fen_MILsm8St_setRestraint(&self->lsm, restraint, i);
  return ret;
}

fen_Result clear(void *p, fen_Int32 k) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!ready(self)) return FEN_ERROR_STATE;
  if (!validFrame(self->lsm.ref_num, k)) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < self->lsm.ref_num; i++)
    if (i != k) ret |= fen_MILsm8St_clearBlock(&self->lsm, k, i);
  return ret;
}

fen_Result addF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1, fen_Int32 x1, fen_Int32 y1,
                  fen_Int32 weight) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  return fen_MILsm8St_addF32(&self->lsm, id0, fen_mvec::wsub(x0, self->cx), fen_mvec::wsub(y0, self->cy), id1,
                             fen_mvec::wsub(x1, self->cx), fen_mvec::wsub(y1, self->cy), weight);
}

fen_Result add3DF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 z0, fen_Int32 id1, fen_Int32 x1,
                    fen_Int32 y1, fen_Int32 z1, fen_Int32 weight) {
  using fen_mvd2::onPlane;
  if (z0 == 0 || z1 == 0) return FEN_ERROR_PARAM;
  return addF32(p, id0, onPlane(x0, z0), onPlane(y0, z0), id1, onPlane(x1, z1), onPlane(y1, z1), weight);
}

bool projectiveKind(const fen_MvecDetectMulti2_Mvec *m) { return m->type == 8 || m->type == 18; }

fen_Result setInitialMvec(void *p, const fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 id) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr || p_mvec == nullptr || !projectiveKind(p_mvec)) return FEN_ERROR_PARAM;
  fen_Mvec8Real m;
  fen_Result ret = fen_MvecDetectMulti2_Mvec_get(p_mvec, &m);
  ret |= fen_MvecDetectMulti2_Mvec8Real_changeOrigin(&m, &m, self->cx_real, self->cy_real);
  ret |= fen_MvecDetectMulti2_Mvec8Real_normalize(&m, &m);
  ret |= fen_MILsm8St_setInitialMvecReal(&self->lsm, &m, id);
  return ret;
}

fen_Result solve(void *p) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  return fen_MILsm8St_solve(&self->lsm);
}

fen_Result getFailureCode(void *p, fen_Int32 *p_failure) {
  Lsm8 *self = (Lsm8 *)p;
  fen_Int32 failure = 0;
  if (self == nullptr || p_failure == nullptr) return FEN_ERROR_PARAM;
  const fen_Result ret = fen_MILsm8St_getFailureCode(&self->lsm, &failure);
  *p_failure = failure != 0 ? FEN_MVEC_DETECT_MULTI2_LSM_FAILURE : 0;
  return ret;
}

fen_Result outputMvec(void *p, fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 id) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr || p_mvec == nullptr || !projectiveKind(p_mvec)) return FEN_ERROR_PARAM;
  fen_Mvec8Real m;
  fen_Result ret = fen_MILsm8St_outputMvecReal(&self->lsm, &m, id);
  if (FEN_IS_ERROR(ret)) return ret;
  ret |= fen_MvecDetectMulti2_Mvec8Real_changeOrigin(&m, &m, -self->cx_real, -self->cy_real);
  ret |= fen_MvecDetectMulti2_Mvec_set(p_mvec, &m);
  return ret;
}

// Whole 36-sum records move; a record that becomes a pair with frame 0 came
// from two later frames, whose points the solver keeps in the other roles.
fen_Result update(void *p, fen_Int32 k) {
  Lsm8 *self = (Lsm8 *)p;
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (!ready(self)) return FEN_ERROR_STATE;
  const fen_Int32 n = self->lsm.ref_num;
  if (!validFrame(n, k)) return FEN_ERROR_PARAM;
  double *records = self->lsm.p_records;
  fen_mvd2::movePairs(n, k, [&](fen_Int32 lo, fen_Int32 hi, fen_Int32 to_lo, fen_Int32 to_hi) {
    const double *src = records + (size_t)pairBlock(n, lo, hi) * kSums;
    double *dst = records + (size_t)pairBlock(n, to_lo, to_hi) * kSums;
    if (to_lo == 0 && lo != 0) {
      double swapped[kSums];
      for (fen_Int32 i = 0; i < kSums; i++) swapped[swappedSum(i)] = src[i];
      memcpy(dst, swapped, sizeof swapped);
    } else {
      memcpy(dst, src, sizeof(double) * kSums);
    }
  });
  return FEN_OK;
}

fen_Int64 bufferSize(fen_Int64 n) { return 288 * fen_mvd2::sq(n - 1) + 192 * (n - 1) + 128; }
fen_Int64 temporalSize(fen_Int64 n) { return 512 * fen_mvd2::sq(n - 1) + 448 * n - 320; }

}  // namespace

namespace fen_mvd2 {

const LsmBackEnd kLsm8 = {8,     sizeof(Lsm8), 216,    bufferSize, temporalSize,   construct,      destruct,
                          nullptr, init,       clear,  addF32,     add3DF32,       setInitialMvec, solve,
                          getFailureCode,      outputMvec, update};

}  // namespace fen_mvd2
