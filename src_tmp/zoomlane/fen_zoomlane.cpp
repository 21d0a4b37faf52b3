// The zoom preview engine: construction, set-up and settings.
#include "zoomlane/fen_zoomlane.h"

#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "zoomlane/fen_zoomlane_internal.h"

namespace {

constexpr fen_Int32 kGridStep = 32;
constexpr fen_Int32 kRecordBytes = 5 * sizeof(double);

bool validLens(const fen_Zoomlane *self, fen_Int32 lens) { return self != nullptr && lens >= 0 && lens < FEN_ZOOMLANE_MAX_LENSES; }
bool validPair(const fen_Zoomlane *self, fen_Int32 pair) { return self != nullptr && pair >= 0 && pair < FEN_ZOOMLANE_MAX_PAIRS; }

fen_Result constructSlot(fen_Zoomlane_Slot *s, fen_Env *env, fen_Int32 lens) {
  fen_Result ret = FEN_OK;
  ret |= fen_construct_Zoomlane_Lens(&s->lens, env);
  ret |= fen_construct_MSMotionDetector(&s->detector, env);
  ret |= fen_construct_Renderer2_Params(&s->params, env);
  ret |= fen_construct_Renderer2_Params(&s->shrunk_params, env);
  ret |= fen_construct_Image(&s->image, env);
  ret |= fen_construct_Image(&s->shrunk_image, env);
  s->rs_remove = 1;
  s->pre_blur_sigma = lens == 0 ? 0.0f : 1.0f;
  s->gyro_timestamp_offset = s->frame_timestamp_offset = s->relative_offset = FEN_ZOOMLANE_UNSET_TIME;
  s->timestamp_at_end = 0;
  s->rs_skew = s->exposure_time = s->frame_time = s->prev_frame_time = FEN_ZOOMLANE_UNSET_TIME;
  return ret;
}

fen_Result destructSlot(fen_Zoomlane_Slot *s) {
  fen_Result ret = FEN_OK;
  ret |= fen_destruct_Zoomlane_Lens(&s->lens);
  ret |= fen_destruct_MSMotionDetector(&s->detector);
  ret |= fen_destruct_Renderer2_Params(&s->params);
  ret |= fen_destruct_Renderer2_Params(&s->shrunk_params);
  ret |= fen_destruct_Image(&s->image);
  ret |= fen_destruct_Image(&s->shrunk_image);
  return ret;
}

fen_Result constructAligner(fen_Zoomlane_Aligner *a, fen_Env *env) {
  fen_Result ret = fen_construct_SoftGyro(&a->soft_gyro, env);
  a->soft_gyro.feat_num = 64;
  a->soft_gyro.lsm_type = 1;
  a->soft_gyro.lsm_method = 3;
  a->scheduling = 1;
  ret |= fen_Mvec8Real_setIdentity(&a->result);
  a->points.p_env = env;
  a->points.min_capacity = 4;
  ret |= fen_construct_MILsm(&a->lsm, env);
  return ret;
}

fen_Result destructAligner(fen_Zoomlane_Aligner *a) {
  fen_Result ret = fen_destruct_SoftGyro(&a->soft_gyro);
  ret |= fen_destruct_MILsm(&a->lsm);
  ret |= fen_free(a->points.p_env, a->points.buf);
  return ret;
}

fen_Result initPair(fen_Zoomlane_Pair *p) {
  fen_Result ret = FEN_OK;
  ret |= fen_Mvec8Real_setIdentity(&p->gyro_mvec);
  ret |= fen_Mvec8Real_setIdentity(&p->scale_mvec);
  ret |= fen_Mvec8Real_setIdentity(&p->unit_mvec);
  ret |= fen_Mvec8Real_setIdentity(&p->align_mvec);
  p->switch_progress = 0.0f;
  p->switch_scale = 1.0f;
  return ret;
}

fen_Result gridOver(fen_Renderer2_Params *grid, fen_Int32 w, fen_Int32 h, fen_Int32 step) {
  const fen_RectInt32 rect = {0, 0, w, h};
  return fen_Renderer2_Params_initWithGridSize(grid, &rect, step, step);
}

fen_Result initSlot(fen_Zoomlane *self, fen_Zoomlane_Slot *s) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, gridOver( &s->params, self->width, self->height, kGridStep * self->shrink ), L_EXIT);
  FEN_CHECK(ret, gridOver( &s->shrunk_params, self->shrunk_width, self->shrunk_height, kGridStep ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &s->image, self->width, self->height, NULL, self->format ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &s->shrunk_image, self->shrunk_width, self->shrunk_height, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
  FEN_CHECK(ret, fen_MSMotionDetector_init( &s->detector, self->width, self->height, 0, 0, 7 ), L_EXIT);
  FEN_CHECK(ret, fen_Zoomlane_Lens_init( &s->lens ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result initRing(fen_Zoomlane_RotationRing *ring) {
  fen_Result ret = FEN_OK;
  const fen_Uint32 bytes = FEN_ZOOMLANE_ROTATION_RING_SIZE * sizeof(fen_Zoomlane_RotationEntry);
  if (ring->entries == nullptr)
    FEN_CHECK_VALUE(ret, (ring->entries = (fen_Zoomlane_RotationEntry *)fen_malloc(ring->p_env, bytes)) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
  for (fen_Int32 i = 0; i < FEN_ZOOMLANE_ROTATION_RING_SIZE; i++) {
    ring->entries[i].time = 0;
    fen_Mvec8Real_setIdentity(&ring->entries[i].rotation);
  }
  ring->capacity = FEN_ZOOMLANE_ROTATION_RING_SIZE;
  ring->index = 1;
  ring->count = 1;
L_EXIT:
  return ret;
}

fen_Result initAligner(fen_Zoomlane *self, fen_Int32 p) {
  fen_Result ret = FEN_OK;
  fen_Zoomlane_Pair *pair = &self->pairs[p];
  fen_Zoomlane_Aligner *a = &self->aligners[p];
  if (!pair->external_updater) {
    FEN_CHECK_VALUE(ret, (pair->updater = (fen_Zoomlane_MvecUpdater *)fen_malloc(self->p_env, sizeof(fen_Zoomlane_MvecUpdater))) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
    FEN_CHECK(ret, fen_construct_Zoomlane_MvecUpdater( pair->updater, self->p_env ), L_EXIT);
    FEN_CHECK(ret, fen_Zoomlane_MvecUpdater_init( pair->updater, 5 ), L_EXIT);
  }
  FEN_CHECK(ret, fen_SoftGyro_init( &a->soft_gyro, self->shrunk_width, self->shrunk_height ), L_EXIT);
  a->points.head = a->points.tail = 0;
  FEN_CHECK(ret, fen_MILsm_init( &a->lsm, 1, 2 ), L_EXIT);
  FEN_CHECK(ret, fen_MILsm_setCameraParam( &a->lsm, a->soft_gyro.width, a->soft_gyro.height, a->soft_gyro.view_angle ), L_EXIT);
  FEN_CHECK(ret, initRing( &self->rotation_history[p] ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result initScratch(fen_Zoomlane *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_VALUE(ret, (self->scratch = (fen_Image *)fen_malloc(self->p_env, 3 * sizeof(fen_Image))) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
  for (int i = 0; i < 3; i++) FEN_CHECK(ret, fen_construct_Image( &self->scratch[i], self->p_env ), L_EXIT);
  for (int i = 1; i < 3; i++)
    FEN_CHECK(ret, fen_Image_init( &self->scratch[i], self->shrunk_width, self->shrunk_height, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Int64 deqBytes() { return (fen_Int64)2048 * kRecordBytes; }

}  // namespace

extern "C" {

fen_Int32 fen_Zoomlane_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 format, fen_Int32 mode) {
  static const fen_Int32 kUpdaterType[4] = {5, 5, 5, 6};
  if (width < 1 || height < 1) return 0;
  const fen_Int64 S = fen_Image_getSize(width, height, format, 0);
  const fen_Int64 R = fen_Renderer2_getBufferSize(), P = fen_Renderer2_Params_getBufferSize();
  const fen_Int64 I = fen_ImageProc2_getBufferSizeWithFormat(width, height, 64, FEN_IMAGE_FORMAT_UINT8);
  const fen_Int64 D = fen_MSMotionDetector_getBufferSize(width, height, 0, 0, 7);
  const fen_Int64 L = fen_Zoomlane_Lens_getBufferSize();
  if (S <= 0 || D <= 0) return 0;
  fen_Int64 total = 6 * S + 8 * P + I + 3 * (S + D + L) + 2 * (P + R) + 86800;
  if (mode >= 0 && mode <= 3) total += 2 * fen_Zoomlane_MvecUpdater_getBufferSize(kUpdaterType[mode]);
  // Beyond the members' queries: per pair the point deque while it grows
  // (old and new buffer) and the alignment tracker's pyramids, lists and
  // solvers on the shrunk luma; the rolling-shutter copies of the output grid.
  const fen_Int32 shrink = (width > height ? width : height) < 640 ? 1 : (width > height ? width : height) / 640;
  const fen_Int64 shrunk = (fen_Int64)(width / shrink) * (height / shrink);
  total += 2 * (2 * deqBytes() + 8 * shrunk + 524288) + 2 * P;
  return total > 0x7FFFFFFF ? 0 : (fen_Int32)total;
}

fen_Result fen_construct_Zoomlane(fen_Zoomlane *self, fen_Env *env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof(*self));
  self->p_env = env;
  self->widest_intensity = 1.0;
  self->tele_alone_threshold = FEN_ZOOMLANE_FAR_RATIO;
  self->use_both = 1;
  for (fen_Int32 i = 0; i < FEN_ZOOMLANE_MAX_LENSES; i++) ret |= constructSlot(&self->slots[i], env, i);
  for (fen_Int32 p = 0; p < FEN_ZOOMLANE_MAX_PAIRS; p++) {
    ret |= initPair(&self->pairs[p]);
    ret |= constructAligner(&self->aligners[p], env);
    self->mode[p] = 2;
    self->rotation_history[p].p_env = env;
    ret |= fen_construct_Renderer2_Params(&self->fit_params[p], env);
  }
  ret |= fen_construct_Renderer2(&self->renderer, env);
  ret |= fen_construct_Renderer2(&self->task_renderer, env);
  ret |= fen_construct_Renderer2_Params(&self->warp_params, env);
  ret |= fen_construct_Renderer2_Params(&self->zoom_params, env);
  ret |= fen_construct_ImageProc2(&self->image_proc, env);
  ret |= fen_construct_Lock(&self->result_lock, env);
  return ret;
}

fen_Result fen_destruct_Zoomlane(fen_Zoomlane *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  // No task may still read what is freed below. The wait returns only once
  // none of them runs (also after a time-out); what the tasks themselves
  // returned belongs to the frame that would have picked them up.
  (void)fen_zoomlane::waitForTasks(self);
  for (fen_PelEvent &e : self->events) {
    ret |= fen_Pel_releaseEvent(self->pel, e);
    e = 0;
  }
  for (fen_Int32 i = 0; i < FEN_ZOOMLANE_MAX_LENSES; i++) ret |= destructSlot(&self->slots[i]);
  for (fen_Int32 p = 0; p < FEN_ZOOMLANE_MAX_PAIRS; p++) {
    fen_Zoomlane_Pair *pair = &self->pairs[p];
    if (pair->updater != nullptr && !pair->external_updater) {
      ret |= fen_destruct_Zoomlane_MvecUpdater(pair->updater);
      ret |= fen_free(self->p_env, pair->updater);
    }
    ret |= destructAligner(&self->aligners[p]);
    ret |= fen_destruct_Renderer2_Params(&self->fit_params[p]);
    ret |= fen_free(self->p_env, self->rotation_history[p].entries);
  }
  ret |= fen_destruct_Renderer2(&self->renderer);
  ret |= fen_destruct_Renderer2(&self->task_renderer);
  ret |= fen_destruct_Renderer2_Params(&self->warp_params);
  ret |= fen_destruct_Renderer2_Params(&self->zoom_params);
  ret |= fen_destruct_ImageProc2(&self->image_proc);
  ret |= fen_destruct_Lock(&self->result_lock);
  if (self->scratch != nullptr) {
    for (int i = 0; i < 3; i++) ret |= fen_destruct_Image(&self->scratch[i]);
    ret |= fen_free(self->p_env, self->scratch);
  }
  ret |= fen_free(self->p_env, self->rs_saved);
  memset(self, 0, sizeof(*self));
  return ret;
}

fen_Result fen_Zoomlane_recycle(fen_Zoomlane *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Env *env = self->p_env;
  fen_Result ret = fen_destruct_Zoomlane(self);
  ret |= fen_construct_Zoomlane(self, env);
  return ret;
}

fen_Result fen_Zoomlane_setPel(fen_Zoomlane *self, fen_Pel *pel) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < FEN_ZOOMLANE_MAX_LENSES; i++)
    FEN_CHECK(ret, fen_MSMotionDetector_setPel( &self->slots[i].detector, self->pel ), L_EXIT);
  FEN_CHECK(ret, fen_ImageProc2_setPel( &self->image_proc, self->pel ), L_EXIT);
  self->pel = pel;
L_EXIT:
  return ret;
}

fen_Result fen_Zoomlane_init(fen_Zoomlane *self, fen_Int32 width, fen_Int32 height, fen_Int32 format) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && width >= 1 && height >= 1, FEN_ERROR_PARAM);
  // The tasks of an earlier run may still hold the images.
  FEN_REQUIRE(!self->initialized, FEN_ERROR_STATE);
  self->initialized = 1;
  self->width = width, self->height = height, self->format = format;
  {
    const fen_Int32 larger = width > height ? width : height;
    self->shrink = larger < 640 ? 1 : larger / 640;
  }
  self->shrunk_width = width / self->shrink, self->shrunk_height = height / self->shrink;
  for (fen_Int32 i = 0; i < FEN_ZOOMLANE_MAX_LENSES; i++) FEN_CHECK(ret, initSlot( self, &self->slots[i] ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_setMode( &self->renderer, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_initWithPel( &self->renderer, self->pel ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_initWithPel( &self->task_renderer, self->pel ), L_EXIT);
  FEN_CHECK(ret, gridOver( &self->warp_params, width, height, kGridStep ), L_EXIT);
  FEN_CHECK(ret, gridOver( &self->zoom_params, width, height, kGridStep ), L_EXIT);
  FEN_CHECK(ret, fen_ImageProc2_init( &self->image_proc ), L_EXIT);
  FEN_CHECK(ret, fen_Lock_init( &self->result_lock, FEN_LOCK_TYPE_SPIN ), L_EXIT);
  FEN_CHECK_COND(ret, self->fit_input_width > 0 && self->fit_input_height > 0, FEN_ERROR_STATE, L_EXIT);
  for (int k = 0; k < 2; k++)
    FEN_CHECK(ret, gridOver( &self->fit_params[k], self->fit_input_width, self->fit_input_height, kGridStep ), L_EXIT);
  for (fen_Int32 p = 0; p < FEN_ZOOMLANE_MAX_PAIRS; p++) FEN_CHECK(ret, initAligner( self, p ), L_EXIT);
  FEN_CHECK(ret, initScratch( self ), L_EXIT);
  {
    const fen_Int64 nodes = (fen_Int64)self->warp_params.grid.num_x * self->warp_params.grid.num_y;
    FEN_CHECK_VALUE(ret, (self->rs_saved = (double *)fen_malloc(self->p_env, (fen_Uint32)(2 * nodes * sizeof(double)))) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_Zoomlane_registerLens(fen_Zoomlane *self, fen_Int32 angle_type, const double *coeffs, double angle) {
  fen_Result ret = FEN_OK;
  double len = 0.0;
  FEN_REQUIRE(self != nullptr && self->lens_num < FEN_ZOOMLANE_MAX_LENSES, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->initialized, FEN_ERROR_STATE);
  {
    fen_Zoomlane_Slot *s = &self->slots[self->lens_num];
    FEN_CHECK(ret, fen_Zoomlane_Lens_setParams( &s->lens, self->width, self->height, angle_type, coeffs, angle ), L_EXIT);
    // Every frame's nominal scale divides by this length and the focal
    // length: a model that folds its segment to nothing (coefficients whose
    // polynomial overflows) is refused here rather than by every frame.
    FEN_CHECK(ret, fen_zoomlane::segmentLength( &s->lens, &len ), L_EXIT);
    FEN_CHECK_COND(ret, len > 0.0 && isfinite(len) && s->lens.focal_length > 0.0 && isfinite(s->lens.focal_length), FEN_ERROR_PARAM, L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_setLensFunctions( &s->detector, &s->lens, fen_Zoomlane_Lens_distortSrcPoint, &s->lens, fen_Zoomlane_Lens_correctSrcPoint ), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_setFocalLength( &s->detector, s->lens.focal_length ), L_EXIT);
    self->lens_num++;
  }
L_EXIT:
  return ret;
}

fen_Result fen_Zoomlane_getFocalLength(fen_Zoomlane *self, fen_Int32 lens, float *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr && lens >= 0 && lens + 1 < self->lens_num, FEN_ERROR_PARAM);
  *p_out = (float)(self->slots[lens].lens.focal_length / self->slots[lens + 1].lens.focal_length);
  return FEN_OK;
}

fen_Result fen_Zoomlane_setSensorDataProperty(fen_Zoomlane *self, fen_Int32 lens, fen_Int64 gyro_offset,
                                              fen_Int64 frame_offset, fen_Int32 timestamp_at_end) {
  FEN_REQUIRE(validLens(self, lens), FEN_ERROR_PARAM);
  fen_Zoomlane_Slot *s = &self->slots[lens];
  s->gyro_timestamp_offset = gyro_offset;
  s->frame_timestamp_offset = frame_offset;
  s->timestamp_at_end = timestamp_at_end;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setFrameProperty(fen_Zoomlane *self, fen_Int32 lens, fen_Int64 timestamp, fen_Int64 exposure,
                                         fen_Int64 skew) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(validLens(self, lens), FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_zoomlane::checkFirstSample( self ), L_EXIT);
  {
    fen_Zoomlane_Slot *s = &self->slots[lens];
    fen_Int64 t = fen_wrap::add(fen_wrap::add(timestamp, s->frame_timestamp_offset), s->relative_offset);
    if (s->timestamp_at_end != 0) t = fen_wrap::sub(t, fen_wrap::add(exposure, skew));
    s->frame_time = t;
    s->exposure_time = exposure;
    s->rs_skew = skew;
  }
L_EXIT:
  return ret;
}

#define FEN_ZOOMLANE_SAMPLE_(name, detector_call)                                                   \
  fen_Result fen_Zoomlane_##name(fen_Zoomlane *self, fen_Int64 t, double x, double y, double z) { \
    fen_Result ret = FEN_OK;                                                                        \
    FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);                                                  \
    FEN_CHECK(ret, fen_zoomlane::checkFirstSample( self ), L_EXIT);                                 \
    for (fen_Int32 i = 0; i < self->lens_num; i++)                                                  \
      FEN_CHECK(ret, detector_call( &self->slots[i].detector, t, x, y, z ), L_EXIT);                \
  L_EXIT:                                                                                           \
    return ret;                                                                                     \
  }
FEN_ZOOMLANE_SAMPLE_(addGyroscopeData, fen_MSMotionDetector_addGyroscopeData)
FEN_ZOOMLANE_SAMPLE_(addAccelerometerData, fen_MSMotionDetector_addAccelerometerData)
#undef FEN_ZOOMLANE_SAMPLE_

fen_Result fen_Zoomlane_setMode(fen_Zoomlane *self, fen_Int32 pair, fen_Int32 mode) {
  static const fen_Int32 kScheduling[3] = {0, 0, 1};
  FEN_REQUIRE(validPair(self, pair), FEN_ERROR_PARAM);
  self->mode[pair] = mode;
  if (mode >= 0 && mode <= 2) {
    self->aligners[pair].interval = 0;
    self->aligners[pair].scheduling = kScheduling[mode];
  }
  return FEN_OK;
}

fen_Result fen_Zoomlane_setSoftGyroInterval(fen_Zoomlane *self, fen_Int32 pair, fen_Int32 interval) {
  FEN_REQUIRE(validPair(self, pair) && interval >= 0, FEN_ERROR_PARAM);
  self->aligners[pair].interval = interval;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setSoftgyroSchedulingMode(fen_Zoomlane *self, fen_Int32 pair, fen_Int32 scheduling) {
  FEN_REQUIRE(validPair(self, pair), FEN_ERROR_PARAM);
  self->aligners[pair].scheduling = scheduling;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setAssemblyMvecUpdater(fen_Zoomlane *self, fen_Int32 pair, fen_Zoomlane_MvecUpdater *updater) {
  FEN_REQUIRE(validPair(self, pair) && updater != nullptr && self->mode[pair] == 3, FEN_ERROR_PARAM);
  FEN_REQUIRE(!self->initialized, FEN_ERROR_STATE);
  self->pairs[pair].updater = updater;
  self->pairs[pair].external_updater = 1;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setSoftGyroPreBlurSigma(fen_Zoomlane *self, fen_Int32 lens, float sigma) {
  FEN_REQUIRE(validLens(self, lens), FEN_ERROR_PARAM);
  self->slots[lens].pre_blur_sigma = sigma;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setColorCorrectionFitInputSize(fen_Zoomlane *self, fen_Int32 width, fen_Int32 height) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->fit_input_width = width, self->fit_input_height = height;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setWidestLensRectilineIntensity(fen_Zoomlane *self, double intensity) {
  // Every frame of pair 0 weighs the widest lens's correction with it.
  FEN_REQUIRE(self != nullptr && isfinite(intensity), FEN_ERROR_PARAM);
  self->widest_intensity = intensity;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setSimpleZoomSwitchingInfo(fen_Zoomlane *self, fen_Int32 pair, double scale, double progress) {
  FEN_REQUIRE(validPair(self, pair), FEN_ERROR_PARAM);
  {
    // Every frame of the pair inverts the zoom by 1 / scale (as stored):
    // a scale whose zoom has no inverse would fail every frame.
    fen_Mvec8Real z, zi;
    const float stored = (float)scale;
    fen_zoomlane::zoomAbout(&z, 1.0 / stored, self->width, self->height);
    FEN_REQUIRE(isfinite(stored) && !FEN_IS_ERROR(fen_Mvec8Real_inv(&zi, &z)), FEN_ERROR_PARAM);
  }
  self->pairs[pair].switch_scale = (float)scale;
  self->pairs[pair].switch_progress = (float)progress;
  return FEN_OK;
}

fen_Result fen_Zoomlane_setTelestAloneEnoughThreshold(fen_Zoomlane *self, double threshold) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->tele_alone_threshold = threshold;
  return FEN_OK;
}

fen_Result fen_Zoomlane_getFailureCode(fen_Zoomlane *self, fen_Int32 *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = self->failure_code;
  return FEN_OK;
}

fen_Result fen_Zoomlane_zoom(fen_Zoomlane *self, fen_Image *out, const fen_Image *wide, const fen_Image *narrow,
                             fen_Int32 pair, double v) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Zoomlane_fit( self, wide, narrow, pair, v ), L_EXIT);
  if (ret != FEN_OK) goto L_EXIT;  // a fit warning also skips the drawing
  FEN_CHECK(ret, fen_Zoomlane_apply( self, out, wide, narrow, pair, v ), L_EXIT);
L_EXIT:
  return ret;
}

}  // extern "C"
