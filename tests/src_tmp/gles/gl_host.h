// A host EGL context made by the test, standing for the caller's binding.
#pragma once

#include <EGL/egl.h>

struct GlHost {
  EGLDisplay display = EGL_NO_DISPLAY;
  EGLSurface surface = EGL_NO_SURFACE;
  EGLContext context = EGL_NO_CONTEXT;

  // Creates a 16 x 16 pbuffer context and makes it current.
  bool open() {
    display = eglGetDisplay(EGL_DEFAULT_DISPLAY);
    if (display == EGL_NO_DISPLAY || !eglInitialize(display, nullptr, nullptr)) return false;
    const EGLint config_attribs[] = {EGL_SURFACE_TYPE, EGL_PBUFFER_BIT, EGL_RENDERABLE_TYPE, EGL_OPENGL_ES2_BIT,
                                     EGL_NONE};
    EGLConfig config;
    EGLint n = 0;
    if (!eglChooseConfig(display, config_attribs, &config, 1, &n) || n < 1) return false;
    const EGLint surface_attribs[] = {EGL_WIDTH, 16, EGL_HEIGHT, 16, EGL_NONE};
    surface = eglCreatePbufferSurface(display, config, surface_attribs);
    const EGLint context_attribs[] = {EGL_CONTEXT_CLIENT_VERSION, 3, EGL_NONE};
    context = eglCreateContext(display, config, EGL_NO_CONTEXT, context_attribs);
    return surface != EGL_NO_SURFACE && context != EGL_NO_CONTEXT && makeCurrent();
  }
  bool makeCurrent() const { return eglMakeCurrent(display, surface, surface, context) == EGL_TRUE; }
  // The host's binding is the one current on this thread.
  bool isCurrent() const {
    return eglGetCurrentContext() == context && eglGetCurrentSurface(EGL_DRAW) == surface &&
           eglGetCurrentSurface(EGL_READ) == surface && eglGetCurrentDisplay() == display;
  }
  void close() {
    eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    if (context != EGL_NO_CONTEXT) eglDestroyContext(display, context);
    if (surface != EGL_NO_SURFACE) eglDestroySurface(display, surface);
    context = EGL_NO_CONTEXT;
    surface = EGL_NO_SURFACE;
  }
};
