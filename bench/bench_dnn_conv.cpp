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
#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_env.h"

namespace {

struct Geometry {
  int size, channels, k;
};
const Geometry kGeometries[] = {{56, 64, 3}, {28, 128, 1}, {28, 32, 5}};

std::vector<float> noise(size_t n) { return fen_bench::noise(n, 1); }

// source -> conv2 (same padding, bias) -> sink under desc, one thread.
void BM_Engine(benchmark::State &state, const char *desc) {
  const Geometry g = kGeometries[state.range(0)];
  std::vector<uint64_t> block(48 << 20);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  fen_dnn_init_Dnn(env);
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env);
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn, "main");
  fen_dnn_DnnLayer *in = fen_dnn_DnnNet_addLayer(net, "in", "source");
  const std::string shape = "{'dtype': 'float32', 'shape': [1, " + std::to_string(g.size) + ", " + std::to_string(g.size) + ", " +
                            std::to_string(g.channels) + "]}";
  fen_dnn_Params_fromText(&in->params, shape.c_str());
  fen_dnn_DnnLayer *conv = fen_dnn_DnnNet_addLayer(net, "conv", "conv2");
  fen_dnn_Params_fromText(&conv->params, "{'padding': 'same'}");
  fen_dnn_DnnNet_addLayer(net, "out", "sink");
  fen_dnn_Tensor *k = fen_dnn_Dnn_addTensor(&dnn, nullptr), *b = fen_dnn_Dnn_addTensor(&dnn, nullptr);
  const int32_t ks[4] = {g.k, g.k, g.channels, g.channels}, bs[1] = {g.channels};
  fen_dnn_Tensor_format(k, FEN_DNN_DTYPE_FLOAT32, 4, ks);
  fen_dnn_Tensor_format(b, FEN_DNN_DTYPE_FLOAT32, 1, bs);
  const std::vector<float> kv = noise((size_t)k->num), bv = noise((size_t)b->num);
  memcpy(k->data, kv.data(), (size_t)k->size);
  memcpy(b->data, bv.data(), (size_t)b->size);
  fen_dnn_DnnLayer_setWeightP(conv, "kernel", k);
  fen_dnn_DnnLayer_setWeightP(conv, "bias", b);
  fen_dnn_DnnLayer_setRoutineDesc(conv, desc);
  fen_dnn_Dnn_setThreadNum(&dnn, 1);
  if (fen_dnn_Dnn_compile(&dnn) != FEN_DNN_OK) {
    state.SkipWithError("compile failed");
  } else {
    fen_dnn_Tensor *x = fen_dnn_DnnLayer_getOutputBlob(in, 0);
    const std::vector<float> xv = noise((size_t)x->num);
    memcpy(x->data, xv.data(), (size_t)x->size);
    for (auto _ : state) fen_dnn_Dnn_forward(&dnn);
  }
  fen_dnn_Dnn_cleanup(&dnn);
  fen_dnn_destroy_Env(env);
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
