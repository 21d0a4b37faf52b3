// The grey (UINT8) members of the JPEG decoder's image functions and of the
// encoder's input functions, against models written from the sample-position
// rule (decoder) and the block walk (encoder), on every sampling, scale and
// clipped MCU rectangle; images are exactly sized heap blocks.
#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>

#include "image_size_fixtures.h"
#include "jpeg/fen_jpeg_dec_image_func.h"
#include "jpeg/fen_jpeg_enc_func.h"

namespace {

using namespace fen_jpeg_test;

int factorShift(int f) { return f == 4 ? 2 : f >= 2 ? 1 : 0; }

struct Sampling {
  int h0, v0, h1, v1, h2, v2;
};

// Decoded blocks of one MCU: component 0's H0 x V0 blocks of noise.
struct Mcu {
  std::array<std::array<fen_Uint8, 64>, 4> blocks{};
  const fen_Uint8 *ptr[4] = {nullptr, nullptr, nullptr, nullptr};
  Mcu(int count, std::mt19937 &rng) {
    for (int b = 0; b < count; ++b) {
      for (auto &s : blocks[size_t(b)]) s = fen_Uint8(rng());
      ptr[b] = blocks[size_t(b)].data();
    }
  }
};

// What the writers put at pixel (x, y) of the MCU rectangle: component 0's
// sample at column u >> dx and row v >> dy of its sample area, through the
// table; -1 where the pixel lies outside the MCU's cells or its block.
int modelPixel(const Sampling &s, const Mcu &m, const fen_RectInt32 &r, int shift, const fen_Int32 *table, int x,
               int y) {
  const int n = 8 >> shift;
  const int h_max = std::max({s.h0, s.h1, s.h2}), v_max = std::max({s.v0, s.v1, s.v2});
  const int dx = factorShift(h_max) - factorShift(s.h0), dy = factorShift(v_max) - factorShift(s.v0);
  const int u = x - r.left, v = y - r.top;
  if (u < 0 || v < 0 || u >= h_max * n || v >= v_max * n) return -1;
  const int bx = (u >> dx) / n, by = (v >> dy) / n;
  if (bx >= s.h0 || by >= s.v0) return -1;
  return table[m.blocks[size_t(by * s.h0 + bx)][size_t(((v >> dy) % n) * 8 + (u >> dx) % n)]] & 0xFF;
}

TEST(JpegGreyDecode, WritersMatchTheSamplePositionRule) {
  const Sampling kAll[] = {{1, 1, 1, 1, 1, 1}, {2, 1, 1, 1, 1, 1}, {1, 2, 1, 1, 1, 1}, {2, 2, 1, 1, 1, 1},
                           {1, 1, 0, 0, 0, 0}, {2, 2, 0, 0, 0, 0}, {4, 1, 1, 1, 1, 1}, {1, 1, 2, 2, 1, 1},
                           {1, 2, 2, 2, 1, 1}, {2, 1, 4, 1, 1, 1}, {3, 1, 1, 1, 1, 1}, {2, 2, 3, 1, 1, 1}};
  // MCU rectangles: inside, starting left of and above the image, reaching
  // past its right and bottom edges.
  const fen_RectInt32 kRects[] = {{0, 0, 32, 32}, {-3, -5, 29, 27}, {8, 4, 40, 36}, {-9, 6, 10, 38}};
  std::mt19937 rng(11);
  std::vector<fen_Int32> table(256);
  for (auto &t : table) t = fen_Int32(rng());  // only the low byte is stored
  for (const Sampling &s : kAll)
    for (int shift = 0; shift < 4; ++shift)
      for (const fen_RectInt32 &r : kRects)
        for (int fast = 0; fast < 2; ++fast) {
          const bool fits_fast = s.h0 <= 2 && s.v0 <= 2 && s.h1 <= 1 && s.v1 <= 1 && s.h2 <= 1 && s.v2 <= 1;
          if (fast && !fits_fast) continue;
          Image img(13, 11, "UINT8", true, 0);
          img.random(rng);
          const std::vector<fen_Uint8> before = img.mem[0];
          Mcu m(s.h0 * s.v0, rng);
          auto writer = fast ? fen_JpegDecImageFuncUint8_toImageFast : fen_JpegDecImageFuncUint8_toImageAll;
          // Chroma, range limit and dither are not read.
          ASSERT_EQ(writer(&img.img, m.ptr, nullptr, nullptr, &r, s.h0, s.v0, s.h1, s.v1, s.h2, s.v2, shift, nullptr,
                           table.data(), 0, nullptr),
                    FEN_OK);
          for (int y = 0; y < 11; ++y)
            for (int x = 0; x < 13; ++x) {
              const int want = x < r.right && y < r.bottom ? modelPixel(s, m, r, shift, table.data(), x, y) : -1;
              const int got = img.mem[0][size_t(y * 13 + x)];
              ASSERT_EQ(got, want < 0 ? before[size_t(y * 13 + x)] : want)
                  << (fast ? "fast" : "all") << " H0 " << s.h0 << " V0 " << s.v0 << " H1 " << s.h1 << " shift "
                  << shift << " rect " << r.left << "," << r.top << " at " << x << "," << y;
            }
        }
}

// At 1/8 scale each pixel is the first sample of one block; a 2 x 2 MCU cut
// to one column takes the blocks of its left column (block 2 below block 0).
TEST(JpegGreyDecode, EighthScaleTakesOneSamplePerBlock) {
  std::mt19937 rng(2);
  Mcu m(4, rng);
  std::vector<fen_Int32> table(256);
  for (int i = 0; i < 256; ++i) table[size_t(i)] = 255 - i;
  Image img(5, 5, "UINT8", true, 0);
  const fen_RectInt32 r{4, 3, 5, 5};
  ASSERT_EQ(fen_JpegDecImageFuncUint8_toImageFast(&img.img, m.ptr, nullptr, nullptr, &r, 2, 2, 1, 1, 1, 1, 3, nullptr,
                                                 table.data(), 0, nullptr),
            FEN_OK);
  EXPECT_EQ(img.mem[0][3 * 5 + 4], 255 - m.blocks[0][0]);
  EXPECT_EQ(img.mem[0][4 * 5 + 4], 255 - m.blocks[2][0]);
}

TEST(JpegGreyDecode, ClearAndRefusals) {
  Image img(5, 5, "UINT8", true, 0);
  for (auto &b : img.mem[0]) b = 0x77;
  const fen_RectInt32 r{-2, 3, 3, 9};
  ASSERT_EQ(fen_JpegDecImageFuncUint8_clearImage(&img.img, &r), FEN_OK);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.mem[0][size_t(y * 5 + x)], x < 3 && y >= 3 ? 0 : 0x77) << x << "," << y;
  std::mt19937 rng(3);
  Mcu m(4, rng);
  std::vector<fen_Int32> table(256, 1);
  Image rgb(4, 4, "RGB888");
  const fen_RectInt32 all{0, 0, 16, 16};
  EXPECT_EQ(fen_JpegDecImageFuncUint8_clearImage(&rgb.img, &all), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegDecImageFuncUint8_toImageAll(&rgb.img, m.ptr, nullptr, nullptr, &all, 1, 1, 1, 1, 1, 1, 0, nullptr,
                                                 table.data(), 0, nullptr),
            FEN_ERROR_PARAM);
  for (Sampling bad : {Sampling{0, 1, 1, 1, 1, 1}, Sampling{4, 2, 1, 1, 1, 1}, Sampling{1, 1, 5, 1, 1, 1},
                       Sampling{2, 2, 1, -1, 1, 1}}) {
    EXPECT_EQ(fen_JpegDecImageFuncUint8_toImageAll(&img.img, m.ptr, nullptr, nullptr, &all, bad.h0, bad.v0, bad.h1,
                                                   bad.v1, bad.h2, bad.v2, 0, nullptr, table.data(), 0, nullptr),
              FEN_ERROR_PARAM);
    EXPECT_EQ(fen_JpegDecImageFuncUint8_toImageFast(&img.img, m.ptr, nullptr, nullptr, &all, bad.h0, bad.v0, bad.h1,
                                                    bad.v1, bad.h2, bad.v2, 4, nullptr, table.data(), 0, nullptr),
              FEN_ERROR_PARAM);
  }
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(img.mem[0][size_t(y * 5 + x)], x < 3 && y >= 3 ? 0 : 0x77);
  // Both writers fit the decoder's function slots.
  fen_JpegDecImageFunc_ToImage slots[2] = {fen_JpegDecImageFuncUint8_toImageAll, fen_JpegDecImageFuncUint8_toImageFast};
  fen_JpegDecImageFunc_ClearImage clear = fen_JpegDecImageFuncUint8_clearImage;
  EXPECT_NE(slots[1], nullptr);
  EXPECT_NE(clear, nullptr);
}

