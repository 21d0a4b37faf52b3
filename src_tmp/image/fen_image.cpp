// fen_Image: lifecycle, owned and borrowed planes, views and copies.
#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"
#include "image/fen_image.h"
#include "image/fen_image_geometry.h"

namespace {

using fen_image::computeGeometry;
using fen_image::Geometry;
using fen_image::planeCount;
using fen_image::planeExtent;
using fen_image::PlaneExtent;

const fen_ImageFormatLayout &layoutOf(fen_Int32 format) { return *fen_Image_getFormatLayout(format); }

fen_Int32 natural(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<fen_Int32>(v); }

void *planeOf(const fen_Image *image, int p) {
  return p == 0 ? image->p_dat : p == 1 ? image->p_dat_u : image->p_dat_v;
}
fen_Int32 pitchOf(const fen_Image *image, int p) {
  return p == 0 ? image->pitch : p == 1 ? image->pitch_u : image->pitch_v;
}
void setPlane(fen_Image *image, int p, void *dat, fen_Int32 pitch) {
  (p == 0 ? image->p_dat : p == 1 ? image->p_dat_u : image->p_dat_v) = dat;
  (p == 0 ? image->pitch : p == 1 ? image->pitch_u : image->pitch_v) = pitch;
}

// Borrows the given planes through the borrow record of the format's shape.
fen_Result borrowPlanes(fen_Image *image, fen_Int32 width, fen_Int32 height, fen_Int32 format, void *const dat[3],
                        const fen_Int32 pitch[3]) {
  switch (planeCount(layoutOf(format))) {
    case 3: {
      const fen_ImageBorrow3 b = {dat[0], dat[1], dat[2], pitch[0], pitch[1], pitch[2]};
      return fen_Image_initWithPitch(image, width, height, &b, format);
    }
    case 2: {
      const fen_ImageBorrow2 b = {dat[0], dat[1], pitch[0], pitch[1]};
      return fen_Image_initWithPitch(image, width, height, &b, format);
    }
    default: {
      const fen_ImageBorrow1 b = {dat[0], pitch[0]};
      return fen_Image_initWithPitch(image, width, height, &b, format);
    }
  }
}

// Reads a borrow record of the format's shape.
void readBorrow(const fen_ImageBorrow *borrow, int planes, void *dat[3], fen_Int32 pitch[3]) {
  if (planes == 3) {
    const auto *b = static_cast<const fen_ImageBorrow3 *>(borrow);
    dat[0] = b->p_dat, dat[1] = b->p_dat_u, dat[2] = b->p_dat_v;
    pitch[0] = b->pitch, pitch[1] = b->pitch_u, pitch[2] = b->pitch_v;
  } else if (planes == 2) {
    const auto *b = static_cast<const fen_ImageBorrow2 *>(borrow);
    dat[0] = b->p_dat, dat[1] = b->p_dat_u;
    pitch[0] = b->pitch, pitch[1] = b->pitch_u;
  } else if (planes == 1) {
    const auto *b = static_cast<const fen_ImageBorrow1 *>(borrow);
    dat[0] = b->p_dat;
    pitch[0] = b->pitch;
  }
}

// Bytes the image owns now: its total size when it holds an arena block.
int64_t ownedSize(const fen_Image *image) {
  if (image->p_dat == nullptr || image->borrowed != 0) return 0;
  return fen_Image_getSize(image->width, image->height, image->format, 0);
}

// The first checks of every view: both images, the rectangle inside the
// parent, and the parent's plane 0.
bool validViewRect(const fen_Image *sub, const fen_Image *parent, fen_Int32 left, fen_Int32 top, fen_Int32 width,
                   fen_Int32 height) {
  return sub != nullptr && parent != nullptr && 0 <= left && int64_t{left} + width <= parent->width && 0 <= top &&
         int64_t{top} + height <= parent->height && 0 <= width && width <= parent->width && 0 <= height &&
         height <= parent->height && parent->p_dat != nullptr && 0 < parent->pitch;
}

// How a format's planes are addressed at a left edge.
enum class ViewRule { None, Group, M8L2 };

ViewRule viewRuleOf(fen_Int32 format) {
  if (fen_Image_isBayer10M8L2Packed(format)) return ViewRule::M8L2;
  if (fen_Image_isYuv10bPacked422Interleaved(format)) return ViewRule::None;
  switch (format) {
    case FEN_IMAGE_FORMAT_NONE:
    case FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR:
    case FEN_IMAGE_FORMAT_YUV10B420_PLANAR:
    case FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S:
    case FEN_IMAGE_FORMAT_YUV16B444_PLANAR:
    case FEN_IMAGE_FORMAT_YUV16B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU16B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YUV9_44_UV:
    case FEN_IMAGE_FORMAT_YUV9_44_VU:
      return ViewRule::None;
    default:
      return ViewRule::Group;
  }
}

// Address of plane p at pixel (left, top): the start of the pixel group that
// holds the left edge, in the plane row that holds row top. M8L2 Bayer rows
// are addressed by the byte of the pixel's high bits.
int64_t columnAt(const fen_ImageFormatLayoutGroup &q, ViewRule rule, fen_Int32 left) {
  return rule == ViewRule::M8L2 ? int64_t{left} + left / 4 : int64_t{q.bytes} * (left / q.pixels);
}

fen_Uint8 *planeAt(const fen_Image *image, int p, ViewRule rule, fen_Int32 left, fen_Int32 top) {
  const fen_ImageFormatLayoutGroup &q = layoutOf(image->format).plane[p];
  return static_cast<fen_Uint8 *>(planeOf(image, p)) + int64_t{top >> q.row_shift} * pitchOf(image, p) +
         columnAt(q, rule, left);
}

// Whether the rows of a view at `left`, as far as copies and fills reach
// (whole groups from its first byte), stay within the parent's rows. They
// do for every whole-group edge; an M8L2 edge inside a group starts one to
// three bytes into it, and a view reaching the parent's right edge from
// there would run past the parent's last row.
bool viewRowsInsideParent(const fen_Image *parent, ViewRule rule, fen_Int32 left, fen_Int32 width) {
  const fen_ImageFormatLayout &layout = layoutOf(parent->format);
  for (int p = 0; p < 3; ++p) {
    const fen_ImageFormatLayoutGroup &q = layout.plane[p];
    if (q.bytes == 0) continue;
    if (columnAt(q, rule, left) + planeExtent(q, width, 1).row_bytes > planeExtent(q, parent->width, 1).row_bytes)
      return false;
  }
  return true;
}

enum class PlaneView { Y, U, V, UV };

struct PlaneViewRule {
  fen_Int32 source;
  PlaneView kind;
  fen_Int32 view_format;
};

constexpr PlaneViewRule kPlaneViews[] = {
    {FEN_IMAGE_FORMAT_UINT8, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV444_PLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV422_PLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV10B422_PLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YUV16B422_PLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YUV32F422_PLANAR, PlaneView::Y, FEN_IMAGE_FORMAT_FLOAT},
    {FEN_IMAGE_FORMAT_YUV444_PLANAR, PlaneView::U, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV422_PLANAR, PlaneView::U, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, PlaneView::U, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV10B422_PLANAR, PlaneView::U, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YUV16B422_PLANAR, PlaneView::U, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YUV32F422_PLANAR, PlaneView::U, FEN_IMAGE_FORMAT_FLOAT},
    {FEN_IMAGE_FORMAT_YUV444_PLANAR, PlaneView::V, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV422_PLANAR, PlaneView::V, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, PlaneView::V, FEN_IMAGE_FORMAT_UINT8},
    {FEN_IMAGE_FORMAT_YUV10B422_PLANAR, PlaneView::V, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YUV16B422_PLANAR, PlaneView::V, FEN_IMAGE_FORMAT_UINT16},
    {FEN_IMAGE_FORMAT_YUV32F422_PLANAR, PlaneView::V, FEN_IMAGE_FORMAT_FLOAT},
    {FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, PlaneView::UV, FEN_IMAGE_FORMAT_UINT88},
    {FEN_IMAGE_FORMAT_YVU422_SEMIPLANAR, PlaneView::UV, FEN_IMAGE_FORMAT_UINT88},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, PlaneView::UV, FEN_IMAGE_FORMAT_UINT88},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, PlaneView::UV, FEN_IMAGE_FORMAT_UINT88},
    {FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR, PlaneView::UV, FEN_IMAGE_FORMAT_UINT1616},
    {FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR, PlaneView::UV, FEN_IMAGE_FORMAT_UINT1616},
};

