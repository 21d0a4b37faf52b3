// Arena allocation and release against the system allocator, with a number
// of blocks live below the one allocated and released (the release must not
// slow down as the arena fills).
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <vector>

#include "fen_bench_table.h"
#include "fen_heap2.h"

// Arguments: payload bytes, live 16-byte blocks.
static void BM_Heap2MallocFree(benchmark::State &state) {
  std::vector<fen_Uint8> buf(1 << 20);
  fen_Heap2 heap;
  fen_construct_Heap2(&heap, buf.data(), static_cast<fen_Uint32>(buf.size()));
  const fen_Uint32 size = static_cast<fen_Uint32>(state.range(0));
  std::vector<void *> live(static_cast<size_t>(state.range(1)));
  for (void *&p : live) p = fen_Heap2_malloc(&heap, 16);
  for (auto _ : state) {
    void *p = fen_Heap2_malloc(&heap, size);
    benchmark::DoNotOptimize(p);
    fen_Heap2_free(&heap, p);
  }
  for (void *p : live) fen_Heap2_free(&heap, p);
}
BENCHMARK(BM_Heap2MallocFree)->Args({16, 0})->Args({16, 100})->Args({16, 1000})->Args({1024, 0})->Args({65536, 0});

static void BM_SystemMallocFree(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  std::vector<void *> live(static_cast<size_t>(state.range(1)));
  for (void *&p : live) p = malloc(16);
  for (auto _ : state) {
    void *p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
  for (void *p : live) free(p);
}
BENCHMARK(BM_SystemMallocFree)->Args({16, 0})->Args({16, 100})->Args({16, 1000})->Args({1024, 0})->Args({65536, 0});

[[maybe_unused]] static const int kTable = fen_bench::compare({
    {"arena malloc+free (malloc/free)", "16 B", 1, "BM_Heap2MallocFree/16/0", "BM_SystemMallocFree/16/0"},
    {"arena malloc+free, 100 live (malloc/free)", "16 B", 1, "BM_Heap2MallocFree/16/100", "BM_SystemMallocFree/16/100"},
    {"arena malloc+free, 1000 live (malloc/free)", "16 B", 1, "BM_Heap2MallocFree/16/1000",
     "BM_SystemMallocFree/16/1000"},
    {"arena malloc+free (malloc/free)", "1024 B", 1, "BM_Heap2MallocFree/1024/0", "BM_SystemMallocFree/1024/0"},
    {"arena malloc+free (malloc/free)", "65536 B", 1, "BM_Heap2MallocFree/65536/0", "BM_SystemMallocFree/65536/0"},
});

FEN_BENCH_MAIN();
