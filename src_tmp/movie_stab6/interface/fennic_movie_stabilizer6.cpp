// The stabiliser interface: sizes, life cycle and start.
#include "movie_stab6/interface/fennic_movie_stabilizer6.h"

#include <android/log.h>
#include <stdarg.h>
#include <string.h>

#include "core/fen_check.h"
#include "core/fen_wrap.h"
#include "movie_stab6/interface/fen_movie_stabilizer6_private.h"

namespace {

typedef fen_MovieStabilizerP State;

const char kVersion[] = "Fennic Calmframe 6.0 2020/12/09";
// Room the arena keeps beyond the state's own objects (block overheads,
// the GPU route's placeholder images).
constexpr fen_Int64 kStateSlack = 16384;
// The smallest grid step the engine takes: the copy grid is counted for it.
constexpr fen_Int64 kMinGridStep = FEN_RENDERER2_PARAMS_MIN_GRID_SIZE;
// The copy modes' output may be up to this many times the input on each
// side: the buffer size counts the copy grid and the resize for that.
constexpr fen_Int32 kMaxCopyScale = 2;

struct ModeEntry {
  fen_Int32 mode, engine_mode;
};
const ModeEntry kModes[] = {
    {FENNIC_MOVIE_STABILIZER6_MODE_GYRO_ZOOM_SOFTGYRO, 1},
    {FENNIC_MOVIE_STABILIZER6_MODE_GYRO, 1},
    {FENNIC_MOVIE_STABILIZER6_MODE_IMAGE, 4},
    {FENNIC_MOVIE_STABILIZER6_MODE_ENGINE2, 2},
    {FENNIC_MOVIE_STABILIZER6_MODE_ENGINE3, 3},
    {FENNIC_MOVIE_STABILIZER6_MODE_COPY, -1},
    {FENNIC_MOVIE_STABILIZER6_MODE_NONE, -1},
};

bool knownMode(fen_Int32 mode) {
  for (const ModeEntry &m : kModes)
    if (m.mode == mode) return true;
  return false;
}

const fen_Int32 kFormats[] = {FEN_IMAGE_FORMAT_YUV422_PLANAR, FEN_IMAGE_FORMAT_YUV420_PLANAR,
                              FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR};

fen_Int32 acceptedFormat(const char *name) {
  const fen_Int32 format = fen_Image_getImageFormat(name);
  for (fen_Int32 f : kFormats)
    if (format != 0 && f == format) return format;
  return 0;
}

fen_Int64 copyGridBytes(fen_Int64 w, fen_Int64 h) {
  const fen_Int64 nodes = ((w + kMinGridStep - 1) / kMinGridStep + 1) * ((h + kMinGridStep - 1) / kMinGridStep + 1);
  return nodes * (fen_Int64)(2 * sizeof(fen_Int32) + 2 * sizeof(double)) + 2 * FEN_HEAP2_RANGE_OVERHEAD;
}

void setDefaults(State *p) {
  p->delay_num = 1;
  p->fps = 30.0;
  for (fen_Int32 i = 0; i < FEN_MSTAB6_IF_NUM_LENS; i++) {
    p->angle[i] = 45.0;
    p->rs_skew[i] = 26666666;
    p->lens_enabled[i] = i == 0;
    p->hall_coeff_x[i] = 1.0;
    p->hall_coeff_y[i] = -1.0;
    p->dist_coeff[i][0] = 1.0;
  }
  for (fen_Int32 i = 0; i < 3; i++) p->imu_sign[i] = 1;
  p->hall_sign[0] = p->hall_sign[1] = 1;
  p->transition_margin = 0.3;
  p->pre_zoom_ratio = p->total_zoom_ratio = 1.0;
  p->ultra_zoom_focal = -1.0;
  p->num_sensor_buffer = p->mode == FENNIC_MOVIE_STABILIZER6_MODE_IMAGE ? 1 : 0;
  p->fix_level = 4;
}

// The copy modes' grid: nodes every step (the last on the edge), sources
// scaled from the output to the input, the edge on the input's edge.
fen_Result buildCopyGrid(State *p) {
  fen_Result ret = FEN_OK;
  if (p->grid_step_x < 1 || p->grid_step_y < 1) {
    fen_Int32 step = ((p->out_width < p->out_height ? p->out_width : p->out_height) / 16) & ~15;
    if (step < 8) step = 8;
    p->grid_step_x = p->grid_step_y = step;
  }
  {
    const fen_Int32 sx = p->grid_step_x, sy = p->grid_step_y;
    // In 64 bits: the steps are the caller's and may reach the int32 limit.
    const fen_Int32 nx = (fen_Int32)(((fen_Int64)p->out_width + sx - 1) / sx + 1);
    const fen_Int32 ny = (fen_Int32)(((fen_Int64)p->out_height + sy - 1) / sy + 1);
    const double rx = (double)p->in_width / p->out_width, ry = (double)p->in_height / p->out_height;
    // A second build (a restarted copy mode) reuses nothing: free first.
    if (p->grid_nodes != NULL) FEN_CHECK(ret, fen_free(&p->env, p->grid_nodes), L_EXIT);
    p->grid_nodes = NULL;
    if (p->grid_sources != NULL) FEN_CHECK(ret, fen_free(&p->env, p->grid_sources), L_EXIT);
    p->grid_sources = NULL;
    p->grid_num_x = nx;
    p->grid_num_y = ny;
    FEN_CHECK_VALUE(ret, (p->grid_nodes = (fen_Int32 *)fen_malloc(&p->env, (fen_Uint32)(nx * ny * 2 * sizeof(fen_Int32)))) != NULL,
                    FEN_ERROR_MALLOC, L_EXIT);
    FEN_CHECK_VALUE(ret, (p->grid_sources = (double *)fen_malloc(&p->env, (fen_Uint32)(nx * ny * 2 * sizeof(double)))) != NULL,
                    FEN_ERROR_MALLOC, L_EXIT);
    for (fen_Int32 j = 0; j < ny; j++) {
      const fen_Int32 y = (fen_Int64)j * sy < p->out_height ? j * sy : p->out_height;
      for (fen_Int32 i = 0; i < nx; i++) {
        const fen_Int32 x = (fen_Int64)i * sx < p->out_width ? i * sx : p->out_width;
        const fen_Int32 k = j * nx + i;
        p->grid_nodes[2 * k] = x;
        p->grid_nodes[2 * k + 1] = y;
        p->grid_sources[2 * k] = x == p->out_width ? (double)p->in_width : x * rx;
        p->grid_sources[2 * k + 1] = y == p->out_height ? (double)p->in_height : y * ry;
      }
    }
  }
L_EXIT:
  return ret;
}

// Whether the CPU renderer draws this instance's frames: inputs of 2 x 2
// pixels (3 rows for YUV422_PLANAR) up to its limit, and for YUV422_PLANAR
// even input and output widths. Start refuses the rest in the stabilising
// modes rather than every frame failing to draw.
bool drawable(const State *p) {
  const bool planar422 = p->format == FEN_IMAGE_FORMAT_YUV422_PLANAR;
  if (p->in_width < 2 || p->in_height < (planar422 ? 3 : 2) || p->in_width > FEN_RENDERER2_MAX_SRC_SIZE ||
      p->in_height > FEN_RENDERER2_MAX_SRC_SIZE)
    return false;
  return !planar422 || ((p->in_width | p->out_width) & 1) == 0;
}

// Each registered lens k = 1..3 switches in around its zoom ratio.
fen_Result setLensTransitionPeriod(State *p) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 k = 1; k < FEN_MSTAB6_IF_NUM_LENS; k++) {
    if (!p->lens_enabled[k]) continue;
    double thre = 0.0;
    FEN_CHECK(ret, fen_MovieStab6_getLensZoomRatio(&p->stab, &thre, k), L_EXIT);
    {
      const double low = thre - thre * p->transition_margin;
      p->transition_range[k - 1].low = low > 1.0 ? low : 1.0;
      p->transition_range[k - 1].high = thre + thre * p->transition_margin;
    }
  }
