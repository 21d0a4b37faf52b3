// The conversion dispatcher: one table of destination families, each with
// the kernels that serve its sources.
#include "fen_check.h"
#include "image/fen_image_convert.h"
#include "image/fen_image_convert_common.h"

namespace {

using fen_convert::FormatTest;

// Every kernel seen through one signature; rect is the caller's rectangle
// (NULL: the whole source), used only by the _withRect kernels.
using Kernel = fen_Result (*)(fen_Image *, const fen_Image *, const fen_RectInt32 *);

template <fen_Result (*F)(fen_Image *, const fen_Image *)>
fen_Result whole(fen_Image *d, const fen_Image *s, const fen_RectInt32 *) { return F(d, s); }

// The _withRect kernels round their rectangle in place: they get a copy.
template <fen_Result (*F)(fen_Image *, const fen_Image *, fen_RectInt32 *)>
fen_Result inRect(fen_Image *d, const fen_Image *s, const fen_RectInt32 *rect) {
  fen_RectInt32 r = rect != nullptr ? *rect : fen_RectInt32{0, 0, s->width, s->height};
  return F(d, s, &r);
}
template <fen_Result (*F)(fen_Image *, const fen_Image *, const fen_RectInt32 *)>
fen_Result wholeNullRect(fen_Image *d, const fen_Image *s, const fen_RectInt32 *) { return F(d, s, nullptr); }

fen_Result copy(fen_Image *d, const fen_Image *s, const fen_RectInt32 *) { return fen_Image_copy(d, s); }
fen_Result float255(fen_Image *d, const fen_Image *s, const fen_RectInt32 *) {
  return fen_ImageFloat_toUint8(d, s, 255.0f, 0.0f);
}
fen_Result int32ToByte(fen_Image *d, const fen_Image *s, const fen_RectInt32 *) {
  return fen_ImageInt32_toUint8(d, s, 24, 128);
}
fen_Result byteToInt32(fen_Image *d, const fen_Image *s, const fen_RectInt32 *) {
  return fen_ImageUint8_toInt32(d, s, 24, -128);
}

template <fen_Int32 kFormat>
fen_Int32 is(fen_Int32 f) { return f == kFormat; }
fen_Int32 isRgba32f(fen_Int32 f) { return f >= FEN_IMAGE_FORMAT_RGBA32F && f <= FEN_IMAGE_FORMAT_ABGR32F; }

struct Route {
  FormatTest source;  // NULL: the destination's own format (a copy)
  Kernel kernel;
};
constexpr Route kCopy{nullptr, copy};

constexpr int kMaxRoutes = 20;
struct Target {
  FormatTest destination;
  bool in_convert;  // fen_Image_convert routes this family
  Route routes[kMaxRoutes];
};

#define F_(name) is<FEN_IMAGE_FORMAT_##name>
enum TargetId {
  kRgb565, kRgb888, kRgb10bPackedXbgr, kRgb161616, kRgba32f, kUint8, kUint16, kInt32, kYuv444Planar,
  kYuv422Interleaved, kYuv422Planar, kYuv422Semiplanar, kYvu422Semiplanar, kYuv420Planar, kYuv420Semiplanar,
  kYvu420Semiplanar, kYuv10b422Planar, kYuv10b420Semiplanar, kYvu10b420Semiplanar, kYuv10bPacked422Interleaved,
  kYuv10bPacked420Semiplanar, kYuv16b444Planar, kYuv16b422Planar, kYuv32f422Planar, kUint8888, kBayer8, kBayer16,
  kTargetCount
};

const Target kTargets[kTargetCount] = {
    {F_(RGB565), true,
     {{F_(RGB888), fen_ImageRgb888_toRgb565_withRect}, kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toRgb565>}}},
    {F_(RGB888), true,
     {kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toRgb888>},
      {F_(RGB565), whole<fen_ImageRgb565_toRgb888>},
      {fen_Image_isYuv422Interleaved, whole<fen_ImageYuv422Interleaved_toRgb888>},
      {F_(RGB10B_PACKED_LE_XBGR), whole<fen_ImageRgb10bPackedXbgr_toRgb888>},
      {isRgba32f, whole<fen_ImageRgba32f_toRgb888>},
      {F_(YUV444_YUV), whole<fen_ImageYuv444Interleaved_toRgb888>},
      {F_(YUV444_PLANAR), whole<fen_ImageYuv444Planar_toRgb888>},
      {F_(YUV422_PLANAR), whole<fen_ImageYuv422Planar_toRgb888>},
      {F_(YUV422_SEMIPLANAR), whole<fen_ImageYuv422Semiplanar_toRgb888>},
      {F_(YVU422_SEMIPLANAR), whole<fen_ImageYvu422Semiplanar_toRgb888>},
      {F_(YUV420_PLANAR), inRect<fen_ImageYuv420Planar_toRgb888_withRect>},
      {F_(YUV420_SEMIPLANAR), inRect<fen_ImageYuv420Semiplanar_toRgb888_withRect>},
      {F_(YVU420_SEMIPLANAR), inRect<fen_ImageYvu420Semiplanar_toRgb888_withRect>},
      {fen_Image_isBayer8, whole<fen_ImageBayer8_toRgb888>},
      {fen_Image_isBayer16, whole<fen_ImageBayer16_toRgb888>},
      {F_(RGB161616), whole<fen_ImageRgb161616_toRgb888>}}},
    {F_(RGB10B_PACKED_LE_XBGR), true,
     {{F_(RGB888), whole<fen_ImageRgb888_toRgb10bPackedXbgr>}, kCopy,
      {F_(YUV16B444_PLANAR), whole<fen_ImageYuv16b444Planar_toRgb10bPackedXbgr>},
      {F_(YUV16B422_PLANAR), whole<fen_ImageYuv16b422planar_toRgb10bPackedXbgr>}}},
    {F_(RGB161616), true, {{F_(RGB888), whole<fen_ImageRgb888_toRgb161616>}, kCopy}},
    {isRgba32f, true, {kCopy, {F_(YUV32F422_PLANAR), whole<fen_ImageYuv32f422planar_toRgba32f>}}},
    {F_(UINT8), true,
     {kCopy, {F_(UINT16), whole<fen_ImageUint16_toUint8>}, {F_(INT32), int32ToByte}, {F_(FLOAT), float255}}},
    {F_(UINT16), true, {{F_(UINT8), whole<fen_ImageUint8_toUint16>}, kCopy}},
    {F_(INT32), true, {{F_(UINT8), byteToInt32}, kCopy}},
    {F_(YUV444_PLANAR), true,
     {{F_(RGB888), whole<fen_ImageRgb888_toYuv444Planar>}, kCopy,
      {F_(YUV16B444_PLANAR), whole<fen_ImageYuv16b444Planar_toYuv444Planar>}}},
    {fen_Image_isYuv422Interleaved, true,
     {kCopy,
      {F_(RGB565), wholeNullRect<fen_ImageRgb565_toYuv422Interleaved>},
      {F_(RGB888), inRect<fen_ImageRgb888_toYuv422Interleaved_withRect>},
      {fen_Image_isUint8888, wholeNullRect<fen_ImageUint8888_toYuv422Interleaved>},
      {F_(YUV420_SEMIPLANAR), whole<fen_ImageYuv420Semiplanar_toYuv422Interleaved>}}},
    {F_(YUV422_PLANAR), true,
     {{F_(RGB888), inRect<fen_ImageRgb888_toYuv422Planar_withRect>}, kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toYuv422Planar>},
      {F_(YUV420_SEMIPLANAR), whole<fen_ImageYuv420Semiplanar_toYuv422Planar>},
      {F_(YUV16B422_PLANAR), whole<fen_ImageYuv16b422planar_toYuv422Planar>},
      {F_(YUV32F422_PLANAR), whole<fen_ImageYuv32f422planar_toYuv422Planar>}}},
    {F_(YUV422_SEMIPLANAR), true,
     {{F_(RGB888), inRect<fen_ImageRgb888_toYuv422Semiplanar_withRect>}, kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toYuv422Semiplanar>}}},
    {F_(YVU422_SEMIPLANAR), true,
     {{F_(RGB888), inRect<fen_ImageRgb888_toYvu422Semiplanar_withRect>}, kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toYvu422Semiplanar>}}},
    {F_(YUV420_PLANAR), true,
     {{F_(RGB888), inRect<fen_ImageRgb888_toYuv420Planar_withRect>}, kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toYuv420Planar>},
      {F_(YVU420_SEMIPLANAR), inRect<fen_ImageYvu420Semiplanar_toYuv420Planar_withRect>},
      {F_(YUV420_SEMIPLANAR), inRect<fen_ImageYuv420Semiplanar_toYuv420Planar_withRect>}}},
    {F_(YUV420_SEMIPLANAR), true,
     {{F_(RGB888), inRect<fen_ImageRgb888_toYuv420Semiplanar_withRect>}, kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toYuv420Semiplanar>},
      {F_(YUV422_PLANAR), whole<fen_ImageYuv422Planar_toYuv420Semiplanar>},
      {F_(YUV422_YUYV), whole<fen_ImageYuv422Interleaved_toYuv420Semiplanar>},
      {F_(YUV10B420_SEMIPLANAR), whole<fen_ImageYuv10b420Semiplanar_toYuv420Semiplanar>},
      {F_(YUV10B_PACKED_LE_420S), whole<fen_ImageYuv10bPacked420Semiplanar_toYuv420Semiplanar>},
      {F_(YUV420_PLANAR), inRect<fen_ImageYuv420Planar_toYuv420Semiplanar_withRect>}}},
    {F_(YVU420_SEMIPLANAR), true,
     {{F_(RGB888), inRect<fen_ImageRgb888_toYvu420Semiplanar_withRect>}, kCopy,
      {fen_Image_isUint8888, whole<fen_ImageUint8888_toYvu420Semiplanar>},
      {F_(YVU10B420_SEMIPLANAR), whole<fen_ImageYuv10b420Semiplanar_toYuv420Semiplanar>},
      {F_(YUV420_PLANAR), inRect<fen_ImageYuv420Planar_toYvu420Semiplanar_withRect>}}},
    {F_(YUV10B422_PLANAR), true,
     {kCopy,
      {fen_Image_isYuv10bPacked422Interleaved, whole<fen_ImageYuv10bPacked422Interleaved_toYuv10b422Planar>},
      {F_(YUV16B422_PLANAR), whole<fen_ImageYuv16b422Planar_toYuv10b422planar>}}},
    {F_(YUV10B420_SEMIPLANAR), true,
     {{F_(YUV420_SEMIPLANAR), whole<fen_ImageYuv420Semiplanar_toYuv10b420Semiplanar>}, kCopy,
      {F_(YUV10B_PACKED_LE_420S), whole<fen_ImageYuv10bPacked420Semiplanar_toYuv10b420Semiplanar>}}},
    {F_(YVU10B420_SEMIPLANAR), true,
     {{F_(YVU420_SEMIPLANAR), whole<fen_ImageYuv420Semiplanar_toYuv10b420Semiplanar>}, kCopy}},
    {fen_Image_isYuv10bPacked422Interleaved, true,
     {kCopy,
      {F_(YUV16B422_PLANAR), whole<fen_ImageYuv16b422planar_toYuv10bPakced422Interleaved>},
      {F_(YUV10B422_PLANAR), whole<fen_ImageYuv10b422planar_toYuv10bPakced422Interleaved>}}},
    {F_(YUV10B_PACKED_LE_420S), true,
     {{F_(YUV420_SEMIPLANAR), whole<fen_ImageYuv420Semiplanar_toYuv10bPacked420Semiplanar>},
      {F_(YUV10B420_SEMIPLANAR), whole<fen_ImageYuv10b420Semiplanar_toYuv10bPacked420Semiplanar>}, kCopy}},
    {F_(YUV16B444_PLANAR), true,
     {{F_(RGB10B_PACKED_LE_XBGR), whole<fen_ImageRgb10bPackedXbgr_toYuv16b444Planar>},
      {F_(YUV444_PLANAR), whole<fen_ImageYuv444Planar_toYuv16b444Planar>}, kCopy}},
    {F_(YUV16B422_PLANAR), true,
     {{F_(RGB10B_PACKED_LE_XBGR), whole<fen_ImageRgb10bPackedXbgr_toYuv16b422Planar>},
      {F_(YUV422_PLANAR), whole<fen_ImageYuv422Planar_toYuv16b422planar>},
      {F_(YUV10B422_PLANAR), whole<fen_ImageYuv10b422Planar_toYuv16b422planar>}, kCopy,
      {fen_Image_isYuv10bPacked422Interleaved, whole<fen_ImageYuv10bPacked422Interleaved_toYuv16b422Planar>}}},
    {F_(YUV32F422_PLANAR), true,
     {{isRgba32f, whole<fen_ImageRgba32f_toYuv32f422Planar>},
      {F_(YUV422_PLANAR), whole<fen_ImageYuv422Planar_toYuv32f422planar>}, kCopy}},
    {fen_Image_isUint8888, false,
     {kCopy,
      {F_(RGB565), whole<fen_ImageRgb565_toUint8888>},
      {F_(RGB888), fen_ImageRgb888_toUint8888_withRect},
      {fen_Image_isYuv422Interleaved, whole<fen_ImageYuv422Interleaved_toUint8888>},
      {F_(YUV422_PLANAR), whole<fen_ImageYuv422Planar_toUint8888>},
      {F_(YUV422_SEMIPLANAR), whole<fen_ImageYuv422Semiplanar_toUint8888>},
      {F_(YVU422_SEMIPLANAR), whole<fen_ImageYvu422Semiplanar_toUint8888>},
      {F_(YUV420_PLANAR), whole<fen_ImageYuv420Planar_toUint8888>},
      {F_(YUV420_SEMIPLANAR), whole<fen_ImageYuv420Semiplanar_toUint8888>},
      {F_(YVU420_SEMIPLANAR), whole<fen_ImageYvu420Semiplanar_toUint8888>}}},
    {fen_Image_isBayer8, false, {kCopy, {F_(RGB888), whole<fen_ImageRgb888_toBayer8>}}},
    {fen_Image_isBayerUnpacked, false, {kCopy, {F_(RGB888), whole<fen_ImageRgb888_toBayer16>}}},
};
#undef F_

