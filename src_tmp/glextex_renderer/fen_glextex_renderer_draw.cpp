// fen_GlextexRenderer: the per-frame operations (draws through a grid, a
// homography or a copy; binding EGL images; the frame-index stamp) and the
// EGL-image cache.
#include "glextex_renderer/fen_glextex_renderer_internal.h"

#define GL_GLEXT_PROTOTYPES 1
#include <GLES2/gl2ext.h>

using fen_glextex::gl;

namespace {

constexpr GLushort kRestartIndex = 0xFFFF;
constexpr GLsizei kStampWidth = 256, kStampHeight = 16;

// Binds the source and the program, draws (one pass into YUV targets; the
// luma rows in the bound viewport and the chroma rows in the half-height
// viewport below it into NV21 planes), unbinds and waits for the GPU. The
// calls are not checked: the frame operation's next checked call reports
// their errors.
template <typename DrawCall>
void drawPasses(const fen_GlextexRendererContext *ctx, int slot, GLuint texture, GLuint vertex_array,
                const GLfloat *matrix, DrawCall draw) {
  gl().glActiveTexture(GL_TEXTURE0);
  gl().glBindTexture(GL_TEXTURE_EXTERNAL_OES, texture);
  gl().glBindSampler(0, ctx->samplers[0]);
  gl().glBindVertexArray(vertex_array);
  gl().glUseProgram(ctx->programs[slot]);
  if (matrix != nullptr) gl().glUniformMatrix3fv(ctx->u_Matrices, 1, GL_FALSE, matrix);
  if (ctx->yuv_target) {
    draw();
  } else {
    GLint viewport[4] = {0, 0, 0, 0};
    gl().glGetIntegerv(GL_VIEWPORT, viewport);
    gl().glUniform1i(ctx->u_Plane[slot], 0);
    draw();
    gl().glViewport(viewport[0], viewport[1] + viewport[3], viewport[2], viewport[3] / 2);
    gl().glUniform1i(ctx->u_Plane[slot], 1);
    draw();
    gl().glViewport(viewport[0], viewport[1], viewport[2], viewport[3]);
  }
  gl().glUseProgram(0);
  gl().glBindVertexArray(0);
  gl().glBindSampler(0, 0);
  gl().glActiveTexture(GL_TEXTURE0);
  gl().glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  gl().glFinish();
}

// Maps a whole buffer for writing; NULL when the driver refuses.
void *mapWhole(GLenum target, GLsizeiptr bytes) {
  return gl().glMapBufferRange(target, 0, bytes, GL_MAP_WRITE_BIT | GL_MAP_INVALIDATE_BUFFER_BIT);
}

// Uploads node positions and strip indices for the grid's node counts. The
// counts are recorded only once both are in place, so a failed rebuild is
// tried again by the next draw.
fen_Result rebuildMesh(fen_GlextexRendererContext *ctx, const fen_Renderer2_Params *params) {
  fen_Result ret = FEN_OK;
  const fen_Renderer2_Grid &grid = params->grid;
  const fen_Int32 nx = grid.num_x, ny = grid.num_y, n = nx * ny;
  const fen_Int32 num_elements = (ny - 1) * (2 * nx + 1);
  const double w = (double)params->rect_dst.right - params->rect_dst.left;
  const double h = (double)params->rect_dst.bottom - params->rect_dst.top;
  GLfloat *positions = nullptr;
  GLushort *indices = nullptr;
  GLboolean unmapped = GL_TRUE;
  ctx->num_x = ctx->num_y = ctx->num_elements = 0;

  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, ctx->buffers[1]), exit);
  FEN_CHECK_GL(ret, gl().glBufferData(GL_ARRAY_BUFFER, 8 * (GLsizeiptr)n, nullptr, GL_STATIC_DRAW), unbind);
  FEN_CHECK_GL(ret, positions = static_cast<GLfloat *>(mapWhole(GL_ARRAY_BUFFER, 8 * (GLsizeiptr)n)), unbind);
  FEN_CHECK_COND(ret, positions != nullptr, FEN_ERROR, unbind);
  for (fen_Int32 k = 0; k < n; ++k) {
    positions[2 * k] = (GLfloat)((2.0 * grid.p_node_x[k] + 1.0) / w - 1.0);
    positions[2 * k + 1] = (GLfloat)((2.0 * grid.p_node_y[k] + 1.0) / h - 1.0);
  }
  FEN_CHECK_GL(ret, unmapped = gl().glUnmapBuffer(GL_ARRAY_BUFFER), unbind);
  FEN_CHECK_COND(ret, unmapped == GL_TRUE, FEN_ERROR, unbind);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, ctx->buffers[2]), unbind);
  FEN_CHECK_GL(ret, gl().glBufferData(GL_ARRAY_BUFFER, 8 * (GLsizeiptr)n, nullptr, GL_DYNAMIC_DRAW), unbind);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, 0), exit);

  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ctx->buffers[3]), exit);
  FEN_CHECK_GL(ret, gl().glBufferData(GL_ELEMENT_ARRAY_BUFFER, 2 * (GLsizeiptr)num_elements, nullptr, GL_STATIC_DRAW),
               unbind_elements);
  FEN_CHECK_GL(ret, indices = static_cast<GLushort *>(mapWhole(GL_ELEMENT_ARRAY_BUFFER, 2 * (GLsizeiptr)num_elements)),
               unbind_elements);
  FEN_CHECK_COND(ret, indices != nullptr, FEN_ERROR, unbind_elements);
  for (fen_Int32 j = 0, e = 0; j + 1 < ny; ++j) {
    for (fen_Int32 i = 0; i < nx; ++i) {
      indices[e++] = (GLushort)(j * nx + i);
      indices[e++] = (GLushort)((j + 1) * nx + i);
    }
    indices[e++] = kRestartIndex;
  }
  FEN_CHECK_GL(ret, unmapped = gl().glUnmapBuffer(GL_ELEMENT_ARRAY_BUFFER), unbind_elements);
  FEN_CHECK_COND(ret, unmapped == GL_TRUE, FEN_ERROR, unbind_elements);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0), exit);
  ctx->num_x = nx;
  ctx->num_y = ny;
  ctx->num_elements = num_elements;
  return ret;
