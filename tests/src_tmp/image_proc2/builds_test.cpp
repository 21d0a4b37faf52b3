// The object, the size queries and what differs per library: the bits the
// combined query tests, the resize's formats and forms, the face library's
// older shrink. Every operation a library carries runs in an arena of
// exactly the size its query answers. Built once per library build.
#include <android/log_test_hooks.h>

#include <thread>

#include "ip2_fixture.h"

using namespace ip2_test;

namespace {

#if defined(FEN_TEST_BUILD_mstab6)
constexpr fen_Uint32 kBits = 0x5F;
#elif defined(FEN_TEST_BUILD_zoomlane)
constexpr fen_Uint32 kBits = 0x4A;
#else
constexpr fen_Uint32 kBits = 0x40;
#endif
#if defined(FEN_TEST_BUILD_virore) || defined(FEN_TEST_BUILD_rectiline)
constexpr bool kWide16 = false;
#else
constexpr bool kWide16 = true;
#endif
#if defined(FEN_TEST_BUILD_virore)
constexpr bool kRgb = false, kExact = true;
#else
constexpr bool kRgb = true, kExact = false;
#endif

fen_Int64 sizedWorkers() {
  const fen_Int64 n = std::thread::hardware_concurrency();
  return n > 17 ? n : 17;
}

TEST(ImageProc2Object, LifecycleAndNullArguments) {
  Env env(1 << 16);
  fen_ImageProc2 ip{reinterpret_cast<fen_Env *>(0x10), reinterpret_cast<fen_Pel *>(0x20)};
  EXPECT_EQ(fen_construct_ImageProc2(&ip, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(ip.p_env, reinterpret_cast<fen_Env *>(0x10));
  EXPECT_EQ(ip.p_pel, reinterpret_cast<fen_Pel *>(0x20));
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  EXPECT_EQ(ip.p_env, &env.env);
  EXPECT_EQ(ip.p_pel, nullptr);
  EXPECT_EQ(fen_ImageProc2_init(&ip), FEN_OK);
  EXPECT_EQ(fen_ImageProc2_setPel(&ip, reinterpret_cast<fen_Pel *>(0x30)), FEN_OK);
  EXPECT_EQ(ip.p_pel, reinterpret_cast<fen_Pel *>(0x30));
  EXPECT_EQ(fen_ImageProc2_recycle(&ip), FEN_OK);
  EXPECT_EQ(ip.p_pel, nullptr);
  EXPECT_EQ(ip.p_env, &env.env);
  for (fen_Result r : {fen_destruct_ImageProc2(nullptr), fen_ImageProc2_recycle(nullptr), fen_ImageProc2_init(nullptr),
                       fen_ImageProc2_setPel(nullptr, nullptr), fen_construct_ImageProc2(nullptr, &env.env)})
    EXPECT_EQ(r, FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_ImageProc2(&ip), FEN_OK);
  EXPECT_EQ(ip.p_env, nullptr);
}

TEST(ImageProc2Object, OnlyTheStabiliserBuildPrintsItsFailedChecks) {
  Env env(1 << 16);
  fen_ImageProc2 ip;
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  android_log_test::capture(true);
  EXPECT_EQ(fen_ImageProc2_setPel(nullptr, nullptr), FEN_ERROR_PARAM);
  TestImage a(&env.env, 8, 8, F("UINT8")), b(&env.env, 8, 8, F("UINT16"));
  EXPECT_EQ(fen_ImageProc2_resizeImage(&ip, &b.img, &a.img), FEN_ERROR_UNSUPPORTED);
  const auto recs = android_log_test::records();
  android_log_test::capture(false);
#if defined(FEN_TEST_BUILD_mstab6)
  ASSERT_EQ(recs.size(), 2u);
  EXPECT_EQ(recs[0].tag, "FENNIC");
  EXPECT_NE(recs[0].text.find("fen_image_proc2.cpp"), std::string::npos) << recs[0].text;
  EXPECT_NE(recs[0].text.find("fen_ImageProc2_setPel(): `self' is false, jump to L_exit."), std::string::npos)
      << recs[0].text;
  EXPECT_NE(recs[1].text.find("`p_dimg->format == p_simg->format' is false, jump to L_exit."), std::string::npos)
      << recs[1].text;
#else
  EXPECT_TRUE(recs.empty());
#endif
}

TEST(ImageProc2Sizes, ThePartsAnswersAndThisLibrarysBits) {
  const fen_Int64 n = sizedWorkers();
  for (fen_Int32 f : {F("UINT8"), F("RGB888"), F("FLOAT")}) {
    EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormat(640, 480, 0, f), 1024);
    EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormat(640, 480, 32, f), 1024);
    EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormat(640, 480, 0xFFFFFF80u, f), 1024);
  }
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormat(640, 480, FEN_IMAGE_PROC2_CONVOLUTION, F("RGB888")), 1024);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForConvolution(640, 480, F("RGB888")), -1);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormat(0, 480, FEN_IMAGE_PROC2_FILTER_3X3, F("UINT16")), 1024);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForFilter3x3(0, 480, F("UINT16")), -1);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeForResizeImage(0, 123), 2048);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeForResizeImage(641, 1), 32 * 641 * n + 2048);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeForResizeImage(641, 1), fen_ImageProc2_getBufferSizeForResizeImage(641, 9999));
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForResizeImage(641, 5, F("YUV420_SEMIPLANAR")),
            std::max(4 * 641 * n, 16 * 320 * n) + 1024);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForResizeImage(641, 5, F("RGB888")), kRgb ? 12 * 641 * n + 1024 : -1);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForResizeImage(641, 5, F("UINT1616")), kWide16 ? 32 * 641 * n + 1024 : -1);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForResizeImage(641, 5, F("FLOAT")), -1);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForConvolution(640, 1, F("UINT8")),
            fen_ImageProc2_getBufferSizeWithFormatForConvolution(640, 4000, F("UINT8")));
  EXPECT_GE(fen_ImageProc2_getBufferSizeWithFormatForConvolution(640, 1, F("UINT8")), 20 * 640 * 16);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormatForBoxBlur(64, 64, F("BGR888")), -1);
  EXPECT_GE(fen_ImageProc2_getBufferSizeForBoxBlur(100, 80), 6 * 100 * 80 + 1024);
  EXPECT_GE(fen_ImageProc2_getBufferSizeForFilter3x3(100, 1), 20 * 100 * n + 1024);
  EXPECT_GE(fen_ImageProc2_getBufferSizeForAverageShrink(100, 80), 32 * 100 * n + 3072 + 4 * 100 * 80);
  fen_Int64 M = 0;  // the largest of UINT8, UINT88, UINT1616 this library knows
  for (const char *f : {"UINT8", "UINT88", "UINT1616"}) M = std::max<fen_Int64>(M, fen_Image_getSize(100, 80, F(f), 0));
  EXPECT_GE(fen_ImageProc2_getBufferSizeForPgaussBlur(100, 80),
            std::max<fen_Int64>(32 * 100 * n + 2048, fen_ImageProc2_getBufferSizeForGaussBlur(100, 80)) + 2 * M);
  // Sizes beyond 32 bits are answered as 0 (never a wrapped value).
  EXPECT_EQ(fen_ImageProc2_getBufferSizeForBoxBlur(60000, 60000), 0);
  EXPECT_EQ(fen_ImageProc2_getBufferSizeWithFormat(60000, 60000, 0xFF, F("UINT8")), 0);
  // The bits this library's combined query tests.
  const struct { fen_Uint32 bit; fen_Int32 format; } bits[] = {
      {FEN_IMAGE_PROC2_BOX_BLUR, F("UINT8")},   {FEN_IMAGE_PROC2_CONVOLUTION, F("UINT8")},
      {FEN_IMAGE_PROC2_FILTER_3X3, F("UINT8")}, {FEN_IMAGE_PROC2_GAUSS_BLUR, F("UINT8")},
      {FEN_IMAGE_PROC2_PGAUSS_BLUR, F("UINT8")}, {FEN_IMAGE_PROC2_RESIZE, F("UINT8")}};
  for (const auto &b : bits) {
    const fen_Int32 s = fen_ImageProc2_getBufferSizeWithFormat(320, 240, b.bit, b.format);
    if (kBits & b.bit)
      EXPECT_GT(s, 1024) << b.bit;
    else
      EXPECT_EQ(s, 1024) << b.bit;
  }
}

