// Least-squares fits of the four-coefficient radial model and the two
// exported coefficient utilities built on them.
#include <math.h>
#include <stdlib.h>
#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"
#include "fen_raw_double.h"
#include "fen_rectiline_face_distortion.h"

namespace {

constexpr fen_Uint32 kConvScratchBytes = 209715200;  // 200 MiB

// Gauss-Jordan elimination with partial pivoting over rows not yet used;
// the unknown of column i ends in the row chosen as its pivot.
bool solve4(double m[4][5], double q[4]) {
  fen_Int32 pivot_row[4];
  bool used[4] = {false, false, false, false};
  for (fen_Int32 i = 0; i < 4; ++i) {
    fen_Int32 p = -1;
    double best = -1.0;
    for (fen_Int32 r = 0; r < 4; ++r)
      if (!used[r] && fabs(m[r][i]) > best) best = fabs(m[r][i]), p = r;
    if (p < 0 || best < 1e-100) return false;
    used[p] = true;
    pivot_row[i] = p;
    double inv = 1.0 / m[p][i];
    for (fen_Int32 c = 0; c < 5; ++c) m[p][c] *= inv;
    for (fen_Int32 r = 0; r < 4; ++r) {
      double f = m[r][i];
      if (r == p || fabs(f) <= 1e-30) continue;
      for (fen_Int32 c = 0; c < 5; ++c) m[r][c] -= f * m[p][c];
    }
  }
  for (fen_Int32 i = 0; i < 4; ++i) {
    q[i] = m[pivot_row[i]][4];
    if (!isfinite(q[i])) return false;
  }
  return true;
}

// The process-heap block of a utility with an environment over it.
struct Scratch {
  void *block = nullptr;
  fen_Env env;
  bool open(fen_Uint64 bytes) {
    if (bytes == 0 || bytes > 0xFFFFFFFFu) return false;
    if ((block = malloc((size_t)bytes)) == nullptr) return false;
    if (fen_construct_Env(&env, block, (fen_Uint32)bytes) != FEN_OK) {
      free(block);
      block = nullptr;
      return false;
    }
    return true;
  }
  ~Scratch() {
    if (block == nullptr) return;
    fen_destruct_Env(&env);
    free(block);
  }
};

}  // namespace

fen_Result fen_RectilineFace_solveRadialFit(fen_Env *, double coef[4], const fen_ArrayList *samples, double cx,
                                            double cy, double R) {
  if (coef == nullptr || samples == nullptr || samples->element_size != (fen_Int32)sizeof(fen_RectilineFaceSample))
    return FEN_ERROR_PARAM;
  double m[4][5] = {};
  const fen_RectilineFaceSample *s = static_cast<const fen_RectilineFaceSample *>(samples->storage);
  for (fen_Int32 k = 0; k < samples->count; ++k) {
    double dx = s[k].x0 - cx, dy = s[k].y0 - cy;
    double r = fen_RawDouble_hypot(dx, dy) / R, t = r * r;
    double basis[4] = {t, t * t, t * t * t, t * t * t * t};
    double w = dx * dx + dy * dy;
    double v = (s[k].x1 - cx - dx) * dx + (s[k].y1 - cy - dy) * dy;
    for (fen_Int32 i = 0; i < 4; ++i) {
      for (fen_Int32 j = 0; j < 4; ++j) m[i][j] += w * basis[i] * basis[j];
      m[i][4] += v * basis[i];
    }
  }
  double q[4];
  if (!solve4(m, q)) return FEN_ERROR;
  FEN_COPY_BYTES(coef, q, sizeof q);
  return FEN_OK;
}

