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

// Two images over one buffer of random bytes whose first planes overlap
// without being one plane at one pitch, h rows of at most 16 bytes each:
// the destination a row (32 bytes) above or below its source at the same
// pitch, or one plane at pitches 16 and 32. `untouched()` tells whether a
// call left every byte of the buffer as it was.
struct OverlappingPair {
  struct Case {
    const char *what;
    size_t dst_at, src_at;
    fen_Int32 dst_pitch, src_pitch;
  };
  static constexpr Case kCases[] = {
      {"dst a row above src", 0, 32, 32, 32},
      {"dst a row below src", 32, 0, 32, 32},
      {"one plane, dst pitch 16, src pitch 32", 0, 0, 16, 32},
      {"one plane, dst pitch 32, src pitch 16", 0, 0, 32, 16},
  };

  OverlappingPair(fen_Env *env, const Case &c, fen_Int32 w, fen_Int32 h, fen_Int32 format, std::mt19937 &rng)
      : words(32 * ((size_t)h + 1) / 8) {
    for (auto &word : words) word = (fen_Uint64)rng() << 32 | rng();
    before = words;
    fen_Uint8 *base = (fen_Uint8 *)words.data();
    const fen_ImageBorrow1 dst_plane{base + c.dst_at, c.dst_pitch}, src_plane{base + c.src_at, c.src_pitch};
    EXPECT_EQ(fen_construct_Image(&dst, env), FEN_OK);
    EXPECT_EQ(fen_construct_Image(&src, env), FEN_OK);
    EXPECT_EQ(fen_Image_initWithPitch(&dst, w, h, &dst_plane, format), FEN_OK);
    EXPECT_EQ(fen_Image_initWithPitch(&src, w, h, &src_plane, format), FEN_OK);
  }
  ~OverlappingPair() {
    fen_destruct_Image(&src);
    fen_destruct_Image(&dst);
  }
  bool untouched() const { return words == before; }

  std::vector<fen_Uint64> words, before;
  fen_Image dst, src;
};

}  // namespace fen_test
