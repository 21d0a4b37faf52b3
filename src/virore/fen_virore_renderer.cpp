// fen_VIRoreRenderer: GL objects, upload, mesh draw and read-back.
#include "fen_virore_renderer.h"

#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"
#include "fen_virore_grid_sink.h"
#include "fen_virore_renderer_internal.h"
#include "fen_virore_renderer_test_hooks.h"
#include "fen_virore_shaders.h"

using fen_virore_grid::nodeAt;
using namespace fen_virore_renderer;

namespace {

constexpr fen_Int32 kMaxSlots = 1024;
constexpr fen_Int32 kPrograms = 3;
constexpr fen_Int32 kChromaProgram = 1;
constexpr GLsizei kVertexBytes = 16;

int g_break_program = -1;
bool g_split_strip = true;

using Vertex = MeshVertex;

fen_Result setParameters(GLuint texture, GLenum min_filter, GLenum mag_filter) {
  fen_Result ret = FEN_OK;
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, texture), exit);
  FEN_CHECK_GL(ret, gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE), exit);
  FEN_CHECK_GL(ret, gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE), exit);
  FEN_CHECK_GL(ret, gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, (GLint)min_filter), exit);
  FEN_CHECK_GL(ret, gl().glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, (GLint)mag_filter), exit);
exit:
  return ret;
}

// Programs 0..2 from the deciphered texts; FEN_ERROR when one does not build.
fen_Result buildPrograms(fen_VIRoreRenderer *r) {
  fen_Result ret = FEN_OK;
  fen_Env *env = r->env;
  char *vertex = nullptr, *head = nullptr, *bilinear = nullptr, *body = nullptr;
  FEN_CHECK(ret, fen_shader_text::read(fen_virore_shaders::kVertex, env, &vertex), exit);
  FEN_CHECK(ret, fen_shader_text::read(fen_virore_shaders::kFragmentHead, env, &head), exit);
  FEN_CHECK(ret, fen_shader_text::read(fen_virore_shaders::kBilinear, env, &bilinear), exit);
  for (fen_Int32 p = 0; p < kPrograms; ++p) {
    switch (p) {
      case 0: FEN_CHECK(ret, fen_shader_text::read(fen_virore_shaders::kFragmentBilinear, env, &body), exit); break;
      case 1: FEN_CHECK(ret, fen_shader_text::read(fen_virore_shaders::kFragmentSampler, env, &body), exit); break;
      default: FEN_CHECK(ret, fen_shader_text::read(fen_virore_shaders::kFragmentAdaptive, env, &body), exit); break;
    }
    const char *vertex_texts[] = {vertex, nullptr};
    const char *fragment_texts[] = {head, bilinear, p == g_break_program ? "not glsl;\n" : "", body, nullptr};
    r->programs[p] = fen_Gles_glBuildProgram(vertex_texts, fragment_texts, env);
    ret |= fen_free(env, body);
    body = nullptr;
    FEN_CHECK_COND(ret, r->programs[p] != 0, FEN_ERROR, exit);
  }
exit:
  if (body != nullptr) ret |= fen_free(env, body);
  if (bilinear != nullptr) ret |= fen_free(env, bilinear);
  if (head != nullptr) ret |= fen_free(env, head);
  if (vertex != nullptr) ret |= fen_free(env, vertex);
  return ret;
}

// Vertices (one per node) and the serpentine strip's indices.
void buildMesh(const fen_VIRoreGrid *level, Vertex *vertices, GLushort *indices, fen_Int32 width, fen_Int32 height,
               fen_Int32 source_width, fen_Int32 source_height, const void *data, fen_VIRoreDCFunc inverse,
               const fen_RectInt32 *rect) {
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  const double left = rect ? rect->left : 0.0, top = rect ? rect->top : 0.0;
  const double span_x = rect ? (double)rect->right - rect->left : width;
  const double span_y = rect ? (double)rect->bottom - rect->top : height;
  for (fen_Int32 i = 0; i < gh; ++i) {
    for (fen_Int32 j = 0; j < gw; ++j) {
      const fen_Float32 *node = nodeAt(level, i, j);
      double sx = node[0], sy = node[1];
      inverse(data, &sx, &sy, node[0], node[1]);
      Vertex &v = vertices[i * gw + j];
      v.px = (GLfloat)(2.0 * (node[2] - left) / span_x - 1.0);
      v.py = (GLfloat)(2.0 * (node[3] - top) / span_y - 1.0);
      v.s = (GLfloat)(sx / source_width);
      v.t = (GLfloat)(sy / source_height);
    }
  }
  fen_Int32 e = 0;
  for (fen_Int32 r = 0; r + 1 < gh; ++r) {
    for (fen_Int32 k = 0; k < gw; ++k) {
      const fen_Int32 c = (r & 1) == 0 ? k : gw - 1 - k;
      indices[e++] = (GLushort)(gw * r + c);
      indices[e++] = (GLushort)(gw * (r + 1) + c);
    }
  }
}

