// SoftGyro utilities: pyramid sizing and motions between coordinate systems.
#include "fen_check.h"
#include "mvec/fen_mvec_internal.h"
#include "soft_gyro/fen_soft_gyro_util.h"

namespace {

// f K R(yaw, pitch, roll) K^-1 of a width x height camera, angle fields 0.
void rotationMotion(fen_Mvec8Real *p_out, const fen_mvec::Camera &k, double yaw, double pitch, double roll) {
  double r[9];
  fen_mvec::rotationFromAngles(r, 0, yaw, pitch, roll);
  fen_mvec::homographyOfRotation(p_out->m, r, k);
  for (double &a : p_out->angle) a = 0.0;
}

// 2^n for 0 <= n, exactly.
double powerOfTwo(fen_Int32 n) {
  double k = 1.0;
  for (fen_Int32 i = 0; i < n; ++i) k *= 2.0;
  return k;
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyroUtil_calcShrinkRatio(fen_Int32 *p_ratio, fen_Int32 target, fen_Int32 width, fen_Int32 height) {
  FEN_REQUIRE(p_ratio != nullptr, FEN_ERROR_PARAM);
  if (target <= 0) {
    // No area falls below a target of 0: counting would never end.
    *p_ratio = 1;
    return FEN_ERROR_PARAM;
  }
  fen_Int32 r = 2;
  while ((fen_Int64)(height / r) * (width / r) >= target) ++r;
  *p_ratio = r - 1;
  return FEN_OK;
}

fen_Result fen_SoftGyroUtil_calcResoNum(fen_Int32 *p_num, fen_Int32 target, fen_Int32 width, fen_Int32 height) {
  FEN_REQUIRE(p_num != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < 100; ++i) {
    const fen_Int32 s = i < 31 ? i : 31;
    if ((fen_Int64)(width >> s) * (height >> s) < target) {
      *p_num = i;
      return FEN_OK;
    }
  }
  return FEN_ERROR_PARAM;
}

fen_Result fen_SoftGyroUtil_similarTransform(fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in,
                                             const fen_RectInt32 *p_rect, fen_Int32 direction, double ratio) {
  FEN_REQUIRE(p_out != nullptr && p_in != nullptr && ratio > 0.0, FEN_ERROR_PARAM);
  const double l = p_rect != nullptr ? p_rect->left : 0, t = p_rect != nullptr ? p_rect->top : 0;
  const double to_level[9] = {1.0 / ratio, 0, -l / ratio, 0, 1.0 / ratio, -t / ratio, 0, 0, 1};
  const double to_input[9] = {ratio, 0, l, 0, ratio, t, 0, 0, 1};
  const double *first = direction == 0 ? to_input : to_level, *last = direction == 0 ? to_level : to_input;
  fen_Mvec8Real prod;
  fen_mvec::multiply(prod.m, first, p_in->m);
  fen_mvec::multiply(prod.m, prod.m, last);
  fen_Result ret = fen_Mvec8Real_normalize(p_out, &prod);
  for (double &a : p_out->angle) a = 0.0;
  return ret;
}

fen_Result fen_SoftGyroUtil_shift8R(fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in, fen_Int32 width, fen_Int32 height,
                                    double dx, double dy, double view_angle) {
  FEN_REQUIRE(p_out != nullptr && p_in != nullptr, FEN_ERROR_PARAM);
  double yaw, pitch, roll;
  const fen_Result ret = fen_Mvec8Real_estimateRotationAngle(&yaw, &pitch, &roll, p_in, width, height, view_angle);
  const fen_mvec::Camera k = fen_mvec::cameraOf(width, height, view_angle);
  rotationMotion(p_out, k, yaw + dx / k.f, pitch - dy / k.f, roll);
  return ret;
}

fen_Result fen_SoftGyroUtil_scaleMvec(fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in, fen_Int32 src_width,
                                      fen_Int32 src_height, fen_Int32 src_level, fen_Int32 dst_width,
                                      fen_Int32 dst_height, fen_Int32 dst_level, double view_angle, fen_Int32 model) {
  FEN_REQUIRE(p_out != nullptr && p_in != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  if (model == 4) {
    FEN_REQUIRE(src_width > 0 && src_height > 0 && dst_width > 0 && dst_height > 0, FEN_ERROR_PARAM);
    const fen_mvec::Camera k = fen_mvec::cameraOf(dst_width, dst_height, view_angle);
    const double ft = k.f;
    fen_Mvec8Real inv;
    ret = fen_Mvec8Real_inv(&inv, p_in);
    const fen_Int32 a2 = src_width / 2, b2 = src_height / 2;
    double x0, y0, x1, y1;
    fen_Mvec8Real_trans2DReal(&inv, &x0, &y0, a2, b2);
    fen_Mvec8Real_trans2DReal(&inv, &x1, &y1, a2 + 1, b2);
    x0 = (x0 - a2) * dst_width / src_width;
    y0 = (y0 - b2) * dst_height / src_height;
    x1 = (x1 - a2) * dst_width / src_width;
    y1 = (y1 - b2) * dst_height / src_height;
    const double yaw = fen_RawDouble_atan2(-x0, ft);
    const double pitch = fen_RawDouble_atan2(y0, -(fen_RawDouble_sin(yaw) * x0 - ft * fen_RawDouble_cos(yaw)));
    double r1[9];
    fen_mvec::rotationFromAngles(r1, 0, yaw, pitch, 0.0);
    const double roll = fen_RawDouble_atan2(-(r1[3] * x1 + r1[4] * y1 + r1[5] * ft), r1[0] * x1 + r1[1] * y1 + r1[2] * ft);
    const double angle[3] = {p_in->angle[0], p_in->angle[1], p_in->angle[2]};
    rotationMotion(p_out, k, yaw, pitch, roll);
    for (int i = 0; i < 3; ++i) p_out->angle[i] = angle[i];
    return ret;
  }
  if (p_out != p_in) *p_out = *p_in;
  double *m = p_out->m;
  if (src_level >= 0 && dst_level >= 0) {
    const fen_Int32 d = src_level - dst_level;
    const double k = powerOfTwo(d >= 0 ? d : -d);
    if (d >= 0) {
      m[2] *= k, m[5] *= k, m[6] /= k, m[7] /= k;
    } else {
      m[2] /= k, m[5] /= k, m[6] *= k, m[7] *= k;
    }
    return FEN_OK;
  }
  FEN_REQUIRE(src_width > 0, FEN_ERROR_PARAM);
  const double k = (double)dst_width / (double)src_width;
  m[2] *= k, m[5] *= k, m[6] /= k, m[7] /= k;
  return FEN_OK;
}

}  // extern "C"
