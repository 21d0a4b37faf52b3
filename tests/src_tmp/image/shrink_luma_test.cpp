// Shrunk luma: the worked examples of every sample class and Bayer rule, a
// brute-force model of the grey and 8-bit Bayer members over ratios and
// rectangles off the origin, and the refusals.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "convert_fixtures.h"
#include "image/fen_image_shrink_bayer_packed.h"

namespace {

using Shrink = fen_Result (*)(fen_Image *, const fen_Image *, const fen_RectInt32 *, fen_Int32);

struct ShrinkCase {
  const char *what;
  const char *format;
  int w, h;
  std::function<void(ConvImage &)> fill;
  fen_RectInt32 rect;
  int ratio;
  std::vector<int> want;  // the whole output, row by row
};

void put16(ConvImage &im, int x, int y, int v) { im.row(0, y)[2 * x] = fen_Uint8(v), im.row(0, y)[2 * x + 1] = fen_Uint8(v >> 8); }

TEST(ShrinkLuma, WorkedExamples) {
  TestEnv env;
  const ShrinkCase kCases[] = {
      {"uint8 diagonal", "UINT8", 2, 2,
       [](ConvImage &i) { i.row(0, 0)[0] = 10, i.row(0, 0)[1] = 200, i.row(0, 1)[0] = 30, i.row(0, 1)[1] = 41; },
       {0, 0, 2, 2}, 2, {25}},
      {"565 white", "RGB565", 1, 1, [](ConvImage &i) { put16(i, 0, 0, 0xFFFF); }, {0, 0, 1, 1}, 1, {252}},
      {"565 diagonal", "RGB565", 2, 2, [](ConvImage &i) { put16(i, 0, 0, 63 << 5), put16(i, 1, 1, 0), put16(i, 1, 0, 0xFFFF), put16(i, 0, 1, 0xFFFF); },
       {0, 0, 2, 2}, 2, {126}},
      {"uint16 high byte", "UINT16", 1, 1, [](ConvImage &i) { put16(i, 0, 0, 0x12FF); }, {0, 0, 1, 1}, 1, {0x12}},
      {"uint16 mean", "UINT16", 2, 2, [](ConvImage &i) { put16(i, 0, 0, 0x180), put16(i, 1, 1, 0x180); }, {0, 0, 2, 2}, 2,
       {1}},
      {"10-bit Y", "YUV10B420_SEMIPLANAR", 6, 1,
       [](ConvImage &i) {
         const int v[6] = {1021, 1022, 1023, 5, 6, 0};
         for (int x = 0; x < 6; ++x) put16(i, x, 0, v[x]);
       },
       {0, 0, 6, 1}, 1, {255, 255, 255, 1, 2, 0}},
      {"yuyv from an odd left", "YUV422_YUYV", 8, 1,
       [](ConvImage &i) {
         for (int x = 0; x < 8; ++x) i.row(0, 0)[2 * x] = fen_Uint8(10 + x);
       },
       {3, 0, 7, 1}, 1, {12, 13, 14, 15}},
      {"rgba green byte", "ARBG8888", 1, 1, [](ConvImage &i) { i.row(0, 0)[3] = 77; }, {0, 0, 1, 1}, 1, {77}},
      {"yuv444 vuy", "YUV444_VUY", 1, 1, [](ConvImage &i) { i.row(0, 0)[2] = 66; }, {0, 0, 1, 1}, 1, {66}},
      {"grbg pairs", "BAYER8_GRBG", 4, 2,
       [](ConvImage &i) {
         for (int y = 0; y < 2; ++y)
           for (int x = 0; x < 4; ++x) i.row(0, y)[x] = fen_Uint8(10 * y + x);
       },
       {0, 0, 4, 2}, 1, {0, 0, 2, 2, 11, 11, 13, 13}},
      {"m8l2 grbg", "BAYER10_M8L2PACKED_GRBG", 4, 1,
       [](ConvImage &i) {
         for (int x = 0; x < 5; ++x) i.row(0, 0)[x] = fen_Uint8(20 + x);
       },
       {0, 0, 4, 1}, 1, {20, 22, 22, 22}},
      {"bayer16 shift", "BAYER16_RGGB", 2, 1, [](ConvImage &i) { put16(i, 1, 0, 0x3456); }, {0, 0, 2, 1}, 1,
       {0x34, 0x34}},
      {"bayer12 shift", "BAYER12_UNPACKED_GBRG", 2, 1, [](ConvImage &i) { put16(i, 0, 0, 0x0FFF); }, {0, 0, 2, 1}, 1,
       {0xFF, 0xFF}},
      {"bayer12 wraps", "BAYER12_UNPACKED_GBRG", 2, 1, [](ConvImage &i) { put16(i, 0, 0, 0x1010); }, {0, 0, 2, 1}, 1,
       {0x01, 0x01}},
      {"bayer8 cell mean", "BAYER8_BGGR", 12, 6,
       [](ConvImage &i) {
         for (int y = 0; y < 6; ++y)
           for (int x = 0; x < 12; ++x) i.row(0, y)[x] = ((x + y) & 1) ? 100 : 0;
       },
       {0, 0, 12, 6}, 6, {100, 100}},
  };
  for (const ShrinkCase &c : kCases) {
    ConvImage src(c.w, c.h, c.format, &env.env);
    std::mt19937 rng(2);
    src.randomise(rng);
    c.fill(src);
    fen_Image dst;
    fen_construct_Image(&dst, &env.env);
    ASSERT_EQ(fen_Image_toYUint8Shrink(&dst, &src.img, &c.rect, c.ratio), FEN_OK) << c.what;
    ASSERT_EQ(dst.format, Fmt("UINT8"));
    std::vector<int> got;
    for (int y = 0; y < dst.height; ++y)
      for (int x = 0; x < dst.width; ++x) got.push_back(static_cast<fen_Uint8 *>(dst.p_dat)[y * dst.pitch + x]);
    EXPECT_EQ(got, c.want) << c.what;
    fen_destruct_Image(&dst);
  }
}

// ---- Brute-force model ----

int plainModel(const std::function<int(int, int)> &s, int x0, int y0, int ratio, bool one_sample_from_3) {
  if (ratio == 2) return (s(x0, y0) + s(x0 + 1, y0 + 1)) >> 1;
  if ((ratio == 3 || ratio == 4) && !one_sample_from_3)
    return (s(x0, y0) + s(x0 + 2, y0) + s(x0, y0 + 2) + s(x0 + 2, y0 + 2)) >> 2;
  return s(x0, y0);
}

// The Bayer rules: the mean of the greens named for the ratio, shifted
// down for word samples (before the division from `large` on) and cut to
// 8 bits. At ratio 1 a pair's non-green sample in the last column takes
// its left neighbour.
int bayerModel(const std::function<int(int, int)> &g, int p, const fen_RectInt32 &r, int x, int x0, int y0,
               int ratio, int shift, int large, int width) {
  auto green = [p](int xx, int yy) { return ((xx + yy + p) & 1) == 0; };
  std::vector<std::pair<int, int>> at;
  if (ratio == 1) {
    const int pc = r.left + (x & ~1);
    at = {{green(pc, y0) ? pc : pc + 1 < width ? pc + 1 : pc - 1, y0}};
  } else if (ratio == 2) {
    for (int yy = y0; yy < y0 + 2; ++yy)
      for (int xx = x0; xx < x0 + 2; ++xx)
        if (green(xx, yy)) at.push_back({xx, yy});
  } else if (ratio == 3) {
    at = green(x0, y0) ? std::vector<std::pair<int, int>>{{x0, y0}, {x0 + 2, y0}, {x0, y0 + 2}, {x0 + 2, y0 + 2}}
                       : std::vector<std::pair<int, int>>{{x0 + 1, y0}, {x0, y0 + 1}, {x0 + 2, y0 + 1}, {x0 + 1, y0 + 2}};
  } else if (ratio == 4) {
    const int c = green(x0, y0) ? 0 : 1;
    at = {{x0 + c, y0}, {x0 + c + 2, y0}, {x0 + c, y0 + 2}, {x0 + c + 2, y0 + 2}};
  } else if (ratio < large) {
    at = green(x0 + 1, y0 + 1)
             ? std::vector<std::pair<int, int>>{{x0 + 1, y0 + 1}, {x0 + 3, y0 + 1}, {x0 + 1, y0 + 3}, {x0 + 3, y0 + 3}}
             : std::vector<std::pair<int, int>>{{x0, y0 + 1}, {x0 + 2, y0 + 1}, {x0 + 2, y0 + 3}, {x0 + 4, y0 + 3}};
  } else {
    for (int yy = y0; yy < y0 + ratio; ++yy)
      for (int xx = x0; xx < x0 + ratio; ++xx)
        if (green(xx, yy)) at.push_back({xx, yy});
  }
  long sum = 0;
  for (auto [xx, yy] : at) {
    EXPECT_TRUE(green(xx, yy));
    sum += g(xx, yy);
  }
  if (ratio >= large) return int((sum >> shift) / long(at.size())) & 0xFF;
  return int((ratio == 1 ? sum : sum / long(at.size() == 4 ? 4 : 2)) >> shift) & 0xFF;
}

// One member as the model sees it: samples of one byte at (bpp x X + off)
// (odd X of interleaved 4:2:2: pair_step bytes after the pair's first Y)
// or of a little-endian word at (2 x X), what a sample and a mean become,
// and for Bayer sources the phase of the greens.
struct ModelCase {
  const char *format;
  int bpp, off;
  bool word;
  int (*sample)(int);  // the class mapping of one sample (RGB565: its green)
  int (*mean)(int);    // of the cell's value
  int bayer_p = -1, shift = 0;
  bool one_sample_from_3 = false;
  Shrink member = fen_Image_toYUint8Shrink;
  int pair_step = 2;
};
int same(int v) { return v; }

// Every member whose cells the vector rows take, over ratios 1 to 10 and 16,
// rectangles off the origin, on or off the right and bottom edges, whose
// output widths cross the 8- and 16-sample steps; one-plane sources also
// from an exactly sized block, so that a gather past a row's end shows.
TEST(ShrinkLuma, MatchesTheModelOverRatiosAndRectangles) {
  TestEnv env;
  std::mt19937 rng(51);
  const int kW = 300, kH = 18;
  auto high8 = [](int v) { return v >> 8; };
  auto ten = [](int v) { return v < 1022 ? (v + 2) >> 2 : 255; };
  auto green565 = [](int v) { return ((v >> 5) & 63) << 2; };
  const ModelCase kCases[] = {
      {"UINT8", 1, 0, false, same, same},
      {"YUV420_SEMIPLANAR", 1, 0, false, same, same},
      {"YUV444_PLANAR", 1, 0, false, same, same, -1, 0, true, fen_ImageYuv444Planar_toYUint8Shrink},
      {"RGB888", 3, 1, false, same, same},
      {"ARBG8888", 4, 3, false, same, same},
      {"YUV444_VUY", 3, 2, false, same, same},
      {"YUV422_YUYV", 2, 0, false, same, same},
      {"YUV422_UYVY", 2, 1, false, same, same},
      {"YUV422_YYUV", 2, 0, false, same, same, -1, 0, false, fen_Image_toYUint8Shrink, 1},
      {"YUV422_VUYY", 2, 2, false, same, same, -1, 0, false, fen_Image_toYUint8Shrink, 1},
      {"UINT16", 2, 0, true, same, high8},
      {"RGB565", 2, 0, true, green565, same},
      {"YUV10B420_SEMIPLANAR", 2, 0, true, same, ten},
      {"BAYER8_RGGB", 1, 0, false, same, same, 1},
      {"BAYER8_GRBG", 1, 0, false, same, same, 0},
      {"BAYER8_GBRG", 1, 0, false, same, same, 0},
      {"BAYER8_BGGR", 1, 0, false, same, same, 1},
      {"BAYER10_UNPACKED_RGGB", 2, 0, true, same, same, 1, 2},
      {"BAYER12_UNPACKED_GBRG", 2, 0, true, same, same, 0, 4},
      {"BAYER16_BGGR", 2, 0, true, same, same, 1, 8},
  };
  for (const ModelCase &mc : kCases) {
    ConvImage conv(kW, kH, mc.format, &env.env);
    conv.randomise(rng);
    // The same pixels in a block that ends with the last row.
    const fen_ImageFormatLayout &layout = *fen_Image_getFormatLayout(Fmt(mc.format));
    const int row_bytes = kW * mc.bpp;
    std::vector<fen_Uint8> exact_plane(size_t(row_bytes) * kH);
    for (int y = 0; y < kH; ++y) memcpy(&exact_plane[size_t(y) * row_bytes], conv.row(0, y), size_t(row_bytes));
    fen_Image exact;
    fen_construct_Image(&exact, &env.env);
    const fen_ImageBorrow1 borrow{exact_plane.data(), row_bytes};
    const bool one_plane = layout.plane[1].bytes == 0;
    if (one_plane) {
      ASSERT_EQ(fen_Image_initWithPitch(&exact, kW, kH, &borrow, Fmt(mc.format)), FEN_OK) << mc.format;
    }
    auto s = [&](int x, int y) {
      const fen_Uint8 *b = conv.row(0, y) + mc.bpp * x;
      return mc.sample(mc.word ? b[0] | b[1] << 8 : b[mc.off + (x & 1 ? mc.pair_step - 2 : 0)]);
    };
    for (int ratio : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 16}) {
      std::vector<fen_RectInt32> rects = {{0, 0, kW, kH}, {3, 1, kW, 17}, {5, 4, 19, 16}};
      // From an odd left and up to the right edge, the cells of the last
      // row ending on the image's last row; widths across every vector step
      // (8, 16 and 32 outputs) and a few wide ones.
      std::vector<int> widths = {63, 64, 65, 90};
      for (int cells = 1; cells <= 40; ++cells) widths.push_back(cells);
      for (int cells : widths)
        if (1 + cells * ratio <= kW) {
          rects.push_back({1, 2, 1 + cells * ratio, kH});
          rects.push_back({kW - cells * ratio, kH % ratio, kW, kH});
        }
      for (const fen_Image *src : {&conv.img, &exact}) {
        if (src == &exact && !one_plane) continue;
        for (const fen_RectInt32 &r : rects) {
          if (r.right - r.left < ratio || r.bottom - r.top < ratio) continue;  // no whole cell
          fen_Image dst;
          fen_construct_Image(&dst, &env.env);
          ASSERT_EQ(mc.member(&dst, src, &r, ratio), FEN_OK) << mc.format << " ratio " << ratio;
          ASSERT_EQ(dst.width, (r.right - r.left) / ratio);
          ASSERT_EQ(dst.height, (r.bottom - r.top) / ratio);
          // Interleaved 4:2:2 cells start on an even column.
          const int left = std::string(mc.format).rfind("YUV422", 0) == 0 ? r.left & ~1 : r.left;
          for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
              const int x0 = left + ratio * x, y0 = r.top + ratio * y;
              const int want = mc.bayer_p >= 0
                                   ? bayerModel(s, mc.bayer_p, r, x, x0, y0, ratio, mc.shift, mc.word ? 5 : 6, kW)
                                   : mc.mean(plainModel(s, x0, y0, ratio, mc.one_sample_from_3));
              ASSERT_EQ(static_cast<fen_Uint8 *>(dst.p_dat)[y * dst.pitch + x], want)
                  << mc.format << " ratio " << ratio << " rect " << r.left << ".." << r.right << " at " << x << ","
                  << y << (src == &exact ? " (exact block)" : "");
            }
          fen_destruct_Image(&dst);
        }
      }
    }
    fen_destruct_Image(&exact);
  }
}

