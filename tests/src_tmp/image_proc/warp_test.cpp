// Four-point and projective warps: identity copies, scaling by 2 against a
// bilinear model, the skipped, mirrored and filled cases, refusals, and
// random matrices over exactly sized planes (ASan sees any read outside).
#include <math.h>

#include "image_proc/fen_image_proc_warp.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

fen_Mvec8Real matrix(double m0, double m1, double m2, double m3, double m4, double m5, double m6 = 0,
                     double m7 = 0, double m8 = 1) {
  fen_Mvec8Real m{};
  const double v[9] = {m0, m1, m2, m3, m4, m5, m6, m7, m8};
  for (int i = 0; i < 9; ++i) m.m[i] = v[i];
  return m;
}

TEST(Warp, IdentityCopiesEveryProjectiveFormat) {
  std::mt19937 rng(1);
  const fen_Mvec8Real id = matrix(1, 0, 0, 0, 1, 0);
  for (const char *f : {"UINT8", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "INT32", "RGBA8888", "ARGB8888"})
    for (fen_Int32 q : {0, 3}) {
      SCOPED_TRACE(testing::Message() << f << " queue " << q);
      Proc p(q);
      TestImage s(p.e(), 270, 150, F(f), 8), d(p.e(), 270, 150, F(f), 8);
      s.random(rng);
      d.copyFrom(s);
      for (int y = 0; y < 150; ++y) d.at<fen_Uint8>(5, y) ^= 0x5A;  // must be restored
      if (d.num_planes > 1) d.uv(4, 3) ^= 0x5A;
      ASSERT_EQ(fen_ImageProc_render(&p.ip, &d.img, &s.img, &id), FEN_OK);
      EXPECT_TRUE(d.samePixels(s));
      EXPECT_TRUE(d.guardsIntact());
    }
}

double bilinearModel(TestImage &s, double x, double y) {
  const int X = (int)floor(x), Y = (int)floor(y);
  const double fx = x - X, fy = y - Y;
  auto at = [&](int xx, int yy) {
    xx = std::min(xx, s.img.width - 1);
    yy = std::min(yy, s.img.height - 1);
    return (double)s.at<fen_Uint8>(xx, yy);
  };
  return (at(X, Y) * (1 - fx) + at(X + 1, Y) * fx) * (1 - fy) + (at(X, Y + 1) * (1 - fx) + at(X + 1, Y + 1) * fx) * fy;
}

TEST(Warp, ScaleByTwoInterpolatesHalfPixels) {
  std::mt19937 rng(2);
  Proc p(3);
  TestImage s(p.e(), 100, 70, F("UINT8")), d(p.e(), 200, 140, F("UINT8"));
  s.random(rng);
  const fen_Mvec8Real half = matrix(0.5, 0, 0, 0, 0.5, 0);
  ASSERT_EQ(fen_ImageProc_render(&p.ip, &d.img, &s.img, &half), FEN_OK);
  for (int y = 0; y < 140; ++y)
    for (int x = 0; x < 200; ++x) {
      // Bilinear inside, nearest in the border zones of the source edges.
      const double m = bilinearModel(s, x / 2.0, y / 2.0);
      const int v = d.at<fen_Uint8>(x, y), nearest = s.at<fen_Uint8>(x / 2, y / 2);
      const bool border = x < 2 || y < 2 || x >= 194 || y >= 134;
      if (x % 2 == 0 && y % 2 == 0) {
        ASSERT_EQ(v, nearest) << x << "," << y;
      } else if (!border) {
        ASSERT_NEAR(v, m, 1.01) << x << "," << y;
      } else {
        ASSERT_TRUE(v == nearest || fabs(v - m) <= 1.01) << x << "," << y;
      }
    }
}

