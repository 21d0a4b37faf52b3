// The private part of fen_Gles, shared by its two sources.
#pragma once

#include <EGL/egl.h>

#include "fen_types.h"

struct fen_GlesPriv {
  EGLDisplay display;  // the default display
  EGLSurface surface;  // EGL_NO_SURFACE when initialised with a zero size
  EGLContext context;
  fen_Int32 is_saved;  // 1 from a save until a successful restore
  EGLDisplay saved_display;
  EGLSurface saved_draw_surface;
  EGLSurface saved_read_surface;
  EGLContext saved_context;
};
