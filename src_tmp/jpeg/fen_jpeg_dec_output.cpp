// The decoder's output side: the transform of a scale with its gains, the
// writers of a format and the luma tone table.
#include <math.h>
#include <string.h>

#include "fen_raw_double.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_jpeg_dec_func_neon.h"
#include "jpeg/fen_jpeg_dec_idct.h"
#include "jpeg/fen_jpeg_dec_image_func_rgb.h"
#include "jpeg/fen_jpeg_dec_image_func_yuv.h"
#include "jpeg/fen_jpeg_dec_internal.h"

namespace {

// One writer family for the formats first..last (ids of the image model).
struct Writers {
  fen_Int32 first, last;
  fen_JpegDecImageFunc_ClearImage clear;
  fen_JpegDecImageFunc_ToImage fast, all;
  fen_Int32 eight_bit_tone;  // the luma table holds 8-bit values (else x 32768)
};

#define FEN_JPEG_DEC_WRITERS(first, last, family, eight_bit)                                             \
  {                                                                                                      \
    FEN_IMAGE_FORMAT_##first, FEN_IMAGE_FORMAT_##last, fen_JpegDecImageFunc##family##_clearImage,        \
        fen_JpegDecImageFunc##family##_toImageFast, fen_JpegDecImageFunc##family##_toImageAll, eight_bit \
  }

// RGB565 comes first: its entry is replaced by the dithering writers when a
// strength is set (or by the RGB888 ones for the drawer's strip).
const Writers kRgb565WithDither = FEN_JPEG_DEC_WRITERS(RGB565, RGB565, Rgb565WithDither, 0);
const Writers kWriters[] = {
    FEN_JPEG_DEC_WRITERS(RGB565, RGB565, Rgb565, 0),
    FEN_JPEG_DEC_WRITERS(RGB888, BGR888, Rgb888, 0),
    FEN_JPEG_DEC_WRITERS(RGBA8888, ABGR8888, Uint8888, 0),
    FEN_JPEG_DEC_WRITERS(YUV422_YUYV, YUV422_VUYY, Yuv422Interleaved, 1),
    FEN_JPEG_DEC_WRITERS(YUV422_PLANAR, YUV422_PLANAR, Yuv422Planar, 1),
    FEN_JPEG_DEC_WRITERS(YUV422_SEMIPLANAR, YVU422_SEMIPLANAR, Yuv422Semiplanar, 1),
    FEN_JPEG_DEC_WRITERS(YUV420_PLANAR, YUV420_PLANAR, Yuv420Planar, 1),
    FEN_JPEG_DEC_WRITERS(YUV420_SEMIPLANAR, YVU420_SEMIPLANAR, Yuv420Semiplanar, 1),
    FEN_JPEG_DEC_WRITERS(YUV444_YUV, YUV444_YUV, Yuv444Yuv, 1),
    FEN_JPEG_DEC_WRITERS(UINT8, UINT8, Uint8, 1),
};
#undef FEN_JPEG_DEC_WRITERS

struct Transform {
  fen_JpegDecFunc_InverseDCT idct;
  fen_JpegDecIDCTFunc_InitSharpnessGain init_gain;
};
const Transform kTransforms[4] = {
    {fen_JpegDecFunc_inverseDCT8x8NEON, fen_JpegDecIDCTFunc8x8_initSharpnessGain},
    {fen_JpegDecFunc_inverseDCT4x4NEON, fen_JpegDecIDCTFunc4x4_initSharpnessGain},
    {fen_JpegDecFunc_inverseDCT2x2NEON, fen_JpegDecIDCTFunc2x2_initSharpnessGain},
    {fen_JpegDecFunc_inverseDCT1x1NEON, fen_JpegDecIDCTFunc1x1_initSharpnessGain},
};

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
    dec->tone_identity = 0;
    return FEN_OK;
  }
  const Writers *w = nullptr;
  for (const Writers &entry : kWriters)
    if (dec->out_format >= entry.first && dec->out_format <= entry.last) w = &entry;
  if (w == nullptr) return FEN_ERROR_UNSUPPORTED;
  if (dec->out_format == FEN_IMAGE_FORMAT_RGB565 && dec->dither_strength > 0)
    w = dec->direct != 0 ? &kRgb565WithDither : &kWriters[1];
  fen_Int32 fast = dec->comp[0].h <= 2 && dec->comp[0].v <= 2;
  for (fen_Int32 i = 1; i < dec->ncomp; ++i) fast &= dec->comp[i].h == 1 && dec->comp[i].v == 1;
  dec->clear_image = w->clear;
  dec->to_image = fast != 0 ? w->fast : w->all;
  buildTone(dec, w->eight_bit_tone);
  dec->tone_identity =
      memcmp(dec->tone_table, fen_JpegDecFunc_identityLumaQ15, sizeof dec->tone_table) == 0 ? 1 : 0;
  return FEN_OK;
}
