// Average shrink: exact halvings, the three-tap weights of the last step,
// area means at odd ratios, 4:2:0 plane by plane, refusals, and identical
// output over pools.
#include <math.h>

#include "ip2_fixture.h"

using namespace ip2_test;

namespace {

struct ShrinkTest : ::testing::Test {
  Env env;
  fen_ImageProc2 ip;
  void SetUp() override { ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK); }
};

// Sample access of the one-plane formats.
struct Fmt {
  const char *name;
  int channels, bytes;
};
double get(TestImage &t, const Fmt &f, int x, int y, int c) {
  if (f.bytes == 1) return t.at<fen_Uint8>(x, y, c, f.channels);
  if (f.bytes == 2) return t.at<fen_Uint16>(x, y, c, f.channels);
  return t.at<fen_Int32>(x, y, c, f.channels);
}
void fillValues(TestImage &t, const Fmt &f, std::mt19937 &rng) {
  t.random(rng);
  if (f.bytes == 4)
    for (int y = 0; y < t.img.height; ++y)
      for (int x = 0; x < t.img.width; ++x) t.at<fen_Int32>(x, y) = (fen_Int32)rng() >> 4;
}

const Fmt kFormats[] = {{"UINT8", 1, 1}, {"UINT16", 1, 2}, {"INT32", 1, 4}, {"UINT88", 2, 1}};

TEST_F(ShrinkTest, PowerOfTwoRatiosAreRepeatedRounded2x2Means) {
  std::mt19937 rng(2);
  for (const Fmt &f : kFormats)
    for (int shift : {0, 1, 2, 3}) {
      const int dw = 7, dh = 5, sw = dw << shift, sh = dh << shift;
      TestImage src(&env.env, sw, sh, F(f.name), 4), dst(&env.env, dw, dh, F(f.name), 8);
      fillValues(src, f, rng);
      ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &dst.img, &src.img), FEN_OK) << f.name;
      EXPECT_TRUE(dst.guardsIntact());
      // The model: halve a double grid with floor((a + b + c + d + 2) / 4).
      for (int c = 0; c < f.channels; ++c) {
        std::vector<double> g(sw * sh);
        for (int y = 0; y < sh; ++y)
          for (int x = 0; x < sw; ++x) g[y * sw + x] = get(src, f, x, y, c);
        int w = sw, h = sh;
        while (w > dw) {
          std::vector<double> n((w / 2) * (h / 2));
          for (int y = 0; y < h / 2; ++y)
            for (int x = 0; x < w / 2; ++x)
              n[y * (w / 2) + x] = floor((g[2 * y * w + 2 * x] + g[2 * y * w + 2 * x + 1] + g[(2 * y + 1) * w + 2 * x] +
                                          g[(2 * y + 1) * w + 2 * x + 1] + 2) / 4);
          g.swap(n);
          w /= 2;
          h /= 2;
        }
        for (int y = 0; y < dh; ++y)
          for (int x = 0; x < dw; ++x) ASSERT_EQ(get(dst, f, x, y, c), g[y * dw + x]) << f.name << " shift " << shift;
      }
    }
  // The Part's 2x2 examples, and floors of negative INT32 means.
  TestImage a(&env.env, 2, 2, F("UINT8")), b(&env.env, 1, 1, F("UINT8"));
  const fen_Uint8 blocks[2][4] = {{1, 2, 2, 2}, {1, 1, 1, 2}};
  const int want[2] = {2, 1};
  for (int i = 0; i < 2; ++i) {
    for (int k = 0; k < 4; ++k) a.at<fen_Uint8>(k & 1, k >> 1) = blocks[i][k];
    ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &b.img, &a.img), FEN_OK);
    EXPECT_EQ(b.at<fen_Uint8>(0, 0), want[i]);
  }
  TestImage n2(&env.env, 2, 2, F("INT32")), n1(&env.env, 1, 1, F("INT32")), h2(&env.env, 2, 1, F("INT32"));
  n2.at<fen_Int32>(0, 0) = n2.at<fen_Int32>(1, 0) = n2.at<fen_Int32>(0, 1) = -1;
  n2.at<fen_Int32>(1, 1) = -2;
  ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &n1.img, &n2.img), FEN_OK);
  EXPECT_EQ(n1.at<fen_Int32>(0, 0), -1);
  h2.at<fen_Int32>(0, 0) = -1;
  h2.at<fen_Int32>(1, 0) = -2;
  ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &n1.img, &h2.img), FEN_OK);
  EXPECT_EQ(n1.at<fen_Int32>(0, 0), -1);
}

