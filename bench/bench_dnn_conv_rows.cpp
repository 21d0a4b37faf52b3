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
#include <string.h>

#include <string>
#include <vector>

#include "fen_dnn_dnn_net.h"
#include "fen_dnn_dnn_plan.h"
#include "fen_dnn_env.h"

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

void fill(fen_dnn_Tensor *t, uint32_t seed) {
  const std::vector<float> v = fen_bench::noise((size_t)t->num, seed);
  memcpy(t->data, v.data(), (size_t)t->size);
}

void BM_Engine(benchmark::State &state) {
  const Shape s = kShapes[state.range(0)];
  const int workers = (int)state.range(1);
  std::vector<uint64_t> block(64 << 20);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  fen_dnn_init_Dnn(env);
  fen_dnn_Dnn dnn;
  fen_dnn_construct_Dnn(&dnn, env);
  fen_dnn_DnnNet *net = fen_dnn_Dnn_addNet(&dnn, "main");
  fen_dnn_DnnLayer *in = fen_dnn_DnnNet_addLayer(net, "in", "source");
  const std::string n = std::to_string(s.size), c = std::to_string(s.channels);
  fen_dnn_Params_fromText(&in->params, ("{'dtype': 'float32', 'shape': [1, " + n + ", " + n + ", " + c + "]}").c_str());
  fen_dnn_DnnLayer *conv = fen_dnn_DnnNet_addLayer(net, "conv", s.depthwise ? "depthwise_conv2" : "conv2");
  fen_dnn_Params_fromText(&conv->params, "{'padding': 'same'}");
  fen_dnn_DnnNet_addLayer(net, "out", "sink");
  fen_dnn_Tensor *k = fen_dnn_Dnn_addTensor(&dnn, nullptr), *b = fen_dnn_Dnn_addTensor(&dnn, nullptr);
  const int32_t ks[4] = {s.k, s.k, s.channels, s.channels}, bs[1] = {s.channels};
  fen_dnn_Tensor_format(k, FEN_DNN_DTYPE_FLOAT32, s.depthwise ? 3 : 4, ks);
  fen_dnn_Tensor_format(b, FEN_DNN_DTYPE_FLOAT32, 1, bs);
  fill(k, 1);
  fill(b, 2);
  fen_dnn_DnnLayer_setWeightP(conv, "kernel", k);
  fen_dnn_DnnLayer_setWeightP(conv, "bias", b);
  fen_dnn_DnnLayer_setRoutineDesc(conv, s.routine);
  fen_dnn_Dnn_setThreadNum(&dnn, workers);
  if (fen_dnn_Dnn_compile(&dnn) != FEN_DNN_OK) {
    state.SkipWithError("compile failed");
  } else {
    fill(fen_dnn_DnnLayer_getOutputBlob(in, 0), 3);
    for (auto _ : state) fen_dnn_Dnn_forward(&dnn);
  }
  fen_dnn_Dnn_cleanup(&dnn);
  fen_dnn_destroy_Env(env);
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
