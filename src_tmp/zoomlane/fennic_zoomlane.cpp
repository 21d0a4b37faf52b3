// The zoom preview interface: life cycle, lens registration and settings.
#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "zoomlane/fennic_zoomlane_state.h"

namespace {

typedef fen_ZoomlaneInterface State;

constexpr fen_Int32 kRampLen = 60;
constexpr fen_UintPtr kAlign = 16;
constexpr fen_Int32 kMinSize = 4;

State *stateOf(fennic_Zoomlane *handle) { return handle != nullptr ? *handle : nullptr; }

fen_Int32 engineMode(fen_Int32 mode) { return mode < 3 ? mode : -1; }

State *alignedState(void *buffer) {
  return (State *)(((fen_UintPtr)buffer + kAlign - 1) & ~(kAlign - 1));
}

void writeDefaults(State *s) {
  s->last_ratio = -1.0;
  s->imu_sign[0] = s->imu_sign[1] = s->imu_sign[2] = 1;
  s->hall_sign[0] = s->hall_sign[1] = 1;
  for (fen_Int32 i = 0; i < FEN_ZOOMLANE_MAX_LENSES; i++) {
    s->lens_angle[i] = 45.0;
    s->rs_skew[i] = 26666666;
  }
  const double hall[6] = {1, 1, 1, -1, -1, -1};
  memcpy(s->hall_coeff, hall, sizeof(hall));
  s->cc_enabled = 1;
  s->ramp_len = kRampLen;
}

// A ratio list the engine can divide by: positive, finite and increasing.
bool ratiosUsable(const State *s) {
  for (fen_Int32 i = 0; i < s->lens_num; i++) {
    const double r = s->switching_ratio[i];
    if (!(r > 0.0 && isfinite(r)) || (i > 0 && !(r > s->switching_ratio[i - 1]))) return false;
  }
  return true;
}

fen_Result replaceRatios(State *s) {
  fen_Result ret = FEN_OK;
  float q0 = 0.0f, q1 = 0.0f;
  double *r = s->switching_ratio;
  FEN_CHECK(ret, fen_Zoomlane_getFocalLength( &s->engine, 0, &q0 ), L_EXIT);
  r[1] = 1.0;
  r[0] = r[1] * q0;
  if (s->lens_num == 3) {
    FEN_CHECK(ret, fen_Zoomlane_getFocalLength( &s->engine, 1, &q1 ), L_EXIT);
    r[2] = r[1] / q1;
  }
L_EXIT:
  return ret;
}

// Steps 7 to 9 of start: switching ratios, pair switch and tele-alone ratios.
fen_Result setRatios(State *s) {
  fen_Result ret = FEN_OK;
  double *r = s->switching_ratio;
  if (s->lens_num < 2 || s->lens_num > 3) return FEN_ERROR_PARAM;
  if (!ratiosUsable(s)) ret |= replaceRatios(s);
  // Lenses that are not registered widest first (or two of one focal
  // length) give ratios no frame could be drawn with.
  if (!ratiosUsable(s)) ret |= FEN_ERROR_PARAM;
  if (s->lens_num == 3) {
    const double m = 0.5 * r[2] + 0.5 * r[1];
    s->pair_switch_ratio = m;
    s->tele_alone_ratio[1] = r[2] + m - r[1];
    ret |= fen_Zoomlane_setSimpleZoomSwitchingInfo(&s->engine, 1, m / r[1], (m - r[1]) / (r[2] - r[1]));
  } else {
    s->pair_switch_ratio = FEN_ZOOMLANE_FAR_RATIO;
    r[2] = FEN_ZOOMLANE_FAR_RATIO;
    s->tele_alone_ratio[0] = r[1] + 0.25;
  }
  ret |= fen_Zoomlane_setTelestAloneEnoughThreshold(&s->engine, s->tele_alone_ratio[s->lens_num - 2] / r[s->lens_num - 1]);
  return ret;
}

fen_Result destructViews(State *s) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_destruct_Image( &s->lens_a_image ), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Image( &s->lens_b_image ), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Image( &s->out_image ), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Image( &s->cc_reference ), L_EXIT);
L_EXIT:
  return ret;
}

}  // namespace

