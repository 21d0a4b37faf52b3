// The stabiliser interface: setters and getters.
#include <android/log.h>
#include <math.h>

#include "core/fen_check.h"
#include "core/fen_raw_double.h"
#include "movie_stab6/interface/fen_movie_stabilizer6_private.h"

namespace {

typedef fen_MovieStabilizerP State;

// Bounds the engine's collaborators refuse beyond.
constexpr double kMinFps = 1.0, kMaxFps = 960.0;
constexpr fen_Int32 kMinOutputSize = 2;

bool started(const State *p) { return p->state == FEN_MSTAB6_IF_STATE_STARTED; }

// Stores a value for the current lens, the global one, or an int64.
template <typename T>
fen_Result store(fennic_MovieStabilizer6 *p_stab, T State::*field, T value) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  p->*field = value;
  return FEN_OK;
}
template <typename T>
fen_Result storeLens(fennic_MovieStabilizer6 *p_stab, T (State::*field)[FEN_MSTAB6_IF_NUM_LENS], T value,
                     fen_Result null_state) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, null_state);
  (p->*field)[p->lens_id] = value;
  return FEN_OK;
}

// A getter: *out = read(p); the output pointer checked with the handle.
template <typename T, typename Read>
fen_Result load(fennic_MovieStabilizer6 *p_stab, T *out, fen_Result null_state, Read read) {
  FEN_REQUIRE(p_stab && out, FEN_ERROR_PARAM);
  fen_MovieStabilizerP *p = p_stab->p;
  FEN_REQUIRE(p != NULL, null_state);
  *out = read(p);
  return FEN_OK;
}

// A getter of two values: read(p, a, b) fills them; both outputs checked.
template <typename A, typename B, typename Read>
fen_Result loadPair(fennic_MovieStabilizer6 *p_stab, A *a, B *b, fen_Result null_state, Read read) {
  FEN_REQUIRE(p_stab && a && b, FEN_ERROR_PARAM);
  fen_MovieStabilizerP *p = p_stab->p;
  FEN_REQUIRE(p != NULL, null_state);
  read(p, a, b);
  return FEN_OK;
}

fen_Result setLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 State::*field, fen_Int32 level) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(level >= 0 && level <= 7, FEN_ERROR_PARAM);
  p->*field = level;
  return FEN_OK;
}

// A zoom ratio below 1, infinite or NaN is repaired to 1 and logged.
double repairedRatio(const char *func, double ratio) {
  if (!isfinite(ratio)) {
    fen_MovieStabilizerP_log(ANDROID_LOG_ERROR, "[ERROR] %s(%d): ratio is nan or inf\n", func, __LINE__);
    return 1.0;
  }
  if (ratio < 1.0) {
    fen_MovieStabilizerP_log(ANDROID_LOG_ERROR, "[ERROR] %s(%d): ratio (%f) must be at least 1.0\n", func, __LINE__, ratio);
    return 1.0;
  }
  return ratio;
}

fen_Result setRegion(fennic_MovieStabilizer6 *p_stab, fen_RectInt32 State::*field, fen_Int32 left, fen_Int32 top,
                     fen_Int32 width, fen_Int32 height) {
  // Wrapping sums: the values are only kept for the caller.
  const fen_RectInt32 r = {left, top, (fen_Int32)((fen_Uint32)left + (fen_Uint32)width),
                           (fen_Int32)((fen_Uint32)top + (fen_Uint32)height)};
  return store(p_stab, field, r);
}

}  // namespace

