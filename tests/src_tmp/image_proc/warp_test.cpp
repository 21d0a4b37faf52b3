// Four-point and projective warps: identity copies, scaling by 2 against a
// bilinear model, the skipped, mirrored and filled cases, refusals, warps
// into their own source image (served where what they write misses what
// they can read), and random matrices over exactly sized planes (ASan sees
// any read outside).
#include <math.h>
#include <string.h>

#include <functional>
#include <limits>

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
  TestImage ts(tiny.e(), 300, 4, F("UINT8")), to(tiny.e(), 300, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_render_wParam(&tiny.ip, none, &to.img, &ts.img, &half), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_ImageProc_render(&tiny.ip, &to.img, &ts.img, &half), FEN_OK);  // carries on without the block
  // The map reads every row of its source and the right half of each: a
  // destination on them (in place, a row lower) is refused unwritten.
  std::mt19937 noise(9);
  ts.random(noise);
  const std::vector<fen_Uint8> before = ts.mem[0];
  fen_Image lower = ts.img;
  lower.p_dat = (fen_Uint8 *)ts.img.p_dat + ts.img.pitch;
  lower.height = 3;
  EXPECT_EQ(fen_ImageProc_render(&p.ip, &ts.img, &ts.img, &half), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_render(&p.ip, &lower, &ts.img, &half), FEN_ERROR_PARAM);
  EXPECT_EQ(ts.mem[0], before);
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