struct SizedRun : ::testing::Test {
  Env images{32u << 20};
  // Runs op with an arena of exactly `bytes` and a pool of sixteen workers,
  // the most a pool has: per-worker scratch is sized for them all.
  fen_Result runWith(fen_Int32 bytes, const std::function<fen_Result(fen_ImageProc2 *)> &op) {
    EXPECT_GT(bytes, 0);
    Env arena((size_t)bytes);
    Pool pool(FEN_PEL_MAX_THREADS);
    fen_ImageProc2 ip;
    EXPECT_EQ(fen_construct_ImageProc2(&ip, &arena.env), FEN_OK);
    EXPECT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
    return op(&ip);
  }
};

TEST_F(SizedRun, EveryCarriedOperationFitsItsAnsweredSize) {
  struct Fmt { const char *name; bool wide16, rgb; };
  for (const Fmt &f : {Fmt{"UINT8", false, false}, Fmt{"INT32", false, false}, Fmt{"UINT1616", true, false},
                       Fmt{"RGB888", false, true}, Fmt{"YUV420_SEMIPLANAR", false, false},
                       Fmt{"YUV10B420_SEMIPLANAR", true, false}}) {
    if ((f.wide16 && !kWide16) || (f.rgb && !kRgb)) continue;
    TestImage src(&images.env, 317, 239, F(f.name)), up(&images.env, 634, 478, F(f.name));
    const fen_Int32 bytes = fen_ImageProc2_getBufferSizeWithFormat(634, 478, FEN_IMAGE_PROC2_RESIZE, F(f.name));
    EXPECT_EQ(runWith(bytes, [&](fen_ImageProc2 *ip) { return fen_ImageProc2_resizeImageBilinear(ip, &up.img, &src.img); }),
              FEN_OK) << f.name;
  }
#if !defined(FEN_TEST_BUILD_rectiline)
  // Shapes where the face library's form stops one dimension at the destination's size.
  const struct { int sw, sh, dw, dh; } shrinks[] = {{999, 601, 200, 120}, {100, 400, 80, 30}, {333, 222, 40, 60}};
  for (const auto &z : shrinks)
    for (const char *f : {"UINT8", "INT32", "UINT88", "YUV420_PLANAR", "YVU420_SEMIPLANAR"}) {
      TestImage src(&images.env, z.sw, z.sh, F(f)), dst(&images.env, z.dw, z.dh, F(f));
      const fen_Int32 bytes = fen_ImageProc2_getBufferSizeWithFormat(z.sw, z.sh, FEN_IMAGE_PROC2_RESIZE, F(f));
      EXPECT_EQ(runWith(bytes, [&](fen_ImageProc2 *ip) { return fen_ImageProc2_averageShrink(ip, &dst.img, &src.img); }),
                FEN_OK) << f << " " << z.sw << "x" << z.sh;
    }
#endif
#if defined(FEN_TEST_BUILD_mstab6) || defined(FEN_TEST_BUILD_zoomlane)
  for (const char *f : {"UINT8", "UINT1616", "YUV420_SEMIPLANAR"}) {
    TestImage img(&images.env, 300, 200, F(f));
    const fen_Int32 conv = fen_ImageProc2_getBufferSizeWithFormat(300, 200, FEN_IMAGE_PROC2_CONVOLUTION, F("UINT8"));
    EXPECT_EQ(runWith(conv, [&](fen_ImageProc2 *ip) { return fen_ImageProc2_filterGaussianBlur7x7_uint8(ip, &img.img, &img.img, 1.0); }),
              FEN_OK);
    const fen_Int32 gauss = fen_ImageProc2_getBufferSizeWithFormat(300, 200, FEN_IMAGE_PROC2_GAUSS_BLUR, F(f));
    for (double sigma : {1.5, 3.0})
      EXPECT_EQ(runWith(gauss, [&](fen_ImageProc2 *ip) { return fen_ImageProc2_gaussBlur(ip, &img.img, &img.img, sigma); }),
                FEN_OK) << f << " sigma " << sigma;
  }
#endif
#if defined(FEN_TEST_BUILD_mstab6)
  for (const char *f : {"UINT8", "UINT1616", "YUV420_SEMIPLANAR", "YUV10B420_SEMIPLANAR"}) {
    TestImage img(&images.env, 300, 200, F(f));
    const fen_Int32 bytes = fen_ImageProc2_getBufferSizeWithFormat(300, 200, FEN_IMAGE_PROC2_PGAUSS_BLUR, F(f));
    EXPECT_EQ(runWith(bytes, [&](fen_ImageProc2 *ip) { return fen_ImageProc2_pgaussBlur(ip, &img.img, &img.img, 9.0); }),
              FEN_OK) << f;
  }
  for (const char *f : {"UINT8", "INT32", "RGB888", "FLOAT", "YUV420_SEMIPLANAR"}) {
    TestImage img(&images.env, 300, 200, F(f));
    const fen_Int32 bytes = fen_ImageProc2_getBufferSizeWithFormat(300, 200, FEN_IMAGE_PROC2_BOX_BLUR, F(f));
    EXPECT_EQ(runWith(bytes, [&](fen_ImageProc2 *ip) { return fen_ImageProc2_boxBlur(ip, &img.img, &img.img, 5); }),
              FEN_OK) << f;
  }
#endif
}