L_EXIT:
  return ret;
}

// Kept copies for a delay beyond the three the buffer counts, taken last
// and around a held block of what the frame calls may still take (the GPU
// renderer's image cache and the state's slack), so that they use only
// what the instance does not need. Without room the instance keeps three,
// and a frame call without the delayed frame is refused (logged here, once).
fen_Result keepCopiesForTheDelay(State *p) {
  fen_Result ret = FEN_OK;
  const fen_Int32 want = p->stab.delay_num + 1;
  fen_Int32 n = p->num_kept;
  void *held = NULL;
  if (want <= n) return FEN_OK;
  held = fen_malloc(&p->env, fen_GlextexRenderer_getBufferSize(FEN_MSTAB6_IF_MAX_EGL_IMAGES) + (fen_Uint32)kStateSlack);
  if (held != NULL)
    while (n < want && fen_Image_init(&p->a_img[n], p->in_width, p->in_height, NULL, p->format) == FEN_OK) n++;
  if (held != NULL) FEN_CHECK(ret, fen_free(&p->env, held), L_EXIT);
  if (n == want) {
    p->num_kept = n;
    return FEN_OK;
  }
  for (fen_Int32 i = p->num_kept; i <= n && i < want; i++)
    FEN_CHECK(ret, fen_Image_init(&p->a_img[i], 0, 0, NULL, p->format), L_EXIT);
  fen_MovieStabilizerP_log(ANDROID_LOG_WARN,
                           "[WARN] %s(%d): delay %d: the work buffer keeps %d frames; pass the delayed frame",
                           __func__, __LINE__, (int)p->stab.delay_num, (int)p->num_kept);
L_EXIT:
  return ret;
}

