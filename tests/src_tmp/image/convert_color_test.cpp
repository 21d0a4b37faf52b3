// RGB <-> 8-bit YUV: the worked BT.601 full-range examples, an exact integer
// model of each member over width sweeps around the vector block (so vector
// and per-pixel paths must agree), a double-precision reference within one
// level, and OpenCV's full-range YCrCb conversions where OpenCV is present.
#include <gtest/gtest.h>

#include <math.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "convert_fixtures.h"

#ifdef FEN_TEST_WITH_OPENCV
#include <opencv2/imgproc.hpp>
#endif

namespace {

// ---- The test's own view of the 8-bit YUV and RGB layouts, from the names ----

bool has(const std::string &s, const char *part) { return s.find(part) != std::string::npos; }

// Address of component c ('Y', 'U', 'V') of pixel (x, y).
fen_Uint8 *yuvAt(const fen_Image &img, char c, int x, int y) {
  const std::string f = fen_Image_getImageFormatStr(img.format);
  const bool s420 = has(f, "420"), s422 = has(f, "422");
  const int cx = s420 || s422 ? x / 2 : x, cy = s420 ? y / 2 : y;
  if (has(f, "PLANAR") && !has(f, "SEMI")) {
    if (c == 'Y') return planeBytes(img, 0) + int64_t{y} * img.pitch + x;
    return planeBytes(img, c == 'U' ? 1 : 2) + int64_t{cy} * planePitch(img, c == 'U' ? 1 : 2) + cx;
  }
  if (has(f, "SEMIPLANAR")) {
    if (c == 'Y') return planeBytes(img, 0) + int64_t{y} * img.pitch + x;
    const bool u_first = f[1] == 'U';
    return planeBytes(img, 1) + int64_t{cy} * img.pitch_u + 2 * cx + ((c == 'U') == u_first ? 0 : 1);
  }
  const std::string order = f.substr(f.find('_') + 1);
  if (s422) {
    int n = c == 'Y' ? (x & 1) : 0;
    size_t pos = 0;
    for (size_t i = 0; i < order.size(); ++i)
      if (order[i] == c && n-- == 0) { pos = i; break; }
    return planeBytes(img, 0) + int64_t{y} * img.pitch + 4 * cx + pos;
  }
  return planeBytes(img, 0) + int64_t{y} * img.pitch + 3 * x + order.find(c);
}

// Byte positions of R, G, B (and A) of RGB888, BGR888 and the 4x8-bit orders.
struct RgbPos {
  int bpp, r, g, b, a;
};
RgbPos rgbPos(const fen_Image &img) {
  const std::string f = fen_Image_getImageFormatStr(img.format);
  const std::string order = f.substr(0, f.size() == 6 ? 3 : 4);
  return {int(order.size()), int(order.find('R')), int(order.find('G')), int(order.find('B')),
          int(order.find('A'))};
}
void rgbAt(const fen_Image &img, int x, int y, int c[3]) {
  const fen_Uint8 *p = planeBytes(img, 0) + int64_t{y} * img.pitch;
  if (img.format == Fmt("RGB565")) {
    const int w = p[2 * x] | p[2 * x + 1] << 8;
    c[0] = (w >> 11) << 3, c[1] = ((w >> 5) & 63) << 2, c[2] = (w & 31) << 3;
    return;
  }
  const RgbPos q = rgbPos(img);
  c[0] = p[q.bpp * x + q.r], c[1] = p[q.bpp * x + q.g], c[2] = p[q.bpp * x + q.b];
}

int clampi(int v) { return v < 0 ? 0 : v > 255 ? 255 : v; }
int floorShift(int64_t v, int s) { return int(v >= 0 ? v >> s : -((-v + (int64_t{1} << s) - 1) >> s)); }

// ---- Worked examples ----

using Conv = fen_Result (*)(fen_Image *, const fen_Image *);

struct ForwardCase {
  const char *what;
  Conv conv;
  const char *dst, *src;
  int r, g, b, y, u, v;
};

TEST(ConvertColor, ForwardExamples) {
  TestEnv env;
  const ForwardCase kCases[] = {
      {"15-bit", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", 255, 255, 255, 255, 128, 128},
      {"15-bit", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", 0, 0, 0, 0, 128, 128},
      {"15-bit", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", 128, 128, 128, 128, 128, 128},
      {"15-bit", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", 255, 0, 0, 76, 84, 255},
      {"15-bit", fen_ImageRgb888_toYuv422Planar, "YUV422_PLANAR", "RGB888", 255, 0, 0, 76, 84, 255},
      {"15-bit", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", 0, 255, 0, 149, 43, 21},
      {"15-bit", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", 0, 0, 255, 29, 255, 107},
      {"15-bit", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", 200, 100, 50, 124, 86, 182},
      {"8-bit", fen_ImageRgb888_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "RGB888", 255, 255, 255, 255, 128, 128},
      {"8-bit", fen_ImageRgb888_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "RGB888", 0, 0, 0, 0, 128, 128},
      {"8-bit", fen_ImageRgb888_toYuv420Planar, "YUV420_PLANAR", "RGB888", 128, 128, 128, 128, 128, 128},
      {"8-bit", fen_ImageRgb888_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "RGB888", 255, 0, 0, 77, 85, 255},
      {"8-bit", fen_ImageRgb888_toYvu420Semiplanar, "YVU420_SEMIPLANAR", "RGB888", 0, 255, 0, 149, 43, 21},
      {"8-bit", fen_ImageRgb888_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "RGB888", 0, 0, 255, 29, 255, 107},
      {"8-bit", fen_ImageRgb888_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "RGB888", 200, 100, 50, 124, 86, 182},
  };
  for (const ForwardCase &c : kCases) {
    // Uniform 2x2 images, so every chroma rule sees the one colour.
    ConvImage src(2, 2, c.src, &env.env), dst(2, 2, c.dst, &env.env);
    ASSERT_EQ(fen_ImageRgb888_clear(&src.img, c.r, c.g, c.b), FEN_OK);
    ASSERT_EQ(c.conv(&dst.img, &src.img), FEN_OK);
    EXPECT_EQ(*yuvAt(dst.img, 'Y', 1, 1), c.y) << c.what << " " << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(*yuvAt(dst.img, 'U', 1, 1), c.u) << c.what << " " << c.r << "," << c.g << "," << c.b;
    EXPECT_EQ(*yuvAt(dst.img, 'V', 1, 1), c.v) << c.what << " " << c.r << "," << c.g << "," << c.b;
  }
  // RGB565 white widens to (248, 252, 248).
  ConvImage w565(2, 1, "RGB565", &env.env), yuyv(2, 1, "YUV422_YUYV", &env.env);
  fen_ImageRgb565_clear(&w565.img, 0xFFFF);
  ASSERT_EQ(fen_ImageRgb565_toYuv422Interleaved(&yuyv.img, &w565.img, nullptr), FEN_OK);
  EXPECT_EQ(std::vector<int>(yuyv.row(0, 0), yuyv.row(0, 0) + 4), (std::vector<int>{250, 126, 250, 126}));
  // One red pixel among three black ones: the red average is 64.
  ConvImage one(2, 2, "RGB888", &env.env), nv12(2, 2, "YUV420_SEMIPLANAR", &env.env);
  fen_ImageRgb888_clear(&one.img, 0, 0, 0);
  one.row(0, 0)[0] = 255;
  ASSERT_EQ(fen_ImageRgb888_toYuv420Semiplanar(&nv12.img, &one.img), FEN_OK);
  EXPECT_EQ(nv12.row(0, 0)[0], 77);
  EXPECT_EQ(nv12.row(0, 0)[1] | nv12.row(0, 1)[0] | nv12.row(0, 1)[1], 0);
  EXPECT_EQ(nv12.row(1, 0)[0], 117);
  EXPECT_EQ(nv12.row(1, 0)[1], 160);
}

struct InverseCase {
  bool seven_bit;
  int y, u, v, r, g, b;
};

TEST(ConvertColor, InverseExamples) {
  TestEnv env;
  const InverseCase kCases[] = {
      {true, 128, 128, 128, 128, 128, 128}, {false, 128, 128, 128, 128, 128, 128},
      {true, 0, 128, 128, 0, 0, 0},         {false, 255, 128, 128, 255, 255, 255},
      {true, 100, 50, 200, 201, 76, 0},     {false, 100, 50, 200, 200, 76, 0},
      {true, 128, 0, 128, 128, 172, 0},     {false, 128, 0, 128, 128, 173, 0},
      {true, 0, 0, 0, 0, 135, 0},           {false, 0, 0, 0, 0, 136, 0},
      {true, 255, 255, 255, 255, 121, 255}, {false, 255, 255, 255, 255, 121, 255},
  };
  for (const InverseCase &c : kCases) {
    ConvImage src(2, 2, c.seven_bit ? "YVU420_SEMIPLANAR" : "YUV444_PLANAR", &env.env);
    ConvImage dst(2, 2, "RGB888", &env.env);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        *yuvAt(src.img, 'Y', x, y) = fen_Uint8(c.y), *yuvAt(src.img, 'U', x, y) = fen_Uint8(c.u),
        *yuvAt(src.img, 'V', x, y) = fen_Uint8(c.v);
    ASSERT_EQ(c.seven_bit ? fen_ImageYvu420Semiplanar_toRgb888(&dst.img, &src.img)
                          : fen_ImageYuv444Planar_toRgb888(&dst.img, &src.img),
              FEN_OK);
    const fen_Uint8 *p = dst.row(0, 1) + 3;
    EXPECT_EQ((std::vector<int>{p[0], p[1], p[2]}), (std::vector<int>{c.r, c.g, c.b}))
        << (c.seven_bit ? "7-bit " : "15-bit ") << c.y << "," << c.u << "," << c.v;
  }
  // The V-first 4:2:0 member writes B, G, R into a BGR888 destination; the
  // U-first one writes R, G, B whatever the destination says.
  ConvImage nv21(2, 2, "YVU420_SEMIPLANAR", &env.env), nv12(2, 2, "YUV420_SEMIPLANAR", &env.env);
  ConvImage bgr(2, 2, "BGR888", &env.env), bgr2(2, 2, "BGR888", &env.env);
  fen_ImageYuv420Semiplanar_clear(&nv21.img, 100, 200, 50);  // V 200, U 50
  fen_ImageYuv420Semiplanar_clear(&nv12.img, 100, 50, 200);  // U 50, V 200
  ASSERT_EQ(fen_ImageYvu420Semiplanar_toRgb888(&bgr.img, &nv21.img), FEN_OK);
  ASSERT_EQ(fen_ImageYuv420Semiplanar_toRgb888(&bgr2.img, &nv12.img), FEN_OK);
  EXPECT_EQ((std::vector<int>{bgr.row(0, 0)[0], bgr.row(0, 0)[1], bgr.row(0, 0)[2]}), (std::vector<int>{0, 76, 201}));
  EXPECT_EQ((std::vector<int>{bgr2.row(0, 0)[0], bgr2.row(0, 0)[1], bgr2.row(0, 0)[2]}),
            (std::vector<int>{201, 76, 0}));
}

// ---- Exact integer model of every member ----

enum class Rule { Pair15, EvenRows15, Pixel15, Avg420 };

// The test's model of one YUV sample set of the members, from the colour
// rules: the chroma of a block from its pixels' channel values.
void model(Rule rule, const std::vector<std::array<int, 3>> &px, int y_out[], int *u, int *v, int n_luma) {
  for (int i = 0; i < n_luma; ++i) {
    const auto &c = px[i];
    y_out[i] = rule == Rule::Avg420 ? (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8
                                    : (9798 * c[0] + 19235 * c[1] + 3735 * c[2]) >> 15;
  }
  int s[3] = {0, 0, 0};
  for (const auto &c : px)
    for (int k = 0; k < 3; ++k) s[k] += c[k];
  const int n = int(px.size());
  if (rule == Rule::Avg420) {
    int a[3];
    for (int k = 0; k < 3; ++k) a[k] = (s[k] + n / 2) / n;
    *u = std::min(255, (32768 + 128 * a[2] - 43 * a[0] - 85 * a[1] + 128) >> 8);
    *v = std::min(255, (32768 + 128 * a[0] - 107 * a[1] - 21 * a[2] + 128) >> 8);
  } else {
    // A single pixel counts twice: its pair is itself.
    if (n == 1)
      for (int k = 0; k < 3; ++k) s[k] *= 2;
    *u = std::clamp(floorShift(16384 * s[2] - 5538 * s[0] - 10846 * s[1], 16), -128, 127) + 128;
    *v = std::clamp(floorShift(16384 * s[0] - 13730 * s[1] - 2654 * s[2], 16), -128, 127) + 128;
  }
}

struct MemberCase {
  const char *name;
  Conv conv;
  const char *dst, *src;
  Rule rule;
};

const MemberCase kForward[] = {
    {"Rgb888_toYuv420Semiplanar", fen_ImageRgb888_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "RGB888", Rule::Avg420},
    {"Rgb888_toYvu420Semiplanar", fen_ImageRgb888_toYvu420Semiplanar, "YVU420_SEMIPLANAR", "BGR888", Rule::Avg420},
    {"Rgb888_toYuv420Planar", fen_ImageRgb888_toYuv420Planar, "YUV420_PLANAR", "RGB888", Rule::Avg420},
    {"Rgb888_toYuv422Planar", fen_ImageRgb888_toYuv422Planar, "YUV422_PLANAR", "RGB888", Rule::Pair15},
    {"Rgb888_toYuv422Semiplanar", fen_ImageRgb888_toYuv422Semiplanar, "YUV422_SEMIPLANAR", "RGB888", Rule::Pair15},
    {"Rgb888_toYvu422Semiplanar", fen_ImageRgb888_toYvu422Semiplanar, "YVU422_SEMIPLANAR", "RGB888", Rule::Pair15},
    {"Rgb888_toYuv422Interleaved", fen_ImageRgb888_toYuv422Interleaved, "YUV422_VYUY", "BGR888", Rule::Pair15},
    {"Rgb888_toYuv444Interleaved", fen_ImageRgb888_toYuv444Interleaved, "YUV444_VUY", "RGB888", Rule::Pixel15},
    {"Rgb888_toYuv444Planar", fen_ImageRgb888_toYuv444Planar, "YUV444_PLANAR", "RGB888", Rule::Pixel15},
    {"Uint8888_toYuv422Planar", fen_ImageUint8888_toYuv422Planar, "YUV422_PLANAR", "ABGR8888", Rule::Pair15},
    {"Uint8888_toYuv422Semiplanar", fen_ImageUint8888_toYuv422Semiplanar, "YUV422_SEMIPLANAR", "RGBA8888",
     Rule::Pair15},
    {"Uint8888_toYvu422Semiplanar", fen_ImageUint8888_toYvu422Semiplanar, "YVU422_SEMIPLANAR", "GBRA8888",
     Rule::Pair15},
    {"Uint8888_toYuv420Planar", fen_ImageUint8888_toYuv420Planar, "YUV420_PLANAR", "ARGB8888", Rule::EvenRows15},
    {"Uint8888_toYuv420Semiplanar", fen_ImageUint8888_toYuv420Semiplanar, "YUV420_SEMIPLANAR", "BGRA8888",
     Rule::EvenRows15},
    {"Uint8888_toYvu420Semiplanar", fen_ImageUint8888_toYvu420Semiplanar, "YVU420_SEMIPLANAR", "AGRB8888",
     Rule::EvenRows15},
    {"Uint8888_toYuv444Interleaved", fen_ImageUint8888_toYuv444Interleaved, "YUV444_UYV", "RBGA8888",
     Rule::Pixel15},
    {"Uint8888_toYuv444Planar", fen_ImageUint8888_toYuv444Planar, "YUV444_PLANAR", "BRGA8888", Rule::Pixel15},
    {"Rgb565_toYuv422Interleaved",
     [](fen_Image *d, const fen_Image *s) { return fen_ImageRgb565_toYuv422Interleaved(d, s, nullptr); },
     "YUV422_YYVU", "RGB565", Rule::Pair15},
    {"Uint8888_toYuv422Interleaved",
     [](fen_Image *d, const fen_Image *s) { return fen_ImageUint8888_toYuv422Interleaved(d, s, nullptr); },
     "YUV422_UVYY", "AGBR8888", Rule::Pair15},
};

// The pixels of the block that chroma sample (cx, cy) covers.
std::vector<std::array<int, 3>> block(const fen_Image &src, Rule rule, int cx, int cy) {
  std::vector<std::array<int, 3>> px;
  auto add = [&](int x, int y) {
    if (x >= src.width || y >= src.height) return;
    std::array<int, 3> c;
    rgbAt(src, x, y, c.data());
    px.push_back(c);
  };
  switch (rule) {
    case Rule::Pixel15: add(cx, cy); break;
    case Rule::Pair15: add(2 * cx, cy), add(2 * cx + 1, cy); break;
    case Rule::EvenRows15: add(2 * cx, 2 * cy), add(2 * cx + 1, 2 * cy); break;
    case Rule::Avg420: add(2 * cx, 2 * cy), add(2 * cx + 1, 2 * cy), add(2 * cx, 2 * cy + 1), add(2 * cx + 1, 2 * cy + 1);
  }
  return px;
}

TEST(ConvertColor, ForwardMembersMatchTheModelOverWidths) {
  TestEnv env;
  std::mt19937 rng(11);
  const int kHeight = 5;
  for (const MemberCase &m : kForward) {
    for (int w = 1; w <= 40; ++w) {
      ConvImage src(w, kHeight, m.src, &env.env), dst(w, kHeight, m.dst, &env.env);
      src.randomise(rng);
      ASSERT_EQ(m.conv(&dst.img, &src.img), FEN_OK) << m.name;
      ASSERT_TRUE(dst.guardsIntact()) << m.name << " width " << w;
      const bool rgb565_repeat = m.src == std::string("RGB565") && (w & 1) && w > 1;
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < w; ++x) {
          int c[3];
          rgbAt(src.img, x, y, c);
          const int ym = m.rule == Rule::Avg420 ? (77 * c[0] + 150 * c[1] + 29 * c[2] + 128) >> 8
                                                : (9798 * c[0] + 19235 * c[1] + 3735 * c[2]) >> 15;
          if (!(rgb565_repeat && x == w - 1)) ASSERT_EQ(*yuvAt(dst.img, 'Y', x, y), ym) << m.name << " " << x << "," << y;
        }
      const bool sub_x = m.rule != Rule::Pixel15, sub_y = m.rule == Rule::Avg420 || m.rule == Rule::EvenRows15;
      for (int cy = 0; cy < (sub_y ? (kHeight + 1) / 2 : kHeight); ++cy)
        for (int cx = 0; cx < (sub_x ? (w + 1) / 2 : w); ++cx) {
          // The RGB565 member repeats the row's last full group at an odd width.
          const int bx = rgb565_repeat && cx == w / 2 ? cx - 1 : cx;
          const auto px = block(src.img, m.rule, bx, cy);
          int yy[4], u, v;
          model(m.rule, px, yy, &u, &v, 0);
          const int x = sub_x ? 2 * cx : cx, y = sub_y ? 2 * cy : cy;
          ASSERT_EQ(*yuvAt(dst.img, 'U', x, y), u) << m.name << " w " << w << " chroma " << cx << "," << cy;
          ASSERT_EQ(*yuvAt(dst.img, 'V', x, y), v) << m.name << " w " << w << " chroma " << cx << "," << cy;
        }
    }
  }
}

struct InverseMember {
  const char *name;
  Conv conv;
  const char *dst, *src;
  bool seven_bit;
  bool odd_last_written;
};

const InverseMember kInverse[] = {
    {"Yuv420Planar_toRgb888", fen_ImageYuv420Planar_toRgb888, "RGB888", "YUV420_PLANAR", true, true},
    {"Yuv420Planar_toUint8888", fen_ImageYuv420Planar_toUint8888, "ARGB8888", "YUV420_PLANAR", true, true},
    {"Yuv420Semiplanar_toRgb888", fen_ImageYuv420Semiplanar_toRgb888, "RGB888", "YUV420_SEMIPLANAR", true, true},
    {"Yuv420Semiplanar_toUint8888", fen_ImageYuv420Semiplanar_toUint8888, "BGRA8888", "YUV420_SEMIPLANAR", true,
     true},
    {"Yvu420Semiplanar_toRgb888", fen_ImageYvu420Semiplanar_toRgb888, "BGR888", "YVU420_SEMIPLANAR", true, true},
    {"Yvu420Semiplanar_toUint8888", fen_ImageYvu420Semiplanar_toUint8888, "RGBA8888", "YVU420_SEMIPLANAR", true,
     true},
    {"Yuv422Interleaved_toRgb888", fen_ImageYuv422Interleaved_toRgb888, "RGB888", "YUV422_YVYU", false, true},
    {"Yuv422Interleaved_toUint8888", fen_ImageYuv422Interleaved_toUint8888, "AGBR8888", "YUV422_VUYY", false, true},
    {"Yuv422Planar_toRgb888", fen_ImageYuv422Planar_toRgb888, "RGB888", "YUV422_PLANAR", false, true},
    {"Yuv422Planar_toUint8888", fen_ImageYuv422Planar_toUint8888, "ABRG8888", "YUV422_PLANAR", false, false},
    {"Yuv422Semiplanar_toRgb888", fen_ImageYuv422Semiplanar_toRgb888, "RGB888", "YUV422_SEMIPLANAR", false, true},
    {"Yuv422Semiplanar_toUint8888", fen_ImageYuv422Semiplanar_toUint8888, "GRBA8888", "YUV422_SEMIPLANAR", false,
     false},
    {"Yvu422Semiplanar_toRgb888", fen_ImageYvu422Semiplanar_toRgb888, "RGB888", "YVU422_SEMIPLANAR", false, false},
    {"Yvu422Semiplanar_toUint8888", fen_ImageYvu422Semiplanar_toUint8888, "ARBG8888", "YVU422_SEMIPLANAR", false,
     false},
    {"Yuv444Interleaved_toRgb888", fen_ImageYuv444Interleaved_toRgb888, "RGB888", "YUV444_UVY", false, true},
    {"Yuv444Planar_toRgb888", fen_ImageYuv444Planar_toRgb888, "RGB888", "YUV444_PLANAR", false, true},
};

TEST(ConvertColor, InverseMembersMatchTheModelOverWidths) {
  TestEnv env;
  std::mt19937 rng(12);
  const int kHeight = 5;
  for (const InverseMember &m : kInverse) {
    for (int w = 1; w <= 40; ++w) {
      ConvImage src(w, kHeight, m.src, &env.env), dst(w, kHeight, m.dst, &env.env);
      src.randomise(rng);
      ASSERT_EQ(m.conv(&dst.img, &src.img), FEN_OK) << m.name;
      ASSERT_TRUE(dst.guardsIntact()) << m.name << " width " << w;
      const RgbPos q = rgbPos(dst.img);
      for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < w; ++x) {
          const fen_Uint8 *p = dst.row(0, y) + q.bpp * x;
          if (!m.odd_last_written && (w & 1) && x == w - 1) {
            ASSERT_EQ(p[0], 0xA5) << m.name << " wrote the odd last column";
            continue;
          }
          const int Y = *yuvAt(src.img, 'Y', x, y), U = *yuvAt(src.img, 'U', x, y) - 128,
                    V = *yuvAt(src.img, 'V', x, y) - 128;
          int r, g, b;
          if (m.seven_bit) {
            r = Y + floorShift(179 * V + 64, 7), g = Y + floorShift(64 - 44 * U - 91 * V, 7),
            b = Y + floorShift(227 * U + 64, 7);
          } else {
            r = Y + floorShift(45941 * V, 15), g = Y - floorShift(11272 * U + 23396 * V, 15),
            b = Y + floorShift(58065 * U, 15);
          }
          ASSERT_EQ((std::vector<int>{p[q.r], p[q.g], p[q.b]}), (std::vector<int>{clampi(r), clampi(g), clampi(b)}))
              << m.name << " w " << w << " at " << x << "," << y;
          if (q.a >= 0) ASSERT_EQ(p[q.a], 255);
        }
    }
  }
}

// ---- Double-precision reference ----

// An output level agrees when it is within one level of the rounded real value.
::testing::AssertionResult near1(int got, double real) {
  const long want = lround(real);
  if (got - want <= 1 && want - got <= 1) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << got << " vs " << real;
}

TEST(ConvertColor, WithinOneLevelOfTheRealMatrix) {
  TestEnv env;
  std::mt19937 rng(13);
  const int w = 37, h = 9;
  for (const MemberCase &m : kForward) {
    ConvImage src(w, h, m.src, &env.env), dst(w, h, m.dst, &env.env);
    src.randomise(rng);
    ASSERT_EQ(m.conv(&dst.img, &src.img), FEN_OK);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w - 1; ++x) {
        int c[3];
        rgbAt(src.img, x, y, c);
        EXPECT_TRUE(near1(*yuvAt(dst.img, 'Y', x, y), 0.299 * c[0] + 0.587 * c[1] + 0.114 * c[2])) << m.name;
      }
    const bool sub_x = m.rule != Rule::Pixel15, sub_y = m.rule == Rule::Avg420 || m.rule == Rule::EvenRows15;
    for (int cy = 0; cy < (sub_y ? h / 2 : h); ++cy)
      for (int cx = 0; cx < (sub_x ? w / 2 : w); ++cx) {
        double s[3] = {0, 0, 0};
        const auto px = block(src.img, m.rule, cx, cy);
        for (const auto &c : px)
          for (int k = 0; k < 3; ++k) s[k] += c[k] / double(px.size());
        const double u = 128 - 0.168736 * s[0] - 0.331264 * s[1] + 0.5 * s[2];
        const double v = 128 + 0.5 * s[0] - 0.418688 * s[1] - 0.081312 * s[2];
        const int x = sub_x ? 2 * cx : cx, y = sub_y ? 2 * cy : cy;
        EXPECT_TRUE(near1(*yuvAt(dst.img, 'U', x, y), std::min(255.0, u))) << m.name;
        EXPECT_TRUE(near1(*yuvAt(dst.img, 'V', x, y), std::min(255.0, v))) << m.name;
      }
  }
  for (const InverseMember &m : kInverse) {
    ConvImage src(w, h, m.src, &env.env), dst(w, h, m.dst, &env.env);
    src.randomise(rng);
    ASSERT_EQ(m.conv(&dst.img, &src.img), FEN_OK);
    const RgbPos q = rgbPos(dst.img);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w - 1; ++x) {
        const double Y = *yuvAt(src.img, 'Y', x, y), U = *yuvAt(src.img, 'U', x, y) - 128.0,
                     V = *yuvAt(src.img, 'V', x, y) - 128.0;
        const fen_Uint8 *p = dst.row(0, y) + q.bpp * x;
        EXPECT_TRUE(near1(p[q.r], std::clamp(Y + 1.402 * V, 0.0, 255.0))) << m.name;
        EXPECT_TRUE(near1(p[q.g], std::clamp(Y - 0.344136 * U - 0.714136 * V, 0.0, 255.0))) << m.name;
        EXPECT_TRUE(near1(p[q.b], std::clamp(Y + 1.772 * U, 0.0, 255.0))) << m.name;
      }
  }
}

#ifdef FEN_TEST_WITH_OPENCV
// OpenCV's YCrCb is full-range BT.601 (JFIF): compare per pixel through the
// 4:4:4 planar members and, for NV21, with the chroma repeated over its block.
TEST(ConvertColor, AgreesWithOpenCvFullRange) {
  TestEnv env;
  std::mt19937 rng(14);
  const int w = 64, h = 33;
  ConvImage rgb(w, h, "RGB888", &env.env), yuv(w, h, "YUV444_PLANAR", &env.env), back(w, h, "RGB888", &env.env);
  ConvImage nv21(w, h, "YVU420_SEMIPLANAR", &env.env), rgb2(w, h, "RGB888", &env.env);
  rgb.randomise(rng);
  ASSERT_EQ(fen_ImageRgb888_toYuv444Planar(&yuv.img, &rgb.img), FEN_OK);
  cv::Mat m_rgb(h, w, CV_8UC3, rgb.img.p_dat, size_t(rgb.img.pitch)), m_ycc;
  cv::cvtColor(m_rgb, m_ycc, cv::COLOR_RGB2YCrCb);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const cv::Vec3b c = m_ycc.at<cv::Vec3b>(y, x);
      EXPECT_NEAR(*yuvAt(yuv.img, 'Y', x, y), c[0], 1);
      EXPECT_NEAR(*yuvAt(yuv.img, 'V', x, y), c[1], 1);
      EXPECT_NEAR(*yuvAt(yuv.img, 'U', x, y), c[2], 1);
    }
  // Inverse: random YUV through both.
  yuv.randomise(rng);
  nv21.randomise(rng);
  ASSERT_EQ(fen_ImageYuv444Planar_toRgb888(&back.img, &yuv.img), FEN_OK);
  ASSERT_EQ(fen_ImageYvu420Semiplanar_toRgb888(&rgb2.img, &nv21.img), FEN_OK);
  cv::Mat ycc444(h, w, CV_8UC3), ycc420(h, w, CV_8UC3), out444, out420;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      ycc444.at<cv::Vec3b>(y, x) = {*yuvAt(yuv.img, 'Y', x, y), *yuvAt(yuv.img, 'V', x, y), *yuvAt(yuv.img, 'U', x, y)};
      ycc420.at<cv::Vec3b>(y, x) = {*yuvAt(nv21.img, 'Y', x, y), *yuvAt(nv21.img, 'V', x, y),
                                    *yuvAt(nv21.img, 'U', x, y)};
    }
  cv::cvtColor(ycc444, out444, cv::COLOR_YCrCb2RGB);
  cv::cvtColor(ycc420, out420, cv::COLOR_YCrCb2RGB);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < 3; ++k) {
        EXPECT_NEAR(back.row(0, y)[3 * x + k], out444.at<cv::Vec3b>(y, x)[k], 1) << x << "," << y;
        EXPECT_NEAR(rgb2.row(0, y)[3 * x + k], out420.at<cv::Vec3b>(y, x)[k], 1) << x << "," << y;
      }
}
#endif

// ---- Rectangles, odd blocks and refusals ----

TEST(ConvertColor, RectanglesAndRefusals) {
  TestEnv env;
  ConvImage rgb(8, 8, "RGB888", &env.env), nv12(8, 8, "YUV420_SEMIPLANAR", &env.env), p422(8, 8, "YUV422_PLANAR", &env.env);
  fen_ImageRgb888_clear(&rgb.img, 10, 20, 30);
  fen_RectInt32 r = {1, 1, 7, 5};
  ASSERT_EQ(fen_ImageRgb888_toYuv420Semiplanar_withRect(&nv12.img, &rgb.img, &r), FEN_OK);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 6, 4}));
  EXPECT_NE(nv12.row(0, 3)[5], 0xA5);
  EXPECT_EQ(nv12.row(0, 4)[0], 0xA5);
  EXPECT_EQ(nv12.row(0, 0)[6], 0xA5);
  r = {1, 1, 7, 5};
  ASSERT_EQ(fen_ImageRgb888_toYuv422Planar_withRect(&p422.img, &rgb.img, &r), FEN_OK);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 1, 6, 5}));
  ConvImage rgb7(7, 7, "RGB888", &env.env), nv7(7, 7, "YUV420_SEMIPLANAR", &env.env);
  r = {3, 3, 7, 7};
  ASSERT_EQ(fen_ImageRgb888_toYuv420Semiplanar_withRect(&nv7.img, &rgb7.img, &r), FEN_OK);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{2, 2, 7, 7}));
  r = {1, 1, 7, 5};
  ConvImage back(8, 8, "RGB888", &env.env);
  ASSERT_EQ(fen_ImageYuv420Semiplanar_toRgb888_withRect(&back.img, &nv12.img, &r), FEN_OK);
  EXPECT_EQ((std::vector<int>{r.left, r.top, r.right, r.bottom}), (std::vector<int>{0, 0, 6, 4}));
  // The interleaved rectangle lands at its own position, with the pitch.
  ConvImage yuyv(8, 2, "YUV422_YUYV", &env.env), rgb2(8, 2, "RGB888", &env.env);
  fen_ImageRgb888_clear(&rgb2.img, 10, 20, 30);
  fen_RectInt32 ri = {2, 0, 6, 2};
  ASSERT_EQ(fen_ImageRgb888_toYuv422Interleaved_withRect(&yuyv.img, &rgb2.img, &ri), FEN_OK);
  for (int y = 0; y < 2; ++y) {
    EXPECT_EQ(yuyv.row(0, y)[0], 0xA5);
    EXPECT_NE(yuyv.row(0, y)[4], 0xA5);
    EXPECT_EQ(yuyv.row(0, y)[12], 0xA5);
  }
  // Refusals leave the destination alone.
  const std::vector<fen_Uint8> before = p422.mem;
  EXPECT_EQ(fen_ImageRgb888_toYuv422Interleaved(&p422.img, &rgb.img), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageYuv422Interleaved_toRgb888(&rgb.img, &p422.img), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageYuv420Planar_toUint8888(&rgb.img, &nv12.img), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageRgb888_toYuv420Semiplanar(&p422.img, &rgb.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageRgb888_toYuv422Planar(&p422.img, &rgb7.img), FEN_ERROR_PARAM);  // sizes differ
  fen_RectInt32 outside = {0, 0, 8, 9};
  EXPECT_EQ(fen_ImageRgb888_toYuv422Planar_withRect(&p422.img, &rgb.img, &outside), FEN_ERROR_PARAM);
  EXPECT_EQ(p422.mem, before);
  // 4:4:4 interleaved resampling from a 4x4 source into 2x2.
  ConvImage s444(4, 4, "YUV444_YUV", &env.env), d2(2, 2, "RGB888", &env.env);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) *yuvAt(s444.img, 'Y', x, y) = fen_Uint8(10 * x + 50 * y), *yuvAt(s444.img, 'U', x, y) = 128,
                                                     *yuvAt(s444.img, 'V', x, y) = 128;
  fen_RectInt32 r2 = {0, 0, 2, 2};
  ASSERT_EQ(fen_ImageYuv444Interleaved_toRgb888_withRect(&d2.img, &s444.img, &r2), FEN_OK);
  EXPECT_EQ((std::vector<int>{d2.row(0, 0)[0], d2.row(0, 0)[3], d2.row(0, 1)[0], d2.row(0, 1)[3]}),
            (std::vector<int>{0, 20, 100, 120}));
  fen_RectInt32 too_big = {0, 0, 3, 2};
  EXPECT_EQ(fen_ImageYuv444Interleaved_toRgb888_withRect(&d2.img, &s444.img, &too_big), FEN_ERROR_PARAM);
}

}  // namespace
