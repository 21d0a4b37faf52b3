// The engine's drawing step and the colour-correction fit input.
#include <math.h>
#include <string.h>

#include "fen_check.h"
#include "image/fen_image_planes.h"
#include "zoomlane/fen_zoomlane.h"
#include "zoomlane/fen_zoomlane_internal.h"

namespace {

typedef fen_Result (*GridOperation)(fen_MSMotionDetector *, fen_Renderer2_Params *, fen_Int32);

// A rolling-shutter operation with its displacement scaled by strength.
fen_Result partialGridOperation(fen_Zoomlane *self, GridOperation op, fen_MSMotionDetector *det,
                                fen_Renderer2_Params *grid, double strength) {
  fen_Result ret = FEN_OK;
  fen_Renderer2_Grid *g = &grid->grid;
  const fen_Int64 n = (fen_Int64)g->num_x * g->num_y;
  double *sx = self->rs_saved, *sy = self->rs_saved + n;
  if (strength == 1.0) return op(det, grid, 0);
  memcpy(sx, g->p_src_x, (size_t)n * sizeof(double));
  memcpy(sy, g->p_src_y, (size_t)n * sizeof(double));
  FEN_CHECK(ret, op( det, grid, 0 ), L_EXIT);
  for (fen_Int64 k = 0; k < n; k++) {
    g->p_src_x[k] = sx[k] + strength * (g->p_src_x[k] - sx[k]);
    g->p_src_y[k] = sy[k] + strength * (g->p_src_y[k] - sy[k]);
  }
L_EXIT:
  return ret;
}

// (1 - u) I + u m, element by element.
void blendIdentity(fen_Mvec8Real *out, const fen_Mvec8Real *m, double u) {
  fen_Mvec8Real id;
  fen_Mvec8Real_setIdentity(&id);
  for (int k = 0; k < 9; k++) out->m[k] = (1.0 - u) * id.m[k] + u * m->m[k];
  out->angle[0] = out->angle[1] = out->angle[2] = 0.0;
}

fen_Result blackYuv(fen_Image *img) { return fen_ImageYuv420Semiplanar_clear(img, 0, 128, 128); }
fen_Result blackY(fen_Image *img) { return fen_ImageUint8_clear(img, 0); }

// The formats the fit input draws and the overlap checks compare, with
// their planes and their black.
struct FitFormat {
  fen_Int32 format;
  int planes;
  fen_Result (*black)(fen_Image *);
};
const FitFormat kFitFormats[] = {
    {FEN_IMAGE_FORMAT_UINT8, 1, blackY},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, 2, blackYuv},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 2, blackYuv},
};

const FitFormat *fitFormat(fen_Int32 format) {
  for (const FitFormat &f : kFitFormats)
    if (f.format == format) return &f;
  return nullptr;
}

// A destination and its source of one layout, both in the table.
const FitFormat *fitPair(const fen_Image *dst, const fen_Image *src) {
  const FitFormat *d = fitFormat(dst->format), *s = fitFormat(src->format);
  return d != nullptr && s != nullptr && d->planes == s->planes ? d : nullptr;
}

// Plane 0 or 1 of a luma or semiplanar image as its format lays it out; a
// plane the format does not have is empty.
fen_image::PlaneBytes planeBytes(const fen_Image *im, int index) {
  const FitFormat *f = fitFormat(im->format);
  if (f == nullptr || index >= f->planes) return {};
  return {index == 0 ? im->p_dat : im->p_dat_u, index == 0 ? im->pitch : im->pitch_u,
          fen_Image_getSize(im->width, im->height, im->format, index == 0 ? 3 : 6),
          fen_Image_getSize(im->width, im->height, im->format, index == 0 ? 4 : 7)};
}

