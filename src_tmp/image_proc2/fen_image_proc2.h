// fen_ImageProc2: whole-image operations of the camera engines.
//
// The object binds the operations to an engine's environment (whose arena
// serves every temporary image and buffer) and to its worker pool (NULL runs
// every pass on the calling thread). It holds no image state: one instance
// serves all operations of an engine. The size queries tell an engine how
// much arena an operation needs; they are pure functions of their arguments
// and the processor count and may be called before any object exists.
//
// Every operation takes the object, then the destination, then the source.
// Failures leave the destination unwritten unless the operation says a later
// pass may have written part of it. No operation returns while one of its
// kernels can still run.
#pragma once

#include "concurrent/fen_pel.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

typedef struct fen_ImageProc2 {
  fen_Env *p_env;  // arena of every temporary; not owned
  fen_Pel *p_pel;  // worker pool, or NULL; not owned
} fen_ImageProc2;

// Operation mask of fen_ImageProc2_getBufferSizeWithFormat. Bit 5 and the
// bits above 6 select nothing.
#define FEN_IMAGE_PROC2_BOX_BLUR 0x01
#define FEN_IMAGE_PROC2_CONVOLUTION 0x02
#define FEN_IMAGE_PROC2_FILTER_3X3 0x04
#define FEN_IMAGE_PROC2_GAUSS_BLUR 0x08
#define FEN_IMAGE_PROC2_PGAUSS_BLUR 0x10
#define FEN_IMAGE_PROC2_RESIZE 0x40

// ---- Object ----------------------------------------------------------------
// Each returns FEN_OK, or FEN_ERROR_PARAM for a NULL self (or a NULL env in
// construct) with the object left as it was.

// p_env = env, p_pel = NULL.
FEN_API fen_Result fen_construct_ImageProc2(fen_ImageProc2 *self, fen_Env *env);
// Clears both members; only construct may follow.
FEN_API fen_Result fen_destruct_ImageProc2(fen_ImageProc2 *self);
// Detaches the pool (p_pel = NULL); the environment stays.
FEN_API fen_Result fen_ImageProc2_recycle(fen_ImageProc2 *self);
// Changes nothing: the object has no parameters.
FEN_API fen_Result fen_ImageProc2_init(fen_ImageProc2 *self);
// Attaches pel; NULL detaches it.
FEN_API fen_Result fen_ImageProc2_setPel(fen_ImageProc2 *self, fen_Pel *pel);

// ---- Work-buffer sizes -----------------------------------------------------
// Byte counts for an arena that holds an operation's temporaries, the
// arena's per-block overhead included, for pools of up to
// FEN_PEL_MAX_WORKERS workers (or the processor count when larger). The
// with-format forms answer -1 for a format or size the operation refuses;
// the format-free forms cover every format the operation accepts. A result
// that would not fit 32 bits is answered as -1 (with-format) or 0.

// Largest with-format answer over the operations of the mask that this
// library carries (a -1 adds nothing), plus 1024. Never below 1024.
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormat(fen_Int32 width, fen_Int32 height, fen_Uint32 mask,
                                                         fen_Int32 format);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeForResizeImage(fen_Int32 width, fen_Int32 height);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForResizeImage(fen_Int32 width, fen_Int32 height,
                                                                       fen_Int32 format);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeForAverageShrink(fen_Int32 width, fen_Int32 height);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForAverageShrink(fen_Int32 width, fen_Int32 height,
                                                                         fen_Int32 format);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeForConvolution(fen_Int32 width, fen_Int32 height);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForConvolution(fen_Int32 width, fen_Int32 height,
                                                                       fen_Int32 format);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeForGaussBlur(fen_Int32 width, fen_Int32 height);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForGaussBlur(fen_Int32 width, fen_Int32 height,
                                                                     fen_Int32 format);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeForPgaussBlur(fen_Int32 width, fen_Int32 height);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForPgaussBlur(fen_Int32 width, fen_Int32 height,
                                                                      fen_Int32 format);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeForBoxBlur(fen_Int32 width, fen_Int32 height);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForBoxBlur(fen_Int32 width, fen_Int32 height,
                                                                   fen_Int32 format);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeForFilter3x3(fen_Int32 width, fen_Int32 height);
FEN_API fen_Int32 fen_ImageProc2_getBufferSizeWithFormatForFilter3x3(fen_Int32 width, fen_Int32 height,
                                                                     fen_Int32 format);

