// The image size reducer: the object and its accumulator row, refusals, the
// worked cases (unit scale, 2 x 2 means, rotations against OpenCV, the
// dither generator) and bit-exact agreement with an independent area model
// for every kernel, rotation and odd size.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "fen_heap2.h"
#include "reducer_model.h"

#ifdef FEN_TEST_WITH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using namespace fen_jpeg_test;

struct Reducer {
  Reducer(fen_Env *env, const char *format, fen_Int32 width, fen_Int32 dither = 0, fen_Uint32 *state = nullptr) {
    EXPECT_EQ(fen_construct_ImageSizeReducer(&r, env), FEN_OK);
    r.dither = dither;
    r.p_dither_state = state;
    init = fen_ImageSizeReducer_init(&r, Fmt(format), width, 0);
  }
  ~Reducer() { EXPECT_EQ(fen_destruct_ImageSizeReducer(&r), FEN_OK); }
  fen_Result draw(Image &dst, const Image &src, const ReduceCall &c) {
    r.rotation = fen_Uint32(c.rotation);
    r.src_width = c.src_width ? c.src_width : src.img.width;
    r.src_height = c.src_height ? c.src_height : src.img.height;
    return fen_ImageSizeReducer_reduce2(&r, &dst.img, &src.img, &c.rect, c.scale_x, c.scale_y, c.ox, c.oy, 0);
  }
  fen_ImageSizeReducer r;
  fen_Result init;
};

bool isLumaKernel(const std::string &f) { return f == "UINT8" || f.rfind("YUV42", 0) == 0 || f.rfind("YVU42", 0) == 0; }

void expectModel(TestEnv &env, const char *format, int sw, int sh, int dw, int dh, const ReduceCall &c, int seed,
                 const std::string &what) {
  std::mt19937 rng(seed);
  const bool dither = c.dither > 0;
  Image src(sw, sh, dither ? "RGB888" : format), dst(dw, dh, format, isLumaKernel(format));
  src.random(rng);
  dst.random(rng);
  std::vector<fen_Uint8> before[3] = {dst.mem[0], dst.mem[1], dst.mem[2]};
  Canvas model(dst);
  fen_Uint32 state = c.state, want_state = c.state;
  Reducer red(&env.env, dither ? "RGB888" : format, sw, c.dither, &state);
  ASSERT_EQ(red.init, FEN_OK) << what;
  if (isLumaKernel(format))
    modelReduceYuv(src, dst, model, c);
  else
    want_state = modelReducePacked(src, dst, model, c);
  ASSERT_EQ(red.draw(dst, src, c), FEN_OK) << what;
  expectDrawn(dst, model, before, what);
  EXPECT_EQ(state, want_state) << what;
}

// ---- Object ---------------------------------------------------------------------

