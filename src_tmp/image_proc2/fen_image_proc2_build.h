// The ImageProc2 settings of the library being built. Included only by the
// modules registered PER_BUILD (they read fen_build_config.h).
#pragma once

#include "fen_build_config.h"
#include "image/fen_image.h"

// Resize format sets (FEN_BUILD_IMAGE_PROC2_RESIZE_FORMATS).
#define FEN_IMAGE_PROC2_RESIZE_FORMATS_ALL 0
#define FEN_IMAGE_PROC2_RESIZE_FORMATS_LENS 1  // no UINT1616, no 10-bit YUV
#define FEN_IMAGE_PROC2_RESIZE_FORMATS_FACE 2  // neither, and no RGB888

namespace fen_ip2 {

constexpr bool kResizeRgb888 = FEN_BUILD_IMAGE_PROC2_RESIZE_FORMATS != FEN_IMAGE_PROC2_RESIZE_FORMATS_FACE;
constexpr bool kResizeWide16 = FEN_BUILD_IMAGE_PROC2_RESIZE_FORMATS == FEN_IMAGE_PROC2_RESIZE_FORMATS_ALL;

// Does this library's resize serve the destination format?
constexpr bool resizeServes(fen_Int32 format) {
  switch (format) {
    case FEN_IMAGE_FORMAT_UINT8:
    case FEN_IMAGE_FORMAT_UINT16:
    case FEN_IMAGE_FORMAT_INT32:
    case FEN_IMAGE_FORMAT_UINT88:
    case FEN_IMAGE_FORMAT_YUV420_PLANAR:
    case FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR:
      return true;
    case FEN_IMAGE_FORMAT_RGB888:
      return kResizeRgb888;
    case FEN_IMAGE_FORMAT_UINT1616:
    case FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR:
    case FEN_IMAGE_FORMAT_YVU10B420_SEMIPLANAR:
      return kResizeWide16;
    default:
      return false;
  }
}

}  // namespace fen_ip2
