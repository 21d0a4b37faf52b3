// 7x7 Gaussian convolution: the Part's impulse and edge responses, constant
// and identity cases, a double-precision model of the 16-bit forms, in place
// against out of place over pools, and vector against scalar paths.
#include <math.h>

#include "fen_raw_double.h"
#include "image_proc2/fen_image_proc2_test_hooks.h"
#include "fen_test_placements.h"
#include "ip2_fixture.h"

using namespace ip2_test;

namespace {

using Blur = fen_Result (*)(fen_ImageProc2 *, fen_Image *, fen_Image *, double);
struct Form {
  const char *format;
  Blur blur;
  int channels, bytes;
};
const Form kForms[] = {
    {"UINT8", fen_ImageProc2_filterGaussianBlur7x7_uint8, 1, 1},
    {"UINT16", fen_ImageProc2_filterGaussianBlur7x7_uint16, 1, 2},
    {"UINT88", fen_ImageProc2_filterGaussianBlur7x7_uint88, 2, 1},
    {"UINT1616", fen_ImageProc2_filterGaussianBlur7x7_uint1616, 2, 2},
};

struct ConvolutionTest : ::testing::Test {
  Env env;
  fen_ImageProc2 ip;
  void SetUp() override { ASSERT_EQ(fen_construct_ImageProc2(&ip, &env.env), FEN_OK); }
  void TearDown() override { fen_ImageProc2_scalarOnly = 0; }
};

TEST_F(ConvolutionTest, ImpulseAndEdgeResponsesOfSigmaOne) {
  TestImage src(&env.env, 20, 20, F("UINT8"), 3), dst(&env.env, 20, 20, F("UINT8"), 5);
  src.fill([] { return 0; });
  src.at<fen_Uint8>(10, 10) = 255;
  ASSERT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, &dst.img, &src.img, 1.0), FEN_OK);
  const int centre[5] = {6, 25, 41, 25, 6}, outer[5] = {1, 3, 6, 3, 1};
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 20; ++x) {
      int want = 0;
      if (y == 10 && x >= 8 && x <= 12) want = centre[x - 8];
      if ((y == 8 || y == 12) && x >= 8 && x <= 12) want = outer[x - 8];
      if (abs(x - 10) <= 2 && abs(y - 10) <= 2 && !(y == 10 || y == 8 || y == 12)) continue;  // not given
      ASSERT_EQ(dst.at<fen_Uint8>(x, y), want) << x << "," << y;
    }
  // A bright left column, and a bright top row, fall off as 179, 76, 14, 0.
  for (int transpose = 0; transpose < 2; ++transpose) {
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x) src.at<fen_Uint8>(x, y) = ((transpose ? y : x) == 0) ? 255 : 0;
    ASSERT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, &dst.img, &src.img, 1.0), FEN_OK);
    const int fall[5] = {179, 76, 14, 0, 0};
    for (int a = 0; a < 20; ++a)
      for (int b = 0; b < 5; ++b) ASSERT_EQ(transpose ? dst.at<fen_Uint8>(a, b) : dst.at<fen_Uint8>(b, a), fall[b]);
  }
}

TEST_F(ConvolutionTest, ConstantsStayAndTinySigmasCopy) {
  std::mt19937 rng(1);
  TestImage c(&env.env, 23, 17, F("UINT8")), out(&env.env, 23, 17, F("UINT8"));
  for (int v : {0, 1, 77, 254, 255})
    for (double sigma : {0.5, 1.0, 1.5, 1.8}) {
      c.fill([&] { return (fen_Uint8)v; });
      ASSERT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, &out.img, &c.img, sigma), FEN_OK);
      for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 23; ++x) ASSERT_EQ(out.at<fen_Uint8>(x, y), v) << v << " sigma " << sigma;
    }
  for (const Form &f : kForms) {
    TestImage s(&env.env, 31, 12, F(f.format)), d(&env.env, 31, 12, F(f.format));
    s.random(rng);
    ASSERT_EQ(f.blur(&ip, &d.img, &s.img, 0.2), FEN_OK);
    EXPECT_EQ(s.rowsOf(0, 12, 31 * f.channels * f.bytes), d.rowsOf(0, 12, 31 * f.channels * f.bytes)) << f.format;
  }
}