TEST(ImageSizeReducer, InitChoosesTheKernelAndSizesTheRow) {
  TestEnv env;
  const fen_Uint32 idle = fen_Heap2_getUsedSize(&env.env.heap);
  struct Row {
    const char *format;
    fen_ImageSizeReducer_Func kernel;
  };
  const Row kRows[] = {
      {"RGB565", fen_ImageSizeReducer_reduceRgb565},
      {"RGB888", fen_ImageSizeReducer_reduceUint888},
      {"YUV444_UVY", fen_ImageSizeReducer_reduceUint888},
      {"ARBG8888", fen_ImageSizeReducer_reduceUint8888},
      {"YUV422_VYUY", fen_ImageSizeReducer_reduceYuv422Interleaved},
      {"YUV422_PLANAR", fen_ImageSizeReducer_reduceYuv422Planar},
      {"YVU422_SEMIPLANAR", fen_ImageSizeReducer_reduceYuv422Semiplanar},
      {"YUV420_PLANAR", fen_ImageSizeReducer_reduceYuv420Planar},
      {"YVU420_SEMIPLANAR", fen_ImageSizeReducer_reduceYuv420Semiplanar},
      {"UINT8", fen_ImageSizeReducer_reduceUint8},
  };
  for (const Row &row : kRows) {
    Reducer red(&env.env, row.format, 33);
    EXPECT_EQ(red.init, FEN_OK) << row.format;
    EXPECT_EQ(red.r.p_func, row.kernel) << row.format;
    EXPECT_EQ(red.r.max_width, 33);
    ASSERT_NE(red.r.p_accum, nullptr);
    // The same arguments again keep the row.
    fen_Uint32 *row_before = red.r.p_accum;
    EXPECT_EQ(fen_ImageSizeReducer_init(&red.r, Fmt(row.format), 33, 0), FEN_OK);
    EXPECT_EQ(red.r.p_accum, row_before);
  }
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.env.heap), idle);  // destruct freed every row
  fen_Uint32 state = 0;
  {
    Reducer red(&env.env, "RGB888", 8, 3, &state);
    EXPECT_EQ(red.r.p_func, fen_ImageSizeReducer_reduceUint888WithDither);
    // An unsupported format frees the row, keeps the old kernel, draws nothing.
    EXPECT_EQ(fen_ImageSizeReducer_init(&red.r, Fmt("YUV444_PLANAR"), 8, 0), FEN_ERROR_UNSUPPORTED);
    EXPECT_EQ(red.r.p_accum, nullptr);
    EXPECT_EQ(red.r.max_width, 0);
    EXPECT_EQ(red.r.p_func, fen_ImageSizeReducer_reduceUint888WithDither);
    Image a(4, 4, "RGB888"), b(4, 4, "RGB565");
    EXPECT_EQ(red.draw(b, a, ReduceCall{}), FEN_ERROR_PARAM);
    // Format 0 or width 0: no row, FEN_OK.
    EXPECT_EQ(fen_ImageSizeReducer_init(&red.r, Fmt("UINT8"), 0, 0), FEN_OK);
    EXPECT_EQ(red.r.p_accum, nullptr);
  }
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.env.heap), idle);
  // An arena without room: FEN_ERROR_MALLOC and no row.
  std::vector<unsigned char> small(4096);
  fen_Env tiny;
  ASSERT_EQ(fen_construct_Env(&tiny, small.data(), fen_Uint32(small.size())), FEN_OK);
  fen_ImageSizeReducer r;
  fen_construct_ImageSizeReducer(&r, &tiny);
  EXPECT_EQ(fen_ImageSizeReducer_init(&r, Fmt("RGB888"), 100000, 0), FEN_ERROR_MALLOC);
  EXPECT_EQ(r.p_accum, nullptr);
  EXPECT_EQ(r.max_width, 0);
  EXPECT_EQ(fen_ImageSizeReducer_init(&r, Fmt("RGB888"), 0x7FFFFFFF, 0), FEN_ERROR_PARAM);  // beyond 32 bits
  EXPECT_EQ(fen_destruct_ImageSizeReducer(&r), FEN_OK);
  fen_destruct_Env(&tiny);
  EXPECT_EQ(fen_construct_ImageSizeReducer(nullptr, &env.env), FEN_ERROR_PARAM);
}