TEST_F(ShrinkTest, FiveIntoThreeTakesThePartsWeights) {
  std::mt19937 rng(4);
  struct Tap { int w[3], i[3]; };
  const Tap horizontal[3] = {{{50, 76, 2}, {0, 1, 2}}, {{0, 76, 52}, {1, 2, 3}}, {{26, 76, 26}, {3, 4, 4}}};
  const Tap vertical[3] = {{{76, 50, 2}, {0, 1, 2}}, {{26, 76, 26}, {1, 2, 3}}, {{50, 76, 2}, {3, 4, 4}}};
  for (int dir = 0; dir < 2; ++dir) {
    const int sw = dir ? 4 : 5, sh = dir ? 5 : 4, dw = dir ? 4 : 3, dh = dir ? 3 : 4;
    TestImage src(&env.env, sw, sh, F("UINT8")), dst(&env.env, dw, dh, F("UINT8"));
    src.random(rng);
    ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &dst.img, &src.img), FEN_OK);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        const Tap &t = dir ? vertical[y] : horizontal[x];
        int sum = 64;
        for (int k = 0; k < 3; ++k) sum += t.w[k] * (dir ? src.at<fen_Uint8>(x, t.i[k]) : src.at<fen_Uint8>(t.i[k], y));
        ASSERT_EQ(dst.at<fen_Uint8>(x, y), sum >> 7) << (dir ? "vertical" : "horizontal") << " " << x << "," << y;
      }
  }
}

TEST_F(ShrinkTest, OddRatiosStayCloseToTheAreaMean) {
  // A smooth image: every destination pixel near the mean of its footprint.
  struct Size { int sw, sh, dw, dh; };
  const Size sizes[] = {{999, 99, 200, 20}, {640, 10, 100, 10}, {125, 300, 100, 37}, {17, 17, 16, 9}, {8, 8, 8, 8}};
  for (const Size &s : sizes) {
    TestImage src(&env.env, s.sw, s.sh, F("UINT16")), dst(&env.env, s.dw, s.dh, F("UINT16"));
    for (int y = 0; y < s.sh; ++y)
      for (int x = 0; x < s.sw; ++x) src.at<fen_Uint16>(x, y) = (fen_Uint16)(20000 + 30 * x + 50 * y);
    ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &dst.img, &src.img), FEN_OK);
    for (int y = 0; y < s.dh; ++y)
      for (int x = 0; x < s.dw; ++x) {
        // Mean of a plane over the footprint = the plane at its centre.
        const double cx = (x + 0.5) * s.sw / s.dw - 0.5, cy = (y + 0.5) * s.sh / s.dh - 0.5;
        const double want = 20000 + 30 * cx + 50 * cy;
        ASSERT_NEAR(dst.at<fen_Uint16>(x, y), want, 0.75 * (30.0 * s.sw / s.dw + 50.0 * s.sh / s.dh) + 1)
            << s.sw << "x" << s.sh << " -> " << s.dw << "x" << s.dh << " at " << x << "," << y;
      }
  }
}