// The uniforms of a mesh program, left in use.
fen_Result setUniforms(GLuint program, const GLfloat *image_size) {
  fen_Result ret = FEN_OK;
  GLint sampler = -1, size = -1;
  FEN_CHECK_GL(ret, gl().glUseProgram(program), exit);
  FEN_CHECK_GL(ret, sampler = gl().glGetUniformLocation(program, "u_Texture"), exit);
  FEN_CHECK_GL(ret, gl().glUniform1i(sampler, 0), exit);
  if (image_size != nullptr) {
    FEN_CHECK_GL(ret, size = gl().glGetUniformLocation(program, "image_size"), exit);
    FEN_CHECK_GL(ret, gl().glUniform2f(size, image_size[0], image_size[1]), exit);
  }
exit:
  return ret;
}

// Whether the mesh programs read their attributes at the locations of
// `program`, so that one attribute set-up serves them all.
bool sameAttributes(const fen_VIRoreRenderer *r, GLuint program) {
  const GLint position = gl().glGetAttribLocation(program, "a_Position");
  const GLint coords = gl().glGetAttribLocation(program, "a_TexCoords");
  for (fen_Int32 p = 0; p < kPrograms; ++p)
    if (gl().glGetAttribLocation(r->programs[p], "a_Position") != position ||
        gl().glGetAttribLocation(r->programs[p], "a_TexCoords") != coords)
      return false;
  return fen_Gles_glCheckErrors() == FEN_OK;
}

// The runs of a split strip, one draw each from the list in the bound
// element buffer; the uniforms of every program are set first.
fen_Result drawRuns(const fen_VIRoreRenderer *r, const MeshRun *runs, fen_Int32 count, const GLfloat *image_size) {
  fen_Result ret = FEN_OK;
  GLuint used = 0;
  for (fen_Int32 p = 0; p < kPrograms; ++p) FEN_CHECK(ret, setUniforms(r->programs[p], image_size), exit);
  for (fen_Int32 k = 0; k < count; ++k) {
    const GLuint program = r->programs[runs[k].program];
    if (program != used) FEN_CHECK_GL(ret, gl().glUseProgram(program), exit);
    used = program;
    FEN_CHECK_GL(ret,
                 gl().glDrawElements(GL_TRIANGLES, runs[k].count, GL_UNSIGNED_SHORT,
                                     (const void *)(sizeof(GLushort) * (size_t)runs[k].first)),
                 exit);
  }
exit:
  return ret;
}