TEST(ImageSizeReducer, RefusalsWriteNothing) {
  TestEnv env;
  std::mt19937 rng(1);
  Image src(8, 8, "RGB888"), dst(4, 4, "RGB888"), bgr(4, 4, "BGR888");
  src.random(rng);
  dst.random(rng);
  const std::vector<fen_Uint8> before = dst.mem[0];
  Reducer red(&env.env, "RGB888", 8);
  ReduceCall c;
  c.scale_x = c.scale_y = 0x4000;
  for (auto [sx, sy] : {std::pair{0x8001, 0x4000}, std::pair{0x4000, 0x8001}, std::pair{3, 0x4000},
                        std::pair{0x4000, 0}, std::pair{-0x4000, 0x4000}}) {
    ReduceCall bad = c;
    bad.scale_x = sx, bad.scale_y = sy;
    EXPECT_EQ(red.draw(dst, src, bad), FEN_ERROR_PARAM) << sx << " " << sy;
  }
  EXPECT_EQ(red.draw(bgr, src, c), FEN_ERROR_PARAM);  // another format without dithering
  ReduceCall turned = c;
  turned.rotation = 4;
  EXPECT_EQ(red.draw(dst, src, turned), FEN_ERROR_PARAM);
  EXPECT_EQ(dst.mem[0], before);
  // A run longer than the row: refused; a rectangle that clips to nothing: 0.
  Reducer narrow(&env.env, "RGB888", 3);
  EXPECT_EQ(narrow.draw(dst, src, c), FEN_ERROR_PARAM);
  ReduceCall away = c;
  away.rect = {0, 9, 4, 12};
  EXPECT_EQ(red.draw(dst, src, away), FEN_OK);
  EXPECT_EQ(dst.mem[0], before);
  // With dithering on the formats are not compared, but a kernel still
  // refuses images of another layout.
  fen_Uint32 state = 0;
  Reducer grey(&env.env, "UINT8", 8, 1, &state);
  EXPECT_EQ(grey.draw(dst, src, c), FEN_ERROR_PARAM);
  EXPECT_EQ(dst.mem[0], before);
  // reduce compares the formats even when dithering.
  Reducer dithered(&env.env, "RGB888", 8, 1, &state);
  Image rgb565(4, 4, "RGB565");
  EXPECT_EQ(fen_ImageSizeReducer_reduce(&dithered.r, &rgb565.img, &src.img, &c.rect, 0x4000, 0, 0, 0), FEN_ERROR_PARAM);
  dithered.r.src_width = dithered.r.src_height = 8;
  EXPECT_EQ(fen_ImageSizeReducer_reduce2(&dithered.r, &rgb565.img, &src.img, &c.rect, 0x4000, 0x4000, 0, 0, 0), FEN_OK);
}

// ---- Worked cases ------------------------------------------------------------------

const char *const kPackedAndGrey[] = {"UINT8", "RGB565", "RGB888", "YUV444_YVU", "BGRA8888"};

TEST(ImageSizeReducer, UnitScaleCopiesAndHalfScaleMeans) {
  TestEnv env;
  for (const char *f : kPackedAndGrey) {
    std::mt19937 rng(7);
    Image src(8, 6, f), copy(8, 6, f), half(4, 3, f);
    src.random(rng);
    Reducer red(&env.env, f, 8);
    ASSERT_EQ(red.draw(copy, src, ReduceCall{}), FEN_OK) << f;
    const int bpp = src.shape[0].bytes;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 8 * bpp; ++x) ASSERT_EQ(copy.row(0, y)[x], src.row(0, y)[x]) << f;
    ReduceCall c;
    c.scale_x = c.scale_y = 0x4000;
    ASSERT_EQ(red.draw(half, src, c), FEN_OK) << f;
    // Each output is the mean of its 2 x 2 block, rounded down (per 5-6-5
    // field for RGB565).
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) {
        if (std::string(f) == "RGB565") {
          auto px = [&](int xx, int yy) { return src.row(0, yy)[2 * xx] | src.row(0, yy)[2 * xx + 1] << 8; };
          int want = 0;
          for (auto [shift, mask] : {std::pair{11, 31}, std::pair{5, 63}, std::pair{0, 31}}) {
            const int sum = ((px(2 * x, 2 * y) >> shift) & mask) + ((px(2 * x + 1, 2 * y) >> shift) & mask) +
                            ((px(2 * x, 2 * y + 1) >> shift) & mask) + ((px(2 * x + 1, 2 * y + 1) >> shift) & mask);
            want |= (sum >> 2) << shift;
          }
          ASSERT_EQ(half.row(0, y)[2 * x] | half.row(0, y)[2 * x + 1] << 8, want);
          continue;
        }
        for (int b = 0; b < bpp; ++b) {
          const int sum = src.row(0, 2 * y)[2 * x * bpp + b] + src.row(0, 2 * y)[(2 * x + 1) * bpp + b] +
                          src.row(0, 2 * y + 1)[2 * x * bpp + b] + src.row(0, 2 * y + 1)[(2 * x + 1) * bpp + b];
          ASSERT_EQ(half.row(0, y)[x * bpp + b], sum >> 2) << f << " " << x << "," << y;
        }
      }
  }
  // Samples 1, 2, 2, 2 give 1.
  Image src(2, 2, "UINT8"), one(1, 1, "UINT8");
  src.row(0, 0)[0] = 1, src.row(0, 0)[1] = 2, src.row(0, 1)[0] = 2, src.row(0, 1)[1] = 2;
  Reducer red(&env.env, "UINT8", 2);
  ReduceCall c;
  c.scale_x = c.scale_y = 0x4000;
  ASSERT_EQ(red.draw(one, src, c), FEN_OK);
  EXPECT_EQ(one.row(0, 0)[0], 1);
}

