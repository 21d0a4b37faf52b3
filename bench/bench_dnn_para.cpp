// Per-graph overhead of the DNN task-graph executor against an OpenMP task
// graph of the same shape: 64 empty nodes in 8 layers of 8, each node after
// two nodes of the layer before (i and i + 1, wrapping). One executor and
// one graph are built once; each iteration runs the whole graph.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <vector>

#include "fen_bench_table.h"
#include "fen_dnn_env.h"
#include "fen_dnn_para.h"

namespace {

constexpr int kLayers = 8;
constexpr int kWidth = 8;

fen_dnn_Result emptyTask(void *, int32_t, fen_dnn_DnnForwardArg *) { return FEN_DNN_OK; }

void runPara(benchmark::State &state, bool boosted) {
  std::vector<uint64_t> block((8 << 20) / 8);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  fen_dnn_ParaNet net;
  fen_dnn_construct_ParaNet(&net, env);
  fen_dnn_ParaNode *nodes[kLayers][kWidth];
  for (int l = 0; l < kLayers; ++l) {
    for (int i = 0; i < kWidth; ++i) {
      nodes[l][i] = fen_dnn_ParaNet_add(&net, emptyTask, nullptr, 1);
      if (l > 0) {
        fen_dnn_ParaNode_connect(nodes[l - 1][i], nodes[l][i]);
        fen_dnn_ParaNode_connect(nodes[l - 1][(i + 1) % kWidth], nodes[l][i]);
      }
    }
  }
  fen_dnn_Para para;
  fen_dnn_construct_Para(&para, env);
  if (fen_dnn_Para_init(&para, (int32_t)state.range(0)) != FEN_DNN_OK) state.SkipWithError("init failed");
  fen_dnn_Para_setBoosted(&para, boosted);
  for (auto _ : state) {
    if (fen_dnn_Para_exec(&para, &net) != FEN_DNN_OK) state.SkipWithError("exec failed");
  }
  fen_dnn_Para_cleanup(&para);
  fen_dnn_ParaNet_cleanup(&net);
  fen_dnn_destroy_Env(env);
}

void BM_ParaNormal(benchmark::State &state) { runPara(state, false); }
void BM_ParaBoosted(benchmark::State &state) { runPara(state, true); }

// The same graph as OpenMP tasks with dependences on one byte per node.
void BM_OpenMPTasks(benchmark::State &state) {
  const int w = (int)state.range(0);
  char done[kLayers][kWidth] = {};
  for (auto _ : state) {
#pragma omp parallel num_threads(w)
#pragma omp single
    {
      for (int i = 0; i < kWidth; ++i) {
#pragma omp task depend(out : done[0][i])
        benchmark::DoNotOptimize(done[0][i]);
      }
      for (int l = 1; l < kLayers; ++l) {
        for (int i = 0; i < kWidth; ++i) {
          const int j = (i + 1) % kWidth;
#pragma omp task depend(in : done[l - 1][i], done[l - 1][j]) depend(out : done[l][i])
          benchmark::DoNotOptimize(done[l][i]);
        }
      }
    }
  }
}

#define FEN_WORKERS ->Arg(1)->Arg(4)->Arg(8)->UseRealTime()
BENCHMARK(BM_ParaNormal) FEN_WORKERS;
BENCHMARK(BM_ParaBoosted) FEN_WORKERS;
BENCHMARK(BM_OpenMPTasks) FEN_WORKERS;

[[maybe_unused]] const int kTable = [] {
  for (int w : {1, 4, 8}) {
    const std::string n = "/" + std::to_string(w) + "/real_time";
    fen_bench::compare({{"DNN task graph, normal (OpenMP tasks)", "64 nodes", w, "BM_ParaNormal" + n, "BM_OpenMPTasks" + n},
                        {"DNN task graph, boosted (OpenMP tasks)", "64 nodes", w, "BM_ParaBoosted" + n,
                         "BM_OpenMPTasks" + n}});
  }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN();
