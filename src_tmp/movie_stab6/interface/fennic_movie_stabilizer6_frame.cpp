// The stabiliser interface: the frame calls, the kept copies of the input,
// the per-frame zoom and lens handling, and the routines of the modes.
#include <android/log.h>

#include "core/fen_check.h"
#include "movie_stab6/interface/fen_movie_stabilizer6_private.h"

namespace {

typedef fen_MovieStabilizerP State;

bool hasSize(const fen_Image *img) { return img->width > 0 && img->height > 0; }
bool sizeIs(const fennic_ImageBufferEx *d, fen_Int32 w, fen_Int32 h) { return d->width == w && d->height == h; }

// The delay the kept copies serve: the engine's, fixed at start.
fen_Int32 ringDelay(const State *p) { return p->stabilizing ? p->stab.delay_num : p->delay_num; }

// Keeps the current frame; the delayed frame is the one kept `delay` frame
// steps earlier (the first frame until that many were completed). The
// ring turns in processFrame once a frame step has completed, so a frame
// the engine did not take is overwritten by the next call.
fen_Result internalCopy(State *p) {
  fen_Result ret = FEN_OK;
  const fen_Int32 n = ringDelay(p) + 1;
  fen_Image *cur = &p->a_img[p->cur_index];
  FEN_CHECK(ret, fen_Image_copy(cur, &p->src_img), L_EXIT);
  if (p->frame_count == 0)
    for (fen_Int32 i = 0; i < n; i++)
      if (i != p->cur_index) FEN_CHECK(ret, fen_Image_copy(&p->a_img[i], cur), L_EXIT);
  p->p_cur_img = cur;
  p->p_prv_img = &p->a_img[(p->cur_index + 1) % n];
L_EXIT:
  return ret;
}

// Frame-step zoom: the pre-zoom of the lens, the total zoom never below
// it, the ultra-zoom switch and the soft gyro around lens switches.
fen_Result applyZoom(State *p) {
  fen_Result ret = FEN_OK;
  fen_MovieStab6 *stab = &p->stab;
  double lz = 1.0;
  if (p->lens_id > 0) FEN_CHECK(ret, fen_MovieStab6_getLensZoomRatio(stab, &lz, p->lens_id), L_EXIT);
  FEN_CHECK(ret, fen_MovieStab6_setPreZoomRatio(stab, lz * p->pre_zoom_ratio), L_EXIT);
  if (p->total_zoom_ratio < lz * p->pre_zoom_ratio) p->total_zoom_ratio = lz * p->pre_zoom_ratio;
  FEN_CHECK(ret, fen_MovieStab6_setZoomRatio(stab, p->total_zoom_ratio), L_EXIT);
  {
    const double r = p->ultra_zoom_ratio, t = p->total_zoom_ratio;
    const bool soft = p->mode == FENNIC_MOVIE_STABILIZER6_MODE_GYRO_ZOOM_SOFTGYRO;
    if (r > 0 && t >= r && !p->ultra_zoom_active) {
      if (soft) FEN_CHECK(ret, fen_MovieStab6_setSoftgyroActivated(stab, 1), L_EXIT);
      FEN_CHECK(ret, fen_MovieStab6_setRavurezuAlgorithm(stab, FEN_RAVUREZU2_ALG_TYPE_ULTRA_ZOOM), L_EXIT);
      p->ultra_zoom_active = 1;
    } else if (t < r && p->ultra_zoom_active) {
      if (soft) FEN_CHECK(ret, fen_MovieStab6_setSoftgyroActivated(stab, 0), L_EXIT);
      FEN_CHECK(ret, fen_MovieStab6_setRavurezuAlgorithm(stab, p->ravurezu_alg_type), L_EXIT);
      p->ultra_zoom_active = 0;
    }
    if (p->multi_lens) {
      const bool changed = p->frame_count >= 1 && p->prev_lens_id != p->lens_id;
      bool in_range = false;
      for (fen_Int32 k = 1; k < FEN_MSTAB6_IF_NUM_LENS; k++)
        in_range = in_range || (p->lens_enabled[k] && p->transition_range[k - 1].low <= t &&
                                t <= p->transition_range[k - 1].high);
      if (!p->smooth_zoom_softgyro && in_range) {
        FEN_CHECK(ret, fen_MovieStab6_setSoftgyroForSmoothZoomActivated(stab, 1), L_EXIT);
        p->smooth_zoom_softgyro = 1;
      } else if (p->smooth_zoom_softgyro && !changed && !in_range) {
        FEN_CHECK(ret, fen_MovieStab6_setSoftgyroForSmoothZoomActivated(stab, 0), L_EXIT);
        p->smooth_zoom_softgyro = 0;
      }
    }
  }
L_EXIT:
  return ret;
}

fen_Result renderFrame(State *p) {
  const bool gpu = (p->compute_resources & FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_GPU) != 0;
  const bool delayed = p->stab.delay_num > 0;
  if (p->drive_style == FEN_MSTAB6_IF_DRIVE_SPLIT || !hasSize(&p->dst_img)) return FEN_OK;
  if (gpu) {
    EGLImageKHR src = delayed ? p->egl_prv : p->egl_src;
    if (p->egl_dst == EGL_NO_IMAGE_KHR || src == EGL_NO_IMAGE_KHR) return FEN_OK;
    return fen_GlextexRenderer_renderByParamsByEGLImage(&p->extex_renderer, p->egl_dst, src, &p->stab.renderer_params);
  }
  return fen_MovieStab6_render(&p->stab, &p->dst_img, delayed ? p->p_prv_img : p->p_cur_img);
}

// Stabilising modes: motion of the current frame, its correction, then the
// frame the correction belongs to drawn on the CPU or the GPU.
fen_Result processCalmframe(State *p) {
  fen_Result ret = FEN_OK;
  fen_Result r = fen_MovieStab6_addImage(&p->stab, p->p_cur_img);
  if (r != FEN_OK) {
    FEN_CHECK(ret, r, L_EXIT);
    return r;
  }
  r = fen_MovieStab6_stabilize(&p->stab);
  if (r != FEN_OK) {
    FEN_CHECK(ret, r, L_EXIT);
    return r;
  }
  FEN_CHECK(ret, renderFrame(p), L_EXIT);
L_EXIT:
  return ret;
}

// The resizer has no YUV422_PLANAR case: its three planes are resized as
// 8-bit images (chroma of half the width, rounded up, and full height).
fen_Result resizePlanar422(State *p) {
  fen_Result ret = FEN_OK;
  fen_Image d, s;
  FEN_CHECK(ret, fen_construct_Image(&d, &p->env), L_EXIT);
  FEN_CHECK(ret, fen_construct_Image(&s, &p->env), L_DESTRUCT_D);
  for (int k = 0; k < 3; k++) {
    const fen_Image *di = &p->dst_img, *si = &p->src_img;
    const fen_ImageBorrow1 db = {k == 0 ? di->p_dat : k == 1 ? di->p_dat_u : di->p_dat_v,
                                 k == 0 ? di->pitch : k == 1 ? di->pitch_u : di->pitch_v};
    const fen_ImageBorrow1 sb = {k == 0 ? si->p_dat : k == 1 ? si->p_dat_u : si->p_dat_v,
                                 k == 0 ? si->pitch : k == 1 ? si->pitch_u : si->pitch_v};
    const fen_Int32 dw = k == 0 ? di->width : (di->width + 1) / 2, sw = k == 0 ? si->width : (si->width + 1) / 2;
    FEN_CHECK(ret, fen_Image_initWithPitch(&d, dw, di->height, &db, FEN_IMAGE_FORMAT_UINT8), L_DESTRUCT_S);
    FEN_CHECK(ret, fen_Image_initWithPitch(&s, sw, si->height, &sb, FEN_IMAGE_FORMAT_UINT8), L_DESTRUCT_S);
    FEN_CHECK(ret, fen_ImageProc2_resizeImage(&p->image_proc2, &d, &s), L_DESTRUCT_S);
  }
L_DESTRUCT_S:
  ret |= fen_destruct_Image(&s);
L_DESTRUCT_D:
  ret |= fen_destruct_Image(&d);
L_EXIT:
  return ret;
}

// Copy mode: the current frame resized into the output; on the GPU the
// copy is stamped with the frame's index (frames completed before it).
fen_Result processCopy(State *p) {
  fen_Result ret = FEN_OK;
  if (p->drive_style == FEN_MSTAB6_IF_DRIVE_SPLIT || !hasSize(&p->dst_img)) return FEN_OK;
  if (p->compute_resources & FENNIC_MOVIE_STABILIZER_COMPUTE_RESOURCE_TYPE_GPU) {
    if (p->egl_dst != EGL_NO_IMAGE_KHR && p->egl_src != EGL_NO_IMAGE_KHR) {
      // The copy carries the frame's number, for readFrameIndex.
      FEN_CHECK(ret, fen_GlextexRenderer_updateFrameIndex(&p->extex_renderer, p->frame_count), L_EXIT);
      FEN_CHECK(ret, fen_GlextexRenderer_copyEGLImage(&p->extex_renderer, p->egl_dst, p->egl_src), L_EXIT);
    }
  } else if (p->format == FEN_IMAGE_FORMAT_YUV422_PLANAR) {
    FEN_CHECK(ret, resizePlanar422(p), L_EXIT);
  } else {
    FEN_CHECK(ret, fen_ImageProc2_resizeImage(&p->image_proc2, &p->dst_img, &p->src_img), L_EXIT);
  }
L_EXIT:
  return ret;
}

}  // namespace

