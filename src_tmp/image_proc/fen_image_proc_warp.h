// Four-point and projective warps of fen_ImageProc.
#pragma once

#include "image_proc/fen_image_proc.h"
#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

// Fills the destination rectangle (rows TL.y>>15 .. BL.y>>15, columns
// TL.x>>15 .. TR.x>>15, exclusive; clipped to dst) from the source
// quadrilateral src_x/src_y, points in the order TL, BL, TR, BR, Q15. Edges are
// walked linearly; pixels whose source position is outside the source are set
// to 0 (chroma 128); bilinear sampling inside, nearest at the source border.
// Formats (dst as src): UINT8, YUV420_SEMIPLANAR, YVU420_SEMIPLANAR (with
// chroma), INT32, UINT16. A mirrored or degenerate mapping draws nothing.
// Destination and source may lie in one buffer, one image included, where
// what is written reads nothing: the rectangle (clipped to dst; of the
// chroma, the pairs of its columns in the chroma rows of its even rows)
// shares no byte with the source pixels in the bounding box of the quad's
// corners or one column or row beyond it (of the chroma, the pairs and rows
// of half those positions and one beyond), nor a written plane's part with
// the other's.
// FEN_ERROR_PARAM for NULL arguments, differing formats or planes that do not
// hold their size (or, of 16- and 32-bit samples, lie at an odd address or
// pitch) or written bytes that meet the bytes read so (or each other);
// FEN_ERROR_UNSUPPORTED for another format; FEN_ERROR_MALLOC when the arena
// block cannot be had. Nothing is written on an error.
FEN_API fen_Result fen_ImageProc_render_with4Points(fen_ImageProc *self, fen_Image *dst, const fen_Int32 *dst_x,
                                                    const fen_Int32 *dst_y, const fen_Image *src,
                                                    const fen_Int32 *src_x, const fen_Int32 *src_y);

// Draws the whole destination through matrix (destination pixel -> source
// pixel, projective), exact at the corners of 128 x 128 blocks and linear
// inside; a block whose corner maps to w <= 1e-16 or beyond 2^30 in Q15 is
// left untouched. Formats (dst as src): UINT8, 4:2:0 semiplanar, INT32 and
// the twelve four-byte orders. render: fill and interpolate on.
// render_wParam: options[4] = fill, interpolate, interpolate chroma, skip
// the luma border samples. Destination and source may share a buffer as in
// render_with4Points, the rectangle and the box taken over the blocks drawn
// (their rectangles, their corners' source positions); where a corner's
// source position is not finite, no byte may be shared. Results:
// FEN_ERROR_PARAM (NULL arguments, planes as above, bytes shared so),
// FEN_ERROR_UNSUPPORTED as above (nothing drawn); render_wParam
// FEN_ERROR_MALLOC when its arena block cannot be had; otherwise the OR of
// the fork and join results (forks already made are joined when a later one
// fails).
FEN_API fen_Result fen_ImageProc_render(fen_ImageProc *self, fen_Image *dst, const fen_Image *src,
                                        const fen_Mvec8Real *matrix);
FEN_API fen_Result fen_ImageProc_render_wParam(fen_ImageProc *self, const fen_Int32 *options, fen_Image *dst,
                                               const fen_Image *src, const fen_Mvec8Real *matrix);

FEN_EXTERN_C_END
