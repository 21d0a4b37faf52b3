// The lens tables: build, radial look-ups, point mapping, grids and outline.
#include "movie_stab6/fen_movie_stab6_lens.h"

#include <math.h>

#include "fen_check.h"
#include "fen_raw_double.h"
#include "movie_stab6/fen_movie_stab6_lens_internal.h"

namespace {

constexpr double kPi = 3.141592653589793;
// Largest table accepted: the tables of a 16384 x 16384 frame about a centre
// in its corner stay below it.
constexpr double kMaxTableEntries = 1 << 24;
// Newton steps per inverse entry.
constexpr int kNewtonSteps = 1025;

bool validLens(const fen_MovieStab6_Lens *p) { return p != nullptr && p->num_table > 0 && p->table_distort != nullptr; }

// Fills table_distort and table_slope: the polynomial up to norm x zoom_inv,
// then a distorted radius growing linearly with the last slope.
void fillForward(fen_MovieStab6_Lens *self, const double *p_coeff, fen_Int32 num_coeff) {
  const double norm = fen_RawDouble_hypot(self->in_width - 0.5, self->in_height - 0.5) / 2.0;
  const double limit = norm * self->zoom_inv;
  const fen_Int32 n = self->num_table;
  fen_Int32 g = 0;
  for (; g < n && g <= limit; g++) {
    const double u = g / norm;
    double s = 0.0, slope = 0.0, p = 1.0;
    for (fen_Int32 k = 0; k < num_coeff; k++) {
      s += p_coeff[k] * p;
      slope += p_coeff[k] * (k + 1) * p;
      p *= u;
    }
    self->table_distort[g] = s;
    self->table_slope[g] = slope;
  }
  const double last_slope = self->table_slope[g > 0 ? g - 1 : 0];
  for (fen_Int32 i = g; i < n; i++) {
    self->table_slope[i] = last_slope;
    self->table_distort[i] = i == 0 ? last_slope : (last_slope + self->table_distort[i - 1] * (i - 1)) / i;
  }
}

// table_correct by Newton's method on the interpolated distorted radius,
// each entry starting one index beyond the previous solution. A zero (or
// non-finite) slope ends the build instead of dividing by it.
fen_Result fillInverse(fen_MovieStab6_Lens *self) {
  const double *d = self->table_distort;
  const double *sl = self->table_slope;
  // The estimate may reach the last entry, where the interpolation takes its
  // whole weight from it, so that the last entry is solved too.
  const double m_max = self->num_table - 1;
  double m = 0.0;
  for (fen_Int32 i = 0; i < self->num_table; i++) {
    double t = 1.0 / d[i];
    self->table_correct[i] = t;
    bool settled = false;
    for (int step = 0; step < kNewtonSteps && !settled; step++) {
      const fen_Int32 j = m < m_max ? (fen_Int32)m : self->num_table - 2;
      const double f = m - j;
      const double r = (1.0 - f) * j * d[j] + f * (j + 1) * d[j + 1];
      const double dr = (1.0 - f) * sl[j] + f * sl[j + 1];
      if (!(fabs(dr) > 0.0) || !isfinite(dr)) return FEN_ERROR_PARAM;
      m = m - (r - i) / dr;
      if (!(m >= 0.0)) m = 0.0;  // NaN included
      if (m > m_max) m = m_max;
      if (fabs(t * i - m) < 0.01) {
        settled = true;
      } else {
        t = m / i;
        self->table_correct[i] = t;
      }
    }
    if (!settled) return FEN_ERROR_PARAM;
    m = m + 1.0 < m_max ? m + 1.0 : m_max;
  }
  return FEN_OK;
}

fen_Result freeTable(fen_Env *p_env, double **pp) {
  fen_Result ret = FEN_OK;
  if (*pp != nullptr) {
    ret = fen_Heap2_free(&p_env->heap, *pp);
    if (!FEN_IS_ERROR(ret)) *pp = nullptr;
  }
  return ret;
}

fen_Result movePoint(const fen_MovieStab6_Lens *self, const double *table, double *p_x, double *p_y, double x,
                     double y) {
  if (self == nullptr || p_x == nullptr || p_y == nullptr) return FEN_ERROR_PARAM;
  const double dx = x - self->cx, dy = y - self->cy;
  const double s = fen_movie_stab6::lookupRadius(self, table, fen_RawDouble_hypot(dx, dy));
  *p_x = self->cx + dx * s;
  *p_y = self->cy + dy * s;
  return FEN_OK;
}

}  // namespace

