// fen_VIRoreRenderer: the full-frame effect passes and their inputs.
#include <stdio.h>

#include "fen_check.h"
#include "fen_virore_effect_shaders.h"
#include "fen_virore_renderer.h"
#include "fen_virore_renderer_internal.h"

using namespace fen_virore_renderer;

namespace {

namespace shaders = fen_virore_effect_shaders;

// The slot whose luma holds the circle of confusion.
constexpr fen_Int32 kCocSlot = 2;
// Position (x, y, z) and texture coordinate of each vertex of the quad's
// strip.
constexpr GLsizei kQuadStride = 5 * sizeof(GLfloat);
constexpr GLfloat kQuad[4][5] = {{-1, -1, 1, 0, 0}, {-1, 1, 1, 0, 1}, {1, -1, 1, 1, 0}, {1, 1, 1, 1, 1}};
constexpr GLfloat kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
// 8 / 255: the grain that the weak deblur leaves alone.
constexpr GLfloat kDeblurNoiseLevel = 0.03137255f;
constexpr fen_Int32 kUnits = 3;

struct Sampler {
  const char *name;
  GLuint texture;
};

struct Value {
  const char *name;
  GLfloat value;
};

// One quad draw: the program, its target and what it reads. Samplers sit
// on the texture unit of their index; a NULL name ends each list.
struct Pass {
  fen_Int32 program;
  GLuint target;
  fen_Int32 width, height;
  const char *matrix;
  GLboolean transpose;
  Sampler samplers[kUnits];
  Value values[4];
  GLint uv_swap;  // -1: the program has none
};

fen_Result readBody(fen_Int32 program, fen_Env *env, char **body) {
  switch (program) {
    case FEN_VIRORE_PROGRAM_BOKEH: return fen_shader_text::read(shaders::kFragmentBokeh, env, body);
    case FEN_VIRORE_PROGRAM_COC: return fen_shader_text::read(shaders::kFragmentCoc, env, body);
    case FEN_VIRORE_PROGRAM_DEBLUR: return fen_shader_text::read(shaders::kFragmentDeblur, env, body);
    default: return fen_shader_text::read(shaders::kFragmentPrepare, env, body);
  }
}

// The pass's program, built when it does not exist yet.
fen_Result effectProgram(fen_VIRoreRenderer *r, fen_Int32 index, GLuint *program) {
  fen_Result ret = FEN_OK;
  char *vertex = nullptr, *head = nullptr, *bilinear = nullptr, *body = nullptr;
  if (r->programs[index] == 0) {
    FEN_CHECK(ret, fen_shader_text::read(shaders::kVertex, r->env, &vertex), exit);
    FEN_CHECK(ret, fen_shader_text::read(shaders::kFragmentHead, r->env, &head), exit);
    FEN_CHECK(ret, fen_shader_text::read(fen_virore_shaders::kBilinear, r->env, &bilinear), exit);
    FEN_CHECK(ret, readBody(index, r->env, &body), exit);
    const char *vertex_texts[] = {vertex, nullptr};
    const char *fragment_texts[] = {head, bilinear, index == breakProgram() ? "not glsl;\n" : "", body, nullptr};
    r->programs[index] = fen_Gles_glBuildProgram(vertex_texts, fragment_texts, r->env);
    FEN_CHECK_COND(ret, r->programs[index] != 0, FEN_ERROR, exit);
  }
  *program = r->programs[index];
exit:
  if (body != nullptr) ret |= fen_free(r->env, body);
  if (bilinear != nullptr) ret |= fen_free(r->env, bilinear);
  if (head != nullptr) ret |= fen_free(r->env, head);
  if (vertex != nullptr) ret |= fen_free(r->env, vertex);
  return ret;
}

// Draws the quad of one pass. Sampling goes through a nearest sampler of
// its own, so a level-0 texture without mipmaps (a render target) reads as
// complete.
fen_Result drawQuad(fen_VIRoreRenderer *r, const Pass &p, GLuint sampler) {
  fen_Result ret = FEN_OK;
  GLuint program = 0;
  GLint position = -1, coords = -1, location = -1;
  GLenum status = 0;
  FEN_CHECK(ret, effectProgram(r, p.program, &program), exit);
  FEN_CHECK_GL(ret, gl().glUseProgram(program), exit);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, r->buffers[0]), exit);
  FEN_CHECK_GL(ret, gl().glBufferData(GL_ARRAY_BUFFER, sizeof(kQuad), kQuad, GL_STATIC_DRAW), exit);
  FEN_CHECK_GL(ret, position = gl().glGetAttribLocation(program, "a_Position"), exit);
  FEN_CHECK_GL(ret, coords = gl().glGetAttribLocation(program, "a_TexCoords"), exit);
  FEN_CHECK_COND(ret, position >= 0 && coords >= 0, FEN_ERROR, exit);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray((GLuint)position), exit);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray((GLuint)coords), exit);
  FEN_CHECK_GL(ret, gl().glVertexAttribPointer((GLuint)position, 3, GL_FLOAT, GL_FALSE, kQuadStride, (const void *)0),
               exit);
  FEN_CHECK_GL(ret,
               gl().glVertexAttribPointer((GLuint)coords, 2, GL_FLOAT, GL_FALSE, kQuadStride,
                                          (const void *)(3 * sizeof(GLfloat))),
               exit);
  FEN_CHECK_GL(ret, location = gl().glGetUniformLocation(program, p.matrix), exit);
  FEN_CHECK_GL(ret, gl().glUniformMatrix3fv(location, 1, p.transpose, kIdentity), exit);
  for (fen_Int32 u = 0; u < kUnits && p.samplers[u].name != nullptr; ++u) {
    FEN_CHECK_GL(ret, location = gl().glGetUniformLocation(program, p.samplers[u].name), exit);
    FEN_CHECK_GL(ret, gl().glUniform1i(location, u), exit);
    FEN_CHECK_GL(ret, gl().glActiveTexture(GL_TEXTURE0 + (GLenum)u), exit);
    FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, p.samplers[u].texture), exit);
    FEN_CHECK_GL(ret, gl().glBindSampler((GLuint)u, sampler), exit);
  }
  for (const Value &v : p.values) {
    if (v.name == nullptr) break;
    FEN_CHECK_GL(ret, location = gl().glGetUniformLocation(program, v.name), exit);
    FEN_CHECK_GL(ret, gl().glUniform1f(location, v.value), exit);
  }
  if (p.uv_swap >= 0) {
    FEN_CHECK_GL(ret, location = gl().glGetUniformLocation(program, "uv_swap"), exit);
    FEN_CHECK_GL(ret, gl().glUniform1i(location, p.uv_swap), exit);
  }
  FEN_CHECK_GL(ret, gl().glBindFramebuffer(GL_FRAMEBUFFER, r->framebuffers[0]), exit);
  FEN_CHECK_GL(ret, gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, p.target, 0),
               exit);
  FEN_CHECK_GL(ret, status = gl().glCheckFramebufferStatus(GL_FRAMEBUFFER), exit);
  FEN_CHECK_COND(ret, status == GL_FRAMEBUFFER_COMPLETE, FEN_ERROR, exit);
  FEN_CHECK_GL(ret, gl().glViewport(0, 0, p.width, p.height), exit);
  FEN_CHECK_GL(ret, gl().glDrawArrays(GL_TRIANGLE_STRIP, 0, 4), exit);