fen_Result initPlaneView(PlaneView kind, fen_Image *sub, const fen_Image *parent, fen_Int32 left, fen_Int32 top,
                         fen_Int32 width, fen_Int32 height) {
  fen_Result ret = FEN_OK;
  const int p = kind == PlaneView::Y ? 0 : kind == PlaneView::V ? 2 : 1;
  const PlaneViewRule *rule = nullptr;
  void *dat[3] = {nullptr, nullptr, nullptr};
  fen_Int32 pitch[3] = {0, 0, 0};
  FEN_CHECK_COND(ret, validViewRect(sub, parent, left, top, width, height), FEN_ERROR_PARAM, L_end);
  if (width == 0 || height == 0) {
    pitch[0] = pitchOf(parent, p);
    FEN_CHECK(ret, borrowPlanes(sub, width, height, kind == PlaneView::UV ? FEN_IMAGE_FORMAT_UINT88 : FEN_IMAGE_FORMAT_UINT8,
                                dat, pitch), L_end);
    goto L_end;
  }
  for (const PlaneViewRule &r : kPlaneViews)
    if (r.source == parent->format && r.kind == kind) rule = &r;
  FEN_CHECK_COND(ret, rule != nullptr, FEN_ERROR_UNSUPPORTED, L_end);
  FEN_CHECK_COND(ret, (planeOf(parent, p) != nullptr) && (0 < pitchOf(parent, p)), FEN_ERROR_PARAM, L_end);
  {
    const fen_ImageFormatLayoutGroup &q = layoutOf(parent->format).plane[p];
    dat[0] = planeAt(parent, p, ViewRule::Group, left, top);
    pitch[0] = pitchOf(parent, p);
    FEN_CHECK(ret, borrowPlanes(sub, width / q.pixels, height >> q.row_shift, rule->view_format, dat, pitch), L_end);
  }
L_end:
  return ret;
}

