// fen_VIRoreRenderer: draws a frame through a solved face mesh with OpenGL
// ES 3 and reads the result back.
//
// Frames and render targets are texture pairs per slot (an R8 luma texture
// at 2 s and an RG8 chroma texture of half size at 2 s + 1, the layout of a
// 4:2:0 semi-planar image). A draw renders the luma and the chroma plane in
// two passes with one indexed triangle strip over the mesh. All GL work runs
// on the calling thread in the engine's own context (a borrowed fen_Gles):
// each operation saves the caller's EGL binding, makes the engine's context
// current, and puts the caller's binding back before it returns, also on
// failure. Every GL call is checked; the first error ends the operation with
// FEN_ERROR.
#pragma once

#include "fen_virore_grid.h"
#include "gles/fen_gles.h"
#include "image/fen_image.h"

FEN_EXTERN_C_BEGIN

// Distortion function: writes the mapped point of (x, y); the result is not
// examined.
typedef fen_Int32 (*fen_VIRoreDCFunc)(const void *data, double *out_x, double *out_y, double x, double y);

// The largest node count of a drawable mesh: its strip indices are u16.
#define FEN_VIRORE_RENDERER_MAX_NODES 65536

typedef struct fen_VIRoreTextureSize {
  fen_Int32 width;
  fen_Int32 height;
} fen_VIRoreTextureSize;

typedef struct fen_VIRoreRenderer {
  GLuint *textures;            // 2 x slots names from the arena
  GLuint aux_textures_a[2];    // linear filtering
  GLuint framebuffers[4];      // [0] is the render framebuffer
  GLuint renderbuffers[2];
  GLuint aux_textures_b[2];    // linear filtering with mipmaps
  fen_Int32 effect_width;
  fen_Int32 effect_height;
  GLuint pack_buffers[4];      // [0] luma read-back, [1] chroma read-back
  GLuint programs[6];          // 0..2 built by init
  GLuint buffers[4];           // [0] vertices, [1] strip indices
  fen_Int32 renderer_type;     // program 0..2 of the luma pass
  fen_Int32 read_back;         // 1: read-back through the pack buffers
  fen_Int32 texture_count;     // 2 x slots
  fen_VIRoreTextureSize *sizes;  // per slot texture, 0 x 0 until allocated
  fen_Gles *gles;              // borrowed from the engine
  fen_Env *env;
} fen_VIRoreRenderer;

// Zero-fills, read-back flag 1, env stored. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_construct_VIRoreRenderer(fen_VIRoreRenderer *renderer, fen_Env *env);

// In the engine's context, when initialised, deletes every GL object the
// renderer made (stopping at the first GL error, FEN_ERROR), then frees the
// name and size arrays. FEN_OK; FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_VIRoreRenderer(fen_VIRoreRenderer *renderer);

// Creates the textures of `slots` slots, the auxiliary textures, buffers,
// pack buffers, renderbuffers and framebuffers and builds programs 0 to 2 in
// the context of gles (initialised by the caller). Renderer type 2.
// FEN_OK; FEN_ERROR_PARAM for NULL arguments or slots below 1 (or above
// 1024); FEN_ERROR_STATE when already initialised; FEN_ERROR_MALLOC; and
// FEN_ERROR for a GL error or a program that does not build (a renderer
// whose init failed can only be destructed).
FEN_API fen_Result fen_VIRoreRenderer_init(fen_VIRoreRenderer *renderer, fen_Gles *gles, fen_Int32 slots);

// Uploads the luma plane (and, for YUV420_SEMIPLANAR and YVU420_SEMIPLANAR,
// the chroma pairs in the image's own order) into slot `slot`, with
// mipmaps. Formats with one byte per pixel in plane 0 only (UINT8 and the
// 4:2:0 formats); others FEN_ERROR_UNSUPPORTED. FEN_ERROR_PARAM for NULL,
// an image without planes, a slot outside the table; FEN_ERROR_STATE before
// init; FEN_ERROR for a GL error.
FEN_API fen_Result fen_VIRoreRenderer_setImage(fen_VIRoreRenderer *renderer, const fen_Image *image, fen_Int32 slot);