namespace fen_movie_stab6 {

double lookupIndex(const fen_MovieStab6_Lens *p_lens, const double *table, double g) {
  if (!validLens(p_lens) || table == nullptr) return 1.0;
  const fen_Int32 n = p_lens->num_table;
  if (!(g >= 0.0)) g = 0.0;  // NaN included
  if (!(g < n - 1)) return table[n - 1];
  const fen_Int32 j = (fen_Int32)g;
  const double f = g - j;
  return (1.0 - f) * table[j] + f * table[j + 1];
}

double lookupRadius(const fen_MovieStab6_Lens *p_lens, const double *table, double r) {
  if (!validLens(p_lens)) return 1.0;
  if (r > p_lens->num_table) r = p_lens->num_table;
  return lookupIndex(p_lens, table, p_lens->zoom_inv * r);
}

}  // namespace fen_movie_stab6

extern "C" {

fen_Int32 fen_MovieStab6_Lens_getBufferSize(fen_Int32 width, fen_Int32 height) {
  if (width < 1 || height < 1) return 0;
  // The table length of the largest sizes leaves 32 bits: 0 (refused).
  const double entries = 4.0 * fen_RawDouble_hypot(width - 1.0, height - 1.0);
  const fen_Int64 size = (fen_Int64)entries * 24 + 16384;
  return size > 0x7FFFFFFF ? 0 : (fen_Int32)size;
}

fen_Result fen_construct_MovieStab6_Lens(fen_MovieStab6_Lens *self, fen_Env *p_env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MovieStab6_Lens{};
  self->p_env = p_env;
  self->zoom_inv = 1.0;
  return FEN_OK;
}

fen_Result fen_destruct_MovieStab6_Lens(fen_MovieStab6_Lens *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  ret |= freeTable(self->p_env, &self->table_correct);
  ret |= freeTable(self->p_env, &self->table_distort);
  ret |= freeTable(self->p_env, &self->table_slope);
  if (!FEN_IS_ERROR(ret)) self->num_table = 0;
  return ret;
}

fen_Result fen_MovieStab6_Lens_init(fen_MovieStab6_Lens *self, fen_Int32 in_width, fen_Int32 in_height, double cx,
                                    double cy, fen_Int32 dst_width, fen_Int32 dst_height, double dst_cx,
                                    double dst_cy, double crop_width, double crop_height, const double *p_coeff,
                                    fen_Int32 num_coeff) {
  fen_Result ret = FEN_OK;
  bool rebuilt = false;
  FEN_REQUIRE(self != nullptr && self->p_env != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(num_coeff >= 0 && (num_coeff == 0 || p_coeff != nullptr), FEN_ERROR_PARAM);
  FEN_REQUIRE(in_width > 0 && in_height > 0 && dst_width > 0 && dst_height > 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(isfinite(cx) && isfinite(cy) && isfinite(dst_cx) && isfinite(dst_cy) && isfinite(crop_width) &&
                  isfinite(crop_height),
              FEN_ERROR_PARAM);
  for (fen_Int32 k = 0; k < num_coeff && k < FEN_MOVIESTAB6_LENS_MAX_COEFF; k++)
    FEN_REQUIRE(isfinite(p_coeff[k]), FEN_ERROR_PARAM);
  double rmax = 0.0;
  {
    const double corners[4][2] = {{0.0, 0.0}, {(double)in_width, 0.0}, {0.0, (double)in_height},
                                  {(double)in_width, (double)in_height}};
    for (const auto &c : corners) {
      const double r = fen_RawDouble_hypot(c[0] - cx, c[1] - cy);
      if (r > rmax) rmax = r;
    }
  }
  const double entries = rmax * 4.0 * self->zoom_inv;
  // Two entries at least: the inverse interpolates between neighbours.
  FEN_REQUIRE(entries >= 2.0 && entries < kMaxTableEntries, FEN_ERROR_PARAM);

  self->rect = fen_RectInt32{0, 0, in_width, in_height};
  self->in_width = in_width;
  self->in_height = in_height;
  self->cx = cx;
  self->cy = cy;
  self->dst_width = dst_width;
  self->dst_height = dst_height;
  self->dst_cx = dst_cx;
  self->dst_cy = dst_cy;
  self->crop_width = crop_width;
  self->crop_height = crop_height;
  FEN_CHECK_COND(ret, num_coeff <= FEN_MOVIESTAB6_LENS_MAX_COEFF, FEN_ERROR_UNSUPPORTED, L_EXIT);
  for (fen_Int32 k = 0; k < num_coeff; k++) self->coeff[k] = p_coeff[k];
  self->num_coeff = num_coeff;

  FEN_CHECK(ret, fen_destruct_MovieStab6_Lens(self), L_EXIT);
  rebuilt = true;
  self->num_table = (fen_Int32)entries;
  {
    const fen_Uint32 bytes = (fen_Uint32)self->num_table * sizeof(double);
    double **tables[3] = {&self->table_correct, &self->table_distort, &self->table_slope};
    for (double **pp : tables)
      FEN_CHECK_VALUE(ret, (*pp = (double *)fen_Heap2_malloc(&self->p_env->heap, bytes)) != nullptr,
                      FEN_ERROR_MALLOC, L_EXIT);
  }
  {
    // No coefficients: a lens without distortion.
    static const double kIdentity[1] = {1.0};
    fillForward(self, num_coeff > 0 ? self->coeff : kIdentity, num_coeff > 0 ? num_coeff : 1);
  }
  FEN_CHECK(ret, fillInverse(self), L_EXIT);
L_EXIT:
  // Tables that were not completed are never read: the look-ups then give 1.
  if (FEN_IS_ERROR(ret) && rebuilt) self->num_table = 0;
  return ret;
}

fen_Result fen_MovieStab6_Lens_setZoomRatio(fen_MovieStab6_Lens *self, double z) {
  FEN_REQUIRE(self != nullptr && z > 0.0 && isfinite(z), FEN_ERROR_PARAM);
  self->zoom_inv = 1.0 / z;
  return FEN_OK;
}

fen_Result fen_MovieStab6_Lens_calcSensorAngle(const fen_MovieStab6_Lens *self, double *p_out, double angle,
                                               fen_Int32 type) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  double a = 1.0;
  if (type == 0) {
    a = (self->in_width - 1) / 2.0;
  } else if (type == 1) {
    a = (self->in_height - 1) / 2.0;
  } else if (type == 2) {
    a = fen_RawDouble_hypot(self->in_width - 1.0, self->in_height - 1.0) / 2.0;
  }
  const double k = fen_movie_stab6::lookupIndex(self, self->table_correct, a * self->zoom_inv);
  const double half = angle * kPi / 180.0 / 2.0;
  *p_out = 2.0 * fen_RawDouble_atan(k * fen_RawDouble_tan(half)) * 180.0 / kPi;
  return FEN_OK;
}

fen_Result fen_MovieStab6_Lens_distortSrcPoint(void *p_lens, double *p_x, double *p_y, double x, double y) {
  const auto *self = static_cast<const fen_MovieStab6_Lens *>(p_lens);
  return movePoint(self, self != nullptr ? self->table_distort : nullptr, p_x, p_y, x, y);
}

fen_Result fen_MovieStab6_Lens_correctSrcPoint(void *p_lens, double *p_x, double *p_y, double x, double y) {
  const auto *self = static_cast<const fen_MovieStab6_Lens *>(p_lens);
  return movePoint(self, self != nullptr ? self->table_correct : nullptr, p_x, p_y, x, y);
}

fen_Result fen_MovieStab6_Lens_setMvec8RealToParamsWithCorrection(const fen_MovieStab6_Lens *self,
                                                                 fen_Renderer2_Params *p_params,
                                                                 const fen_Mvec8Real *p_mvec) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_params != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real(p_params, p_mvec), L_EXIT);
  {
    fen_Renderer2_Grid *g = &p_params->grid;
    const fen_Int32 n = g->num_x * g->num_y;
    for (fen_Int32 i = 0; i < n; i++)
      movePoint(self, self->table_correct, &g->p_src_x[i], &g->p_src_y[i], g->p_src_x[i], g->p_src_y[i]);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_Lens_setMvec8RealToParamsWithDistortion(const fen_MovieStab6_Lens *self,
                                                                 fen_Renderer2_Params *p_params,
                                                                 const fen_Mvec8Real *p_mvec, double k) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_params != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->dst_width > 0 && self->dst_height > 0, FEN_ERROR_STATE);
  {
    fen_Renderer2_Grid *g = &p_params->grid;
    const fen_Int32 n = g->num_x * g->num_y;
    const double sx = self->crop_width / self->dst_width, sy = self->crop_height / self->dst_height;
    for (fen_Int32 i = 0; i < n; i++) {
      const double fx = self->zoom_inv * (g->p_node_x[i] - self->dst_cx);
      const double fy = self->zoom_inv * (g->p_node_y[i] - self->dst_cy);
      const double r = fen_RawDouble_hypot(fx * sx, fy * sy);
      const double s = fen_movie_stab6::lookupIndex(self, self->table_distort, r * k);
      FEN_CHECK(ret,
                fen_Mvec8Real_trans2DReal(p_mvec, &g->p_src_x[i], &g->p_src_y[i], self->dst_cx + fx * s,
                                          self->dst_cy + fy * s),
                L_EXIT);
    }
  }
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_Lens_calcPolygon(const fen_MovieStab6_Lens *self, fen_Ravurezu2_Polygon *p_polygon,
                                          fen_Int32 width, fen_Int32 height, fen_Int32 num) {
  FEN_REQUIRE(self != nullptr && p_polygon != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(width > 0 && height > 0 && num >= 4 && num <= FEN_RAVUREZU2_POLYGON_MAX_POINTS, FEN_ERROR_PARAM);
  const fen_Int32 q = num / 4;
  const double w1 = width - 1.0, h1 = height - 1.0, hx = w1 / 2.0, hy = h1 / 2.0;
  fen_Ravurezu2_Point *pt = p_polygon->points;
  for (fen_Int32 i = 0; i < num; i++) pt[i] = fen_Ravurezu2_Point{-hx, -hy};
  for (fen_Int32 m = 0; m < q; m++) {
    pt[m] = fen_Ravurezu2_Point{w1 * m / q - hx, -hy};
    pt[q + m] = fen_Ravurezu2_Point{hx, h1 * m / q - hy};
    pt[2 * q + m] = fen_Ravurezu2_Point{w1 * (q - m) / q - hx, hy};
    pt[3 * q + m] = fen_Ravurezu2_Point{-hx, h1 * (q - m) / q - hy};
  }
  for (fen_Int32 i = 0; i < num; i++) {
    const double s = fen_movie_stab6::lookupIndex(self, self->table_distort,
                                                  self->zoom_inv * fen_RawDouble_hypot(pt[i].x, pt[i].y));
    pt[i].x *= s;
    pt[i].y *= s;
  }
  p_polygon->num_points = num;
  return FEN_OK;
}

}  // extern "C"
