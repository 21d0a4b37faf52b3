// The detection shrinker: ratio advice, factor chains and sizes, the
// one-stage kernels against a model on the caller, a pool and an executor,
// and the 2:1 pyramid steps.
#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "concurrent/fen_parallel_executor.h"
#include "fen_test_image.h"
#include "fen_test_log.h"
#include "fen_test_plane.h"
#include "mvec_detect_multi2/fen_mvec_detect_multi2_shrink.h"

namespace {

using fen_test::TestImage;

using fen_test::Plane;
using fen_test::planeOf;

// One stage over rect: output (x', y') for x' in [left / r, right / r),
// y' in [top / r, bottom / r), four samples at offsets o0, o1 of the cell;
// ratios 2 to 4 truncate in blocks of eight from the row's left end and
// round the tail, larger ratios round everything.
Plane stageModel(const Plane &in, int r, fen_RectInt32 rect, Plane out) {
  const int o0 = r == 2 ? 0 : r == 3 ? 0 : r == 4 ? 1 : r / 4;
  const int o1 = r == 2 ? 1 : r == 3 ? 2 : r == 4 ? 3 : r / 4 + (3 * r / 4 - r / 4);
  const int x0 = rect.left / r, x1 = rect.right / r;
  for (int y = rect.top / r; y < rect.bottom / r; y++)
    for (int x = x0; x < x1; x++) {
      const int sum = in.at(r * x + o0, r * y + o0) + in.at(r * x + o1, r * y + o0) + in.at(r * x + o0, r * y + o1) +
                      in.at(r * x + o1, r * y + o1);
      const bool blocked = r <= 4 && x < x0 + (x1 - x0) / 8 * 8;
      out.v[(size_t)y * out.w + x] = blocked ? sum >> 2 : (sum + 2) >> 2;
    }
  return out;
}

// The captured lines as one text.
struct Capture : fen_test::LogCapture {
  std::string text() {
    std::string t;
    for (auto &l : lines()) t += l;
    clear();
    return t;
  }
};

struct Shrink : ::testing::Test {
  void SetUp() override {
    buffer.assign(32u << 20, 0);
    ASSERT_EQ(fen_construct_Env(&env, buffer.data(), (fen_Uint32)buffer.size()), FEN_OK);
  }
  void TearDown() override {
    if (executor) {
      EXPECT_EQ(fen_destruct_ParallelExecutor(executor.get()), FEN_OK);
    }
    if (pel) {
      EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
    }
    EXPECT_EQ(fen_destruct_Env(&env), FEN_OK) << "blocks left in the arena";
  }
  fen_Pel *startPel() {
    pel.reset(new fen_Pel);
    EXPECT_EQ(fen_construct_Pel(pel.get(), &env), FEN_OK);
    pel->params.num_cores = 3;
    EXPECT_EQ(fen_Pel_init(pel.get()), FEN_OK);
    return pel.get();
  }
  fen_ParallelExecutor *startExecutor() {
    executor.reset(new fen_ParallelExecutor);
    EXPECT_EQ(fen_construct_ParallelExecutor(executor.get(), &env), FEN_OK);
    executor->params.nthreads = 3;
    EXPECT_EQ(fen_ParallelExecutor_init(executor.get(), 4, 16), FEN_OK);
    return executor.get();
  }
  std::vector<fen_Uint8> buffer;
  fen_Env env;
  std::unique_ptr<fen_Pel> pel;
  std::unique_ptr<fen_ParallelExecutor> executor;
  std::mt19937 rng{77};
};

TEST(ShrinkRatio, Advice) {
  struct Case {
    fen_Int32 in, out;
    fen_Result ret;
  } cases[] = {{-3, -3, FEN_OK}, {0, 0, FEN_OK}, {1, 1, FEN_OK},   {2, 2, FEN_OK},    {3, 3, FEN_OK},
               {5, 4, FEN_OK},   {7, 6, FEN_OK}, {10, 9, FEN_OK},  {11, 9, FEN_OK},   {17, 16, FEN_OK},
               {26, 24, FEN_OK}, {31, 27, FEN_OK}, {35, 32, FEN_OK}, {36, 99, FEN_ERROR_PARAM}, {1000, 99, FEN_ERROR_PARAM}};
  Capture log;
  for (const Case &c : cases) {
    fen_Int32 out = 99;
    EXPECT_EQ(fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio(&out, c.in), c.ret) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  EXPECT_NE(log.text().find("`factorization_( ref, a_fact, &num_fact )' failed (returns 0x80000001)"), std::string::npos);
  // Every accepted value is smooth and a fixed point.
  for (fen_Int32 n = 2; n <= 35; n++) {
    fen_Int32 r = 0, again = 0;
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio(&r, n), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio(&again, r), FEN_OK);
    EXPECT_EQ(again, r);
    int k = r;
    while (k % 2 == 0) k /= 2;
    while (k % 3 == 0) k /= 3;
    EXPECT_EQ(k, 1) << n;
  }
}

TEST_F(Shrink, FactorChainsAndSizes) {
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_getBufferSize(640, 480, 8), 128 + 320 * 240 + 160 * 120);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_getBufferSize(640, 480, 1), 128);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_getBufferSize(640, 480, 7), 128);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_getBufferSize(1280, 720, 24), 128 + 426 * 240 + 213 * 120 + 106 * 60);
  {
    Capture log;
    EXPECT_EQ(fen_MvecDetectMulti2_Shrink_getBufferSize(640, 480, 36), -1);
    EXPECT_NE(log.text().find("factorization_( shrink_ratio, a_fact, &num_fact )"), std::string::npos);
  }
  struct Case {
    fen_Int32 ratio;
    std::vector<int> factors;
  } cases[] = {{1, {1}}, {2, {2}}, {6, {2, 3}}, {12, {2, 2, 3}}, {24, {2, 2, 2, 3}}, {32, {2, 2, 2, 2, 2}},
               {7, {7}}, {35, {5, 7}}, {30, {2, 3, 5}}};
  fen_MvecDetectMulti2_Shrink s;
  ASSERT_EQ(fen_construct_MvecDetectMulti2_Shrink(&s, &env), FEN_OK);
  for (const Case &c : cases) {
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 1280, 720, c.ratio), FEN_OK);
    EXPECT_EQ(std::vector<int>(s.a_fact, s.a_fact + s.num_fact), c.factors) << c.ratio;
  }
  // 1280 x 720 by 6 passes through 426 x 240 and gives 213 x 120; a buffer
  // of the advised size holds the chain.
  const fen_Int32 need = fen_MvecDetectMulti2_Shrink_getBufferSize(1280, 720, 6);
  std::vector<fen_Uint8> exact(need + FEN_HEAP2_RANGE_OVERHEAD);
  fen_Env small;
  ASSERT_EQ(fen_construct_Env(&small, exact.data(), (fen_Uint32)exact.size()), FEN_OK);
  fen_MvecDetectMulti2_Shrink t;
  ASSERT_EQ(fen_construct_MvecDetectMulti2_Shrink(&t, &small), FEN_OK);
  ASSERT_EQ(fen_MvecDetectMulti2_Shrink_init(&t, 1280, 720, 6), FEN_OK);
  EXPECT_EQ(t.a_img[1].width, 426);
  EXPECT_EQ(t.a_img[1].height, 240);
  fen_Int32 w = 0, h = 0;
  ASSERT_EQ(fen_MvecDetectMulti2_Shrink_getOutputSize(&t, &w, &h), FEN_OK);
  EXPECT_EQ(w, 213);
  EXPECT_EQ(h, 120);
  EXPECT_EQ(fen_destruct_MvecDetectMulti2_Shrink(&t), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&small), FEN_OK);
  // 36 and more have no chain; without the multistage mode any ratio is
  // taken; ratios below 1 are refused at the door.
  Capture log;
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 640, 480, 36), FEN_ERROR_PARAM);
  EXPECT_NE(log.text().find("factorization_( shrink_ratio, self->a_fact, &self->num_fact )"), std::string::npos);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 640, 480, 0), FEN_ERROR_PARAM);
  fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(&s, FEN_FALSE);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 640, 480, 36), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_setPel(nullptr, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(nullptr, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_MvecDetectMulti2_Shrink(&s), FEN_OK);
}