TEST_F(ShrinkTest, Yuv420GoesPlaneByPlane) {
  std::mt19937 rng(8);
  for (const char *f : {"YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR"}) {
    TestImage src(&env.env, 123, 61, F(f), 4), dst(&env.env, 40, 20, F(f), 2);
    src.random(rng);
    ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &dst.img, &src.img), FEN_OK);
    EXPECT_TRUE(dst.guardsIntact());
    // Each plane equals the shrink of that plane as an image of its own.
    using View = fen_Result (*)(fen_Image *, const fen_Image *, fen_Int32, fen_Int32, fen_Int32, fen_Int32);
    const bool planar = !strcmp(f, "YUV420_PLANAR");
    const View views[3] = {fen_Image_initSubImageY, planar ? fen_Image_initSubImageU : fen_Image_initSubImageUV,
                           fen_Image_initSubImageV};
    for (int p = 0; p < (planar ? 3 : 2); ++p) {
      fen_Image sv, dv;
      fen_construct_Image(&sv, &env.env);
      fen_construct_Image(&dv, &env.env);
      ASSERT_EQ(views[p](&sv, &src.img, 0, 0, 123, 61), FEN_OK);
      ASSERT_EQ(views[p](&dv, &dst.img, 0, 0, 40, 20), FEN_OK);
      TestImage alone(&env.env, dv.width, dv.height, dv.format);
      ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &alone.img, &sv), FEN_OK);
      const int bpp = dv.format == F("UINT88") ? 2 : 1;
      for (int y = 0; y < dv.height; ++y)
        ASSERT_EQ(memcmp((fen_Uint8 *)dv.p_dat + y * dv.pitch, (fen_Uint8 *)alone.img.p_dat + y * alone.img.pitch,
                         dv.width * bpp), 0) << f << " plane " << p;
      fen_destruct_Image(&sv);
      fen_destruct_Image(&dv);
    }
  }
}

TEST_F(ShrinkTest, RefusalsLeaveTheDestinationUntouched) {
  TestImage src8(&env.env, 40, 30, F("UINT8")), srcsp(&env.env, 202, 100, F("YUV420_SEMIPLANAR"));
  TestImage oddsp(&env.env, 101, 100, F("YUV420_SEMIPLANAR")), rgb(&env.env, 20, 15, F("RGB888"));
  TestImage rgbs(&env.env, 40, 30, F("RGB888")), u16(&env.env, 20, 15, F("UINT16")), big(&env.env, 41, 30, F("UINT8"));
  TestImage zero(&env.env, 0, 15, F("UINT8"));
  for (TestImage *t : {&oddsp, &rgb, &u16, &big}) t->fill([] { return 0x3C; });
  struct Case { const char *what; fen_Result got, want; };
  const Case cases[] = {
      {"NULL", fen_ImageProc2_averageShrink(&ip, nullptr, &src8.img), FEN_ERROR_PARAM},
      {"odd 4:2:0", fen_ImageProc2_averageShrink(&ip, &oddsp.img, &srcsp.img), FEN_ERROR_UNSUPPORTED},
      {"RGB888 passes untouched", fen_ImageProc2_averageShrink(&ip, &rgb.img, &rgbs.img), FEN_OK},
      {"formats differ", fen_ImageProc2_averageShrink(&ip, &u16.img, &src8.img), FEN_ERROR_PARAM},
      {"larger destination", fen_ImageProc2_averageShrink(&ip, &big.img, &src8.img), FEN_ERROR_PARAM},
      {"zero-sized destination", fen_ImageProc2_averageShrink(&ip, &zero.img, &src8.img), FEN_ERROR_PARAM},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, c.want) << c.what;
  for (TestImage *t : {&oddsp, &rgb, &u16, &big})
    for (int p = 0; p < t->num_planes; ++p)
      for (size_t i = 0; i < t->plane_bytes[p]; ++i) ASSERT_EQ(t->mem[p][i], 0x3C);
  // A 4:2:0 destination without its chroma plane: refused before the luma
  // is written.
  for (const char *f : {"YUV420_SEMIPLANAR", "YUV420_PLANAR"}) {
    TestImage s4(&env.env, 48, 32, F(f)), d4(&env.env, 24, 16, F(f));
    d4.fill([] { return 0x3C; });
    (strcmp(f, "YUV420_PLANAR") ? d4.img.p_dat_u : d4.img.p_dat_v) = nullptr;
    EXPECT_EQ(fen_ImageProc2_averageShrink(&ip, &d4.img, &s4.img), FEN_ERROR_PARAM) << f;
    for (int p = 0; p < d4.num_planes; ++p)
      for (size_t i = 0; i < d4.plane_bytes[p]; ++i) ASSERT_EQ(d4.mem[p][i], 0x3C) << f << " plane " << p;
  }
  // An arena too small for the intermediate images.
  Env tiny(2048);
  fen_ImageProc2 small;
  ASSERT_EQ(fen_construct_ImageProc2(&small, &tiny.env), FEN_OK);
  TestImage s(&env.env, 400, 300, F("UINT8")), d(&env.env, 30, 20, F("UINT8"));
  EXPECT_EQ(fen_ImageProc2_averageShrink(&small, &d.img, &s.img), FEN_ERROR_MALLOC);
}