TEST(ImageProc2Resize, FormatsAndFormsOfThisLibrary) {
  Env env;
  fen_ImageProc2 ip;
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  const struct { const char *f; bool served; } formats[] = {
      {"UINT8", true}, {"INT32", true}, {"YUV420_PLANAR", true}, {"RGB888", kRgb}, {"UINT1616", kWide16},
      {"YUV10B420_SEMIPLANAR", kWide16}, {"FLOAT", false}};
  for (const auto &c : formats) {
    TestImage s(&env.env, 20, 10, F(c.f)), d(&env.env, 30, 16, F(c.f));
    EXPECT_EQ(fen_ImageProc2_resizeImage(&ip, &d.img, &s.img), c.served ? FEN_OK : FEN_ERROR_UNSUPPORTED) << c.f;
  }
  // The exact forms, computed in double: Q15 positions, 15-bit weights,
  // intermediate rounded to 8 bits. The face library uses them everywhere;
  // the others take 7-bit weights for whole groups of eight.
  std::mt19937 rng(3);
  const int sw = 13, sh = 9, dw = 40, dh = 29;
  TestImage s(&env.env, sw, sh, F("UINT8")), d(&env.env, dw, dh, F("UINT8"));
  s.random(rng);
  ASSERT_EQ(fen_ImageProc2_resizeImageBilinear(&ip, &d.img, &s.img), FEN_OK);
  const fen_Int64 m = (fen_Int64)sw * 32768 / dw, ox = (fen_Int64)(sw - dw) * 32768 / (2 * dw);
  auto hrow = [&](int r, int x) -> fen_Int64 {
    const fen_Int64 L = ox + x * m;
    if (L < 0) return s.at<fen_Uint8>(0, r);
    if (L >= (fen_Int64)(sw - 1) * 32768) return s.at<fen_Uint8>(sw - 1, r);
    const fen_Int64 ix = L >> 15, phi = L & 0x7FFF;
    return ((32768 - phi) * s.at<fen_Uint8>((int)ix, r) + phi * s.at<fen_Uint8>((int)ix + 1, r) + 16384) >> 15;
  };
  int differing = 0;
  for (int y = 0; y < dh; ++y) {
    const fen_Int64 py = ((fen_Int64)(sh - dh) + 2 * (fen_Int64)sh * y) * 32768 / (2 * dh);
    const int yt = py < 0 ? 0 : (int)std::min<fen_Int64>(py >> 15, sh - 1);
    const int yb = py < -32768 ? 0 : (int)std::min<fen_Int64>((py >> 15) + 1, sh - 1);
    const fen_Int64 fy = py & 0x7FFF;
    for (int x = 0; x < dw; ++x) {
      const fen_Int64 want = (hrow(yb, x) * fy + hrow(yt, x) * (32768 - fy) + 16384) >> 15;
      if (kExact)
        ASSERT_EQ(d.at<fen_Uint8>(x, y), want) << x << "," << y;
      else
        ASSERT_NEAR(d.at<fen_Uint8>(x, y), want, 3.0);
      differing += d.at<fen_Uint8>(x, y) != want;
    }
  }
  if (!kExact) {
    EXPECT_GT(differing, 0);
  }
}

