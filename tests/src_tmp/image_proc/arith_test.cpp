// Pixel arithmetic between images and with constants: per-operation tables
// of the defined cases (wrap, clamp, NaN, truncation of the constant), the
// refused pairs, in-place use and every executor size.
#include <math.h>

#include "ip_fixture.h"

using namespace ip_test;

namespace {

using BinFn = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *, fen_Image *);
using ConstFn = fen_Result (*)(fen_ImageProc *, fen_Image *, fen_Image *, fen_Float32);

// One element value of any of the four element formats, as double.
double get(TestImage &im, const char *f, int x, int y) {
  if (!strcmp(f, "FLOAT")) return im.at<float>(x, y);
  if (!strcmp(f, "INT32")) return im.at<fen_Int32>(x, y);
  if (!strcmp(f, "UINT16")) return im.at<fen_Uint16>(x, y);
  return im.at<fen_Uint8>(x, y);
}
void put(TestImage &im, const char *f, int x, int y, double v) {
  if (!strcmp(f, "FLOAT")) {
    im.at<float>(x, y) = (float)v;
  } else if (!strcmp(f, "INT32")) {
    im.at<fen_Int32>(x, y) = (fen_Int32)(long long)v;
  } else if (!strcmp(f, "UINT16")) {
    im.at<fen_Uint16>(x, y) = (fen_Uint16)v;
  } else {
    im.at<fen_Uint8>(x, y) = (fen_Uint8)v;
  }
}
bool same(double a, double b) { return (isnan(a) && isnan(b)) || a == b; }

