// The motion-vector updaters of the zoom preview and their operation tables.
#include "zoomlane/fen_zoomlane_mvec_updater.h"

#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "fen_raw_double.h"

namespace {

constexpr fen_Int32 kMaxWindow = 1024;


void setIdentity(fen_Mvec8Real *m) { fen_Mvec8Real_setIdentity(m); }

// a x in + (1 - a) x state over the nine elements; angle fields 0.
void blend(fen_Mvec8Real *state, const fen_Mvec8Real *in, double a) {
  for (int k = 0; k < 9; k++) state->m[k] = a * in->m[k] + (1.0 - a) * state->m[k];
  state->angle[0] = state->angle[1] = state->angle[2] = 0.0;
}

fen_Result unsupported() { return FEN_ERROR_PARAM; }
fen_Result noSetMvec(void *, const fen_Mvec8Real *) { return unsupported(); }
fen_Result noSetAlpha(void *, double) { return unsupported(); }
fen_Result noSetWindowSize(void *, fen_Int32) { return unsupported(); }
fen_Result noSetRect(void *, fen_Int32, fen_Int32, fen_Int32, fen_Int32) { return unsupported(); }
fen_Result nothing(void *) { return FEN_OK; }

// Type 0: a stored matrix.
fen_Result fixedConstruct(void *s, fen_Env *) { return fen_Mvec8Real_setIdentity((fen_Mvec8Real *)s); }
fen_Result fixedDestruct(void *s) {
  memset(s, 0, sizeof(fen_Mvec8Real));
  return FEN_OK;
}
fen_Result fixedUpdate(void *s, fen_Mvec8Real *out, const fen_Mvec8Real *) {
  *out = *(const fen_Mvec8Real *)s;
  return FEN_OK;
}
fen_Result fixedSetMvec(void *s, const fen_Mvec8Real *m) {
  FEN_REQUIRE(m != nullptr, FEN_ERROR_PARAM);
  *(fen_Mvec8Real *)s = *m;
  return FEN_OK;
}

// Type 1: the input.
fen_Result passConstruct(void *s, fen_Env *) {
  memset(s, 0, 8);
  return FEN_OK;
}
fen_Result passDestruct(void *s) { return passConstruct(s, nullptr); }
fen_Result passUpdate(void *, fen_Mvec8Real *out, const fen_Mvec8Real *in) {
  *out = *in;
  return FEN_OK;
}

// Type 5's slots.
fen_Result nearestConstruct(void *s, fen_Env *env) {
  fen_NearestMvecUpdater *self = (fen_NearestMvecUpdater *)s;
  fen_Result ret = fen_construct_WindowSmaMvecUpdater(&self->w, env);
  self->left = 0, self->top = 0, self->right = 640, self->bottom = 480;
  ret |= fen_Mvec8Real_setIdentity(&self->last);
  return ret;
}

// Mean corner distance of the rectangle under last x c^-1.
fen_Result nearestScore(const fen_NearestMvecUpdater *self, const fen_Mvec8Real *c, double *p_score) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real d;
  const double corners[4][2] = {{(double)self->left, (double)self->top},
                                {(double)self->right, (double)self->top},
                                {(double)self->left, (double)self->bottom},
                                {(double)self->right, (double)self->bottom}};
  double sum = 0.0;
  FEN_CHECK(ret, fen_Mvec8Real_inv( &d, c ), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_mult( &d, &self->last, &d ), L_EXIT);
  for (const auto &p : corners) {
    double x = 0.0, y = 0.0;
    FEN_CHECK(ret, fen_Mvec8Real_trans2DReal( &d, &x, &y, p[0], p[1] ), L_EXIT);
    sum += fen_RawDouble_hypot(x - p[0], y - p[1]);
  }
  *p_score = sum / 4.0;
L_EXIT:
  return ret;
}

fen_Int32 storedCount(const fen_WindowSmaMvecUpdater *w) {
  fen_Int32 n = w->window < w->count ? w->window : w->count;
  return n < w->capacity ? n : w->capacity;
}

// The matrix stored k inputs before the newest (k = 0: the newest); the
// newest sits just before the write index.
const fen_Mvec8Real *storedAt(const fen_WindowSmaMvecUpdater *w, fen_Int32 k) {
  return &w->ring[((w->write_index - 1 - k) % w->capacity + w->capacity) % w->capacity];
}

