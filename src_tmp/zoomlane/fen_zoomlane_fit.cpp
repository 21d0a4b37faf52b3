// The inter-lens fit: gyroscope rotation between the two lenses' frame
// times, the nominal scale, and the image alignment rounds on the pool.
#include <string.h>

#include "fen_check.h"
#include "fen_raw_double.h"
#include "soft_gyro/fen_soft_gyro_util.h"
#include "zoomlane/fen_zoomlane.h"
#include "zoomlane/fen_zoomlane_internal.h"

namespace {

constexpr fen_Int32 kRotationSteps = 10;
constexpr fen_Int32 kTryLocks = 10;
constexpr fen_Int32 kRecord = 5;  // doubles per point record

bool isSet(fen_Int64 t) { return t != FEN_ZOOMLANE_UNSET_TIME; }

// Up to ten try-locks; *p_locked tells whether one took the lock.
fen_Result tryLockTen(fen_Lock *lock, fen_Int32 *p_locked) {
  fen_Result ret = FEN_OK;
  *p_locked = 0;
  for (fen_Int32 i = 0; i < kTryLocks && !*p_locked; i++) FEN_CHECK(ret, fen_Lock_tryLock( lock, p_locked ), L_EXIT);
L_EXIT:
  return ret;
}

// ---- point deque ----

fen_Result dequePush(fen_Zoomlane_PointDeque *q, const double *rec) {
  fen_Result ret = FEN_OK;
  if (q->tail - q->head == q->capacity) {
    fen_Int32 cap = q->min_capacity;
    while (cap <= q->capacity) cap *= 2;
    double *buf = nullptr;
    const fen_Int32 n = q->tail - q->head;
    FEN_CHECK_VALUE(ret, (buf = (double *)fen_malloc(q->p_env, (fen_Uint32)(cap * kRecord * sizeof(double)))) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
    for (fen_Int32 i = 0; i < n; i++)
      memcpy(buf + i * kRecord, q->buf + ((q->head + i) % q->capacity) * kRecord, kRecord * sizeof(double));
    ret |= fen_free(q->p_env, q->buf);
    q->buf = buf, q->capacity = cap, q->head = 0, q->tail = n;
  }
  memcpy(q->buf + (q->tail % q->capacity) * kRecord, rec, kRecord * sizeof(double));
  q->tail++;
  if (q->tail - q->head > FEN_ZOOMLANE_MAX_POINTS) q->head++;
  if (q->head >= q->capacity) q->head -= q->capacity, q->tail -= q->capacity;
L_EXIT:
  return ret;
}

// ---- task bodies ----

fen_Result blackLuma(fen_Image *img) { return fen_ImageUint8_clear(img, 0); }

// The shrunk image is written in full every round (black where the grid
// has no source), so that no round compares bytes of an earlier one or of
// the work buffer's past.
fen_Result shrinkAndRender(void *kernel_arg, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  const fen_Zoomlane_ShrinkTaskArg *a = (const fen_Zoomlane_ShrinkTaskArg *)kernel_arg;
  fen_Image *blurred = &a->scratch[1];
  FEN_CHECK(ret, fen_Image_initSubImageY( &a->scratch[0], a->src, 0, 0, a->src->width, a->src->height ), L_EXIT);
  FEN_CHECK(ret, fen_ImageProc2_averageShrink( a->image_proc, &a->scratch[1], &a->scratch[0] ), L_EXIT);
  if (a->sigma > 0.1f) {
    FEN_CHECK(ret, fen_ImageProc2_filterGaussianBlur7x7_uint8( a->image_proc, &a->scratch[2], &a->scratch[1], a->sigma ), L_EXIT);
    blurred = &a->scratch[2];
  }
  {
    const fen_zoomlane::Coverage c = fen_zoomlane::coverageOf(a->grid->grid, blurred->width, blurred->height);
    FEN_CHECK(ret, fen_zoomlane::renderCovered( a->renderer, a->dst, blurred, a->grid, c, blackLuma ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result alignLenses(void *kernel_arg, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  const fen_Zoomlane_AlignTaskArg *a = (const fen_Zoomlane_AlignTaskArg *)kernel_arg;
  fen_SoftGyro *sg = a->soft_gyro;
  fen_Mvec8Real m;
  fen_Int32 locked = 0;
  FEN_CHECK(ret, fen_SoftGyro_setBaseImage( sg, a->base ), L_EXIT);
  FEN_CHECK(ret, fen_SoftGyro_addImage( sg, a->cur ), L_EXIT);
  FEN_CHECK(ret, fen_SoftGyro_outputMvecReal( sg, &m ), L_EXIT);
  {
    const fen_SoftGyroFPList *list = &sg->fp_lists[0];
    for (fen_Int32 i = list->num - 1; i >= 0; i--) {
      if (!list->inlier[i]) continue;
      const double rec[kRecord] = {(double)list->x[i], (double)list->y[i], list->pos_x[i] * (1.0 / 32768),
                                   list->pos_y[i] * (1.0 / 32768), list->quality[i] / 255.0};
      FEN_CHECK(ret, dequePush( a->points, rec ), L_EXIT);
    }
  }
  FEN_CHECK(ret, fen_MILsm_clear( a->lsm ), L_EXIT);
  for (fen_Int32 i = a->points->head; i < a->points->tail; i++) {
    const double *r = a->points->buf + (i % a->points->capacity) * kRecord;
    FEN_CHECK(ret, fen_MILsm_addReal( a->lsm, 0, r[0], r[1], 1, r[2], r[3], r[4] ), L_EXIT);
  }
  FEN_CHECK(ret, fen_MILsm_setInitialMvecReal( a->lsm, &m, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_MILsm_solve( a->lsm ), L_EXIT);
  FEN_CHECK(ret, fen_MILsm_outputMvecReal( a->lsm, &m, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_SoftGyroUtil_similarTransform( &m, &m, &sg->rect, 0, sg->shrink_ratio ), L_EXIT);
  m.m[2] *= a->shrink;
  m.m[5] *= a->shrink;
  FEN_CHECK(ret, tryLockTen( a->lock, &locked ), L_EXIT);
  if (locked) {
    *a->result = m;
    FEN_CHECK(ret, fen_Lock_unlock( a->lock ), L_EXIT);
  }
L_EXIT:
  return ret;
}

const fen_PelKernel kShrinkTask = fen_PelKernelFor<&shrinkAndRender>();
const fen_PelKernel kAlignTask = fen_PelKernelFor<&alignLenses>();

// ---- gyroscope rotation ----

void lerpIdentity(fen_Mvec8Real *out, const fen_Mvec8Real *r, double w) {
  fen_Mvec8Real_setIdentity(out);
  for (int k = 0; k < 9; k++) out->m[k] = (1.0 - w) * out->m[k] + w * r->m[k];
}

const fen_Zoomlane_RotationEntry *windowEntry(const fen_Zoomlane_RotationRing *ring, fen_Int32 n, fen_Int32 i) {
  const fen_Int32 c = ring->capacity;
  return &ring->entries[((ring->index - n + i) % c + c) % c];
}

// Entry a of the window holding time t and the weight of the entry before.
void locate(const fen_Zoomlane_RotationRing *ring, fen_Int32 n, fen_Int64 t, fen_Int32 *p_a, float *p_w) {
  *p_w = 0.0f;
  if (t < windowEntry(ring, n, 0)->time) {
    *p_a = 0;
    return;
  }
  if (t > windowEntry(ring, n, n - 1)->time) {
    *p_a = n - 1;
    return;
  }
  fen_Int32 lo = 0, hi = n - 1;
  while (lo < hi) {
    const fen_Int32 mid = lo + (hi - lo) / 2;
    if (windowEntry(ring, n, mid)->time >= t) hi = mid;
    else lo = mid + 1;
  }
  *p_a = lo;
  // At the window's first entry t equals its time: the weight is 0.
  if (lo > 0) {
    const fen_Int64 ta = windowEntry(ring, n, lo)->time, tb = windowEntry(ring, n, lo - 1)->time;
    *p_w = (float)(ta - t) / ((float)(ta - tb) + 1e-10f);
  }
}

fen_Result gyroRotation(fen_Zoomlane *self, fen_Int32 p) {
  fen_Result ret = FEN_OK;
  fen_Zoomlane_RotationRing *ring = &self->rotation_history[p];
  fen_MSMotionDetector *det = &self->slots[p].detector;
  const fen_Int64 t0 = self->slots[p].frame_time, t1 = self->slots[p + 1].frame_time;
  const fen_Int64 E = t0 < t1 ? t0 : t1, M = t0 < t1 ? t1 : t0;
  const fen_Int64 t_last = windowEntry(ring, 1, 0)->time;
  fen_Mvec8Real r, c, ci;
  if (t_last >= M) return FEN_OK;
  for (fen_Int32 k = 1; k <= kRotationSteps; k++) {
    const fen_Int64 tk = t_last + (fen_Int64)((__int128)k * ((__int128)M - t_last) / kRotationSteps);
    fen_Zoomlane_RotationEntry *e = &ring->entries[ring->index];
    FEN_CHECK(ret, fen_MSMotionDetector_process( det, NULL, tk ), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_getRotation( det, &e->rotation ), L_EXIT);
    e->time = tk;
    ring->index = (ring->index + 1) % ring->capacity;
    if (ring->count < 0x7FFFFFFF) ring->count++;
  }
  {
    const fen_Int32 n = ring->count < ring->capacity ? ring->count : ring->capacity;
    fen_Int32 a = 0, b = 0;
    float e = 0.0f, d = 0.0f;
    locate(ring, n, E, &a, &e);
    locate(ring, n, M, &b, &d);
    if (a == b) {
      lerpIdentity(&r, &windowEntry(ring, n, a)->rotation, (double)e - (double)d);
    } else {
      fen_Mvec8Real pm;
      lerpIdentity(&r, &windowEntry(ring, n, a)->rotation, e);
      for (fen_Int32 i = a + 1; i < b; i++) FEN_CHECK(ret, fen_Mvec8Real_mult( &r, &r, &windowEntry(ring, n, i)->rotation ), L_EXIT);
      lerpIdentity(&pm, &windowEntry(ring, n, b)->rotation, 1.0 - d);
      FEN_CHECK(ret, fen_Mvec8Real_mult( &r, &r, &pm ), L_EXIT);
    }
    if (t1 >= t0) FEN_CHECK(ret, fen_Mvec8Real_inv( &r, &r ), L_EXIT);
    fen_Mvec8Real_setIdentity(&c);
    c.m[2] = -self->width / 2.0, c.m[5] = -self->height / 2.0;
    fen_Mvec8Real_setIdentity(&ci);
    ci.m[2] = self->width / 2.0, ci.m[5] = self->height / 2.0;
    FEN_CHECK(ret, fen_Mvec8Real_mult( &r, &ci, &r ), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult( &self->pairs[p].gyro_mvec, &r, &c ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result frameRotations(fen_Zoomlane *self) {
  fen_Result ret = FEN_OK;
  const fen_Int32 last = self->lens_num - 1;
  for (fen_Int32 i = 0; i < self->lens_num; i++) {
    const fen_Zoomlane_Slot *s = &self->slots[i];
    FEN_CHECK_COND(ret, isSet(s->rs_skew) && isSet(s->exposure_time) && isSet(s->frame_time) && isSet(s->relative_offset), FEN_ERROR_STATE, L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_setRollingShutterSkew( &self->slots[i].detector, s->rs_skew ), L_EXIT);
    FEN_CHECK(ret, fen_MSMotionDetector_setExposureTime( &self->slots[i].detector, s->exposure_time ), L_EXIT);
  }
  // A pair whose rotation cannot be integrated keeps its previous one.
  for (fen_Int32 p = 0; p + 1 < self->lens_num; p++) (void)gyroRotation(self, p);
  FEN_CHECK(ret, fen_MSMotionDetector_process( &self->slots[last].detector, NULL, self->slots[last].frame_time ), L_EXIT);
  self->rotation_ready = 1;
L_EXIT:
  return ret;
}

fen_Result nominalScale(fen_Zoomlane *self, fen_Int32 p) {
  fen_Result ret = FEN_OK;
  double lp = 0.0, ln = 0.0;
  fen_Zoomlane_Lens *wide = &self->slots[p].lens, *narrow = &self->slots[p + 1].lens;
  FEN_CHECK(ret, fen_zoomlane::segmentLength( wide, &lp ), L_EXIT);
  FEN_CHECK(ret, fen_zoomlane::segmentLength( narrow, &ln ), L_EXIT);
  FEN_CHECK_COND(ret, lp > 0.0 && narrow->focal_length > 0.0, FEN_ERROR_STATE, L_EXIT);
  fen_zoomlane::zoomAbout(&self->pairs[p].scale_mvec, wide->focal_length / narrow->focal_length * (ln / lp),
                          self->width, self->height);
  fen_Mvec8Real_setIdentity(&self->pairs[p].unit_mvec);
L_EXIT:
  return ret;
}

// Grid of a slot for the round: the prediction, without the slot's rolling
// shutter, scaled to the shrunk image.
fen_Result roundGrid(fen_Zoomlane *self, fen_Int32 lens, const fen_Mvec8Real *w) {
  fen_Result ret = FEN_OK;
  fen_Zoomlane_Slot *s = &self->slots[lens];
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real( &s->params, w ), L_EXIT);
  if (s->rs_remove) FEN_CHECK(ret, fen_MSMotionDetector_removeRollingShutterDistortion( &s->detector, &s->params, 0 ), L_EXIT);
  FEN_CHECK(ret, fen_Zoomlane_scaleGrid( &s->shrunk_params, &s->params, 1.0 ), L_EXIT);
L_EXIT:
  return ret;
}

// Waits for the round just queued. A round that failed on its own (nothing
// to track, a fit that found no motion) leaves the previous alignment, as a
// failed background round does: pickUp reads its status. Only a wait that
// leaves a task unfinished fails the frame.
fen_Result waitForRound(fen_Zoomlane *self) {
  fen_Result ret = FEN_OK;
  const fen_Result waited = fen_Pel_waitForEvents(self->pel, 3, self->events);
  for (fen_PelEvent e : self->events) {
    fen_Result status = FEN_STATUS_UNFINISHED;
    FEN_CHECK(ret, fen_Pel_getEventInfo( self->pel, e, FEN_PEL_EVENT_COMMAND_EXECUTION_STATUS, &status ), L_EXIT);
    FEN_CHECK_COND(ret, status != FEN_STATUS_UNFINISHED, waited != FEN_OK ? waited : FEN_ERROR_STATE, L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result queueRound(fen_Zoomlane *self, const fen_Image *wide, const fen_Image *narrow, fen_Int32 p) {
  fen_Result ret = FEN_OK;
  fen_Zoomlane_Pair *pair = &self->pairs[p];
  fen_Zoomlane_Aligner *al = &self->aligners[p];
  fen_Mvec8Real w0, id;
  fen_Mvec8Real_setIdentity(&id);
  FEN_CHECK(ret, fen_Mvec8Real_mult( &w0, &pair->gyro_mvec, &pair->unit_mvec ), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_mult( &w0, &w0, &pair->scale_mvec ), L_EXIT);
  FEN_CHECK(ret, roundGrid( self, p, &w0 ), L_EXIT);
  FEN_CHECK(ret, roundGrid( self, p + 1, &id ), L_EXIT);
  FEN_CHECK(ret, fen_Image_copy( &self->slots[p].image, wide ), L_EXIT);
  FEN_CHECK(ret, fen_Image_copy( &self->slots[p + 1].image, narrow ), L_EXIT);
  for (int k = 0; k < 2; k++) {
    fen_Zoomlane_Slot *s = &self->slots[p + k];
    self->shrink_args[k] = {&s->image, &s->shrunk_image, self->scratch, &self->image_proc, &self->task_renderer,
                            &s->shrunk_params, s->pre_blur_sigma};
  }
  self->align_arg = {&al->soft_gyro, &self->result_lock, &al->result, &self->slots[p + 1].shrunk_image,
                     &self->slots[p].shrunk_image, (float)self->shrink, &al->points, &al->lsm};
  {
    const fen_PelKernel *kernels[3] = {&kShrinkTask, &kShrinkTask, &kAlignTask};
    void *args[3] = {&self->shrink_args[0], &self->shrink_args[1], &self->align_arg};
    for (int k = 0; k < 3; k++) {
      FEN_CHECK(ret, fen_Pel_releaseEvent( self->pel, self->events[k] ), L_EXIT);
      self->events[k] = 0;
      // Each task waits for the one before: they share the scratch images.
      FEN_CHECK(ret, fen_Pel_enqueueTask( self->pel, kernels[k], args[k], k > 0 ? 1 : 0, k > 0 ? &self->events[k - 1] : NULL, &self->events[k] ), L_EXIT);
    }
  }
  self->tasks_in_flight = 1;
  self->round_pair = p;
  al->countdown = al->interval - 1;
  if (al->scheduling == 0 || (al->scheduling == 2 && self->frame_count == 0))
    FEN_CHECK(ret, waitForRound( self ), L_EXIT);
L_EXIT:
  return ret;
}

// The result goes to the pair whose round it was, which may differ from the
// current pair after a switch.
fen_Result pickUp(fen_Zoomlane *self) {
  fen_Result ret = FEN_OK;
  const fen_Int32 p = self->round_pair;
  fen_Int32 fresh = 0, locked = 0;
  if (self->tasks_in_flight) {
    fen_Result status = 0x10000;
    FEN_CHECK(ret, fen_Pel_getEventInfo( self->pel, self->events[2], FEN_PEL_EVENT_COMMAND_EXECUTION_STATUS, &status ), L_EXIT);
    if (status == FEN_OK) self->tasks_in_flight = 0, fresh = 1;
  }
  FEN_CHECK(ret, tryLockTen( &self->result_lock, &locked ), L_EXIT);
  if (locked) {
    const fen_Result r = fresh ? fen_Zoomlane_MvecUpdater_update(self->pairs[p].updater, &self->pairs[p].align_mvec, &self->aligners[p].result) : FEN_OK;
    FEN_CHECK(ret, fen_Lock_unlock( &self->result_lock ), L_EXIT);
    FEN_CHECK(ret, r, L_EXIT);
  }
  self->failure_code = FEN_ZOOMLANE_STAGE_FIT;
L_EXIT:
  return ret;
}

}  // namespace

namespace fen_zoomlane {

fen_Result segmentLength(fen_Zoomlane_Lens *lens, double *p_len) {
  fen_Result ret = FEN_OK;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  FEN_CHECK(ret, fen_Zoomlane_Lens_correctSrcPoint( lens, &x0, &y0, lens->seg_x0, lens->seg_y0 ), L_EXIT);
  FEN_CHECK(ret, fen_Zoomlane_Lens_correctSrcPoint( lens, &x1, &y1, lens->seg_x1, lens->seg_y1 ), L_EXIT);
  *p_len = fen_RawDouble_hypot(x1 - x0, y1 - y0);
L_EXIT:
  return ret;
}

fen_Result waitForTasks(fen_Zoomlane *self) {
  // Every task that was queued, also of a round whose queueing stopped.
  fen_PelEvent queued[3];
  fen_Int32 n = 0;
  for (fen_PelEvent e : self->events)
    if (e != 0) queued[n++] = e;
  return n > 0 ? fen_Pel_waitForEvents(self->pel, n, queued) : FEN_OK;
}

fen_Result checkFirstSample(fen_Zoomlane *self) {
  fen_Result ret = FEN_OK;
  if (self->sensor_ready) return FEN_OK;
  self->failure_code = FEN_ZOOMLANE_STAGE_SENSORS;
  for (fen_Int32 i = 0; i < self->lens_num; i++) {
    fen_Zoomlane_Slot *s = &self->slots[i];
    FEN_CHECK_COND(ret, isSet(s->gyro_timestamp_offset) && isSet(s->frame_timestamp_offset) && isSet(s->timestamp_at_end), FEN_ERROR_STATE, L_EXIT);
  }
  for (fen_Int32 i = 0; i < self->lens_num; i++) {
    fen_Zoomlane_Slot *s = &self->slots[i];
    s->relative_offset = fen_wrap::sub(self->slots[0].gyro_timestamp_offset, s->gyro_timestamp_offset);
    FEN_CHECK(ret, fen_MSMotionDetector_setGyroscopeTimestampOffset( &s->detector, self->slots[0].gyro_timestamp_offset ), L_EXIT);
  }
  self->sensor_ready = 1;
  self->failure_code = 0;
L_EXIT:
  return ret;
}

void zoomAbout(fen_Mvec8Real *m, double s, fen_Int32 width, fen_Int32 height) {
  fen_Mvec8Real_setIdentity(m);
  m->m[0] = s, m->m[2] = (1.0 - s) * width / 2.0;
  m->m[4] = s, m->m[5] = (1.0 - s) * height / 2.0;
}

bool isFrameImage(const fen_Zoomlane *self, const fen_Image *img) {
  return img != nullptr && img->width == self->width && img->height == self->height && img->format == self->format &&
         img->p_dat != nullptr;
}

}  // namespace fen_zoomlane

extern "C" {

fen_Result fen_Zoomlane_scaleGrid(fen_Renderer2_Params *dst, const fen_Renderer2_Params *src, double f) {
  FEN_REQUIRE(dst != nullptr && src != nullptr, FEN_ERROR_PARAM);
  const fen_Int32 dw = dst->rect_dst.right - dst->rect_dst.left, sw = src->rect_dst.right - src->rect_dst.left;
  FEN_REQUIRE(dw > 0 && sw >= dw, FEN_ERROR_PARAM);
  const fen_Renderer2_Grid &s = src->grid;
  fen_Renderer2_Grid &d = dst->grid;
  const fen_Int32 b = sw / dw;
  const double x = f / b;
  if (s.num_x == d.num_x && s.num_y == d.num_y) {
    for (fen_Int64 k = 0; k < (fen_Int64)s.num_x * s.num_y; k++) d.p_src_x[k] = x * s.p_src_x[k], d.p_src_y[k] = x * s.p_src_y[k];
    return FEN_OK;
  }
  for (fen_Int32 r = 0; r < d.num_y; r++) {
    for (fen_Int32 c = 0; c < d.num_x; c++) {
      const fen_Int64 cs = (fen_Int64)c * b < s.num_x - 1 ? (fen_Int64)c * b : s.num_x - 1;
      const fen_Int64 rs = (fen_Int64)r * b < s.num_y - 1 ? (fen_Int64)r * b : s.num_y - 1;
      d.p_src_x[r * d.num_x + c] = x * s.p_src_x[rs * s.num_x + cs];
      d.p_src_y[r * d.num_x + c] = x * s.p_src_y[rs * s.num_x + cs];
    }
  }
  return FEN_OK;
}

fen_Result fen_Zoomlane_fit(fen_Zoomlane *self, const fen_Image *wide, const fen_Image *narrow, fen_Int32 pair,
                            double v) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && pair >= 0 && pair + 1 < self->lens_num, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->initialized, FEN_ERROR_STATE);
  {
    const bool last = pair == self->lens_num - 2;
    fen_Zoomlane_Aligner *al = &self->aligners[pair];
    self->failure_code = FEN_ZOOMLANE_STAGE_FIT;
    self->use_both = !last || v < self->tele_alone_threshold ? 1 : 0;
    self->failure_code = FEN_ZOOMLANE_STAGE_IMAGE_CHECKS;
    if (self->use_both || !last) FEN_CHECK_COND(ret, fen_zoomlane::isFrameImage(self, wide), FEN_ERROR_PARAM, L_EXIT);
    FEN_CHECK_COND(ret, fen_zoomlane::isFrameImage(self, narrow), FEN_ERROR_PARAM, L_EXIT);
    self->failure_code = FEN_ZOOMLANE_STAGE_SENSORS;
    if (!self->rotation_ready) FEN_CHECK(ret, frameRotations( self ), L_EXIT);
    self->failure_code = FEN_ZOOMLANE_STAGE_SCALE;
    FEN_CHECK(ret, nominalScale( self, pair ), L_EXIT);
    self->failure_code = FEN_ZOOMLANE_STAGE_SCHEDULING;
    if (al->countdown > -0x40000000) al->countdown--;
    if (al->countdown < 0 && self->use_both && !self->tasks_in_flight)
      FEN_CHECK(ret, queueRound( self, wide, narrow, pair ), L_EXIT);
    FEN_CHECK(ret, pickUp( self ), L_EXIT);
  }
L_EXIT:
  return ret;
}

}  // extern "C"