TEST(Warp, SkippedMirroredFilledAndNearestCases) {
  std::mt19937 rng(4);
  Proc p(0);
  TestImage s(p.e(), 300, 60, F("YUV420_SEMIPLANAR")), d(p.e(), 300, 60, F("YUV420_SEMIPLANAR"));
  s.random(rng);
  auto sentinel = [&] { d.fill([] { return (fen_Uint8)0xEE; }); };
  // w <= 1e-16 from column 200 on: the blocks reaching it stay untouched.
  sentinel();
  const fen_Mvec8Real persp = matrix(1, 0, 0, 0, 1, 0, -1.0 / 200, 0, 1);
  ASSERT_EQ(fen_ImageProc_render(&p.ip, &d.img, &s.img, &persp), FEN_OK);
  EXPECT_EQ(d.at<fen_Uint8>(200, 10), 0xEE);
  EXPECT_EQ(d.at<fen_Uint8>(130, 10), 0xEE);
  EXPECT_NE(d.at<fen_Uint8>(0, 0), 0xEE);
  EXPECT_EQ(d.at<fen_Uint8>(0, 0), s.at<fen_Uint8>(0, 0));
  // Mirror: nothing drawn.
  sentinel();
  const fen_Mvec8Real mirror = matrix(-1, 0, 299, 0, 1, 0);
  ASSERT_EQ(fen_ImageProc_render(&p.ip, &d.img, &s.img, &mirror), FEN_OK);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 300; ++x) ASSERT_EQ(d.at<fen_Uint8>(x, y), 0xEE);
  // Shift right by 10: the first 10 columns sample left of the source: 0 / 128.
  // (Corners are truncated toward zero, so a negative corner moves by one
  // Q15 unit and the row step becomes 32767: a slight drift, no copy.)
  sentinel();
  const fen_Mvec8Real shift = matrix(1, 0, -10, 0, 1, 0);
  ASSERT_EQ(fen_ImageProc_render(&p.ip, &d.img, &s.img, &shift), FEN_OK);
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 10; ++x) ASSERT_EQ(d.at<fen_Uint8>(x, y), 0) << x << "," << y;
    for (int x = 12; x < 128 && y >= 2 && y < 58; ++x) ASSERT_NEAR(d.at<fen_Uint8>(x, y), s.at<fen_Uint8>(x - 10, y), 3) << x << "," << y;
  }
  for (int cy = 0; cy < 30; ++cy)
    for (int b = 0; b < 10; ++b) ASSERT_EQ(d.uv(b, cy), 128) << b << "," << cy;
  // Flags 0, 0, 0, 0: nearest everywhere, outside left untouched.
  sentinel();
  const fen_Int32 none[4] = {0, 0, 0, 0};
  const fen_Mvec8Real half = matrix(0.5, 0, 160, 0, 0.5, 0);  // columns 280 on fall right of the source
  ASSERT_EQ(fen_ImageProc_render_wParam(&p.ip, none, &d.img, &s.img, &half), FEN_OK);
  for (int x = 0; x < 300; ++x)
    ASSERT_EQ(d.at<fen_Uint8>(x, 7), x < 279 ? s.at<fen_Uint8>(x / 2 + 160, 3) : 0xEE) << x;  // the clip stops one short
  // Refusals.
  TestImage rgb(p.e(), 8, 8, F("RGB888")), u16(p.e(), 8, 8, F("UINT16"));
  EXPECT_EQ(fen_ImageProc_render(&p.ip, &rgb.img, &rgb.img, &half), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageProc_render(&p.ip, &u16.img, &u16.img, &half), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_ImageProc_render(&p.ip, &d.img, &rgb.img, &half), FEN_ERROR_PARAM);
  Proc tiny(0, 256);
  TestImage ts(tiny.e(), 300, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_render_wParam(&tiny.ip, none, &ts.img, &ts.img, &half), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_ImageProc_render(&tiny.ip, &ts.img, &ts.img, &half), FEN_OK);  // carries on without the block
}

