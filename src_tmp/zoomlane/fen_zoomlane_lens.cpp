// The zoom lens tables and their point mapping.
#include "zoomlane/fen_zoomlane_lens.h"

#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "fen_raw_double.h"
#include "ms_sensor_manager/fen_ms_sensor_manager.h"

namespace {

constexpr fen_Int32 kLast = FEN_ZOOMLANE_LENS_TABLE_SIZE - 1;
constexpr double kRange = (double)1.1f;  // 1.100000023841858
constexpr double kStep = kRange / kLast;
constexpr fen_Uint32 kTableBytes = FEN_ZOOMLANE_LENS_TABLE_SIZE * sizeof(double);

fen_Result freeTables(fen_Zoomlane_Lens *self) {
  fen_Result ret = fen_free(self->p_env, self->forward);
  ret |= fen_free(self->p_env, self->inverse);
  self->forward = self->inverse = nullptr;
  return ret;
}

// Ideal radius of distorted radius t: the first entry above t among the
// entries up to `last`, where the curve still rises (a strong barrel curve
// turns back inside the table: beyond its turn the search would not find
// the rising branch); none above: the ideal radius of entry `last`.
double invertAt(const double *fwd, fen_Int32 last, double t) {
  fen_Int32 lo = 0, hi = last + 1;  // fwd[lo] <= t < fwd[hi]
  while (hi - lo > 1) {
    const fen_Int32 mid = lo + (hi - lo) / 2;
    if (fwd[mid] > t) hi = mid;
    else lo = mid;
  }
  if (hi > last) return last * kStep;
  const double frac = (t - fwd[hi - 1]) / (fwd[hi] - fwd[hi - 1]);
  return (frac * hi + (1.0 - frac) * (hi - 1)) * kStep;
}

// Distorted radius of ideal radius t.
double forwardRadius(const double *k, double t) {
  const double t2 = t * t;
  return t * (1.0 + k[0] * t2 + k[1] * t2 * t2 + k[2] * t2 * t2 * t2 + k[3] * t2 * t2 * t2 * t2);
}

fen_Result mapPoint(const fen_Zoomlane_Lens *self, const double *table, double *p_x, double *p_y, double x,
                    double y) {
  FEN_REQUIRE(self != nullptr && p_x != nullptr && p_y != nullptr, FEN_ERROR_PARAM);
  if (table == nullptr || !(self->radius_norm > 0)) {
    *p_x = x, *p_y = y;
    return FEN_OK;
  }
  const double r = 2.0 * fen_RawDouble_hypot(x - self->cx, y - self->cy) / self->radius_norm;
  const double f = r * kLast / kRange;
  double g = table[kLast];
  if (f < kLast) {  // NaN and far points read the last entry
    const fen_Int32 i = (fen_Int32)f;
    g = table[i] + (f - i) * (table[i + 1] - table[i]);
  }
  const double s = r == 0.0 ? 1.0 : g / r;
  *p_x = self->cx + (x - self->cx) * s;
  *p_y = self->cy + (y - self->cy) * s;
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Int32 fen_Zoomlane_Lens_getBufferSize(void) { return 16400; }

fen_Result fen_construct_Zoomlane_Lens(fen_Zoomlane_Lens *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof(*self));
  self->p_env = env;
  return FEN_OK;
}

fen_Result fen_destruct_Zoomlane_Lens(fen_Zoomlane_Lens *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  const fen_Result ret = freeTables(self);
  memset(self, 0, sizeof(*self));
  return ret;
}

fen_Result fen_Zoomlane_Lens_init(fen_Zoomlane_Lens *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, freeTables( self ), L_EXIT);
  FEN_CHECK_VALUE(ret, (self->forward = (double *)fen_malloc(self->p_env, kTableBytes)) != nullptr, FEN_ERROR_MALLOC, L_FAIL);
  FEN_CHECK_VALUE(ret, (self->inverse = (double *)fen_malloc(self->p_env, kTableBytes)) != nullptr, FEN_ERROR_MALLOC, L_FAIL);
  for (fen_Int32 i = 0; i <= kLast; i++) self->forward[i] = self->inverse[i] = i * kStep;
L_EXIT:
  return ret;
L_FAIL:
  ret |= freeTables(self);
  return ret;
}

