// Size fitting, clears, element conversions, the own YUV <-> RGB conversions
// and the splits, with the worked values of their definitions and a
// per-pixel model; every banded one with every executor size.
#include <math.h>

#include <cmath>

#include <map>
#include <tuple>

#include "ip_fixture.h"

using namespace ip_test;

namespace {

TEST(ImageProcSizes, FitMaxArea) {
  fen_Int32 w = -1, h = -1;
  ASSERT_EQ(fen_ImageProc_getSizeFit(&w, &h, 1920, 1080, 1000, 1000), FEN_OK);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 562);
  ASSERT_EQ(fen_ImageProc_getSizeMax(&w, &h, 1920, 1080, 1000, 1000), FEN_OK);
  EXPECT_EQ(w, 1777);
  EXPECT_EQ(h, 1000);
  ASSERT_EQ(fen_ImageProc_getSizeFit(&w, &h, 640, 480, 320, 240), FEN_OK);
  EXPECT_EQ(w * 1000 + h, 320 * 1000 + 240);
  struct Case {
    fen_Int32 w, h, area, ow, oh;
  } cases[] = {{4000, 3000, 750000, 1000, 750}, {4000, 3000, 1000000, 1155, 866}, {640, 480, 307200, 640, 480},
               {3, 3, 10, 4, 4},                {7, 5, 1000000000, 224, 160},      {100, 100, 1, 1, 1}};
  for (const Case &c : cases) {
    ASSERT_EQ(fen_ImageProc_getSizeArea(&w, &h, c.w, c.h, c.area), FEN_OK);
    EXPECT_EQ(w, c.ow) << c.w << "x" << c.h << " " << c.area;
    EXPECT_EQ(h, c.oh) << c.w << "x" << c.h << " " << c.area;
  }
  w = h = 77;
  EXPECT_EQ(fen_ImageProc_getSizeArea(&w, &h, 0, 5, 10), FEN_ERROR);
  EXPECT_EQ(fen_ImageProc_getSizeArea(&w, &h, 5, 5, 0), FEN_ERROR);
  EXPECT_EQ(fen_ImageProc_getSizeFit(&w, &h, 5, 5, 0, 5), FEN_ERROR);
  EXPECT_EQ(fen_ImageProc_getSizeMax(&w, &h, 5, 0, 5, 5), FEN_ERROR);
  EXPECT_EQ(w * 100 + h, 7777);
}

