// Separable, pyramid and box blurs: the Part's taps and radius limits,
// double-precision models, chroma pairs that never mix, padded rows, in
// place against out of place, refusals, and pools.
#include <math.h>

#include "fen_test_placements.h"
#include "ip2_fixture.h"

using namespace ip2_test;

namespace {

struct FilterTest : ::testing::Test {
  Env env;
  fen_ImageProc2 ip;
  void SetUp() override { ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK); }
};

void smooth(TestImage &t, int channels, double scale, std::mt19937 &rng) {
  std::uniform_real_distribution<double> n(-1, 1);
  t.random(rng);
  for (int y = 0; y < t.img.height; ++y)
    for (int x = 0; x < t.img.width; ++x)
      for (int c = 0; c < channels; ++c) {
        const double v = scale * (0.5 + 0.3 * sin(0.21 * x + c) * cos(0.17 * y) + 0.05 * n(rng));
        if (scale > 255)
          t.at<fen_Uint16>(x, y, c, channels) = (fen_Uint16)v;
        else
          t.at<fen_Uint8>(x, y, c, channels) = (fen_Uint8)v;
      }
}

// A column of 32768 in UINT16 comes out as the horizontal taps (the taps sum
// to 32768 within one, so the vertical pass keeps them).
std::vector<int> tapProfile(fen_ImageProc2 *ip, fen_Env *env, int W, int H, int x0, double sigma) {
  TestImage s(env, W, H, F("UINT16")), d(env, W, H, F("UINT16"));
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) s.at<fen_Uint16>(x, y) = x == x0 ? 32768 : 0;
  EXPECT_EQ(fen_ImageProc2_gaussBlur(ip, &d.img, &s.img, sigma), FEN_OK);
  std::vector<int> v;
  for (int x = 0; x < W; ++x) v.push_back(d.at<fen_Uint16>(x, H / 2));
  return v;
}

TEST_F(FilterTest, GaussTapsAndRadiusLimits) {
  const auto p = tapProfile(&ip, &env.env, 64, 64, 30, 2.0);
  const int want[8] = {6537, 5769, 3965, 2122, 885, 287, 73, 14};
  for (int k = 0; k < 8; ++k) EXPECT_EQ(p[30 + k], want[k]) << k;
  EXPECT_EQ(p[30 + 8], 0);
  EXPECT_EQ(p[30 - 7], 14);
  const auto n = tapProfile(&ip, &env.env, 8, 64, 4, 2.0);  // limit: r = 4
  const int narrow[5] = {6690, 5904, 4058, 2172, 905};
  for (int k = 0; k < 4; ++k) EXPECT_EQ(n[4 - k], narrow[k]) << k;
  const auto wide = tapProfile(&ip, &env.env, 50, 40, 25, 1000.0);  // r = 20
  EXPECT_GT(wide[5], 0);
  EXPECT_GT(wide[45], 0);
  EXPECT_EQ(wide[4], 0);
  EXPECT_EQ(wide[46], 0);
}

