// The decoder's colour kernels: one unclipped full-scale 8 x 8 luma block
// with its chroma into eight rows of eight pixels, per output family (RGB565,
// RGB565 with dither, RGB888, four-byte orders) and luma sampling (444: 1 x 1,
// 422H: 2 x 1, 422V: 1 x 2, 420: 2 x 2), and the clears of the RGB565 and
// four-byte families. Results are defined lane by lane; every target gives
// the same bytes.
//
// Arguments: `image` (only p_dat and pitch are used), `y_block` (8 x 8
// samples, stride 8), `cb`, `cr` (the chroma block, stride 8, already
// advanced to this luma block's part: by 4 samples for the right-hand block
// when H0 = 2, by 4 rows for the lower one when V0 = 2), the block's top-left
// output pixel (x, y), and the 256-entry Q15 luma table. Row r uses chroma
// row r (444, 422H) or r >> 1 (422V, 420), samples 0..7 (444, 422V) or
// 0..3 each doubled (422H, 420). Per pixel, 32-bit:
//   R' = Y' + 45941 Cr - 5880414
//   G' = Y' - 11272 Cb - 23396 Cr + 4437574
//   B' = Y' + 58065 Cb - 7432307
// each >> 15 (arithmetic) and clamped to 0..255. Stores per row: eight RGB565
// words at p_dat + (y + r) pitch + 2x; 24 bytes (R, G, B at the given byte
// positions of each pixel) at + 3x; 32 bytes (R, G, B, A = 255) at + 4x.
//
// Dither: noise_scale = 4 x strength; per row, pixels 0..3 take noise
// (s_p >> 24) x noise_scale from the four state words s_0..s_3, every word
// steps s = s x 69069 + 1, pixels 4..7 take (s_j >> 24) x noise_scale of
// the stepped words, every word steps again; the noise is added to R', G'
// and B' before the shift. The words are written back at exit (16 steps a
// block).
//
// The caller checks that the block (for RGB888 11 columns and rows of image
// from its corner) lies inside the image. Every kernel returns 0.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

#define FEN_JPEG_DEC_KERNEL_ARGS_ \
  fen_Image *image, const fen_Uint8 *y_block, const fen_Uint8 *cb, const fen_Uint8 *cr, fen_Int32 x, fen_Int32 y

FEN_API fen_Result fen_JpegDecFunc_Yuv444toImageRgb565_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422HtoImageRgb565_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422VtoImageRgb565_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv420toImageRgb565_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, const fen_Int32 *luma_table);

FEN_API fen_Result fen_JpegDecFunc_Yuv444toImageRgb565WithDither_NEON(FEN_JPEG_DEC_KERNEL_ARGS_,
                                                                      const fen_Int32 *luma_table,
                                                                      fen_Uint32 noise_scale, fen_Uint32 *dither_state);
FEN_API fen_Result fen_JpegDecFunc_Yuv422HtoImageRgb565WithDither_NEON(FEN_JPEG_DEC_KERNEL_ARGS_,
                                                                       const fen_Int32 *luma_table,
                                                                       fen_Uint32 noise_scale,
                                                                       fen_Uint32 *dither_state);
FEN_API fen_Result fen_JpegDecFunc_Yuv422VtoImageRgb565WithDither_NEON(FEN_JPEG_DEC_KERNEL_ARGS_,
                                                                       const fen_Int32 *luma_table,
                                                                       fen_Uint32 noise_scale,
                                                                       fen_Uint32 *dither_state);
FEN_API fen_Result fen_JpegDecFunc_Yuv420toImageRgb565WithDither_NEON(FEN_JPEG_DEC_KERNEL_ARGS_,
                                                                      const fen_Int32 *luma_table,
                                                                      fen_Uint32 noise_scale, fen_Uint32 *dither_state);

FEN_API fen_Result fen_JpegDecFunc_Yuv444toImageRgb888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                            fen_Int32 g_index, fen_Int32 b_index,
                                                            const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422HtoImageRgb888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                             fen_Int32 g_index, fen_Int32 b_index,
                                                             const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422VtoImageRgb888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                             fen_Int32 g_index, fen_Int32 b_index,
                                                             const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv420toImageRgb888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                            fen_Int32 g_index, fen_Int32 b_index,
                                                            const fen_Int32 *luma_table);

