// The decoder's image functions: per output-format family, a clear of a
// rectangle and two writers of one decoded MCU (toImageAll for every
// sampling, toImageFast for luma factors up to 2 x 2 with chroma at 1 x 1).
// The decoder installs one family's clear and one writer when a decode
// begins and calls them through these types.
//
// Arguments of a writer: the output image; per component (Y, Cb, Cr) an
// array of up to four block pointers, block (column, row) at index
// column + row x H of that component; the MCU's valid rectangle in output
// pixels (it may start left of or above the image and end past it); the
// sampling factors H0, V0, H1, V1, H2, V2 (1 to 4; 0 for an absent
// component); the scale shift 0..3 (blocks hold 8 >> shift samples per side
// at a row stride of 8 bytes); the range-limit table; the 256-entry luma
// table; the dither strength and state. A family reads only what it needs.
// Writers are stateless and re-entrant and return 0.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

typedef fen_Result (*fen_JpegDecImageFunc_ClearImage)(fen_Image *image, const fen_RectInt32 *rect);

// The parameter list of a writer, named once for the type and every member.
#define FEN_JPEG_DEC_TO_IMAGE_PARAMS                                                                          \
  fen_Image *image, const fen_Uint8 *const *y_blocks, const fen_Uint8 *const *cb_blocks,                      \
      const fen_Uint8 *const *cr_blocks, const fen_RectInt32 *rect, fen_Int32 h0, fen_Int32 v0, fen_Int32 h1, \
      fen_Int32 v1, fen_Int32 h2, fen_Int32 v2, fen_Int32 shift, const fen_Uint8 *range_limit,               \
      const fen_Int32 *luma_table, fen_Int32 dither_strength, fen_Uint32 *dither_state
typedef fen_Result (*fen_JpegDecImageFunc_ToImage)(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// ---- Grey ("UINT8"): the luma component of any JPEG ----------------------
// Write only p_dat inside width x height (rows `pitch` apart); the stored
// byte is the low byte of luma_table[sample], so the decoder gives this
// family the 8-bit form of its luma table (the identity at tone 0), as for
// the YUV outputs. Components 1 and 2, the range limit and the dither
// arguments are not read. Each returns 0, or FEN_ERROR_PARAM without
// writing for a NULL image or rectangle, an image that is not a UINT8 one
// with its plane, or factors outside the decoder's contract (H0 or V0 below
// 1, H0 x V0 above 4, any factor outside 0..4).

// Sets the rectangle, cut to the image, to 0.
FEN_API fen_Result fen_JpegDecImageFuncUint8_clearImage(fen_Image *image, const fen_RectInt32 *rect);

// Any sampling: the MCU is Hmax x Vmax cells of 8 >> shift pixels; cell
// (bx, by) takes luma block (bx >> sx) + (by >> sy) x H0, sx and sy being
// log2(Hmax) - log2(H0) and log2(Vmax) - log2(V0) (log2 of 3 taken as 1),
// each sample covering 2^sx x 2^sy pixels. Cells whose block the
// component does not have are left alone.
FEN_API fen_Result fen_JpegDecImageFuncUint8_toImageAll(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

// Luma at full sampling (H0, V0 <= 2): block (c, r) fills the square of
// 8 >> shift pixels at (left + c x s, top + r x s); at shift 3 each block
// gives one pixel, its first sample.
FEN_API fen_Result fen_JpegDecImageFuncUint8_toImageFast(FEN_JPEG_DEC_TO_IMAGE_PARAMS);

FEN_EXTERN_C_END