extern "C" {

const char *fennic_Zoomlane_getVersion(void) { return "Fennic Zoomlane ver.1.x 2021/08/01"; }

fen_Int32 fennic_Zoomlane_getBufferSize(fen_Int32 width, fen_Int32 height, const char *format, fen_Int32 mode) {
  const fen_Int32 id = format != nullptr ? fen_Image_getImageFormat(format) : 0;
  if (id <= 0 || width < 1 || height < 1) return 0;
  const fen_Int64 engine = fen_Zoomlane_getBufferSize(width, height, id, engineMode(mode));
  const fen_Int64 image = fen_Image_getSize(width, height, id, 0);
  if (engine <= 0 || image <= 0) return 0;
  // Beyond the engine, colour correction, six images, the state, the ramp
  // and alignment room: the pool's and the sensor lock's arena blocks.
  const fen_Int64 total = engine + fen_ColorCorrection_getBufferSize(width, height) + 6 * image +
                          (fen_Int64)sizeof(State) + (fen_Int64)kAlign + 480 + fen_Pel_getBufferSize() +
                          fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT) + 4096;
  return total > 0x7FFFFFFF ? 0 : (fen_Int32)total;
}

fen_Result fennic_Zoomlane_initialize(fennic_Zoomlane *handle, void *buffer, fen_Int32 size, fen_Int32 width,
                                      fen_Int32 height, const char *format, fen_Int32 mode) {
  fen_Result ret = FEN_OK;
  if (handle != nullptr) *handle = nullptr;
  FEN_REQUIRE(handle != nullptr && buffer != nullptr && format != nullptr, FEN_ERROR_PARAM);
  // 4:2:0 frames of whole chroma pairs, and room for the renderer's
  // smallest cell: a size start or every frame would refuse later.
  FEN_REQUIRE(width >= kMinSize && height >= kMinSize && width % 2 == 0 && height % 2 == 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(size >= (fen_Int32)(sizeof(State) + kAlign), FEN_ERROR_PARAM);
  FEN_REQUIRE(strcmp(format, "YUV420_SEMIPLANAR") == 0, FEN_ERROR_UNSUPPORTED);
  {
    State *s = alignedState(buffer);
    fen_Uint8 *arena = (fen_Uint8 *)s + sizeof(State);
    memset(s, 0, sizeof(State));
    FEN_CHECK(ret, fen_construct_Env( &s->env, arena, (fen_Uint32)((fen_Uint8 *)buffer + size - arena) ), L_EXIT);
    *handle = s;
    s->mode = mode;
    s->format = FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR;
    s->width = width, s->height = height;
    s->fit_width = width / 4, s->fit_height = height / 4;
    FEN_CHECK(ret, fen_construct_Pel( &s->pel, &s->env ), L_FAIL);
    writeDefaults(s);
    FEN_CHECK(ret, fen_construct_Zoomlane( &s->engine, &s->env ), L_FAIL);
    FEN_CHECK(ret, fen_construct_ColorCorrection( &s->color_correction, &s->env ), L_FAIL);
    FEN_CHECK(ret, fen_construct_Lock( &s->sensor_lock, &s->env ), L_FAIL);
    FEN_CHECK(ret, fen_construct_Image( &s->lens_a_image, &s->env ), L_FAIL);
    FEN_CHECK(ret, fen_construct_Image( &s->lens_b_image, &s->env ), L_FAIL);
    FEN_CHECK(ret, fen_construct_Image( &s->out_image, &s->env ), L_FAIL);
    FEN_CHECK(ret, fen_construct_Image( &s->cc_reference, &s->env ), L_FAIL);
  }
L_EXIT:
  return ret;
L_FAIL:
  return ret | fennic_Zoomlane_finalize(handle);
}

fen_Result fennic_Zoomlane_registerLens(fennic_Zoomlane *handle, fen_Int32 angle_type, const double *coeffs,
                                        double angle) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && coeffs != nullptr && s->lens_num < FEN_ZOOMLANE_MAX_LENSES, FEN_ERROR_PARAM);
  // A model that folds back or overflows inside the frame maps no frame
  // onto its image: refused here, where the host can tell which lens.
  FEN_REQUIRE(fen_Zoomlane_Lens_checkModel(coeffs) == FEN_OK, FEN_ERROR_PARAM);
  memcpy(s->lens_coeffs[s->lens_num], coeffs, sizeof(s->lens_coeffs[0]));
  s->lens_angle[s->lens_num] = angle;
  s->lens_angle_type[s->lens_num] = angle_type;
  s->lens_num++;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setSwitchingZoomRatio(fennic_Zoomlane *handle, fen_Int32 index, double ratio) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && index >= 0 && index < FEN_ZOOMLANE_MAX_LENSES, FEN_ERROR_PARAM);
  s->switching_ratio[index] = ratio;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_getSwitchingZoomRatio(fennic_Zoomlane *handle, double *p_ratio, fen_Int32 index) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && p_ratio != nullptr && index >= 0 && index < FEN_ZOOMLANE_MAX_LENSES, FEN_ERROR_PARAM);
  *p_ratio = s->switching_ratio[index];
  return FEN_OK;
}