TEST_F(FilterTest, GaussBlurMatchesTheConvolutionUpTo1_8AndAModelAbove) {
  std::mt19937 rng(1);
  const char *formats[] = {"UINT8", "UINT16", "UINT88", "UINT1616"};
  using Blur = fen_Result (*)(fen_ImageProc2 *, fen_Image *, fen_Image *, double);
  const Blur direct[] = {fen_ImageProc2_filterGaussianBlur7x7_uint8, fen_ImageProc2_filterGaussianBlur7x7_uint16,
                         fen_ImageProc2_filterGaussianBlur7x7_uint88, fen_ImageProc2_filterGaussianBlur7x7_uint1616};
  for (int i = 0; i < 4; ++i) {
    TestImage s(&env.env, 40, 30, F(formats[i])), a(&env.env, 40, 30, F(formats[i])), b(&env.env, 40, 30, F(formats[i]));
    s.random(rng);
    ASSERT_EQ(fen_ImageProc2_gaussBlur(&ip, &a.img, &s.img, 1.8), FEN_OK);
    ASSERT_EQ(direct[i](&ip, &b.img, &s.img, 1.8), FEN_OK);
    EXPECT_TRUE(a.samePixels(b)) << formats[i];
  }
  // Above 1.8: a double-precision Gaussian of the same radius (weights
  // above 2^-12), edges replicated, on padded rows of every format.
  for (int i = 0; i < 4; ++i)
    for (double sigma : {1.8000001, 3.0, 6.5}) {
      const int C = (i >= 2) ? 2 : 1, W = 45, H = 37;
      const double scale = (i == 1 || i == 3) ? 60000 : 250;
      TestImage s(&env.env, W, H, F(formats[i]), 8), d(&env.env, W, H, F(formats[i]), 12);
      smooth(s, C, scale, rng);
      ASSERT_EQ(fen_ImageProc2_gaussBlur(&ip, &d.img, &s.img, sigma), FEN_OK);
      EXPECT_TRUE(d.guardsIntact());
      std::vector<double> w;
      for (int k = 0; k <= 100 && k <= std::min(W, H) / 2; ++k) w.push_back(exp(-k * k / (2 * sigma * sigma)));
      double sum = 0;
      for (size_t k = 0; k < w.size(); ++k) sum += (k ? 2 : 1) * w[k];
      while (w.back() / sum <= 1.0 / 4096) {
        sum -= 2 * w.back();
        w.pop_back();
      }
      const int r = (int)w.size() - 1;
      auto px = [&](int x, int y, int c) {
        x = x < 0 ? 0 : x >= W ? W - 1 : x;
        y = y < 0 ? 0 : y >= H ? H - 1 : y;
        return scale > 255 ? (double)s.at<fen_Uint16>(x, y, c, C) : (double)s.at<fen_Uint8>(x, y, c, C);
      };
      for (int y = 0; y < H; y += 3)
        for (int x = 0; x < W; x += 2)
          for (int c = 0; c < C; ++c) {
            double v = 0;
            for (int j = -r; j <= r; ++j)
              for (int k = -r; k <= r; ++k) v += w[abs(j)] * w[abs(k)] * px(x + k, y + j, c);
            v /= sum * sum;
            const double got = scale > 255 ? d.at<fen_Uint16>(x, y, c, C) : d.at<fen_Uint8>(x, y, c, C);
            ASSERT_NEAR(got, v, scale > 255 ? 8.0 : 1.0) << formats[i] << " sigma " << sigma << " at " << x << "," << y;
          }
    }
}

TEST_F(FilterTest, SemiplanarChromaPairsNeverMixAndPaddedRowsHold) {
  std::mt19937 rng(2);
  for (const char *f : {"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"})
    for (double sigma : {1.2, 4.0}) {
      TestImage s(&env.env, 64, 48, F(f), 16), d(&env.env, 64, 48, F(f), 16), packed(&env.env, 64, 48, F(f));
      s.random(rng);
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
          ((fen_Uint8 *)s.img.p_dat_u)[y * s.img.pitch_u + 2 * x] = 50;
          ((fen_Uint8 *)s.img.p_dat_u)[y * s.img.pitch_u + 2 * x + 1] = 200;
        }
      ASSERT_EQ(fen_ImageProc2_gaussBlur(&ip, &d.img, &s.img, sigma), FEN_OK);
      EXPECT_TRUE(d.guardsIntact());
      for (int y = 0; y < 24; ++y)
        for (int x = 0; x < 32; ++x) {
          ASSERT_EQ(((fen_Uint8 *)d.img.p_dat_u)[y * d.img.pitch_u + 2 * x], 50) << f;
          ASSERT_EQ(((fen_Uint8 *)d.img.p_dat_u)[y * d.img.pitch_u + 2 * x + 1], 200) << f;
        }
      // The same luma as a UINT8 image with packed rows.
      TestImage ls(&env.env, 64, 48, F("UINT8")), ld(&env.env, 64, 48, F("UINT8"));
      for (int y = 0; y < 48; ++y) memcpy(&ls.at<fen_Uint8>(0, y), (fen_Uint8 *)s.img.p_dat + y * s.img.pitch, 64);
      ASSERT_EQ(fen_ImageProc2_gaussBlur(&ip, &ld.img, &ls.img, sigma), FEN_OK);
      for (int y = 0; y < 48; ++y)
        ASSERT_EQ(memcmp(&ld.at<fen_Uint8>(0, y), (fen_Uint8 *)d.img.p_dat + y * d.img.pitch, 64), 0) << f;
    }
}

