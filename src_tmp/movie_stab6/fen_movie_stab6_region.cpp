// Frame centre and accessible region of the delayed frame.
#include "movie_stab6/fen_movie_stab6_region.h"

#include <math.h>

#include "fen_check.h"
#include "fen_raw_double.h"
#include "movie_stab6/fen_movie_stab6_lens_internal.h"

namespace {

using fen_movie_stab6::lookupRadius;

constexpr int kEdgeSamples = 17;
constexpr int kMaxShrinkPasses = 8192;

bool hasCoefficients(const fen_MovieStab6_Lens *p_lens) { return p_lens != nullptr && p_lens->num_coeff > 0; }

// Scales (x, y) by the table's factor at its radius.
void scaleRadially(const fen_MovieStab6_Lens *p_lens, const double *table, double *p_x, double *p_y) {
  const double s = lookupRadius(p_lens, table, fen_RawDouble_hypot(*p_x, *p_y));
  *p_x *= s;
  *p_y *= s;
}

// The input position of the centred border point (x, y) of the frame
// delay_num frames old in the space of the stabilised output.
fen_Result doit(fen_MSMotionDetector *p_md, fen_Int32 delay_num, const fen_MovieStab6_Lens *p_lens, double *p_x,
                double *p_y, double x, double y, double zoom_inv, double strength) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real t, t_inv;
  double sx = 0.0, sy = 0.0;
  const double xz = x * zoom_inv, yz = y * zoom_inv;
  // The row's readout time from the centre row; a value beyond int64 range
  // (only from absurd skews) is held at the range's end.
  double dt_f = yz * (double)p_md->rs_skew / p_md->height;
  if (!(dt_f == dt_f)) dt_f = 0.0;
  if (dt_f > 9.2e18) dt_f = 9.2e18;
  if (dt_f < -9.2e18) dt_f = -9.2e18;
  FEN_CHECK(ret, fen_MSMotionDetector_calcMotionFromCenter(p_md, (fen_Int64)dt_f, delay_num, &t, &sx, &sy), L_EXIT);
  *p_x = xz - sx;
  *p_y = yz - sy;
  if (hasCoefficients(p_lens)) scaleRadially(p_lens, p_lens->table_distort, p_x, p_y);
  FEN_CHECK(ret, fen_Mvec8Real_inv(&t_inv, &t), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_trans2DReal(&t_inv, p_x, p_y, *p_x, *p_y), L_EXIT);
  if ((strength < 0.999 || strength > 1.001) && hasCoefficients(p_lens)) {
    const double k = 1.0 - strength;
    double vx = k * *p_x, vy = k * *p_y;
    scaleRadially(p_lens, p_lens->table_correct, &vx, &vy);
    *p_x = vx / k;
    *p_y = vy / k;
  }
L_EXIT:
  return ret;
}

// Odd-even test of the sample against the polygon, edges (previous vertex,
// vertex) with the previous vertex of vertex 0 being the last.
bool isInside(const fen_Ravurezu2_Point *v, int n, double px, double py) {
  int count = 0;
  for (int i = 0; i < n; i++) {
    const fen_Ravurezu2_Point &a = v[(i + n - 1) % n];
    const fen_Ravurezu2_Point &b = v[i];
    const double dya = a.y - py, dyb = b.y - py, dxa = a.x - px, dxb = b.x - px;
    if ((dya > 0 && dyb >= 0) || (dya < 0 && dyb <= 0)) continue;
    if (dxa >= 0 && dxb >= 0) {
      count++;
      continue;
    }
    if (dxa <= 0 && dxb <= 0) continue;
    const double c = dya * dxb - dyb * dxa;
    if ((dyb > 0 && c <= 0) || (dyb <= 0 && c >= 0)) count++;
  }
  return (count & 1) != 0;
}

double towards(double v, double c, double s) { return c + (v - c) * s; }

}  // namespace

