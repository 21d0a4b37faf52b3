// fen_SoftGyroUtil: the free helpers of the SoftGyro image-alignment family.
//
// They size the tracker's pyramid, move motions between the input image, the
// pyramid levels and other image sizes, and make the UINT8 levels: luma
// shrinking of an input image of any common format, contrast normalisation
// and the halving filter between levels.
//
// Motions are fen_Mvec8Real (mvec/fen_mvec.h); every motion routine accepts
// the output and the input being the same record. Band-parallel routines fork
// their bands onto the optional fen_ParallelExecutor and join before they
// return (a NULL executor runs everything on the calling thread); the bands
// write disjoint rows, so the pixels do not depend on the band count. The
// worker count the bands are made for is the executor's Pel core count when
// it runs on a Pel, else the capacity of its task queue; an executor with no
// worker (never started) gives FEN_ERROR_STATE and writes nothing.
#pragma once

#include "concurrent/fen_parallel_executor.h"
#include "image/fen_image.h"
#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

// Ratio input : level 0 for about `target` pixels: r' counts up from 2 until
// (height / r') x (width / r') falls below the target; *p_ratio = r' - 1.
// FEN_ERROR_PARAM for a NULL p_ratio; a target of 0 or less (no area falls
// below it) sets *p_ratio = 1 and gives FEN_ERROR_PARAM.
FEN_API fen_Result fen_SoftGyroUtil_calcShrinkRatio(fen_Int32 *p_ratio, fen_Int32 target, fen_Int32 width,
                                                    fen_Int32 height);

// The first i of 0..99 with (width >> i) x (height >> i) below `target`
// (0 when the full size already is). FEN_ERROR_PARAM, *p_num unwritten, for a
// NULL p_num or when no i qualifies (a target of 0 or less).
FEN_API fen_Result fen_SoftGyroUtil_calcResoNum(fen_Int32 *p_num, fen_Int32 target, fen_Int32 width,
                                                fen_Int32 height);

// Moves a motion between input coordinates and level 0 (input = level 0 x
// ratio + (left, top) of p_rect; (0, 0) for a NULL rectangle): direction 0
// gives B in A, any other A in B, A = [[1/s, 0, -l/s], [0, 1/s, -t/s],
// [0, 0, 1]], B its inverse; the product is scaled so that
// m0^2 + m4^2 + m8^2 = 1 and its angle fields are 0.
// FEN_ERROR_PARAM for NULL motions or a ratio that is not positive.
FEN_API fen_Result fen_SoftGyroUtil_similarTransform(fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in,
                                                     const fen_RectInt32 *p_rect, fen_Int32 direction, double ratio);

// Adds a shift of (dx, dy) pixels at the image centre to a camera-rotation
// motion of a width x height image: yaw += dx / f, pitch -= dy / f (f the
// focal length for the diagonal view angle in degrees), the output being
// f K R K^-1 of the new angles (not normalised), angle fields 0.
// FEN_ERROR_PARAM for NULL motions; FEN_ERROR (identity angles used) when the
// input is singular.
FEN_API fen_Result fen_SoftGyroUtil_shift8R(fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in, fen_Int32 width,
                                            fen_Int32 height, double dx, double dy, double view_angle);

// Re-expresses a motion for another image size or pyramid level. Model 4
// (camera rotation): the rotation seen at the source centre and one pixel
// right of it, moved to the target size, rebuilt as f K R K^-1 for the
// target (angle fields kept). Other models: m2, m5 times k and m6, m7
// divided by k, with k = 2^(source level - target level) when both levels
// are 0 or more (a negative difference divides the translation and
// multiplies the perspective by 2^(target - source)), else k = target width
// / source width. FEN_ERROR_PARAM for NULL motions, model 4 with sizes that
// are not positive, or a non-positive source width in the ratio form;
// FEN_ERROR when a model-4 input is singular.
FEN_API fen_Result fen_SoftGyroUtil_scaleMvec(fen_Mvec8Real *p_out, const fen_Mvec8Real *p_in, fen_Int32 src_width,
                                              fen_Int32 src_height, fen_Int32 src_level, fen_Int32 dst_width,
                                              fen_Int32 dst_height, fen_Int32 dst_level, double view_angle,
                                              fen_Int32 model);

