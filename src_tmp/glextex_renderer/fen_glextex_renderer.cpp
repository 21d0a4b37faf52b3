// fen_GlextexRenderer: enabling (EGL context, programs), sizing (buffers,
// sampler, vertex arrays, framebuffer objects, matrices, EGL-image cache)
// and release.
#include "fen_heap2.h"
#include "glextex_renderer/fen_glextex_renderer_internal.h"
#include <GLES2/gl2ext.h>
#include "glextex_renderer/shaders/fen_glextex_shaders.h"

using fen_glextex::gl;

namespace {

constexpr fen_Int32 kDefaultMapCapacity = 64;
constexpr GLint kTextureUnit0[1] = {0};

// Full-frame quad: positions as signed normalized bytes, then texture
// coordinates as unsigned normalized bytes; (0, 0) at the target's first row.
constexpr fen_Int8 kQuadPositions[8] = {-128, -128, 127, -128, -128, 127, 127, 127};
constexpr fen_Uint8 kQuadTexCoords[8] = {0, 0, 255, 0, 0, 255, 255, 255};

struct StoredText {
  const fen_Uint32 *words;
  fen_Uint32 length;
};

template <typename Stored>
constexpr StoredText ref(const Stored &s) {
  return {s.words, s.length};
}

struct ProgramTexts {
  StoredText vertex;
  StoredText fragment;
  bool sampling;  // the fragment stage reads the source through kSampling
};

namespace sh = fen_glextex_shaders;
const ProgramTexts kPrograms[4] = {
    {ref(sh::kVertex), ref(sh::kDefaultFragment), true},
    {ref(sh::kVertex), ref(sh::kParamsFragment), true},
    {ref(sh::kVertex), ref(sh::kCopyFragment), true},
    {ref(sh::kVertex), ref(sh::kIndexFragment), false},
};

constexpr fen_Uint32 longestText() {
  fen_Uint32 n = sh::kSampling.length;
  for (fen_Uint32 m : {sh::kVertex.length, sh::kDefaultFragment.length,
                       sh::kParamsFragment.length, sh::kCopyFragment.length, sh::kIndexFragment.length})
    n = m > n ? m : n;
  return n;
}

fen_Result eglImage_create(void *, fen_Uint64 key, void **value) {
  fen_Result ret = FEN_OK;
  ANativeWindowBuffer *buffer = reinterpret_cast<ANativeWindowBuffer *>(static_cast<uintptr_t>(key));
  EGLImageKHR image = eglCreateImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID,
                                        static_cast<EGLClientBuffer>(buffer), nullptr);
  const EGLint error = eglGetError();
  if (error != EGL_SUCCESS) {
    fen_check_reportEglImage(__FILE__, __LINE__, __func__, "eglCreateImageKHR()", error);
    ret |= FEN_ERROR;
  }
  if (image == EGL_NO_IMAGE_KHR) {
    fen_check_reportEglImageFalse(__FILE__, __LINE__, __func__, "eglCreateImageKHR()");
    ret |= FEN_ERROR;
  }
  if (ret != FEN_OK) {
    if (image != EGL_NO_IMAGE_KHR) eglDestroyImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), image);
    return ret;
  }
  // While its image is cached the buffer stays alive, so no other buffer
  // can come to the same address and be handed this image.
  if (buffer->common.incRef != nullptr) buffer->common.incRef(&buffer->common);
  *value = image;
  return FEN_OK;
}

fen_Result eglImage_destroy(void *, fen_Uint64 key, void *value) {
  ANativeWindowBuffer *buffer = reinterpret_cast<ANativeWindowBuffer *>(static_cast<uintptr_t>(key));
  const EGLBoolean ok = eglDestroyImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), static_cast<EGLImageKHR>(value));
  const EGLint error = eglGetError();
  if (error != EGL_SUCCESS) fen_check_reportEglImage(__FILE__, __LINE__, __func__, "eglDestroyImageKHR()", error);
  if (!ok) fen_check_reportEglImageFalse(__FILE__, __LINE__, __func__, "eglDestroyImageKHR()");
  if (error != EGL_SUCCESS || !ok) return FEN_ERROR;
  if (buffer->common.decRef != nullptr) buffer->common.decRef(&buffer->common);
  return FEN_OK;
}

fen_Result uniformLocation(GLuint program, const char *name, GLint *location) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_GL(ret, *location = gl().glGetUniformLocation(program, name), exit);
  if (*location == -1) {
    fen_check_reportFalse(__FILE__, __LINE__, __func__, name, "exit");
    ret |= FEN_ERROR;
  }