TEST(ImageSizeReducer, QuarterTurnsAtUnitScale) {
#ifdef FEN_TEST_WITH_OPENCV
  TestEnv env;
  const struct {
    const char *format;
    int cv_type;
  } kTypes[] = {{"UINT8", CV_8UC1}, {"RGB565", CV_16UC1}, {"BGR888", CV_8UC3}, {"AGRB8888", CV_8UC4}};
  const int kCvTurn[4] = {-1, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
  for (const auto &t : kTypes)
    for (int rotation = 0; rotation < 4; ++rotation)
      for (auto [w, h] : {std::pair{7, 4}, std::pair{6, 5}}) {
        std::mt19937 rng(rotation);
        Image in(w, h, t.format, false, 4);  // pitches of whole pixels
        in.random(rng);
        const bool turned = rotation & 1;
        Image out(turned ? h : w, turned ? w : h, t.format, false, 4);
        Reducer red(&env.env, t.format, 8);
        ReduceCall c;
        c.rotation = rotation;
        ASSERT_EQ(red.draw(out, in, c), FEN_OK);
        const cv::Mat a(h, w, t.cv_type, in.mem[0].data(), size_t(in.pitch(0)));
        cv::Mat want = a.clone();
        if (rotation) cv::rotate(a, want, kCvTurn[rotation]);
        const cv::Mat got(out.img.height, out.img.width, t.cv_type, out.mem[0].data(), size_t(out.pitch(0)));
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << t.format << " rotation " << rotation << " " << w;
      }
#else
  GTEST_SKIP() << "OpenCV is a host-only peer";
#endif
}

// State 0, strength 1, black: every pixel 0, the word running on as
// s * 0x10DCD + 1 once per pixel.
TEST(ImageSizeReducer, DitherFollowsTheGenerator) {
  TestEnv env;
  Image src(4, 4, "RGB888"), dst(2, 2, "RGB565");
  fen_Uint32 state = 0;
  Reducer red(&env.env, "RGB888", 4, 1, &state);
  ReduceCall c;
  c.scale_x = c.scale_y = 0x4000;
  c.rect = {0, 0, 1, 1};
  ASSERT_EQ(red.draw(dst, src, c), FEN_OK);
  EXPECT_EQ(state, 1u);
  c.rect = {1, 0, 2, 1};
  ASSERT_EQ(red.draw(dst, src, c), FEN_OK);
  EXPECT_EQ(state, 0x10DCDu + 1);
  c.rect = {0, 0, 2, 2};
  ASSERT_EQ(red.draw(dst, src, c), FEN_OK);
  fen_Uint32 s = 0x10DCDu + 1;
  for (int i = 0; i < 4; ++i) s = s * 0x10DCDu + 1;
  EXPECT_EQ(state, s);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(dst.row(0, i / 2)[2 * (i % 2)] | dst.row(0, i / 2)[2 * (i % 2) + 1], 0);
}

// The odd 4:2:0 destination: luma columns 0 to 4 and rows 0 to 4 are drawn,
// the padding column and row are left alone (the planes are exactly sized),
// chroma rows 0 to 2 are written.
TEST(ImageSizeReducer, OddYuvDestinationKeepsItsPadding) {
  TestEnv env;
  std::mt19937 rng(3);
  Image src(10, 10, "YUV420_SEMIPLANAR"), dst(5, 5, "YUV420_SEMIPLANAR", true);
  src.random(rng);
  for (auto &b : dst.mem[0]) b = 0xEE;
  for (auto &b : dst.mem[1]) b = 0xEE;
  Reducer red(&env.env, "YUV420_SEMIPLANAR", 10);
  ReduceCall c;
  c.scale_x = c.scale_y = 0x4000;
  ASSERT_EQ(red.draw(dst, src, c), FEN_OK);
  EXPECT_EQ(dst.shape[0].rows, 5);  // no padding row to write into
  for (int y = 0; y < 5; ++y) {
    EXPECT_EQ(dst.row(0, y)[5], 0xEE) << y;
    for (int x = 0; x < 5; ++x) {
      const int sum = src.row(0, 2 * y)[2 * x] + src.row(0, 2 * y)[2 * x + 1] + src.row(0, 2 * y + 1)[2 * x] +
                      src.row(0, 2 * y + 1)[2 * x + 1];
      EXPECT_EQ(dst.row(0, y)[x], sum >> 2) << x << "," << y;
    }
  }
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_NE(dst.row(1, y)[x], 0xEE) << x << "," << y;
}

// ---- The model on noise --------------------------------------------------------------

struct Geometry {
  int sw, sh, dw, dh;
  fen_Int32 scale_x, scale_y, ox, oy;
  fen_RectInt32 rect;
  fen_Int32 src_width, src_height;
};

const Geometry kGeometries[] = {
    {9, 7, 9, 7, 0x8000, 0x8000, 0, 0, {0, 0, 99, 99}, 0, 0},
    {11, 9, 7, 5, 0x5555, 0x4CCD, 0, 0, {0, 0, 99, 99}, 0, 0},
    {16, 13, 7, 6, 0x3000, 0x3800, 0x3000, -0x5000, {0, 0, 99, 99}, 0, 0},
    {13, 12, 9, 8, 0x2345, 0x4000, -0x11111, 0x9000, {1, 1, 8, 7}, 11, 10},
    {10, 10, 8, 8, 0x7FFF, 0x6004, 0x2F04, 0x1000, {2, 3, 7, 6}, 0, 0},  // Q15 values that round in Q12
    {12, 10, 6, 5, 0x4000, 0x4000, 0, 0, {0, 0, 99, 99}, 0, 0},  // the thumbnails' shape
    {7, 5, 3, 3, 0x1000, 0x1000, 0x20000, 0, {0, 0, 99, 99}, 0, 0},  // clipped to nothing
};

// Reduces one geometry turned by `rotation` through the reducer and the model.
void expectGeometry(TestEnv &env, const char *format, const Geometry &g, int rotation, fen_Int32 dither, int seed) {
  ReduceCall c;
  c.rotation = rotation, c.scale_x = g.scale_x, c.scale_y = g.scale_y, c.ox = g.ox, c.oy = g.oy;
  c.rect = g.rect, c.src_width = g.src_width, c.src_height = g.src_height;
  c.dither = dither, c.state = fen_Uint32(seed) * 0x9E3779B9u;
  const bool turned = rotation & 1;
  expectModel(env, format, g.sw, g.sh, turned ? g.dh : g.dw, turned ? g.dw : g.dh, c, seed,
              std::string(format) + " geometry " + std::to_string(&g - kGeometries) + " rotation " +
                  std::to_string(rotation) + " dither " + std::to_string(dither));
}

TEST(ImageSizeReducer, PackedKernelsMatchTheModel) {
  TestEnv env;
  int seed = 0;
  for (const char *f : {"RGB565", "RGB888", "YUV444_UYV", "RBGA8888"})
    for (const Geometry &g : kGeometries)
      for (int rotation = 0; rotation < 4; ++rotation) expectGeometry(env, f, g, rotation, 0, ++seed);
  for (const Geometry &g : kGeometries)
    for (int rotation : {0, 1})
      for (fen_Int32 strength : {1, 200}) expectGeometry(env, "RGB565", g, rotation, strength, ++seed);
}

TEST(ImageSizeReducer, GreyAndYuvKernelsMatchTheModel) {
  TestEnv env;
  int seed = 500;
  for (const char *f : {"UINT8", "YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "YUV422_PLANAR",
                        "YUV422_SEMIPLANAR", "YUV422_YUYV", "YUV422_YYVU", "YUV422_UVYY"})
    for (const Geometry &g : kGeometries)
      for (int rotation = 0; rotation < 4; ++rotation) expectGeometry(env, f, g, rotation, 0, ++seed);
}

}  // namespace