FEN_API fen_Result fen_JpegDecFunc_Yuv444toImageUint8888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                              fen_Int32 g_index, fen_Int32 b_index, fen_Int32 a_index,
                                                              const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422HtoImageUint8888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                               fen_Int32 g_index, fen_Int32 b_index, fen_Int32 a_index,
                                                               const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422VtoImageUint8888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                               fen_Int32 g_index, fen_Int32 b_index, fen_Int32 a_index,
                                                               const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv420toImageUint8888_NEON(FEN_JPEG_DEC_KERNEL_ARGS_, fen_Int32 r_index,
                                                              fen_Int32 g_index, fen_Int32 b_index, fen_Int32 a_index,
                                                              const fen_Int32 *luma_table);

#undef FEN_JPEG_DEC_KERNEL_ARGS_

// Pairs: the two horizontally adjacent luma blocks of one block row of an
// MCU with H0 = 2, y_left at (x, y) and y_right at (x + 8, y), giving the
// bytes of the two per-block kernel calls of that sampling; cb and cr are
// advanced to the block row (by 4 rows for the lower one in 420) but not by
// the right-hand block's 4 samples. The caller checks both blocks as for
// the per-block kernels. Every kernel returns 0.
#define FEN_JPEG_DEC_PAIR_ARGS_                                                                                \
  fen_Image *image, const fen_Uint8 *y_left, const fen_Uint8 *y_right, const fen_Uint8 *cb, const fen_Uint8 *cr, \
      fen_Int32 x, fen_Int32 y
FEN_API fen_Result fen_JpegDecFunc_Yuv422HtoImageRgb565Pair_NEON(FEN_JPEG_DEC_PAIR_ARGS_, const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv420toImageRgb565Pair_NEON(FEN_JPEG_DEC_PAIR_ARGS_, const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422HtoImageRgb888Pair_NEON(FEN_JPEG_DEC_PAIR_ARGS_, fen_Int32 r_index,
                                                                 fen_Int32 g_index, fen_Int32 b_index,
                                                                 const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv420toImageRgb888Pair_NEON(FEN_JPEG_DEC_PAIR_ARGS_, fen_Int32 r_index,
                                                                fen_Int32 g_index, fen_Int32 b_index,
                                                                const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv422HtoImageUint8888Pair_NEON(FEN_JPEG_DEC_PAIR_ARGS_, fen_Int32 r_index,
                                                                   fen_Int32 g_index, fen_Int32 b_index,
                                                                   fen_Int32 a_index, const fen_Int32 *luma_table);
FEN_API fen_Result fen_JpegDecFunc_Yuv420toImageUint8888Pair_NEON(FEN_JPEG_DEC_PAIR_ARGS_, fen_Int32 r_index,
                                                                  fen_Int32 g_index, fen_Int32 b_index,
                                                                  fen_Int32 a_index, const fen_Int32 *luma_table);
#undef FEN_JPEG_DEC_PAIR_ARGS_


// Zero the RGB565 pixels of rect (rows top..bottom - 1, rect.right -
// rect.left pixels from rect.left): groups of eight by 16-byte stores, then
// pixel by pixel. The caller has cut rect to the image. Returns 0.
FEN_API fen_Result fen_JpegDecFunc_clearImageRgb565_NEON(fen_Image *image, const fen_RectInt32 *rect);
// Fill the four-byte pixels of rect with R = G = B = 0 and A = 255 at the
// image format's positions: groups of four by 16-byte stores, then pixel by
// pixel. The caller has cut rect to the image. Returns 0.
FEN_API fen_Result fen_JpegDecFunc_clearImageUint8888_NEON(fen_Image *image, const fen_RectInt32 *rect);

// The identity luma table in Q15 (entry i is i x 32768). Kernels given this
// very table (by address) form Y' = Y << 15 in vectors instead of looking
// each sample up; the values, and so the bytes, are those of the table.
FEN_API extern const fen_Int32 fen_JpegDecFunc_identityLumaQ15[256];

// out[k] = luma_table[row[k]] for k = 0..7.
FEN_API void fen_JpegDecFunc_lookupLumaRow(fen_Int32 *out, const fen_Uint8 *row, const fen_Int32 *luma_table);

FEN_EXTERN_C_END
