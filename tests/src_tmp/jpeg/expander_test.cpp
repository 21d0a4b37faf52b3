// The image size expander: kernel selection, refusals, the worked cases
// (copies, replication, rotations against OpenCV, the dither generator) and
// bit-exact agreement with an independent model on full-range noise for
// every kernel, rotation, odd size and clipping.
#include <gtest/gtest.h>

#include <random>
#include <string>

#include "expander_model.h"

#ifdef FEN_TEST_WITH_OPENCV
#include <opencv2/core.hpp>
#endif

namespace {

using namespace fen_jpeg_test;

struct Expander {
  explicit Expander(const char *format, int algorithm = 0, fen_Int32 dither = 0, fen_Uint32 *state = nullptr) {
    EXPECT_EQ(fen_construct_ImageSizeExpander(&e, nullptr), FEN_OK);
    e.dither = dither;
    e.p_dither_state = state;
    init = fen_ImageSizeExpander_init(&e, Fmt(format), algorithm, 0);
  }
  ~Expander() { fen_destruct_ImageSizeExpander(&e); }
  fen_Result draw(Image &dst, const Image &src, const ExpandCall &c) {
    e.rotation = c.rotation;
    e.src_width = c.src_width ? c.src_width : src.img.width;
    e.src_height = c.src_height ? c.src_height : src.img.height;
    return fen_ImageSizeExpander_expand2(&e, &dst.img, &src.img, &c.rect, c.scale_h, c.scale_v, c.ox, c.oy, 0);
  }
  fen_ImageSizeExpander e;
  fen_Result init;
};

bool isYuvName(const std::string &f) { return f.rfind("YUV42", 0) == 0 || f.rfind("YVU42", 0) == 0; }

// Draws through the expander and through the model on the same noise and
// compares every byte.
void expectModel(const char *format, int sw, int sh, int dw, int dh, const ExpandCall &c, bool exact, int seed,
                 const std::string &what) {
  std::mt19937 rng(seed);
  const bool dither = c.dither > 0;
  Image src(sw, sh, dither ? "RGB888" : format), dst(dw, dh, format, exact);
  src.random(rng);
  dst.random(rng);
  std::vector<fen_Uint8> before[3] = {dst.mem[0], dst.mem[1], dst.mem[2]};
  Canvas model(dst);
  fen_Uint32 state = c.state;
  Expander ex(dither ? "RGB888" : format, c.bilinear ? 1 : 0, c.dither, &state);
  ASSERT_EQ(ex.init, FEN_OK) << what;
  fen_Uint32 want_state = c.state;
  if (isYuvName(format))
    modelExpandYuv(src, dst, model, c);
  else
    want_state = modelExpandPacked(src, dst, model, c);
  ASSERT_EQ(ex.draw(dst, src, c), FEN_OK) << what;
  expectDrawn(dst, model, before, what);
  EXPECT_EQ(state, want_state) << what;
}

// ---- Selection ---------------------------------------------------------------

TEST(ImageSizeExpander, InitSelectsTheKernelOfTheFormat) {
  struct Row {
    const char *format;
    fen_ImageSizeExpander_Func nearest, bilinear;
  };
  const Row kRows[] = {
      {"RGB565", fen_ImageSizeExpander_expandRgb565, fen_ImageSizeExpander_expandRgb565_Bilinear},
      {"RGB888", fen_ImageSizeExpander_expandUint888, fen_ImageSizeExpander_expandUint888_Bilinear},
      {"BGR888", fen_ImageSizeExpander_expandUint888, fen_ImageSizeExpander_expandUint888_Bilinear},
      {"YUV444_VUY", fen_ImageSizeExpander_expandUint888, fen_ImageSizeExpander_expandUint888_Bilinear},
      {"YUV444_YUV", fen_ImageSizeExpander_expandUint888, fen_ImageSizeExpander_expandUint888_Bilinear},
      {"BGRA8888", fen_ImageSizeExpander_expandUint8888, fen_ImageSizeExpander_expandUint8888_Bilinear},
      {"ARGB8888", fen_ImageSizeExpander_expandUint8888, fen_ImageSizeExpander_expandUint8888_Bilinear},
      {"YUV422_YUYV", fen_ImageSizeExpander_expandYuv422Interleaved,
       fen_ImageSizeExpander_expandYuv422Interleaved_Bilinear},
      {"YUV422_UVYY", fen_ImageSizeExpander_expandYuv422Interleaved,
       fen_ImageSizeExpander_expandYuv422Interleaved_Bilinear},
      {"YUV422_PLANAR", fen_ImageSizeExpander_expandYuv422Planar, fen_ImageSizeExpander_expandYuv422Planar_Bilinear},
      {"YUV422_SEMIPLANAR", fen_ImageSizeExpander_expandYuv422Semiplanar,
       fen_ImageSizeExpander_expandYuv422Semiplanar_Bilinear},
      {"YVU422_SEMIPLANAR", fen_ImageSizeExpander_expandYuv422Semiplanar,
       fen_ImageSizeExpander_expandYuv422Semiplanar_Bilinear},
      {"YUV420_PLANAR", fen_ImageSizeExpander_expandYuv420Planar, fen_ImageSizeExpander_expandYuv420Planar_Bilinear},
      {"YUV420_SEMIPLANAR", fen_ImageSizeExpander_expandYuv420Semiplanar,
       fen_ImageSizeExpander_expandYuv420Semiplanar_Bilinear},
      {"YVU420_SEMIPLANAR", fen_ImageSizeExpander_expandYuv420Semiplanar,
       fen_ImageSizeExpander_expandYuv420Semiplanar_Bilinear},
      {"UINT8", fen_ImageSizeExpander_expandUint8, fen_ImageSizeExpander_expandUint8_Bilinear},
  };
  for (const Row &row : kRows)
    for (int algorithm : {0, 1, 2, -1}) {
      Expander ex(row.format, algorithm);
      EXPECT_EQ(ex.init, FEN_OK) << row.format;
      EXPECT_EQ(ex.e.p_func, algorithm == 1 ? row.bilinear : row.nearest) << row.format << " " << algorithm;
      EXPECT_EQ(ex.e.format, Fmt(row.format));
    }
  // RGB888 with a dither strength set picks the dithered kernels; the state
  // alone does not.
  fen_Uint32 state = 0;
  EXPECT_EQ(Expander("RGB888", 0, 0, &state).e.p_func, fen_ImageSizeExpander_expandUint888);
  EXPECT_EQ(Expander("RGB888", 0, 1, &state).e.p_func, fen_ImageSizeExpander_expandUint888WithDither);
  EXPECT_EQ(Expander("RGB888", 1, 255, &state).e.p_func, fen_ImageSizeExpander_expandUint888_BilinearWithDither);
  EXPECT_EQ(Expander("BGR888", 0, 255, &state).e.p_func, fen_ImageSizeExpander_expandUint888);
  for (const char *f : {"YUV444_PLANAR", "UINT16", "BAYER8_RGGB", "BAYER10_M8L2PACKED_GRBG", "FLOAT", "INT32", "NONE"}) {
    fen_ImageSizeExpander e;
    fen_construct_ImageSizeExpander(&e, nullptr);
    EXPECT_EQ(fen_ImageSizeExpander_init(&e, fen_Image_getImageFormat(f), 1, 3), FEN_ERROR_UNSUPPORTED) << f;
    EXPECT_EQ(e.p_func, nullptr);
    EXPECT_EQ(e.format, fen_Image_getImageFormat(f));  // stored all the same
    EXPECT_EQ(e.rect_mode, 3);
  }
}

TEST(ImageSizeExpander, ConstructionLeavesTheSourceExtentsAlone) {
  fen_ImageSizeExpander e;
  e.src_width = 77, e.src_height = 55, e.rotation = 3, e.clip_width = 9, e.p_func = fen_ImageSizeExpander_expandUint8;
  TestEnv env;
  ASSERT_EQ(fen_construct_ImageSizeExpander(&e, &env.env), FEN_OK);
  EXPECT_EQ(e.src_width, 77);
  EXPECT_EQ(e.src_height, 55);
  EXPECT_EQ(e.rotation, 0);
  EXPECT_EQ(e.clip_width, 0);
  EXPECT_EQ(e.p_func, nullptr);
  EXPECT_EQ(e.p_env, &env.env);
  EXPECT_EQ(fen_construct_ImageSizeExpander(nullptr, nullptr), FEN_ERROR_PARAM);
}

TEST(ImageSizeExpander, PositionHelpers) {
  struct Case {
    int64_t offset;
    fen_Int32 scale, want;
  };
  const Case kCases[] = {
      {3, 0x8000, 3},          {-5, 0x8000, 0},         {7, 0x10000, 3},
      {7, 0, 0},               {1, 3, 10922},           {int64_t{1} << 40, 1, 0},  // the quotient's low 32 bits
      {100, 0x4000, 200},
  };
  for (const Case &c : kCases) {
    fen_Int32 x = -1, y = -1;
    EXPECT_EQ(fen_ImageSizeExpander_calcSrcXBeg(&x, c.offset, c.scale), FEN_OK);
    EXPECT_EQ(fen_ImageSizeExpander_calcSrcYBeg(&y, c.offset, c.scale), FEN_OK);
    EXPECT_EQ(x, c.want) << c.offset;
    EXPECT_EQ(y, c.want);
  }
  // The minimum extents of the rect modes, exchanged for quarter turns.
  Image dst(6, 4, "UINT8");
  struct Grow {
    fen_Int32 rotation, mode;
    fen_RectInt32 in, want;
  };
  const Grow kGrow[] = {
      {0, 0, {2, 1, 2, 1}, {2, 1, 3, 2}}, {0, 1, {2, 1, 2, 1}, {2, 1, 4, 2}}, {0, 4, {2, 1, 2, 1}, {2, 1, 3, 3}},
      {1, 3, {2, 1, 2, 1}, {2, 1, 3, 3}}, {0, 1, {5, 3, 5, 3}, {5, 3, 6, 4}}, {2, 2, {1, 3, 1, 3}, {1, 3, 2, 4}},
      {0, 0, {7, 0, 2, 1}, {7, 0, 6, 1}},  // past the destination: stays empty
  };
  for (const Grow &g : kGrow) {
    fen_RectInt32 r = g.in;
    EXPECT_EQ(fen_ImageSizeExpander_adjustDrawRect(&r, &dst.img, g.rotation, g.mode), FEN_OK);
    EXPECT_EQ(std::vector<int>({r.left, r.top, r.right, r.bottom}),
              std::vector<int>({g.want.left, g.want.top, g.want.right, g.want.bottom}))
        << "rotation " << g.rotation << " mode " << g.mode;
  }
  fen_Int32 b = 9, g = 9, r = 9, a = 9;
  EXPECT_EQ(fen_ImageSizeExpander_getUint8888Index(&b, &g, &r, &a, Fmt("AGRB8888")), FEN_OK);
  EXPECT_EQ(std::vector<int>({b, g, r, a}), std::vector<int>({3, 1, 2, 0}));
  EXPECT_EQ(fen_ImageSizeExpander_getUint8888Index(&b, &g, &r, &a, Fmt("RGB888")), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(std::vector<int>({b, g, r, a}), std::vector<int>({3, 1, 2, 0}));
}

TEST(ImageSizeExpander, RefusalsWriteNothing) {
  std::mt19937 rng(5);
  Image src(4, 4, "RGBA8888"), dst(8, 8, "ARGB8888"), grey(8, 8, "UINT8"), rgb(8, 8, "RGB888");
  src.random(rng);
  const std::vector<fen_Uint8> before = dst.mem[0];
  const ExpandCall c;
  {
    Expander ex("ARGB8888");
    EXPECT_EQ(ex.draw(dst, src, c), FEN_ERROR_PARAM);  // four-byte orders must match
    for (int rotation : {4, -1, 1000}) {
      ExpandCall bad = c;
      bad.rotation = rotation;
      Image same(4, 4, "ARGB8888");
      EXPECT_EQ(ex.draw(dst, same, bad), FEN_ERROR_PARAM);
    }
    EXPECT_EQ(dst.mem[0], before);
  }
  {
    Expander ex("UINT8");
    EXPECT_EQ(ex.draw(grey, src, c), FEN_ERROR_PARAM);  // a source of another layout
    EXPECT_EQ(ex.draw(rgb, src, c), FEN_ERROR_PARAM);
    Image g4(4, 4, "UINT8");
    ExpandCall none = c;
    none.src_width = -3;
    EXPECT_EQ(ex.draw(grey, g4, none), FEN_ERROR_PARAM);
    ExpandCall negative = c;
    negative.scale_h = -0x8000;
    EXPECT_EQ(ex.draw(grey, g4, negative), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_ImageSizeExpander_expand2(&ex.e, nullptr, &g4.img, &c.rect, 0x8000, 0x8000, 0, 0, 0),
              FEN_ERROR_PARAM);
    // A kernel called with a rectangle outside the destination.
    const fen_RectInt32 outside{0, 0, 9, 8};
    const fen_ImageSizeExpander_Params p{0x8000, 0x8000, 4, 4, 4, 4};
    EXPECT_EQ(fen_ImageSizeExpander_expandUint8(&grey.img, &g4.img, &outside, &p, 0, 0, nullptr, 0, 0, 0),
              FEN_ERROR_PARAM);
  }
  {
    // No kernel: the draw is refused.
    fen_ImageSizeExpander e;
    fen_construct_ImageSizeExpander(&e, nullptr);
    fen_ImageSizeExpander_init(&e, Fmt("YUV444_PLANAR"), 0, 0);
    EXPECT_EQ(fen_ImageSizeExpander_expand2(&e, &grey.img, &grey.img, &c.rect, 0x8000, 0x8000, 0, 0, 0),
              FEN_ERROR_UNSUPPORTED);
    // The dithered kernels need a state word.
    e.dither = 5;
    fen_ImageSizeExpander_init(&e, Fmt("RGB888"), 0, 0);
    Image rgb565(8, 8, "RGB565"), rgb4(4, 4, "RGB888");
    e.src_width = e.src_height = 4;
    EXPECT_EQ(fen_ImageSizeExpander_expand2(&e, &rgb565.img, &rgb4.img, &c.rect, 0x8000, 0x8000, 0, 0, 0),
              FEN_ERROR_PARAM);
  }
}

// ---- Worked cases ------------------------------------------------------------

const char *const kAllFormats[] = {
    "UINT8",         "RGB565",        "RGB888",           "YUV444_UYV",        "RGBA8888",          "AGBR8888",
    "YUV420_PLANAR", "YUV422_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "YUV422_SEMIPLANAR", "YUV422_YUYV",
    "YUV422_YYUV",   "YUV422_VUYY",
};

// At 0x8000 with offsets 0 every kernel copies the source, bilinear too
// (source row y shows in destination row y), for even and odd sizes.
TEST(ImageSizeExpander, UnitScaleCopies) {
  for (const char *f : kAllFormats)
    for (int bilinear : {0, 1})
      for (auto [w, h] : {std::pair{8, 6}, std::pair{7, 5}}) {
        std::mt19937 rng(w * 7 + bilinear);
        Image src(w, h, f), dst(w, h, f);
        src.random(rng);
        dst.random(rng);
        Expander ex(f, bilinear);
        ExpandCall c;
        c.bilinear = bilinear;
        ASSERT_EQ(ex.draw(dst, src, c), FEN_OK) << f;
        // Every pixel byte of the image equals the source; padding is left alone.
        Canvas want(dst);
        for (int p = 0; p < src.num_planes; ++p) want.mem[p].assign(src.mem[p].begin(), src.mem[p].end());
        std::vector<fen_Uint8> before[3] = {dst.mem[0], dst.mem[1], dst.mem[2]};
        // Bytes beyond the pixels (row ends, padding) keep the destination's.
        const fen_ImageFormatLayout *l = fen_Image_getFormatLayout(dst.img.format);
        for (int p = 0; p < src.num_planes; ++p) {
          const int64_t groups = (w + l->plane[p].pixels - 1) / l->plane[p].pixels;
          const int64_t rows = (h + (1 << l->plane[p].row_shift) - 1) >> l->plane[p].row_shift;
          for (size_t i = 0; i < want.mem[p].size(); ++i) {
            const int64_t row = int64_t(i) / dst.pitch(p), byte = int64_t(i) % dst.pitch(p);
            if (row >= rows || byte >= groups * l->plane[p].bytes) want.mem[p][i] = dst.mem[p][i];
          }
        }
        expectDrawn(dst, want, before, std::string(f) + (bilinear ? " bilinear" : " nearest"));
      }
}

// At 0x10000 nearest draws every source pixel twice in both directions.
TEST(ImageSizeExpander, DoubleScaleReplicates) {
  for (const char *f : {"UINT8", "RGB565", "BGR888", "GRBA8888"}) {
    std::mt19937 rng(3);
    Image src(5, 3, f), dst(10, 6, f);
    src.random(rng);
    Expander ex(f);
    ExpandCall c;
    c.scale_h = c.scale_v = 0x10000;
    ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
    const int bpp = src.shape[0].bytes;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x)
        for (int b = 0; b < bpp; ++b)
          ASSERT_EQ(dst.row(0, y)[x * bpp + b], src.row(0, y / 2)[x / 2 * bpp + b]) << f << " " << x << "," << y;
  }
  // The luma of a planar YUV image likewise.
  std::mt19937 rng(4);
  Image src(4, 4, "YUV420_PLANAR"), dst(8, 8, "YUV420_PLANAR");
  src.random(rng);
  Expander ex("YUV420_PLANAR");
  ExpandCall c;
  c.scale_h = c.scale_v = 0x10000;
  ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) ASSERT_EQ(dst.row(0, y)[x], src.row(0, y / 2)[x / 2]);
  for (int p = 1; p < 3; ++p)
    for (int y = 0; y < 4; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(dst.row(p, y)[x], src.row(p, y / 2)[x / 2]);
}

// The quarter turns: rectangle point (0, 0) lands bottom-left for rotation
// 1 and top-right for rotation 3; whole turned copies equal OpenCV's.
TEST(ImageSizeExpander, QuarterTurns) {
  Image src(3, 2, "UINT8");
  for (int i = 0; i < 6; ++i) src.mem[0][size_t(i / 3 * src.pitch(0) + i % 3)] = fen_Uint8(10 + i);
  for (int rotation = 1; rotation <= 3; rotation += 2) {
    Image dst(2, 3, "UINT8");
    Expander ex("UINT8");
    ExpandCall c;
    c.rotation = rotation;
    c.rect = {0, 0, 1, 1};
    ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
    const int col = rotation == 1 ? 0 : 1, row = rotation == 1 ? 2 : 0;
    EXPECT_EQ(dst.row(0, row)[col], 10) << rotation;
  }
#ifdef FEN_TEST_WITH_OPENCV
  const struct {
    const char *format;
    int cv_type;
  } kTypes[] = {{"UINT8", CV_8UC1}, {"RGB565", CV_16UC1}, {"RGB888", CV_8UC3}, {"BGRA8888", CV_8UC4}};
  const int kCvTurn[4] = {-1, cv::ROTATE_90_COUNTERCLOCKWISE, cv::ROTATE_180, cv::ROTATE_90_CLOCKWISE};
  for (const auto &t : kTypes)
    for (int rotation = 0; rotation < 4; ++rotation)
      for (int bilinear : {0, 1}) {
        std::mt19937 rng(rotation);
        Image in(7, 4, t.format, false, 4);  // pitches of whole pixels
        in.random(rng);
        const bool turned = rotation & 1;
        Image out(turned ? 4 : 7, turned ? 7 : 4, t.format, false, 4);
        Expander ex(t.format, bilinear);
        ExpandCall c;
        c.rotation = rotation;
        ASSERT_EQ(ex.draw(out, in, c), FEN_OK);
        const cv::Mat a(4, 7, t.cv_type, in.mem[0].data(), size_t(in.pitch(0)));
        cv::Mat want = a.clone();
        if (rotation) cv::rotate(a, want, kCvTurn[rotation]);
        const cv::Mat got(out.img.height, out.img.width, t.cv_type, out.mem[0].data(), size_t(out.pitch(0)));
        EXPECT_EQ(cv::norm(got, want, cv::NORM_INF), 0) << t.format << " rotation " << rotation << " " << bilinear;
      }
#endif
}

// The dithered kernels draw noise (s >> 24) * dither * 512 per pixel in
// drawing order from the caller's word, which runs on s * 69069 + 1.
TEST(ImageSizeExpander, DitherFollowsTheGenerator) {
  Image src(4, 2, "RGB888"), dst(4, 2, "RGB565");
  for (auto &b : src.mem[0]) b = 0x80;  // 8-bit 128: just on a 5- and 6-bit step
  fen_Uint32 state = 0x12345678;
  Expander ex("RGB888", 0, 255, &state);
  ExpandCall c;
  ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
  fen_Uint32 s = 0x12345678;
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 4; ++x) {
      const fen_Uint32 n = (s >> 24) * 255 * 512;
      s = s * 69069u + 1;
      const fen_Uint32 r = 0x80 + (n >> 22), g = 0x80 + (n >> 23);
      const fen_Uint32 want = (r & 0xF8) << 8 | (g & 0xFC) << 3 | r >> 3;
      EXPECT_EQ(dst.row(0, y)[2 * x] | dst.row(0, y)[2 * x + 1] << 8, int(want)) << x << "," << y;
    }
  EXPECT_EQ(state, s);
  // Strength 0 after choosing the dithered kernel adds no noise but still
  // runs the generator once per pixel.
  ex.e.dither = 0;
  ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
  for (int i = 0; i < 8; ++i) s = s * 69069u + 1;
  EXPECT_EQ(state, s);
  EXPECT_EQ(dst.row(0, 1)[2] | dst.row(0, 1)[3] << 8, 0x8410);
}

