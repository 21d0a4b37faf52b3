// Decodes an arbitrary file: the first input byte picks the scale, the
// rotation and whether the coefficients are delivered or the MCU rows
// decoded into an image of one of four formats (the second half of the rows
// by a clone at a restart point). Any
// result code is fine; a crash, an overrun, a coefficient block written
// outside its image or a block left in the arena is not.
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "fen_env.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_stream_memory.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const uint8_t opt = data[0];
  const fen_Int32 scale = opt & 3, rotation = (opt >> 2) & 3, coefficients = (opt >> 4) & 1;
  static const fen_Int32 kFormats[4] = {FEN_IMAGE_FORMAT_NONE, FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_YUV420_PLANAR,
                                        FEN_IMAGE_FORMAT_UINT8};
  const fen_Int32 format = coefficients != 0 ? FEN_IMAGE_FORMAT_NONE : kFormats[(opt >> 5) & 3];
  std::vector<unsigned char> arena(512u << 10);
  fen_Env env;
  if (fen_construct_Env(&env, arena.data(), fen_Uint32(arena.size())) != FEN_OK) abort();
  fen_IStreamMemory mem, mem2;
  fen_construct_IStreamMemory(&mem, &env);
  fen_construct_IStreamMemory(&mem2, &env);
  fen_IStreamMemory_setMemory(&mem, data + 1, data + size);
  fen_IStreamMemory_setMemory(&mem2, data + 1, data + size);
  fen_JpegDec dec;
  fen_construct_JpegDec(&dec, &env.heap);
  if (fen_JpegDec_init(&dec, 16, 16) != FEN_OK) abort();
  if (fen_JpegDec_header(&dec, &mem.ops) == FEN_OK && fen_JpegDec_moveToScanHead(&dec) == FEN_OK &&
      fen_Int64(dec.mcus_x) * dec.mcus_y <= 4096 &&
      fen_JpegDec_begin(&dec, format, coefficients != 0 ? 0 : scale, rotation) == FEN_OK) {
    if (coefficients != 0) {
      // Images of the unrotated block grid: turned MCUs that do not fit are skipped.
      std::vector<fen_Int32> planes[3];
      fen_Image images[3];
      for (fen_Int32 i = 0; i < 3; ++i) {
        const fen_Int32 bw = dec.mcus_x * (i < dec.ncomp ? dec.comp[i].h : 1);
        const fen_Int32 bh = dec.mcus_y * (i < dec.ncomp ? dec.comp[i].v : 1);
        planes[i].assign(size_t(bw) * size_t(bh) * 64, 0);
        memset(&images[i], 0, sizeof images[i]);
        images[i].width = 64 * bw;
        images[i].height = bh;
        images[i].format = FEN_IMAGE_FORMAT_INT32;
        images[i].p_dat = planes[i].data();
        images[i].pitch = 256 * bw;
      }
      fen_JpegDec_readDCTCoeff(&dec, images, 0, 0);
    } else {
      // The picture's size, planes sized as the image model lays them out
      // (4:2:0 chroma rounded up).
      const fen_Int32 w = dec.scaled_w, h = dec.scaled_h, cw = (w + 1) / 2, ch = (h + 1) / 2;
      std::vector<fen_Uint8> planes[3];
      fen_Image image;
      memset(&image, 0, sizeof image);
      image.width = w, image.height = h, image.format = format, image.borrowed = 1;
      const fen_Int32 bpp = format == FEN_IMAGE_FORMAT_RGB888 ? 3 : 1;
      planes[0].assign(size_t(w) * size_t(bpp) * size_t(h), 0);
      image.p_dat = planes[0].data(), image.pitch = w * bpp;
      if (format == FEN_IMAGE_FORMAT_YUV420_PLANAR) {
        planes[0].resize(size_t(2 * cw) * size_t(2 * ch));
        image.p_dat = planes[0].data(), image.pitch = 2 * cw;
        planes[1].assign(size_t(cw) * size_t(ch), 0), planes[2].assign(size_t(cw) * size_t(ch), 0);
        image.p_dat_u = planes[1].data(), image.p_dat_v = planes[2].data(), image.pitch_u = image.pitch_v = cw;
      }
      fen_Image *out = format == FEN_IMAGE_FORMAT_NONE ? nullptr : &image;
      fen_Uint32 positions[64];
      fen_Int32 count = 64, in_order = 0;
      fen_JpegDec_scanRestartPointInOrder(&dec, positions, &count, &in_order);
      const fen_Int32 half = count > 1 ? count / 2 : dec.mcus_y;
      for (fen_Int32 r = 0; r < half && r < dec.mcus_y; ++r) fen_JpegDec_readMCUScanline(&dec, out, 0, 0);
      fen_JpegDec clone;
      if (half < dec.mcus_y && half < count) {
        if (fen_JpegDec_makeJpegDecClone(&clone, &dec, &mem2.ops) == FEN_OK) {
          fen_JpegDec_setStreamPosition(&clone, positions[half]);
          for (fen_Int32 r = half; r < dec.mcus_y; ++r) fen_JpegDec_readMCUScanlineAtPosition(&clone, out, 0, 0, 0, r);
        }
        fen_JpegDec_closeJpegDecClone(&clone);
      }
    }
  }
  fen_JpegDec_end(&dec);
  fen_destruct_JpegDec(&dec);
  if (fen_Heap2_getUsedSize(&env.heap) != 0) abort();
  fen_destruct_Env(&env);
  return 0;
}
