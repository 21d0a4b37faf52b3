// ImageProc box sums and blurs, sharpening, Laplacian and the fixed 7x7
// Gaussians on one thread (no executor), on a VGA frame of each sample type
// the vector kernels serve; the 7x7 Gaussians also on a full-HD frame on one
// and four workers. They run beside OpenCV's GaussianBlur on as many threads
// when OpenCV is there (not in the AArch64 build).
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "fen_bench_image_proc.h"
#include "fen_bench_table.h"
#include "image_proc/fen_image_proc.h"
#include "image_proc/fen_image_proc_filters.h"

namespace {

constexpr int kW = 640, kH = 480;

struct Engine : fen_bench::ImageProcEngine {
  explicit Engine(int workers = 1) : ImageProcEngine(workers, 64u << 20) {}
};

struct Frame {
  std::vector<fen_Uint8> bytes;
  fen_Image img;
  Frame(fen_Env *env, const char *format, int sample, int w = kW, int h = kH) : bytes((size_t)w * h * sample) {
    fen_construct_Image(&img, env);
    fen_Image_init(&img, w, h, bytes.data(), fen_Image_getImageFormat(format));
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

// Arguments: 0 UINT8 or 1 UINT16, 0 VGA or 1 full HD, workers.
int widthOf(benchmark::State &state) { return state.range(1) ? 1920 : kW; }
int heightOf(benchmark::State &state) { return state.range(1) ? 1080 : kH; }

void BM_Gaussian7x7(benchmark::State &state) {
  Engine e((int)state.range(2));
  const bool u8 = state.range(0) == 0;
  const int w = widthOf(state), h = heightOf(state);
  Frame src(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2, w, h), dst(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2, w, h);
  state.SetLabel(u8 ? "UINT8" : "UINT16");
  for (auto _ : state)
    benchmark::DoNotOptimize(u8 ? fen_ImageProc_filterGaussianBlur7x7_uint8(&e.ip, &dst.img, &src.img, 1.5)
                                : fen_ImageProc_filterGaussianBlur7x7_uint16(&e.ip, &dst.img, &src.img, 1.5));
}
#define FEN_GAUSSIAN_CASES ->Args({0, 0, 1})->Args({1, 0, 1})->Args({0, 1, 1})->Args({1, 1, 1})->Args({0, 1, 4}) \
    ->Args({1, 1, 4})->UseRealTime()
BENCHMARK(BM_Gaussian7x7) FEN_GAUSSIAN_CASES;

#if FEN_BENCH_OPENCV
void BM_OpenCvGaussian7x7(benchmark::State &state) {
  Engine e;
  const bool u8 = state.range(0) == 0;
  const int w = widthOf(state), h = heightOf(state);
  Frame src(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2, w, h), dst(&e.env, u8 ? "UINT8" : "UINT16", u8 ? 1 : 2, w, h);
  const int type = u8 ? CV_8UC1 : CV_16UC1;
  cv::Mat s(h, w, type, src.bytes.data(), src.img.pitch), d(h, w, type, dst.bytes.data(), dst.img.pitch);
  const int saved = cv::getNumThreads();
  cv::setNumThreads((int)state.range(2));
  for (auto _ : state) cv::GaussianBlur(s, d, cv::Size(7, 7), 1.5, 1.5, cv::BORDER_REPLICATE);
  cv::setNumThreads(saved);
}
BENCHMARK(BM_OpenCvGaussian7x7) FEN_GAUSSIAN_CASES;
#endif

[[maybe_unused]] const int kTable = [] {
  struct Case {
    int hd, workers;
    const char *size;
  } cases[] = {{0, 1, "640x480"}, {1, 1, "1080p"}, {1, 4, "1080p"}};
  for (const Case &c : cases)
    for (int t : {0, 1}) {
      const std::string args = "/" + std::to_string(t) + "/" + std::to_string(c.hd) + "/" + std::to_string(c.workers) + "/real_time";
      fen_bench::compare({{t ? "ImageProc 7x7 Gaussian UINT16 (GaussianBlur)" : "ImageProc 7x7 Gaussian UINT8 (GaussianBlur)",
                           c.size, c.workers, "BM_Gaussian7x7" + args, "BM_OpenCvGaussian7x7" + args}});
    }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN()
