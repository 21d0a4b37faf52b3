// Cross-bilateral filter: constants stay, and inside the image (where every
// box lies within it) the result matches a double-precision model of the
// level scheme with brute-force box sums; reduced forms and refusals.
#include <math.h>

#include "image_proc/fen_image_proc_filters.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

// Level scheme in double with plain window sums (valid away from the edges).
std::vector<double> model(TestImage &s, TestImage &g, int box, double sigma, int W, int H) {
  const double kappa = 1.0 / (2 * sigma * sigma);
  std::vector<double> SUM(W * H, 0), WS(W * H, 0);
  const int r = box / 2;
  for (int L = 0; L <= 256; L += 32) {
    std::vector<double> J(W * H), Wt(W * H);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        const double w = exp(-(g.at<fen_Uint8>(x, y) - L) * (double)(g.at<fen_Uint8>(x, y) - L) * kappa) * 255;
        Wt[y * W + x] = w;
        J[y * W + x] = w * s.at<fen_Uint8>(x, y);
      }
    auto box2 = [&](std::vector<double> v) {  // the box sum applied twice
      for (int pass = 0; pass < 2; ++pass) {
        std::vector<double> o(W * H, 0);
        const int m = r * (pass + 1);  // where the window lies inside what is known
        for (int y = m; y < H - m; ++y)
          for (int x = m; x < W - m; ++x)
            for (int j = -r; j <= r; ++j)
              for (int i = -r; i <= r; ++i) o[y * W + x] += v[(y + j) * W + x + i];
        v = o;
      }
      return v;
    };
    J = box2(J);
    Wt = box2(Wt);
    for (int i = 0; i < W * H; ++i) {
      const int gv = g.at<fen_Uint8>(i % W, i / W), d = abs(gv - L);
      const double t = d < 32 ? 32 - d : 0;
      SUM[i] += t * J[i];
      WS[i] += t * Wt[i];
    }
  }
  for (int i = 0; i < W * H; ++i) SUM[i] = WS[i] > 0 ? SUM[i] / WS[i] : 0;
  return SUM;
}

TEST(CrossBilateral, ConstantAndModelInsideTheImage) {
  const int W = 36, H = 30;
  for (fen_Int32 q : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "queue " << q);
    Proc p(q);
    std::mt19937 rng(3);
    TestImage s(p.e(), W, H, F("UINT8")), g(p.e(), W, H, F("UINT8")), d(p.e(), W, H, F("UINT8"));
    // Constant source: constant result whatever the guide.
    s.fill([] { return (fen_Uint8)77; });
    g.random(rng);
    ASSERT_EQ(fen_ImageProc_CrossBilateral(&p.ip, &d.img, &s.img, &g.img, 3000, 20.0), FEN_OK);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_NEAR(d.at<fen_Uint8>(x, y), 77, 1) << x << "," << y;
    // A two-tone guide with an edge and a noisy source.
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        g.at<fen_Uint8>(x, y) = x < W / 2 ? 60 : 190;
        s.at<fen_Uint8>(x, y) = (fen_Uint8)((x < W / 2 ? 60 : 190) + (int)(rng() % 21) - 10);
      }
    const int b = 3000, box = (((b * (int)sqrt((double)W * H)) >> 15) + 1) | 1;
    ASSERT_EQ(fen_ImageProc_CrossBilateral(&p.ip, &d.img, &s.img, &g.img, b, 25.0), FEN_OK);
    const auto m = model(s, g, box, 25.0, W, H);
    // The output truncates: within [model - 1, model] up to float rounding.
    const int r = 2 * (box / 2);
    for (int y = r; y < H - r; ++y)
      for (int x = r; x < W - r; ++x) {
        const double e = d.at<fen_Uint8>(x, y) - m[y * W + x];
        ASSERT_TRUE(e > -1.05 && e < 0.05) << x << "," << y << " off by " << e;
      }
    // In place gives the same.
    TestImage in(p.e(), W, H, F("UINT8"));
    in.copyFrom(s);
    ASSERT_EQ(fen_ImageProc_CrossBilateral(&p.ip, &in.img, &in.img, &g.img, b, 25.0), FEN_OK);
    EXPECT_TRUE(in.samePixels(d));
    // Reduced forms keep a constant.
    TestImage c(p.e(), W, H, F("UINT8")), cd(p.e(), W, H, F("UINT8"));
    c.fill([] { return (fen_Uint8)140; });
    for (auto fn : {fen_ImageProc_fastCrossBilateral2, fen_ImageProc_fastCrossBilateral3}) {
      ASSERT_EQ(fn(&p.ip, &cd.img, &c.img, &g.img, 3000, 20.0), FEN_OK);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_NEAR(cd.at<fen_Uint8>(x, y), 140, 1);
    }
  }
}

TEST(CrossBilateral, QuarterFormKeepsConstantsAndEdges) {
  for (const int W : {13, 40})
    for (fen_Int32 q : {0, 3}) {
      const int H = 11 + W / 4;
      SCOPED_TRACE(testing::Message() << W << "x" << H << " queue " << q);
      Proc p(q);
      std::mt19937 rng(8);
      TestImage s(p.e(), W, H, F("UINT8")), g(p.e(), W, H, F("UINT8")), d(p.e(), W, H, F("UINT8"));
      s.fill([] { return (fen_Uint8)90; });
      g.random(rng);
      ASSERT_EQ(fen_ImageProc_fastCrossBilateral(&p.ip, &d.img, &s.img, &g.img, 8000, 30.0), FEN_OK);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_NEAR(d.at<fen_Uint8>(x, y), 90, 1) << x << "," << y;
      // Two tones split by the guide stay apart; the noise is smoothed.
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          g.at<fen_Uint8>(x, y) = x < W / 2 ? 40 : 210;
          s.at<fen_Uint8>(x, y) = (fen_Uint8)((x < W / 2 ? 40 : 210) + (int)(rng() % 11) - 5);
        }
      ASSERT_EQ(fen_ImageProc_fastCrossBilateral(&p.ip, &d.img, &s.img, &g.img, 8000, 10.0), FEN_OK);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_NEAR(d.at<fen_Uint8>(x, y), x < W / 2 ? 40 : 210, 6) << x << "," << y;
      EXPECT_TRUE(d.guardsIntact());
    }
}

TEST(CrossBilateral, Refusals) {
  Proc p(0);
  TestImage s(p.e(), 8, 8, F("UINT8")), d(p.e(), 8, 8, F("UINT8")), tiny_img(p.e(), 2, 2, F("UINT8"));
  s.fill([] { return (fen_Uint8)5; });
  d.fill([] { return (fen_Uint8)9; });
  EXPECT_EQ(fen_ImageProc_CrossBilateral(&p.ip, &d.img, &s.img, &s.img, 3000, 0.0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_CrossBilateral(&p.ip, &d.img, &s.img, nullptr, 3000, 1.0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_fastCrossBilateral2(&p.ip, &tiny_img.img, &tiny_img.img, &tiny_img.img, 3000, 1.0),
            FEN_ERROR_PARAM);
  Proc small(0, 2048);
  TestImage a(small.e(), 64, 64, F("UINT8")), ad(small.e(), 64, 64, F("UINT8"));
  a.fill([] { return (fen_Uint8)5; });
  ad.fill([] { return (fen_Uint8)9; });
  EXPECT_EQ(fen_ImageProc_CrossBilateral(&small.ip, &ad.img, &a.img, &a.img, 3000, 1.0) & FEN_ERROR_MALLOC,
            FEN_ERROR_MALLOC);
  EXPECT_EQ(ad.at<fen_Uint8>(3, 3), 9);
}

}  // namespace