TEST_F(FilterTest, ThinSemiplanarHasNoChromaToBlur) {
  std::mt19937 rng(4);
  for (auto [w, h] : {std::pair{1, 6}, {6, 1}})
    for (double sigma : {1.2, 8.3}) {
      TestImage s(&env.env, w, h, F("YUV420_SEMIPLANAR"), 8);
      s.random(rng);
      EXPECT_EQ(fen_ImageProc2_gaussBlur(&ip, &s.img, &s.img, sigma), FEN_OK) << w << "x" << h << " " << sigma;
      EXPECT_TRUE(s.guardsIntact());
    }
  // An empty image over borrowed padded planes: its chroma view has no data.
  std::vector<fen_Uint8> mem(8 * 11, 7);
  fen_ImageBorrow2 planes{mem.data(), mem.data() + 8 * 7, 8, 8};
  fen_Image empty;
  ASSERT_EQ(fen_construct_Image(&empty, &env.env), FEN_OK);
  ASSERT_EQ(fen_Image_initWithPitch(&empty, 0, 7, &planes, F("YUV420_SEMIPLANAR")), FEN_OK);
  EXPECT_EQ(fen_ImageProc2_gaussBlur(&ip, &empty, &empty, 8.3), FEN_OK);
  fen_destruct_Image(&empty);
}

TEST_F(FilterTest, BoxBlurMeansAndThePartsExamples) {
  std::mt19937 rng(3);
  // N = 1 returns every integer format unchanged.
  for (const char *f : {"UINT8", "UINT16", "INT32", "RGB888"}) {
    TestImage s(&env.env, 13, 9, F(f)), d(&env.env, 13, 9, F(f));
    s.random(rng);
    if (!strcmp(f, "INT32"))
      for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 13; ++x) s.at<fen_Int32>(x, y) = (fen_Int32)(rng() % 60000) - 30000;
    ASSERT_EQ(fen_ImageProc2_boxBlur(&ip, &d.img, &s.img, 1), FEN_OK) << f;
    const int bpp = fen_Image_getSize(1, 1, F(f), 4);
    EXPECT_EQ(s.rowsOf(0, 9, 13 * bpp), d.rowsOf(0, 9, 13 * bpp)) << f;
  }
  TestImage s(&env.env, 12, 8, F("UINT8"), 4), d(&env.env, 12, 8, F("UINT8"), 4);
  for (int v = 0; v < 256; v += 15) {
    s.fill([&] { return (fen_Uint8)v; });
    ASSERT_EQ(fen_ImageProc2_boxBlur(&ip, &d.img, &s.img, 3), FEN_OK);
    ASSERT_EQ(d.at<fen_Uint8>(5, 5), v);
  }
  s.fill([] { return 255; });
  ASSERT_EQ(fen_ImageProc2_boxBlur(&ip, &d.img, &s.img, 5), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(6, 4), 254);  // 1024 / 5 truncates
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 12; ++x) s.at<fen_Uint8>(x, y) = x == 6 ? 255 : 0;
  ASSERT_EQ(fen_ImageProc2_boxBlur(&ip, &d.img, &s.img, 3), FEN_OK);
  for (int x = 0; x < 12; ++x) EXPECT_EQ(d.at<fen_Uint8>(x, 3), (x >= 5 && x <= 7) ? 85 : 0) << x;
  // Against the window mean, edges replicated: within one level, FLOAT close.
  for (const char *f : {"UINT8", "UINT16", "RGB888", "FLOAT"})
    for (int N : {3, 7, 11}) {
      const int W = 29, H = 17, C = !strcmp(f, "RGB888") ? 3 : 1;
      TestImage a(&env.env, W, H, F(f), 4), b(&env.env, W, H, F(f), 8);
      a.random(rng);
      auto get = [&](TestImage &t, int x, int y, int c) -> double {
        if (!strcmp(f, "UINT16")) return t.at<fen_Uint16>(x, y);
        if (!strcmp(f, "FLOAT")) return t.at<float>(x, y);
        return t.at<fen_Uint8>(x, y, c, C);
      };
      if (!strcmp(f, "FLOAT"))
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) a.at<float>(x, y) = (float)(rng() % 1000) / 7.0f;
      ASSERT_EQ(fen_ImageProc2_boxBlur(&ip, &b.img, &a.img, N), FEN_OK);
      EXPECT_TRUE(b.guardsIntact());
      const int t = N / 2;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x)
          for (int c = 0; c < C; ++c) {
            double m = 0;
            for (int j = -t; j <= t; ++j)
              for (int k = -t; k <= t; ++k)
                m += get(a, std::min(std::max(x + k, 0), W - 1), std::min(std::max(y + j, 0), H - 1), c);
            m /= N * N;
            // Each pass rounds to whole units with a truncated reciprocal
            // (1024 / N for 8-bit samples, 32768 / N for 16-bit ones).
            const double tol = !strcmp(f, "FLOAT") ? 1e-3 : 1.6 + 2 * m * N / (!strcmp(f, "UINT16") ? 32768 : 1024);
            ASSERT_NEAR(get(b, x, y, c), m, tol) << f << " N " << N;
          }
    }
}