// One pass: program, mesh, source texture, target texture, clear, draw (the
// strip, or the runs of its split when given).
fen_Result drawPass(fen_VIRoreRenderer *r, GLuint program, GLuint source, GLuint target, fen_Int32 width,
                    fen_Int32 height, const GLfloat *clear, GLsizei count, const GLfloat *image_size,
                    const MeshRun *runs = nullptr, fen_Int32 run_count = 0) {
  fen_Result ret = FEN_OK;
  GLint position = -1, coords = -1, sampler = -1, size = -1;
  GLenum status = 0;
  FEN_CHECK_GL(ret, gl().glUseProgram(program), exit);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, r->buffers[0]), exit);
  FEN_CHECK_GL(ret, sampler = gl().glGetUniformLocation(program, "u_Texture"), exit);
  FEN_CHECK_GL(ret, gl().glUniform1i(sampler, 0), exit);
  if (image_size != nullptr) {
    FEN_CHECK_GL(ret, size = gl().glGetUniformLocation(program, "image_size"), exit);
    FEN_CHECK_GL(ret, gl().glUniform2f(size, image_size[0], image_size[1]), exit);
  }
  FEN_CHECK_GL(ret, position = gl().glGetAttribLocation(program, "a_Position"), exit);
  FEN_CHECK_GL(ret, coords = gl().glGetAttribLocation(program, "a_TexCoords"), exit);
  FEN_CHECK_COND(ret, position >= 0 && coords >= 0, FEN_ERROR, exit);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray((GLuint)position), exit);
  FEN_CHECK_GL(ret, gl().glEnableVertexAttribArray((GLuint)coords), exit);
  FEN_CHECK_GL(ret, gl().glBindFramebuffer(GL_FRAMEBUFFER, r->framebuffers[0]), exit);
  FEN_CHECK_GL(ret, gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, target, 0), exit);
  FEN_CHECK_GL(ret, status = gl().glCheckFramebufferStatus(GL_FRAMEBUFFER), exit);
  FEN_CHECK_COND(ret, status == GL_FRAMEBUFFER_COMPLETE, FEN_ERROR, exit);
  FEN_CHECK_GL(ret, gl().glViewport(0, 0, width, height), exit);
  FEN_CHECK_GL(ret, gl().glVertexAttribPointer((GLuint)position, 2, GL_FLOAT, GL_FALSE, kVertexBytes, (const void *)0),
               exit);
  FEN_CHECK_GL(ret, gl().glVertexAttribPointer((GLuint)coords, 2, GL_FLOAT, GL_FALSE, kVertexBytes, (const void *)8),
               exit);
  FEN_CHECK_GL(ret, gl().glActiveTexture(GL_TEXTURE0), exit);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, source), exit);
  FEN_CHECK_GL(ret, gl().glClearColor(clear[0], clear[1], clear[2], clear[3]), exit);
  FEN_CHECK_GL(ret, gl().glClear(GL_COLOR_BUFFER_BIT), exit);
  if (runs != nullptr) {
    FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->buffers[2]), exit);
    FEN_CHECK(ret, drawRuns(r, runs, run_count, image_size), exit);
    FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->buffers[1]), exit);
  } else {
    FEN_CHECK_GL(ret, gl().glDrawElements(GL_TRIANGLE_STRIP, count, GL_UNSIGNED_SHORT, (const void *)0), exit);
  }
  FEN_CHECK_GL(ret, gl().glBindVertexArray(0), exit);
exit:
  return ret;
}

// Copies `rows` rows from the mapped pack buffer into dst, the first `kept`
// of each pixel's bytes_per_pixel bytes.
fen_Result readPlane(GLuint buffer, GLuint framebuffer, GLuint texture, GLenum format, fen_Int32 width,
                     fen_Int32 height, fen_Int32 bytes_per_pixel, fen_Uint8 *dst, fen_Int32 pitch,
                     fen_Int32 kept) {
  fen_Result ret = FEN_OK;
  const GLsizeiptr row_bytes = (GLsizeiptr)width * bytes_per_pixel, bytes = row_bytes * height;
  const fen_Uint8 *mapped = nullptr;
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_PIXEL_PACK_BUFFER, buffer), exit);
  FEN_CHECK_GL(ret, gl().glBufferData(GL_PIXEL_PACK_BUFFER, bytes, nullptr, GL_STREAM_READ), unbind);
  FEN_CHECK_GL(ret, gl().glBindFramebuffer(GL_FRAMEBUFFER, framebuffer), unbind);
  FEN_CHECK_GL(ret, gl().glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0),
               unbind);
  FEN_CHECK_GL(ret, gl().glReadBuffer(GL_COLOR_ATTACHMENT0), unbind);
  FEN_CHECK_GL(ret, gl().glReadPixels(0, 0, width, height, format, GL_UNSIGNED_BYTE, (void *)0), unbind);
  FEN_CHECK_GL(ret, mapped = static_cast<const fen_Uint8 *>(gl().glMapBufferRange(GL_PIXEL_PACK_BUFFER, 0, bytes,
                                                                                  GL_MAP_READ_BIT)),
               unbind);
  FEN_CHECK_COND(ret, mapped != nullptr, FEN_ERROR, unbind);
  for (fen_Int32 y = 0; y < height; ++y) {
    fen_Uint8 *row = dst + (size_t)y * pitch;
    const fen_Uint8 *from = mapped + y * row_bytes;
    if (kept == bytes_per_pixel) {
      memcpy(row, from, (size_t)row_bytes);
      continue;
    }
    for (fen_Int32 x = 0; x < width; ++x) memcpy(row + x * kept, from + x * bytes_per_pixel, (size_t)kept);
  }
  FEN_CHECK_GL(ret, gl().glUnmapBuffer(GL_PIXEL_PACK_BUFFER), unbind);
unbind:
  gl().glBindBuffer(GL_PIXEL_PACK_BUFFER, 0);
  gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ret |= fen_Gles_glCheckErrors();
exit:
  return ret;
}

