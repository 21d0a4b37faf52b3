// Helpers of the image size expander and reducer tests: an arena, images
// whose planes are separate exactly sized heap blocks (so that AddressSanitizer
// sees any write past them), a model canvas laid out like the image model's
// planes (padding column and row included), and the comparison of a drawn
// image with its model.
#pragma once

#include <gtest/gtest.h>

#include <stdint.h>

#include <random>
#include <string>
#include <vector>

#include "fen_env.h"
#include "image/fen_image.h"

namespace fen_jpeg_test {

inline fen_Int32 Fmt(const char *name) {
  const fen_Int32 id = fen_Image_getImageFormat(name);
  EXPECT_NE(id, 0) << name;
  return id;
}

struct TestEnv {
  TestEnv() : buf(4u << 20) { EXPECT_EQ(fen_construct_Env(&env, buf.data(), fen_Uint32(buf.size())), FEN_OK); }
  ~TestEnv() { fen_destruct_Env(&env); }
  std::vector<unsigned char> buf;
  fen_Env env;
};

// Plane p of a format: bytes per group, pixels per group and row shift, and
// the rows and row bytes of a w x h image (aligned geometry), or of the
// pixels alone (exact: no padding row; the padding column stays, as the
// image model wants pitches that hold it).
struct PlaneShape {
  int bytes = 0, pixels = 1, row_shift = 0;
  int64_t rows = 0, row_bytes = 0;
};
inline PlaneShape planeShape(fen_Int32 format, int p, int w, int h, bool exact) {
  const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(format);
  PlaneShape s;
  if (l->plane[p].bytes == 0) return s;
  s.bytes = l->plane[p].bytes, s.pixels = l->plane[p].pixels, s.row_shift = l->plane[p].row_shift;
  const int ax = l->align.pixels ? l->align.pixels : 1, ay = 1 << l->align.row_shift;
  const int64_t aw = (w + ax - 1) / ax * ax, ah = exact ? h : (h + ay - 1) / ay * ay;
  s.row_bytes = aw / s.pixels * s.bytes;
  s.rows = (ah + (1 << s.row_shift) - 1) >> s.row_shift;
  return s;
}

// A borrowed image whose planes are separate heap blocks of exactly
// pitch x rows bytes; the pitch exceeds the row by `pad` bytes.
struct Image {
  Image(int w, int h, const char *format, bool exact = false, int pad = 3) : name(format) {
    const fen_Int32 f = Fmt(format);
    fen_construct_Image(&img, nullptr);
    void *planes[3] = {};
    fen_Int32 pitches[3] = {};
    for (int p = 0; p < 3; ++p) {
      shape[p] = planeShape(f, p, w, h, exact);
      if (shape[p].bytes == 0) continue;
      ++num_planes;
      pitches[p] = fen_Int32(shape[p].row_bytes + pad);
      mem[p].assign(size_t(pitches[p] * shape[p].rows), 0);
      planes[p] = mem[p].data();
    }
    fen_ImageBorrow3 b3{planes[0], planes[1], planes[2], pitches[0], pitches[1], pitches[2]};
    fen_ImageBorrow2 b2{planes[0], planes[1], pitches[0], pitches[1]};
    fen_ImageBorrow1 b1{planes[0], pitches[0]};
    const void *b = num_planes == 3 ? (const void *)&b3 : num_planes == 2 ? (const void *)&b2 : (const void *)&b1;
    EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, b, f), FEN_OK) << format;
  }
  Image(const Image &) = delete;
  ~Image() { fen_destruct_Image(&img); }

  void random(std::mt19937 &rng) {
    for (auto &m : mem)
      for (auto &b : m) b = fen_Uint8(rng());
  }
  fen_Uint8 *row(int p, int64_t y) { return mem[p].data() + y * pitch(p); }
  const fen_Uint8 *row(int p, int64_t y) const { return mem[p].data() + y * pitch(p); }
  int64_t pitch(int p) const { return p == 0 ? img.pitch : p == 1 ? img.pitch_u : img.pitch_v; }

  std::string name;
  fen_Image img;
  PlaneShape shape[3];
  std::vector<fen_Uint8> mem[3];
  int num_planes = 0;
};

// ---- YUV sample addressing written from the layouts' definitions ----------

enum class Kind { Planar420, Semi420, Planar422, Semi422, Interleaved422 };

inline Kind kindOf(const std::string &f) {
  if (f == "YUV420_PLANAR") return Kind::Planar420;
  if (f == "YUV420_SEMIPLANAR" || f == "YVU420_SEMIPLANAR") return Kind::Semi420;
  if (f == "YUV422_PLANAR") return Kind::Planar422;
  if (f == "YUV422_SEMIPLANAR" || f == "YVU422_SEMIPLANAR") return Kind::Semi422;
  return Kind::Interleaved422;
}
inline bool is420(Kind k) { return k == Kind::Planar420 || k == Kind::Semi420; }