TEST_F(FilterTest, BoxBlurSemiplanarAndRefusals) {
  std::mt19937 rng(4);
  TestImage s(&env.env, 40, 30, F("YUV420_SEMIPLANAR"), 6), d(&env.env, 40, 30, F("YUV420_SEMIPLANAR"), 2);
  TestImage y8(&env.env, 40, 30, F("UINT8"), 3);
  s.random(rng);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      ((fen_Uint8 *)s.img.p_dat_u)[y * s.img.pitch_u + 2 * x] = 30;
      ((fen_Uint8 *)s.img.p_dat_u)[y * s.img.pitch_u + 2 * x + 1] = x == 10 ? 250 : 0;
    }
  ASSERT_EQ(fen_ImageProc2_boxBlur(&ip, &d.img, &s.img, 7), FEN_OK);
  ASSERT_EQ(fen_ImageProc2_boxBlur(&ip, &y8.img, &s.img, 7), FEN_OK);
  for (int y = 0; y < 15; ++y)
    for (int x = 0; x < 20; ++x) {
      const fen_Uint8 *uv = (fen_Uint8 *)d.img.p_dat_u + y * d.img.pitch_u + 2 * x;
      ASSERT_EQ(uv[0], 30);
      ASSERT_EQ(uv[1], (x >= 8 && x <= 12) ? 250 / 5 : 0) << x;  // chroma box 5
    }
  for (int y = 0; y < 30; ++y)
    ASSERT_EQ(memcmp(&y8.at<fen_Uint8>(0, y), (fen_Uint8 *)d.img.p_dat + y * d.img.pitch, 40), 0);
  TestImage a(&env.env, 12, 8, F("UINT8")), w0(&env.env, 0, 8, F("UINT8")), w13(&env.env, 13, 8, F("UINT8"));
  TestImage u16(&env.env, 12, 8, F("UINT16")), rgb(&env.env, 12, 8, F("RGB888")), bgr(&env.env, 12, 8, F("BGR888"));
  TestImage sp(&env.env, 8, 8, F("YUV420_SEMIPLANAR"));
  struct Case { const char *what; fen_Result got, want; };
  const Case cases[] = {
      {"NULL", fen_ImageProc2_boxBlur(&ip, nullptr, &a.img, 3), FEN_ERROR_PARAM},
      {"N even", fen_ImageProc2_boxBlur(&ip, &a.img, &a.img, 4), FEN_ERROR_PARAM},
      {"width 0", fen_ImageProc2_boxBlur(&ip, &w0.img, &w0.img, 3), FEN_ERROR_PARAM},
      {"widths differ", fen_ImageProc2_boxBlur(&ip, &w13.img, &a.img, 3), FEN_ERROR_UNSUPPORTED},
      {"UINT8 to UINT16", fen_ImageProc2_boxBlur(&ip, &u16.img, &a.img, 3), FEN_ERROR_UNSUPPORTED},
      {"RGB888 to BGR888", fen_ImageProc2_boxBlur(&ip, &bgr.img, &rgb.img, 3), FEN_ERROR_UNSUPPORTED},
      {"N above the height", fen_ImageProc2_boxBlur(&ip, &a.img, &a.img, 9), FEN_ERROR_PARAM},
      {"N negative", fen_ImageProc2_boxBlur(&ip, &a.img, &a.img, -3), FEN_ERROR_PARAM},
      {"chroma box above the chroma plane", fen_ImageProc2_boxBlur(&ip, &sp.img, &sp.img, 7), FEN_ERROR_PARAM},
      {"gauss NULL", fen_ImageProc2_gaussBlur(&ip, &a.img, nullptr, 2.0), FEN_ERROR_PARAM},
      {"gauss sigma 0", fen_ImageProc2_gaussBlur(&ip, &a.img, &a.img, 0.0), FEN_ERROR_PARAM},
      {"gauss formats differ", fen_ImageProc2_gaussBlur(&ip, &u16.img, &a.img, 2.0), FEN_ERROR_PARAM},
      {"gauss RGB888", fen_ImageProc2_gaussBlur(&ip, &rgb.img, &rgb.img, 2.0), FEN_ERROR_UNSUPPORTED},
      {"pgauss sigma negative", fen_ImageProc2_pgaussBlur(&ip, &a.img, &a.img, -1.0), FEN_ERROR_PARAM},
      {"pgauss RGB888", fen_ImageProc2_pgaussBlur(&ip, &rgb.img, &rgb.img, 2.0), FEN_ERROR_UNSUPPORTED},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  Env tiny(1024);
  fen_ImageProc2 small;
  ASSERT_EQ(fen_construct_ImageProc2(&small, &tiny.env), FEN_OK);
  TestImage big(&env.env, 200, 100, F("UINT8"));
  EXPECT_EQ(fen_ImageProc2_boxBlur(&small, &big.img, &big.img, 3), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_ImageProc2_gaussBlur(&small, &big.img, &big.img, 3.0), FEN_ERROR_MALLOC);
}