// ---- Encoder ------------------------------------------------------------------

struct EncodeBlocks {
  std::array<std::array<fen_Uint8, 64>, 4> y{};
  std::array<fen_Uint8, 64> cb{}, cr{};
  fen_Uint8 *ptr[4];
  EncodeBlocks() {
    for (auto &b : y) b.fill(0xAA);
    cb.fill(0xAA), cr.fill(0xAA);
    for (int i = 0; i < 4; ++i) ptr[i] = y[size_t(i)].data();
  }
};

TEST(JpegGreyEncode, GathersLumaWithNeutralChroma) {
  std::mt19937 rng(5);
  struct Case {
    int w, h, bw, bh, left, top, right_end, bottom_end;
  };
  const Case kCases[] = {
      {7, 9, 1, 1, 0, 0, 7, 9},  {7, 9, 2, 2, 0, 0, 7, 9},   {21, 13, 2, 1, 16, 8, 21, 13}, {21, 13, 1, 2, 8, 0, 21, 13},
      {21, 13, 2, 2, 16, 0, 40, 40}, {9, 9, 2, 2, 0, 0, 5, 3}, {10, 6, 2, 2, -3, -2, 10, 6},  {8, 8, 1, 1, 8, 0, 16, 8},
  };
  for (const Case &c : kCases) {
    Image img(c.w, c.h, "UINT8", true, 1);
    img.random(rng);
    EncodeBlocks got, want;
    ASSERT_EQ(fen_JpegEncFunc_fromImageUint8(got.ptr, got.cb.data(), got.cr.data(), &img.img, c.right_end,
                                             c.bottom_end, c.left, c.top, c.bw, c.bh),
              FEN_OK);
    // The model: block (C, R) takes the region's pixels; a second column or
    // row past the region repeats the last; chroma under the taken pixels is 128.
    const int x_end = std::min(c.right_end, c.w), y_end = std::min(c.bottom_end, c.h);
    for (int br = 0; br < c.bh; ++br)
      for (int bc = 0; bc < c.bw; ++bc) {
        const int x0 = std::max(c.left + 8 * bc, 0), x1 = std::min(c.left + 8 * bc + 8, x_end);
        const int y0 = std::max(c.top + 8 * br, 0), y1 = std::min(c.top + 8 * br + 8, y_end);
        if (x0 >= c.w || y0 >= c.h || x1 <= x0 || y1 <= y0) continue;
        const int span_x = x1 - x0 + ((x1 - x0) & 1), span_y = y1 - y0 + ((y1 - y0) & 1);
        for (int j = 0; j < span_y; ++j)
          for (int i = 0; i < span_x; ++i) {
            const int px = std::min(x0 + i, x1 - 1), py = std::min(y0 + j, y1 - 1);
            want.y[size_t(bc + 2 * br)][size_t(j * 8 + i)] = img.row(0, py)[px];
            const size_t at = size_t((8 * br + j) / c.bh * 8 + (8 * bc + i) / c.bw);
            want.cb[at] = want.cr[at] = 128;
          }
      }
    const std::string what = std::to_string(c.w) + "x" + std::to_string(c.h) + " blocks " + std::to_string(c.bw) +
                              "x" + std::to_string(c.bh) + " at " + std::to_string(c.left) + "," + std::to_string(c.top);
    EXPECT_EQ(got.y, want.y) << what;
    EXPECT_EQ(got.cb, want.cb) << what;
    EXPECT_EQ(got.cr, want.cr) << what;
  }
  // A 7-wide image: the eighth sample of each block row repeats the seventh pixel.
  Image seven(7, 2, "UINT8", true, 0);
  seven.random(rng);
  EncodeBlocks b;
  ASSERT_EQ(fen_JpegEncFunc_fromImageUint8(b.ptr, b.cb.data(), b.cr.data(), &seven.img, 7, 2, 0, 0, 1, 1), FEN_OK);
  for (int y = 0; y < 2; ++y) EXPECT_EQ(b.y[0][size_t(y * 8 + 7)], seven.row(0, y)[6]);
  // Refusals gather nothing.
  Image rgb(8, 8, "RGB888");
  EncodeBlocks none;
  EXPECT_EQ(fen_JpegEncFunc_fromImageUint8(none.ptr, none.cb.data(), none.cr.data(), &rgb.img, 8, 8, 0, 0, 1, 1),
            FEN_ERROR_PARAM);
  EXPECT_EQ(fen_JpegEncFunc_fromImageUint8(none.ptr, none.cb.data(), none.cr.data(), &seven.img, 8, 8, 0, 0, 3, 1),
            FEN_ERROR_PARAM);
  EXPECT_EQ(none.y, EncodeBlocks().y);
  fen_JpegEncFunc_FromImage slot = fen_JpegEncFunc_fromImageUint8;
  EXPECT_NE(slot, nullptr);
}

}  // namespace
