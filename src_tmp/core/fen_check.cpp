#include "fen_check.h"

#include "fen_build.h"
#include "fen_eprintf.h"

extern "C" {

const char *fen_check_shortFileName(const char *path) {
  if (path == nullptr) return "";
  const char *name = path;
  for (int i = 0; i < 1024; ++i) {
    if (path[i] == '\0') return name;
    if (path[i] == '/') name = path + i + 1;
  }
  return path;  // no NUL within the scan: printed whole
}

void fen_check_reportFailed(const char *file, int line, const char *func, const char *expr,
                            fen_Result code, const char *label) {
  if (!fen_build_checkReports) return;
  fen_eprintf("%s:%d:%s(): `%s' failed (returns 0x%08X), jump to %s.\n", fen_check_shortFileName(file),
              line, func, expr, (unsigned)code, label);
}

void fen_check_reportFalse(const char *file, int line, const char *func, const char *expr,
                           const char *label) {
  if (!fen_build_checkReports) return;
  fen_eprintf("%s:%d:%s(): `%s' is false, jump to %s.\n", fen_check_shortFileName(file), line, func, expr,
              label);
}

void fen_check_reportValue(const char *file, int line, const char *func, const char *expr,
                           const char *label) {
  if (!fen_build_checkReports) return;
  fen_eprintf("%s:%d:%s(): `%s' failed, jump to %s.\n", fen_check_shortFileName(file), line, func, expr,
              label);
}

void fen_check_reportEntry(const char *file, int line, const char *func, const char *expr) {
  if (!fen_build_checkReports) return;
  fen_eprintf("%s:%d:%s(): `%s' is false.\n", fen_check_shortFileName(file), line, func, expr);
}

void fen_check_reportEgl(const char *file, int line, const char *func, const char *expr,
                         fen_Int32 egl_error, const char *label) {
  if (!fen_build_checkReports) return;
  fen_eprintf("%s:%d:%s(): `%s' failed (EGL ERROR 0x%04X), jump to %s.\n", fen_check_shortFileName(file),
              line, func, expr, (unsigned)egl_error, label);
}

void fen_check_reportEglImage(const char *file, int line, const char *func, const char *expr,
                              fen_Int32 egl_error) {
  if (!fen_build_checkReports) return;
  fen_eprintf("%s:%d:%s() `%s' failed (EGL error 0x%04X).\n", file, line, func, expr, (unsigned)egl_error);
}

void fen_check_reportEglImageFalse(const char *file, int line, const char *func, const char *expr) {
  if (!fen_build_checkReports) return;
  fen_eprintf("%s:%d:%s() `%s' is false.\n", file, line, func, expr);
}

void fen_check_reportGl(fen_Uint32 gl_error) {
  if (!fen_build_checkReports) return;
  fen_eprintf("OpenGL ERROR: 0x%04X\n", (unsigned)gl_error);
}

}  // extern "C"
