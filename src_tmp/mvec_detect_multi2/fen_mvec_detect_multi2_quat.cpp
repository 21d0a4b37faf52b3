// Camera rotations of the multi-frame detector as quaternions with their
// rotation matrices.
#include "ms_sensor_manager/fen_ms_quaternion.h"
#include "mvec/fen_mvec_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_mvec.h"

namespace {

fen_MSQuaternion components(const fen_MvecDetectMulti2_Quat &q) { return fen_MSQuaternion{q.x, q.y, q.z, q.w}; }

// Stores the quaternion unchanged and its rotation matrix, made from the
// normalised quaternion (the identity for a norm of at most 1e-8).
fen_Result store(fen_MvecDetectMulti2_Quat *dst, const fen_MSQuaternion &q) {
  const fen_Result ret = fen_Mvec8Real_setIdentity(&dst->mat);
  dst->x = q.x, dst->y = q.y, dst->z = q.z, dst->w = q.w;
  const fen_MSQuaternion n = fen_ms::quatNormalizeForMatrix(q);
  const double x = n.x, y = n.y, z = n.z, w = n.w;
  double *r = dst->mat.m;
  r[0] = 1 - 2 * y * y - 2 * z * z;
  r[1] = 2 * x * y - 2 * z * w;
  r[2] = 2 * x * z + 2 * y * w;
  r[3] = 2 * x * y + 2 * z * w;
  r[4] = 1 - 2 * x * x - 2 * z * z;
  r[5] = 2 * y * z - 2 * x * w;
  r[6] = 2 * x * z - 2 * y * w;
  r[7] = 2 * y * z + 2 * x * w;
  r[8] = 1 - 2 * x * x - 2 * y * y;
  return ret;
}

double det3(const double *m) {
  return m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) + m[2] * (m[3] * m[7] - m[4] * m[6]);
}

double halfRoot(double v) { return 0.5 * fen_RawDouble_sqrt(v > 0 ? v : 0.0); }

}  // namespace

extern "C" {

fen_Result fen_MvecDetectMulti2_Quat_setIdentity(fen_MvecDetectMulti2_Quat *q) {
  if (q == nullptr) return FEN_ERROR_PARAM;
  q->x = q->y = q->z = 0.0;
  q->w = 1.0;
  return fen_Mvec8Real_setIdentity(&q->mat);
}

fen_Result fen_MvecDetectMulti2_Quat_set(fen_MvecDetectMulti2_Quat *q, const fen_MvecDetectMulti2_Quat *src) {
  if (q == nullptr || src == nullptr) return FEN_ERROR_PARAM;
  store(q, fen_MSQuaternion{src->x, src->y, src->z, src->w});
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Quat_setFromMvec8Real(fen_MvecDetectMulti2_Quat *q, const fen_Mvec8Real *p) {
  if (q == nullptr || p == nullptr) return FEN_ERROR_PARAM;
  const double *m = p->m;
  const double d = det3(m);
  fen_MSQuaternion r = fen_ms::quatIdentity();
  if (d > 0) {
    const double u = fen_RawDouble_incomplete_pow(d, 1.0 / 3.0);
    const double a = m[0] / u, b = m[4] / u, c = m[8] / u;
    r.x = halfRoot(1 + a - b - c);
    r.y = halfRoot(1 - a + b - c);
    r.z = halfRoot(1 - a - b + c);
    r.w = halfRoot(1 + a + b + c);
    if (m[7] < m[5]) r.x = -r.x;
    if (m[6] > m[2]) r.y = -r.y;
    if (m[1] > m[3]) r.z = -r.z;
  }
  store(q, r);
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Quat_inv(fen_MvecDetectMulti2_Quat *dst, const fen_MvecDetectMulti2_Quat *q) {
  if (dst == nullptr || q == nullptr) return FEN_ERROR_PARAM;
  store(dst, fen_ms::quatConj(components(*q)));
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Quat_mult(fen_MvecDetectMulti2_Quat *dst, const fen_MvecDetectMulti2_Quat *a,
                                          const fen_MvecDetectMulti2_Quat *b) {
  if (dst == nullptr || a == nullptr || b == nullptr) return FEN_ERROR_PARAM;
  store(dst, fen_ms::quatMult(components(*a), components(*b)));
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Quat_trans(const fen_MvecDetectMulti2_Quat *, fen_Int32 *, fen_Int32 *, fen_Int32,
                                           fen_Int32) {
  return FEN_ERROR_UNSUPPORTED;
}

fen_Result fen_MvecDetectMulti2_Quat_transF32(const fen_MvecDetectMulti2_Quat *, fen_Int32 *, fen_Int32 *, fen_Int32,
                                              fen_Int32) {
  return FEN_ERROR_UNSUPPORTED;
}

fen_Result fen_MvecDetectMulti2_Quat_trans3DF32(const fen_MvecDetectMulti2_Quat *q, fen_Int32 *p_x, fen_Int32 *p_y,
                                                fen_Int32 *p_z, fen_Int32 x0, fen_Int32 y0, fen_Int32 z0) {
  if (q == nullptr || p_x == nullptr || p_y == nullptr || p_z == nullptr) return FEN_ERROR_PARAM;
  double x, y, z;
  fen_Mvec8Real_trans3DReal(&q->mat, &x, &y, &z, x0 / 32768.0, y0 / 32768.0, z0 / 32768.0);
  *p_x = fen_mvec::toInt32(x * 32768);
  *p_y = fen_mvec::toInt32(y * 32768);
  *p_z = fen_mvec::toInt32(z * 32768);
  return FEN_OK;
}

}  // extern "C"
