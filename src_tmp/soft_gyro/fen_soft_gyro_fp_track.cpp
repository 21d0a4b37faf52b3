// SoftGyro feature point lists: tracking into a new image and the residual
// history.
#include <string.h>

#include "fen_check.h"
#include "fen_raw_double.h"
#include "soft_gyro/fen_soft_gyro_fp_list.h"
#include "soft_gyro/fen_soft_gyro_internal.h"

namespace {

using List = fen_SoftGyroFPList;

struct TrackCtx {
  List *list;
  const fen_Image *image;
  const fen_Mvec8Real *mvec;
  const fen_Int32 *radius;
  bool callbacks;
};

// Prediction through the lens model: image to ideal coordinates, the motion,
// and back.
void predictDistorted(const TrackCtx *c, fen_Int32 i, fen_Int32 *p_x, fen_Int32 *p_y) {
  const List *l = c->list;
  const double w = c->image->width, h = c->image->height;
  const double inv = 1.0 / (0.5 * fen_RawDouble_hypot(w, h));
  double ix, iy, mx, my, ox, oy;
  l->distort_func(l->distort_arg, &ix, &iy, l->x[i], l->y[i], w, h, inv);
  fen_Mvec8Real_trans2DReal(c->mvec, &mx, &my, ix, iy);
  l->undistort_func(l->distort_arg, &ox, &oy, mx, my, w, h, inv);
  *p_x = fen_sg::truncSat(ox * 32768.0);
  *p_y = fen_sg::truncSat(oy * 32768.0);
}

// Points [h b / n, h (b + 1) / n) of the list.
fen_Int32 trackSlice(const TrackCtx *c, fen_Int32 slice, fen_Int32 slices) {
  List *l = c->list;
  const fen_Int32 end = fen_sg::bandStart(l->num, slice + 1, slices);
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = fen_sg::bandStart(l->num, slice, slices); i < end; ++i) {
    fen_Int32 px, py;
    if (c->callbacks)
      predictDistorted(c, i, &px, &py);
    else
      fen_sg::predictQ15(l, i, c->mvec, &px, &py);
    if (fen_sg::insideMargin(px, c->image->width) && fen_sg::insideMargin(py, c->image->height)) {
      ret |= l->funcs.alignment(fen_sg::blockOf(l, i), c->image, &px, &py, c->radius, &l->quality[i]);
    } else {
      px = py = FEN_SOFT_GYRO_POS_OUTSIDE;
    }
    l->pos_x[i] = px;
    l->pos_y[i] = py;
    l->inlier[i] = 0;
  }
  return (fen_Int32)ret;
}

