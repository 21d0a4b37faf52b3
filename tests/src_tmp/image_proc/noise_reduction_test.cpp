// Weighted averaging and noise reduction against brute-force window sums of
// the binned shares (double precision), constants, radius 0, in place,
// executors and refusals.
#include <math.h>

#include "image_proc/fen_image_proc_filters.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

double gauss(int a, double scale, int d) {
  if (a <= 0) return d == 0 ? 256 : 0;
  const double q = d / (a * scale);
  return 256 * exp(-q * q);
}

// Window sums per bin: C (shares x m) and S (shares x m x sample) over rows
// i-r..i+r (below the image: the last row again; above: none) and columns
// x-r..x+r inside the image.
void windowSums(TestImage &bins, TestImage &src, TestImage *wt, int div, int x, int i, int r, double *C, double *S) {
  const int W = bins.img.width, H = bins.img.height;
  for (int l = 0; l < 17; ++l) C[l] = S[l] = 0;
  for (int y = i - r; y <= i + r; ++y) {
    if (y < 0) continue;
    const int yy = std::min(y, H - 1);
    for (int xx = std::max(0, x - r); xx <= std::min(W - 1, x + r); ++xx) {
      const int v = bins.at<fen_Uint8>(xx, yy), m = wt ? wt->at<fen_Uint8>(xx, yy) / div : 1;
      C[v >> 4] += (16 - (v & 15)) * m;
      S[v >> 4] += (16 - (v & 15)) * m * (double)src.at<fen_Uint8>(xx, yy);
      if (v >> 4 < 16) {
        C[(v >> 4) + 1] += (v & 15) * m;
        S[(v >> 4) + 1] += (v & 15) * m * (double)src.at<fen_Uint8>(xx, yy);
      }
    }
  }
}

int binV(int l) { return l ? 16 * l - 1 : 0; }

TEST(WeightedAveraging, MatchesWindowModelConstantsAndInPlace) {
  const int W = 37, H = 23;
  for (fen_Int32 q : {0, 3}) {
    SCOPED_TRACE(testing::Message() << "queue " << q);
    Proc p(q);
    std::mt19937 rng(21);
    TestImage s(p.e(), W, H, F("UINT8")), g(p.e(), W, H, F("UINT8")), d(p.e(), W, H, F("UINT8"));
    s.random(rng);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) g.at<fen_Uint8>(x, y) = (fen_Uint8)(x < W / 2 ? 40 + rng() % 20 : 200 + rng() % 20);
    const fen_Int32 a = 600, b = 100;  // radius (100 x isqrt(37^2 + 23^2)) >> 10 = 4
    const int r = (b * (int)sqrt((double)W * W + H * H)) >> 10;
    ASSERT_EQ(r, 4);
    ASSERT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&p.ip, &d.img, &s.img, &g.img, a, b), FEN_OK);
    for (int i = 0; i < H; ++i)
      for (int x = 0; x < W; ++x) {
        double C[17], S[17];
        windowSums(g, s, nullptr, 1, x, i, r, C, S);
        double E = 1e-9, Fs = 1e-9 * s.at<fen_Uint8>(x, i);
        for (int l = 0; l < 17; ++l) {
          const double w = (float)gauss(a, 4.315837280273438e-05, g.at<fen_Uint8>(x, i) - binV(l));
          E += w * C[l];
          Fs += w * S[l];
        }
        ASSERT_NEAR(d.at<fen_Uint8>(x, i), Fs / E + 0.5, 1.0) << x << "," << i;
      }
    // In place (dst = src = guide) equals a separate destination.
    TestImage in(p.e(), W, H, F("UINT8")), sep(p.e(), W, H, F("UINT8"));
    in.copyFrom(s);
    ASSERT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&p.ip, &sep.img, &in.img, &in.img, a, b), FEN_OK);
    ASSERT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&p.ip, &in.img, &in.img, &in.img, a, b), FEN_OK);
    EXPECT_TRUE(in.samePixels(sep));
    // Radius 0 is the identity; constants stay.
    ASSERT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&p.ip, &d.img, &s.img, &g.img, a, 0), FEN_OK);
    EXPECT_TRUE(d.samePixels(s));
    TestImage c(p.e(), W, H, F("UINT8"));
    c.fill([] { return (fen_Uint8)201; });
    ASSERT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&p.ip, &d.img, &c.img, &c.img, a, b), FEN_OK);
    EXPECT_TRUE(d.samePixels(c));
    ASSERT_EQ(fen_ImageUint8_weightedAverage(&d.img, &c.img, &c.img, &p.e()->heap, 3000, 200), FEN_OK);
    EXPECT_TRUE(d.samePixels(c));
    ASSERT_EQ(fen_ImageProc_ImageUint8_weightedRefAveraging(&p.ip, &d.img, &c.img, &g.img, nullptr, a, b), FEN_OK);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_NEAR(d.at<fen_Uint8>(x, y), 201, 1);
  }
}

