// fen_GlextexRenderer: warps camera frames on the GPU.
//
// The source frame is read as an external texture bound to an EGL image of a
// native buffer; the destination frame is drawn into a renderbuffer bound to
// an EGL image of another native buffer, through a warp grid drawn as a
// triangle-strip mesh, through one homography over a full-frame quad, or as
// a plain copy. All GL work runs on the caller's thread inside the
// renderer's own EGL context (fen_Gles), which shares objects with the
// context that was current when the renderer was enabled.
//
// Every operation except the three draw operations saves the caller's EGL
// binding, makes the renderer's context current and puts the caller's
// binding back before it returns, on failure as well as on success. The draw
// operations (render, renderByParams, copy) expect the renderer's context to
// be current already and draw into whatever framebuffer and viewport are
// bound.
//
// YUV frames: where the driver lists GL_EXT_YUV_target the programs read and
// write YUV values through it. Elsewhere the frames are NV21 byte planes seen
// as one-channel images (Y rows, then interleaved V,U rows, `stride` wide);
// the programs then read the bytes themselves and each draw writes the luma
// rows in the bound viewport and the chroma rows in a second viewport of half
// the height directly below it. The choice is made when the renderer is
// enabled.
//
// Calling order: construct; enable (with the host's context current);
// optionally setEGLImageBufferingNum; init; the frame operations; destruct.
#pragma once

#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include "android_util/interface/fen_if_graphic_buffer.h"
#include "collection/fen_lrumap.h"
#include "gles/fen_gles.h"
#include "mvec/fen_mvec.h"
#include "renderer2/fen_renderer2_params.h"

FEN_EXTERN_C_BEGIN

// The context record; opaque to users.
typedef struct fen_GlextexRendererContext fen_GlextexRendererContext;

typedef struct fen_GlextexRenderer {
  fen_Env *env;                         // arena of every allocation
  fen_GlextexRendererContext *context;  // NULL until enabled
} fen_GlextexRenderer;

// Arena bytes of the context record plus those of an EGL-image cache of
// `capacity` entries (fen_LruMap_getBufferSize); 0 for a capacity outside
// 1 to 65535.
FEN_API fen_Uint32 fen_GlextexRenderer_getBufferSize(fen_Int32 capacity);

// env set, context NULL. FEN_OK; FEN_ERROR_PARAM for NULL self.
FEN_API fen_Result fen_construct_GlextexRenderer(fen_GlextexRenderer *self, fen_Env *env);

// Recycles an enabled renderer, then clears env and context. The recycle's
// result (nothing is cleared when it fails); FEN_ERROR_PARAM for NULL self.
FEN_API fen_Result fen_destruct_GlextexRenderer(fen_GlextexRenderer *self);

// Creates the context record, the renderer's EGL context (a 64 x 16
// pbuffer sharing objects with the calling thread's current context) and
// the four programs. in_width and in_height give the programs' texel size;
// interp_mode (0 to 9) is 0 for normalized homographies and otherwise makes
// the homography program take input pixel coordinates. An enabled renderer
// is recycled first.
// FEN_OK; FEN_ERROR_PARAM for NULL self, a size below 1 or a mode outside
// 0 to 9; FEN_ERROR_MALLOC; a fen_Gles failure as it came; FEN_ERROR for a
// failed GL step, a shader that does not compile (its log is printed) or a
// missing uniform. On failure the partly built record stays in `context`
// (recycle or destruct releases it) and the caller's binding is current.
FEN_API fen_Result fen_GlextexRenderer_enable(fen_GlextexRenderer *self, fen_Int32 in_width, fen_Int32 in_height,
                                             fen_Int32 interp_mode);

// Creates the buffers, sampler, vertex arrays and framebuffer objects, sets
// the coordinate matrices and the programs' texel size for frames of the
// input size, and sizes the EGL-image cache with the capacity set by
// setEGLImageBufferingNum (64 by default). A second init releases the
// objects and cached images of the first.
// FEN_OK; FEN_ERROR_PARAM for NULL self or a size below 1; FEN_ERROR_STATE
// when not enabled (no EGL call is made); FEN_ERROR for a failed GL step;
// the cache's refusal of its capacity (FEN_ERROR_PARAM, FEN_ERROR_UNSUPPORTED,
// FEN_ERROR_MALLOC). The caller's binding is current afterwards.
FEN_API fen_Result fen_GlextexRenderer_init(fen_GlextexRenderer *self, fen_Int32 in_width, fen_Int32 in_height,
                                           fen_Int32 out_width, fen_Int32 out_height);

// Destroys every cached EGL image, deletes every GL object, releases the
// EGL context and frees the record. FEN_OK (also when never enabled);
// FEN_ERROR_PARAM for NULL self; FEN_ERROR when a GL or EGL step fails (the
// record then stays, with what was not yet released).
FEN_API fen_Result fen_GlextexRenderer_recycle(fen_GlextexRenderer *self);

