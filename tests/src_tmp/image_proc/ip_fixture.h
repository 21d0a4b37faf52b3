// Shared fixture of the ImageProc tests: an environment, executors of a few
// sizes, and test-owned images with padded rows and guard bytes.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>
#include <string.h>

#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "fen_test_image.h"
#include "image_proc/fen_image_proc.h"

namespace ip_test {

inline fen_Int32 F(const char *name) { return fen_Image_getImageFormat(name); }

// The arena is left uninitialised, as a caller's work buffer is: nothing may
// rely on its contents, and no test pays for clearing megabytes it never uses.
struct Env {
  explicit Env(size_t bytes = 32u << 20) : buf(new fen_Uint8[bytes]) {
    EXPECT_EQ(fen_construct_Env(&env, buf.get(), (fen_Uint32)bytes), FEN_OK);
  }
  ~Env() { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "arena blocks left in use"; }
  std::unique_ptr<fen_Uint8[]> buf;
  fen_Env env;
};

// An ImageProc with no executor (queue 0), an executor of `queue` task
// slots on its own threads (the worker count is the queue's capacity), or
// for a negative queue an executor of -queue slots on a started fen_Pel of
// three workers (the worker count is the back end's task slots).
struct Proc {
  explicit Proc(fen_Int32 queue, size_t arena = 4u << 20) : env(arena), xenv(1 << 20) {
    fen_construct_ImageProc(&ip, &env.env);
    if (queue == 0) return;
    x.reset(new fen_ParallelExecutor{});
    EXPECT_EQ(fen_construct_ParallelExecutor(x.get(), &xenv.env), FEN_OK);
    const fen_Int32 slots = queue < 0 ? -queue : queue;
    x->params.nthreads = slots < 3 ? slots : 3;
    x->params.bind_threads = 0;
    if (queue < 0) {
      pel.reset(new fen_Pel{});
      EXPECT_EQ(fen_construct_Pel(pel.get(), &xenv.env), FEN_OK);
      pel->params.num_cores = 3;
      pel->params.timeout_msec = 60000;  // sanitizers and qemu on a loaded machine
      EXPECT_EQ(fen_Pel_init(pel.get()), FEN_OK);
      x->params.pel = pel.get();
    }
    EXPECT_EQ(fen_ParallelExecutor_init(x.get(), x->params.nthreads, slots), FEN_OK);
    fen_ImageProc_setParallelExecutor(&ip, x.get());
  }
  ~Proc() {
    fen_destruct_ImageProc(&ip);
    if (x) {
      EXPECT_EQ(fen_destruct_ParallelExecutor(x.get()), FEN_OK);
    }
    if (pel) {
      EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
    }
  }
  fen_Env *e() { return &env.env; }
  Env env, xenv;
  std::unique_ptr<fen_ParallelExecutor> x;
  std::unique_ptr<fen_Pel> pel;
  fen_ImageProc ip;
};

// Queue sizes every band-parallel operation is run with; 0 is no executor.
inline const std::vector<fen_Int32> &kQueues() {
  static const std::vector<fen_Int32> q{0, 1, 3, 5, 16, -2, -4};
  return q;
}

// A test-owned image (padded rows, guard bytes) with the chroma and copy
// access the ImageProc tests use.
struct TestImage : fen_test::TestImage {
  using fen_test::TestImage::TestImage;
  fen_Uint8 &uv(fen_Int32 byte, fen_Int32 crow) { return ((fen_Uint8 *)img.p_dat_u)[(size_t)crow * img.pitch_u + byte]; }
  void copyFrom(const TestImage &o) {
    for (int p = 0; p < num_planes; ++p) mem[p] = o.mem[p];
  }
};

}  // namespace ip_test