TEST_F(ConvolutionTest, SixteenBitFormsAreTheRoundedConvolutionForEverySample) {
  // Model: the Q15 taps of the Part applied in double precision, rounding
  // once per direction as the 16-bit forms do.
  std::mt19937 rng(3);
  for (double sigma : {0.7, 1.0, 1.8})
    for (const Form &f : {kForms[1], kForms[3]}) {
      const int W = 19, H = 23, C = f.channels;
      TestImage s(&env.env, W, H, F(f.format), 4), d(&env.env, W, H, F(f.format), 2);
      s.random(rng);  // samples across the whole 16-bit range
      ASSERT_EQ(f.blur(&ip, &d.img, &s.img, sigma), FEN_OK);
      const double dd = 2 * sigma * sigma, w1 = fen_RawDouble_exp(-1 / dd), w2 = fen_RawDouble_exp(-4 / dd);
      const double S = w2 + w1 + 1.0 + w1 + w2;
      const int t2 = (int)(w2 * 32768 / S + 0.5), t1 = (int)(w1 * 32768 / S + 0.5), t0 = 32768 - 2 * (t1 + t2);
      const double tap[5] = {t2 / 32768.0, t1 / 32768.0, t0 / 32768.0, t1 / 32768.0, t2 / 32768.0};
      auto clampi = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
      for (int c = 0; c < C; ++c) {
        std::vector<double> h(W * H);
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            double v = 0;
            for (int k = -2; k <= 2; ++k) v += tap[k + 2] * s.at<fen_Uint16>(clampi(x + k, W), y, c, C);
            h[y * W + x] = floor(v * 32 + 0.5);
          }
        for (int y = 0; y < H; ++y)
          for (int x = 0; x < W; ++x) {
            double v = 0;
            for (int k = -2; k <= 2; ++k) v += tap[k + 2] * h[clampi(y + k, H) * W + x];
            ASSERT_NEAR(d.at<fen_Uint16>(x, y, c, C), floor(v / 32 + 0.5), 1.0)
                << f.format << " sigma " << sigma << " at " << x << "," << y;
          }
      }
    }
}

// The 8-bit forms as integers on noise of full range: the Q15 taps in 16
// bits, the rounded horizontal form on the four pixels at each end of a row
// and the split form (every product shifted on its own, no rounding) between
// them, 16-bit intermediates, and the vertical products shifted one by one;
// vector and scalar paths, with and without a pool, over every width up to
// 40 and wide rows that cross the vector steps, blocks and chunks of a row
// on odd heights (bands of 3 workers end on odd rows).
struct Size {
  int W, H;
};
std::vector<Size> eightBitSizes() {
  std::vector<Size> v;
  for (int W = 1; W <= 40; ++W) v.push_back({W, 23});
  for (int W : {63, 64, 65, 127, 128, 129, 136, 137, 255, 263}) v.push_back({W, 37});
  v.push_back({1001, 101});
  return v;
}