// ---- 10-bit packed Bayer at ratios 2 and 3 ----

// Byte of the eight high bits of pixel x in a packed row.
int packedByte(int x) { return 5 * (x >> 2) + (x & 3); }

// The row kernels' offset tables follow from the packing rule and the cells.
TEST(ShrinkLuma, PackedBayerTablesFollowThePackingRule) {
  for (int idx = 0; idx < 8; ++idx) {
    const int odd = idx >> 2, left = idx & 3;  // row r's greens in the odd columns; left & 3
    auto green = [&](int first, int row_odd) { return (first & 1) == row_odd ? first : first + 1; };
    const int want[4] = {packedByte(green(left, odd)) - packedByte(left),
                         packedByte(green(left, odd ^ 1)) - packedByte(left),
                         packedByte(green(left + 2, odd)) - packedByte(left),
                         packedByte(green(left + 2, odd ^ 1)) - packedByte(left)};
    for (int k = 0; k < 4; ++k) EXPECT_EQ(fen_ImageBayer10M8L2Packed_shrink2Pos[k][idx], want[k]) << "pos" << k << " " << idx;
  }
  for (int parity = 0; parity < 2; ++parity)
    for (int phase = 0; phase < 4; ++phase) {
      const fen_ImageBayer10M8L2Packed_Shrink3Entry &e = fen_ImageBayer10M8L2Packed_shrink3Table[parity][phase];
      const int l = phase;
      auto at = [&](int x) { return packedByte(x) - packedByte(l); };
      // Row m (below r) has the other parity: the first cell's centre
      // (l + 1, m) is green when l + 1 has it.
      const bool centre_green = ((l + 1) & 1) == (parity ^ 1);
      const std::vector<int> corners0 = {at(l), at(l + 2), at(l), at(l + 2)};
      const std::vector<int> plus0 = {at(l + 1), at(l), at(l + 2), at(l + 1)};
      const std::vector<int> corners1 = {at(l + 3), at(l + 5), at(l + 3), at(l + 5)};
      const std::vector<int> plus1 = {at(l + 4), at(l + 3), at(l + 5), at(l + 4)};
      std::vector<int> want = centre_green ? corners0 : plus0;
      const std::vector<int> &second = centre_green ? plus1 : corners1;
      want.insert(want.end(), second.begin(), second.end());
      EXPECT_EQ(std::vector<int>(e.o, e.o + 8), want) << parity << " " << phase;
      EXPECT_EQ(e.mode, centre_green ? 0 : 1);
      EXPECT_EQ(e.advance, at(l + 6));
      EXPECT_EQ(e.next_parity, parity);
      EXPECT_EQ(e.next_phase, (phase + 2) & 3);
    }
}

