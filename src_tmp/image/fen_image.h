// fen_Image: the one image type of the imaging base.
//
// An image is a width, a height, a pixel format and up to three planes with
// their row pitches. Its planes either belong to the image (one block of the
// environment's arena: plane 0, then plane 1, then plane 2, back to back) or
// are borrowed from the caller or from a parent image (views).
//
// Pixel formats are small ids. Every library build shares the id numbering
// below and the plane layouts, but knows only its own set of format names
// (fen_Image_getImageFormat); an id whose name the build does not know is
// refused everywhere, exactly like an id outside the table. Ids never cross
// a public interface: interfaces name formats by their texts.
//
// Sizes are computed in 64 bits. A geometry whose row bytes, rows, plane
// sizes or total size do not fit a signed 32-bit value is refused: size
// queries answer 0 and initialisers return FEN_ERROR_PARAM without asking the
// arena for anything.
#pragma once

#include "fen_env.h"
#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// Format ids in table order. The last two exist only in the lens library and
// the JPEG codec's build (the other builds know no name for them).
#define FEN_IMAGE_FORMAT_LIST(X)                                                              \
  X(NONE) X(UINT8) X(INT16) X(UINT16) X(INT32) X(FLOAT) X(UINT88) X(UINT1616) X(RGB565)      \
  X(RGB888) X(BGR888)                                                                         \
  X(RGBA8888) X(RBGA8888) X(GRBA8888) X(GBRA8888) X(BRGA8888) X(BGRA8888)                     \
  X(ARGB8888) X(ARBG8888) X(AGRB8888) X(AGBR8888) X(ABRG8888) X(ABGR8888)                     \
  X(RGB10B_PACKED_LE_XBGR) X(RGB161616)                                                       \
  X(RGBA32F) X(BGRA32F) X(ARGB32F) X(ABGR32F)                                                 \
  X(YUV444_YUV) X(YUV444_YVU) X(YUV444_UYV) X(YUV444_VYU) X(YUV444_UVY) X(YUV444_VUY)         \
  X(YUV444_PLANAR)                                                                            \
  X(YUV422_YUYV) X(YUV422_YVYU) X(YUV422_UYVY) X(YUV422_VYUY)                                 \
  X(YUV422_YYUV) X(YUV422_YYVU) X(YUV422_UVYY) X(YUV422_VUYY)                                 \
  X(YUV422_PLANAR) X(YUV422_SEMIPLANAR) X(YVU422_SEMIPLANAR)                                  \
  X(YUV420_PLANAR) X(YUV420_SEMIPLANAR) X(YVU420_SEMIPLANAR)                                  \
  X(YUV10B422_PLANAR) X(YUV10B420_PLANAR) X(YUV10B420_SEMIPLANAR) X(YVU10B420_SEMIPLANAR)     \
  X(YUV10B_PACKED_LE_422_YUYV) X(YUV10B_PACKED_LE_422_YVYU)                                   \
  X(YUV10B_PACKED_LE_422_UYVY) X(YUV10B_PACKED_LE_422_VYUY)                                   \
  X(YUV10B_PACKED_LE_422_YYUV) X(YUV10B_PACKED_LE_422_YYVU)                                   \
  X(YUV10B_PACKED_LE_422_UVYY) X(YUV10B_PACKED_LE_422_VUYY)                                   \
  X(YUV10B_PACKED_LE_420S) X(YUV16B444_PLANAR) X(YUV16B422_PLANAR)                            \
  X(YUV16B420_SEMIPLANAR) X(YVU16B420_SEMIPLANAR) X(YUV32F422_PLANAR)                         \
  X(BAYER8_RGGB) X(BAYER8_GRBG) X(BAYER8_GBRG) X(BAYER8_BGGR)                                 \
  X(BAYER10_UNPACKED_RGGB) X(BAYER10_UNPACKED_GRBG)                                           \
  X(BAYER10_UNPACKED_GBRG) X(BAYER10_UNPACKED_BGGR)                                           \
  X(BAYER10_M8L2PACKED_RGGB) X(BAYER10_M8L2PACKED_GRBG)                                       \
  X(BAYER10_M8L2PACKED_GBRG) X(BAYER10_M8L2PACKED_BGGR)                                       \
  X(BAYER12_UNPACKED_RGGB) X(BAYER12_UNPACKED_GRBG)                                           \
  X(BAYER12_UNPACKED_GBRG) X(BAYER12_UNPACKED_BGGR)                                           \
  X(BAYER16_RGGB) X(BAYER16_GRBG) X(BAYER16_GBRG) X(BAYER16_BGGR)                             \
  X(HSV) X(LAB)                                                                               \
  X(YUV9_44_UV) X(YUV9_44_VU)