// Row-by-row copy of every plane's extent. Views of one parent may overlap:
// memmove keeps each row whole, and a destination above the source in memory
// is written from the last row up, so no source row is overwritten before it
// is read.
void copyPlanes(fen_Image *dst, const fen_Image *src) {
  const fen_ImageFormatLayout &layout = layoutOf(src->format);
  for (int p = 0; p < 3; ++p) {
    const PlaneExtent e = planeExtent(layout.plane[p], src->width, src->height);
    auto *d = static_cast<fen_Uint8 *>(planeOf(dst, p));
    const auto *s = static_cast<const fen_Uint8 *>(planeOf(src, p));
    const bool last_row_first = reinterpret_cast<fen_UintPtr>(d) > reinterpret_cast<fen_UintPtr>(s);
    for (int64_t i = 0; i < e.rows; ++i) {
      const int64_t r = last_row_first ? e.rows - 1 - i : i;
      memmove(d + r * pitchOf(dst, p), s + r * pitchOf(src, p), static_cast<size_t>(e.row_bytes));
    }
  }
}

// Every plane the format needs is present with a pitch that holds its rows.
bool planesHoldExtent(const fen_Image *image) {
  const fen_ImageFormatLayout &layout = layoutOf(image->format);
  for (int p = 0; p < 3; ++p) {
    if (layout.plane[p].bytes == 0) continue;
    const PlaneExtent e = planeExtent(layout.plane[p], image->width, image->height);
    if (planeOf(image, p) == nullptr || pitchOf(image, p) < e.row_bytes) return false;
  }
  return true;
}

}  // namespace

extern "C" {

fen_Result fen_construct_Image(fen_Image *p_image, fen_Env *env) {
  FEN_REQUIRE(p_image, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(p_image);
  p_image->p_env = env;
  return FEN_OK;
}

fen_Result fen_destruct_Image(fen_Image *p_image) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, p_image, FEN_ERROR_PARAM, L_end);
  if (p_image->p_dat != nullptr) FEN_CHECK(ret, fen_Image_recycle(p_image), L_end);
  FEN_ZERO_OBJECT(p_image);
L_end:
  return ret;
}

fen_Result fen_Image_recycle(fen_Image *p_image) {
  return fen_Image_init(p_image, 0, 0, nullptr, FEN_IMAGE_FORMAT_NONE);
}