TEST(ImageProcClear, FormatsValuesAndPadding) {
  for (fen_Int32 q : kQueues()) {
    Proc p(q);
    for (fen_Int32 pad : {0, 6}) {
      TestImage im(p.e(), 10, 7, F("YUV420_SEMIPLANAR"), pad);
      im.fill([] { return 0x33; });
      ASSERT_EQ(fen_ImageProc_clear(&p.ip, &im.img, 0, 128, 128), FEN_OK);
      for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(im.at<fen_Uint8>(x, y), 0);
      for (int r = 0; r < 3; ++r) {
        for (int j = 0; j < 10; ++j) ASSERT_EQ(im.uv(j, r), 128);
        for (int j = 10; j < 10 + pad; ++j) ASSERT_EQ(im.uv(j, r), 0x33) << "padding kept";
      }
      EXPECT_TRUE(im.guardsIntact());
    }
    TestImage vu(p.e(), 4, 4, F("YVU420_SEMIPLANAR"));
    ASSERT_EQ(fen_ImageProc_clear(&p.ip, &vu.img, 16, 100, 200), FEN_OK);
    EXPECT_EQ(vu.at<fen_Uint8>(3, 3), 16);
    EXPECT_EQ(vu.uv(0, 0), 100);  // V first in memory
    EXPECT_EQ(vu.uv(1, 1), 200);
    TestImage pl(p.e(), 6, 4, F("YUV420_PLANAR"));
    pl.fill([] { return 9; });
    ASSERT_EQ(fen_ImageProc_clear(&p.ip, &pl.img, 0, 128, 128), FEN_OK);
    EXPECT_EQ(std::vector<fen_Uint8>(pl.mem[0].begin(), pl.mem[0].begin() + 24), std::vector<fen_Uint8>(24, 0));
    EXPECT_EQ(std::vector<fen_Uint8>(pl.mem[1].begin(), pl.mem[1].begin() + 6), std::vector<fen_Uint8>(6, 128));
    EXPECT_EQ(std::vector<fen_Uint8>(pl.mem[2].begin(), pl.mem[2].begin() + 6), std::vector<fen_Uint8>(6, 128));
    TestImage u8(p.e(), 5, 9, F("UINT8"), 3), f(p.e(), 5, 9, F("FLOAT"), 4), u16(p.e(), 5, 9, F("UINT16"), 2);
    ASSERT_EQ(fen_ImageProc_clearY(&p.ip, &u8.img, 300), FEN_OK);
    ASSERT_EQ(fen_ImageProc_clearY(&p.ip, &f.img, 3), FEN_OK);
    ASSERT_EQ(fen_ImageProc_clearY(&p.ip, &u16.img, 70000), FEN_OK);
    for (int y = 0; y < 9; ++y)
      for (int x = 0; x < 5; ++x) {
        ASSERT_EQ(u8.at<fen_Uint8>(x, y), 44);
        ASSERT_EQ(f.at<float>(x, y), 3.0f);
        ASSERT_EQ(u16.at<fen_Uint16>(x, y), 70000 & 0xFFFF);
      }
    ASSERT_EQ(fen_ImageProc_ImageFloat_clearY(&p.ip, &f.img, -1.5f), FEN_OK);
    EXPECT_EQ(f.at<float>(4, 8), -1.5f);
    EXPECT_TRUE(u8.guardsIntact() && f.guardsIntact() && u16.guardsIntact());
    TestImage rgb(p.e(), 4, 4, F("RGB888"));
    EXPECT_EQ(fen_ImageProc_clear(&p.ip, &rgb.img, 0, 0, 0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageProc_clearY(&p.ip, &rgb.img, 0), FEN_ERROR_PARAM);
  }
}

// Independent per-pixel model of the two 4:2:0 directions.
void yuvToRgbModel(int Y, int U, int V, int out[3]) {
  out[0] = std::clamp(Y + (int)floor((45941.0 * V - 5864064) / 32768), 0, 255);
  out[1] = std::clamp(Y + (int)floor((4455168 - 11272.0 * U - 23396.0 * V) / 32768), 0, 255);
  out[2] = std::clamp(Y + (int)floor((58065.0 * U - 7415936) / 32768), 0, 255);
}

TEST(ImageProcConvert, YuvToRgbExamplesOrdersAndOddSizes) {
  struct Px {
    int y, u, v, r, g, b;
  } pxs[] = {{128, 128, 128, 128, 128, 128}, {100, 50, 200, 201, 75, 0}, {0, 128, 128, 0, 0, 0},
             {255, 128, 128, 255, 255, 255}};
  for (const Px &px : pxs) {
    int m[3];
    yuvToRgbModel(px.y, px.u, px.v, m);
    EXPECT_EQ(m[0] * 65536 + m[1] * 256 + m[2], px.r * 65536 + px.g * 256 + px.b);
  }
  struct Dst {
    const char *format;
    int bytes, r, g, b, a;
    bool yvu_ok;
  } dsts[] = {{"RGB888", 3, 0, 1, 2, -1, true},  {"BGR888", 3, 2, 1, 0, -1, true}, {"RGBA8888", 4, 0, 1, 2, 3, true},
              {"BGRA8888", 4, 2, 1, 0, 3, false}, {"ARGB8888", 4, 1, 2, 3, 0, false}};
  // One object per executor size, reused for every case; each case's output
  // must match the first executor's.
  std::map<std::tuple<int, int, const Dst *, int>, std::vector<fen_Uint8>> refs;
  for (fen_Int32 q : kQueues()) {
    Proc p(q);
    for (int W : {6, 7, 16})
      for (int H : {1, 5, 10})
        for (const Dst &d : dsts)
          for (int yvu = 0; yvu < 2; ++yvu) {
            TestImage src(p.e(), W, H, F(yvu ? "YVU420_SEMIPLANAR" : "YUV420_SEMIPLANAR"), 2);
            std::mt19937 r2(W * 100 + H);
            src.random(r2);
            TestImage dst(p.e(), W, H, F(d.format), 3);
            const fen_Result res = yvu ? fen_ImageProc_cvtImageYvu420(&p.ip, &dst.img, &src.img)
                                       : fen_ImageProc_cvt(&p.ip, &dst.img, &src.img);
            if (yvu && !d.yvu_ok) {
              EXPECT_EQ(res, FEN_ERROR_UNSUPPORTED);
              EXPECT_EQ(dst.mem[0], std::vector<fen_Uint8>(dst.mem[0].size(), TestImage::kGuardByte));
              continue;
            }
            ASSERT_EQ(res, FEN_OK);
            ASSERT_TRUE(dst.guardsIntact() && src.guardsIntact());
            for (int y = 0; y < H; ++y)
              for (int x = 0; x < W; ++x) {
                const int U = src.uv((x & ~1) + yvu, y >> 1), V = src.uv((x & ~1) + 1 - yvu, y >> 1);
                int m[3];
                yuvToRgbModel(src.at<fen_Uint8>(x, y), U, V, m);
                const fen_Uint8 *o = &dst.at<fen_Uint8>(x * d.bytes, y);
                ASSERT_EQ(o[d.r], m[0]) << d.format << " " << x << "," << y;
                ASSERT_EQ(o[d.g], m[1]);
                ASSERT_EQ(o[d.b], m[2]);
                if (d.a >= 0) {
                  ASSERT_EQ(o[d.a], 255);
                }
              }
            std::vector<fen_Uint8> &ref = refs[{W, H, &d, yvu}];
            if (ref.empty()) ref = dst.mem[0];
            EXPECT_EQ(dst.mem[0], ref) << "executor q" << q;
          }
  }
}

TEST(ImageProcConvert, RgbToYuv) {
  struct Px {
    int r, g, b, y, u, v;
  } pxs[] = {{0, 0, 255, 29, 255, 107}, {255, 0, 0, 76, 85, 255}, {10, 20, 30, 18, 135, 122}};
  for (fen_Int32 q : {0, 3}) {
    Proc p(q);
    for (const Px &px : pxs)
      for (const char *sf : {"RGB888", "BGR888"})
        for (const char *df : {"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"}) {
          TestImage src(p.e(), 3, 3, F(sf)), dst(p.e(), 3, 3, F(df));
          const bool bgr = sf[0] == 'B';
          for (int i = 0; i < 9; ++i) {
            src.mem[0][3 * i + 0] = (fen_Uint8)(bgr ? px.b : px.r);
            src.mem[0][3 * i + 1] = (fen_Uint8)px.g;
            src.mem[0][3 * i + 2] = (fen_Uint8)(bgr ? px.r : px.b);
          }
          src.at<fen_Uint8>(4, 1) = 0;  // the bottom-right pixel of block 0 does not touch its chroma
          ASSERT_EQ(fen_ImageProc_cvt(&p.ip, &dst.img, &src.img), FEN_OK);
          const bool vu = df[1] == 'V';
          EXPECT_EQ(dst.at<fen_Uint8>(0, 0), px.y);
          EXPECT_EQ(dst.at<fen_Uint8>(2, 2), px.y);
          for (int j : {0, 2}) {
            EXPECT_EQ(dst.uv(j + vu, 0), px.u) << sf << df;
            EXPECT_EQ(dst.uv(j + 1 - vu, 0), px.v);
            EXPECT_EQ(dst.uv(j + vu, 1), px.u);
          }
          EXPECT_TRUE(dst.guardsIntact());
        }
    // Full-range noise against a model in real numbers, odd sizes, with
    // pixels whose luma sum sits exactly halfway (rounds up) planted at
    // block corners.
    for (const char *df : {"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"}) {
      std::mt19937 rng(q + 17);
      TestImage src(p.e(), 19, 13, F("RGB888"), 5), dst(p.e(), 19, 13, F(df), 3);
      src.random(rng);
      for (int x : {0, 6, 18}) {
        fen_Uint8 *s = &src.at<fen_Uint8>(3 * x, 4);
        s[0] = 0, s[1] = 12, s[2] = 4;  // 9798 R + 19235 G + 3735 B = 7.5 * 32768
      }
      ASSERT_EQ(fen_ImageProc_cvt(&p.ip, &dst.img, &src.img), FEN_OK);
      const int vu = df[1] == 'V';
      for (int y = 0; y < 13; ++y)
        for (int x = 0; x < 19; ++x) {
          const fen_Uint8 *s = &src.at<fen_Uint8>(3 * x, y);
          const double R = s[0], G = s[1], B = s[2];
          ASSERT_EQ(dst.at<fen_Uint8>(x, y), (int)floor((9798 * R + 19235 * G + 3735 * B) / 32768 + 0.5))
              << df << " " << x << "," << y;
          if ((x | y) & 1) continue;
          const int U = std::min(255, (int)floor((16384 * B - 5538 * R - 10846 * G) / 32768 + 128.5));
          const int V = std::min(255, (int)floor((16384 * R - 13730 * G - 2654 * B) / 32768 + 128.5));
          ASSERT_EQ(dst.uv(x + vu, y >> 1), U) << df << " " << x << "," << y;
          ASSERT_EQ(dst.uv(x + 1 - vu, y >> 1), V) << df << " " << x << "," << y;
        }
      EXPECT_TRUE(dst.guardsIntact() && src.guardsIntact());
    }
  }
  Proc p(0);
  TestImage src(p.e(), 4, 4, F("RGB888")), bad(p.e(), 4, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_cvtImageRgb888(&p.ip, &bad.img, &src.img), FEN_ERROR_UNSUPPORTED);
}

TEST(ImageProcConvert, ElementTable) {
  struct Case {
    const char *sf, *df;
    double in;
    double want;
  } cases[] = {
      {"FLOAT", "UINT8", -3.7, 0},          {"FLOAT", "UINT8", 3.7, 3},         {"FLOAT", "UINT8", 300.0, 255},
      {"FLOAT", "UINT8", NAN, 0},           {"FLOAT", "UINT16", -1.0, 0},       {"FLOAT", "UINT16", 70000.0, 4464},
      {"FLOAT", "INT32", -2.5, -2},         {"FLOAT", "INT32", 3.0e9, 2147483647}, {"FLOAT", "INT32", NAN, 0},
      {"INT32", "UINT8", -5, 0},            {"INT32", "UINT8", 300, 255},       {"UINT16", "UINT8", 1000, 232},
      {"INT32", "FLOAT", 16777217, 16777216}, {"UINT16", "INT32", 65535, 65535}, {"UINT8", "FLOAT", 200, 200},
      {"YUV420_SEMIPLANAR", "INT32", 77, 77}, {"UINT16", "FLOAT", 65535, 65535}, {"FLOAT", "FLOAT", -0.25, -0.25},
      {"INT32", "YUV420_PLANAR", 999, 255}, {"UINT8", "UINT16", 255, 255},
  };
  auto put = [](TestImage &im, const char *f, int x, int y, double v) {
    if (!strcmp(f, "FLOAT")) {
      im.at<float>(x, y) = (float)v;
    } else if (!strcmp(f, "INT32")) {
      im.at<fen_Int32>(x, y) = (fen_Int32)v;
    } else if (!strcmp(f, "UINT16")) {
      im.at<fen_Uint16>(x, y) = (fen_Uint16)v;
    } else {
      im.at<fen_Uint8>(x, y) = (fen_Uint8)v;
    }
  };
  auto get = [](TestImage &im, const char *f, int x, int y) -> double {
    if (!strcmp(f, "FLOAT")) return im.at<float>(x, y);
    if (!strcmp(f, "INT32")) return im.at<fen_Int32>(x, y);
    if (!strcmp(f, "UINT16")) return im.at<fen_Uint16>(x, y);
    return im.at<fen_Uint8>(x, y);
  };
  for (fen_Int32 q : {0, 5}) {
    Proc p(q);
    for (const Case &c : cases) {
      TestImage src(p.e(), 4, 6, F(c.sf)), dst(p.e(), 4, 6, F(c.df));
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) put(src, c.sf, x, y, c.in);
      const std::vector<fen_Uint8> chroma = dst.mem[1];
      ASSERT_EQ(fen_ImageProc_cvt(&p.ip, &dst.img, &src.img), FEN_OK) << c.sf << "->" << c.df;
      for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 4; ++x) ASSERT_EQ(get(dst, c.df, x, y), c.want) << c.sf << "->" << c.df << " " << c.in;
      EXPECT_EQ(dst.mem[1], chroma) << "chroma planes keep their contents";
      EXPECT_TRUE(dst.guardsIntact());
    }
  }
  Proc p(0);
  TestImage a(p.e(), 4, 4, F("RGB888")), b(p.e(), 4, 4, F("RGB888")), z(p.e(), 4, 0, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_cvt(&p.ip, &a.img, &b.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_cvt(&p.ip, &z.img, &b.img), FEN_ERROR);
  // The semiplanar copy copies luma and chroma pairs.
  std::mt19937 rng(5);
  TestImage s(p.e(), 8, 6, F("YVU420_SEMIPLANAR"), 4), d(p.e(), 8, 6, F("YVU420_SEMIPLANAR"), 2);
  s.random(rng);
  ASSERT_EQ(fen_ImageProc_cvt(&p.ip, &d.img, &s.img), FEN_OK);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(d.at<fen_Uint8>(x, y), s.at<fen_Uint8>(x, y));
  for (int r = 0; r < 3; ++r)
    for (int j = 0; j < 8; ++j) ASSERT_EQ(d.uv(j, r), s.uv(j, r));
}

