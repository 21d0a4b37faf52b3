// An ImageProc for the benchmarks: an arena and, for more than one worker,
// an executor of `workers` bands whose joining thread works beside
// workers - 1 threads.
#pragma once

#include <memory>
#include <vector>

#include "concurrent/fen_parallel_executor.h"
#include "fen_env.h"
#include "image_proc/fen_image_proc.h"

namespace fen_bench {

struct ImageProcEngine {
  std::vector<fen_Uint8> heap, xheap = std::vector<fen_Uint8>(1u << 20);
  fen_Env env, xenv;
  std::unique_ptr<fen_ParallelExecutor> x;
  fen_ImageProc ip;
  explicit ImageProcEngine(int workers, size_t heap_bytes = 16u << 20) : heap(heap_bytes) {
    fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size());
    fen_construct_Env(&xenv, xheap.data(), (fen_Uint32)xheap.size());
    fen_construct_ImageProc(&ip, &env);
    if (workers > 1) {
      x.reset(new fen_ParallelExecutor{});
      fen_construct_ParallelExecutor(x.get(), &xenv);
      x->params.nthreads = workers - 1;
      x->params.work_together = 1;
      x->params.bind_threads = 0;
      fen_ParallelExecutor_init(x.get(), workers - 1, workers);
      fen_ImageProc_setParallelExecutor(&ip, x.get());
    }
  }
  ~ImageProcEngine() {
    fen_destruct_ImageProc(&ip);
    if (x) fen_destruct_ParallelExecutor(x.get());
  }
};

}  // namespace fen_bench