// Start steps 6 to 8: the settings into the engine and its set-up.
fen_Result startEngine(State *p) {
  fen_Result ret = FEN_OK;
  fen_MovieStab6 *stab = &p->stab;
  FEN_CHECK(ret, fen_MovieStab6_setOutputImageSize(stab, p->out_width, p->out_height), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setFrameRate(stab, p->fps), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setSensorDataBufferingNum(stab, p->num_sensor_buffer), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setFixLevel(stab, p->fix_level), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setNoMovementLevel(stab, p->no_movement_level), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setGyroscopeTimestampOffset(stab, p->offset_gyro[0]), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setAccelerometerTimestampOffset(stab, p->offset_gyro[0]), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setOisMode(stab, p->ois_mode), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setHallSensorTimestampOffset(stab, p->offset_hall), L_EXIT);
  for (fen_Int32 i = 0; i < FEN_MSTAB6_IF_NUM_LENS; i++) {
    if (!p->lens_enabled[i]) continue;
    FEN_CHECK(ret, fen_MovieStab6_setLensId(stab, i), L_EXIT);
    // Offsets are not checked: the sum wraps rather than overflowing.
    FEN_CHECK(ret,
              fen_MovieStab6_setImageTimestampOffset(
                  stab, fen_wrap::sub(fen_wrap::add(p->offset_gyro[0], p->offset_image[i]), p->offset_gyro[i])),
              L_EXIT);
    if ((fen_Uint32)p->angle_type[i] <= FEN_MOVIE_STAB6_VIEW_ANGLE_DIAGONAL)
      FEN_CHECK(ret, fen_MovieStab6_setViewAngle(stab, p->angle[i], p->angle_type[i]), L_EXIT);
    FEN_CHECK(ret, fen_MovieStab6_setRollingShutterSkew(stab, p->rs_skew[i]), L_EXIT);
    FEN_CHECK(ret, fen_MovieStab6_setLensDistortionCoeff(stab, p->dist_coeff[i], FEN_MSTAB6_IF_ENGINE_DIST_COEFF), L_EXIT);
  }
  FEN_CHECK(ret, fen_MovieStab6_setLensId(stab, p->lens_id), L_EXIT);
  FEN_CHECK(ret,
            fen_MovieStab6_init(stab, p->in_width, p->in_height, p->crop_width, p->crop_height, p->format,
                                fen_MovieStabilizerP_convertMode(p->mode), p->multi_lens ? 1 : 0, p->delay_num, p->accuracy),
            L_EXIT);
  p->ravurezu_alg_type = stab->ravurezu.alg_type;
  if (p->mode == FENNIC_MOVIE_STABILIZER6_MODE_GYRO_ZOOM_SOFTGYRO)
    FEN_CHECK(ret, fen_MovieStab6_setSoftgyroActivated(stab, 0), L_EXIT);
  p->ultra_zoom_ratio = stab->each_lens[0].f_len > 0.0 ? p->ultra_zoom_focal / stab->each_lens[0].f_len : -1.0;
  if (p->multi_lens) FEN_CHECK(ret, setLensTransitionPeriod(p), L_EXIT);
  p->grid_num_x = stab->renderer_params.grid.num_x;
  p->grid_num_y = stab->renderer_params.grid.num_y;
  p->grid_step_x = stab->renderer_params.size_x;
  p->grid_step_y = stab->renderer_params.size_y;
  // init visits every lens slot and stays on the last.
  FEN_CHECK(ret, fen_MovieStab6_setLensId(stab, p->lens_id), L_EXIT);
L_EXIT:
  return ret;
}

}  // namespace