void store(fen_WindowSmaMvecUpdater *w, const fen_Mvec8Real *in) {
  w->ring[w->write_index] = *in;
  if (w->count < 0x7FFFFFFF) w->count++;
  w->write_index = (w->write_index + 1) % w->capacity;
}

fen_Result nearestUpdate(void *s, fen_Mvec8Real *out, const fen_Mvec8Real *in) {
  fen_Result ret = FEN_OK;
  fen_NearestMvecUpdater *self = (fen_NearestMvecUpdater *)s;
  fen_WindowSmaMvecUpdater *w = &self->w;
  FEN_REQUIRE(w->ring != nullptr && w->capacity > 0, FEN_ERROR_STATE);
  {
    const fen_Mvec8Real *best = nullptr;
    double best_score = 9.218868437227405e18;
    const fen_Int32 n = storedCount(w);
    for (fen_Int32 k = 0; k < n; k++) {
      double score = 0.0;
      FEN_CHECK(ret, nearestScore( self, storedAt(w, k), &score ), L_EXIT);
      if (score < best_score) best_score = score, best = storedAt(w, k);
    }
    const fen_Mvec8Real result = best != nullptr ? *best : *in;
    self->last = result;
    store(w, in);
    *out = result;
  }
L_EXIT:
  return ret;
}

fen_Result nearestSetRect(void *s, fen_Int32 left, fen_Int32 top, fen_Int32 right, fen_Int32 bottom) {
  fen_NearestMvecUpdater *self = (fen_NearestMvecUpdater *)s;
  self->left = left, self->top = top, self->right = right, self->bottom = bottom;
  return FEN_OK;
}

fen_Result nearestSetWindowSize(void *s, fen_Int32 window) {
  return fen_WindowSmaMvecUpdater_setWindowSize(&((fen_NearestMvecUpdater *)s)->w, window);
}
fen_Result nearestInit(void *s) { return fen_WindowSmaMvecUpdater_init(&((fen_NearestMvecUpdater *)s)->w); }
fen_Result nearestDestruct(void *s) {
  return fen_destruct_WindowSmaMvecUpdater(&((fen_NearestMvecUpdater *)s)->w);
}

struct TypeEntry {
  fen_Int32 state_size;
  fen_Int32 ring_room;  // nonzero: the window types' extra arena need
  fen_Zoomlane_MvecUpdaterOps ops;
};

const TypeEntry kTypes[FEN_ZOOMLANE_MVEC_UPDATER_TYPE_NUM] = {
    {(fen_Int32)sizeof(fen_Mvec8Real), 0,
     {fixedConstruct, fixedDestruct, nothing, fixedUpdate, fixedSetMvec, noSetAlpha, noSetWindowSize, noSetRect}},
    {8, 0, {passConstruct, passDestruct, nothing, passUpdate, noSetMvec, noSetAlpha, noSetWindowSize, noSetRect}},
    {(fen_Int32)sizeof(fen_SmaMvecUpdater), 0,
     {fen_construct_SmaMvecUpdater, fen_destruct_SmaMvecUpdater, fen_SmaMvecUpdater_init, fen_SmaMvecUpdater_update,
      noSetMvec, noSetAlpha, noSetWindowSize, noSetRect}},
    {(fen_Int32)sizeof(fen_EmaMvecUpdater), 0,
     {fen_construct_EmaMvecUpdater, fen_destruct_EmaMvecUpdater, fen_EmaMvecUpdater_init, fen_EmaMvecUpdater_update,
      noSetMvec, fen_EmaMvecUpdater_setAlpha, noSetWindowSize, noSetRect}},
    {(fen_Int32)sizeof(fen_WindowSmaMvecUpdater), 1,
     {fen_construct_WindowSmaMvecUpdater, fen_destruct_WindowSmaMvecUpdater, fen_WindowSmaMvecUpdater_init,
      fen_WindowSmaMvecUpdater_update, noSetMvec, noSetAlpha, fen_WindowSmaMvecUpdater_setWindowSize, noSetRect}},
    {(fen_Int32)sizeof(fen_NearestMvecUpdater), 1,
     {nearestConstruct, nearestDestruct, nearestInit, nearestUpdate, noSetMvec, noSetAlpha, nearestSetWindowSize,
      nearestSetRect}},
};