fen_Result fen_Image_init(fen_Image *p_image, fen_Int32 width, fen_Int32 height, void *p_borrow, fen_Int32 format) {
  // Without planes to borrow, or with arguments initWithPitch refuses before
  // it would read any, the caller's list is never looked at.
  if (p_borrow == nullptr || !fen_Image_isKnownFormat(format) || width < 0 || height < 0)
    return fen_Image_initWithPitch(p_image, width, height, nullptr, format);
  const fen_ImageFormatLayout &layout = layoutOf(format);
  const Geometry g = computeGeometry(layout, width, height);
  void *dat[3] = {p_borrow, nullptr, nullptr};
  const fen_Int32 pitch[3] = {natural(g.plane[0].row_bytes), natural(g.plane[1].row_bytes),
                              natural(g.plane[2].row_bytes)};
  const int planes = planeCount(layout);
  if (planes > 1) {
    // A multi-plane format is handed a list of plane pointers.
    void *const *list = static_cast<void *const *>(p_borrow);
    for (int p = 0; p < planes; ++p) dat[p] = list[p];
  }
  return borrowPlanes(p_image, width, height, format, dat, pitch);
}

fen_Result fen_Image_initWithPitch(fen_Image *p_image, fen_Int32 width, fen_Int32 height,
                                   const fen_ImageBorrow *borrow, fen_Int32 format) {
  fen_Result ret = FEN_OK;
  Geometry g{};
  void *dat[3] = {nullptr, nullptr, nullptr};
  fen_Int32 pitch[3] = {0, 0, 0};
  int64_t current = 0;
  int64_t required = 0;
  FEN_CHECK_COND(ret, p_image, FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, (0 <= width) && (0 <= height), FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, fen_Image_isKnownFormat(format), FEN_ERROR_PARAM, L_end);
  g = computeGeometry(layoutOf(format), width, height);
  FEN_CHECK_COND(ret, g.fits, FEN_ERROR_PARAM, L_end);
  if (borrow != nullptr) {
    readBorrow(borrow, planeCount(layoutOf(format)), dat, pitch);
    // A plane with bytes to hold needs memory and a pitch that holds a row.
    for (int p = 0; p < 3; ++p)
      FEN_CHECK_COND(ret, g.plane[p].size == 0 || (dat[p] != nullptr && pitch[p] >= g.plane[p].row_bytes),
                     FEN_ERROR_PARAM, L_end);
  }
  current = ownedSize(p_image);
  required = borrow != nullptr ? 0 : g.total;
  if (current != required) {
    if (current != 0) {
      FEN_CHECK(ret, fen_Env_free(p_image->p_env, p_image->p_dat), L_end);
      p_image->p_dat = nullptr;
    }
    if (required != 0) {
      void *block = nullptr;
      FEN_CHECK_VALUE(ret, (block = fen_Env_malloc(p_image->p_env, static_cast<fen_Uint32>(required))) != nullptr,
                      FEN_ERROR_MALLOC, L_no_planes);
      p_image->p_dat = block;
    }
  } else if (current == 0) {
    p_image->p_dat = nullptr;
  }
  if (borrow == nullptr && p_image->p_dat != nullptr) {
    auto *base = static_cast<fen_Uint8 *>(p_image->p_dat);
    for (int p = 0; p < 3; ++p) {
      dat[p] = g.plane[p].row_bytes != 0 ? base : nullptr;
      base += g.plane[p].size;
    }
  }
  for (int p = 0; p < 3; ++p) {
    const bool present = layoutOf(format).plane[p].bytes != 0;
    setPlane(p_image, p, present ? dat[p] : nullptr,
             present ? (borrow != nullptr ? pitch[p] : static_cast<fen_Int32>(g.plane[p].row_bytes)) : 0);
  }
  p_image->width = width;
  p_image->height = height;
  p_image->format = format;
  p_image->borrowed = borrow != nullptr ? 1 : 0;
  goto L_end;
L_no_planes:
  for (int p = 0; p < 3; ++p) setPlane(p_image, p, nullptr, 0);
  p_image->width = p_image->height = 0;
  p_image->format = FEN_IMAGE_FORMAT_NONE;
  p_image->borrowed = 0;
L_end:
  return ret;
}

