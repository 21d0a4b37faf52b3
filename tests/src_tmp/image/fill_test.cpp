// Image fill: every member over a sweep of widths around the vector block
// sizes, on images with padded pitches and guard bytes, and on views.
#include <gtest/gtest.h>

#include <string.h>

#include <functional>
#include <vector>

#include "image/fen_image.h"
#include "image_fixtures.h"

namespace {

fen_Int32 F(const char *name) { return fen_Image_getImageFormat(name); }

// What one plane receives: the bytes of one group (-1: left as it was), the
// pixels one group covers and the image rows per plane row.
struct PlaneFill {
  std::vector<int> group;
  int pixels = 1;
  int row_div = 1;
};

struct FillCase {
  const char *format;
  std::function<fen_Result(fen_Image *)> clear;
  std::vector<PlaneFill> planes;
};

std::vector<int> le16(int v) { return {v & 0xFF, (v >> 8) & 0xFF}; }
std::vector<int> le32(uint32_t v) {
  return {int(v & 0xFF), int((v >> 8) & 0xFF), int((v >> 16) & 0xFF), int(v >> 24)};
}
std::vector<int> f32(float f) {
  uint32_t u;
  memcpy(&u, &f, 4);
  return le32(u);
}
std::vector<int> cat(std::initializer_list<std::vector<int>> parts) {
  std::vector<int> v;
  for (const auto &p : parts) v.insert(v.end(), p.begin(), p.end());
  return v;
}

// Twelve ten-bit slots filled with s0..s3 repeated, three slots to a word.
std::vector<int> packed10(const int s[4]) {
  std::vector<int> v;
  for (int w = 0; w < 4; ++w) {
    uint32_t word = 0;
    for (int k = 0; k < 3; ++k) word |= uint32_t(s[(3 * w + k) % 4]) << (10 * k);
    auto b = le32(word);
    v.insert(v.end(), b.begin(), b.end());
  }
  return v;
}

const int kPacked[4] = {0x101, 0x202, 0x303, 0x3FF};

const std::vector<FillCase> kCases = {
    {"UINT8", [](fen_Image *i) { return fen_ImageUint8_clear(i, 0x1AB); }, {{{0xAB}}}},
    {"BAYER8_GRBG", [](fen_Image *i) { return fen_ImageUint8_clear(i, 7); }, {{{7}}}},
    {"UINT16", [](fen_Image *i) { return fen_ImageUint16_clear(i, 0x12345); }, {{le16(0x2345)}}},
    {"INT16", [](fen_Image *i) { return fen_ImageInt16_clear(i, -2); }, {{{0xFE, 0xFF}}}},
    {"BAYER12_UNPACKED_GRBG", [](fen_Image *i) { return fen_ImageBayerUnpacked_clear(i, 0xABC); }, {{le16(0xABC)}}},
    {"RGB565", [](fen_Image *i) { return fen_ImageRgb565_clear(i, 0xF81F); }, {{le16(0xF81F)}}},
    {"INT32", [](fen_Image *i) { return fen_ImageInt32_clear(i, 0x12345678); }, {{le32(0x12345678)}}},
    {"FLOAT", [](fen_Image *i) { return fen_ImageFloat_clear(i, 1.5f); }, {{f32(1.5f)}}},
    {"UINT88", [](fen_Image *i) { return fen_ImageUint88_clear(i, 1, 0x102); }, {{{1, 2}}}},
    {"UINT1616", [](fen_Image *i) { return fen_ImageUint1616_clear(i, 0x1234, 0x15678); },
     {{cat({le16(0x1234), le16(0x5678)})}}},
    {"RGB888", [](fen_Image *i) { return fen_ImageRgb888_clear(i, 1, 2, 3); }, {{{1, 2, 3}}}},
    {"BGR888", [](fen_Image *i) { return fen_ImageRgb888_clear(i, 1, 2, 3); }, {{{3, 2, 1}}}},
    {"HSV", [](fen_Image *i) { return fen_ImageRgb888_clear(i, 1, 2, 3); }, {{{3, -1, -1}}}},
    {"RGB161616", [](fen_Image *i) { return fen_ImageRgb161616_clear(i, 1, 0x203, 0x40506); },
     {{cat({le16(1), le16(0x203), le16(0x0506)})}}},
    {"RGB10B_PACKED_LE_XBGR", [](fen_Image *i) { return fen_ImageRgb10bPackedXbgr_clear(i, 0x3FF, 0, 0); },
     {{le32(0x00000FFC)}}},
    {"RGB10B_PACKED_LE_XBGR", [](fen_Image *i) { return fen_ImageRgb10bPackedXbgr_clear(i, 1, 2, 0x403); },
     {{le32((1u << 2) | (2u << 12) | (3u << 22))}}},
    {"RGBA8888", [](fen_Image *i) { return fen_ImageUint8888_clear(i, 1, 2, 3, 4); }, {{{3, 2, 1, 4}}}},
    {"ABGR8888", [](fen_Image *i) { return fen_ImageUint8888_clear(i, 1, 2, 3, 4); }, {{{4, 1, 2, 3}}}},
    {"INT32", [](fen_Image *i) { return fen_ImageUint8888_clear(i, 1, 2, 3, 4); }, {{{1, 2, 3, 4}}}},
    {"ARGB32F", [](fen_Image *i) { return fen_ImageRgba32f_clear(i, 1, 2, 3, 4); },
     {{cat({f32(4), f32(1), f32(2), f32(3)})}}},
    {"BGRA32F", [](fen_Image *i) { return fen_ImageRgba32f_clear(i, 1, 2, 3, 4); },
     {{cat({f32(3), f32(2), f32(1), f32(4)})}}},
    {"YUV444_VUY", [](fen_Image *i) { return fen_ImageYuv444Interleaved_clear_sub(i, 1, 2, 3); }, {{{1, 2, 3}}}},
    {"YUV422_UYVY", [](fen_Image *i) { return fen_ImageYuv422Interleaved_clear_sub(i, 1, 2, 3, 4); },
     {{{1, 2, 3, 4}, 2}}},
    {"YUV10B_PACKED_LE_422_YVYU",
     [](fen_Image *i) { return fen_ImageYuv10bPacked422Interleaved_clear_sub(i, 0x101, 0x202, 0x303, 0x3FF); },
     {{packed10(kPacked), 6}}},
    {"YUV444_PLANAR", [](fen_Image *i) { return fen_ImageYuv444Planar_clear(i, 1, 2, 3); }, {{{1}}, {{2}}, {{3}}}},
    {"YUV422_PLANAR", [](fen_Image *i) { return fen_ImageYuv422Planar_clear(i, 1, 2, 3); },
     {{{1}}, {{2}, 2}, {{3}, 2}}},
    {"YUV420_PLANAR", [](fen_Image *i) { return fen_ImageYuv420Planar_clear(i, 1, 2, 3); },
     {{{1}}, {{2}, 2, 2}, {{3}, 2, 2}}},
    {"YVU422_SEMIPLANAR", [](fen_Image *i) { return fen_ImageYuv422Semiplanar_clear(i, 16, 130, 128); },
     {{{16}}, {{130, 128}, 2}}},
    {"YUV420_SEMIPLANAR", [](fen_Image *i) { return fen_ImageYuv420Semiplanar_clear(i, 16, 128, 130); },
     {{{16}}, {{128, 130}, 2, 2}}},
    {"YVU10B420_SEMIPLANAR", [](fen_Image *i) { return fen_ImageYuv10b420Semiplanar_clear(i, 0x3FF, 0x200, 1); },
     {{le16(0x3FF)}, {cat({le16(0x200), le16(1)}), 2, 2}}},
    {"YUV10B422_PLANAR", [](fen_Image *i) { return fen_ImageYuv10b422Planar_clear(i, 0x101, 0x102, 0x103); },
     {{le16(0x101)}, {le16(0x102), 2}, {le16(0x103), 2}}},
    {"YUV16B422_PLANAR", [](fen_Image *i) { return fen_ImageYuv16b422Planar_clear(i, 0xFFFF, 1, 2); },
     {{le16(0xFFFF)}, {le16(1), 2}, {le16(2), 2}}},
    {"YUV16B444_PLANAR", [](fen_Image *i) { return fen_ImageYuv16b444Planar_clear(i, 0x8000, 1, 2); },
     {{le16(0x8000)}, {le16(1)}, {le16(2)}}},
    {"YUV32F422_PLANAR", [](fen_Image *i) { return fen_ImageYuv32f422Planar_clear(i, 0.5f, -1.0f, 2.0f); },
     {{f32(0.5f)}, {f32(-1.0f), 2}, {f32(2.0f), 2}}},
};

// The buffer after filling `img`, whose planes lie inside `mem`.
std::vector<fen_Uint8> expected(const std::vector<fen_Uint8> &mem, const fen_Image &img, const FillCase &c) {
  std::vector<fen_Uint8> out = mem;
  void *const dat[3] = {img.p_dat, img.p_dat_u, img.p_dat_v};
  const int pitch[3] = {img.pitch, img.pitch_u, img.pitch_v};
  for (size_t p = 0; p < c.planes.size(); ++p) {
    const PlaneFill &f = c.planes[p];
    if (img.width <= 0 || img.height <= 0) break;
    const size_t base = static_cast<const fen_Uint8 *>(dat[p]) - mem.data();
    const int rows = (img.height + f.row_div - 1) / f.row_div;
    const int groups = (img.width + f.pixels - 1) / f.pixels;
    for (int r = 0; r < rows; ++r)
      for (int g = 0; g < groups; ++g)
        for (size_t i = 0; i < f.group.size(); ++i)
          if (f.group[i] >= 0) out[base + size_t(r) * pitch[p] + g * f.group.size() + i] = fen_Uint8(f.group[i]);
  }
  return out;
}

// Past four 16-byte vectors of one-byte groups and three 48-byte blocks of
// three-byte groups.
constexpr int kMaxWidth = 70;

TEST(ImageFill, EveryMemberAtEveryWidthAroundTheVectorBlocks) {
  for (const FillCase &c : kCases) {
    ASSERT_NE(F(c.format), 0) << c.format;
    for (int h : {1, 3, 4}) {
      for (int w = 0; w <= kMaxWidth; ++w) {
        GuardedImage g(w, h, c.format, 5);
        const std::vector<fen_Uint8> want = expected(g.mem, g.img, c);
        ASSERT_EQ(c.clear(&g.img), FEN_OK) << c.format;
        ASSERT_EQ(g.mem, want) << c.format << " " << w << "x" << h;
      }
    }
  }
}

TEST(ImageFill, ViewsFillOnlyTheirRectangle) {
  struct ViewCase {
    int index;  // into kCases
    int left, top, w, h;
  };
  std::vector<ViewCase> views;
  for (size_t i = 0; i < kCases.size(); ++i) {
    const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(F(kCases[i].format));
    const int xstep = l->align.pixels, ystep = 1 << l->align.row_shift;
    if (fen_Image_isYuv10bPacked422Interleaved(F(kCases[i].format)) || F(kCases[i].format) == F("YUV16B444_PLANAR") ||
        F(kCases[i].format) == F("RGB10B_PACKED_LE_XBGR"))
      continue;  // no view rule
    views.push_back({int(i), 3 * xstep, ystep, 19, 5});
    views.push_back({int(i), 2 * xstep + 1, 1, 17, 4});  // odd edge inside a group
  }
  for (const ViewCase &v : views) {
    const FillCase &c = kCases[v.index];
    GuardedImage parent(40, 10, c.format, 3);
    for (size_t i = 0; i < parent.mem.size(); ++i) parent.mem[i] = fen_Uint8(i * 13 + 1);
    fen_Image view;
    fen_construct_Image(&view, nullptr);
    ASSERT_EQ(fen_Image_initSubImage(&view, &parent.img, v.left, v.top, v.w, v.h), FEN_OK) << c.format;
    const std::vector<fen_Uint8> want = expected(parent.mem, view, c);
    ASSERT_EQ(c.clear(&view), FEN_OK);
    EXPECT_EQ(parent.mem, want) << c.format << " view at " << v.left << "," << v.top;
  }
}

TEST(ImageFill, RefusesImagesItWouldOverrun) {
  GuardedImage gray(8, 4, "UINT8", 0);
  const std::vector<fen_Uint8> before = gray.mem;
  EXPECT_EQ(fen_ImageInt32_clear(&gray.img, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageYuv420Semiplanar_clear(&gray.img, 1, 2, 3), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageUint8888_clear(&gray.img, 1, 2, 3, 4), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageRgb888_clear(&gray.img, 1, 2, 3), FEN_ERROR_UNSUPPORTED);
  fen_Image narrow = gray.img;
  narrow.pitch = 7;
  EXPECT_EQ(fen_ImageUint8_clear(&narrow, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(gray.mem, before);
  EXPECT_EQ(fen_ImageUint8_clear(nullptr, 1), FEN_ERROR_PARAM);
  GuardedImage sp(8, 4, "YUV420_SEMIPLANAR", 0);
  fen_Image no_chroma = sp.img;
  no_chroma.p_dat_u = nullptr;
  EXPECT_EQ(fen_ImageYuv420Semiplanar_clear(&no_chroma, 1, 2, 3), FEN_ERROR_PARAM);
  // Nothing to write is not a fault, whatever the layout.
  fen_Image empty;
  fen_construct_Image(&empty, nullptr);
  EXPECT_EQ(fen_ImageInt32_clear(&empty, 1), FEN_OK);
}

}  // namespace