fen_Result fennic_MovieStabilizer6_setLiteMode(fennic_MovieStabilizer6 *p_stab, fen_Int32 lite_mode) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  (void)p;
  return lite_mode != 0 ? FEN_ERROR_UNSUPPORTED : FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setOutputImageSize(fennic_MovieStabilizer6 *p_stab, fen_Int32 width,
                                                      fen_Int32 height) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(width >= kMinOutputSize && height >= kMinOutputSize, FEN_ERROR_PARAM);
  // Start lays the grid (and the renderer's checks) for the output size; a
  // later change would draw outside it or leave part of the output unwritten.
  if (started(p) && (width != p->out_width || height != p->out_height)) return FEN_ERROR_STATE;
  p->out_width = width;
  p->out_height = height;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setFrameRate(fennic_MovieStabilizer6 *p_stab, double fps) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(fps >= kMinFps && fps <= kMaxFps, FEN_ERROR_PARAM);
  p->fps = fps;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_changeCamera(fennic_MovieStabilizer6 *p_stab, fen_Int32 id) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(id >= 0, FEN_ERROR_PARAM);
  if (id == p->lens_id) return FEN_OK;
  if (!started(p)) {
    if (id > 0) {
      if (id >= FEN_MSTAB6_IF_NUM_LENS) return FEN_ERROR_UNSUPPORTED;
      p->multi_lens = 1;
      p->lens_enabled[id] = 1;
    }
    p->lens_id = id;
    return FEN_OK;
  }
  if (id >= FEN_MSTAB6_IF_NUM_LENS || !p->lens_enabled[id]) return FEN_ERROR_PARAM;
  {
    fen_Result ret = FEN_OK;
    FEN_CHECK(ret, fen_MovieStab6_setLensId(&p->stab, id), L_EXIT);
    p->lens_id = id;
  L_EXIT:
    return ret;
  }
}

fen_Result fennic_MovieStabilizer6_setViewAngle(fennic_MovieStabilizer6 *p_stab, double angle, fen_Int32 angle_type) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  // A focal length from 0 or 180 degrees would be infinite or 0.
  FEN_REQUIRE(angle > 0.0 && angle < 180.0, FEN_ERROR_PARAM);
  p->angle[p->lens_id] = angle;
  p->angle_type[p->lens_id] = angle_type;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setLensDistortionCoeff(fennic_MovieStabilizer6 *p_stab, double k1, double k2,
                                                          double k3, double k4) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(isfinite(k1) && isfinite(k2) && isfinite(k3) && isfinite(k4), FEN_ERROR_PARAM);
  {
    double *c = p->dist_coeff[p->lens_id];
    for (fen_Int32 i = 0; i < FEN_MSTAB6_IF_NUM_DIST_COEFF; i++) c[i] = 0.0;
    c[0] = 1.0;
    c[2] = k1;
    c[4] = k2;
    c[6] = k3;
    c[8] = k4;
  }
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setRollingShutterSkew(fennic_MovieStabilizer6 *p_stab, fen_Int64 skew) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  if (started(p)) return FEN_ERROR_STATE;
  p->rs_skew[p->lens_id] = skew;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setDelayFrameNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 num) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(num >= 0 && num <= FEN_MSTAB6_IF_MAX_DELAY, FEN_ERROR_PARAM);
  p->delay_num = num;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setFixLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 level) {
  return setLevel(p_stab, &State::fix_level, level);
}
fen_Result fennic_MovieStabilizer6_setNoMovementLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 level) {
  return setLevel(p_stab, &State::no_movement_level, level);
}

fen_Result fennic_MovieStabilizer6_setSensorDataBufferingNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 num) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_PARAM);
  p->num_sensor_buffer = num;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setImageTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 offset) {
  return storeLens(p_stab, &State::offset_image, offset, FEN_ERROR_STATE);
}
fen_Result fennic_MovieStabilizer6_setGyroTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 offset) {
  return storeLens(p_stab, &State::offset_gyro, offset, FEN_ERROR_STATE);
}
fen_Result fennic_MovieStabilizer6_setHallTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 offset) {
  return store(p_stab, &State::offset_hall, offset);
}