// The UINT8 and YUV kernels give the lower-right tap the remainder of
// 0x400000 where the others truncate all four weights: on taps where the two
// differ, the draw follows the remainder.
TEST(ImageSizeExpander, LowerRightTapTakesTheRemainder) {
  // Destination pixel (1, 1) at this scale mixes source pixels (0..1, 0..1)
  // with phases whose weights lose bits when truncated.
  const fen_Int32 scale = 0x13579;
  const fen_Uint32 fx = fen_Uint32(0x8000 - (stepOf(scale) & 0x7FFF));
  const fen_Uint32 fy = fen_Uint32(startOf(true, 1, 0, scale) & 0x7FFF);
  fen_Uint32 taps[4] = {0, 0, 0, 0};
  bool found = false;
  // The two differ only in a window of a few hundred units of 2^22 around
  // a rounding boundary: search with a bright lower-right tap.
  const fen_Uint32 d = 250;
  for (fen_Uint32 a = 0; a < 256 && !found; ++a)
    for (fen_Uint32 b = 0; b < 256 && !found; ++b)
      for (fen_Uint32 c = 0; c < 256 && !found; ++c)
        if (mix(fx, fy, true, a, b, c, d) != mix(fx, fy, false, a, b, c, d)) {
          taps[0] = a, taps[1] = b, taps[2] = c, taps[3] = d;
          found = true;
        }
  ASSERT_TRUE(found);
  for (const char *f : {"UINT8", "YUV420_PLANAR", "YUV422_YVYU"}) {
    Image src(2, 2, f), dst(3, 3, f);
    int ypos[2] = {0, 1}, cpos[2];
    if (std::string(f) == "YUV422_YVYU") groupPositions(f, ypos, cpos);
    const int64_t step = std::string(f) == "YUV422_YVYU" ? 4 : 1;
    // Luma of source pixel (i % 2, i / 2): its own byte, or Y0 / Y1 of the group.
    for (int i = 0; i < 4; ++i) src.row(0, i / 2)[step == 4 ? ypos[i % 2] : i % 2] = fen_Uint8(taps[i]);
    Expander ex(f, 1);
    ExpandCall c;
    c.bilinear = true;
    c.scale_h = c.scale_v = scale;
    ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
    const fen_Uint8 got = dst.row(0, 1)[step == 4 ? ypos[1] : 1];
    EXPECT_EQ(got, mix(fx, fy, true, taps[0], taps[1], taps[2], taps[3])) << f;
  }
}