exit:
  return ret;
}

// The passes of one effect between the EGL bracket, with the shared sampler
// and the unbinding that follows also a failure. `finish` flushes and
// waits for the draws; `mipmaps` (0: none) is regenerated afterwards.
template <size_t N>
fen_Result runPasses(fen_VIRoreRenderer *r, const Pass (&passes)[N], bool finish, GLuint mipmaps) {
  fen_Result ret = FEN_OK;
  GLuint sampler = 0;
  FEN_CHECK(ret, enter(r), exit);
  FEN_CHECK_GL(ret, gl().glGenSamplers(1, &sampler), unbind);
  FEN_CHECK_GL(ret, gl().glSamplerParameteri(sampler, GL_TEXTURE_MIN_FILTER, GL_NEAREST), unbind);
  FEN_CHECK_GL(ret, gl().glSamplerParameteri(sampler, GL_TEXTURE_MAG_FILTER, GL_NEAREST), unbind);
  for (const Pass &p : passes) FEN_CHECK(ret, drawQuad(r, p, sampler), unbind);
  if (finish) {
    FEN_CHECK_GL(ret, gl().glFlush(), unbind);
    FEN_CHECK_GL(ret, gl().glFinish(), unbind);
  }
  if (mipmaps != 0) {
    FEN_CHECK_GL(ret, gl().glBindFramebuffer(GL_FRAMEBUFFER, 0), unbind);
    FEN_CHECK_GL(ret, gl().glActiveTexture(GL_TEXTURE0), unbind);
    FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, mipmaps), unbind);
    FEN_CHECK_GL(ret, gl().glGenerateMipmap(GL_TEXTURE_2D), unbind);
  }