fen_Result fennic_MovieStabilizer6_setOisMode(fennic_MovieStabilizer6 *p_stab, fen_Int32 mode) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  if (mode != 0 && mode != 1) return FEN_ERROR_PARAM;
  p->ois_mode = mode;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setExposureTime(fennic_MovieStabilizer6 *p_stab, fen_Int64 exp_time) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  p->exp_time = exp_time;
  return fen_MovieStabilizerP_isStabilizing(p->mode) ? fen_MovieStab6_setExposureTime(&p->stab, exp_time) : FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setHallSensorCoeff(fennic_MovieStabilizer6 *p_stab, double coeff) {
  return storeLens(p_stab, &State::hall_coeff_x, coeff, FEN_ERROR_PARAM);
}

fen_Result fennic_MovieStabilizer6_setHallSensorCoeffSep(fennic_MovieStabilizer6 *p_stab, double coeff_x,
                                                         double coeff_y) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_PARAM);
  p->hall_coeff_x[p->lens_id] = coeff_x;
  p->hall_coeff_y[p->lens_id] = coeff_y;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setImuSensorAxes(fennic_MovieStabilizer6 *p_stab, fen_Int32 axes) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_PARAM);
  if ((axes & 0xF0) > 0x50) return FEN_ERROR_PARAM;
  p->imu_axes = axes & 0xF0;
  for (fen_Int32 i = 0; i < 3; i++) p->imu_sign[i] = (axes >> (2 - i)) & 1 ? -1 : 1;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setHallSensorAxes(fennic_MovieStabilizer6 *p_stab, fen_Int32 axes) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_PARAM);
  if ((axes & 0xF0) != 0x00 && (axes & 0xF0) != 0x10) return FEN_ERROR_PARAM;
  p->hall_axes = axes & 0xF0;
  for (fen_Int32 i = 0; i < 2; i++) p->hall_sign[i] = (axes >> (1 - i)) & 1 ? -1 : 1;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setCoreSetting(fennic_MovieStabilizer6 *p_stab, fen_Int32 num_cores,
                                                  fen_Int32 affinity) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  p->pel.params.num_cores = num_cores;
  p->pel.params.affinity_mask = (fen_Uint32)affinity;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setUltraZoomThreshold(fennic_MovieStabilizer6 *p_stab, double angle) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  if (started(p)) return FEN_ERROR_STATE;
  FEN_REQUIRE(isfinite(angle) && angle < 180.0, FEN_ERROR_PARAM);
  p->ultra_zoom_focal =
      angle < 1e-10 ? -1.0 : p->in_width / fen_RawDouble_tan(angle * FEN_RAW_DOUBLE_PI / 180.0 * 0.5) * 0.5;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setLensRectilineStrength(fennic_MovieStabilizer6 *p_stab, double strength) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  {
    // NaN fails both comparisons of the clamp: it becomes 0.
    double s = strength > 0.0 ? strength : 0.0;
    s = s < 1.0 ? s : 1.0;
    if (s != strength)
      fen_MovieStabilizerP_log(ANDROID_LOG_DEBUG,
                               "[DEBUG] %s(%d): strength(%f) should be in the range [0, 1]. %f is specified instead",
                               __func__, __LINE__, strength, s);
    return fen_MovieStab6_setLensRectilineStrength(&p->stab, s);
  }
}

fen_Result fennic_MovieStabilizer6_setLensTransitionMargin(fennic_MovieStabilizer6 *p_stab, double ratio) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(ratio > 0 && isfinite(ratio), FEN_ERROR_PARAM);
  if (started(p)) return FEN_ERROR_STATE;
  p->transition_margin = ratio;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setPreZoomRatio(fennic_MovieStabilizer6 *p_stab, double ratio) {
  return store(p_stab, &State::pre_zoom_ratio, repairedRatio(__func__, ratio));
}
fen_Result fennic_MovieStabilizer6_setTotalZoomRatio(fennic_MovieStabilizer6 *p_stab, double ratio) {
  return store(p_stab, &State::total_zoom_ratio, repairedRatio(__func__, ratio));
}