fen_Result fen_Image_initByBuffer(fen_Image *p_image, fen_Int32 width, fen_Int32 height, void *p_buffer,
                                  fen_Int32 buffer_size, fen_Int32 format) {
  fen_Result ret = FEN_OK;
  Geometry g{};
  void *dat[3] = {nullptr, nullptr, nullptr};
  fen_Int32 pitch[3] = {0, 0, 0};
  auto *base = static_cast<fen_Uint8 *>(p_buffer);
  FEN_CHECK_COND(ret, (p_image != nullptr) && (p_buffer != nullptr), FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, (0 <= width) && (0 <= height), FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, fen_Image_isKnownFormat(format), FEN_ERROR_PARAM, L_end);
  g = computeGeometry(layoutOf(format), width, height);
  FEN_CHECK_COND(ret, g.fits && g.total <= buffer_size, FEN_ERROR_PARAM, L_end);
  for (int p = 0; p < 3; ++p) {
    dat[p] = g.plane[p].row_bytes != 0 ? base : nullptr;
    pitch[p] = static_cast<fen_Int32>(g.plane[p].row_bytes);
    base += g.plane[p].size;
  }
  // Through the borrow path, so that a block the image owned is given back
  // rather than lost.
  FEN_CHECK(ret, borrowPlanes(p_image, width, height, format, dat, pitch), L_end);
L_end:
  return ret;
}

fen_Result fen_Image_initSubImage(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left, fen_Int32 top,
                                  fen_Int32 width, fen_Int32 height) {
  fen_Result ret = FEN_OK;
  void *dat[3] = {nullptr, nullptr, nullptr};
  fen_Int32 pitch[3] = {0, 0, 0};
  FEN_CHECK_COND(ret, validViewRect(p_sub_image, p_image, left, top, width, height), FEN_ERROR_PARAM, L_end);
  for (int p = 1; p < 3; ++p)
    if (layoutOf(p_image->format).plane[p].bytes != 0)
      FEN_CHECK_COND(ret, (planeOf(p_image, p) != nullptr) && (0 < pitchOf(p_image, p)), FEN_ERROR_PARAM, L_end);
  for (int p = 0; p < 3; ++p) pitch[p] = pitchOf(p_image, p);
  if (width != 0 && height != 0) {
    const ViewRule rule = viewRuleOf(p_image->format);
    FEN_CHECK_COND(ret, rule != ViewRule::None, FEN_ERROR_UNSUPPORTED, L_end);
    FEN_CHECK_COND(ret, viewRowsInsideParent(p_image, rule, left, width), FEN_ERROR_PARAM, L_end);
    for (int p = 0; p < 3; ++p)
      if (layoutOf(p_image->format).plane[p].bytes != 0) dat[p] = planeAt(p_image, p, rule, left, top);
  }
  FEN_CHECK(ret, borrowPlanes(p_sub_image, width, height, p_image->format, dat, pitch), L_end);
L_end:
  return ret;
}

fen_Result fen_Image_initSubImageY(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left, fen_Int32 top,
                                   fen_Int32 width, fen_Int32 height) {
  return initPlaneView(PlaneView::Y, p_sub_image, p_image, left, top, width, height);
}
fen_Result fen_Image_initSubImageU(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left, fen_Int32 top,
                                   fen_Int32 width, fen_Int32 height) {
  return initPlaneView(PlaneView::U, p_sub_image, p_image, left, top, width, height);
}
fen_Result fen_Image_initSubImageV(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left, fen_Int32 top,
                                   fen_Int32 width, fen_Int32 height) {
  return initPlaneView(PlaneView::V, p_sub_image, p_image, left, top, width, height);
}
fen_Result fen_Image_initSubImageUV(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left, fen_Int32 top,
                                    fen_Int32 width, fen_Int32 height) {
  return initPlaneView(PlaneView::UV, p_sub_image, p_image, left, top, width, height);
}

