// The JPEG decoder's pixel path on a 1920 x 1088 4:2:0 frame: the full-size
// inverse transform of every block, the colour writers of one MCU row after
// another, and both together, beside OpenCV's I420 to RGB conversion of the
// same frame (the nearest public peer of the colour step; libjpeg-turbo
// does not expose its transforms or colour converters). Without OpenCV (the
// AArch64 build) only the project's cases run.
#include <benchmark/benchmark.h>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#include <random>
#include <vector>

#include "fen_bench_table.h"
#include "image/fen_image.h"
#include "jpeg/fen_jpeg_dec_idct.h"
#include "jpeg/fen_jpeg_dec_image_func_rgb.h"
#include "jpeg/fen_jpeg_dec_image_func_yuv.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1088;
constexpr int kMcus = (kWidth / 16) * (kHeight / 16);

// The blocks of one MCU (four luma, one Cb, one Cr) with sparse
// coefficients, as in a camera file.
struct Mcu {
  alignas(16) fen_Int16 coefs[6][64];
  alignas(16) fen_Int16 scratch[6][64];
  alignas(16) fen_Int16 quant[64];
  alignas(16) fen_Int16 consts[FEN_JPEG_DEC_IDCT_CONSTS_BYTES / 2];
  alignas(16) fen_Uint8 samples[6][64];
  fen_Int32 gains[64];
  Mcu() {
    std::mt19937 rng(3);
    for (auto &b : coefs)
      for (int i = 0; i < 64; ++i) b[i] = fen_Int16((i % 8) + (i / 8) < 5 ? int(rng() % 41) - 20 : 0);
    for (auto &q : quant) q = fen_Int16(8 + rng() % 16);
    fen_JpegDecFunc_initIDCTConstants(consts);
    fen_JpegDecIDCTFunc8x8_initSharpnessGain(gains, 0);
  }
  void transform() {
    for (int b = 0; b < 6; ++b) {
      for (int i = 0; i < 64; ++i) scratch[b][i] = coefs[b][i];
      fen_JpegDecFunc_inverseDCT8x8NEON(samples[b], scratch[b], quant, consts, gains);
    }
  }
};

struct Tables {
  fen_Uint8 range[1024];
  fen_Int32 luma[256];
  Tables() {
    for (int i = 0; i < 1024; ++i) range[i] = fen_Uint8(i < 512 ? 0 : i > 767 ? 255 : i - 512);
    for (int i = 0; i < 256; ++i) luma[i] = i * 32768;
  }
};

struct Output {
  explicit Output(const char *name) {
    const fen_Int32 format = fen_Image_getImageFormat(name);
    const fen_Int32 size = fen_Image_getSize(kWidth, kHeight, format, 0);
    bytes.resize(size_t(size));
    fen_construct_Image(&img, nullptr);
    fen_Image_initByBuffer(&img, kWidth, kHeight, bytes.data(), size, format);
  }
  std::vector<fen_Uint8> bytes;
  fen_Image img;
};

void writeFrame(Output &out, Mcu &mcu, const Tables &t, fen_JpegDecImageFunc_ToImage write, bool transform) {
  const fen_Uint8 *y[4] = {mcu.samples[0], mcu.samples[1], mcu.samples[2], mcu.samples[3]};
  const fen_Uint8 *cb[4] = {mcu.samples[4]}, *cr[4] = {mcu.samples[5]};
  fen_Uint32 state[4] = {1, 2, 3, 4};
  for (int my = 0; my < kHeight; my += 16)
    for (int mx = 0; mx < kWidth; mx += 16) {
      if (transform) mcu.transform();
      const fen_RectInt32 rect{mx, my, mx + 16, my + 16};
      write(&out.img, y, cb, cr, &rect, 2, 2, 1, 1, 1, 1, 0, t.range + 512, t.luma, 128, state);
    }
}

void BM_InverseDct8x8(benchmark::State &state) {
  Mcu mcu;
  for (auto _ : state) {
    for (int i = 0; i < kMcus; ++i) mcu.transform();
    benchmark::DoNotOptimize(mcu.samples);
  }
  state.SetItemsProcessed(state.iterations() * kMcus * 6);
}
BENCHMARK(BM_InverseDct8x8)->Unit(benchmark::kMillisecond);

// Argument: 0 RGB888, 1 RGBA8888, 2 RGB565, 3 RGB565 with dither, 4
// YUV420_PLANAR (the luma table then holds 8-bit values).
void BM_Colour420(benchmark::State &state, bool transform) {
  static const char *kNames[] = {"RGB888", "RGBA8888", "RGB565", "RGB565", "YUV420_PLANAR"};
  static const fen_JpegDecImageFunc_ToImage kWriters[] = {
      fen_JpegDecImageFuncRgb888_toImageFast, fen_JpegDecImageFuncUint8888_toImageFast,
      fen_JpegDecImageFuncRgb565_toImageFast, fen_JpegDecImageFuncRgb565WithDither_toImageFast,
      fen_JpegDecImageFuncYuv420Planar_toImageFast};
  Output out(kNames[state.range(0)]);
  Mcu mcu;
  mcu.transform();
  Tables t;
  if (state.range(0) == 4)
    for (int i = 0; i < 256; ++i) t.luma[i] = i;
  for (auto _ : state) {
    writeFrame(out, mcu, t, kWriters[state.range(0)], transform);
    benchmark::DoNotOptimize(out.bytes.data());
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK_CAPTURE(BM_Colour420, writers, false)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Colour420, transform_and_writers, true)->DenseRange(0, 4)->Unit(benchmark::kMillisecond);

#if FEN_BENCH_OPENCV
// OpenCV's I420 to RGB (to RGBA with argument 1) on one thread.
void BM_OpenCvI420ToRgb(benchmark::State &state) {
  const int saved = cv::getNumThreads();
  cv::setNumThreads(1);
  cv::Mat yuv(kHeight * 3 / 2, kWidth, CV_8UC1), rgb;
  cv::randu(yuv, 0, 256);
  for (auto _ : state) {
    cv::cvtColor(yuv, rgb, state.range(0) ? cv::COLOR_YUV2RGBA_I420 : cv::COLOR_YUV2RGB_I420);
    benchmark::DoNotOptimize(rgb.data);
  }
  cv::setNumThreads(saved);
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvI420ToRgb)->DenseRange(0, 1)->Unit(benchmark::kMillisecond);
#endif

// Every writer beside OpenCV's I420 conversion to RGB (RGBA for RGBA8888);
// the transform runs alone.
[[maybe_unused]] const int kTable = [] {
  const char *const names[] = {"RGB888", "RGBA8888", "RGB565", "RGB565 dither", "YUV420_PLANAR"};
  fen_bench::compare({{"JPEG inverse transform, every block", "1920x1088", 1, "BM_InverseDct8x8", ""}});
  for (int i = 0; i < 5; ++i)
    for (const char *step : {"writers", "transform_and_writers"})
      fen_bench::compare({{std::string("JPEG ") + step + " " + names[i] + " (cvtColor I420)", "1920x1088", 1,
                           std::string("BM_Colour420/") + step + "/" + std::to_string(i),
                           i == 1 ? "BM_OpenCvI420ToRgb/1" : "BM_OpenCvI420ToRgb/0"}});
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN();
