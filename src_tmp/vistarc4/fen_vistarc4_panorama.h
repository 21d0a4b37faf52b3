// Whole-image operations of the panorama family, one Pel task per row (or
// pair of rows); a NULL pool runs them on the calling thread. Luma 0 marks
// an empty pixel. Every function returns FEN_ERROR_PARAM for NULL images or
// images without the planes it reads or writes, otherwise the pool's result
// ORed with the rows' results.
#pragma once

#include "concurrent/fen_parallel_executor.h"
#include "concurrent/fen_pel.h"
#include "core/fen_env.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// Copies min(widths) pixels of min(heights) rows (one- or two-byte pixels).
FEN_API fen_Result fen_Vistarc4ImageFunc_cpy_uint8(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src);
FEN_API fen_Result fen_Vistarc4ImageFunc_cpy_uint88(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src);
// dst = max(src, 1) over min(widths) x min(heights).
FEN_API fen_Result fen_VA4_max1(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src);
// UINT88 dst pixel k = (first[k], second[k]) over the dst size; the UINT8
// planes must cover it (else FEN_ERROR_PARAM).
FEN_API fen_Result fen_Vistarc4ImageFunc_mergeUV(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_first,
                                                const fen_Image *p_second);
// Single-pass bilinear resize of a UINT8 plane with aligned pixel centres
// (7-bit weights inside, 15-bit weights on the replicated edges).
FEN_API fen_Result fen_Vistarc4ImageFunc_resizeImage(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src);
// The same resize in two separable passes through a Wd x Hs temporary from
// env's arena (15-bit weights); FEN_ERROR_MALLOC when it has no room.
FEN_API fen_Result fen_Vistarc4ImageFunc_resizeImage_uint8(fen_Pel *pel, fen_Env *env, fen_Image *p_dst,
                                                          const fen_Image *p_src);
// Directional sharpening of a UINT8 plane along (dx, dy) (each clamped to
// -32..32 when the longer exceeds 32); 0 is raised to 1. dst and src of one
// size (else FEN_ERROR_PARAM).
FEN_API fen_Result fen_Vistarc4ImageFunc_unsharp_dir_pel(fen_Pel *pel, fen_Image *p_dst, const fen_Image *p_src,
                                                        fen_Int32 dx, fen_Int32 dy);
// Colour-difference map of two semiplanar YUV 4:2:0 images of one size into a
// UINT8 image of that size: per pixel min(max(|dY + R|, |dY + G|, |dY + B|),
// 255) with R, G, B the chroma difference through the BT.601 factors.
// FEN_ERROR_UNSUPPORTED when a is not semiplanar YUV 4:2:0; FEN_ERROR_PARAM
// for differing sizes.
FEN_API fen_Result fen_Vistarc4ImageFunc_diff_pel(fen_Pel *pel, fen_Image *p_out, const fen_Image *p_a,
                                                 const fen_Image *p_b, void *p_unused);

// The same map in bands of rows forked on the executor (NULL: on the calling
// thread); the first failing fork or the join's result.
FEN_API fen_Result fen_Vistarc4ImageFunc_diff(fen_ParallelExecutor *executor, fen_Image *p_out, const fen_Image *p_a,
                                             const fen_Image *p_b, void *p_unused);

// Difference-of-Gaussians unsharp mask of a UINT8 plane with coring: two
// separable 5-tap filters of scales sa and sb (horizontal scale x1.2 and
// vertical /1.2 with flag != 0, the other way round with flag 0), their
// difference times int(amount), differences within +-8 cored away. Rows run
// in bands on the executor (2 bands without one). FEN_ERROR_MALLOC when env's
// arena cannot hold the filtered rows; FEN_ERROR_PARAM for NULL images,
// differing sizes or rows shorter than 7 pixels; otherwise the forks' and
// the join's results.
FEN_API fen_Result fen_VA4_unsharp(fen_ParallelExecutor *executor, fen_Env *env, fen_Image *p_dst,
                                   const fen_Image *p_src, fen_Int32 flag, double sigma_a, double sigma_b,
                                   double amount);

FEN_EXTERN_C_END