fen_Result fennic_MovieStabilizer6_enableComputeResources(fennic_MovieStabilizer6 *p_stab, fen_Int32 resources) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(resources >= FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_NONE, FEN_ERROR_PARAM);
  if ((resources & FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_GPU) && p->gpu_available != 1) {
    fen_MovieStabilizerP_log(ANDROID_LOG_ERROR, "[ERROR] %s(%d): GPU resource isn't available", __func__, __LINE__);
    resources &= ~FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_GPU;
  }
  p->compute_resources = resources;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_setFocusDistance(fennic_MovieStabilizer6 *p_stab, float distance) {
  return store(p_stab, &State::focus_distance, distance);
}
fen_Result fennic_MovieStabilizer6_setFocalLength(fennic_MovieStabilizer6 *p_stab, float length) {
  return store(p_stab, &State::focal_length, length);
}
fen_Result fennic_MovieStabilizer6_setAeRegion(fennic_MovieStabilizer6 *p_stab, fen_Int32 left, fen_Int32 top,
                                               fen_Int32 width, fen_Int32 height) {
  return setRegion(p_stab, &State::ae_region, left, top, width, height);
}
fen_Result fennic_MovieStabilizer6_setAfRegion(fennic_MovieStabilizer6 *p_stab, fen_Int32 left, fen_Int32 top,
                                               fen_Int32 width, fen_Int32 height) {
  return setRegion(p_stab, &State::af_region, left, top, width, height);
}
fen_Result fennic_MovieStabilizer6_setAwbRegion(fennic_MovieStabilizer6 *p_stab, fen_Int32 left, fen_Int32 top,
                                                fen_Int32 width, fen_Int32 height) {
  return setRegion(p_stab, &State::awb_region, left, top, width, height);
}

fen_Result fennic_MovieStabilizer6_setDebugInfoDirectory(fennic_MovieStabilizer6 *, const char *) {
  return FEN_ERROR_UNSUPPORTED;
}
fen_Result fennic_MovieStabilizer6_setDeviceInfo(fennic_MovieStabilizer6 *, const char *) { return FEN_ERROR_UNSUPPORTED; }

fen_Result fennic_MovieStabilizer6_setRenderingGridSize(fennic_MovieStabilizer6 *p_stab, fen_Int32 size_x,
                                                        fen_Int32 size_y) {
  fen_Result ret = FEN_OK;
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  if (started(p)) return FEN_ERROR_STATE;
  // The work buffer holds the copy grid of the smallest step the renderer
  // lays, and the renderer refuses a finer one: below it (0 and negative
  // steps choose the step by the output size) the setting could not start.
  FEN_REQUIRE(!(size_x >= 1 && size_x < FEN_RENDERER2_PARAMS_MIN_GRID_SIZE) &&
                  !(size_y >= 1 && size_y < FEN_RENDERER2_PARAMS_MIN_GRID_SIZE),
              FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_MovieStab6_setRenderingGridSize(&p->stab, size_x, size_y), L_EXIT);
  p->grid_step_x = size_x;
  p->grid_step_y = size_y;
L_EXIT:
  return ret;
}

// ---- Getters ---------------------------------------------------------------

fen_Result fennic_MovieStabilizer6_getOutputImageSize(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_width,
                                                      fen_Int32 *p_height) {
  return loadPair(p_stab, p_width, p_height, FEN_ERROR_STATE, [](State *p, fen_Int32 *w, fen_Int32 *h) {
    *w = p->out_width;
    *h = p->out_height;
  });
}

fen_Result fennic_MovieStabilizer6_getFrameRate(fennic_MovieStabilizer6 *p_stab, double *p_fps) {
  return load(p_stab, p_fps, FEN_ERROR_STATE, [](State *p) { return p->fps; });
}
fen_Result fennic_MovieStabilizer6_getDelayFrameNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_num) {
  return load(p_stab, p_num, FEN_ERROR_STATE, [](State *p) { return p->delay_num; });
}

