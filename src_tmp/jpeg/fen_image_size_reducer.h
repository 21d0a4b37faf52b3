// fen_ImageSizeReducer: draws a reduced copy of a source image into a
// rectangle of a destination image of the same layout by area averaging,
// optionally turned by a quarter, half or three-quarter turn; its one
// conversion is RGB888 to RGB565 with noise. The shrinking half of the JPEG
// codec's image scaling (thumbnails).
//
// Geometry. Scales (destination pixels per source pixel, at most 1.0) and
// offsets arrive in Q15 and are taken to Q12 as (q15 + 4) >> 3. In Q12
// drawing units source column c covers [c*sx + ox, (c+1)*sx + ox) and
// destination pixel X covers [X*4096, (X+1)*4096); each output sample is the
// overlap-weighted sum of the source samples under it, whose weights total
// 2^24, taken as its top byte (the weighted mean rounded down). Source
// columns past src_width - 1 and rows past src_height - 1 repeat the last.
// For rotations 1 and 3 the drawing frame is the destination transposed:
// draw sample (X, Y) lands on
//   0: (X, Y)   1: (Y, H-1-X-s1)   2: (W-1-X, H-1-Y)   3: (W-1-Y, X-s3)
// with s1 = s3 = 0 for the packed pixels; UINT8 and the 4:2:0 luma move a
// run one row up (s3 when left is odd, s1 when H - left is odd, the run is
// even and left + run <= H) so that it covers whole row pairs.
//
// YUV kernels. A run of the 4:2:0 layouts (and of 4:2:2 in rotations 0 and
// 2) holds (right - left + 1) rounded down to even luma samples and half as
// many chroma pairs, placed on the extents rounded up to even; chroma is
// averaged with the luma geometry over source chroma samples (rows r >> 1
// for 4:2:0). When a run reaches past the drawing frame's extent, its last
// luma sample and its last chroma pair repeat the ones before. After the
// draw row E - 2 of an odd extent, or an odd bottom's last row, the luma run
// is repeated on the neighbouring line on the far side, which shares its
// chroma line. In rotations 0 and 2 the interleaved 4:2:2 luma run starts at
// a whole group. In rotations 1 and 3 the 4:2:2 run has right - left
// samples, every chroma pair is written to the rows of both its draw
// columns, and an odd run's last row gets a pair of its own.
//
// What the kernels write: luma (and packed pixels) only inside width x
// height, chroma only inside the samples that cover those pixels; the
// padding column and row of odd-sized YUV planes are left alone, so an
// exactly sized odd caller buffer stays intact.
//
// A reducer and its accumulator row serve one thread at a time; the dither
// state is read at the start of a kernel call and written at its end.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// A kernel: reduces src into the clipped rectangle of dst with the Q12
// scales sx, sy and offsets ox, oy, using p_accum as its accumulator row
// (at least (right - left) rounded up to even, times the layout's channels,
// words). Only the dithering kernel reads the dither arguments; the two
// reserved words and the layout change nothing. Returns FEN_OK, or
// FEN_ERROR_PARAM without writing for NULL arguments, a destination or
// source format outside the kernel's layout (the dithering kernel wants an
// RGB565 destination, an RGB888 source and a state word), a missing plane or
// a pitch below a row, an empty source, src_width or src_height below 1 (they
// are cut to the source's size), a scale below 1 or above 4096, or a
// non-empty rectangle outside the drawing frame.
// The parameter list, named once for the type and every kernel.
#define FEN_IMAGE_SIZE_REDUCER_KERNEL_PARAMS                                                                    \
  fen_Image *dst, const fen_Image *src, const fen_RectInt32 *rect, fen_Int32 sx, fen_Int32 sy, fen_Int32 rotation, \
      fen_Int32 dither, fen_Uint32 *p_dither_state, fen_Int32 ox, fen_Int32 oy, fen_Uint32 *p_accum,               \
      fen_Int32 src_width, fen_Int32 src_height, fen_Int64 reserved0, fen_Int64 reserved1, fen_Int32 layout
typedef fen_Result (*fen_ImageSizeReducer_Func)(FEN_IMAGE_SIZE_REDUCER_KERNEL_PARAMS);

typedef struct fen_ImageSizeReducer {
  fen_Int32 format;       // the format init was given (0 = none)
  fen_Uint32 *p_accum;    // accumulator row from the arena; NULL when none
  fen_Int32 max_width;    // draw-run length the row serves; 0 without a row
  fen_Int32 rect_mode;    // minimum-extent mode 0..4; every caller passes 0
  fen_ImageSizeReducer_Func p_func;  // kernel chosen by init
  fen_Uint32 rotation;    // 0..3; written by the owner
  fen_Int32 dither;       // strength; above 0 at init selects the RGB888 -> RGB565 kernel
  fen_Uint32 *p_dither_state;  // the owner's generator word
  fen_Int32 src_width;    // valid source columns; written by the owner before reducing
  fen_Int32 src_height;   // valid source rows; likewise
  fen_Env *p_env;         // arena of the accumulator row
} fen_ImageSizeReducer;

