// fen_VIRoreGrid: the level object, its face records and the two start
// vectors (face fits on the coarsest level, bilinear enlargement above).
#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"
#include "fen_virore_grid_sink.h"
#include "mvec/fen_mi_lsm.h"
#include "mvec/fen_mvec.h"

using fen_virore_grid::faceAt;
using fen_virore_grid::faceCount;
using fen_virore_grid::nodeAt;

namespace {

constexpr fen_Int32 kMinFittedNodes = 9;

void emptyFaces(fen_VIRoreGrid *level) {
  for (fen_Int32 f = 0; f < faceCount(level); ++f) fen_destruct_VIRoreInfo(faceAt(level, f));
  fen_destruct_ArrayList(&level->faces);
  fen_construct_ArrayList(&level->faces, level->env, sizeof(fen_VIRoreInfo));
}

void setIdentity(fen_Float32 *p) {
  p[0] = 1.0f;
  p[1] = p[2] = p[3] = 0.0f;
}

// Rigid fit of the face's regular positions to its targets, inverted: M
// maps a target back. Returns the fit's result.
fen_Result fitFace(fen_VIRoreGrid *level, const fen_VIRoreInfo *face, fen_Mvec8Real *m) {
  fen_Result ret = FEN_OK;
  fen_MILsm lsm;
  fen_Mvec8Real forward;
  const fen_Int32 gw = level->nodes.width, n = level->nodes.width * level->nodes.height;
  const fen_Int32 *idx = static_cast<const fen_Int32 *>(face->nodes.storage);
  fen_construct_MILsm(&lsm, level->env);
  FEN_CHECK(ret, fen_MILsm_init(&lsm, 0, 2), done);
  for (fen_Int32 k = 0; k < face->nodes.count; ++k) {
    if (idx[k] < 0 || idx[k] >= n) continue;
    const fen_Float32 *p = nodeAt(level, idx[k] / gw, idx[k] % gw);
    FEN_CHECK(ret, fen_MILsm_addReal(&lsm, 0, p[0], p[1], 1, p[2], p[3], 1.0), done);
  }
  FEN_CHECK(ret, fen_MILsm_solve(&lsm), done);
  FEN_CHECK(ret, fen_MILsm_outputMvecReal(&lsm, &forward, 1), done);
  FEN_CHECK(ret, fen_Mvec8Real_inv(m, &forward), done);
done:
  fen_destruct_MILsm(&lsm);
  return ret;
}

}  // namespace

fen_Result fen_construct_VIRoreInfo(fen_VIRoreInfo *info, fen_Env *env) {
  if (info == nullptr) return FEN_ERROR_PARAM;
  FEN_ZERO_OBJECT(info);
  info->env = env;
  info->a = 1.0f;
  fen_Result ret = fen_construct_ArrayList(&info->nodes, env, sizeof(fen_Int32));
  return ret | fen_construct_ArrayList(&info->weights, env, sizeof(fen_Float32));
}

fen_Result fen_destruct_VIRoreInfo(fen_VIRoreInfo *info) {
  if (info == nullptr) return FEN_ERROR_PARAM;
  return fen_destruct_ArrayList(&info->nodes) | fen_destruct_ArrayList(&info->weights);
}

fen_Result fen_construct_VIRoreGrid(fen_VIRoreGrid *level, fen_Env *env) {
  if (level == nullptr) return FEN_ERROR_PARAM;
  FEN_ZERO_OBJECT(level);
  level->env = env;
  fen_Result ret = fen_construct_Image(&level->nodes, env);
  ret |= fen_construct_Image(&level->face_mask, env);
  return ret | fen_construct_ArrayList(&level->faces, env, sizeof(fen_VIRoreInfo));
}

