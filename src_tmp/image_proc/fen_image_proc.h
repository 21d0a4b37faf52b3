// fen_ImageProc: whole-image filters, conversions and pixel arithmetic of
// the imaging base, bound to an environment whose arena supplies every
// temporary, with an optional fen_ParallelExecutor that runs row bands.
//
// Without an executor every band runs on the calling thread in increasing
// order; with one, each band is a forked task with its own copy of its
// record and every pass ends with a join. Outputs never depend on the
// executor or its size. Failures of the arena, of a fork or of a join are
// OR-ed into the result of every operation below (a band that could not be
// forked leaves its rows unwritten).
//
// Common argument rules: the object first, then the destination, then the
// source(s), then the parameters; sizes are taken from the destination and
// every source must be at least as large. Images of a negative size, planes
// that are missing or whose pitch does not hold a row, and sources smaller
// than the destination are refused with FEN_ERROR_PARAM before anything is
// written.
#pragma once

#include "concurrent/fen_parallel_executor.h"
#include "fen_env.h"
#include "fen_types.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_ImageProc {
  fen_Env *p_env;                      // not owned
  fen_ParallelExecutor *p_executor;    // not owned; NULL runs bands inline
} fen_ImageProc;

// ---- Object and sizes --------------------------------------------------------

// Stores env, no executor. FEN_OK (no argument checks).
FEN_API fen_Result fen_construct_ImageProc(fen_ImageProc *self, fen_Env *env);
// Forgets the executor (which keeps running for its owner). FEN_OK.
FEN_API fen_Result fen_destruct_ImageProc(fen_ImageProc *self);
// No effect. FEN_OK.
FEN_API fen_Result fen_ImageProc_init(fen_ImageProc *self);
// Attaches executor (NULL detaches); it must outlive the calls made with it. FEN_OK.
FEN_API fen_Result fen_ImageProc_setParallelExecutor(fen_ImageProc *self, fen_ParallelExecutor *executor);

// Work-buffer size: A + max(R, C) + 1,056,256 with A the half-size plane
// (floor 1440 x 1080), R the rank-filter size and C = 4 x height x (width + 10),
// wrapping at 32 bits. 1920 x 1080 UINT8 gives 10,949,056.
FEN_API fen_Int32 fen_ImageProc_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 format);
// Arena bytes of the buffered rank filters (fen_image_proc_rank.h) for a
// source of that size and format: fen_Image_getSize(width, height, format,
// 0) + 64 (64 for an unknown format), or more where their band-parallel
// path needs more; 0 when that does not fit 31 bits.
FEN_API fen_Int32 fen_ImageProc_filterRank_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 format);

// ---- Fixed Gaussian and averaging kernels -----------------------------------
// Separable Gaussians with taps from sigma (Q15, summing to 32768) over the
// first plane: signed 16-bit samples (7x7, 5x5, 3x3), 8-bit samples (7x7) or
// interleaved 8-bit pairs (7x7). dst may be src (the same plane at the same
// pitch); planes that share a byte otherwise, or one plane at two pitches,
// are refused with FEN_ERROR_PARAM before anything is read or written, as are
// sizes of dst and src that differ. A sigma of zero, below zero or NaN,
// or so small that every side tap rounds to 0, copies the plane unchanged
// (the limit of the filter). FEN_ERROR_MALLOC when the row ring cannot be
// allocated (nothing written).
FEN_API fen_Result fen_ImageProc_filterGaussianBlur7x7_uint16(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                              double sigma);
FEN_API fen_Result fen_ImageProc_filterGaussianBlur5x5_uint16(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                              double sigma);
FEN_API fen_Result fen_ImageProc_filterGaussianBlur3x3_uint16(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                              double sigma);
FEN_API fen_Result fen_ImageProc_filterGaussianBlur7x7_uint8(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                             double sigma);
FEN_API fen_Result fen_ImageProc_filterGaussianBlur7x7_uint88(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                              double sigma);
// 3x3 mean (weight 3640/32768) of an 8-bit plane: (dst, src) pairs UINT8/UINT8,
// UINT8/YUV420_SEMIPLANAR, UINT8/YVU420_SEMIPLANAR and a semiplanar format
// onto itself (Y plane only; dst chroma untouched). FEN_ERROR_UNSUPPORTED
// for any other pair; FEN_ERROR_PARAM for planes as the Gaussians refuse
// them; FEN_ERROR_MALLOC; executor failures.
FEN_API fen_Result fen_ImageProc_filterAveraging3x3(fen_ImageProc *self, fen_Image *dst, fen_Image *src);