// One stage against the model, on the caller, on the pool's 8 bands and on
// the executor's bands, over rectangles whose corners are not multiples of
// the ratio; rows with tails of 0 to 7 pixels.
TEST_F(Shrink, OneStageMatchesModel) {
  fen_Pel *p = startPel();
  fen_ParallelExecutor *e = startExecutor();
  for (int r : {2, 3, 4, 5, 6, 7, 13}) {
    for (const fen_RectInt32 rect : {fen_RectInt32{0, 0, 101, 67}, fen_RectInt32{5, 3, 96, 60}, fen_RectInt32{0, 0, 26, 8},
                                     fen_RectInt32{7, 1, 7 + 2 * r * 8 + r - 1, 4 * r + 2}}) {
      if (rect.right > 140 || rect.bottom > 70) continue;
      SCOPED_TRACE(testing::Message() << "ratio " << r << " rect " << rect.left << "," << rect.top << "," << rect.right
                                      << "," << rect.bottom);
      TestImage src(&env, 140, 70, FEN_IMAGE_FORMAT_UINT8, 3);
      src.random(rng);
      const Plane in = planeOf(src.img, 140, 70);
      const int ow = rect.right / r, oh = rect.bottom / r;
      Plane blank{ow + 3, oh + 2, std::vector<int>((size_t)(ow + 3) * (oh + 2), 0x5A)};
      const Plane want = stageModel(in, r, rect, blank);
      for (int way = 0; way < 4; way++) {
        TestImage dst(&env, ow + 3, oh + 2, FEN_IMAGE_FORMAT_UINT8, 1);
        dst.fill([] { return (fen_Uint8)0x5A; });
        fen_Result ret = way == 0   ? fen_MvecDetectMulti2_Shrink_processWithPel(&dst.img, &src.img, r, &rect, nullptr)
                         : way == 1 ? fen_MvecDetectMulti2_Shrink_processWithPel(&dst.img, &src.img, r, &rect, p)
                         : way == 2 ? fen_MvecDetectMulti2_Shrink_process(&dst.img, &src.img, r, &rect, e)
                                    : fen_MvecDetectMulti2_Shrink_process(&dst.img, &src.img, r, &rect, nullptr);
        ASSERT_EQ(ret, FEN_OK) << way;
        ASSERT_EQ(planeOf(dst.img, ow + 3, oh + 2).v, want.v) << way;
        ASSERT_TRUE(dst.guardsIntact());
      }
    }
  }
  // Four samples summing to 7: 1 inside a block of eight, 2 in the tail.
  TestImage src(&env, 26, 2, FEN_IMAGE_FORMAT_UINT8);
  for (int x = 0; x < 26; x += 2) {
    src.at<fen_Uint8>(x, 0) = 1, src.at<fen_Uint8>(x + 1, 0) = 2;
    src.at<fen_Uint8>(x, 1) = 2, src.at<fen_Uint8>(x + 1, 1) = 2;
  }
  TestImage dst(&env, 13, 1, FEN_IMAGE_FORMAT_UINT8);
  const fen_RectInt32 row = {0, 0, 26, 2};
  ASSERT_EQ(fen_MvecDetectMulti2_Shrink_processWithPel(&dst.img, &src.img, 2, &row, nullptr), FEN_OK);
  for (int x = 0; x < 13; x++) EXPECT_EQ(dst.at<fen_Uint8>(x, 0), x < 8 ? 1 : 2) << x;
}

