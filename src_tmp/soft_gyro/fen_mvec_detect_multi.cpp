// Multi-slot motion detection: SoftGyro trackers per image slot and one
// joint solver.
#include <string.h>

#include <initializer_list>

#include "fen_check.h"
#include "soft_gyro/fen_mvec_detect_multi.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_util.h"

namespace {

using Multi = fen_MvecDetectMulti;

bool initialised(const Multi *self) { return self->trackers != nullptr; }

// Destructs the trackers and frees the arrays.
fen_Result release(Multi *self) {
  fen_Result ret = FEN_OK;
  if (self->tracker_pool != nullptr)
    for (fen_Int32 k = 0; k < self->slot_num; ++k) ret |= fen_destruct_SoftGyro(&self->tracker_pool[k]);
  ret |= fen_sg::freeArray(self->p_env, &self->trackers);
  ret |= fen_sg::freeArray(self->p_env, &self->tracker_pool);
  ret |= fen_sg::freeArray(self->p_env, &self->slot_index);
  ret |= fen_sg::freeArray(self->p_env, &self->slot_mvec);
  ret |= fen_sg::freeArray(self->p_env, &self->init_mvec);
  return ret;
}

// Tracker of slot k tracks into the newest image, lent the current slot's
// base pyramid.
fen_Int32 trackSlot(const Multi *self, fen_Int32 k, fen_Int32) {
  if (k == self->cur_slot) return 0;
  fen_SoftGyro *t = self->trackers[k];
  fen_Image *own = t->cur_pyramid;
  t->cur_pyramid = self->trackers[self->cur_slot]->base_pyramid;
  fen_Result ret = fen_SoftGyro_addImage(t, nullptr);
  t->cur_pyramid = own;
  ret |= fen_SoftGyro_outputMvecReal(t, &self->slot_mvec[k]);
  return (fen_Int32)ret;
}

// Adds the matches of slot k to the joint solver and counts them; the
// solver's results.
fen_Result addMatches(Multi *self, fen_Int32 k, fen_Int32 *p_added, fen_Int32 *p_rejected) {
  fen_Result ret = FEN_OK;
  const fen_SoftGyro *t = self->trackers[k];
  const fen_SoftGyroFPList *l = &t->fp_lists[0];
  const double r = t->shrink_ratio, w = self->width, h = self->height;
  const double longer = w > h ? w : h;
  fen_Int32 added = 0, rejected = 0;
  for (fen_Int32 i = 0; i < l->num; ++i) {
    if (!fen_sg::isTracked(l, i) || !l->inlier[i]) {
      ++rejected;
      continue;
    }
    const double bx = l->x[i] * r, by = l->y[i] * r;
    const double tx = l->pos_x[i] / 32768.0 * r, ty = l->pos_y[i] / 32768.0 * r;
    double px, py;
    fen_Mvec8Real_trans2DReal(&self->slot_mvec[k], &px, &py, bx, by);
    double weight = l->quality[i];
    if (self->mode == 0) {
      const double ax = bx - w / 2 > 0 ? bx - w / 2 : w / 2 - bx, ay = by - h / 2 > 0 ? by - h / 2 : h / 2 - by;
      double f = self->center_weight * (ax > ay ? ax : ay) / longer * 0.5;
      f = f > 1.0 ? f : 1.0;
      weight = (double)fen_sg::truncSat(f * l->quality[i] + 0.5);
      if (k < self->base_num) weight = (double)fen_sg::truncSat(self->base_weight * weight + 0.5);
    }
    if ((px - tx) * (px - tx) + (py - ty) * (py - ty) < self->inlier_dist * r * r) {
      ret |= fen_MILsm_addReal(&self->lsm, self->slot_index[k], bx, by, self->slot_index[self->cur_slot], tx, ty,
                               weight);
      ++added;
    } else {
      ++rejected;
    }
  }
  *p_added = added;
  *p_rejected = rejected;
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_MvecDetectMulti_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 slots) {
  if (width < 0 || height < 0 || slots < 0) return 0;
  // Pyramids and images: three quarters of a frame per slot. On top, what a
  // tracker of the default settings holds besides: per level a point list of
  // 256 points with their kernel records, its solver, and the temporaries of
  // a base image (a feature image of up to a level-0 frame of bytes).
  fen_Int32 ratio = 1, levels = 1;
  const fen_Int64 pixels = (fen_Int64)width * height;
  fen_SoftGyroUtil_calcShrinkRatio(&ratio, (fen_Int32)(pixels / 4 > 0x7FFFFFFF ? 0x7FFFFFFF : pixels / 4), width,
                                   height);
  fen_SoftGyroUtil_calcResoNum(&levels, 600, width / ratio, height / ratio);
  if (levels < 1) levels = 1;
  const fen_Int64 list = 256LL * (FEN_SOFT_GYRO_BLOCK_RECORD_SIZE + 8 * 4) + 8 * 64;
  const fen_Int64 tracker = levels * (list + 4096) + pixels / ratio / ratio + 32768;
  const fen_Int64 size = pixels * slots * 3 / 4 + slots * tracker + 65536;
  return size > 0x7FFFFFFF ? 0 : (fen_Int32)size;
}

fen_Result fen_construct_MvecDetectMulti(fen_MvecDetectMulti *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof *self);
  self->p_env = env;
  self->slot_num = 6;
  self->lsm_method = 3;
  self->base_pixel_num = -1;
  self->feat_num = 256;
  self->search_range[0] = 3;
  self->search_range[1] = 1;
  self->inlier_dist = 4.0;
  self->center_weight = 1.0;
  self->base_weight = 1.0;
  self->first = 1;
  self->min_ratio = 1.0;
  return fen_construct_MILsm(&self->lsm, env);
}

