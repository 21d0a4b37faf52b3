// Image-interface helpers: descriptors to images and back, resolution
// classes, sizes by format name.
#include "image/fen_if.h"

#include "fen_check.h"
#include "image/fen_image_geometry.h"

namespace {

// How many descriptor planes a format takes; 0 for a format the descriptor
// cannot describe (several planes outside the planar and semiplanar sets)
// and for NONE, which describes no image.
int descriptorPlanes(fen_Int32 format) {
  if (format == FEN_IMAGE_FORMAT_NONE) return 0;
  if (fen_Image_isYuvPlanar(format)) return 3;
  if (fen_Image_isYuvSemiplanar(format) || fen_Image_isYvuSemiplanar(format)) return 2;
  return fen_image::planeCount(*fen_Image_getFormatLayout(format)) <= 1 ? 1 : 0;
}

// The class pixel counts P0 to P22.
constexpr fen_Int32 kClassPixels[] = {33177600, 12000000, 10077696, 7990272, 7680000, 5038848, 3981312, 3145728,
                                      2073600,  1920000,  1470000,  1310720, 1228800, 1049088, 995328,  921600,
                                      786432,   480000,   307200,   76800,   57600,   25344,   12288};
constexpr fen_Int32 kClasses = sizeof kClassPixels / sizeof kClassPixels[0];

// The checks both descriptor forms start with; the descriptor's plane count
// on success.
fen_Result checkDescriptor(const fen_Image *image, const void *buffer, fen_Int32 format, int *planes) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_COND(ret, (image != nullptr) && (buffer != nullptr), FEN_ERROR_PARAM, L_end);
  FEN_CHECK_COND(ret, format != FEN_IMAGE_FORMAT_NONE, FEN_ERROR_PARAM, L_end);
  *planes = descriptorPlanes(format);
  FEN_CHECK_COND(ret, *planes != 0, FEN_ERROR_UNSUPPORTED, L_end);
L_end:
  return ret;
}

fen_Int32 sizeByName(fen_Int32 width, fen_Int32 height, const char *name, fen_Int32 selector) {
  return fen_Image_getSize(width, height, fen_Image_getImageFormat(name), selector);
}

}  // namespace

