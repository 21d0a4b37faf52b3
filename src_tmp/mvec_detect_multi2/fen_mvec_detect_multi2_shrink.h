// fen_MvecDetectMulti2_Shrink: the detection shrinker, which turns a camera
// frame into the small 8-bit luma image motion is estimated on.
//
// Ratio 1 converts any supported pixel format into UINT8 luma
// (fen_Image_toYUint8Shrink); a ratio r >= 2 averages four samples of each
// r x r cell of an 8-bit plane:
//   r = 2: offsets 0 and 1; r = 3: 0 and 2; r = 4: 1 and 3 (rows and
//   columns of the cell); r >= 5: q and q + d with q = r / 4,
//   d = 3r / 4 - r / 4.
// For r = 2, 3 and 4 each output row is written from its left end in blocks
// of eight pixels with the truncated mean (sum >> 2) and a tail of 0 to 7
// pixels with the rounded mean ((sum + 2) >> 2); r >= 5 rounds every pixel.
// Output pixel (x', y') lies at plane 0 + y' pitch + x' of the destination
// whatever the rectangle's origin.
//
// The object remembers the frame size and the ratio and, in the multistage
// mode (on after construction), runs a ratio as a chain of its prime
// factors, largest first, through intermediate images made at init. Ratios
// 1 to 35 have a factor list; 36 and more are refused there. A one-stage run
// splits the rows into 8 bands on a fen_Pel pool (band borders on ratio
// multiples, so bands write disjoint rows), or into up to 4 bands on a
// fen_ParallelExecutor, or runs on the caller.
//
// Failed steps print the check diagnostic of their expression.
#pragma once

#include "concurrent/fen_parallel_executor.h"
#include "concurrent/fen_pel.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

#define FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_FACTORS 10
// Largest ratio with a factor list.
#define FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_RATIO 35

typedef struct fen_MvecDetectMulti2_Shrink {
  fen_Env *p_env;
  fen_Pel *p_pel;  // NULL: everything on the caller
  fen_Int32 width;
  fen_Int32 height;
  fen_Int32 shrink_ratio;
  fen_Int32 a_fact[FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_FACTORS];  // prime factors, ascending
  fen_Int32 num_fact;  // 0 when init ran without the multistage mode
  fen_Image a_img[FEN_MVEC_DETECT_MULTI2_SHRINK_MAX_FACTORS];   // entries 1 .. num_fact - 1
  fen_Int32 multistage;
} fen_MvecDetectMulti2_Shrink;

// 128 plus the bytes of every intermediate UINT8 image of the factor chain.
// A ratio outside 1 to 35: 0xFFFFFFFF (-1) with the factorisation diagnostic.
FEN_API fen_Int32 fen_MvecDetectMulti2_Shrink_getBufferSize(fen_Int32 width, fen_Int32 height, fen_Int32 ratio);

// Below 2: the request. 2 to 35: the largest 2^a 3^b not above it (2, 3, 4,
// 6, 8, 9, 12, 16, 18, 24, 27, 32). FEN_ERROR_PARAM (with the factorisation
// diagnostic, *p_out untouched) for 36 and more or a NULL p_out.
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_getRecommendedShrinkRatio(fen_Int32 *p_out, fen_Int32 ratio);

// Zeroes the object, stores env, multistage on, constructs the ten images.
FEN_API fen_Result fen_construct_MvecDetectMulti2_Shrink(fen_MvecDetectMulti2_Shrink *self, fen_Env *env);
// Destructs the ten images in order; the first failure is returned.
FEN_API fen_Result fen_destruct_MvecDetectMulti2_Shrink(fen_MvecDetectMulti2_Shrink *self);

// Setters (0; FEN_ERROR_PARAM for NULL); the multistage flag takes effect at
// the next init.
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_setPel(fen_MvecDetectMulti2_Shrink *self, fen_Pel *pel);
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_setMultistageShrinkActivated(fen_MvecDetectMulti2_Shrink *self,
                                                                            fen_Int32 flag);

// Stores the size and the ratio; in the multistage mode also the factor list
// and the intermediate images (for i from num_fact - 1 down to 1 the size
// divided by a_fact[i], cumulatively). May be repeated.
// FEN_ERROR_PARAM: NULL, a negative size, a ratio below 1, or (multistage)
// a ratio above 35; an image's initialisation failure.
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_init(fen_MvecDetectMulti2_Shrink *self, fen_Int32 width,
                                                    fen_Int32 height, fen_Int32 ratio);

// width / ratio and height / ratio. FEN_ERROR_PARAM for NULL pointers or
// before init.
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_getOutputSize(fen_MvecDetectMulti2_Shrink *self, fen_Int32 *p_width,
                                                             fen_Int32 *p_height);

// Shrinks the frame (0, 0, width, height) of p_src by the ratio into p_dst:
// through the factor chain when the object was initialised in the
// multistage mode and the flag is still set, else in one stage. For ratios of
// 2 and more p_src must be at least the initialised size with an 8-bit
// plane 0 and p_dst at least the output size with one (FEN_ERROR_PARAM
// otherwise, nothing written); ratio 1 re-makes p_dst as a UINT8 image. A
// failing stage stops the chain (earlier stages keep their output).
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_shrink(fen_MvecDetectMulti2_Shrink *self, fen_Image *p_dst,
                                                      const fen_Image *p_src);

// One stage over *p_rect of p_src: ratio 1 through fen_Image_toYUint8Shrink
// on the caller; otherwise 8 bands on the pool (the results OR-ed), or
// fen_MvecDetectMulti2_Shrink_process without an executor when p_pel is
// NULL. FEN_ERROR_PARAM (nothing written) for NULL pointers, a ratio below
// 1, a rectangle outside p_src, or (ratio >= 2) images without an 8-bit
// plane 0 or a destination smaller than (right / r) x (bottom / r).
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_processWithPel(fen_Image *p_dst_img, const fen_Image *p_src_img,
                                                              fen_Int32 ratio, const fen_RectInt32 *p_rect,
                                                              fen_Pel *p_pel);
// The same forked as min(4, workers) bands on the executor and joined (one
// band on the caller when p_executor is NULL).
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_process(fen_Image *p_dst_img, const fen_Image *p_src_img,
                                                       fen_Int32 ratio, const fen_RectInt32 *p_rect,
                                                       fen_ParallelExecutor *p_executor);

// 2:1 pyramid steps over a destination rectangle (p_dst's planes are not
// allocated here). Six-tap: output (x', y') from the 4 x 4 block at
// (2x', 2y'), weights 1, 2, 1 on two anti-diagonals when x' - left is even
// and on two main diagonals when odd, sum >> 3; reads up to 2 (last) + 3.
// Simple: the mean of the 2 x 2 block at (2x' + 1, 2y' + 1), truncated in
// blocks of eight from the rectangle's left end, rounded in the tail; reads
// up to 2 (last) + 2. 0, or FEN_ERROR_PARAM (nothing written) for NULL
// pointers, planes that are not 8-bit, a rectangle outside p_dst or reads
// outside p_src.
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetect(fen_Image *p_dst, const fen_Image *p_src,
                                                                    const fen_RectInt32 *p_rect);
FEN_API fen_Result fen_MvecDetectMulti2_Shrink_shrink2ForMvecDetectSimple(fen_Image *p_dst, const fen_Image *p_src,
                                                                          const fen_RectInt32 *p_rect);

FEN_EXTERN_C_END
