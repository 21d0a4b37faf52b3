// The encoder's grey input function: a UINT8 image as luma, with neutral
// chroma.
#include <algorithm>

#include "image/fen_image_convert_common.h"
#include "jpeg/fen_jpeg_enc_func.h"

extern "C" {

fen_Result fen_JpegEncFunc_fromImageUint8(fen_Uint8 *const *y_blocks, fen_Uint8 *cb_block, fen_Uint8 *cr_block,
                                          const fen_Image *image, fen_Int32 right_end, fen_Int32 bottom_end,
                                          fen_Int32 left, fen_Int32 top, fen_Int32 blocks_across,
                                          fen_Int32 blocks_down) {
  if (y_blocks == nullptr || cb_block == nullptr || cr_block == nullptr || image == nullptr ||
      image->format != FEN_IMAGE_FORMAT_UINT8 || !fen_convert::holdsPlanes(image) || blocks_across < 1 ||
      blocks_across > 2 || blocks_down < 1 || blocks_down > 2)
    return FEN_ERROR_PARAM;
  const int64_t bw = blocks_across, bh = blocks_down;
  // Nothing past the image is read, whatever the region's ends say.
  const int64_t x_end = std::min(right_end, image->width), y_end = std::min(bottom_end, image->height);
  const fen_Uint8 *const pixels = static_cast<const fen_Uint8 *>(image->p_dat);
  for (int64_t br = 0; br < bh; ++br)
    for (int64_t bc = 0; bc < bw; ++bc) {
      const int64_t x0 = std::max<int64_t>(left + 8 * bc, 0), x1 = std::min<int64_t>(left + 8 * bc + 8, x_end);
      const int64_t y0 = std::max<int64_t>(top + 8 * br, 0), y1 = std::min<int64_t>(top + 8 * br + 8, y_end);
      fen_Uint8 *const block = y_blocks[bc + 2 * br];
      if (x0 >= image->width || y0 >= image->height || x1 <= x0 || y1 <= y0 || block == nullptr) continue;
      for (int64_t y = y0; y < y1; y += 2) {
        const fen_Uint8 *row_a = pixels + y * image->pitch;
        const fen_Uint8 *row_b = pixels + std::min(y + 1, y1 - 1) * image->pitch;
        for (int64_t x = x0; x < x1; x += 2) {
          const int64_t xb = std::min(x + 1, x1 - 1);
          fen_Uint8 *out = block + (y - y0) * 8 + (x - x0);
          out[0] = row_a[x], out[1] = row_a[xb], out[8] = row_b[x], out[9] = row_b[xb];
          // The chroma samples under the step's four pixels.
          for (int64_t dy = 0; dy < 2; ++dy)
            for (int64_t dx = 0; dx < 2; ++dx) {
              const int64_t at = (8 * br + y - y0 + dy) / bh * 8 + (8 * bc + x - x0 + dx) / bw;
              cb_block[at] = 128, cr_block[at] = 128;
            }
        }
      }
    }
  return FEN_OK;
}

}  // extern "C"