exit:
  return ret;
}

// Sets u_TexelSize of every program that has it to the input size. The
// program must be in use.
fen_Result setTexelSize(GLuint program, fen_Int32 in_width, fen_Int32 in_height) {
  fen_Result ret = FEN_OK;
  GLint location = -1;
  FEN_CHECK_GL(ret, location = gl().glGetUniformLocation(program, "u_TexelSize"), exit);
  if (location != -1)
    FEN_CHECK_GL(ret, gl().glUniform2f(location, (float)(1.0 / in_width), (float)(1.0 / in_height)), exit);
exit:
  return ret;
}

// Compiles and links program `slot` and sets its fixed uniforms.
fen_Result buildProgram(fen_GlextexRendererContext *ctx, fen_Env *env, int slot, const char *preamble,
                        fen_Int32 in_width, fen_Int32 in_height) {
  fen_Result ret = FEN_OK;
  const ProgramTexts &texts = kPrograms[slot];
  char *vertex = nullptr, *sampling = nullptr, *fragment = nullptr;
  GLuint program = 0;
  GLint location = -1;
  const bool nv21 = ctx->yuv_target == 0;
  FEN_CHECK_GL(ret, program = gl().glCreateProgram(), exit);
  FEN_CHECK_COND(ret, program != 0, FEN_ERROR, exit);
  ctx->programs[slot] = program;

  FEN_CHECK(ret, fen_shader_text::readWords(texts.vertex.words, texts.vertex.length, env, &vertex), exit);
  {
    const char *strings[] = {preamble, vertex, nullptr};
    FEN_CHECK(ret, fen_Gles_glAttachShader(program, GL_VERTEX_SHADER, strings, env), exit);
  }
  FEN_CHECK(ret, fen_shader_text::readWords(texts.fragment.words, texts.fragment.length, env, &fragment), exit);
  if (texts.sampling) FEN_CHECK(ret, fen_shader_text::read(sh::kSampling, env, &sampling), exit);
  {
    const char *broken = slot == FEN_GLEXTEX_DEFAULT && fen_glextex::g_test_break_shader ? "#error forced\n" : "";
    const char *strings[] = {preamble, broken, sampling != nullptr ? sampling : "", fragment, nullptr};
    FEN_CHECK(ret, fen_Gles_glAttachShader(program, GL_FRAGMENT_SHADER, strings, env), exit);
  }
  FEN_CHECK(ret, fen_Gles_glLinkProgram(program, env), exit);

  FEN_CHECK_GL(ret, gl().glUseProgram(program), exit);
  if (slot == FEN_GLEXTEX_INDEX) {
    FEN_CHECK(ret, uniformLocation(program, "u_FrameIndex", &ctx->u_FrameIndex), unuse);
  } else {
    if (slot == FEN_GLEXTEX_DEFAULT) FEN_CHECK(ret, uniformLocation(program, "u_Matrices", &ctx->u_Matrices), unuse);
    FEN_CHECK(ret, uniformLocation(program, "u_Textures", &location), unuse);
    FEN_CHECK_GL(ret, gl().glUniform1iv(location, 1, kTextureUnit0), unuse);
    // Copy reads the texel size only where it reads the bytes itself.
    if (slot != FEN_GLEXTEX_COPY || nv21) {
      FEN_CHECK(ret, uniformLocation(program, "u_TexelSize", &location), unuse);
      FEN_CHECK_GL(ret, gl().glUniform2f(location, (float)(1.0 / in_width), (float)(1.0 / in_height)), unuse);
    }
    if (nv21) FEN_CHECK(ret, uniformLocation(program, "u_Plane", &ctx->u_Plane[slot]), unuse);
  }
unuse:
  FEN_CHECK_GL(ret, gl().glUseProgram(0), exit);
exit:
  ret |= fen_free(env, vertex);
  ret |= fen_free(env, sampling);
  ret |= fen_free(env, fragment);
  return ret;
}

// Reads the driver's extension list.
fen_Result readExtensions(bool *yuv_target, bool *texture_gather) {
  fen_Result ret = FEN_OK;
  GLint n = 0;
  *yuv_target = *texture_gather = false;
  FEN_CHECK_GL(ret, gl().glGetIntegerv(GL_NUM_EXTENSIONS, &n), exit);
  for (GLint i = 0; i < n; ++i) {
    const char *name = nullptr;
    FEN_CHECK_GL(ret, name = reinterpret_cast<const char *>(gl().glGetStringi(GL_EXTENSIONS, (GLuint)i)), exit);
    if (name == nullptr) continue;
    if (strcmp(name, "GL_EXT_YUV_target") == 0) *yuv_target = true;
    if (strcmp(name, "GL_VORN_YUV_texture_gather") == 0) *texture_gather = true;
  }
exit:
  return ret;
}