// ---- Resize ----------------------------------------------------------------
// Bilinear resize with aligned pixel centres and replicated borders, in
// fixed point; resizeImage may take the 2x2-average shortcut when the
// destination is half the source within one pixel in both directions.
// Formats: UINT8, UINT16, INT32, UINT88, UINT1616, RGB888, YUV420_PLANAR,
// YUV420_SEMIPLANAR, YVU420_SEMIPLANAR, YUV10B420_SEMIPLANAR,
// YVU10B420_SEMIPLANAR (the lens library has no UINT1616 nor 10-bit
// formats; the face library also has no RGB888). Equal sizes copy
// (fen_Image_copy), each plane in place (at its source plane's start and
// pitch) or sharing no byte with a source plane, the written planes none
// with each other. FEN_ERROR_PARAM: NULL argument, negative sizes, a scale
// whose fixed-point step does not fit 32 bits, a plane of 16- or 32-bit
// samples at an odd address or pitch (as in every operation here).
// FEN_ERROR_UNSUPPORTED: formats differ, a destination format outside the
// list, or (nothing written) at equal sizes any other shared byte, at other
// sizes a destination plane that shares a byte with a source plane (in
// place included) or another destination plane.
// FEN_ERROR_MALLOC: no scratch block.
// A zero destination or source size writes nothing and returns FEN_OK.
FEN_API fen_Result fen_ImageProc2_resizeImage(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg);
FEN_API fen_Result fen_ImageProc2_resizeImageBilinear(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg);

// ---- Average shrink --------------------------------------------------------
// Area-averaging shrink by exact halvings and one weighted last step.
// Formats (of the destination, equal to the source's): UINT8, UINT16, INT32,
// UINT88, YUV420_PLANAR, YUV420_SEMIPLANAR, YVU420_SEMIPLANAR; any other
// destination format writes nothing and returns FEN_OK. FEN_ERROR_PARAM:
// NULL argument, formats differ, a destination size below 1 or larger than
// the source. FEN_ERROR_UNSUPPORTED: a YUV 4:2:0 destination of odd size,
// or (nothing written) a destination plane that shares a byte with a
// source plane still to be read or another destination plane, or with its
// own source plane when the first pass runs straight from it (no halving
// into the arena first; equal sizes in place are served; the face
// library's form refuses where its resize does).
// FEN_ERROR_MALLOC: no intermediate image. The face library's form halves
// by resizing; a dimension whose half would fall below the destination
// stops at the destination's size, so its last pass never enlarges.
FEN_API fen_Result fen_ImageProc2_averageShrink(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg);

// ---- 7x7 Gaussian convolution ----------------------------------------------
// Separable Gaussian of 5x5 support (Q15 taps from sigma), of one plane of
// 8-bit, 16-bit, two-channel 8-bit or two-channel 16-bit samples. In place
// allowed. An image of fewer than 10 rows is left as it is (FEN_OK); rows
// narrower than the window take their edge samples for the missing ones.
// FEN_ERROR_PARAM: NULL argument, sizes differing, a plane whose pitch does
// not hold its row, planes that share a byte without being one plane at
// one pitch (nothing written), or a sigma that is not positive.
// FEN_ERROR_MALLOC: no work buffer. The 16-bit forms sum their vertical products in 64 bits, so
// every 16-bit sample is filtered exactly (the same values as 32-bit sums
// up to 2047).
FEN_API fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint8(fen_ImageProc2 *self, fen_Image *p_dimg,
                                                              fen_Image *p_simg, double sigma);
FEN_API fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint16(fen_ImageProc2 *self, fen_Image *p_dimg,
                                                               fen_Image *p_simg, double sigma);
FEN_API fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint88(fen_ImageProc2 *self, fen_Image *p_dimg,
                                                               fen_Image *p_simg, double sigma);
FEN_API fen_Result fen_ImageProc2_filterGaussianBlur7x7_uint1616(fen_ImageProc2 *self, fen_Image *p_dimg,
                                                                 fen_Image *p_simg, double sigma);

