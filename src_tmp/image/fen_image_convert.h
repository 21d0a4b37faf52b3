// Pixel-format conversions between fen_Image formats.
//
// Converters are named fen_Image<Source>_to<Destination>, take the
// destination first and the source second, and unless stated otherwise
// require a destination of the source's size in the named format, which they
// do not re-initialise. RGB and YUV convert as full-range BT.601 (JFIF):
//   15-bit matrix (truncating shifts): 4:2:2 and 4:4:4 layouts, 4x8-bit and
//     RGB565 images;
//   8-bit forward / 7-bit inverse matrix (rounding): RGB888 and 4x8-bit
//     images with the 4:2:0 layouts.
// YUV chroma is never interpolated towards RGB.
//
// Results common to every converter (checked before any byte is written):
//   FEN_ERROR_PARAM        NULL images, images of different sizes, a format
//                          the converter does not read or write, a plane
//                          that is missing or whose pitch is below its row,
//                          a rectangle outside the images.
//   FEN_ERROR_UNSUPPORTED  where a converter's contract names it (an
//                          interleaved or 4x8-bit side of another kind).
// An empty image or rectangle converts nothing and returns FEN_OK (the
// demosaicers and the shrunk luma say otherwise below). No
// converter reads or writes outside the rows, the row extents and the pixel
// groups that cover the image (odd widths and heights included).
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// ---- Shrunk luma ------------------------------------------------------------
// Re-makes p_dst as an owned UINT8 image of (rect width / ratio) x (rect height
// / ratio) and fills it with the luma-like channel (Y, the grey value, green)
// of the source cells. FEN_ERROR_PARAM: NULL arguments, a ratio below 1, a
// rectangle outside the source or a source without its planes, a member
// called with a format outside its set. FEN_ERROR_UNSUPPORTED: a source format
// without a member (dispatcher). FEN_ERROR_MALLOC: no destination memory,
// which includes every empty result. Failed checks leave p_dst untouched.
FEN_API fen_Result fen_Image_toYUint8Shrink(fen_Image *p_dst_img, const fen_Image *p_src_img,
                                            const fen_RectInt32 *p_rect, fen_Int32 ratio);
#define FEN_SHRINK_MEMBER_(name)                                                                         \
  FEN_API fen_Result name(fen_Image *p_dst_img, const fen_Image *p_src_img, const fen_RectInt32 *p_rect, \
                          fen_Int32 ratio);
FEN_SHRINK_MEMBER_(fen_ImageUint8_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageUint16_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageRgb565_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageRgb888_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageUint8888_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageYuv444Interleaved_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageYuv422Interleaved_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageYuvPlanarSemiplanar_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageYuv444Planar_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageYuv10b420Semiplanar_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageBayer8_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageBayer10Unpacked_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageBayer10M8L2Packed_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageBayer12Unpacked_toYUint8Shrink)
FEN_SHRINK_MEMBER_(fen_ImageBayer16_toYUint8Shrink)
#undef FEN_SHRINK_MEMBER_

// Row kernels of the 10-bit packed Bayer member at ratios 2 and 3: fill
// every pixel of the UINT8 p_dst (already of the output size) with the mean,
// rounded down, of the greens of the source cells whose top-left pixel is
// (left + ratio x, top + ratio y): the two greens of a 2 x 2 cell; the four
// corners of a 3 x 3 cell with a green centre, else the four greens beside
// the centre. The source is read through pp_plane and p_pitch (its p_dat and
// pitch) with the eight high bits of pixel x of a row at byte x + x / 4;
// flag is 1 when the first row has its greens in the odd columns (RGGB,
// BGGR). The caller keeps the cells inside the source image.
FEN_API void fen_ImageBayer10M8L2Packed_toYUint8Shrink2(fen_Image *p_dst, void *const *pp_plane,
                                                        const fen_Int32 *p_pitch, fen_Int32 left, fen_Int32 top,
                                                        fen_Int32 flag);