// The packed member at ratios 2 and 3 over the four orders, every left
// phase and both row parities, odd output widths, from a source whose plane
// is an exactly sized heap block: the mean of the cell's greens (two; the
// corners or the plus shape of a 3 x 3 cell).
TEST(ShrinkLuma, PackedBayerRowsMatchTheCellRules) {
  TestEnv env;
  std::mt19937 rng(21);
  const int w = 37, h = 11, pitch = 5 * ((w + 3) / 4);
  std::vector<fen_Uint8> plane(size_t(pitch * h));
  for (auto &b : plane) b = fen_Uint8(rng());
  for (const char *order : {"RGGB", "GRBG", "GBRG", "BGGR"}) {
    const std::string f = std::string("BAYER10_M8L2PACKED_") + order;
    const int p = std::string(order) == "RGGB" || std::string(order) == "BGGR" ? 1 : 0;  // greens odd on row 0
    fen_Image src;
    fen_construct_Image(&src, &env.env);
    const fen_ImageBorrow1 b{plane.data(), pitch};
    ASSERT_EQ(fen_Image_initWithPitch(&src, w, h, &b, Fmt(f.c_str())), FEN_OK);
    auto g = [&](int x, int y) { return int(plane[size_t(y * pitch + packedByte(x))]); };
    auto green = [&](int x, int y) { return ((x + y + p) & 1) == 0; };
    for (int ratio : {2, 3})
      for (int left = 0; left < 4; ++left)
        for (int top = 0; top < 2; ++top) {
          const fen_RectInt32 r{left, top, w - (left == 2 ? 0 : 1), h - top % 2};
          fen_Image dst;
          fen_construct_Image(&dst, &env.env);
          ASSERT_EQ(fen_Image_toYUint8Shrink(&dst, &src, &r, ratio), FEN_OK);
          for (int y = 0; y < dst.height; ++y)
            for (int x = 0; x < dst.width; ++x) {
              const int x0 = left + ratio * x, y0 = top + ratio * y;
              int want = 0;
              if (ratio == 2) {
                for (int yy = y0; yy < y0 + 2; ++yy)
                  for (int xx = x0; xx < x0 + 2; ++xx) want += green(xx, yy) ? g(xx, yy) : 0;
                want >>= 1;
              } else if (green(x0 + 1, y0 + 1)) {
                want = (g(x0, y0) + g(x0 + 2, y0) + g(x0, y0 + 2) + g(x0 + 2, y0 + 2)) >> 2;
              } else {
                want = (g(x0 + 1, y0) + g(x0, y0 + 1) + g(x0 + 2, y0 + 1) + g(x0 + 1, y0 + 2)) >> 2;
              }
              ASSERT_EQ(static_cast<fen_Uint8 *>(dst.p_dat)[y * dst.pitch + x], want)
                  << f << " ratio " << ratio << " left " << left << " top " << top << " at " << x << "," << y;
            }
          fen_destruct_Image(&dst);
        }
    // The worked cases: RGGB's first cell takes pixels (1, 0) and (0, 1);
    // greens 10 and 11 give 10, greens 1, 2, 2, 2 give 1.
    if (std::string(order) == "RGGB") {
      std::vector<fen_Uint8> mini(10, 0);
      mini[1] = 10, mini[5] = 11;  // (1, 0) and (0, 1) at a 5-byte pitch
      fen_Image s2, d2;
      fen_construct_Image(&s2, &env.env), fen_construct_Image(&d2, &env.env);
      const fen_ImageBorrow1 mb{mini.data(), 5};
      ASSERT_EQ(fen_Image_initWithPitch(&s2, 4, 2, &mb, Fmt(f.c_str())), FEN_OK);
      const fen_RectInt32 cell{0, 0, 2, 2};
      ASSERT_EQ(fen_Image_toYUint8Shrink(&d2, &s2, &cell, 2), FEN_OK);
      EXPECT_EQ(static_cast<fen_Uint8 *>(d2.p_dat)[0], 10);
      std::vector<fen_Uint8> m3(15, 0);
      m3[1] = 1, m3[5] = 2, m3[7] = 2, m3[11] = 2;  // the plus shape around the red centre (1, 1)
      const fen_ImageBorrow1 b3{m3.data(), 5};
      ASSERT_EQ(fen_Image_initWithPitch(&s2, 4, 3, &b3, Fmt(f.c_str())), FEN_OK);
      const fen_RectInt32 cell3{0, 0, 3, 3};
      ASSERT_EQ(fen_Image_toYUint8Shrink(&d2, &s2, &cell3, 3), FEN_OK);
      EXPECT_EQ(static_cast<fen_Uint8 *>(d2.p_dat)[0], 1);
      fen_destruct_Image(&d2), fen_destruct_Image(&s2);
    }
    // A rectangle one column past the image is refused.
    fen_Image dst;
    fen_construct_Image(&dst, &env.env);
    const fen_RectInt32 past{1, 0, w + 1, h};
    EXPECT_EQ(fen_Image_toYUint8Shrink(&dst, &src, &past, 2), FEN_ERROR_PARAM);
    fen_destruct_Image(&dst);
    fen_destruct_Image(&src);
  }
}

