// Adaptive 7x7 sharpening: the rounded-form model (exact where no split
// column exists: narrow rows and the paired 4:2:2 layouts), packed layouts
// equal to the plain plane of their luma with chroma untouched, executors and
// in-place runs agree, refusals.
#include <math.h>

#include "image_proc/fen_image_proc_filters.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

// Taps of the 7x7 rule, written from its description.
std::vector<int> taps(double sigma) {
  const double v = 2 * sigma * sigma;
  double e[4], S = 0;
  for (int i = 0; i < 4; ++i) e[i] = exp(-(double)(i * i) / v);
  S = e[3] + e[2] + e[1] + e[0] + e[1] + e[2] + e[3];
  std::vector<int> t(4);
  for (int i = 1; i < 4; ++i) t[i] = (int)(e[i] * 32768 / S + 0.5);
  t[0] = 32768 - 2 * (t[1] + t[2] + t[3]);
  return t;
}

// Rounded-form model on a luma plane (vector of rows).
std::vector<std::vector<int>> model(const std::vector<std::vector<int>> &Y, int T, double s1, double s2, double gain) {
  const int H = (int)Y.size(), W = (int)Y[0].size();
  const auto a = taps(s1), b = taps(s2);
  auto cl = [](int v, int n) { return v < 0 ? 0 : (v > n - 1 ? n - 1 : v); };
  auto hrow = [&](const std::vector<int> &t, int y, int x) {
    int acc = t[0] * Y[cl(y, H)][x];
    for (int j = 1; j < 4; ++j) acc += t[j] * (Y[cl(y, H)][cl(x - j, W)] + Y[cl(y, H)][cl(x + j, W)]);
    return (acc + 512) >> 10;
  };
  const int g = (int)(gain * 256);
  std::vector<std::vector<int>> out(H, std::vector<int>(W));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) {
      int s_1 = a[0] * hrow(a, y, x), s_2 = b[0] * hrow(b, y, x);
      for (int j = 1; j < 4; ++j) {
        s_1 += a[j] * (hrow(a, y - j, x) + hrow(a, y + j, x));
        s_2 += b[j] * (hrow(b, y - j, x) + hrow(b, y + j, x));
      }
      const int G1 = (s_1 + 16384) >> 15, G2 = (s_2 + 16384) >> 15;
      const int D = ((G2 - G1) * g + 128) >> 8;
      const int C = D - std::min(std::max(D, -32 * T), 32 * T);
      const int v = G1 + C + 16;
      out[y][x] = v < 0 ? 0 : std::min(v >> 5, 255);
    }
  return out;
}

// Byte of luma pixel x for the layouts under test.
int lumaByte(const char *f, int x) {
  const std::string s(f);
  if (s == "YUV422_YUYV") return 2 * x;
  if (s == "YUV422_UYVY") return 2 * x + 1;
  if (s == "YUV422_YYUV") return (x / 2) * 4 + (x & 1);
  if (s == "YUV422_UVYY") return (x / 2) * 4 + 2 + (x & 1);
  return x;
}

struct Case {
  const char *fmt;
  int w, h, T;
  double s1, s2, gain;
  int tol;  // against the rounded model
};

TEST(AdaSharp, AgreesWithModelExecutorsAndInPlace) {
  const Case cases[] = {
      {"UINT8", 7, 9, 2, 1.0, 2.0, 1.5, 0},           // narrow: rounded everywhere
      {"YUV422_YYUV", 26, 11, 1, 0.8, 1.8, 2.0, 0},   // paired layout: rounded everywhere
      {"YUV422_UVYY", 14, 6, 0, 1.2, 2.5, 0.7, 0},
      {"UINT8", 37, 15, 3, 1.0, 2.0, 1.5, 1},         // split columns: within 1
      {"YUV420_SEMIPLANAR", 24, 10, 0, 0.9, 2.2, 3.0, 2},
      {"UINT8", 20, 12, 1000, 1.0, 3.0, 2.0, 1},      // dead zone covers all: sigma1 blur
      {"UINT8", 20, 12, 0, 1.0, 3.0, 0.0, 1},         // gain 0: sigma1 blur
  };
  std::mt19937 rng(11);
  for (const Case &c : cases) {
    std::vector<fen_Uint8> result0;
    for (fen_Int32 q : kQueues())
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.fmt << " " << c.w << "x" << c.h << " queue " << q << " in place "
                                        << in_place);
        Proc p(q);
        std::mt19937 local(77);
        TestImage s(p.e(), c.w, c.h, F(c.fmt)), d(p.e(), c.w, c.h, F(c.fmt)), o(p.e(), c.w, c.h, F(c.fmt));
        s.random(local);
        d.copyFrom(s);
        o.copyFrom(s);
        TestImage &out = in_place ? s : d;
        ASSERT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8(&p.ip, &out.img, &s.img, c.T, c.s1, c.s2, c.gain), FEN_OK);
        std::vector<std::vector<int>> Y(c.h, std::vector<int>(c.w));
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) Y[y][x] = (&o.at<fen_Uint8>(0, y))[lumaByte(c.fmt, x)];
        const auto m = model(Y, c.T, c.s1, c.s2, c.gain);
        std::vector<fen_Uint8> luma;
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) {
            const int v = (&out.at<fen_Uint8>(0, y))[lumaByte(c.fmt, x)];
            luma.push_back((fen_Uint8)v);
            ASSERT_NEAR(v, m[y][x], c.tol) << x << "," << y;
            (&out.at<fen_Uint8>(0, y))[lumaByte(c.fmt, x)] = (&o.at<fen_Uint8>(0, y))[lumaByte(c.fmt, x)];
          }
        // With the luma put back, every other byte is as before.
        EXPECT_TRUE(out.samePixels(o));
        if (result0.empty()) result0 = luma;
        EXPECT_EQ(luma, result0);
      }
  }
  (void)rng;
}