FEN_API void fen_ImageBayer10M8L2Packed_toYUint8Shrink3(fen_Image *p_dst, void *const *pp_plane,
                                                        const fen_Int32 *p_pitch, fen_Int32 left, fen_Int32 top,
                                                        fen_Int32 flag);

// ---- Bayer ------------------------------------------------------------------
// Correction record of fen_ImageBayer16_toRgb888WithParam, all Q15.
typedef struct fen_ImageBayer16ConvParam {
  fen_Int32 black_level[3];   // R, G, B; the integer part is used
  fen_Int32 gain[3];          // R, G, B
  fen_Int32 reserved_gain[3]; // not read by the conversion
  fen_Int32 color_matrix[9];  // row by row: output R, G, B from r, g, b
} fen_ImageBayer16ConvParam;

// Stores the defaults (black 0, gains 1.0, identity matrix). FEN_OK;
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_ImageBayer16ConvParam_init(fen_ImageBayer16ConvParam *param);

// Bilinear demosaicing into RGB888 (bytes R, G, B). The source must be at
// least 2 x 2. fen_ImageBayer8_toRgb888 uses a destination of the source's
// size as it is (it must then be RGB888), otherwise initialises it as an owned
// RGB888 image; the 16-bit form always initialises it. FEN_ERROR_PARAM for a
// source of another kind or below 2 x 2; FEN_ERROR_MALLOC when the
// destination or the lookup tables cannot be allocated.
FEN_API fen_Result fen_ImageBayer8_toRgb888(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageBayer16_toRgb888(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageBayer16_toRgb888WithParam(fen_Image *dst, const fen_Image *src,
                                                     const fen_ImageBayer16ConvParam *param);
// Mosaicing: the order comes from the destination's current format; the
// destination is initialised as an owned image of that format with the
// source's size rounded down to even. FEN_ERROR_PARAM for another destination
// format or a source that is not a 3-byte image; FEN_ERROR_MALLOC as above.
FEN_API fen_Result fen_ImageRgb888_toBayer8(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgb888_toBayer16(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_Image_conv_Rgb888ToBayer16(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageYuv444Interleaved_toBayer8(fen_Image *dst, const fen_Image *src);

// ---- RGB family and scalars ---------------------------------------------------
FEN_API fen_Result fen_ImageRgb565_toRgb888(fen_Image *dst, const fen_Image *src);
// FEN_ERROR_UNSUPPORTED when dst is not a 4x8-bit order.
FEN_API fen_Result fen_ImageRgb565_toUint8888(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgb888_toRgb565(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgb888_toRgb565_withRect(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect);
FEN_API fen_Result fen_ImageUint8888_toRgb565(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageUint8888_toRgb888(fen_Image *dst, const fen_Image *src);
// FEN_ERROR_UNSUPPORTED when dst is not a 4x8-bit order.
FEN_API fen_Result fen_ImageRgb888_toUint8888(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgb888_toUint8888_withRect(fen_Image *dst, const fen_Image *src,
                                                       const fen_RectInt32 *rect);
FEN_API fen_Result fen_ImageRgb888_toRgb161616(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgb161616_toRgb888(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgb888_toRgb10bPackedXbgr(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgb10bPackedXbgr_toRgb888(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageRgba32f_toRgb888(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageFloat_toUint8(fen_Image *dst, const fen_Image *src, fen_Float32 scale,
                                          fen_Float32 offset);
FEN_API fen_Result fen_ImageInt32_toUint8(fen_Image *dst, const fen_Image *src, fen_Int32 shift, fen_Int32 offset);
FEN_API fen_Result fen_ImageUint16_toUint8(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageUint8_toUint16(fen_Image *dst, const fen_Image *src);
FEN_API fen_Result fen_ImageUint8_toInt32(fen_Image *dst, const fen_Image *src, fen_Int32 shift, fen_Int32 offset);

// ---- RGB to YUV -----------------------------------------------------------------
// The 4:2:0 and planar/semiplanar 4:2:2 _withRect forms round the caller's
// rectangle in place (bit 0 of left, top; of right and bottom unless they lie
// on the destination's edge). Interleaved outputs are written at the
// rectangle's position with the destination's pitch. An odd last pixel of an
// interleaved 4:2:2 row forms its pair with itself.
#define FEN_CONV_(src, dst) FEN_API fen_Result fen_Image##src##_to##dst(fen_Image *dst_img, const fen_Image *src_img);
#define FEN_CONV_RECT_(src, dst)                                                                              \
  FEN_CONV_(src, dst)                                                                                        \
  FEN_API fen_Result fen_Image##src##_to##dst##_withRect(fen_Image *dst_img, const fen_Image *src_img, \
                                                         fen_RectInt32 *rect);
// FEN_ERROR_UNSUPPORTED when dst is not interleaved 4:2:2.
FEN_CONV_RECT_(Rgb888, Yuv422Interleaved)
FEN_CONV_RECT_(Rgb888, Yuv422Planar)
FEN_CONV_RECT_(Rgb888, Yuv422Semiplanar)
FEN_CONV_RECT_(Rgb888, Yvu422Semiplanar)
FEN_CONV_RECT_(Rgb888, Yuv420Planar)
FEN_CONV_RECT_(Rgb888, Yuv420Semiplanar)
FEN_CONV_RECT_(Rgb888, Yvu420Semiplanar)
// FEN_ERROR_UNSUPPORTED when dst is not interleaved 4:4:4.
FEN_CONV_(Rgb888, Yuv444Interleaved)
FEN_CONV_(Rgb888, Yuv444Planar)
// rect NULL: the whole source (RGB565: its width rounded down to even; an odd
// source width repeats each row's last group).
FEN_API fen_Result fen_ImageRgb565_toYuv422Interleaved(fen_Image *dst, const fen_Image *src,
                                                       const fen_RectInt32 *rect);
FEN_API fen_Result fen_ImageUint8888_toYuv422Interleaved(fen_Image *dst, const fen_Image *src,
                                                         const fen_RectInt32 *rect);
FEN_CONV_(Uint8888, Yuv422Planar)
FEN_CONV_(Uint8888, Yuv422Semiplanar)
FEN_CONV_(Uint8888, Yvu422Semiplanar)
FEN_CONV_(Uint8888, Yuv420Planar)
FEN_CONV_(Uint8888, Yuv420Semiplanar)
FEN_CONV_(Uint8888, Yvu420Semiplanar)
FEN_CONV_(Uint8888, Yuv444Interleaved)
FEN_CONV_(Uint8888, Yuv444Planar)

// ---- YUV to RGB -----------------------------------------------------------------
// 4:2:0 sources: the _withRect forms round the rectangle in place. The
// 4x8-bit members return FEN_ERROR_UNSUPPORTED when dst is not 4x8-bit, the
// interleaved ones when src is not of their kind.
FEN_CONV_RECT_(Yuv420Planar, Rgb888)
FEN_CONV_(Yuv420Planar, Uint8888)
FEN_CONV_RECT_(Yuv420Semiplanar, Rgb888)
FEN_CONV_RECT_(Yuv420Semiplanar, Uint8888)
FEN_CONV_RECT_(Yvu420Semiplanar, Rgb888)  // writes BGR888 into a BGR888 destination
FEN_CONV_RECT_(Yvu420Semiplanar, Uint8888)
FEN_CONV_(Yuv422Interleaved, Rgb888)
FEN_CONV_(Yuv422Interleaved, Uint8888)
FEN_CONV_(Yuv422Planar, Rgb888)
FEN_CONV_(Yuv422Planar, Uint8888)         // an odd last column is left as it was
FEN_CONV_(Yuv422Semiplanar, Rgb888)
FEN_CONV_(Yuv422Semiplanar, Uint8888)     // an odd last column is left as it was
FEN_CONV_(Yvu422Semiplanar, Rgb888)       // an odd last column is left as it was
FEN_CONV_(Yvu422Semiplanar, Uint8888)     // an odd last column is left as it was
// Nearest-neighbour resampling into the destination's size; the rectangle
// is in destination coordinates and written from the destination's origin.
// FEN_ERROR when a scale divisor is below 1; FEN_ERROR_PARAM when the
// rectangle leaves the divisors' area or the destination cannot hold it.
FEN_CONV_(Yuv444Interleaved, Rgb888)
FEN_API fen_Result fen_ImageYuv444Interleaved_toRgb888_withRect(fen_Image *dst, const fen_Image *src,
                                                               const fen_RectInt32 *rect);
FEN_CONV_(Yuv444Planar, Rgb888)

// ---- High-bit-depth and float RGB <-> YUV ---------------------------------------
FEN_CONV_(Rgb10bPackedXbgr, Yuv16b444Planar)
FEN_CONV_(Rgb10bPackedXbgr, Yuv16b422Planar)
FEN_CONV_(Yuv16b444Planar, Rgb10bPackedXbgr)
FEN_CONV_(Yuv16b422planar, Rgb10bPackedXbgr)
FEN_CONV_(Rgba32f, Yuv10b422Planar)
FEN_CONV_(Rgba32f, Yuv32f422Planar)
FEN_CONV_(Yuv32f422planar, Rgba32f)

// ---- 8-bit YUV layouts ----------------------------------------------------------
// The four _withRect forms round the rectangle in place and leave the luma
// alone when both images share their luma plane.
FEN_API fen_Result fen_ImageYuv420Planar_toYuv420Semiplanar_withRect(fen_Image *dst, const fen_Image *src,
                                                                     fen_RectInt32 *rect);
FEN_API fen_Result fen_ImageYuv420Planar_toYvu420Semiplanar_withRect(fen_Image *dst, const fen_Image *src,
                                                                     fen_RectInt32 *rect);
FEN_API fen_Result fen_ImageYuv420Semiplanar_toYuv420Planar_withRect(fen_Image *dst, const fen_Image *src,
                                                                     fen_RectInt32 *rect);
FEN_API fen_Result fen_ImageYvu420Semiplanar_toYuv420Planar_withRect(fen_Image *dst, const fen_Image *src,
                                                                     fen_RectInt32 *rect);
// FEN_ERROR_UNSUPPORTED when the interleaved side is not one of the eight orders.
FEN_CONV_(Yuv420Semiplanar, Yuv422Interleaved)
FEN_CONV_(Yuv420Semiplanar, Yuv422Planar)
FEN_CONV_(Yuv422Interleaved, Yuv420Semiplanar)
FEN_CONV_(Yuv422Planar, Yuv420Semiplanar)

// ---- High-bit-depth YUV ---------------------------------------------------------
// The semiplanar members keep the chroma order of their source (V-first
// images convert to V-first images; a mismatch is FEN_ERROR_PARAM). The
// packed 4:2:2 members accept only YUV10B_PACKED_LE_422_UYVY (else
// FEN_ERROR_UNSUPPORTED); of an odd width the last group's second Y is 0.
FEN_CONV_(Yuv10b420Semiplanar, Yuv420Semiplanar)
FEN_CONV_(Yuv10b420Semiplanar, Yuv10bPacked420Semiplanar)
FEN_CONV_(Yuv10bPacked420Semiplanar, Yuv10b420Semiplanar)
FEN_CONV_(Yuv10bPacked420Semiplanar, Yuv420Semiplanar)
FEN_CONV_(Yuv420Semiplanar, Yuv10b420Semiplanar)
FEN_CONV_(Yuv420Semiplanar, Yuv10bPacked420Semiplanar)
FEN_CONV_(Yuv10b422planar, Yuv10bPakced422Interleaved)
FEN_CONV_(Yuv10bPacked422Interleaved, Yuv10b422Planar)
FEN_CONV_(Yuv10bPacked422Interleaved, Yuv16b422Planar)
FEN_CONV_(Yuv16b422planar, Yuv10bPakced422Interleaved)
FEN_CONV_(Yuv10b422Planar, Yuv16b422planar)
FEN_CONV_(Yuv16b422Planar, Yuv10b422planar)
FEN_CONV_(Yuv16b422planar, Yuv422Planar)
FEN_CONV_(Yuv422Planar, Yuv16b422planar)
FEN_CONV_(Yuv16b444Planar, Yuv444Planar)
FEN_CONV_(Yuv444Planar, Yuv16b444Planar)
FEN_CONV_(Yuv32f422planar, Yuv422Planar)
FEN_CONV_(Yuv422Planar, Yuv32f422planar)

// ---- Dispatcher -----------------------------------------------------------------
// Converts src into dst's format: the destination's format chooses the
// family, the source's the kernel; a source of the destination's format is
// copied with fen_Image_copy. FEN_ERROR_UNSUPPORTED for a pair without a
// kernel; kernel results pass through. The entries fen_Image_conv_to<Target>
// return FEN_ERROR_PARAM first when dst is not of their target (family).
FEN_API fen_Result fen_Image_convert(fen_Image *dst, const fen_Image *src);
#define FEN_CONV_ENTRY_(t) FEN_API fen_Result fen_Image_conv_to##t(fen_Image *dst, const fen_Image *src);
#define FEN_CONV_ENTRY_RECT_(t) \
  FEN_CONV_ENTRY_(t)            \
  FEN_API fen_Result fen_Image_conv_to##t##_withRect(fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect);
FEN_CONV_ENTRY_RECT_(Rgb565)
FEN_CONV_ENTRY_RECT_(Rgb888)
FEN_CONV_ENTRY_(Rgb10bPackedXbgr)
FEN_CONV_ENTRY_(Rgba32f)
FEN_CONV_ENTRY_(Rgb161616)
FEN_CONV_ENTRY_(Uint8)
FEN_CONV_ENTRY_(Uint16)
FEN_CONV_ENTRY_(Int32)
FEN_CONV_ENTRY_RECT_(Uint8888)
FEN_CONV_ENTRY_(Bayer8)
FEN_CONV_ENTRY_(Bayer16)
FEN_CONV_ENTRY_(Yuv444Planar)
FEN_CONV_ENTRY_RECT_(Yuv422Interleaved)
FEN_CONV_ENTRY_RECT_(Yuv422Planar)
FEN_CONV_ENTRY_RECT_(Yuv422Semiplanar)
FEN_CONV_ENTRY_RECT_(Yvu422Semiplanar)
FEN_CONV_ENTRY_RECT_(Yuv420Planar)
FEN_CONV_ENTRY_RECT_(Yuv420Semiplanar)
FEN_CONV_ENTRY_RECT_(Yvu420Semiplanar)
FEN_CONV_ENTRY_(Yuv10b422Planar)
FEN_CONV_ENTRY_(Yuv10b420Semiplanar)
FEN_CONV_ENTRY_(Yvu10b420Semiplanar)
FEN_CONV_ENTRY_(Yuv10bPacked422Interleaved)
FEN_CONV_ENTRY_(Yuv10bPacked420Semiplanar)
FEN_CONV_ENTRY_(Yuv16b422Planar)
FEN_CONV_ENTRY_(Yuv16b444Planar)
FEN_CONV_ENTRY_(Yuv32f422Planar)
#undef FEN_CONV_ENTRY_
#undef FEN_CONV_ENTRY_RECT_
#undef FEN_CONV_
#undef FEN_CONV_RECT_

FEN_EXTERN_C_END
