// fen_VA4R: one destination row filled by walking a straight line through a
// source image in Q15 fixed point (x += dx, y += dy after every pixel).
//
// Render kernels overwrite the row; blend kernels mix the sample in with a
// source weight that ramps from w0 to w1 (Q15, low 16 bits) along the row.
// One-byte kernels read a UINT8 plane and treat 0 as an empty pixel; the
// two-byte kernels read a UINT88 plane (an interleaved chroma view). The
// checked kernels skip positions outside the source (the pixel is left, the
// position and weight still advance); the `_nocare` kernels are for rows
// that lie wholly inside the source, which they check at the row's two ends
// instead of per pixel.
//
// n is the number of destination bytes (a two-byte kernel writes n / 2
// pixels). Every kernel returns FEN_OK, or FEN_ERROR_PARAM for a NULL
// source, a source without a plane, a NULL row with n > 0, or (`_nocare`) a
// row whose first or last position leaves the source. n <= 0 writes nothing.
#pragma once

#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

#define FEN_VA4R_RENDER_ARGS fen_Uint8 *p_dst, fen_Int32 n, const fen_Image *p_src, fen_Int32 x, fen_Int32 y, \
                             fen_Int32 dx, fen_Int32 dy
#define FEN_VA4R_BLEND_ARGS FEN_VA4R_RENDER_ARGS, fen_Uint32 w0, fen_Uint32 w1

FEN_API fen_Result fen_VA4R_render_line_uint8(FEN_VA4R_RENDER_ARGS);
FEN_API fen_Result fen_VA4R_render_line_uint8_nocare(FEN_VA4R_RENDER_ARGS);
FEN_API fen_Result fen_VA4R_render_line_uint88nn(FEN_VA4R_RENDER_ARGS);
FEN_API fen_Result fen_VA4R_render_line_uint88nn_nocare(FEN_VA4R_RENDER_ARGS);
FEN_API fen_Result fen_VA4R_render_line_uint88_nocare(FEN_VA4R_RENDER_ARGS);
FEN_API fen_Result fen_VA4R_blend_line_uint8(FEN_VA4R_BLEND_ARGS);
FEN_API fen_Result fen_VA4R_blend_line_uint8_nocare(FEN_VA4R_BLEND_ARGS);
FEN_API fen_Result fen_VA4R_blend_line_uint88nn(FEN_VA4R_BLEND_ARGS);
FEN_API fen_Result fen_VA4R_blend_line_uint88nn_nocare(FEN_VA4R_BLEND_ARGS);
FEN_API fen_Result fen_VA4R_blend_line_uint88(FEN_VA4R_BLEND_ARGS);
FEN_API fen_Result fen_VA4R_blend_line_uint88_nocare(FEN_VA4R_BLEND_ARGS);

FEN_EXTERN_C_END
