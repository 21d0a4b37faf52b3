// Resize (against the ImageProc2 resize of the same library and a model of
// the float, pair and four-byte forms) and the Gaussian and pyramid blurs.
#include <math.h>

#include "image_proc2/fen_image_proc2.h"
#include "ip_fixture.h"

using namespace ip_test;

namespace {

TEST(ImageProcResize, EqualsImageProc2Bilinear) {
  struct Case {
    const char *format;
    int sw, sh, dw, dh;
  } cases[] = {{"UINT8", 100, 50, 200, 100}, {"UINT8", 37, 21, 13, 50}, {"UINT16", 30, 17, 61, 9},
               {"INT32", 19, 23, 40, 11},    {"YUV420_SEMIPLANAR", 40, 20, 26, 34}, {"YUV420_PLANAR", 30, 20, 64, 18}};
  std::mt19937 rng(1);
  for (const Case &c : cases) {
    Env env(8 << 20);
    fen_ImageProc2 ip2;
    ASSERT_EQ(fen_construct_ImageProc2(&ip2, &env.env), FEN_OK);
    TestImage src(&env.env, c.sw, c.sh, F(c.format), 4), want(&env.env, c.dw, c.dh, F(c.format), 8);
    src.random(rng);
    if (!strcmp(c.format, "INT32"))  // within the range of the 32-bit products
      for (int y = 0; y < c.sh; ++y)
        for (int x = 0; x < c.sw; ++x) src.at<fen_Int32>(x, y) = (fen_Int32)(rng() % 131071) - 65535;
    ASSERT_EQ(fen_ImageProc2_resizeImageBilinear(&ip2, &want.img, &src.img), FEN_OK);
    for (fen_Int32 q : kQueues()) {
      Proc p(q);
      TestImage got(p.e(), c.dw, c.dh, F(c.format), 8);
      ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &got.img, &src.img), FEN_OK);
      // The pair planes have a vertical form of their own; luma and one-plane
      // images must match byte for byte.
      if (strstr(c.format, "SEMIPLANAR"))
        EXPECT_EQ(got.mem[0], want.mem[0]) << c.format << " q" << q;
      else
        EXPECT_TRUE(got.samePixels(want)) << c.format << " " << c.sw << "x" << c.sh << " q" << q;
    }
    EXPECT_EQ(fen_destruct_ImageProc2(&ip2), FEN_OK);
  }
}

// Model of the mapping and the float / pair / byte forms.
struct Map {
  long long m, ox;
};
Map mapOf(int sw, int dw) { return {(long long)sw * 32768 / dw, ((long long)sw - dw) * 32768 / (2LL * dw)}; }
void rowOf(int sh, int dh, int y, int *yt, int *yb, int *fy) {
  const long long py = (((long long)sh - dh) + 2LL * sh * y) * 32768 / (2LL * dh);
  *yt = py < 0 ? 0 : (int)std::min<long long>(py >> 15, sh - 1);
  *yb = std::min(*yt + 1, sh - 1);
  *fy = py < 0 ? 0 : (int)(py & 0x7FFF);
}

