// The decoder's inverse transforms: one block of quantised coefficients to
// 8 x 8, 4 x 4, 2 x 2 or 1 x 1 samples (output scale 1, 1/2, 1/4, 1/8), with
// the sharpness gain applied to a few high frequencies first.
//
// Blocks are in the decoder's transposed order: the coefficient of
// horizontal frequency u and vertical frequency v is at 8u + v, and so are
// the quantisation table (already multiplied by the AAN scale factors, two
// fraction bits) and the 64-entry gain table (256 is 1.0). Samples go to a
// 64-byte block, row y at bytes 8y..8y + 7; a reduced transform fills the
// top-left n x n corner (n = 4, 2, 1) and leaves the rest of the block to
// scratch. All arithmetic is 16-bit per lane and wraps, the constant
// products saturate, and results are exact: every path gives the same
// bytes on every target.
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

// The transforms' constant block: five vectors of eight 16-bit values
// (23170, 30274, 17734, 21407, -21407), then 16 bytes of 128. The decoder
// allocates it 16-byte aligned and fills it once.
#define FEN_JPEG_DEC_IDCT_CONSTS_BYTES 96
FEN_API void fen_JpegDecFunc_initIDCTConstants(fen_Int16 *consts);

// A transform: multiplies the coefficients that carry a gain by it, in
// place ((c x g + 128) >> 8, kept as 16 bits; the block is scratch), then
// dequantises and transforms them into `samples`. Every argument must be a
// valid block; blocks need no particular alignment. Returns 0.
typedef fen_Result (*fen_JpegDecFunc_InverseDCT)(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                                 const fen_Int16 *consts, const fen_Int32 *gains);

// Full size: the AAN scaled inverse DCT, two passes of eight butterflies
// with a transpose between them, no descaling until the output's >> 5.
FEN_API fen_Result fen_JpegDecFunc_inverseDCT8x8NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                                     const fen_Int16 *consts, const fen_Int32 *gains);
// Half size: a four-point transform over the first four u and v.
FEN_API fen_Result fen_JpegDecFunc_inverseDCT4x4NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                                     const fen_Int16 *consts, const fen_Int32 *gains);
// Quarter size: reads positions 0, 1, 8 and 9.
FEN_API fen_Result fen_JpegDecFunc_inverseDCT2x2NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                                     const fen_Int16 *consts, const fen_Int32 *gains);
// One eighth: the 2 x 2 transform's first sample with position 9 set to 0;
// with strength 0 the block's mean.
FEN_API fen_Result fen_JpegDecFunc_inverseDCT1x1NEON(fen_Uint8 *samples, fen_Int16 *coefs, const fen_Int16 *quant,
                                                     const fen_Int16 *consts, const fen_Int32 *gains);

// A gain initialiser: fills all 64 entries of `gains` for its transform from
// the sharpness strength (0..255; values outside are clamped to it).
// Strength 0 leaves the 8x8, 4x4 and 2x2 transforms exact. Returns 0, or
// FEN_ERROR_PARAM for a NULL table.
typedef fen_Result (*fen_JpegDecIDCTFunc_InitSharpnessGain)(fen_Int32 *gains, fen_Int32 strength);

FEN_API fen_Result fen_JpegDecIDCTFunc8x8_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength);
FEN_API fen_Result fen_JpegDecIDCTFunc4x4_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength);
FEN_API fen_Result fen_JpegDecIDCTFunc2x2_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength);
// Positions 1 and 8 get 0.8 x strength with no base of 256, 9 gets 0.
FEN_API fen_Result fen_JpegDecIDCTFunc1x1_initSharpnessGain(fen_Int32 *gains, fen_Int32 strength);

FEN_EXTERN_C_END
