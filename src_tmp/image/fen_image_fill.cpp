// Image fill: every member turns its values into the byte pattern of one
// pixel group per plane, and one routine repeats the patterns over the rows.
#include <string.h>

#include "fen_neon.h"
#include "image/fen_image.h"
#include "image/fen_image_geometry.h"

namespace {

using fen_image::planeExtent;
using fen_image::PlaneExtent;

// The bytes of one pixel group of each plane, in memory order.
struct Patterns {
  fen_Uint8 plane[3][16];
};

void put8(fen_Uint8 *at, fen_Int32 v) { at[0] = static_cast<fen_Uint8>(v); }
void put16(fen_Uint8 *at, fen_Int32 v) {
  at[0] = static_cast<fen_Uint8>(v);
  at[1] = static_cast<fen_Uint8>(v >> 8);
}
void put32(fen_Uint8 *at, fen_Uint32 v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<fen_Uint8>(v >> (8 * i));
}
void putFloat(fen_Uint8 *at, fen_Float32 f) {
  fen_Uint32 bits;
  memcpy(&bits, &f, sizeof bits);
  put32(at, bits);
}

// Repeats a group of `group` bytes along a row: whole vectors while they
// last, then the tail. The block holds whole groups (16 bytes for groups that
// divide 16, else 48), so every store starts on a group boundary; the fill
// classes have groups of 1, 2, 3, 4, 6, 12 or 16 bytes, all of which divide 48.
class RowFiller {
 public:
  RowFiller(const fen_Uint8 *pattern, int group) : block_size_(16 % group == 0 ? 16 : 48) {
    for (int i = 0; i < 48; ++i) block_[i] = pattern[i % group];
  }

  void fill(fen_Uint8 *dst, int64_t n) const {
    const uint8x16_t v0 = vld1q_u8(block_);
    if (block_size_ == 16) {
      for (; n >= 16; n -= 16, dst += 16) vst1q_u8(dst, v0);
    } else {
      const uint8x16_t v1 = vld1q_u8(block_ + 16);
      const uint8x16_t v2 = vld1q_u8(block_ + 32);
      for (; n >= 48; n -= 48, dst += 48) {
        vst1q_u8(dst, v0);
        vst1q_u8(dst + 16, v1);
        vst1q_u8(dst + 32, v2);
      }
    }
    memcpy(dst, block_, static_cast<size_t>(n));
  }

