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
// FEN_ERROR_PARAM for another pair, a plane that does not hold the size, or
// planes that share a byte without being one plane at one pitch (nothing
// written);
// FEN_ERROR_MALLOC when the row ring cannot be allocated (nothing written);
// otherwise the OR of the executor's fork and join results.
FEN_API fen_Result fen_ImageProc_filterSharpen(fen_ImageProc *self, fen_Image *dst, fen_Image *src, fen_Int32 S);

// 8-neighbour Laplacian (borders replicated) on the calling thread:
// min(|L|, 255) for 8-bit planes, the low 16 bits of |L| for UINT16, L
// itself for FLOAT. Pairs (dst, src): UINT8/UINT8, UINT8 from either 4:2:0
// semiplanar (Y plane), either 4:2:0 semiplanar onto itself (Y plane),
// UINT16/UINT16, FLOAT/FLOAT. dst may be src. An empty image writes
// nothing. FEN_ERROR_PARAM for another pair, a plane that does not hold the
// size, or planes that share a byte without being one plane at one pitch;
// FEN_ERROR_MALLOC when the line buffers cannot be allocated.
FEN_API fen_Result fen_ImageProc_filterLaplacian(fen_ImageProc *self, fen_Image *dst, fen_Image *src);

// ---- Adaptive sharpening 7x7 ----------------------------------------------------

// Luma out = G1 + cored((G2 - G1) x gain): G1 and G2 the 7x7 Gaussians of
// sigma1 and sigma2 (taps as the fixed 7x7 filters), the difference amplified
// by gain (Q8, truncated) and reduced by 32 T toward zero (dead zone |D| <=
// 32 T on the Q5 scale). Only luma samples of dst are written (chroma bytes
// of packed layouts and chroma planes are kept); dst may be src. Formats
// (dst as src): the eight packed 4:2:2 orders, YUV422_PLANAR,
// YUV422_SEMIPLANAR, YVU422_SEMIPLANAR, YUV420_PLANAR, YUV420_SEMIPLANAR,
// YVU420_SEMIPLANAR, UINT8. FEN_ERROR_UNSUPPORTED for another format;
// FEN_ERROR_PARAM for NULL arguments, dst and src of different format or
// size, planes that do not hold the size, first planes that share a byte
// without being one plane at one pitch; FEN_ERROR_MALLOC when the rings
// cannot be allocated. Nothing written on an error.
FEN_API fen_Result fen_ImageProc_filterAdaSharp7x7_uint8(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                         fen_Int32 T, double sigma1, double sigma2, double gain);
// The same with the fixed limit FEN_IMAGEPROC_ADASHARP_YCYC_LIMIT (0: the
// plain unsharp combination), for every format of the list above.
#define FEN_IMAGEPROC_ADASHARP_YCYC_LIMIT 0
FEN_API fen_Result fen_ImageProc_filterAdaSharp7x7_uint8Ycyc(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                             double sigma1, double sigma2, double gain);

// ---- Cross-bilateral filters -----------------------------------------------------

