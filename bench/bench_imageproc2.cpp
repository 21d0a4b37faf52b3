// ImageProc2 against OpenCV on full-HD frames: resize to 1280x720 and to
// half size, and the 7x7 Gaussian blur, on one thread and on four. Without
// OpenCV (the AArch64 build) only the project's cases run.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include "fen_bench_table.h"
#include "image_proc2/fen_image_proc2.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Frame {
  std::vector<fen_Uint8> pixels;
  fen_Image img;
  Frame(fen_Env *env, int w, int h) : pixels((size_t)w * h) {
    fen_construct_Image(&img, env);
    fen_Image_init(&img, w, h, pixels.data(), fen_Image_getImageFormat("UINT8"));
    std::mt19937 rng(1);
    for (auto &p : pixels) p = (fen_Uint8)rng();
  }
#if FEN_BENCH_OPENCV
  cv::Mat mat() { return cv::Mat(img.height, img.width, CV_8UC1, pixels.data(), img.pitch); }
#endif
};

// ImageProc2 with an arena and a pool of `workers` (1: no pool).
struct Engine {
  std::vector<fen_Uint8> heap = std::vector<fen_Uint8>(64u << 20), pool_heap = std::vector<fen_Uint8>(1u << 16);
  fen_Env env, pool_env;
  std::unique_ptr<fen_Pel> pel;
  fen_ImageProc2 ip;
  explicit Engine(int workers) {
    fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size());
    fen_construct_Env(&pool_env, pool_heap.data(), (fen_Uint32)pool_heap.size());
    fen_construct_ImageProc2(&ip, &env);
    if (workers > 1) {
      pel.reset(new fen_Pel);
      fen_construct_Pel(pel.get(), &pool_env);
      pel->params.num_cores = workers;
      fen_Pel_init(pel.get());
      fen_ImageProc2_setPel(&ip, pel.get());
    }
  }
  ~Engine() {
    if (pel) fen_destruct_Pel(pel.get());
  }
};

void BM_Fen_Resize(benchmark::State &state) {
  Engine e((int)state.range(0));
  const int dw = (int)state.range(1), dh = (int)state.range(2);
  Frame src(&e.env, kW, kH), dst(&e.env, dw, dh);
  for (auto _ : state) benchmark::DoNotOptimize(fen_ImageProc2_resizeImage(&e.ip, &dst.img, &src.img));
}
#if FEN_BENCH_OPENCV
void BM_OpenCv_Resize(benchmark::State &state) {
  cv::setNumThreads((int)state.range(0));
  std::vector<fen_Uint8> dummy(1 << 16);
  fen_Env env;
  fen_construct_Env(&env, dummy.data(), (fen_Uint32)dummy.size());
  Frame src(&env, kW, kH), dst(&env, (int)state.range(1), (int)state.range(2));
  cv::Mat s = src.mat(), d = dst.mat();
  for (auto _ : state) cv::resize(s, d, d.size(), 0, 0, cv::INTER_LINEAR);
}
#endif
void BM_Fen_Blur7x7(benchmark::State &state) {
  Engine e((int)state.range(0));
  Frame src(&e.env, kW, kH), dst(&e.env, kW, kH);
  for (auto _ : state)
    benchmark::DoNotOptimize(fen_ImageProc2_filterGaussianBlur7x7_uint8(&e.ip, &dst.img, &src.img, 1.0));
}
#if FEN_BENCH_OPENCV
void BM_OpenCv_Blur7x7(benchmark::State &state) {
  cv::setNumThreads((int)state.range(0));
  std::vector<fen_Uint8> dummy(1 << 16);
  fen_Env env;
  fen_construct_Env(&env, dummy.data(), (fen_Uint32)dummy.size());
  Frame src(&env, kW, kH), dst(&env, kW, kH);
  cv::Mat s = src.mat(), d = dst.mat();
  for (auto _ : state) cv::GaussianBlur(s, d, cv::Size(7, 7), 1.0, 1.0, cv::BORDER_REPLICATE);
}
#endif

// Arguments: workers, destination width, destination height.
void resizeArgs(benchmark::internal::Benchmark *b) {
  for (int workers : {1, 4}) {
    b->Args({workers, 1280, 720});
    b->Args({workers, kW / 2, kH / 2});
  }
  b->UseRealTime()->Unit(benchmark::kMicrosecond);
}
void blurArgs(benchmark::internal::Benchmark *b) {
  b->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

[[maybe_unused]] const int kTable = [] {
  for (int workers : {1, 4}) {
    const std::string w = "/" + std::to_string(workers);
    for (auto [dw, dh] : {std::pair{1280, 720}, std::pair{kW / 2, kH / 2}}) {
      const std::string size = std::to_string(dw) + "/" + std::to_string(dh);
      fen_bench::compare({{"ImageProc2 resize (peer resize)", "1920x1080>" + std::to_string(dw) + "x" + std::to_string(dh),
                           workers, "BM_Fen_Resize" + w + "/" + size + "/real_time",
                           "BM_OpenCv_Resize" + w + "/" + size + "/real_time"}});
    }
    fen_bench::compare({{"ImageProc2 7x7 Gaussian (GaussianBlur)", "1920x1080", workers,
                         "BM_Fen_Blur7x7" + w + "/real_time", "BM_OpenCv_Blur7x7" + w + "/real_time"}});
  }
  return 0;
}();

}  // namespace

BENCHMARK(BM_Fen_Resize)->Apply(resizeArgs);
BENCHMARK(BM_Fen_Blur7x7)->Apply(blurArgs);
#if FEN_BENCH_OPENCV
BENCHMARK(BM_OpenCv_Resize)->Apply(resizeArgs);
BENCHMARK(BM_OpenCv_Blur7x7)->Apply(blurArgs);
#endif
FEN_BENCH_MAIN()
