// The stand-in's own EGL context, in which buffer textures live.
#pragma once

#include <EGL/egl.h>
#include <GLES3/gl3.h>

#include <functional>

namespace graphic_buffer_standin {

// Runs work with the stand-in's context current on the calling thread and
// puts the caller's binding back afterwards. False when EGL cannot give a
// context (work does not run).
bool withContext(const std::function<void()> &work);

// The stand-in's context and the display it lives on (created on first use).
EGLDisplay display();
EGLContext context();

}  // namespace graphic_buffer_standin
