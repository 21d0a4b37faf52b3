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
#include <string>
#include <vector>

#include "fen_env.h"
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

// The luma shrink of a whole frame at a ratio (arguments: format, ratio).
void BM_ShrinkLuma(benchmark::State &state) {
  Frame src(fen_Int32(state.range(0)));
  const fen_RectInt32 all = {0, 0, kWidth, kHeight};
  std::vector<fen_Uint8> heap(1u << 20);
  fen_Env env;
  fen_construct_Env(&env, heap.data(), fen_Uint32(heap.size()));
  fen_Image dst;
  fen_construct_Image(&dst, &env);
  for (auto _ : state) {
    if (fen_Image_toYUint8Shrink(&dst, &src.img, &all, fen_Int32(state.range(1))) != FEN_OK) {
      state.SkipWithError("shrink failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  fen_destruct_Image(&dst);
}
BENCHMARK(BM_ShrinkLuma)
    ->Unit(benchmark::kMicrosecond)
    ->Args({FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 3})
    ->Args({FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 4})
    ->Args({FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 8})
    ->Args({FEN_IMAGE_FORMAT_UINT16, 4});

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

// An integer-ratio shrink of the luma plane (area mean, or the nearest
// sample; arguments: bytes per sample, ratio, interpolation), one thread.
void BM_OpenCvShrink(benchmark::State &state) {
  const bool words = state.range(0) == 2;
  Frame src(words ? FEN_IMAGE_FORMAT_UINT16 : FEN_IMAGE_FORMAT_UINT8);
  OpenCvThreads threads(1);
  const int ratio = int(state.range(1));
  cv::Mat s(kHeight, kWidth, words ? CV_16UC1 : CV_8UC1, src.bytes.data()), d;
  for (auto _ : state) {
    cv::resize(s, d, cv::Size(kWidth / ratio, kHeight / ratio), 0, 0, int(state.range(2)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenCvShrink)
    ->Unit(benchmark::kMicrosecond)
    ->Args({1, 3, cv::INTER_AREA})
    ->Args({1, 4, cv::INTER_AREA})
    ->Args({1, 8, cv::INTER_NEAREST})
    ->Args({2, 4, cv::INTER_AREA});
static_assert(cv::INTER_AREA == 3 && cv::INTER_NEAREST == 0, "the table below names the peers by these values");

#endif

[[maybe_unused]] const int kTable = fen_bench::compare({
    {"NV21 to RGB888 (peer cvtColor NV21)", "1920x1080", 1, "BM_Nv21ToRgb888", "BM_OpenCvNv21ToRgb/1"},
    {"RGB888 to NV21 (peer cvtColor I420)", "1920x1080", 1, "BM_Rgb888ToNv21", "BM_OpenCvRgbToI420/1"},
});

// The shrinks against OpenCV's resize: area means at 1/3 and 1/4 (INTER_AREA
// = 3), the nearest sample at 1/8 (INTER_NEAREST = 0).
[[maybe_unused]] const int kShrinkTable = [] {
  const std::string nv21 = std::to_string(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  const std::string u16 = std::to_string(FEN_IMAGE_FORMAT_UINT16);
  return fen_bench::compare({
      {"NV21 luma shrink 1/3 (peer resize area)", "1920x1080", 1, "BM_ShrinkLuma/" + nv21 + "/3", "BM_OpenCvShrink/1/3/3"},
      {"NV21 luma shrink 1/4 (peer resize area)", "1920x1080", 1, "BM_ShrinkLuma/" + nv21 + "/4", "BM_OpenCvShrink/1/4/3"},
      {"NV21 luma shrink 1/8 (peer resize nearest)", "1920x1080", 1, "BM_ShrinkLuma/" + nv21 + "/8",
       "BM_OpenCvShrink/1/8/0"},
      {"UINT16 luma shrink 1/4 (peer resize area)", "1920x1080", 1, "BM_ShrinkLuma/" + u16 + "/4",
       "BM_OpenCvShrink/2/4/3"},
  });
}();

}  // namespace

FEN_BENCH_MAIN()
