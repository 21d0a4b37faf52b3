// fen_ImageSizeExpander: draws a source image into a rectangle of a
// destination image at a Q15 scale (0x8000 = 1.0, destination pixels per
// source pixel), by nearest-neighbour or bilinear sampling, optionally turned
// by a quarter, half or three-quarter turn. The enlarging half of the JPEG
// codec's image scaling: its drawer hands it decoded strips, its thumbnail
// makers whole images that are not larger than the thumbnail.
//
// Geometry. Rectangle, offsets and the two kernel scales are in "rectangle
// axes", those of the unturned picture: x runs along the source's rows. With
// rotation r and a destination of width W and height H, rectangle point
// (x, y) lands on destination pixel
//   r = 0: (x, y)   r = 1: (y, H-1-x)   r = 2: (W-1-x, H-1-y)   r = 3: (W-1-y, x)
// (the YUV kernels use the extents rounded up to their chroma grid, below).
// A destination pixel at x shows source position (x*32768 - offset) / scale.
//
// Sampling. u = ((left*32768 - x offset)*32768) / scale_x (nearest; truncated,
// taken as 32 bits) or calcSrcXBeg of the same (bilinear); the walk starts at
// column u >> 15 with phase N = 0x8000 - (u & 0x7FFF) and steps
// L = 0x40000000 / scale_x per pixel, so pixel k reads column
// (u + k*L) >> 15. Rows: v likewise per destination row. Bilinear pixels mix
// columns c, c + 1 with weights N, 0x8000 - N and rows v >> 15, (v >> 15) + 1
// with weights 0x8000 - (v & 0x7FFF), v & 0x7FFF, in 32-bit unsigned
// arithmetic with (sum + 0x200000) >> 22; the UINT8 and YUV kernels give the
// lower-right tap the remainder of 0x400000. Columns read are clamped to
// 0 .. src_width - 1 and rows to the kernel's last readable row.
//
// YUV kernels (4:2:0 and 4:2:2 planar, semiplanar, interleaved). The reversed
// mappings use W' = W rounded up to even and H'' (H rounded up to even for
// 4:2:0, H for 4:2:2); a luma row holds (right - left + 1) & ~1 pixels when
// rectangle x runs along subsampled chroma; chroma walks from the row's start
// phase at the luma step per chroma sample; when rectangle y runs along
// subsampled chroma, rows 2k and 2k + 1 share a chroma line (the later stays)
// and the luma of row D'-2 (D odd) or of an odd bottom's last row is repeated
// on the next line. The 4:2:0 semiplanar nearest kernel draws chroma only
// from rows top, top + 2, ... and repeats a missing last chroma line.
//
// What the kernels write. Every write lies inside the destination's pixels:
// luma (and packed pixels) inside width x height, chroma inside the samples
// that cover them. The padding column and row that the image model adds to
// odd-sized YUV planes are never written, so an exactly sized odd caller
// buffer stays intact; under a reversed mapping the first column or row is
// still reached by the rounded-up count or the repeated line.
//
// The expander allocates nothing and starts no threads. One expander serves
// one thread at a time; a dither state word must not be shared by draws that
// run at the same time.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// The block a draw builds and hands to the kernel. Scales in rectangle axes;
// the clip extents are src_width / src_height where the caller's are 0 or
// less, and no kernel reads them.
typedef struct fen_ImageSizeExpander_Params {
  fen_Int32 scale_x;
  fen_Int32 scale_y;
  fen_Int32 src_width;
  fen_Int32 src_height;
  fen_Int32 clip_width;
  fen_Int32 clip_height;
} fen_ImageSizeExpander_Params;

// A kernel: draws src into the clipped rectangle of dst. Only the dithered
// kernels read the dither arguments; no kernel's output depends on the mode.
// Returns FEN_OK, or FEN_ERROR_PARAM without writing for NULL arguments, a
// destination or source format outside the kernel's layout (the four-byte
// kernels also want both formats equal; the dithered ones an RGB565
// destination, an RGB888 source and a dither state), a missing plane or a
// pitch below a row, an empty source, a source extent (src_width, and
// src_height where the kernel reads it) below 1, or a non-empty rectangle
// outside the destination's rectangle axes. The source extents are cut to
// the source image's size.
// The parameter list, named once for the type and every kernel.
#define FEN_IMAGE_SIZE_EXPANDER_KERNEL_PARAMS                                                                   \
  fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect, const fen_ImageSizeExpander_Params *params,     \
      fen_Int32 rotation, fen_Int32 dither, fen_Uint32 *p_dither_state, fen_Int64 offset_x, fen_Int64 offset_y,    \
      fen_Int32 mode
typedef fen_Result (*fen_ImageSizeExpander_Func)(FEN_IMAGE_SIZE_EXPANDER_KERNEL_PARAMS);

typedef struct fen_ImageSizeExpander {
  fen_Int32 format;     // destination layout given to init
  fen_Int32 rect_mode;  // minimum-extent mode 0..4 (adjustDrawRect); every caller passes 0
  fen_ImageSizeExpander_Func p_func;  // NULL until init succeeds
  fen_Int32 src_width;   // valid source columns; set by the caller before each draw
  fen_Int32 src_height;  // valid source rows; likewise
  fen_Int32 rotation;    // 0..3 quarter turns; set by the caller before each draw
  fen_Int32 dither;      // strength; above 0 makes init pick the dithered RGB888 kernels
  fen_Uint32 *p_dither_state;  // the caller's generator word (dithered kernels only)
  fen_Env *p_env;              // given at construction; unused
  fen_Int32 clip_width;        // copied into the parameter block
  fen_Int32 clip_height;
} fen_ImageSizeExpander;

