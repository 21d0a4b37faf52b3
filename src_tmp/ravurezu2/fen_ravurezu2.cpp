// The Ravurezu2 facade: the configured algorithm engine, its settings and
// the switch of algorithm that keeps the path.
#include "ravurezu2/fen_ravurezu2.h"

#include "ravurezu2/fen_ravurezu2_internal.h"

using namespace fen_ravurezu2;

namespace {

// An engine operation called through the union: Slot<F>::call passes the
// union as the engine type F takes.
template <auto F>
struct Slot;
template <typename Engine, typename... Args, fen_Result (*F)(Engine *, Args...)>
struct Slot<F> {
  static fen_Result call(fen_Ravurezu2_Engine *engine, Args... args) {
    return F(reinterpret_cast<Engine *>(engine), args...);
  }
};

struct Functions {
  decltype(fen_Ravurezu2::construct) construct;
  decltype(fen_Ravurezu2::destruct) destruct;
  decltype(fen_Ravurezu2::setFrameRate) setFrameRate;
  decltype(fen_Ravurezu2::setNoMovementLevel) setNoMovementLevel;
  decltype(fen_Ravurezu2::setFixLevel) setFixLevel;
  decltype(fen_Ravurezu2::init) init;
  decltype(fen_Ravurezu2::deshake) deshake;
};

// By algorithm type; a slot the type does not provide is NULL.
const Functions kFunctions[FEN_RAVUREZU2_NUM_ALG_TYPES] = {
    {Slot<fen_construct_Ravurezu2_TrialError>::call, Slot<fen_destruct_Ravurezu2_TrialError>::call,
     Slot<fen_Ravurezu2_TrialError_setFrameRate>::call, Slot<fen_Ravurezu2_TrialError_setNoMovementLevel>::call,
     Slot<fen_Ravurezu2_TrialError_setFixLevel>::call, Slot<fen_Ravurezu2_TrialError_init>::call,
     Slot<fen_Ravurezu2_TrialError_deshake>::call},
    {Slot<fen_construct_Ravurezu2_MidRange>::call, Slot<fen_destruct_Ravurezu2_MidRange>::call,
     Slot<fen_Ravurezu2_MidRange_setFrameRate>::call, Slot<fen_Ravurezu2_MidRange_setNoMovementLevel>::call,
     Slot<fen_Ravurezu2_MidRange_setFixLevel>::call, Slot<fen_Ravurezu2_MidRange_init>::call,
     Slot<fen_Ravurezu2_MidRange_deshake>::call},
    {Slot<fen_construct_Ravurezu2_UltraZoom>::call, Slot<fen_destruct_Ravurezu2_UltraZoom>::call,
     Slot<fen_Ravurezu2_UltraZoom_setFrameRate>::call, nullptr, Slot<fen_Ravurezu2_UltraZoom_setFixLevel>::call,
     Slot<fen_Ravurezu2_UltraZoom_init>::call, Slot<fen_Ravurezu2_UltraZoom_deshake>::call},
    {Slot<fen_construct_Ravurezu2_Expr>::call, Slot<fen_destruct_Ravurezu2_Expr>::call,
     Slot<fen_Ravurezu2_Expr_setFrameRate>::call, nullptr, Slot<fen_Ravurezu2_Expr_setFixLevel>::call,
     Slot<fen_Ravurezu2_Expr_init>::call, Slot<fen_Ravurezu2_Expr_deshake>::call},
    {Slot<fen_construct_Ravurezu2_PositionChecker>::call, Slot<fen_destruct_Ravurezu2_PositionChecker>::call, nullptr,
     nullptr, nullptr, Slot<fen_Ravurezu2_PositionChecker_init>::call,
     Slot<fen_Ravurezu2_PositionChecker_deshake>::call},
    {Slot<fen_construct_Ravurezu2_Tripod>::call, Slot<fen_destruct_Ravurezu2_Tripod>::call, nullptr, nullptr, nullptr,
     Slot<fen_Ravurezu2_Tripod_init>::call, Slot<fen_Ravurezu2_Tripod_deshake>::call},
};

fen_Int32 (*const kBufferSize[FEN_RAVUREZU2_NUM_ALG_TYPES])(fen_Int32) = {
    fen_Ravurezu2_TrialError_getBufferSize, fen_Ravurezu2_MidRange_getBufferSize,
    fen_Ravurezu2_UltraZoom_getBufferSize,  fen_Ravurezu2_Expr_getBufferSize,
    fen_Ravurezu2_PositionChecker_getBufferSize, fen_Ravurezu2_Tripod_getBufferSize,
};

bool isAlgTypeValid(fen_Int32 alg_type) { return alg_type >= 0 && alg_type < FEN_RAVUREZU2_NUM_ALG_TYPES; }

Functions recordOf(const fen_Ravurezu2 *self) {
  return Functions{self->construct, self->destruct, self->setFrameRate, self->setNoMovementLevel,
                   self->setFixLevel, self->init, self->deshake};
}

void install(fen_Ravurezu2 *self, const Functions &f) {
  self->construct = f.construct;
  self->destruct = f.destruct;
  self->setFrameRate = f.setFrameRate;
  self->setNoMovementLevel = f.setNoMovementLevel;
  self->setFixLevel = f.setFixLevel;
  self->init = f.init;
  self->deshake = f.deshake;
}

// Installs the record of alg_type. FEN_ERROR_PARAM (nothing changes) for a
// type outside 0..5.
fen_Result set_functions(fen_Ravurezu2 *self, fen_Int32 alg_type) {
  if (!isAlgTypeValid(alg_type)) return FEN_ERROR_PARAM;
  install(self, kFunctions[alg_type]);
  return FEN_OK;
}

// The facade's settings into the engine just built.
fen_Result replaySettings(fen_Ravurezu2 *self) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_Ravurezu2_setPel( self, self->p_pel ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_setFrameRate( self, self->fps ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_setFocalLength( self, self->f_len ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_setFixLevel( self, self->fix_level ), L_EXIT);
  FEN_CHECK(ret, fen_Ravurezu2_setNoMovementLevel( self, self->no_movement_level ), L_EXIT);
  if (self->is_constructed && self->alg_type == FEN_RAVUREZU2_ALG_TYPE_TRIAL_ERROR)
    self->engine.trial_error.time_budget_usec = self->trial_error_time_budget_usec;
L_EXIT:
  return ret;
}

bool isMotionFinite(const fen_Mvec8Real *m) {
  for (double v : m->m)
    if (!isfinite(v)) return false;
  return true;
}

}  // namespace

extern "C" {

fen_Int32 fen_Ravurezu2_getBufferSize(fen_Int32 n) {
  if (n < 0 || n > FEN_RAVUREZU2_MAX_DELAY) return 0;
  fen_Int32 size = 16384;
  for (auto f : kBufferSize)
    if (f(n) > size) size = f(n);
  return size;
}

fen_Result fen_construct_Ravurezu2(fen_Ravurezu2 *self, fen_Env *p_env) {
  memset(self, 0, sizeof(*self));
  self->is_constructed = 0;
  self->p_env = p_env;
  // Every engine is built for 30 fps; a zero rate would size nothing.
  self->fps = 30.0;
  self->trial_error_time_budget_usec = -1;
  return FEN_OK;
}

fen_Result fen_destruct_Ravurezu2(fen_Ravurezu2 *self) {
  fen_Result ret = FEN_OK;
  if (self->is_constructed && self->destruct != nullptr) {
    FEN_CHECK(ret, self->destruct( &self->engine ), L_EXIT);
  }
  self->is_constructed = 0;
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_setPel(fen_Ravurezu2 *self, fen_Pel *pel) {
  self->p_pel = pel;
  if (self->is_constructed) return fen_Ravurezu2_Common_setPel(&self->engine.common, pel);
  return FEN_OK;
}

fen_Result fen_Ravurezu2_setFrameRate(fen_Ravurezu2 *self, double fps) {
  FEN_REQUIRE(isFrameRateValid(fps), FEN_ERROR_PARAM);
  self->fps = fps;
  if (!self->is_constructed) return FEN_OK;
  if (self->setFrameRate == nullptr) {
    self->engine.common.fps = fps;
    return FEN_OK;
  }
  return self->setFrameRate(&self->engine, fps);
}

fen_Result fen_Ravurezu2_setZoomRatio(fen_Ravurezu2 *self, double ratio) {
  FEN_REQUIRE(ratio > 0.0 && isfinite(ratio), FEN_ERROR_PARAM);
  if (self->is_constructed) self->engine.common.zoom_ratio = ratio;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_setFocalLength(fen_Ravurezu2 *self, double f_len) {
  FEN_REQUIRE(isfinite(f_len), FEN_ERROR_PARAM);
  self->f_len = f_len;
  if (self->is_constructed) {
    fen_Ravurezu2_Common &c = self->engine.common;
    c.f_len = resolveFocalLength(f_len, c.in_width, c.in_height);
  }
  return FEN_OK;
}

fen_Result fen_Ravurezu2_setFixLevel(fen_Ravurezu2 *self, fen_Int32 level) {
  FEN_REQUIRE(isLevelValid(level), FEN_ERROR_PARAM);
  self->fix_level = level;
  if (self->is_constructed && self->setFixLevel != nullptr) return self->setFixLevel(&self->engine, level);
  return FEN_OK;
}

fen_Result fen_Ravurezu2_setNoMovementLevel(fen_Ravurezu2 *self, fen_Int32 level) {
  FEN_REQUIRE(isLevelValid(level), FEN_ERROR_PARAM);
  self->no_movement_level = level;
  if (self->is_constructed && self->setNoMovementLevel != nullptr)
    return self->setNoMovementLevel(&self->engine, level);
  return FEN_OK;
}

fen_Result fen_Ravurezu2_setOutputPolygon(fen_Ravurezu2 *self, const fen_Ravurezu2_Polygon *p_polygon) {
  FEN_REQUIRE(p_polygon != nullptr && p_polygon->num_points >= 1 &&
                  p_polygon->num_points <= FEN_RAVUREZU2_POLYGON_MAX_POINTS,
              FEN_ERROR_PARAM);
  if (self->is_constructed) {
    // The unscaled polygon too: every frame scales its output area from it.
    self->engine.common.out_polygon = *p_polygon;
    self->engine.common.out_polygon0 = *p_polygon;
  }
  return FEN_OK;
}

fen_Result fen_Ravurezu2_setExposureTime(fen_Ravurezu2 *self, fen_Int64 time) {
  if (self->is_constructed) self->engine.common.exposure_time = time;
  return FEN_OK;
}

fen_Result fen_Ravurezu2_init(fen_Ravurezu2 *self, fen_Int32 in_width, fen_Int32 in_height, fen_Int32 out_width,
                              fen_Int32 out_height, fen_Int32 alg_type, fen_Int32 delay_num) {
  fen_Result ret = FEN_OK;
  const Functions previous = recordOf(self);
  Functions next;
  FEN_CHECK_COND(ret, in_width >= 1 && in_height >= 1 && out_width >= 1 && out_height >= 1, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK_COND(ret, delay_num >= 0 && delay_num <= FEN_RAVUREZU2_MAX_DELAY, FEN_ERROR_PARAM, L_EXIT);
  self->in_width = in_width;
  self->in_height = in_height;
  self->out_width = out_width;
  self->out_height = out_height;
  // The type is checked first; the old engine goes with its own record.
  FEN_CHECK(ret, set_functions( self, alg_type ), L_EXIT);
  next = recordOf(self);
  install(self, previous);
  if (self->is_constructed) {
    FEN_CHECK(ret, self->destruct( &self->engine ), L_EXIT);
    self->is_constructed = 0;
  }
  install(self, next);
  self->alg_type = alg_type;
  self->delay_num = delay_num;
  FEN_CHECK(ret, self->construct( &self->engine, self->p_env ), L_EXIT);
  self->is_constructed = 1;
  FEN_CHECK(ret, replaySettings(self), L_EXIT);
  FEN_CHECK(ret, self->init( &self->engine, in_width, in_height, out_width, out_height, delay_num ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_setAlgorithm(fen_Ravurezu2 *self, fen_Int32 alg_type) {
  fen_Result ret = FEN_OK;
  fen_Ravurezu2_Common saved;
  FEN_CHECK_COND(ret, self->is_constructed, FEN_ERROR_STATE, L_EXIT);
  if (alg_type == self->alg_type) return FEN_OK;
  FEN_CHECK_COND(ret, isAlgTypeValid(alg_type), FEN_ERROR_PARAM, L_EXIT);

  // The common state (rings included) outlives the old engine: its destruct
  // leaves it alone while switching, and it is laid over the new engine,
  // whose own parts start as after construct.
  self->engine.common.is_switching = 1;
  saved = self->engine.common;
  FEN_CHECK(ret, self->destruct( &self->engine ), L_SWITCHED);
  set_functions(self, alg_type);
  self->alg_type = alg_type;
  FEN_CHECK(ret, self->construct( &self->engine, self->p_env ), L_RESTORE);
L_RESTORE:
  self->engine.common = saved;
  if (FEN_IS_ERROR(ret)) goto L_SWITCHED;
  FEN_CHECK(ret, replaySettings(self), L_SWITCHED);
  FEN_CHECK(ret, self->init( &self->engine, self->in_width, self->in_height, self->out_width, self->out_height, self->delay_num ), L_SWITCHED);
L_SWITCHED:
  self->engine.common.is_switching = 0;
L_EXIT:
  return ret;
}

fen_Result fen_Ravurezu2_addMvec8RealForNoStabilization(fen_Ravurezu2 *self, const fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(self->is_constructed, FEN_ERROR_STATE);
  return fen_Ravurezu2_Common_addMvec8RealForNoStabilization(&self->engine.common, p_mvec);
}

fen_Result fen_Ravurezu2_addReferenceVector(fen_Ravurezu2 *self, const double *p_vect) {
  FEN_REQUIRE(self->is_constructed, FEN_ERROR_STATE);
  return fen_Ravurezu2_Common_addReferenceVector(&self->engine.common, p_vect);
}

fen_Result fen_Ravurezu2_addInputRect(fen_Ravurezu2 *self, const fen_RectFloat64 *p_rect) {
  FEN_REQUIRE(self->is_constructed, FEN_ERROR_STATE);
  return fen_Ravurezu2_Common_addInputRect(&self->engine.common, p_rect);
}

fen_Result fen_Ravurezu2_addInputPolygon(fen_Ravurezu2 *self, const fen_Ravurezu2_Polygon *p_polygon) {
  FEN_REQUIRE(self->is_constructed, FEN_ERROR_STATE);
  return fen_Ravurezu2_Common_addInputPolygon(&self->engine.common, p_polygon);
}

fen_Result fen_Ravurezu2_addFrameCenter(fen_Ravurezu2 *self, double center_x, double center_y) {
  FEN_REQUIRE(self->is_constructed, FEN_ERROR_STATE);
  return fen_Ravurezu2_Common_addFrameCenter(&self->engine.common, center_x, center_y);
}

fen_Result fen_Ravurezu2_deshake(fen_Ravurezu2 *self, fen_Mvec8Real *p_dst, const fen_Mvec8Real *p_mvec_src) {
  FEN_REQUIRE(self->is_constructed, FEN_ERROR_STATE);
  FEN_REQUIRE(p_dst != nullptr && (p_mvec_src == nullptr || isMotionFinite(p_mvec_src)), FEN_ERROR_PARAM);
  return self->deshake(&self->engine, p_dst, p_mvec_src);
}

fen_Result fen_Ravurezu2_getFailureCode(fen_Ravurezu2 *self, fen_Int32 *p_failure_code) {
  FEN_REQUIRE(p_failure_code != nullptr, FEN_ERROR_PARAM);
  *p_failure_code = self->is_constructed ? self->engine.common.failure_code : 0;
  return FEN_OK;
}

}  // extern "C"
