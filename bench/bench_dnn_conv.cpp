// Float conv2 of the DNN engine's portable CPU routines (direct and
// Winograd) and its NEON direct routines (SIMDe on x86-64) against OpenCV's
// dnn Convolution layer in the same program, one thread each: a 3x3 of 64
// to 64 channels on 56x56, a 1x1 of 128 to 128 channels on 28x28 and a 5x5
// of 32 to 32 channels on 28x28.
#include <benchmark/benchmark.h>

#include <opencv2/core.hpp>
#include <opencv2/dnn.hpp>
#include <string>
#include <vector>

#include "fen_bench_cv_conv.h"
#include "fen_bench_table.h"

namespace {

struct Geometry {
  int size, channels, k;
};
const Geometry kGeometries[] = {{56, 64, 3}, {28, 128, 1}, {28, 32, 5}};

// source -> conv2 (same padding, bias) -> sink under desc, one thread.
void BM_Engine(benchmark::State &state, const char *desc) {
  const Geometry g = kGeometries[state.range(0)];
  static const uint32_t kSeeds[3] = {1, 1, 1};
  fen_bench::EngineConvolution conv(g.size, g.channels, g.k, false, desc, 1, kSeeds, 48 << 20);
  if (!conv.ok()) {
    state.SkipWithError("compile failed");
    return;
  }
  for (auto _ : state) conv.forward();
}

void BM_OpenCV(benchmark::State &state) {
  const Geometry g = kGeometries[state.range(0)];
  cv::setNumThreads(1);
  static const uint32_t kSeeds[3] = {1, 1, 1};
  cv::dnn::Net net = fen_bench::openCvConvolution(g.size, g.channels, g.k, false, kSeeds);
  for (auto _ : state) benchmark::DoNotOptimize(net.forward());
}

}  // namespace

BENCHMARK_CAPTURE(BM_Engine, naive, "cpu/naive")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, wg2, "cpu/wg2")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, owc32_neon, "cpu/owc32_neon")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, owowc32_neon, "cpu/owowc32_neon")->Arg(0)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Engine, woc32_neon, "cpu/woc32_neon")->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OpenCV)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

[[maybe_unused]] const int kTable = [] {
  const char *const sizes[] = {"56x56 64->64 3x3", "28x28 128->128 1x1", "28x28 32->32 5x5"};
  const char *const routines[] = {"naive", "wg2", "owc32_neon", "owowc32_neon", "woc32_neon"};
  for (const char *r : routines)
    for (int g = 0; g < 3; ++g)
      fen_bench::compare({{std::string("DNN conv2 ") + r + " (OpenCV dnn)", sizes[g], 1,
                           std::string("BM_Engine/") + r + "/" + std::to_string(g), "BM_OpenCV/" + std::to_string(g)}});
  return 0;
}();

FEN_BENCH_MAIN();
