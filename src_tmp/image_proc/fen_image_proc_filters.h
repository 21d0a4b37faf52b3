// Sharpening, Laplacian and enhancement operations of fen_ImageProc.
// Argument rules as in fen_image_proc.h: object, destination, source,
// parameters; sizes from the destination.
#pragma once

#include "image_proc/fen_image_proc.h"

FEN_EXTERN_C_BEGIN

// ---- Sharpening and Laplacian -----------------------------------------------

// Pushes each 8-bit luma sample away from its 3x3 mean (borders replicated):
// out = c + (S / 1024)(c - mean), rounded twice, clamped to 0..255. S is Q10.
// Pairs (dst, src): UINT8/UINT8, UINT8 from either 4:2:0 semiplanar (Y plane),
// YUV420_PLANAR and the 4:2:0 semiplanar formats onto themselves (Y plane;
// chroma untouched). dst may be src. A strength so large that the products
// leave 32 bits saturates the output instead of wrapping.
// FEN_ERROR_PARAM for another pair or a plane that does not hold the size;
// FEN_ERROR_MALLOC when the row ring cannot be allocated (nothing written);
// otherwise the OR of the executor's fork and join results.
FEN_API fen_Result fen_ImageProc_filterSharpen(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 S);

// 8-neighbour Laplacian (borders replicated) on the calling thread:
// min(|L|, 255) for 8-bit planes, the low 16 bits of |L| for UINT16, L
// itself for FLOAT. Pairs (dst, src): UINT8/UINT8, UINT8 from either 4:2:0
// semiplanar (Y plane), either 4:2:0 semiplanar onto itself (Y plane),
// UINT16/UINT16, FLOAT/FLOAT. dst may be src. An empty image writes
// nothing. FEN_ERROR_PARAM for another pair or a plane that does not hold the
// size; FEN_ERROR_MALLOC when the line buffers cannot be allocated.
FEN_API fen_Result fen_ImageProc_filterLaplacian(fen_ImageProc *self, fen_Image *dst, fen_Image *src);

FEN_EXTERN_C_END
