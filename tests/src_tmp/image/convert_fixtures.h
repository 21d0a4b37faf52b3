// Helpers of the conversion tests: an arena, guarded images with random
// contents and a check that nothing outside an image's pixels was written.
#pragma once

#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <random>
#include <vector>

#include "fen_env.h"
#include "image/fen_image.h"
#include "image/fen_image_convert.h"
#include "image_fixtures.h"

inline fen_Int32 Fmt(const char *name) { return fen_Image_getImageFormat(name); }

// An environment over its own 16 MiB work buffer.
struct TestEnv {
  TestEnv() : buf(16u << 20) { EXPECT_EQ(fen_construct_Env(&env, buf.data(), fen_Uint32(buf.size())), FEN_OK); }
  ~TestEnv() { fen_destruct_Env(&env); }
  std::vector<unsigned char> buf;
  fen_Env env;
};

// The bytes of plane p that hold pixels: rows x row bytes at the pitch.
struct Extent {
  int64_t rows, row_bytes;
};
inline Extent extentOf(const fen_Image &img, int p) {
  const fen_ImageFormatLayoutGroup &q = fen_Image_getFormatLayout(img.format)->plane[p];
  if (q.bytes == 0 || img.width <= 0 || img.height <= 0) return {0, 0};
  return {(img.height + (1 << q.row_shift) - 1) >> q.row_shift, int64_t{q.bytes} * ((img.width + q.pixels - 1) / q.pixels)};
}
inline unsigned char *planeBytes(const fen_Image &img, int p) {
  return static_cast<unsigned char *>(p == 0 ? img.p_dat : p == 1 ? img.p_dat_u : img.p_dat_v);
}
inline int planePitch(const fen_Image &img, int p) { return p == 0 ? img.pitch : p == 1 ? img.pitch_u : img.pitch_v; }

// A borrowed image with guard bytes around and between its rows, over env.
struct ConvImage : GuardedImage {
  ConvImage(int w, int h, const char *format, fen_Env *env, int extra_pitch = 5) : GuardedImage(w, h, format, extra_pitch) {
    img.p_env = env;
  }
  // Random bytes in every pixel byte; the guards stay 0xA5.
  void randomise(std::mt19937 &rng) {
    for (int p = 0; p < 3; ++p) {
      const Extent e = extentOf(img, p);
      for (int64_t y = 0; y < e.rows; ++y)
        for (int64_t x = 0; x < e.row_bytes; ++x) planeBytes(img, p)[y * planePitch(img, p) + x] = uint8_t(rng());
    }
  }
  // Every byte outside the pixel bytes still holds 0xA5.
  bool guardsIntact() const {
    std::vector<bool> inside(mem.size(), false);
    // An image re-made as an owned one no longer lies in this buffer.
    for (int p = 0; p < 3 && img.borrowed != 0; ++p) {
      const Extent e = extentOf(img, p);
      for (int64_t y = 0; y < e.rows; ++y)
        for (int64_t x = 0; x < e.row_bytes; ++x)
          inside[size_t(planeBytes(img, p) + y * planePitch(img, p) + x - mem.data())] = true;
    }
    for (size_t i = 0; i < mem.size(); ++i)
      if (!inside[i] && mem[i] != 0xA5) return false;
    return true;
  }
  fen_Uint8 *row(int p, int64_t y) { return planeBytes(img, p) + y * planePitch(img, p); }
};

inline uint32_t bitsOf(float f) {
  uint32_t b;
  memcpy(&b, &f, 4);
  return b;
}
// Floats at the edges of the float-to-byte rules: NaNs of both signs (quiet
// and signalling), infinities, zeros, subnormals, the ends of the range,
// powers of two where integer conversions overflow, every half from -1.5 to
// 256.5 and its two neighbours, and values v whose sums v * 255 + base (base
// 0, 0.5 or 128) land exactly halfway between two bytes, with their
// neighbours.
inline std::vector<uint32_t> floatEdges() {
  std::vector<uint32_t> e = {0x7FC00000u, 0xFFC00000u, 0x7F800001u, 0xFF800001u, 0x7F800000u, 0xFF800000u, 0,
                             0x80000000u, 1,           0x807FFFFFu, 0x00800000u, bitsOf(1.0f),
                             bitsOf(nextafterf(1.0f, 2.0f)), 0x7F7FFFFFu, 0xFF7FFFFFu, bitsOf(255.0f),
                             bitsOf(nextafterf(255.0f, 256.0f))};
  for (float p : {8388608.0f, 16777216.0f, 2147483648.0f, 4294967296.0f})
    for (float f : {p, -p, nextafterf(p, 0.0f), -nextafterf(p, 0.0f)}) e.push_back(bitsOf(f));
  for (int k = -2; k < 257; ++k) {
    const float h = float(k) + 0.5f;
    for (float f : {h, nextafterf(h, -1e9f), nextafterf(h, 1e9f)}) e.push_back(bitsOf(f));
  }
  for (float base : {0.0f, 0.5f, 128.0f})
    for (int k = 0; k < 256; ++k) {
      float f = (float(k) + 0.5f - base) / 255.0f;
      for (int step = 0; step < 8; ++step, f = nextafterf(f, 2.0f))
        if (f * 255.0f + base == float(k) + 0.5f)
          for (float g : {f, nextafterf(f, -2.0f), nextafterf(f, 2.0f)}) e.push_back(bitsOf(g));
    }
  return e;
}
