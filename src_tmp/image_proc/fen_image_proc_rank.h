// The 3x3 rank filters of fen_ImageProc: maximum (dilation), minimum
// (erosion), median and the five-pixel cross median.
//
// Each replaces every filtered sample by the rank value of its window, the
// window clamped to the image (a row or column outside it repeats the edge
// row or column, which for the maximum and minimum is the same as leaving
// it out). The input is always the image as it was before the call.
//
// Arguments: the object, the destination, the source, both of the same
// width and height. Equal plane-0 pointers mean in place (the source is
// overwritten); otherwise the source is only read. Only plane 0 is used:
// the chroma planes of planar and semiplanar YUV are neither read nor
// written, packed YUV chroma bytes keep their values in place and are not
// read for a UINT8 result, and the bytes of a row after its pixels (pitch
// padding) are never touched. Width 1 is served by the same rule (the
// window's three columns are the pixel's own).
//
// Format pairs (the same for all four filters):
//   in place, the same format on both sides: RGB888 (each byte on its own);
//     UINT8, YUV422_PLANAR, YUV422_SEMIPLANAR, YVU422_SEMIPLANAR,
//     YUV420_PLANAR, YUV420_SEMIPLANAR, YVU420_SEMIPLANAR, YUV444_PLANAR
//     (the luma plane); YUV422_YUYV, YUV422_YVYU, YUV422_UYVY, YUV422_VYUY,
//     YUV444_YUV, YUV444_YVU, YUV444_UYV, YUV444_VYU, YUV444_UVY,
//     YUV444_VUY (the luma byte of each pixel);
//   out of place: RGB888 to RGB888; each of the eight 8-bit-plane formats
//     above to UINT8; each of the ten packed YUV formats above to UINT8
//     (the filtered luma).
//
// Images of 256 rows and more are cut into row bands on the object's
// fen_ParallelExecutor, one band per task slot of the executor (at most
// one per row); smaller images, and objects without an executor, are
// filtered on the calling thread. The output never depends on the band
// count. In place the call takes 2 x n + 3 x n scratch rows (n bands) in the
// pair's formats from the object's arena and gives them back before it
// returns; out of place it allocates nothing.
//
// Results:
//   FEN_OK;
//   FEN_ERROR_PARAM: a NULL object or image; a plane 0 that is missing or
//     whose pitch does not hold a row; two images whose plane-0 memory
//     overlaps without starting at the same address;
//   FEN_ERROR_UNSUPPORTED: a width or height below 1, sizes that differ, a
//     pair not listed above;
//   FEN_ERROR_MALLOC: the arena cannot hold the scratch rows;
//   the OR of the executor's fork and join results.
// Both images are untouched on every error but the last, where in place
// the first and last row of each band may keep their old values while the
// other rows are filtered (the bands that did run are complete).
#pragma once

#include "image_proc/fen_image_proc.h"

FEN_EXTERN_C_BEGIN

FEN_API fen_Result fen_ImageProc_filterMax3x3(fen_ImageProc *self, fen_Image *p_dimg, fen_Image *p_simg);
FEN_API fen_Result fen_ImageProc_filterMin3x3(fen_ImageProc *self, fen_Image *p_dimg, fen_Image *p_simg);
// The fifth smallest of the nine samples.
FEN_API fen_Result fen_ImageProc_filterMedian3x3(fen_ImageProc *self, fen_Image *p_dimg, fen_Image *p_simg);
// The third smallest of the pixel and its four neighbours above, below,
// left and right (so corners and one-row images keep their values).
FEN_API fen_Result fen_ImageProc_filterMedianCross(fen_ImageProc *self, fen_Image *p_dimg, fen_Image *p_simg);

FEN_EXTERN_C_END