// Renders src through grid into out so that every output byte is written:
// pixels whose source lies beyond the input are black. A grid from which
// no cell can be drawn is FEN_ERROR_PARAM and leaves the output alone.
fen_Result renderWhole(fen_Zoomlane *self, fen_Image *out, const fen_Image *src, const fen_Renderer2_Params *grid) {
  fen_Result ret = FEN_OK;
  const fen_zoomlane::Coverage c = fen_zoomlane::coverageOf(grid->grid, src->width, src->height);
  FEN_CHECK_COND(ret, c != fen_zoomlane::Coverage::kNone, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK(ret, fen_zoomlane::renderCovered( &self->renderer, out, src, grid, c, blackYuv ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result drawFrame(fen_Zoomlane *self, fen_Image *out, const fen_Image *wide, const fen_Image *narrow, fen_Int32 p,
                     double v) {
  fen_Result ret = FEN_OK;
  const fen_Zoomlane_Pair *pair = &self->pairs[p];
  fen_Mvec8Real t, w, s;
  double a_n = 1.0, a_w = 1.0;
  FEN_CHECK_COND(ret, fen_zoomlane::isFrameImage(self, out) && isfinite(v) && v >= 0.0, FEN_ERROR_PARAM, L_EXIT);
  FEN_CHECK_COND(ret, fen_zoomlane::isFrameImage(self, v >= 1.0 ? narrow : wide), FEN_ERROR_PARAM, L_EXIT);
  {
    // The source is read from anywhere while the output is written.
    const fen_Image *read = v >= 1.0 ? narrow : wide;
    FEN_CHECK_COND(ret, fen_zoomlane::writesApart(&out, 1, &read, 1), FEN_ERROR_PARAM, L_EXIT);
  }
  self->failure_code = FEN_ZOOMLANE_STAGE_RENDERING;
  FEN_CHECK(ret, fen_Mvec8Real_mult( &t, &pair->gyro_mvec, &pair->unit_mvec ), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_mult( &t, &t, &pair->scale_mvec ), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_mult( &t, &t, &pair->align_mvec ), L_EXIT);
  if (v > 1.0) {
    w = t;
    fen_zoomlane::zoomAbout(&s, 1.0 / v, self->width, self->height);
  } else if (p == 0) {
    blendIdentity(&w, &t, v);
    fen_Mvec8Real_setIdentity(&s);
    a_n = v;
    a_w = (1.0 - v) * self->widest_intensity + v;
  } else {
    const double sp = pair->switch_progress;
    double u = sp < 1.0 ? (v - sp) / (1.0 - sp) : (v >= sp ? 1.0 : 0.0);
    if (!(u > 0.0)) u = 0.0;
    fen_Mvec8Real z, zi, inner;
    fen_zoomlane::zoomAbout(&z, 1.0 / pair->switch_scale, self->width, self->height);
    FEN_CHECK(ret, fen_Mvec8Real_inv( &zi, &z ), L_EXIT);
    FEN_CHECK(ret, fen_Mvec8Real_mult( &inner, &zi, &t ), L_EXIT);
    blendIdentity(&inner, &inner, u);
    FEN_CHECK(ret, fen_Mvec8Real_mult( &w, &z, &inner ), L_EXIT);
    fen_Mvec8Real_setIdentity(&s);
    a_n = a_w = v;
  }
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real( &self->warp_params, &s ), L_EXIT);
  FEN_CHECK(ret, partialGridOperation( self, fen_MSMotionDetector_fabricateRollingShutterDistortion, &self->slots[p + 1].detector, &self->warp_params, a_n ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_Params_operateMvec8Real( &self->warp_params, &w ), L_EXIT);
  FEN_CHECK(ret, partialGridOperation( self, fen_MSMotionDetector_removeRollingShutterDistortion, &self->slots[p].detector, &self->warp_params, a_w ), L_EXIT);
  // v = 0 has no zoom by 1 / v: its zoom grid is the identity.
  fen_zoomlane::zoomAbout(&s, v > 0.0 ? 1.0 / v : 1.0, self->width, self->height);
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real( &self->zoom_params, &s ), L_EXIT);
  if (v >= 1.0) {
    FEN_CHECK(ret, renderWhole( self, out, narrow, &self->zoom_params ), L_EXIT);
    self->zoom_source = 1;
  } else {
    FEN_CHECK(ret, renderWhole( self, out, wide, &self->warp_params ), L_EXIT);
    self->zoom_source = 0;
  }
  self->failure_code = 0;
  self->frame_count++;
L_EXIT:
  return ret;
}

// The fit input's plain renders, one task per grid, on the frame renderer,
// whose kernels and source box the caller's thread chose for both before:
// nothing of the renderer is written while they draw.
struct FitInputArg {
  fen_Pel *pel;
  const fen_PelKernel *cells;      // the renderer's per-cell kernel
  fen_Renderer2_KernelArg arg[2];  // one cell per index
  fen_Int32 count[2];              // cells to draw (0: none can be)
};

fen_Result fitInputTask(void *kernel_arg, fen_Int32 k, const fen_PelContext *) {
  const FitInputArg *a = (const FitInputArg *)kernel_arg;
  return fen_Pel_execute(a->pel, a->cells, (void *)&a->arg[k], a->count[k]);
}

const fen_PelKernel kFitInputKernel = fen_PelKernelFor<&fitInputTask>();

}  // namespace

namespace fen_zoomlane {

bool writesApart(fen_Image *const *dst, int nd, const fen_Image *const *src, int ns) {
  for (int i = 0; i < 2 * nd; i++) {
    const fen_image::PlaneBytes w = planeBytes(dst[i / 2], i % 2);
    for (int j = i + 1; j < 2 * nd; j++)
      if (fen_image::shareByte(w, planeBytes(dst[j / 2], j % 2))) return false;
    for (int k = 0; k < 2 * ns; k++)
      if (fen_image::shareByte(w, planeBytes(src[k / 2], k % 2))) return false;
  }
  return true;
}

}  // namespace fen_zoomlane

extern "C" {

fen_Result fen_Zoomlane_apply(fen_Zoomlane *self, fen_Image *out, const fen_Image *wide, const fen_Image *narrow,
                              fen_Int32 pair, double v) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  if (pair < 0 || pair + 1 >= self->lens_num || !self->initialized) ret = FEN_ERROR_PARAM;
  else ret = drawFrame(self, out, wide, narrow, pair, v);
  // Every frame needs fresh frame properties, drawn or not.
  for (fen_Int32 i = 0; i < self->lens_num; i++) {
    fen_Zoomlane_Slot *s = &self->slots[i];
    s->prev_frame_time = s->frame_time;
    s->rs_skew = s->exposure_time = s->frame_time = FEN_ZOOMLANE_UNSET_TIME;
  }
  self->rotation_ready = 0;
  return ret;
}

fen_Result fen_Zoomlane_getColorCorrectionFitInput(fen_Zoomlane *self, fen_Image *dst0, const fen_Image *src0,
                                                   fen_Image *dst1, const fen_Image *src1) {
  FEN_REQUIRE(self != nullptr && dst0 != nullptr && src0 != nullptr && dst1 != nullptr && src1 != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->initialized && self->fit_input_width > 0 && self->fit_input_width <= self->width, FEN_ERROR_STATE);
  fen_Result ret = FEN_OK;
  fen_Image *dst[2] = {dst0, dst1};
  const fen_Image *src[2] = {src0, src1};
  const fen_Renderer2_Params *grid[2] = {&self->warp_params, &self->zoom_params};
  fen_zoomlane::Coverage cover[2] = {};
  const FitFormat *fit[2] = {};
  FitInputArg arg = {};
  arg.pel = self->pel;
  for (int k = 0; k < 2; k++) {
    FEN_CHECK_COND(ret, (fit[k] = fitPair(dst[k], src[k])) != nullptr, FEN_ERROR_UNSUPPORTED, L_EXIT);
    // The grids take their sources in frame coordinates; one source box
    // serves both renders.
    FEN_CHECK_COND(ret, src[k]->width == self->width && src[k]->height == self->height, FEN_ERROR_PARAM, L_EXIT);
  }
  // The two tasks draw with the one renderer's kernels, chosen by layout.
  FEN_CHECK_COND(ret, fit[0]->planes == fit[1]->planes, FEN_ERROR_UNSUPPORTED, L_EXIT);
  FEN_CHECK_COND(ret, fen_zoomlane::writesApart(dst, 2, src, 2), FEN_ERROR_PARAM, L_EXIT);
  for (int k = 0; k < 2; k++) {
    FEN_CHECK(ret, fen_Zoomlane_scaleGrid( &self->fit_params[k], grid[k], (double)(self->width / self->fit_input_width) ), L_EXIT);
    FEN_CHECK(ret, fen_Renderer2_getKernelArg( &self->renderer, &arg.arg[k], dst[k], src[k], &self->fit_params[k], 1 ), L_EXIT);
    const fen_Renderer2_Grid &g = self->fit_params[k].grid;
    cover[k] = fen_zoomlane::coverageOf(g, self->width, self->height);
    if (cover[k] != fen_zoomlane::Coverage::kNone && g.num_x > 1 && g.num_y > 1) arg.count[k] = (g.num_x - 1) * (g.num_y - 1);
  }
  FEN_CHECK(ret, fen_Renderer2_getKernel( &self->renderer, &arg.cells ), L_EXIT);
  // Every check has passed: each destination is written in full from here,
  // black where its grid has no source.
  for (int k = 0; k < 2; k++) FEN_CHECK(ret, fit[k]->black( dst[k] ), L_EXIT);
  FEN_CHECK(ret, fen_Pel_execute( self->pel, &kFitInputKernel, &arg, 2 ), L_EXIT);
  // The partly covered cells on this thread, after both tasks: the pass
  // sets the shared renderer's boundary check.
  for (int k = 0; k < 2; k++)
    if (cover[k] == fen_zoomlane::Coverage::kPartly)
      FEN_CHECK(ret, fen_zoomlane::drawPartlyCovered( &self->renderer, dst[k], src[k], &self->fit_params[k] ), L_EXIT);
L_EXIT:
  return ret;
}

}  // extern "C"
