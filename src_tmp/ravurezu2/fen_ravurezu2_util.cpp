// Camera-rotation homographies: roll, yaw and pitch, normalisation and the
// cropping margin.
#include "ravurezu2/fen_ravurezu2_util.h"

#include <math.h>

#include "fen_check.h"
#include "fen_raw_double.h"

namespace {

void setMatrix(fen_Mvec8Real *p, const double (&m)[9]) {
  for (int i = 0; i < 9; ++i) p->m[i] = m[i];
  for (double &a : p->angle) a = 0.0;
}

double lengthOf(double a, double b, double c) { return fen_RawDouble_sqrt(a * a + b * b + c * c); }

// The smaller value; a NaN wins, so that a broken mapping never looks inside.
double smaller(double a, double b) { return (b < a || b != b) ? b : a; }

}  // namespace

extern "C" {

fen_Result fen_Ravurezu2_Util_Mvec8Real_normalize(fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_src) {
  if (p_dst != p_src) *p_dst = *p_src;
  const double m8 = p_dst->m[8];
  if (!(m8 >= 1e-16) || !isfinite(m8)) {
    fen_Mvec8Real_setIdentity(p_dst);
    return FEN_ERROR;
  }
  const double s = 1.0 / m8;
  for (int i = 0; i < 8; ++i) p_dst->m[i] = p_dst->m[i] * s;
  p_dst->m[8] = 1.0;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Util_Mvec8Real_calcRoll(const fen_Mvec8Real *p_mvec, double *p_roll, fen_Int32 is_portrait,
                                                 double f_len) {
  const double *m = p_mvec->m;
  const double col0 = lengthOf(m[0], m[3], m[6] * f_len);
  const double col1 = lengthOf(m[1], m[4], m[7] * f_len);
  double roll;
  if (is_portrait) {
    roll = fen_RawDouble_atan2(-m[1] * col0, m[0] * col1);
  } else {
    roll = fen_RawDouble_atan2(m[3] * col1, m[4] * col0);
  }
  *p_roll = isfinite(roll) ? roll : 0.0;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Util_Mvec8Real_calcYawPitchFromTrans(double *p_yaw, double *p_pitch, double tx, double ty,
                                                              double f_len, fen_Int32 is_portrait) {
  if (is_portrait) {
    const double yaw = -fen_RawDouble_atan(ty / f_len);
    *p_yaw = yaw;
    *p_pitch = -fen_RawDouble_atan(fen_RawDouble_cos(yaw) * tx / f_len);
  } else {
    const double yaw = fen_RawDouble_atan(tx / f_len);
    *p_yaw = yaw;
    *p_pitch = -fen_RawDouble_atan(fen_RawDouble_cos(yaw) * ty / f_len);
  }
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Util_Mvec8Real_setRoll(fen_Mvec8Real *p_mvec, double roll) {
  const double c = fen_RawDouble_cos(roll), s = fen_RawDouble_sin(roll);
  setMatrix(p_mvec, {c, -s, 0.0, s, c, 0.0, 0.0, 0.0, 1.0});
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(fen_Mvec8Real *p_mvec, double yaw, double pitch, double roll,
                                                        double f_len, fen_Int32 is_portrait) {
  const double sA = fen_RawDouble_sin(yaw), cA = fen_RawDouble_cos(yaw);
  const double sB = fen_RawDouble_sin(pitch), cB = fen_RawDouble_cos(pitch);
  const double sC = fen_RawDouble_sin(roll), cC = fen_RawDouble_cos(roll);
  const double f = f_len;
  // The two products that both orientations use, in both signs.
  const double p = sA * sB * sC + cA * cC;  // m0 landscape, m4 portrait
  const double q = sA * sB * cC - sC * cA;  // m1 landscape, -m3 portrait
  const double u = sC * sB * cA - sA * cC;
  const double v = sA * sC + sB * cA * cC;
  if (is_portrait) {
    setMatrix(p_mvec, {cB * cC, -sC * cB, -sB * f, -q, p, -sA * cB * f, v / f, -u / f, cA * cB});
  } else {
    setMatrix(p_mvec, {p, q, sA * cB * f, sC * cB, cB * cC, -sB * f, u / f, v / f, cA * cB});
  }
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(const fen_Mvec8Real *p_mvec,
                                                           const fen_RectFloat64 *p_in_rect,
                                                           const fen_RectFloat64 *p_out_rect,
                                                           fen_RectFloat64 *p_margin) {
  fen_Result ret = FEN_OK;
  const fen_RectFloat64 &in = *p_in_rect, &out = *p_out_rect;
  fen_RectFloat64 margin = {1e30, 1e30, 1e30, 1e30};
  // Corner k: bit 0 picks the right column, bit 1 the bottom row.
  for (int k = 0; k < 4; ++k) {
    const bool right = (k & 1) != 0, bottom = (k & 2) != 0;
    double x = 0.0, y = 0.0;
    FEN_CHECK(ret,
              fen_Mvec8Real_trans2DReal(p_mvec, &x, &y, right ? out.right - 1.0 : out.left,
                                        bottom ? out.bottom - 1.0 : out.top),
              L_EXIT);
    if (right) {
      margin.right = smaller(margin.right, in.right - x);
    } else {
      margin.left = smaller(margin.left, x - in.left);
    }
    if (bottom) {
      margin.bottom = smaller(margin.bottom, in.bottom - y);
    } else {
      margin.top = smaller(margin.top, y - in.top);
    }
  }
L_EXIT:
  *p_margin = margin;
  return ret;
}

}  // extern "C"