// The byte kernel as integers, on noise of full range, for quads that stay
// inside the source (no clipping): rows of 8-pixel blocks in the 7-bit
// vector form (both rows of the block between the same source rows) or the
// scalar 7-bit form, the exact 15-bit form for the rest and for steps of two
// source pixels or more; chroma pairs in the vector form (four pairs at a
// step of one pair, else the first pair) and the exact form.
TEST(Warp, ByteKernelBitForBitOnFullRangeNoise) {
  using I64 = long long;
  const I64 K = 32768;
  auto q = [](I64 a, I64 b) { return a / b; };  // truncating
  const struct Quad {
    const char *what;
    int sw, sh;
    I64 sx[4], sy[4];  // TL, BL, TR, BR
  } quads[] = {
      {"shift", 64, 48, {9 * K + 8192, 9 * K + 8192, 49 * K + 8192, 49 * K + 8192}, {7 * K + 16384, 39 * K + 16384, 7 * K + 16384, 39 * K + 16384}},
      {"rotate and enlarge", 64, 48, {6 * K + 123, 8 * K + 4000, 34 * K + 999, 37 * K}, {8 * K + 77, 30 * K + 5, 5 * K + 500, 28 * K + 7000}},
      {"reduce", 80, 60, {3 * K + 1000, 5 * K, 55 * K + 3, 57 * K + 20000}, {4 * K, 47 * K + 300, 2 * K + 9000, 50 * K}},
      {"reduce by more than two", 120, 90, {2 * K, 4 * K + 700, 100 * K + 11, 103 * K}, {3 * K + 5, 70 * K, 2 * K, 73 * K + 999}},
      {"steep", 64, 48, {5 * K, 30 * K, 40 * K, 58 * K / 2}, {40 * K, 3 * K, 44 * K, 4 * K}},
  };
  const I64 B = 4, C = 44, top = 2, bottom = 34;
  std::mt19937 rng(9);
  for (const char *f : {"UINT8", "YUV420_SEMIPLANAR"})
    for (const Quad &qd : quads) {
      SCOPED_TRACE(testing::Message() << f << " " << qd.what);
      Proc p(0);
      TestImage s(p.e(), qd.sw, qd.sh, F(f), 3), d(p.e(), 48, 40, F(f), 5);
      s.random(rng);
      d.fill([] { return (fen_Uint8)0xC3; });
      TestImage before(p.e(), 48, 40, F(f), 5);
      before.copyFrom(d);
      const fen_Int32 dx[4] = {(fen_Int32)(B * K), (fen_Int32)(B * K), (fen_Int32)(C * K), (fen_Int32)(C * K)};
      const fen_Int32 dy[4] = {(fen_Int32)(top * K), (fen_Int32)(bottom * K), (fen_Int32)(top * K), (fen_Int32)(bottom * K)};
      fen_Int32 sx[4], sy[4];
      for (int k = 0; k < 4; ++k) {
        sx[k] = (fen_Int32)qd.sx[k], sy[k] = (fen_Int32)qd.sy[k];
        ASSERT_TRUE(sx[k] >= K && sx[k] <= (qd.sw - 3) * K && sy[k] >= K && sy[k] <= (qd.sh - 3) * K) << k;
      }
      ASSERT_EQ(fen_ImageProc_render_with4Points(&p.ip, &d.img, dx, dy, &s.img, sx, sy), FEN_OK);
      auto px = [&](I64 X, I64 Y) -> I64 { return s.at<fen_Uint8>((int)X, (int)Y); };
      auto pc = [&](I64 X, I64 Y, int k) -> I64 { return ((const fen_Uint8 *)s.img.p_dat_u)[Y * s.img.pitch_u + 2 * X + k]; };
      const I64 n = bottom - top;
      for (I64 i = 0; i < n; ++i) {
        const I64 x0 = sx[0] + i * q(sx[1] - sx[0], n), y0 = sy[0] + i * q(sy[1] - sy[0], n);
        const I64 x1 = sx[2] + i * q(sx[3] - sx[2], n), y1 = sy[2] + i * q(sy[3] - sy[2], n);
        const I64 D = q(x1 - x0, C - B), E = q(y1 - y0, C - B);
        ASSERT_GE(D, 1);
        std::vector<I64> want(C - B);
        auto exact = [&](I64 x, I64 y) {
          const I64 X = x >> 15, Y = y >> 15, fx = x & 32767, fy = y & 32767;
          const I64 t0 = ((32768 - fx) * px(X, Y) + fx * px(X + 1, Y)) >> 10;
          const I64 t1 = ((32768 - fx) * px(X, Y + 1) + fx * px(X + 1, Y + 1)) >> 10;
          return (t0 * (32768 - fy) + t1 * fy) >> 20;
        };
        I64 j = B;
        if (D <= 0xFFFE)
          for (; C - j >= 8; j += 8) {
            const I64 x = x0 + (j - B) * D, y = y0 + (j - B) * E, X = x >> 15, Y = y >> 15, fx = x & 32767, fy = y & 32767;
            for (I64 k = 0; k < 8; ++k) {
              if (fy + 8 * E >= 0 && fy + 8 * E < 32768) {
                const I64 pk = (fx >> 8) + ((k * D + 128) >> 8), Xk = X + (pk >> 7), a = pk & 127;
                const I64 wy = (fy >> 8) + (I64)floor((k * E + 128) / 256.0);
                const I64 h0 = (px(Xk, Y) * (128 - a) + (a ? px(Xk + 1, Y) * a : 0)) >> 7;
                const I64 h1 = (px(Xk, Y + 1) * (128 - a) + (a ? px(Xk + 1, Y + 1) * a : 0)) >> 7;
                const I64 v = (I64)(fen_Uint16)(h1 * wy + h0 * (128 - wy) + 64) >> 7;
                want[j + k - B] = std::min<I64>(v, 255);
              } else {
                const I64 xk = x + k * D, yk = y + k * E, Xk = xk >> 15, Yk = yk >> 15;
                const I64 a = (xk & 32767) >> 8, b = (yk & 32767) >> 8;
                want[j + k - B] = (((128 - a) * px(Xk, Yk + 1) + a * px(Xk + 1, Yk + 1)) * b +
                                   ((128 - a) * px(Xk, Yk) + a * px(Xk + 1, Yk)) * (128 - b) + 8192) >> 14;
              }
            }
          }
        for (; j < C; ++j) want[j - B] = exact(x0 + (j - B) * D, y0 + (j - B) * E);
        for (I64 jj = B; jj < C; ++jj)
          ASSERT_EQ(d.at<fen_Uint8>((int)jj, (int)(top + i)), want[jj - B]) << "column " << jj << " row " << top + i;
        if (d.num_planes == 1 || ((top + i) & 1)) continue;
        // Chroma of the even row: one pair per two columns from B.
        const I64 scw = (qd.sw + 1) / 2;
        std::vector<I64> cw(C - B);
        for (I64 jc = B; jc < C;) {
          const I64 x = x0 + (jc - B) * D, y = y0 + (jc - B) * E;
          const I64 Xc = x >> 16, Yc = y >> 16, fxc = (x >> 1) & 32767, fyc = (y >> 1) & 32767;
          if (C - jc > 8) {
            const bool four = fxc + 4 * D >= 4 * 32768 && fxc + 4 * D < 5 * 32768 && fyc + 4 * E >= 0 &&
                              fyc + 4 * E < 32768 && Xc + 4 < scw;
            const I64 wx = (32768 - fxc) >> 10, wy = (32768 - fyc) >> 10;
            for (int b = 0; b < (four ? 8 : 2); ++b) {
              const I64 g0 = (pc(Xc, Yc, b) * wy + pc(Xc, Yc + 1, b) * (32 - wy) + 4) >> 3;
              const I64 g1 = (pc(Xc, Yc, b + 2) * wy + pc(Xc, Yc + 1, b + 2) * (32 - wy) + 4) >> 3;
              cw[jc - B + b] = (g0 * wx + g1 * (32 - wx) + 64) >> 7;
            }
            jc += four ? 8 : 2;
            continue;
          }
          for (int k = 0; k < 2; ++k) {
            const I64 t0 = ((32768 - fxc) * pc(Xc, Yc, k) + fxc * pc(Xc + 1, Yc, k)) >> 10;
            const I64 t1 = ((32768 - fxc) * pc(Xc, Yc + 1, k) + fxc * pc(Xc + 1, Yc + 1, k)) >> 10;
            cw[jc - B + k] = (t0 * (32768 - fyc) + t1 * fyc) >> 20;
          }
          jc += 2;
        }
        for (I64 b = B; b < C; ++b)
          ASSERT_EQ(d.uv((int)b, (int)((top + i) / 2)), cw[b - B]) << "chroma byte " << b << " row " << top + i;
      }
      // Nothing outside the rectangle is written.
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 48; ++x)
          if (y < top || y >= bottom || x < B || x >= C) ASSERT_EQ(d.at<fen_Uint8>(x, y), 0xC3) << x << "," << y;
      EXPECT_TRUE(d.guardsIntact());
    }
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