fen_Result fennic_Zoomlane_getLensNum(fennic_Zoomlane *handle, fen_Int32 *p_num) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && p_num != nullptr, FEN_ERROR_PARAM);
  *p_num = s->lens_num;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setFrameProperty(fennic_Zoomlane *handle, fen_Int64 timestamp, fen_Int64 exposure,
                                            fen_Int64 skew, fen_Int32 lens) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && lens >= 0 && lens < FEN_ZOOMLANE_MAX_LENSES, FEN_ERROR_PARAM);
  s->frame_timestamp[lens] = timestamp;
  s->exposure_time[lens] = exposure;
  s->rs_skew[lens] = skew;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setSensorDataProperty(fennic_Zoomlane *handle, fen_Int64 gyro_offset,
                                                 fen_Int64 frame_offset, fen_Int32 timestamp_at_end, fen_Int32 lens) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  return fen_Zoomlane_setSensorDataProperty(&s->engine, lens, gyro_offset, frame_offset, timestamp_at_end);
}

fen_Result fennic_Zoomlane_setWidestLensRectilineIntensity(fennic_Zoomlane *handle, double intensity) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  return fen_Zoomlane_setWidestLensRectilineIntensity(&s->engine, intensity);
}

fen_Result fennic_Zoomlane_setColorCorrectionEnabled(fennic_Zoomlane *handle, fen_Int32 enabled) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  s->cc_enabled = enabled;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setCoreSetting(fennic_Zoomlane *handle, fen_Int32 cores, fen_Int32 affinity_mask) {
  FEN_REQUIRE(handle != nullptr, FEN_ERROR_PARAM);
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_STATE);
  s->pel.params.num_cores = cores;
  s->pel.params.affinity_mask = (fen_Uint32)affinity_mask;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setOisMode(fennic_Zoomlane *, fen_Int32) { return FEN_OK; }

fen_Result fennic_Zoomlane_setHallTimestampOffset(fennic_Zoomlane *handle, fen_Int64 offset, fen_Int32 index) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && index >= 0 && index < 5, FEN_ERROR_PARAM);
  s->hall_timestamp_offset[index] = offset;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setHallSensorCoeff(fennic_Zoomlane *handle, fen_Int32 index, double coeff) {
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr && index >= 0 && index < 6, FEN_ERROR_PARAM);
  s->hall_coeff[index] = coeff;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setImuSensorAxes(fennic_Zoomlane *handle, fen_Int32 axes) {
  FEN_REQUIRE(handle != nullptr && (axes & 0xF0) <= 0x5F, FEN_ERROR_PARAM);
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_STATE);
  s->imu_code = axes & 0xF0;
  s->imu_sign[0] = (axes & 4) ? -1 : 1;
  s->imu_sign[1] = (axes & 2) ? -1 : 1;
  s->imu_sign[2] = (axes & 1) ? -1 : 1;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_setHallSensorAxes(fennic_Zoomlane *handle, fen_Int32 axes) {
  FEN_REQUIRE(handle != nullptr && ((axes & 0xF0) == 0x00 || (axes & 0xF0) == 0x10), FEN_ERROR_PARAM);
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_STATE);
  s->hall_code = axes & 0xF0;
  s->hall_sign[0] = (axes & 2) ? -1 : 1;
  s->hall_sign[1] = (axes & 1) ? -1 : 1;
  return FEN_OK;
}