TEST_F(ConvolutionTest, EightBitFormsBitForBitOnFullRangeNoise) {
  std::mt19937 rng(11);
  Pool pool(3);
  for (double sigma : {0.2, 0.7, 1.0, 1.8}) {
    const double dd = (sigma + sigma) * sigma, w1 = fen_RawDouble_exp(-1.0 / dd), w2 = fen_RawDouble_exp(-4.0 / dd);
    const double S = w2 + w1 + fen_RawDouble_exp(-0.0 / dd) + w1 + w2;
    const fen_Int32 t2 = (fen_Int32)(w2 * 32768 / S + 0.5), t1 = (fen_Int32)(w1 * 32768 / S + 0.5);
    const fen_Int16 c = (fen_Int16)(32768 - 2 * (t1 + t2));
    const fen_Int32 tap[4] = {c, t1, t2, 0};  // by distance
    for (const Form &f : {kForms[0], kForms[2]})
      for (const Size &size : eightBitSizes())
        for (int scalar = 0; scalar < 2; ++scalar)
          for (fen_Pel *pel : {(fen_Pel *)nullptr, pool.get()}) {
            const int W = size.W, H = size.H, C = f.channels;
            SCOPED_TRACE(testing::Message() << f.format << " sigma " << sigma << " " << W << "x" << H
                                            << (scalar ? " scalar" : "") << (pel ? " pool" : ""));
            TestImage src(&env.env, W, H, F(f.format), 3), dst(&env.env, W, H, F(f.format), 5);
            src.random(rng);
            fen_ImageProc2_scalarOnly = scalar;
            fen_ImageProc2_setPel(&ip, pel);
            ASSERT_EQ(f.blur(&ip, &dst.img, &src.img, sigma), FEN_OK);
            fen_ImageProc2_setPel(&ip, nullptr);
            ASSERT_TRUE(dst.guardsIntact());
            auto clampi = [](int v, int n) { return v < 0 ? 0 : v >= n ? n - 1 : v; };
            for (int ch = 0; ch < C; ++ch) {
              std::vector<fen_Int16> h((size_t)W * H);
              for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                  auto sm = [&](int k) { return (fen_Uint32)src.at<fen_Uint8>(clampi(x + k, W), y, ch, C); };
                  fen_Uint32 v;
                  if (x < 4 || x >= W - 4) {
                    fen_Uint32 sum = 512;
                    for (int k = -3; k <= 3; ++k) sum += (fen_Uint32)tap[abs(k)] * sm(k);
                    v = sum >> 10;
                  } else {
                    v = ((fen_Uint32)tap[0] * sm(0)) >> 10;
                    for (int k = 1; k <= 3; ++k) v += ((fen_Uint32)tap[k] * (sm(-k) + sm(k))) >> 10;
                  }
                  h[(size_t)y * W + x] = (fen_Int16)(fen_Uint16)v;
                }
              for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                  auto row = [&](int k) { return (fen_Int32)h[(size_t)clampi(y + k, H) * W + x]; };
                  fen_Int32 v = (tap[0] * row(0)) >> 15;
                  for (int k = 1; k <= 3; ++k) v += (tap[k] * (row(-k) + row(k))) >> 15;
                  v = (v + 16) >> 5;
                  ASSERT_EQ(dst.at<fen_Uint8>(x, y, ch, C), v < 0 ? 0 : v > 255 ? 255 : v) << x << "," << y;
                }
            }
          }
  }
}

TEST_F(ConvolutionTest, InPlaceEqualsOutOfPlaceOverPools) {
  std::mt19937 rng(5);
  for (const Form &f : kForms) {
    const int W = 57, H = 83;
    TestImage src(&env.env, W, H, F(f.format), 8);
    src.random(rng);
    TestImage ref(&env.env, W, H, F(f.format), 8);
    ASSERT_EQ(f.blur(&ip, &ref.img, &src.img, 1.3), FEN_OK);
    for (fen_Int32 workers : {0, 1, 3, 8}) {
      Pool pool(workers);
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
      TestImage out(&env.env, W, H, F(f.format), 8), inplace(&env.env, W, H, F(f.format), 8);
      inplace.mem[0] = src.mem[0];
      ASSERT_EQ(f.blur(&ip, &out.img, &src.img, 1.3), FEN_OK);
      ASSERT_EQ(f.blur(&ip, &inplace.img, &inplace.img, 1.3), FEN_OK);
      const int rb = W * f.channels * f.bytes;
      EXPECT_EQ(out.rowsOf(0, H, rb), ref.rowsOf(0, H, rb)) << f.format << " workers " << workers;
      EXPECT_EQ(inplace.rowsOf(0, H, rb), ref.rowsOf(0, H, rb)) << f.format << " in place, workers " << workers;
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
    }
  }
}

