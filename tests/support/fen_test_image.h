// A test-owned image of any format: planes in test buffers, rows padded by
// `pad` bytes, guard bytes after every plane to catch overruns.
#pragma once

#include <gtest/gtest.h>

#include <stddef.h>

#include <functional>
#include <random>
#include <vector>

#include "image/fen_image.h"

namespace fen_test {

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

  // Fills every plane byte (padding included) from the generator.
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
  bool samePixels(const TestImage &o) const {
    if (num_planes != o.num_planes) return false;
    for (int p = 0; p < num_planes; ++p)
      if (mem[p] != o.mem[p]) return false;
    return true;
  }

  fen_Image img;
  std::vector<fen_Uint8> mem[3];
  size_t plane_bytes[3] = {0, 0, 0};
  int num_planes = 0;
};

}  // namespace fen_test