// The pair column and row that an odd luma size leaves beyond the chroma
// texture take the copies of their neighbours.
void fillChromaEdges(const fen_Image *image, fen_Int32 pairs, fen_Int32 rows) {
  fen_Uint8 *plane = static_cast<fen_Uint8 *>(image->p_dat_u);
  const fen_Int32 all_pairs = (image->width + 1) >> 1, all_rows = (image->height + 1) >> 1;
  for (fen_Int32 y = 0; y < rows && pairs < all_pairs; ++y) {
    fen_Uint8 *row = plane + (size_t)y * image->pitch_u;
    for (fen_Int32 p = pairs; p < all_pairs; ++p) memcpy(row + 2 * p, row + 2 * (pairs - 1), 2);
  }
  for (fen_Int32 y = rows; y < all_rows; ++y)
    memcpy(plane + (size_t)y * image->pitch_u, plane + (size_t)(rows - 1) * image->pitch_u, 2 * (size_t)all_pairs);
}

}  // namespace

namespace fen_virore_renderer {

int breakProgram() { return g_break_program; }

fen_Result allocateTexture(fen_VIRoreRenderer *r, fen_Int32 index, fen_Int32 width, fen_Int32 height,
                           GLenum internal_format) {
  // Unsized formats of the sized ones the renderer uses.
  const GLenum format = internal_format == GL_R8 ? GL_RED : internal_format == GL_RG8 ? GL_RG : GL_RGB;
  fen_Result ret = FEN_OK;
  fen_VIRoreTextureSize &record = r->sizes[index];
  const auto fits = [&](const fen_VIRoreTextureSize &s) {
    return s.width == width && s.height == height && s.internal_format == internal_format;
  };
  if (!fits(record)) {
    // The size left behind stays in the spare for the next change back.
    const GLuint name = r->textures[index];
    const fen_VIRoreTextureSize size = record;
    r->textures[index] = r->spare_textures[index];
    record = r->spare_sizes[index];
    r->spare_textures[index] = name;
    r->spare_sizes[index] = size;
  }
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, r->textures[index]), exit);
  if (fits(record)) goto exit;
  FEN_CHECK_GL(ret,
               gl().glTexImage2D(GL_TEXTURE_2D, 0, (GLint)internal_format, width, height, 0, format, GL_UNSIGNED_BYTE,
                                 nullptr),
               exit);
  record = {width, height, internal_format, 0};
exit:
  return ret;
}

}  // namespace fen_virore_renderer

extern "C" {

void fen_VIRoreRenderer_test_breakProgram(fen_Int32 program) { g_break_program = program; }

void fen_VIRoreRenderer_test_splitStrip(fen_Int32 on) { g_split_strip = on != 0; }

fen_Result fen_construct_VIRoreRenderer(fen_VIRoreRenderer *renderer, fen_Env *env) {
  FEN_REQUIRE(renderer != nullptr, FEN_ERROR_PARAM);
  FEN_ZERO_OBJECT(renderer);
  renderer->read_back = 1;
  renderer->env = env;
  return FEN_OK;
}

fen_Result fen_destruct_VIRoreRenderer(fen_VIRoreRenderer *r) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(r != nullptr, FEN_ERROR_PARAM);
  if (r->textures == nullptr) return FEN_OK;
  if (r->texture_count > 0 && r->gles != nullptr) {
    FEN_CHECK(ret, enter(r), release);
    for (GLuint program : r->programs)
      if (program != 0) FEN_CHECK_GL(ret, gl().glDeleteProgram(program), leave);
    FEN_CHECK_GL(ret, gl().glDeleteTextures(2 * r->texture_count, r->textures), leave);
    FEN_CHECK_GL(ret, gl().glDeleteTextures(2, r->aux_textures_a), leave);
    FEN_CHECK_GL(ret, gl().glDeleteTextures(2, r->aux_textures_b), leave);
    FEN_CHECK_GL(ret, gl().glDeleteBuffers(4, r->buffers), leave);
    FEN_CHECK_GL(ret, gl().glDeleteBuffers(4, r->pack_buffers), leave);
    FEN_CHECK_GL(ret, gl().glDeleteRenderbuffers(2, r->renderbuffers), leave);
    FEN_CHECK_GL(ret, gl().glDeleteFramebuffers(4, r->framebuffers), leave);
  leave:
    ret |= leave(r);
  }
release:
  ret |= fen_free(r->env, r->textures);
  if (r->sizes != nullptr) ret |= fen_free(r->env, r->sizes);
  r->textures = r->spare_textures = nullptr;
  r->sizes = r->spare_sizes = nullptr;
  r->texture_count = 0;
  FEN_ZERO_BYTES(r->programs, sizeof(r->programs));
  // A later init makes new effect inputs: none of them is uploaded yet.
  FEN_ZERO_BYTES(r->aux_sizes_a, sizeof(r->aux_sizes_a));
  r->effect_width = r->effect_height = 0;
  return ret;
}