TEST(AdaSharp, PackedLayoutsEqualThePlainPlaneOfTheirLuma) {
  const int W = 41, H = 9;
  for (const char *f : {"YUV422_YUYV", "YUV422_UYVY"}) {
    SCOPED_TRACE(f);
    Proc p(3);
    std::mt19937 rng(5);
    TestImage s(p.e(), W, H, F(f)), d(p.e(), W, H, F(f)), ys(p.e(), W, H, F("UINT8")), yd(p.e(), W, H, F("UINT8"));
    s.random(rng);
    d.copyFrom(s);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ys.at<fen_Uint8>(x, y) = (&s.at<fen_Uint8>(0, y))[lumaByte(f, x)];
    ASSERT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8(&p.ip, &d.img, &s.img, 1, 1.0, 2.0, 1.5), FEN_OK);
    ASSERT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8(&p.ip, &yd.img, &ys.img, 1, 1.0, 2.0, 1.5), FEN_OK);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < 2 * W; ++x) {
        const bool luma = (x & 1) == (lumaByte(f, 0) & 1);
        ASSERT_EQ((&d.at<fen_Uint8>(0, y))[x], luma ? yd.at<fen_Uint8>(x / 2, y) : (&s.at<fen_Uint8>(0, y))[x]) << x;
      }
    // The fixed-limit variant serves the packed layout the same way.
    TestImage d2(p.e(), W, H, F(f)), yd2(p.e(), W, H, F("UINT8"));
    d2.copyFrom(s);
    ASSERT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8Ycyc(&p.ip, &d2.img, &s.img, 1.0, 2.0, 1.5), FEN_OK);
    ASSERT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8(&p.ip, &yd2.img, &ys.img, FEN_IMAGEPROC_ADASHARP_YCYC_LIMIT, 1.0,
                                                    2.0, 1.5),
              FEN_OK);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_EQ((&d2.at<fen_Uint8>(0, y))[lumaByte(f, x)], yd2.at<fen_Uint8>(x, y));
  }
}

TEST(AdaSharp, Refusals) {
  Proc p(0);
  TestImage rgb(p.e(), 8, 8, F("RGB888")), before(p.e(), 8, 8, F("RGB888"));
  std::mt19937 rng(1);
  rgb.random(rng);
  before.copyFrom(rgb);
  EXPECT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8(&p.ip, &rgb.img, &rgb.img, 1, 1, 2, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8Ycyc(&p.ip, &rgb.img, &rgb.img, 1, 2, 1), FEN_ERROR_UNSUPPORTED);
  EXPECT_TRUE(rgb.samePixels(before));
  TestImage u8(p.e(), 8, 8, F("UINT8")), yuyv(p.e(), 8, 8, F("YUV422_YUYV"));
  EXPECT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8(&p.ip, &u8.img, &yuyv.img, 1, 1, 2, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8Ycyc(&p.ip, &u8.img, &yuyv.img, 1, 2, 1), FEN_ERROR_PARAM);
  Proc tiny(0, 1024);
  TestImage a(tiny.e(), 500, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_filterAdaSharp7x7_uint8(&tiny.ip, &a.img, &a.img, 1, 1, 2, 1), FEN_ERROR_MALLOC);
}

}  // namespace
