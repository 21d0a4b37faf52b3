// The pixel-format tables: plane layouts, sizes, predicates and component
// positions. Shared by every build; which ids a build knows is decided by its
// name table (fen_image_format_names.cpp).
#include <array>
#include <initializer_list>

#include "image/fen_image.h"
#include "image/fen_image_geometry.h"

namespace {

using Layout = fen_ImageFormatLayout;
using Group = fen_ImageFormatLayoutGroup;

constexpr Group plane(int bytes, int pixels, int row_shift = 0) {
  return Group{fen_Uint8(bytes), fen_Uint8(pixels), 1, fen_Uint8(row_shift)};
}
constexpr Group kAbsent = Group{0, 0, 1, 0};

constexpr Layout layout(Group p0, Group p1, Group p2, int xstep, int vshift) {
  return Layout{{p0, p1, p2}, Group{0, fen_Uint8(xstep), 0, fen_Uint8(vshift)}};
}
constexpr Layout onePlane(int bytes, int pixels = 1, int xstep = 1) {
  return layout(plane(bytes, pixels), kAbsent, kAbsent, xstep, 0);
}

using Ids = std::initializer_list<int>;

constexpr void set(std::array<Layout, FEN_IMAGE_FORMAT_NUM> &t, Ids ids, Layout l) {
  for (int id : ids) t[id] = l;
}
constexpr void setRange(std::array<Layout, FEN_IMAGE_FORMAT_NUM> &t, int first, int last, Layout l) {
  for (int id = first; id <= last; ++id) t[id] = l;
}

constexpr std::array<Layout, FEN_IMAGE_FORMAT_NUM> makeLayouts() {
  std::array<Layout, FEN_IMAGE_FORMAT_NUM> t{};
  t[FEN_IMAGE_FORMAT_NONE] = layout(kAbsent, kAbsent, kAbsent, 0, 0);
  set(t, {FEN_IMAGE_FORMAT_UINT8}, onePlane(1));
  setRange(t, FEN_IMAGE_FORMAT_BAYER8_RGGB, FEN_IMAGE_FORMAT_BAYER8_BGGR, onePlane(1));
  set(t, {FEN_IMAGE_FORMAT_INT16, FEN_IMAGE_FORMAT_UINT16, FEN_IMAGE_FORMAT_UINT88, FEN_IMAGE_FORMAT_RGB565},
      onePlane(2));
  setRange(t, FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB, FEN_IMAGE_FORMAT_BAYER10_UNPACKED_BGGR, onePlane(2));
  setRange(t, FEN_IMAGE_FORMAT_BAYER12_UNPACKED_RGGB, FEN_IMAGE_FORMAT_BAYER16_BGGR, onePlane(2));
  set(t, {FEN_IMAGE_FORMAT_INT32, FEN_IMAGE_FORMAT_FLOAT, FEN_IMAGE_FORMAT_UINT1616}, onePlane(4));
  setRange(t, FEN_IMAGE_FORMAT_RGBA8888, FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR, onePlane(4));
  set(t, {FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_BGR888, FEN_IMAGE_FORMAT_HSV}, onePlane(3));
  setRange(t, FEN_IMAGE_FORMAT_YUV444_YUV, FEN_IMAGE_FORMAT_YUV444_VUY, onePlane(3));
  set(t, {FEN_IMAGE_FORMAT_RGB161616}, onePlane(6));
  setRange(t, FEN_IMAGE_FORMAT_RGBA32F, FEN_IMAGE_FORMAT_ABGR32F, onePlane(16));
  set(t, {FEN_IMAGE_FORMAT_LAB}, onePlane(12));
  set(t, {FEN_IMAGE_FORMAT_YUV444_PLANAR}, layout(plane(1, 1), plane(1, 1), plane(1, 1), 1, 0));
  setRange(t, FEN_IMAGE_FORMAT_YUV422_YUYV, FEN_IMAGE_FORMAT_YUV422_VUYY, onePlane(4, 2, 2));
  set(t, {FEN_IMAGE_FORMAT_YUV422_PLANAR}, layout(plane(1, 1), plane(1, 2), plane(1, 2), 2, 0));
  set(t, {FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR},
      layout(plane(1, 1), plane(2, 2), kAbsent, 2, 0));
  set(t, {FEN_IMAGE_FORMAT_YUV420_PLANAR}, layout(plane(1, 1), plane(1, 2, 1), plane(1, 2, 1), 2, 1));
  set(t, {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR},
      layout(plane(1, 1), plane(2, 2, 1), kAbsent, 2, 1));
  set(t, {FEN_IMAGE_FORMAT_YUV10B422_PLANAR, FEN_IMAGE_FORMAT_YUV16B422_PLANAR},
      layout(plane(2, 1), plane(2, 2), plane(2, 2), 2, 0));
  set(t, {FEN_IMAGE_FORMAT_YUV10B420_PLANAR}, layout(plane(2, 1), plane(2, 2, 1), plane(2, 2, 1), 2, 1));
  set(t,
      {FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR,
       FEN_IMAGE_FORMAT_YUV16B420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU16B420_SEMIPLANAR},
      layout(plane(2, 1), plane(4, 2, 1), kAbsent, 2, 1));
  setRange(t, FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YUYV, FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_VUYY,
           onePlane(16, 6, 6));
  set(t, {FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S}, layout(plane(4, 3), plane(8, 6, 1), kAbsent, 6, 1));
  set(t, {FEN_IMAGE_FORMAT_YUV16B444_PLANAR}, layout(plane(2, 1), plane(2, 1), plane(2, 1), 1, 0));
  set(t, {FEN_IMAGE_FORMAT_YUV32F422_PLANAR}, layout(plane(4, 1), plane(4, 2), plane(4, 2), 2, 0));
  setRange(t, FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_RGGB, FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_BGGR,
           onePlane(5, 4, 4));
  // One interleaved chroma pair per 4 x 4 pixel block.
  set(t, {FEN_IMAGE_FORMAT_YUV9_44_UV, FEN_IMAGE_FORMAT_YUV9_44_VU},
      layout(plane(1, 1), plane(2, 4, 2), kAbsent, 4, 2));
  return t;
}

constexpr std::array<Layout, FEN_IMAGE_FORMAT_NUM> kLayouts = makeLayouts();

// Every id has a record with a non-zero step, NONE alone excepted.
constexpr bool everyLayoutSet() {
  for (int id = 1; id < FEN_IMAGE_FORMAT_NUM; ++id)
    if (kLayouts[id].align.pixels == 0 || kLayouts[id].plane[0].bytes == 0) return false;
  return true;
}
static_assert(everyLayoutSet(), "a format id has no plane layout");

// ---- Predicates: one bit per predicate in a per-id word ----

enum Predicate : fen_Uint32 {
  kRgb = 1u << 0,
  kUint8888 = 1u << 1,
  kYuv = 1u << 2,
  kYuv422Interleaved = 1u << 3,
  kYuv422 = 1u << 4,
  kYvu422 = 1u << 5,
  kYuv420 = 1u << 6,
  kYvu420 = 1u << 7,
  kYuv444Interleaved = 1u << 8,
  kYuv444 = 1u << 9,
  kYuvPlanar = 1u << 10,
  kYuvSemiplanar = 1u << 11,
  kYvuSemiplanar = 1u << 12,
  kYuv10b420Semiplanar = 1u << 13,
  kYuv10bPacked420Semiplanar = 1u << 14,
  kYuv10bPacked422Interleaved = 1u << 15,
  kBayer8 = 1u << 16,
  kBayer10Unpacked = 1u << 17,
  kBayer10M8L2Packed = 1u << 18,
  kBayer12Unpacked = 1u << 19,
  kBayer16 = 1u << 20,
  kBayerUnpacked = 1u << 21,
};

using Flags = std::array<fen_Uint32, FEN_IMAGE_FORMAT_NUM>;

constexpr void mark(Flags &f, fen_Uint32 bits, Ids ids) {
  for (int id : ids) f[id] |= bits;
}
constexpr void markRange(Flags &f, fen_Uint32 bits, int first, int last) {
  for (int id = first; id <= last; ++id) f[id] |= bits;
}

constexpr Flags makeFlags() {
  Flags f{};
  mark(f, kRgb, {FEN_IMAGE_FORMAT_RGB565, FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_BGR888});
  markRange(f, kUint8888, FEN_IMAGE_FORMAT_RGBA8888, FEN_IMAGE_FORMAT_ABGR8888);
  markRange(f, kYuv, FEN_IMAGE_FORMAT_YUV444_YUV, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  markRange(f, kYuv444Interleaved | kYuv444, FEN_IMAGE_FORMAT_YUV444_YUV, FEN_IMAGE_FORMAT_YUV444_VUY);
  mark(f, kYuv444 | kYuvPlanar, {FEN_IMAGE_FORMAT_YUV444_PLANAR});
  markRange(f, kYuv422Interleaved | kYuv422, FEN_IMAGE_FORMAT_YUV422_YUYV, FEN_IMAGE_FORMAT_YUV422_VUYY);
  mark(f, kYuv422 | kYuvPlanar, {FEN_IMAGE_FORMAT_YUV422_PLANAR});
  mark(f, kYuv422 | kYuvSemiplanar, {FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR});
  mark(f, kYvu422 | kYvuSemiplanar, {FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR});
  mark(f, kYuv420 | kYuvPlanar, {FEN_IMAGE_FORMAT_YUV420_PLANAR});
  mark(f, kYuv420 | kYuvSemiplanar, {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR});
  mark(f, kYvu420 | kYvuSemiplanar, {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR});
  mark(f, kYuvPlanar,
       {FEN_IMAGE_FORMAT_YUV10B422_PLANAR, FEN_IMAGE_FORMAT_YUV16B444_PLANAR, FEN_IMAGE_FORMAT_YUV16B422_PLANAR,
        FEN_IMAGE_FORMAT_YUV32F422_PLANAR});
  mark(f, kYuv10b420Semiplanar, {FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR});
  mark(f, kYuv10bPacked420Semiplanar, {FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S});
  markRange(f, kYuv10bPacked422Interleaved, FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YUYV,
            FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_VUYY);
  markRange(f, kBayer8, FEN_IMAGE_FORMAT_BAYER8_RGGB, FEN_IMAGE_FORMAT_BAYER8_BGGR);
  markRange(f, kBayer10Unpacked | kBayerUnpacked, FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB,
            FEN_IMAGE_FORMAT_BAYER10_UNPACKED_BGGR);
  markRange(f, kBayer10M8L2Packed, FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_RGGB, FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_BGGR);
  markRange(f, kBayer12Unpacked | kBayerUnpacked, FEN_IMAGE_FORMAT_BAYER12_UNPACKED_RGGB,
            FEN_IMAGE_FORMAT_BAYER12_UNPACKED_BGGR);
  markRange(f, kBayer16 | kBayerUnpacked, FEN_IMAGE_FORMAT_BAYER16_RGGB, FEN_IMAGE_FORMAT_BAYER16_BGGR);
  return f;
}

constexpr Flags kFlags = makeFlags();

fen_Int32 is(fen_Int32 format, fen_Uint32 bit) {
  return format >= 0 && format < FEN_IMAGE_FORMAT_NUM && (kFlags[format] & bit) != 0 ? FEN_TRUE : FEN_FALSE;
}

// ---- Component positions: the letter order of each format name ----

constexpr const char *kUint8888Orders[] = {"RGBA", "RBGA", "GRBA", "GBRA", "BRGA", "BGRA",
                                           "ARGB", "ARBG", "AGRB", "AGBR", "ABRG", "ABGR"};
constexpr const char *kRgba32fOrders[] = {"RGBA", "BGRA", "ARGB", "ABGR"};
constexpr const char *kRgb888Orders[] = {"RGB", "BGR"};
constexpr const char *kYuv444Orders[] = {"YUV", "YVU", "UYV", "VYU", "UVY", "VUY"};
constexpr const char *kYuv422Orders[] = {"YUYV", "YVYU", "UYVY", "VYUY", "YYUV", "YYVU", "UVYY", "VUYY"};

// The spelling of format in a run of orders, or NULL when it is not in it.
const char *orderOf(fen_Int32 format, fen_Int32 first, const char *const *orders, fen_Int32 count) {
  return format >= first && format < first + count ? orders[format - first] : nullptr;
}

// Position of the n-th occurrence (0-based) of letter c.
fen_Int32 pos(const char *order, char c, int n = 0) {
  for (fen_Int32 i = 0; order[i] != '\0'; ++i)
    if (order[i] == c && n-- == 0) return i;
  return 0;
}

void put(fen_Int32 *out, fen_Int32 v) {
  if (out != nullptr) *out = v;
}

fen_Result yuv422Index(const char *order, fen_Int32 *y0, fen_Int32 *y1, fen_Int32 *u, fen_Int32 *v) {
  if (order == nullptr) return FEN_ERROR_UNSUPPORTED;
  put(y0, pos(order, 'Y', 0));
  put(y1, pos(order, 'Y', 1));
  put(u, pos(order, 'U'));
  put(v, pos(order, 'V'));
  return FEN_OK;
}

}  // namespace

extern "C" {

const fen_ImageFormatLayout *fen_Image_getFormatLayout(fen_Int32 format) {
  return &kLayouts[format >= 0 && format < FEN_IMAGE_FORMAT_NUM ? format : 0];
}

fen_Int32 fen_Image_getSize(fen_Int32 width, fen_Int32 height, fen_Int32 format, fen_Int32 selector) {
  if (width < 0 || height < 0 || !fen_Image_isKnownFormat(format)) return 0;
  const fen_image::Geometry g = fen_image::computeGeometry(kLayouts[format], width, height);
  if (!g.fits) return 0;
  int64_t r = 0;
  switch (selector) {
    case 0: r = g.total; break;
    case 1: case 3: r = g.plane[0].rows; break;
    case 2: r = g.plane[0].size; break;
    case 4: r = g.plane[0].row_bytes; break;
    case 5: case 11: r = g.plane[1].size; break;
    case 6: case 12: r = g.plane[1].rows; break;
    case 7: case 13: r = g.plane[1].row_bytes; break;
    case 8: r = g.plane[2].size; break;
    case 9: r = g.plane[2].rows; break;
    case 10: r = g.plane[2].row_bytes; break;
    default: r = 0; break;
  }
  return static_cast<fen_Int32>(r);
}

fen_Int32 fen_Image_isRgb(fen_Int32 format) { return is(format, kRgb); }
fen_Int32 fen_Image_isUint8888(fen_Int32 format) { return is(format, kUint8888); }
fen_Int32 fen_Image_isYuv(fen_Int32 format) { return is(format, kYuv); }
fen_Int32 fen_Image_isYuv422Interleaved(fen_Int32 format) { return is(format, kYuv422Interleaved); }
fen_Int32 fen_Image_isYuv422(fen_Int32 format) { return is(format, kYuv422); }
fen_Int32 fen_Image_isYvu422(fen_Int32 format) { return is(format, kYvu422); }
fen_Int32 fen_Image_isYuv420(fen_Int32 format) { return is(format, kYuv420); }
fen_Int32 fen_Image_isYvu420(fen_Int32 format) { return is(format, kYvu420); }
fen_Int32 fen_Image_isYuv444Interleaved(fen_Int32 format) { return is(format, kYuv444Interleaved); }
fen_Int32 fen_Image_isYuv444(fen_Int32 format) { return is(format, kYuv444); }
fen_Int32 fen_Image_isYuvPlanar(fen_Int32 format) { return is(format, kYuvPlanar); }
fen_Int32 fen_Image_isYuvSemiplanar(fen_Int32 format) { return is(format, kYuvSemiplanar); }
fen_Int32 fen_Image_isYvuSemiplanar(fen_Int32 format) { return is(format, kYvuSemiplanar); }
fen_Int32 fen_Image_isYuv10b420Semiplanar(fen_Int32 format) { return is(format, kYuv10b420Semiplanar); }
fen_Int32 fen_Image_isYuv10bPacked420Semiplanar(fen_Int32 format) { return is(format, kYuv10bPacked420Semiplanar); }
fen_Int32 fen_Image_isYuv10bPacked422Interleaved(fen_Int32 format) { return is(format, kYuv10bPacked422Interleaved); }
fen_Int32 fen_Image_isBayer8(fen_Int32 format) { return is(format, kBayer8); }
fen_Int32 fen_Image_isBayer10Unpacked(fen_Int32 format) { return is(format, kBayer10Unpacked); }
fen_Int32 fen_Image_isBayer10M8L2Packed(fen_Int32 format) { return is(format, kBayer10M8L2Packed); }
fen_Int32 fen_Image_isBayer12Unpacked(fen_Int32 format) { return is(format, kBayer12Unpacked); }
fen_Int32 fen_Image_isBayer16(fen_Int32 format) { return is(format, kBayer16); }
fen_Int32 fen_Image_isBayerUnpacked(fen_Int32 format) { return is(format, kBayerUnpacked); }

fen_Result fen_ImageRgb888_getRgbIndex(const fen_Image *image, fen_Int32 *r, fen_Int32 *g, fen_Int32 *b) {
  const char *order = image == nullptr ? nullptr : orderOf(image->format, FEN_IMAGE_FORMAT_RGB888, kRgb888Orders, 2);
  put(r, order ? pos(order, 'R') : 0);
  put(g, order ? pos(order, 'G') : 0);
  put(b, order ? pos(order, 'B') : 0);
  return order ? FEN_OK : FEN_ERROR_UNSUPPORTED;
}

fen_Result fen_ImageRgba32f_getIndex(fen_Int32 *r, fen_Int32 *g, fen_Int32 *b, fen_Int32 *a, fen_Int32 format) {
  const char *order = orderOf(format, FEN_IMAGE_FORMAT_RGBA32F, kRgba32fOrders, 4);
  put(r, order ? pos(order, 'R') : 0);
  put(g, order ? pos(order, 'G') : 0);
  put(b, order ? pos(order, 'B') : 0);
  put(a, order ? pos(order, 'A') : 0);
  return order ? FEN_OK : FEN_ERROR_UNSUPPORTED;
}

fen_Result fen_ImageUint8888_getUint8888Index(fen_Int32 *b, fen_Int32 *g, fen_Int32 *r, fen_Int32 *a,
                                              fen_Int32 format) {
  const char *order = orderOf(format, FEN_IMAGE_FORMAT_RGBA8888, kUint8888Orders, 12);
  if (order == nullptr) return FEN_ERROR_UNSUPPORTED;
  put(b, pos(order, 'B'));
  put(g, pos(order, 'G'));
  put(r, pos(order, 'R'));
  put(a, pos(order, 'A'));
  return FEN_OK;
}

fen_Result fen_ImageYuv422Interleaved_getYuvIndex(fen_Int32 *y0, fen_Int32 *y1, fen_Int32 *u, fen_Int32 *v,
                                                  fen_Int32 format) {
  return yuv422Index(orderOf(format, FEN_IMAGE_FORMAT_YUV422_YUYV, kYuv422Orders, 8), y0, y1, u, v);
}

fen_Result fen_ImageYuv10bPacked422Interleaved_getYuvIndex(fen_Int32 *y0, fen_Int32 *y1, fen_Int32 *u,
                                                           fen_Int32 *v, fen_Int32 format) {
  return yuv422Index(orderOf(format, FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YUYV, kYuv422Orders, 8), y0, y1, u, v);
}

fen_Result fen_ImageYuv444Interleaved_getYuvIndex(fen_Int32 *y, fen_Int32 *u, fen_Int32 *v, fen_Int32 format) {
  const char *order = orderOf(format, FEN_IMAGE_FORMAT_YUV444_YUV, kYuv444Orders, 6);
  if (order == nullptr) return FEN_ERROR_UNSUPPORTED;
  put(y, pos(order, 'Y'));
  put(u, pos(order, 'U'));
  put(v, pos(order, 'V'));
  return FEN_OK;
}

}  // extern "C"
