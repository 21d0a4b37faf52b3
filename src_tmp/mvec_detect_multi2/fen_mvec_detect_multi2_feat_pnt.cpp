// Feature points on the worker pool: the set-up on the caller and the three
// units (init, response bands, pick).
#include "mvec_detect_multi2/fen_mvec_detect_multi2_feat_pnt.h"

#include "core/fen_check.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"

namespace {

typedef fen_MvecDetectMulti2_FeatPntArg Arg;

const fen_Int32 kMinSide = 24;
const fen_Int64 kResponseBandPixels = 51850;

// A side [lo, hi) of the image's `size` pixels, clipped, then widened to 24
// around its middle where it is narrower.
void widen(fen_Int32 *p_lo, fen_Int32 *p_hi, fen_Int32 size) {
  fen_Int32 lo = *p_lo < 0 ? 0 : *p_lo > size ? size : *p_lo;
  fen_Int32 hi = *p_hi < lo ? lo : *p_hi > size ? size : *p_hi;
  if (hi - lo < kMinSide) {
    const fen_Int32 c = lo + hi;
    lo = c < kMinSide ? 0 : c / 2 - kMinSide / 2;
    hi = c / 2 + kMinSide / 2 < size ? c / 2 + kMinSide / 2 : size;
  }
  *p_lo = lo;
  *p_hi = hi;
}

bool built(const Arg *a) { return a->feat_img.format == FEN_IMAGE_FORMAT_INT32 && a->feat_img.p_dat != nullptr; }

fen_Result task_empty_func(void *, const fen_PelContext *) { return FEN_OK; }

fen_Result task_init_feat_image_func(void *p, const fen_PelContext *) {
  fen_Result ret = FEN_OK;
  Arg *a = (Arg *)p;
  if (a->window_size != 3 && a->window_size != 4) return FEN_OK;
  FEN_CHECK_COND(ret, a->block_size >= 7 && a->step >= 1 && fen_mvd::isUint8(a->p_img), FEN_ERROR_PARAM, L_EXIT);
  {
    const fen_Int32 w = a->p_img->width, h = a->p_img->height, s = a->step, b = a->block_size / 2;
    FEN_CHECK(ret, fen_Image_init( &a->feat_img, (w - 1) / s + 1, (h - 1) / s + 1, NULL, FEN_IMAGE_FORMAT_INT32 ), L_EXIT);
    FEN_CHECK(ret, fen_ImageInt32_clear( &a->feat_img, 0 ), L_EXIT);
    a->first_col = (b + a->rect.left - 1) / s + 1;
    a->end_col = (a->rect.right - b) / s;
    a->first_row = (b + a->rect.top - 1) / s + 1;
    a->end_row = (a->rect.bottom - b) / s;
  }
L_EXIT:
  return ret;
}

template <fen_Int32 kWindow>
void responseRows(Arg *a, fen_Int32 row0, fen_Int32 row1) {
  const fen_Uint8 *src = (const fen_Uint8 *)a->p_img->p_dat;
  for (fen_Int32 i = row0; i < row1; i++) {
    fen_Int32 *row = (fen_Int32 *)((fen_Uint8 *)a->feat_img.p_dat + (ptrdiff_t)i * a->feat_img.pitch);
    for (fen_Int32 j = a->first_col; j < a->end_col; j++)
      row[j] = fen_mvd::harrisResponse<kWindow>(src, a->p_img->pitch, a->step * j, a->step * i);
  }
}

// Task t of m: grid rows first + t (end - first) / m up to the next task's.
fen_Result kernel_calc_response_func(void *p, fen_Int32 t, const fen_PelContext *) {
  Arg *a = (Arg *)p;
  if (!built(a) || a->end_row <= a->first_row) return FEN_OK;
  const fen_Int64 span = (fen_Int64)a->end_row - a->first_row, m = a->response_tasks;
  const fen_Int32 row0 = (fen_Int32)(a->first_row + t * span / m), row1 = (fen_Int32)(a->first_row + (t + 1) * span / m);
  if (a->window_size == 3)
    responseRows<3>(a, row0, row1);
  else
    responseRows<4>(a, row0, row1);
  return FEN_OK;
}

fen_Result task_pick_feat_pnt_func(void *p, const fen_PelContext *) {
  Arg *a = (Arg *)p;
  fen_Result ret = FEN_OK;
  if (built(a)) {
    fen_mvd::pickCells(a->p_fpl, a->rect, a->cell_size, &a->feat_img, a->step, FEN_FALSE, a->strength_scale);
    ret |= fen_FeatPntList_strip(a->p_fpl, a->feat_pnts_num);
    if (a->div_activated && !FEN_IS_ERROR(ret))
      ret |= fen_mvd::divideRounds(a->p_fpl, &a->feat_img, a->step, a->strength_scale, a->feat_pnts_num);
  }
  ret |= fen_destruct_Image(&a->feat_img);
  return ret;
}

const fen_PelKernel task_empty = fen_PelKernelFor<&task_empty_func>();
const fen_PelKernel task_init_feat_image = fen_PelKernelFor<&task_init_feat_image_func>();
const fen_PelKernel kernel_calc_response = fen_PelKernelFor<&kernel_calc_response_func>();
const fen_PelKernel task_pick_feat_pnt = fen_PelKernelFor<&task_pick_feat_pnt_func>();

}  // namespace

