// RGB-family packings, scalar casts and the Bayer demosaicers and mosaicers:
// the worked examples of every per-pixel rule, a brute-force model of the
// bilinear demosaicing, and the refusals.
#include <gtest/gtest.h>

#include <math.h>
#include <string.h>

#include <cmath>
#include <functional>
#include <string>

#include "convert_fixtures.h"

namespace {

using Conv = std::function<fen_Result(fen_Image *, const fen_Image *)>;

std::vector<int> le(uint64_t v, int bytes) {
  std::vector<int> out;
  for (int i = 0; i < bytes; ++i) out.push_back(int((v >> (8 * i)) & 0xFF));
  return out;
}
std::vector<int> flt(std::initializer_list<float> fs) {
  std::vector<int> out;
  for (float f : fs) {
    uint32_t u;
    memcpy(&u, &f, 4);
    for (int b : le(u, 4)) out.push_back(b);
  }
  return out;
}

struct PixelCase {
  const char *what;
  Conv conv;
  const char *dst, *src;
  std::vector<int> in, want;
};

TEST(ConvertRgb, PixelRules) {
  TestEnv env;
  const float kNan = nanf("");
  const PixelCase kCases[] = {
      {"565 white", fen_ImageRgb565_toRgb888, "RGB888", "RGB565", le(0xFFFF, 2), {248, 252, 248}},
      {"565 to BGRA", fen_ImageRgb565_toUint8888, "BGRA8888", "RGB565", le(0xF800, 2), {0, 0, 248, 255}},
      {"to 565 white", fen_ImageRgb888_toRgb565, "RGB565", "RGB888", {255, 255, 255}, le(0xFFFF, 2)},
      {"to 565 low bits", fen_ImageRgb888_toRgb565, "RGB565", "RGB888", {7, 3, 7}, le(0, 2)},
      {"4x8 to 565", fen_ImageUint8888_toRgb565, "RGB565", "ABGR8888", {9, 0, 0, 255}, le(0xF800, 2)},
      {"4x8 to 888", fen_ImageUint8888_toRgb888, "RGB888", "ARBG8888", {9, 1, 3, 2}, {1, 2, 3}},
      {"888 to 4x8", fen_ImageRgb888_toUint8888, "AGRB8888", "RGB888", {1, 2, 3}, {255, 2, 1, 3}},
      {"to 161616", fen_ImageRgb888_toRgb161616, "RGB161616", "RGB888", {1, 128, 255}, {0, 1, 0, 128, 0, 255}},
      {"from 161616", fen_ImageRgb161616_toRgb888, "RGB888", "RGB161616", {0xFF, 1, 0x34, 0x12, 0, 0}, {1, 0x12, 0}},
      {"to xbgr", fen_ImageRgb888_toRgb10bPackedXbgr, "RGB10B_PACKED_LE_XBGR", "RGB888", {255, 0, 0},
       le(0xFF000000u, 4)},
      {"from xbgr", fen_ImageRgb10bPackedXbgr_toRgb888, "RGB888", "RGB10B_PACKED_LE_XBGR", le(0xFF000000u, 4),
       {255, 0, 0}},
      {"from xbgr 513/1021/1022", fen_ImageRgb10bPackedXbgr_toRgb888, "RGB888", "RGB10B_PACKED_LE_XBGR",
       le((513u << 22) | (1021u << 12) | (1022u << 2), 4), {128, 255, 255}},
      {"from xbgr 1023/1019/1", fen_ImageRgb10bPackedXbgr_toRgb888, "RGB888", "RGB10B_PACKED_LE_XBGR",
       le((1023u << 22) | (1019u << 12) | (1u << 2) | 3u, 4), {255, 255, 0}},
      {"argb32f", fen_ImageRgba32f_toRgb888, "RGB888", "ARGB32F", flt({1.0f, 0.25f, 0.5f, 0.75f}), {64, 128, 191}},
      {"bgra32f clamps", fen_ImageRgba32f_toRgb888, "RGB888", "BGRA32F", flt({kNan, 2.0f, -1.0f, 0.0f}), {0, 255, 0}},
      {"float 0.5", [](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 255.0f, 0.0f); },
       "UINT8", "FLOAT", flt({0.5f}), {128}},
      {"float -1", [](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 255.0f, 0.0f); },
       "UINT8", "FLOAT", flt({-1.0f}), {0}},
      {"float NaN", [](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 255.0f, 0.0f); },
       "UINT8", "FLOAT", flt({kNan}), {0}},
      {"float 2", [](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 255.0f, 0.0f); },
       "UINT8", "FLOAT", flt({2.0f}), {255}},
      {"float 2.5", [](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 1.0f, 0.0f); },
       "UINT8", "FLOAT", flt({2.5f}), {2}},
      {"float 3.5", [](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 1.0f, 0.0f); },
       "UINT8", "FLOAT", flt({3.5f}), {4}},
      {"int32 min", [](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 24, 128); }, "UINT8",
       "INT32", le(0x80000000u, 4), {0}},
      {"int32 0", [](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 24, 128); }, "UINT8",
       "INT32", le(0, 4), {128}},
      {"int32 max", [](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 24, 128); }, "UINT8",
       "INT32", le(0x7FFFFFFFu, 4), {255}},
      {"int32 -1", [](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 24, 128); }, "UINT8",
       "INT32", le(0xFFFFFFFFu, 4), {127}},
      {"to int32 0", [](fen_Image *d, const fen_Image *s) { return fen_ImageUint8_toInt32(d, s, 24, -128); }, "INT32",
       "UINT8", {0}, le(0x80000000u, 4)},
      {"to int32 128", [](fen_Image *d, const fen_Image *s) { return fen_ImageUint8_toInt32(d, s, 24, -128); },
       "INT32", "UINT8", {128}, le(0, 4)},
      {"to int32 255", [](fen_Image *d, const fen_Image *s) { return fen_ImageUint8_toInt32(d, s, 24, -128); },
       "INT32", "UINT8", {255}, le(2130706432u, 4)},
      {"uint16", fen_ImageUint16_toUint8, "UINT8", "UINT16", le(0x12FF, 2), {0x12}},
      {"to uint16", fen_ImageUint8_toUint16, "UINT16", "UINT8", {0xAB}, le(0xAB00, 2)},
  };
  for (const PixelCase &c : kCases) {
    ConvImage src(1, 1, c.src, &env.env), dst(1, 1, c.dst, &env.env);
    for (size_t i = 0; i < c.in.size(); ++i) src.row(0, 0)[i] = fen_Uint8(c.in[i]);
    ASSERT_EQ(c.conv(&dst.img, &src.img), FEN_OK) << c.what;
    EXPECT_EQ(std::vector<int>(dst.row(0, 0), dst.row(0, 0) + c.want.size()), c.want) << c.what;
    EXPECT_TRUE(dst.guardsIntact()) << c.what;
  }
}

