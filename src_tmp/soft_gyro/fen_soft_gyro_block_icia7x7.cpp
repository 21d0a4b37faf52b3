// SoftGyro block kernel ICIA7x7: inverse-compositional alignment of a
// translation on the gradients of the 7 x 7 template, in 1/32 pixel.
#include <string.h>

#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro_block.h"
#include "soft_gyro/fen_soft_gyro_internal.h"

namespace {

using Record = fen_SoftGyroBlockICIA7x7;

constexpr fen_Int32 kMaxHessian = 49 * 256 * 256 / 2;
constexpr fen_Int32 kMaxSum = 32 * 49 * 256 * 255;
constexpr fen_Int32 kMaxRecomputations = 20;

// Correlation sums of the gradients with the 7 x 7 window whose top-left
// pixel is (c, b): x and y gradient sums for one integer shift.
struct Sums {
  fen_Int32 x, y;
};

Sums correlate(const Record *rec, const fen_Image *img, fen_Int32 c, fen_Int32 b) {
  Sums s = {0, 0};
  const fen_Int32 *g = rec->grad;
  for (fen_Int32 j = 0; j < 7; ++j) {
    const fen_Uint8 *p = fen_sg::row<const fen_Uint8>(img, b + j) + c;
    for (fen_Int32 i = 0; i < 7; ++i, g += 2) {
      s.x += g[0] * p[i];
      s.y += g[1] * p[i];
    }
  }
  return s;
}

// The sums at the four shifts (0, 0), (+1, 0), (0, +1), (+1, +1) of the
// window at (c, b); after a one-pixel move the shared shifts are reused.
struct Quad {
  Sums s00, s10, s01, s11;
};

void updateQuad(Quad *q, const Record *rec, const fen_Image *img, fen_Int32 c, fen_Int32 b, fen_Int32 mc,
                fen_Int32 mb, bool valid) {
  if (valid && mb == 0 && mc == 1) {
    q->s00 = q->s10, q->s01 = q->s11;
    q->s10 = correlate(rec, img, c + 1, b), q->s11 = correlate(rec, img, c + 1, b + 1);
  } else if (valid && mb == 0 && mc == -1) {
    q->s10 = q->s00, q->s11 = q->s01;
    q->s00 = correlate(rec, img, c, b), q->s01 = correlate(rec, img, c, b + 1);
  } else if (valid && mc == 0 && mb == 1) {
    q->s00 = q->s01, q->s10 = q->s11;
    q->s01 = correlate(rec, img, c, b + 1), q->s11 = correlate(rec, img, c + 1, b + 1);
  } else if (valid && mc == 0 && mb == -1) {
    q->s01 = q->s00, q->s11 = q->s10;
    q->s00 = correlate(rec, img, c, b), q->s10 = correlate(rec, img, c + 1, b);
  } else if (!valid || mc != 0 || mb != 0) {
    q->s00 = correlate(rec, img, c, b), q->s10 = correlate(rec, img, c + 1, b);
    q->s01 = correlate(rec, img, c, b + 1), q->s11 = correlate(rec, img, c + 1, b + 1);
  }
}

// Bilinear interpolation of four sums with 1/32 fractions.
fen_Int32 interpolate(fen_Int32 s00, fen_Int32 s10, fen_Int32 s01, fen_Int32 s11, fen_Int32 fx, fen_Int32 fy) {
  return fy * ((s11 * fx + (32 - fx) * s01) >> 5) + (32 - fy) * ((s10 * fx + (32 - fx) * s00) >> 5);
}

fen_Int32 clampStep(fen_Int32 v) { return v < -32 ? -32 : v > 32 ? 32 : v; }

}  // namespace