fen_Result releaseState(fen_Zoomlane_MvecUpdater *self) {
  fen_Result ret = FEN_OK;
  if (self->impl == nullptr) return FEN_OK;
  if (self->ops.destruct != nullptr) ret |= self->ops.destruct(self->impl);
  ret |= fen_free(self->p_env, self->impl);
  self->impl = nullptr;
  return ret;
}

}  // namespace

extern "C" {

fen_Int32 fen_Zoomlane_MvecUpdater_getBufferSize(fen_Int32 type) {
  if (type == FEN_ZOOMLANE_MVEC_UPDATER_TYPE_NUM) {
    fen_Int32 most = 0;
    for (fen_Int32 t = 0; t < FEN_ZOOMLANE_MVEC_UPDATER_TYPE_NUM; t++) {
      const fen_Int32 s = fen_Zoomlane_MvecUpdater_getBufferSize(t);
      most = s > most ? s : most;
    }
    return most;
  }
  if (type < 0 || type > FEN_ZOOMLANE_MVEC_UPDATER_TYPE_NUM) return 0;
  const TypeEntry &e = kTypes[type];
  return e.state_size + (e.ring_room ? 32 * (fen_Int32)sizeof(fen_Mvec8Real) + 16384 : 0);
}

fen_Result fen_construct_Zoomlane_MvecUpdater(fen_Zoomlane_MvecUpdater *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr && env != nullptr, FEN_ERROR_PARAM);
  memset(self, 0, sizeof(*self));
  self->p_env = env;
  return FEN_OK;
}

