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
//     YUV444_VUY (the luma byte of each pixel); UINT16 (unsigned), INT32
//     (signed), FLOAT;
//   out of place: RGB888, UINT16, INT32 and FLOAT each to itself; each of
//     the eight 8-bit-plane formats above to UINT8; each of the ten packed
//     YUV formats above to UINT8 (the filtered luma).
//
// FLOAT: the pixels 1 .. 4m of a row (m = (W - 2) / 4) take the IEEE
// 754-2019 minimum and maximum: a NaN in the window gives a quiet NaN, -0
// orders below +0. Pixel 0, pixels 4m + 1 .. W - 2 and pixel W - 1 compare
// and select: MAX(a, b) is a when a >= b, else b (MIN with a <= b), so a
// NaN is taken as the second operand and dropped as the first, and of -0
// and +0 the first operand stays. Both reduce each window row left to right
// and then the rows top to bottom: the maximum and minimum as M(M(a, b), c);
// the median sorts each row triple (a, b, c) by t1 = MIN(a, b), t2 =
// MAX(a, b), t3 = MIN(t2, c): low MIN(t1, t3), middle MAX(t1, t3), high
// MAX(t2, c), and takes med3(smallest high, med3 of the middles, largest
// low) with med3(p, q, r) = MAX(MIN(p, q), MIN(MAX(p, q), r)) and the
// extremes over the rows in order; the cross median is med3(A, c, B) with
// A = MIN(MAX(u, l), MAX(r, d)), B = MAX(MIN(u, l), MIN(r, d)). Without NaNs
// and signed zeros both forms give the plain rank value, and the split
// depends on the width alone: serial, banded and in-place calls give the
// same bits.
//
// Images of 256 rows and more are cut into row bands on the object's
// fen_ParallelExecutor where a band repays its fork and join: one band per
// task slot of the executor, at most one per row and one per MiB of source
// rows (rounded to the nearest: a full-HD byte frame takes two bands, its
// float frame eight); smaller images, a single band, and objects without an
// executor are filtered on the calling thread. The output never depends on the band
// count. In place the call takes 2 x n + 3 x n scratch rows (n bands) in the
// pair's formats from the object's arena and gives them back before it
// returns; out of place it allocates nothing.
//
// Results:
//   FEN_OK;
//   FEN_ERROR_PARAM: a NULL object or image; a plane 0 that is missing,
//     whose pitch does not hold a row or that (or its pitch) is misaligned
//     for 16- or 32-bit samples; two images whose plane-0 rows share a byte
//     without starting at the same address, or that share plane 0 at
//     different pitches;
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

// The buffered rank filters: the largest (RankMax3x3) or smallest
// (RankMin3x3) sample of each 3x3 window, or the largest of each 5x5 window
// (RankMax5x5), the window clamped to the image, by a horizontal pass into
// a ring of row buffers and a vertical pass over it.
//
// Pairs (destination, source): UINT8 from UINT8, YUV420_SEMIPLANAR or
// YVU420_SEMIPLANAR (its luma plane; the chroma plane is not read), FLOAT
// from FLOAT. The destination may share the source's plane 0 at the same
// pitch (in place).
// Rows are read and written for W samples at each image's own pitch.
//
// FLOAT samples are compared by compare and select in every column,
// MAX(a, b) = a when a >= b else b (MIN with a <= b): along each window row
// from left to right, then over the rows from top to bottom (a NaN is
// dropped as the first operand and taken as the second; of -0 and +0 the
// first stays).
//
// The 5x5 filter and every call on an object without an executor of at
// least two workers (one never initialised has none) run on the calling
// thread with one ring of 5 (3) rows from the arena, as does a frame whose
// bands would not repay their fork and join. Otherwise the 3x3 filters (in
// place: after copying the source's samples into the arena) filter n bands
// of H / n rows (the last band takes the rest) as tasks, n the executor's
// worker count, at most 16, one per row and one per MiB of source rows
// (rounded to the nearest);
// fen_ImageProc_filterRank_getBufferSize covers either path. The output
// never depends on the path.
//
// Results:
//   FEN_OK;
//   FEN_ERROR_PARAM: a NULL object or image; a pair not listed; a width or
//     height below 1 or sizes that differ; a plane 0 that is missing, whose
//     pitch does not hold a row or that is misaligned for its samples; two
//     images whose plane-0 rows share a byte without starting at the same
//     address, or that share plane 0 at different pitches;
//   FEN_ERROR_MALLOC: the arena cannot hold the ring or the copy;
//   the OR of the executor's fork and join results (bands that were not
//     forked keep their old rows; every forked band is joined first).
// The destination is untouched on every error but the last.
FEN_API fen_Result fen_ImageProc_filterRankMax3x3(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
FEN_API fen_Result fen_ImageProc_filterRankMin3x3(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
FEN_API fen_Result fen_ImageProc_filterRankMax5x5(fen_ImageProc *self, fen_Image *dst, fen_Image *src);

FEN_EXTERN_C_END