TEST_F(FilterTest, PyramidBlur) {
  std::mt19937 rng(5);
  TestImage s(&env.env, 32, 100, F("UINT8")), a(&env.env, 32, 100, F("UINT8")), b(&env.env, 32, 100, F("UINT8"));
  smooth(s, 1, 250, rng);
  for (double sigma : {1.8, 3.0}) {  // 1.8, or narrower than 33: one blur
    ASSERT_EQ(fen_ImageProc2_pgaussBlur(&ip, &a.img, &s.img, sigma), FEN_OK);
    ASSERT_EQ(fen_ImageProc2_gaussBlur(&ip, &b.img, &s.img, sigma), FEN_OK);
    EXPECT_TRUE(a.samePixels(b)) << sigma;
  }
  // The pyramid stays close to the direct blur on smooth images, for every
  // accepted format, and in place equals out of place.
  const struct { const char *f; int C; double scale, tol; } cases[] = {
      {"UINT8", 1, 250, 8}, {"UINT16", 1, 60000, 2100}, {"UINT88", 2, 250, 8}, {"UINT1616", 2, 60000, 2100}};
  for (const auto &c : cases) {
    TestImage src(&env.env, 101, 75, F(c.f)), pyr(&env.env, 101, 75, F(c.f)), dir(&env.env, 101, 75, F(c.f));
    smooth(src, c.C, c.scale, rng);
    ASSERT_EQ(fen_ImageProc2_pgaussBlur(&ip, &pyr.img, &src.img, 6.0), FEN_OK);
    ASSERT_EQ(fen_ImageProc2_gaussBlur(&ip, &dir.img, &src.img, 6.0), FEN_OK);
    for (int y = 10; y < 65; y += 5)
      for (int x = 10; x < 90; x += 5)
        for (int k = 0; k < c.C; ++k) {
          const double p = c.scale > 255 ? pyr.at<fen_Uint16>(x, y, k, c.C) : pyr.at<fen_Uint8>(x, y, k, c.C);
          const double q = c.scale > 255 ? dir.at<fen_Uint16>(x, y, k, c.C) : dir.at<fen_Uint8>(x, y, k, c.C);
          ASSERT_NEAR(p, q, c.tol) << c.f << " at " << x << "," << y;
        }
    ASSERT_EQ(fen_ImageProc2_pgaussBlur(&ip, &src.img, &src.img, 6.0), FEN_OK);
    EXPECT_TRUE(src.samePixels(pyr)) << c.f;
  }
  TestImage sp(&env.env, 80, 60, F("YVU420_SEMIPLANAR")), spd(&env.env, 80, 60, F("YVU420_SEMIPLANAR"));
  sp.random(rng);
  for (int i = 0; i < 30 * sp.img.pitch_u; i += 2) ((fen_Uint8 *)sp.img.p_dat_u)[i] = 90;
  ASSERT_EQ(fen_ImageProc2_pgaussBlur(&ip, &spd.img, &sp.img, 4.0), FEN_OK);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(((fen_Uint8 *)spd.img.p_dat_u)[y * spd.img.pitch_u + 2 * x], 90);
}