TEST(Warp, FourPointsUint16ClippedRectangleAndRefusals) {
  std::mt19937 rng(6);
  Proc p(0);
  TestImage s(p.e(), 40, 30, F("UINT16"), 4), d(p.e(), 20, 20, F("UINT16"), 4);
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 40; ++x) s.at<fen_Uint16>(x, y) = (fen_Uint16)(rng() & 0xFFFF);
  d.fill([] { return (fen_Uint8)0x11; });
  // Destination rectangle (-4, -4) .. (30, 30) clipped to 20 x 20, from a
  // source quad scaled by 0.75 and shifted by 5.
  const fen_Int32 K = 32768;
  const fen_Int32 dx[4] = {-4 * K, -4 * K, 30 * K, 30 * K}, dy[4] = {-4 * K, 30 * K, -4 * K, 30 * K};
  const fen_Int32 sx[4] = {2 * K, 2 * K, (fen_Int32)(27.5 * K), (fen_Int32)(27.5 * K)};
  const fen_Int32 sy[4] = {2 * K, (fen_Int32)(27.5 * K), 2 * K, (fen_Int32)(27.5 * K)};
  ASSERT_EQ(fen_ImageProc_render_with4Points(&p.ip, &d.img, dx, dy, &s.img, sx, sy), FEN_OK);
  EXPECT_TRUE(d.guardsIntact());
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      const double px = 2 + (x + 4) * 0.75, py = 2 + (y + 4) * 0.75;
      const int X = (int)px, Y = (int)py;
      const double fx = px - X, fy = py - Y;
      auto at = [&](int a, int b) { return (double)s.at<fen_Uint16>(a, b); };
      const double m = (at(X, Y) * (1 - fx) + at(X + 1, Y) * fx) * (1 - fy) +
                       (at(X, Y + 1) * (1 - fx) + at(X + 1, Y + 1) * fx) * fy;
      ASSERT_NEAR(d.at<fen_Uint16>(x, y), m, 2.0) << x << "," << y;
    }
  // Empty rectangle: FEN_OK, nothing drawn; RGB888: refused.
  TestImage before(p.e(), 20, 20, F("UINT16"), 4);
  before.copyFrom(d);
  const fen_Int32 flat_y[4] = {5 * K, 5 * K, 5 * K, 5 * K};
  EXPECT_EQ(fen_ImageProc_render_with4Points(&p.ip, &d.img, dx, flat_y, &s.img, sx, sy), FEN_OK);
  EXPECT_TRUE(d.samePixels(before));
  TestImage rgb(p.e(), 8, 8, F("RGB888"));
  EXPECT_EQ(fen_ImageProc_render_with4Points(&p.ip, &rgb.img, dx, dy, &rgb.img, sx, sy), FEN_ERROR_UNSUPPORTED);
  TestImage q(p.e(), 8, 8, F("RGBA8888"));
  EXPECT_EQ(fen_ImageProc_render_with4Points(&p.ip, &q.img, dx, dy, &q.img, sx, sy), FEN_ERROR_UNSUPPORTED);
}

// INT32 and UINT16 planes at an odd address or with an odd pitch cannot be
// loaded as samples: refused before either image is touched.
TEST(Warp, WideSamplesAtOddAddressesOrPitchesAreRefused) {
  Proc p(0);
  const fen_Mvec8Real m = matrix(0.9, 0.05, 1, -0.05, 0.9, 2);
  const fen_Int32 K = 32768;
  const fen_Int32 qx[4] = {0, 0, 15 * K, 15 * K}, qy[4] = {0, 11 * K, 0, 11 * K};
  const struct {
    const char *format;
    bool four_points;
  } cases[] = {{"INT32", false}, {"INT32", true}, {"UINT16", true}};
  for (const auto &c : cases)
    for (auto [shift, extra] : {std::pair{1, 0}, {0, 1}, {2, 2}, {0, 2}}) {
      const int bytes = std::string(c.format) == "INT32" ? 4 : 2;
      if (shift % bytes == 0 && extra % bytes == 0) continue;
      for (bool odd_source : {true, false}) {
        SCOPED_TRACE(testing::Message() << c.format << (c.four_points ? " four points" : "") << " shift " << shift
                                        << " extra " << extra << (odd_source ? " source" : " destination"));
        std::vector<fen_Uint8> mem((size_t)(16 * bytes + extra) * 12 + 32, 0x5A);
        fen_Uint8 *base = (fen_Uint8 *)(((uintptr_t)mem.data() + 15) & ~(uintptr_t)15) + shift;
        fen_Image odd;
        fen_construct_Image(&odd, nullptr);
        const fen_ImageBorrow1 b{base, 16 * bytes + extra};
        ASSERT_EQ(fen_Image_initWithPitch(&odd, 16, 12, &b, F(c.format)), FEN_OK);
        TestImage good(p.e(), 16, 12, F(c.format));
        good.fill([] { return (fen_Uint8)0x3C; });
        const std::vector<fen_Uint8> mem_before = mem, good_before = good.mem[0];
        fen_Image *d = odd_source ? &good.img : &odd, *s = odd_source ? &odd : &good.img;
        const fen_Result r = c.four_points ? fen_ImageProc_render_with4Points(&p.ip, d, qx, qy, s, qx, qy)
                                           : fen_ImageProc_render(&p.ip, d, s, &m);
        EXPECT_EQ(r, FEN_ERROR_PARAM);
        EXPECT_EQ(mem, mem_before);
        EXPECT_EQ(good.mem[0], good_before);
        fen_destruct_Image(&odd);
      }
    }
}