TEST(ImageProcConvert, SplitColumnRanges) {
  auto s6 = [](int x) { return std::min(255, (std::max(0, x) + 32) >> 6); };
  for (int W : {16, 18, 7})
    for (fen_Int32 q : kQueues()) {
      Proc p(q);
      std::mt19937 rng(W);
      TestImage src(p.e(), W, 5, F("YUV420_SEMIPLANAR"), 2);
      src.random(rng);
      TestImage r(p.e(), W, 5, F("UINT8")), g(p.e(), W, 5, F("UINT8")), b(p.e(), W, 5, F("UINT8"));
      ASSERT_EQ(fen_ImageProc_split2rgb888(&p.ip, &r.img, &g.img, &b.img, &src.img), FEN_OK);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < W; ++x) {
          const int Y = src.at<fen_Uint8>(x, y), U = src.uv(x & ~1, y >> 1), V = src.uv((x & ~1) + 1, y >> 1);
          int R, G, B;
          if (x < 8 * (W / 8)) {
            R = s6(64 * Y + 89 * V - 11485);
            G = s6(64 * Y + 8669 - 45 * V - 22 * U);
            B = s6(64 * Y + 113 * U - 14516);
          } else {
            R = std::clamp(Y + (int)floor((89 * V - 11485) / 64.0), 0, 255);
            B = std::clamp(Y + (int)floor((113 * U - 14516) / 64.0), 0, 255);
            G = std::clamp(Y - (int)floor((floor((23396 * V + 11272 * U) / 512.0) - 8669) / 64.0), 0, 255);
          }
          ASSERT_EQ(r.at<fen_Uint8>(x, y), R) << W << " " << x;
          ASSERT_EQ(g.at<fen_Uint8>(x, y), G) << W << " " << x;
          ASSERT_EQ(b.at<fen_Uint8>(x, y), B) << W << " " << x;
        }
      EXPECT_TRUE(r.guardsIntact() && g.guardsIntact() && b.guardsIntact());
      TestImage vu(p.e(), W, 5, F("YVU420_SEMIPLANAR"));
      EXPECT_EQ(fen_ImageProc_split2rgb888(&p.ip, &r.img, &g.img, &b.img, &vu.img), FEN_ERROR_UNSUPPORTED);
    }
}

}  // namespace