TEST(ImageProcArith, BetweenImages) {
  struct Case {
    const char *name;
    BinFn fn;
    const char *af, *df;
    double a, b, want;
  } cases[] = {
      {"add", fen_ImageProc_add, "UINT8", "UINT8", 200, 100, 44},
      {"add", fen_ImageProc_add, "UINT8", "INT32", 200, 100, 300},
      {"add", fen_ImageProc_add, "FLOAT", "FLOAT", 1.5, 2.25, 3.75},
      {"sub", fen_ImageProc_sub, "UINT8", "UINT8", 5, 10, 0},
      {"sub", fen_ImageProc_sub, "UINT16", "UINT16", 1000, 10, 255},
      {"sub", fen_ImageProc_sub, "UINT16", "UINT16", 10, 1000, 0},
      {"sub", fen_ImageProc_sub, "UINT8", "INT32", 5, 10, 0},
      {"sub", fen_ImageProc_sub, "INT32", "INT32", -2147483648.0, 1, 2147483647},
      {"abssub", fen_ImageProc_abssub, "INT32", "INT32", -2147483648.0, 1, 2147483647},
      {"abssub", fen_ImageProc_abssub, "FLOAT", "FLOAT", 1, 3.5, 2.5},
      {"abssub", fen_ImageProc_abssub, "UINT16", "UINT16", 10, 1000, 990},
      {"mul", fen_ImageProc_mul, "UINT8", "UINT8", 16, 16, 0},
      {"mul", fen_ImageProc_mul, "UINT16", "UINT16", 300, 300, 65535},
      {"mul", fen_ImageProc_mul, "UINT8", "INT32", 255, 255, 65025},
      {"div", fen_ImageProc_div, "INT32", "INT32", 7, 2, 3},
      {"div", fen_ImageProc_div, "INT32", "INT32", -7, 2, -3},
      {"div", fen_ImageProc_div, "INT32", "INT32", 5, 0, 0},
      {"div", fen_ImageProc_div, "INT32", "INT32", -2147483648.0, -1, -2147483648.0},
      {"div", fen_ImageProc_div, "FLOAT", "FLOAT", 1, 0, INFINITY},
      {"max", fen_ImageProc_max, "FLOAT", "FLOAT", NAN, 2, 2},
      {"max", fen_ImageProc_max, "FLOAT", "FLOAT", 2, NAN, NAN},
      {"max", fen_ImageProc_max, "INT32", "INT32", -5, 3, 3},
      {"min", fen_ImageProc_min, "FLOAT", "FLOAT", NAN, 2, 2},
      {"min", fen_ImageProc_min, "UINT16", "UINT16", 65535, 3, 3},
      {"min", fen_ImageProc_min, "UINT8", "UINT8", 200, 7, 7},
  };
  for (const Case &c : cases)
    for (fen_Int32 q : {0, 3}) {
      Proc p(q);
      const int W = 5, H = 9;
      TestImage a(p.e(), W, H, F(c.af)), b(p.e(), W, H, F(c.af)), d(p.e(), W, H, F(c.df));
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) {
          put(a, c.af, x, y, c.a);
          put(b, c.af, x, y, c.b);
        }
      ASSERT_EQ(c.fn(&p.ip, &d.img, &a.img, &b.img), FEN_OK) << c.name << " " << c.af;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) ASSERT_TRUE(same(get(d, c.df, x, y), c.want)) << c.name << " " << c.af << "->" << c.df << " got " << get(d, c.df, x, y);
      EXPECT_TRUE(d.guardsIntact());
      if (!strcmp(c.af, c.df)) {  // in place equals out of place
        ASSERT_EQ(c.fn(&p.ip, &a.img, &a.img, &b.img), FEN_OK);
        EXPECT_TRUE(same(get(a, c.df, 4, 8), c.want)) << c.name << " in place";
      }
    }
  // mla: d + a*b with two roundings; refused elsewhere.
  Proc p(0);
  TestImage d(p.e(), 3, 3, F("FLOAT")), a(p.e(), 3, 3, F("FLOAT")), b(p.e(), 3, 3, F("FLOAT"));
  for (int i = 0; i < 9; ++i) {
    d.at<float>(i % 3, i / 3) = 1.0f;
    a.at<float>(i % 3, i / 3) = 3.0f;
    b.at<float>(i % 3, i / 3) = 0.5f;
  }
  ASSERT_EQ(fen_ImageProc_mla(&p.ip, &d.img, &a.img, &b.img), FEN_OK);
  EXPECT_EQ(d.at<float>(2, 2), 2.5f);
  TestImage u8(p.e(), 3, 3, F("UINT8")), i32(p.e(), 3, 3, F("INT32"));
  EXPECT_EQ(fen_ImageProc_mla(&p.ip, &i32.img, &i32.img, &i32.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_add(&p.ip, &d.img, &a.img, &u8.img), FEN_ERROR_PARAM) << "B of another format";
  TestImage y(p.e(), 8, 4, F("YVU420_SEMIPLANAR")), o(p.e(), 8, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_sub(&p.ip, &o.img, &y.img, &y.img), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_add(&p.ip, &o.img, &y.img, &y.img), FEN_OK);
  EXPECT_EQ(fen_ImageProc_abssub(&p.ip, &o.img, &y.img, &y.img), FEN_OK);
  TestImage big(p.e(), 9, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_add(&p.ip, &big.img, &o.img, &o.img), FEN_ERROR_PARAM) << "sources smaller than dst";
  // abs
  TestImage s32(p.e(), 2, 1, F("INT32")), d8(p.e(), 2, 1, F("UINT8"));
  s32.at<fen_Int32>(0, 0) = -300;
  s32.at<fen_Int32>(1, 0) = -1;
  ASSERT_EQ(fen_ImageProc_abs(&p.ip, &d8.img, &s32.img), FEN_OK);
  EXPECT_EQ(d8.at<fen_Uint8>(0, 0), 44);
  EXPECT_EQ(d8.at<fen_Uint8>(1, 0), 1);
}