TEST(ConvertRgb, RectanglesAndRefusals) {
  TestEnv env;
  ConvImage rgb(6, 4, "RGB888", &env.env), rgba(6, 4, "RGBA8888", &env.env), u8(6, 4, "UINT8", &env.env);
  fen_ImageRgb888_clear(&rgb.img, 1, 2, 3);
  const fen_RectInt32 r = {2, 1, 5, 3};
  ASSERT_EQ(fen_ImageRgb888_toUint8888_withRect(&rgba.img, &rgb.img, &r), FEN_OK);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 6; ++x) {
      const bool in = x >= 2 && x < 5 && y >= 1 && y < 3;
      EXPECT_EQ(rgba.row(0, y)[4 * x + 3], in ? 255 : 0xA5) << x << "," << y;
    }
  const std::vector<fen_Uint8> before = u8.mem;
  EXPECT_EQ(fen_ImageRgb888_toUint8888(&u8.img, &rgb.img), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageRgb565_toUint8888(&u8.img, &rgb.img), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageRgb888_toRgb565(&u8.img, &rgb.img), FEN_ERROR_PARAM);
  const fen_RectInt32 outside = {2, 1, 7, 3};
  ConvImage c565(6, 4, "RGB565", &env.env);
  EXPECT_EQ(fen_ImageRgb888_toRgb565_withRect(&c565.img, &rgb.img, &outside), FEN_ERROR_PARAM);
  ConvImage small(5, 4, "UINT16", &env.env);
  EXPECT_EQ(fen_ImageUint8_toUint16(&small.img, &u8.img), FEN_ERROR_PARAM);
  EXPECT_EQ(u8.mem, before);
  EXPECT_TRUE(c565.guardsIntact());
}