// ---- Draw operations: renderer's context current, target bound ----------

// Each output pixel takes the source at mvec (output pixels to input
// pixels). FEN_OK; FEN_ERROR_PARAM for NULL self or mvec; FEN_ERROR_STATE
// when not enabled; the matrix product's failure.
FEN_API fen_Result fen_GlextexRenderer_render(fen_GlextexRenderer *self, GLuint texture, const fen_Mvec8Real *mvec);

// Each output pixel takes the source point interpolated across its mesh
// triangle. The mesh is rebuilt when the grid's node counts change; the
// source points are streamed every call. FEN_OK; FEN_ERROR_PARAM for NULL
// self or params, or a grid of fewer than 2 x 2 nodes, more than 16384 nodes
// or without arrays; FEN_ERROR_STATE when not enabled or not initialised;
// FEN_ERROR when a buffer cannot be filled or mapped.
FEN_API fen_Result fen_GlextexRenderer_renderByParams(fen_GlextexRenderer *self, GLuint texture,
                                                     const fen_Renderer2_Params *params);

// Each output pixel takes the source at the same normalized position (a
// copy, or a linear resize). FEN_OK; FEN_ERROR_PARAM; FEN_ERROR_STATE.
FEN_API fen_Result fen_GlextexRenderer_copy(fen_GlextexRenderer *self, GLuint texture);

// ---- Frame operations ----------------------------------------------------
// Bind the source image to the external texture and the destination image
// to the renderbuffer, draw in the viewport (0, 0, width, height) and wait
// for the GPU. The copies then stamp the frame index (when one was set) into
// the first 16 rows and 256 columns: sixteen 16 x 16 cells, cell k white
// (luma 255) when bit 15 - k is set, black (0) otherwise.
// FEN_OK; FEN_ERROR_PARAM for NULL self, images, wrappers or params;
// FEN_ERROR_STATE when not enabled or not initialised; FEN_ERROR for a
// failed GL step or an incomplete framebuffer ("is false" line); a fen_Gles
// or draw failure as it came. The caller's binding is current afterwards.

// Through the grid, in (0, 0, out_width, out_height); no stamp.
FEN_API fen_Result fen_GlextexRenderer_renderByParamsByEGLImage(fen_GlextexRenderer *self, EGLImageKHR dst_image,
                                                               EGLImageKHR src_image,
                                                               const fen_Renderer2_Params *params);

// A copy in (0, 0, out_width, out_height), then the stamp.
FEN_API fen_Result fen_GlextexRenderer_copyEGLImage(fen_GlextexRenderer *self, EGLImageKHR dst_image,
                                                   EGLImageKHR src_image);

// The wrappers' own EGL images, in (0, 0, destination width, height).
FEN_API fen_Result fen_GlextexRenderer_renderByGB(fen_GlextexRenderer *self, fen_IF_GraphicBuffer *dst,
                                                 fen_IF_GraphicBuffer *src, const fen_Mvec8Real *mvec);
FEN_API fen_Result fen_GlextexRenderer_renderByParamsByGB(fen_GlextexRenderer *self, fen_IF_GraphicBuffer *dst,
                                                         fen_IF_GraphicBuffer *src,
                                                         const fen_Renderer2_Params *params);
FEN_API fen_Result fen_GlextexRenderer_copyByGB(fen_GlextexRenderer *self, fen_IF_GraphicBuffer *dst,
                                               fen_IF_GraphicBuffer *src);

// ---- EGL-image cache and frame index --------------------------------------

// The cached or a new EGL image of a native buffer (least recently used
// image evicted and destroyed when the cache is full). The cache holds a
// reference on each buffer it has an image of (common.incRef) until the
// image is destroyed, so a buffer's address cannot be reused by another
// buffer while its image is cached. EGL_NO_IMAGE_KHR for NULL self, a
// renderer that is not enabled or not initialised (with the diagnostic
// line), a NULL buffer (cache unchanged) or a failed creation (the evicted
// slot stays empty).
FEN_API EGLImageKHR fen_GlextexRenderer_getEGLImage(fen_GlextexRenderer *self, ANativeWindowBuffer *buffer);

// The cache capacity the next init takes. FEN_OK; FEN_ERROR_PARAM for NULL
// self or 0; FEN_ERROR_STATE when not enabled.
FEN_API fen_Result fen_GlextexRenderer_setEGLImageBufferingNum(fen_GlextexRenderer *self, fen_Int32 num);

// The number the copies stamp, modulo 65536. FEN_OK; FEN_ERROR_PARAM;
// FEN_ERROR_STATE.
FEN_API fen_Result fen_GlextexRenderer_updateFrameIndex(fen_GlextexRenderer *self, fen_Int32 value);

FEN_EXTERN_C_END