// ---- Destination and source in one image --------------------------------------

// A w x h window of t from pixel (x, y) (even for 4:2:0), rows at t's pitch.
struct Window {
  Window(TestImage &t, int x, int y, int w, int h, int bytes) {
    fen_construct_Image(&img, nullptr);
    fen_Uint8 *p = (fen_Uint8 *)t.img.p_dat + (size_t)y * t.img.pitch + (size_t)x * bytes;
    const fen_ImageBorrow1 b1{p, t.img.pitch};
    if (t.num_planes == 1) {
      EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, &b1, t.img.format), FEN_OK);
      return;
    }
    fen_Uint8 *uv = (fen_Uint8 *)t.img.p_dat_u + (size_t)(y / 2) * t.img.pitch_u + x;
    const fen_ImageBorrow2 b2{p, uv, t.img.pitch, t.img.pitch_u};
    EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, &b2, t.img.format), FEN_OK);
  }
  ~Window() { fen_destruct_Image(&img); }
  fen_Image img;
};

// Copies the w x h pixels of t from (x, y) (chroma included) to or from
// the planes of o, which hold exactly those pixels.
void copyWindow(TestImage &t, int x, int y, int w, int h, int bytes, TestImage &o, bool into_t) {
  for (int r = 0; r < h; ++r) {
    fen_Uint8 *a = t.mem[0].data() + (size_t)(y + r) * t.img.pitch + (size_t)x * bytes;
    fen_Uint8 *b = o.mem[0].data() + (size_t)r * o.img.pitch;
    into_t ? memcpy(a, b, (size_t)w * bytes) : memcpy(b, a, (size_t)w * bytes);
  }
  if (t.num_planes == 1) return;
  for (int r = 0; r < (h + 1) / 2; ++r) {
    fen_Uint8 *a = t.mem[1].data() + (size_t)(y / 2 + r) * t.img.pitch_u + x;
    fen_Uint8 *b = o.mem[1].data() + (size_t)r * o.img.pitch_u;
    into_t ? memcpy(a, b, (size_t)((w + 1) & ~1)) : memcpy(b, a, (size_t)((w + 1) & ~1));
  }
}

