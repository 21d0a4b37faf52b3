// Row addressing inside one plane, in 64 bits so that large pitches times
// row indexes never wrap, and the alignment typed rows need. Internal to
// the image modules.
#pragma once

#include "fen_types.h"
#include "image/fen_image.h"

namespace fen_image {

// Bytes of one sample of a format whose samples the operations load as 16-
// or 32-bit values; 1 for byte samples. Typed loads of misaligned samples
// are undefined, so a plane of such a format, and its pitch, must be a
// multiple of this.
inline fen_Int32 sampleAlignment(fen_Int32 format) {
  switch (format) {
    case FEN_IMAGE_FORMAT_INT16: case FEN_IMAGE_FORMAT_UINT16: case FEN_IMAGE_FORMAT_UINT1616:
    case FEN_IMAGE_FORMAT_RGB161616: case FEN_IMAGE_FORMAT_YUV10B422_PLANAR: case FEN_IMAGE_FORMAT_YUV10B420_PLANAR:
    case FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YUV16B444_PLANAR: case FEN_IMAGE_FORMAT_YUV16B422_PLANAR:
    case FEN_IMAGE_FORMAT_YUV16B420_SEMIPLANAR: case FEN_IMAGE_FORMAT_YVU16B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB: case FEN_IMAGE_FORMAT_BAYER10_UNPACKED_GRBG:
    case FEN_IMAGE_FORMAT_BAYER10_UNPACKED_GBRG: case FEN_IMAGE_FORMAT_BAYER10_UNPACKED_BGGR:
    case FEN_IMAGE_FORMAT_BAYER12_UNPACKED_RGGB: case FEN_IMAGE_FORMAT_BAYER12_UNPACKED_GRBG:
    case FEN_IMAGE_FORMAT_BAYER12_UNPACKED_GBRG: case FEN_IMAGE_FORMAT_BAYER12_UNPACKED_BGGR:
    case FEN_IMAGE_FORMAT_BAYER16_RGGB: case FEN_IMAGE_FORMAT_BAYER16_GRBG: case FEN_IMAGE_FORMAT_BAYER16_GBRG:
    case FEN_IMAGE_FORMAT_BAYER16_BGGR:
      return 2;
    case FEN_IMAGE_FORMAT_INT32: case FEN_IMAGE_FORMAT_FLOAT: case FEN_IMAGE_FORMAT_RGB10B_PACKED_LE_XBGR:
    case FEN_IMAGE_FORMAT_RGBA32F: case FEN_IMAGE_FORMAT_BGRA32F: case FEN_IMAGE_FORMAT_ARGB32F:
    case FEN_IMAGE_FORMAT_ABGR32F: case FEN_IMAGE_FORMAT_YUV32F422_PLANAR:
      return 4;
    default:
      return 1;
  }
}

// Plane 0 of img and its pitch are aligned for its format's samples.
inline bool planeAligned(const fen_Image *img) {
  const fen_Int32 a = sampleAlignment(img->format);
  return (fen_Uint64)(fen_UintPtr)img->p_dat % a == 0 && img->pitch % a == 0;
}

// NULL for a missing plane (an empty view has none): no offset from null.
template <class T>
inline T *row(void *plane, fen_Int32 pitch, fen_Int32 y) {
  return plane ? (T *)((fen_Uint8 *)plane + (fen_Int64)y * pitch) : nullptr;
}
template <class T>
inline const T *row(const void *plane, fen_Int32 pitch, fen_Int32 y) {
  return plane ? (const T *)((const fen_Uint8 *)plane + (fen_Int64)y * pitch) : nullptr;
}

}  // namespace fen_image