// Releases what init made: cached images, framebuffer objects, vertex
// arrays, sampler and buffers. The renderer's context must be current.
fen_Result releaseSizing(fen_GlextexRendererContext *ctx) {
  fen_Result ret = FEN_OK;
  FEN_CHECK(ret, fen_LruMap_recycle(&ctx->egl_map), exit);
  FEN_CHECK_GL(ret, gl().glDeleteTextures(1, &ctx->gb_tex), exit);
  FEN_CHECK_GL(ret, gl().glDeleteRenderbuffers(1, &ctx->gb_rbo), exit);
  FEN_CHECK_GL(ret, gl().glDeleteFramebuffers(1, &ctx->gb_fbo), exit);
  ctx->gb_tex = ctx->gb_rbo = ctx->gb_fbo = 0;
  FEN_CHECK_GL(ret, gl().glBindVertexArray(ctx->vertex_arrays[0]), exit);
  FEN_CHECK_GL(ret, gl().glDisableVertexAttribArray(1), exit);
  FEN_CHECK_GL(ret, gl().glDisableVertexAttribArray(0), exit);
  FEN_CHECK_GL(ret, gl().glBindVertexArray(ctx->vertex_arrays[1]), exit);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0), exit);
  FEN_CHECK_GL(ret, gl().glDisableVertexAttribArray(1), exit);
  FEN_CHECK_GL(ret, gl().glDisableVertexAttribArray(0), exit);
  FEN_CHECK_GL(ret, gl().glBindVertexArray(0), exit);
  FEN_CHECK_GL(ret, gl().glDisable(GL_PRIMITIVE_RESTART_FIXED_INDEX), exit);
  FEN_CHECK_GL(ret, gl().glDeleteVertexArrays(2, ctx->vertex_arrays), exit);
  FEN_CHECK_GL(ret, gl().glDeleteSamplers(1, ctx->samplers), exit);
  FEN_CHECK_GL(ret, gl().glDeleteBuffers(4, ctx->buffers), exit);
  memset(ctx->vertex_arrays, 0, sizeof(ctx->vertex_arrays));
  memset(ctx->samplers, 0, sizeof(ctx->samplers));
  memset(ctx->buffers, 0, sizeof(ctx->buffers));
  ctx->num_x = ctx->num_y = ctx->num_elements = 0;
  ctx->initialised = 0;
exit:
  return ret;
}

}  // namespace

extern "C" {

fen_Uint32 fen_GlextexRenderer_getBufferSize(fen_Int32 capacity) {
  const fen_Uint32 map = fen_LruMap_getBufferSize(capacity);
  if (map == 0) return 0;
  // Enabling also holds, for a while, a keyed cipher and three shader texts.
  const fen_Uint32 scratch = fen_Heap2_getBlockSize((fen_cipher::kSubkeys) * 4) +
                             fen_Heap2_getBlockSize(fen_cipher::kTableWords * 4) +
                             3 * fen_Heap2_getBlockSize(longestText() + 9);
  return fen_Heap2_getBlockSize(sizeof(fen_GlextexRendererContext)) + fen_Gles_getBufferSize() + map + scratch;
}

fen_Result fen_construct_GlextexRenderer(fen_GlextexRenderer *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->env = env;
  self->context = nullptr;
  return FEN_OK;
}

fen_Result fen_destruct_GlextexRenderer(fen_GlextexRenderer *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->context != nullptr) FEN_CHECK(ret, fen_GlextexRenderer_recycle(self), exit);
  self->env = nullptr;
  self->context = nullptr;
exit:
  return ret;
}

