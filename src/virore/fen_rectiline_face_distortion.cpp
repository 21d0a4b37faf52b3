// Distortion functions of the face distortion correction: the four-
// coefficient radial model, its table and iterative inverses, and the
// camera model of the Brown-Conrady form.
#include <math.h>

#include "fen_raw_double.h"
#include "fen_rectiline_face_distortion.h"

namespace {

constexpr fen_Int32 kN = FEN_RECTILINE_FACE_TABLE_SIZE;

double polynomial(const double q[4], double t) {
  return 1.0 + q[0] * t + q[1] * t * t + q[2] * t * t * t + q[3] * t * t * t * t;
}

// c + (p - c) s(t) with t = (|p - c| / R)^2.
void radial(const fen_RectilineFaceRadialModel *m, const double q[4], double *ox, double *oy, double x, double y) {
  double dx = x - m->center_x, dy = y - m->center_y;
  double r = fen_RawDouble_hypot(dx, dy) / m->R;
  double s = polynomial(q, r * r);
  *ox = m->center_x + dx * s;
  *oy = m->center_y + dy * s;
}

double squaredError(const fen_RectilineFaceRadialModel *m, double x, double y, double a, double b, double *ex,
                    double *ey) {
  double fx, fy;
  radial(m, m->k, &fx, &fy, x, y);
  *ex = fx - a;
  *ey = fy - b;
  return *ex * *ex + *ey * *ey;
}

fen_Int32 camera(const fen_RectilineFaceCameraModel *m, const double d[5], double *ox, double *oy, double x,
                 double y) {
  double fx = m->K[0][0], cx = m->K[0][2], fy = m->K[1][1], cy = m->K[1][2];
  double k1 = d[0], k2 = d[1], p1 = d[2], p2 = d[3], k3 = d[4];
  double a = (x - cx) / fx, b = (y - cy) / fy;
  double r2 = a * a + b * b;
  double h = 1.0 + k1 * r2 + k2 * r2 * r2 + k3 * r2 * r2 * r2;
  *ox = cx + fx * (a * h + 2.0 * p1 * a * b + p2 * (r2 + 2.0 * a * a));
  *oy = cy + fy * (b * h + p1 * (r2 + 2.0 * b * b) + 2.0 * p2 * a * b);
  return 0;
}

}  // namespace

fen_Int32 dcfunc_param4(const void *model, double *out_x, double *out_y, double x, double y) {
  const fen_RectilineFaceRadialModel *m = static_cast<const fen_RectilineFaceRadialModel *>(model);
  radial(m, m->k, out_x, out_y, x, y);
  return 0;
}

fen_Int32 dcfunc_param4_inv(const void *model, double *out_x, double *out_y, double a, double b) {
  const fen_RectilineFaceRadialModel *m = static_cast<const fen_RectilineFaceRadialModel *>(model);
  constexpr double kH = 1e-4;
  double px, py;
  radial(m, m->c, &px, &py, a, b);
  *out_x = px;
  *out_y = py;
  double bx = px, by = py, best_error = 1e100, step = 1.0, ex, ey;
  for (fen_Int32 jacobians = 0;;) {
    double e = squaredError(m, px, py, a, b, &ex, &ey);
    if (e < best_error) {
      if (e < 0.01) {
        bx = px, by = py;
        break;
      }
      bx = px, by = py, best_error = e, step *= 2.0;
    } else {
      step *= 0.1;
    }
    squaredError(m, bx, by, a, b, &ex, &ey);
    double xp[2], xm[2], yp[2], ym[2];
    radial(m, m->k, &xp[0], &xp[1], bx + kH, by);
    radial(m, m->k, &xm[0], &xm[1], bx - kH, by);
    radial(m, m->k, &yp[0], &yp[1], bx, by + kH);
    radial(m, m->k, &ym[0], &ym[1], bx, by - kH);
    double j11 = (xp[0] - xm[0]) * 0.5 / kH, j21 = (xp[1] - xm[1]) * 0.5 / kH;
    double j12 = (yp[0] - ym[0]) * 0.5 / kH, j22 = (yp[1] - ym[1]) * 0.5 / kH;
    double a11 = j11 * j11 + j12 * j12, a12 = j11 * j21 + j12 * j22, a22 = j21 * j21 + j22 * j22;
    double g1 = ex * (j11 + j12), g2 = ey * (j21 + j22);
    double det = a11 * a22 - a12 * a12;
    if (++jacobians >= 10) break;
    // A singular (or non-finite) system has no step: keep the best point.
    if (!(det != 0.0) || !isfinite(det)) break;
    px = bx - step * ((g1 * a22 - g2 * a12) / det);
    py = by - step * ((g2 * a11 - g1 * a12) / det);
  }
  *out_x = bx;
  *out_y = by;
  return 0;
}