// Clears format, rect_mode, rotation, dither and the clip extents, nulls
// p_func and p_dither_state and stores env; src_width and src_height are
// left as they are. FEN_OK; FEN_ERROR_PARAM for a NULL expander.
FEN_API fen_Result fen_construct_ImageSizeExpander(fen_ImageSizeExpander *self, fen_Env *env);

// Releases nothing. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_ImageSizeExpander(fen_ImageSizeExpander *self);

// Stores format and rect_mode, clears p_func and selects the kernel of the
// destination format: bilinear for algorithm 1, nearest for any other value;
// for "RGB888" the dithered kernels (which write RGB565) when dither is
// above 0 now. May be called again at any time. FEN_OK;
// FEN_ERROR_UNSUPPORTED for a format without kernels (p_func stays NULL,
// format and rect_mode are stored all the same); FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_ImageSizeExpander_init(fen_ImageSizeExpander *self, fen_Int32 format, fen_Int32 algorithm,
                                              fen_Int32 rect_mode);

// Draws src into rect of dst. scale_h and scale_v run along the
// destination's horizontal and vertical axes (exchanged into rectangle axes
// for rotations 1 and 3). The rectangle is clipped to the destination, to
// the scaled source (end (width*scale + 0x7FFF + offset) >> 15 of the source
// image) and to the offsets, then given the minimum extent of rect_mode.
// Returns the kernel's result; FEN_ERROR_PARAM for NULL arguments or a
// rotation outside 0..3 (nothing drawn); FEN_ERROR_UNSUPPORTED when no
// kernel is selected.
FEN_API fen_Result fen_ImageSizeExpander_expand2(fen_ImageSizeExpander *self, fen_Image *dst, const fen_Image *src,
                                                 const fen_RectInt32 *rect, fen_Int32 scale_h, fen_Int32 scale_v,
                                                 fen_Int64 offset_x, fen_Int64 offset_y, fen_Int32 mode);

// expand2 with one scale for both axes.
FEN_API fen_Result fen_ImageSizeExpander_expand(fen_ImageSizeExpander *self, fen_Image *dst, const fen_Image *src,
                                                const fen_RectInt32 *rect, fen_Int32 scale, fen_Int64 offset_x,
                                                fen_Int64 offset_y, fen_Int32 mode);

// *out = max(0, (offset*32768) / scale), the 64-bit quotient truncated
// toward zero and taken as 32 bits; 0 for a scale of 0. FEN_OK;
// FEN_ERROR_PARAM for a NULL out.
FEN_API fen_Result fen_ImageSizeExpander_calcSrcXBeg(fen_Int32 *out, fen_Int64 offset, fen_Int32 scale);
FEN_API fen_Result fen_ImageSizeExpander_calcSrcYBeg(fen_Int32 *out, fen_Int64 offset, fen_Int32 scale);

// Grows rect to the minimum extent of rect_mode (width x height 2 x 1 for
// modes 1 and 3, 1 x 2 for 2 and 4, else 1 x 1; exchanged for rotations 1
// and 3): a short side's far edge moves to near edge + minimum, but not past
// the destination's extent along that rectangle axis. FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_ImageSizeExpander_adjustDrawRect(fen_RectInt32 *rect, const fen_Image *dst,
                                                        fen_Int32 rotation, fen_Int32 rect_mode);

// Byte positions of blue, green, red and alpha of the twelve four-byte
// orders (the letters of the name). FEN_ERROR_UNSUPPORTED, outputs
// untouched, for any other format.
FEN_API fen_Result fen_ImageSizeExpander_getUint8888Index(fen_Int32 *b, fen_Int32 *g, fen_Int32 *r, fen_Int32 *a,
                                                          fen_Int32 format);

// ---- Kernels (fen_ImageSizeExpander_Func) -----------------------------------
// Layouts served, destination and source alike; rows are addressed through
// each image's pitch. Last readable source row: src_height - 1, except for
// the UINT8 and YUV kernels, which read up to the source image's last row.
#define FEN_IMAGE_SIZE_EXPANDER_KERNEL_(name) FEN_API fen_Result name(FEN_IMAGE_SIZE_EXPANDER_KERNEL_PARAMS);
// "RGB565": the 16-bit pixel copied; bilinear interpolates the 5-6-5 fields.
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandRgb565)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandRgb565_Bilinear)
// "UINT8".
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint8)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint8_Bilinear)
// Three-byte pixels ("RGB888", "BGR888", the six "YUV444_" orders), each byte alike.
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint888)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint888_Bilinear)
// "RGB888" source into an "RGB565" destination with noise: per pixel in
// drawing order n = (s >> 24) * (dither * 512), s = s * 69069 + 1; nearest
// adds n >> 22 to R and B and n >> 23 to G, bilinear adds n (n >> 1 for G)
// before the rounding shift; each saturates at 255 and is truncated to its
// field. The state word is read at the start and written back at the end.
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint888WithDither)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint888_BilinearWithDither)
// The twelve four-byte orders, both images of one format; bilinear copies
// the alpha byte of the upper-left tap.
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint8888)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandUint8888_Bilinear)
// "YUV420_PLANAR".
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv420Planar)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv420Planar_Bilinear)
// "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR".
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv420Semiplanar)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv420Semiplanar_Bilinear)
// "YUV422_PLANAR".
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv422Planar)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv422Planar_Bilinear)
// "YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR".
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv422Semiplanar)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv422Semiplanar_Bilinear)
// The eight interleaved "YUV422_" orders; byte positions from the source's format.
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv422Interleaved)
FEN_IMAGE_SIZE_EXPANDER_KERNEL_(fen_ImageSizeExpander_expandYuv422Interleaved_Bilinear)
#undef FEN_IMAGE_SIZE_EXPANDER_KERNEL_

FEN_EXTERN_C_END