unbind:
  gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
  goto exit;
unbind_elements:
  gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
exit:
  return ret;
}

// The frame index in the first 16 rows and 256 columns of the bound target.
fen_Result drawStamp(const fen_GlextexRendererContext *ctx) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_GL(ret, gl().glBindFramebuffer(GL_FRAMEBUFFER, ctx->gb_fbo), exit);
  FEN_CHECK_GL(ret, gl().glViewport(0, 0, kStampWidth, kStampHeight), unbind);
  FEN_CHECK_GL(ret, gl().glBindVertexArray(ctx->vertex_arrays[0]), unbind);
  FEN_CHECK_GL(ret, gl().glUseProgram(ctx->programs[FEN_GLEXTEX_INDEX]), unbind);
  FEN_CHECK_GL(ret, gl().glUniform1i(ctx->u_FrameIndex, ctx->frame_index), unbind);
  FEN_CHECK_GL(ret, gl().glDrawArrays(GL_TRIANGLE_STRIP, 0, 4), unbind);
  FEN_CHECK_GL(ret, gl().glFinish(), unbind);
unbind:
  gl().glUseProgram(0);
  gl().glBindVertexArray(0);
  gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ret |= fen_Gles_glCheckErrors();
exit:
  return ret;
}

enum class Draw { Homography, Grid, Copy };

struct FrameDraw {
  Draw kind;
  const fen_Mvec8Real *mvec;
  const fen_Renderer2_Params *params;
  bool stamp;
};

