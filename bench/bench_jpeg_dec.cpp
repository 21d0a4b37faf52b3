// The JPEG decoder on a 12-megapixel baseline 4:2:0 file (4000 x 3000,
// restart interval of one MCU row) to RGB888, beside libjpeg-turbo with the
// matching settings (fast integer transform, no fancy upsampling) and with
// its defaults: one thread, and strips of MCU rows on four threads, each
// strip after the first decoded by a decoder clone from its own stream (the
// clones made before any strip starts; the strips' output checked once
// against the one-thread decode); and the engine (fennic_Pressjet), whose
// strips run on its worker pool, over the work buffer getBufferSize
// recommends beside one 16 MB larger.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <string.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

#include "fen_bench_table.h"
#include "fen_env.h"
#include "interface/fennic_pressjet.h"
#include "jpeg/fen_jpeg_dec.h"
#include "jpeg/fen_stream_memory.h"
#include "libjpeg_fixtures.h"

namespace {

constexpr int kWidth = 4000, kHeight = 3000;

// Gradients with texture and noise, quality 90, 4:2:0, restarts every MCU row.
const std::vector<uint8_t> &file() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> px(size_t(kWidth) * kHeight * 3);
    std::mt19937 rng(3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x)
        for (int c = 0; c < 3; ++c)
          px[(size_t(y) * kWidth + size_t(x)) * 3 + size_t(c)] =
              uint8_t((x / (3 + c) + y / 5 + ((x ^ y) & 15) + int(rng() % 12)) & 0xFF);
    return fen_jpeg_test::encodeJpeg(px.data(), kWidth, kHeight, 3, [](jpeg_compress_struct *c) {
      jpeg_set_quality(c, 90, TRUE);
      c->restart_in_rows = 1;
    });
  }();
  return data;
}

struct Ours {
  Ours() : arena(8u << 20), pixels(size_t(kWidth) * kHeight * 3) {
    fen_construct_Env(&env, arena.data(), fen_Uint32(arena.size()));
    fen_construct_JpegDec(&dec, &env.heap);
    fen_JpegDec_init(&dec, 16, 16);
    fen_construct_IStreamMemory(&mem, &env);
    memset(&image, 0, sizeof image);
    image.width = kWidth, image.height = kHeight, image.format = FEN_IMAGE_FORMAT_RGB888, image.borrowed = 1;
    image.p_dat = pixels.data(), image.pitch = kWidth * 3;
  }
  ~Ours() {
    fen_destruct_JpegDec(&dec);
    fen_destruct_Env(&env);
  }
  bool open(fen_Int32 format = FEN_IMAGE_FORMAT_RGB888) {
    const std::vector<uint8_t> &f = file();
    fen_IStreamMemory_setMemory(&mem, f.data(), f.data() + f.size());
    return fen_JpegDec_header(&dec, &mem.ops) == FEN_OK && fen_JpegDec_moveToScanHead(&dec) == FEN_OK &&
           fen_JpegDec_begin(&dec, format, 0, 0) == FEN_OK;
  }
  std::vector<unsigned char> arena;
  std::vector<uint8_t> pixels;
  fen_Env env;
  fen_JpegDec dec;
  fen_IStreamMemory mem;
  fen_Image image;
};

