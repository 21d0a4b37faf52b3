// The ImageProc rank filters against OpenCV (dilate, erode, medianBlur with
// a 3x3 window; dilate with a 5x5 one) on a full-HD UINT8 or FLOAT frame,
// out of place and in place, on one thread and with four workers. The cross
// median has no OpenCV counterpart and runs alone. Without OpenCV (the
// AArch64 build) only the project's cases run.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "fen_bench_image_proc.h"
#include "fen_bench_table.h"
#include "image_proc/fen_image_proc_rank.h"

namespace {

constexpr int kW = 1920, kH = 1080;

using Filter = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *);
const Filter kFilters[] = {fen_ImageProc_filterMax3x3,     fen_ImageProc_filterMin3x3,
                           fen_ImageProc_filterMedian3x3,  fen_ImageProc_filterMedianCross,
                           fen_ImageProc_filterRankMax3x3, fen_ImageProc_filterRankMin3x3,
                           fen_ImageProc_filterRankMax5x5};
const char *const kNames[] = {"max", "min", "median", "cross", "rank_max3x3", "rank_min3x3", "rank_max5x5"};

// A frame of noise: bytes, or floats (small integers).
struct Frame {
  bool f32;
  std::vector<fen_Uint8> pixels;
  fen_Image img;
  Frame(fen_Env *env, bool floats) : f32(floats), pixels((size_t)kW * kH * (floats ? 4 : 1)) {
    fen_construct_Image(&img, env);
    fen_Image_init(&img, kW, kH, pixels.data(), fen_Image_getImageFormat(floats ? "FLOAT" : "UINT8"));
    std::mt19937 rng(1);
    if (f32)
      for (size_t i = 0; i < (size_t)kW * kH; ++i) ((float *)pixels.data())[i] = (float)(rng() % 1000);
    else
      for (auto &p : pixels) p = (fen_Uint8)rng();
  }
#if FEN_BENCH_OPENCV
  cv::Mat mat() { return cv::Mat(kH, kW, f32 ? CV_32FC1 : CV_8UC1, pixels.data(), img.pitch); }
#endif
};

using Engine = fen_bench::ImageProcEngine;

// Arguments: filter, floats, workers, in place.
void BM_Fen(benchmark::State &state) {
  Engine e((int)state.range(2));
  Frame src(&e.env, state.range(1)), dst(&e.env, state.range(1));
  const Filter f = kFilters[state.range(0)];
  fen_Image *out = state.range(3) ? &src.img : &dst.img;
  state.SetLabel(std::string(kNames[state.range(0)]) + (state.range(1) ? " float" : " u8"));
  for (auto _ : state)
    if (f(&e.ip, out, &src.img) != FEN_OK) state.SkipWithError("filter failed");
}
BENCHMARK(BM_Fen)
    ->ArgsProduct({{0, 1, 2, 3, 4, 5, 6}, {0, 1}, {1, 4}, {0, 1}})
    ->Unit(benchmark::kMicrosecond)
    ->UseRealTime();

#if FEN_BENCH_OPENCV
// Arguments: filter (0 dilate, 1 erode, 2 medianBlur, 3 dilate 5x5), floats, threads.
void BM_OpenCv(benchmark::State &state) {
  cv::setNumThreads((int)state.range(2));
  std::vector<fen_Uint8> heap(1 << 16);
  fen_Env env;
  fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size());
  Frame src(&env, state.range(1)), dst(&env, state.range(1));
  cv::Mat s = src.mat(), d = dst.mat();
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, {3, 3}), k5 = cv::getStructuringElement(cv::MORPH_RECT, {5, 5});
  const char *const names[] = {"dilate", "erode", "medianBlur", "dilate5x5"};
  state.SetLabel(std::string(names[state.range(0)]) + (state.range(1) ? " float" : " u8"));
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: cv::dilate(s, d, k, {-1, -1}, 1, cv::BORDER_REPLICATE); break;
      case 1: cv::erode(s, d, k, {-1, -1}, 1, cv::BORDER_REPLICATE); break;
      case 2: cv::medianBlur(s, d, 3); break;
      default: cv::dilate(s, d, k5, {-1, -1}, 1, cv::BORDER_REPLICATE); break;
    }
  }
}
BENCHMARK(BM_OpenCv)->ArgsProduct({{0, 1, 2, 3}, {0, 1}, {1, 4}})->Unit(benchmark::kMicrosecond)->UseRealTime();
#endif

// Each filter out of place beside its OpenCV counterpart (the cross median
// has none).
[[maybe_unused]] const int kTable = [] {
  const int peer[] = {0, 1, 2, -1, 0, 1, 3};
  const char *const peers[] = {"dilate", "erode", "medianBlur", "dilate 5x5"};
  for (int f = 0; f < 7; ++f)
    for (int fl : {0, 1})
      for (int w : {1, 4}) {
        const std::string args = "/" + std::to_string(fl) + "/" + std::to_string(w);
        std::string path = std::string("ImageProc ") + kNames[f] + (fl ? " FLOAT" : " u8");
        if (peer[f] >= 0) path += std::string(" (") + peers[peer[f]] + ")";
        fen_bench::compare({{path, "1080p", w, "BM_Fen/" + std::to_string(f) + args + "/0/real_time",
                             peer[f] < 0 ? "" : "BM_OpenCv/" + std::to_string(peer[f]) + args + "/real_time"}});
      }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN();