// Binds the images, draws in (0, 0, width, height), stamps the copies and
// puts the caller's binding back, on failure as well.
fen_Result frame(fen_GlextexRenderer *self, EGLImageKHR dst, EGLImageKHR src, fen_Int32 width, fen_Int32 height,
                 const FrameDraw &op) {
  fen_Result ret = FEN_OK;
  fen_GlextexRendererContext *ctx = self->context;
  GLenum status = 0;
  FEN_CHECK(ret, fen_Gles_saveCurrent(&ctx->gles), exit);
  FEN_CHECK(ret, fen_Gles_makeCurrent(&ctx->gles), restore);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_EXTERNAL_OES, ctx->gb_tex), restore);
  FEN_CHECK_GL(ret, glEGLImageTargetTexture2DOES(GL_TEXTURE_EXTERNAL_OES, static_cast<GLeglImageOES>(src)), unbind);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0), restore);
  FEN_CHECK_GL(ret, gl().glBindRenderbuffer(GL_RENDERBUFFER, ctx->gb_rbo), unbind);
  FEN_CHECK_GL(ret, glEGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, static_cast<GLeglImageOES>(dst)), unbind);
  FEN_CHECK_GL(ret, gl().glBindRenderbuffer(GL_RENDERBUFFER, 0), unbind);
  FEN_CHECK_GL(ret, gl().glBindFramebuffer(GL_FRAMEBUFFER, ctx->gb_fbo), unbind);
  FEN_CHECK_GL(ret, gl().glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, ctx->gb_rbo),
               unbind);
  FEN_CHECK_GL(ret, status = gl().glCheckFramebufferStatus(GL_FRAMEBUFFER), unbind);
  FEN_CHECK_COND(ret, status == GL_FRAMEBUFFER_COMPLETE, FEN_ERROR, unbind);
  FEN_CHECK_GL(ret, gl().glViewport(0, 0, width, height), unbind);
  switch (op.kind) {
    case Draw::Homography: FEN_CHECK(ret, fen_GlextexRenderer_render(self, ctx->gb_tex, op.mvec), unbind); break;
    case Draw::Grid: FEN_CHECK(ret, fen_GlextexRenderer_renderByParams(self, ctx->gb_tex, op.params), unbind); break;
    case Draw::Copy: FEN_CHECK(ret, fen_GlextexRenderer_copy(self, ctx->gb_tex), unbind); break;
  }
  FEN_CHECK_GL(ret, gl().glBindFramebuffer(GL_FRAMEBUFFER, 0), unbind);
  if (op.stamp && ctx->frame_index >= 0) FEN_CHECK(ret, drawStamp(ctx), restore);
  goto restore;
unbind:
  // Leaves no image bound to the renderer's objects after a failure.
  gl().glBindTexture(GL_TEXTURE_EXTERNAL_OES, 0);
  gl().glBindRenderbuffer(GL_RENDERBUFFER, 0);
  gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  (void)fen_Gles_glCheckErrors();
restore:
  ret |= fen_Gles_restoreCurrent(&ctx->gles);
exit:
  return ret;
}

fen_Result checkFrame(fen_GlextexRenderer *self, EGLImageKHR dst, EGLImageKHR src, const FrameDraw &op) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->context != nullptr && self->context->initialised, FEN_ERROR_STATE);
  FEN_REQUIRE(dst != EGL_NO_IMAGE_KHR && src != EGL_NO_IMAGE_KHR, FEN_ERROR_PARAM);
  FEN_REQUIRE(op.kind != Draw::Homography || op.mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(op.kind != Draw::Grid || op.params != nullptr, FEN_ERROR_PARAM);
  return FEN_OK;
}

fen_Result imageFrame(fen_GlextexRenderer *self, EGLImageKHR dst, EGLImageKHR src, const FrameDraw &op) {
  fen_Result ret = checkFrame(self, dst, src, op);
  if (ret != FEN_OK) return ret;
  return frame(self, dst, src, self->context->out_width, self->context->out_height, op);
}