fen_Result fen_VIRoreRenderer_init(fen_VIRoreRenderer *r, fen_Gles *gles, fen_Int32 slots) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(r != nullptr && gles != nullptr && r->env != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(slots >= 1 && slots <= kMaxSlots, FEN_ERROR_PARAM);
  FEN_REQUIRE(r->textures == nullptr, FEN_ERROR_STATE);
  const fen_Int32 count = 2 * slots;
  r->renderer_type = 2;
  r->gles = gles;
  // The slot textures and, behind them, their spares.
  FEN_CHECK_VALUE(ret, (r->textures = static_cast<GLuint *>(fen_malloc(r->env, sizeof(GLuint) * 2 * count))) != nullptr,
                  FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret,
                  (r->sizes = static_cast<fen_VIRoreTextureSize *>(
                       fen_malloc(r->env, sizeof(fen_VIRoreTextureSize) * 2 * count))) != nullptr,
                  FEN_ERROR_MALLOC, exit);
  FEN_ZERO_BYTES(r->textures, sizeof(GLuint) * 2 * count);
  FEN_ZERO_BYTES(r->sizes, sizeof(fen_VIRoreTextureSize) * 2 * count);
  r->spare_textures = r->textures + count;
  r->spare_sizes = r->sizes + count;
  FEN_CHECK(ret, enter(r), exit);
  // The names are recorded first, so a failure later deletes what was made.
  r->texture_count = count;
  FEN_CHECK_GL(ret, gl().glGenTextures(2 * count, r->textures), leave);
  FEN_CHECK_GL(ret, gl().glGenTextures(2, r->aux_textures_a), leave);
  FEN_CHECK_GL(ret, gl().glGenTextures(2, r->aux_textures_b), leave);
  FEN_CHECK_GL(ret, gl().glGenBuffers(4, r->buffers), leave);
  FEN_CHECK_GL(ret, gl().glGenBuffers(4, r->pack_buffers), leave);
  FEN_CHECK_GL(ret, gl().glGenRenderbuffers(2, r->renderbuffers), leave);
  FEN_CHECK_GL(ret, gl().glGenFramebuffers(4, r->framebuffers), leave);
  for (fen_Int32 t = 0; t < 2 * count; ++t)
    FEN_CHECK(ret, setParameters(r->textures[t], GL_LINEAR_MIPMAP_LINEAR, (t & 1) == 0 ? GL_NEAREST : GL_LINEAR),
              leave);
  for (GLuint t : r->aux_textures_a) FEN_CHECK(ret, setParameters(t, GL_LINEAR, GL_LINEAR), leave);
  for (GLuint t : r->aux_textures_b) FEN_CHECK(ret, setParameters(t, GL_LINEAR_MIPMAP_LINEAR, GL_LINEAR), leave);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, r->textures[0]), leave);
  FEN_CHECK(ret, buildPrograms(r), leave);
  // Rows of every plane are packed; uploads of odd widths must not assume
  // four-byte rows either.
  FEN_CHECK_GL(ret, gl().glPixelStorei(GL_PACK_ALIGNMENT, 1), leave);
  FEN_CHECK_GL(ret, gl().glPixelStorei(GL_UNPACK_ALIGNMENT, 1), leave);
