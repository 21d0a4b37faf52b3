// The decoder's YUV-type image functions: families Yuv422Interleaved,
// Yuv422Planar, Yuv422Semiplanar, Yuv420Planar, Yuv420Semiplanar and
// Yuv444Yuv, with the clear, toImageAll and toImageFast of
// fen_jpeg_dec_image_func.h (arguments there). No colour conversion: U is
// the JPEG's Cb and V its Cr; luma is written through the low byte of the
// 8-bit luma table (the identity at tone 0), in every family. The range
// limit and the dither arguments are not read.
//
// Write limits: columns below the width rounded up to even for the 4:2:x
// families (their padding column) and below the width for Yuv444Yuv; rows
// below the height rounded up to even for the 4:2:0 families and below the
// height for the others; each further limited by the MCU rectangle.
//
// toImageAll takes every sample by the sample-position rule of
// fen_jpeg_dec_image_func_rgb.h. Per family: Yuv444Yuv writes Y, Cb, Cr of
// the pixel; Yuv422Interleaved puts the luma at Y0 (even x) or Y1 (odd x) of
// group x >> 1 and U, V sampled at the group's even pixel; the planar
// families write chroma column cx sampled at pixel 2cx (4:2:0: from even
// rows only, into chroma row y >> 1); the semiplanar families write, per
// pixel, the chroma byte its column holds (U or V by the layout) sampled at
// that pixel (4:2:0: the lower row of a pair writes last).
//
// toImageFast (H0, V0 <= 2, one Cb and one Cr block): at shift 3 every pixel
// of the H0 x V0 MCU is one luma block's sample with the MCU's one Cb and
// Cr; at shifts 0..2, 4:2:x chroma is the mean (rounded down) of two
// neighbouring samples when H0 = 1 and the sample itself when H0 = 2, and
// 4:2:0 chroma comes from the upper row of each pair of rows; a 4:2:0 image
// of odd height gets its last row's luma copied into the padding row.
//
// Results: 0; FEN_ERROR_PARAM without writing as for the RGB families (a
// NULL image, rectangle, block or luma table, a format not of the family or
// a missing plane, a shift outside 0..3, factors outside the decoder's
// contract). Clears fill Y = 0, U = V = 128 over the rectangle cut to the
// image's write limits.
#pragma once

#include "jpeg/fen_jpeg_dec_image_func.h"

FEN_EXTERN_C_BEGIN

// The eight orders "YUV422_YUYV" to "YUV422_UVYY" (positions from
// fen_ImageYuv422Interleaved_getYuvIndex).
FEN_API fen_Result fen_JpegDecImageFuncYuv422Interleaved_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncYuv422Interleaved_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncYuv422Interleaved_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// "YUV422_PLANAR".
FEN_API fen_Result fen_JpegDecImageFuncYuv422Planar_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncYuv422Planar_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncYuv422Planar_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// "YUV422_SEMIPLANAR" (U first), "YVU422_SEMIPLANAR" (V first).
FEN_API fen_Result fen_JpegDecImageFuncYuv422Semiplanar_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncYuv422Semiplanar_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncYuv422Semiplanar_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// "YUV420_PLANAR".
FEN_API fen_Result fen_JpegDecImageFuncYuv420Planar_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncYuv420Planar_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncYuv420Planar_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// "YUV420_SEMIPLANAR" (U first), "YVU420_SEMIPLANAR" (V first).
FEN_API fen_Result fen_JpegDecImageFuncYuv420Semiplanar_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncYuv420Semiplanar_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncYuv420Semiplanar_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// "YUV444_YUV".
FEN_API fen_Result fen_JpegDecImageFuncYuv444Yuv_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncYuv444Yuv_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncYuv444Yuv_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

FEN_EXTERN_C_END
