// Overhead of the Pel worker pool per call, beside the same work on freshly
// spawned std::threads and on an OpenMP parallel for: an empty kernel (one
// index per worker) and a row kernel over a 1920x1080 8-bit image, at 1, 2,
// 4, 6 and 8 workers (6 fills the processors of `taskset -c 2-7`). OpenMP
// runs twice: with its default wait policy (workers spin between regions)
// and, in a child process of this program since the policy is read once at
// start, with OMP_WAIT_POLICY=passive (workers sleep, as the pool's do).
// A plain loop over the rows on the calling thread shows what a 1-worker
// execute costs beyond its kernel.
#include <benchmark/benchmark.h>
#include <omp.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "concurrent/fen_pel.h"
#include "fen_bench_table.h"

namespace {

constexpr int kWidth = 1920, kHeight = 1080;

// Rows start on 64-byte boundaries in every run: a fresh heap block of this
// size may be mapped (16 bytes past a page) or carved from the heap
// (anywhere), and 32-byte vector stores that straddle cache lines made the
// first run to allocate (the pool's 1-worker run) up to 40 % slower.
constexpr size_t kBytes = (size_t)kWidth * kHeight;
struct Image {
  Image() { memset(px.get(), 7, kBytes); }
  struct Free {
    void operator()(fen_Uint8 *p) const { free(p); }
  };
  std::unique_ptr<fen_Uint8[], Free> px{static_cast<fen_Uint8 *>(aligned_alloc(64, kBytes))};
};

inline void processRow(fen_Uint8 *row) {
  for (int x = 0; x < kWidth; ++x) row[x] = (fen_Uint8)(255 - row[x]);
}

void processRows(Image *img, int first, int end) {
  for (int y = first; y < end; ++y) processRow(&img->px[(size_t)y * kWidth]);
}

fen_Result emptyBody(void *, fen_Int32, const fen_PelContext *) { return FEN_OK; }
fen_Result rowBody(void *arg, fen_Int32 y, const fen_PelContext *) {
  processRow(&static_cast<Image *>(arg)->px[(size_t)y * kWidth]);
  return FEN_OK;
}
const fen_PelKernel kEmpty = fen_PelKernelFor<emptyBody>();
const fen_PelKernel kRows = fen_PelKernelFor<rowBody>();

// A started pool of the given worker count (the calling thread included).
struct Pool {
  explicit Pool(int workers) : buf(1 << 16) {
    fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size());
    fen_construct_Pel(pel.get(), &env);
    pel->params.num_cores = workers;
    ok = fen_Pel_init(pel.get()) == FEN_OK;
  }
  ~Pool() {
    fen_destruct_Pel(pel.get());
    fen_destruct_Env(&env);
  }
  std::vector<fen_Uint8> buf;
  fen_Env env;
  std::unique_ptr<fen_Pel> pel{new fen_Pel};
  bool ok = false;
};

void BM_PelEmpty(benchmark::State &state) {
  const int w = (int)state.range(0);
  Pool pool(w);
  if (!pool.ok) return state.SkipWithError("pool did not start");
  for (auto _ : state) benchmark::DoNotOptimize(fen_Pel_execute(pool.pel.get(), &kEmpty, nullptr, w));
}

void BM_ThreadsEmpty(benchmark::State &state) {
  const int w = (int)state.range(0);
  for (auto _ : state) {
    std::vector<std::thread> ts;
    for (int k = 1; k < w; ++k) ts.emplace_back([] {});
    for (auto &t : ts) t.join();
  }
}

void BM_OpenMPEmpty(benchmark::State &state) {
  const int w = (int)state.range(0);
  int sink = 0;
  for (auto _ : state) {
#pragma omp parallel num_threads(w)
    {
      benchmark::DoNotOptimize(sink);
    }
  }
}

void BM_PelRows(benchmark::State &state) {
  const int w = (int)state.range(0);
  Pool pool(w);
  Image img;
  if (!pool.ok) return state.SkipWithError("pool did not start");
  for (auto _ : state) benchmark::DoNotOptimize(fen_Pel_execute(pool.pel.get(), &kRows, &img, kHeight));
  state.SetBytesProcessed(state.iterations() * (int64_t)kBytes);
}

void BM_ThreadsRows(benchmark::State &state) {
  const int w = (int)state.range(0);
  Image img;
  for (auto _ : state) {
    std::vector<std::thread> ts;
    for (int k = 1; k < w; ++k) ts.emplace_back(processRows, &img, k * kHeight / w, (k + 1) * kHeight / w);
    processRows(&img, 0, kHeight / w);
    for (auto &t : ts) t.join();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kBytes);
}