fen_Int32 fen_MovieStabilizerP_convertMode(fen_Int32 mode) {
  for (const ModeEntry &m : kModes)
    if (m.mode == mode) return m.engine_mode;
  return -1;
}

fen_Int32 fen_MovieStabilizerP_isStabilizing(fen_Int32 mode) { return fen_MovieStabilizerP_convertMode(mode) >= 0; }

void fen_MovieStabilizerP_log(int prio, const char *fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  __android_log_vprint(prio, FEN_MSTAB6_IF_LOG_TAG, fmt, ap);
  va_end(ap);
}

const char *fennic_MovieStabilizer6_getVersion(void) { return kVersion; }

fen_Int32 fennic_MovieStabilizer6_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 mode, fen_Int32 options,
                                                fen_Int32 accuracy) {
  if (width < 1 || height < 1) return 0;
  const fen_Int64 image = fen_Image_getSize(width, height, FEN_IMAGE_FORMAT_YUV422_PLANAR, 0);
  if (image <= 0) return 0;
  fen_Int64 total = FEN_MSTAB6_IF_NUM_RING * (image + FEN_HEAP2_RANGE_OVERHEAD) + (fen_Int64)sizeof(State) + kStateSlack +
                    fen_Lock_getBufferSize(FEN_LOCK_TYPE_REENTRANT) + fen_Pel_getBufferSize() +
                    fen_GlextexRenderer_getBufferSize(FEN_MSTAB6_IF_MAX_EGL_IMAGES);
  if (fen_MovieStabilizerP_isStabilizing(mode) && (fen_Uint32)accuracy <= 2) {
    const fen_Int32 engine = fen_MovieStab6_getBufferSize(width, height, fen_MovieStabilizerP_convertMode(mode), options & 1,
                                                          7 - 3 * accuracy);
    if (engine < 0) return 0;
    total += engine;
  } else if (!fen_MovieStabilizerP_isStabilizing(mode)) {
    const fen_Int32 resize = fen_ImageProc2_getBufferSizeForResizeImage(kMaxCopyScale * width, height);
    total += copyGridBytes((fen_Int64)kMaxCopyScale * width, (fen_Int64)kMaxCopyScale * height) + (resize > 0 ? resize : 0);
  }
  return total > 0x7FFFFFFF ? 0 : (fen_Int32)total;
}