unbind:
  for (fen_Int32 u = kUnits - 1; u >= 0; --u) {
    gl().glActiveTexture(GL_TEXTURE0 + (GLenum)u);
    gl().glBindTexture(GL_TEXTURE_2D, 0);
    gl().glBindSampler((GLuint)u, 0);
  }
  if (sampler != 0) gl().glDeleteSamplers(1, &sampler);
  gl().glUseProgram(0);
  gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ret |= fen_Gles_glCheckErrors();
  ret |= leave(r);
exit:
  return ret;
}

// FEN_OK when the renderer can run an effect into `slot` at w x h: it is
// initialised, has the circle-of-confusion slot, and the target is a
// valid slot other than `excluded`.
fen_Result checkPass(const fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width, fen_Int32 height,
                     fen_Int32 excluded) {
  FEN_REQUIRE(r != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(r), FEN_ERROR_STATE);
  FEN_REQUIRE(validSlot(r, kCocSlot), FEN_ERROR_STATE);
  FEN_REQUIRE(validSlot(r, slot) && slot != excluded && width >= 2 && height >= 2, FEN_ERROR_PARAM);
  return FEN_OK;
}

bool allocated(const fen_VIRoreTextureSize &record) { return record.width > 0 && record.height > 0; }

// Steps of one pixel of the effect size, or of w x h before a prepare.
void effectSteps(const fen_VIRoreRenderer *r, fen_Int32 width, fen_Int32 height, GLfloat *inv_w, GLfloat *inv_h) {
  *inv_w = 1.0f / (GLfloat)(r->effect_width > 0 ? r->effect_width : width);
  *inv_h = 1.0f / (GLfloat)(r->effect_height > 0 ? r->effect_height : height);
}

// Allocates slot's luma under the engine's context (the bracket of its own).
fen_Result allocateLuma(fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width, fen_Int32 height, GLenum format,
                        bool print) {
  fen_Result ret = FEN_OK;
  GLint level_w = 0, level_h = 0;
  const fen_VIRoreTextureSize before = r->sizes[2 * slot];
  FEN_CHECK(ret, enter(r), exit);
  FEN_CHECK(ret, allocateTexture(r, 2 * slot, width, height, format), unbind);
  if (print) {
    const fen_VIRoreTextureSize &after = r->sizes[2 * slot];
    if (before.width != after.width || before.height != after.height || before.internal_format != format)
      printf("glteximage2d\n");
    FEN_CHECK_GL(ret, gl().glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level_w), unbind);
    FEN_CHECK_GL(ret, gl().glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level_h), unbind);
    printf("%d %d\n", level_w, level_h);
  }
unbind:
  gl().glBindTexture(GL_TEXTURE_2D, 0);
  ret |= fen_Gles_glCheckErrors();
  ret |= leave(r);
exit:
  return ret;
}

fen_Result prepareTargetInContext(fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width, fen_Int32 height) {
  fen_Result ret = enter(r);
  if (ret != FEN_OK) return ret;
  ret = fen_VIRoreRenderer_prepareTarget(r, slot, width, height);
  return ret | leave(r);
}

}  // namespace