// ---- Size fitting, clearing and format conversion ---------------------------

// Largest size of the source's ratio inside the box (Fit), smallest covering
// it (Max). FEN_ERROR (outputs untouched) when a size is 0.
FEN_API fen_Result fen_ImageProc_getSizeFit(fen_Int32 *out_width, fen_Int32 *out_height, fen_Int32 width,
                                            fen_Int32 height, fen_Int32 box_width, fen_Int32 box_height);
FEN_API fen_Result fen_ImageProc_getSizeMax(fen_Int32 *out_width, fen_Int32 *out_height, fen_Int32 width,
                                            fen_Int32 height, fen_Int32 box_width, fen_Int32 box_height);
// Bisection on a Q15 scale (at most 32.0) for the size whose area first
// reaches `area`. FEN_ERROR (outputs untouched) when an argument is 0.
FEN_API fen_Result fen_ImageProc_getSizeArea(fen_Int32 *out_width, fen_Int32 *out_height, fen_Int32 width,
                                             fen_Int32 height, fen_Int32 area);
// Fills UINT8, UINT16, INT32, FLOAT (with y), YUV420_PLANAR and the 4:2:0
// semiplanar formats (y, then u and v in chroma memory order).
// FEN_ERROR_PARAM for any other format.
FEN_API fen_Result fen_ImageProc_clear(fen_ImageProc *self, fen_Image *image, fen_Int32 y, fen_Int32 u, fen_Int32 v);
// Luma (or the one plane) to value; semiplanar chroma to 128.
// FEN_ERROR_PARAM for formats other than UINT8, UINT16, INT32, FLOAT and 4:2:0 semiplanar.
FEN_API fen_Result fen_ImageProc_clearY(fen_ImageProc *self, fen_Image *image, fen_Int32 value);
// Every 32-bit element of the first plane to value (format not examined).
FEN_API fen_Result fen_ImageProc_ImageFloat_clearY(fen_ImageProc *self, fen_Image *image, fen_Float32 value);
// 4:2:0 semiplanar (read as YUV or YVU order) to RGB888, BGR888, RGBA8888,
// and for the YUV order also BGRA8888 and ARGB8888 (alpha 255).
// FEN_ERROR_UNSUPPORTED for another destination. Odd sizes: the last
// column or row takes its block's chroma; nothing past the image is touched.
// These conversions, cvtImageRgb888, the splits and the 4:2:0 copy and
// banded element pairs of fen_ImageProc_cvt run in bands: a destination
// plane that shares a byte with the source's plane of its kind without
// being it in place (at the same start and pitch, with pixels no wider
// than the source's: an RGB destination over the luma is wider), or with
// any other source plane or another destination plane (the splits' three
// outputs included), is refused with FEN_ERROR_PARAM before anything is
// written. Planes that share no byte (side by side in the rows of one
// buffer, the two fields of a frame) are served as planes apart are.
FEN_API fen_Result fen_ImageProc_cvtImageYuv420(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
FEN_API fen_Result fen_ImageProc_cvtImageYvu420(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
// RGB888 (or, for any other source format, BGR888 bytes) to a 4:2:0
// semiplanar destination; chroma from each block's top-left pixel.
// FEN_ERROR_UNSUPPORTED for another destination.
FEN_API fen_Result fen_ImageProc_cvtImageRgb888(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
// Element conversion by (source format, destination format).
// FEN_ERROR for a zero size, FEN_ERROR_PARAM for an unlisted pair,
// planes of a banded pair that share a byte without being one plane at one
// pitch or that are one plane with wider destination elements (UINT8 to
// UINT16, INT32, FLOAT, RGB888 or BGR888, UINT16 to FLOAT: written left to
// right they would overwrite elements not yet read; nothing written), or
// for a serial pair (UINT16 to INT32, FLOAT to FLOAT, INT32 to
// bytes) a destination that the output of earlier elements would reach
// before they are read (in place with wider elements, or ahead of the
// source); in place or behind the source is served.
FEN_API fen_Result fen_ImageProc_cvt(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
// R, G and B of a YUV420_SEMIPLANAR source into three UINT8 images.
// split2rgb888 refuses other sources with FEN_ERROR_UNSUPPORTED.
FEN_API fen_Result fen_ImageProc_split2rgb888_yuv420semiplanar(fen_ImageProc *self, fen_Image *r, fen_Image *g,
                                                               fen_Image *b, fen_Image *src);
FEN_API fen_Result fen_ImageProc_split2rgb888(fen_ImageProc *self, fen_Image *r, fen_Image *g, fen_Image *b,
                                              fen_Image *src);
// Does nothing.
FEN_API void fen_ImageProc_debugDumpImage(fen_ImageProc *self, fen_Image *image, const char *name);

// ---- Resize and shrink ------------------------------------------------------

// Bilinear resize with aligned pixel centres (the mapping of
// fen_ImageProc2_resizeImageBilinear). Equal sizes: fen_ImageProc_cvt
// between formats, and a copy (fen_Image_copy's bytes and results) within
// one, whose every plane is in place (at its source plane's start and
// pitch) or shares no byte with a source plane, the written planes none
// with each other; FEN_ERROR_PARAM, nothing written, for any other shared
// byte. FEN_ERROR_UNSUPPORTED for a destination format outside
// UINT8, UINT16, INT32, FLOAT, UINT88, RGB888, BGR888, the 8888 orders and
// 4:2:0 / 4:2:2 YUV; FEN_ERROR_MALLOC when scratch rows cannot be allocated.
// At other sizes FEN_ERROR_PARAM, nothing written, for a destination plane
// that shares a byte with a source plane (in place included) or another
// destination plane: the resize cannot run over its own source. Every
// plane is checked (rows held, alignment, the step) before the first is
// written.
FEN_API fen_Result fen_ImageProc_resizeImage(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
// Store owner, destination and source as the first three pointer fields of
// a band-task record. FEN_ERROR_PARAM for a NULL record.
#define FEN_IMAGE_PROC_DECLARE_SET_ARGS(name) \
  FEN_API fen_Result fen_ImageProc_##name##_setArgs(void *record, void *owner, void *dst, void *src);
FEN_IMAGE_PROC_DECLARE_SET_ARGS(resizerImageUint8)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(resizerImageUint16)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(resizerImageInt32)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(resizerImageFloat)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(resizerImageUV)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(resizerImageUint888)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(resizerImageUint8888)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(shrinkaverageImageUint8)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(shrinkaverageImageUint16)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(shrinkaverageImageInt32)
FEN_IMAGE_PROC_DECLARE_SET_ARGS(shrinkaverageImageUV)
#undef FEN_IMAGE_PROC_DECLARE_SET_ARGS
// Shrink by coverage-weighted box averaging (UINT8, also the luma of 4:2:0
// semiplanar; UINT16, INT32, FLOAT; 4:2:0 semiplanar with its chroma pairs),
// or by whole fx x fy blocks for RGB888 / BGR888 (packed rows). The
// destination must be strictly smaller both ways, with at most 128 source
// pixels per destination pixel (FEN_ERROR_PARAM). FEN_ERROR for another
// format pair. FEN_ERROR_PARAM, nothing written, for a destination plane
// that shares a byte with a source plane (in place included) or with the
// other destination plane.
FEN_API fen_Result fen_ImageProc_shrinkImage(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
// 2:1 shrink of a 4:2:0 semiplanar source (luma averaged, chroma
// subsampled); other sources write nothing and give FEN_OK. A source
// smaller than twice the destination, or a destination plane that shares a
// byte with the source's luma, the even chroma rows it reads or the other
// destination plane (in place included): FEN_ERROR_PARAM, nothing written.
FEN_API fen_Result fen_ImageProc_shrink2(fen_ImageProc *self, fen_Image *dst, fen_Image *src);

// ---- Gaussian blurs ---------------------------------------------------------

// Separable Gaussian of any sigma (taps cut at 2^-12, radius at most 101 and
// at most half the smaller side); sigma up to 1.8 takes the fixed 7x7 filters
// for 8-bit, 16-bit and pair layouts. Pairs (src, dst): RGB888, UINT8 (also
// from 4:2:0 semiplanar), 4:2:0 semiplanar onto itself, UINT16, UINT88,
// FLOAT. FEN_ERROR_PARAM for another pair, differing sizes or planes that
// share a byte (see fen_ImageProc_pgaussBlur), or planes the filters cannot
// read or write; a refused call writes nothing (the chroma is checked before
// the luma is written).
FEN_API fen_Result fen_ImageProc_gaussBlur2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, double sigma);
// Pyramid Gaussian: above sigma 1.8 (and 32 pixels each way) blurs a
// half-size copy first; planar and semiplanar YUV go plane by plane with half
// the sigma on chroma. Planes of a multi-plane pair that share a byte
// (other than a plane onto itself at its pitch) are refused with
// FEN_ERROR_PARAM before anything is written, as by fen_ImageProc_gaussBlur2
// for 4:2:0 semiplanar onto itself. Results: the first failure of the
// half-size steps (FEN_ERROR_MALLOC, the resizes' codes), else the final
// fen_ImageProc_gaussBlur2's; the OR of the planes' for YUV. A refused call
// writes nothing: the checks of every plane and every stage (the resize back
// into the destination, which may differ from the source in size and format,
// and the blur of the destination onto itself) run before the first byte of
// any plane is written.
FEN_API fen_Result fen_ImageProc_pgaussBlur(fen_ImageProc *self, fen_Image *dst, fen_Image *src, double sigma);

// ---- Box blurs and box sums ------------------------------------------------
// Window of a box size n: half-width (n - 1) >> 1 for the blurs and the
// RGB888 sums (an even n uses n - 1 samples but weighs by n), n / 2 for the
// INT32, UINT16 and FLOAT sums; edges replicated. Box sizes below 1 and
// differing sizes: FEN_ERROR_PARAM. The destination may be the source or
// overlap it anyhow (each plane is read whole before it is written); a
// 4:2:0 destination luma that shares a byte with a chroma plane is refused
// with FEN_ERROR_PARAM before anything is written.
// Serial blur: 8-bit plane (also the luma of 4:2:0 semiplanar), INT32,
// UINT16, FLOAT; FEN_ERROR_UNSUPPORTED for another pair.
FEN_API fen_Result fen_ImageProc_boxBlur(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n);
// Banded blur: RGB888, 8-bit planes, 4:2:0 semiplanar with chroma (box
// ((n >> 1) + 1) | 1), INT32, UINT16, FLOAT, UINT88. FEN_ERROR_PARAM otherwise.
FEN_API fen_Result fen_ImageProc_boxBlur2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n);
// Window sums: INT32, UINT16, FLOAT (wrapping in their width), RGB888 into
// RGB161616 (16-bit channel sums, n at most 15).
FEN_API fen_Result fen_ImageProc_boxSum(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n);
// As boxSum with separate sizes: INT32, FLOAT, RGB888 into RGB161616 (at most 25 each).
FEN_API fen_Result fen_ImageProc_boxSum2(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 nx,
                                         fen_Int32 ny);

// ---- Pixel arithmetic with constants ----------------------------------------
// Integer pairs use k = trunc(v + eps) (eps 1e-5, 1e-9 for mul; saturated to
// 32 bits, NaN 0), so -3.0 becomes -2. FEN_ERROR_PARAM for a refused pair,
// or (nothing written) a destination that the output of earlier elements
// would reach before they are read; in place or behind the source is served.
FEN_API fen_Result fen_ImageProc_n_sub(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Float32 v);
FEN_API fen_Result fen_ImageProc_n_subr(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Float32 v);
FEN_API fen_Result fen_ImageProc_n_add(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Float32 v);
FEN_API fen_Result fen_ImageProc_n_mul(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Float32 v);
FEN_API fen_Result fen_ImageProc_n_max(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Float32 v);
FEN_API fen_Result fen_ImageProc_n_min(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Float32 v);
// Right shift by n (0..31), left by -n (-31..-1) where the pair allows it.
// FEN_ERROR_PARAM for a refused pair or amount, or for a banded pair
// (UINT16 or 8-bit luma to UINT16, UINT16 to UINT8) whose planes share a
// byte without being one plane at one pitch, or are one plane with wider
// destination elements (8-bit luma to UINT16; nothing written).
FEN_API fen_Result fen_ImageProc_n_shift(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 n);

// ---- Pixel arithmetic between images ---------------------------------------
// dst = op(A, B) element by element over dst's extent; B must have A's
// format; the accepted (A, dst) pairs and how each runs are per operation
// (FEN_ERROR_PARAM otherwise). The destination may be a source; the serial
// pairs refuse (FEN_ERROR_PARAM, nothing written) one that the output of
// earlier elements would reach before they are read. The pairs
// that run in bands (FLOAT add, sub, mul, div and mla; min of UINT8, INT32,
// UINT16 and FLOAT; abssub's colour-difference map) refuse with
// FEN_ERROR_PARAM, before writing, a source plane that shares a byte with
// the destination without being its plane at its pitch (for the colour map:
// any byte shared with a source's chroma).
FEN_API fen_Result fen_ImageProc_abs(fen_ImageProc *self, fen_Image *dst, fen_Image *src);
FEN_API fen_Result fen_ImageProc_add(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);
FEN_API fen_Result fen_ImageProc_sub(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);
// For two 4:2:0 semiplanar sources into UINT8: the largest RGB channel difference.
FEN_API fen_Result fen_ImageProc_abssub(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);
FEN_API fen_Result fen_ImageProc_mul(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);
FEN_API fen_Result fen_ImageProc_div(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);
FEN_API fen_Result fen_ImageProc_max(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);
FEN_API fen_Result fen_ImageProc_min(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);
// dst += a * b (FLOAT, two roundings).
FEN_API fen_Result fen_ImageProc_mla(fen_ImageProc *self, fen_Image *dst, fen_Image *a, fen_Image *b);

// ---- Blending, depth conversion and look-up table ----------------------------

// The banded blend's record: the caller fills the first five fields; the
// operation writes the band (its last band stays in the record).
typedef struct fen_ImageProcBlendParams {
  fen_ImageProc *p_proc;
  fen_Image *p_dst, *p_src1, *p_src2, *p_weight;
  fen_RectInt32 band;
} fen_ImageProcBlendParams;

// dst = (w s1 + (128 - w) s2) / 128 under an 8-bit weight plane (0..128;
// larger weights count as 128): UINT8, RGB888, BGR888 serially over packed
// rows, truncating; 4:2:0 semiplanar in bands, rounding (chroma byte j of
// chroma row y/2 with the weight of luma pixel (j, y)). The second source
// must have the first's format. FEN_ERROR_PARAM otherwise, for the serial
// forms when the output of earlier pixels would reach an input pixel before
// it is read, and for the banded forms when a destination plane shares a byte with a plane of a
// source or of the weights without being its namesake at the same pitch, or
// with another destination plane (nothing written).
FEN_API fen_Result fen_ImageProc_blend(fen_ImageProc *self, fen_Image *dst, fen_Image *src1, fen_Image *src2,
                                       fen_Image *weight_image);
// The banded blend from a record: 4:2:0 semiplanar, or RGB888 with one
// weight per channel. FEN_ERROR_PARAM for another destination format.
FEN_API fen_Result fen_ImageProc_blendImageWrapper(fen_ImageProcBlendParams *params);
// INT32 to bytes through [lo, hi] (or the image's own range when hi <= lo),
// scaled by 256 / (hi - lo); values below the range give 0. Both
// conversions to bytes run serially: FEN_ERROR_PARAM (nothing written) for a
// destination that earlier output would reach before it is read.
FEN_API fen_Result fen_ImageProc_ImageInt32_toUint8(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                    fen_Int32 lo, fen_Int32 hi);
// FLOAT to bytes through [lo, hi] (or the image's own range), scaled by
// 255 / range, truncated, NaN 0.
FEN_API fen_Result fen_ImageProc_ImageFloat_toUint8(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                    fen_Int32 lo, fen_Int32 hi);
// dst = table[src] for UINT8 images. A count of 32 or less writes nothing
// (FEN_OK); above 256 FEN_ERROR_PARAM; source bytes at or beyond the count
// take the last entry. FEN_ERROR_UNSUPPORTED for other formats;
// FEN_ERROR_PARAM for planes that share a byte without being one plane at
// one pitch (nothing written).
FEN_API fen_Result fen_ImageProc_table(fen_ImageProc *self, fen_Image *dst, fen_Image *src, const fen_Uint8 *table,
                                       fen_Int32 count);

FEN_EXTERN_C_END