// ---- The model on noise ----------------------------------------------------------

struct Geometry {
  int sw, sh, dw, dh;
  fen_Int32 scale_h, scale_v;
  int64_t ox, oy;
  fen_RectInt32 rect;
  fen_Int32 src_width, src_height;
};

// Sizes, scales (below, at and above 1.0), offsets (negative, odd, past the
// destination), clip rectangles and valid-source extents.
const Geometry kGeometries[] = {
    {5, 4, 9, 7, 0xE000, 0xE000, 0, 0, {0, 0, 99, 99}, 0, 0},
    {6, 5, 13, 11, 0x11000, 0x14000, 0x18000, -0x9000, {0, 0, 99, 99}, 0, 0},
    {7, 6, 16, 14, 0x12345, 0x10000, -0x2F000, 0x8000, {1, 1, 99, 12}, 5, 4},
    {4, 4, 11, 9, 0x20000, 0x1C000, 0x14000, 0x4000, {3, 2, 10, 8}, 0, 0},
    {9, 7, 7, 5, 0x6000, 0x8000, 0, 0, {0, 0, 99, 99}, 8, 6},
    {5, 5, 8, 8, 0x8000, 0x8000, 0x60000, 0x70000, {0, 0, 99, 99}, 0, 0},  // clipped away: one pixel
    {6, 4, 12, 9, 0x10000, 0x10000, 0, 0, {2, 5, 7, 6}, 0, 0},
    {6, 5, 10, 8, 0x10000, 0xC000, 0, 0, {1, 0, 99, 7}, 0, 0},  // an odd bottom one short of an even extent
};