// Routes src into dst by the target's rows.
fen_Result route(const Target &t, fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) {
  for (const Route &r : t.routes) {
    if (r.kernel == nullptr) break;
    if (r.source == nullptr ? src->format == dst->format : r.source(src->format) != 0) return r.kernel(dst, src, rect);
  }
  return FEN_ERROR_UNSUPPORTED;
}

fen_Result entry(TargetId id, fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) {
  if (dst == nullptr || src == nullptr) return FEN_ERROR_PARAM;
  if (!kTargets[id].destination(dst->format)) return FEN_ERROR_PARAM;
  return route(kTargets[id], dst, src, rect);
}

}  // namespace

extern "C" {

fen_Result fen_Image_convert(fen_Image *dst, const fen_Image *src) {
  if (dst == nullptr || src == nullptr) return FEN_ERROR_PARAM;
  for (const Target &t : kTargets)
    if (t.in_convert && t.destination(dst->format)) return route(t, dst, src, nullptr);
  return FEN_ERROR_UNSUPPORTED;
}

#define FEN_ENTRY_(t)                                                       \
  fen_Result fen_Image_conv_to##t(fen_Image *dst, const fen_Image *src) { \
    return entry(k##t, dst, src, nullptr);                                  \
  }
#define FEN_ENTRY_RECT_(t)                                                                                \
  FEN_ENTRY_(t)                                                                                           \
  fen_Result fen_Image_conv_to##t##_withRect(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect) { \
    return entry(k##t, dst, src, rect);                                                                   \
  }
FEN_ENTRY_RECT_(Rgb565)
FEN_ENTRY_RECT_(Rgb888)
FEN_ENTRY_(Rgb10bPackedXbgr)
FEN_ENTRY_(Rgba32f)
FEN_ENTRY_(Rgb161616)
FEN_ENTRY_(Uint8)
FEN_ENTRY_(Uint16)
FEN_ENTRY_(Int32)
FEN_ENTRY_RECT_(Uint8888)
FEN_ENTRY_(Bayer8)
FEN_ENTRY_(Bayer16)
FEN_ENTRY_(Yuv444Planar)
FEN_ENTRY_RECT_(Yuv422Interleaved)
FEN_ENTRY_RECT_(Yuv422Planar)
FEN_ENTRY_RECT_(Yuv422Semiplanar)
FEN_ENTRY_RECT_(Yvu422Semiplanar)
FEN_ENTRY_RECT_(Yuv420Planar)
FEN_ENTRY_RECT_(Yuv420Semiplanar)
FEN_ENTRY_RECT_(Yvu420Semiplanar)
FEN_ENTRY_(Yuv10b422Planar)
FEN_ENTRY_(Yuv10b420Semiplanar)
FEN_ENTRY_(Yvu10b420Semiplanar)
FEN_ENTRY_(Yuv10bPacked422Interleaved)
FEN_ENTRY_(Yuv10bPacked420Semiplanar)
FEN_ENTRY_(Yuv16b422Planar)
FEN_ENTRY_(Yuv16b444Planar)
FEN_ENTRY_(Yuv32f422Planar)
#undef FEN_ENTRY_
#undef FEN_ENTRY_RECT_

}  // extern "C"
