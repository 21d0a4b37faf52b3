// The motion-model dispatcher: the back end of a dof code behind a table of
// operations, and the per-frame lens positions applied to observations.
#include <string.h>

#include "mvec/fen_mi_lsm_internal.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_lsm_internal.h"

namespace {

using fen_mvd2::LsmBackEnd;
typedef fen_MvecDetectMulti2_Lsm Lsm;

const LsmBackEnd *const kBackEnds[] = {&fen_mvd2::kLsm2, &fen_mvd2::kLsm4H, &fen_mvd2::kLsm4V, &fen_mvd2::kLsm6,
                                       &fen_mvd2::kLsm8, &fen_mvd2::kLsm8R, &fen_mvd2::kLsm3Q};

const LsmBackEnd *backEndOf(fen_Int32 dof) {
  for (const LsmBackEnd *b : kBackEnds)
    if (b->dof == dof) return b;
  return nullptr;
}

bool constructed(const Lsm *self) { return self != nullptr && self->p_lsm != nullptr; }

fen_Int32 sizeOrRefusal(fen_Int64 size) { return size < 0 || size > 0x7FFFFFFF ? -1 : (fen_Int32)size; }

// Frame i's point through its lens position: tx + trunc(s x), saturating.
fen_Int32 lensMap(fen_Int32 t, double s, fen_Int32 v) { return fen_mvec::toInt32(t + (double)fen_mvec::toInt32(s * v)); }

}  // namespace

