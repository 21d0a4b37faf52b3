// Per-graph overhead of the DNN task-graph executor against an OpenMP task
// graph of the same shape: 64 empty nodes in 8 layers of 8, each node after
// two nodes of the layer before (i and i + 1, wrapping). One executor and
// one graph are built once; each iteration runs the whole graph.
// Then the shape of a network's layer: one node of 16 tasks that each
// compute for about 10 us, against an OpenMP loop of the same 16 tasks
// (dynamic schedule), back to back.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <chrono>
#include <vector>

#include "fen_bench_table.h"
#include "fen_dnn_env.h"
#include "fen_dnn_para.h"

namespace {

constexpr int kLayers = 8;
constexpr int kWidth = 8;

fen_dnn_Result emptyTask(void *, int32_t, fen_dnn_DnnForwardArg *) { return FEN_DNN_OK; }

// About 10 us of work on the clock.
void busyTask() {
  const auto end = std::chrono::steady_clock::now() + std::chrono::microseconds(10);
  while (std::chrono::steady_clock::now() < end) {
  }
}
fen_dnn_Result busyNode(void *, int32_t, fen_dnn_DnnForwardArg *) {
  busyTask();
  return FEN_DNN_OK;
}
constexpr int kBusyTasks = 16;

// Runs one graph built by build(net) on state.range(0) workers.
template <typename Build>
void runParaGraph(benchmark::State &state, bool boosted, Build build) {
  std::vector<uint64_t> block((8 << 20) / 8);
  fen_dnn_Env *env = fen_dnn_create_Env(block.data(), (int64_t)block.size() * 8);
  fen_dnn_ParaNet net;
  fen_dnn_construct_ParaNet(&net, env);
  build(&net);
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

void layeredGraph(fen_dnn_ParaNet *net) {
  fen_dnn_ParaNode *nodes[kLayers][kWidth];
  for (int l = 0; l < kLayers; ++l) {
    for (int i = 0; i < kWidth; ++i) {
      nodes[l][i] = fen_dnn_ParaNet_add(net, emptyTask, nullptr, 1);
      if (l > 0) {
        fen_dnn_ParaNode_connect(nodes[l - 1][i], nodes[l][i]);
        fen_dnn_ParaNode_connect(nodes[l - 1][(i + 1) % kWidth], nodes[l][i]);
      }
    }
  }
}

void busyGraph(fen_dnn_ParaNet *net) { fen_dnn_ParaNet_add(net, busyNode, nullptr, kBusyTasks); }

void BM_ParaNormal(benchmark::State &state) { runParaGraph(state, false, layeredGraph); }
void BM_ParaBoosted(benchmark::State &state) { runParaGraph(state, true, layeredGraph); }
void BM_ParaBusyNode(benchmark::State &state) { runParaGraph(state, false, busyGraph); }

void BM_OpenMPBusyLoop(benchmark::State &state) {
  const int w = (int)state.range(0);
  for (auto _ : state) {
#pragma omp parallel for num_threads(w) schedule(dynamic)
    for (int t = 0; t < kBusyTasks; ++t) busyTask();
  }
}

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
BENCHMARK(BM_ParaBusyNode) FEN_WORKERS;
BENCHMARK(BM_OpenMPBusyLoop) FEN_WORKERS;

[[maybe_unused]] const int kTable = [] {
  for (int w : {1, 4, 8}) {
    const std::string n = "/" + std::to_string(w) + "/real_time";
    fen_bench::compare({{"DNN task graph, normal (OpenMP tasks)", "64 nodes", w, "BM_ParaNormal" + n, "BM_OpenMPTasks" + n},
                        {"DNN task graph, boosted (OpenMP tasks)", "64 nodes", w, "BM_ParaBoosted" + n,
                         "BM_OpenMPTasks" + n},
                        {"DNN layer of 16 tasks of 10 us (OpenMP loop)", "1 node", w, "BM_ParaBusyNode" + n,
                         "BM_OpenMPBusyLoop" + n}});
  }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN();