const struct WarpFormat {
  const char *name;
  int bytes;
  bool projective, four_points;
} kWarpFormats[] = {
    {"UINT8", 1, true, true},      {"YUV420_SEMIPLANAR", 1, true, true}, {"YVU420_SEMIPLANAR", 1, true, true},
    {"INT32", 4, true, true},      {"RGBA8888", 4, true, false},         {"UINT16", 2, false, true},
};
constexpr int kCanvasW = 160, kCanvasH = 96;
// Whether a case is served; kBut420: served, but refused in 4:2:0, whose
// chroma neighbour pair or row meets the written chroma.
enum Serve { kNo, kYes, kBut420 };
bool served(Serve s, const WarpFormat &f) { return s == kYes || (s == kBut420 && f.name[0] != 'Y'); }

// A call on one image: served with the bytes that the same call gives on
// separate copies of its planes (every other byte as it was), or refused
// with FEN_ERROR_PARAM and every byte as it was. run(dst, src) makes the
// call; dst is the window (x, y, w, h) of the canvas, src the whole canvas.
void expectOnOneImage(fen_Env *env, const WarpFormat &f, const int (&win)[4], bool served,
                      const std::function<fen_Result(fen_Image *, const fen_Image *)> &run, std::mt19937 &rng) {
  TestImage canvas(env, kCanvasW, kCanvasH, F(f.name)), src(env, kCanvasW, kCanvasH, F(f.name));
  TestImage dst(env, win[2], win[3], F(f.name));
  canvas.random(rng);
  src.copyFrom(canvas);
  copyWindow(canvas, win[0], win[1], win[2], win[3], f.bytes, dst, false);
  ASSERT_EQ(run(&dst.img, &src.img), FEN_OK) << "on separate planes";
  TestImage want(env, kCanvasW, kCanvasH, F(f.name));
  want.copyFrom(canvas);
  if (served) copyWindow(want, win[0], win[1], win[2], win[3], f.bytes, dst, true);
  Window d(canvas, win[0], win[1], win[2], win[3], f.bytes);
  EXPECT_EQ(run(&d.img, &canvas.img), served ? FEN_OK : FEN_ERROR_PARAM);
  for (int p = 0; p < canvas.num_planes; ++p)
    EXPECT_TRUE(canvas.mem[p] == want.mem[p]) << (served ? "bytes differ from separate planes" : "bytes written")
                                              << ", plane " << p;
}