leave:
  ret |= leave(r);
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_setImage(fen_VIRoreRenderer *r, const fen_Image *image, fen_Int32 slot) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(r != nullptr && image != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(r), FEN_ERROR_STATE);
  FEN_REQUIRE(validSlot(r, slot) && image->width >= 2 && image->height >= 2 && image->p_dat != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(oneBytePixels(image), FEN_ERROR_UNSUPPORTED);
  const bool chroma = semiPlanar420(image->format);
  // Rows that overlap or run backwards cannot be uploaded.
  FEN_REQUIRE(image->pitch >= image->width && (!chroma || (image->p_dat_u != nullptr && image->pitch_u >= image->width)),
              FEN_ERROR_PARAM);
  const fen_Int32 w = image->width, h = image->height;
  GLuint luma_texture = r->textures[2 * slot], chroma_texture = r->textures[2 * slot + 1];
  FEN_CHECK(ret, enter(r), exit);
  if (image->pitch != w) FEN_CHECK_GL(ret, gl().glPixelStorei(GL_UNPACK_ROW_LENGTH, image->pitch), leave);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, luma_texture), unbind);
  r->sizes[2 * slot] = {w, h, GL_R8, 0};
  FEN_CHECK_GL(ret, gl().glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, w, h, 0, GL_RED, GL_UNSIGNED_BYTE, image->p_dat),
               unbind);
  FEN_CHECK_GL(ret, gl().glGenerateMipmap(GL_TEXTURE_2D), unbind);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, 0), unbind);
  // The row length is put back at once, so a later upload of a tightly
  // packed image does not inherit it.
  if (image->pitch != w) FEN_CHECK_GL(ret, gl().glPixelStorei(GL_UNPACK_ROW_LENGTH, 0), unbind);
  if (!chroma) goto leave;
  if ((image->pitch_u >> 1) != (w >> 1))
    FEN_CHECK_GL(ret, gl().glPixelStorei(GL_UNPACK_ROW_LENGTH, image->pitch_u >> 1), unbind);
  FEN_CHECK_GL(ret, gl().glBindTexture(GL_TEXTURE_2D, chroma_texture), unbind);
  r->sizes[2 * slot + 1] = {w >> 1, h >> 1, GL_RG8, image->format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR};
  FEN_CHECK_GL(ret,
               gl().glTexImage2D(GL_TEXTURE_2D, 0, GL_RG8, w >> 1, h >> 1, 0, GL_RG, GL_UNSIGNED_BYTE, image->p_dat_u),
               unbind);
  FEN_CHECK_GL(ret, gl().glPixelStorei(GL_UNPACK_ROW_LENGTH, 0), unbind);
  FEN_CHECK_GL(ret, gl().glGenerateMipmap(GL_TEXTURE_2D), unbind);
unbind:
  gl().glBindTexture(GL_TEXTURE_2D, 0);
  gl().glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
  ret |= fen_Gles_glCheckErrors();
leave:
  ret |= leave(r);
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_prepareTarget(fen_VIRoreRenderer *r, fen_Int32 slot, fen_Int32 width,
                                            fen_Int32 height) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(r != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(r), FEN_ERROR_STATE);
  FEN_REQUIRE(validSlot(r, slot) && width >= 2 && height >= 2, FEN_ERROR_PARAM);
  FEN_CHECK(ret, allocateTexture(r, 2 * slot, width, height, GL_R8), exit);
  FEN_CHECK(ret, allocateTexture(r, 2 * slot + 1, width >> 1, height >> 1, GL_RG8), exit);
exit:
  gl().glBindTexture(GL_TEXTURE_2D, 0);
  return ret | fen_Gles_glCheckErrors();
}

fen_Result fen_VIRoreRenderer_render_YUV2(fen_VIRoreRenderer *r, fen_Int32 target_slot, fen_Int32 width,
                                          fen_Int32 height, fen_Int32 source_slot, fen_Int32 source_width,
                                          fen_Int32 source_height, const void *data, fen_VIRoreDCFunc forward,
                                          fen_VIRoreDCFunc inverse, const fen_VIRoreGrid *level,
                                          const fen_RectInt32 *rect) {
  (void)forward;
  return drawMesh(r, target_slot, width, height, source_slot, source_width, source_height, data, inverse, level, rect,
                  true);
}

}  // extern "C"

