// The image descriptors of the public interfaces and the helpers (fen_IF_*)
// that turn them into fen_Image objects and back, the resolution classes of
// the interfaces, and the size queries by format name.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// Image descriptor of the public interfaces (fixed layout). One-plane formats
// use planes[0]; semiplanar formats planes[0] (Y) and planes[1] (interleaved
// chroma); planar formats planes[0], planes[1], planes[2] (Y, U, V).
typedef struct fennic_ImageBuffer {
  fen_Int32 width;
  fen_Int32 height;
  void *planes[3];
} fennic_ImageBuffer;

// The pitched form: row pitches in bytes, one per plane in plane order.
typedef struct fennic_ImageBufferEx {
  fen_Int32 width;
  fen_Int32 height;
  void *planes[3];
  fen_Int32 pitches[3];
} fennic_ImageBufferEx;

// Borrows the descriptor's planes with natural pitches (fen_Image_init).
// Planar formats (fen_Image_isYuvPlanar) take three planes, the semiplanar
// sets (isYuvSemiplanar, isYvuSemiplanar) two, any one-plane format one.
// Returns fen_Image_init's result; FEN_ERROR_PARAM for a NULL buffer and for
// a NULL plane 0 of a non-empty one-plane image (never owned planes);
// FEN_ERROR_UNSUPPORTED for a multi-plane format outside those sets (the
// 10-bit, 16-bit and packed 4:2:0 formats, YUV9), which a descriptor cannot
// describe.
FEN_API fen_Result fen_IF_initImage(fen_Image *image, const fennic_ImageBuffer *buffer, fen_Int32 format);

// The same with the descriptor's own pitches (fen_Image_initWithPitch, which
// refuses pitches below a plane's row bytes).
FEN_API fen_Result fen_IF_initImageEx(fen_Image *image, const fennic_ImageBufferEx *buffer, fen_Int32 format);

// The reverse: width, height and the planes the format's set uses; other
// entries are left as they were. FEN_OK; FEN_ERROR_PARAM for NULL arguments;
// FEN_ERROR_UNSUPPORTED (buffer untouched) for the formats fen_IF_initImage
// refuses.
FEN_API fen_Result fen_IF_initImageData(fennic_ImageBuffer *buffer, const fen_Image *image);

// Always FEN_TRUE.
FEN_API fen_Int32 fen_IF_isAvailableImage(void);

// FEN_FALSE when an odd-width image of YUV422_PLANAR, YUV420_PLANAR or one
// of the four 8-bit semiplanar 4:2:2 and 4:2:0 formats has a pitch below its
// plane's row (the width rounded up to even); FEN_TRUE otherwise (even
// widths and all other formats pass without comparison). FEN_FALSE for NULL.
FEN_API fen_Int32 fen_IF_isAvailableImageEx(const fennic_ImageBufferEx *buffer, fen_Int32 format);

// Resolution class 0 to 24 of width x height, taken as a wrapping signed
// 32-bit product: above 33,177,600 pixels 24, exactly that 0, else the first
// class 1 to 22 whose pixel count it reaches, below class 22 (or negative) 23.
FEN_API fen_Int32 fen_IF_getDisplayMode(fen_Int32 width, fen_Int32 height);

// Pixel count of class 0 to 22; 0 for any other value.
FEN_API fen_Int32 fen_IF_getPixelSize(fen_Int32 mode);

// Sizes by format name (fen_Image_getImageFormat then fen_Image_getSize):
// bytes of the image, of plane 0, of plane 1 (U), of plane 2 (V) and of
// plane 1 (UV). An unknown or NULL name, negative sizes or a size beyond 32
// bits give 0.
FEN_API fen_Int32 fen_IF_getImageSize(fen_Int32 width, fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageSizeY(fen_Int32 width, fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageSizeU(fen_Int32 width, fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageSizeV(fen_Int32 width, fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageSizeUV(fen_Int32 width, fen_Int32 height, const char *name);

// Rows of plane 0, 0, 1, 2 and 1 of an image of that height.
FEN_API fen_Int32 fen_IF_getImageLines(fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageLinesY(fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageLinesU(fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageLinesV(fen_Int32 height, const char *name);
FEN_API fen_Int32 fen_IF_getImageLinesUV(fen_Int32 height, const char *name);

FEN_EXTERN_C_END