// The same rows in a plain loop on the calling thread: what a 1-worker
// execute costs beyond the kernel.
void BM_PlainRows(benchmark::State &state) {
  Image img;
  for (auto _ : state) {
    processRows(&img, 0, kHeight);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kBytes);
}

void BM_OpenMPRows(benchmark::State &state) {
  const int w = (int)state.range(0);
  Image img;
  for (auto _ : state) {
#pragma omp parallel for num_threads(w) schedule(static)
    for (int y = 0; y < kHeight; ++y) processRow(&img.px[(size_t)y * kWidth]);
  }
  state.SetBytesProcessed(state.iterations() * (int64_t)kBytes);
}

// One OpenMP run of this program repeated in a child with passive waiting:
// the child's real time per iteration becomes this run's time.
void openMpPassive(benchmark::State &state, const char *run) {
  const std::string name = std::string(run) + "/" + std::to_string(state.range(0)) + "/real_time";
  char out[] = "/tmp/fen_bench_pel_XXXXXX";
  const int fd = mkstemp(out);
  if (fd < 0) return state.SkipWithError("no temporary file");
  close(fd);
  const std::string cmd = "env -u FEN_BENCH_TABLE OMP_WAIT_POLICY=passive /proc/" + std::to_string(getpid()) +
                          "/exe --benchmark_filter='^" + name + "$' --benchmark_out_format=json --benchmark_out=" +
                          out + " > /dev/null";
  double seconds = -1;
  if (system(cmd.c_str()) == 0) {
    if (FILE *in = fopen(out, "r")) {
      std::string text;
      char buf[4096];
      for (size_t n; (n = fread(buf, 1, sizeof buf, in)) > 0;) text.append(buf, n);
      fclose(in);
      const size_t at = text.find("\"real_time\": "), unit = text.find("\"time_unit\": \"");
      if (at != std::string::npos && unit != std::string::npos) {
        const double t = atof(text.c_str() + at + 13);
        const char u = text[unit + 14];
        seconds = t * (u == 'n' ? 1e-9 : u == 'u' ? 1e-6 : u == 'm' ? 1e-3 : 1.0);
      }
    }
  }
  unlink(out);
  if (seconds <= 0) return state.SkipWithError("the passive child did not report");
  for (auto _ : state) state.SetIterationTime(seconds);
}

void BM_OpenMPEmptyPassive(benchmark::State &state) { openMpPassive(state, "BM_OpenMPEmpty"); }
void BM_OpenMPRowsPassive(benchmark::State &state) { openMpPassive(state, "BM_OpenMPRows"); }

#define FEN_WORKERS ->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Arg(8)->UseRealTime()
#define FEN_PASSIVE ->Arg(1)->Arg(2)->Arg(4)->Arg(6)->Arg(8)->Iterations(1)->UseManualTime()
BENCHMARK(BM_PelEmpty) FEN_WORKERS;
BENCHMARK(BM_ThreadsEmpty) FEN_WORKERS;
BENCHMARK(BM_OpenMPEmpty) FEN_WORKERS;
BENCHMARK(BM_PelRows) FEN_WORKERS;
BENCHMARK(BM_ThreadsRows) FEN_WORKERS;
BENCHMARK(BM_OpenMPRows) FEN_WORKERS;
BENCHMARK(BM_PlainRows)->UseRealTime();
BENCHMARK(BM_OpenMPEmptyPassive) FEN_PASSIVE;
BENCHMARK(BM_OpenMPRowsPassive) FEN_PASSIVE;

[[maybe_unused]] const int kTable = [] {
  fen_bench::compare({{"Pel row kernel (plain loop on the caller)", "1920x1080", 1, "BM_PelRows/1/real_time",
                       "BM_PlainRows/real_time"}});
  for (int w : {1, 2, 4, 6, 8}) {
    const auto run = [w](std::string name) { return name.append("/").append(std::to_string(w)).append("/real_time"); };
    const auto passive = [w](std::string name) {
      return name.append("/").append(std::to_string(w)).append("/iterations:1/manual_time");
    };
    fen_bench::compare({{"Pel empty kernel (OpenMP parallel)", "1 index per worker", w, run("BM_PelEmpty"),
                         run("BM_OpenMPEmpty")},
                        {"Pel empty kernel (OpenMP parallel, passive)", "1 index per worker", w, run("BM_PelEmpty"),
                         passive("BM_OpenMPEmptyPassive")},
                        {"Pel row kernel (OpenMP parallel for)", "1920x1080", w, run("BM_PelRows"), run("BM_OpenMPRows")},
                        {"Pel row kernel (OpenMP parallel for, passive)", "1920x1080", w, run("BM_PelRows"),
                         passive("BM_OpenMPRowsPassive")}});
  }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN();