// The Bayer data in 16-bit containers and the M8L2 packing, on full-range
// noise: each rule's value is formed on the container values and shifted
// afterwards (the cell means of ratio 5 and more shift the sum before they
// divide), kept to the low 8 bits; M8L2 reads the high bytes and takes one
// sample at the green phase of the cell's row from ratio 5. Rectangles from
// an odd origin and up to the right edge and last row, output widths 1 to
// 40 and a few wide ones, also from an exactly sized block.
TEST(ShrinkLuma, BayerContainersAndPackedRowsMatchTheModel) {
  TestEnv env;
  std::mt19937 rng(77);
  const int kW = 264, kH = 18;
  const char *orders[] = {"RGGB", "GRBG", "GBRG", "BGGR"};
  const struct {
    const char *prefix;
    int shift;  // -1: M8L2 packed
  } kinds[] = {{"BAYER10_UNPACKED_", 2}, {"BAYER12_UNPACKED_", 4}, {"BAYER16_", 8}, {"BAYER10_M8L2PACKED_", -1}};
  for (const auto &k : kinds)
    for (const char *order : orders) {
      const std::string format = std::string(k.prefix) + order;
      SCOPED_TRACE(format);
      ConvImage src(kW, kH, format.c_str(), &env.env);
      src.randomise(rng);
      const int row_bytes = k.shift < 0 ? kW / 4 * 5 : 2 * kW;
      std::vector<fen_Uint8> exact_plane(size_t(row_bytes) * kH);
      for (int y = 0; y < kH; ++y) memcpy(&exact_plane[size_t(y) * row_bytes], src.row(0, y), size_t(row_bytes));
      fen_Image exact;
      fen_construct_Image(&exact, &env.env);
      const fen_ImageBorrow1 borrow{exact_plane.data(), row_bytes};
      ASSERT_EQ(fen_Image_initWithPitch(&exact, kW, kH, &borrow, Fmt(format.c_str())), FEN_OK);
      const int p = std::string(order) == "RGGB" || std::string(order) == "BGGR" ? 1 : 0;
      auto green = [p](int x, int y) { return ((x + y + p) & 1) == 0; };
      auto g = [&](int x, int y) {
        const fen_Uint8 *row = src.row(0, y);
        return k.shift < 0 ? int(row[x + x / 4]) : int(row[2 * x] | row[2 * x + 1] << 8);
      };
      const int shift = k.shift < 0 ? 0 : k.shift;
      for (int ratio : {1, 2, 3, 4, 5, 6, 7, 8, 12, 16}) {
        std::vector<fen_RectInt32> rects = {{0, 0, 70, 18}, {3, 1, 69, 17}, {5, 4, 19, 16}};
        std::vector<int> widths = {63, 64, 65};
        for (int cells = 1; cells <= 40; ++cells) widths.push_back(cells);
        for (int cells : widths)
          if (1 + cells * ratio <= kW) {
            rects.push_back({1, 1, 1 + cells * ratio, kH});
            rects.push_back({kW - cells * ratio, kH % ratio, kW, kH});
          }
        for (const fen_Image *img : {static_cast<const fen_Image *>(&src.img), static_cast<const fen_Image *>(&exact)})
          for (const fen_RectInt32 &r : rects) {
            if (r.right - r.left < ratio || r.bottom - r.top < ratio) continue;  // no whole cell
            fen_Image dst;
            fen_construct_Image(&dst, &env.env);
            ASSERT_EQ(fen_Image_toYUint8Shrink(&dst, img, &r, ratio), FEN_OK) << ratio;
            for (int y = 0; y < dst.height; ++y)
              for (int x = 0; x < dst.width; ++x) {
                const int x0 = r.left + ratio * x, y0 = r.top + ratio * y;
                int want;
                if (ratio == 1 && k.shift < 0) {
                  want = green(x0, y0) ? g(x0, y0) : g(x0 + 1 < kW ? x0 + 1 : x0 - 1, y0);
                } else if (ratio >= 5 && k.shift < 0) {
                  want = g(r.left + ((p + y0) & 1) + ratio * x, y0);
                } else {
                  want = bayerModel(g, p, r, x, x0, y0, ratio, shift, 5, kW);
                }
                ASSERT_EQ(static_cast<fen_Uint8 *>(dst.p_dat)[y * dst.pitch + x], want)
                    << "ratio " << ratio << " rect " << r.left << ".." << r.right << " top " << r.top << " at " << x
                    << "," << y << (img == &exact ? " (exact block)" : "");
              }
            fen_destruct_Image(&dst);
          }
      }
      fen_destruct_Image(&exact);
    }
}