// Vector blocks and per-pixel tails give the same bytes: every pixel of a
// row equals the conversion of that pixel alone (a one-pixel image never
// reaches a vector block).
TEST(ConvertRgb, RowsMatchSinglePixelsOverWidths) {
  TestEnv env;
  std::mt19937 rng(61);
  struct RowCase {
    Conv conv;
    const char *dst, *src;
  };
  const RowCase kCases[] = {
      {fen_ImageRgb888_toUint8888, "ABGR8888", "RGB888"},   {fen_ImageRgb888_toUint8888, "GRBA8888", "BGR888"},
      {fen_ImageUint8888_toRgb888, "RGB888", "GBRA8888"},   {fen_ImageRgb888_toRgb565, "RGB565", "RGB888"},
      {fen_ImageRgb565_toRgb888, "RGB888", "RGB565"},       {fen_ImageUint8888_toRgb565, "RGB565", "BRGA8888"},
      {fen_ImageRgb565_toUint8888, "ARGB8888", "RGB565"},   {fen_ImageRgb888_toRgb161616, "RGB161616", "RGB888"},
      {fen_ImageRgb161616_toRgb888, "RGB888", "RGB161616"}, {fen_ImageRgba32f_toRgb888, "RGB888", "ABGR32F"},
      {fen_ImageRgb888_toRgb10bPackedXbgr, "RGB10B_PACKED_LE_XBGR", "RGB888"},
      {fen_ImageRgb10bPackedXbgr_toRgb888, "RGB888", "RGB10B_PACKED_LE_XBGR"},
      {fen_ImageUint16_toUint8, "UINT8", "UINT16"},         {fen_ImageUint8_toUint16, "UINT16", "UINT8"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 24, 128); }, "UINT8", "INT32"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 0, INT32_MAX); }, "UINT8", "INT32"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 37, -3); }, "UINT8", "INT32"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageInt32_toUint8(d, s, 31, INT32_MIN); }, "UINT8", "INT32"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageUint8_toInt32(d, s, 24, -128); }, "INT32", "UINT8"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageUint8_toInt32(d, s, 0, INT32_MAX - 100); }, "INT32", "UINT8"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageUint8_toInt32(d, s, 31, 0); }, "INT32", "UINT8"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageUint8_toInt32(d, s, 29, -200); }, "INT32", "UINT8"},
      {fen_ImageRgba32f_toRgb888, "BGR888", "RGBA32F"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 1.0f, 0.0f); }, "UINT8", "FLOAT"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 255.0f, 0.0f); }, "UINT8", "FLOAT"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, -3.75f, 100.5f); }, "UINT8", "FLOAT"},
      {[](fen_Image *d, const fen_Image *s) { return fen_ImageFloat_toUint8(d, s, 1e-30f, 128.0f); }, "UINT8", "FLOAT"},
  };
  // Float sources carry the rules' edges among their noise.
  const std::vector<uint32_t> kFloatEdges = floatEdges();
  for (const RowCase &c : kCases)
    for (int w = 1; w <= 40; ++w) {
      ConvImage src(w, 2, c.src, &env.env), dst(w, 2, c.dst, &env.env);
      src.randomise(rng);
      if (strstr(c.src, "32F") != nullptr || strcmp(c.src, "FLOAT") == 0)
        for (int y = 0; y < 2; ++y)
          for (int64_t i = 0; i < extentOf(src.img, 0).row_bytes / 4; i += 2) {
            const uint32_t e = kFloatEdges[rng() % kFloatEdges.size()];
            memcpy(src.row(0, y) + 4 * i, &e, 4);
          }
      ASSERT_EQ(c.conv(&dst.img, &src.img), FEN_OK);
      ASSERT_TRUE(dst.guardsIntact()) << c.src << " -> " << c.dst << " width " << w;
      const int sb = fen_Image_getFormatLayout(src.img.format)->plane[0].bytes;
      const int db = fen_Image_getFormatLayout(dst.img.format)->plane[0].bytes;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x) {
          ConvImage one(1, 1, c.src, &env.env), out(1, 1, c.dst, &env.env);
          memcpy(one.row(0, 0), src.row(0, y) + sb * x, size_t(sb));
          ASSERT_EQ(c.conv(&out.img, &one.img), FEN_OK);
          ASSERT_EQ(memcmp(out.row(0, 0), dst.row(0, y) + db * x, size_t(db)), 0)
              << c.src << " -> " << c.dst << " width " << w << " pixel " << x;
        }
    }
}