extern "C" {

fen_Result fen_SoftGyroBlockICIA7x7_init(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                         fen_Int32 strength) {
  FEN_REQUIRE(p_record != nullptr && fen_sg::isPlaneImage(p_image, FEN_IMAGE_FORMAT_UINT8), FEN_ERROR_PARAM);
  if (x < 4 || x > p_image->width - 5 || y < 4 || y > p_image->height - 5) return FEN_ERROR;
  Record *rec = static_cast<Record *>(p_record);
  fen_Int32 sxt = 0, syt = 0, gx2 = 0, gy2 = 0;
  fen_Int32 *g = rec->grad;
  for (fen_Int32 j = -3; j <= 3; ++j) {
    const fen_Uint8 *up = fen_sg::row<const fen_Uint8>(p_image, y + j - 1) + x;
    const fen_Uint8 *mid = fen_sg::row<const fen_Uint8>(p_image, y + j) + x;
    const fen_Uint8 *down = fen_sg::row<const fen_Uint8>(p_image, y + j + 1) + x;
    for (fen_Int32 i = -3; i <= 3; ++i, g += 2) {
      const fen_Int32 gx = mid[i - 1] - mid[i + 1], gy = up[i] - down[i];
      g[0] = gx, g[1] = gy;
      sxt += mid[i] * gx, syt += mid[i] * gy;
      gx2 += gx * gx, gy2 += gy * gy;
    }
  }
  if (gx2 < gy2 >> 5 || gy2 < gx2 >> 5 || gx2 < 32 || gy2 < 32) return FEN_ERROR;
  rec->sxt = 32 * sxt;
  rec->syt = 32 * syt;
  rec->hx = (fen_Int32)((fen_Uint32)gx2 >> 1);
  rec->hy = (fen_Int32)((fen_Uint32)gy2 >> 1);
  return FEN_OK;
}

fen_Result fen_SoftGyroBlockICIA7x7_alignment(void *p_record, const fen_Image *p_image, fen_Int32 *p_x, fen_Int32 *p_y,
                                              const fen_Int32 *p_radius, fen_Int32 *p_quality) {
  FEN_REQUIRE(p_record != nullptr && fen_sg::isPlaneImage(p_image, FEN_IMAGE_FORMAT_UINT8) && p_x != nullptr &&
                  p_y != nullptr && p_radius != nullptr,
              FEN_ERROR_PARAM);
  const Record *rec = static_cast<const Record *>(p_record);
  const fen_Int32 r = *p_radius;
  fen_Int32 c = (*p_x >> 15) - 3, b = (*p_y >> 15) - 3;
  fen_Int32 fx = (*p_x >> 10) & 31, fy = (*p_y >> 10) & 31;
  const fen_Int64 c_lo = c - r > 0 ? c - r : 0, b_lo = b - r > 0 ? b - r : 0;
  const fen_Int64 c_hi = (fen_Int64)c + r < p_image->width - 8 ? (fen_Int64)c + r : p_image->width - 8;
  const fen_Int64 b_hi = (fen_Int64)b + r < p_image->height - 8 ? (fen_Int64)b + r : p_image->height - 8;
  auto inside = [&](fen_Int32 cc, fen_Int32 bb) { return c_lo <= cc && cc <= c_hi && b_lo <= bb && bb <= b_hi; };
  bool converged = false;
  // A record no init made (a zero Hessian term) cannot take a step.
  if (rec->hx > 0 && rec->hy > 0 && inside(c, b)) {
    Quad q;
    updateQuad(&q, rec, p_image, c, b, 0, 0, false);
    // Positions in 1/32 pixel: the previous one and the one before it.
    fen_Int64 prev_x = 32LL * c + fx, prev_y = 32LL * b + fy, prev2_x = -1, prev2_y = -1;
    bool has_prev2 = false;
    for (fen_Int32 n = 0;; ++n) {
      const fen_Int32 X = interpolate(q.s00.x, q.s10.x, q.s01.x, q.s11.x, fx, fy);
      const fen_Int32 Y = interpolate(q.s00.y, q.s10.y, q.s01.y, q.s11.y, fx, fy);
      fx += clampStep((X - rec->sxt) / rec->hx);
      fy += clampStep((Y - rec->syt) / rec->hy);
      const fen_Int64 pos_x = 32LL * c + fx, pos_y = 32LL * b + fy;
      if (pos_x == prev_x && pos_y == prev_y) {
        converged = true;
        break;
      }
      if (has_prev2 && pos_x == prev2_x && pos_y == prev2_y) break;  // oscillation
      fen_Int32 mc = 0, mb = 0;
      if (fx < 0) fx += 32, mc = -1;
      if (fx >= 32) fx -= 32, mc = 1;
      if (fy < 0) fy += 32, mb = -1;
      if (fy >= 32) fy -= 32, mb = 1;
      c += mc, b += mb;
      if (!inside(c, b) || n == kMaxRecomputations) break;
      updateQuad(&q, rec, p_image, c, b, mc, mb, true);
      prev2_x = prev_x, prev2_y = prev_y, has_prev2 = true;
      prev_x = pos_x, prev_y = pos_y;
    }
  }
  if (converged) {
    *p_x = c * 32768 + fx * 1024 + 3 * 32768;
    *p_y = b * 32768 + fy * 1024 + 3 * 32768;
  } else {
    *p_x = *p_y = FEN_SOFT_GYRO_POS_LOST;
  }
  return FEN_OK;
}

fen_Int32 fen_SoftGyroBlockICIA7x7_getPackedSize(void) { return FEN_SOFT_GYRO_BLOCK_ICIA7X7_PACKED_SIZE; }

fen_Result fen_SoftGyroBlockICIA7x7_pack(const void *p_record, void *p_buf, fen_Int32 x, fen_Int32 y,
                                         fen_Int32 quality) {
  const Record *rec = static_cast<const Record *>(p_record);
  fen_Uint8 *b = static_cast<fen_Uint8 *>(p_buf);
  const fen_Int16 head[4] = {(fen_Int16)x, (fen_Int16)y, (fen_Int16)quality, 0};
  const fen_Int32 sums[4] = {rec->sxt, rec->syt, rec->hx, rec->hy};
  memcpy(b, head, sizeof head);
  memcpy(b + 8, sums, sizeof sums);
  fen_Uint8 *low = b + 122;
  memset(low, 0, 14);
  for (fen_Int32 k = 0; k < 98; ++k) {
    b[24 + k] = (fen_Uint8)(fen_Int8)(rec->grad[k] >> 1);
    low[k / 7] |= (fen_Uint8)((rec->grad[k] & 1) << (6 - k % 7));
  }
  return FEN_OK;
}

fen_Result fen_SoftGyroBlockICIA7x7_unpack(void *p_record, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 *p_quality,
                                           const void *p_buf) {
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(p_buf);
  fen_Int16 head[4];
  fen_Int32 sums[4];
  memcpy(head, b, sizeof head);
  memcpy(sums, b + 8, sizeof sums);
  auto within = [](fen_Int32 v, fen_Int32 lo, fen_Int32 hi) { return lo <= v && v <= hi; };
  if (!within(sums[0], -kMaxSum, kMaxSum) || !within(sums[1], -kMaxSum, kMaxSum) || !within(sums[2], 1, kMaxHessian) ||
      !within(sums[3], 1, kMaxHessian))
    return FEN_ERROR_PARAM;
  Record *rec = static_cast<Record *>(p_record);
  for (fen_Int32 k = 0; k < 98; ++k)
    rec->grad[k] = (fen_Int32)(fen_Int8)b[24 + k] * 2 | ((b[122 + k / 7] >> (6 - k % 7)) & 1);
  rec->sxt = sums[0], rec->syt = sums[1], rec->hx = sums[2], rec->hy = sums[3];
  *p_x = head[0];
  *p_y = head[1];
  *p_quality = head[2];
  return FEN_OK;
}

}  // extern "C"
