// Sharpening and Laplacian against brute-force 3x3 references with
// replicated borders, in place and with executors of several sizes.
#include "image_proc/fen_image_proc_filters.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

int clampi(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

template <class T>
double at(TestImage &im, int x, int y) {
  x = clampi(x, 0, im.img.width - 1);
  y = clampi(y, 0, im.img.height - 1);
  return (double)im.at<T>(x, y);
}

int refSharpen(TestImage &s, int x, int y, int S) {
  long long c = (long long)at<fen_Uint8>(s, x, y), sum = 0;
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i) sum += (long long)at<fen_Uint8>(s, x + i, y + j);
  long long t = ((long long)S * 32 * (9 * c - sum) + 16384) >> 15;
  long long v = ((9 * c + t) * 3640 + 16384) >> 15;
  return clampi((int)std::max(-1LL, std::min(v, 1000LL)), 0, 255);
}

template <class T>
double refLap(TestImage &s, int x, int y) {
  double L = 8 * at<T>(s, x, y);
  for (int j = -1; j <= 1; ++j)
    for (int i = -1; i <= 1; ++i)
      if (i || j) L -= at<T>(s, x + i, y + j);
  return L;
}

TEST(Sharpen, MatchesReferenceForEveryPairExecutorAndInPlace) {
  struct Case {
    const char *dst, *src;
    int w, h, S;
  } cases[] = {
      {"UINT8", "UINT8", 23, 17, 1024},  {"UINT8", "UINT8", 1, 5, 3000},
      {"UINT8", "UINT8", 7, 1, -700},    {"UINT8", "YVU420_SEMIPLANAR", 16, 10, 512},
      {"YUV420_PLANAR", "YUV420_PLANAR", 18, 12, 2048},
      {"YUV420_SEMIPLANAR", "YUV420_SEMIPLANAR", 20, 9, 0},
      {"UINT8", "UINT8", 9, 6, 0x7FFFFFFF},  // saturates, never wraps
  };
  std::mt19937 rng(5);
  for (const Case &c : cases)
    for (fen_Int32 q : kQueues())
      for (bool in_place : {false, true}) {
        SCOPED_TRACE(testing::Message() << c.dst << "/" << c.src << " " << c.w << "x" << c.h << " S " << c.S
                                        << " queue " << q << " in place " << in_place);
        Proc p(q);
        TestImage src(p.e(), c.w, c.h, F(c.src), 3), dst(p.e(), c.w, c.h, F(c.dst), 5);
        src.random(rng);
        dst.random(rng);
        TestImage chroma_before(p.e(), c.w, c.h, F(c.dst), 5);
        chroma_before.copyFrom(dst);
        TestImage &out = in_place ? src : dst;
        TestImage orig(p.e(), c.w, c.h, F(c.src), 3);
        orig.copyFrom(src);
        ASSERT_EQ(fen_ImageProc_filterSharpen(&p.ip, &out.img, &src.img, c.S), FEN_OK);
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) ASSERT_EQ(out.at<fen_Uint8>(x, y), refSharpen(orig, x, y, c.S)) << x << "," << y;
        if (!in_place) {
          for (int pl = 1; pl < dst.num_planes; ++pl) EXPECT_EQ(dst.mem[pl], chroma_before.mem[pl]);
        }
        EXPECT_TRUE(out.guardsIntact());
      }
}

// Widths 1 .. 70 and around multiples of 8 and 16 (the vector blocks), the
// strengths on both sides of the largest one the 32-bit lanes serve, random
// and saturating (0 / 255) images.
std::vector<int> sweepWidths() {
  std::vector<int> w;
  for (int i = 1; i <= 70; ++i) w.push_back(i);
  for (int m : {96, 128, 256}) w.insert(w.end(), {m - 1, m, m + 1, m + 7, m + 8, m + 9});
  return w;
}