fen_Result fen_destruct_VIRoreGrid(fen_VIRoreGrid *level) {
  if (level == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = fen_VIRoreGrid_releaseWorkers(level);
  ret |= fen_VIRoreGrid_releaseWorkerBuffers(level);
  ret |= fen_destruct_Image(&level->nodes);
  ret |= fen_destruct_Image(&level->face_mask);
  for (fen_Int32 f = 0; f < faceCount(level); ++f) ret |= fen_destruct_VIRoreInfo(faceAt(level, f));
  return ret | fen_destruct_ArrayList(&level->faces);
}

fen_Result fen_VIRoreGrid_init(fen_VIRoreGrid *level, fen_Int32 gw, fen_Int32 gh) {
  if (level == nullptr || gw < 1 || gh < 1) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  emptyFaces(level);
  FEN_CHECK(ret, fen_Image_init(&level->nodes, gw, gh, nullptr, FEN_IMAGE_FORMAT_RGBA32F), error);
  FEN_CHECK(ret, fen_Image_init(&level->face_mask, gw, gh, nullptr, FEN_IMAGE_FORMAT_UINT8), error);
  FEN_CHECK(ret, fen_ImageUint8_clear(&level->face_mask, 0), error);
error:
  return ret;
}

fen_Result fen_VIRoreGrid_clearFaces(fen_VIRoreGrid *level) {
  if (level == nullptr) return FEN_ERROR_PARAM;
  emptyFaces(level);
  return level->face_mask.p_dat != nullptr ? fen_ImageUint8_clear(&level->face_mask, 0) : FEN_OK;
}

fen_Int32 fen_VIRoreGrid_getUnknownCount(const fen_VIRoreGrid *level) {
  if (level == nullptr) return 0;
  return 2 * level->nodes.width * level->nodes.height + 4 * faceCount(level);
}

fen_Result fen_VIRoreGrid_faceparam(fen_VIRoreGrid *level, fen_Float32 *x) {
  if (level == nullptr || x == nullptr || level->nodes.p_dat == nullptr) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height, n = gw * gh;
  // Per node: accumulated x, y and weight.
  double *acc = static_cast<double *>(fen_malloc(level->env, (fen_Uint32)n * 3u * sizeof(double)));
  if (acc == nullptr) return FEN_ERROR_MALLOC;
  for (fen_Int32 k = 0; k < n; ++k) {
    const fen_Float32 *p = nodeAt(level, k / gw, k % gw);
    acc[3 * k] = 0.01 * p[0];
    acc[3 * k + 1] = 0.01 * p[1];
    acc[3 * k + 2] = 0.01;
  }
  for (fen_Int32 f = 0; f < faceCount(level); ++f) {
    const fen_VIRoreInfo *face = faceAt(level, f);
    fen_Float32 *params = x + 2 * n + 4 * f;
    setIdentity(params);
    if (face->nodes.count < kMinFittedNodes) continue;
    fen_Mvec8Real m;
    fen_Result fit = fitFace(level, face, &m);
    if (FEN_IS_ERROR(fit)) {
      ret |= fit;
      continue;
    }
    const fen_Int32 *idx = static_cast<const fen_Int32 *>(face->nodes.storage);
    const fen_Float32 *w = static_cast<const fen_Float32 *>(face->weights.storage);
    for (fen_Int32 k = 0; k < face->nodes.count && k < face->weights.count; ++k) {
      if (idx[k] < 0 || idx[k] >= n) continue;
      const fen_Float32 *p = nodeAt(level, idx[k] / gw, idx[k] % gw);
      double X, Y;
      fen_Mvec8Real_trans2DReal(&m, &X, &Y, p[2], p[3]);
      acc[3 * idx[k]] += 64.0 * w[k] * X;
      acc[3 * idx[k] + 1] += 64.0 * w[k] * Y;
      acc[3 * idx[k] + 2] += 64.0 * w[k];
    }
    params[0] = (fen_Float32)m.m[0];
    params[1] = (fen_Float32)m.m[1];
    params[2] = (fen_Float32)m.m[2];
    params[3] = (fen_Float32)m.m[5];
  }
  for (fen_Int32 k = 0; k < n; ++k) {
    x[2 * k] = (fen_Float32)(acc[3 * k] / acc[3 * k + 2]);
    x[2 * k + 1] = (fen_Float32)(acc[3 * k + 1] / acc[3 * k + 2]);
  }
  fen_free(level->env, acc);
  return ret;
}

namespace {

// Q15 position of fine index i in a coarse axis of `coarse` entries.
struct Tap {
  fen_Int32 i0, i1;
  fen_Float32 f;
};

Tap tap(fen_Int32 i, fen_Int32 fine, fen_Int32 coarse) {
  fen_Int32 e = fine == 1 ? 0 : (fen_Int32)((((fen_Int64)(coarse - 1) << 15) * i) / (fine - 1));
  Tap t;
  t.i0 = e >> 15;
  t.i0 = t.i0 < 0 ? 0 : (t.i0 > coarse - 1 ? coarse - 1 : t.i0);
  t.i1 = e < -32768 ? 0 : ((e >> 15) + 1 < coarse - 1 ? (e >> 15) + 1 : coarse - 1);
  t.f = (fen_Float32)(e & 0x7FFF) / 32768.0f;
  return t;
}

}  // namespace

fen_Result fen_VIRoreGrid_resizeParam(fen_Float32 *x, const fen_VIRoreGrid *level, const fen_VIRoreGrid *coarser) {
  if (x == nullptr || level == nullptr || coarser == nullptr || level->nodes.p_dat == nullptr ||
      coarser->nodes.p_dat == nullptr)
    return FEN_ERROR_PARAM;
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  const fen_Int32 cw = coarser->nodes.width, ch = coarser->nodes.height;
  for (fen_Int32 i = 0; i < gh; ++i) {
    Tap r = tap(i, gh, ch);
    for (fen_Int32 j = 0; j < gw; ++j) {
      Tap c = tap(j, gw, cw);
      const fen_Float32 *p00 = nodeAt(coarser, r.i0, c.i0), *p01 = nodeAt(coarser, r.i0, c.i1);
      const fen_Float32 *p10 = nodeAt(coarser, r.i1, c.i0), *p11 = nodeAt(coarser, r.i1, c.i1);
      for (fen_Int32 k = 0; k < 2; ++k)
        x[2 * (i * gw + j) + k] = (1.0f - r.f) * ((1.0f - c.f) * p00[2 + k] + c.f * p01[2 + k]) +
                                  r.f * ((1.0f - c.f) * p10[2 + k] + c.f * p11[2 + k]);
    }
  }
  for (fen_Int32 f = 0; f < faceCount(level); ++f) {
    fen_Float32 *params = x + 2 * gw * gh + 4 * f;
    if (f < faceCount(coarser)) {
      const fen_VIRoreInfo *src = faceAt(coarser, f);
      params[0] = src->a, params[1] = src->b, params[2] = src->tx, params[3] = src->ty;
    } else {
      setIdentity(params);
    }
  }
  return FEN_OK;
}
