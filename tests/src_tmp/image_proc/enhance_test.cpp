// Enhancement: neutral parameters copy every layout (odd heights included),
// the tables and the luma-chroma coupling against a double-precision model,
// refused formats.
#include <math.h>

#include "image_proc/fen_image_proc_filters.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

fen_ImageProcEnhanceParams neutral() {
  fen_ImageProcEnhanceParams p{};
  p.level_0 = p.level_1 = p.level_2 = 100;
  p.gain_y = p.gain_u = p.gain_v = 32768;
  p.clip_high_percent = 100;
  return p;
}

const char *kLayouts[] = {"YUV422_YUYV", "YUV422_UYVY", "YUV422_YYVU", "YUV422_VUYY",
                          "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"};

TEST(Enhance, NeutralIsACopyForEveryLayoutAndExecutor) {
  std::mt19937 rng(3);
  for (const char *f : kLayouts)
    for (int h : {8, 7, 1})
      for (fen_Int32 q : {0, 3}) {
        SCOPED_TRACE(testing::Message() << f << " h " << h << " queue " << q);
        Proc p(q);
        TestImage s(p.e(), 10, h, F(f)), d(p.e(), 10, h, F(f));
        s.random(rng);
        // Rows past an odd height belong to no pixel: dst starts as src there
        // and differs in every visible row and chroma row.
        d.copyFrom(s);
        for (int y = 0; y < h; ++y) d.at<fen_Uint8>(0, y) ^= 0xFF;
        for (int pl = 1; pl < d.num_planes; ++pl)
          for (int cy = 0; cy < (h + 1) / 2; ++cy) d.mem[pl][(size_t)cy * (pl == 1 ? d.img.pitch_u : d.img.pitch_v)] ^= 0xFF;
        fen_ImageProcEnhanceParams prm = neutral();
        ASSERT_EQ(fen_ImageProc_enhanceImage_process(&p.ip, &d.img, &s.img, &prm), FEN_OK);
        EXPECT_TRUE(d.samePixels(s));
        EXPECT_TRUE(d.guardsIntact());
      }
}

// Model of one pixel in full mode: luma table value, chroma scaled by gain
// around 128 and multiplied by L[y] / y.
int modelChroma(int y, int Ly, int c, int gain) {
  int t = 128 + std::max(-128, std::min(127, (int)floor(gain * (c - 128) / 32768.0 + 0.5)));
  if (y == 0) return 128;
  double v = (double)Ly / y * (t - 128);
  return 128 + std::max(-128, std::min(127, (int)floor(v + 0.5)));
}

TEST(Enhance, GainAndGammaAgainstModel) {
  struct Case {
    const char *fmt;
    fen_Int32 gamma, gain_y, gain_u, gain_v;
  } cases[] = {{"YUV420_SEMIPLANAR", 100, 0, 40000, 20000},
               {"YVU420_SEMIPLANAR", 0, 30000, 65536, 32768},
               {"YUV420_PLANAR", 220, 0, 32768, 10000},
               {"YUV422_YVYU", 0, 40000, 16384, 50000}};
  std::mt19937 rng(8);
  for (const Case &c : cases)
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.fmt << " gamma " << c.gamma << " in place " << in_place);
      Proc p(in_place ? 0 : 5);
      const int W = 12, H = 9;
      TestImage s(p.e(), W, H, F(c.fmt)), d(p.e(), W, H, F(c.fmt)), o(p.e(), W, H, F(c.fmt));
      s.random(rng);
      s.at<fen_Uint8>(0, 0) = 0;  // a zero luma couples its chroma to 128
      o.copyFrom(s);
      fen_ImageProcEnhanceParams prm = neutral();
      prm.level_0 = 120;  // any level off 100 selects full enhancement
      prm.gamma_x100 = c.gamma;
      prm.gain_y = c.gain_y;
      prm.gain_u = c.gain_u;
      prm.gain_v = c.gain_v;
      TestImage &out = in_place ? s : d;
      ASSERT_EQ(fen_ImageProc_enhanceImage_process(&p.ip, &out.img, &s.img, &prm), FEN_OK);
      auto Lof = [&](int y) {
        if (c.gamma <= 0) return std::max(0, std::min(255, (int)floor(c.gain_y * y / 32768.0 + 0.5)));
        return (int)(pow(y / 255.0, 100.0 / c.gamma) * 255 + 0.5);
      };
      const fen_Int32 f = F(c.fmt);
      auto check = [&](int y, int cin, int cout, int gain) {
        EXPECT_NEAR(cout, modelChroma(y, Lof(y), cin, gain), 1) << "y " << y << " c " << cin;
      };
      if (f == F("YUV422_YVYU")) {  // bytes Y0 V Y1 U
        for (int r = 0; r < H; ++r)
          for (int g = 0; g < W / 2; ++g) {
            fen_Uint8 *a = &o.at<fen_Uint8>(4 * g, r), *b = &out.at<fen_Uint8>(4 * g, r);
            EXPECT_EQ(b[0], Lof(a[0]));
            EXPECT_EQ(b[2], Lof(a[2]));
            check(a[0], a[3], b[3], c.gain_u);
            check(a[0], a[1], b[1], c.gain_v);
          }
        continue;
      }
      for (int r = 0; r < H; ++r)
        for (int x = 0; x < W; ++x) EXPECT_EQ(out.at<fen_Uint8>(x, r), Lof(o.at<fen_Uint8>(x, r)));
      for (int cy = 0; cy < (H + 1) / 2; ++cy)
        for (int i = 0; i < W / 2; ++i) {
          const int y = o.at<fen_Uint8>(2 * i, 2 * cy);
          if (f == F("YUV420_PLANAR")) {
            check(y, o.mem[1][cy * o.img.pitch_u + i], out.mem[1][cy * out.img.pitch_u + i], c.gain_u);
            check(y, o.mem[2][cy * o.img.pitch_v + i], out.mem[2][cy * out.img.pitch_v + i], c.gain_v);
          } else {
            const bool vu = f == F("YVU420_SEMIPLANAR");
            check(y, o.uv(2 * i, cy), out.uv(2 * i, cy), vu ? c.gain_v : c.gain_u);
            check(y, o.uv(2 * i + 1, cy), out.uv(2 * i + 1, cy), vu ? c.gain_u : c.gain_v);
          }
        }
      EXPECT_TRUE(out.guardsIntact());
    }
}

