// fen_Vistarc4ImageFunc: block renderers. A destination block is filled from
// a source whose sampling positions are given only at the block's four
// corners (Q12, 4096 = one pixel, order top-left, top-right, bottom-left,
// bottom-right; the right and bottom corners are those of the pixel just
// outside the block); positions inside follow by bilinear interpolation of
// the corners, stepped incrementally in fixed point.
//
// Of the destination corners only x[0] (left), x[1] (right), y[0] (top) and
// y[2] (bottom) are read. Luma value 0 marks an empty pixel.
#pragma once

#include "concurrent/fen_pel.h"
#include "image/fen_image.h"
#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

// Renders the block with the checked kernels (positions outside the source
// leave the destination). UINT8, or semiplanar YUV 4:2:0 with one chroma row
// per pair of luma rows. FEN_ERROR_PARAM for NULL pointers, images without
// planes or a block that leaves the destination; FEN_ERROR_UNSUPPORTED for
// another destination format. A block under one row or column draws nothing.
FEN_API fen_Result fen_Vistarc4ImageFunc_renderPartial(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                      const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                      const fen_Int32 src_x[4], const fen_Int32 src_y[4]);

// The same stepping for semiplanar YUV 4:2:0 with the unchecked kernels: the
// caller keeps every position inside the source. Results as renderPartial;
// a row that leaves the source is reported with FEN_ERROR_PARAM (rows before
// it are drawn).
FEN_API fen_Result fen_Vistarc4ImageFunc_drawPartial_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                           const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                           const fen_Int32 src_x[4], const fen_Int32 src_y[4]);

// Nearest sampling into the empty (luma 0) pixels of a semiplanar YUV 4:2:0
// destination only, with the chroma pair of even rows and columns. Results
// as renderPartial.
FEN_API fen_Result fen_Vistarc4ImageFunc_drawPartial(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                    const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                    const fen_Int32 src_x[4], const fen_Int32 src_y[4]);

// Warps src into dst through the projective map m (destination pixel (x, y)
// samples src at m applied to (x, y)), one Pel task per pair of rows (an odd
// height leaves the last row), positions exact every 64 pixels and stepped
// in Q15 between. Luma: 7-bit bilinear, nearest on the last column or row, 0
// outside; semiplanar chroma: one row per pair at the mean of the two rows'
// positions, 15-bit bilinear (truncating), 128 outside. UINT8 or semiplanar
// YUV 4:2:0 by the destination; FEN_ERROR_PARAM for NULL pointers, images
// without planes or a source of another format; FEN_ERROR_UNSUPPORTED for
// other formats; otherwise the pool's result.
FEN_API fen_Result fen_Vistarc4ImageFunc_render(fen_Pel *pel, void *p_unused, fen_Image *p_dst, const fen_Image *p_src,
                                               const fen_Mvec8Real *p_m);

FEN_EXTERN_C_END
