// Contrast normalisation, the 2:1 pyramid step and local-mean removal of
// the motion detectors.
#include "core/fen_bits.h"
#include "mvec_detect/fen_mvec_detect_image.h"
#include "mvec_detect/fen_mvec_detect_kernels.h"

using fen_mvd::isUint8;
using fen_mvd::row8;

namespace {

// The truncated average over rows of each row's truncated average of f(I).
template <typename F>
fen_Int32 rowMean(const fen_Image *p, F f) {
  fen_Int64 sum_rows = 0;
  for (fen_Int32 y = 0; y < p->height; y++) {
    const fen_Uint8 *s = row8(p, y);
    fen_Int64 sum = 0;
    for (fen_Int32 x = 0; x < p->width; x++) sum += f(s[x]);
    sum_rows += sum / p->width;
  }
  return (fen_Int32)(sum_rows / p->height);
}

}  // namespace

extern "C" {

fen_Result fen_ImageUint8_normForMvecDetect(fen_Image *p_out, const fen_Image *p_in) {
  if (p_out == nullptr || !isUint8(p_in)) return FEN_ERROR_PARAM;
  const fen_Int32 w = p_in->width, h = p_in->height;
  if (p_out != p_in) {
    const fen_Result ret = fen_Image_init(p_out, w, h, nullptr, FEN_IMAGE_FORMAT_UINT8);
    if (FEN_IS_ERROR(ret)) return ret;
  }
  if (w == 0 || h == 0) return FEN_OK;
  fen_Int32 table[256];
  const fen_Int32 mean = rowMean(p_in, [](fen_Uint8 v) { return (fen_Int64)v; });
  for (fen_Int32 v = 0; v < 256; v++) table[v] = (v - mean) * (v - mean);
  const fen_Int32 var = rowMean(p_in, [&](fen_Uint8 v) { return (fen_Int64)table[v]; });
  const fen_Int32 root = fen_isqrt(var);
  const fen_Int32 s = root > 1 ? 2 * root : 2;
  for (fen_Int32 v = 0; v < 256; v++) {
    const fen_Int32 o = ((((32768 / s) * (v - mean)) * 128) >> 15) + 128;  // << 7 without shifting a negative
    table[v] = o < 0 ? 0 : o > 255 ? 255 : o;
  }
  for (fen_Int32 y = 0; y < h; y++) {
    const fen_Uint8 *s_row = row8(p_in, y);
    fen_Uint8 *d_row = row8(p_out, y);
    for (fen_Int32 x = 0; x < w; x++) d_row[x] = (fen_Uint8)table[s_row[x]];
  }
  return FEN_OK;
}

fen_Result fen_ImageUint8_shrink2ForMvecDetect(fen_Image *p_out, const fen_Image *p_in) {
  if (p_out == nullptr || p_out == p_in || !isUint8(p_in)) return FEN_ERROR_PARAM;
  const fen_Int32 w = (p_in->width - 2) >> 1, h = (p_in->height - 2) >> 1;
  const fen_Result ret = fen_Image_init(p_out, w, h, nullptr, FEN_IMAGE_FORMAT_UINT8);
  if (FEN_IS_ERROR(ret)) return ret;
  if (p_in->height < 4 || w <= 0) return FEN_OK;
  fen_mvd::shrink2SixTap((fen_Uint8 *)p_out->p_dat, p_out->pitch, (const fen_Uint8 *)p_in->p_dat, p_in->pitch,
                         fen_RectInt32{0, 0, w, h});
  return FEN_OK;
}

fen_Result fen_ImageUint8_calcLocalY(fen_Image *p_out, const fen_Image *p_in) {
  if (p_out == nullptr || !isUint8(p_in)) return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  fen_Image copy;
  const fen_Image *src = p_in;
  const fen_Int32 w = p_in->width, h = p_in->height;
  if (p_out == p_in) {
    if (w == 0 || h == 0) return FEN_OK;
    fen_construct_Image(&copy, p_in->p_env);
    ret = fen_Image_copy(&copy, p_in);
    if (FEN_IS_ERROR(ret)) {
      fen_destruct_Image(&copy);
      return ret;
    }
    src = &copy;
  } else if (!isUint8(p_out) || p_out->width != w || p_out->height != h) {
    return FEN_ERROR_PARAM;
  }
  if (w == 0 || h == 0) return FEN_OK;  // the planes may be missing
  for (fen_Int32 y = 0; y < h; y++) {
    const fen_Int32 r0 = y - 2 > 0 ? y - 2 : 0, r1 = y + 3 < h ? y + 3 : h;
    // Column sums of the window rows, slid along the row.
    fen_Int32 col[5] = {0, 0, 0, 0, 0};
    auto colSum = [&](fen_Int32 c) {
      fen_Int32 s = 0;
      for (fen_Int32 r = r0; r < r1; r++) s += row8(src, r)[c];
      return s;
    };
    for (fen_Int32 c = 0; c < 2 && c < w; c++) col[c % 5] = colSum(c);
    const fen_Uint8 *in_row = row8(src, y);
    fen_Uint8 *out_row = row8(p_out, y);
    for (fen_Int32 x = 0; x < w; x++) {
      if (x + 2 < w) col[(x + 2) % 5] = colSum(x + 2);
      const fen_Int32 c0 = x - 2 > 0 ? x - 2 : 0, c1 = x + 3 < w ? x + 3 : w;
      fen_Int32 sum = 0;
      for (fen_Int32 c = c0; c < c1; c++) sum += col[c % 5];
      const fen_Int32 m = (r1 - r0) * (c1 - c0);
      const fen_Int32 mean = m == 25 ? (sum * 2621) >> 16 : sum / m;
      const fen_Int32 v = in_row[x] - mean + 128;
      out_row[x] = (fen_Uint8)(v < 0 ? 0 : v > 255 ? 255 : v);
    }
  }
  if (src == &copy) ret |= fen_destruct_Image(&copy);
  return ret;
}

}  // extern "C"