#define FEN_IMAGE_FORMAT_ENUM_(name) FEN_IMAGE_FORMAT_##name,
typedef enum fen_ImageFormat {
  FEN_IMAGE_FORMAT_LIST(FEN_IMAGE_FORMAT_ENUM_)
  // Number of ids of the shared table (every build's ids lie below it).
  FEN_IMAGE_FORMAT_NUM
} fen_ImageFormat;
#undef FEN_IMAGE_FORMAT_ENUM_

// The format-name sets of the library builds (FEN_BUILD_IMAGE_FORMAT_SET).
// ZOOMLANE: the 90 primary names and the aliases YUY2, NV16, NV21.
// STABILIZER: the primary names without YUV10B420_PLANAR, YUV16B420_SEMIPLANAR
//   and YVU16B420_SEMIPLANAR; no aliases.
// LENS: 66 of the primary names and YUV9_44_UV, YUV9_44_VU; no aliases.
#define FEN_IMAGE_FORMAT_SET_ZOOMLANE 1
#define FEN_IMAGE_FORMAT_SET_STABILIZER 2
#define FEN_IMAGE_FORMAT_SET_LENS 4

// Plane layout of a format. Groups 0 to 2 describe planes 0 to 2: bytes per
// pixel group (0: the plane is absent), pixels per group, a row multiplier
// and a row shift (the plane has rows / 2^row_shift rows). Group 3 is the
// alignment: its `pixels` is the horizontal step in pixels, its `row_shift`
// the vertical alignment as a power of two.
typedef struct fen_ImageFormatLayoutGroup {
  fen_Uint8 bytes;
  fen_Uint8 pixels;
  fen_Uint8 rows;
  fen_Uint8 row_shift;
} fen_ImageFormatLayoutGroup;

typedef struct fen_ImageFormatLayout {
  fen_ImageFormatLayoutGroup plane[3];
  fen_ImageFormatLayoutGroup align;
} fen_ImageFormatLayout;

// The layout record of an id of the shared table; the NONE record for ids
// outside it. Does not consult the build's name set.
const fen_ImageFormatLayout *fen_Image_getFormatLayout(fen_Int32 format);

// FEN_TRUE when the id names a format of this library build.
fen_Int32 fen_Image_isKnownFormat(fen_Int32 format);

#define HAS_PLANE(format, p) (fen_Image_getFormatLayout(format)->plane[p].bytes != 0)
#define GET_IMAGE_SIZE(format, width, height) fen_Image_getSize((width), (height), (format), 0)

typedef struct fen_Image {
  fen_Int32 width;
  fen_Int32 height;
  fen_Int32 format;
  fen_Int32 borrowed;  // 1 when the planes belong to the caller or a parent
  void *p_dat;
  void *p_dat_u;       // the interleaved chroma plane of semiplanar formats
  void *p_dat_v;
  fen_Int32 pitch;
  fen_Int32 pitch_u;
  fen_Int32 pitch_v;
  fen_Env *p_env;
} fen_Image;

// Planes handed to fen_Image_initWithPitch. Only as many leading members are
// read as the format has planes: a one-plane record may be the first two
// members alone ({p_dat, pitch} in that order), see fen_ImageBorrow1/2.
typedef struct fen_ImageBorrow1 {
  void *p_dat;
  fen_Int32 pitch;
} fen_ImageBorrow1;
typedef struct fen_ImageBorrow2 {
  void *p_dat;
  void *p_dat_u;
  fen_Int32 pitch;
  fen_Int32 pitch_u;
} fen_ImageBorrow2;
typedef struct fen_ImageBorrow3 {
  void *p_dat;
  void *p_dat_u;
  void *p_dat_v;
  fen_Int32 pitch;
  fen_Int32 pitch_u;
  fen_Int32 pitch_v;
} fen_ImageBorrow3;
// The record's shape follows the plane count of the format it is used with.
typedef void fen_ImageBorrow;

