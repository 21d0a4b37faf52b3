// Block blending of the panorama family: a warped source block (corners as
// in fen_vistarc4_image_func.h) is mixed into a semiplanar YUV 4:2:0
// destination with 7-bit weights A (128 takes the source, 0 keeps the
// destination) read from a UINT8 weight image at the source position scaled
// by the Q15 factors (ax, ay); an empty destination pixel (luma 0) takes the
// source. Positions are interpolated per row from the corners in Q12; pixels
// whose bilinear neighbourhood leaves the source are skipped; weight and
// colour positions beyond their images read the nearest edge pixel.
//
// Each returns FEN_ERROR_PARAM for NULL pointers, images without the planes
// they read or write, or a block that leaves the destination;
// FEN_ERROR_UNSUPPORTED for a destination or source that is not semiplanar
// YUV 4:2:0; otherwise FEN_OK. A block under one pixel wide draws nothing.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// A = (w * 128 + 128) >> 8; a luma result of 0 is written as 1.
FEN_API fen_Result fen_Vistarc4ImageFunc_blendPartial(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                     const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                     const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                     const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay);
// A = w >> 1; a luma result of 0 stays 0.
FEN_API fen_Result fen_Vistarc4ImageFunc_blendPartial_nocare_org(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                                const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                                const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                                const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay);
// As blendPartial, with the source first corrected by the colour image (UINT8
// offsets around 128 at the source position scaled by (cx, cy); chroma
// offsets from its chroma plane when it has one): luma max(s + c - 128, 1)
// up to 255, chroma s + c - 128 within 0..255.
FEN_API fen_Result fen_Vistarc4ImageFunc_blendPartial_wCC(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                         const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                         const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                         const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay,
                                                         const fen_Image *p_colour, fen_Int32 cx, fen_Int32 cy);

// Each row blended by the row kernels fen_VA4R_blend_line_uint8_nocare and,
// on even rows, fen_VA4R_blend_line_uint88nn_nocare, with a weight ramp
// between the weight image's bilinear values at the row's two ends (source
// positions scaled by the Q15 factors (wx, wy)), times 128.50196 to Q15. A row
// that leaves the source is refused by its kernel (FEN_ERROR_PARAM; rows
// before it are drawn).
FEN_API fen_Result fen_Vistarc4ImageFunc_blendPartial_nocare2(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                             const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                             const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                             const fen_Image *p_weight, fen_Int32 wx, fen_Int32 wy);

// Row-buffer forms: the corner stepping of the block renderers, each source
// row rendered into a 128-byte buffer (checked kernels, or the unchecked ones
// in the `_nocare` forms) and mixed with per-column weights from the weight
// image's row (A as blendPartial; 128 where either destination luma of the
// column's row pair is 0). The `_nocare` forms centre the weight image on
// the source ((weight size - source size) / (2 source size) added to its
// position). `_wCC_nocare` corrects the source by the colour image's rows
// (its own scales cx, cy; chroma too when it has a chroma plane) before mixing. FEN_ERROR_PARAM also for a block
// wider than 128 pixels, and from an unchecked row that leaves the source.
FEN_API fen_Result fen_Vistarc4ImageFunc_blendPartial_(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                      const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                      const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                      const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay);
FEN_API fen_Result fen_Vistarc4ImageFunc_blendPartial_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                            const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                            const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                            const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay);
FEN_API fen_Result fen_Vistarc4ImageFunc_blendPartial_wCC_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                                const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                                const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                                const fen_Image *p_weight, fen_Int32 ax,
                                                                fen_Int32 ay, const fen_Image *p_colour,
                                                                fen_Int32 cx, fen_Int32 cy);

// The row-buffer blend of the block (x, y, width, height) of the
// destination, with the weight and colour images stepped through their own
// corners (Q12, as the source's). Without a weight and a colour image the
// source is rendered; a colour image without a weight image draws nothing.
FEN_API fen_Result fen_Vistarc4ImageFunc_blockRender(fen_Image *p_dst, fen_Int32 x, fen_Int32 y, fen_Int32 width,
                                                    fen_Int32 height, const fen_Image *p_src, const fen_Int32 src_x[4],
                                                    const fen_Int32 src_y[4], const fen_Image *p_weight,
                                                    const fen_Int32 weight_x[4], const fen_Int32 weight_y[4],
                                                    const fen_Image *p_colour, const fen_Int32 colour_x[4],
                                                    const fen_Int32 colour_y[4]);
FEN_API fen_Result fen_Vistarc4ImageFunc_blockRender_nocare(fen_Image *p_dst, fen_Int32 x, fen_Int32 y,
                                                           fen_Int32 width, fen_Int32 height, const fen_Image *p_src,
                                                           const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                           const fen_Image *p_weight, const fen_Int32 weight_x[4],
                                                           const fen_Int32 weight_y[4], const fen_Image *p_colour,
                                                           const fen_Int32 colour_x[4], const fen_Int32 colour_y[4]);

FEN_EXTERN_C_END