extern "C" {

fen_Result fen_MovieStab6_MSMotionDetector_calcFrameCenter(fen_MSMotionDetector *p_md, double *p_x, double *p_y,
                                                           fen_Int32 delay_num, const fen_MovieStab6_Lens *p_lens) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real t, t_inv;
  FEN_REQUIRE(p_md != nullptr && p_x != nullptr && p_y != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MSMotionDetector_calcMotionFromCenter(p_md, 0, delay_num, &t, p_x, p_y), L_EXIT);
  *p_x = -*p_x;
  *p_y = -*p_y;
  if (hasCoefficients(p_lens)) scaleRadially(p_lens, p_lens->table_distort, p_x, p_y);
  FEN_CHECK(ret, fen_Mvec8Real_inv(&t_inv, &t), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_trans2DReal(&t_inv, p_x, p_y, *p_x, *p_y), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MovieStab6_MSMotionDetector_calcAccessibleRegionInDistortionFreeSpace(
    fen_MSMotionDetector *p_md, fen_RectFloat64 *p_rect, fen_Ravurezu2_Polygon *p_polygon, fen_Int32 delay_num,
    const fen_MovieStab6_Lens *p_lens, double zoom, double strength) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_md != nullptr && p_rect != nullptr && p_polygon != nullptr, FEN_ERROR_PARAM);
  const int n = p_polygon->num_points;
  FEN_REQUIRE(n == 4 || n == 8 || n == 16 || n == 32, FEN_ERROR_PARAM);
  FEN_REQUIRE(zoom > 0.0 && isfinite(zoom) && isfinite(strength), FEN_ERROR_PARAM);
  FEN_REQUIRE(p_md->width > 0 && p_md->height > 0, FEN_ERROR_STATE);
  {
    const int q = n / 4, step = 16 / q;
    const double w1 = p_md->width - 1.0, h1 = p_md->height - 1.0, hx = w1 / 2.0, hy = h1 / 2.0;
    const double zoom_inv = 1.0 / zoom;
    double cx = 0.0, cy = 0.0;
    // Border samples mapped: top, right, bottom, left, index i = 0..16.
    fen_Ravurezu2_Point top[kEdgeSamples], right[kEdgeSamples], bottom[kEdgeSamples], left[kEdgeSamples];
    fen_Ravurezu2_Point ring[64];
    fen_Ravurezu2_Point v[FEN_RAVUREZU2_POLYGON_MAX_POINTS];
    fen_RectFloat64 r;
    FEN_CHECK(ret, fen_MovieStab6_MSMotionDetector_calcFrameCenter(p_md, &cx, &cy, delay_num, p_lens), L_EXIT);
    for (int i = 0; i < kEdgeSamples; i++) {
      const double x = i * w1 / 16 - hx, y = i * h1 / 16 - hy;
      FEN_CHECK(ret, doit(p_md, delay_num, p_lens, &top[i].x, &top[i].y, x, -hy, zoom_inv, strength), L_EXIT);
      FEN_CHECK(ret, doit(p_md, delay_num, p_lens, &bottom[i].x, &bottom[i].y, x, hy, zoom_inv, strength), L_EXIT);
      FEN_CHECK(ret, doit(p_md, delay_num, p_lens, &left[i].x, &left[i].y, -hx, y, zoom_inv, strength), L_EXIT);
      FEN_CHECK(ret, doit(p_md, delay_num, p_lens, &right[i].x, &right[i].y, hx, y, zoom_inv, strength), L_EXIT);
    }
    r = fen_RectFloat64{left[0].x, top[0].y, right[0].x, bottom[0].y};
    for (int i = 1; i < kEdgeSamples; i++) {
      r.left = fmax(r.left, left[i].x);
      r.top = fmax(r.top, top[i].y);
      r.right = fmin(r.right, right[i].x);
      r.bottom = fmin(r.bottom, bottom[i].y);
    }
    for (int i = 0; i < kEdgeSamples; i += step) {
      if (i / step < q) {
        v[i / step] = top[i];
        v[q + i / step] = right[i];
      }
      if (i > 0) {
        v[3 * q - i / step] = bottom[i];
        v[4 * q - i / step] = left[i];
      }
    }
    for (int i = 0; i < 16; i++) {
      ring[i] = top[i];
      ring[16 + i] = right[i];
      ring[32 + i] = bottom[16 - i];
      ring[48 + i] = left[16 - i];
    }
    int pass = 0;
    for (int s = 0; s < 64;) {
      if (!isInside(v, n, ring[s].x, ring[s].y)) {
        s++;
        continue;
      }
      if (++pass > kMaxShrinkPasses) {
        for (int i = 0; i < n; i++) v[i] = fen_Ravurezu2_Point{cx, cy};
        r = fen_RectFloat64{cx, cy, cx, cy};
        break;
      }
      for (int i = 0; i < n; i++) v[i] = fen_Ravurezu2_Point{towards(v[i].x, cx, 0.999), towards(v[i].y, cy, 0.999)};
      r = fen_RectFloat64{towards(r.left, cx, 0.999), towards(r.top, cy, 0.999), towards(r.right, cx, 0.999),
                          towards(r.bottom, cy, 0.999)};
      s = 0;
    }
    for (int i = 0; i < n; i++) p_polygon->points[i] = v[i];
    *p_rect = r;
  }
L_EXIT:
  return ret;
}

}  // extern "C"
