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

// The other input functions, with the arguments, checks and region rules of
// fen_JpegEncFunc_fromImageUint8 (the block's region is its columns and rows
// inside the image and below the region's ends). RGB input is converted to
// YCbCr (BT.601 full range); RGB and YUV444_YUV inputs average the chroma of
// 2 x 2 squares when the block's region has even column and row counts and
// take each pixel's own otherwise; the 4:2:2 and 4:2:0 inputs copy their
// chroma samples. FEN_ERROR_PARAM without writing for NULL blocks or image,
// an image of a format the function does not serve or without its planes,
// or blocks across or down other than 1 or 2.
#define FEN_JPEG_ENC_FROM_IMAGE_(name)                                                                          \
  FEN_API fen_Result name(fen_Uint8 *const *y_blocks, fen_Uint8 *cb_block, fen_Uint8 *cr_block,               \
                          const fen_Image *image, fen_Int32 right_end, fen_Int32 bottom_end, fen_Int32 left,  \
                          fen_Int32 top, fen_Int32 blocks_across, fen_Int32 blocks_down);
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageRgb565)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageRgb888)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageUint8888)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageYuv444Yuv)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageYuv422Interleaved)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageYuv422Planar)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageYuv422Semiplanar)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageYuv420Planar)
FEN_JPEG_ENC_FROM_IMAGE_(fen_JpegEncFunc_fromImageYuv420Semiplanar)
#undef FEN_JPEG_ENC_FROM_IMAGE_

// The vector paths of the RGB565 input: pixels x0 .. x1 - 1 of rows
// y0 .. y1 - 1 of the image into one luma block (8 columns per row, from
// the block's top left) and the Cb and Cr blocks. Yuv444 gives every pixel
// its chroma sample (row r, column c); Yuv422 takes the chroma of the even
// rows (relative to y0) into chroma row r / 2. They work on the raw 5- and
// 6-bit fields: Y = (19596 R5 + 19235 G6 + 7470 B5) >> 13, Cb = ((32768 B5 -
// 10846 G6 - 11076 R5) >> 13) + 128, Cr = ((32768 R5 - 13730 G6 - 5308 B5) >>
// 13) + 128, narrowed with unsigned saturation. The caller guarantees 8
// readable columns from x0 in every row. Return FEN_OK.
FEN_API fen_Result fen_JpegEncFunc_Rgb565toImageYuv444_NEON(fen_Uint8 *y_block, fen_Uint8 *cb_block,
                                                            fen_Uint8 *cr_block, const fen_Image *image,
                                                            fen_Int32 x0, fen_Int32 y0, fen_Int32 x1, fen_Int32 y1);
FEN_API fen_Result fen_JpegEncFunc_Rgb565toImageYuv422_NEON(fen_Uint8 *y_block, fen_Uint8 *cb_block,
                                                            fen_Uint8 *cr_block, const fen_Image *image,
                                                            fen_Int32 x0, fen_Int32 y0, fen_Int32 x1, fen_Int32 y1);

// The vector path of the three- and four-byte RGB inputs: one whole 8 x 8
// block from pixels (its top-left pixel; rows pitch bytes apart, pixels
// bytes_per_pixel (3 or 4) apart, components at bytes r, g, b) into y_block
// (row stride 8), and the chroma of its 2 x 2 squares into cb_squares and
// cr_squares (4 x 4, row stride 4). The rules of fen_JpegEncFunc_fromImageRgb888:
// Y = (9798 R + 19235 G + 3735 B) >> 15 of each pixel; a square's chroma
// from the means (s + 2) >> 2 of its components: Cb = ((16384 B - 10846 G -
// 5538 R) >> 15) + 128, Cr = ((16384 R - 13730 G - 2654 B) >> 15) + 128, the
// shifts rounding down. Returns FEN_OK.
FEN_API fen_Result fen_JpegEncFunc_rgbSquares_NEON(fen_Uint8 *y_block, fen_Uint8 *cb_squares, fen_Uint8 *cr_squares,
                                                   const fen_Uint8 *pixels, fen_Int64 pitch,
                                                   fen_Int32 bytes_per_pixel, fen_Int32 r, fen_Int32 g, fen_Int32 b);