// A plane of 16- or 32-bit samples at an odd address, or with an odd pitch,
// cannot be loaded as such samples: every operation refuses it before
// touching either image.
TEST_F(FilterTest, WideSamplesAtOddAddressesOrPitchesAreRefused) {
  using Op = std::function<fen_Result(fen_Image *, fen_Image *)>;
  const struct {
    const char *what, *format;
    int dw, dh;  // destination size (the source is 40 x 30)
    Op op;
  } cases[] = {
      {"resize", "UINT16", 23, 17, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_resizeImage(&ip, d, s); }},
      {"resize", "INT32", 20, 15, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_resizeImage(&ip, d, s); }},
      {"resize", "UINT1616", 52, 41, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_resizeImageBilinear(&ip, d, s); }},
      {"resize", "YUV10B420_SEMIPLANAR", 22, 16, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_resizeImage(&ip, d, s); }},
      {"shrink", "UINT16", 13, 11, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_averageShrink(&ip, d, s); }},
      {"shrink", "INT32", 9, 7, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_averageShrink(&ip, d, s); }},
      {"gauss", "UINT16", 40, 30, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_gaussBlur(&ip, d, s, 2.5); }},
      {"gauss", "UINT1616", 40, 30, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_gaussBlur(&ip, d, s, 3.0); }},
      {"pgauss", "UINT16", 40, 30, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_pgaussBlur(&ip, d, s, 5.0); }},
      {"box", "UINT16", 40, 30, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_boxBlur(&ip, d, s, 5); }},
      {"box", "INT32", 40, 30, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_boxBlur(&ip, d, s, 3); }},
      {"box", "FLOAT", 40, 30, [&](fen_Image *d, fen_Image *s) { return fen_ImageProc2_boxBlur(&ip, d, s, 7); }},
  };
  // A one-plane image, or the luma and chroma of 4:2:0, borrowed at `shift`
  // bytes past an aligned buffer with `extra` bytes added to every pitch.
  struct Odd {
    Odd(int w, int h, fen_Int32 f, int shift, int extra) {
      const int row = fen_Image_getSize(w, 1, f, 4), rows = fen_Image_getSize(w, h, f, 1);
      const int crow = fen_Image_getSize(w, h, f, 7), crows = fen_Image_getSize(w, h, f, 6);
      mem.assign((size_t)(row + extra) * rows + (size_t)(crow + extra) * crows + 64, 0x5A);
      fen_Uint8 *base = (fen_Uint8 *)(((uintptr_t)mem.data() + 15) & ~(uintptr_t)15) + shift;
      const fen_ImageBorrow2 b2{base, base + (size_t)(row + extra) * rows + 16, row + extra, crow + extra};
      const fen_ImageBorrow1 b1{base, row + extra};
      fen_construct_Image(&img, nullptr);
      EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, crows ? (const void *)&b2 : (const void *)&b1, f), FEN_OK);
    }
    ~Odd() { fen_destruct_Image(&img); }
    std::vector<fen_Uint8> mem;
    fen_Image img;
  };
  for (const auto &c : cases)
    for (auto [shift, extra] : {std::pair{1, 0}, {0, 1}, {2, 2}}) {
      if (shift == 2 && std::string(c.format).find("INT32") == std::string::npos &&
          std::string(c.format) != "FLOAT")
        continue;  // 2-byte offsets suit 16-bit samples
      SCOPED_TRACE(testing::Message() << c.what << " " << c.format << " shift " << shift << " extra " << extra);
      const fen_Int32 f = F(c.format);
      for (bool odd_source : {true, false}) {
        Odd odd(odd_source ? 40 : c.dw, odd_source ? 30 : c.dh, f, shift, extra);
        TestImage good(&env.env, odd_source ? c.dw : 40, odd_source ? c.dh : 30, f);
        good.fill([] { return (fen_Uint8)0x3C; });
        const std::vector<fen_Uint8> odd_before = odd.mem, good_before = good.mem[0];
        const fen_Result r = odd_source ? c.op(&good.img, &odd.img) : c.op(&odd.img, &good.img);
        EXPECT_EQ(r, FEN_ERROR_PARAM) << (odd_source ? "source" : "destination");
        EXPECT_EQ(odd.mem, odd_before);
        EXPECT_EQ(good.mem[0], good_before);
      }
    }
}