// Fills the UINT8 image p_out (already of its size W x H) with the luma of
// p_src from the window starting at (left, top) of p_rect, shrunk by the Q15
// ratio r (r / 32768 source pixels per output pixel):
// - a ratio with a fraction samples the nearest pixel, column
//   left + ((x r) >> 15) and row top + ((y r) >> 15), from plane 0 of UINT8,
//   planar and semiplanar YUV/YVU, the first byte of YUV444_YUV pixels, and
//   the luma bytes of the eight packed 4:2:2 orders (pairs of output pixels
//   from one 4-byte group, the last three or four pixels of a row one by
//   one);
// - a whole ratio with an executor, on UINT8 or 8-bit planar or semiplanar
//   YUV/YVU: 1 as fen_Image_toYUint8Shrink; 2 (S(2x, 2y) + S(2x+1, 2y+1))
//   >> 1; 3 and 4 the mean (>> 2) of the corners (0, 0), (2, 0), (0, 2),
//   (2, 2) of each cell; 5 or more the cell mean sum (0x400000 / r^2) >> 22
//   on the calling thread;
// - any other whole ratio: fen_Image_toYUint8Shrink.
// FEN_ERROR_PARAM: NULL arguments, an output that is not a UINT8 image with
// pixels, a ratio below 1, a window (W r x H r source pixels from left, top)
// outside the source or a source without the planes it needs.
// FEN_ERROR_UNSUPPORTED: a fractional ratio on another format (and what
// fen_Image_toYUint8Shrink refuses). Failed checks write nothing.
FEN_API fen_Result fen_SoftGyroUtil_shrinkImage(fen_Image *p_out, const fen_Image *p_src, const fen_RectInt32 *p_rect,
                                                fen_Int32 ratio, fen_ParallelExecutor *p_executor);

// Contrast normalisation of a UINT8 image (p_out may be p_src; a distinct
// p_out is initialised as UINT8 of the source size): with the mean m and
// deviation d (64-bit sums, d = max(isqrt(sum of squares / n - m^2), 1)),
// d' = max(d, min_sd), every pixel v becomes
// clamp((K (v - m)) >> 15, -128, 127) + 128 with K = (32768 / (2 d')) 128.
// When p_mean and p_sd are both given and both hold positive values, those
// are used instead of measuring; given pointers receive m and d'.
// The executor is not used. FEN_ERROR_PARAM: NULL images or a source that is
// not UINT8; the output's initialisation failure; FEN_ERROR_MALLOC when the
// 256-entry table cannot be had from the source's arena.
FEN_API fen_Result fen_SoftGyroUtil_normalizeImage(fen_Image *p_out, const fen_Image *p_src, fen_Int32 *p_mean,
                                                   fen_Int32 *p_sd, fen_Int32 min_sd,
                                                   fen_ParallelExecutor *p_executor);

// The pyramid's halving step: p_out becomes UINT8 ((w - 2) >> 1) x
// ((h - 2) >> 1) (kept when it already is), output (x, y) reading the 4 x 4
// block at (2x, 2y) with weights 1, 2, 1 along two anti-diagonals (even x)
// or main diagonals (odd x), sum >> 3. The output is initialised on the
// calling thread; with an executor and at least 31 output rows the rows run
// as 16 bands. FEN_ERROR_PARAM: NULL images, p_out the source, a source that
// is not UINT8 or smaller than 2 x 2; the output's initialisation failure.
FEN_API fen_Result fen_SoftGyroUtil_shrink2ForMvecDetect(fen_Image *p_out, const fen_Image *p_src,
                                                         fen_ParallelExecutor *p_executor);

FEN_EXTERN_C_END