fen_Result fen_Zoomlane_Lens_recycle(fen_Zoomlane_Lens *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Env *env = self->p_env;
  const fen_Result ret = fen_destruct_Zoomlane_Lens(self);
  self->p_env = env;
  return ret;
}

fen_Result fen_Zoomlane_Lens_setParams(fen_Zoomlane_Lens *self, fen_Int32 width, fen_Int32 height,
                                       fen_Int32 angle_type, const double *coeffs, double angle) {
  FEN_REQUIRE(self != nullptr && coeffs != nullptr && width >= 1 && height >= 1, FEN_ERROR_PARAM);
  FEN_REQUIRE(angle_type >= 0 && angle_type <= 2 && angle > 0.0 && angle < 180.0, FEN_ERROR_PARAM);
  for (int k = 0; k < 4; k++) FEN_REQUIRE(isfinite(coeffs[k]), FEN_ERROR_PARAM);
  FEN_REQUIRE(self->forward != nullptr && self->inverse != nullptr, FEN_ERROR_STATE);
  {
    self->width = width, self->height = height;
    self->cx = (width - 1) * 0.5, self->cy = (height - 1) * 0.5;
    self->radius_norm = 2.0 * fen_RawDouble_hypot(self->cx, self->cy);
    self->angle = angle;
    const double hx = (width - 1) / 2, hy = (height - 1) / 2;  // integer halves
    // Segment ends per angle type: width, height, diagonal.
    const double seg[3][4] = {{-0.5, hy, width - 0.5, hy}, {hx, -0.5, hx, height - 0.5},
                              {-0.5, -0.5, width - 0.5, height - 0.5}};
    const double len[3] = {(double)width, (double)height, self->radius_norm};
    self->seg_x0 = seg[angle_type][0], self->seg_y0 = seg[angle_type][1];
    self->seg_x1 = seg[angle_type][2], self->seg_y1 = seg[angle_type][3];
    self->seg_length = len[angle_type];
    fen_MSSensorManager_calcFocalLength(&self->focal_length, angle, self->seg_length);
    self->k1 = coeffs[0], self->k2 = coeffs[1], self->k3 = coeffs[2], self->k4 = coeffs[3];
    const double k[4] = {self->k1, self->k2, self->k3, self->k4};
    for (fen_Int32 i = 0; i <= kLast; i++) self->forward[i] = forwardRadius(k, i * kStep);
    fen_Int32 rise = 0;
    while (rise < kLast && self->forward[rise + 1] > self->forward[rise]) rise++;
    for (fen_Int32 j = 0; j <= kLast; j++) self->inverse[j] = invertAt(self->forward, rise, j * kStep);
  }
  return FEN_OK;
}

fen_Result fen_Zoomlane_Lens_checkModel(const double *coeffs) {
  FEN_REQUIRE(coeffs != nullptr, FEN_ERROR_PARAM);
  // The first table entry at or beyond the corner's radius 1.
  const fen_Int32 corner = (fen_Int32)ceil(1.0 / kStep);
  double prev = 0.0;
  for (fen_Int32 i = 1; i <= corner; i++) {
    const double f = forwardRadius(coeffs, i * kStep);
    FEN_REQUIRE(isfinite(f) && f > prev, FEN_ERROR_PARAM);
    prev = f;
  }
  return FEN_OK;
}

fen_Result fen_Zoomlane_Lens_distortSrcPoint(void *self, double *p_x, double *p_y, double x, double y) {
  const fen_Zoomlane_Lens *lens = (const fen_Zoomlane_Lens *)self;
  return mapPoint(lens, lens != nullptr ? lens->forward : nullptr, p_x, p_y, x, y);
}

fen_Result fen_Zoomlane_Lens_correctSrcPoint(void *self, double *p_x, double *p_y, double x, double y) {
  const fen_Zoomlane_Lens *lens = (const fen_Zoomlane_Lens *)self;
  return mapPoint(lens, lens != nullptr ? lens->inverse : nullptr, p_x, p_y, x, y);
}

}  // extern "C"
