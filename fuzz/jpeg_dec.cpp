// Decodes an arbitrary file: the first input byte picks the scale, the
// rotation and whether the coefficients are delivered or only the MCU rows
// read (the second half of the rows by a clone at a restart point). Any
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
      fen_JpegDec_begin(&dec, FEN_IMAGE_FORMAT_NONE, coefficients != 0 ? 0 : scale, rotation) == FEN_OK) {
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
      fen_Uint32 positions[64];
      fen_Int32 count = 64;
      fen_JpegDec_scanRestartPoint(&dec, positions, &count);
      const fen_Int32 half = count > 1 ? count / 2 : dec.mcus_y;
      for (fen_Int32 r = 0; r < half && r < dec.mcus_y; ++r) fen_JpegDec_readMCUScanline(&dec, nullptr, 0, 0);
      fen_JpegDec clone;
      if (half < dec.mcus_y && half < count) {
        if (fen_JpegDec_makeJpegDecClone(&clone, &dec, &mem2.ops) == FEN_OK) {
          fen_JpegDec_setStreamPosition(&clone, positions[half]);
          for (fen_Int32 r = half; r < dec.mcus_y; ++r)
            fen_JpegDec_readMCUScanlineAtPosition(&clone, nullptr, 0, 0, 0, r);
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