fen_Result fen_destruct_MvecDetectMulti(fen_MvecDetectMulti *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return fen_destruct_MILsm(&self->lsm) | release(self);
}

fen_Result fen_MvecDetectMulti_setBaseNum(fen_MvecDetectMulti *self, fen_Int32 n) {
  FEN_REQUIRE(self != nullptr && n >= 0, FEN_ERROR_PARAM);
  self->base_num = n;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti_init(fen_MvecDetectMulti *self, fen_Int32 width, fen_Int32 height, fen_Int32 slots) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = release(self);
  fen_Env *env = self->p_env;
  FEN_CHECK_COND(ret, slots >= 2 && self->base_num < slots && self->mode >= 0 && self->mode <= 2, FEN_ERROR_PARAM,
                 L_FAIL);
  self->width = width;
  self->height = height;
  self->slot_num = slots;
  self->trackers = fen_sg::allocZeroed<fen_SoftGyro *>(env, slots);
  self->tracker_pool = fen_sg::allocZeroed<fen_SoftGyro>(env, slots);
  self->slot_index = fen_sg::allocZeroed<fen_Int32>(env, slots);
  self->slot_mvec = fen_sg::allocZeroed<fen_Mvec8Real>(env, slots);
  self->init_mvec = fen_sg::allocZeroed<fen_Mvec8Real>(env, slots);
  FEN_CHECK_COND(ret,
                 self->trackers != nullptr && self->tracker_pool != nullptr && self->slot_index != nullptr &&
                     self->slot_mvec != nullptr && self->init_mvec != nullptr,
                 FEN_ERROR_MALLOC, L_FAIL);
  for (fen_Int32 k = 0; k < slots; ++k) {
    fen_construct_SoftGyro(&self->tracker_pool[k], env);
    self->trackers[k] = &self->tracker_pool[k];
    self->slot_index[k] = k;
    fen_Mvec8Real_setIdentity(&self->slot_mvec[k]);
    fen_Mvec8Real_setIdentity(&self->init_mvec[k]);
  }
  for (fen_Int32 k = 0; k < slots; ++k) {
    fen_SoftGyro *t = self->trackers[k];
    t->lsm_type = self->mode == 2 ? 0 : 3;
    t->lsm_method = self->lsm_method;
    t->base_pixel_num = self->base_pixel_num > 0 ? self->base_pixel_num : (fen_Int32)((fen_Int64)width * height / 4);
    t->feat_num = self->feat_num;
    t->search_range[0] = self->search_range[0];
    t->search_range[1] = self->search_range[1];
    t->lut_mode = 0;
    if (self->rect.left < self->rect.right && self->rect.top < self->rect.bottom) t->rect = self->rect;
    FEN_CHECK(ret, fen_SoftGyro_init(t, width, height), L_FAIL);
    const fen_Int32 n = t->reso_num;
    FEN_CHECK(ret, fen_MILsm_init(&t->lsm[n - 1], 0, 2), L_FAIL);
    if (self->mode == 1 && n >= 2) FEN_CHECK(ret, fen_MILsm_init(&t->lsm[n - 2], 0, 2), L_FAIL);
    t->normalize = 0;
    t->executor = self->executor;
  }
  FEN_CHECK(ret, fen_MILsm_init(&self->lsm, self->mode == 2 ? 0 : 3, slots), L_FAIL);
  self->cur_slot = self->base_num;
  self->base_pos = self->base_filling = self->base_num > 1 ? 1 : 0;
  self->first = 1;
  self->failure_code = 0;
  self->added_total = self->rejected_total = 0;
  self->min_ratio = 1.0;
  self->base_ratio = 0.0;
  self->mean_quality = 0;
  return ret;
L_FAIL:
  return ret | release(self);
}