// (Re)allocates slot's luma texture as w x h and its chroma texture as
// (w >> 1) x (h >> 1) when their recorded sizes differ. FEN_OK;
// FEN_ERROR_PARAM for a bad slot or a size below 2; FEN_ERROR for a GL
// error (the size is then not recorded). Needs the engine's context current.
FEN_API fen_Result fen_VIRoreRenderer_prepareTarget(fen_VIRoreRenderer *renderer, fen_Int32 slot, fen_Int32 width,
                                                    fen_Int32 height);

// Draws source slot (SW x SH) through the level's mesh into target slot
// (W x H): one vertex per node at the node's solved position (u, v) in clip
// space (over the rectangle when given, else over W x H), sampling the
// source at inverse(node's regular position) / (SW, SH). Uncovered target
// pixels keep luma 0 and chroma 128. FEN_ERROR_PARAM for NULL arguments, a
// level of fewer than 2 x 2 or more than FEN_VIRORE_RENDERER_MAX_NODES
// nodes, sizes below 2, slots outside the table, source == target, or a
// rectangle of zero or negative width or height; FEN_ERROR_STATE before
// init or when the program of the renderer type did not build;
// FEN_ERROR_MALLOC; FEN_ERROR for a GL error.
FEN_API fen_Result fen_VIRoreRenderer_render_YUV2(fen_VIRoreRenderer *renderer, fen_Int32 target_slot,
                                                  fen_Int32 width, fen_Int32 height, fen_Int32 source_slot,
                                                  fen_Int32 source_width, fen_Int32 source_height,
                                                  const void *data, fen_VIRoreDCFunc forward,
                                                  fen_VIRoreDCFunc inverse, const fen_VIRoreGrid *level,
                                                  const fen_RectInt32 *rect);

// Reads slot's luma texture into plane 0 of the image (w x h, at its pitch)
// and, for the 4:2:0 semi-planar formats, the chroma texture into its
// chroma plane: (w >> 1) pairs per row over h >> 1 rows, the pair column
// and pair row an odd size leaves over repeated from their neighbours.
// RGB888 and BGR888 read the luma texture as RGB (after an effect pass made
// it RGB8). The image must fit the slot's recorded size. FEN_ERROR_PARAM
// for NULL, a bad slot, an image larger than the texture or one without
// planes; FEN_ERROR_STATE before init; FEN_ERROR for a GL error.
FEN_API fen_Result fen_VIRoreRenderer_readTexture(fen_VIRoreRenderer *renderer, fen_Image *image, fen_Int32 slot);

// FEN_ERROR (type unchanged) for a type outside 0..2, else stores it.
FEN_API fen_Result fen_VIRoreRenderer_setRendererType(fen_VIRoreRenderer *renderer, fen_Int32 type);

// Makes the engine's context current and restores the caller's; stores
// nothing. FEN_OK, or the EGL bracket's failure.
FEN_API fen_Result fen_VIRoreRenderer_setDeblurCoeff(fen_VIRoreRenderer *renderer, const void *coefficients);

// A linked program of the two texts, or 0 (nothing left behind). Needs a
// current context; env buffers a failed stage's log.
FEN_API GLuint fen_VIRoreRenderer_buildProgram(const char *vertex, const char *fragment, fen_Env *env);

// Compiles one shader of `type` from text and attaches it to program (the
// shader object is deleted; the program keeps it). A failed compile prints
// "OpenGL ERROR compilation failed. (type = 0x%04X)\n" and the log. FEN_OK;
// FEN_ERROR; FEN_ERROR_PARAM; FEN_ERROR_MALLOC (log buffer).
FEN_API fen_Result fen_VIRoreRenderer_compileShader(GLuint program, GLenum type, const char *text, fen_Env *env);

FEN_EXTERN_C_END