TEST(ImageProcArith, ColourDifferenceMap) {
  for (int W : {8, 9, 10, 16})
    for (fen_Int32 q : kQueues()) {
      Proc p(q);
      TestImage a(p.e(), W, 6, F("YUV420_SEMIPLANAR")), b(p.e(), W, 6, F("YUV420_SEMIPLANAR")),
          d(p.e(), W, 6, F("UINT8"));
      a.fill([] { return 100; });
      b.fill([] { return 100; });
      ASSERT_EQ(fen_ImageProc_abssub(&p.ip, &d.img, &a.img, &b.img), FEN_OK);
      for (int x = 0; x < W; ++x) ASSERT_EQ(d.at<fen_Uint8>(x, 3), 0);
      a.at<fen_Uint8>(W - 2, 4) = 110;                // dY = 10
      a.uv(0, 0) = 110;                               // dU = 10 in block 0
      ASSERT_EQ(fen_ImageProc_abssub(&p.ip, &d.img, &a.img, &b.img), FEN_OK);
      EXPECT_EQ(d.at<fen_Uint8>(W - 2, 4), 10) << W;
      for (int y : {0, 1})
        for (int x : {0, 1}) EXPECT_EQ(d.at<fen_Uint8>(x, y), 18);
      if (W & 1) EXPECT_EQ(d.at<fen_Uint8>(W - 1, 4), d.at<fen_Uint8>(W - 2, 4));
      EXPECT_TRUE(d.guardsIntact());
    }
}

TEST(ImageProcArith, WithConstants) {
  struct Case {
    const char *name;
    ConstFn fn;
    const char *sf, *df;
    float v;
    double s, want;
  } cases[] = {
      {"n_sub", fen_ImageProc_n_sub, "UINT8", "UINT8", 3.0f, 2, 0},
      {"n_sub", fen_ImageProc_n_sub, "UINT8", "UINT8", 3.0f, 200, 197},
      {"n_sub", fen_ImageProc_n_sub, "UINT8", "UINT8", 2.999995f, 200, 197},
      {"n_sub", fen_ImageProc_n_sub, "UINT8", "UINT8", 2.99999f, 200, 198},
      {"n_sub", fen_ImageProc_n_sub, "INT32", "INT32", -3.0f, 10, 12},  // -3.0 becomes -2
      {"n_sub", fen_ImageProc_n_sub, "FLOAT", "FLOAT", -3.0f, 10, 13},
      {"n_sub", fen_ImageProc_n_sub, "UINT8", "INT32", 10.0f, 3, -7},
      {"n_sub", fen_ImageProc_n_sub, "UINT16", "UINT16", 1.0f, 0, 0},
      {"n_subr", fen_ImageProc_n_subr, "UINT8", "UINT8", 10.0f, 3, 7},
      {"n_subr", fen_ImageProc_n_subr, "FLOAT", "FLOAT", 1.0f, 3, -2},
      {"n_add", fen_ImageProc_n_add, "UINT16", "UINT16", 1.0f, 65535, 0},
      {"n_add", fen_ImageProc_n_add, "UINT8", "UINT8", 100.0f, 200, 255},
      {"n_mul", fen_ImageProc_n_mul, "UINT8", "UINT8", 2.999995f, 10, 20},
      {"n_mul", fen_ImageProc_n_mul, "INT32", "INT32", 0.5f, 10, 0},
      {"n_mul", fen_ImageProc_n_mul, "FLOAT", "FLOAT", 0.5f, 10, 5},
      {"n_mul", fen_ImageProc_n_mul, "UINT16", "UINT16", 1000.0f, 1000, 65535},
      {"n_max", fen_ImageProc_n_max, "UINT8", "UINT8", 300.0f, 3, 44},
      {"n_max", fen_ImageProc_n_max, "FLOAT", "FLOAT", 0.0f, -0.5, 0},
      {"n_max", fen_ImageProc_n_max, "FLOAT", "FLOAT", 0.0f, NAN, 0},
      {"n_min", fen_ImageProc_n_min, "UINT8", "UINT8", -1.5f, 3, 255},  // k = -1
  };
  for (const Case &c : cases) {
    Proc p(0);
    TestImage s(p.e(), 4, 3, F(c.sf)), d(p.e(), 4, 3, F(c.df));
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) put(s, c.sf, x, y, c.s);
    ASSERT_EQ(c.fn(&p.ip, &d.img, &s.img, c.v), FEN_OK) << c.name;
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x)
        ASSERT_TRUE(same(get(d, c.df, x, y), c.want)) << c.name << " " << c.sf << " v " << c.v << " got " << get(d, c.df, x, y);
  }
  Proc p(0);
  TestImage u16(p.e(), 4, 3, F("UINT16")), u8(p.e(), 4, 3, F("UINT8")), z(p.e(), 4, 0, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_n_subr(&p.ip, &u16.img, &u16.img, 1.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_n_sub(&p.ip, &u16.img, &u8.img, 1.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_n_sub(&p.ip, &z.img, &u8.img, 1.0f), FEN_OK);
}

TEST(ImageProcArith, Shifts) {
  struct Case {
    const char *sf, *df;
    int n;
    double s, want;
  } cases[] = {{"UINT16", "UINT8", 2, 1000, 250}, {"UINT16", "UINT8", 2, 4000, 232}, {"UINT8", "UINT16", -4, 255, 4080},
               {"INT32", "UINT8", 1, -2, 255},    {"UINT16", "UINT16", -1, 40000, 14464}, {"INT32", "INT32", 3, -16, -2},
               {"YUV420_SEMIPLANAR", "UINT16", 1, 201, 100}};
  for (const Case &c : cases)
    for (fen_Int32 q : kQueues()) {
      Proc p(q);
      // Serial pairs address packed rows; the banded ones honour the pitch.
      const int pad = (!strcmp(c.sf, "INT32") || !strcmp(c.df, "INT32")) ? 0 : 4;
      TestImage s(p.e(), 6, 5, F(c.sf), pad), d(p.e(), 6, 5, F(c.df), 2 * pad);
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) put(s, strstr(c.sf, "YUV") ? "UINT8" : c.sf, x, y, c.s);
      ASSERT_EQ(fen_ImageProc_n_shift(&p.ip, &d.img, &s.img, c.n), FEN_OK) << c.sf;
      for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) ASSERT_EQ(get(d, c.df, x, y), c.want) << c.sf << "->" << c.df << " q" << q;
      EXPECT_TRUE(d.guardsIntact());
    }
  Proc p(0);
  TestImage a(p.e(), 4, 4, F("UINT16")), b(p.e(), 4, 4, F("UINT8"));
  EXPECT_EQ(fen_ImageProc_n_shift(&p.ip, &a.img, &a.img, 32), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_n_shift(&p.ip, &a.img, &a.img, -32), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc_n_shift(&p.ip, &b.img, &b.img, -1), FEN_ERROR_PARAM);  // serial pairs shift right only
  EXPECT_EQ(fen_ImageProc_n_shift(&p.ip, &b.img, &a.img, 31), FEN_OK);
}