 private:
  alignas(16) fen_Uint8 block_[48];
  int block_size_;
};

bool sameGroup(const fen_ImageFormatLayoutGroup &a, const fen_ImageFormatLayoutGroup &b) {
  return a.bytes == b.bytes && a.pixels == b.pixels && a.rows == b.rows && a.row_shift == b.row_shift;
}

void *planeOf(const fen_Image *image, int p) {
  return p == 0 ? image->p_dat : p == 1 ? image->p_dat_u : image->p_dat_v;
}
fen_Int32 pitchOf(const fen_Image *image, int p) {
  return p == 0 ? image->pitch : p == 1 ? image->pitch_u : image->pitch_v;
}

// Checks that the image has the plane layout of class_format with planes and
// pitches that hold the rows to be written.
fen_Result checkFillable(const fen_Image *image, fen_Int32 class_format) {
  if (image == nullptr) return FEN_ERROR_PARAM;
  if (image->width <= 0 || image->height <= 0) return FEN_OK;
  const fen_ImageFormatLayout &want = *fen_Image_getFormatLayout(class_format);
  const fen_ImageFormatLayout &have = *fen_Image_getFormatLayout(image->format);
  for (int p = 0; p < 3; ++p)
    if (!sameGroup(want.plane[p], have.plane[p])) return FEN_ERROR_UNSUPPORTED;
  for (int p = 0; p < 3; ++p) {
    const PlaneExtent e = planeExtent(have.plane[p], image->width, image->height);
    if (e.rows != 0 && (planeOf(image, p) == nullptr || pitchOf(image, p) < e.row_bytes)) return FEN_ERROR_PARAM;
  }
  return FEN_OK;
}

fen_Result fill(fen_Image *image, fen_Int32 class_format, const Patterns &patterns) {
  const fen_Result ret = checkFillable(image, class_format);
  if (ret != FEN_OK || image->width <= 0 || image->height <= 0) return ret;
  const fen_ImageFormatLayout &layout = *fen_Image_getFormatLayout(image->format);
  for (int p = 0; p < 3; ++p) {
    const PlaneExtent e = planeExtent(layout.plane[p], image->width, image->height);
    if (e.rows == 0) continue;
    const RowFiller filler(patterns.plane[p], layout.plane[p].bytes);
    auto *row = static_cast<fen_Uint8 *>(planeOf(image, p));
    for (int64_t r = 0; r < e.rows; ++r, row += pitchOf(image, p)) filler.fill(row, e.row_bytes);
  }
  return FEN_OK;
}

// One sample per pixel, the same value in every plane's group.
fen_Result fillSamples(fen_Image *image, fen_Int32 class_format, int sample_bytes, const fen_Int32 v[3]) {
  Patterns pat{};
  for (int p = 0; p < 3; ++p) {
    if (sample_bytes == 1) put8(pat.plane[p], v[p]);
    else if (sample_bytes == 2) put16(pat.plane[p], v[p]);
    else put32(pat.plane[p], static_cast<fen_Uint32>(v[p]));
  }
  return fill(image, class_format, pat);
}

fen_Result fillPlanes(fen_Image *image, fen_Int32 class_format, int sample_bytes, fen_Int32 v0, fen_Int32 v1,
                      fen_Int32 v2) {
  const fen_Int32 values[3] = {v0, v1, v2};
  return fillSamples(image, class_format, sample_bytes, values);
}

fen_Result fillOne(fen_Image *image, fen_Int32 class_format, int sample_bytes, fen_Int32 v) {
  return fillPlanes(image, class_format, sample_bytes, v, v, v);
}

// Luma plane of y, chroma groups of interleaved pairs (c0, c1).
fen_Result fillSemiplanar(fen_Image *image, fen_Int32 class_format, int sample_bytes, fen_Int32 y, fen_Int32 c0,
                          fen_Int32 c1) {
  Patterns pat{};
  if (sample_bytes == 1) {
    put8(pat.plane[0], y), put8(pat.plane[1], c0), put8(pat.plane[1] + 1, c1);
  } else {
    put16(pat.plane[0], y), put16(pat.plane[1], c0), put16(pat.plane[1] + 2, c1);
  }
  return fill(image, class_format, pat);
}

fen_Uint32 pack10(fen_Int32 a, fen_Int32 b, fen_Int32 c) {
  return (static_cast<fen_Uint32>(a) & 0x3FFu) | (static_cast<fen_Uint32>(b) & 0x3FFu) << 10 |
         (static_cast<fen_Uint32>(c) & 0x3FFu) << 20;
}

}  // namespace

