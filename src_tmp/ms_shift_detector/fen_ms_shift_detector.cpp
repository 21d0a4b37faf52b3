// The shift detector: pyramids on the pool, exhaustive block matching coarse
// to fine, one Lucas-Kanade step.
#include "ms_shift_detector/fen_ms_shift_detector.h"

#include "core/fen_check.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"

namespace {

typedef fen_MSShiftDetector Self;

const fen_Int32 kGridSpacing = 64;
const fen_Int32 kGridBufferSlack = 16384;
const double kDefaultMarginRatio = 0.2;
const fen_Int32 kDefaultLevels = 3;
const double kMaxSubPixel = 2.0;
const fen_Int64 kNoSum = (fen_Int64)1 << 60;

fen_Int32 evenDown(fen_Int32 v) { return v & ~1; }

// Level i + 1 halves level i, rounded down to even.
void levelSize(const Self *self, fen_Int32 level, fen_Int32 *p_w, fen_Int32 *p_h) {
  fen_Int32 w = self->width, h = self->height;
  for (fen_Int32 i = 0; i < level; i++) {
    w = evenDown(w / 2);
    h = evenDown(h / 2);
  }
  *p_w = w;
  *p_h = h;
}

// Margins of a level: the ratio of its size, rounded down to even.
void levelMargins(const Self *self, fen_Int32 w, fen_Int32 h, fen_Int32 *p_mx, fen_Int32 *p_my) {
  *p_mx = evenDown((fen_Int32)(self->margin_ratio_x * w));
  *p_my = evenDown((fen_Int32)(self->margin_ratio_y * h));
}

fen_Result build_pyramid(fen_Image *levels, fen_Int32 level_num, fen_Pel *p_pel) {
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i + 1 < level_num; i++) {
    const fen_RectInt32 rect = {0, 0, levels[i].width & ~3, levels[i].height & ~3};
    FEN_CHECK(ret, fen_MvecDetectMulti2_Shrink_processWithPel( &levels[i + 1], &levels[i], 2, &rect, p_pel ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result task_render_func(void *p, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  Self *self = (Self *)p;
  FEN_CHECK(ret, fen_Image_copy( &self->a_img_cur[0], &self->a_img_prv[0] ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real( &self->r_params, &self->rot_accum ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_render( &self->renderer, &self->a_img_cur[0], self->p_img, &self->r_params ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result task_build_pyramid_cur_func(void *p, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  Self *self = (Self *)p;
  FEN_CHECK(ret, build_pyramid( self->a_img_cur, self->level_num, self->p_pel ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result task_build_pyramid_prv_func(void *p, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  Self *self = (Self *)p;
  FEN_CHECK(ret, build_pyramid( self->a_img_prv, self->level_num, self->p_pel ), L_EXIT);
L_EXIT:
  return ret;
}

// One candidate: the sum of squared differences of two windows.
struct DiffArg {
  fen_Image img0, img1;
  fen_Int64 sum;
};

fen_Result task_calc_diff_func(void *p, const fen_PelContext *) {
  DiffArg *a = (DiffArg *)p;
  fen_Int64 sum = 0;
  for (fen_Int32 y = 0; y < a->img0.height; y++) {
    const fen_Uint8 *r0 = (const fen_Uint8 *)a->img0.p_dat + (ptrdiff_t)y * a->img0.pitch;
    const fen_Uint8 *r1 = (const fen_Uint8 *)a->img1.p_dat + (ptrdiff_t)y * a->img1.pitch;
    for (fen_Int32 x = 0; x < a->img0.width; x++) {
      const fen_Int64 d = (fen_Int32)r0[x] - r1[x];
      sum += d * d;
    }
  }
  a->sum = sum;
  return FEN_OK;
}

const fen_PelKernel task_render = fen_PelKernelFor<&task_render_func>();
const fen_PelKernel task_build_pyramid_cur = fen_PelKernelFor<&task_build_pyramid_cur_func>();
const fen_PelKernel task_build_pyramid_prv = fen_PelKernelFor<&task_build_pyramid_prv_func>();
const fen_PelKernel task_calc_diff = fen_PelKernelFor<&task_calc_diff_func>();

// Waits for the issued events of the list and releases them; the OR of the
// results. Events that were never issued are 0 and skipped.
fen_Result waitAndRelease(fen_Pel *p_pel, fen_PelEvent *a_event, fen_Int32 n) {
  fen_Result ret = FEN_OK;
  fen_PelEvent issued[FEN_MS_SHIFT_DETECTOR_MAX_CANDIDATES];
  fen_Int32 k = 0;
  for (fen_Int32 i = 0; i < n; i++)
    if (a_event[i] != 0) issued[k++] = a_event[i];
  if (k > 0) ret |= fen_Pel_waitForEvents(p_pel, k, issued);
  for (fen_Int32 i = 0; i < k; i++) ret |= fen_Pel_releaseEvent(p_pel, issued[i]);
  return ret;
}

fen_Result buildPyramids(Self *self) {
  fen_Result ret = FEN_OK;
  fen_PelEvent ev[3] = {0, 0, 0};
  FEN_CHECK(ret, fen_Pel_enqueueTask( self->p_pel, &task_render, self, 0, NULL, &ev[0] ), L_EXIT);
  FEN_CHECK(ret, fen_Pel_enqueueTask( self->p_pel, &task_build_pyramid_cur, self, 1, &ev[0], &ev[1] ), L_EXIT);
  FEN_CHECK(ret, fen_Pel_enqueueTask( self->p_pel, &task_build_pyramid_prv, self, 0, NULL, &ev[2] ), L_EXIT);
L_EXIT:
  // Waiting for the pyramids covers the render they depend on.
  ret |= waitAndRelease(self->p_pel, ev, 3);
  return ret;
}

// Candidates whose window would leave the image (a coarse estimate larger
// than the margins of a finer level) are not measured.
fen_Result do_block_matching(Self *self, fen_Int32 *p_dx, fen_Int32 *p_dy) {
  fen_Result ret = FEN_OK;
  const fen_Int32 r = self->search_radius;
  fen_Int32 dx = 0, dy = 0;
  DiffArg arg[FEN_MS_SHIFT_DETECTOR_MAX_CANDIDATES];
  fen_PelEvent ev[FEN_MS_SHIFT_DETECTOR_MAX_CANDIDATES];
  for (fen_Int32 l = self->level_num - 1; l >= 0; l--) {
    fen_Int32 wl, hl, mx, my;
    levelSize(self, l, &wl, &hl);
    levelMargins(self, wl, hl, &mx, &my);
    if (mx >= r && my >= r) {
      const fen_Int32 ww = wl - 2 * mx, wh = hl - 2 * my;
      fen_Int32 n = 0;
      for (fen_Int32 i = 0; i < FEN_MS_SHIFT_DETECTOR_MAX_CANDIDATES; i++) ev[i] = 0;
      for (fen_Int32 y = dy - r; y <= dy + r; y++) {
        for (fen_Int32 x = dx - r; x <= dx + r; x++, n++) {
          DiffArg *a = &arg[n];
          a->sum = kNoSum;
          // Views never own planes; constructing them keeps init from
          // releasing whatever the stack held.
          fen_construct_Image(&a->img0, self->p_env);
          fen_construct_Image(&a->img1, self->p_env);
          if (mx + x < 0 || my + y < 0 || mx + x + ww > wl || my + y + wh > hl) continue;
          FEN_CHECK(ret, fen_Image_initSubImage( &a->img0, &self->a_img_prv[l], mx, my, ww, wh ), L_WAIT);
          FEN_CHECK(ret, fen_Image_initSubImage( &a->img1, &self->a_img_cur[l], mx + x, my + y, ww, wh ), L_WAIT);
          FEN_CHECK(ret, fen_Pel_enqueueTask( self->p_pel, &task_calc_diff, a, 0, NULL, &ev[n] ), L_WAIT);
        }
      }
    L_WAIT:
      ret |= waitAndRelease(self->p_pel, ev, n);
      if (FEN_IS_ERROR(ret)) goto L_EXIT;
      {
        fen_Int64 best = kNoSum;
        fen_Int32 bx = dx, by = dy;
        for (fen_Int32 i = 0; i < n; i++) {
          if (arg[i].sum < best) {
            best = arg[i].sum;
            bx = dx - r + i % (2 * r + 1);
            by = dy - r + i / (2 * r + 1);
          }
        }
        dx = bx;
        dy = by;
      }
    }
    if (l > 0) {
      dx *= 2;
      dy *= 2;
    }
  }
  *p_dx = dx;
  *p_dy = dy;
L_EXIT:
  return ret;
}

// Sub-pixel shift of the level-0 window displaced by (dx, dy); (0, 0) when
// the displaced window leaves the image or the gradients are degenerate.
fen_Result calc_lk(Self *self, fen_Int32 dx, fen_Int32 dy, double *p_fx, double *p_fy) {
  fen_Result ret = FEN_OK;
  fen_Int32 mx, my;
  levelMargins(self, self->width, self->height, &mx, &my);
  const fen_Int32 ww = self->width - 2 * mx, wh = self->height - 2 * my;
  *p_fx = *p_fy = 0.0;
  if (mx + dx < 0 || my + dy < 0 || mx + dx + ww > self->width || my + dy + wh > self->height) return FEN_OK;
  fen_Image pv, cv;
  fen_construct_Image(&pv, self->p_env);
  fen_construct_Image(&cv, self->p_env);
  FEN_CHECK(ret, fen_Image_initSubImage( &pv, &self->a_img_prv[0], mx, my, ww, wh ), L_EXIT);
  FEN_CHECK(ret, fen_Image_initSubImage( &cv, &self->a_img_cur[0], mx + dx, my + dy, ww, wh ), L_EXIT);
  {
    const fen_RectInt32 &f = self->feat_pnt_rect;
    const fen_Int32 x0 = f.left > 1 ? f.left : 1, x1 = f.right < ww - 1 ? f.right : ww - 1;
    const fen_Int32 y0 = f.top > 1 ? f.top : 1, y1 = f.bottom < wh - 1 ? f.bottom : wh - 1;
    fen_Int64 sxx = 0, syy = 0, sxy = 0, sxt = 0, syt = 0;
    for (fen_Int32 y = y0; y < y1; y++) {
      const fen_Uint8 *p = (const fen_Uint8 *)pv.p_dat + (ptrdiff_t)y * pv.pitch;
      const fen_Uint8 *c = (const fen_Uint8 *)cv.p_dat + (ptrdiff_t)y * cv.pitch;
      for (fen_Int32 x = x0; x < x1; x++) {
        const fen_Int64 gx = (fen_Int32)p[x + 1] - p[x - 1];
        const fen_Int64 gy = (fen_Int32)p[x + pv.pitch] - p[x - pv.pitch];
        const fen_Int64 it = (fen_Int32)c[x] - p[x];
        sxx += gx * gx;
        syy += gy * gy;
        sxy += gx * gy;
        sxt += gx * it;
        syt += gy * it;
      }
    }
    // The determinant is exact in 128 bits (the 64-bit product can overflow
    // on large windows); the solve is in doubles.
    const __int128 det = (__int128)sxx * syy - (__int128)sxy * sxy;
    if (det < 1) goto L_EXIT;
    const double d = (double)det;
    *p_fx = -2.0 * ((double)syy * (double)sxt - (double)sxy * (double)syt) / d;
    *p_fy = -2.0 * ((double)sxx * (double)syt - (double)sxy * (double)sxt) / d;
  }
L_EXIT:
  return ret;
}

bool isFrame(const Self *self, const fen_Image *p) {
  return p->format == FEN_IMAGE_FORMAT_UINT8 && p->width == self->width && p->height == self->height &&
         p->p_dat != nullptr;
}

}  // namespace

extern "C" {

fen_Int32 fen_MSShiftDetector_getBufferSize(fen_Int32 width, fen_Int32 height) {
  const fen_Int64 img = fen_Image_getSize(width, height, FEN_IMAGE_FORMAT_UINT8, 0);
  if (width > 0 && height > 0 && img <= 0) return 0;
  const fen_Int64 n = (fen_Int64)fen_Renderer2_Params_getBufferSize() + 4 * img + kGridBufferSlack;
  return n > 0x7FFFFFFF ? 0 : (fen_Int32)n;
}

fen_Result fen_construct_MSShiftDetector(fen_MSShiftDetector *self, fen_Env *env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_MSShiftDetector{};
  self->p_env = env;
  self->search_radius = 1;
  self->frame_count = -1;
  FEN_CHECK(ret, fen_construct_Renderer2( &self->renderer, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Renderer2_Params( &self->r_params, env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Image( &self->img_prv, env ), L_EXIT);
  for (fen_Int32 i = 0; i < FEN_MS_SHIFT_DETECTOR_MAX_LEVELS; i++) {
    FEN_CHECK(ret, fen_construct_Image( &self->a_img_cur[i], env ), L_EXIT);
    FEN_CHECK(ret, fen_construct_Image( &self->a_img_prv[i], env ), L_EXIT);
  }
  fen_Mvec8Real_setIdentity(&self->rot_accum);
  fen_Mvec8Real_setIdentity(&self->mvec);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_MSShiftDetector(fen_MSShiftDetector *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  ret |= fen_destruct_Renderer2(&self->renderer);
  ret |= fen_destruct_Renderer2_Params(&self->r_params);
  ret |= fen_destruct_Image(&self->img_prv);
  for (fen_Int32 i = 0; i < FEN_MS_SHIFT_DETECTOR_MAX_LEVELS; i++) {
    ret |= fen_destruct_Image(&self->a_img_cur[i]);
    ret |= fen_destruct_Image(&self->a_img_prv[i]);
  }
  return ret;
}

fen_Result fen_MSShiftDetector_setPel(fen_MSShiftDetector *self, fen_Pel *p_pel) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->p_pel = p_pel;
  return FEN_OK;
}

fen_Result fen_MSShiftDetector_setFeatPntRect(fen_MSShiftDetector *self, const fen_RectInt32 *p_rect) {
  FEN_REQUIRE(self != nullptr && p_rect != nullptr, FEN_ERROR_PARAM);
  self->feat_pnt_rect = *p_rect;
  return FEN_OK;
}

fen_Result fen_MSShiftDetector_setFocalLength(fen_MSShiftDetector *self, double f_len) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->f_len = f_len;
  return FEN_OK;
}

fen_Result fen_MSShiftDetector_init(fen_MSShiftDetector *self, fen_Int32 width, fen_Int32 height) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && width > 0 && height > 0, FEN_ERROR_PARAM);
  self->frame_count = -1;
  if (self->level_num > FEN_MS_SHIFT_DETECTOR_MAX_LEVELS) return FEN_ERROR_STATE;
  FEN_REQUIRE(self->search_radius >= 0 && self->search_radius <= FEN_MS_SHIFT_DETECTOR_MAX_RADIUS, FEN_ERROR_PARAM);
  self->width = width;
  self->height = height;
  {
    fen_RectInt32 &f = self->feat_pnt_rect;
    if (f.left >= f.right || f.top >= f.bottom) f = fen_RectInt32{0, 0, width, height};
  }
  if (self->level_num <= 0) self->level_num = kDefaultLevels;
  if (self->margin_ratio_x <= 0 || self->margin_ratio_y <= 0) self->margin_ratio_x = self->margin_ratio_y = kDefaultMarginRatio;
  FEN_REQUIRE(self->margin_ratio_x < 0.5 && self->margin_ratio_y < 0.5, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Renderer2_initWithPel( &self->renderer, self->p_pel ), L_EXIT);
  FEN_CHECK(ret, fen_Image_init( &self->img_prv, width, height, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
  for (fen_Int32 i = 0; i < self->level_num; i++) {
    fen_Int32 w, h;
    levelSize(self, i, &w, &h);
    FEN_CHECK_COND(ret, w > 0 && h > 0, FEN_ERROR_PARAM, L_EXIT);
    FEN_CHECK(ret, fen_Image_init( &self->a_img_cur[i], w, h, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
    FEN_CHECK(ret, fen_Image_init( &self->a_img_prv[i], w, h, NULL, FEN_IMAGE_FORMAT_UINT8 ), L_EXIT);
    FEN_CHECK(ret, fen_ImageUint8_clear( &self->a_img_cur[i], 128 ), L_EXIT);
    FEN_CHECK(ret, fen_ImageUint8_clear( &self->a_img_prv[i], 128 ), L_EXIT);
  }
  {
    // The warp covers the frame less the coarsest margins (widened by the
    // radius); a margin below the radius leaves no border.
    fen_Int32 wc, hc, mx, my;
    levelSize(self, self->level_num - 1, &wc, &hc);
    levelMargins(self, wc, hc, &mx, &my);
    mx = mx > self->search_radius ? (mx - self->search_radius) << (self->level_num - 1) : 0;
    my = my > self->search_radius ? (my - self->search_radius) << (self->level_num - 1) : 0;
    const fen_RectInt32 rect = {mx, my, width - mx, height - my};
    FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize( &self->r_params, &rect, kGridSpacing, kGridSpacing ), L_EXIT);
  }
  fen_Mvec8Real_setIdentity(&self->rot_accum);
  self->frame_count = 0;
L_EXIT:
  return ret;
}

fen_Result fen_MSShiftDetector_process(fen_MSShiftDetector *self, const fen_Image *p_image,
                                       const fen_Mvec8Real *p_pred) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_image != nullptr && p_pred != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->frame_count >= 0, FEN_ERROR_STATE);
  FEN_REQUIRE(isFrame(self, p_image), FEN_ERROR_PARAM);
  if (self->frame_count == 0) FEN_CHECK(ret, fen_Image_copy( &self->img_prv, p_image ), L_EXIT);
  self->p_img = p_image;
  self->rot_accum = *p_pred;
  FEN_CHECK(ret, fen_Image_copy( &self->a_img_prv[0], &self->img_prv ), L_EXIT);
  if (self->frame_count == 0) {
    self->mvec = *p_pred;
  } else {
    fen_Int32 dx = 0, dy = 0;
    double fx = 0.0, fy = 0.0;
    fen_Mvec8Real t;
    FEN_CHECK(ret, buildPyramids( self ), L_EXIT);
    FEN_CHECK(ret, do_block_matching( self, &dx, &dy ), L_EXIT);
    FEN_CHECK(ret, calc_lk( self, dx, dy, &fx, &fy ), L_EXIT);
    if ((fx < 0 ? -fx : fx) > kMaxSubPixel || (fy < 0 ? -fy : fy) > kMaxSubPixel) fx = fy = 0.0;
    fen_Mvec8Real_setIdentity(&t);
    t.m[2] = dx + fx;
    t.m[5] = dy + fy;
    fen_Mvec8Real_mult(&self->mvec, &t, p_pred);
    fen_Mvec8Real_mult(&self->rot_accum, &t, &self->rot_accum);
  }
  FEN_CHECK(ret, fen_Image_copy( &self->img_prv, p_image ), L_EXIT);
  self->frame_count++;
L_EXIT:
  return ret;
}

fen_Result fen_MSShiftDetector_getMvec8Real(fen_MSShiftDetector *self, fen_Mvec8Real *p_out) {
  FEN_REQUIRE(self != nullptr && p_out != nullptr, FEN_ERROR_PARAM);
  *p_out = self->mvec;
  return FEN_OK;
}

}  // extern "C"
