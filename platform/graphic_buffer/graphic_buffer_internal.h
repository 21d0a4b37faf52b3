// What the stand-in's EGL entry points need of its buffers.
#pragma once

#include <GLES3/gl3.h>

namespace graphic_buffer_standin {

// The texture of a live stand-in native buffer, made (and filled from the
// buffer's memory) on first use. False for anything else.
bool textureOf(const void *native_buffer, GLuint *texture);

void countImageCreated();
void countImageDestroyed();

}  // namespace graphic_buffer_standin
