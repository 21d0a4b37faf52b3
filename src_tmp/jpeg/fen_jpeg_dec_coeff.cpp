// The coefficient path: quantised DCT coefficients, in natural order, into
// INT32 coefficient images, with the lossless DCT-domain quarter turns.
#include <string.h>

#include "fen_check.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_internal.h"

namespace {

// Writes block q (natural order) turned by rotation into o.
void rotateBlock(fen_Int32 *o, const fen_Int16 *q, fen_Int32 rotation) {
  for (fen_Int32 v = 0; v < 8; ++v) {
    for (fen_Int32 u = 0; u < 8; ++u) {
      const fen_Int32 straight = q[8 * v + u], turned = q[8 * u + v];
      fen_Int32 value = straight;
      if (rotation == 1) value = (v & 1) != 0 ? -turned : turned;
      if (rotation == 2) value = ((u + v) & 1) != 0 ? -straight : straight;
      if (rotation == 3) value = (u & 1) != 0 ? -turned : turned;
      o[8 * v + u] = value;
    }
  }
}

}  // namespace

extern "C" {

fen_Result fen_JpegDec_decodeMCUDCTCoeff(fen_JpegDec *dec, fen_Image *images, const fen_RectInt32 *rect) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->stream != nullptr && dec->header_read != 0, FEN_ERROR_STATE);
  FEN_REQUIRE(images == nullptr || images[0].format == FEN_IMAGE_FORMAT_INT32, FEN_ERROR_PARAM);
  if (dec->zigzag[1] != 1) fen_JpegDec_setZigzag(dec, 1);
  fen_JpegDec_decodeScans(dec, 1);
  if (images != nullptr && rect != nullptr && (dec->mode & FEN_JPEG_DEC_MODE_PIXELS) != 0 && rect->right > rect->left &&
      rect->bottom > rect->top && dec->scaled_mcu_w > 0 && dec->scaled_mcu_h > 0) {
    const fen_Int32 cols = dec->scaled_w / dec->scaled_mcu_w, rows = dec->scaled_h / dec->scaled_mcu_h;
    fen_Int32 bx[3], by[3], fits = 1;
    for (fen_Int32 i = 0; i < dec->ncomp; ++i) {
      const fen_JpegDecComponent *c = &dec->comp[i];
      const fen_Int32 l = rect->left, t = rect->top;
      const fen_Int32 base[4][2] = {{l * c->h, t * c->v},
                                    {t * c->v, c->h * (cols - l) - 1},
                                    {c->h * (cols - l) - 1, c->v * (rows - t) - 1},
                                    {c->v * (rows - t) - 1, l * c->h}};
      bx[i] = base[dec->rotation & 3][0];
      by[i] = base[dec->rotation & 3][1];
      const fen_Image *im = &images[i];
      fits &= im->format == FEN_IMAGE_FORMAT_INT32 && bx[i] >= 0 && by[i] >= 0 && by[i] < im->height &&
              64 * bx[i] < im->width - 63;
    }
    for (fen_Int32 i = 0; i < dec->ncomp && fits != 0; ++i) {
      const fen_JpegDecComponent *c = &dec->comp[i];
      fen_Image *im = &images[i];
      for (fen_Int32 k = 0; k < c->v; ++k) {
        for (fen_Int32 l = 0; l < c->h; ++l) {
          const fen_Int32 d[4][2] = {{l, k}, {k, -l}, {-l, -k}, {-k, l}};
          const fen_Int32 x = bx[i] + d[dec->rotation & 3][0], y = by[i] + d[dec->rotation & 3][1];
          if (x < 0 || y < 0 || y >= im->height || 64 * x > im->width - 64) continue;  // never outside the image
          fen_Int32 *o = reinterpret_cast<fen_Int32 *>(static_cast<fen_Uint8 *>(im->p_dat) + fen_IntPtr{im->pitch} * y +
                                                       256 * fen_IntPtr{x});
          rotateBlock(o, dec->coef[i][l + k * c->h], dec->rotation & 3);
        }
      }
    }
  }
  if (++dec->mcu_x >= dec->mcus_x) {
    dec->mcu_x = 0;
    dec->mcu_y += 1;
  }
  return FEN_OK;
}

fen_Result fen_JpegDec_readDCTCoeffMCUScanline(fen_JpegDec *dec, fen_Image *images, fen_Int32 ox, fen_Int32 oy) {
  FEN_REQUIRE(dec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->stream != nullptr && dec->header_read != 0, FEN_ERROR_STATE);
  FEN_REQUIRE(images == nullptr || images[0].format == FEN_IMAGE_FORMAT_INT32, FEN_ERROR_PARAM);
  if (dec->mcu_y >= dec->mcus_y) return FEN_OK;
  const fen_Int32 row = dec->mcu_y;
  while (dec->mcu_y == row) {
    if (dec->mcu_x == 0) fen_JpegDec_nextMCULine(dec, 0);
    const fen_RectInt32 r = {ox + dec->mcu_x, oy + dec->mcu_y, ox + dec->mcu_x + 1, oy + dec->mcu_y + 1};
    fen_JpegDec_decodeMCUDCTCoeff(dec, images, &r);
  }
  return FEN_OK;
}

fen_Result fen_JpegDec_readDCTCoeff(fen_JpegDec *dec, fen_Image *images, fen_Int32 ox, fen_Int32 oy) {
  FEN_REQUIRE(dec != nullptr && images != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(dec->stream != nullptr && dec->header_read != 0, FEN_ERROR_STATE);
  for (fen_Int32 i = 0; i < dec->ncomp; ++i)
    FEN_REQUIRE(images[i].format == FEN_IMAGE_FORMAT_INT32 && images[i].width % 64 == 0, FEN_ERROR_PARAM);
  fen_Result ret = FEN_OK;
  for (fen_Int32 r = 0; r < dec->mcus_y && ret == FEN_OK; ++r)
    ret = fen_JpegDec_readDCTCoeffMCUScanline(dec, images, ox, oy);
  return ret;
}

}  // extern "C"