fen_Result bufferFrame(fen_GlextexRenderer *self, fen_IF_GraphicBuffer *dst, fen_IF_GraphicBuffer *src,
                       const FrameDraw &op) {
  fen_Result ret = FEN_OK;
  EGLImageKHR dst_image = EGL_NO_IMAGE_KHR, src_image = EGL_NO_IMAGE_KHR;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->context != nullptr && self->context->initialised, FEN_ERROR_STATE);
  FEN_REQUIRE(dst != nullptr && src != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_VALUE(ret, (dst_image = fen_IF_GraphicBuffer_getEGLImage(dst)) != EGL_NO_IMAGE_KHR, FEN_ERROR, exit);
  FEN_CHECK_VALUE(ret, (src_image = fen_IF_GraphicBuffer_getEGLImage(src)) != EGL_NO_IMAGE_KHR, FEN_ERROR, exit);
  FEN_CHECK(ret, checkFrame(self, dst_image, src_image, op), exit);
  FEN_CHECK(ret, frame(self, dst_image, src_image, dst->image.width, dst->image.height, op), exit);
exit:
  return ret;
}

}  // namespace

extern "C" {

fen_Result fen_GlextexRenderer_render(fen_GlextexRenderer *self, GLuint texture, const fen_Mvec8Real *mvec) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real m;
  FEN_REQUIRE(self != nullptr && mvec != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->context != nullptr, FEN_ERROR_STATE);
  const fen_GlextexRendererContext *ctx = self->context;
  FEN_CHECK(ret, fen_Mvec8Real_mult(&m, mvec, &ctx->mvec_r), exit);
  FEN_CHECK(ret, fen_Mvec8Real_mult(&m, &ctx->mvec_l, &m), exit);
  {
    const GLfloat columns[9] = {(GLfloat)m.m[0], (GLfloat)m.m[3], (GLfloat)m.m[6], (GLfloat)m.m[1], (GLfloat)m.m[4],
                                (GLfloat)m.m[7], (GLfloat)m.m[2], (GLfloat)m.m[5], (GLfloat)m.m[8]};
    drawPasses(ctx, FEN_GLEXTEX_DEFAULT, texture, ctx->vertex_arrays[0], columns,
               [] { gl().glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); });
  }
exit:
  return ret;
}

fen_Result fen_GlextexRenderer_renderByParams(fen_GlextexRenderer *self, GLuint texture,
                                             const fen_Renderer2_Params *params) {
  fen_Result ret = FEN_OK;
  void *sources = nullptr;
  FEN_REQUIRE(self != nullptr && params != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->context != nullptr && self->context->initialised, FEN_ERROR_STATE);
  fen_GlextexRendererContext *ctx = self->context;
  const fen_Renderer2_Grid &grid = params->grid;
  // Below 0xFFFF nodes every index differs from the restart index.
  FEN_REQUIRE(grid.num_x >= 2 && grid.num_y >= 2 &&
                  (fen_Int64)grid.num_x * grid.num_y <= FEN_RENDERER2_PARAMS_MAX_NODES,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(grid.p_src_x != nullptr && grid.p_src_y != nullptr && grid.p_node_x != nullptr &&
                  grid.p_node_y != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(params->rect_dst.right > params->rect_dst.left && params->rect_dst.bottom > params->rect_dst.top,
              FEN_ERROR_PARAM);
  const fen_Int32 n = grid.num_x * grid.num_y;
  if (grid.num_x != ctx->num_x || grid.num_y != ctx->num_y) FEN_CHECK(ret, rebuildMesh(ctx, params), exit);

  gl().glBindBuffer(GL_ARRAY_BUFFER, ctx->buffers[2]);
  sources = mapWhole(GL_ARRAY_BUFFER, 8 * (GLsizeiptr)n);
  if (sources == nullptr) {
    gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
    FEN_CHECK_COND(ret, sources != nullptr, FEN_ERROR, exit);
  }
  for (fen_Int32 k = 0; k < n; ++k) {
    static_cast<GLfloat *>(sources)[2 * k] = (GLfloat)grid.p_src_x[k];
    static_cast<GLfloat *>(sources)[2 * k + 1] = (GLfloat)grid.p_src_y[k];
  }
  gl().glUnmapBuffer(GL_ARRAY_BUFFER);
  gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
  drawPasses(ctx, FEN_GLEXTEX_PARAMS, texture, ctx->vertex_arrays[1], nullptr, [ctx] {
    gl().glDrawElements(GL_TRIANGLE_STRIP, ctx->num_elements, GL_UNSIGNED_SHORT, (const void *)0);
  });
exit:
  return ret;
}

fen_Result fen_GlextexRenderer_copy(fen_GlextexRenderer *self, GLuint texture) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->context != nullptr, FEN_ERROR_STATE);
  drawPasses(self->context, FEN_GLEXTEX_COPY, texture, self->context->vertex_arrays[0], nullptr,
             [] { gl().glDrawArrays(GL_TRIANGLE_STRIP, 0, 4); });
  return FEN_OK;
}