TEST(ShrinkLuma, Refusals) {
  TestEnv env;
  ConvImage u8(10, 7, "UINT8", &env.env), rgb16(4, 4, "RGB161616", &env.env), bgr(4, 4, "BGR888", &env.env);
  fen_Image dst;
  fen_construct_Image(&dst, &env.env);
  const fen_RectInt32 r = {0, 0, 10, 7}, r2 = {0, 0, 2, 2}, outside = {0, 0, 11, 7};
  EXPECT_EQ(fen_Image_toYUint8Shrink(&dst, &u8.img, &r, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_toYUint8Shrink(&dst, &u8.img, &r, -2), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Image_toYUint8Shrink(&dst, &rgb16.img, &r2, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_Image_toYUint8Shrink(&dst, &bgr.img, &r2, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_Image_toYUint8Shrink(&dst, &u8.img, &outside, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageBayer8_toYUint8Shrink(&dst, &u8.img, &r, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageBayer16_toYUint8Shrink(nullptr, &u8.img, &r, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(dst.p_dat, nullptr);  // refusals leave the destination alone
  EXPECT_EQ(fen_Image_toYUint8Shrink(&dst, &u8.img, &r2, 3), FEN_ERROR_MALLOC);
  ASSERT_EQ(fen_Image_toYUint8Shrink(&dst, &u8.img, &r, 3), FEN_OK);
  EXPECT_EQ(dst.width, 3);
  EXPECT_EQ(dst.height, 2);
  // The 4:4:4 planar member takes one sample from ratio 3 on.
  ConvImage p444(3, 3, "YUV444_PLANAR", &env.env);
  fen_ImageYuv444Planar_clear(&p444.img, 8, 0, 0);
  p444.row(0, 2)[2] = 200;
  const fen_RectInt32 r3 = {0, 0, 3, 3};
  ASSERT_EQ(fen_ImageYuv444Planar_toYUint8Shrink(&dst, &p444.img, &r3, 3), FEN_OK);
  EXPECT_EQ(static_cast<fen_Uint8 *>(dst.p_dat)[0], 8);
  ASSERT_EQ(fen_ImageYuvPlanarSemiplanar_toYUint8Shrink(&dst, &p444.img, &r3, 3), FEN_OK);
  EXPECT_EQ(static_cast<fen_Uint8 *>(dst.p_dat)[0], (8 * 3 + 200) >> 2);
  fen_destruct_Image(&dst);
  EXPECT_TRUE(u8.guardsIntact());
}

}  // namespace
