// fen_Gles: the library's own EGL context, and the GLES entry table.
//
// The library draws on the caller's thread without disturbing the EGL
// binding the caller has there: fen_Gles owns a display, a small pbuffer
// surface and an OpenGL ES context that shares objects with a context the
// caller names. GL work is bracketed as
//   fen_Gles_saveCurrent, fen_Gles_makeCurrent, GL calls, fen_Gles_restoreCurrent
// on one thread. Every GLES call of the library goes through fen_Gles_api.
//
// Failed EGL steps print
//   "%s:%d:%s(): `%s' failed (EGL ERROR 0x%04X), jump to %s.\n" (an EGL error)
//   "%s:%d:%s(): `%s' is false, jump to %s.\n" (a false or null result)
// and GL errors "OpenGL ERROR: 0x%04X\n", all through fen_eprintf.
#pragma once

#include <EGL/egl.h>
#include <GLES3/gl32.h>

#include "fen_check.h"
#include "fen_env.h"

FEN_EXTERN_C_BEGIN

// The private part, from the env's arena; opaque to users.
typedef struct fen_GlesPriv fen_GlesPriv;

typedef struct fen_Gles {
  // OpenGL ES major version asked for at fen_Gles_initPbuffer; 3 after
  // construct and resetParams.
  fen_Int32 client_version;
  fen_Env *env;
  fen_GlesPriv *priv;  // NULL before initPbuffer and after recycle
} fen_Gles;

// One slot per OpenGL ES 3.2 core function, in the order of the Khronos
// header. A slot starts at a stub that binds the real function by name
// (fen_Gles_getProcAddress) on its first call, stores it in the slot and
// forwards the call; later calls go straight to the driver. When the name
// cannot be resolved the stub prints "%s: no GLES entry point\n", returns a
// zero result (nothing for void functions) and tries again on the next call.
typedef struct fen_GlesApi {
#define FEN_GLES_FUNC(name, type) type name;
#include "gles/fen_gles_api_list.h"
#undef FEN_GLES_FUNC
} fen_GlesApi;

// The table every GL user of the library calls through.
FEN_API extern fen_GlesApi *fen_Gles_api;

typedef void (*fen_GlesProc)(void);

// Arena bytes of the private part, the arena's block overhead included.
FEN_API fen_Uint32 fen_Gles_getBufferSize(void);

// The calling thread's current EGL context (EGL_NO_CONTEXT when none).
FEN_API EGLContext fen_Gles_getCurrentContext(void);

// eglGetProcAddress of the name; NULL for a NULL name.
FEN_API fen_GlesProc fen_Gles_getProcAddress(const char *name);

// env set, priv NULL, client_version 3. FEN_OK; FEN_ERROR_PARAM for NULL self.
FEN_API fen_Result fen_construct_Gles(fen_Gles *self, fen_Env *env);

// Recycles when initialised; a failed recycle is returned and nothing is
// cleared. Then clears every member. FEN_ERROR_PARAM for NULL self.
FEN_API fen_Result fen_destruct_Gles(fen_Gles *self);

// client_version back to 3. FEN_OK; FEN_ERROR_PARAM for NULL self.
FEN_API fen_Result fen_Gles_resetParams(fen_Gles *self);

// Opens the default display and creates the context (client_version,
// sharing objects with share_context unless it is EGL_NO_CONTEXT) and, when
// width and height are both at least 1, an RGBA8888 pbuffer surface of that
// size; with a zero width or height no surface is made. An initialised
// helper is recycled first. FEN_OK; FEN_ERROR_PARAM for NULL self or a
// negative size; FEN_ERROR_MALLOC; FEN_ERROR when an EGL step fails. On any
// failure the helper is recycled (that result OR-ed in) and holds nothing.
FEN_API fen_Result fen_Gles_initPbuffer(fen_Gles *self, fen_Int32 width, fen_Int32 height,
                                        EGLContext share_context);