TEST_F(ConvolutionTest, VectorAndScalarPathsAgreeOverWidths) {
  std::mt19937 rng(9);
  for (const Form &f : {kForms[0], kForms[2]})
    for (int W = 1; W <= 41; ++W)
      for (double sigma : {0.2, 0.9, 1.8}) {
        TestImage src(&env.env, W, 12, F(f.format)), vec(&env.env, W, 12, F(f.format)), sca(&env.env, W, 12, F(f.format));
        src.random(rng);
        fen_ImageProc2_scalarOnly = 0;
        ASSERT_EQ(f.blur(&ip, &vec.img, &src.img, sigma), FEN_OK);
        fen_ImageProc2_scalarOnly = 1;
        ASSERT_EQ(f.blur(&ip, &sca.img, &src.img, sigma), FEN_OK);
        fen_ImageProc2_scalarOnly = 0;
        ASSERT_TRUE(vec.samePixels(sca)) << f.format << " width " << W << " sigma " << sigma;
        ASSERT_TRUE(vec.guardsIntact());
      }
}

TEST_F(ConvolutionTest, ShortImagesAndRefusals) {
  TestImage s9(&env.env, 16, 9, F("UINT8")), d9(&env.env, 16, 9, F("UINT8"));
  s9.fill([] { return 200; });
  d9.fill([] { return 1; });
  EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, &d9.img, &s9.img, 1.0), FEN_OK);
  EXPECT_EQ(d9.at<fen_Uint8>(3, 3), 1);  // fewer than 10 rows: not written
  TestImage s10(&env.env, 16, 10, F("UINT8")), other(&env.env, 15, 10, F("UINT8"));
  EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(nullptr, &s10.img, &s10.img, 1.0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, &other.img, &s10.img, 1.0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, &s10.img, &s10.img, 0.0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, &s10.img, &s10.img, NAN), FEN_ERROR_PARAM);
  Env tiny(1024);
  fen_ImageProc2 small;
  ASSERT_EQ(fen_construct_ImageProc2(&small, &tiny.env), FEN_OK);
  TestImage wide(&env.env, 500, 20, F("UINT16"));
  EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint16(&small, &wide.img, &wide.img, 1.0), FEN_ERROR_MALLOC);
  // 16-bit samples at an odd address or with an odd pitch cannot be loaded.
  std::vector<fen_Uint16> mem(16 * 12 + 8);
  fen_Uint8 *odd = (fen_Uint8 *)mem.data() + 1;
  for (auto [plane, pitch] : {std::pair{odd, 32}, {(fen_Uint8 *)mem.data(), 33}}) {
    fen_ImageBorrow1 b{plane, pitch};
    fen_Image m;
    ASSERT_EQ(fen_construct_Image(&m, &env.env), FEN_OK);
    ASSERT_EQ(fen_Image_initWithPitch(&m, 8, 10, &b, F("UINT16")), FEN_OK);
    EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint16(&ip, &m, &m, 1.0), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageProc2_filterGaussianBlur7x7_uint1616(&ip, &m, &m, 1.0), FEN_ERROR_PARAM);
    fen_destruct_Image(&m);
  }
}

// Planes that share a byte without being one plane at one pitch: the band
// borders kept by the first pass serve only dst equal to src, so every form
// refuses such a pair before it touches a byte; planes that share none
// (side by side in one buffer, the fields of a frame) are filtered as
// planes apart are, with and without a pool.
TEST_F(ConvolutionTest, PlanesSharingNoByteAreServedAndOthersRefused) {
  std::mt19937 rng(59);
  for (const Form &f : kForms)
    for (fen_Int32 workers : {0, 3}) {
      SCOPED_TRACE(testing::Message() << f.format << ", workers " << workers);
      Pool pool(workers);
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, pool.get()), FEN_OK);
      const fen_test::PlacedPlane plane{37, 23, f.format, 0};
      fen_test::expectPlacements(
          &env.env, plane, plane, nullptr,
          [&](fen_Image *a, fen_Image *b, fen_Image *) { return f.blur(&ip, a, b, 1.2); }, FEN_ERROR_PARAM, rng);
      ASSERT_EQ(fen_ImageProc2_setPel(&ip, nullptr), FEN_OK);
    }
}

}  // namespace