namespace {

// The element conversions with an 8-bit side, the 4:2:0 copy and the fills,
// on rows of every length from 1 past four vector groups of the widest
// vectors (and a few longer), against a per-element model: the vector bodies,
// their remainders and rows too short for either must give the same bytes.
// Every byte the call does not own keeps its value.
constexpr int kMaxW = 140;
const std::vector<int> &rowLengths() {
  static const std::vector<int> w = [] {
    std::vector<int> v;
    for (int x = 1; x <= kMaxW; ++x) v.push_back(x);
    for (int x : {255, 256, 257, 511}) v.push_back(x);
    return v;
  }();
  return w;
}

// Source values of full range and the edges of each conversion's clamp.
void sourceValue(const char *f, std::mt19937 &rng, fen_Uint8 *at) {
  if (!strcmp(f, "FLOAT")) {
    static const float kEdges[] = {NAN, -INFINITY, INFINITY, -0.0f, 0.0f, 0.5f, 254.99f, 255.0f, 3e9f, -1.0f};
    const fen_Uint32 r = rng();
    const float v = r % 4 == 0 ? kEdges[r / 4 % 10] : (float)((double)(r % 100000) / 100000.0 * 300.0 - 20.0);
    memcpy(at, &v, 4);
  } else if (!strcmp(f, "INT32")) {
    static const fen_Int32 kEdges[] = {INT32_MIN, INT32_MAX, -1, 0, 255, 256};
    const fen_Uint32 r = rng();
    const fen_Int32 v = r % 4 == 0 ? kEdges[r / 4 % 6] : (fen_Int32)(r % 1000) - 300;
    memcpy(at, &v, 4);
  } else {
    for (int k = 0; k < (!strcmp(f, "UINT16") ? 2 : 1); ++k) at[k] = (fen_Uint8)rng();
  }
}

// The converted element of the source element's bytes.
void convertModel(const char *sf, const char *df, const fen_Uint8 *s, fen_Uint8 *d) {
  double v;  // the source value
  if (!strcmp(sf, "FLOAT")) {
    float f;
    memcpy(&f, s, 4);
    v = f;
  } else if (!strcmp(sf, "INT32")) {
    fen_Int32 i;
    memcpy(&i, s, 4);
    v = i;
  } else if (!strcmp(sf, "UINT16")) {
    v = s[0] | s[1] << 8;
  } else {
    v = s[0];
  }
  if (!strcmp(df, "RGB888") || !strcmp(df, "BGR888")) {
    d[0] = d[1] = d[2] = (fen_Uint8)v;
  } else if (!strcmp(df, "UINT8")) {
    // Integers clamp, except UINT16, which keeps its low byte; floats
    // truncate, NaN to 0.
    if (!strcmp(sf, "UINT16")) d[0] = s[0];
    else d[0] = (fen_Uint8)(std::isnan(v) || v <= 0 ? 0 : (v >= 255 ? 255 : floor(v)));
  } else if (!strcmp(df, "UINT16")) {
    const fen_Uint16 u = (fen_Uint16)v;
    memcpy(d, &u, 2);
  } else if (!strcmp(df, "INT32")) {
    const fen_Int32 i = (fen_Int32)v;
    memcpy(d, &i, 4);
  } else {
    const float f = (float)v;
    memcpy(d, &f, 4);
  }
}

TEST(ImageProcConvert, EightBitRowsOfEveryLengthMatchTheModel) {
  struct Case {
    const char *sf, *df;
    fen_Int32 sbytes, dbytes;
    bool packed;  // the serial pass: rows W elements apart, whatever the pitch
  } const cases[] = {
      {"UINT8", "UINT8", 1, 1, false},         {"YUV420_SEMIPLANAR", "UINT8", 1, 1, false},
      {"UINT8", "RGB888", 1, 3, false},        {"UINT8", "BGR888", 1, 3, false},
      {"UINT16", "UINT8", 2, 1, false},        {"UINT8", "INT32", 1, 4, false},
      {"YVU420_SEMIPLANAR", "UINT16", 1, 2, false}, {"UINT8", "UINT16", 1, 2, false},
      {"UINT8", "FLOAT", 1, 4, false},         {"FLOAT", "UINT8", 4, 1, false},
      {"INT32", "UINT8", 4, 1, true},
  };
  std::mt19937 rng(1201);
  for (fen_Int32 q : {0, 3}) {
    Proc p(q);
    for (const Case &c : cases)
      for (int W : rowLengths()) {
        SCOPED_TRACE(testing::Message() << c.sf << " to " << c.df << ", width " << W << ", q" << q);
        constexpr int H = 3;
        // Odd pitches where the elements allow them.
        TestImage src(p.e(), W, H, F(c.sf), c.sbytes == 1 ? 5 : 2 * c.sbytes),
            dst(p.e(), W, H, F(c.df), c.dbytes == 2 || c.dbytes == 4 ? 2 * c.dbytes : 3);
        src.random(rng);
        dst.random(rng);
        const fen_Int64 sp = c.packed ? (fen_Int64)W * c.sbytes : src.img.pitch;
        const fen_Int64 dp = c.packed ? (fen_Int64)W * c.dbytes : dst.img.pitch;
        fen_Uint8 *s0 = (fen_Uint8 *)src.img.p_dat;
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) sourceValue(c.sf, rng, s0 + y * sp + (fen_Int64)x * c.sbytes);
        std::vector<fen_Uint8> want = dst.mem[0];
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x)
            convertModel(c.sf, c.df, s0 + y * sp + (fen_Int64)x * c.sbytes,
                         want.data() + y * dp + (fen_Int64)x * c.dbytes);
        ASSERT_EQ(fen_ImageProc_cvt(&p.ip, &dst.img, &src.img), FEN_OK);
        ASSERT_TRUE(dst.mem[0] == want) << "bytes differ from the model";
        ASSERT_TRUE(dst.guardsIntact() && src.guardsIntact());
      }
  }
}

