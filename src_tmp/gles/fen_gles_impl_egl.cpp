// fen_Gles: the EGL back end (display, pbuffer, context and the save /
// make-current / restore bracket).
#include <string.h>

#include "fen_check.h"
#include "fen_libc.h"
#include "gles/fen_gles.h"
#include "gles/fen_gles_priv.h"

// An EGL step: `ok` is the call's own verdict (non-false, non-null). Both an
// EGL error and a false result fail the step, each with its own line.
#define GLES_CHECK_EGL(ret, ok, label)                                                     \
  do {                                                                                     \
    bool ok_ = (ok);                                                                       \
    EGLint error_ = eglGetError();                                                         \
    if (error_ != EGL_SUCCESS)                                                             \
      fen_check_reportEgl(__FILE__, __LINE__, __func__, #ok, error_, #label);              \
    if (!ok_) fen_check_reportFalse(__FILE__, __LINE__, __func__, #ok, #label);            \
    if (error_ != EGL_SUCCESS || !ok_) {                                                   \
      (ret) |= FEN_ERROR;                                                                  \
      goto label;                                                                          \
    }                                                                                      \
  } while (0)

namespace {

fen_Result makeSavedCurrent(fen_GlesPriv *priv) {
  fen_Result ret = FEN_OK;
  // A thread with nothing current saved EGL_NO_DISPLAY; releasing needs a display.
  EGLDisplay display = priv->saved_display != EGL_NO_DISPLAY ? priv->saved_display : priv->display;
  GLES_CHECK_EGL(ret,
                 eglMakeCurrent(display, priv->saved_draw_surface, priv->saved_read_surface,
                                priv->saved_context) != EGL_FALSE,
                 exit);
  priv->is_saved = 0;
exit:
  return ret;
}

}  // namespace

extern "C" {

EGLContext fen_Gles_getCurrentContext(void) { return eglGetCurrentContext(); }

fen_Result fen_Gles_initPbuffer(fen_Gles *self, fen_Int32 width, fen_Int32 height, EGLContext share_context) {
  fen_Result ret = FEN_OK;
  fen_GlesPriv *priv = nullptr;
  EGLConfig config = nullptr;
  EGLint num_configs = 0;
  FEN_CHECK_COND(ret, self != nullptr, FEN_ERROR_PARAM, fail);
  FEN_CHECK_COND(ret, 0 <= width, FEN_ERROR_PARAM, fail);
  FEN_CHECK_COND(ret, 0 <= height, FEN_ERROR_PARAM, fail);
  if (self->priv != nullptr) FEN_CHECK(ret, fen_Gles_recycle(self), fail);
  FEN_CHECK_VALUE(ret, (priv = static_cast<fen_GlesPriv *>(fen_malloc(self->env, sizeof(fen_GlesPriv)))) != nullptr,
                  FEN_ERROR_MALLOC, fail);
  FEN_ZERO_OBJECT(priv);
  self->priv = priv;

  GLES_CHECK_EGL(ret, (priv->display = eglGetDisplay(EGL_DEFAULT_DISPLAY)) != EGL_NO_DISPLAY, egl_fail);
  GLES_CHECK_EGL(ret, eglInitialize(priv->display, nullptr, nullptr) != EGL_FALSE, egl_fail);
  if (width >= 1 && height >= 1) {
    const EGLint config_attribs[] = {EGL_RED_SIZE,     8, EGL_GREEN_SIZE,   8, EGL_BLUE_SIZE,       8,
                                     EGL_ALPHA_SIZE,   8, EGL_SURFACE_TYPE, EGL_PBUFFER_BIT,
                                     EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    const EGLint surface_attribs[] = {EGL_WIDTH, width, EGL_HEIGHT, height, EGL_NONE};
    GLES_CHECK_EGL(ret, eglChooseConfig(priv->display, config_attribs, &config, 1, &num_configs) != EGL_FALSE &&
                            num_configs >= 1,
                   egl_fail);
    GLES_CHECK_EGL(ret,
                   (priv->surface = eglCreatePbufferSurface(priv->display, config, surface_attribs)) !=
                       EGL_NO_SURFACE,
                   egl_fail);
  } else {
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, 0, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT, EGL_NONE};
    GLES_CHECK_EGL(ret, eglChooseConfig(priv->display, config_attribs, &config, 1, &num_configs) != EGL_FALSE &&
                            num_configs >= 1,
                   egl_fail);
  }
  {
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, self->client_version, EGL_NONE};
    EGLContext share = share_context != nullptr ? share_context : EGL_NO_CONTEXT;
    GLES_CHECK_EGL(ret,
                   (priv->context = eglCreateContext(priv->display, config, share, context_attribs)) !=
                       EGL_NO_CONTEXT,
                   egl_fail);
  }
  return ret;

egl_fail:
  fen_check_reportFailed(__FILE__, __LINE__, __func__, "initPbuffer(self, width, height, share_context)", ret,
                         "fail");
fail:
  if (self != nullptr) ret |= fen_Gles_recycle(self);
  return ret;
}

fen_Result fen_Gles_recycle(fen_Gles *self) {
  fen_Result ret = FEN_OK;
  fen_GlesPriv *priv = nullptr;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  priv = self->priv;
  if (priv == nullptr) return FEN_OK;
  if (priv->is_saved) FEN_CHECK(ret, makeSavedCurrent(priv), fail_restore);
  if (priv->display != EGL_NO_DISPLAY) {
    // Nothing saved but the helper still bound (a failed stretch of GL work):
    // release it, so that no destroyed context stays current on this thread.
    if (priv->context != EGL_NO_CONTEXT && eglGetCurrentContext() == priv->context) {
      GLES_CHECK_EGL(ret, eglMakeCurrent(priv->display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT) != EGL_FALSE,
                     fail_release);
    }
    if (priv->context != EGL_NO_CONTEXT) {
      EGLContext context = priv->context;
      priv->context = EGL_NO_CONTEXT;
      GLES_CHECK_EGL(ret, eglDestroyContext(priv->display, context) != EGL_FALSE, fail_release);
    }
    if (priv->surface != EGL_NO_SURFACE) {
      EGLSurface surface = priv->surface;
      priv->surface = EGL_NO_SURFACE;
      GLES_CHECK_EGL(ret, eglDestroySurface(priv->display, surface) != EGL_FALSE, fail_release);
    }
    // The default display is shared by every user in the process, the host
    // included: terminating it would invalidate their contexts, so it stays
    // initialised.
    priv->display = EGL_NO_DISPLAY;
  }
  FEN_ZERO_OBJECT(priv);
  FEN_CHECK(ret, fen_free(self->env, priv), exit);
  self->priv = nullptr;
exit:
  return ret;
fail_restore:
  fen_check_reportFailed(__FILE__, __LINE__, __func__, "restoreCurrent(self)", ret, "exit");
  return ret;
fail_release:
  fen_check_reportFailed(__FILE__, __LINE__, __func__, "recycle(self)", ret, "exit");
  return ret;
}

fen_Result fen_Gles_saveCurrent(fen_Gles *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->priv != nullptr, FEN_ERROR_STATE);
  fen_GlesPriv *priv = self->priv;
  priv->saved_display = eglGetCurrentDisplay();
  priv->saved_draw_surface = eglGetCurrentSurface(EGL_DRAW);
  priv->saved_read_surface = eglGetCurrentSurface(EGL_READ);
  priv->saved_context = eglGetCurrentContext();
  priv->is_saved = 1;
  return FEN_OK;
}

fen_Result fen_Gles_makeCurrent(fen_Gles *self) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->priv != nullptr, FEN_ERROR_STATE);
  fen_GlesPriv *priv = self->priv;
  GLES_CHECK_EGL(ret, eglMakeCurrent(priv->display, priv->surface, priv->surface, priv->context) != EGL_FALSE, exit);
exit:
  return ret;
}

fen_Result fen_Gles_restoreCurrent(fen_Gles *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(self->priv != nullptr, FEN_ERROR_STATE);
  if (!self->priv->is_saved) return FEN_OK;
  return makeSavedCurrent(self->priv);
}

EGLContext fen_Gles_getContext(fen_Gles *self) {
  if (self == nullptr || self->priv == nullptr) return EGL_NO_CONTEXT;
  return self->priv->context;
}

}  // extern "C"