fen_Result fen_MovieStabilizerP_wrap(fen_Image *image, const fennic_ImageBufferEx *desc, fen_Int32 format) {
  if (desc == NULL) return fen_Image_init(image, 0, 0, NULL, format);
  return fen_IF_initImageEx(image, desc, format);
}

fen_Result fen_MovieStabilizerP_updateImageData(fen_MovieStabilizerP *p, const fennic_ImageBufferEx *dst,
                                                const fennic_ImageBufferEx *cur, const fennic_ImageBufferEx *delayed) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->src_img, cur, p->format), L_EXIT);
  FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->dst_img, dst, p->format), L_EXIT);
  if (!p->internal_copy) {
    if (delayed != NULL) {
      FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->prv_img, delayed, p->format), L_EXIT);
      p->p_cur_img = &p->src_img;
      p->p_prv_img = &p->prv_img;
      goto L_EXIT;
    }
    if (dst == NULL || p->mode == FENNIC_MOVIE_STABILIZER6_MODE_COPY || p->delay_num <= 0) {
      FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->prv_img, NULL, p->format), L_EXIT);
      p->p_cur_img = &p->src_img;
      p->p_prv_img = &p->prv_img;
      goto L_EXIT;
    }
  }
  // A delay longer than the kept frames serve needs the caller's delayed
  // frame (start kept delay + 1 when the work buffer had room).
  FEN_CHECK_COND(ret, ringDelay(p) < p->num_kept, FEN_ERROR_PARAM, L_EXIT);
  p->internal_copy = 1;
  FEN_CHECK(ret, internalCopy(p), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_MovieStabilizerP_processFrame(fen_MovieStabilizerP *p) {
  fen_Result ret = FEN_OK;
  if (p->state != FEN_MSTAB6_IF_STATE_STARTED || p->process == NULL) return FEN_ERROR_STATE;
  if (p->use_sensor && p->stabilizing) FEN_CHECK(ret, fen_MovieStabilizerP_updateSensorData(p), L_EXIT);
  if (p->stabilizing) FEN_CHECK(ret, applyZoom(p), L_EXIT);
  {
    const fen_Result r = p->process(p);
    if (p->stabilizing && !FEN_IS_ERROR(r)) {
      // Sensor trouble of a frame the engine took stays reported until the
      // caller reads it, however many frames later that is.
      fen_Int32 f = 0;
      if (fen_MovieStab6_getFailureCode(&p->stab, &f) == FEN_OK)
        p->held_failure |= f & (FEN_MOVIE_STAB6_FAILURE_SENSOR | FEN_MOVIE_STAB6_FAILURE_NO_GYRO);
    }
    if (r != FEN_OK) {
      FEN_CHECK(ret, r, L_EXIT);
      return r;  // a status: the frame was taken, nothing drawn
    }
  }
  p->prev_lens_id = p->lens_id;
  if (p->frame_count < 0x7FFFFFFF) p->frame_count++;
  if (p->internal_copy) p->cur_index = (p->cur_index + 1) % (ringDelay(p) + 1);
L_EXIT:
  return ret;
}

fen_Result (*fen_MovieStabilizerP_routineOf(fen_Int32 mode))(fen_MovieStabilizerP *) {
  if (fen_MovieStabilizerP_isStabilizing(mode)) return processCalmframe;
  return mode == FENNIC_MOVIE_STABILIZER6_MODE_COPY ? processCopy : NULL;
}

fen_Result fennic_MovieStabilizer6_processEx(fennic_MovieStabilizer6 *p_stab, fennic_ImageBufferEx *p_dst_img,
                                             fennic_ImageBufferEx *p_cur_img, fennic_ImageBufferEx *p_dly_img) {
  fen_Result ret = FEN_OK;
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  FEN_REQUIRE(p_cur_img != NULL, FEN_ERROR_PARAM);
  if (p_dst_img != NULL &&
      (p_dst_img->planes[0] == p_cur_img->planes[0] || (p_dly_img != NULL && p_dst_img->planes[0] == p_dly_img->planes[0])))
    return FEN_ERROR_PARAM;
  if (p->drive_style == FEN_MSTAB6_IF_DRIVE_SPLIT) return FEN_ERROR_STATE;
  p->drive_style = FEN_MSTAB6_IF_DRIVE_PROCESS;
  if (!sizeIs(p_cur_img, p->in_width, p->in_height) || (p_dly_img && !sizeIs(p_dly_img, p->in_width, p->in_height)) ||
      (p_dst_img && !sizeIs(p_dst_img, p->out_width, p->out_height)))
    return FEN_ERROR_PARAM;
  if (p->mode == FENNIC_MOVIE_STABILIZER6_MODE_NONE) return FEN_OK;
  // The kept copies live in images that start allocates.
  if (p->state != FEN_MSTAB6_IF_STATE_STARTED) return FEN_ERROR_STATE;
  FEN_CHECK(ret, fen_MovieStabilizerP_updateImageData(p, p_dst_img, p_cur_img, p_dly_img), L_EXIT);
  FEN_CHECK(ret, fen_MovieStabilizerP_processFrame(p), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fennic_MovieStabilizer6_process(fennic_MovieStabilizer6 *p_stab, fennic_ImageBuffer *p_dst_img,
                                           fennic_ImageBuffer *p_cur_img, fennic_ImageBuffer *p_dly_img) {
  fen_Result ret = FEN_OK;
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_STATE);
  {
    fennic_ImageBufferEx ex[3];
    fennic_ImageBuffer *in[3] = {p_dst_img, p_cur_img, p_dly_img};
    const bool semiplanar = p->format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || p->format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
    for (int i = 0; i < 3; i++) {
      if (in[i] == NULL) continue;
      ex[i].width = in[i]->width;
      ex[i].height = in[i]->height;
      for (int k = 0; k < 3; k++) ex[i].planes[k] = in[i]->planes[k];
      ex[i].pitches[0] = in[i]->width;
      ex[i].pitches[1] = semiplanar ? in[i]->width : in[i]->width / 2;
      ex[i].pitches[2] = semiplanar ? 0 : in[i]->width / 2;
    }
    FEN_CHECK(ret,
              fennic_MovieStabilizer6_processEx(p_stab, p_dst_img ? &ex[0] : NULL, p_cur_img ? &ex[1] : NULL,
                                                p_dly_img ? &ex[2] : NULL),
              L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fennic_MovieStabilizer6_stabilize(fennic_MovieStabilizer6 *p_stab, fennic_ImageBufferEx *p_cur) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_stab && p_cur, FEN_ERROR_PARAM);
  fen_MovieStabilizerP *p = p_stab->p;
  FEN_REQUIRE(p != NULL, FEN_ERROR_STATE);
  if (!sizeIs(p_cur, p->in_width, p->in_height)) return FEN_ERROR_PARAM;
  if (p->drive_style == FEN_MSTAB6_IF_DRIVE_PROCESS) return FEN_ERROR_STATE;
  p->drive_style = FEN_MSTAB6_IF_DRIVE_SPLIT;
  if (!fen_MovieStabilizerP_isStabilizing(p->mode)) return FEN_OK;
  FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->src_img, p_cur, p->format), L_EXIT);
  p->p_cur_img = &p->src_img;
  FEN_CHECK(ret, fen_MovieStabilizerP_processFrame(p), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fennic_MovieStabilizer6_render(fennic_MovieStabilizer6 *p_stab, fennic_RenderingGrid *p_src_grid,
                                          fennic_ImageBufferEx *p_dst, fennic_ImageBufferEx *p_src) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_stab && p_src_grid && p_src_grid->p_point && p_dst && p_src, FEN_ERROR_PARAM);
  fen_MovieStabilizerP *p = p_stab->p;
  FEN_REQUIRE(p != NULL, FEN_ERROR_STATE);
  {
    fen_Renderer2_Grid *g = &p->stab.renderer_params.grid;
    if (p_src_grid->num_x != g->num_x || p_src_grid->num_y != g->num_y || !sizeIs(p_src, p->in_width, p->in_height) ||
        !sizeIs(p_dst, p->out_width, p->out_height))
      return FEN_ERROR_PARAM;
    if (p->mode == FENNIC_MOVIE_STABILIZER6_MODE_NONE) return FEN_OK;
    p->drive_style = FEN_MSTAB6_IF_DRIVE_SPLIT;
    FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->prv_img, p_src, p->format), L_EXIT);
    FEN_CHECK(ret, fen_MovieStabilizerP_wrap(&p->dst_img, p_dst, p->format), L_EXIT);
    p->p_prv_img = &p->prv_img;
    {
      const double *pt = (const double *)p_src_grid->p_point;
      for (fen_Int32 k = 0; k < g->num_x * g->num_y; k++) {
        g->p_src_x[k] = pt[2 * k];
        g->p_src_y[k] = pt[2 * k + 1];
      }
    }
    FEN_CHECK(ret, fen_MovieStab6_render(&p->stab, &p->dst_img, p->p_prv_img), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Int32 fennic_MovieStabilizer6_getCurrentFrameIndex(fennic_MovieStabilizer6 *p_stab) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, (fen_Int32)FEN_ERROR_STATE);
  return p->frame_count;
}

fen_Result fennic_MovieStabilizer6_readFrameIndex(fennic_ImageBuffer *p_image, fen_Int32 *p_index, fen_Int32 count) {
  fen_Result ret = FEN_OK;
  fen_Image img;
  FEN_REQUIRE(p_image && p_index, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_construct_Image(&img, NULL), L_EXIT);
  FEN_CHECK(ret, fen_IF_initImage(&img, p_image, FEN_IMAGE_FORMAT_UINT8), L_DESTRUCT);
  FEN_CHECK(ret, fen_MovieStab6_readFrameIndex(&img, p_index, count), L_DESTRUCT);
L_DESTRUCT:
  ret |= fen_destruct_Image(&img);
L_EXIT:
  return ret;
}