fen_Result fennic_MovieStabilizer6_getViewAngle(fennic_MovieStabilizer6 *p_stab, double *p_angle,
                                                fen_Int32 *p_angle_type) {
  return loadPair(p_stab, p_angle, p_angle_type, FEN_ERROR_STATE, [](State *p, double *angle, fen_Int32 *type) {
    *angle = p->angle[p->lens_id];
    *type = p->angle_type[p->lens_id];
  });
}

fen_Result fennic_MovieStabilizer6_getCurrentCamera(fennic_MovieStabilizer6 *p_stab, fen_Int32 *id) {
  return load(p_stab, id, FEN_ERROR_STATE, [](State *p) { return p->stab.id_lens; });
}
fen_Result fennic_MovieStabilizer6_getImageTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_offset) {
  return load(p_stab, p_offset, FEN_ERROR_STATE, [](State *p) { return p->offset_image[p->lens_id]; });
}
fen_Result fennic_MovieStabilizer6_getGyroTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_offset) {
  return load(p_stab, p_offset, FEN_ERROR_STATE, [](State *p) { return p->offset_gyro[p->lens_id]; });
}
fen_Result fennic_MovieStabilizer6_getHallTimestampOffset(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_offset) {
  return load(p_stab, p_offset, FEN_ERROR_STATE, [](State *p) { return p->offset_hall; });
}
fen_Result fennic_MovieStabilizer6_getFixLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_level) {
  return load(p_stab, p_level, FEN_ERROR_STATE, [](State *p) { return p->fix_level; });
}
fen_Result fennic_MovieStabilizer6_getNoMovementLevel(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_level) {
  return load(p_stab, p_level, FEN_ERROR_STATE, [](State *p) { return p->no_movement_level; });
}
fen_Result fennic_MovieStabilizer6_getRollingShutterSkew(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_skew) {
  return load(p_stab, p_skew, FEN_ERROR_STATE, [](State *p) { return p->rs_skew[p->lens_id]; });
}
fen_Result fennic_MovieStabilizer6_getOisMode(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_mode) {
  return load(p_stab, p_mode, FEN_ERROR_STATE, [](State *p) { return p->ois_mode; });
}
fen_Result fennic_MovieStabilizer6_getHallSensorCoeff(fennic_MovieStabilizer6 *p_stab, double *p_coeff) {
  return load(p_stab, p_coeff, FEN_ERROR_PARAM, [](State *p) { return p->hall_coeff_x[p->lens_id]; });
}

fen_Result fennic_MovieStabilizer6_getHallSensorCoeffSep(fennic_MovieStabilizer6 *p_stab, double *p_coeff_x,
                                                         double *p_coeff_y) {
  return loadPair(p_stab, p_coeff_x, p_coeff_y, FEN_ERROR_PARAM, [](State *p, double *x, double *y) {
    *x = p->hall_coeff_x[p->lens_id];
    *y = p->hall_coeff_y[p->lens_id];
  });
}

fen_Result fennic_MovieStabilizer6_getSensorDataBufferingNum(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_num_buffer) {
  return load(p_stab, p_num_buffer, FEN_ERROR_PARAM, [](State *p) { return p->num_sensor_buffer; });
}
fen_Result fennic_MovieStabilizer6_getExposureTime(fennic_MovieStabilizer6 *p_stab, fen_Int64 *p_exp_time) {
  return load(p_stab, p_exp_time, FEN_ERROR_STATE, [](State *p) { return p->exp_time; });
}
fen_Result fennic_MovieStabilizer6_getAvailableComputeResources(fennic_MovieStabilizer6 *p_stab,
                                                                fen_Int32 *p_resources) {
  return load(p_stab, p_resources, FEN_ERROR_STATE, [](State *p) { return p->gpu_available ? 1 : 0; });
}