// Zeroes every field and stores env. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_ImageSizeReducer(fen_ImageSizeReducer *self, fen_Env *env);

// fen_ImageSizeReducer_init(self, 0, 0, 0): frees the row. Its result.
FEN_API fen_Result fen_destruct_ImageSizeReducer(fen_ImageSizeReducer *self);

// Chooses the kernel of format and sizes the accumulator row for draw runs
// of up to width pixels (width rounded up to even, times the layout's
// channels, words). The same format, width and rect_mode as the row in hand
// change nothing. Otherwise: stores rect_mode, picks the kernel (left as it
// was for a format without one), frees the old row, stores format and sets
// max_width to 0; format 0 or width 0 or less then end with FEN_OK and no
// row. FEN_ERROR_UNSUPPORTED for a format without a kernel;
// FEN_ERROR_MALLOC when the arena has no block (no row); FEN_ERROR_PARAM
// for NULL or a row beyond 32 bits; a failed free of the old row is
// returned with the row kept. On success max_width = width.
FEN_API fen_Result fen_ImageSizeReducer_init(fen_ImageSizeReducer *self, fen_Int32 format, fen_Int32 width,
                                             fen_Int32 rect_mode);

// Reduces src, placed in the drawing frame at (offset_x, offset_y) with
// scale_x and scale_y, into rect (read, not changed), clipped to the
// destination, to the placed source (ceil((width*sx + ox) / 4096)) and to
// the offsets, then given the minimum extent. FEN_OK without drawing for a
// rectangle that clips to nothing; otherwise the kernel's result.
// FEN_ERROR_PARAM, nothing drawn: NULL arguments, a scale above 0x8000 or
// below 4 (its Q12 step would be 0), without dithering a reducer format that
// differs from either image's, a rotation above 3, or a clipped run longer
// than max_width.
FEN_API fen_Result fen_ImageSizeReducer_reduce2(fen_ImageSizeReducer *self, fen_Image *dst, const fen_Image *src,
                                                const fen_RectInt32 *rect, fen_Int32 scale_x, fen_Int32 scale_y,
                                                fen_Int32 offset_x, fen_Int32 offset_y, fen_Int32 layout);

// reduce2 with one scale for both axes; it compares the formats even when
// dithering.
FEN_API fen_Result fen_ImageSizeReducer_reduce(fen_ImageSizeReducer *self, fen_Image *dst, const fen_Image *src,
                                               const fen_RectInt32 *rect, fen_Int32 scale, fen_Int32 offset_x,
                                               fen_Int32 offset_y, fen_Int32 layout);

// Grows rect to the minimum extent of rect_mode, as
// fen_ImageSizeExpander_adjustDrawRect. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_ImageSizeReducer_adjustDrawRect(fen_RectInt32 *rect, const fen_Image *dst,
                                                       fen_Int32 rotation, fen_Int32 rect_mode);

// ---- Kernels (fen_ImageSizeReducer_Func) ---------------------------------
#define FEN_IMAGE_SIZE_REDUCER_KERNEL_(name) FEN_API fen_Result name(FEN_IMAGE_SIZE_REDUCER_KERNEL_PARAMS);
// "RGB565": the 5-6-5 fields averaged.
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceRgb565)
// Three-byte pixels ("RGB888", "BGR888", the "YUV444_" orders), bytes in memory order.
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceUint888)
// "RGB888" into "RGB565": per pixel in writing order n = (s >> 24) *
// (dither * 1024); b0 = ((a0 >> 1) + n) >> 23, b1 with n >> 1, b2 like b0,
// each at most 255, packed 5-6-5; then s = s * 0x10DCD + 1.
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceUint888WithDither)
// The twelve four-byte orders (alpha averaged like the others).
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceUint8888)
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceYuv422Interleaved)
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceYuv422Planar)
// "YUV422_SEMIPLANAR", "YVU422_SEMIPLANAR".
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceYuv422Semiplanar)
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceYuv420Planar)
// "YUV420_SEMIPLANAR", "YVU420_SEMIPLANAR".
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceYuv420Semiplanar)
FEN_IMAGE_SIZE_REDUCER_KERNEL_(fen_ImageSizeReducer_reduceUint8)
#undef FEN_IMAGE_SIZE_REDUCER_KERNEL_

FEN_EXTERN_C_END
