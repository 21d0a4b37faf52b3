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

// What a texture was last allocated as. A pass that reallocates a texture in
// another format records it, so the next user of the slot reallocates it in
// its own.
typedef struct fen_VIRoreTextureSize {
  fen_Int32 width;
  fen_Int32 height;
  GLenum internal_format;  // GL_R8, GL_RG8 or GL_RGB8; 0 until allocated
  fen_Int32 vu_order;      // chroma textures: 1 when the pairs are V U
} fen_VIRoreTextureSize;

// Programs of the effect passes, built at their first use, in slots 3 to 6
// of their own: slots 0 to 2 hold the mesh draw's programs that init builds
// (1 also draws every chroma plane, 2 is the default luma program), and an
// effect pass builds its program only into an empty slot, so sharing slot
// 1 or 2 the bokeh and prepare passes would run a mesh program instead of
// their own.
#define FEN_VIRORE_PROGRAM_BOKEH 3
#define FEN_VIRORE_PROGRAM_COC 4
#define FEN_VIRORE_PROGRAM_DEBLUR 5
#define FEN_VIRORE_PROGRAM_PREPARE 6
#define FEN_VIRORE_PROGRAMS 7

// Effect inputs that no slot holds (fen_VIRoreRenderer_setEffectTexture),
// kept in auxiliary textures A.
#define FEN_VIRORE_EFFECT_DEFOCUS 0
#define FEN_VIRORE_EFFECT_DEBLUR_COEFF 1

