// The encoder's input functions: per input-format family, the gathering of
// one MCU of an image into 8 x 8 sample blocks (row stride 8): up to four
// luma blocks, block (column, row) at index column + 2 x row, and one Cb
// and one Cr block covering the whole MCU at its subsampled positions. The
// encoder selects one when an encode begins and calls it per MCU.
//
// Arguments: the luma block pointers, the Cb and Cr blocks, the image, the
// region's right and bottom ends (columns and rows below them may be read),
// the MCU's top-left pixel (left, top), and the MCU's blocks across and down
// (1 or 2 each). Only the samples of the region are written; the encoder
// pads the blocks beyond it. Returns 0.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

typedef fen_Result (*fen_JpegEncFunc_FromImage)(fen_Uint8 *const *y_blocks, fen_Uint8 *cb_block, fen_Uint8 *cr_block,
                                                const fen_Image *image, fen_Int32 right_end, fen_Int32 bottom_end,
                                                fen_Int32 left, fen_Int32 top, fen_Int32 blocks_across,
                                                fen_Int32 blocks_down);

// "UINT8" as luma with neutral chroma. Block (C, R) takes the pixels of
// columns max(left + 8C, 0) to min(left + 8C + 8, right end) and rows
// likewise (the ends cut to the image; a block starting at or past the
// image's width or height is skipped) in 2 x 2 steps, a second column or
// row past the region repeating the last one; every chroma sample that
// covers a step's pixels is set to 128. FEN_ERROR_PARAM without writing
// for NULL blocks or image, an image that is not a UINT8 one with its plane,
// or blocks across or down other than 1 or 2.
FEN_API fen_Result fen_JpegEncFunc_fromImageUint8(fen_Uint8 *const *y_blocks, fen_Uint8 *cb_block, fen_Uint8 *cr_block,
                                                  const fen_Image *image, fen_Int32 right_end, fen_Int32 bottom_end,
                                                  fen_Int32 left, fen_Int32 top, fen_Int32 blocks_across,
                                                  fen_Int32 blocks_down);

FEN_EXTERN_C_END