TEST(NoiseReduction, MatchesWindowModelAndInPlace) {
  const int W = 100, H = 12;
  Proc p(3);
  std::mt19937 rng(5);
  TestImage s(p.e(), W, H, F("UINT8")), d(p.e(), W, H, F("UINT8"));
  s.random(rng);
  const fen_Int32 a = 900, b = 30;
  const int r = (b * (int)sqrt((double)W * W + H * H)) >> 10;
  ASSERT_EQ(fen_ImageProc_ImageUint8_noiseReduction(&p.ip, &d.img, &s.img, a, b), FEN_OK);
  std::vector<double> G(513), G2(513);
  for (int k = -256; k <= 256; ++k) G[k + 256] = (float)gauss(a, 4.315837280273438e-05, k);
  for (int k = -256; k <= 256; ++k) {
    double sum = 0;
    for (int j = -16; j <= 16; ++j) sum += (long long)G[std::min(256, std::max(-256, k + j)) + 256];
    G2[k + 256] = (float)sum;
  }
  for (int i = 0; i < H; ++i)
    for (int x = 0; x < W; ++x) {
      double C[17], S[17];
      windowSums(s, s, nullptr, 1, x, i, r, C, S);
      const int sv = s.at<fen_Uint8>(x, i);
      double o = G2[256], t = G2[256] * sv;
      for (int l = 0; l < 17; ++l) {
        const double u = G2[16 * l - sv + 256] * C[l];
        o += u;
        t += u * 16 * l;
      }
      ASSERT_NEAR(d.at<fen_Uint8>(x, i), std::min(255.0, t / o), 1.0) << x << "," << i;
    }
  TestImage in(p.e(), W, H, F("UINT8"));
  in.copyFrom(s);
  ASSERT_EQ(fen_ImageProc_ImageUint8_noiseReduction(&p.ip, &in.img, &in.img, a, b), FEN_OK);
  EXPECT_TRUE(in.samePixels(d));
  // Sigma 0: only samples of the same bin value count, no division by zero.
  ASSERT_EQ(fen_ImageProc_ImageUint8_noiseReduction(&p.ip, &d.img, &s.img, 0, b), FEN_OK);
  // Refusals and arena failure.
  TestImage small(p.e(), 5, 5, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_ImageUint8_noiseReduction(&p.ip, &small.img, &s.img, a, b), FEN_ERROR_PARAM);
  const fen_RectInt32 bad{0, 0, W + 1, H};
  float tab[513] = {};
  EXPECT_EQ(fen_ImageProc_ImageUint8_noiseReduction_withRect(&p.ip, &d.img, &bad, &s.img, 1, tab + 256),
            FEN_ERROR_PARAM);
  Proc tiny(0, 4096);
  TestImage ts(tiny.e(), 64, 8, F("UINT8")), td(tiny.e(), 64, 8, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&tiny.ip, &td.img, &ts.img, &ts.img, a, 300) & FEN_ERROR_MALLOC,
            FEN_ERROR_MALLOC);
}

// dst given as another image of the source's plane at its pitch: the
// whole-image form copies it first as it does for the same image, so the
// strips read the old samples.
TEST(NoiseReduction, TheSourcePlaneNamedByAnotherImageIsCopiedFirst) {
  std::mt19937 rng(53);
  Proc p(5);
  TestImage src(p.e(), 61, 23, F("UINT8")), want(p.e(), 61, 23, F("UINT8"));
  src.random(rng);
  ASSERT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&p.ip, &want.img, &src.img, &src.img, 3000, 200), FEN_OK);
  fen_Image alias = src.img;
  ASSERT_EQ(fen_ImageProc_ImageUint8_weightedAveraging(&p.ip, &alias, &src.img, &src.img, 3000, 200), FEN_OK);
  EXPECT_TRUE(src.samePixels(want));
}

}  // namespace