// Exactly sized planes in their own heap blocks, so that ASan reports any
// read or write outside them.
struct Exact {
  Exact(fen_Env *env, int w, int h, const char *f) {
    fen_construct_Image(&img, env);
    const bool sp = F(f) != F("UINT8");
    y.resize((size_t)w * h);
    uv.resize((size_t)((w + 1) & ~1) * ((h + 1) / 2) + 1);
    for (auto &b : y) b = (fen_Uint8)(rand() & 0xFF);
    for (auto &b : uv) b = (fen_Uint8)(rand() & 0xFF);
    uv.pop_back();
    fen_ImageBorrow2 b2{y.data(), uv.data(), w, (w + 1) & ~1};
    fen_ImageBorrow1 b1{y.data(), w};
    EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, sp ? (const void *)&b2 : (const void *)&b1, F(f)), FEN_OK);
  }
  ~Exact() { fen_destruct_Image(&img); }
  fen_Image img;
  std::vector<fen_Uint8> y, uv;
};

TEST(Warp, RandomMatricesStayInsideTheirPlanes) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
#if defined(__aarch64__)
  const int rounds = 30;
#else
  const int rounds = 120;
#endif
  Proc p(3);
  for (int r = 0; r < rounds; ++r) {
    const char *f = r % 3 == 0 ? "UINT8" : (r % 3 == 1 ? "YUV420_SEMIPLANAR" : "YVU420_SEMIPLANAR");
    const int sw = 18 + 2 * (int)(rng() % 30), sh = 14 + 2 * (int)(rng() % 20), dw = 10 + 2 * (int)(rng() % 75),
              dh = 8 + 2 * (int)(rng() % 70);
    Exact s(p.e(), sw, sh, f), d(p.e(), dw, dh, f);
    const double sc = 0.3 + (u(rng) + 1);
    fen_Mvec8Real m = matrix(sc + 0.1 * u(rng), 0.2 * u(rng), 8 * u(rng), 0.2 * u(rng), sc + 0.1 * u(rng), 8 * u(rng),
                             0.002 * u(rng), 0.002 * u(rng), 1);
    const fen_Int32 opt[4] = {(fen_Int32)(rng() & 1), (fen_Int32)(rng() & 1), (fen_Int32)(rng() & 1), (fen_Int32)(rng() & 1)};
    ASSERT_EQ(fen_ImageProc_render_wParam(&p.ip, opt, &d.img, &s.img, &m), FEN_OK);
    // Four points anywhere, also outside both images.
    const fen_Int32 K = 32768;
    fen_Int32 dx[4], dy[4], sx[4], sy[4];
    const int l = (int)(rng() % 40) - 20, t = (int)(rng() % 40) - 20;
    const int rr = l + 1 + (int)(rng() % 200), b = t + 1 + (int)(rng() % 200);
    dx[0] = dx[1] = l * K; dx[2] = dx[3] = rr * K; dy[0] = dy[2] = t * K; dy[1] = dy[3] = b * K;
    for (int k = 0; k < 4; ++k) {
      sx[k] = (fen_Int32)((u(rng) * 0.8 + 0.5) * sw * K * 1.5);
      sy[k] = (fen_Int32)((u(rng) * 0.8 + 0.5) * sh * K * 1.5);
    }
    ASSERT_EQ(fen_ImageProc_render_with4Points(&p.ip, &d.img, dx, dy, &s.img, sx, sy), FEN_OK);
  }
}

}  // namespace