// ---- Format names --------------------------------------------------------

// Id of a name of this build's table, compared byte for byte (aliases give
// their target's id). NULL or an unknown name gives 0 (NONE).
FEN_API fen_Int32 fen_Image_getImageFormat(const char *name);

// Primary name of an id of this build; "(unknown)" for any other id.
FEN_API const char *fen_Image_getImageFormatStr(fen_Int32 format);

// ---- Lifecycle -----------------------------------------------------------

// Clears every field and stores env. FEN_ERROR_PARAM for a NULL image.
FEN_API fen_Result fen_construct_Image(fen_Image *p_image, fen_Env *env);

// Recycles an image that has planes, then clears every field including
// p_env. FEN_ERROR_PARAM for NULL; a failed recycle is returned with the
// image unchanged.
FEN_API fen_Result fen_destruct_Image(fen_Image *p_image);

// fen_Image_init(image, 0, 0, NULL, NONE): releases owned planes, drops
// borrowed ones, keeps p_env.
FEN_API fen_Result fen_Image_recycle(fen_Image *p_image);

// Initialises the image as width x height of format. With p_borrow NULL the
// image owns its planes (arena of p_env; NULL when the size is 0). Otherwise
// it borrows planes with the natural pitches of the layout: for a one-plane
// format p_borrow is plane 0 itself, for a two- or three-plane format it
// points to two or three plane pointers in plane order.
// FEN_ERROR_PARAM: NULL image, negative sizes, an id this build does not
// know, a size beyond 32 bits, a NULL borrowed plane of a non-empty image.
// FEN_ERROR_MALLOC: the arena has no block (the image then has no planes).
FEN_API fen_Result fen_Image_init(fen_Image *p_image, fen_Int32 width, fen_Int32 height, void *p_borrow,
                                  fen_Int32 format);

// The one place where an image's planes change. With a borrow record
// (fen_ImageBorrow1/2/3 by the plane count of format) the image takes those
// planes and pitches; absent planes get NULL and 0. Without one the image
// owns its planes, reusing its block when the byte size is unchanged.
// FEN_ERROR_PARAM as fen_Image_init, and for a borrowed plane of a non-empty
// image that is NULL or whose pitch is below the plane's row bytes.
// FEN_ERROR_MALLOC as fen_Image_init.
FEN_API fen_Result fen_Image_initWithPitch(fen_Image *p_image, fen_Int32 width, fen_Int32 height,
                                           const fen_ImageBorrow *borrow, fen_Int32 format);

// Borrows one caller buffer holding the planes back to back with natural
// pitches. FEN_ERROR_PARAM for a NULL image or buffer, negative sizes, an
// unknown id, a size beyond 32 bits or a buffer_size below the total size.
// Does not release planes the image owned before.
FEN_API fen_Result fen_Image_initByBuffer(fen_Image *p_image, fen_Int32 width, fen_Int32 height, void *p_buffer,
                                          fen_Int32 buffer_size, fen_Int32 format);

// ---- Views ---------------------------------------------------------------

// A view of the rectangle (left, top, width, height) of p_image: parent's
// format and pitches, planes inside the parent's. An empty rectangle gives a
// view without planes. FEN_ERROR_PARAM for NULL images, a rectangle outside
// the parent, a parent without the planes (and positive pitches) its format
// needs, or a packed-Bayer (M8L2) rectangle whose left edge lies inside a
// group of four and whose whole groups would reach past the parent's rows; FEN_ERROR_UNSUPPORTED for a non-empty rectangle of a format
// without a view rule (NONE, RGB10B_PACKED_LE_XBGR, YUV10B420_PLANAR, the
// packed 10-bit YUV, YUV16B444_PLANAR, the 16-bit semiplanar formats, YUV9).
FEN_API fen_Result fen_Image_initSubImage(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left,
                                          fen_Int32 top, fen_Int32 width, fen_Int32 height);

// One-plane views of a rectangle of a planar or semiplanar image (luma,
// U, V, interleaved chroma). The view has the viewed plane's pitch and a
// one-plane format (UINT8, UINT16, FLOAT, UINT88 or UINT1616 by the source);
// chroma views are width / pixels-per-sample by height / 2^row_shift of the
// plane (truncating). Empty rectangles give an empty UINT8 (Y, U, V) or
// UINT88 (UV) view. FEN_ERROR_PARAM as fen_Image_initSubImage;
// FEN_ERROR_UNSUPPORTED for source formats without that plane view.
FEN_API fen_Result fen_Image_initSubImageY(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left,
                                           fen_Int32 top, fen_Int32 width, fen_Int32 height);
