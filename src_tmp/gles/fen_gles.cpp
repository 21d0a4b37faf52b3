// fen_Gles: life cycle, the GL error drain and the shader and program builders.
#include "gles/fen_gles.h"

#include "fen_check.h"
#include "fen_eprintf.h"
#include "gles/fen_gles_priv.h"

#define GL (*fen_Gles_api)

namespace {

// Prints the driver's info log of a shader or program; FEN_OK or FEN_ERROR_MALLOC
// (OR the free's result).
template <typename GetLog>
fen_Result printInfoLog(fen_Env *env, GLint length, GetLog get_log) {
  fen_Result ret = FEN_OK;
  char *text = nullptr;
  FEN_CHECK_VALUE(ret, (text = static_cast<char *>(fen_malloc(env, (fen_Uint32)length + 1))) != nullptr,
                  FEN_ERROR_MALLOC, exit);
  text[0] = '\0';
  get_log(length, text);
  text[length] = '\0';
  fen_eprintf("%s", text);
  ret |= fen_free(env, text);
exit:
  return ret;
}

// Builds a program from (type, strings) stages; 0 on any failure, with the
// half-built program deleted.
GLuint buildProgram(const GLenum *types, const char *const *const *stages, int count, fen_Env *env) {
  fen_Result ret = FEN_OK;
  GLuint program = 0;
  FEN_CHECK_GL(ret, program = GL.glCreateProgram(), fail);
  FEN_CHECK_COND(ret, program != 0, FEN_ERROR, fail);
  for (int i = 0; i < count; ++i) FEN_CHECK(ret, fen_Gles_glAttachShader(program, types[i], stages[i], env), fail);
  FEN_CHECK(ret, fen_Gles_glLinkProgram(program, env), fail);
  return program;
fail:
  if (program != 0 && GL.glIsProgram(program)) {
    GL.glDeleteProgram(program);
    (void)fen_Gles_glCheckErrors();
  }
  return 0;
}

}  // namespace

extern "C" {

fen_Uint32 fen_Gles_getBufferSize(void) { return fen_Heap2_getBlockSize(sizeof(fen_GlesPriv)); }

fen_Result fen_construct_Gles(fen_Gles *self, fen_Env *env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->client_version = 3;
  self->env = env;
  self->priv = nullptr;
  return FEN_OK;
}

fen_Result fen_destruct_Gles(fen_Gles *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  if (self->priv != nullptr) FEN_CHECK(ret, fen_Gles_recycle(self), exit);
  self->client_version = 0;
  self->env = nullptr;
  self->priv = nullptr;
exit:
  return ret;
}

fen_Result fen_Gles_resetParams(fen_Gles *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  self->client_version = 3;
  return FEN_OK;
}

fen_Result fen_Gles_glCheckErrors(void) {
  fen_Result ret = FEN_OK;
  // A lost context can report errors for ever; the bound keeps the drain finite.
  for (int i = 0; i < 64; ++i) {
    GLenum error = GL.glGetError();
    if (error == GL_NO_ERROR) break;
    fen_check_reportGl(error);
    ret = FEN_ERROR;
  }
  return ret;
}

fen_Result fen_Gles_glAttachShader(GLuint program, GLenum type, const char *const *strings, fen_Env *env) {
  fen_Result ret = FEN_OK;
  GLuint shader = 0;
  GLsizei count = 0;
  GLint status = GL_FALSE;
  GLint length = 0;
  FEN_REQUIRE(strings != nullptr && env != nullptr, FEN_ERROR_PARAM);

  FEN_CHECK_GL(ret, shader = GL.glCreateShader(type), exit);
  FEN_CHECK_COND(ret, shader != 0, FEN_ERROR, exit);
  while (strings[count] != nullptr) ++count;
  FEN_CHECK_GL(ret, GL.glShaderSource(shader, count, strings, nullptr), exit);
  FEN_CHECK_GL(ret, GL.glCompileShader(shader), exit);
  FEN_CHECK_GL(ret, GL.glGetShaderiv(shader, GL_COMPILE_STATUS, &status), exit);
  if (status != GL_FALSE) {
    FEN_CHECK_GL(ret, GL.glAttachShader(program, shader), exit);
    goto exit;
  }
  fen_eprintf("OpenGL ERROR compilation failed. (type = 0x%04X)\n", (unsigned)type);
  ret |= FEN_ERROR;
  GL.glGetShaderiv(shader, GL_INFO_LOG_LENGTH, &length);
  if (length >= 1) {
    ret |= printInfoLog(env, length, [shader](GLint n, char *text) { GL.glGetShaderInfoLog(shader, n, nullptr, text); });
  }
exit:
  if (shader != 0 && GL.glIsShader(shader)) {
    GL.glDeleteShader(shader);
    ret |= fen_Gles_glCheckErrors();
  }
  return ret;
}

fen_Result fen_Gles_glLinkProgram(GLuint program, fen_Env *env) {
  fen_Result ret = FEN_OK;
  GLint status = GL_FALSE;
  GLint length = 0;
  FEN_REQUIRE(env != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK_GL(ret, GL.glLinkProgram(program), exit);
  FEN_CHECK_GL(ret, GL.glGetProgramiv(program, GL_LINK_STATUS, &status), exit);
  if (status != GL_FALSE) goto exit;
  fen_eprintf("OpenGL ERROR linkage failed.\n");
  ret |= FEN_ERROR;
  GL.glGetProgramiv(program, GL_INFO_LOG_LENGTH, &length);
  if (length >= 1) {
    ret |= printInfoLog(env, length, [program](GLint n, char *text) { GL.glGetProgramInfoLog(program, n, nullptr, text); });
  }
exit:
  return ret;
}

GLuint fen_Gles_glBuildProgram(const char *const *vert_strings, const char *const *frag_strings, fen_Env *env) {
  const GLenum types[2] = {GL_VERTEX_SHADER, GL_FRAGMENT_SHADER};
  const char *const *stages[2] = {vert_strings, frag_strings};
  return buildProgram(types, stages, 2, env);
}

GLuint fen_Gles_glCreateShaderProgram(GLenum type, const char *const *strings, fen_Env *env) {
  return buildProgram(&type, &strings, 1, env);
}

}  // extern "C"