fen_Result fen_RectilineFace_fitRadialModel(fen_Env *env, fen_RectilineFaceRadialModel *out, const void *data,
                                            fen_DistortionFunc fn, fen_Int32 width, fen_Int32 height) {
  if (env == nullptr || out == nullptr || fn == nullptr || width < 1 || height < 1) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  fen_ArrayList inverse, forward;
  double k[4], c[4];
  const fen_Int32 margin = (fen_Int32)(0.05 * fen_RawDouble_hypot(width, height));
  out->center_x = width / 2;
  out->center_y = height / 2;
  out->R = fen_RawDouble_hypot(width, height) * 0.5;
  fen_construct_ArrayList(&inverse, env, sizeof(fen_RectilineFaceSample));
  fen_construct_ArrayList(&forward, env, sizeof(fen_RectilineFaceSample));
  for (fen_Int32 y = -margin; y < height + margin; y += 4) {
    for (fen_Int32 x = -margin; x < width + margin; x += 4) {
      double fx, fy;
      fn(data, &fx, &fy, x, y);
      const fen_RectilineFaceSample back = {fx, fy, (double)x, (double)y}, ahead = {(double)x, (double)y, fx, fy};
      FEN_CHECK(ret, fen_ArrayList_add(&inverse, &back), error);
      FEN_CHECK(ret, fen_ArrayList_add(&forward, &ahead), error);
    }
  }
  FEN_CHECK(ret, fen_RectilineFace_solveRadialFit(env, k, &forward, out->center_x, out->center_y, out->R), error);
  FEN_CHECK(ret, fen_RectilineFace_solveRadialFit(env, c, &inverse, out->center_x, out->center_y, out->R), error);
  FEN_COPY_BYTES(out->k, k, sizeof k);
  FEN_COPY_BYTES(out->c, c, sizeof c);
error:
  ret |= fen_destruct_ArrayList(&inverse);
  ret |= fen_destruct_ArrayList(&forward);
  return ret;
}

fen_Result fennic_RectilineFace_convDistortionParam(double out[4], const double row0[3], const double row1[3],
                                                    const double row2[3], const double dist[5], fen_Int32 width,
                                                    fen_Int32 height) {
  if (out == nullptr || row0 == nullptr || row1 == nullptr || row2 == nullptr || dist == nullptr || width < 1 ||
      height < 1)
    return FEN_ERROR_PARAM;
  fen_RectilineFaceCameraModel cam;
  FEN_ZERO_OBJECT(&cam);
  FEN_COPY_BYTES(cam.K[0], row0, sizeof cam.K[0]);
  FEN_COPY_BYTES(cam.K[1], row1, sizeof cam.K[1]);
  FEN_COPY_BYTES(cam.K[2], row2, sizeof cam.K[2]);
  FEN_COPY_BYTES(cam.dist, dist, sizeof cam.dist);
  cam.flag = 1;
  Scratch scratch;
  if (!scratch.open(kConvScratchBytes)) return FEN_ERROR_PARAM;
  fen_RectilineFaceRadialModel fit;
  FEN_ZERO_OBJECT(&fit);
  fen_Result ret = fen_RectilineFace_fitRadialModel(&scratch.env, &fit, &cam, dcfunc, width, height);
  if (FEN_IS_ERROR(ret)) return ret;
  FEN_COPY_BYTES(out, fit.c, sizeof fit.c);
  return FEN_OK;
}

fen_Result fennic_RectilineFaceUtil_getInverseDistortionParam(fennic_RectilineFaceDistortionParam *out,
                                                              const fennic_RectilineFaceDistortionParam *in,
                                                              fen_Int32 width, fen_Int32 height) {
  if (out == nullptr || in == nullptr || width < 1 || height < 1) return FEN_ERROR_PARAM;
  if (out->mode != in->mode || (in->mode != 0 && in->mode != 2)) return FEN_ERROR_PARAM;
  fen_RectilineFaceRadialModel source;
  FEN_ZERO_OBJECT(&source);
  FEN_COPY_BYTES(source.k, in->coef, sizeof source.k);
  source.center_x = in->mode == 2 ? in->center_x : width / 2;
  source.center_y = in->mode == 2 ? in->center_y : height / 2;
  source.R = fen_RawDouble_hypot(width, height) * 0.5;
  Scratch scratch;
  if (!scratch.open((16 * (fen_Uint64)width + 9600) * ((fen_Uint64)height + 600))) return FEN_ERROR_PARAM;
  fen_RectilineFaceRadialModel fit;
  FEN_ZERO_OBJECT(&fit);
  fen_Result ret = fen_RectilineFace_fitRadialModel(&scratch.env, &fit, &source, dcfunc_param4, width, height);
  if (FEN_IS_ERROR(ret)) return ret;
  FEN_COPY_BYTES(out->coef, fit.c, sizeof fit.c);
  return FEN_OK;
}