FEN_API fen_Result fen_Image_initSubImageU(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left,
                                           fen_Int32 top, fen_Int32 width, fen_Int32 height);
FEN_API fen_Result fen_Image_initSubImageV(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left,
                                           fen_Int32 top, fen_Int32 width, fen_Int32 height);
FEN_API fen_Result fen_Image_initSubImageUV(fen_Image *p_sub_image, const fen_Image *p_image, fen_Int32 left,
                                            fen_Int32 top, fen_Int32 width, fen_Int32 height);

// ---- Copies --------------------------------------------------------------

// Copies src's pixels into dst, each image stepping by its own pitches; the
// padding of the aligned geometry is not copied. Overlapping views of one
// parent (equal pitches) copy as if through a temporary image. FEN_OK without work when
// dst is src or both share p_dat. FEN_ERROR_PARAM for NULL, an empty or
// malformed src, or a borrowed dst whose size, format or planes differ. A
// dst that is not borrowed is (re)initialised as an owned image of src's
// geometry first; its failure is returned.
FEN_API fen_Result fen_Image_copy(fen_Image *dst, const fen_Image *src);

// Copies the rectangle rect of src to (dst_left, dst_top) of dst, both of the
// same format. FEN_OK without work for an empty rectangle or the same image.
// FEN_ERROR_PARAM for NULL arguments, coordinates off the destination
// format's alignment, rectangles outside either image or differing formats.
FEN_API fen_Result fen_Image_partialCopy(fen_Image *dst, const fen_Image *src, fen_Int32 dst_left,
                                         fen_Int32 dst_top, const fen_RectInt32 *rect);

// ---- Sizes ---------------------------------------------------------------

// Size of a width x height image of format by selector:
//   0 total bytes; 1, 3 rows of plane 0; 2 bytes of plane 0; 4 row bytes of
//   plane 0; 5, 11 bytes of plane 1; 6, 12 rows of plane 1; 7, 13 row bytes of
//   plane 1; 8 bytes of plane 2; 9 rows of plane 2; 10 row bytes of plane 2.
// Absent planes count 0. 0 for any other selector, negative sizes, an id
// this build does not know, or a geometry beyond 32 bits.
FEN_API fen_Int32 fen_Image_getSize(fen_Int32 width, fen_Int32 height, fen_Int32 format, fen_Int32 selector);

// ---- Format predicates (FEN_TRUE or FEN_FALSE) -------------------------------