TEST(ImageProcResize, FloatBytesAndFourByteForms) {
  std::mt19937 rng(2);
  {  // FLOAT, 13 wide enlarged: every column blended alike.
    Proc p(3);
    TestImage s(p.e(), 13, 5, F("FLOAT")), d(p.e(), 29, 11, F("FLOAT"));
    for (int y = 0; y < 5; ++y)
      for (int x = 0; x < 13; ++x) s.at<float>(x, y) = (float)(rng() % 1000) / 7.0f;
    ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &d.img, &s.img), FEN_OK);
    const Map mp = mapOf(13, 29);
    for (int y = 0; y < 11; ++y) {
      int yt, yb, fy;
      rowOf(5, 11, y, &yt, &yb, &fy);
      for (int x = 0; x < 29; ++x) {
        auto h = [&](int r) {
          const long long L = mp.ox + (long long)x * mp.m;
          if (L < 0) return s.at<float>(0, r);
          if (L >= 12LL * 32768) return s.at<float>(12, r);
          const int i = (int)(L >> 15), phi = (int)(L & 0x7FFF);
          return (s.at<float>(i, r) * (float)(32768 - phi) + s.at<float>(i + 1, r) * (float)phi) * (1.0f / 32768);
        };
        const float F = (float)fy / 32768.0f, G = 1.0f - F;
        ASSERT_EQ(d.at<float>(x, y), G * h(yt) + F * h(yb)) << x << "," << y;
      }
    }
  }
  {  // RGB888 three wide to six: the first interior output is the first pixel.
    Proc p(0);
    TestImage s(p.e(), 3, 2, F("RGB888")), d(p.e(), 6, 2, F("RGB888"));
    s.random(rng);
    ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &d.img, &s.img), FEN_OK);
    // Columns: ox < 0 for x = 0; x = 1 is the first interior output.
    for (int c = 0; c < 3; ++c) EXPECT_EQ(d.at<fen_Uint8>(1 * 3 + c, 0), s.at<fen_Uint8>(c, 0));
  }
  {  // Uniform areas of the four-byte orders stay unchanged; RGBA and BGRA differ at most by one.
    Proc p(3);
    TestImage a(p.e(), 8, 6, F("RGBA8888")), b(p.e(), 8, 6, F("BGRA8888"));
    a.random(rng);
    b.copyFrom(a);
    TestImage da(p.e(), 19, 13, F("RGBA8888")), db(p.e(), 19, 13, F("BGRA8888"));
    ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &da.img, &a.img), FEN_OK);
    ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &db.img, &b.img), FEN_OK);
    for (size_t i = 0; i < 19 * 13 * 4; ++i) ASSERT_LE(abs(da.mem[0][i] - db.mem[0][i]), 1) << i;
    a.fill([] { return 77; });
    ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &db.img, &a.img), FEN_OK);  // read in BGRA's layout
    for (size_t i = 0; i < 19 * 13 * 4; ++i) ASSERT_EQ(db.mem[0][i], 77);
  }
  {  // Equal sizes convert; refused formats; a 4:2:0 planar source into semiplanar resizes luma only.
    Proc p(0);
    TestImage s(p.e(), 4, 4, F("RGB888")), d(p.e(), 4, 4, F("UINT8")), h(p.e(), 8, 8, F("HSV"));
    s.fill([] { return 9; });
    EXPECT_EQ(fen_ImageProc_resizeImage(&p.ip, &d.img, &s.img), FEN_ERROR_PARAM);  // RGB888 -> UINT8 not in the table
    TestImage u(p.e(), 4, 4, F("UINT8")), f(p.e(), 4, 4, F("FLOAT"));
    u.fill([] { return 200; });
    ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &f.img, &u.img), FEN_OK);
    EXPECT_EQ(f.at<float>(3, 3), 200.0f);
    EXPECT_EQ(fen_ImageProc_resizeImage(&p.ip, &h.img, &s.img), FEN_ERROR_UNSUPPORTED);
    TestImage pl(p.e(), 8, 8, F("YUV420_PLANAR")), sp(p.e(), 16, 16, F("YUV420_SEMIPLANAR"));
    pl.random(rng);
    const std::vector<fen_Uint8> chroma = sp.mem[1];
    ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &sp.img, &pl.img), FEN_OK);
    EXPECT_EQ(sp.mem[1], chroma);
    // A source read in a wider layout must suit its samples: an odd pitch does not.
    TestImage wide(p.e(), 6, 6, F("UINT16"));
    std::vector<fen_Uint8> bytes(9 * 5 + 1, 3);
    fen_ImageBorrow1 plane{bytes.data(), 9};
    fen_Image odd;
    ASSERT_EQ(fen_construct_Image(&odd, p.e()), FEN_OK);
    ASSERT_EQ(fen_Image_initWithPitch(&odd, 4, 5, &plane, F("UINT8")), FEN_OK);
    EXPECT_EQ(fen_ImageProc_resizeImage(&p.ip, &wide.img, &odd), FEN_ERROR_PARAM);
    fen_destruct_Image(&odd);
  }
}