// The float members against a model of their rules: the product and sum in
// float, the clamp (a NaN to 0), then the nearest byte, ties to even. Rows
// of noise over the full float range with the rules' edges among it, over
// widths that cross every vector edge.
uint8_t byteModel(float x) {
  if (std::isnan(x) || x <= 0.0f) return 0;
  if (x >= 255.0f) return 255;
  return uint8_t(nearbyintf(x));
}
TEST(ConvertRgb, FloatMembersMatchTheirRules) {
  TestEnv env;
  std::mt19937 rng(67);
  const std::vector<uint32_t> kFloatEdges = floatEdges();
  std::vector<int> widths;
  for (int w = 1; w <= 40; ++w) widths.push_back(w);
  for (int w : {63, 64, 65, 100, 257}) widths.push_back(w);
  auto noise = [&](ConvImage &im) {
    im.randomise(rng);
    for (int y = 0; y < im.img.height; ++y)
      for (int64_t i = 0; i < extentOf(im.img, 0).row_bytes / 4; ++i) {
        // Half the floats are edges; the rest random bits (every exponent).
        const uint32_t e = rng() % 2 ? kFloatEdges[rng() % kFloatEdges.size()] : uint32_t(rng());
        memcpy(im.row(0, y) + 4 * i, &e, 4);
      }
  };
  // At 255 and 128 some of the edges round otherwise when the product and
  // the sum are fused into one rounding.
  const struct {
    float scale, offset;
  } kScales[] = {{1.0f, 0.0f},     {255.0f, 0.0f},   {255.0f, 0.5f}, {255.0f, 128.0f},
                 {-3.75f, 100.5f}, {1e-30f, 128.0f}, {1e30f, -2.0f}};
  for (const auto &k : kScales)
    for (int w : widths) {
      ConvImage src(w, 2, "FLOAT", &env.env), dst(w, 2, "UINT8", &env.env);
      noise(src);
      ASSERT_EQ(fen_ImageFloat_toUint8(&dst.img, &src.img, k.scale, k.offset), FEN_OK);
      ASSERT_TRUE(dst.guardsIntact()) << w;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x) {
          float v;
          memcpy(&v, src.row(0, y) + 4 * x, 4);
          const float p = v * k.scale;
          ASSERT_EQ(dst.row(0, y)[x], byteModel(p + k.offset))
              << "scale " << k.scale << " offset " << k.offset << " width " << w << " pixel " << x << " of " << v;
        }
    }
  // Every channel order: channel c of the destination is the source's
  // channel named the same, clamped to [0, 1] before the product by 255.
  for (const char *order : {"RGBA32F", "BGRA32F", "ARGB32F", "ABGR32F"})
    for (int w : widths) {
      ConvImage src(w, 2, order, &env.env), dst(w, 2, "RGB888", &env.env);
      noise(src);
      ASSERT_EQ(fen_ImageRgba32f_toRgb888(&dst.img, &src.img), FEN_OK);
      ASSERT_TRUE(dst.guardsIntact()) << order << " width " << w;
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < w; ++x)
          for (int c = 0; c < 3; ++c) {
            const int at = int(strchr(order, "RGB"[c]) - order);
            float v;
            memcpy(&v, src.row(0, y) + 16 * x + 4 * at, 4);
            const float clamped = std::isnan(v) || v < 0.0f ? 0.0f : v > 1.0f ? 1.0f : v;
            ASSERT_EQ(dst.row(0, y)[3 * x + c], byteModel(clamped * 255.0f))
                << order << " width " << w << " pixel " << x << " channel " << c << " of " << v;
          }
    }
}

// ---- Bayer ----

const char *const kOrders[] = {"RGGB", "GRBG", "GBRG", "BGGR"};

// Colour letter of pixel (x, y) of an order.
char colourAt(const char *order, int x, int y) { return order[2 * (y & 1) + (x & 1)]; }