// A four-point warp into one image from a part of it: refused only where
// the rectangle it writes (its chroma the rectangle's pairs in its even
// rows) meets the box of the quad's corners, widened by the bilinear
// neighbour (of the chroma, half the positions and the next pair and row).
// Boxes that stop one column or row short of the rectangle, and ones that
// reach it only by the neighbour, on columns, rows and chroma alone.
TEST(Warp, FourPointsIntoTheirOwnImageRefusedOnlyWhereTheQuadsBoxMeetsTheRectangle) {
  const fen_Int32 K = 32768;
  const struct Case {
    const char *what;
    Serve serve;
    int rect[4];           // columns and rows [l, r) x [t, b)
    double sx[4], sy[4];   // source corners TL, BL, TR, BR, pixels
  } cases[] = {
      {"quad apart, tilted", kYes, {8, 56, 4, 36}, {80, 84.25, 138.5, 141}, {40.5, 88, 38, 90.75}},
      {"quad over the rectangle", kNo, {8, 56, 4, 36}, {20, 22.5, 66, 70}, {10, 50, 8.5, 49}},
      {"quad beside the rectangle, one column short", kBut420, {60, 100, 10, 40}, {50, 50, 58.9, 58.9}, {12, 38, 12, 38}},
      {"quad beside the rectangle, two columns short", kYes, {60, 100, 10, 40}, {50, 50, 57.9, 57.9}, {12, 38, 12, 38}},
      {"quad beside the rectangle, the neighbour on it", kNo, {60, 100, 10, 40}, {50, 50, 59.9, 59.9}, {12, 38, 12, 38}},
      {"quad above the rectangle, one row short", kYes, {20, 60, 41, 60}, {22, 22, 58, 58}, {30, 39.9, 30, 39.9}},
      {"quad above the rectangle, the neighbour on it", kNo, {20, 60, 40, 60}, {22, 22, 58, 58}, {30, 39.2, 30, 39.2}},
      {"chroma rows only, the neighbour on them", kBut420, {20, 60, 40, 60}, {22, 22, 58, 58}, {38.2, 38.6, 38.2, 38.6}},
      {"below the rectangle, from its last row on", kNo, {20, 60, 10, 40}, {22, 22, 58, 58}, {39, 80, 39, 80}},
      {"below the rectangle, from the next row", kYes, {20, 60, 10, 40}, {22, 22, 58, 58}, {40, 80, 40, 80}},
  };
  std::mt19937 rng(113);
  for (const WarpFormat &f : kWarpFormats) {
    if (!f.four_points) continue;
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << f.name << ", " << c.what);
      fen_Int32 dx[4], dy[4], sx[4], sy[4];
      dx[0] = dx[1] = c.rect[0] * K, dx[2] = dx[3] = c.rect[1] * K;
      dy[0] = dy[2] = c.rect[2] * K, dy[1] = dy[3] = c.rect[3] * K;
      for (int k = 0; k < 4; ++k) sx[k] = (fen_Int32)(c.sx[k] * K), sy[k] = (fen_Int32)(c.sy[k] * K);
      Proc p(0);
      const int whole[4] = {0, 0, kCanvasW, kCanvasH};
      expectOnOneImage(p.e(), f, whole, served(c.serve, f), [&](fen_Image *d, const fen_Image *s) {
        return fen_ImageProc_render_with4Points(&p.ip, d, dx, dy, s, sx, sy);
      }, rng);
    }
  }
}

// The projective renders into a window of their source image: refused only
// where the window meets the box of the grid nodes of the blocks they draw
// (widened as above), and wherever a node is not finite.
TEST(Warp, ProjectiveIntoAWindowOfTheirSourceRefusedOnlyWhereTheGridsBoxMeetsIt) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct Case {
    const char *what;
    Serve serve;
    int win[4];  // x, y, w, h of the destination on the source
    fen_Mvec8Real m;
  } cases[] = {
      {"from a region apart", kYes, {0, 0, 64, 40}, matrix(0.75, 0.1, 80, 0.05, 0.8, 48)},
      {"from the window", kNo, {0, 0, 64, 40}, matrix(0.75, 0, 10, 0, 0.8, 5)},
      {"beside the window, one column short", kBut420, {64, 0, 64, 40}, matrix(0.2, 0, 49.9, 0, 0.5, 2)},
      {"beside the window, two columns short", kYes, {64, 0, 64, 40}, matrix(0.2, 0, 48.9, 0, 0.5, 2)},
      {"beside the window, the neighbour on it", kNo, {64, 0, 64, 40}, matrix(0.2, 0, 50.4, 0, 0.5, 2)},
      // Two blocks: the second block's nodes alone reach the window's last row.
      {"two blocks wide, below the window", kYes, {0, 0, 150, 20}, matrix(0.5, 0, 4, -0.02, 0.5, 23.5)},
      {"two blocks wide, the second block on the window", kNo, {0, 0, 150, 20}, matrix(0.5, 0, 4, -0.03, 0.5, 23.9)},
      // Blocks whose nodes are skipped draw and read nothing; a node that is
      // not finite bounds no box.
      {"the second block skipped (w below 0 at its right)", kYes, {0, 0, 150, 40},
       matrix(0.5, 0, 10, 0, 0.5, 50, -1.0 / 140, 0, 1)},
      {"an infinite node", kNo, {0, 0, 150, 40}, matrix(0.5, 0, 10, 0, 0.5, 50, -1.0 / 128, 0, 1)},
      // w zero at column 0 or 150: the other block reads rows 10 to 19 alone.
      {"an infinite node before the drawn block", kNo, {0, 56, 150, 40}, matrix(100, 0, -8000, 10, 20, 0, 1, 0, 0)},
      {"an infinite node after the drawn block", kNo, {0, 56, 150, 40},
       matrix(-20, 0, 3200, -10, 4, 1500, -1, 0, 150)},
      {"not a number", kNo, {0, 48, 64, 40}, matrix(nan, 0, 0, 0, 1, 0)},
      // The identity in place reads every pixel it writes (each its own).
      {"the identity in place", kNo, {0, 0, kCanvasW, kCanvasH}, matrix(1, 0, 0, 0, 1, 0)},
  };
  std::mt19937 rng(1130);
  const fen_Int32 options[4] = {1, 1, 1, 0};
  for (const WarpFormat &f : kWarpFormats) {
    if (!f.projective) continue;
    for (const Case &c : cases)
      for (bool with_options : {false, true})
        for (fen_Int32 q : {0, 4}) {
          SCOPED_TRACE(testing::Message() << f.name << ", " << c.what << (with_options ? ", with options" : "")
                                          << ", queue " << q);
          Proc p(q);
          expectOnOneImage(p.e(), f, c.win, served(c.serve, f), [&](fen_Image *d, const fen_Image *s) {
            return with_options ? fen_ImageProc_render_wParam(&p.ip, options, d, s, &c.m)
                                : fen_ImageProc_render(&p.ip, d, s, &c.m);
          }, rng);
        }
  }
}