TEST(Sharpen, MatchesReferenceOverWidthsAndStrengths) {
  struct Case {
    int S;
    bool extreme;
  } const cases[] = {{0, false},      {1024, false}, {-700, false},     {3000, true},       {29000, true},
                     {-29000, true},  {29001, true}, {-29001, true},    {0x7FFFFFFF, true}, {INT32_MIN, true}};
  std::mt19937 rng(17);
  for (fen_Int32 q : {0, 3}) {
    Proc p(q);
    for (const Case &c : cases)
      for (int h : {1, 2, 5})
        for (int w : sweepWidths()) {
          SCOPED_TRACE(testing::Message() << w << "x" << h << " S " << c.S << " queue " << q);
          TestImage src(p.e(), w, h, F("UINT8"), 3), dst(p.e(), w, h, F("UINT8"), 5);
          src.fill([&] { return (fen_Uint8)(c.extreme ? (rng() & 1) * 255 : rng()); });
          ASSERT_EQ(fen_ImageProc_filterSharpen(&p.ip, &dst.img, &src.img, c.S), FEN_OK);
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) ASSERT_EQ(dst.at<fen_Uint8>(x, y), refSharpen(src, x, y, c.S)) << x << "," << y;
          ASSERT_TRUE(dst.guardsIntact());
        }
  }
}

TEST(Sharpen, ImpulseAndErrors) {
  Proc p(0);
  TestImage s(p.e(), 5, 5, F("UINT8")), d(p.e(), 5, 5, F("UINT8"));
  s.fill([] { return (fen_Uint8)0; });
  s.at<fen_Uint8>(2, 2) = 255;
  ASSERT_EQ(fen_ImageProc_filterSharpen(&p.ip, &d.img, &s.img, 1024), FEN_OK);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.at<fen_Uint8>(x, y), (x == 2 && y == 2) ? 255 : 0);
  TestImage u16(p.e(), 5, 5, F("UINT16")), yuv(p.e(), 6, 6, F("YUV420_SEMIPLANAR"));
  TestImage yvu(p.e(), 6, 6, F("YVU420_SEMIPLANAR"));
  EXPECT_EQ(fen_ImageProc_filterSharpen(&p.ip, &u16.img, &u16.img, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_filterSharpen(&p.ip, &yuv.img, &yvu.img, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_filterSharpen(&p.ip, nullptr, &s.img, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_filterLaplacian(&p.ip, &u16.img, &s.img), FEN_ERROR_PARAM);
  TestImage pl(p.e(), 6, 6, F("YUV420_PLANAR"));
  EXPECT_EQ(fen_ImageProc_filterLaplacian(&p.ip, &pl.img, &pl.img), FEN_ERROR_PARAM);
  // Arena too small for the ring.
  Proc tiny(0, 4096);
  TestImage big_s(tiny.e(), 4000, 4, F("UINT8")), big_d(tiny.e(), 4000, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_filterSharpen(&tiny.ip, &big_d.img, &big_s.img, 1), FEN_ERROR_MALLOC);
  EXPECT_EQ(fen_ImageProc_filterLaplacian(&tiny.ip, &big_d.img, &big_s.img), FEN_ERROR_MALLOC);
}

// The float Laplacian in single precision: 8 C, then the eight subtractions
// in the order left, right, upper row, lower row.
float refLapFloat(TestImage &s, int x, int y) {
  auto v = [&](int i, int j) { return (float)at<float>(s, x + i, y + j); };
  float L = v(0, 0) * 8.0f;
  const int order[8][2] = {{-1, 0}, {1, 0}, {-1, -1}, {0, -1}, {1, -1}, {-1, 1}, {0, 1}, {1, 1}};
  for (const auto &o : order) L -= v(o[0], o[1]);
  return L;
}

TEST(Laplacian, MatchesReferenceOverWidths) {
  std::mt19937 rng(23);
  Proc p(0);
  for (const char *format : {"UINT8", "UINT16", "FLOAT"})
    for (int h : {1, 3})
      for (int w : sweepWidths()) {
        SCOPED_TRACE(testing::Message() << format << " " << w << "x" << h);
        TestImage src(p.e(), w, h, F(format), 4), dst(p.e(), w, h, F(format), 8);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            if (F(format) == F("FLOAT"))
              src.at<float>(x, y) = (float)(rng() % 100000) / 37.0f;
            else if (F(format) == F("UINT16"))
              src.at<fen_Uint16>(x, y) = (fen_Uint16)((rng() & 1) ? 65535 - rng() % 64 : rng() % 64);
            else
              src.at<fen_Uint8>(x, y) = (fen_Uint8)((rng() & 1) ? 255 - rng() % 64 : rng() % 64);
          }
        ASSERT_EQ(fen_ImageProc_filterLaplacian(&p.ip, &dst.img, &src.img), FEN_OK);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            if (F(format) == F("FLOAT")) {
              ASSERT_EQ(dst.at<float>(x, y), refLapFloat(src, x, y)) << x << "," << y;
            } else if (F(format) == F("UINT16")) {
              ASSERT_EQ(dst.at<fen_Uint16>(x, y), (fen_Uint16)(long long)std::fabs(refLap<fen_Uint16>(src, x, y)))
                  << x << "," << y;
            } else {
              ASSERT_EQ(dst.at<fen_Uint8>(x, y), (int)std::min(255.0, std::fabs(refLap<fen_Uint8>(src, x, y))))
                  << x << "," << y;
            }
          }
        ASSERT_TRUE(dst.guardsIntact());
      }
}