extern "C" {

fen_Result fen_VIRoreRenderer_createCOC(fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width, fen_Int32 height,
                                        double focus) {
  fen_Result ret = checkPass(r, slot, width, height, -1);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(allocated(r->aux_sizes_a[FEN_VIRORE_EFFECT_DEFOCUS]), FEN_ERROR_STATE);
  GLfloat inv_w, inv_h;
  effectSteps(r, width, height, &inv_w, &inv_h);
  FEN_CHECK(ret, prepareTargetInContext(r, slot, width, height), exit);
  {
    const Pass passes[] = {{FEN_VIRORE_PROGRAM_COC, r->textures[2 * slot], width, height, "matrix", GL_TRUE,
                            {{"u_Texture_coc", r->aux_textures_a[FEN_VIRORE_EFFECT_DEFOCUS]}},
                            {{"inv_size_w", inv_w}, {"inv_size_h", inv_h}, {"disp_focus", (GLfloat)focus}},
                            -1}};
    // Its consumers sample the circle of confusion through mipmaps.
    FEN_CHECK(ret, runPasses(r, passes, false, r->textures[2 * slot]), exit);
  }
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_bokeh(fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width, fen_Int32 height,
                                    double deg) {
  fen_Result ret = checkPass(r, slot, width, height, kCocSlot);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(r->effect_width > 0 && allocated(r->sizes[2 * kCocSlot]), FEN_ERROR_STATE);
  GLfloat inv_w, inv_h;
  effectSteps(r, width, height, &inv_w, &inv_h);
  // The slot's record says RGB8 now, so the next mesh draw into the slot
  // reallocates it as R8.
  FEN_CHECK(ret, allocateLuma(r, slot, width, height, GL_RGB8, true), exit);
  {
    const Pass passes[] = {{FEN_VIRORE_PROGRAM_BOKEH, r->textures[2 * slot], width, height, "matrix", GL_TRUE,
                            {{"u_Texture", r->aux_textures_b[0]}, {"u_Texture_coc", r->textures[2 * kCocSlot]}},
                            {{"inv_size_w", inv_w}, {"inv_size_h", inv_h}, {"deg", (GLfloat)deg}},
                            -1}};
    FEN_CHECK(ret, runPasses(r, passes, true, 0), exit);
  }
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_weakDeblur(fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width, fen_Int32 height) {
  fen_Result ret = checkPass(r, slot, width, height, 0);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(allocated(r->aux_sizes_a[FEN_VIRORE_EFFECT_DEBLUR_COEFF]) && allocated(r->sizes[0]), FEN_ERROR_STATE);
  FEN_CHECK(ret, prepareTargetInContext(r, slot, width, height), exit);
  {
    const Pass passes[] = {
        {FEN_VIRORE_PROGRAM_DEBLUR, r->textures[2 * slot], width, height, "matrix", GL_TRUE,
         {{"u_Texture", r->textures[0]}, {"u_Texture_coeff", r->aux_textures_a[FEN_VIRORE_EFFECT_DEBLUR_COEFF]}},
         {{"inv_size_w", 1.0f / (GLfloat)width}, {"inv_size_h", 1.0f / (GLfloat)height},
          {"noise_level", kDeblurNoiseLevel}},
         -1}};
    FEN_CHECK(ret, runPasses(r, passes, true, 0), exit);
  }
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_bokeh_YUV(fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width, fen_Int32 height,
                                        fen_Int32 source_slot, double deg) {
  fen_Result ret = checkPass(r, slot, width, height, kCocSlot);
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(validSlot(r, source_slot) && source_slot != slot, FEN_ERROR_PARAM);
  FEN_REQUIRE(allocated(r->sizes[2 * source_slot]) && allocated(r->sizes[2 * source_slot + 1]) &&
                  allocated(r->sizes[2 * kCocSlot]),
              FEN_ERROR_STATE);
  // Both planes step by one luma pixel, so the blur covers the same part of
  // the picture in each; the bokeh's own steps would otherwise remain.
  const GLfloat inv_w = 1.0f / (GLfloat)width, inv_h = 1.0f / (GLfloat)height;
  const GLuint coc = r->textures[2 * kCocSlot];
  FEN_CHECK(ret, prepareTargetInContext(r, slot, width, height), exit);
  {
    const Pass passes[] = {
        {FEN_VIRORE_PROGRAM_BOKEH, r->textures[2 * slot], width, height, "matrix", GL_TRUE,
         {{"u_Texture", r->textures[2 * source_slot]}, {"u_Texture_coc", coc}},
         {{"inv_size_w", inv_w}, {"inv_size_h", inv_h}, {"deg", (GLfloat)deg}},
         -1},
        {FEN_VIRORE_PROGRAM_BOKEH, r->textures[2 * slot + 1], width >> 1, height >> 1, "matrix", GL_TRUE,
         {{"u_Texture", r->textures[2 * source_slot + 1]}, {"u_Texture_coc", coc}},
         {{"inv_size_w", inv_w}, {"inv_size_h", inv_h}, {"deg", (GLfloat)deg}},
         -1}};
    FEN_CHECK(ret, runPasses(r, passes, false, 0), exit);
  }
  r->sizes[2 * slot + 1].vu_order = r->sizes[2 * source_slot + 1].vu_order;
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_prepare(fen_VIRoreRenderer *r, const void *ignored, fen_Int32 width, fen_Int32 height,
                                      fen_Int32 slot) {
  (void)ignored;
  fen_Result ret = checkPass(r, slot, width, height, kCocSlot);
  GLint level_w = 0, level_h = 0;
  if (ret != FEN_OK) return ret;
  FEN_REQUIRE(allocated(r->sizes[2 * slot]) && allocated(r->sizes[2 * slot + 1]) && allocated(r->sizes[2 * kCocSlot]),
              FEN_ERROR_STATE);
  FEN_CHECK(ret, enter(r), exit);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, r->aux_textures_b[0]), unbind);
  FEN_CHECK_GL(ret, gl().glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &level_w), unbind);
  FEN_CHECK_GL(ret, gl().glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_HEIGHT, &level_h), unbind);
  if (level_w != width || level_h != height) {
    printf("%d %d\n", level_w, level_h);
    printf("%d %d\n", width, height);
    FEN_CHECK_GL(ret,
                 gl().glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA32F, width, height, 0, GL_RGBA, GL_FLOAT, nullptr),
                 unbind);
  }
unbind:
  gl().glBindTexture(GL_TEXTURE_2D, 0);
  ret |= fen_Gles_glCheckErrors();
  ret |= leave(r);
  if (ret != FEN_OK) goto exit;
  {
    const Pass passes[] = {{FEN_VIRORE_PROGRAM_PREPARE, r->aux_textures_b[0], width, height, "matrix", GL_TRUE,
                            {{"u_Texture_y", r->textures[2 * slot]},
                             {"u_Texture_uv", r->textures[2 * slot + 1]},
                             {"u_Texture_coc", r->textures[2 * kCocSlot]}},
                            {},
                            r->sizes[2 * slot + 1].vu_order}};
    FEN_CHECK(ret, runPasses(r, passes, false, r->aux_textures_b[0]), exit);
  }
  r->effect_width = width;
  r->effect_height = height;
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_setEffectTexture(fen_VIRoreRenderer *r, const fen_Image *image, fen_Int32 which) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(r != nullptr && image != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(r), FEN_ERROR_STATE);
  FEN_REQUIRE((which == FEN_VIRORE_EFFECT_DEFOCUS || which == FEN_VIRORE_EFFECT_DEBLUR_COEFF) && image->width >= 2 &&
                  image->height >= 2 && image->pitch >= image->width && image->p_dat != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(oneBytePixels(image), FEN_ERROR_UNSUPPORTED);
  const fen_Int32 w = image->width, h = image->height;
  FEN_CHECK(ret, enter(r), exit);
  FEN_CHECK_GL(ret, gl().glPixelStorei(GL_UNPACK_ROW_LENGTH, image->pitch), unbind);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, r->aux_textures_a[which]), unbind);
  FEN_CHECK_GL(ret, gl().glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, image->p_dat),
               unbind);
  r->aux_sizes_a[which] = {w, h, GL_R8, 0};
unbind:
  gl().glBindTexture(GL_TEXTURE_2D, 0);
  gl().glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  ret |= fen_Gles_glCheckErrors();
  ret |= leave(r);
exit:
  return ret;
}

}  // extern "C"