// Random quads and matrices on one image, their source box beside what
// they write (from 3 pixels apart to 2 pixels over it) on a random side:
// every call served gives the bytes of separate planes; both outcomes occur.
TEST(Warp, RandomWarpsOnOneImageServedOnlyWithTheBytesOfSeparatePlanes) {
  std::mt19937 rng(1131);
  std::uniform_real_distribution<double> u(0, 1);
#if defined(__aarch64__)
  const int rounds = 100;
#else
  const int rounds = 600;
#endif
  int served = 0, refused = 0;
  const fen_Int32 K = 32768;
  // A box of bw x bh beside [l, r) x [t, b): its near edge `gap` pixels
  // past the written edge (negative: over it), overlapping on the other axis.
  auto beside = [&](double l, double r, double t, double b, double bw, double bh, double *bx, double *by) {
    const double gap = u(rng) * 5 - 2;
    switch (rng() % 4) {
      case 0: *bx = l - gap - bw, *by = t + u(rng) * (b - t) - bh / 2; break;
      case 1: *bx = r + gap, *by = t + u(rng) * (b - t) - bh / 2; break;
      case 2: *by = t - gap - bh, *bx = l + u(rng) * (r - l) - bw / 2; break;
      default: *by = b + gap, *bx = l + u(rng) * (r - l) - bw / 2; break;
    }
  };
  for (int r = 0; r < rounds; ++r) {
    const WarpFormat &f = kWarpFormats[rng() % (sizeof kWarpFormats / sizeof kWarpFormats[0])];
    Proc p(r % 2 ? 4 : 0);
    TestImage canvas(p.e(), kCanvasW, kCanvasH, F(f.name)), src(p.e(), kCanvasW, kCanvasH, F(f.name));
    canvas.random(rng);
    src.copyFrom(canvas);
    std::function<fen_Result(fen_Image *, const fen_Image *)> run;
    int win[4] = {0, 0, kCanvasW, kCanvasH};
    fen_Int32 dx[4], dy[4], sx[4], sy[4];
    fen_Mvec8Real m{};
    const fen_Int32 options[4] = {(fen_Int32)(rng() & 1), (fen_Int32)(rng() & 1), (fen_Int32)(rng() & 1),
                                  (fen_Int32)(rng() & 1)};
    double bx, by;
    if (f.four_points && (!f.projective || rng() % 2)) {
      const int l = 30 + (int)(rng() % 90), t = 20 + (int)(rng() % 50);
      const int rr = l + 4 + (int)(rng() % 40), b = t + 4 + (int)(rng() % 30);
      dx[0] = dx[1] = l * K, dx[2] = dx[3] = rr * K, dy[0] = dy[2] = t * K, dy[1] = dy[3] = b * K;
      const double bw = 3 + u(rng) * 40, bh = 3 + u(rng) * 30;
      beside(l, rr, t, b, bw, bh, &bx, &by);
      // Corners on the box's edges: the box is theirs.
      const double qx[4] = {0, u(rng) * 0.3, 1 - u(rng) * 0.3, 1}, qy[4] = {u(rng) * 0.3, 1, 0, 1 - u(rng) * 0.3};
      for (int k = 0; k < 4; ++k) sx[k] = (fen_Int32)((bx + qx[k] * bw) * K), sy[k] = (fen_Int32)((by + qy[k] * bh) * K);
      run = [&](fen_Image *d, const fen_Image *s) { return fen_ImageProc_render_with4Points(&p.ip, d, dx, dy, s, sx, sy); };
    } else {
      win[2] = 8 + (int)(rng() % 100), win[3] = 8 + (int)(rng() % 50);
      win[0] = (int)(rng() % (kCanvasW - win[2] + 1)) & ~1, win[1] = (int)(rng() % (kCanvasH - win[3] + 1)) & ~1;
      const double sc = 0.2 + u(rng) * 1.0, shear = 0.05 * (u(rng) - 0.5);
      const double bw = sc * win[2] + fabs(shear) * win[3], bh = sc * win[3] + fabs(shear) * win[2];
      beside(win[0], win[0] + win[2], win[1], win[1] + win[3], bw, bh, &bx, &by);
      m = matrix(sc, shear, bx + (shear < 0 ? bw - sc * win[2] : 0), shear, sc, by + (shear < 0 ? bh - sc * win[3] : 0));
      const bool with_options = rng() % 2;
      run = [&, with_options](fen_Image *d, const fen_Image *s) {
        return with_options ? fen_ImageProc_render_wParam(&p.ip, options, d, s, &m) : fen_ImageProc_render(&p.ip, d, s, &m);
      };
    }
    SCOPED_TRACE(testing::Message() << "round " << r << ", " << f.name);
    TestImage dst(p.e(), win[2], win[3], F(f.name)), want(p.e(), kCanvasW, kCanvasH, F(f.name));
    copyWindow(canvas, win[0], win[1], win[2], win[3], f.bytes, dst, false);
    ASSERT_EQ(run(&dst.img, &src.img), FEN_OK);
    want.copyFrom(canvas);
    Window d(canvas, win[0], win[1], win[2], win[3], f.bytes);
    const fen_Result got = run(&d.img, &canvas.img);
    ASSERT_TRUE(got == FEN_OK || got == FEN_ERROR_PARAM) << got;
    if (got == FEN_OK) copyWindow(want, win[0], win[1], win[2], win[3], f.bytes, dst, true);
    (got == FEN_OK ? served : refused)++;
    for (int q = 0; q < canvas.num_planes; ++q) ASSERT_TRUE(canvas.mem[q] == want.mem[q]) << "plane " << q;
  }
  EXPECT_GT(served, rounds / 5);
  EXPECT_GT(refused, rounds / 5);
}

