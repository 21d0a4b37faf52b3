// SoftGyro tracker: the coarse translation search on the coarsest level.
#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro_internal.h"
#include "soft_gyro/fen_soft_gyro_tracker.h"
#include "soft_gyro/fen_soft_gyro_util.h"

namespace {

struct Best {
  fen_Int64 sum, area;  // compared as cost per pixel, sum / area
  fen_Int32 dx, dy;
};

// The sum of absolute differences of R(x, y) and C(x + dx, y + dy) over
// their overlap, given up (false) once it cannot beat the best.
template <typename T>
bool overlapCost(const fen_Image *R, const fen_Image *C, fen_Int32 dx, fen_Int32 dy, const Best &best,
                 fen_Int64 *p_sum, fen_Int64 *p_area) {
  const fen_Int32 w = R->width, h = R->height;
  const fen_Int32 x0 = dx < 0 ? -dx : 0, x1 = dx > 0 ? w - dx : w;
  const fen_Int32 y0 = dy < 0 ? -dy : 0, y1 = dy > 0 ? h - dy : h;
  if (x0 >= x1 || y0 >= y1) return false;
  const fen_Int64 area = (fen_Int64)(x1 - x0) * (y1 - y0);
  fen_Int64 sum = 0;
  for (fen_Int32 y = y0; y < y1; ++y) {
    const T *r = fen_sg::row<const T>(R, y), *c = fen_sg::row<const T>(C, y + dy) + dx;
    for (fen_Int32 x = x0; x < x1; ++x) {
      const fen_Int64 d = (fen_Int64)r[x] - c[x];
      sum += d < 0 ? -d : d;
    }
    if (sum * best.area >= best.sum * area) return false;
  }
  *p_sum = sum;
  *p_area = area;
  return true;
}

template <typename T>
Best search(const fen_Image *R, const fen_Image *C, fen_Int32 pdx, fen_Int32 pdy, fen_Int32 radius,
            fen_Int64 per_pixel) {
  const fen_Int64 area = (fen_Int64)R->width * R->height;
  Best best = {per_pixel * area, area, pdx, pdy};
  fen_sg::spiral(radius, [&](fen_Int32 ox, fen_Int32 oy) {
    fen_Int64 sum, a;
    if (overlapCost<T>(R, C, pdx + ox, pdy + oy, best, &sum, &a)) best = {sum, a, pdx + ox, pdy + oy};
  });
  return best;
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyro_coarseSearch(fen_SoftGyro *sg, fen_Mvec8Real *p_mvec, const fen_Image *R, const fen_Image *C) {
  const bool u8 = fen_sg::isPlaneImage(R, FEN_IMAGE_FORMAT_UINT8) && fen_sg::isPlaneImage(C, FEN_IMAGE_FORMAT_UINT8);
  const bool i32 = fen_sg::isPlaneImage(R, FEN_IMAGE_FORMAT_INT32) && fen_sg::isPlaneImage(C, FEN_IMAGE_FORMAT_INT32);
  const fen_Int32 w = R->width, h = R->height;
  if ((!u8 && !i32) || C->width != w || C->height != h || w == 0 || h == 0) {
    sg->coarse_shift_x = sg->coarse_shift_y = 0.0;
    return FEN_OK;
  }
  fen_Int32 px, py;
  fen_Result ret = fen_Mvec8Real_trans2D(p_mvec, &px, &py, w / 2, h / 2);
  if (px < 0 || px >= w || py < 0 || py >= h) return ret;
  const fen_Int32 pdx = px - w / 2, pdy = py - h / 2;
  const fen_Int32 radius = (fen_Int32)(((fen_Int64)sg->coarse_range * (w < h ? w : h)) >> 15);
  const Best best = u8 ? search<fen_Uint8>(R, C, pdx, pdy, radius, 256) : search<fen_Int32>(R, C, pdx, pdy, radius, 65536);
  const fen_Int64 score = best.sum * (u8 ? 32768 : 256) / best.area;
  const fen_Int32 cx = best.dx - pdx, cy = best.dy - pdy;
  sg->coarse_shift_x = cx;
  sg->coarse_shift_y = cy;
  if (score >= sg->coarse_th) {
    sg->failure_code |= FEN_SOFT_GYRO_FAILURE_COARSE;
    return ret;
  }
  if (sg->lsm_type == 4) return ret | fen_SoftGyroUtil_shift8R(p_mvec, p_mvec, C->width, C->height, cx, cy, sg->view_angle);
  p_mvec->m[2] += cx;
  p_mvec->m[5] += cy;
  return ret;
}

}  // extern "C"