// Joint bilateral smoothing of the 8-bit plane src guided by the 8-bit plane
// guide (sizes from src; dst and guide the same size; dst may be src), by the
// piecewise-linear scheme: nine levels 0, 32, .., 256; per level the source
// weighted by exp(-(g - L)^2 / (2 sigma^2)) and the weights are each box-summed
// twice with the box ((b x isqrt(W x H)) >> 15) + 1 made odd (b Q15), and
// accumulated with the triangle 32 - |g - L|; dst = sum / weights.
// FEN_ERROR_PARAM for NULL images, planes that do not hold the size, or a
// sigma that is not positive; FEN_ERROR_MALLOC when an intermediate image
// cannot be made; a failing box sum, division or conversion passes its code
// up. dst is left unchanged on any error before the final conversion.
FEN_API fen_Result fen_ImageProc_CrossBilateral(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                fen_Image *guide, fen_Int32 b, double sigma);
// Quarter-resolution form: seven levels 0, 42, .., 252; the weighted source
// and weights are gathered into 4x4 cells ((W + 3) / 4 x (H + 3) / 4, range
// weights interpolated from 8-step tables), box-summed six times with the box
// ((a x isqrt(Wq^2 + Hq^2)) >> 15) + 1 made odd (a Q15), and up-sampled
// bilinearly (cell centres at 4i + 1.5; nearest beyond the first and last
// centres) under the triangle 42 - |g - L|. Cells past the row end replicate
// the last column. Results as fen_ImageProc_CrossBilateral.
FEN_API fen_Result fen_ImageProc_fastCrossBilateral(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                    fen_Image *guide, fen_Int32 a, double sigma);
// The same on copies reduced to a third (fastCrossBilateral2) or a half
// (fastCrossBilateral3) by fen_ImageProc_resizeImage, resized back into dst.
// FEN_ERROR_PARAM also when the reduced size is empty.
FEN_API fen_Result fen_ImageProc_fastCrossBilateral2(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                     fen_Image *guide, fen_Int32 b, double sigma);
FEN_API fen_Result fen_ImageProc_fastCrossBilateral3(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                     fen_Image *guide, fen_Int32 b, double sigma);

// ---- Weighted averaging and noise reduction ----------------------------------
// Edge-preserving averages of 8-bit planes (first plane of each image, all of
// the same size) over a square window, each sample split over two of 17
// intensity bins and weighted by a range table at its bin; box sums come from
// integral histograms kept in a ring of rows. Bin value of the noise
// reduction: FEN_IMAGEPROC_NOISE_BIN_VALUE x l (reproduces a sample exactly).
// Results: FEN_ERROR_PARAM for NULL arguments, a negative radius, a rectangle
// outside the image, planes that do not hold the size; FEN_ERROR_MALLOC when
// the rings or tables cannot be allocated (nothing written); otherwise the
// OR of the executor's results. A range sigma of 0 or below keeps only
// samples of the same bin value (no division by zero).
#define FEN_IMAGEPROC_NOISE_BIN_VALUE 16

// Serial: window of an outer box (radius (b x diag) >> 10) plus an inner box
// (radius (b x diag) >> 11) counted twice; range weights from sigma a (Q15).
// dst may be src or guide. The second form weights each sample by weight / 8.
// Every form here refuses with FEN_ERROR_PARAM a dst whose plane shares a
// byte with an input's without being that plane at its pitch.
FEN_API fen_Result fen_ImageUint8_weightedAverage(fen_Image *dst, fen_Image *src, fen_Image *guide, fen_Heap2 *arena,
                                                  fen_Int32 a, fen_Int32 b);
FEN_API fen_Result fen_ImageUint8_weightedAverage2(fen_Image *dst, fen_Image *src, fen_Image *guide,
                                                   fen_Image *weight, fen_Heap2 *arena, fen_Int32 a, fen_Int32 b);
// Rectangle forms on the calling thread: output columns [left, right) of rows
// [top, bottom) of rect; table points at the entry d = 0 of 513 floats
// (d = -256 .. 256). dst must not be an input.
FEN_API fen_Result fen_ImageProc_ImageUint8_noiseReduction_withRect(fen_ImageProc *self, fen_Image *dst,
                                                                    const fen_RectInt32 *rect, fen_Image *src,
                                                                    fen_Int32 radius, const fen_Float32 *table);
FEN_API fen_Result fen_ImageProc_ImageUint8_weightedAveraging_withRect(fen_ImageProc *self, fen_Image *dst,
                                                                       const fen_RectInt32 *rect, fen_Image *src,
                                                                       fen_Image *guide, fen_Int32 radius,
                                                                       const fen_Float32 *table);
FEN_API fen_Result fen_ImageProc_ImageUint8_weightedRefAveraging_withRect(fen_ImageProc *self, fen_Image *dst,
                                                                          const fen_RectInt32 *rect, fen_Image *src,
                                                                          fen_Image *guide, fen_Image *weight,
                                                                          fen_Int32 radius, const fen_Float32 *table);