#if defined(FEN_TEST_BUILD_virore)
TEST(ImageProc2Shrink, OlderFormOfTheFaceLibrary) {
  Env env;
  fen_ImageProc2 ip;
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  // Smooth content comes out near the area mean at any ratio.
  for (auto [sw, sh, dw, dh] : {std::tuple{640, 480, 100, 76}, {400, 300, 200, 150}, {333, 222, 40, 30}}) {
    TestImage s(&env.env, sw, sh, F("YUV420_SEMIPLANAR")), d(&env.env, dw, dh, F("YUV420_SEMIPLANAR"));
    for (int y = 0; y < sh; ++y)
      for (int x = 0; x < sw; ++x) ((fen_Uint8 *)s.img.p_dat)[y * s.img.pitch + x] = (fen_Uint8)(40 + x / 8 + y / 8);
    ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &d.img, &s.img), FEN_OK);
    for (int y = 0; y < dh; ++y)
      for (int x = 0; x < dw; ++x) {
        const double cx = (x + 0.5) * sw / dw - 0.5, cy = (y + 0.5) * sh / dh - 0.5;
        ASSERT_NEAR(((fen_Uint8 *)d.img.p_dat)[y * d.img.pitch + x], 40 + cx / 8 + cy / 8,
                    // the source floors x / 8 + y / 8 (up to 1.75 below the plane)
                    3.5 + 0.125 * (double)sw / dw + 0.125 * (double)sh / dh) << sw << "x" << sh << " -> " << dw << "x" << dh << " at " << x << "," << y;
      }
  }
  TestImage a(&env.env, 20, 10, F("UINT8")), b(&env.env, 20, 8, F("UINT8"));
  EXPECT_EQ(fen_ImageProc2_averageShrink(&ip, &b.img, &a.img), FEN_ERROR_PARAM);  // not strictly smaller
}