fen_Result fennic_Zoomlane_start(fennic_Zoomlane *handle) {
  fen_Result ret = FEN_OK;
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  s->started = 0;
  FEN_CHECK(ret, fen_Lock_init( &s->sensor_lock, FEN_LOCK_TYPE_REENTRANT ), L_EXIT);
  FEN_CHECK(ret, fen_Pel_init( &s->pel ), L_EXIT);
  FEN_CHECK(ret, fen_Zoomlane_setPel( &s->engine, &s->pel ), L_EXIT);
  FEN_CHECK(ret, fen_Zoomlane_setColorCorrectionFitInputSize( &s->engine, s->fit_width, s->fit_height ), L_EXIT);
  FEN_CHECK(ret, fen_Zoomlane_init( &s->engine, s->width, s->height, s->format ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &s->lens_a_image, s->width, s->height, NULL, s->format ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &s->lens_b_image, s->width, s->height, NULL, s->format ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &s->out_image, s->width, s->height, NULL, s->format ), L_EXIT);
  FEN_CHECK(ret, fen_ColorCorrection_setPel( &s->color_correction, &s->pel ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &s->cc_reference, s->width, s->height, NULL, s->format ), L_EXIT);
  FEN_CHECK(ret, fen_ColorCorrection_init( &s->color_correction, s->width, s->height, s->width, s->height ), L_EXIT);
  FEN_CHECK_VALUE(ret, (s->ramp = (double *)fen_malloc(&s->env, (fen_Uint32)(s->ramp_len * sizeof(double)))) != nullptr, FEN_ERROR_MALLOC, L_EXIT);
  for (fen_Int32 k = 0; k < s->ramp_len; k++) s->ramp[k] = (double)(k + 1) / s->ramp_len;
  for (fen_Int32 p = 0; p + 1 < s->lens_num; p++)
    FEN_CHECK(ret, fen_Zoomlane_setMode( &s->engine, p, engineMode(s->mode) ), L_EXIT);
  for (fen_Int32 i = 0; i < s->lens_num; i++)
    FEN_CHECK(ret, fen_Zoomlane_registerLens( &s->engine, s->lens_angle_type[i], s->lens_coeffs[i], s->lens_angle[i] ), L_EXIT);
  ret |= setRatios(s);
L_EXIT:
  // Frames need everything above; a start that failed part way leaves
  // nothing to draw with.
  s->started = ret == FEN_OK;
  return ret;
}

fen_Result fennic_Zoomlane_finalize(fennic_Zoomlane *handle) {
  fen_Result ret = FEN_OK;
  State *s = stateOf(handle);
  FEN_REQUIRE(s != nullptr, FEN_ERROR_PARAM);
  // The engine goes first: it waits for its alignment tasks while the
  // workers still run, and only then are the workers stopped.
  FEN_CHECK(ret, fen_destruct_Zoomlane( &s->engine ), L_EXIT);
  FEN_CHECK(ret, fen_Pel_recycle( &s->pel ), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Pel( &s->pel ), L_EXIT);
  FEN_CHECK(ret, fen_destruct_ColorCorrection( &s->color_correction ), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Lock( &s->sensor_lock ), L_EXIT);
  FEN_CHECK(ret, destructViews( s ), L_EXIT);
  FEN_CHECK(ret, fen_free( &s->env, s->ramp ), L_EXIT);
  s->ramp = nullptr;
  FEN_CHECK(ret, fen_destruct_Env( &s->env ), L_EXIT);
  memset(s, 0, sizeof(State));
  *handle = nullptr;
L_EXIT:
  return ret;
}

}  // extern "C"