// The interleaved pairs (UINT88 and the semiplanar chroma) bit for bit on
// noise of full range: the horizontal pass in values x 32, and the vertical
// pass's own forms, M = (fy + 2) >> 1 on the elements below (2 dw) & ~7 and
// the 20-bit form on the rest, over widths around multiples of four pairs.
TEST(ImageProcResize, PairPlanesBitForBitOnFullRangeNoise) {
  std::mt19937 rng(5);
  const struct { const char *format; int sw, sh, dw, dh; } cases[] = {
      {"UINT88", 2, 5, 7, 9},   {"UINT88", 13, 7, 30, 17}, {"UINT88", 31, 19, 12, 8}, {"UINT88", 9, 30, 21, 31},
      {"YUV420_SEMIPLANAR", 26, 18, 42, 30}, {"YVU420_SEMIPLANAR", 40, 32, 22, 14}};
  for (const auto &c : cases)
    for (fen_Int32 q : {0, 3}) {
      SCOPED_TRACE(testing::Message() << c.format << " " << c.sw << "x" << c.sh << " -> " << c.dw << "x" << c.dh << " q" << q);
      Proc p(q);
      TestImage s(p.e(), c.sw, c.sh, F(c.format), 4), d(p.e(), c.dw, c.dh, F(c.format), 6);
      s.random(rng);
      ASSERT_EQ(fen_ImageProc_resizeImage(&p.ip, &d.img, &s.img), FEN_OK);
      const bool sp = std::string(c.format) != "UINT88";
      const fen_Uint8 *sb = (const fen_Uint8 *)(sp ? s.img.p_dat_u : s.img.p_dat);
      const fen_Uint8 *db = (const fen_Uint8 *)(sp ? d.img.p_dat_u : d.img.p_dat);
      const int spitch = sp ? s.img.pitch_u : s.img.pitch, dpitch = sp ? d.img.pitch_u : d.img.pitch;
      const int sw = sp ? c.sw / 2 : c.sw, sh = sp ? c.sh / 2 : c.sh, dw = sp ? c.dw / 2 : c.dw, dh = sp ? c.dh / 2 : c.dh;
      const Map mp = mapOf(sw, dw);
      auto horizontal = [&](int r) {
        std::vector<long long> h(2 * dw);
        for (int ch = 0; ch < 2; ++ch) {
          auto at = [&](int x) { return (long long)sb[(size_t)r * spitch + 2 * x + ch]; };
          bool first = true;
          for (int x = 0; x < dw; ++x) {
            const long long L = mp.ox + (long long)x * mp.m;
            if (L < 0) {
              h[2 * x + ch] = 32 * at(0);
            } else if (L >= (long long)(sw - 1) * 32768) {
              h[2 * x + ch] = 32 * at(sw - 1);
            } else {
              const long long phi = L & 0x7FFF, a = at((int)(L >> 15)), b = sw < 3 && first ? a : at((int)(L >> 15) + 1);
              first = false;
              h[2 * x + ch] = ((32768 - phi) * a + phi * b + 512) >> 10;
            }
          }
        }
        return h;
      };
      for (int y = 0; y < dh; ++y) {
        int yt, yb, fy;
        rowOf(sh, dh, y, &yt, &yb, &fy);
        const std::vector<long long> t = horizontal(yt), u = horizontal(yb);
        for (int e = 0; e < 2 * dw; ++e) {
          long long want;
          if (e < ((2 * dw) & ~7)) {
            const long long M = (fy + 2) >> 1;
            want = std::min(255LL, (((t[e] * (16384 - M)) >> 15) + ((u[e] * M) >> 15) + 8) >> 4);
          } else {
            want = ((32768 - fy) * t[e] + fy * u[e] + 524288) >> 20;
          }
          ASSERT_EQ(db[(size_t)y * dpitch + e], want) << "element " << e << " of row " << y;
        }
      }
    }
}

TEST(ImageProcResize, RecordSetters) {
  void *rec[4] = {nullptr, nullptr, nullptr, (void *)0x77};
  int a, b, c;
  for (auto *fn : {fen_ImageProc_resizerImageUint8_setArgs, fen_ImageProc_resizerImageUint8888_setArgs,
                   fen_ImageProc_shrinkaverageImageUV_setArgs}) {
    ASSERT_EQ(fn(rec, &a, &b, &c), FEN_OK);
    EXPECT_EQ(rec[0], &a);
    EXPECT_EQ(rec[1], &b);
    EXPECT_EQ(rec[2], &c);
    EXPECT_EQ(rec[3], (void *)0x77);
    EXPECT_EQ(fn(nullptr, &a, &b, &c), FEN_ERROR_PARAM);
  }
}