// Restores an open save bracket, releases the context and surface (the
// default display is shared with the host and stays initialised) and frees
// the private part. FEN_OK (also when nothing is held); FEN_ERROR_PARAM for
// NULL self; FEN_ERROR when the restore or an EGL release fails (the
// private part then stays); the arena's result when the free fails.
FEN_API fen_Result fen_Gles_recycle(fen_Gles *self);

// Remembers the calling thread's current display, draw and read surfaces and
// context; a later save overwrites an earlier one. FEN_OK; FEN_ERROR_PARAM
// for NULL self; FEN_ERROR_STATE when not initialised.
FEN_API fen_Result fen_Gles_saveCurrent(fen_Gles *self);

// Makes the helper's surface (EGL_NO_SURFACE without one) and context
// current. FEN_OK; FEN_ERROR_PARAM; FEN_ERROR_STATE; FEN_ERROR when EGL
// refuses (the thread's binding is then unchanged).
FEN_API fen_Result fen_Gles_makeCurrent(fen_Gles *self);

// Makes the saved binding current again (nothing current when nothing was
// current at the save) and closes the bracket. Without an open bracket:
// FEN_OK and no EGL call. FEN_ERROR_PARAM; FEN_ERROR_STATE; FEN_ERROR when
// EGL refuses (the bracket stays open).
FEN_API fen_Result fen_Gles_restoreCurrent(fen_Gles *self);

// The helper's context; EGL_NO_CONTEXT for NULL self or before init.
FEN_API EGLContext fen_Gles_getContext(fen_Gles *self);

// Reads glGetError until GL_NO_ERROR, printing each error. FEN_OK, or
// FEN_ERROR when at least one error was read.
FEN_API fen_Result fen_Gles_glCheckErrors(void);

// Compiles a shader of `type` from the concatenation of the NULL-terminated
// string array and attaches it to program; the shader object itself is
// deleted (an attached one lives on in the program). A failed compilation
// prints "OpenGL ERROR compilation failed. (type = 0x%04X)\n" and the
// driver's log. FEN_OK; FEN_ERROR_PARAM for NULL strings or env; FEN_ERROR
// for GL errors or a failed compilation; FEN_ERROR_MALLOC when the log
// cannot be buffered. Needs a current context.
FEN_API fen_Result fen_Gles_glAttachShader(GLuint program, GLenum type, const char *const *strings,
                                           fen_Env *env);

// Links program and checks the status; a failed link prints "OpenGL ERROR
// linkage failed.\n" and the driver's log. FEN_OK; FEN_ERROR;
// FEN_ERROR_MALLOC; FEN_ERROR_PARAM for NULL env.
FEN_API fen_Result fen_Gles_glLinkProgram(GLuint program, fen_Env *env);

// A linked program of a vertex and a fragment stage, or 0 (nothing is left
// behind on failure).
FEN_API GLuint fen_Gles_glBuildProgram(const char *const *vert_strings, const char *const *frag_strings,
                                       fen_Env *env);

// A linked program of one stage of `type`, or 0.
FEN_API GLuint fen_Gles_glCreateShaderProgram(GLenum type, const char *const *strings, fen_Env *env);

FEN_EXTERN_C_END

// A GL statement followed by fen_Gles_glCheckErrors: when errors were read it
// prints "%s:%d:%s(): `stmt' failed, jump to label.\n", ORs FEN_ERROR into
// ret and jumps to label.
#define FEN_CHECK_GL(ret, stmt, label)                                          \
  do {                                                                          \
    stmt;                                                                       \
    if (FEN_IS_ERROR(fen_Gles_glCheckErrors())) {                               \
      fen_check_reportValue(__FILE__, __LINE__, __func__, #stmt, #label);       \
      (ret) |= FEN_ERROR;                                                       \
      goto label;                                                               \
    }                                                                           \
  } while (0)