// The object's shrink: the factor chain equals the stages one after another;
// without the multistage mode one stage of the whole ratio; ratio 1 takes
// the luma of any format; a chain made for an earlier ratio is not reused.
TEST_F(Shrink, ChainsAndModes) {
  TestImage src(&env, 200, 150, FEN_IMAGE_FORMAT_UINT8, 2);
  src.random(rng);
  const Plane in = planeOf(src.img, 200, 150);
  fen_MvecDetectMulti2_Shrink s;
  ASSERT_EQ(fen_construct_MvecDetectMulti2_Shrink(&s, &env), FEN_OK);
  fen_MvecDetectMulti2_Shrink_setPel(&s, startPel());
  for (int r : {6, 12, 8, 5}) {
    SCOPED_TRACE(r);
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(&s, FEN_TRUE), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 200, 150, r), FEN_OK);
    // Model: the largest factor first.
    Plane cur = in;
    int w = 200, h = 150;
    for (int i = s.num_fact - 1; i >= 0; i--) {
      const int f = s.a_fact[i];
      Plane out{w / f, h / f, std::vector<int>((size_t)(w / f) * (h / f), 0)};
      cur = stageModel(cur, f, {0, 0, w, h}, out);
      w /= f, h /= f;
    }
    TestImage dst(&env, 200 / r, 150 / r, FEN_IMAGE_FORMAT_UINT8);
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_shrink(&s, &dst.img, &src.img), FEN_OK);
    EXPECT_EQ(planeOf(dst.img, 200 / r, 150 / r).v, cur.v);
    // One stage of the whole ratio.
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(&s, FEN_FALSE), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 200, 150, r), FEN_OK);
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(&s, FEN_TRUE), FEN_OK);  // no chain was made
    ASSERT_EQ(fen_MvecDetectMulti2_Shrink_shrink(&s, &dst.img, &src.img), FEN_OK);
    Plane blank{200 / r, 150 / r, std::vector<int>((size_t)(200 / r) * (150 / r), 0)};
    EXPECT_EQ(planeOf(dst.img, 200 / r, 150 / r).v, stageModel(in, r, {0, 0, 200, 150}, blank).v);
    EXPECT_TRUE(dst.guardsIntact());
  }
  // Ratio 1 of a semiplanar YUV frame: its luma.
  TestImage yuv(&env, 64, 48, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  yuv.random(rng);
  ASSERT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 64, 48, 1), FEN_OK);
  fen_Image luma;
  fen_construct_Image(&luma, &env);
  ASSERT_EQ(fen_MvecDetectMulti2_Shrink_shrink(&s, &luma, &yuv.img), FEN_OK);
  EXPECT_EQ(luma.format, FEN_IMAGE_FORMAT_UINT8);
  EXPECT_EQ(planeOf(luma, 64, 48).v, planeOf(yuv.img, 64, 48).v);
  fen_destruct_Image(&luma);
  // Images too small for the chain are refused before anything is written.
  ASSERT_EQ(fen_MvecDetectMulti2_Shrink_init(&s, 200, 150, 4), FEN_OK);
  TestImage small_dst(&env, 49, 37, FEN_IMAGE_FORMAT_UINT8);
  TestImage small_src(&env, 199, 150, FEN_IMAGE_FORMAT_UINT8);
  TestImage rgb(&env, 200, 150, FEN_IMAGE_FORMAT_RGB888);
  TestImage dst(&env, 50, 37, FEN_IMAGE_FORMAT_UINT8);
  {
    Capture log;
    EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink(&s, &small_dst.img, &src.img), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink(&s, &dst.img, &small_src.img), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink(&s, &dst.img, &rgb.img), FEN_ERROR_PARAM);
    const fen_RectInt32 outside = {0, 0, 201, 150};
    EXPECT_EQ(fen_MvecDetectMulti2_Shrink_processWithPel(&dst.img, &src.img, 4, &outside, nullptr), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_MvecDetectMulti2_Shrink_processWithPel(&dst.img, &src.img, 0, &outside, nullptr), FEN_ERROR_PARAM);
  }
  EXPECT_EQ(fen_destruct_MvecDetectMulti2_Shrink(&s), FEN_OK);
}