fen_Result fen_Image_copy(fen_Image *dst, const fen_Image *src) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, (dst != nullptr) && (src != nullptr), FEN_ERROR_PARAM, L_end);
  if (dst == src || dst->p_dat == src->p_dat) goto L_end;
  FEN_CHECK_COND(ret, (src->width > 0) && (src->height > 0), FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, src->format != FEN_IMAGE_FORMAT_NONE && fen_Image_isKnownFormat(src->format), FEN_ERROR_PARAM,
                 L_end);
  FEN_CHECK_COND(ret, planesHoldExtent(src), FEN_ERROR_PARAM, L_end);
  if (dst->borrowed != 0) {
    FEN_CHECK_COND(ret, (dst->width == src->width) && (dst->height == src->height) && (dst->format == src->format),
                   FEN_ERROR_PARAM, L_end);
    FEN_CHECK_COND(ret, planesHoldExtent(dst), FEN_ERROR_PARAM, L_end);
  } else {
    FEN_CHECK(ret, fen_Image_init(dst, src->width, src->height, nullptr, src->format), L_end);
  }
  copyPlanes(dst, src);
L_end:
  return ret;
}

fen_Result fen_Image_partialCopy(fen_Image *dst, const fen_Image *src, fen_Int32 dst_left, fen_Int32 dst_top,
                                 const fen_RectInt32 *rect) {
  fen_Result ret = FEN_OK;
  fen_Image sub_dst;
  fen_Image sub_src;
  fen_Int32 xstep = 0;
  fen_Int32 ymask = 0;
  int64_t width = 0;
  int64_t height = 0;
  FEN_CHECK_COND(ret, (dst != nullptr) && (src != nullptr) && (rect != nullptr), FEN_ERROR_PARAM, L_end);
  if (dst == src || dst->p_dat == src->p_dat || rect->right <= rect->left || rect->bottom <= rect->top) goto L_end;
  width = int64_t{rect->right} - rect->left;
  height = int64_t{rect->bottom} - rect->top;
  FEN_CHECK_COND(ret, width <= INT32_MAX && height <= INT32_MAX, FEN_ERROR_PARAM, L_end);
  xstep = layoutOf(dst->format).align.pixels;
  ymask = (1 << layoutOf(dst->format).align.row_shift) - 1;
  FEN_CHECK_COND(ret, xstep == 0 ? (rect->left == 0 && dst_left == 0) : (rect->left % xstep == 0 && dst_left % xstep == 0),
                 FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, (rect->top & ymask) == 0 && (dst_top & ymask) == 0, FEN_ERROR_PARAM, L_end);
  fen_construct_Image(&sub_dst, nullptr);
  fen_construct_Image(&sub_src, nullptr);
  FEN_CHECK(ret, fen_Image_initSubImage(&sub_dst, dst, dst_left, dst_top, static_cast<fen_Int32>(width),
                                        static_cast<fen_Int32>(height)), L_end);
  FEN_CHECK(ret, fen_Image_initSubImage(&sub_src, src, rect->left, rect->top, static_cast<fen_Int32>(width),
                                        static_cast<fen_Int32>(height)), L_end);
  FEN_CHECK(ret, fen_Image_copy(&sub_dst, &sub_src), L_end);
L_end:
  return ret;
}

fen_Uint8 *fen_ImageYuv420Semiplanar_getUV(const fen_Image *image, fen_Int32 x, fen_Int32 y) {
  if (image == nullptr || image->p_dat_u == nullptr || x < 0 || y < 0 || x >= image->width || y >= image->height)
    return nullptr;
  return static_cast<fen_Uint8 *>(image->p_dat_u) + int64_t{y >> 1} * image->pitch_u + (x & ~1);
}

fen_Uint8 *fen_ImageUint88_get(const fen_Image *image, fen_Int32 x, fen_Int32 y) {
  if (image == nullptr || image->p_dat == nullptr || x < 0 || y < 0 || x >= image->width || y >= image->height)
    return nullptr;
  return static_cast<fen_Uint8 *>(image->p_dat) + int64_t{y} * image->pitch + 2 * int64_t{x};
}

fen_Uint16 *fen_ImageUint1616_get(const fen_Image *image, fen_Int32 x, fen_Int32 y) {
  if (image == nullptr || image->p_dat == nullptr || x < 0 || y < 0 || x >= image->width || y >= image->height)
    return nullptr;
  return reinterpret_cast<fen_Uint16 *>(static_cast<fen_Uint8 *>(image->p_dat) + int64_t{y} * image->pitch +
                                        4 * int64_t{x});
}

}  // extern "C"
