// The corner-response feature image.
#include "image/fen_image.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"

namespace {

// Index range [first, end) along one side of `size` pixels: the computed
// entries, cut so that x - 2 .. x + 3 stays inside the image.
void entryRange(fen_Int32 size, fen_Int32 step, fen_Int32 half, fen_Int32 *p_first, fen_Int32 *p_end) {
  fen_Int32 first = (half - 1) / step + 1, end = (size - half) / step;
  const fen_Int32 lo = (2 + step - 1) / step;  // x >= 2
  const fen_Int32 hi = size >= 4 ? (size - 4) / step + 1 : 0;  // x <= size - 4
  *p_first = first > lo ? first : lo;
  *p_end = end < hi ? end : hi;
}

}  // namespace

extern "C" {

fen_Result fen_calcFeatImage(fen_Image *p_out, const fen_Image *p_in, fen_Int32 step, fen_Int32 block_size,
                             fen_Int32 window_size) {
  if (window_size != 4 || p_out == nullptr || !fen_mvd::isUint8(p_in) || p_out == p_in || block_size < 2 || step < 1)
    return FEN_ERROR_PARAM;
  const fen_Int32 w = p_in->width, h = p_in->height;
  fen_Result ret = fen_Image_init(p_out, (w - 1) / step + 1, (h - 1) / step + 1, nullptr, FEN_IMAGE_FORMAT_INT32);
  if (FEN_IS_ERROR(ret)) return ret;
  ret = fen_ImageInt32_clear(p_out, 0);
  if (FEN_IS_ERROR(ret)) return ret;
  const fen_Int32 half = block_size / 2;
  fen_Int32 j0, j1, i0, i1;
  entryRange(w, step, half, &j0, &j1);
  entryRange(h, step, half, &i0, &i1);
  const fen_Uint8 *src = (const fen_Uint8 *)p_in->p_dat;
  for (fen_Int32 i = i0; i < i1; i++) {
    fen_Int32 *row = (fen_Int32 *)((fen_Uint8 *)p_out->p_dat + (ptrdiff_t)i * p_out->pitch);
    for (fen_Int32 j = j0; j < j1; j++) row[j] = fen_mvd::harrisResponse4(src, p_in->pitch, step * j, step * i);
  }
  return FEN_OK;
}

}  // extern "C"