// Brute-force bilinear model: every colour that is not the pixel's own is
// the rounded mean of its nearest same-colour neighbours (reflected borders).
void demosaicModel(const std::vector<int> &s, int w, int h, const char *order, int x, int y, int out[3]) {
  auto at = [&](int xx, int yy) {
    xx = xx < 0 ? 1 : xx >= w ? w - 2 : xx;
    yy = yy < 0 ? 1 : yy >= h ? h - 2 : yy;
    return s[size_t(yy) * w + xx];
  };
  const char own = colourAt(order, x, y);
  const char *rgb = "RGB";
  for (int c = 0; c < 3; ++c) {
    if (rgb[c] == own) {
      out[c] = at(x, y);
      continue;
    }
    int sum = 0, n = 0;
    // Green and the colours of a green site come from the four edge
    // neighbours, the opposite colour of a red or blue site from the corners.
    const bool edges = own == 'G' || rgb[c] == 'G';
    for (int dy = -1; dy <= 1; ++dy)
      for (int dx = -1; dx <= 1; ++dx)
        if ((dx != 0 || dy != 0) && ((dx == 0 || dy == 0) == edges) && colourAt(order, x + dx, y + dy) == rgb[c])
          sum += at(x + dx, y + dy), ++n;
    out[c] = (sum + n / 2) / n;
  }
}

TEST(ConvertBayer, DemosaicMatchesTheBilinearModel) {
  TestEnv env;
  // The worked 2x2 example.
  ConvImage tiny(2, 2, "BAYER8_RGGB", &env.env), out(2, 2, "RGB888", &env.env);
  tiny.row(0, 0)[0] = 100, tiny.row(0, 0)[1] = 50, tiny.row(0, 1)[0] = 70, tiny.row(0, 1)[1] = 30;
  ASSERT_EQ(fen_ImageBayer8_toRgb888(&out.img, &tiny.img), FEN_OK);
  EXPECT_EQ((std::vector<int>(out.row(0, 0), out.row(0, 0) + 6)), (std::vector<int>{100, 60, 30, 100, 50, 30}));
  EXPECT_EQ((std::vector<int>(out.row(0, 1), out.row(0, 1) + 6)), (std::vector<int>{100, 70, 30, 100, 60, 30}));
  std::mt19937 rng(41);
  for (const char *order : kOrders) {
    const int w = 9, h = 7;
    ConvImage src(w, h, (std::string("BAYER8_") + order).c_str(), &env.env), dst(w, h, "RGB888", &env.env);
    src.randomise(rng);
    std::vector<int> s;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) s.push_back(src.row(0, y)[x]);
    ASSERT_EQ(fen_ImageBayer8_toRgb888(&dst.img, &src.img), FEN_OK);
    EXPECT_TRUE(dst.guardsIntact());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        int m[3];
        demosaicModel(s, w, h, order, x, y, m);
        EXPECT_EQ((std::vector<int>(dst.row(0, y) + 3 * x, dst.row(0, y) + 3 * x + 3)), (std::vector<int>{m[0], m[1], m[2]}))
            << order << " at " << x << "," << y;
      }
  }
}

struct Bayer16Case {
  const char *what;
  const char *format;
  int sample;
  int black, gain;
  int matrix_r_from_g;  // Q15 coefficient of the first matrix row on green
  int want_r;
};

TEST(ConvertBayer, Bayer16WithCorrection) {
  TestEnv env;
  const Bayer16Case kCases[] = {
      {"10-bit full", "BAYER10_UNPACKED_GRBG", 1023, 0, 32768, 0, 255},
      {"16-bit full", "BAYER16_BGGR", 65535, 0, 32768, 0, 255},
      {"12-bit", "BAYER12_UNPACKED_RGGB", 2048, 0, 32768, 0, 128},
      {"black 64, top", "BAYER10_UNPACKED_RGGB", 1023, 64, 32768, 0, 239},
      {"black 64, at black", "BAYER10_UNPACKED_RGGB", 64, 64, 32768, 0, 0},
      {"negative sum", "BAYER10_UNPACKED_RGGB", 1023, 0, 32768, -65536, 0},
      {"stray high bits", "BAYER10_UNPACKED_GBRG", 0xFFFF, 0, 32768, 0, 255},
      // Sums far beyond 64 bits still clamp.
      {"extreme gain and matrix", "BAYER16_BGGR", 65535, -65535, INT32_MAX, INT32_MAX, 255},
  };
  for (const Bayer16Case &c : kCases) {
    ConvImage src(4, 4, c.format, &env.env);
    fen_Image dst;
    fen_construct_Image(&dst, &env.env);
    fen_ImageBayerUnpacked_clear(&src.img, c.sample);
    fen_ImageBayer16ConvParam p;
    ASSERT_EQ(fen_ImageBayer16ConvParam_init(&p), FEN_OK);
    for (int k = 0; k < 3; ++k) p.black_level[k] = c.black * 32768, p.gain[k] = c.gain;
    p.color_matrix[1] = c.matrix_r_from_g;
    ASSERT_EQ(fen_ImageBayer16_toRgb888WithParam(&dst, &src.img, &p), FEN_OK) << c.what;
    ASSERT_EQ(dst.format, Fmt("RGB888"));
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x)
        EXPECT_EQ(static_cast<fen_Uint8 *>(dst.p_dat)[y * dst.pitch + 3 * x], c.want_r) << c.what;
    fen_destruct_Image(&dst);
  }
}

