// The float convolutions of the DNN engine's NEON routines (SIMDe on
// x86-64; woc32 for the 3x3, m1x1l for the 1x1, owc32 for the depthwise) against
// OpenCV's dnn Convolution layer, on 1 and 4 workers each: a 3x3 of 64 to 64
// channels on 56x56, a 1x1 of 128 to 128 channels on 28x28 and the 3x3
// depthwise convolutions of 32 channels on 112x112 and 128 channels on
// 56x56 (same padding, bias). The engine runs a source -> layer -> sink
// network; OpenCV a one-layer net on its own CPU backend.
#include "fen_bench_cv_conv.h"
#include "fen_bench_table.h"

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>

namespace {

struct Shape {
  int size, channels, k;
  bool depthwise;
  const char *routine;
};
const Shape kShapes[] = {{56, 64, 3, false, "cpu/woc32_neon"},
                         {28, 128, 1, false, "cpu/m1x1l_neon"},
                         {112, 32, 3, true, "cpu/owc32_neon"},
                         {56, 128, 3, true, "cpu/owc32_neon"}};

void BM_Engine(benchmark::State &state) {
  const Shape s = kShapes[state.range(0)];
  static const uint32_t kSeeds[3] = {1, 2, 3};
  fen_bench::EngineConvolution conv(s.size, s.channels, s.k, s.depthwise, s.routine, (int)state.range(1), kSeeds, 64 << 20);
  if (!conv.ok()) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) conv.forward();
}

void BM_OpenCV(benchmark::State &state) {
  const Shape s = kShapes[state.range(0)];
  cv::setNumThreads((int)state.range(1));
  static const uint32_t kSeeds[3] = {1, 2, 3};
  cv::dnn::Net net = fen_bench::openCvConvolution(s.size, s.channels, s.k, s.depthwise, kSeeds);
  for (auto _ : state) benchmark::DoNotOptimize(net.forward());
  cv::setNumThreads(-1);
}

BENCHMARK(BM_Engine)->ArgsProduct({{0, 1, 2, 3}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_OpenCV)->ArgsProduct({{0, 1, 2, 3}, {1, 4}})->Unit(benchmark::kMillisecond)->UseRealTime();

#define CONV_ROW(path, size, shape, k) \
  {path, size, k, "BM_Engine/" #shape "/" #k "/real_time", "BM_OpenCV/" #shape "/" #k "/real_time"}
#define CONV_ROWS(k)                                                                                         \
  CONV_ROW("dnn conv 3x3 64->64", "56x56", 0, k), CONV_ROW("dnn conv 1x1 128->128", "28x28", 1, k),        \
      CONV_ROW("dnn depthwise 3x3 x32", "112x112", 2, k), CONV_ROW("dnn depthwise 3x3 x128", "56x56", 3, k)

const int kRows = fen_bench::compare({CONV_ROWS(1), CONV_ROWS(4)});

}  // namespace

FEN_BENCH_MAIN();