FEN_API fen_Int32 fen_Image_isRgb(fen_Int32 format);                  // RGB565, RGB888, BGR888
FEN_API fen_Int32 fen_Image_isUint8888(fen_Int32 format);             // the twelve 4x8-bit orders
FEN_API fen_Int32 fen_Image_isYuv(fen_Int32 format);                  // ids 29 to 49
FEN_API fen_Int32 fen_Image_isYuv422Interleaved(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isYuv422(fen_Int32 format);               // interleaved, planar, semiplanar
FEN_API fen_Int32 fen_Image_isYvu422(fen_Int32 format);               // YVU422_SEMIPLANAR
FEN_API fen_Int32 fen_Image_isYuv420(fen_Int32 format);               // YUV420_PLANAR, YUV420_SEMIPLANAR
FEN_API fen_Int32 fen_Image_isYvu420(fen_Int32 format);               // YVU420_SEMIPLANAR
FEN_API fen_Int32 fen_Image_isYuv444Interleaved(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isYuv444(fen_Int32 format);               // interleaved and planar
// YUV444, YUV422, YUV420, YUV10B422, YUV16B444, YUV16B422 and YUV32F422
// planar (not YUV10B420_PLANAR).
FEN_API fen_Int32 fen_Image_isYuvPlanar(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isYuvSemiplanar(fen_Int32 format);        // YUV422_/YUV420_SEMIPLANAR
FEN_API fen_Int32 fen_Image_isYvuSemiplanar(fen_Int32 format);        // YVU422_/YVU420_SEMIPLANAR
FEN_API fen_Int32 fen_Image_isYuv10b420Semiplanar(fen_Int32 format);  // YUV10B/YVU10B420_SEMIPLANAR
FEN_API fen_Int32 fen_Image_isYuv10bPacked420Semiplanar(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isYuv10bPacked422Interleaved(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isBayer8(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isBayer10Unpacked(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isBayer10M8L2Packed(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isBayer12Unpacked(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isBayer16(fen_Int32 format);
FEN_API fen_Int32 fen_Image_isBayerUnpacked(fen_Int32 format);        // 10- and 12-bit unpacked, 16-bit

// ---- Component positions -------------------------------------------------
// Positions count the format's own unit (bytes, floats or 10-bit samples) and
// follow the letter order of the format name.

// Byte positions of R, G, B for RGB888 and BGR888. Any other format (or a
// NULL image): all three set to 0 and FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_ImageRgb888_getRgbIndex(const fen_Image *image, fen_Int32 *r, fen_Int32 *g, fen_Int32 *b);

// Float positions of R, G, B, A of the four RGBA32F orders. Any other
// format: all four set to 0 and FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_ImageRgba32f_getIndex(fen_Int32 *r, fen_Int32 *g, fen_Int32 *b, fen_Int32 *a,
                                             fen_Int32 format);

// Byte positions of B, G, R, A (in this argument order) of the twelve 4x8-bit
// orders. Any other format: outputs untouched, FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_ImageUint8888_getUint8888Index(fen_Int32 *b, fen_Int32 *g, fen_Int32 *r, fen_Int32 *a,
                                                      fen_Int32 format);

// Byte positions of the first Y, the second Y, U and V in a 4-byte pixel pair
// of the eight YUV422 interleaved orders. Any other format: outputs
// untouched, FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_ImageYuv422Interleaved_getYuvIndex(fen_Int32 *y0, fen_Int32 *y1, fen_Int32 *u, fen_Int32 *v,
                                                          fen_Int32 format);

// The same positions in 10-bit samples (within each run of four samples) for
// the eight YUV10B_PACKED_LE_422 orders.
FEN_API fen_Result fen_ImageYuv10bPacked422Interleaved_getYuvIndex(fen_Int32 *y0, fen_Int32 *y1, fen_Int32 *u,
                                                                   fen_Int32 *v, fen_Int32 format);

// Byte positions of Y, U, V of the six YUV444 interleaved orders. Any other
// format: outputs untouched, FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_ImageYuv444Interleaved_getYuvIndex(fen_Int32 *y, fen_Int32 *u, fen_Int32 *v,
                                                          fen_Int32 format);

// ---- Pixel addresses -----------------------------------------------------
// The address of the element at pixel (x, y): of the chroma pair that covers
// it in a 4:2:0 semiplanar image, of a UINT88 pixel, of a UINT1616 pixel.
// NULL for a NULL image, a missing plane or a pixel outside the image.

FEN_API fen_Uint8 *fen_ImageYuv420Semiplanar_getUV(const fen_Image *image, fen_Int32 x, fen_Int32 y);
FEN_API fen_Uint8 *fen_ImageUint88_get(const fen_Image *image, fen_Int32 x, fen_Int32 y);
FEN_API fen_Uint16 *fen_ImageUint1616_get(const fen_Image *image, fen_Int32 x, fen_Int32 y);

// ---- Fill ----------------------------------------------------------------
// Each sets every pixel of an image of its class to constant values: for
// each present plane, ceil(width / pixels-per-group) groups of each of the
// ceil(height / 2^row_shift) rows, rows addressed by the plane's pitch, so
// views fill correctly and bytes between a row's end and the next row stay
// untouched. Integer values are cut to the sample width. A width or height
// of 0 or less fills nothing. FEN_OK.
// Refused without writing (the writes would leave the image): FEN_ERROR_PARAM
// for a NULL image, or a plane that is missing or whose pitch is below the
// written row; FEN_ERROR_UNSUPPORTED for an image whose plane layout is not
// that of the function's class.
// The interleaved YUV members (_clear_sub) take the samples of one pixel
// group in memory order, so one function serves every component order.

FEN_API fen_Result fen_ImageUint8_clear(fen_Image *image, fen_Int32 v);
FEN_API fen_Result fen_ImageUint16_clear(fen_Image *image, fen_Int32 v);
FEN_API fen_Result fen_ImageInt16_clear(fen_Image *image, fen_Int32 v);
FEN_API fen_Result fen_ImageBayerUnpacked_clear(fen_Image *image, fen_Int32 v);
FEN_API fen_Result fen_ImageRgb565_clear(fen_Image *image, fen_Int32 v);
FEN_API fen_Result fen_ImageInt32_clear(fen_Image *image, fen_Int32 v);
FEN_API fen_Result fen_ImageFloat_clear(fen_Image *image, fen_Float32 f);
FEN_API fen_Result fen_ImageUint88_clear(fen_Image *image, fen_Int32 p, fen_Int32 q);
FEN_API fen_Result fen_ImageUint1616_clear(fen_Image *image, fen_Int32 p, fen_Int32 q);
// RGB888: r, g, b at bytes 0, 1, 2; BGR888 at 2, 1, 0. Any other 3-byte format
// gets r, g, then b at byte 0 of each pixel (b remains), bytes 1 and 2 untouched.
FEN_API fen_Result fen_ImageRgb888_clear(fen_Image *image, fen_Int32 r, fen_Int32 g, fen_Int32 b);
FEN_API fen_Result fen_ImageRgb161616_clear(fen_Image *image, fen_Int32 r, fen_Int32 g, fen_Int32 b);
// b in bits 2 to 11, g in 12 to 21, r in 22 to 31 of each word (10 bits each).
FEN_API fen_Result fen_ImageRgb10bPackedXbgr_clear(fen_Image *image, fen_Int32 b, fen_Int32 g, fen_Int32 r);
// Bytes at the positions fen_ImageUint8888_getUint8888Index gives; positions
// 0, 1, 2, 3 for any other 4-byte format.
FEN_API fen_Result fen_ImageUint8888_clear(fen_Image *image, fen_Int32 b, fen_Int32 g, fen_Int32 r, fen_Int32 a);
// Floats at the positions fen_ImageRgba32f_getIndex gives.
FEN_API fen_Result fen_ImageRgba32f_clear(fen_Image *image, fen_Float32 r, fen_Float32 g, fen_Float32 b,
                                          fen_Float32 a);
FEN_API fen_Result fen_ImageYuv444Interleaved_clear_sub(fen_Image *image, fen_Int32 s0, fen_Int32 s1,
                                                        fen_Int32 s2);
// One 4-byte group (s0, s1, s2, s3) per two pixels.
FEN_API fen_Result fen_ImageYuv422Interleaved_clear_sub(fen_Image *image, fen_Int32 s0, fen_Int32 s1,
                                                        fen_Int32 s2, fen_Int32 s3);
// One group of four words per six pixels: (s0 s1 s2), (s3 s0 s1), (s2 s3 s0),
// (s1 s2 s3), samples in bits 0-9, 10-19, 20-29.
FEN_API fen_Result fen_ImageYuv10bPacked422Interleaved_clear_sub(fen_Image *image, fen_Int32 s0, fen_Int32 s1,
                                                                 fen_Int32 s2, fen_Int32 s3);
FEN_API fen_Result fen_ImageYuv444Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v);
FEN_API fen_Result fen_ImageYuv422Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v);
FEN_API fen_Result fen_ImageYuv420Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v);
// The chroma pair is written as given: (U, V) for YUV, (V, U) for YVU.
FEN_API fen_Result fen_ImageYuv422Semiplanar_clear(fen_Image *image, fen_Int32 y, fen_Int32 c0, fen_Int32 c1);
FEN_API fen_Result fen_ImageYuv420Semiplanar_clear(fen_Image *image, fen_Int32 y, fen_Int32 c0, fen_Int32 c1);
FEN_API fen_Result fen_ImageYuv10b420Semiplanar_clear(fen_Image *image, fen_Int32 y, fen_Int32 c0, fen_Int32 c1);
FEN_API fen_Result fen_ImageYuv10b422Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v);
FEN_API fen_Result fen_ImageYuv16b422Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v);
FEN_API fen_Result fen_ImageYuv16b444Planar_clear(fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v);
FEN_API fen_Result fen_ImageYuv32f422Planar_clear(fen_Image *image, fen_Float32 y, fen_Float32 u, fen_Float32 v);

FEN_EXTERN_C_END
