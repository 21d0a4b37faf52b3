// NV21 <-> RGB888 at 1920 x 1080 against OpenCV's cvtColor on the same
// machine. OpenCV offers no RGB to NV21 conversion, so its nearest, RGB to
// planar I420, stands in for the forward direction. Without OpenCV (the
// AArch64 build) only the project's cases run.
#include <benchmark/benchmark.h>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <random>
#include <vector>

#include "image/fen_image.h"
#include "image/fen_image_convert.h"
#include "fen_bench_table.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// An image borrowing a vector of random bytes.
struct Frame {
  explicit Frame(fen_Int32 format) {
    const fen_Int32 size = fen_Image_getSize(kWidth, kHeight, format, 0);
    bytes.resize(size_t(size));
    std::mt19937 rng(1);
    for (auto &b : bytes) b = fen_Uint8(rng());
    fen_construct_Image(&img, nullptr);
    fen_Image_initByBuffer(&img, kWidth, kHeight, bytes.data(), size, format);
  }
  std::vector<fen_Uint8> bytes;
  fen_Image img;
};

void BM_Nv21ToRgb888(benchmark::State &state) {
  Frame nv21(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR), rgb(FEN_IMAGE_FORMAT_RGB888);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fen_ImageYvu420Semiplanar_toRgb888(&rgb.img, &nv21.img));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Nv21ToRgb888)->Unit(benchmark::kMillisecond);

void BM_Rgb888ToNv21(benchmark::State &state) {
  Frame rgb(FEN_IMAGE_FORMAT_RGB888), nv21(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fen_ImageRgb888_toYvu420Semiplanar(&nv21.img, &rgb.img));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Rgb888ToNv21)->Unit(benchmark::kMillisecond);

#if FEN_BENCH_OPENCV
// OpenCV's own thread pool (argument 0) or one thread (argument 1), as our
// converters run on the calling thread.
struct OpenCvThreads {
  explicit OpenCvThreads(int64_t single) : saved(cv::getNumThreads()) {
    if (single != 0) cv::setNumThreads(1);
  }
  ~OpenCvThreads() { cv::setNumThreads(saved); }
  int saved;
};

void BM_OpenCvNv21ToRgb(benchmark::State &state) {
  Frame nv21(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  OpenCvThreads threads(state.range(0));
  cv::Mat src(kHeight * 3 / 2, kWidth, CV_8UC1, nv21.bytes.data()), dst(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_YUV2RGB_NV21);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvNv21ToRgb)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_OpenCvRgbToI420(benchmark::State &state) {
  Frame rgb(FEN_IMAGE_FORMAT_RGB888);
  OpenCvThreads threads(state.range(0));
  cv::Mat src(kHeight, kWidth, CV_8UC3, rgb.bytes.data()), dst(kHeight * 3 / 2, kWidth, CV_8UC1);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_RGB2YUV_I420);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvRgbToI420)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

#endif

[[maybe_unused]] const int kTable = fen_bench::compare({
    {"NV21 to RGB888 (peer cvtColor NV21)", "1920x1080", 1, "BM_Nv21ToRgb888", "BM_OpenCvNv21ToRgb/1"},
    {"RGB888 to NV21 (peer cvtColor I420)", "1920x1080", 1, "BM_Rgb888ToNv21", "BM_OpenCvRgbToI420/1"},
});

}  // namespace

FEN_BENCH_MAIN()
