// Format names and sizes of one library build (FEN_TEST_BUILD): which names
// the build knows, and the size of every one of them against the plane
// layouts, restated here from the format descriptions.
#include <gtest/gtest.h>

#include <stdint.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "image/fen_if.h"
#include "image/fen_image.h"

namespace {

struct PlaneRef {
  int bytes, pixels, row_shift;  // bytes 0: absent
};

struct FormatRef {
  const char *name;
  PlaneRef plane[3];
  int xstep, vshift;
};

constexpr PlaneRef X = {0, 1, 0};
constexpr PlaneRef B(int bytes, int pixels = 1, int row_shift = 0) { return {bytes, pixels, row_shift}; }

// Every primary name with its layout, as the format table describes it.
const std::vector<FormatRef> kFormats = [] {
  std::vector<FormatRef> v;
  auto one = [&](std::initializer_list<const char *> names, int bytes, int pixels = 1, int xstep = 1) {
    for (const char *n : names) v.push_back({n, {B(bytes, pixels), X, X}, xstep, 0});
  };
  v.push_back({"NONE", {X, X, X}, 0, 0});
  one({"UINT8", "BAYER8_RGGB", "BAYER8_GRBG", "BAYER8_GBRG", "BAYER8_BGGR"}, 1);
  one({"INT16", "UINT16", "UINT88", "RGB565", "BAYER10_UNPACKED_RGGB", "BAYER10_UNPACKED_GRBG",
       "BAYER10_UNPACKED_GBRG", "BAYER10_UNPACKED_BGGR", "BAYER12_UNPACKED_RGGB", "BAYER12_UNPACKED_GRBG",
       "BAYER12_UNPACKED_GBRG", "BAYER12_UNPACKED_BGGR", "BAYER16_RGGB", "BAYER16_GRBG", "BAYER16_GBRG",
       "BAYER16_BGGR"},
      2);
  one({"INT32", "FLOAT", "UINT1616", "RGBA8888", "RBGA8888", "GRBA8888", "GBRA8888", "BRGA8888", "BGRA8888",
       "ARGB8888", "ARBG8888", "AGRB8888", "AGBR8888", "ABRG8888", "ABGR8888", "RGB10B_PACKED_LE_XBGR"},
      4);
  one({"RGB888", "BGR888", "YUV444_YUV", "YUV444_YVU", "YUV444_UYV", "YUV444_VYU", "YUV444_UVY", "YUV444_VUY",
       "HSV"},
      3);
  one({"RGB161616"}, 6);
  one({"RGBA32F", "BGRA32F", "ARGB32F", "ABGR32F"}, 16);
  one({"LAB"}, 12);
  one({"YUV422_YUYV", "YUV422_YVYU", "YUV422_UYVY", "YUV422_VYUY", "YUV422_YYUV", "YUV422_YYVU", "YUV422_UVYY",
       "YUV422_VUYY"},
      4, 2, 2);
  one({"YUV10B_PACKED_LE_422_YUYV", "YUV10B_PACKED_LE_422_YVYU", "YUV10B_PACKED_LE_422_UYVY",
       "YUV10B_PACKED_LE_422_VYUY", "YUV10B_PACKED_LE_422_YYUV", "YUV10B_PACKED_LE_422_YYVU",
       "YUV10B_PACKED_LE_422_UVYY", "YUV10B_PACKED_LE_422_VUYY"},
      16, 6, 6);
  one({"BAYER10_M8L2PACKED_RGGB", "BAYER10_M8L2PACKED_GRBG", "BAYER10_M8L2PACKED_GBRG",
       "BAYER10_M8L2PACKED_BGGR"},
      5, 4, 4);
  v.push_back({"YUV444_PLANAR", {B(1), B(1), B(1)}, 1, 0});
  v.push_back({"YUV422_PLANAR", {B(1), B(1, 2), B(1, 2)}, 2, 0});
  v.push_back({"YUV422_SEMIPLANAR", {B(1), B(2, 2), X}, 2, 0});
  v.push_back({"YVU422_SEMIPLANAR", {B(1), B(2, 2), X}, 2, 0});
  v.push_back({"YUV420_PLANAR", {B(1), B(1, 2, 1), B(1, 2, 1)}, 2, 1});
  v.push_back({"YUV420_SEMIPLANAR", {B(1), B(2, 2, 1), X}, 2, 1});
  v.push_back({"YVU420_SEMIPLANAR", {B(1), B(2, 2, 1), X}, 2, 1});
  v.push_back({"YUV10B422_PLANAR", {B(2), B(2, 2), B(2, 2)}, 2, 0});
  v.push_back({"YUV16B422_PLANAR", {B(2), B(2, 2), B(2, 2)}, 2, 0});
  v.push_back({"YUV10B420_PLANAR", {B(2), B(2, 2, 1), B(2, 2, 1)}, 2, 1});
  for (const char *n : {"YUV10B420_SEMIPLANAR", "YVU10B420_SEMIPLANAR", "YUV16B420_SEMIPLANAR",
                        "YVU16B420_SEMIPLANAR"})
    v.push_back({n, {B(2), B(4, 2, 1), X}, 2, 1});
  v.push_back({"YUV10B_PACKED_LE_420S", {B(4, 3), B(8, 6, 1), X}, 6, 1});
  v.push_back({"YUV16B444_PLANAR", {B(2), B(2), B(2)}, 1, 0});
  v.push_back({"YUV32F422_PLANAR", {B(4), B(4, 2), B(4, 2)}, 2, 0});
  v.push_back({"YUV9_44_UV", {B(1), B(2, 4, 2), X}, 4, 2});
  v.push_back({"YUV9_44_VU", {B(1), B(2, 4, 2), X}, 4, 2});
  return v;
}();

const std::set<std::string> kOnlyZoom = {"YUV10B420_PLANAR", "YUV16B420_SEMIPLANAR", "YVU16B420_SEMIPLANAR"};
const std::set<std::string> kNotLens = {
    "UINT1616", "RGB10B_PACKED_LE_XBGR", "RGBA32F", "BGRA32F", "ARGB32F", "ABGR32F", "YUV10B422_PLANAR",
    "YUV10B420_PLANAR", "YUV10B420_SEMIPLANAR", "YVU10B420_SEMIPLANAR", "YUV10B_PACKED_LE_422_YUYV",
    "YUV10B_PACKED_LE_422_YVYU", "YUV10B_PACKED_LE_422_UYVY", "YUV10B_PACKED_LE_422_VYUY",
    "YUV10B_PACKED_LE_422_YYUV", "YUV10B_PACKED_LE_422_YYVU", "YUV10B_PACKED_LE_422_UVYY",
    "YUV10B_PACKED_LE_422_VUYY", "YUV10B_PACKED_LE_420S", "YUV16B444_PLANAR", "YUV16B422_PLANAR",
    "YUV16B420_SEMIPLANAR", "YVU16B420_SEMIPLANAR", "YUV32F422_PLANAR"};
const std::set<std::string> kLensOwn = {"YUV9_44_UV", "YUV9_44_VU"};

const std::string kBuild = FEN_TEST_BUILD;
const bool kLens = kBuild == "rectiline" || kBuild == "jio";
const bool kZoom = kBuild == "zoomlane";

bool buildKnows(const std::string &name) {
  if (kLens) return !kNotLens.count(name);
  if (kLensOwn.count(name)) return false;
  return kZoom || !kOnlyZoom.count(name);
}

// Brute force: grow the aligned width and height one step at a time.
struct RefSizes {
  int64_t row_bytes[3], rows[3], size[3], total;
};
RefSizes reference(const FormatRef &f, int64_t w, int64_t h) {
  RefSizes r{};
  if (f.xstep == 0) return r;
  int64_t W = 0, H = 0;
  while (W < w) W += f.xstep;
  while (H < h) H += int64_t{1} << f.vshift;
  for (int p = 0; p < 3; ++p) {
    if (f.plane[p].bytes == 0) continue;
    r.row_bytes[p] = W / f.plane[p].pixels * f.plane[p].bytes;
    r.rows[p] = H >> f.plane[p].row_shift;
    r.size[p] = r.row_bytes[p] * r.rows[p];
    r.total += r.size[p];
  }
  return r;
}

TEST(ImageFormats, NameSetOfThisBuild) {
  int known = 0;
  std::set<fen_Int32> ids;
  for (const FormatRef &f : kFormats) {
    const fen_Int32 id = fen_Image_getImageFormat(f.name);
    if (buildKnows(f.name)) {
      ++known;
      EXPECT_TRUE(std::string(f.name) == "NONE" || id != 0) << f.name;
      EXPECT_STREQ(fen_Image_getImageFormatStr(id), f.name);
      EXPECT_TRUE(ids.insert(id).second) << f.name << " shares an id";
    } else {
      EXPECT_EQ(id, 0) << f.name;
    }
  }
  EXPECT_EQ(known, kZoom ? 90 : kLens ? 68 : 87);
  // Aliases exist in the zoom build only; names compare byte for byte.
  struct Alias {
    const char *alias, *target;
  } aliases[] = {{"YUY2", "YUV422_YUYV"}, {"NV16", "YUV422_SEMIPLANAR"}, {"NV21", "YVU420_SEMIPLANAR"}};
  for (const Alias &a : aliases) {
    EXPECT_EQ(fen_Image_getImageFormat(a.alias), kZoom ? fen_Image_getImageFormat(a.target) : 0) << a.alias;
  }
  EXPECT_EQ(fen_Image_getImageFormat("yuy2"), 0);
  EXPECT_EQ(fen_Image_getImageFormat("UINT8 "), 0);
  EXPECT_EQ(fen_Image_getImageFormat(""), 0);
  EXPECT_EQ(fen_Image_getImageFormat(nullptr), 0);
  for (fen_Int32 id : {-1, 90, 92, 1000, INT32_MIN}) {
    if (ids.count(id)) continue;  // the lens build names 90 and 91
    EXPECT_STREQ(fen_Image_getImageFormatStr(id), "(unknown)") << id;
  }
  if (kZoom) {
    EXPECT_STREQ(fen_Image_getImageFormatStr(fen_Image_getImageFormat("NV21")), "YVU420_SEMIPLANAR");
  }
}

// Every selector of every format this build knows, at sizes that exercise
// each rounding, against the brute-force geometry.
TEST(ImageFormats, SizesFollowThePlaneLayouts) {
  const int sizes[][2] = {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {5, 7}, {7, 5}, {13, 17}, {100, 10}, {641, 481},
                          {1920, 1080}, {1921, 1081}, {6, 0}, {0, 6}};
  for (const FormatRef &f : kFormats) {
    if (!buildKnows(f.name)) continue;
    const fen_Int32 id = fen_Image_getImageFormat(f.name);
    for (const auto &s : sizes) {
      const RefSizes r = reference(f, s[0], s[1]);
      const int64_t want[14] = {r.total,        r.rows[0],      r.size[0],      r.rows[0],      r.row_bytes[0],
                                r.size[1],      r.rows[1],      r.row_bytes[1], r.size[2],      r.rows[2],
                                r.row_bytes[2], r.size[1],      r.rows[1],      r.row_bytes[1]};
      for (int sel = 0; sel < 14; ++sel)
        EXPECT_EQ(fen_Image_getSize(s[0], s[1], id, sel), want[sel])
            << f.name << " " << s[0] << "x" << s[1] << " selector " << sel;
      EXPECT_EQ(fen_Image_getSize(s[0], s[1], id, 14), 0);
      EXPECT_EQ(fen_Image_getSize(s[0], s[1], id, -1), 0);
      // The interface queries go through the name.
      EXPECT_EQ(fen_IF_getImageSize(s[0], s[1], f.name), r.total) << f.name;
      EXPECT_EQ(fen_IF_getImageSizeY(s[0], s[1], f.name), r.size[0]) << f.name;
      EXPECT_EQ(fen_IF_getImageSizeU(s[0], s[1], f.name), r.size[1]) << f.name;
      EXPECT_EQ(fen_IF_getImageSizeV(s[0], s[1], f.name), r.size[2]) << f.name;
      EXPECT_EQ(fen_IF_getImageSizeUV(s[0], s[1], f.name), r.size[1]) << f.name;
      EXPECT_EQ(fen_IF_getImageLines(s[1], f.name), r.rows[0]) << f.name;
      EXPECT_EQ(fen_IF_getImageLinesUV(s[1], f.name), r.rows[1]) << f.name;
      EXPECT_EQ(fen_IF_getImageLinesV(s[1], f.name), r.rows[2]) << f.name;
    }
    EXPECT_EQ(fen_Image_getSize(-1, 4, id, 0), 0);
    EXPECT_EQ(fen_Image_getSize(4, -1, id, 0), 0);
  }
  // Formats the build does not know are refused, whatever their layout.
  for (const FormatRef &f : kFormats) {
    if (!buildKnows(f.name)) {
      EXPECT_EQ(fen_IF_getImageSize(64, 64, f.name), 0) << f.name;
    }
  }
}

// The images of this build: every id it names initialises, every other id
// of the shared table is refused by init and answers 0 sizes.
TEST(ImageFormats, OnlyTheBuildsIdsMakeImages) {
  alignas(16) static fen_Uint8 heap[1 << 16];
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, heap, sizeof heap), FEN_OK);
  fen_Image img;
  fen_construct_Image(&img, &env);
  int refused = 0;
  for (fen_Int32 id = 0; id < FEN_IMAGE_FORMAT_NUM; ++id) {
    const bool named = std::string(fen_Image_getImageFormatStr(id)) != "(unknown)";
    EXPECT_EQ(fen_Image_init(&img, 12, 8, nullptr, id), named ? FEN_OK : FEN_ERROR_PARAM) << id;
    EXPECT_EQ(fen_Image_getSize(12, 8, id, 0) > 0, named && id != 0) << id;
    refused += named ? 0 : 1;
  }
  EXPECT_EQ(refused, FEN_IMAGE_FORMAT_NUM - (kZoom ? 90 : kLens ? 68 : 87));
  if (kLens) {
    // The lens build's own 4 x 4 chroma formats have sizes but no views.
    ASSERT_EQ(fen_Image_init(&img, 12, 8, nullptr, fen_Image_getImageFormat("YUV9_44_VU")), FEN_OK);
    EXPECT_EQ(img.pitch_u, 6);
    EXPECT_EQ(static_cast<fen_Uint8 *>(img.p_dat_u) - static_cast<fen_Uint8 *>(img.p_dat), 96);
    fen_Image view;
    fen_construct_Image(&view, nullptr);
    EXPECT_EQ(fen_Image_initSubImage(&view, &img, 0, 0, 4, 4), FEN_ERROR_UNSUPPORTED);
    EXPECT_EQ(fen_Image_initSubImage(&view, &img, 0, 0, 0, 4), FEN_OK);
  }
  EXPECT_EQ(fen_destruct_Image(&img), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

TEST(ImageFormats, WorkedExamples) {
  struct Example {
    fen_Int32 w, h;
    const char *format;
    fen_Int32 selector, want;
  } examples[] = {
      {641, 481, "YUV420_SEMIPLANAR", 0, 464166}, {641, 481, "YUV420_SEMIPLANAR", 13, 642},
      {641, 481, "YUV420_SEMIPLANAR", 12, 241},   {100, 10, "BAYER10_M8L2PACKED_RGGB", 4, 125},
      {1920, 1080, "YUV420_SEMIPLANAR", 0, 3110400}, {1921, 1081, "YVU420_SEMIPLANAR", 0, 3119406},
      {7, 5, "YUV420_PLANAR", 0, 72},
  };
  for (const Example &e : examples)
    EXPECT_EQ(fen_Image_getSize(e.w, e.h, fen_Image_getImageFormat(e.format), e.selector), e.want) << e.format;
  if (!kLens) {
    EXPECT_EQ(fen_Image_getSize(100, 10, fen_Image_getImageFormat("YUV10B_PACKED_LE_422_YUYV"), 4), 272);
  }
  EXPECT_EQ(fen_IF_getImageSize(1921, 1081, "NV21"), kZoom ? 3119406 : 0);
}

TEST(ImageFormats, SizesBeyondThirtyTwoBitsAreRefused) {
  const fen_Int32 uint8 = fen_Image_getImageFormat("UINT8");
  const fen_Int32 rgb888 = fen_Image_getImageFormat("RGB888");
  EXPECT_EQ(fen_Image_getSize(46340, 46340, uint8, 0), 46340 * 46340);
  EXPECT_EQ(fen_Image_getSize(46341, 46341, uint8, 0), 0);
  EXPECT_EQ(fen_Image_getSize(46341, 46341, uint8, 4), 0);  // the whole geometry is refused
  EXPECT_EQ(fen_Image_getSize(INT32_MAX, 1, rgb888, 0), 0);
  EXPECT_EQ(fen_Image_getSize(INT32_MAX, 0, rgb888, 1), 0);
  EXPECT_EQ(fen_Image_getSize(INT32_MAX, INT32_MAX, uint8, 0), 0);
  EXPECT_EQ(fen_Image_getSize(715827882, 1, rgb888, 0), 2147483646);
  // Planes near 2^62 bytes each: their sum must not wrap into a size that fits.
  for (fen_Int32 f = 0; f < FEN_IMAGE_FORMAT_NUM; f++) {
    if (!fen_Image_isKnownFormat(f)) continue;
    for (auto [w, h] : {std::pair{INT32_MAX, INT32_MAX}, {INT32_MAX / 2, INT32_MAX}, {INT32_MAX, INT32_MAX / 2}})
      for (fen_Int32 selector : {0, 2, 5})
        EXPECT_EQ(fen_Image_getSize(w, h, f, selector), 0) << fen_Image_getImageFormatStr(f) << " " << w << "x" << h;
  }
}

}  // namespace