fen_Result fen_GlextexRenderer_enable(fen_GlextexRenderer *self, fen_Int32 in_width, fen_Int32 in_height,
                                     fen_Int32 interp_mode) {
  fen_Result ret = FEN_OK;
  fen_GlextexRendererContext *ctx = nullptr;
  char preamble[fen_glextex::kPreambleCapacity];
  bool yuv_target = false, texture_gather = false;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(in_width >= 1 && in_height >= 1, FEN_ERROR_PARAM);
  FEN_REQUIRE(0 <= interp_mode && interp_mode <= 9, FEN_ERROR_PARAM);
  if (self->context != nullptr) FEN_CHECK(ret, fen_GlextexRenderer_recycle(self), exit);
  FEN_CHECK_VALUE(ret,
                  (ctx = static_cast<fen_GlextexRendererContext *>(fen_malloc(self->env, sizeof(*ctx)))) != nullptr,
                  FEN_ERROR_MALLOC, exit);
  memset(ctx, 0, sizeof(*ctx));
  // From here on a failure leaves the partial record for recycle to release.
  self->context = ctx;
  ctx->frame_index = -1;
  ctx->interp_mode = interp_mode;
  ctx->map_capacity = kDefaultMapCapacity;
  ctx->u_Matrices = ctx->u_FrameIndex = -1;
  ctx->u_Plane[0] = ctx->u_Plane[1] = ctx->u_Plane[2] = -1;
  FEN_CHECK(ret, fen_construct_LruMap(&ctx->egl_map, self->env), exit);
  FEN_CHECK(ret, fen_construct_Gles(&ctx->gles, self->env), exit);
  ctx->gles.client_version = 3;
  FEN_CHECK(ret, fen_Gles_initPbuffer(&ctx->gles, 64, 16, fen_Gles_getCurrentContext()), exit);
  FEN_CHECK(ret, fen_Gles_saveCurrent(&ctx->gles), exit);
  FEN_CHECK(ret, fen_Gles_makeCurrent(&ctx->gles), restore);

  FEN_CHECK(ret, readExtensions(&yuv_target, &texture_gather), restore);
  ctx->yuv_target = yuv_target ? 1 : 0;
  FEN_CHECK_COND(ret, fen_glextex::buildPreamble(preamble, sizeof(preamble), yuv_target, texture_gather, interp_mode),
                 FEN_ERROR, restore);
  for (int slot = FEN_GLEXTEX_DEFAULT; slot <= FEN_GLEXTEX_INDEX; ++slot)
    FEN_CHECK(ret, buildProgram(ctx, self->env, slot, preamble, in_width, in_height), restore);
  FEN_CHECK_GL(ret, gl().glFinish(), restore);
restore:
  ret |= fen_Gles_restoreCurrent(&ctx->gles);
exit:
  return ret;
}