// Draws one geometry turned by `rotation` through the expander and the model.
void expectGeometry(const char *format, const Geometry &g, int rotation, bool bilinear, bool exact, fen_Int32 dither,
                    int seed) {
  ExpandCall c;
  c.rotation = rotation, c.bilinear = bilinear, c.scale_h = g.scale_h, c.scale_v = g.scale_v;
  c.ox = g.ox, c.oy = g.oy, c.rect = g.rect, c.src_width = g.src_width, c.src_height = g.src_height;
  c.dither = dither, c.state = fen_Uint32(seed) * 0x9E3779B9u;
  const bool turned = rotation & 1;
  expectModel(format, g.sw, g.sh, turned ? g.dh : g.dw, turned ? g.dw : g.dh, c, exact, seed,
              std::string(format) + " geometry " + std::to_string(&g - kGeometries) + " rotation " +
                  std::to_string(rotation) + (bilinear ? " bilinear" : " nearest") + " dither " +
                  std::to_string(dither));
}

TEST(ImageSizeExpander, PackedKernelsMatchTheModel) {
  int seed = 0;
  for (const char *f : {"UINT8", "RGB565", "RGB888", "YUV444_VYU", "ABRG8888"})
    for (const Geometry &g : kGeometries)
      for (int rotation = 0; rotation < 4; ++rotation)
        for (int bilinear : {0, 1}) expectGeometry(f, g, rotation, bilinear, false, 0, ++seed);
}