TEST(Enhance, BlackAndWhitePointsAndRefusals) {
  Proc p(0);
  // Luma: a quarter 10, a quarter 20, half 200.
  TestImage s(p.e(), 8, 8, F("YUV420_SEMIPLANAR")), d(p.e(), 8, 8, F("YUV420_SEMIPLANAR"));
  s.fill([] { return (fen_Uint8)128; });
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) s.at<fen_Uint8>(x, y) = y < 2 ? 10 : (y < 4 ? 20 : 200);
  fen_ImageProcEnhanceParams prm = neutral();
  prm.gamma_x100 = 100;
  prm.clip_low_percent = 26;
  prm.clip_high_percent = 60;
  ASSERT_EQ(fen_ImageProc_enhanceImage_process(&p.ip, &d.img, &s.img, &prm), FEN_OK);
  // J = 17: every level up to 19 keeps the running total (16) below J, so
  // B = 19; K = 38 is reached at T = 200. 10 -> 0, 20 -> trunc(255/181+0.5) = 1.
  EXPECT_EQ(d.at<fen_Uint8>(0, 0), 0);
  EXPECT_EQ(d.at<fen_Uint8>(0, 2), 1);
  EXPECT_EQ(d.at<fen_Uint8>(0, 5), 255);
  for (const char *f : {"YUV422_PLANAR", "YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR", "UINT8"}) {
    TestImage x(p.e(), 8, 4, F(f));
    EXPECT_EQ(fen_ImageProc_enhanceImage_process(&p.ip, &x.img, &x.img, &prm), FEN_ERROR_UNSUPPORTED) << f;
  }
  TestImage other(p.e(), 8, 6, F("YUV420_SEMIPLANAR"));
  EXPECT_EQ(fen_ImageProc_enhanceImage_process(&p.ip, &other.img, &s.img, &prm), FEN_ERROR_PARAM);
  // Per-layout functions refuse a destination outside their layout.
  fen_Uint8 T[256];
  fen_Int32 R[256] = {};
  for (int i = 0; i < 256; ++i) T[i] = (fen_Uint8)i;
  fen_RectInt32 band{0, 0, 8, 8};
  EXPECT_EQ(fen_enhaceImage_Yuv422I(&d.img, &s.img, T, T, T, R, &band, 1), FEN_ERROR_UNSUPPORTED);
  TestImage pl(p.e(), 8, 8, F("YUV420_PLANAR"));
  EXPECT_EQ(fen_enhaceImage_Yuv420SP(&pl.img, &pl.img, T, T, T, R, &band, 1), FEN_ERROR_UNSUPPORTED);
  // Arena exhausted: nothing written.
  Proc tiny(0, 512);
  TestImage a(tiny.e(), 8, 8, F("YUV420_SEMIPLANAR")), b(tiny.e(), 8, 8, F("YUV420_SEMIPLANAR"));
  a.fill([] { return (fen_Uint8)77; });
  b.fill([] { return (fen_Uint8)1; });
  EXPECT_EQ(fen_ImageProc_enhanceImage_process(&tiny.ip, &b.img, &a.img, &prm) & FEN_ERROR_MALLOC, FEN_ERROR_MALLOC);
  EXPECT_EQ(b.at<fen_Uint8>(3, 3), 1);
}

}  // namespace
