// Test images with guard bytes around every plane, and an independent
// per-pixel model of the kernels' pixel path.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "image/fen_image.h"
#include "renderer2/fen_renderer2.h"

namespace renderer2_test {

constexpr int kGuard = 64;
constexpr uint8_t kGuardByte = 0xA5;

// An image whose planes the test owns: each plane sits between guard bytes
// and its rows are padded by 8 bytes.
struct TestImage {
  TestImage(int w, int h, int format) : w(w), h(h), format(format) {
    const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(format);
    void *planes[3] = {nullptr, nullptr, nullptr};
    for (int p = 0; p < 3; p++) {
      if (l->plane[p].bytes == 0) continue;
      row_bytes[p] = (w / l->plane[p].pixels) * l->plane[p].bytes;
      rows[p] = h >> l->plane[p].row_shift;
      pitch[p] = row_bytes[p] + 8;
      buf[p].assign(2 * kGuard + (size_t)pitch[p] * rows[p], kGuardByte);
      planes[p] = buf[p].data() + kGuard;
      num_planes = p + 1;
    }
    fen_ImageBorrow3 b3 = {planes[0], planes[1], planes[2], pitch[0], pitch[1], pitch[2]};
    fen_ImageBorrow2 b2 = {planes[0], planes[1], pitch[0], pitch[1]};
    fen_ImageBorrow1 b1 = {planes[0], pitch[0]};
    const void *borrow = num_planes == 3 ? (const void *)&b3 : num_planes == 2 ? (const void *)&b2 : (const void *)&b1;
    EXPECT_EQ(fen_construct_Image(&img, nullptr), FEN_OK);
    EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, borrow, format), FEN_OK) << fen_Image_getImageFormatStr(format);
  }
  uint8_t *row(int p, int r) { return buf[p].data() + kGuard + (size_t)r * pitch[p]; }
  const uint8_t *row(int p, int r) const { return buf[p].data() + kGuard + (size_t)r * pitch[p]; }
  // Fills every plane byte (padding included) from f(plane, row, byte).
  void fill(const std::function<uint8_t(int, int, int)> &f) {
    for (int p = 0; p < num_planes; p++)
      for (int r = 0; r < rows[p]; r++)
        for (int b = 0; b < pitch[p]; b++) row(p, r)[b] = f(p, r, b);
  }
  bool guardsIntact() const {
    for (int p = 0; p < num_planes; p++) {
      for (int k = 0; k < kGuard; k++)
        if (buf[p][k] != kGuardByte || buf[p][buf[p].size() - 1 - k] != kGuardByte) return false;
    }
    return true;
  }
  // Plane bytes (without padding) for comparisons.
  std::vector<uint8_t> bytes() const {
    std::vector<uint8_t> v;
    for (int p = 0; p < num_planes; p++)
      for (int r = 0; r < rows[p]; r++) v.insert(v.end(), row(p, r), row(p, r) + row_bytes[p]);
    return v;
  }
  int w, h, format;
  int num_planes = 0;
  int row_bytes[3] = {0, 0, 0}, rows[3] = {0, 0, 0}, pitch[3] = {0, 0, 0};
  std::vector<uint8_t> buf[3];
  fen_Image img;
};

inline int fmt(const char *name) { return fen_Image_getImageFormat(name); }

// Random bytes (finite random values for the float formats).
inline void fillNoise(TestImage &t, unsigned seed) {
  srand(seed);
  if (t.format == fmt("FLOAT") || t.format == fmt("YUV32F422_PLANAR")) {
    for (int p = 0; p < t.num_planes; p++)
      for (int r = 0; r < t.rows[p]; r++)
        for (int b = 0; b < t.pitch[p] / 4; b++) {
          const float v = (float)(rand() % 100000) / 37.0f;
          memcpy(t.row(p, r) + 4 * b, &v, 4);
        }
    return;
  }
  t.fill([&](int, int, int) { return (uint8_t)(rand() & 0xFF); });
}

}  // namespace renderer2_test