// Arg 1: the whole decode; 0: the entropy decoding alone (no output).
void BM_Ours_OneThread(benchmark::State &state) {
  Ours o;
  const bool pixels = state.range(0) != 0;
  for (auto _ : state) {
    if (!o.open(pixels ? FEN_IMAGE_FORMAT_RGB888 : FEN_IMAGE_FORMAT_NONE) ||
        fen_JpegDec_read(&o.dec, pixels ? &o.image : nullptr, 0, 0) != FEN_OK)
      state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(o.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The file in four strips of MCU rows, each on its own thread: strip 0 on
// o.dec, the others on clones of it with streams of their own. A clone
// copies o.dec's state, so every clone is made before any strip decodes.
bool decodeFourStrips(Ours &o) {
  constexpr int kStrips = 4;
  const std::vector<uint8_t> &f = file();
  if (!o.open()) return false;
  std::vector<fen_Uint32> pos(size_t(o.dec.mcus_y));
  fen_Int32 count = fen_Int32(pos.size());
  if (fen_JpegDec_scanRestartPoint(&o.dec, pos.data(), &count) != FEN_OK || count != o.dec.mcus_y) return false;
  fen_JpegDec clones[kStrips];
  fen_IStreamMemory streams[kStrips];
  fen_JpegDec *decs[kStrips] = {&o.dec};
  fen_Result made = FEN_OK;
  int cloned = 1;
  // Only the clones made are closed.
  for (; cloned < kStrips && made == FEN_OK; ++cloned) {
    fen_construct_IStreamMemory(&streams[cloned], &o.env);
    fen_IStreamMemory_setMemory(&streams[cloned], f.data(), f.data() + f.size());
    made = fen_JpegDec_makeJpegDecClone(&clones[cloned], &o.dec, &streams[cloned].ops);
    if (made != FEN_OK) break;
    decs[cloned] = &clones[cloned];
  }
  fen_Result results[kStrips] = {};
  if (made == FEN_OK) {
    std::vector<std::thread> threads;
    for (int s = 0; s < kStrips; ++s) {
      const int r0 = o.dec.mcus_y * s / kStrips, r1 = o.dec.mcus_y * (s + 1) / kStrips;
      threads.emplace_back([d = decs[s], r0, r1, &o, &pos, r = &results[s]] {
        *r = fen_JpegDec_setStreamPosition(d, pos[size_t(r0)]);
        for (int y = r0; y < r1; ++y) *r |= fen_JpegDec_readMCUScanlineAtPosition(d, &o.image, 0, 0, 0, y);
      });
    }
    for (std::thread &t : threads) t.join();
  }
  for (int s = 1; s < cloned; ++s) fen_JpegDec_closeJpegDecClone(&clones[s]);
  for (fen_Result r : results) made |= r;
  return made == FEN_OK;
}

void BM_Ours_FourStrips(benchmark::State &state) {
  Ours o;
  // Once, untimed: the strips give the bytes of the one-thread decode.
  if (!o.open() || fen_JpegDec_read(&o.dec, &o.image, 0, 0) != FEN_OK) {
    state.SkipWithError("decode failed");
    return;
  }
  const std::vector<uint8_t> one_thread = o.pixels;
  std::fill(o.pixels.begin(), o.pixels.end(), uint8_t(0));
  if (!decodeFourStrips(o) || o.pixels != one_thread) {
    state.SkipWithError("the strips differ from the one-thread decode");
    return;
  }
  for (auto _ : state) {
    if (!decodeFourStrips(o)) state.SkipWithError("strip decode failed");
    benchmark::DoNotOptimize(o.pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// libjpeg-turbo: arg 1 for the matching settings, 0 for its defaults.
void BM_LibjpegTurbo(benchmark::State &state) {
  const std::vector<uint8_t> &f = file();
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d{};
    jpeg_error_mgr err{};
    d.err = jpeg_std_error(&err);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, f.data(), (unsigned long)f.size());
    jpeg_read_header(&d, TRUE);
    if (state.range(0) != 0) d.dct_method = JDCT_IFAST, d.do_fancy_upsampling = FALSE;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      JSAMPROW rows[16];
      for (int i = 0; i < 16; ++i) rows[i] = pixels.data() + size_t(d.output_scanline + unsigned(i)) * kWidth * 3;
      jpeg_read_scanlines(&d, rows, std::min(16u, d.output_height - d.output_scanline));
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

// The engine decoding the file from memory at its own size; arg 1: a work
// buffer of getBufferSize's answer, 0: 16 MB more.
void BM_Engine(benchmark::State &state) {
  const std::vector<uint8_t> &f = file();
  std::vector<uint8_t> pixels(size_t(kWidth) * kHeight * 3);
  std::vector<unsigned char> buffer(fennic_Pressjet_getBufferSize("RGB888", kWidth, kHeight, kWidth, kHeight, 1) +
                                    (state.range(0) != 0 ? 0u : 16u << 20));
  for (auto _ : state) {
    fennic_Pressjet h = nullptr;
    fennic_ImageBuffer out = {kWidth, kHeight, {pixels.data(), nullptr, nullptr}};
    fen_Result r = fennic_Pressjet_initialize(&h, buffer.data(), fen_Uint32(buffer.size()), nullptr);
    if (r == FEN_OK) r |= fennic_Pressjet_setFunction(&h, 1);
    if (r == FEN_OK) r |= fennic_Pressjet_setInputData(&h, f.data(), fen_Int32(f.size()));
    if (r == FEN_OK) r |= fennic_Pressjet_start(&h);
    if (r == FEN_OK) r |= fennic_Pressjet_setOutputImage(&h, &out);
    if (r == FEN_OK) r |= fennic_Pressjet_process(&h);
    if (h != nullptr) fennic_Pressjet_stop(&h), fennic_Pressjet_finalize(&h);
    if (r != FEN_OK) state.SkipWithError("engine decode failed");
    benchmark::DoNotOptimize(pixels.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}

BENCHMARK(BM_Ours_OneThread)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Ours_FourStrips)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_LibjpegTurbo)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Engine)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->UseRealTime();

// The four strips beside libjpeg-turbo's one thread: it has no strip decode.
[[maybe_unused]] const int kTable = fen_bench::compare({
    {"JPEG decode to RGB888 (libjpeg-turbo, matching)", "4000x3000", 1, "BM_Ours_OneThread/1/real_time",
     "BM_LibjpegTurbo/1/real_time"},
    {"JPEG decode to RGB888 (libjpeg-turbo, defaults)", "4000x3000", 1, "BM_Ours_OneThread/1/real_time",
     "BM_LibjpegTurbo/0/real_time"},
    {"JPEG entropy decoding alone", "4000x3000", 1, "BM_Ours_OneThread/0/real_time", ""},
    {"JPEG decode, four strips (libjpeg-turbo, matching, 1 thread)", "4000x3000", 4,
     "BM_Ours_FourStrips/real_time", "BM_LibjpegTurbo/1/real_time"},
    {"JPEG engine decode, recommended buffer (libjpeg-turbo, matching, 1 thread)", "4000x3000", 16,
     "BM_Engine/1/real_time", "BM_LibjpegTurbo/1/real_time"},
    {"JPEG engine decode, recommended buffer (the engine, 16 MB more)", "4000x3000", 16, "BM_Engine/1/real_time",
     "BM_Engine/0/real_time"},
});

}  // namespace

FEN_BENCH_MAIN();
