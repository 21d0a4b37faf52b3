// Confinement: keeping the output crop inside the usable input area.
#include "fen_check.h"
#include "ravurezu2/fen_ravurezu2_internal.h"

using namespace fen_ravurezu2;

namespace {

const fen_Int32 kConfineSteps = 32;
// Steps during which only the axes whose margin is violated move.
const fen_Int32 kViolatedAxesSteps = 16;

// Even-odd crossing test along the ray to the right of (px, py); the edge
// rules decide points on edges and vertices the same way every time. A
// polygon without points contains nothing.
bool isInside(const fen_Ravurezu2_Point *pts, fen_Int32 n, double px, double py) {
  bool inside = false;
  for (fen_Int32 j = 0; j < n; ++j) {
    const fen_Ravurezu2_Point &p0 = pts[j == 0 ? n - 1 : j - 1], &p1 = pts[j];
    const double a = p0.y - py, b = p1.y - py;
    if ((a > 0 && b >= 0) || (a < 0 && b <= 0)) continue;
    const double c = p0.x - px, e = p1.x - px;
    bool crosses;
    if (c >= 0 && e >= 0) {
      crosses = true;
    } else if (c <= 0 && e <= 0) {
      crosses = false;
    } else {
      const double cross = a * e - b * c;
      crosses = b > 0 ? cross <= 0 : cross >= 0;
    }
    if (crosses) inside = !inside;
  }
  return inside;
}

}  // namespace

namespace fen_ravurezu2 {

bool isConfined(const fen_Ravurezu2_Common *c, const fen_Mvec8Real *m) {
  const fen_Ravurezu2_Polygon &out = c->out_polygon, &in = c->in_polygon;
  fen_Ravurezu2_Point mapped[FEN_RAVUREZU2_POLYGON_MAX_POINTS];
  for (fen_Int32 i = 0; i < out.num_points; ++i) {
    fen_Mvec8Real_trans2DReal(m, &mapped[i].x, &mapped[i].y, out.points[i].x, out.points[i].y);
    if (!isInside(in.points, in.num_points, mapped[i].x, mapped[i].y)) return false;
  }
  for (fen_Int32 i = 0; i < in.num_points; ++i)
    if (isInside(mapped, out.num_points, in.points[i].x, in.points[i].y)) return false;
  return true;
}

}  // namespace fen_ravurezu2

extern "C" {

fen_Result fen_Ravurezu2_Common_isConfined(fen_Ravurezu2_Common *self, fen_Int32 *p_flag) {
  *p_flag = isConfined(self, &self->mvec) ? 1 : 0;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Common_calcPseudoCroppingMargin(fen_Ravurezu2_Common *self, fen_RectFloat64 *p_margin) {
  return fen_Ravurezu2_Util_Mvec8Real_calcCroppingMargin(&self->mvec, &self->in_rect, &self->out_rect, p_margin);
}

fen_Result fen_Ravurezu2_Common_confine(fen_Ravurezu2_Common *self, double rate) {
  FEN_REQUIRE(self->buffer_mvec.size > 0, FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  const fen_Mvec8Real *ns = &dataAt(self, -self->delay_num)->mvec_no_stab;
  double roll_ns = 0.0, roll = 0.0, tx, ty, tx_ns, ty_ns;
  if (isConfined(self, &self->mvec)) return FEN_OK;

  self->failure_code |= FEN_RAVUREZU2_FAILURE_CONFINED;
  if (!isConfined(self, ns)) goto L_IDENTITY;
  FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_calcRoll(ns, &roll_ns, self->is_portrait, self->f_len), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_calcRoll(&self->mvec, &roll, self->is_portrait, self->f_len), L_EXIT);
  tx_ns = shiftX(*ns);
  ty_ns = shiftY(*ns);
  tx = shiftX(self->mvec);
  ty = shiftY(self->mvec);
  // Walk towards the unstabilised correction, first only on the axes whose
  // margin is violated, then on all of them.
  for (fen_Int32 i = 0; i < kConfineSteps; ++i) {
    fen_RectFloat64 margin;
    double yaw = 0.0, pitch = 0.0;
    FEN_CHECK(ret, fen_Ravurezu2_Common_calcPseudoCroppingMargin(self, &margin), L_EXIT);
    const bool all_axes = i >= kViolatedAxesSteps;
    const bool x_inside = margin.left >= 0 && margin.right >= 0;  // min(left, right) >= 0
    const bool y_inside = margin.top >= 0 && margin.bottom >= 0;
    const double tx1 = !all_axes && x_inside ? tx : tx + (tx_ns - tx) * rate;
    const double ty1 = !all_axes && y_inside ? ty : ty + (ty_ns - ty) * rate;
    if ((margin.left < 0 && margin.right < 0) || all_axes || (margin.top < 0 && margin.bottom < 0))
      roll += (roll_ns - roll) * rate;
    fen_Ravurezu2_Util_Mvec8Real_calcYawPitchFromTrans(&yaw, &pitch, tx1, ty1, self->f_len, self->is_portrait);
    fen_Ravurezu2_Util_Mvec8Real_setYawPitchRoll(&self->mvec, yaw, pitch, roll, self->f_len, self->is_portrait);
    if (isConfined(self, &self->mvec)) return FEN_OK;
    tx = tx1;
    ty = ty1;
  }
L_IDENTITY:
  fen_Mvec8Real_setIdentity(&self->mvec);
  self->failure_code |= FEN_RAVUREZU2_FAILURE_IDENTITY;
L_EXIT:
  return ret;
}

}  // extern "C"
