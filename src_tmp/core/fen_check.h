// Check-and-jump macros of the imaging base.
//
// Every fallible function keeps a fen_Result `ret`, checks each step with one
// of these macros and has a single clean-up label. A failed check ORs its code
// into `ret`, reports itself (in the builds with check reports, see
// fen_build.h) and jumps to the label. The report lines are:
//   FEN_CHECK       "%s:%d:%s(): `%s' failed (returns 0x%08X), jump to %s.\n"
//   FEN_CHECK_COND  "%s:%d:%s(): `%s' is false, jump to %s.\n"
//   FEN_CHECK_VALUE "%s:%d:%s(): `%s' failed, jump to %s.\n"
//   FEN_REQUIRE     "%s:%d:%s(): `%s' is false.\n" (entry checks; returns)
//   FEN_CHECK_EGL   "%s:%d:%s(): `%s' failed (EGL ERROR 0x%04X), jump to %s.\n"
//   FEN_GL_REPORT   "OpenGL ERROR: 0x%04X\n"
#pragma once

#include "fen_types.h"

FEN_EXTERN_C_BEGIN

void fen_check_reportFailed(const char *file, int line, const char *func, const char *expr,
                            fen_Result code, const char *label);
void fen_check_reportFalse(const char *file, int line, const char *func, const char *expr,
                           const char *label);
void fen_check_reportValue(const char *file, int line, const char *func, const char *expr,
                           const char *label);
void fen_check_reportEntry(const char *file, int line, const char *func, const char *expr);
void fen_check_reportEgl(const char *file, int line, const char *func, const char *expr,
                         fen_Int32 egl_error, const char *label);
// The GPU renderer's two EGL-image reports print the source path unshortened.
void fen_check_reportEglImage(const char *file, int line, const char *func, const char *expr,
                              fen_Int32 egl_error);
void fen_check_reportEglImageFalse(const char *file, int line, const char *func, const char *expr);
void fen_check_reportGl(fen_Uint32 gl_error);

// The source file name as the reports print it: the part after the last '/'
// within the first 1,024 characters (the whole path when it has no '/' or no
// terminating NUL there).
const char *fen_check_shortFileName(const char *path);

FEN_EXTERN_C_END

// A call returning fen_Result: its result is OR-ed into ret; an error jumps.
#define FEN_CHECK(ret, call, label)                                                   \
  do {                                                                                \
    fen_Result fen_r_ = (call);                                                       \
    (ret) |= fen_r_;                                                                  \
    if (FEN_IS_ERROR(fen_r_)) {                                                       \
      fen_check_reportFailed(__FILE__, __LINE__, __func__, #call, fen_r_, #label);    \
      goto label;                                                                     \
    }                                                                                 \
  } while (0)

// A condition; when false, code is OR-ed into ret and the function jumps.
#define FEN_CHECK_COND(ret, cond, code, label)                                        \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      fen_check_reportFalse(__FILE__, __LINE__, __func__, #cond, #label);             \
      (ret) |= (code);                                                                \
      goto label;                                                                     \
    }                                                                                 \
  } while (0)

// A call that reports failure by its value (0, NULL or false), typically an
// allocation written as `(p = fen_malloc(env, n)) != NULL`.
#define FEN_CHECK_VALUE(ret, expr, code, label)                                       \
  do {                                                                                \
    if (!(expr)) {                                                                    \
      fen_check_reportValue(__FILE__, __LINE__, __func__, #expr, #label);             \
      (ret) |= (code);                                                                \
      goto label;                                                                     \
    }                                                                                 \
  } while (0)

// Entry check of a public function: returns code at once when false.
#define FEN_REQUIRE(cond, code)                                                       \
  do {                                                                                \
    if (!(cond)) {                                                                    \
      fen_check_reportEntry(__FILE__, __LINE__, __func__, #cond);                     \
      return (code);                                                                  \
    }                                                                                 \
  } while (0)

// An EGL call that returned false (or EGL_NO_*): reports eglGetError's code.
#define FEN_CHECK_EGL(ret, expr, egl_error_expr, code, label)                         \
  do {                                                                                \
    if (!(expr)) {                                                                    \
      fen_check_reportEgl(__FILE__, __LINE__, __func__, #expr, (fen_Int32)(egl_error_expr), #label); \
      (ret) |= (code);                                                                \
      goto label;                                                                     \
    }                                                                                 \
  } while (0)