// The 4:2:0 copy writes the luma and the chroma pairs of whole 2x2 blocks,
// at every width and both parities of the height, and through the
// equal-size resize within one format the bytes of fen_Image_copy.
TEST(ImageProcConvert, SemiplanarCopyRowsOfEveryLength) {
  std::mt19937 rng(1202);
  for (fen_Int32 q : {0, 3}) {
    Proc p(q);
    for (const char *f : {"YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"})
      for (int W : rowLengths())
        for (int H : {3, 4}) {
          SCOPED_TRACE(testing::Message() << f << " " << W << "x" << H << ", q" << q);
          TestImage src(p.e(), W, H, F(f), 3), dst(p.e(), W, H, F(f), 5);
          src.random(rng);
          dst.random(rng);
          std::vector<fen_Uint8> want[2] = {dst.mem[0], dst.mem[1]};
          for (int y = 0; y < H; ++y)
            memcpy(want[0].data() + (size_t)y * dst.img.pitch, &src.at<fen_Uint8>(0, y), (size_t)W);
          for (int r = 0; r < H / 2; ++r)
            memcpy(want[1].data() + (size_t)r * dst.img.pitch_u, &src.uv(0, r), (size_t)(W & ~1));
          ASSERT_EQ(fen_ImageProc_cvt(&p.ip, &dst.img, &src.img), FEN_OK);
          ASSERT_TRUE(dst.mem[0] == want[0] && dst.mem[1] == want[1]) << "bytes differ from the model";
          ASSERT_TRUE(dst.guardsIntact());
          TestImage resized(p.e(), W, H, F(f), 5), copied(p.e(), W, H, F(f), 5);
          resized.random(rng);
          copied.copyFrom(resized);
          ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &resized.img, &src.img), FEN_OK);
          ASSERT_EQ(fen_Image_copy(&copied.img, &src.img), FEN_OK);
          ASSERT_TRUE(resized.samePixels(copied));
        }
  }
}