extern "C" {

fen_Result fen_MvecDetectMulti2_calcFeatPntListWithPel(fen_MvecDetectMulti2_FeatPntArg *p_arg, fen_Pel *p_pel,
                                                       fen_Int32 has_dependency, const fen_PelEvent *p_dependency,
                                                       fen_PelEvent *p_event, fen_PelEvent *p_work) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_arg != nullptr && p_arg->p_fpl != nullptr && p_arg->p_img != nullptr && p_arg->feat_pnts_num >= 0 &&
                  (!has_dependency || p_dependency != nullptr) && p_work != nullptr,
              FEN_ERROR_PARAM);
  Arg *a = p_arg;
  FEN_CHECK(ret, fen_FeatPntList_init( a->p_fpl ), L_EXIT);
  widen(&a->rect.left, &a->rect.right, a->p_img->width);
  widen(&a->rect.top, &a->rect.bottom, a->p_img->height);
  if (a->rect.right - a->rect.left < kMinSide || a->rect.bottom - a->rect.top < kMinSide || a->feat_pnts_num == 0) {
    FEN_CHECK(ret, fen_Pel_enqueueTask( p_pel, &task_empty, a, 0, NULL, p_event ), L_EXIT);
    goto L_EXIT;
  }
  {
    const fen_Int64 area = (fen_Int64)(a->rect.right - a->rect.left) * (a->rect.bottom - a->rect.top);
    fen_mvd::cellGrid(area / a->feat_pnts_num, &a->cell_size, &a->step);
    a->response_tasks = area < kResponseBandPixels ? 1 : (fen_Int32)(area / kResponseBandPixels);
    a->first_col = a->first_row = a->end_col = a->end_row = 0;
    FEN_CHECK(ret, fen_construct_Image( &a->feat_img, a->p_fpl->p_env ), L_EXIT);
    FEN_CHECK(ret, fen_Pel_enqueueTask( p_pel, &task_init_feat_image, a, has_dependency ? 1 : 0, p_dependency, p_work ),
              L_EXIT);
    FEN_CHECK(ret, fen_Pel_enqueueKernel( p_pel, &kernel_calc_response, a, a->response_tasks, 1, p_work, p_work + 1 ),
              L_EXIT);
    FEN_CHECK(ret, fen_Pel_enqueueTask( p_pel, &task_pick_feat_pnt, a, 1, p_work + 1, p_event ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MvecDetectMulti2_FeatPnt_release(fen_MvecDetectMulti2_FeatPntArg *p_arg) {
  if (p_arg == nullptr) return FEN_ERROR_PARAM;
  return fen_destruct_Image(&p_arg->feat_img);
}

fen_Int32 fen_MvecDetectMulti2_getFeatImageSize(fen_Int32 width, fen_Int32 height, fen_Int32) {
  return fen_Image_getSize(width, height, FEN_IMAGE_FORMAT_INT32, 0);
}

}  // extern "C"