TEST(ConvertBayer, MosaicAndRefusals) {
  TestEnv env;
  std::mt19937 rng(42);
  struct MosaicCase {
    std::function<fen_Result(fen_Image *, const fen_Image *)> conv;
    const char *family, *src;
    int bytes, scale;
    bool by_source_order;
  };
  const MosaicCase kCases[] = {
      {fen_ImageRgb888_toBayer8, "BAYER8_", "BGR888", 1, 1, true},
      {fen_ImageRgb888_toBayer16, "BAYER16_", "RGB888", 2, 1, true},
      {fen_Image_conv_Rgb888ToBayer16, "BAYER16_", "BGR888", 2, 256, false},
      {fen_ImageYuv444Interleaved_toBayer8, "BAYER8_", "YUV444_VYU", 1, 1, false},
  };
  for (const MosaicCase &c : kCases)
    for (const char *order : kOrders) {
      ConvImage src(5, 3, c.src, &env.env);
      src.randomise(rng);
      fen_Image dst;
      fen_construct_Image(&dst, &env.env);
      ASSERT_EQ(fen_Image_init(&dst, 1, 1, nullptr, Fmt((std::string(c.family) + order).c_str())), FEN_OK);
      ASSERT_EQ(c.conv(&dst, &src.img), FEN_OK);
      ASSERT_EQ(dst.width, 4);
      ASSERT_EQ(dst.height, 2);
      const bool bgr = c.by_source_order && std::string(c.src) == "BGR888";
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 4; ++x) {
          const char col = colourAt(order, x, y);
          const int byte = col == 'G' ? 1 : (col == 'R') != bgr ? 0 : 2;
          const int want = src.row(0, y)[3 * x + byte] * c.scale;
          const fen_Uint8 *row = static_cast<fen_Uint8 *>(dst.p_dat) + y * dst.pitch;
          EXPECT_EQ(c.bytes == 1 ? row[x] : row[2 * x] | row[2 * x + 1] << 8, want) << order << " " << x << "," << y;
        }
      fen_destruct_Image(&dst);
    }
  ConvImage rgb(4, 4, "RGB888", &env.env), b16(4, 4, "BAYER16_RGGB", &env.env), b8(4, 4, "BAYER8_RGGB", &env.env),
      m8l2(4, 4, "BAYER10_M8L2PACKED_RGGB", &env.env), one(1, 4, "BAYER8_RGGB", &env.env);
  const std::vector<fen_Uint8> before = b16.mem;
  EXPECT_EQ(fen_ImageRgb888_toBayer8(&b16.img, &rgb.img), FEN_ERROR_PARAM);
  EXPECT_EQ(b16.mem, before);
  EXPECT_EQ(fen_ImageBayer16_toRgb888(&rgb.img, &b8.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageBayer16_toRgb888(&rgb.img, &m8l2.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageBayer8_toRgb888(&rgb.img, &one.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageBayer8_toRgb888(&b16.img, &b8.img), FEN_ERROR_PARAM);  // same size, not RGB888
  EXPECT_TRUE(rgb.guardsIntact());
  // A one-pixel-wide source makes an empty mosaic.
  ConvImage thin(1, 3, "RGB888", &env.env);
  fen_Image empty;
  fen_construct_Image(&empty, &env.env);
  ASSERT_EQ(fen_Image_init(&empty, 1, 1, nullptr, Fmt("BAYER8_RGGB")), FEN_OK);
  EXPECT_EQ(fen_ImageRgb888_toBayer8(&empty, &thin.img), FEN_OK);
  EXPECT_EQ(empty.width, 0);
  fen_destruct_Image(&empty);
}

}  // namespace
