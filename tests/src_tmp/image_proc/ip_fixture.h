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

#include "image_proc/fen_image_proc.h"

namespace ip_test {

inline fen_Int32 F(const char *name) { return fen_Image_getImageFormat(name); }

struct Env {
  explicit Env(size_t bytes = 32u << 20) : buf(bytes) {
    EXPECT_EQ(fen_construct_Env(&env, buf.data(), (fen_Uint32)buf.size()), FEN_OK);
  }
  ~Env() { EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "arena blocks left in use"; }
  std::vector<fen_Uint8> buf;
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

// An image whose planes live in a test-owned buffer: rows padded by `pad`
// bytes, guard bytes after every plane.
struct TestImage {
  static constexpr int kGuard = 64;
  static constexpr fen_Uint8 kGuardByte = 0xA5;

  TestImage(fen_Env *env, fen_Int32 w, fen_Int32 h, fen_Int32 format, fen_Int32 pad = 0) {
    EXPECT_EQ(fen_construct_Image(&img, env), FEN_OK);
    const fen_ImageFormatLayout *L = fen_Image_getFormatLayout(format);
    void *planes[3] = {nullptr, nullptr, nullptr};
    fen_Int32 pitches[3] = {0, 0, 0};
    for (int p = 0; p < 3; ++p) {
      if (!L->plane[p].bytes) continue;
      ++num_planes;
      const fen_Int32 ax = L->align.pixels ? L->align.pixels : 1;
      const fen_Int32 aw = (w + ax - 1) / ax * ax;
      const fen_Int32 row_bytes = aw / L->plane[p].pixels * L->plane[p].bytes;
      const fen_Int32 ay = 1 << L->align.row_shift;
      const fen_Int32 ah = (h + ay - 1) / ay * ay;
      const fen_Int32 rows = (ah * L->plane[p].rows) >> L->plane[p].row_shift;
      pitches[p] = row_bytes + pad;
      plane_bytes[p] = (size_t)pitches[p] * rows;
      mem[p].assign(plane_bytes[p] + kGuard, kGuardByte);
      planes[p] = mem[p].data();
    }
    fen_ImageBorrow3 b3{planes[0], planes[1], planes[2], pitches[0], pitches[1], pitches[2]};
    fen_ImageBorrow2 b2{planes[0], planes[1], pitches[0], pitches[1]};
    fen_ImageBorrow1 b1{planes[0], pitches[0]};
    const void *b = num_planes == 3 ? (const void *)&b3 : num_planes == 2 ? (const void *)&b2 : (const void *)&b1;
    EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, b, format), FEN_OK);
  }
  ~TestImage() { fen_destruct_Image(&img); }
  TestImage(const TestImage &) = delete;

  void fill(const std::function<fen_Uint8()> &gen) {
    for (int p = 0; p < num_planes; ++p)
      for (size_t i = 0; i < plane_bytes[p]; ++i) mem[p][i] = gen();
  }
  void random(std::mt19937 &rng) {
    fill([&] { return (fen_Uint8)rng(); });
  }
  bool guardsIntact() const {
    for (int p = 0; p < num_planes; ++p)
      for (size_t i = plane_bytes[p]; i < mem[p].size(); ++i)
        if (mem[p][i] != kGuardByte) return false;
    return true;
  }
  template <class T>
  T &at(fen_Int32 x, fen_Int32 y, int c = 0, int channels = 1) {
    return ((T *)((fen_Uint8 *)img.p_dat + (size_t)y * img.pitch))[x * channels + c];
  }
  fen_Uint8 &uv(fen_Int32 byte, fen_Int32 crow) { return ((fen_Uint8 *)img.p_dat_u)[(size_t)crow * img.pitch_u + byte]; }
  bool samePixels(const TestImage &o) const {
    for (int p = 0; p < num_planes; ++p)
      if (mem[p] != o.mem[p]) return false;
    return true;
  }
  void copyFrom(const TestImage &o) {
    for (int p = 0; p < num_planes; ++p) mem[p] = o.mem[p];
  }

  fen_Image img;
  std::vector<fen_Uint8> mem[3];
  size_t plane_bytes[3] = {0, 0, 0};
  int num_planes = 0;
};

}  // namespace ip_test