// Whole-image forms on vertical strips through the executor: radius
// (b x isqrt(W^2 + H^2)) >> 10, range sigma a (Q15). dst may be any input's
// plane at its pitch, whichever image names it (it is copied first).
FEN_API fen_Result fen_ImageProc_ImageUint8_noiseReduction(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                           fen_Int32 a, fen_Int32 b);
FEN_API fen_Result fen_ImageProc_ImageUint8_weightedAveraging(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                              fen_Image *guide, fen_Int32 a, fen_Int32 b);
FEN_API fen_Result fen_ImageProc_ImageUint8_weightedRefAveraging(fen_ImageProc *self, fen_Image *dst,
                                                                 fen_Image *src, fen_Image *ref, void *unused,
                                                                 fen_Int32 a, fen_Int32 b);

// ---- Image enhancement ------------------------------------------------------

typedef struct fen_ImageProcEnhanceParams {
  fen_Int32 level_0, level_1, level_2;  // only select the mode; 100 is neutral
  fen_Int32 gamma_x100;                 // <= 0: luma gain; > 0: power 100 / gamma_x100
  fen_Int32 gain_y, gain_u, gain_v;     // Q15
  fen_Uint8 clip_low_percent, clip_high_percent;  // black and white points; 0 and 100 neutral
} fen_ImageProcEnhanceParams;

// Maps luma through a table (gain, or a gamma curve over a black-to-white
// range found from a shrunk luma histogram), scales chroma around 128 by
// gain_u / gain_v and couples each chroma deviation to the luma ratio
// out / in. All levels 100 with gamma_x100 0 copies src. dst and src have
// the same format, size and pitches (they may be the same image); 4:2:0
// images of odd height are served. Sources: the eight packed 4:2:2 orders,
// YUV420_PLANAR, YUV420_SEMIPLANAR, YVU420_SEMIPLANAR.
// FEN_ERROR_UNSUPPORTED for another source format; FEN_ERROR_PARAM for NULL
// arguments, a dst that differs from src in format, size or pitches, planes
// that do not hold the size, or a dst plane that shares a byte with a src
// plane or another dst plane other than as the same plane in place;
// FEN_ERROR_MALLOC when a table cannot be allocated; the shrink's error. On an error dst is not written.
FEN_API fen_Result fen_ImageProc_enhanceImage_process(fen_ImageProc *self, fen_Image *dst, fen_Image *src,
                                                      const fen_ImageProcEnhanceParams *params);

// Per-layout enhancement of the rows [band->top, band->bottom) (clipped to
// the image): mode 1 full enhancement, 2 tables only, anything else a copy.
// Tables: luma, U, V (256 bytes each), reciprocal (256 entries, 2^28 / k).
// A 4:2:0 band should start on an even row; its chroma rows are those of its
// luma rows. FEN_ERROR_UNSUPPORTED when dst's format is not the function's
// layout; FEN_ERROR_PARAM for NULL arguments, dst / src of different
// format, size or pitches, or planes sharing a byte as the whole-image form
// refuses them; nothing written then.
#define FEN_ENHANCE_LAYOUT_(name)                                                                          \
  FEN_API fen_Result name(fen_Image *dst, const fen_Image *src, const fen_Uint8 *luma_table,             \
                          const fen_Uint8 *u_table, const fen_Uint8 *v_table, const fen_Int32 *recip_table, \
                          const fen_RectInt32 *band, fen_Int32 mode);
FEN_ENHANCE_LAYOUT_(fen_enhaceImage_Yuv420P)
FEN_ENHANCE_LAYOUT_(fen_enhaceImage_Yuv420SP)
FEN_ENHANCE_LAYOUT_(fen_enhaceImage_Yuv422I)
#undef FEN_ENHANCE_LAYOUT_

FEN_EXTERN_C_END
