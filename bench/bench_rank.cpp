// The ImageProc 3x3 rank filters against OpenCV (dilate, erode, medianBlur
// with a 3x3 window) on a full-HD UINT8 frame, out of place and in place,
// on one thread and with four workers. The cross median has no OpenCV
// counterpart and runs alone.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "image_proc/fen_image_proc_rank.h"

namespace {

constexpr int kW = 1920, kH = 1080;

using Filter = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *);
const Filter kFilters[] = {fen_ImageProc_filterMax3x3, fen_ImageProc_filterMin3x3, fen_ImageProc_filterMedian3x3,
                           fen_ImageProc_filterMedianCross};
const char *const kNames[] = {"max", "min", "median", "cross"};

struct Frame {
  std::vector<fen_Uint8> pixels = std::vector<fen_Uint8>((size_t)kW * kH);
  fen_Image img;
  explicit Frame(fen_Env *env) {
    fen_construct_Image(&img, env);
    fen_Image_init(&img, kW, kH, pixels.data(), fen_Image_getImageFormat("UINT8"));
    std::mt19937 rng(1);
    for (auto &p : pixels) p = (fen_Uint8)rng();
  }
  cv::Mat mat() { return cv::Mat(kH, kW, CV_8UC1, pixels.data(), img.pitch); }
};

// An ImageProc with an arena and, for more than one worker, an executor of
// `workers` bands whose joining thread works with workers - 1 threads.
struct Engine {
  std::vector<fen_Uint8> heap = std::vector<fen_Uint8>(16u << 20), xheap = std::vector<fen_Uint8>(1u << 20);
  fen_Env env, xenv;
  std::unique_ptr<fen_ParallelExecutor> x;
  fen_ImageProc ip;
  explicit Engine(int workers) {
    fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size());
    fen_construct_Env(&xenv, xheap.data(), (fen_Uint32)xheap.size());
    fen_construct_ImageProc(&ip, &env);
    if (workers > 1) {
      x.reset(new fen_ParallelExecutor{});
      fen_construct_ParallelExecutor(x.get(), &xenv);
      x->params.nthreads = workers - 1;
      x->params.work_together = 1;
      x->params.bind_threads = 0;
      fen_ParallelExecutor_init(x.get(), workers - 1, workers);
      fen_ImageProc_setParallelExecutor(&ip, x.get());
    }
  }
  ~Engine() {
    if (x) fen_destruct_ParallelExecutor(x.get());
  }
};

// Arguments: filter, workers, in place.
void BM_Fen(benchmark::State &state) {
  Engine e((int)state.range(1));
  Frame src(&e.env), dst(&e.env);
  const Filter f = kFilters[state.range(0)];
  fen_Image *out = state.range(2) ? &src.img : &dst.img;
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state)
    if (f(&e.ip, out, &src.img) != FEN_OK) state.SkipWithError("filter failed");
}
BENCHMARK(BM_Fen)->ArgsProduct({{0, 1, 2, 3}, {1, 4}, {0, 1}})->Unit(benchmark::kMicrosecond)->UseRealTime();

// Arguments: filter (0 dilate, 1 erode, 2 medianBlur), threads.
void BM_OpenCv(benchmark::State &state) {
  cv::setNumThreads((int)state.range(1));
  std::vector<fen_Uint8> heap(1 << 16);
  fen_Env env;
  fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size());
  Frame src(&env), dst(&env);
  cv::Mat s = src.mat(), d = dst.mat();
  const cv::Mat k = cv::getStructuringElement(cv::MORPH_RECT, {3, 3});
  state.SetLabel(kNames[state.range(0)]);
  for (auto _ : state) {
    switch (state.range(0)) {
      case 0: cv::dilate(s, d, k, {-1, -1}, 1, cv::BORDER_REPLICATE); break;
      case 1: cv::erode(s, d, k, {-1, -1}, 1, cv::BORDER_REPLICATE); break;
      default: cv::medianBlur(s, d, 3); break;
    }
  }
}
BENCHMARK(BM_OpenCv)->ArgsProduct({{0, 1, 2}, {1, 4}})->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
