// SoftGyro block kernel BM7x7: whole-pixel block matching by zero-mean sum
// of absolute differences.
#include <string.h>

#include "fen_check.h"
#include "soft_gyro/fen_soft_gyro_block.h"
#include "soft_gyro/fen_soft_gyro_internal.h"

namespace {

using Record = fen_SoftGyroBlockBM7x7;

// No candidate cost reaches it (49 x 255 x 65536 is the largest).
constexpr fen_Int32 kNoCost = 0x31000000;

// sum x 65536 / 49 in Q16: 1337 + 15381 / 32768 is 65536 / 49.
fen_Int32 meanQ16(fen_Int32 sum) { return sum * 1337 + ((sum * 15381) >> 15); }

// The cost of the block centred at (cx, cy), abandoned (a value at or above
// `limit` returned) once a finished row reaches the limit.
fen_Int64 blockCost(const Record *rec, const fen_Image *img, fen_Int32 cx, fen_Int32 cy, fen_Int64 limit) {
  fen_Int32 sum = 0;
  for (fen_Int32 j = 0; j < 7; ++j) {
    const fen_Uint8 *s = fen_sg::row<const fen_Uint8>(img, cy - 3 + j) + cx - 3;
    for (fen_Int32 i = 0; i < 7; ++i) sum += s[i];
  }
  const fen_Int64 dmean = (fen_Int64)meanQ16(sum) - rec->mean;
  fen_Int64 cost = 0;
  for (fen_Int32 j = 0; j < 7; ++j) {
    const fen_Uint8 *s = fen_sg::row<const fen_Uint8>(img, cy - 3 + j) + cx - 3;
    const fen_Uint8 *t = rec->tmpl + 7 * j;
    for (fen_Int32 i = 0; i < 7; ++i) {
      const fen_Int64 d = 65536 * (fen_Int64)(t[i] - s[i]) + dmean;
      cost += d < 0 ? -d : d;
    }
    if (cost >= limit) break;
  }
  return cost;
}

// The spiral search; with kWithRel the runner-up is kept and its margin over
// the best becomes the quality.
template <bool kWithRel>
fen_Result search(void *p_record, const fen_Image *img, fen_Int32 *p_x, fen_Int32 *p_y, const fen_Int32 *p_radius,
                  fen_Int32 *p_quality) {
  FEN_REQUIRE(p_record != nullptr && fen_sg::isPlaneImage(img, FEN_IMAGE_FORMAT_UINT8) && p_x != nullptr &&
                  p_y != nullptr && p_radius != nullptr && (!kWithRel || p_quality != nullptr),
              FEN_ERROR_PARAM);
  const Record *rec = static_cast<const Record *>(p_record);
  const fen_Int32 cx = *p_x >> 15, cy = *p_y >> 15, r = *p_radius;
  const fen_Int32 w = img->width, h = img->height;
  if (cx - 3 < r || cy - 3 < r || (fen_Int64)cy + r + 3 >= h || (fen_Int64)cx + r + 3 >= w) return FEN_OK;
  fen_Int64 best = kNoCost, second = kNoCost;
  fen_Int32 bx = cx, by = cy;
  fen_sg::spiral(r, [&](fen_Int32 dx, fen_Int32 dy) {
    const fen_Int32 x = cx + dx, y = cy + dy;
    if (x <= 2 || y <= 2 || x >= w - 3 || y >= h - 3) return;
    if (!kWithRel) {
      const fen_Int64 cost = blockCost(rec, img, x, y, best);
      if (cost < best) best = cost, bx = x, by = y;
      return;
    }
    const fen_Int64 cost = blockCost(rec, img, x, y, second);
    if (cost >= second) return;
    second = cost;
    if (second < best) {
      second = best, best = cost;
      bx = x, by = y;
    }
  });
  *p_x = bx << 15;
  *p_y = by << 15;
  if (kWithRel) {
    const fen_Int64 q = (second - best + 0xFFFF) >> 16;
    *p_quality = (fen_Int32)(q < 0 ? 0 : q > 255 ? 255 : q);
  }
  return FEN_OK;
}

}  // namespace

extern "C" {

fen_Result fen_SoftGyroBlockBM7x7_init(void *p_record, const fen_Image *p_image, fen_Int32 x, fen_Int32 y,
                                       fen_Int32 strength) {
  FEN_REQUIRE(p_record != nullptr && fen_sg::isPlaneImage(p_image, FEN_IMAGE_FORMAT_UINT8), FEN_ERROR_PARAM);
  if (x < 3 || x >= p_image->width - 3 || y < 3 || y >= p_image->height - 3) return FEN_ERROR;
  Record *rec = static_cast<Record *>(p_record);
  fen_Int32 sum = 0;
  for (fen_Int32 j = 0; j < 7; ++j) {
    const fen_Uint8 *s = fen_sg::row<const fen_Uint8>(p_image, y - 3 + j) + x - 3;
    for (fen_Int32 i = 0; i < 7; ++i) sum += rec->tmpl[7 * j + i] = s[i];
  }
  rec->mean = meanQ16(sum);
  return FEN_OK;
}

fen_Result fen_SoftGyroBlockBM7x7_alignment(void *p_record, const fen_Image *p_image, fen_Int32 *p_x, fen_Int32 *p_y,
                                            const fen_Int32 *p_radius, fen_Int32 *p_quality) {
  return search<false>(p_record, p_image, p_x, p_y, p_radius, p_quality);
}

fen_Result fen_SoftGyroBlockBM7x7_alignmentWithRel(void *p_record, const fen_Image *p_image, fen_Int32 *p_x,
                                                   fen_Int32 *p_y, const fen_Int32 *p_radius, fen_Int32 *p_quality) {
  return search<true>(p_record, p_image, p_x, p_y, p_radius, p_quality);
}

fen_Int32 fen_SoftGyroBlockBM7x7_getPackedSize(void) { return FEN_SOFT_GYRO_BLOCK_BM7X7_PACKED_SIZE; }

fen_Result fen_SoftGyroBlockBM7x7_pack(const void *p_record, void *p_buf, fen_Int32 x, fen_Int32 y,
                                       fen_Int32 quality) {
  const Record *rec = static_cast<const Record *>(p_record);
  fen_Uint8 *b = static_cast<fen_Uint8 *>(p_buf);
  const fen_Int32 tail[4] = {x, y, quality, rec->mean};
  memcpy(b, rec->tmpl, 49);
  memset(b + 49, 0, 3);
  memcpy(b + 52, tail, sizeof tail);
  return FEN_OK;
}

fen_Result fen_SoftGyroBlockBM7x7_unpack(void *p_record, fen_Int32 *p_x, fen_Int32 *p_y, fen_Int32 *p_quality,
                                         const void *p_buf) {
  const fen_Uint8 *b = static_cast<const fen_Uint8 *>(p_buf);
  fen_Int32 tail[4];
  memcpy(tail, b + 52, sizeof tail);
  if (tail[3] < 0 || tail[3] > 255 * 65536) return FEN_ERROR_PARAM;
  Record *rec = static_cast<Record *>(p_record);
  memcpy(rec->tmpl, b, 49);
  rec->mean = tail[3];
  *p_x = tail[0];
  *p_y = tail[1];
  *p_quality = tail[2];
  return FEN_OK;
}

}  // extern "C"