extern "C" {

fen_Result fen_ImageUint8_clear(fen_Image *image, fen_Int32 v) { return fillOne(image, FEN_IMAGE_FORMAT_UINT8, 1, v); }
fen_Result fen_ImageUint16_clear(fen_Image *image, fen_Int32 v) {
  return fillOne(image, FEN_IMAGE_FORMAT_UINT16, 2, v);
}
fen_Result fen_ImageInt16_clear(fen_Image *image, fen_Int32 v) { return fillOne(image, FEN_IMAGE_FORMAT_INT16, 2, v); }
fen_Result fen_ImageBayerUnpacked_clear(fen_Image *image, fen_Int32 v) {
  return fillOne(image, FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB, 2, v);
}
fen_Result fen_ImageRgb565_clear(fen_Image *image, fen_Int32 v) {
  return fillOne(image, FEN_IMAGE_FORMAT_RGB565, 2, v);
}
fen_Result fen_ImageInt32_clear(fen_Image *image, fen_Int32 v) { return fillOne(image, FEN_IMAGE_FORMAT_INT32, 4, v); }

fen_Result fen_ImageFloat_clear(fen_Image *image, fen_Float32 f) {
  Patterns pat{};
  putFloat(pat.plane[0], f);
  return fill(image, FEN_IMAGE_FORMAT_FLOAT, pat);
}

fen_Result fen_ImageUint88_clear(fen_Image *image, fen_Int32 p, fen_Int32 q) {
  Patterns pat{};
  put8(pat.plane[0], p), put8(pat.plane[0] + 1, q);
  return fill(image, FEN_IMAGE_FORMAT_UINT88, pat);
}

fen_Result fen_ImageUint1616_clear(fen_Image *image, fen_Int32 p, fen_Int32 q) {
  Patterns pat{};
  put16(pat.plane[0], p), put16(pat.plane[0] + 2, q);
  return fill(image, FEN_IMAGE_FORMAT_UINT1616, pat);
}

fen_Result fen_ImageRgb888_clear(fen_Image *image, fen_Int32 r, fen_Int32 g, fen_Int32 b) {
  fen_Int32 ri = 0, gi = 0, bi = 0;
  if (fen_ImageRgb888_getRgbIndex(image, &ri, &gi, &bi) == FEN_OK) {
    Patterns pat{};
    put8(pat.plane[0] + ri, r), put8(pat.plane[0] + gi, g), put8(pat.plane[0] + bi, b);
    return fill(image, FEN_IMAGE_FORMAT_RGB888, pat);
  }
  // Another three-byte format: the three values land on byte 0 in turn, so
  // only b is left there and the other two bytes keep their contents.
  const fen_Result ret = checkFillable(image, FEN_IMAGE_FORMAT_RGB888);
  if (ret != FEN_OK || image->width <= 0 || image->height <= 0) return ret;
  auto *row = static_cast<fen_Uint8 *>(image->p_dat);
  for (fen_Int32 y = 0; y < image->height; ++y, row += image->pitch)
    for (fen_Int32 x = 0; x < image->width; ++x) row[3 * int64_t{x}] = static_cast<fen_Uint8>(b);
  return FEN_OK;
}

fen_Result fen_ImageRgb161616_clear(fen_Image *image, fen_Int32 r, fen_Int32 g, fen_Int32 b) {
  Patterns pat{};
  put16(pat.plane[0], r), put16(pat.plane[0] + 2, g), put16(pat.plane[0] + 4, b);
  return fill(image, FEN_IMAGE_FORMAT_RGB161616, pat);
}

fen_Result fen_ImageRgb10bPackedXbgr_clear(fen_Image *image, fen_Int32 b, fen_Int32 g, fen_Int32 r) {
  Patterns pat{};
  put32(pat.plane[0], pack10(b, g, r) << 2);
  return fill(image, FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR, pat);
}

fen_Result fen_ImageUint8888_clear(fen_Image *image, fen_Int32 b, fen_Int32 g, fen_Int32 r, fen_Int32 a) {
  fen_Int32 bi = 0, gi = 1, ri = 2, ai = 3;
  if (image != nullptr) fen_ImageUint8888_getUint8888Index(&bi, &gi, &ri, &ai, image->format);
  Patterns pat{};
  put8(pat.plane[0] + bi, b), put8(pat.plane[0] + gi, g), put8(pat.plane[0] + ri, r), put8(pat.plane[0] + ai, a);
  return fill(image, FEN_IMAGE_FORMAT_RGBA8888, pat);
}

fen_Result fen_ImageRgba32f_clear(fen_Image *image, fen_Float32 r, fen_Float32 g, fen_Float32 b, fen_Float32 a) {
  // Only the four RGBA32F orders have this layout, so the positions are known.
  fen_Int32 ri = 0, gi = 1, bi = 2, ai = 3;
  if (image != nullptr) fen_ImageRgba32f_getIndex(&ri, &gi, &bi, &ai, image->format);
  Patterns pat{};
  putFloat(pat.plane[0] + 4 * ri, r), putFloat(pat.plane[0] + 4 * gi, g);
  putFloat(pat.plane[0] + 4 * bi, b), putFloat(pat.plane[0] + 4 * ai, a);
  return fill(image, FEN_IMAGE_FORMAT_RGBA32F, pat);
}

fen_Result fen_ImageYuv444Interleaved_clear_sub(fen_Image *image, fen_Int32 s0, fen_Int32 s1, fen_Int32 s2) {
  Patterns pat{};
  put8(pat.plane[0], s0), put8(pat.plane[0] + 1, s1), put8(pat.plane[0] + 2, s2);
  return fill(image, FEN_IMAGE_FORMAT_YUV444_YUV, pat);
}

fen_Result fen_ImageYuv422Interleaved_clear_sub(fen_Image *image, fen_Int32 s0, fen_Int32 s1, fen_Int32 s2,
                                                fen_Int32 s3) {
  Patterns pat{};
  put8(pat.plane[0], s0), put8(pat.plane[0] + 1, s1), put8(pat.plane[0] + 2, s2), put8(pat.plane[0] + 3, s3);
  return fill(image, FEN_IMAGE_FORMAT_YUV422_YUYV, pat);
}

fen_Result fen_ImageYuv10bPacked422Interleaved_clear_sub(fen_Image *image, fen_Int32 s0, fen_Int32 s1, fen_Int32 s2,
                                                         fen_Int32 s3) {
  // Six pixels are three sample runs of four: the run s0..s3 repeated over
  // twelve ten-bit slots, three to a word.
  Patterns pat{};
  const fen_Int32 s[4] = {s0, s1, s2, s3};
  for (int w = 0; w < 4; ++w) put32(pat.plane[0] + 4 * w, pack10(s[(3 * w) % 4], s[(3 * w + 1) % 4], s[(3 * w + 2) % 4]));
  return fill(image, FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_YUYV, pat);
}

fen_Result fen_ImageYuv444Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v) {
  return fillPlanes(image, FEN_IMAGE_FORMAT_YUV444_PLANAR, 1, y, u, v);
}
fen_Result fen_ImageYuv422Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v) {
  return fillPlanes(image, FEN_IMAGE_FORMAT_YUV422_PLANAR, 1, y, u, v);
}
fen_Result fen_ImageYuv420Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v) {
  return fillPlanes(image, FEN_IMAGE_FORMAT_YUV420_PLANAR, 1, y, u, v);
}
fen_Result fen_ImageYuv422Semiplanar_clear(fen_Image *image, fen_Int32 y, fen_Int32 c0, fen_Int32 c1) {
  return fillSemiplanar(image, FEN_IMAGE_FORMAT_YUV422_SEMIPLANAR, 1, y, c0, c1);
}
fen_Result fen_ImageYuv420Semiplanar_clear(fen_Image *image, fen_Int32 y, fen_Int32 c0, fen_Int32 c1) {
  return fillSemiplanar(image, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, 1, y, c0, c1);
}
fen_Result fen_ImageYuv10b420Semiplanar_clear(fen_Image *image, fen_Int32 y, fen_Int32 c0, fen_Int32 c1) {
  return fillSemiplanar(image, FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR, 2, y, c0, c1);
}
fen_Result fen_ImageYuv10b422Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v) {
  return fillPlanes(image, FEN_IMAGE_FORMAT_YUV10B422_PLANAR, 2, y, u, v);
}
fen_Result fen_ImageYuv16b422Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v) {
  return fillPlanes(image, FEN_IMAGE_FORMAT_YUV16B422_PLANAR, 2, y, u, v);
}
fen_Result fen_ImageYuv16b444Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v) {
  return fillPlanes(image, FEN_IMAGE_FORMAT_YUV16B444_PLANAR, 2, y, u, v);
}
fen_Result fen_ImageYuv32f422Planar_clear(fen_Image *image, fen_Float32 y, fen_Float32 u, fen_Float32 v) {
  Patterns pat{};
  putFloat(pat.plane[0], y), putFloat(pat.plane[1], u), putFloat(pat.plane[2], v);
  return fill(image, FEN_IMAGE_FORMAT_YUV32F422_PLANAR, pat);
}

}  // extern "C"