// Byte positions of Y0, Y1 and the two chroma bytes of an interleaved group,
// by the letters of the name.
inline void groupPositions(const std::string &f, int y[2], int c[2]) {
  const std::string order = f.substr(7);  // after "YUV422_"
  int ys = 0;
  for (int i = 0; i < 4; ++i) {
    if (order[i] == 'Y') y[ys++] = i;
    if (order[i] == 'U') c[0] = i;
    if (order[i] == 'V') c[1] = i;
  }
}

// Where luma (column, row) and chroma component k of chroma sample
// (ccol, crow) live: plane index and byte offset in that plane, for an image
// of format f with the given pitches.
struct YuvAddr {
  Kind kind;
  int y[2] = {0, 1}, c[2] = {0, 1};
  int64_t pitch[3];
  YuvAddr(const std::string &f, const int64_t pitches[3]) : kind(kindOf(f)) {
    for (int p = 0; p < 3; ++p) pitch[p] = pitches[p];
    if (kind == Kind::Interleaved422) groupPositions(f, y, c);
  }
  std::pair<int, int64_t> luma(int64_t col, int64_t row) const {
    if (kind == Kind::Interleaved422) return {0, row * pitch[0] + col / 2 * 4 + y[col % 2]};
    return {0, row * pitch[0] + col};
  }
  std::pair<int, int64_t> chroma(int k, int64_t ccol, int64_t crow) const {
    switch (kind) {
      case Kind::Planar420:
      case Kind::Planar422: return {1 + k, crow * pitch[1 + k] + ccol};
      case Kind::Semi420:
      case Kind::Semi422: return {1, crow * pitch[1] + 2 * ccol + k};
      default: return {0, crow * pitch[0] + ccol * 4 + c[k]};
    }
  }
};

// The model's destination: planes laid out like the image's (same pitches,
// aligned rows: the padding column and row exist), starting as a copy of it.
struct Canvas {
  std::vector<fen_Uint8> mem[3];
  int64_t pitch[3] = {0, 0, 0};
  explicit Canvas(const Image &im) {
    const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(im.img.format);
    for (int p = 0; p < im.num_planes; ++p) {
      pitch[p] = im.pitch(p);
      const PlaneShape full = planeShape(im.img.format, p, im.img.width, im.img.height, false);
      mem[p].assign(size_t(pitch[p] * full.rows), 0);
      std::copy(im.mem[p].begin(), im.mem[p].end(), mem[p].begin());
    }
    (void)l;
  }
  fen_Uint8 &at(std::pair<int, int64_t> a) { return mem[a.first][size_t(a.second)]; }
};

// Compares a drawn image with its model: every byte of the image's planes
// must equal the canvas, except the padding column and row of odd-sized
// YUV planes, which must keep their bytes from `before` (nothing writes
// padding). Reports the first difference.
inline void expectDrawn(const Image &drawn, const Canvas &model, const std::vector<fen_Uint8> before[3],
                        const std::string &what) {
  const std::string f = drawn.name;
  const bool yuv = f.rfind("YUV422_", 0) == 0 || f.rfind("YUV420_", 0) == 0 || f.rfind("YVU4", 0) == 0;
  const int64_t w = drawn.img.width, h = drawn.img.height;
  std::vector<bool> padding[3];
  for (int p = 0; p < drawn.num_planes; ++p) padding[p].assign(drawn.mem[p].size(), false);
  if (yuv) {
    const int64_t pitches[3] = {drawn.pitch(0), drawn.pitch(1), drawn.pitch(2)};
    const YuvAddr a(f, pitches);
    const int64_t rows = drawn.shape[0].rows;
    for (int64_t row = 0; row < rows; ++row)
      for (int64_t col = 0; col < ((w + 1) & ~1); ++col)
        if (col >= w || row >= h) {
          const auto at = a.luma(col, row);
          if (size_t(at.second) < padding[0].size()) padding[0][size_t(at.second)] = true;
        }
  }
  for (int p = 0; p < drawn.num_planes; ++p)
    for (size_t i = 0; i < drawn.mem[p].size(); ++i) {
      const fen_Uint8 want = padding[p][i] ? before[p][i] : model.mem[p][i];
      if (drawn.mem[p][i] != want) {
        ADD_FAILURE() << what << ": plane " << p << " row " << i / size_t(drawn.pitch(p)) << " byte "
                      << i % size_t(drawn.pitch(p)) << (padding[p][i] ? " (padding)" : "") << " is "
                      << int(drawn.mem[p][i]) << ", want " << int(want);
        return;
      }
    }
}

}  // namespace fen_jpeg_test