// A destination chroma plane at the source chroma's start and pitch, the
// luma planes apart: a first pass straight from the source (the half, the
// weighted step) is refused before the luma is written, every plane as it
// was; at equal sizes the chroma is shrunk in place, with the bytes of
// planes apart. With and without a pool.
TEST_F(ShrinkTest, ChromaAtTheSourcesChromaStartIsRefusedUnlessInPlace) {
  struct Case { const char *format; fen_Int32 dw, dh; };
  const Case cases[] = {{"YUV420_SEMIPLANAR", 24, 16}, {"YVU420_SEMIPLANAR", 30, 20}, {"YUV420_PLANAR", 24, 16},
                        {"YUV420_PLANAR", 36, 24},     {"YUV420_SEMIPLANAR", 48, 32}, {"YUV420_PLANAR", 48, 32}};
  std::mt19937 rng(119);
  for (fen_Int32 workers : {0, 4}) {
    Pool pool(workers);
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
    for (const Case &c : cases) {
      const bool planar = !strcmp(c.format, "YUV420_PLANAR"), in_place = c.dw == 48;
      SCOPED_TRACE(testing::Message() << c.format << " to " << c.dw << "x" << c.dh << ", workers " << workers);
      TestImage src(&env.env, 48, 32, F(c.format)), dst(&env.env, c.dw, c.dh, F(c.format));
      TestImage src_apart(&env.env, 48, 32, F(c.format)), dst_apart(&env.env, c.dw, c.dh, F(c.format));
      src.random(rng);
      dst.random(rng);
      for (int p = 0; p < 3; ++p) src_apart.mem[p] = src.mem[p], dst_apart.mem[p] = dst.mem[p];
      // The chroma plane made shared: U (or the pairs), or V.
      (planar ? dst.img.p_dat_v : dst.img.p_dat_u) = planar ? src.img.p_dat_v : src.img.p_dat_u;
      (planar ? dst.img.pitch_v : dst.img.pitch_u) = planar ? src.img.pitch_v : src.img.pitch_u;
      const int k = planar ? 2 : 1;
      std::vector<fen_Uint8> before[2][3];
      for (int p = 0; p < 3; ++p) before[0][p] = src.mem[p], before[1][p] = dst.mem[p];
      const fen_Result got = fen_ImageProc2_averageShrink(&ip, &dst.img, &src.img);
      if (!in_place) {
        EXPECT_EQ(got, FEN_ERROR_UNSUPPORTED);
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(src.mem[p] == before[0][p] && dst.mem[p] == before[1][p]) << p;
        continue;
      }
      ASSERT_EQ(got, FEN_OK);
      ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &dst_apart.img, &src_apart.img), FEN_OK);
      for (int p = 0; p < 3; ++p) {
        EXPECT_TRUE((p == k ? src.mem[p] : dst.mem[p]) == dst_apart.mem[p]) << "plane " << p;
        if (p != k) EXPECT_TRUE(src.mem[p] == before[0][p]) << "source plane " << p;
      }
    }
    ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
  }
}

TEST_F(ShrinkTest, IdenticalWithoutAPoolAndWithPoolsOf1_3_8) {
  std::mt19937 rng(12);
  for (const Fmt &f : kFormats) {
    TestImage src(&env.env, 999, 421, F(f.name));
    fillValues(src, f, rng);
    std::unique_ptr<TestImage> ref;
    for (fen_Int32 workers : {0, 1, 3, 8}) {
      Pool pool(workers);
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
      auto out = std::make_unique<TestImage>(&env.env, 230, 150, F(f.name));
      ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &out->img, &src.img), FEN_OK);
      if (!ref)
        ref = std::move(out);
      else
        EXPECT_TRUE(out->samePixels(*ref)) << f.name << " workers " << workers;
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
    }
  }
}

}  // namespace