// A clipped span can run past the rectangle's last column where the step
// is far below a source pixel: its chroma is drawn up to the rectangle's
// last pair only, as its luma is.
TEST(Warp, ChromaStaysInsideTheRectangleAtTinySteps) {
  Proc p(0);
  TestImage s(p.e(), 8, 8, F("YUV420_SEMIPLANAR")), d(p.e(), 1100, 4, F("YUV420_SEMIPLANAR"));
  std::mt19937 rng(11);
  s.random(rng);
  d.fill([] { return (fen_Uint8)0xEE; });
  const fen_Int32 K = 32768, x0 = 8 * K - 10500, x1 = x0 + 10999;  // 10/32768 of a pixel a column
  const fen_Int32 dx[4] = {0, 0, 1001 * K, 1001 * K}, dy[4] = {0, 2 * K, 0, 2 * K};
  const fen_Int32 sx[4] = {x0, x0, x1, x1}, sy[4] = {2 * K, 3 * K, 2 * K, 3 * K};
  ASSERT_EQ(fen_ImageProc_render_with4Points(&p.ip, &d.img, dx, dy, &s.img, sx, sy), FEN_OK);
  for (int b = 0; b < 1100; ++b) {
    ASSERT_EQ(d.at<fen_Uint8>(b, 0) != 0xEE, b < 1001) << "luma column " << b;
    ASSERT_EQ(d.uv(b, 0) != 0xEE, b < 1002) << "chroma byte " << b;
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