extern "C" {

fen_Result fen_IF_initImage(fen_Image *image, const fennic_ImageBuffer *buffer, fen_Int32 format) {
  fen_Result ret = FEN_OK;
  int planes = 0;
  FEN_CHECK(ret, checkDescriptor(image, buffer, format, &planes), L_end);
  {
    // A list of planes for the multi-plane sets, plane 0 itself otherwise.
    void *list[3] = {buffer->planes[0], buffer->planes[1], buffer->planes[2]};
    // A descriptor always borrows: fen_Image_init would take a missing plane
    // 0 of a one-plane format as a request for planes of its own.
    FEN_CHECK_COND(ret, planes != 1 || list[0] != nullptr || buffer->width == 0 || buffer->height == 0,
                   FEN_ERROR_PARAM, L_end);
    FEN_CHECK(ret, fen_Image_init(image, buffer->width, buffer->height, planes == 1 ? list[0] : list, format), L_end);
  }
L_end:
  return ret;
}

fen_Result fen_IF_initImageEx(fen_Image *image, const fennic_ImageBufferEx *buffer, fen_Int32 format) {
  fen_Result ret = FEN_OK;
  int planes = 0;
  FEN_CHECK(ret, checkDescriptor(image, buffer, format, &planes), L_end);
  if (planes == 3) {
    const fen_ImageBorrow3 b = {buffer->planes[0], buffer->planes[1], buffer->planes[2],
                                buffer->pitches[0], buffer->pitches[1], buffer->pitches[2]};
    FEN_CHECK(ret, fen_Image_initWithPitch(image, buffer->width, buffer->height, &b, format), L_end);
  } else if (planes == 2) {
    const fen_ImageBorrow2 b = {buffer->planes[0], buffer->planes[1], buffer->pitches[0], buffer->pitches[1]};
    FEN_CHECK(ret, fen_Image_initWithPitch(image, buffer->width, buffer->height, &b, format), L_end);
  } else {
    const fen_ImageBorrow1 b = {buffer->planes[0], buffer->pitches[0]};
    FEN_CHECK(ret, fen_Image_initWithPitch(image, buffer->width, buffer->height, &b, format), L_end);
  }
L_end:
  return ret;
}

fen_Result fen_IF_initImageData(fennic_ImageBuffer *buffer, const fen_Image *image) {
  fen_Result ret = FEN_OK;
  int planes = 0;
  FEN_CHECK_COND(ret, (buffer != nullptr) && (image != nullptr), FEN_ERROR_PARAM, L_end);
  planes = image->format == FEN_IMAGE_FORMAT_NONE ? 1 : descriptorPlanes(image->format);
  FEN_CHECK_COND(ret, planes != 0, FEN_ERROR_UNSUPPORTED, L_end);
  buffer->width = image->width;
  buffer->height = image->height;
  buffer->planes[0] = image->p_dat;
  if (planes >= 2) buffer->planes[1] = image->p_dat_u;
  if (planes == 3) buffer->planes[2] = image->p_dat_v;
L_end:
  return ret;
}

fen_Int32 fen_IF_isAvailableImage(void) { return FEN_TRUE; }

fen_Int32 fen_IF_isAvailableImageEx(const fennic_ImageBufferEx *buffer, fen_Int32 format) {
  if (buffer == nullptr || format == FEN_IMAGE_FORMAT_NONE) return FEN_FALSE;
  if (buffer->width % 2 == 0) return FEN_TRUE;
  const bool planar = fen_Image_isYuvPlanar(format) && (fen_Image_isYuv422(format) || fen_Image_isYuv420(format));
  const bool semiplanar =
      (fen_Image_isYuvSemiplanar(format) && (fen_Image_isYuv422(format) || fen_Image_isYuv420(format))) ||
      (fen_Image_isYvuSemiplanar(format) && (fen_Image_isYvu422(format) || fen_Image_isYvu420(format)));
  if (!planar && !semiplanar) return FEN_TRUE;
  const fen_Int32 row0 = fen_Image_getSize(buffer->width, 1, format, 4);
  const fen_Int32 row1 = fen_Image_getSize(buffer->width, 1, format, planar ? 7 : 13);
  const fen_Int32 row2 = fen_Image_getSize(buffer->width, 1, format, 10);
  if (buffer->pitches[0] < row0 || buffer->pitches[1] < row1) return FEN_FALSE;
  if (planar && buffer->pitches[2] < row2) return FEN_FALSE;
  return FEN_TRUE;
}

fen_Int32 fen_IF_getDisplayMode(fen_Int32 width, fen_Int32 height) {
  // The product wraps as a 32-bit multiplication does; a wrapped negative
  // count falls into class 23.
  const fen_Int32 p = static_cast<fen_Int32>(static_cast<fen_Uint32>(width) * static_cast<fen_Uint32>(height));
  if (p > kClassPixels[0]) return 24;
  if (p == kClassPixels[0]) return 0;
  for (fen_Int32 k = 1; k < kClasses; ++k)
    if (p >= kClassPixels[k]) return k;
  return 23;
}

fen_Int32 fen_IF_getPixelSize(fen_Int32 mode) { return mode >= 0 && mode < kClasses ? kClassPixels[mode] : 0; }

fen_Int32 fen_IF_getImageSize(fen_Int32 width, fen_Int32 height, const char *name) {
  return sizeByName(width, height, name, 0);
}
fen_Int32 fen_IF_getImageSizeY(fen_Int32 width, fen_Int32 height, const char *name) {
  return sizeByName(width, height, name, 2);
}
fen_Int32 fen_IF_getImageSizeU(fen_Int32 width, fen_Int32 height, const char *name) {
  return sizeByName(width, height, name, 5);
}
fen_Int32 fen_IF_getImageSizeV(fen_Int32 width, fen_Int32 height, const char *name) {
  return sizeByName(width, height, name, 8);
}
fen_Int32 fen_IF_getImageSizeUV(fen_Int32 width, fen_Int32 height, const char *name) {
  return sizeByName(width, height, name, 11);
}

fen_Int32 fen_IF_getImageLines(fen_Int32 height, const char *name) { return sizeByName(0, height, name, 1); }
fen_Int32 fen_IF_getImageLinesY(fen_Int32 height, const char *name) { return sizeByName(0, height, name, 3); }
fen_Int32 fen_IF_getImageLinesU(fen_Int32 height, const char *name) { return sizeByName(0, height, name, 6); }
fen_Int32 fen_IF_getImageLinesV(fen_Int32 height, const char *name) { return sizeByName(0, height, name, 9); }
fen_Int32 fen_IF_getImageLinesUV(fen_Int32 height, const char *name) { return sizeByName(0, height, name, 12); }

}  // extern "C"
