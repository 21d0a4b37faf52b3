// The decoder's grey image functions: the luma of each MCU into a UINT8
// image, through the luma table.
#include <string.h>

#include <algorithm>

#include "image/fen_image_convert_common.h"
#include "jpeg/fen_jpeg_dec_image_func.h"

namespace {

// log2 of a sampling factor, a factor of 3 counting as 2.
int factorShift(fen_Int32 f) { return f >= 4 ? 2 : f >= 2 ? 1 : 0; }

bool validImage(const fen_Image *image) {
  return image != nullptr && image->format == FEN_IMAGE_FORMAT_UINT8 && fen_convert::holdsPlanes(image);
}

// The writers' contract: a UINT8 image, blocks and table, a scale shift of
// 0..3, factors 0..4 with H0 and V0 at least 1 and at most four blocks.
bool validCall(const fen_Image *image, const fen_RectInt32 *rect, const fen_Uint8 *const *y_blocks,
               const fen_Int32 *table, fen_Int32 shift, std::initializer_list<fen_Int32> factors) {
  if (!validImage(image) || rect == nullptr || y_blocks == nullptr || table == nullptr || shift < 0 || shift > 3)
    return false;
  for (fen_Int32 f : factors)
    if (f < 0 || f > 4) return false;
  const fen_Int32 h0 = factors.begin()[0], v0 = factors.begin()[1];
  return h0 >= 1 && v0 >= 1 && h0 * v0 <= 4;
}

// Fills the square of `size` pixels at (x0, y0), cut to [0, x_end) x
// [0, y_end), from the block's samples starting at (col, row); a sample
// covers 2^sx x 2^sy pixels.
void fillSquare(fen_Image *image, int64_t x0, int64_t y0, int64_t size, int64_t x_end, int64_t y_end,
                const fen_Uint8 *block, int64_t col, int64_t row, int sx, int sy, const fen_Int32 *table) {
  const int64_t xa = std::max<int64_t>(x0, 0), xb = std::min(x0 + size, x_end);
  const int64_t ya = std::max<int64_t>(y0, 0), yb = std::min(y0 + size, y_end);
  for (int64_t y = ya; y < yb; ++y) {
    fen_Uint8 *out = static_cast<fen_Uint8 *>(image->p_dat) + y * image->pitch;
    const fen_Uint8 *in = block + (row + ((y - y0) >> sy)) * 8 + col;
    for (int64_t x = xa; x < xb; ++x) out[x] = fen_Uint8(table[in[(x - x0) >> sx]]);
  }
}

}  // namespace

extern "C" {

fen_Result fen_JpegDecImageFuncUint8_clearImage(fen_Image *image, const fen_RectInt32 *rect) {
  if (!validImage(image) || rect == nullptr) return FEN_ERROR_PARAM;
  const int64_t xa = std::max(rect->left, 0), xb = std::min(rect->right, image->width);
  for (int64_t y = std::max(rect->top, 0); y < std::min(rect->bottom, image->height) && xa < xb; ++y)
    memset(static_cast<fen_Uint8 *>(image->p_dat) + y * image->pitch + xa, 0, size_t(xb - xa));
  return FEN_OK;
}

fen_Result fen_JpegDecImageFuncUint8_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {
  if (!validCall(image, rect, y_blocks, luma_table, shift, {h0, v0, h1, v1, h2, v2})) return FEN_ERROR_PARAM;
  const fen_Int32 h_max = std::max({h0, h1, h2}), v_max = std::max({v0, v1, v2});
  const int sx = factorShift(h_max) - factorShift(h0), sy = factorShift(v_max) - factorShift(v0);
  const int64_t s = 8 >> shift;
  const int64_t x_end = std::min(rect->right, image->width), y_end = std::min(rect->bottom, image->height);
  for (int64_t by = 0; by < v_max; ++by)
    for (int64_t bx = 0; bx < h_max; ++bx) {
      const int64_t blk_x = bx >> sx, blk_y = by >> sy;
      // A factor of 3 beside 2 names cells the component has no block for.
      if (blk_x >= h0 || blk_y >= v0 || y_blocks[blk_x + blk_y * h0] == nullptr) continue;
      const int64_t col = (bx * 8 - blk_x * (8 << sx)) >> (sx + shift);
      const int64_t row = (by * 8 - blk_y * (8 << sy)) >> (sy + shift);
      fillSquare(image, rect->left + bx * s, rect->top + by * s, s, x_end, y_end, y_blocks[blk_x + blk_y * h0], col,
                 row, sx, sy, luma_table);
    }
  return FEN_OK;
}

fen_Result fen_JpegDecImageFuncUint8_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS) {
  if (!validCall(image, rect, y_blocks, luma_table, shift, {h0, v0, h1, v1, h2, v2})) return FEN_ERROR_PARAM;
  const int64_t s = 8 >> shift;
  const int64_t x_end = std::min(rect->right, image->width), y_end = std::min(rect->bottom, image->height);
  for (int64_t r = 0; r < v0; ++r)
    for (int64_t c = 0; c < h0; ++c)
      if (y_blocks[c + r * h0] != nullptr)
        fillSquare(image, rect->left + c * s, rect->top + r * s, s, x_end, y_end, y_blocks[c + r * h0], 0, 0, 0, 0,
                   luma_table);
  return FEN_OK;
}

}  // extern "C"