fen_Result fen_Zoomlane_MvecUpdater_init(fen_Zoomlane_MvecUpdater *self, fen_Int32 type) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (type >= 0 && type < FEN_ZOOMLANE_MVEC_UPDATER_TYPE_NUM) {
    FEN_CHECK(ret, releaseState( self ), L_EXIT);
    FEN_CHECK_VALUE(ret, (self->impl = fen_malloc(self->p_env, (fen_Uint32)kTypes[type].state_size)) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
    memset(self->impl, 0, (size_t)kTypes[type].state_size);
    self->ops = kTypes[type].ops;
  }
  FEN_CHECK_COND(ret, self->impl != nullptr && self->ops.construct != nullptr, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK(ret, self->ops.construct( self->impl, self->p_env ), L_EXIT);
  FEN_CHECK(ret, self->ops.init( self->impl ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Zoomlane_MvecUpdater_update(fen_Zoomlane_MvecUpdater *self, fen_Mvec8Real *p_out,
                                           const fen_Mvec8Real *p_in) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr && p_in != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->impl != nullptr && self->ops.update != nullptr, FEN_ERROR_PARAM);
  return self->ops.update(self->impl, p_out, p_in);
}

fen_Result fen_Zoomlane_MvecUpdater_recycle(fen_Zoomlane_MvecUpdater *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return releaseState(self);
}

fen_Result fen_destruct_Zoomlane_MvecUpdater(fen_Zoomlane_MvecUpdater *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  const fen_Result ret = releaseState(self);
  memset(self, 0, sizeof(*self));
  return ret;
}

fen_Result fen_construct_SmaMvecUpdater(void *state, fen_Env *) {
  FEN_REQUIRE(state != nullptr, FEN_ERROR_PARAM);
  fen_SmaMvecUpdater *self = (fen_SmaMvecUpdater *)state;
  setIdentity(&self->state);
  self->count = 0;
  return FEN_OK;
}
fen_Result fen_destruct_SmaMvecUpdater(void *state) {
  FEN_REQUIRE(state != nullptr, FEN_ERROR_PARAM);
  memset(state, 0, sizeof(fen_SmaMvecUpdater));
  return FEN_OK;
}
fen_Result fen_SmaMvecUpdater_init(void *state) { return state != nullptr ? FEN_OK : FEN_ERROR_PARAM; }
fen_Result fen_SmaMvecUpdater_update(void *state, fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in) {
  FEN_REQUIRE(state != nullptr && p_out != nullptr && p_in != nullptr, FEN_ERROR_PARAM);
  fen_SmaMvecUpdater *self = (fen_SmaMvecUpdater *)state;
  if (self->count < 0x7FFFFFFF) self->count++;
  blend(&self->state, p_in, 1.0 / self->count);
  *p_out = self->state;
  return FEN_OK;
}

fen_Result fen_construct_EmaMvecUpdater(void *state, fen_Env *) {
  FEN_REQUIRE(state != nullptr, FEN_ERROR_PARAM);
  fen_EmaMvecUpdater *self = (fen_EmaMvecUpdater *)state;
  setIdentity(&self->state);
  self->alpha = 0.8;
  return FEN_OK;
}
fen_Result fen_destruct_EmaMvecUpdater(void *state) {
  FEN_REQUIRE(state != nullptr, FEN_ERROR_PARAM);
  memset(state, 0, sizeof(fen_EmaMvecUpdater));
  return FEN_OK;
}
fen_Result fen_EmaMvecUpdater_init(void *state) { return state != nullptr ? FEN_OK : FEN_ERROR_PARAM; }
fen_Result fen_EmaMvecUpdater_update(void *state, fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in) {
  FEN_REQUIRE(state != nullptr && p_out != nullptr && p_in != nullptr, FEN_ERROR_PARAM);
  fen_EmaMvecUpdater *self = (fen_EmaMvecUpdater *)state;
  blend(&self->state, p_in, self->alpha);
  *p_out = self->state;
  return FEN_OK;
}
fen_Result fen_EmaMvecUpdater_setAlpha(void *state, double alpha) {
  FEN_REQUIRE(state != nullptr && isfinite(alpha), FEN_ERROR_PARAM);
  ((fen_EmaMvecUpdater *)state)->alpha = alpha;
  return FEN_OK;
}

fen_Result fen_construct_WindowSmaMvecUpdater(void *state, fen_Env *env) {
  FEN_REQUIRE(state != nullptr, FEN_ERROR_PARAM);
  fen_WindowSmaMvecUpdater *self = (fen_WindowSmaMvecUpdater *)state;
  memset(self, 0, sizeof(*self));
  self->p_env = env;
  self->window = 5;
  return FEN_OK;
}
fen_Result fen_destruct_WindowSmaMvecUpdater(void *state) {
  FEN_REQUIRE(state != nullptr, FEN_ERROR_PARAM);
  fen_WindowSmaMvecUpdater *self = (fen_WindowSmaMvecUpdater *)state;
  const fen_Result ret = fen_free(self->p_env, self->ring);
  memset(self, 0, sizeof(*self));
  return ret;
}
fen_Result fen_WindowSmaMvecUpdater_init(void *state) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(state != nullptr, FEN_ERROR_PARAM);
  fen_WindowSmaMvecUpdater *self = (fen_WindowSmaMvecUpdater *)state;
  const fen_Uint32 bytes = (fen_Uint32)self->window * (fen_Uint32)sizeof(fen_Mvec8Real);
  FEN_CHECK(ret, fen_free( self->p_env, self->ring ), L_EXIT);
  self->ring = nullptr, self->capacity = 0, self->write_index = 0;
  FEN_CHECK_VALUE(ret, (self->ring = (fen_Mvec8Real *)fen_malloc(self->p_env, bytes)) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
  memset(self->ring, 0, bytes);
  self->capacity = self->window;
L_EXIT:
  return ret;
}
fen_Result fen_WindowSmaMvecUpdater_update(void *state, fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in) {
  FEN_REQUIRE(state != nullptr && p_out != nullptr && p_in != nullptr, FEN_ERROR_PARAM);
  fen_WindowSmaMvecUpdater *self = (fen_WindowSmaMvecUpdater *)state;
  FEN_REQUIRE(self->ring != nullptr && self->capacity > 0, FEN_ERROR_STATE);
  store(self, p_in);
  {
    fen_Mvec8Real mean;
    setIdentity(&mean);
    const fen_Int32 n = storedCount(self);
    for (fen_Int32 k = 0; k < n; k++) blend(&mean, storedAt(self, k), 1.0 / (k + 1));
    mean.angle[0] = mean.angle[1] = mean.angle[2] = 0.0;
    *p_out = mean;
  }
  return FEN_OK;
}
fen_Result fen_WindowSmaMvecUpdater_setWindowSize(void *state, fen_Int32 window) {
  FEN_REQUIRE(state != nullptr && window >= 1 && window <= kMaxWindow, FEN_ERROR_PARAM);
  ((fen_WindowSmaMvecUpdater *)state)->window = window;
  return FEN_OK;
}

}  // extern "C"