TEST(ImageProcGauss, ShortcutsIdentitiesAndExecutors) {
  std::mt19937 rng(4);
  {  // The face corrector's call: pgaussBlur 1.8 in place, no executor, equals the 7x7 filter.
    Proc p(0);
    TestImage mask(p.e(), 64, 48, F("UINT8")), ref(p.e(), 64, 48, F("UINT8"));
    mask.random(rng);
    ref.copyFrom(mask);
    ASSERT_EQ(fen_ImageProc_pgaussBlur(&p.ip, &mask.img, &mask.img, 1.8), FEN_OK);
    ASSERT_EQ(fen_ImageProc_filterGaussianBlur7x7_uint8(&p.ip, &ref.img, &ref.img, 1.8), FEN_OK);
    EXPECT_TRUE(mask.samePixels(ref));
  }
  {  // Sigma 0: RGB888 and FLOAT come out equal to their input.
    Proc p(3);
    TestImage r(p.e(), 9, 7, F("RGB888")), rd(p.e(), 9, 7, F("RGB888"));
    r.random(rng);
    ASSERT_EQ(fen_ImageProc_gaussBlur2(&p.ip, &rd.img, &r.img, 0.0), FEN_OK);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 27; ++x) ASSERT_EQ(rd.at<fen_Uint8>(x, y), r.at<fen_Uint8>(x, y));
    TestImage f(p.e(), 9, 7, F("FLOAT")), fd(p.e(), 9, 7, F("FLOAT"));
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) f.at<float>(x, y) = (float)(rng() % 5000) * 0.25f;
    ASSERT_EQ(fen_ImageProc_gaussBlur2(&p.ip, &fd.img, &f.img, -3.0), FEN_OK);
    for (int y = 0; y < 7; ++y)
      for (int x = 0; x < 9; ++x) ASSERT_FLOAT_EQ(fd.at<float>(x, y), f.at<float>(x, y));
    TestImage u8(p.e(), 9, 7, F("UINT8"));
    EXPECT_EQ(fen_ImageProc_gaussBlur2(&p.ip, &u8.img, &f.img, 3.0), FEN_ERROR_PARAM);
    TestImage bgr(p.e(), 9, 7, F("BGR888"));
    EXPECT_EQ(fen_ImageProc_gaussBlur2(&p.ip, &bgr.img, &r.img, 3.0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageProc_gaussBlur2(&p.ip, &bgr.img, &bgr.img, 3.0), FEN_ERROR_PARAM);
  }
  {  // A flat image stays flat (taps renormalised); FLOAT model of one row.
    Proc p(0);
    TestImage f(p.e(), 40, 1, F("FLOAT")), d(p.e(), 40, 1, F("FLOAT"));
    for (int x = 0; x < 40; ++x) f.at<float>(x, 0) = x == 20 ? 1.0f : 0.0f;
    ASSERT_EQ(fen_ImageProc_gaussBlur2(&p.ip, &d.img, &f.img, 2.0), FEN_OK);
    double sum = 0;
    for (int x = 0; x < 40; ++x) sum += d.at<float>(x, 0);
    EXPECT_NEAR(sum, 1.0, 1e-5);
    EXPECT_NEAR(d.at<float>(20, 0), 1.0 / (2.0 * sqrt(2 * M_PI)), 2e-3);
    EXPECT_FLOAT_EQ(d.at<float>(19, 0), d.at<float>(21, 0));
  }
  // Output identical with every executor, for every layout with passes and the pyramid.
  struct Case {
    const char *format;
    int w, h;
    double sigma;
    bool pyramid;
  } cases[] = {{"UINT8", 45, 38, 3.0, false},   {"UINT16", 20, 17, 2.5, false}, {"UINT88", 18, 14, 2.2, false},
               {"RGB888", 21, 9, 4.0, false},   {"YUV420_SEMIPLANAR", 22, 18, 4.0, false},
               {"FLOAT", 33, 12, 2.0, false},    {"UINT8", 33, 100, 5.0, true},  {"YUV420_PLANAR", 70, 66, 4.0, true},
               {"YVU420_SEMIPLANAR", 68, 40, 1.8000001, true}};
  for (const Case &c : cases) {
    Env host(1 << 20);
    TestImage src(&host.env, c.w, c.h, F(c.format));
    src.random(rng);
    if (!strcmp(c.format, "FLOAT"))
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x) src.at<float>(x, y) = (float)(rng() % 1000);
    std::vector<fen_Uint8> first;
    for (fen_Int32 q : kQueues()) {
      Proc p(q);
      TestImage d(p.e(), c.w, c.h, F(c.format)), in(p.e(), c.w, c.h, F(c.format));
      in.copyFrom(src);
      auto *fn = c.pyramid ? fen_ImageProc_pgaussBlur : fen_ImageProc_gaussBlur2;
      ASSERT_EQ(fn(&p.ip, &d.img, &src.img, c.sigma), FEN_OK) << c.format;
      ASSERT_EQ(fn(&p.ip, &in.img, &in.img, c.sigma), FEN_OK) << c.format;
      EXPECT_TRUE(in.samePixels(d)) << c.format << " in place, q" << q;
      EXPECT_TRUE(d.guardsIntact());
      std::vector<fen_Uint8> all;
      for (int pl = 0; pl < d.num_planes; ++pl) all.insert(all.end(), d.mem[pl].begin(), d.mem[pl].end());
      if (first.empty()) first = all;
      EXPECT_EQ(all, first) << c.format << " q" << q;
      EXPECT_NE(all, [&] {
        std::vector<fen_Uint8> s;
        for (int pl = 0; pl < src.num_planes; ++pl) s.insert(s.end(), src.mem[pl].begin(), src.mem[pl].end());
        return s;
      }()) << "blurred";
    }
  }
}

}  // namespace
