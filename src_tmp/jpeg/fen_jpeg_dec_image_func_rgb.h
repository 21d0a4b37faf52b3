// The decoder's RGB-type image functions: families Rgb565, Rgb565WithDither,
// Rgb888 and Uint8888, with the clear, toImageAll and toImageFast of
// fen_jpeg_dec_image_func.h (arguments there).
//
// Every output pixel (x, y) of the MCU rectangle takes, per component c, the
// sample at column u >> dx_c and row v >> dy_c of the component's sample
// area (u = x - rect.left, v = y - rect.top; dx_c = L(Hmax) - L(H_c) with
// L(0) = L(1) = 0, L(2) = L(3) = 1, L(4) = 2; a position past the
// component's own blocks, which only a factor of 3 produces, takes the
// area's last column or row). With Y' = luma_table[Y] (Q15) and RL the range
// limit (indexable from -512 to 511):
//   R = RL[(Y' + 45941 Cr - 5880448) >> 15]
//   G = RL[(Y' - 11272 Cb - 23396 Cr + 4437504) >> 15]
//   B = RL[(Y' + 58065 Cb - 7432320) >> 15]
// Rgb565 packs (R >> 3) << 11 | (G >> 2) << 5 | B >> 3 little-endian; Rgb888
// stores R, G, B at fen_ImageRgb888_getRgbIndex's positions; Uint8888 stores
// R, G, B and 255 at fen_ImageUint8888_getUint8888Index's positions.
// Rgb565WithDither adds noise (s >> 24) x 4 x dither_strength to the R and B
// sums and half of it to G (each result capped at 255), s being
// dither_state[0], which steps s = s x 69069 + 1 per written pixel.
//
// Only pixels with 0 <= x < min(width, rect.right) and
// 0 <= y < min(height, rect.bottom) are written. toImageFast (H0, V0 <= 2,
// one Cb and one Cr block) sends each unclipped full-scale 8 x 8 luma block
// to the colour kernels of fen_jpeg_dec_func_neon.h (whose G, and dither,
// may differ from the formulas above by one level; Rgb888 only with 11
// columns and rows of image from the block's corner), writes clipped blocks
// with even extents two rows and two columns at a time when H0 = 2 (dither
// drawn upper left, upper right, lower left, lower right), and the rest
// pixel by pixel in the order of toImageAll.
//
// Results: 0; FEN_ERROR_PARAM without writing for a NULL image, rectangle,
// block array or block, table or dither state that the call needs, an image
// whose format is not the family's or that lacks its plane, a shift outside
// 0..3, H0 or V0 outside 1..4 (1..2 for toImageFast), chroma factors outside
// 0..4 or any H x V above 4. Clears cut the rectangle to the image.
#pragma once

#include "jpeg/fen_jpeg_dec_image_func.h"

FEN_EXTERN_C_BEGIN

// "RGB565" with dither strength 0. Clear: 0.
FEN_API fen_Result fen_JpegDecImageFuncRgb565_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncRgb565_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncRgb565_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// "RGB565" with a dither strength above 0 written directly. Clear: 0.
FEN_API fen_Result fen_JpegDecImageFuncRgb565WithDither_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncRgb565WithDither_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncRgb565WithDither_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// "RGB888", "BGR888". Clear: 0, 0, 0.
FEN_API fen_Result fen_JpegDecImageFuncRgb888_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncRgb888_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncRgb888_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// The twelve four-byte orders "BGRA8888" to "ARGB8888". Clear: R = G = B = 0,
// A = 255.
FEN_API fen_Result fen_JpegDecImageFuncUint8888_clearImage(fen_Image *image, const fen_RectInt32 *rect);
FEN_API fen_Result fen_JpegDecImageFuncUint8888_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);
FEN_API fen_Result fen_JpegDecImageFuncUint8888_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

FEN_EXTERN_C_END