TEST(Laplacian, MatchesReferenceForEachSampleType) {
  struct Case {
    const char *dst, *src;
    int w, h;
  } cases[] = {{"UINT8", "UINT8", 19, 11},  {"UINT8", "UINT8", 1, 4},
               {"UINT8", "YUV420_SEMIPLANAR", 10, 6}, {"YUV420_SEMIPLANAR", "YUV420_SEMIPLANAR", 8, 4},
               {"YVU420_SEMIPLANAR", "YVU420_SEMIPLANAR", 12, 2}, {"UINT16", "UINT16", 13, 7},
               {"FLOAT", "FLOAT", 9, 5}, {"UINT8", "UINT8", 0, 0}};
  std::mt19937 rng(9);
  for (const Case &c : cases)
    for (bool in_place : {false, true}) {
      SCOPED_TRACE(testing::Message() << c.dst << "/" << c.src << " " << c.w << "x" << c.h << " " << in_place);
      Proc p(3);
      TestImage src(p.e(), c.w, c.h, F(c.src), 4), dst(p.e(), c.w, c.h, F(c.dst), 8), orig(p.e(), c.w, c.h, F(c.src), 4);
      const bool fl = F(c.src) == F("FLOAT");
      if (fl) {
        for (int y = 0; y < c.h; ++y)
          for (int x = 0; x < c.w; ++x) src.at<float>(x, y) = (float)(rng() % 1000) / 8.0f;
      } else {
        src.random(rng);
      }
      orig.copyFrom(src);
      TestImage &out = in_place ? src : dst;
      ASSERT_EQ(fen_ImageProc_filterLaplacian(&p.ip, &out.img, &src.img), FEN_OK);
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) {
          if (F(c.src) == F("UINT16")) {
            EXPECT_EQ(out.at<fen_Uint16>(x, y), (fen_Uint16)(int)std::fabs(refLap<fen_Uint16>(orig, x, y)));
          } else if (fl) {
            EXPECT_NEAR(out.at<float>(x, y), refLap<float>(orig, x, y), 1e-3);
          } else {
            EXPECT_EQ(out.at<fen_Uint8>(x, y), (int)std::min(255.0, std::fabs(refLap<fen_Uint8>(orig, x, y))));
          }
        }
      EXPECT_TRUE(out.guardsIntact());
    }
  // Impulse: 255 at the centre and at its eight neighbours.
  Proc p(0);
  TestImage s(p.e(), 5, 5, F("UINT8")), d(p.e(), 5, 5, F("UINT8"));
  s.fill([] { return (fen_Uint8)0; });
  s.at<fen_Uint8>(2, 2) = 255;
  ASSERT_EQ(fen_ImageProc_filterLaplacian(&p.ip, &d.img, &s.img), FEN_OK);
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(d.at<fen_Uint8>(x, y), (abs(x - 2) <= 1 && abs(y - 2) <= 1) ? 255 : 0);
  // Float ramp: zero inside, nonzero at the first and last column.
  TestImage r(p.e(), 6, 3, F("FLOAT")), rd(p.e(), 6, 3, F("FLOAT"));
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) r.at<float>(x, y) = (float)x;
  ASSERT_EQ(fen_ImageProc_filterLaplacian(&p.ip, &rd.img, &r.img), FEN_OK);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(rd.at<float>(x, y) != 0.0f, x == 0 || x == 5);
}

}  // namespace
