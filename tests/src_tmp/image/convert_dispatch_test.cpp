// The conversion dispatcher: every destination x source pair of
// fen_Image_convert and of each fen_Image_conv_to<Target> entry against the
// routing table written out below, on odd-sized guarded images, so that
// every routed kernel is also checked for writes outside its image.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "convert_fixtures.h"

namespace {

using Entry = fen_Result (*)(fen_Image *, const fen_Image *);

std::vector<std::string> family(const std::string &token) {
  static const std::map<std::string, std::vector<std::string>> kFamilies = {
      {"U8888", {"RGBA8888", "RBGA8888", "GRBA8888", "GBRA8888", "BRGA8888", "BGRA8888", "ARGB8888", "ARBG8888",
                 "AGRB8888", "AGBR8888", "ABRG8888", "ABGR8888"}},
      {"YUV422I", {"YUV422_YUYV", "YUV422_YVYU", "YUV422_UYVY", "YUV422_VYUY", "YUV422_YYUV", "YUV422_YYVU",
                   "YUV422_UVYY", "YUV422_VUYY"}},
      {"P422", {"YUV10B_PACKED_LE_422_YUYV", "YUV10B_PACKED_LE_422_YVYU", "YUV10B_PACKED_LE_422_UYVY",
                "YUV10B_PACKED_LE_422_VYUY", "YUV10B_PACKED_LE_422_YYUV", "YUV10B_PACKED_LE_422_YYVU",
                "YUV10B_PACKED_LE_422_UVYY", "YUV10B_PACKED_LE_422_VUYY"}},
      {"RGBA32F", {"RGBA32F", "BGRA32F", "ARGB32F", "ABGR32F"}},
      {"BAYER8", {"BAYER8_RGGB", "BAYER8_GRBG", "BAYER8_GBRG", "BAYER8_BGGR"}},
      {"BAYER16", {"BAYER16_RGGB", "BAYER16_GRBG", "BAYER16_GBRG", "BAYER16_BGGR"}},
      {"BAYERU", {"BAYER10_UNPACKED_RGGB", "BAYER10_UNPACKED_GRBG", "BAYER10_UNPACKED_GBRG", "BAYER10_UNPACKED_BGGR",
                  "BAYER12_UNPACKED_RGGB", "BAYER12_UNPACKED_GRBG", "BAYER12_UNPACKED_GBRG", "BAYER12_UNPACKED_BGGR",
                  "BAYER16_RGGB", "BAYER16_GRBG", "BAYER16_GBRG", "BAYER16_BGGR"}},
  };
  auto it = kFamilies.find(token);
  return it != kFamilies.end() ? it->second : std::vector<std::string>{token};
}

std::set<fen_Int32> ids(const std::string &tokens) {
  std::set<fen_Int32> s;
  std::istringstream in(tokens);
  for (std::string t; in >> t;)
    for (const std::string &name : family(t)) s.insert(t == "SAME" ? -1 : Fmt(name.c_str()));
  return s;
}

// The routing table: entry, whether fen_Image_convert routes its family,
// the destination family and the sources with a kernel (SAME: a copy).
struct Row {
  const char *entry_name;
  Entry entry;
  bool in_convert;
  const char *destinations;
  const char *sources;
  const char *refused = "";  // routed to a kernel that refuses this destination
};

const Row kRows[] = {
    {"Rgb565", fen_Image_conv_toRgb565, true, "RGB565", "RGB888 SAME U8888"},
    {"Rgb888", fen_Image_conv_toRgb888, true, "RGB888",
     "SAME U8888 RGB565 YUV422I RGB10B_PACKED_LE_XBGR RGBA32F YUV444_YUV YUV444_PLANAR YUV422_PLANAR "
     "YUV422_SEMIPLANAR YVU422_SEMIPLANAR YUV420_PLANAR YUV420_SEMIPLANAR YVU420_SEMIPLANAR BAYER8 BAYER16 RGB161616"},
    {"Rgb10bPackedXbgr", fen_Image_conv_toRgb10bPackedXbgr, true, "RGB10B_PACKED_LE_XBGR",
     "RGB888 SAME YUV16B444_PLANAR YUV16B422_PLANAR"},
    {"Rgb161616", fen_Image_conv_toRgb161616, true, "RGB161616", "RGB888 SAME"},
    {"Rgba32f", fen_Image_conv_toRgba32f, true, "RGBA32F", "SAME YUV32F422_PLANAR"},
    {"Uint8", fen_Image_conv_toUint8, true, "UINT8", "SAME UINT16 INT32 FLOAT"},
    {"Uint16", fen_Image_conv_toUint16, true, "UINT16", "UINT8 SAME"},
    {"Int32", fen_Image_conv_toInt32, true, "INT32", "UINT8 SAME"},
    {"Yuv444Planar", fen_Image_conv_toYuv444Planar, true, "YUV444_PLANAR", "RGB888 SAME YUV16B444_PLANAR"},
    {"Yuv422Interleaved", fen_Image_conv_toYuv422Interleaved, true, "YUV422I",
     "SAME RGB565 RGB888 U8888 YUV420_SEMIPLANAR"},
    {"Yuv422Planar", fen_Image_conv_toYuv422Planar, true, "YUV422_PLANAR",
     "RGB888 SAME U8888 YUV420_SEMIPLANAR YUV16B422_PLANAR YUV32F422_PLANAR"},
    {"Yuv422Semiplanar", fen_Image_conv_toYuv422Semiplanar, true, "YUV422_SEMIPLANAR", "RGB888 SAME U8888"},
    {"Yvu422Semiplanar", fen_Image_conv_toYvu422Semiplanar, true, "YVU422_SEMIPLANAR", "RGB888 SAME U8888"},
    {"Yuv420Planar", fen_Image_conv_toYuv420Planar, true, "YUV420_PLANAR",
     "RGB888 SAME U8888 YVU420_SEMIPLANAR YUV420_SEMIPLANAR"},
    {"Yuv420Semiplanar", fen_Image_conv_toYuv420Semiplanar, true, "YUV420_SEMIPLANAR",
     "RGB888 SAME U8888 YUV422_PLANAR YUV422_YUYV YUV10B420_SEMIPLANAR YUV10B_PACKED_LE_420S YUV420_PLANAR"},
    {"Yvu420Semiplanar", fen_Image_conv_toYvu420Semiplanar, true, "YVU420_SEMIPLANAR",
     "RGB888 SAME U8888 YVU10B420_SEMIPLANAR YUV420_PLANAR"},
    {"Yuv10b422Planar", fen_Image_conv_toYuv10b422Planar, true, "YUV10B422_PLANAR",
     "SAME YUV10B_PACKED_LE_422_UYVY YUV16B422_PLANAR"},
    {"Yuv10b420Semiplanar", fen_Image_conv_toYuv10b420Semiplanar, true, "YUV10B420_SEMIPLANAR",
     "YUV420_SEMIPLANAR SAME YUV10B_PACKED_LE_420S"},
    {"Yvu10b420Semiplanar", fen_Image_conv_toYvu10b420Semiplanar, true, "YVU10B420_SEMIPLANAR",
     "YVU420_SEMIPLANAR SAME"},
    // Only the UYVY order has packing kernels; the others copy themselves.
    {"Yuv10bPacked422Interleaved", fen_Image_conv_toYuv10bPacked422Interleaved, true, "P422", "SAME"},
    {"Yuv10bPacked422Interleaved", fen_Image_conv_toYuv10bPacked422Interleaved, true, "YUV10B_PACKED_LE_422_UYVY",
     "SAME YUV16B422_PLANAR YUV10B422_PLANAR"},
    {"Yuv10bPacked420Semiplanar", fen_Image_conv_toYuv10bPacked420Semiplanar, true, "YUV10B_PACKED_LE_420S",
     "YUV420_SEMIPLANAR YUV10B420_SEMIPLANAR SAME"},
    {"Yuv16b444Planar", fen_Image_conv_toYuv16b444Planar, true, "YUV16B444_PLANAR",
     "RGB10B_PACKED_LE_XBGR YUV444_PLANAR SAME"},
    {"Yuv16b422Planar", fen_Image_conv_toYuv16b422Planar, true, "YUV16B422_PLANAR",
     "RGB10B_PACKED_LE_XBGR YUV422_PLANAR YUV10B422_PLANAR SAME YUV10B_PACKED_LE_422_UYVY"},
    {"Yuv32f422Planar", fen_Image_conv_toYuv32f422Planar, true, "YUV32F422_PLANAR", "RGBA32F YUV422_PLANAR SAME"},
    {"Uint8888", fen_Image_conv_toUint8888, false, "U8888",
     "SAME RGB565 RGB888 YUV422I YUV422_PLANAR YUV422_SEMIPLANAR YVU422_SEMIPLANAR YUV420_PLANAR YUV420_SEMIPLANAR "
     "YVU420_SEMIPLANAR"},
    {"Bayer8", fen_Image_conv_toBayer8, false, "BAYER8", "SAME RGB888"},
    // The 16-bit mosaicing kernel writes the BAYER16 orders only.
    {"Bayer16", fen_Image_conv_toBayer16, false, "BAYER16", "SAME RGB888"},
    {"Bayer16", fen_Image_conv_toBayer16, false, "BAYERU", "SAME", "RGB888"},
};

// The expected result of converting src into dst through fen_Image_convert
// (entry NULL) or through one entry: a pair of the table converts, another
// source is unsupported, and a destination outside the entry's family is a
// parameter error (unsupported for fen_Image_convert).
fen_Result expected(const char *entry_name, fen_Int32 dst, fen_Int32 src) {
  bool in_family = false;
  for (const Row &row : kRows) {
    if (entry_name != nullptr ? std::string(row.entry_name) != entry_name : !row.in_convert) continue;
    if (ids(row.destinations).count(dst) == 0) continue;
    in_family = true;
    const std::set<fen_Int32> srcs = ids(row.sources);
    if (srcs.count(src) != 0 || (src == dst && srcs.count(-1) != 0)) return FEN_OK;
    if (ids(row.refused).count(src) != 0) return FEN_ERROR_PARAM;
  }
  return in_family || entry_name == nullptr ? FEN_ERROR_UNSUPPORTED : FEN_ERROR_PARAM;
}

struct Sized {
  int w, h;
};
#if defined(__aarch64__)
constexpr Sized kSizes[] = {{7, 5}};
#else
constexpr Sized kSizes[] = {{7, 5}, {19, 3}};
#endif

void runPair(fen_Env *env, std::mt19937 &rng, const char *entry_name, Entry entry, fen_Int32 dst_id,
             fen_Int32 src_id, const Sized &size) {
  const char *dst_name = fen_Image_getImageFormatStr(dst_id);
  const char *src_name = fen_Image_getImageFormatStr(src_id);
  ConvImage dst(size.w, size.h, dst_name, env);
  ConvImage src(size.w, size.h, src_name, env);
  src.randomise(rng);
  const std::vector<fen_Uint8> src_before = src.mem;
  const fen_Result got = entry != nullptr ? entry(&dst.img, &src.img) : fen_Image_convert(&dst.img, &src.img);
  EXPECT_EQ(got, expected(entry_name, dst_id, src_id))
      << (entry_name ? entry_name : "convert") << ": " << src_name << " -> " << dst_name;
  EXPECT_TRUE(dst.guardsIntact()) << src_name << " -> " << dst_name << " " << size.w << "x" << size.h;
  EXPECT_EQ(src.mem, src_before) << "source changed: " << src_name << " -> " << dst_name;
  if (dst.img.borrowed == 0) fen_Image_recycle(&dst.img);
}

TEST(ConvertDispatch, EveryPairOfConvert) {
  TestEnv env;
  std::mt19937 rng(7);
  for (const Sized &size : kSizes)
    for (fen_Int32 d = 1; d < FEN_IMAGE_FORMAT_NUM; ++d)
      for (fen_Int32 s = 1; s < FEN_IMAGE_FORMAT_NUM; ++s)
        if (fen_Image_isKnownFormat(d) && fen_Image_isKnownFormat(s)) runPair(&env.env, rng, nullptr, nullptr, d, s, size);
}

TEST(ConvertDispatch, EveryEntryFromEverySource) {
  TestEnv env;
  std::mt19937 rng(8);
  for (const Row &row : kRows) {
    // One destination of the row's family, every source; one destination of
    // no family at all.
    for (fen_Int32 d : {*ids(row.destinations).begin(), *ids(row.destinations).rbegin(), Fmt("UINT88")})
      for (fen_Int32 s = 1; s < FEN_IMAGE_FORMAT_NUM; ++s)
        if (fen_Image_isKnownFormat(s)) runPair(&env.env, rng, row.entry_name, row.entry, d, s, kSizes[0]);
  }
}

// The cases the routing calls out by name.
TEST(ConvertDispatch, NamedCases) {
  TestEnv env;
  struct Case {
    Entry entry;
    const char *dst, *src;
    fen_Result want;
  };
  const Case kCases[] = {
      {nullptr, "RGB888", "YUV444_YVU", FEN_ERROR_UNSUPPORTED},
      {nullptr, "YUV420_SEMIPLANAR", "YUV422_UYVY", FEN_ERROR_UNSUPPORTED},
      {nullptr, "ARGB8888", "RGB888", FEN_ERROR_UNSUPPORTED},
      {fen_Image_conv_toUint8888, "ARGB8888", "RGB888", FEN_OK},
      {fen_Image_conv_toUint8, "UINT16", "UINT8", FEN_ERROR_PARAM},
      {fen_Image_conv_toYuv422Interleaved, "YUV422_UYVY", "YUV422_YUYV", FEN_ERROR_UNSUPPORTED},
      {fen_Image_conv_toBayer8, "UINT8", "BAYER8_RGGB", FEN_ERROR_PARAM},
      {nullptr, "YUV420_SEMIPLANAR", "YVU10B420_SEMIPLANAR", FEN_ERROR_UNSUPPORTED},
      {nullptr, "YVU420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", FEN_ERROR_UNSUPPORTED},
  };
  for (const Case &c : kCases) {
    ConvImage dst(6, 4, c.dst, &env.env), src(6, 4, c.src, &env.env);
    EXPECT_EQ(c.entry ? c.entry(&dst.img, &src.img) : fen_Image_convert(&dst.img, &src.img), c.want)
        << c.src << " -> " << c.dst;
  }
  // A copy through the dispatcher gives the same bytes.
  std::mt19937 rng(3);
  ConvImage a(7, 3, "YUV422_YUYV", &env.env), b(7, 3, "YUV422_YUYV", &env.env);
  a.randomise(rng);
  ASSERT_EQ(fen_Image_convert(&b.img, &a.img), FEN_OK);
  for (int y = 0; y < 3; ++y) EXPECT_EQ(memcmp(a.row(0, y), b.row(0, y), 16), 0);
  EXPECT_EQ(fen_Image_convert(nullptr, &a.img), FEN_ERROR_PARAM);
  // Views without columns have no planes: layout conversions copy nothing.
  for (const char *from : {"YUV420_PLANAR", "YVU420_SEMIPLANAR", "YUV422_PLANAR", "YUV444_PLANAR", "YUV422_YUYV"}) {
    ConvImage dp(1, 1, "YUV420_SEMIPLANAR", &env.env), sp(1, 1, from, &env.env);
    fen_Image dv, sv;
    fen_construct_Image(&dv, &env.env);
    fen_construct_Image(&sv, &env.env);
    ASSERT_EQ(fen_Image_initSubImage(&dv, &dp.img, 0, 0, 0, 1), FEN_OK);
    ASSERT_EQ(fen_Image_initSubImage(&sv, &sp.img, 0, 0, 0, 1), FEN_OK);
    const fen_Result got = fen_Image_conv_toYuv420Semiplanar(&dv, &sv);
    EXPECT_TRUE(got == FEN_OK || got == FEN_ERROR_UNSUPPORTED) << from;
    fen_destruct_Image(&sv);
    fen_destruct_Image(&dv);
  }
}

}  // namespace