extern "C" {

fen_Int32 fen_MvecDetectMulti2_Lsm_getBufferSize(fen_Int32 dof, fen_Int32 n) {
  const LsmBackEnd *b = backEndOf(dof);
  if (b == nullptr || n < 1) return -1;
  return sizeOrRefusal(b->buffer_size(n) + b->dispatcher_share + 16 * (fen_Int64)n);
}

fen_Int32 fen_MvecDetectMulti2_Lsm_getBufferSizeTemporal(fen_Int32 dof, fen_Int32 n) {
  const LsmBackEnd *b = backEndOf(dof);
  if (b == nullptr || n < 1) return -1;
  return sizeOrRefusal(b->temporal_size(n));
}

fen_Result fen_construct_MvecDetectMulti2_Lsm(fen_MvecDetectMulti2_Lsm *self, fen_Env *p_env, fen_Int32 dof) {
  if (self == nullptr || p_env == nullptr) return FEN_ERROR_PARAM;
  memset(self, 0, sizeof *self);
  const LsmBackEnd *b = backEndOf(dof);
  if (b == nullptr) return FEN_ERROR_PARAM;
  void *p = fen_malloc(p_env, b->record_size);
  if (p == nullptr) return FEN_ERROR_MALLOC;
  self->p_env = p_env;
  self->p_lsm = p;
  self->construct = b->construct;
  self->destruct = b->destruct;
  self->setFocalLength = b->setFocalLength;
  self->init = b->init;
  self->clear = b->clear;
  self->addF32 = b->addF32;
  self->add3DF32 = b->add3DF32;
  self->setInitialMvec = b->setInitialMvec;
  self->solve = b->solve;
  self->getFailureCode = b->getFailureCode;
  self->outputMvec = b->outputMvec;
  self->update = b->update;
  return self->construct(p, p_env);
}

fen_Result fen_destruct_MvecDetectMulti2_Lsm(fen_MvecDetectMulti2_Lsm *self) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  if (self->p_lsm == nullptr) return FEN_OK;
  fen_Result ret = self->destruct(self->p_lsm);
  // The three lens arrays share one block.
  ret |= fen_mi_lsm::release(self->p_env, &self->p_lens_scale);
  self->p_lens_x = nullptr;
  self->p_lens_y = nullptr;
  self->lens_num = 0;
  ret |= fen_mi_lsm::release(self->p_env, &self->p_lsm);
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm_setFocalLength(fen_MvecDetectMulti2_Lsm *self, double focal_length) {
  if (!constructed(self)) return FEN_ERROR_PARAM;
  return self->setFocalLength != nullptr ? self->setFocalLength(self->p_lsm, focal_length) : FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Lsm_init(fen_MvecDetectMulti2_Lsm *self, fen_Int32 width, fen_Int32 height,
                                         fen_Int32 n) {
  if (!constructed(self) || n < 1 || (self->p_lens_x != nullptr && n > self->lens_num)) return FEN_ERROR_PARAM;
  self->width = width;
  self->height = height;
  if (self->p_lens_x == nullptr) {
    // Scales first: the doubles keep their alignment.
    double *block = fen_mi_lsm::allocZeroed<double>(self->p_env, 2 * (fen_Int64)n);
    if (block == nullptr) return FEN_ERROR_MALLOC;
    self->p_lens_scale = block;
    self->p_lens_x = (fen_Int32 *)(block + n);
    self->p_lens_y = self->p_lens_x + n;
    for (fen_Int32 i = 0; i < n; i++) self->p_lens_scale[i] = 1.0;
    self->lens_num = n;
  }
  return self->init(self->p_lsm, width, height, n);
}

fen_Result fen_MvecDetectMulti2_Lsm_setLensFunctions(fen_MvecDetectMulti2_Lsm *self, void *p_params_lens_correct,
                                                     fen_MvecDetectMulti2_LensCorrectFunction func_lens_correct) {
  if (self == nullptr) return FEN_ERROR_PARAM;
  self->p_params_lens_correct = p_params_lens_correct;
  self->func_lens_correct = func_lens_correct;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Lsm_setLensPosition(fen_MvecDetectMulti2_Lsm *self, const fen_Mvec8F32 *p_pos,
                                                    fen_Int32 i) {
  if (self == nullptr || p_pos == nullptr || !fen_mvd2::validFrame(self->lens_num, i)) return FEN_ERROR_PARAM;
  self->p_lens_x[i] = p_pos->m[2];
  self->p_lens_y[i] = p_pos->m[5];
  self->p_lens_scale[i] = ((double)p_pos->m[0] + p_pos->m[4]) / 2 / 32768;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti2_Lsm_getLensPosition(const fen_MvecDetectMulti2_Lsm *self, fen_Int32 i,
                                                    fen_Mvec8Real *p_pos) {
  if (self == nullptr || p_pos == nullptr || !fen_mvd2::validFrame(self->lens_num, i)) return FEN_ERROR_PARAM;
  const fen_Result ret = fen_Mvec8Real_setIdentity(p_pos);
  p_pos->m[0] = p_pos->m[4] = self->p_lens_scale[i];
  p_pos->m[2] = self->p_lens_x[i] / 32768.0;
  p_pos->m[5] = self->p_lens_y[i] / 32768.0;
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm_addF32(fen_MvecDetectMulti2_Lsm *self, fen_Int32 k, fen_Int32 xd, fen_Int32 yd,
                                           fen_Int32 i, fen_Int32 xs, fen_Int32 ys, fen_Int32 weight) {
  if (!constructed(self) || !fen_mvd2::validFrame(self->lens_num, k) || !fen_mvd2::validFrame(self->lens_num, i))
    return FEN_ERROR_PARAM;
  fen_Int32 xk = lensMap(self->p_lens_x[k], self->p_lens_scale[k], xd);
  fen_Int32 yk = lensMap(self->p_lens_y[k], self->p_lens_scale[k], yd);
  fen_Int32 xi = lensMap(self->p_lens_x[i], self->p_lens_scale[i], xs);
  fen_Int32 yi = lensMap(self->p_lens_y[i], self->p_lens_scale[i], ys);
  if (self->func_lens_correct == nullptr) return self->addF32(self->p_lsm, k, xk, yk, i, xi, yi, weight);
  fen_Int32 zk = 0x8000, zi = 0x8000;
  fen_Result ret = self->func_lens_correct(self->p_params_lens_correct, &xk, &yk, &zk, xk, yk, self->width, self->height);
  ret |= self->func_lens_correct(self->p_params_lens_correct, &xi, &yi, &zi, xi, yi, self->width, self->height);
  ret |= self->add3DF32(self->p_lsm, k, xk, yk, zk, i, xi, yi, zi, weight);
  return ret;
}

fen_Result fen_MvecDetectMulti2_Lsm_clear(fen_MvecDetectMulti2_Lsm *self, fen_Int32 k) {
  return constructed(self) ? self->clear(self->p_lsm, k) : FEN_ERROR_PARAM;
}

fen_Result fen_MvecDetectMulti2_Lsm_add3DF32(fen_MvecDetectMulti2_Lsm *self, fen_Int32 id0, fen_Int32 x0, fen_Int32 y0,
                                             fen_Int32 z0, fen_Int32 id1, fen_Int32 x1, fen_Int32 y1, fen_Int32 z1,
                                             fen_Int32 weight) {
  return constructed(self) ? self->add3DF32(self->p_lsm, id0, x0, y0, z0, id1, x1, y1, z1, weight) : FEN_ERROR_PARAM;
}

fen_Result fen_MvecDetectMulti2_Lsm_setInitialMvec(fen_MvecDetectMulti2_Lsm *self,
                                                   const fen_MvecDetectMulti2_Mvec *p_mvec, fen_Int32 k) {
  return constructed(self) ? self->setInitialMvec(self->p_lsm, p_mvec, k) : FEN_ERROR_PARAM;
}

fen_Result fen_MvecDetectMulti2_Lsm_solve(fen_MvecDetectMulti2_Lsm *self) {
  return constructed(self) ? self->solve(self->p_lsm) : FEN_ERROR_PARAM;
}

fen_Result fen_MvecDetectMulti2_Lsm_getFailureCode(fen_MvecDetectMulti2_Lsm *self, fen_Int32 *p_failure) {
  return constructed(self) ? self->getFailureCode(self->p_lsm, p_failure) : FEN_ERROR_PARAM;
}

fen_Result fen_MvecDetectMulti2_Lsm_outputMvec(fen_MvecDetectMulti2_Lsm *self, fen_MvecDetectMulti2_Mvec *p_mvec,
                                               fen_Int32 j) {
  return constructed(self) ? self->outputMvec(self->p_lsm, p_mvec, j) : FEN_ERROR_PARAM;
}

fen_Result fen_MvecDetectMulti2_Lsm_update(fen_MvecDetectMulti2_Lsm *self, fen_Int32 k) {
  return constructed(self) ? self->update(self->p_lsm, k) : FEN_ERROR_PARAM;
}

}  // extern "C"