// The fills of clear and clearY over rows of every length, pitches with and
// without padding: the rows' elements take the value, padding keeps its own.
TEST(ImageProcClear, RowsOfEveryLength) {
  std::mt19937 rng(1203);
  for (fen_Int32 q : {0, 3}) {
    Proc p(q);
    for (int W : rowLengths())
      for (fen_Int32 pad : {0, 4}) {
        SCOPED_TRACE(testing::Message() << "width " << W << ", pad " << pad << ", q" << q);
        constexpr int H = 5;
        TestImage sp(p.e(), W, H, F("YUV420_SEMIPLANAR"), pad);
        sp.random(rng);
        std::vector<fen_Uint8> want[2] = {sp.mem[0], sp.mem[1]};
        for (int y = 0; y < H; ++y) memset(want[0].data() + (size_t)y * sp.img.pitch, 0, (size_t)W);
        for (int r = 0; r < H / 2; ++r) memset(want[1].data() + (size_t)r * sp.img.pitch_u, 128, (size_t)W);
        ASSERT_EQ(fen_ImageProc_clear(&p.ip, &sp.img, 0, 128, 128), FEN_OK);
        ASSERT_TRUE(sp.mem[0] == want[0] && sp.mem[1] == want[1]);
        struct Fill {
          const char *format;
          fen_Int32 bytes;
          fen_Uint32 bits;  // clearY(300) as stored
        } const fills[] = {{"UINT8", 1, 300 & 0xFF}, {"UINT16", 2, 300}, {"INT32", 4, 300}, {"FLOAT", 4, 0x43960000}};
        for (const Fill &f : fills) {
          TestImage im(p.e(), W, H, F(f.format), pad);
          im.random(rng);
          std::vector<fen_Uint8> w = im.mem[0];
          for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) memcpy(w.data() + (size_t)y * im.img.pitch + (size_t)x * f.bytes, &f.bits, f.bytes);
          ASSERT_EQ(fen_ImageProc_clearY(&p.ip, &im.img, 300), FEN_OK);
          ASSERT_TRUE(im.mem[0] == w) << f.format;
          ASSERT_TRUE(im.guardsIntact());
        }
      }
  }
}

}  // namespace
