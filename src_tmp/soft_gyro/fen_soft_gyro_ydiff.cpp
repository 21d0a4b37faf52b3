// SoftGyro tracker: the residual luminance difference after a motion.
#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro.h"
#include "soft_gyro/fen_soft_gyro_internal.h"

using fen_sg::row;

namespace {

// Mapped cell corners of one grid row: Q15 x and y.
struct Corner {
  fen_Int32 x, y;
};

void mapCornerRow(const fen_Mvec8Real *m, fen_Int32 gy, fen_Int32 cols, fen_Int32 cell, Corner *out) {
  for (fen_Int32 gx = 0; gx < cols; ++gx)
    fen_Mvec8Real_trans2DF32(m, &out[gx].x, &out[gx].y, fen_sg::toQ15(gx * cell), fen_sg::toQ15(gy * cell));
}

// Bilinear sample of plane 0 at a Q15 position whose fraction keeps `bits`
// bits (8 or 15); the caller keeps (ix + 1, iy + 1) inside the image.
fen_Int32 sample(const fen_Image *img, fen_Int64 px, fen_Int64 py, fen_Int32 bits) {
  const fen_Int32 ix = (fen_Int32)(px >> 15), iy = (fen_Int32)(py >> 15);
  const fen_Int64 one = 1LL << bits;
  const fen_Int64 fx = (px & 0x7FFF) >> (15 - bits), fy = (py & 0x7FFF) >> (15 - bits);
  const fen_Uint8 *r0 = row<const fen_Uint8>(img, iy) + ix, *r1 = row<const fen_Uint8>(img, iy + 1) + ix;
  const fen_Int64 top = r0[0] * (one - fx) + r0[1] * fx, bottom = r1[0] * (one - fx) + r1[1] * fx;
  return (fen_Int32)((top * (one - fy) + bottom * fy) >> (2 * bits));
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyro_calcYDiff(fen_SoftGyro *sg, fen_Int32 *p_diff, const fen_Mvec8Real *p_mvec, fen_Int32 level,
                                  fen_Int32 cell_size, fen_Int32 shift) {
  FEN_REQUIRE(sg != nullptr && p_diff != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(sg->state == 2, FEN_ERROR_STATE);
  FEN_REQUIRE(level >= 0 && level < sg->reso_num && shift >= 0 && shift <= 15 && cell_size == 1 << shift,
              FEN_ERROR_PARAM);
  const fen_Image *base = &sg->base_pyramid[level], *cur = &sg->cur_pyramid[level];
  FEN_REQUIRE(fen_sg::isPlaneImage(base, FEN_IMAGE_FORMAT_UINT8) && fen_sg::isPlaneImage(cur, FEN_IMAGE_FORMAT_UINT8) &&
                  cur->width == base->width && cur->height == base->height,
              FEN_ERROR_PARAM);
  const fen_Int32 w = base->width, h = base->height, cols = (w >> shift) + 1, rows = (h >> shift) + 1;
  const fen_Int64 lim_x = ((fen_Int64)w - 2) * 32768, lim_y = ((fen_Int64)h - 2) * 32768;
  Corner *top = (Corner *)fen_malloc(sg->p_env, (fen_Uint32)(2 * sizeof(Corner) * (size_t)cols));
  if (top == nullptr) return FEN_ERROR_MALLOC;
  Corner *bottom = top + cols;
  fen_Int64 total = 0, samples = 0;
  mapCornerRow(p_mvec, 0, cols, cell_size, top);
  for (fen_Int32 gy = 0; gy + 1 < rows; ++gy) {
    mapCornerRow(p_mvec, gy + 1, cols, cell_size, bottom);
    for (fen_Int32 gx = 0; gx + 1 < cols; ++gx) {
      const Corner c[4] = {top[gx], top[gx + 1], bottom[gx], bottom[gx + 1]};
      bool fast = true;
      for (const Corner &k : c) fast = fast && k.x >= 0 && k.x < lim_x && k.y >= 0 && k.y < lim_y;
      fen_Int64 ssd = 0, sb = 0, sc = 0, k = 0;
      for (fen_Int32 v = 0; v < cell_size; ++v) {
        const fen_Uint8 *b = row<const fen_Uint8>(base, gy * cell_size + v) + gx * cell_size;
        // Left and right edge of the pixel row, interpolated down the cell.
        const fen_Int64 lx = c[0].x + (((fen_Int64)c[2].x - c[0].x) * v >> shift);
        const fen_Int64 ly = c[0].y + (((fen_Int64)c[2].y - c[0].y) * v >> shift);
        const fen_Int64 rx = c[1].x + (((fen_Int64)c[3].x - c[1].x) * v >> shift);
        const fen_Int64 ry = c[1].y + (((fen_Int64)c[3].y - c[1].y) * v >> shift);
        for (fen_Int32 u = 0; u < cell_size; ++u) {
          const fen_Int64 px = lx + ((rx - lx) * u >> shift), py = ly + ((ry - ly) * u >> shift);
          fen_Int32 s;
          if (fast) {
            s = sample(cur, px, py, 8);
          } else {
            if (px < 0 || py < 0 || (px >> 15) >= w - 1 || (py >> 15) >= h - 1) continue;
            s = sample(cur, px, py, 15);
          }
          const fen_Int64 d = (fen_Int64)b[u] - s;
          ssd += d * d, sb += b[u], sc += s, ++k;
        }
      }
      if (k == 0) continue;
      const fen_Int64 dsum = (sb - sc) * (sb - sc);
      total += ssd - (fast ? dsum >> (2 * shift) : dsum / k);
      samples += k;
    }
    Corner *t = top;
    top = bottom;
    bottom = t;
  }
  *p_diff = samples == 0 ? 0x40000000 : (fen_Int32)(total / samples);
  return fen_free(sg->p_env, top < bottom ? top : bottom);
}

}  // extern "C"
