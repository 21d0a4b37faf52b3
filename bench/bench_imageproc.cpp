// ImageProc box sums and blurs, sharpening, Laplacian and the fixed 7x7
// Gaussians on one thread (no executor), on a VGA frame of each sample type
// the vector kernels serve. The 7x7 Gaussians run beside OpenCV's
// GaussianBlur when OpenCV is there (not in the AArch64 build).
#include <benchmark/benchmark.h>

#include <random>
#include <vector>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "fen_bench_table.h"
#include "image_proc/fen_image_proc.h"
#include "image_proc/fen_image_proc_filters.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Engine {
  std::vector<fen_Uint8> heap = std::vector<fen_Uint8>(64u << 20);
  fen_Env env;
  fen_ImageProc ip;
  Engine() {
    fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size());
    fen_construct_ImageProc(&ip, &env);
  }
  ~Engine() { fen_destruct_ImageProc(&ip); }
};

struct Frame {
  std::vector<fen_Uint8> bytes;
  fen_Image img;
  Frame(fen_Env *env, const char *format, int sample) : bytes((size_t)kW * kH * sample) {
    fen_construct_Image(&img, env);
    fen_Image_init(&img, kW, kH, bytes.data(), fen_Image_getImageFormat(format));
    std::mt19937 rng(1);
    if (sample == 4 && fen_Image_getImageFormat(format) == fen_Image_getImageFormat("FLOAT"))
      for (size_t i = 0; i < bytes.size() / 4; ++i) ((float *)bytes.data())[i] = (float)(rng() % 256);
    else
      for (auto &b : bytes) b = (fen_Uint8)(rng() % 64);
  }
  ~Frame() { fen_destruct_Image(&img); }
};

struct FormatOf {
  const char *name;
  int sample;
};
const FormatOf kFormats[] = {{"UINT8", 1}, {"UINT16", 2}, {"INT32", 4}, {"FLOAT", 4}};

void BM_BoxSum(benchmark::State &state) {
  Engine e;
  const FormatOf &f = kFormats[state.range(0)];
  Frame src(&e.env, f.name, f.sample), dst(&e.env, f.name, f.sample);
  state.SetLabel(f.name);
  for (auto _ : state) benchmark::DoNotOptimize(fen_ImageProc_boxSum(&e.ip, &dst.img, &src.img, (int)state.range(1)));
}
BENCHMARK(BM_BoxSum)->Args({1, 5})->Args({2, 5})->Args({3, 5})->Args({3, 15});

void BM_Sharpen(benchmark::State &state) {
  Engine e;
  Frame src(&e.env, "UINT8", 1), dst(&e.env, "UINT8", 1);
  for (auto _ : state) benchmark::DoNotOptimize(fen_ImageProc_filterSharpen(&e.ip, &dst.img, &src.img, 1536));
}
BENCHMARK(BM_Sharpen);

void BM_Laplacian(benchmark::State &state) {
  Engine e;
  const FormatOf &f = kFormats[state.range(0)];
  Frame src(&e.env, f.name, f.sample), dst(&e.env, f.name, f.sample);
  state.SetLabel(f.name);
  for (auto _ : state) benchmark::DoNotOptimize(fen_ImageProc_filterLaplacian(&e.ip, &dst.img, &src.img));
}
BENCHMARK(BM_Laplacian)->Arg(0)->Arg(1)->Arg(3);

void BM_BoxBlur2(benchmark::State &state) {
  Engine e;
  const FormatOf &f = kFormats[state.range(0)];
  Frame src(&e.env, f.name, f.sample), dst(&e.env, f.name, f.sample);
  state.SetLabel(f.name);
  for (auto _ : state) benchmark::DoNotOptimize(fen_ImageProc_boxBlur2(&e.ip, &dst.img, &src.img, 5));
}
BENCHMARK(BM_BoxBlur2)->Arg(0)->Arg(1)->Arg(3);

void BM_Gaussian7x7(benchmark::State &state) {
  Engine e;
  const bool u8 = state.range(0) == 0;
  Frame src(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2), dst(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2);
  state.SetLabel(u8 ? "UINT8" : "UINT16");
  for (auto _ : state)
    benchmark::DoNotOptimize(u8 ? fen_ImageProc_filterGaussianBlur7x7_uint8(&e.ip, &dst.img, &src.img, 1.5)
                                : fen_ImageProc_filterGaussianBlur7x7_uint16(&e.ip, &dst.img, &src.img, 1.5));
}
BENCHMARK(BM_Gaussian7x7)->Arg(0)->Arg(1);

#if FEN_BENCH_OPENCV
void BM_OpenCvGaussian7x7(benchmark::State &state) {
  Engine e;
  const bool u8 = state.range(0) == 0;
  Frame src(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2), dst(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2);
  const int type = u8 ? CV_8UC1 : CV_16UC1;
  cv::Mat s(kH, kW, type, src.bytes.data()), d(kH, kW, type, dst.bytes.data());
  const int saved = cv::getNumThreads();
  cv::setNumThreads(1);
  for (auto _ : state) cv::GaussianBlur(s, d, cv::Size(7, 7), 1.5, 1.5, cv::BORDER_REPLICATE);
  cv::setNumThreads(saved);
}
BENCHMARK(BM_OpenCvGaussian7x7)->Arg(0)->Arg(1);
#endif

[[maybe_unused]] const int kTable = fen_bench::compare({
    {"ImageProc 7x7 Gaussian UINT8 (GaussianBlur)", "640x480", 1, "BM_Gaussian7x7/0", "BM_OpenCvGaussian7x7/0"},
    {"ImageProc 7x7 Gaussian UINT16 (GaussianBlur)", "640x480", 1, "BM_Gaussian7x7/1", "BM_OpenCvGaussian7x7/1"},
});

}  // namespace

FEN_BENCH_MAIN()