// The element maps and the table on rows of every length from 1 past four
// vector groups of the widest vectors: each element equals the same call's
// on that element alone (a 1 x 1 image, where no vector body runs), over
// full-range noise, with no executor and with one.
TEST(ImageProcArith, RowsOfEveryLengthMatchOneElementCalls) {
  using Call = std::function<fen_Result(fen_ImageProc *, fen_Image *d, fen_Image *a, fen_Image *b)>;
  static fen_Uint8 table[256];
  for (int i = 0; i < 256; ++i) table[i] = (fen_Uint8)(i * 7 + 3);
  const auto bin = [](BinFn f) -> Call { return [f](auto ip, auto d, auto a, auto b) { return f(ip, d, a, b); }; };
  const auto cst = [](ConstFn f, fen_Float32 v) -> Call {
    return [f, v](auto ip, auto d, auto a, auto) { return f(ip, d, a, v); };
  };
  const auto shift = [](fen_Int32 n) -> Call {
    return [n](auto ip, auto d, auto a, auto) { return fen_ImageProc_n_shift(ip, d, a, n); };
  };
  struct Case {
    const char *name, *af, *df;
    Call call;
  } const cases[] = {
      {"add", "UINT8", "UINT8", bin(fen_ImageProc_add)},
      {"add to i32", "UINT8", "INT32", bin(fen_ImageProc_add)},
      {"sub", "UINT8", "UINT8", bin(fen_ImageProc_sub)},
      {"abssub", "UINT8", "UINT8", bin(fen_ImageProc_abssub)},
      {"mul", "UINT8", "UINT8", bin(fen_ImageProc_mul)},
      {"max", "UINT8", "UINT8", bin(fen_ImageProc_max)},
      {"min", "UINT8", "UINT8", bin(fen_ImageProc_min)},
      {"min to i32", "UINT8", "INT32", bin(fen_ImageProc_min)},
      {"n_add", "UINT8", "UINT8", cst(fen_ImageProc_n_add, 77.5f)},
      {"n_sub", "UINT8", "UINT8", cst(fen_ImageProc_n_sub, 77.5f)},
      {"n_mul to i32", "UINT8", "INT32", cst(fen_ImageProc_n_mul, 3.0f)},
      {"n_max", "UINT8", "UINT8", cst(fen_ImageProc_n_max, 100.0f)},
      {"n_shift u16 to u8", "UINT16", "UINT8", shift(3)},
      {"n_shift u8 to u16", "UINT8", "UINT16", shift(-3)},
      {"n_shift i32 to u8", "INT32", "UINT8", shift(2)},
      {"abs i32 to u8", "INT32", "UINT8", [](auto ip, auto d, auto a, auto) { return fen_ImageProc_abs(ip, d, a); }},
      {"table", "UINT8", "UINT8", [](auto ip, auto d, auto a, auto) { return fen_ImageProc_table(ip, d, a, table, 200); }},
  };
  const auto bytesOf = [](const char *f) { return !strcmp(f, "INT32") ? 4 : !strcmp(f, "UINT16") ? 2 : 1; };
  constexpr int kMaxW = 140, H = 2;
  std::mt19937 rng(1204);
  for (fen_Int32 q : {0, 3}) {
    Proc p(q);
    for (const Case &c : cases) {
      SCOPED_TRACE(testing::Message() << c.name << ", q" << q);
      const int ab = bytesOf(c.af), db = bytesOf(c.df);
      TestImage A(p.e(), kMaxW, H, F(c.af)), B(p.e(), kMaxW, H, F(c.af));
      A.random(rng);
      B.random(rng);
      // Each element alone.
      std::vector<fen_Uint8> ref((size_t)kMaxW * H * db);
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < kMaxW; ++x) {
          TestImage a1(p.e(), 1, 1, F(c.af)), b1(p.e(), 1, 1, F(c.af)), d1(p.e(), 1, 1, F(c.df));
          memcpy(a1.img.p_dat, &A.at<fen_Uint8>(x * ab, y), ab);
          memcpy(b1.img.p_dat, &B.at<fen_Uint8>(x * ab, y), ab);
          ASSERT_EQ(c.call(&p.ip, &d1.img, &a1.img, &b1.img), FEN_OK);
          memcpy(&ref[((size_t)y * kMaxW + x) * db], d1.img.p_dat, db);
        }
      for (int W = 1; W <= kMaxW; ++W) {
        TestImage a(p.e(), W, H, F(c.af)), b(p.e(), W, H, F(c.af)), d(p.e(), W, H, F(c.df));
        for (int y = 0; y < H; ++y) {
          memcpy(&a.at<fen_Uint8>(0, y), &A.at<fen_Uint8>(0, y), (size_t)W * ab);
          memcpy(&b.at<fen_Uint8>(0, y), &B.at<fen_Uint8>(0, y), (size_t)W * ab);
        }
        d.random(rng);
        ASSERT_EQ(c.call(&p.ip, &d.img, &a.img, &b.img), FEN_OK) << "width " << W;
        for (int y = 0; y < H; ++y)
          ASSERT_EQ(memcmp(&d.at<fen_Uint8>(0, y), &ref[(size_t)y * kMaxW * db], (size_t)W * db), 0)
              << "width " << W << ", row " << y;
        ASSERT_TRUE(d.guardsIntact());
      }
    }
  }
}

}  // namespace