Plane sixTapModel(const Plane &in, fen_RectInt32 r, Plane out) {
  for (int y = r.top; y < r.bottom; y++)
    for (int x = r.left; x < r.right; x++) {
      auto I = [&](int i, int j) { return in.at(2 * x + j, 2 * y + i); };  // (row, column)
      const int v = (x - r.left) % 2 == 0 ? 2 * I(1, 1) + 2 * I(2, 2) + I(0, 2) + I(1, 3) + I(2, 0) + I(3, 1)
                                          : 2 * I(1, 2) + 2 * I(2, 1) + I(0, 1) + I(1, 0) + I(2, 3) + I(3, 2);
      out.v[(size_t)y * out.w + x] = v >> 3;
    }
  return out;
}

Plane simpleModel(const Plane &in, fen_RectInt32 r, Plane out) {
  const int blocked_end = r.left + (r.right - r.left) / 8 * 8;
  for (int y = r.top; y < r.bottom; y++)
    for (int x = r.left; x < r.right; x++) {
      const int s = in.at(2 * x + 1, 2 * y + 1) + in.at(2 * x + 2, 2 * y + 1) + in.at(2 * x + 1, 2 * y + 2) +
                    in.at(2 * x + 2, 2 * y + 2);
      out.v[(size_t)y * out.w + x] = x < blocked_end ? s >> 2 : (s + 2) >> 2;
    }
  return out;
}

