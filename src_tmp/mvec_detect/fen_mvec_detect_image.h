// Image routines of the image-based motion detectors: the corner-response
// feature image, contrast normalisation, the 2:1 pyramid step and local-mean
// removal, all on 8-bit luminance ("UINT8") images.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// The feature image of a W x H UINT8 image: an INT32 image of
// ((W - 1) / step + 1) x ((H - 1) / step + 1) (arena of p_out's env) whose
// entry (j, i) is the Harris response at (step j, step i):
// Sxx Syy - Sxy^2 - ((Sxx + Syy)^2 >> 4) in 64 bits, clamped to
// [0, 2^31 - 1], with Sxx = (sum gx^2) >> 2, Syy = (sum gy^2) >> 2,
// Sxy = (sum gx gy) >> 2 over the 4 x 4 points X - 1 .. X + 2,
// Y - 1 .. Y + 2 and gx, gy the unscaled central differences. Entries are
// computed for j0 <= j < (W - half) / step (rows alike), j0 = (half - 1) /
// step + 1, half = block_size / 2, and only where the window with its
// differences lies inside the image; the others are 0.
// FEN_ERROR_PARAM: window_size other than 4, NULL images, block_size < 2,
// step < 1, an input that is not UINT8, p_out the input; the output's
// initialisation failure.
FEN_API fen_Result fen_calcFeatImage(fen_Image *p_out, const fen_Image *p_in, fen_Int32 step, fen_Int32 block_size,
                                     fen_Int32 window_size);

// Contrast normalisation (p_out may be p_in): with mean and var the
// truncated averages of the rows' truncated averages of I and (I - mean)^2,
// s = 2 isqrt(var) (2 when isqrt(var) <= 1), every pixel becomes
// clamp(((((32768 / s) (v - mean)) << 7) >> 15) + 128, 0, 255). A distinct
// p_out is initialised as UINT8 of the input's size first.
// FEN_ERROR_PARAM: NULL images or an input that is not UINT8; the output's
// initialisation failure.
FEN_API fen_Result fen_ImageUint8_normForMvecDetect(fen_Image *p_out, const fen_Image *p_in);

// Halves a W x H UINT8 image into ((W - 2) >> 1) x ((H - 2) >> 1) (p_out
// initialised from its env's arena): output (x, y) reads the 4 x 4 block at
// (2x, 2y) with weights 1, 2, 1 along two neighbouring anti-diagonals (even
// x) or main diagonals (odd x), the sum >> 3. FEN_ERROR_PARAM: NULL images,
// the same image twice, an input that is not UINT8; the output's
// initialisation failure (sizes below 2).
FEN_API fen_Result fen_ImageUint8_shrink2ForMvecDetect(fen_Image *p_out, const fen_Image *p_in);

// Local-mean removal (p_out may be p_in, read then from a copy in the
// input's arena): each pixel becomes clamp(I - mean + 128, 0, 255), the mean
// over the 5 x 5 window clipped to the image, (sum 2621) >> 16 for a full
// window and sum / count otherwise. A distinct p_out must already be a
// UINT8 image of the input's size. FEN_ERROR_PARAM: NULL images, formats or
// sizes that differ from that; the copy's failure.
FEN_API fen_Result fen_ImageUint8_calcLocalY(fen_Image *p_out, const fen_Image *p_in);

FEN_EXTERN_C_END