fen_Result fennic_MovieStabilizer6_initialize(fennic_MovieStabilizer6 *p_stab, void *p_buffer, fen_Int32 buffer_size,
                                              fen_Int32 in_width, fen_Int32 in_height, fen_Int32 clipping_width,
                                              fen_Int32 clipping_height, const char *p_format, fen_Int32 mode,
                                              fen_Int32 accuracy) {
  fen_Result ret = FEN_OK;
  State *p = NULL;
  fen_Int32 format = 0;
  if (p_stab != NULL) p_stab->p = NULL;
  FEN_REQUIRE(p_stab && p_buffer && ((fen_Int32)sizeof(State)) <= buffer_size && p_format, FEN_ERROR_PARAM);
  FEN_REQUIRE(in_width > 0 && in_height > 0 && clipping_width > 0 && clipping_height > 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(accuracy >= 0 && accuracy <= 2, FEN_ERROR_PARAM);
  format = acceptedFormat(p_format);
  if (format == 0) return FEN_ERROR_UNSUPPORTED;
  if (!knownMode(mode)) return FEN_ERROR_PARAM;
  p = (State *)p_buffer;
  memset(p, 0, sizeof(State));
  ret = fen_construct_Env(&p->env, (fen_Uint8 *)p_buffer + sizeof(State), (fen_Uint32)(buffer_size - (fen_Int32)sizeof(State)));
  if (ret != FEN_OK) return ret;
  p_stab->p = p;
  p->in_width = in_width;
  p->in_height = in_height;
  p->out_width = p->crop_width = clipping_width;
  p->out_height = p->crop_height = clipping_height;
  p->format = format;
  p->mode = mode;
  p->use_sensor = mode != FENNIC_MOVIE_STABILIZER6_MODE_IMAGE && fen_MovieStabilizerP_isStabilizing(mode);
  p->accuracy = 7 - 3 * accuracy;
  FEN_CHECK(ret, fen_construct_Pel(&p->pel, &p->env), L_ERROR);
  setDefaults(p);
  FEN_CHECK(ret, fen_construct_MovieStab6(&p->stab, &p->env), L_ERROR);
  FEN_CHECK(ret, fen_construct_Lock(&p->sensor_data_lock, &p->env), L_ERROR);
  for (fen_Image &img : p->a_img) FEN_CHECK(ret, fen_construct_Image(&img, &p->env), L_ERROR);
  FEN_CHECK(ret, fen_construct_Image(&p->src_img, &p->env), L_ERROR);
  FEN_CHECK(ret, fen_construct_Image(&p->dst_img, &p->env), L_ERROR);
  FEN_CHECK(ret, fen_construct_Image(&p->prv_img, &p->env), L_ERROR);
  FEN_CHECK(ret, fen_construct_ImageProc2(&p->image_proc2, &p->env), L_ERROR);
  p->internal_copy = 0;
  p->compute_resources = 0;
  p->gpu_available = 0;
  if (fen_construct_GlextexRenderer(&p->extex_renderer, &p->env) != FEN_OK ||
      fen_GlextexRenderer_enable(&p->extex_renderer, in_width, in_height, 0) != FEN_OK) {
    fen_MovieStabilizerP_log(ANDROID_LOG_ERROR, "[ERROR] %s(%d): OpenGL preparation failed", __func__, __LINE__);
  } else {
    p->gpu_available = 1;
  }
  p->state = FEN_MSTAB6_IF_STATE_INITIALIZED;
  p->drive_style = FEN_MSTAB6_IF_DRIVE_NONE;
  return FEN_OK;
L_ERROR:
  return ret | fennic_MovieStabilizer6_finalize(p_stab);
}

fen_Result fennic_MovieStabilizer6_start(fennic_MovieStabilizer6 *p_stab) {
  fen_Result ret = FEN_OK;
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_PARAM);
  // A second start would restart the pool under a running engine.
  if (p->state == FEN_MSTAB6_IF_STATE_STARTED) return FEN_ERROR_STATE;
  if ((p->mode == FENNIC_MOVIE_STABILIZER6_MODE_IMAGE && p->num_sensor_buffer < 1) || p->num_sensor_buffer > p->delay_num)
    return FEN_ERROR_STATE;
  if (!fen_MovieStabilizerP_isStabilizing(p->mode) &&
      ((fen_Int64)p->out_width > (fen_Int64)kMaxCopyScale * p->in_width ||
       (fen_Int64)p->out_height > (fen_Int64)kMaxCopyScale * p->in_height))
    return FEN_ERROR_PARAM;
  if (fen_MovieStabilizerP_isStabilizing(p->mode) && !drawable(p)) return FEN_ERROR_PARAM;
  FEN_CHECK(ret, fen_Lock_init(&p->sensor_data_lock, FEN_LOCK_TYPE_REENTRANT), L_EXIT);
  FEN_CHECK(ret, fen_Pel_init(&p->pel), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setPel(&p->stab, &p->pel), L_EXIT);
  p->cur_index = 0;
  for (fen_Int32 i = 0; i < FEN_MSTAB6_IF_NUM_RING; i++)
    FEN_CHECK(ret, fen_Image_init(&p->a_img[i], p->in_width, p->in_height, NULL, p->format), L_EXIT);
  p->num_kept = FEN_MSTAB6_IF_NUM_RING;
  p->process = fen_MovieStabilizerP_routineOf(p->mode);
  p->stabilizing = fen_MovieStabilizerP_isStabilizing(p->mode);
  if (p->stabilizing) {
    FEN_CHECK(ret, startEngine(p), L_EXIT);
  } else {
    FEN_CHECK(ret, buildCopyGrid(p), L_EXIT);
  }
  p->frame_count = 0;
  FEN_CHECK(ret, fen_ImageProc2_setPel(&p->image_proc2, &p->pel), L_EXIT);
  FEN_CHECK(ret, fen_ImageProc2_init(&p->image_proc2), L_EXIT);
  if (p->gpu_available)
    FEN_CHECK(ret, fen_GlextexRenderer_init(&p->extex_renderer, p->in_width, p->in_height, p->out_width, p->out_height),
              L_EXIT);
  if (p->stabilizing) FEN_CHECK(ret, keepCopiesForTheDelay(p), L_EXIT);
  p->egl_dst = p->egl_src = p->egl_prv = EGL_NO_IMAGE_KHR;
  p->state = FEN_MSTAB6_IF_STATE_STARTED;
L_EXIT:
  return ret;
}