// Where halving both dimensions together would take one of them below the
// destination (so that the last pass enlarges it, reading outside the
// box weights' range), that dimension stops at the destination's size: a
// constant image stays constant and a step stays monotone, in both
// directions, with the chroma planes of 4:2:0.
TEST(ImageProc2Shrink, OlderFormNeverEnlargesADimension) {
  Env env;
  fen_ImageProc2 ip;
  ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK);
  const struct { int sw, sh, dw, dh; } sizes[] = {{100, 400, 80, 30}, {333, 222, 40, 60}, {400, 100, 30, 80},
                                                  {640, 480, 300, 20}, {90, 600, 70, 12}, {1000, 64, 20, 62}};
  for (const auto &z : sizes) {
    for (const char *f : {"UINT8", "YUV420_SEMIPLANAR"}) {
      SCOPED_TRACE(testing::Message() << f << " " << z.sw << "x" << z.sh << " -> " << z.dw << "x" << z.dh);
      const int planes = std::string(f) == "UINT8" ? 1 : 2;
      TestImage flat(&env.env, z.sw, z.sh, F(f)), out(&env.env, z.dw, z.dh, F(f));
      flat.fill([] { return (fen_Uint8)200; });
      ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &out.img, &flat.img), FEN_OK);
      for (int p = 0; p < planes; ++p) {
        const int rows = p == 0 ? z.dh : z.dh / 2;
        for (fen_Uint8 v : out.rowsOf(p, rows, z.dw)) ASSERT_EQ(v, 200);
      }
      // Steps across x and across y: 0 before the middle, 255 after.
      for (bool across_x : {true, false}) {
        TestImage step(&env.env, z.sw, z.sh, F(f));
        step.fill([] { return (fen_Uint8)0; });
        for (int p = 0; p < planes; ++p) {
          const int rows = p == 0 ? z.sh : (z.sh + 1) / 2, cols = p == 0 ? z.sw : (z.sw + 1) / 2;
          const int pitch = p == 0 ? step.img.pitch : step.img.pitch_u;
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
              if ((across_x ? x : y) >= (across_x ? cols : rows) / 2)
                for (int c = 0; c < p + 1; ++c) step.mem[p][(size_t)y * pitch + x * (p + 1) + c] = 255;
        }
        ASSERT_EQ(fen_ImageProc2_averageShrink(&ip, &out.img, &step.img), FEN_OK);
        for (int p = 0; p < planes; ++p) {
          const int rows = p == 0 ? z.dh : z.dh / 2, cols = p == 0 ? z.dw : z.dw / 2, ch = p + 1;
          const std::vector<fen_Uint8> v = out.rowsOf(p, rows, cols * ch);
          for (int y = 0; y < rows; ++y)
            for (int x = 0; x < cols; ++x)
              for (int c = 0; c < ch; ++c) {
                const int here = v[((size_t)y * cols + x) * ch + c];
                if (across_x && x > 0) ASSERT_GE(here, v[((size_t)y * cols + x - 1) * ch + c]) << x << "," << y;
                if (!across_x && y > 0) ASSERT_GE(here, v[((size_t)(y - 1) * cols + x) * ch + c]) << x << "," << y;
              }
          EXPECT_EQ(v.front(), 0);
          EXPECT_EQ(v.back(), 255);
        }
      }
    }
  }
}
#endif

}  // namespace
