// Arena allocation and release against the system allocator.
#include <benchmark/benchmark.h>

#include <stdlib.h>
#include <vector>

#include "fen_bench_table.h"
#include "fen_heap2.h"

static void BM_Heap2MallocFree(benchmark::State &state) {
  std::vector<fen_Uint8> buf(1 << 20);
  fen_Heap2 heap;
  fen_construct_Heap2(&heap, buf.data(), static_cast<fen_Uint32>(buf.size()));
  const fen_Uint32 size = static_cast<fen_Uint32>(state.range(0));
  for (auto _ : state) {
    void *p = fen_Heap2_malloc(&heap, size);
    benchmark::DoNotOptimize(p);
    fen_Heap2_free(&heap, p);
  }
}
BENCHMARK(BM_Heap2MallocFree)->Arg(16)->Arg(1024)->Arg(65536);

static void BM_SystemMallocFree(benchmark::State &state) {
  const size_t size = static_cast<size_t>(state.range(0));
  for (auto _ : state) {
    void *p = malloc(size);
    benchmark::DoNotOptimize(p);
    free(p);
  }
}
BENCHMARK(BM_SystemMallocFree)->Arg(16)->Arg(1024)->Arg(65536);

[[maybe_unused]] static const int kTable = fen_bench::compare({
    {"arena malloc+free (malloc/free)", "16 B", 1, "BM_Heap2MallocFree/16", "BM_SystemMallocFree/16"},
    {"arena malloc+free (malloc/free)", "1024 B", 1, "BM_Heap2MallocFree/1024", "BM_SystemMallocFree/1024"},
    {"arena malloc+free (malloc/free)", "65536 B", 1, "BM_Heap2MallocFree/65536", "BM_SystemMallocFree/65536"},
});

FEN_BENCH_MAIN();