TEST_F(FilterTest, IdenticalWithoutAPoolAndWithPoolsOf1_3_8) {
  std::mt19937 rng(6);
  TestImage src(&env.env, 150, 97, F("YUV420_SEMIPLANAR"));
  src.random(rng);
  using Op = std::function<fen_Result(fen_Image *)>;
  const Op ops[] = {
      [&](fen_Image *d) { return fen_ImageProc2_gaussBlur(&ip, d, &src.img, 3.5); },
      [&](fen_Image *d) { return fen_ImageProc2_boxBlur(&ip, d, &src.img, 9); },
      [&](fen_Image *d) { return fen_ImageProc2_pgaussBlur(&ip, d, &src.img, 7.0); },
  };
  for (size_t i = 0; i < 3; ++i) {
    std::unique_ptr<TestImage> ref;
    for (fen_Int32 workers : {0, 1, 3, 8}) {
      Pool pool(workers);
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
      auto out = std::make_unique<TestImage>(&env.env, 150, 97, F("YUV420_SEMIPLANAR"));
      ASSERT_EQ(ops[i](&out->img), FEN_OK);
      if (!ref)
        ref = std::move(out);
      else
        EXPECT_TRUE(out->samePixels(*ref)) << "op " << i << " workers " << workers;
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
    }
  }
}

// The blurs finish the luma before they read the chroma: a destination
// luma over the source's chroma (or the destination's) is refused before a
// byte is written; a plane the blur reads whole before it writes (the
// transposing passes, a half-size copy) is served over its source with the
// bytes of planes apart, one it filters straight from its source (the 7x7
// form) is refused there, also a chroma plane before the luma is written;
// with and without a pool.
TEST_F(FilterTest, LumaOverTheChromaIsRefusedAndAPlaneOverItsSourceServed) {
  using fen_test::PlacedPlane;
  const PlacedPlane y{48, 34, "YUV420_SEMIPLANAR", 0}, uv{48, 34, "YUV420_SEMIPLANAR", 1}, u8{48, 34, "UINT8", 0},
      big{80, 70, "UINT8", 0};
  using Call = std::function<fen_Result(fen_ImageProc2 *, fen_Image *, fen_Image *)>;
  struct Entry {
    const char *name;
    PlacedPlane a, b;
    bool luma_on_b, reads_first;  // a's luma moved onto b's plane (the source made here)
    Call call;
  } const entries[] = {
      {"box blur, luma against the source's chroma", y, uv, false, false,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_boxBlur(ip, d, s, 5); }},
      {"gauss blur, luma against the source's chroma", y, uv, false, false,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_gaussBlur(ip, d, s, 1.2); }},
      {"gauss blur above 1.8, luma against the source's chroma", y, uv, false, false,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_gaussBlur(ip, d, s, 3.0); }},
      {"pyramid blur, luma against the source's chroma", y, uv, false, false,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_pgaussBlur(ip, d, s, 4.0); }},
      // The chroma is checked before the luma is written: the 7x7 form
      // (up to 1.8, and the pyramid's chroma at half its sigma) filters it
      // straight from the source plane; above, it is read whole first.
      {"gauss blur, chroma against the source's chroma", uv, uv, false, false,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_gaussBlur(ip, d, s, 1.2); }},
      {"pyramid blur, chroma against the source's chroma", uv, uv, false, false,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_pgaussBlur(ip, d, s, 3.0); }},
      {"gauss blur above 1.8, chroma over its source", uv, uv, false, true,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_gaussBlur(ip, d, s, 3.0); }},
      {"pyramid blur above 3.6, chroma over its source", uv, uv, false, true,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_pgaussBlur(ip, d, s, 4.0); }},
      {"box blur, chroma over its source", uv, uv, false, true,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_boxBlur(ip, d, s, 5); }},
      {"box blur, chroma against the destination's luma", uv, u8, true, false,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_boxBlur(ip, d, s, 5); }},
      {"box blur over its source", u8, u8, false, true,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_boxBlur(ip, d, s, 5); }},
      {"gauss blur above 1.8 over its source", u8, u8, false, true,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_gaussBlur(ip, d, s, 3.0); }},
      {"pyramid blur above 1.8 over its source", big, big, false, true,
       [](auto ip, auto d, auto s) { return fen_ImageProc2_pgaussBlur(ip, d, s, 4.0); }},
  };
  std::mt19937 rng(83);
  for (fen_Int32 workers : {0, 4}) {
    Pool pool(workers);
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
    for (const Entry &e : entries) {
      SCOPED_TRACE(testing::Message() << e.name << ", workers " << workers);
      fen_test::expectPlacements(
          &env.env, e.a, e.b, e.luma_on_b ? "YUV420_SEMIPLANAR" : nullptr,
          [&](fen_Image *a, fen_Image *b, fen_Image *o) {
            if (!e.luma_on_b) return e.call(&ip, a, b);
            fen_Image d = *a;
            d.p_dat = b->p_dat;
            d.pitch = b->pitch;
            return e.call(&ip, &d, o);
          },
          FEN_ERROR_PARAM, rng, false, e.reads_first);
    }
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
  }
}