// The same for a whole 16 x 16 MCU of 4:2:0: pixels (the MCU's top-left
// pixel, all 16 x 16 readable) into the four luma blocks y_blocks[0..3]
// (block (column, row) at column + 2 x row) and each square's chroma into
// its sample of the 8 x 8 Cb and Cr blocks, with the arithmetic of
// fen_JpegEncFunc_rgbSquares_NEON. Returns FEN_OK.
FEN_API fen_Result fen_JpegEncFunc_rgbMcu420_NEON(fen_Uint8 *const *y_blocks, fen_Uint8 *cb_block,
                                                  fen_Uint8 *cr_block, const fen_Uint8 *pixels, fen_Int64 pitch,
                                                  fen_Int32 bytes_per_pixel, fen_Int32 r, fen_Int32 g, fen_Int32 b);

// The forward DCT's constant block: 224 bytes (eight-lane vectors of 6270,
// 8867, 21407, 11585, 0, 1, 256, 0x8000; four 32-bit lanes of 0x8000; eight
// lanes of 0x00FF), 16-byte aligned.
#define FEN_JPEG_ENC_FDCT_CONSTS_BYTES 224
FEN_API void fen_JpegEncFunc_fillForwardDCTConsts(fen_Int16 *consts);

// Transforms one 8 x 8 sample block (row stride 8) with the AAN fast integer
// DCT on 16-bit lanes (wrapping sums, multipliers 6270, 8867, 21407, 11585 in
// Q14 read from consts) and quantises it with recip (64 values of 2^29 /
// (quantiser x AAN scale), block layout): coef[8u + v] = saturate16((((c x
// recip) >> 16) + 1) >> 2), a quotient rounding up from three quarters on.
// work and flag are not used. Returns FEN_OK.
typedef fen_Result (*fen_JpegEncFunc_ForwardDCT)(fen_Int16 *coef, fen_Int16 *work, const fen_Uint8 *block,
                                                 const fen_Int32 *recip, fen_Int32 flag, const fen_Int16 *consts);
FEN_API fen_Result fen_JpegEncFunc_forwardDCT_SIMD(fen_Int16 *coef, fen_Int16 *work, const fen_Uint8 *block,
                                                   const fen_Int32 *recip, fen_Int32 flag, const fen_Int16 *consts);

struct fen_JpegBitOStream;
struct fen_JpegHuffmanEnc;
// Codes one quantised block (block layout) as baseline Huffman data into
// bits: the DC difference to *dc_pred (which takes coef[0]), then the AC
// coefficients in scan_order (64 indices, each below 64) with runs, ZRLs
// and EOB (none after a non-zero last coefficient). AC values beyond the 10
// bits baseline allows are clamped to +-1023. recip is not used. Returns
// FEN_OK.
typedef fen_Result (*fen_JpegEncFunc_HuffmanEnc)(struct fen_JpegBitOStream *bits, fen_Int16 *dc_pred,
                                                 const struct fen_JpegHuffmanEnc *dc_table,
                                                 const struct fen_JpegHuffmanEnc *ac_table, const fen_Int16 *coef,
                                                 const fen_Uint8 *scan_order, const fen_Int32 *recip);
FEN_API fen_Result fen_JpegEncFunc_huffmanEncBaseline(struct fen_JpegBitOStream *bits, fen_Int16 *dc_pred,
                                                      const struct fen_JpegHuffmanEnc *dc_table,
                                                      const struct fen_JpegHuffmanEnc *ac_table,
                                                      const fen_Int16 *coef, const fen_Uint8 *scan_order,
                                                      const fen_Int32 *recip);

FEN_EXTERN_C_END