TEST(ImageSizeExpander, DitheredKernelsMatchTheModel) {
  int seed = 100;
  for (const Geometry &g : kGeometries)
    for (int rotation : {0, 3})
      for (int bilinear : {0, 1})
        for (fen_Int32 strength : {1, 77, 255}) expectGeometry("RGB565", g, rotation, bilinear, false, strength, ++seed);
}

// Every YUV kernel, every quarter turn, odd and even destinations (whose
// planes are exactly sized: no padding row), against the model.
TEST(ImageSizeExpander, YuvKernelsMatchTheModel) {
  int seed = 1000;
  for (const char *f : {"YUV420_PLANAR", "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR", "YUV422_PLANAR", "YUV422_SEMIPLANAR",
                        "YVU422_SEMIPLANAR", "YUV422_YUYV", "YUV422_UYVY", "YUV422_YYUV", "YUV422_VUYY"})
    for (const Geometry &g : kGeometries)
      for (int rotation = 0; rotation < 4; ++rotation)
        for (int bilinear : {0, 1}) expectGeometry(f, g, rotation, bilinear, true, 0, ++seed);
}

// The line rules on an odd 4:2:0 height: the last row's luma repeats into
// the next line (the padding row, left alone) and, turned by a half, the
// first row receives a copy of the second.
TEST(ImageSizeExpander, OddHeightLineCopies) {
  std::mt19937 rng(9);
  Image src(6, 5, "YUV420_PLANAR");
  src.random(rng);
  {
    Image dst(6, 5, "YUV420_PLANAR");
    Expander ex("YUV420_PLANAR");
    ExpandCall c;
    c.rotation = 2;
    ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
    for (int x = 0; x < 6; ++x) EXPECT_EQ(dst.row(0, 0)[x], dst.row(0, 1)[x]);
    // Rectangle row 4 lands on row 6 - 1 - 4, its column 0 on column 5.
    EXPECT_EQ(dst.row(0, 1)[5], src.row(0, 4)[0]);
  }
  {
    // Rows 2 to 4 of a taller image: row 5 repeats row 4.
    Image dst(6, 9, "YUV420_PLANAR");
    dst.random(rng);
    const std::vector<fen_Uint8> before = dst.mem[0];
    Expander ex("YUV420_PLANAR");
    ExpandCall c;
    c.rect = {0, 2, 6, 5};
    ASSERT_EQ(ex.draw(dst, src, c), FEN_OK);
    for (int x = 0; x < 6; ++x) {
      EXPECT_EQ(dst.row(0, 5)[x], dst.row(0, 4)[x]);
      EXPECT_EQ(dst.row(0, 6)[x], before[size_t(6 * dst.pitch(0) + x)]);
      EXPECT_EQ(dst.row(0, 1)[x], before[size_t(1 * dst.pitch(0) + x)]);
    }
  }
  // YVU and YUV semiplanar give the same bytes on the same input.
  Image a(7, 5, "YUV420_SEMIPLANAR"), b(7, 5, "YVU420_SEMIPLANAR"), da(9, 9, "YUV420_SEMIPLANAR"),
      db(9, 9, "YVU420_SEMIPLANAR");
  a.random(rng);
  b.mem[0] = a.mem[0], b.mem[1] = a.mem[1];
  Expander ea("YUV420_SEMIPLANAR", 1), eb("YVU420_SEMIPLANAR", 1);
  ExpandCall c;
  c.scale_h = c.scale_v = 0xA000;
  ASSERT_EQ(ea.draw(da, a, c), FEN_OK);
  ASSERT_EQ(eb.draw(db, b, c), FEN_OK);
  EXPECT_EQ(da.mem[0], db.mem[0]);
  EXPECT_EQ(da.mem[1], db.mem[1]);
}

}  // namespace