namespace fen_virore_renderer {

fen_Result drawMesh(fen_VIRoreRenderer *r, fen_Int32 target_slot, fen_Int32 width, fen_Int32 height,
                    fen_Int32 source_slot, fen_Int32 source_width, fen_Int32 source_height, const void *data,
                    fen_VIRoreDCFunc inverse, const fen_VIRoreGrid *level, const fen_RectInt32 *rect,
                    bool with_chroma) {
  fen_Result ret = FEN_OK;
  Vertex *vertices = nullptr;
  GLushort *indices = nullptr, *list = nullptr;
  MeshRun *runs = nullptr;
  fen_Int32 run_count = 0;
  FEN_REQUIRE(r != nullptr && inverse != nullptr && level != nullptr && level->nodes.p_dat != nullptr,
              FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(r), FEN_ERROR_STATE);
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  const fen_Int64 nodes = (fen_Int64)gw * gh;
  FEN_REQUIRE(gw >= 2 && gh >= 2 && nodes <= FEN_VIRORE_RENDERER_MAX_NODES, FEN_ERROR_PARAM);
  FEN_REQUIRE(validSlot(r, target_slot) && validSlot(r, source_slot) && target_slot != source_slot, FEN_ERROR_PARAM);
  FEN_REQUIRE(width >= 2 && height >= 2 && source_width >= 1 && source_height >= 1, FEN_ERROR_PARAM);
  FEN_REQUIRE(rect == nullptr || (rect->right > rect->left && rect->bottom > rect->top), FEN_ERROR_PARAM);
  const GLuint type_program = r->programs[r->renderer_type], chroma_program = r->programs[kChromaProgram];
  FEN_REQUIRE(type_program != 0 && chroma_program != 0, FEN_ERROR_STATE);
  const GLsizei count = 2 * gw * (gh - 1);
  const GLfloat black[4] = {0.0f, 0.0f, 0.0f, 0.0f}, grey[4] = {0.5f, 0.5f, 0.5f, 0.5f};
  const GLfloat image_size[2] = {(GLfloat)source_width, (GLfloat)source_height};

  FEN_CHECK_VALUE(ret, (vertices = static_cast<Vertex *>(fen_malloc(r->env, (fen_Uint32)(sizeof(Vertex) * nodes)))) !=
                           nullptr,
                  FEN_ERROR_MALLOC, exit);
  FEN_CHECK_VALUE(ret, (indices = static_cast<GLushort *>(fen_malloc(r->env, (fen_Uint32)(sizeof(GLushort) * count)))) !=
                           nullptr,
                  FEN_ERROR_MALLOC, exit);
  buildMesh(level, vertices, indices, width, height, source_width, source_height, data, inverse, rect);
  if (r->renderer_type == kDefaultProgram && r->programs[kExactProgram] != 0 && r->programs[kFilteredProgram] != 0 &&
      g_split_strip) {
    // Without the memory for the split the strip is drawn whole.
    const fen_Uint32 triangles = (fen_Uint32)count - 2;
    list = static_cast<GLushort *>(fen_malloc(r->env, sizeof(GLushort) * 3 * triangles));
    runs = list != nullptr ? static_cast<MeshRun *>(fen_malloc(r->env, sizeof(MeshRun) * triangles)) : nullptr;
    if (runs != nullptr)
      run_count = splitStrip(vertices, indices, count, width, height, source_width, source_height, list, runs);
  }
  FEN_CHECK(ret, enter(r), exit);
  FEN_CHECK(ret, fen_VIRoreRenderer_prepareTarget(r, target_slot, width, height), leave);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ARRAY_BUFFER, r->buffers[0]), unbind);
  FEN_CHECK_GL(ret, gl().glBufferData(GL_ARRAY_BUFFER, (GLsizeiptr)(sizeof(Vertex) * nodes), vertices, GL_STATIC_DRAW),
               unbind);
  FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->buffers[1]), unbind);
  FEN_CHECK_GL(ret,
               gl().glBufferData(GL_ELEMENT_ARRAY_BUFFER, (GLsizeiptr)sizeof(GLushort) * count, indices, GL_STATIC_DRAW),
               unbind);
  // A split strip is drawn from the list in buffer 2, when every program
  // reads the attributes where the default one does.
  if (runs != nullptr && run_count > 0 && sameAttributes(r, type_program)) {
    FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->buffers[2]), unbind);
    FEN_CHECK_GL(ret,
                 gl().glBufferData(GL_ELEMENT_ARRAY_BUFFER,
                                   (GLsizeiptr)sizeof(GLushort) * (runs[run_count - 1].first + runs[run_count - 1].count),
                                   list, GL_STREAM_DRAW),
                 unbind);
    FEN_CHECK_GL(ret, gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, r->buffers[1]), unbind);
  } else {
    run_count = 0;
  }
  FEN_CHECK(ret,
            drawPass(r, type_program, r->textures[2 * source_slot], r->textures[2 * target_slot], width, height, black,
                     count, image_size, run_count > 0 ? runs : nullptr, run_count),
            unbind);
  if (!with_chroma) goto unbind;
  FEN_CHECK(ret,
            drawPass(r, chroma_program, r->textures[2 * source_slot + 1], r->textures[2 * target_slot + 1], width >> 1,
                     height >> 1, grey, count, nullptr),
            unbind);
  // The chroma pass copies the pairs as they are.
  r->sizes[2 * target_slot + 1].vu_order = r->sizes[2 * source_slot + 1].vu_order;