fen_Result fen_GlextexRenderer_renderByParamsByEGLImage(fen_GlextexRenderer *self, EGLImageKHR dst_image,
                                                       EGLImageKHR src_image, const fen_Renderer2_Params *params) {
  return imageFrame(self, dst_image, src_image, {Draw::Grid, nullptr, params, false});
}

fen_Result fen_GlextexRenderer_copyEGLImage(fen_GlextexRenderer *self, EGLImageKHR dst_image,
                                           EGLImageKHR src_image) {
  return imageFrame(self, dst_image, src_image, {Draw::Copy, nullptr, nullptr, true});
}

fen_Result fen_GlextexRenderer_renderByGB(fen_GlextexRenderer *self, fen_IF_GraphicBuffer *dst,
                                         fen_IF_GraphicBuffer *src, const fen_Mvec8Real *mvec) {
  return bufferFrame(self, dst, src, {Draw::Homography, mvec, nullptr, false});
}

fen_Result fen_GlextexRenderer_renderByParamsByGB(fen_GlextexRenderer *self, fen_IF_GraphicBuffer *dst,
                                                 fen_IF_GraphicBuffer *src, const fen_Renderer2_Params *params) {
  return bufferFrame(self, dst, src, {Draw::Grid, nullptr, params, false});
}

fen_Result fen_GlextexRenderer_copyByGB(fen_GlextexRenderer *self, fen_IF_GraphicBuffer *dst,
                                       fen_IF_GraphicBuffer *src) {
  return bufferFrame(self, dst, src, {Draw::Copy, nullptr, nullptr, true});
}

EGLImageKHR fen_GlextexRenderer_getEGLImage(fen_GlextexRenderer *self, ANativeWindowBuffer *buffer) {
  FEN_REQUIRE(self != nullptr, EGL_NO_IMAGE_KHR);
  FEN_REQUIRE(self->context != nullptr && self->context->initialised, EGL_NO_IMAGE_KHR);
  return static_cast<EGLImageKHR>(
      fen_LruMap_get(&self->context->egl_map, static_cast<fen_Uint64>(reinterpret_cast<uintptr_t>(buffer))));
}

fen_Result fen_GlextexRenderer_setEGLImageBufferingNum(fen_GlextexRenderer *self, fen_Int32 num) {
  FEN_REQUIRE(self != nullptr && num != 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->context != nullptr, FEN_ERROR_STATE);
  self->context->map_capacity = num;
  return FEN_OK;
}

fen_Result fen_GlextexRenderer_updateFrameIndex(fen_GlextexRenderer *self, fen_Int32 value) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->context != nullptr, FEN_ERROR_STATE);
  self->context->frame_index = (fen_Int32)(fen_Uint16)value;
  return FEN_OK;
}

}  // extern "C"
