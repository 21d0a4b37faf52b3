// The decoder's output side: the transform of a scale with its gains, the
// writers of a format and the luma tone table.
#include <math.h>

#include "fen_raw_double.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_internal.h"

namespace {

struct Writers {
  fen_Int32 format;
  fen_JpegDecImageFunc_ClearImage clear;
  fen_JpegDecImageFunc_ToImage fast, all;
  fen_Int32 eight_bit_tone;  // the table holds 8-bit values (else x 32768)
};

const Writers kWriters[] = {
    {FEN_IMAGE_FORMAT_UINT8, fen_JpegDecImageFuncUint8_clearImage, fen_JpegDecImageFuncUint8_toImageFast,
     fen_JpegDecImageFuncUint8_toImageAll, 1},
};

// Transform and gain initialiser per scale; empty until the transforms exist.
struct Transform {
  fen_JpegDecTransform idct;
  fen_Result (*init_gain)(fen_Int32 *gains, fen_Int32 strength);
};
const Transform kTransforms[4] = {};

void buildTone(fen_JpegDec *dec, fen_Int32 eight_bit) {
  const double e = (32768.0 - 64.0 * dec->tone) / 32768.0;
  const double unit = eight_bit != 0 ? 1.0 : 32768.0;
  double x = 0.0;
  for (fen_Int32 i = 0; i < 128; ++i, x += 1.0 / 127.0) {
    const double y = i == 0 ? 0.0 : fen_RawDouble_incomplete_pow(x, e);
    const fen_Int32 hi = fen_Int32(floor((127.0 * y + 128.0) * unit + 0.5));
    dec->tone_table[128 + i] = hi;
    dec->tone_table[127 - i] = fen_Int32(255.0 * unit) - hi;
  }
}

}  // namespace

fen_Result fen_JpegDec_selectOutput(fen_JpegDec *dec) {
  const Transform &t = kTransforms[dec->scale];
  dec->idct = t.idct;
  if (t.init_gain != nullptr) t.init_gain(dec->gain, dec->sharpness);
  if (dec->out_format == FEN_IMAGE_FORMAT_NONE) {
    buildTone(dec, 0);
    return FEN_OK;
  }
  const Writers *w = nullptr;
  for (const Writers &entry : kWriters)
    if (entry.format == dec->out_format) w = &entry;
  if (w == nullptr) return FEN_ERROR_UNSUPPORTED;
  fen_Int32 fast = dec->comp[0].h <= 2 && dec->comp[0].v <= 2;
  for (fen_Int32 i = 1; i < dec->ncomp; ++i) fast &= dec->comp[i].h == 1 && dec->comp[i].v == 1;
  dec->clear_image = w->clear;
  dec->to_image = fast != 0 ? w->fast : w->all;
  buildTone(dec, w->eight_bit_tone);
  return FEN_OK;
}