fen_Result fennic_MovieStabilizer6_finalize(fennic_MovieStabilizer6 *p_stab) {
  fen_Result ret = FEN_OK;
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_CHECK(ret, fen_Pel_recycle(&p->pel), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Pel(&p->pel), L_EXIT);
  FEN_CHECK(ret, fen_destruct_MovieStab6(&p->stab), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Lock(&p->sensor_data_lock), L_EXIT);
  for (fen_Image &img : p->a_img) FEN_CHECK(ret, fen_destruct_Image(&img), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Image(&p->src_img), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Image(&p->dst_img), L_EXIT);
  FEN_CHECK(ret, fen_destruct_Image(&p->prv_img), L_EXIT);
  FEN_CHECK(ret, fen_destruct_ImageProc2(&p->image_proc2), L_EXIT);
  FEN_CHECK(ret, fen_destruct_GlextexRenderer(&p->extex_renderer), L_EXIT);
  if (p->grid_nodes != NULL) {
    FEN_CHECK(ret, fen_free(&p->env, p->grid_nodes), L_EXIT);
    p->grid_nodes = NULL;
  }
  if (p->grid_sources != NULL) {
    FEN_CHECK(ret, fen_free(&p->env, p->grid_sources), L_EXIT);
    p->grid_sources = NULL;
  }
  {
    const fen_Result r = fen_destruct_Env(&p->env);
    ret |= r;
    if (!FEN_IS_ERROR(r)) memset(p, 0, sizeof(State));
    if (r == FEN_OK) p_stab->p = NULL;
  }
L_EXIT:
  return ret;
}
