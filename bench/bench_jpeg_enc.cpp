// The baseline JPEG encoder beside libjpeg-turbo's, single-threaded, on a
// 12-megapixel RGB888 picture at quality 90 with 4:2:0 sampling (a 16 x 16
// MCU), the typical Huffman tables and no restart markers, into memory.
// The quality scales differ (ours runs to 256), so each also runs at the
// quality whose files come out about as large as the other's at 90: ours at
// 230, libjpeg's at 35.
#include <benchmark/benchmark.h>

#include <stdio.h>
#include <stdlib.h>

#include <random>
#include <vector>

#include <jpeglib.h>

#include "fen_bench_table.h"
#include "fen_env.h"
#include "jpeg/fen_jpeg_enc.h"
#include "jpeg/fen_stream_memory.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// A picture with texture: gradients and noise.
const std::vector<fen_Uint8> &picture() {
  static const std::vector<fen_Uint8> rgb = [] {
    std::vector<fen_Uint8> p(size_t(kWidth) * kHeight * 3);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        fen_Uint8 *q = &p[(size_t(y) * kWidth + x) * 3];
        const int n = int(rng() % 24);
        q[0] = fen_Uint8((x / 16 + n) & 255), q[1] = fen_Uint8((y / 12 + x / 40 + n) & 255),
        q[2] = fen_Uint8((255 - x / 20 + n) & 255);
      }
    return p;
  }();
  return rgb;
}

void BM_FenJpegEnc(benchmark::State &state) {
  const int quality = int(state.range(0));
  const std::vector<fen_Uint8> &rgb = picture();
  static std::vector<unsigned char> arena(8u << 20);
  fen_Env env;
  fen_construct_Env(&env, arena.data(), fen_Uint32(arena.size()));
  fen_Image image{};
  image.width = kWidth, image.height = kHeight, image.format = FEN_IMAGE_FORMAT_RGB888;
  image.borrowed = 1, image.p_dat = const_cast<fen_Uint8 *>(rgb.data()), image.pitch = kWidth * 3;
  static std::vector<fen_Uint8> out(size_t(kWidth) * kHeight * 3);
  fen_OStreamMemory stream;
  fen_construct_OStreamMemory(&stream, &env);
  fen_JpegEnc enc;
  fen_construct_JpegEnc(&enc, &env.heap);
  fen_JpegEnc_init(&enc);
  fen_Int32 size = 0;
  for (auto _ : state) {
    fen_OStreamMemory_setMemory(&stream, out.data(), out.data() + out.size());
    fen_JpegEnc_begin(&enc, FEN_IMAGE_FORMAT_RGB888, kWidth, kHeight, 16, 16, 3, quality, 0, 0);
    fen_JpegEnc_header(&enc, &stream.ops, nullptr);
    for (int my = 0; my < enc.mcu_rows; ++my)
      for (int mx = 0; mx < enc.mcus_per_row; ++mx) fen_JpegEnc_writeMCU(&enc, &image, mx * 16, my * 16);
    fen_JpegEnc_end(&enc);
    size = fen_JpegEnc_getWriteSize(&enc);
  }
  state.counters["bytes"] = size;
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
  fen_destruct_JpegEnc(&enc);
  fen_destruct_OStreamMemory(&stream);
  fen_destruct_Env(&env);
}

void BM_LibjpegTurbo(benchmark::State &state) {
  const int quality = int(state.range(0));
  const std::vector<fen_Uint8> &rgb = picture();
  unsigned long size = 0;
  for (auto _ : state) {
    unsigned char *jpeg = nullptr;
    size = 0;
    jpeg_compress_struct c{};
    jpeg_error_mgr err{};
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &jpeg, &size);
    c.image_width = kWidth, c.image_height = kHeight, c.input_components = 3, c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, quality, TRUE);
    c.comp_info[0].h_samp_factor = c.comp_info[0].v_samp_factor = 2;
    c.dct_method = JDCT_IFAST;  // the same AAN transform
    c.optimize_coding = FALSE;
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = const_cast<JSAMPROW>(rgb.data() + size_t(c.next_scanline) * kWidth * 3);
      jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    free(jpeg);
  }
  state.counters["bytes"] = double(size);
  state.SetItemsProcessed(state.iterations() * int64_t(kWidth) * kHeight);
}

BENCHMARK(BM_FenJpegEnc)->Arg(90)->Arg(230)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LibjpegTurbo)->Arg(90)->Arg(35)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Equal quality numbers, and qualities giving files of about the same size.
[[maybe_unused]] const int kTable = fen_bench::compare({
    {"JPEG encode q90 (libjpeg-turbo q90)", "4000x3000", 1, "BM_FenJpegEnc/90/min_time:2.000",
     "BM_LibjpegTurbo/90/min_time:2.000"},
    {"JPEG encode q230 (libjpeg-turbo q90, same size)", "4000x3000", 1, "BM_FenJpegEnc/230/min_time:2.000",
     "BM_LibjpegTurbo/90/min_time:2.000"},
    {"JPEG encode q90 (libjpeg-turbo q35, same size)", "4000x3000", 1, "BM_FenJpegEnc/90/min_time:2.000",
     "BM_LibjpegTurbo/35/min_time:2.000"},
});

}  // namespace

FEN_BENCH_MAIN();