fen_Int32 dcfunc_table_inv(const void *model, double *out_x, double *out_y, double x, double y) {
  const fen_RectilineFaceRadialModel *m = static_cast<const fen_RectilineFaceRadialModel *>(model);
  const double *A = m->table;
  double dx = x - m->center_x, dy = y - m->center_y;
  double rho = fen_RawDouble_hypot(dx, dy) / m->R * 1000.0;
  double a;
  // The last entry serves every radius at or past it (and a non-finite one),
  // so the interpolation never reads beyond the table.
  if (rho < (double)(kN - 1)) {
    fen_Int32 i = (fen_Int32)rho;
    double f = rho - i;
    a = A[i] * (1.0 - f) + A[i + 1] * f;
  } else {
    a = A[kN - 1];
  }
  double s = 1.0 - m->strength * (1.0 - a);
  *out_x = m->center_x + dx * s;
  *out_y = m->center_y + dy * s;
  return 0;
}

fen_Int32 dcfunc(const void *data, double *out_x, double *out_y, double x, double y) {
  const fen_RectilineFaceCameraModel *m = static_cast<const fen_RectilineFaceCameraModel *>(data);
  return camera(m, m->dist, out_x, out_y, x, y);
}

fen_Int32 dcfuncinv(const void *data, double *out_x, double *out_y, double x, double y) {
  const fen_RectilineFaceCameraModel *m = static_cast<const fen_RectilineFaceCameraModel *>(data);
  return camera(m, m->inv, out_x, out_y, x, y);
}

fen_Result fen_RectilineFace_buildRadialTable(fen_RectilineFaceRadialModel *model) {
  if (model == nullptr || model->table == nullptr) return FEN_ERROR_PARAM;
  double *A = model->table, *B = model->table + kN;
  const double *k = model->k;
  // 1. Forward radius by radius; n - 1 is the last index where it still rises.
  fen_Int32 n = 1;
  for (fen_Int32 i = 0; i < kN; ++i) {
    double r = i / 1000.0, r2 = r * r;
    B[i] = r * (1.0 + k[0] * r2 + k[1] * r2 * r2 + k[2] * r2 * r2 * r2 + k[3] * r2 * r2 * r2 * r2);
    A[i] = -1.0;
    if (i >= 1 && B[i] > B[i - 1]) n = i + 1;
  }
  // 2. Inverse radius by interpolation in the rising part; the first radius
  // without a bracket ends the scan at e.
  A[0] = 0.0;
  fen_Int32 e = kN;
  for (fen_Int32 j = 1; j < kN; ++j) {
    double t = j / 1000.0;
    fen_Int32 m = 0;
    while (m <= n - 2 && !(B[m] <= t && t < B[m + 1])) ++m;
    if (m > n - 2) {
      A[j] = -0.001;
      e = j;
      break;
    }
    double c = fabs(B[m] - t), d = fabs(B[m + 1] - t);
    A[j] = (c * (m + 1) + d * m) / (c + d) / 1000.0;
  }
  // 3. Radii to scales; the forward scale is held past the last rising
  // radius, the inverse one past e.
  A[0] = 1.0;
  B[0] = 1.0;
  double u_max = ((n - 1) / 1000.0) * ((n - 1) / 1000.0);
  for (fen_Int32 j = 1; j < kN; ++j) {
    double u = j < n ? (j / 1000.0) * (j / 1000.0) : u_max;
    B[j] = polynomial(k, u);
    A[j] = j < e ? A[j] / (double)((fen_Float32)j / 1000.0f) : A[e - 1];
  }
  return FEN_OK;
}
