// The rotation back end of dof 18: fen_MILsm8R with the image's own camera,
// whose focal length the detector sets; the results are the homographies of
// the rotations. Also the rearrangement of the solver's sums that both
// rotation back ends share.
#include <string.h>

#include "core/fen_check.h"
#include "core/fen_raw_double.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm_internal.h"

namespace {

typedef fen_MvecDetectMulti2_Lsm8R Lsm8R;

bool ready(const Lsm8R *self) { return self->lsm.p_image_acc != nullptr; }

// The diagonal view angle (degrees) of the focal length on the image.
double viewAngle(fen_Int32 width, fen_Int32 height, double focal_length) {
  return 2 * fen_RawDouble_atan2(fen_RawDouble_hypot(width, height) / 2, focal_length) * 180 / FEN_RAW_DOUBLE_PI;
}

fen_Result fen_construct_MvecDetectMulti2_Lsm8R(void *p, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof *self);
  FEN_CHECK(ret, fen_construct_MILsm8R( &self->lsm, p_env ), L_EXIT);
  self->focal_length = 1000.0;
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MvecDetectMulti2_Lsm8R(void *p) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_destruct_MILsm8R( &self->lsm ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm8R_setFocalLength(void *p, double focal_length) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->focal_length = focal_length;
  if (self->width > 0 && self->height > 0) {
    const fen_Int32 width = self->width, height = self->height;
    const double angle = viewAngle(width, height, focal_length);
    FEN_CHECK(ret, fen_MILsm8R_setCameraParam( &self->lsm, width, height, angle ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm8R_init(void *p, fen_Int32 width, fen_Int32 height, fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->width = width;
  self->height = height;
  {
    const double angle = viewAngle(width, height, self->focal_length);
    FEN_CHECK(ret, fen_MILsm8R_setCameraParam( &self->lsm, width, height, angle ), L_EXIT);
  }
  FEN_CHECK(ret, fen_MILsm8R_init( &self->lsm, ref_num ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm8R_clear(void *p, fen_Int32 k) {
  FEN_REQUIRE(p != nullptr, FEN_ERROR_PARAM);
  return fen_mvd2::rotationClear((Lsm8R *)p, k);
}

fen_Result fen_MvecDetectMulti2_Lsm8R_addF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                             fen_Int32 x1, fen_Int32 y1, fen_Int32 weight) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MILsm8R_addF32( &self->lsm, id0, x0, y0, id1, x1, y1, weight ), L_EXIT);
L_EXIT:
  return ret;
}

// Rays of the lens hook (Q15 image point over z) through the camera.
fen_Result fen_MvecDetectMulti2_Lsm8R_add3DF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 z0,
                                               fen_Int32 id1, fen_Int32 x1, fen_Int32 y1, fen_Int32 z1,
                                               fen_Int32 weight_q15) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  {
    const double cx = self->lsm.cx, cy = self->lsm.cy, weight = weight_q15;
    FEN_CHECK(ret,
              fen_MILsm8R_addRealOnSphere( &self->lsm, id0, x0 / 32768.0 - cx, y0 / 32768.0 - cy, z0 * self->lsm.F / 32768.0, id1, x1 / 32768.0 - cx, y1 / 32768.0 - cy, z1 * self->lsm.F / 32768.0, weight ),
              L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm8R_setInitialMvec(void *p, const fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 id) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  fen_Mvec8Real mvec;
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr && (p_mvec->type == 8 || p_mvec->type == 18), FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_get( p_mvec, &mvec ), L_EXIT);
  FEN_CHECK(ret, fen_MILsm8R_setInitialMvecReal( &self->lsm, &mvec, id ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm8R_outputMvec(void *p, fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 id) {
  fen_Result ret = FEN_OK;
  Lsm8R *self = (Lsm8R *)p;
  fen_Mvec8Real mvec;
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr && (p_mvec->type == 8 || p_mvec->type == 18), FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MILsm8R_outputMvecReal( &self->lsm, &mvec, id ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_set( p_mvec, &mvec ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm8R_update(void *p, fen_Int32 k) {
  FEN_REQUIRE(p != nullptr, FEN_ERROR_PARAM);
  return fen_mvd2::rotationUpdate((Lsm8R *)p, k);
}

fen_Int64 bufferSize(fen_Int64 n) { return 147 * n + fen_mvd2::pairTableSize(n) - 8; }

// The pair (lo, hi), 1 <= lo < hi, of the solver's packed table.
fen_MILsm8R_PairAcc &pairAcc(fen_MILsm8R &lsm, fen_Int32 lo, fen_Int32 hi) {
  const fen_Int32 n = lsm.ref_num;
  return lsm.p_pair_acc[(n - 1) * (lo - 1) - lo * (lo + 1) / 2 + (hi - 1)];
}
fen_MILsm8R_ImageAcc &imageAcc(fen_MILsm8R &lsm, fen_Int32 k) { return lsm.p_image_acc[k - 1]; }

}  // namespace

namespace fen_mvd2 {

fen_Result rotationSolve(void *p) {
  fen_Result ret = FEN_OK;
  fen_MvecDetectMulti2_LsmRotation *self = (fen_MvecDetectMulti2_LsmRotation *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MILsm8R_solve( &self->lsm ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result rotationFailureCode(void *p, fen_Int32 *p_failure) {
  fen_Result ret = FEN_OK;
  fen_MvecDetectMulti2_LsmRotation *self = (fen_MvecDetectMulti2_LsmRotation *)p;
  fen_Int32 failure = 0;
  FEN_REQUIRE(self != nullptr && p_failure != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MILsm8R_getFailureCode( &self->lsm, &failure ), L_EXIT);
  *p_failure = failure != 0 ? FEN_MVEC_DETECT_MULTI2_LSM_FAILURE : 0;
L_EXIT:
  return ret;
}

// Removing frame 0 makes frame 1 the reference: the products of its pairs
// become the other frames' products with the reference. Removing a later
// frame moves whole per-frame records.
fen_Result rotationUpdate(fen_MvecDetectMulti2_LsmRotation *self, fen_Int32 k) {
  if (!ready(self)) return FEN_ERROR_STATE;
  fen_MILsm8R &lsm = self->lsm;
  const fen_Int32 n = lsm.ref_num;
  if (!validFrame(n, k)) return FEN_ERROR_PARAM;
  if (k == 0) {
    for (fen_Int32 m = 1; m <= n - 2; m++)
      memcpy(imageAcc(lsm, m).moment, imageAcc(lsm, m + 1).moment, sizeof imageAcc(lsm, m).moment);
  } else {
    for (fen_Int32 m = k; m <= n - 2; m++) imageAcc(lsm, m) = imageAcc(lsm, m + 1);
  }
  movePairs(n, k, [&](fen_Int32 lo, fen_Int32 hi, fen_Int32 to_lo, fen_Int32 to_hi) {
    if (to_lo == 0) {
      // From (0, hi) the record moved with its frame; from (1, hi) it
      // becomes frame to_hi's products with the new reference.
      if (lo == 1) memcpy(imageAcc(lsm, to_hi).ref_cross, pairAcc(lsm, lo, hi).cross, sizeof(double) * 9);
      return;
    }
    pairAcc(lsm, to_lo, to_hi) = pairAcc(lsm, lo, hi);
  });
  return FEN_OK;
}

// The reference's sums are spread over every frame's record: it cannot be
// cleared alone.
fen_Result rotationClear(fen_MvecDetectMulti2_LsmRotation *self, fen_Int32 k) {
  if (!ready(self)) return FEN_ERROR_STATE;
  fen_MILsm8R &lsm = self->lsm;
  const fen_Int32 n = lsm.ref_num;
  if (!validFrame(n, k)) return FEN_ERROR_PARAM;
  if (k == 0) return FEN_ERROR_UNSUPPORTED;
  for (fen_Int32 i = 1; i < n; i++)
    if (i != k) memset((void *)&pairAcc(lsm, i < k ? i : k, i < k ? k : i), 0, sizeof(fen_MILsm8R_PairAcc));
  memset((void *)&imageAcc(lsm, k), 0, sizeof(fen_MILsm8R_ImageAcc));
  return FEN_OK;
}

const LsmBackEnd kLsm8R = {18,
                           sizeof(Lsm8R),
                           424,
                           bufferSize,
                           rotationTemporalSize,
                           fen_construct_MvecDetectMulti2_Lsm8R,
                           fen_destruct_MvecDetectMulti2_Lsm8R,
                           fen_MvecDetectMulti2_Lsm8R_setFocalLength,
                           fen_MvecDetectMulti2_Lsm8R_init,
                           fen_MvecDetectMulti2_Lsm8R_clear,
                           fen_MvecDetectMulti2_Lsm8R_addF32,
                           fen_MvecDetectMulti2_Lsm8R_add3DF32,
                           fen_MvecDetectMulti2_Lsm8R_setInitialMvec,
                           rotationSolve,
                           rotationFailureCode,
                           fen_MvecDetectMulti2_Lsm8R_outputMvec,
                           fen_MvecDetectMulti2_Lsm8R_update};

}  // namespace fen_mvd2
