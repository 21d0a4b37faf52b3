#include "gl_world.h"

#include <mutex>

namespace graphic_buffer_standin {
namespace {

struct World {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;
  bool ok = false;
};

// Created once and kept for the life of the process, like a gralloc device.
World &world() {
  static World w;
  static std::once_flag once;
  std::call_once(once, [] {
    w.display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (w.display == EGL_NO_DISPLAY || !eglInitialize(w.display, nullptr, nullptr)) return;
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    if (!eglChooseConfig(w.display, config_attribs, &config, 1, &n) || n < 1) return;
    const EGLint surface_attribs[] = {EGL_WIDTH, 1, EGL_HEIGHT, 1, EGL_NONE};
    w.surface = eglCreatePbufferSurface(w.display, config, surface_attribs);
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    w.context = eglCreateContext(w.display, config, EGL_NO_CONTEXT, context_attribs);
    w.ok = w.surface != EGL_NO_SURFACE && w.context != EGL_NO_CONTEXT;
  });
  return w;
}

std::mutex g_lock;  // one thread in the stand-in's context at a time

}  // namespace

bool withContext(const std::function<void()> &work) {
  World &w = world();
  if (!w.ok) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  EGLDisplay saved_display = eglGetCurrentDisplay();
  EGLSurface saved_draw = eglGetCurrentSurface(EGL_DRAW);
  EGLSurface saved_read = eglGetCurrentSurface(EGL_READ);
  EGLContext saved_context = eglGetCurrentContext();
  if (!eglMakeCurrent(w.display, w.surface, w.surface, w.context)) return false;
  work();
  glFinish();
  if (saved_context != EGL_NO_CONTEXT) {
    eglMakeCurrent(saved_display, saved_draw, saved_read, saved_context);
  } else {
    eglMakeCurrent(w.display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
  }
  return true;
}

EGLDisplay display() { return world().display; }
EGLContext context() { return world().context; }

}  // namespace graphic_buffer_standin