unbind:
  gl().glUseProgram(0);
  gl().glBindTexture(GL_TEXTURE_2D, 0);
  gl().glBindBuffer(GL_ARRAY_BUFFER, 0);
  gl().glBindBuffer(GL_ELEMENT_ARRAY_BUFFER, 0);
  gl().glBindFramebuffer(GL_FRAMEBUFFER, 0);
  ret |= fen_Gles_glCheckErrors();
leave:
  ret |= leave(r);
exit:
  if (runs != nullptr) ret |= fen_free(r->env, runs);
  if (list != nullptr) ret |= fen_free(r->env, list);
  if (indices != nullptr) ret |= fen_free(r->env, indices);
  if (vertices != nullptr) ret |= fen_free(r->env, vertices);
  return ret;
}

}  // namespace fen_virore_renderer

extern "C" {

fen_Result fen_VIRoreRenderer_readTexture(fen_VIRoreRenderer *r, fen_Image *image, fen_Int32 slot) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(r != nullptr && image != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(r), FEN_ERROR_STATE);
  FEN_REQUIRE(validSlot(r, slot) && image->p_dat != nullptr && image->width >= 2 && image->height >= 2,
              FEN_ERROR_PARAM);
  const fen_Int32 w = image->width, h = image->height;
  const bool rgb = image->format == FEN_IMAGE_FORMAT_RGB888 || image->format == FEN_IMAGE_FORMAT_BGR888;
  const bool chroma = semiPlanar420(image->format);
  const fen_VIRoreTextureSize &luma_size = r->sizes[2 * slot];
  FEN_REQUIRE(w <= luma_size.width && h <= luma_size.height, FEN_ERROR_PARAM);
  FEN_REQUIRE(rgb == (luma_size.internal_format == GL_RGB8), FEN_ERROR_STATE);
  FEN_REQUIRE(!chroma || image->p_dat_u != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(rgb || chroma || fen_Image_getFormatLayout(image->format)->plane[0].bytes == 1, FEN_ERROR_UNSUPPORTED);
  FEN_CHECK(ret, enter(r), exit);
  FEN_CHECK(ret,
            readPlane(r->pack_buffers[0], r->framebuffers[0], r->textures[2 * slot], rgb ? GL_RGBA : GL_RED, w, h,
                      rgb ? 4 : 1, static_cast<fen_Uint8 *>(image->p_dat), image->pitch, rgb ? 3 : 1),
            leave);
  if (chroma) {
    // Only the pairs the texture holds are read: (w >> 1) pairs of a row,
    // never the w bytes an odd width would suggest.
    const fen_Int32 pairs = w >> 1, rows = h >> 1;
    FEN_CHECK(ret,
              readPlane(r->pack_buffers[1], r->framebuffers[0], r->textures[2 * slot + 1], GL_RG, pairs, rows, 2,
                        static_cast<fen_Uint8 *>(image->p_dat_u), image->pitch_u, 2),
              leave);
    fillChromaEdges(image, pairs, rows);
  }
leave:
  ret |= leave(r);
exit:
  return ret;
}

fen_Result fen_VIRoreRenderer_setRendererType(fen_VIRoreRenderer *r, fen_Int32 type) {
  if (r == nullptr || (fen_Uint32)type > 2u) return FEN_ERROR;
  r->renderer_type = type;
  return FEN_OK;
}

fen_Result fen_VIRoreRenderer_setDeblurCoeff(fen_VIRoreRenderer *r, const void *coefficients) {
  (void)coefficients;
  FEN_REQUIRE(r != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(r), FEN_ERROR_STATE);
  fen_Result ret = enter(r);
  return ret == FEN_OK ? leave(r) : ret;
}

GLuint fen_VIRoreRenderer_buildProgram(const char *vertex, const char *fragment, fen_Env *env) {
  if (vertex == nullptr || fragment == nullptr) return 0;
  const char *vertex_texts[] = {vertex, nullptr}, *fragment_texts[] = {fragment, nullptr};
  return fen_Gles_glBuildProgram(vertex_texts, fragment_texts, env);
}

fen_Result fen_VIRoreRenderer_compileShader(GLuint program, GLenum type, const char *text, fen_Env *env) {
  FEN_REQUIRE(text != nullptr, FEN_ERROR_PARAM);
  const char *texts[] = {text, nullptr};
  return fen_Gles_glAttachShader(program, type, texts, env);
}

}  // extern "C"