// The blurs check the chroma before they write the luma: a destination
// chroma plane whose pitch does not hold its row is refused with every
// plane as it was, with and without a pool.
TEST_F(FilterTest, TheChromaIsCheckedBeforeTheLumaIsWritten) {
  using Call = std::function<fen_Result(fen_ImageProc2 *, fen_Image *, fen_Image *)>;
  struct Entry {
    const char *name, *format;
    Call call;
  } const entries[] = {
      {"gauss blur, 7x7", "YUV420_SEMIPLANAR", [](auto ip, auto d, auto s) { return fen_ImageProc2_gaussBlur(ip, d, s, 1.2); }},
      {"gauss blur above 1.8", "YVU420_SEMIPLANAR",
       [](auto ip, auto d, auto s) { return fen_ImageProc2_gaussBlur(ip, d, s, 3.0); }},
      {"pyramid blur", "YUV420_SEMIPLANAR", [](auto ip, auto d, auto s) { return fen_ImageProc2_pgaussBlur(ip, d, s, 3.0); }},
      {"pyramid blur, 10 bits", "YUV10B420_SEMIPLANAR",
       [](auto ip, auto d, auto s) { return fen_ImageProc2_pgaussBlur(ip, d, s, 1.2); }},
      {"box blur", "YUV420_SEMIPLANAR", [](auto ip, auto d, auto s) { return fen_ImageProc2_boxBlur(ip, d, s, 5); }},
  };
  std::mt19937 rng(117);
  for (fen_Int32 workers : {0, 4}) {
    Pool pool(workers);
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
    for (const Entry &e : entries) {
      SCOPED_TRACE(testing::Message() << e.name << ", workers " << workers);
      TestImage src(&env.env, 48, 40, F(e.format)), dst(&env.env, 48, 40, F(e.format));
      src.random(rng);
      dst.random(rng);
      dst.img.pitch_u -= 8;
      std::vector<fen_Uint8> before[2][3];
      for (int k = 0; k < 3; ++k) before[0][k] = src.mem[k], before[1][k] = dst.mem[k];
      EXPECT_EQ(e.call(&ip, &dst.img, &src.img), FEN_ERROR_PARAM);
      for (int k = 0; k < 3; ++k) EXPECT_TRUE(src.mem[k] == before[0][k] && dst.mem[k] == before[1][k]) << k;
    }
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
  }
}

}  // namespace