TEST_F(Shrink, PyramidSteps) {
  for (const fen_RectInt32 rect : {fen_RectInt32{0, 0, 39, 29}, fen_RectInt32{3, 2, 30, 17}, fen_RectInt32{5, 5, 5, 9},
                                   fen_RectInt32{1, 0, 18, 1}}) {
    SCOPED_TRACE(testing::Message() << rect.left << "," << rect.top << "," << rect.right << "," << rect.bottom);
    TestImage src(&env, 81, 61, FEN_IMAGE_FORMAT_UINT8, 2);
    src.random(rng);
    const Plane in = planeOf(src.img, 81, 61);
    for (int simple = 0; simple < 2; simple++) {
      TestImage dst(&env, 40, 30, FEN_IMAGE_FORMAT_UINT8);
      dst.fill([] { return (fen_Uint8)7; });
      Plane blank{40, 30, std::vector<int>(40 * 30, 7)};
      if (simple) {
        ASSERT_EQ(fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple(&dst.img, &src.img, &rect), FEN_OK);
        EXPECT_EQ(planeOf(dst.img, 40, 30).v, simpleModel(in, rect, blank).v);
      } else {
        ASSERT_EQ(fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetect(&dst.img, &src.img, &rect), FEN_OK);
        EXPECT_EQ(planeOf(dst.img, 40, 30).v, sixTapModel(in, rect, blank).v);
      }
      EXPECT_TRUE(dst.guardsIntact());
    }
  }
  // Reads past the source are refused: 40 outputs need 2 * 39 + 3 < width.
  TestImage src(&env, 81, 61, FEN_IMAGE_FORMAT_UINT8);
  TestImage dst(&env, 41, 30, FEN_IMAGE_FORMAT_UINT8);
  const fen_RectInt32 wide = {0, 0, 40, 29}, too_wide = {0, 0, 41, 29};
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple(&dst.img, &src.img, &wide), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetect(&dst.img, &src.img, &wide), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple(&dst.img, &src.img, &too_wide), FEN_ERROR_PARAM);
  // Rectangles without columns over images without planes: nothing is read.
  fen_Image none;
  fen_construct_Image(&none, &env);
  ASSERT_EQ(fen_Image_init(&none, 0, 9, nullptr, FEN_IMAGE_FORMAT_UINT8), FEN_OK);
  const fen_RectInt32 no_columns = {0, 0, 0, 4};
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetect(&none, &none, &no_columns), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple(&none, &none, &no_columns), FEN_OK);
  EXPECT_EQ(fen_MvecDetectMulti2_Shrink_processWithPel(&none, &none, 2, &no_columns, nullptr), FEN_OK);
  fen_destruct_Image(&none);
}

}  // namespace
