// Image-interface helpers: descriptors, resolution classes and the size
// queries by name.
#include <gtest/gtest.h>

#include <stdint.h>

#include "image/fen_if.h"

namespace {

fen_Int32 F(const char *name) { return fen_Image_getImageFormat(name); }

TEST(ImageInterface, DescriptorsBecomeBorrowedImages) {
  static fen_Uint8 y[4096], u[2048], v[2048];
  fen_Image img;
  fen_construct_Image(&img, nullptr);
  struct Case {
    const char *format;
    int w, h;
    bool has_u, has_v;
    fen_Int32 pitch, pitch_u, pitch_v;
  } cases[] = {
      {"YUV422_YUYV", 5, 3, false, false, 12, 0, 0},
      {"RGBA8888", 5, 3, false, false, 20, 0, 0},
      {"NV21", 5, 3, true, false, 6, 6, 0},
      {"YUV422_SEMIPLANAR", 5, 3, true, false, 6, 6, 0},
      {"YUV420_PLANAR", 5, 3, true, true, 6, 3, 3},
      {"YUV32F422_PLANAR", 5, 3, true, true, 24, 12, 12},
  };
  for (const Case &c : cases) {
    const fennic_ImageBuffer buf = {c.w, c.h, {y, u, v}};
    ASSERT_EQ(fen_IF_initImage(&img, &buf, F(c.format)), FEN_OK) << c.format;
    EXPECT_EQ(img.p_dat, y);
    EXPECT_EQ(img.p_dat_u, c.has_u ? u : nullptr) << c.format;
    EXPECT_EQ(img.p_dat_v, c.has_v ? v : nullptr) << c.format;
    EXPECT_EQ(img.pitch, c.pitch) << c.format;
    EXPECT_EQ(img.pitch_u, c.pitch_u) << c.format;
    EXPECT_EQ(img.pitch_v, c.pitch_v) << c.format;
    EXPECT_EQ(img.borrowed, 1);

    // The pitched form keeps the descriptor's pitches.
    const fennic_ImageBufferEx ex = {c.w, c.h, {y, u, v}, {c.pitch + 4, c.pitch_u + 4, c.pitch_v + 4}};
    ASSERT_EQ(fen_IF_initImageEx(&img, &ex, F(c.format)), FEN_OK) << c.format;
    EXPECT_EQ(img.pitch, c.pitch + 4);
    EXPECT_EQ(img.pitch_u, c.has_u ? c.pitch_u + 4 : 0);
    EXPECT_EQ(img.pitch_v, c.has_v ? c.pitch_v + 4 : 0);

    // And back: only the planes the format uses are written.
    fennic_ImageBuffer out = {0, 0, {nullptr, &out, &out}};
    ASSERT_EQ(fen_IF_initImageData(&out, &img), FEN_OK);
    EXPECT_EQ(out.width, c.w);
    EXPECT_EQ(out.height, c.h);
    EXPECT_EQ(out.planes[0], y);
    EXPECT_EQ(out.planes[1], c.has_u ? static_cast<void *>(u) : &out) << c.format;
    EXPECT_EQ(out.planes[2], c.has_v ? static_cast<void *>(v) : &out) << c.format;
  }

  // Formats a descriptor cannot describe, and no format at all.
  const fennic_ImageBuffer buf = {8, 4, {y, u, v}};
  const fennic_ImageBufferEx ex = {8, 4, {y, u, v}, {16, 16, 16}};
  for (const char *name : {"YUV10B420_PLANAR", "YUV10B420_SEMIPLANAR", "YVU10B420_SEMIPLANAR",
                           "YUV10B_PACKED_LE_420S", "YUV16B420_SEMIPLANAR", "YVU16B420_SEMIPLANAR"}) {
    EXPECT_EQ(fen_IF_initImage(&img, &buf, F(name)), FEN_ERROR_UNSUPPORTED) << name;
    EXPECT_EQ(fen_IF_initImageEx(&img, &ex, F(name)), FEN_ERROR_UNSUPPORTED) << name;
  }
  fen_Image ten = {8, 4, F("YUV10B420_SEMIPLANAR"), 1, y, u, nullptr, 16, 16, 0, nullptr};
  fennic_ImageBuffer untouched = {0, 0, {nullptr, nullptr, nullptr}};
  EXPECT_EQ(fen_IF_initImageData(&untouched, &ten), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(untouched.width, 0);
  EXPECT_EQ(fen_IF_initImage(&img, &buf, F("no such format")), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IF_initImageEx(&img, &ex, F("no such format")), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IF_initImage(&img, nullptr, F("UINT8")), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IF_initImage(nullptr, &buf, F("UINT8")), FEN_ERROR_PARAM);
  const fennic_ImageBuffer negative = {-1, 4, {y, u, v}};
  EXPECT_EQ(fen_IF_initImage(&img, &negative, F("UINT8")), FEN_ERROR_PARAM);
  // A host pitch below the row (odd width, row rounded up to even) is refused.
  const fennic_ImageBufferEx odd = {641, 2, {y, u, v}, {641, 642, 0}};
  EXPECT_EQ(fen_IF_initImageEx(&img, &odd, F("YUV420_SEMIPLANAR")), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IF_initImageData(nullptr, &img), FEN_ERROR_PARAM);

  // A missing plane of a one-plane format is refused like one of the
  // multi-plane sets, never answered with planes from the image's arena.
  static fen_Uint8 arena[1 << 16];
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, arena, sizeof arena), FEN_OK);
  fen_Image own;
  fen_construct_Image(&own, &env);
  const fennic_ImageBuffer none = {8, 4, {nullptr, u, v}}, empty = {0, 0, {nullptr, nullptr, nullptr}};
  for (const char *name : {"UINT8", "RGB888", "YUV420_SEMIPLANAR"}) {
    EXPECT_EQ(fen_IF_initImage(&own, &none, F(name)), FEN_ERROR_PARAM) << name;
    EXPECT_EQ(own.p_dat, nullptr) << name;
  }
  EXPECT_EQ(fen_IF_initImage(&own, &empty, F("UINT8")), FEN_OK);
  EXPECT_EQ(fen_destruct_Image(&own), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

TEST(ImageInterface, AvailabilityOfOddWidthPitches) {
  EXPECT_EQ(fen_IF_isAvailableImage(), FEN_TRUE);
  struct Case {
    const char *format;
    int width;
    fen_Int32 pitches[3];
    fen_Int32 want;
  } cases[] = {
      {"YUV420_SEMIPLANAR", 641, {641, 642, 0}, FEN_FALSE},
      {"YUV420_SEMIPLANAR", 641, {642, 641, 0}, FEN_FALSE},
      {"YUV420_SEMIPLANAR", 641, {642, 642, 0}, FEN_TRUE},
      {"YUV420_SEMIPLANAR", 640, {1, 1, 1}, FEN_TRUE},
      {"YVU422_SEMIPLANAR", 7, {8, 7, 0}, FEN_FALSE},
      {"NV21", 7, {8, 8, 0}, FEN_TRUE},
      {"YUV420_PLANAR", 7, {8, 4, 3}, FEN_FALSE},
      {"YUV422_PLANAR", 7, {8, 3, 4}, FEN_FALSE},
      {"YUV422_PLANAR", 7, {8, 4, 4}, FEN_TRUE},
      {"YUV444_PLANAR", 7, {1, 1, 1}, FEN_TRUE},  // not a 4:2:2 or 4:2:0 layout
      {"YUV422_YUYV", 7, {1, 1, 1}, FEN_TRUE},
      {"YUV10B422_PLANAR", 7, {1, 1, 1}, FEN_TRUE},
      {"no such format", 8, {1, 1, 1}, FEN_FALSE},
  };
  for (const Case &c : cases) {
    const fennic_ImageBufferEx ex = {c.width, 2, {nullptr, nullptr, nullptr}, {c.pitches[0], c.pitches[1], c.pitches[2]}};
    EXPECT_EQ(fen_IF_isAvailableImageEx(&ex, F(c.format)), c.want) << c.format << " " << c.width;
  }
  EXPECT_EQ(fen_IF_isAvailableImageEx(nullptr, F("UINT8")), FEN_FALSE);
}

TEST(ImageInterface, ResolutionClasses) {
  const fen_Int32 pixels[23] = {33177600, 12000000, 10077696, 7990272, 7680000, 5038848, 3981312, 3145728,
                                2073600,  1920000,  1470000,  1310720, 1228800, 1049088, 995328,  921600,
                                786432,   480000,   307200,   76800,   57600,   25344,   12288};
  for (int k = 0; k < 23; ++k) EXPECT_EQ(fen_IF_getPixelSize(k), pixels[k]);
  EXPECT_EQ(fen_IF_getPixelSize(23), 0);
  EXPECT_EQ(fen_IF_getPixelSize(-1), 0);
  // Each class begins at its pixel count; one pixel less falls to the next.
  for (int k = 1; k < 23; ++k) {
    EXPECT_EQ(fen_IF_getDisplayMode(pixels[k], 1), k);
    EXPECT_EQ(fen_IF_getDisplayMode(1, pixels[k] - 1), k + 1 == 23 ? 23 : k + 1);
  }
  struct Case {
    fen_Int32 w, h, mode;
  } cases[] = {{1920, 1080, 8}, {1919, 1080, 9},  {7680, 4320, 0},  {7680, 4321, 24}, {100, 100, 23},
               {4000, 3000, 1}, {0, 0, 23},       {-4, 4, 23},      {8000, 4200, 24},
               {65536, 32768, 23},  // 2^31 wraps to the most negative product
               {65536, 65536, 23}};
  for (const Case &c : cases) EXPECT_EQ(fen_IF_getDisplayMode(c.w, c.h), c.mode) << c.w << "x" << c.h;
}

TEST(ImageInterface, SizesByName) {
  struct Case {
    fen_Int32 (*fn)(fen_Int32, fen_Int32, const char *);
    fen_Int32 w, h;
    const char *name;
    fen_Int32 want;
  } cases[] = {
      {fen_IF_getImageSize, 1920, 1080, "YUV420_SEMIPLANAR", 3110400},
      {fen_IF_getImageSizeUV, 1920, 1080, "YUV420_SEMIPLANAR", 1036800},
      {fen_IF_getImageSizeY, 1920, 1080, "YUV420_SEMIPLANAR", 2073600},
      {fen_IF_getImageSizeV, 1920, 1080, "YUV420_SEMIPLANAR", 0},
      {fen_IF_getImageSize, 1921, 1081, "NV21", 3119406},
      {fen_IF_getImageSizeU, 7, 5, "YUV420_PLANAR", 12},
      {fen_IF_getImageSize, 7, 5, "YUV420_PLANAR", 72},
      {fen_IF_getImageSize, 64, 64, "nv21", 0},
      {fen_IF_getImageSize, 64, 64, nullptr, 0},
      {fen_IF_getImageSizeY, -2, 64, "UINT8", 0},
  };
  for (const Case &c : cases) EXPECT_EQ(c.fn(c.w, c.h, c.name), c.want) << (c.name ? c.name : "NULL");
  EXPECT_EQ(fen_IF_getImageLinesU(481, "YUV420_PLANAR"), 241);
  EXPECT_EQ(fen_IF_getImageLinesY(481, "YUV420_PLANAR"), 482);
  EXPECT_EQ(fen_IF_getImageLines(481, "YUV420_PLANAR"), 482);
  EXPECT_EQ(fen_IF_getImageLinesV(481, "YUV420_SEMIPLANAR"), 0);
  EXPECT_EQ(fen_IF_getImageLines(10, "no such format"), 0);
}

}  // namespace