fen_Result fen_MvecDetectMulti_addImage(fen_MvecDetectMulti *self, const fen_Image *p_image) {
  FEN_REQUIRE(self != nullptr && p_image != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  const fen_Int32 slots = self->slot_num, cur = self->cur_slot, cur_index = self->slot_index[cur];
  self->failure_code = 0;
  if (self->first) {
    for (fen_Int32 k = 0; k < slots; ++k)
      if (k != cur) ret |= fen_SoftGyro_setBaseImage(self->trackers[k], p_image);
    self->first = 0;
  }
  ret |= fen_SoftGyro_setBaseImage(self->trackers[cur], p_image);
  for (fen_Int32 k = 0; k < slots; ++k)
    if (k != cur) ret |= fen_MILsm_clearBlock(&self->lsm, self->slot_index[k], cur_index);
  // With more than two slots the slots run in parallel, each tracker alone.
  fen_ParallelExecutor *ex = slots > 2 ? self->executor : nullptr;
  if (slots > 2)
    for (fen_Int32 k = 0; k < slots; ++k) self->trackers[k]->executor = nullptr;
  ret |= fen_sg::runBands<Multi, trackSlot>(ex, self, slots);
  if (slots > 2)
    for (fen_Int32 k = 0; k < slots; ++k) self->trackers[k]->executor = self->executor;
  self->added_total = self->rejected_total = 0;
  self->min_ratio = 1.0;
  self->base_ratio = 0.0;
  fen_Int64 quality = 0;
  for (fen_Int32 k = 0; k < slots; ++k) {
    if (k == cur) continue;
    fen_SoftGyro *t = self->trackers[k];
    if (self->slot_index[k] == 0) self->init_mvec[cur_index] = self->slot_mvec[k];
    fen_Int32 code = 0;
    ret |= fen_SoftGyro_getFailureCode(t, &code);
    quality += t->stats[2];
    self->failure_code |= code;
    fen_Int32 added = 0, rejected = 0;
    if (code == 0) ret |= addMatches(self, k, &added, &rejected);
    self->added_total += added;
    self->rejected_total += rejected;
    if (added + rejected > 0) {
      const double ratio = (double)added / (added + rejected);
      if (ratio < self->min_ratio) self->min_ratio = ratio;
      if (k == self->base_pos) self->base_ratio = ratio;
    }
  }
  self->mean_quality = (fen_Int32)(quality / (slots - 1));
  return ret;
}

fen_Result fen_MvecDetectMulti_solve(fen_MvecDetectMulti *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  const fen_Int32 newest = self->slot_index[self->cur_slot];
  for (fen_Int32 a = 1; a < self->slot_num; ++a) {
    fen_Mvec8Real m;
    if (self->mode == 1)
      m = self->init_mvec[a];
    else if (a == newest)
      fen_Mvec8Real_setIdentity(&m);
    else
      ret |= fen_MILsm_outputMvecReal(&self->lsm, &m, a);
    ret |= fen_MILsm_setInitialMvecReal(&self->lsm, &m, a);
  }
  const fen_Result solved = fen_MILsm_solve(&self->lsm);
  fen_Int32 code = 1;
  ret |= solved | fen_MILsm_getFailureCode(&self->lsm, &code);
  if (FEN_IS_ERROR(solved) && code == 0) code = 1;
  self->failure_code |= code;
  if (code != 0) {
    fen_Mvec8Real id;
    fen_Mvec8Real_setIdentity(&id);
    for (fen_Int32 a = 1; a < self->slot_num; ++a) ret |= fen_MILsm_setInitialMvecReal(&self->lsm, &id, a);
  }
  return ret;
}

fen_Result fen_MvecDetectMulti_outputMvecReal(fen_MvecDetectMulti *self, fen_Mvec8Real *p_mvec, fen_Int32 age_a,
                                              fen_Int32 age_b) {
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  const fen_Int32 n = self->slot_num;
  FEN_REQUIRE(age_a >= 0 && age_a < n && age_b >= 0 && age_b < n, FEN_ERROR_PARAM);
  const fen_Int32 ring = n - self->base_num;
  auto slotOf = [&](fen_Int32 age) {
    if (age < ring) return self->base_num + ((self->cur_slot - self->base_num - age) % ring + ring) % ring;
    return (self->base_pos + n - 1 - age) % self->base_num;
  };
  fen_Mvec8Real ma, mb;
  fen_Result ret = fen_MILsm_outputMvecReal(&self->lsm, &ma, self->slot_index[slotOf(age_a)]);
  ret |= fen_MILsm_outputMvecReal(&self->lsm, &mb, self->slot_index[slotOf(age_b)]);
  ret |= fen_Mvec8Real_inv(&mb, &mb);
  ret |= fen_Mvec8Real_mult(p_mvec, &ma, &mb);
  return ret;
}

fen_Result fen_MvecDetectMulti_getFailureCode(fen_MvecDetectMulti *self, fen_Int32 *p_code) {
  FEN_REQUIRE(self != nullptr && p_code != nullptr, FEN_ERROR_PARAM);
  *p_code = self->failure_code;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti_updateIntermediateImage(fen_MvecDetectMulti *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  FEN_REQUIRE(self->base_num < self->slot_num - 1, FEN_ERROR_PARAM);
  self->cur_slot = self->cur_slot + 1 < self->slot_num ? self->cur_slot + 1 : self->base_num;
  return FEN_OK;
}

fen_Result fen_MvecDetectMulti_updateBaseImage(fen_MvecDetectMulti *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(self), FEN_ERROR_STATE);
  FEN_REQUIRE(self->base_num > 0, FEN_ERROR_PARAM);
  const fen_Int32 c = self->cur_slot, b = self->base_pos;
  fen_SoftGyro *t = self->trackers[c];
  self->trackers[c] = self->trackers[b];
  self->trackers[b] = t;
  const fen_Int32 i = self->slot_index[c];
  self->slot_index[c] = self->slot_index[b];
  self->slot_index[b] = i;
  if (++self->base_pos >= self->base_num) {
    self->base_pos = 0;
    self->base_filling = 0;
  }
  return FEN_OK;
}

}  // extern "C"