// ---- Separable, pyramid and box blurs --------------------------------------
// gaussBlur: any sigma >= 1e-16; up to 1.8 through the 7x7 convolution,
// above through two transposing passes of up to 201 taps. Formats UINT8,
// UINT16, UINT88, UINT1616, YUV420_SEMIPLANAR, YVU420_SEMIPLANAR.
// pgaussBlur: the same blur by a pyramid of half-size levels; also the
// 10-bit semiplanar formats; the 7x7 blur that ends a level is checked
// before the resize back writes the destination. boxBlur: the mean of an N x N box (N odd,
// 1 <= N <= the plane's width and height) for the format pairs UINT8,
// UINT16, INT32, FLOAT, RGB888, semiplanar YUV to itself or to UINT8.
// All three: in place allowed; FEN_ERROR_PARAM for NULL arguments, differing
// sizes or formats (boxBlur: FEN_ERROR_UNSUPPORTED for differing sizes),
// a bad sigma or N, a semiplanar destination luma that shares a byte with
// a chroma plane (the luma is written before the chroma is read), or a
// chroma plane the 7x7 convolution or the plane checks refuse (checked
// before the luma is written; nothing written); FEN_ERROR_UNSUPPORTED for
// other formats;
// FEN_ERROR_MALLOC when the work image does not fit the arena.
FEN_API fen_Result fen_ImageProc2_gaussBlur(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, double sigma);
FEN_API fen_Result fen_ImageProc2_pgaussBlur(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg,
                                             double sigma);
FEN_API fen_Result fen_ImageProc2_boxBlur(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg, fen_Int32 N);

// ---- 3x3 maximum and minimum (stabiliser library) -------------------------
// Each filtered sample becomes the largest (filterMax3x3, dilation) or the
// smallest (filterMin3x3, erosion) sample of its 3x3 window, the window
// clamped to the image; the input is the image as it was before the call.
// The format pairs, the treatment of chroma, padding and width 1, and the
// FLOAT rules are those of fen_ImageProc_filterMax3x3
// (image_proc/fen_image_proc_rank.h): in place any listed format keeps its
// format (YUV: luma only); out of place RGB888, UINT8, UINT16, INT32 and
// FLOAT to themselves and every YUV source to a UINT8 image of its luma.
// Equal plane-0 pointers mean in place.
//
// The rows are cut into one band per worker of the pool (at most one per
// row), run as one kernel of the pool; the output never depends on the
// worker count. In place each band keeps three unfiltered rows and parks
// its first and last result rows in scratch images of 3 x n and 2 x n rows
// taken from the arena, and the call copies the parked rows in once every
// band has ended; out of place it allocates nothing.
//
// Results:
//   FEN_OK;
//   FEN_ERROR_PARAM: a NULL image or object; a plane 0 that is missing,
//     whose pitch does not hold a row or that is misaligned for its
//     samples; separate images whose plane-0 rows share a byte;
//   FEN_ERROR_UNSUPPORTED: a width or height below 1, sizes that differ, a
//     pair not listed;
//   FEN_ERROR_MALLOC: the arena cannot hold the scratch rows (image
//     untouched);
//   the pool's result (FEN_ERROR_TIMEOUT and the like): out of place the
//     bands that ran are filtered; in place the rows inside the bands that
//     ran are filtered and every band's first and last rows keep their old
//     values. The scratch rows are released only after no band task runs.
// The failures print the check reports of the stabiliser build.
FEN_API fen_Result fen_ImageProc2_filterMax3x3(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg);
FEN_API fen_Result fen_ImageProc2_filterMin3x3(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg);

// ---- Rotation and mirroring ------------------------------------------------
// Rearranges p_simg, stored with EXIF orientation src_orientation, into
// p_dimg stored with dst_orientation (codes 1 to 8), out of place, pixel
// for pixel. p_dimg must have the source's format and the size the
// rearrangement gives (width and height exchanged for the transposing ones).
// FEN_ERROR_PARAM: NULL argument or a code outside 1..8.
// FEN_ERROR_UNSUPPORTED: formats differ, wrong destination size, a
// destination plane sharing any byte with a source plane or with another
// destination plane (a rotation cannot run in place; nothing is written),
// or a format without a rearrangement rule. Planes that share no byte (side
// by side in the rows of one buffer, the two fields of a frame) are served.
FEN_API fen_Result fen_ImageProc2_rotateImageEx(fen_ImageProc2 *self, fen_Image *p_dimg, fen_Image *p_simg,
                                                fen_Int32 dst_orientation, fen_Int32 src_orientation);

FEN_EXTERN_C_END
