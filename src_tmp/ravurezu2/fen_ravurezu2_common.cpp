// The common path state: life cycle, per-frame inputs and the locked path.
#include <string.h>

#include "fen_check.h"
#include "ravurezu2/fen_ravurezu2_internal.h"

namespace fen_ravurezu2 {

const double kNoMovementTable[8] = {0.0, 0.0005, 0.001, 0.002, 0.004, 0.006, 0.008, 0.01};

}  // namespace fen_ravurezu2

using namespace fen_ravurezu2;

namespace {

fen_RectFloat64 centredRect(fen_Int32 width, fen_Int32 height) {
  const double hw = (width - 1) / 2.0, hh = (height - 1) / 2.0;
  return fen_RectFloat64{-hw, -hh, hw, hh};
}

// The four corners in the order (left, top), (right, top), (right, bottom),
// (left, bottom).
fen_Ravurezu2_Polygon polygonOf(const fen_RectFloat64 &r) {
  fen_Ravurezu2_Polygon p;
  memset(&p, 0, sizeof(p));
  p.points[0] = {r.left, r.top};
  p.points[1] = {r.right, r.top};
  p.points[2] = {r.right, r.bottom};
  p.points[3] = {r.left, r.bottom};
  p.num_points = 4;
  return p;
}

void initFrameData(fen_Ravurezu2_Common_FrameData *d) {
  memset(d, 0, sizeof(*d));
  fen_Mvec8Real_setIdentity(&d->mvec);
  fen_Mvec8Real_setIdentity(&d->mvec_no_stab);
  d->inv_zoom = 1.0;
}

// Init has allocated the rings (the per-frame operations need them).
bool hasRings(const fen_Ravurezu2_Common *self) {
  return self->buffer_mvec.size > 0 && self->a_in_rect.size > 0 && self->a_in_polygon.size > 0;
}

bool isPolygonValid(const fen_Ravurezu2_Polygon *p) {
  return p->num_points >= 0 && p->num_points <= FEN_RAVUREZU2_POLYGON_MAX_POINTS;
}

// The gravity vector of the frame leaving the delay line, seen in the camera
// frame of its output: the locked path's inverse as a rotation (shift terms
// over f, perspective terms times f) applied to the vector.
fen_Result runGlobalPositioner(fen_Ravurezu2_Common *self) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real m;
  fen_Ravurezu2_Common_FrameData *out = dataAt(self, -self->delay_num);
  double v[3] = {0.0, 0.0, 0.0};
  FEN_CHECK(ret, fen_Mvec8Real_inv(&m, &self->mvec0), L_EXIT);
  m.m[2] /= self->f_len;
  m.m[5] /= self->f_len;
  m.m[6] *= self->f_len;
  m.m[7] *= self->f_len;
  FEN_CHECK(ret, fen_Mvec8Real_trans3DReal(&m, &v[0], &v[1], &v[2], out->vect0[0], out->vect0[1], out->vect0[2]),
            L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_GlobalPositioner_process(&self->global_pos, v), L_EXIT);
  out->global_pos.roll = self->global_pos.roll;
  out->global_pos.tx = self->global_pos.tx;
  out->global_pos.ty = self->global_pos.ty;
  out->global_pos.is_roll_set = self->global_pos.is_roll_set;
  out->global_pos.is_tx_set = self->global_pos.is_tx_set;
  out->global_pos.is_ty_set = self->global_pos.is_ty_set;
  self->is_portrait = self->global_pos.orientation == 1 || self->global_pos.orientation == 3;
L_EXIT:
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_Common_getBufferSize(fen_Int32 n) {
  const fen_Int64 per_frame =
      sizeof(fen_RectFloat64) + sizeof(fen_Ravurezu2_Polygon) + sizeof(fen_Ravurezu2_Common_FrameData);
  const fen_Int64 size = (fen_Int64)n * per_frame + 65536;
  return n < 0 || size > 0x7FFFFFFF ? 0 : (fen_Int32)size;
}

fen_Result fen_construct_Ravurezu2_Common(fen_Ravurezu2_Common *self, fen_Env *p_env) {
  if (self->is_switching) return FEN_OK;
  memset(self, 0, sizeof(*self));
  self->p_env = p_env;
  self->fps = 30.0;
  self->f_len = -1.0;
  self->zoom_ratio = 1.0;
  self->delay_num = 0;
  fen_ring::construct(&self->a_in_rect, p_env);
  fen_ring::construct(&self->a_in_polygon, p_env);
  fen_ring::construct(&self->buffer_mvec, p_env);
  return FEN_OK;
}

fen_Result fen_destruct_Ravurezu2_Common(fen_Ravurezu2_Common *self) {
  if (self->is_switching) return FEN_OK;
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_ring::release(&self->a_in_rect), L_EXIT);
  FEN_CHECK(ret, fen_ring::release(&self->a_in_polygon), L_EXIT);
  FEN_CHECK(ret, fen_ring::release(&self->buffer_mvec), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_Common_setPel(fen_Ravurezu2_Common *self, fen_Pel *p_pel) {
  self->p_pel = p_pel;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Common_init(fen_Ravurezu2_Common *self, fen_Int32 in_width, fen_Int32 in_height,
                                     fen_Int32 out_width, fen_Int32 out_height, fen_Int32 num_mvec) {
  if (self->is_switching) return FEN_OK;
  fen_Result ret = FEN_OK;
  const fen_Int64 slots = (fen_Int64)(num_mvec > self->delay_num ? num_mvec : self->delay_num) + 2;
  FEN_CHECK_COND(ret, in_width >= 1 && in_height >= 1 && out_width >= 1 && out_height >= 1, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK_COND(ret, self->delay_num >= 0 && self->delay_num <= FEN_RAVUREZU2_MAX_DELAY, FEN_ERROR_PARAM, L_EXIT);
  self->in_width = in_width;
  self->in_height = in_height;
  self->out_width = out_width;
  self->out_height = out_height;
  self->num_mvec = num_mvec;
  self->in_rect = centredRect(in_width, in_height);
  self->out_rect = centredRect(out_width, out_height);
  self->out_rect0 = self->out_rect;
  self->in_polygon = polygonOf(self->in_rect);

  FEN_CHECK(ret, fen_ring::initWithCopy(&self->a_in_rect, self->delay_num + 1, self->in_rect), L_EXIT);
  FEN_CHECK(ret, fen_ring::initWithCopy(&self->a_in_polygon, self->delay_num + 1, self->in_polygon), L_EXIT);
  if (self->out_polygon.num_points == 0) self->out_polygon = polygonOf(self->out_rect);
  self->out_polygon0 = self->out_polygon;

  fen_Mvec8Real_setIdentity(&self->mvec);
  self->f_len = resolveFocalLength(self->f_len, in_width, in_height);
  self->failure_code = 0;
  fen_Mvec8Real_setIdentity(&self->mvec0);
  FEN_CHECK(ret, fen_Ravurezu2_GlobalPositioner_init(&self->global_pos, self->f_len), L_EXIT);

  // The frame ring always covers the delay line, whatever look-ahead the
  // algorithm keeps: an algorithm with a short look-ahead may still be run
  // with a long delay.
  FEN_CHECK(ret, fen_ring::allocate(&self->buffer_mvec, slots), L_EXIT);
  for (fen_Int32 i = 0; i < self->buffer_mvec.size; ++i) initFrameData(&self->buffer_mvec.p_data[i]);
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_Common_addMvec8Real(fen_Ravurezu2_Common *self, const fen_Mvec8Real *p_mvec) {
  fen_Result ret = FEN_OK;
  fen_Ravurezu2_Common_FrameData *newest, *out;
  double s;

  FEN_CHECK_COND(ret, hasRings(self), FEN_ERROR_STATE, L_EXIT);
  fen_ring::advance(&self->a_in_rect);
  fen_ring::advance(&self->a_in_polygon);
  fen_ring::advance(&self->buffer_mvec);
  self->failure_code = 0;
  self->in_rect = *fen_ring::at(&self->a_in_rect, 0);
  self->in_polygon = *fen_ring::at(&self->a_in_polygon, 0);

  newest = dataAt(self, 0);
  out = dataAt(self, -self->delay_num);
  newest->inv_zoom = 1.0 / self->zoom_ratio;
  s = out->inv_zoom;
  self->out_rect = fen_RectFloat64{self->out_rect0.left * s, self->out_rect0.top * s, self->out_rect0.right * s,
                                   self->out_rect0.bottom * s};
  self->out_polygon = self->out_polygon0;
  for (fen_Int32 i = 0; i < self->out_polygon.num_points; ++i) {
    self->out_polygon.points[i].x = self->out_polygon0.points[i].x * s;
    self->out_polygon.points[i].y = self->out_polygon0.points[i].y * s;
  }

  if (p_mvec != nullptr) {
    // The newest motion seen from the output frame of the current correction.
    fen_Mvec8Real t;
    newest->mvec = *p_mvec;
    FEN_CHECK(ret, fen_Mvec8Real_inv(&t, &self->mvec), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult(&t, &t, &newest->mvec), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult(&t, &t, &self->mvec), L_EXIT);
    FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_calcRoll(&t, &newest->d_roll, self->is_portrait, self->f_len),
              L_EXIT);
    newest->d_tx = shiftX(t);
    newest->d_ty = shiftY(t);
    FEN_CHECK(ret, fen_Mvec8Real_mult(&self->mvec0, &out->mvec, &self->mvec), L_EXIT);
    FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_normalize(&self->mvec0, &self->mvec0), L_EXIT);
  } else {
    newest->mvec = dataAt(self, -1)->mvec;
    newest->d_tx = newest->d_ty = newest->d_roll = 0.0;
    FEN_CHECK(ret, fen_Mvec8Real_mult(&self->mvec0, &out->mvec, &self->mvec), L_EXIT);
  }

  if (self->is_reference_vector_set && self->count >= self->delay_num) {
    FEN_CHECK(ret, runGlobalPositioner(self), L_EXIT);
  }
  FEN_CHECK(ret, fen_Ravurezu2_Util_Mvec8Real_calcRoll(&self->mvec0, &self->roll, self->is_portrait, self->f_len),
            L_EXIT);
  self->is_roll_global_pos_set = out->global_pos.is_roll_set;
  self->is_tx_global_pos_set = out->global_pos.is_tx_set;
  self->is_ty_global_pos_set = out->global_pos.is_ty_set;
  self->count += 1;
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_Common_addMvec8RealForNoStabilization(fen_Ravurezu2_Common *self,
                                                               const fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(hasRings(self), FEN_ERROR_STATE);
  makeItRotation(self, &dataAt(self, 1)->mvec_no_stab, p_mvec);
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Common_addReferenceVector(fen_Ravurezu2_Common *self, const double *p_vect) {
  FEN_REQUIRE(p_vect != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(hasRings(self), FEN_ERROR_STATE);
  double *v = dataAt(self, 1)->vect0;
  v[0] = p_vect[0];
  v[1] = p_vect[1];
  v[2] = p_vect[2];
  self->is_reference_vector_set = 1;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Common_addInputRect(fen_Ravurezu2_Common *self, const fen_RectFloat64 *p_rect) {
  FEN_REQUIRE(p_rect != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(hasRings(self), FEN_ERROR_STATE);
  *fen_ring::at(&self->a_in_rect, 0) = *p_rect;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Common_addInputPolygon(fen_Ravurezu2_Common *self, const fen_Ravurezu2_Polygon *p_polygon) {
  FEN_REQUIRE(p_polygon != nullptr && isPolygonValid(p_polygon), FEN_ERROR_PARAM);
  FEN_REQUIRE(hasRings(self), FEN_ERROR_STATE);
  *fen_ring::at(&self->a_in_polygon, 0) = *p_polygon;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Common_addFrameCenter(fen_Ravurezu2_Common *self, double center_x, double center_y) {
  FEN_REQUIRE(hasRings(self), FEN_ERROR_STATE);
  fen_Ravurezu2_Common_FrameData *d = dataAt(self, 1);
  d->center_x = center_x;
  d->center_y = center_y;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_Common_finalizeFrame(fen_Ravurezu2_Common *self) { return FEN_OK; }

fen_Result fen_Ravurezu2_Common_forceNoMotion(fen_Ravurezu2_Common *self, const fen_Ravurezu2_Common *p_common0) {
  self->mvec = p_common0->mvec;
  self->out_rect = p_common0->out_rect;
  self->out_polygon = p_common0->out_polygon;
  return FEN_OK;
}

}  // extern "C"
