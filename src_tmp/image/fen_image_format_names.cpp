// The format names this library build knows (FEN_BUILD_IMAGE_FORMAT_SET of
// its configuration): compiled once per build. An id without a name here is
// not a format of this build.
#include <string.h>

#include <array>

#include "fen_build_config.h"
#include "fen_libc.h"
#include "image/fen_image.h"

namespace {

#define FEN_IMAGE_FORMAT_NAME_(name) #name,
constexpr const char *kPrimaryNames[FEN_IMAGE_FORMAT_NUM] = {FEN_IMAGE_FORMAT_LIST(FEN_IMAGE_FORMAT_NAME_)};
#undef FEN_IMAGE_FORMAT_NAME_

constexpr unsigned kAllSets =
    FEN_IMAGE_FORMAT_SET_ZOOMLANE | FEN_IMAGE_FORMAT_SET_STABILIZER | FEN_IMAGE_FORMAT_SET_LENS;

// The sets that know an id (every primary name is in the zoom set).
constexpr unsigned setsOf(int id) {
  switch (id) {
    case FEN_IMAGE_FORMAT_YUV10B420_PLANAR:
    case FEN_IMAGE_FORMAT_YUV16B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU16B420_SEMIPLANAR:
      return FEN_IMAGE_FORMAT_SET_ZOOMLANE;
    case FEN_IMAGE_FORMAT_UINT1616:
    case FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR:
    case FEN_IMAGE_FORMAT_RGBA32F:
    case FEN_IMAGE_FORMAT_BGRA32F:
    case FEN_IMAGE_FORMAT_ARGB32F:
    case FEN_IMAGE_FORMAT_ABGR32F:
    case FEN_IMAGE_FORMAT_YUV10B422_PLANAR:
    case FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YUYV:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YVYU:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_UYVY:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_VYUY:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YYUV:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YYVU:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_UVYY:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_VUYY:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S:
    case FEN_IMAGE_FORMAT_YUV16B444_PLANAR:
    case FEN_IMAGE_FORMAT_YUV16B422_PLANAR:
    case FEN_IMAGE_FORMAT_YUV32F422_PLANAR:
      return FEN_IMAGE_FORMAT_SET_ZOOMLANE | FEN_IMAGE_FORMAT_SET_STABILIZER;
    case FEN_IMAGE_FORMAT_YUV9_44_UV:
    case FEN_IMAGE_FORMAT_YUV9_44_VU:
      return FEN_IMAGE_FORMAT_SET_LENS;
    default:
      return kAllSets;
  }
}

struct Alias {
  const char *name;
  fen_Int32 id;
  unsigned sets;
};
constexpr Alias kAliases[] = {
    {"YUY2", FEN_IMAGE_FORMAT_YUV422_YUYV, FEN_IMAGE_FORMAT_SET_ZOOMLANE},
    {"NV16", FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, FEN_IMAGE_FORMAT_SET_ZOOMLANE},
    {"NV21", FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_IMAGE_FORMAT_SET_ZOOMLANE},
};

constexpr unsigned kBuildSet = FEN_BUILD_IMAGE_FORMAT_SET;

// This build's primary name per id; NULL where the build has none.
constexpr std::array<const char *, FEN_IMAGE_FORMAT_NUM> makeNames() {
  std::array<const char *, FEN_IMAGE_FORMAT_NUM> names{};
  for (int id = 0; id < FEN_IMAGE_FORMAT_NUM; ++id)
    if (setsOf(id) & kBuildSet) names[id] = kPrimaryNames[id];
  return names;
}
constexpr std::array<const char *, FEN_IMAGE_FORMAT_NUM> kNames = makeNames();

constexpr int countNames() {
  int n = 0;
  for (const char *name : kNames) n += name != nullptr ? 1 : 0;
  return n;
}
static_assert(kBuildSet != FEN_IMAGE_FORMAT_SET_ZOOMLANE || countNames() == 90, "zoom build knows 90 names");
static_assert(kBuildSet != FEN_IMAGE_FORMAT_SET_STABILIZER || countNames() == 87, "stabiliser build knows 87 names");
static_assert(kBuildSet != FEN_IMAGE_FORMAT_SET_LENS || countNames() == 68, "lens build knows 68 names");

}  // namespace

extern "C" {

fen_Int32 fen_Image_isKnownFormat(fen_Int32 format) {
  return format >= 0 && format < FEN_IMAGE_FORMAT_NUM && kNames[format] != nullptr ? FEN_TRUE : FEN_FALSE;
}

fen_Int32 fen_Image_getImageFormat(const char *name) {
  if (name == nullptr) return FEN_IMAGE_FORMAT_NONE;
  for (fen_Int32 id = 0; id < FEN_IMAGE_FORMAT_NUM; ++id)
    if (kNames[id] != nullptr && fen_libc_strcmp(kNames[id], name) == 0) return id;
  for (const Alias &a : kAliases)
    if ((a.sets & kBuildSet) && fen_libc_strcmp(a.name, name) == 0) return a.id;
  return FEN_IMAGE_FORMAT_NONE;
}

const char *fen_Image_getImageFormatStr(fen_Int32 format) {
  return fen_Image_isKnownFormat(format) ? kNames[format] : "(unknown)";
}

}  // extern "C"