fen_Result fen_GlextexRenderer_init(fen_GlextexRenderer *self, fen_Int32 in_width, fen_Int32 in_height,
                                   fen_Int32 out_width, fen_Int32 out_height) {
  fen_Result ret = FEN_OK;
  fen_GlextexRendererContext *ctx = nullptr;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE((ctx = self->context) != nullptr, FEN_ERROR_STATE);
  FEN_REQUIRE(in_width >= 1 && in_height >= 1 && out_width >= 1 && out_height >= 1, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Gles_saveCurrent(&ctx->gles), exit);
  FEN_CHECK(ret, fen_Gles_makeCurrent(&ctx->gles), restore);
  // A second init replaces the first set instead of leaking it.
  if (ctx->initialised) FEN_CHECK(ret, releaseSizing(ctx), restore);
  ctx->initialised = 1;
  FEN_CHECK_GL(ret, gl().glGenBuffers(4, ctx->buffers), restore);
  FEN_CHECK_GL(ret, gl().glGenSamplers(1, ctx->samplers), restore);
  FEN_CHECK_GL(ret, gl().glGenVertexArrays(2, ctx->vertex_arrays), restore);

  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, ctx->buffers[0]), restore);
  FEN_CHECK_GL(ret, gl().glBufferData(GL_ARRAY_BUFFER, 16, nullptr, GL_STATIC_DRAW), restore);
  FEN_CHECK_GL(ret, gl().glBufferSubData(GL_ARRAY_BUFFER, 0, 8, kQuadPositions), restore);
  FEN_CHECK_GL(ret, gl().glBufferSubData(GL_ARRAY_BUFFER, 8, 8, kQuadTexCoords), restore);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, 0), restore);

  for (GLenum wrap : {GL_TEXTURE_WRAP_S, GL_TEXTURE_WRAP_T, GL_TEXTURE_WRAP_R})
    FEN_CHECK_GL(ret, gl().glSamplerParameteri(ctx->samplers[0], wrap, GL_CLAMP_TO_EDGE), restore);
  for (GLenum filter : {GL_TEXTURE_MIN_FILTER, GL_TEXTURE_MAG_FILTER})
    FEN_CHECK_GL(ret, gl().glSamplerParameteri(ctx->samplers[0], filter, GL_LINEAR), restore);

  FEN_CHECK_GL(ret, gl().glGenFramebuffers(1, &ctx->gb_fbo), restore);
  FEN_CHECK_GL(ret, gl().glGenRenderbuffers(1, &ctx->gb_rbo), restore);
  FEN_CHECK_GL(ret, gl().glGenTextures(1, &ctx->gb_tex), restore);
  FEN_CHECK_GL(ret, gl().glEnable(GL_PRIMITIVE_RESTART_FIXED_INDEX), restore);

  FEN_CHECK_GL(ret, gl().glBindVertexArray(ctx->vertex_arrays[0]), restore);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray(0), restore);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray(1), restore);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, ctx->buffers[0]), restore);
  FEN_CHECK_GL(ret, gl().glVertexAttribPointer(0, 2, GL_BYTE, GL_TRUE, 0, (const void *)0), restore);
  FEN_CHECK_GL(ret, gl().glVertexAttribPointer(1, 2, GL_UNSIGNED_BYTE, GL_TRUE, 0, (const void *)8), restore);
  FEN_CHECK_GL(ret, gl().glBindVertexArray(ctx->vertex_arrays[1]), restore);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray(0), restore);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray(1), restore);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, ctx->buffers[1]), restore);
  FEN_CHECK_GL(ret, gl().glVertexAttribPointer(0, 2, GL_FLOAT, GL_FALSE, 0, (const void *)0), restore);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, ctx->buffers[2]), restore);
  FEN_CHECK_GL(ret, gl().glVertexAttribPointer(1, 2, GL_FLOAT, GL_FALSE, 0, (const void *)0), restore);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, ctx->buffers[3]), restore);
  FEN_CHECK_GL(ret, gl().glBindVertexArray(0), restore);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, 0), restore);
  // The frames are of init's input size, which may differ from enable's.
  for (GLuint program : ctx->programs) {
    FEN_CHECK_GL(ret, gl().glUseProgram(program), restore);
    FEN_CHECK(ret, setTexelSize(program, in_width, in_height), unuse);
  }
  FEN_CHECK_GL(ret, gl().glUseProgram(0), restore);
  FEN_CHECK_GL(ret, gl().glFinish(), restore);

  FEN_CHECK(ret, fen_Mvec8Real_setIdentity(&ctx->mvec_l), restore);
  FEN_CHECK(ret, fen_Mvec8Real_setIdentity(&ctx->mvec_r), restore);
  if (ctx->interp_mode == 0) {
    ctx->mvec_l.m[0] = 1.0 / in_width;
    ctx->mvec_l.m[2] = 0.5 / in_width;
    ctx->mvec_l.m[4] = 1.0 / in_height;
    ctx->mvec_l.m[5] = 0.5 / in_height;
  }
  ctx->mvec_r.m[0] = out_width;
  ctx->mvec_r.m[2] = -0.5;
  ctx->mvec_r.m[4] = out_height;
  ctx->mvec_r.m[5] = -0.5;
  ctx->out_width = out_width;
  ctx->out_height = out_height;
  goto restore;
unuse:
  gl().glUseProgram(0);
restore:
  ret |= fen_Gles_restoreCurrent(&ctx->gles);
  if (ret == FEN_OK)
    FEN_CHECK(ret, fen_LruMap_init(&ctx->egl_map, ctx->map_capacity, eglImage_create, eglImage_destroy, nullptr),
              exit);
exit:
  return ret;
}

fen_Result fen_GlextexRenderer_recycle(fen_GlextexRenderer *self) {
  fen_Result ret = FEN_OK;
  fen_GlextexRendererContext *ctx = nullptr;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if ((ctx = self->context) == nullptr) return FEN_OK;
  // Without an EGL context nothing of GL was made.
  if (fen_Gles_getContext(&ctx->gles) != EGL_NO_CONTEXT) {
    FEN_CHECK(ret, fen_Gles_saveCurrent(&ctx->gles), exit);
    FEN_CHECK(ret, fen_Gles_makeCurrent(&ctx->gles), restore);
    if (ctx->initialised) FEN_CHECK(ret, releaseSizing(ctx), restore);
    for (GLuint &program : ctx->programs) {
      if (program != 0) FEN_CHECK_GL(ret, gl().glDeleteProgram(program), restore);
      program = 0;
    }
    FEN_CHECK_GL(ret, gl().glFinish(), restore);
  restore:
    ret |= fen_Gles_restoreCurrent(&ctx->gles);
    if (ret != FEN_OK) goto exit;
  }
  FEN_CHECK(ret, fen_destruct_Gles(&ctx->gles), exit);
  FEN_CHECK(ret, fen_destruct_LruMap(&ctx->egl_map), exit);
  memset(ctx, 0, sizeof(*ctx));
  FEN_CHECK(ret, fen_free(self->env, ctx), exit);
  self->context = nullptr;
exit:
  return ret;
}

}  // extern "C"