bool validArgs(const List *list, const fen_Image *img, const fen_Mvec8Real *m, const fen_Int32 *r) {
  return list != nullptr && fen_sg::isPlaneImage(img, FEN_IMAGE_FORMAT_UINT8) && m != nullptr && r != nullptr &&
         r[0] >= 0 && r[1] >= 0 && (list->num == 0 || list->funcs.alignment != nullptr);
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyroFPList_updatePos(fen_SoftGyroFPList *list, const fen_Image *p_image, const fen_Mvec8Real *p_mvec,
                                        const fen_Int32 *p_radius, fen_ParallelExecutor *p_executor) {
  FEN_REQUIRE(validArgs(list, p_image, p_mvec, p_radius), FEN_ERROR_PARAM);
  const bool callbacks =
      list->distort_arg != nullptr && list->distort_func != nullptr && list->undistort_func != nullptr;
  const TrackCtx ctx = {list, p_image, p_mvec, p_radius, callbacks};
  if (p_executor != nullptr && list->num >= (callbacks ? 33 : 65))
    return fen_sg::runBands<TrackCtx, trackSlice>(p_executor, &ctx, 16);
  return (fen_Result)trackSlice(&ctx, 0, 1);
}

fen_Result fen_SoftGyroFPList_updatePos2(fen_SoftGyroFPList *list, const fen_Image *p_image,
                                         const fen_Mvec8Real *p_mvec, const fen_Int32 *p_radius, fen_Int32 mean,
                                         fen_Int32 sd, const fen_Int32 *p_table) {
  FEN_REQUIRE(validArgs(list, p_image, p_mvec, p_radius) && p_table != nullptr, FEN_ERROR_PARAM);
  const fen_Int32 type = list->block_type;
  const fen_Int32 d = type == 0 || type == 1 || type == 3 ? p_radius[0]
                      : type == 2 || type == 4           ? (p_radius[0] > p_radius[1] ? p_radius[0] : p_radius[1])
                                                         : 0;
  const fen_Int64 side = 2 * (fen_Int64)d + 7;
  FEN_REQUIRE(side * side <= 0x7FFFFFF0, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  fen_Image patch;
  fen_Uint8 *buf = nullptr;
  const fen_Int32 s = (fen_Int32)side, w = p_image->width, h = p_image->height, off = (d + 3) * 32768;
  fen_construct_Image(&patch, list->p_env);
  FEN_CHECK_VALUE(ret, (buf = (fen_Uint8 *)fen_malloc(list->p_env, (fen_Uint32)(side * side))) != nullptr,
                  FEN_ERROR_MALLOC, L_EXIT);
  FEN_CHECK(ret, fen_Image_init(&patch, s, s, buf, FEN_IMAGE_FORMAT_UINT8), L_EXIT);
  for (fen_Int32 i = 0; i < list->num; ++i) {
    fen_Int32 px, py;
    fen_sg::predictQ15(list, i, p_mvec, &px, &py);
    const fen_Int32 x0 = (px >> 15) - d - 3, y0 = (py >> 15) - d - 3;
    list->inlier[i] = 0;
    if (!fen_sg::insideMargin(px, w) || !fen_sg::insideMargin(py, h) || x0 < 0 || y0 < 0 ||
        (fen_Int64)x0 + s > w || (fen_Int64)y0 + s > h) {
      list->pos_x[i] = list->pos_y[i] = FEN_SOFT_GYRO_POS_OUTSIDE;
      continue;
    }
    for (fen_Int32 j = 0; j < s; ++j) {
      const fen_Uint8 *src = fen_sg::row<const fen_Uint8>(p_image, y0 + j) + x0;
      fen_Uint8 *dst = buf + (size_t)j * s;
      for (fen_Int32 k = 0; k < s; ++k) dst[k] = (fen_Uint8)p_table[src[k]];
    }
    fen_Int32 ax = (px & 0x7FFF) + off, ay = (py & 0x7FFF) + off;
    ret |= list->funcs.alignment(fen_sg::blockOf(list, i), &patch, &ax, &ay, p_radius, &list->quality[i]);
    if (ax < 0 || ay < 0) {
      list->pos_x[i] = list->pos_y[i] = FEN_SOFT_GYRO_POS_LOST;
    } else {
      list->pos_x[i] = (px & ~0x7FFF) + ax - off;
      list->pos_y[i] = (py & ~0x7FFF) + ay - off;
    }
  }
L_EXIT:
  ret |= fen_destruct_Image(&patch);
  ret |= fen_free(list->p_env, buf);
  return ret;
}

fen_Result fen_SoftGyroFPList_updateSt(fen_SoftGyroFPList *list, const fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(list != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < list->num; ++i) {
    if (!fen_sg::isTracked(list, i)) continue;
    fen_Int32 px, py;
    fen_sg::predictQ15(list, i, p_mvec, &px, &py);
    const fen_Uint32 dx = (fen_Uint32)(((fen_Int64)list->pos_x[i] - px) >> 10);
    const fen_Uint32 dy = (fen_Uint32)(((fen_Int64)list->pos_y[i] - py) >> 10);
    fen_Int32 *hist = list->history + 2 * (size_t)i;
    hist[0] = (fen_Int32)((fen_Uint32)hist[0] + ((dx * dx + dy * dy) >> 5));
    hist[1] = (fen_Int32)((fen_Uint32)hist[1] + 1);
  }
  list->update_num += 1;
  return FEN_OK;
}

}  // extern "C"