typedef struct fen_VIRoreRenderer {
  GLuint *textures;            // 2 x slots names from the arena
  GLuint aux_textures_a[2];    // linear filtering
  GLuint framebuffers[4];      // [0] is the render framebuffer
  GLuint renderbuffers[2];
  GLuint aux_textures_b[2];    // linear filtering with mipmaps
  fen_Int32 effect_width;
  fen_Int32 effect_height;
  GLuint pack_buffers[4];      // [0] luma read-back, [1] chroma read-back
  GLuint programs[FEN_VIRORE_PROGRAMS];  // 0..2 built by init, the effects' at first use
  GLuint buffers[4];           // [0] vertices, [1] strip indices
  fen_Int32 renderer_type;     // program 0..2 of the luma pass
  fen_Int32 read_back;         // 1: read-back through the pack buffers
  fen_Int32 texture_count;     // 2 x slots
  fen_VIRoreTextureSize *sizes;  // per slot texture, 0 x 0 until allocated
  fen_Gles *gles;              // borrowed from the engine
  fen_Env *env;
  fen_VIRoreTextureSize aux_sizes_a[2];  // the effect inputs, 0 x 0 until uploaded
  // Per slot texture a second name, holding the size the texture had before
  // its last reallocation: a target drawn in two sizes by turns (the
  // engine's preview and its full frame) swaps names instead of
  // reallocating. Both arrays are the second halves of textures and sizes.
  GLuint *spare_textures;
  fen_VIRoreTextureSize *spare_sizes;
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
// an image without planes, a pitch below the width, a slot outside the
// table; FEN_ERROR_STATE before
// init; FEN_ERROR for a GL error.
FEN_API fen_Result fen_VIRoreRenderer_setImage(fen_VIRoreRenderer *renderer, const fen_Image *image, fen_Int32 slot);

// (Re)allocates slot's luma texture as R8 w x h and its chroma texture as
// RG8 (w >> 1) x (h >> 1) when their records differ in size or format. FEN_OK;
// FEN_ERROR_PARAM for a bad slot or a size below 2; FEN_ERROR for a GL
// error (the size is then not recorded). Needs the engine's context current.
FEN_API fen_Result fen_VIRoreRenderer_prepareTarget(fen_VIRoreRenderer *renderer, fen_Int32 slot, fen_Int32 width,
                                                    fen_Int32 height);

// Draws source slot (SW x SH) through the level's mesh into target slot
// (W x H): one vertex per node at the node's solved position (u, v) in clip
// space (over the rectangle when given, else over W x H), sampling the
// source at inverse(node's regular position) / (SW, SH). Uncovered target
// pixels keep luma 0 and chroma 128. With renderer type 2 the luma pass
// draws the parts of the mesh where every pixel takes one branch of the
// default program with that branch's program (0 or 1), in strip order, so
// the bytes are those of the one strip. FEN_ERROR_PARAM for NULL arguments, a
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
// it RGB8), through the RGBA read that every ES 3 driver serves. The image must fit the slot's recorded size. FEN_ERROR_PARAM
// for NULL, a bad slot, an image larger than the texture or one without
// planes; FEN_ERROR_STATE before init and for RGB888 / BGR888 unless the
// luma texture is RGB8 (and for the others when it is); FEN_ERROR for a GL
// error.
FEN_API fen_Result fen_VIRoreRenderer_readTexture(fen_VIRoreRenderer *renderer, fen_Image *image, fen_Int32 slot);

// FEN_ERROR (type unchanged) for a type outside 0..2, else stores it.
FEN_API fen_Result fen_VIRoreRenderer_setRendererType(fen_VIRoreRenderer *renderer, fen_Int32 type);

// Makes the engine's context current and restores the caller's; stores
// nothing. FEN_OK, or the EGL bracket's failure.
FEN_API fen_Result fen_VIRoreRenderer_setDeblurCoeff(fen_VIRoreRenderer *renderer, const void *coefficients);

// Full-frame effect passes (not used by the engine). Each draws one quad
// over the target in the engine's context with its own program (built at
// first use) and returns FEN_OK; FEN_ERROR_PARAM for NULL, a slot outside
// the table, a size below 2, or a target that the pass also samples;
// FEN_ERROR_STATE before init, with fewer than 3 slots (slot 2 holds the
// circle of confusion) or when an input the pass samples was never
// allocated; FEN_ERROR for a GL error or a program that does not build (it
// is tried again at the next call). Nothing is recorded on failure.
//
// Circle of confusion into slot's luma (w x h) from the defocus map:
// 4 |map - focus| at most 1, the largest over the 3 x 3 neighbourhood (steps
// of 1 / effect size, or 1 / (w, h) before fen_VIRoreRenderer_prepare);
// then the mipmaps of the texture drawn, slot's luma, also when slot is not
// 2: a mesh draw from the slot samples it through its mipmaps, which must
// follow the new level 0, while slot 2's luma is unchanged then (and may
// not exist yet, where generating its mipmaps is a GL error). The effect
// passes read slot 2 at level 0. Needs the defocus map.
FEN_API fen_Result fen_VIRoreRenderer_createCOC(fen_VIRoreRenderer *renderer, fen_Int32 slot, fen_Int32 width,
                                                fen_Int32 height, double focus);
// Colour bokeh of auxiliary texture B[0] (fen_VIRoreRenderer_prepare) into
// slot's luma texture, reallocated as GL_RGB8 w x h when its record differs
// in size or format (read it back as RGB888): the centre and two rings of
// eight taps at half and full radius 4 x slot 2's value (bilinear), turned by deg
// degrees, weighted by the taps' circle of confusion (at least 1/16).
// Prints "glteximage2d" when it reallocates, then the texture's level-0
// width and height ("%d %d"). Refuses slot 2 and runs only after a prepare.
FEN_API fen_Result fen_VIRoreRenderer_bokeh(fen_VIRoreRenderer *renderer, fen_Int32 slot, fen_Int32 width,
                                            fen_Int32 height, double deg);
// Weak deblur of slot 0's luma into slot's luma (w x h): detail above the
// 3 x 3 mean, shrunk by 8 / 255, times 4 x the deblur coefficient. Refuses
// slot 0; needs the coefficient map.
FEN_API fen_Result fen_VIRoreRenderer_weakDeblur(fen_VIRoreRenderer *renderer, fen_Int32 slot, fen_Int32 width,
                                                 fen_Int32 height);
// The bokeh gather (evenly weighted) of source slot's luma and chroma into
// slot's planes (w x h and half), radius from slot 2, steps of one luma
// pixel in both planes; the chroma order passes over. Both passes run the
// bokeh program and set its one texture matrix, "matrix" (the identity,
// transposed like every pass): the effect programs share one vertex stage,
// which has no "rotMatrix", and a uniform left unset would be the zero
// matrix, which reads one texel for the whole plane. Refuses slot 2 and
// slot == source.
FEN_API fen_Result fen_VIRoreRenderer_bokeh_YUV(fen_VIRoreRenderer *renderer, fen_Int32 slot, fen_Int32 width,
                                                fen_Int32 height, fen_Int32 source_slot, double deg);
// Full-range BT.601 colour of slot's planes (in their recorded chroma
// order) with slot 2's circle of confusion in alpha into auxiliary texture
// B[0] (GL_RGBA32F w x h, reallocated when its level-0 size differs, the
// old and the new size printed as "%d %d"), with mipmaps; the effect size
// becomes w x h. `ignored` is not read. Refuses
// slot 2.
FEN_API fen_Result fen_VIRoreRenderer_prepare(fen_VIRoreRenderer *renderer, const void *ignored, fen_Int32 width,
                                              fen_Int32 height, fen_Int32 slot);
// Uploads an effect input that no slot holds: `which` is
// FEN_VIRORE_EFFECT_DEFOCUS (the defocus map of createCOC) or
// FEN_VIRORE_EFFECT_DEBLUR_COEFF (the per-pixel gain of weakDeblur), from
// plane 0 of an image with one byte per pixel. FEN_OK; FEN_ERROR_PARAM for
// NULL, another `which`, a size below 2, a pitch below the width;
// FEN_ERROR_UNSUPPORTED for other
// formats; FEN_ERROR_STATE before init; FEN_ERROR for a GL error.
FEN_API fen_Result fen_VIRoreRenderer_setEffectTexture(fen_VIRoreRenderer *renderer, const fen_Image *image,
                                                       fen_Int32 which);

// A linked program of the two texts, or 0 (nothing left behind). Needs a
// current context; env buffers a failed stage's log.
FEN_API GLuint fen_VIRoreRenderer_buildProgram(const char *vertex, const char *fragment, fen_Env *env);

// Compiles one shader of `type` from text and attaches it to program (the
// shader object is deleted; the program keeps it). A failed compile prints
// "OpenGL ERROR compilation failed. (type = 0x%04X)\n" and the log. FEN_OK;
// FEN_ERROR; FEN_ERROR_PARAM; FEN_ERROR_MALLOC (log buffer).
FEN_API fen_Result fen_VIRoreRenderer_compileShader(GLuint program, GLenum type, const char *text, fen_Env *env);

FEN_EXTERN_C_END
