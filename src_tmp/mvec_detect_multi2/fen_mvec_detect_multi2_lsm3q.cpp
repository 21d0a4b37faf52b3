// The rotation back end of dof 3: fen_MILsm8R on rays of a normalised
// camera (points are taken as (x, y, 1) or as the lens hook's rays), its
// results quaternions. The solver's camera (2 x 2 pixels) only converts the
// detector's starting rotations into the solver's homographies; its view
// angle is the constant FEN_RAW_DOUBLE_PI / 2 read in degrees, and since the
// same camera converts in both directions the angle does not show in any
// result.
#include <string.h>

#include "core/fen_check.h"
#include "core/fen_raw_double.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm_internal.h"

namespace {

typedef fen_MvecDetectMulti2_Lsm3Q Lsm3Q;

bool rotationKind(const fen_MvecDetectMulti2_Mvec *m) { return m->type == 3; }

fen_Result fen_construct_MvecDetectMulti2_Lsm3Q(void *p, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  Lsm3Q *self = (Lsm3Q *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof *self);
  FEN_CHECK(ret, fen_construct_MILsm8R( &self->lsm, p_env ), L_EXIT);
  self->focal_length = 1000.0;
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MvecDetectMulti2_Lsm3Q(void *p) {
  fen_Result ret = FEN_OK;
  Lsm3Q *self = (Lsm3Q *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_destruct_MILsm8R( &self->lsm ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm3Q_setFocalLength(void *p, double focal_length) {
  Lsm3Q *self = (Lsm3Q *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->focal_length = focal_length;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Lsm3Q_init(void *p, fen_Int32, fen_Int32, fen_Int32 ref_num) {
  fen_Result ret = FEN_OK;
  Lsm3Q *self = (Lsm3Q *)p;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->width = 2;
  self->height = 2;
  FEN_CHECK(ret, fen_MILsm8R_setCameraParam( &self->lsm, 2, 2, FEN_RAW_DOUBLE_PI / 2 ), L_EXIT);
  FEN_CHECK(ret, fen_MILsm8R_init( &self->lsm, ref_num ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm3Q_clear(void *p, fen_Int32 k) {
  FEN_REQUIRE(p != nullptr, FEN_ERROR_PARAM);
  return fen_mvd2::rotationClear((Lsm3Q *)p, k);
}

fen_Result fen_MvecDetectMulti2_Lsm3Q_addF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 id1,
                                             fen_Int32 x1, fen_Int32 y1, fen_Int32 weight_q15) {
  fen_Result ret = FEN_OK;
  Lsm3Q *self = (Lsm3Q *)p;
  const double weight = weight_q15;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret,
            fen_MILsm8R_addRealOnSphere( &self->lsm, id0, x0 / 32768.0, y0 / 32768.0, 1, id1, x1 / 32768.0, y1 / 32768.0, 1, weight ),
            L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm3Q_add3DF32(void *p, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0, fen_Int32 z0,
                                               fen_Int32 id1, fen_Int32 x1, fen_Int32 y1, fen_Int32 z1,
                                               fen_Int32 weight_q15) {
  fen_Result ret = FEN_OK;
  Lsm3Q *self = (Lsm3Q *)p;
  const double weight = weight_q15;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret,
            fen_MILsm8R_addRealOnSphere( &self->lsm, id0, x0 / 32768.0, y0 / 32768.0, z0 / 32768.0, id1, x1 / 32768.0, y1 / 32768.0, z1 / 32768.0, weight ),
            L_EXIT);
L_EXIT:
  return ret;
}

// The rotation R of the quaternion as the homography K R K^-1 of the
// solver's camera (focal length F, centre at the 2 x 2 image's middle).
fen_Result fen_MvecDetectMulti2_Lsm3Q_setInitialMvec(void *p, const fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 id) {
  fen_Result ret = FEN_OK;
  Lsm3Q *self = (Lsm3Q *)p;
  fen_MvecDetectMulti2_Quat quat;
  fen_Mvec8Real mvec;
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr && rotationKind(p_mvec), FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_get( p_mvec, &quat ), L_EXIT);
  FEN_CHECK(ret, fen_MvecDetectMulti2_Quat_set( &quat, &quat ), L_EXIT);
  {
    const double *R = quat.mat.m, F = self->lsm.F;
    const double H[9] = {R[0], R[1], F * R[2], R[3], R[4], F * R[5], R[6] / F, R[7] / F, R[8]};
    FEN_CHECK(ret, fen_Mvec8Real_setIdentity( &mvec ), L_EXIT);
    memcpy(mvec.m, H, sizeof H);
  }
  FEN_CHECK(ret,
            fen_MvecDetectMulti2_Mvec8Real_changeOrigin( &mvec, &mvec, - self->lsm.image_width / 2.0, - self->lsm.image_height / 2.0 ),
            L_EXIT);
  FEN_CHECK(ret, fen_MILsm8R_setInitialMvecReal( &self->lsm, &mvec, id ), L_EXIT);
L_EXIT:
  return ret;
}

// The unit quaternion (w >= 0) of the rotation of the solved homography:
// the solver's rotation-matrix output composes its elementary rotations in
// the order of its estimate, not of the homography it outputs, so the matrix
// is taken from the homography through the solver's camera and scaled to a
// unit determinant.
fen_Result fen_MvecDetectMulti2_Lsm3Q_outputMvec(void *p, fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 id) {
  fen_Result ret = FEN_OK;
  Lsm3Q *self = (Lsm3Q *)p;
  fen_Mvec8Real mvec;
  double mat[9];
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr && rotationKind(p_mvec), FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MILsm8R_outputMvecReal( &self->lsm, &mvec, id ), L_EXIT);
  FEN_CHECK(ret, fen_MILsm8R_calcRotMat( &self->lsm, mat, mvec.m ), L_EXIT);
  {
    double *R = mat;
    const double det = R[0] * (R[4] * R[8] - R[5] * R[7]) - R[1] * (R[3] * R[8] - R[5] * R[6]) +
                       R[2] * (R[3] * R[7] - R[4] * R[6]);
    FEN_CHECK_COND(ret, det > 0, FEN_ERROR, L_EXIT);
    const double scale = fen_RawDouble_cbrt(det);
    for (double &r : mat) r /= scale;
    auto half = [](double v) { return fen_RawDouble_sqrt(v > 0 ? v : 0) / 2; };
    double quat[4] = {half(R[0] - R[4] - R[8] + 1), half(R[4] - R[0] - R[8] + 1), half(R[8] - R[0] - R[4] + 1),
                      half(R[0] + R[4] + R[8] + 1)};
    if (R[7] < R[5]) quat[0] = -quat[0];
    if (R[2] < R[6]) quat[1] = -quat[1];
    if (R[3] < R[1]) quat[2] = -quat[2];
    FEN_CHECK(ret, fen_MvecDetectMulti2_Mvec_set( p_mvec, &quat ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm3Q_update(void *p, fen_Int32 k) {
  FEN_REQUIRE(p != nullptr, FEN_ERROR_PARAM);
  return fen_mvd2::rotationUpdate((Lsm3Q *)p, k);
}

fen_Int64 bufferSize(fen_Int64 n) { return 147 * n + fen_mvd2::pairTableSize(n) + 1048568; }

}  // namespace

namespace fen_mvd2 {

const LsmBackEnd kLsm3Q = {3,
                           sizeof(Lsm3Q),
                           424,
                           bufferSize,
                           rotationTemporalSize,
                           fen_construct_MvecDetectMulti2_Lsm3Q,
                           fen_destruct_MvecDetectMulti2_Lsm3Q,
                           fen_MvecDetectMulti2_Lsm3Q_setFocalLength,
                           fen_MvecDetectMulti2_Lsm3Q_init,
                           fen_MvecDetectMulti2_Lsm3Q_clear,
                           fen_MvecDetectMulti2_Lsm3Q_addF32,
                           fen_MvecDetectMulti2_Lsm3Q_add3DF32,
                           fen_MvecDetectMulti2_Lsm3Q_setInitialMvec,
                           rotationSolve,
                           rotationFailureCode,
                           fen_MvecDetectMulti2_Lsm3Q_outputMvec,
                           fen_MvecDetectMulti2_Lsm3Q_update};

}  // namespace fen_mvd2
