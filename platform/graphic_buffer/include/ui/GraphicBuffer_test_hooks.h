// Test hooks of the graphic-buffer stand-in.
#pragma once

namespace graphic_buffer_test {

// Buffer memories alive (shared by buffers that wrap one handle).
int liveAllocations();
// EGL images made from native buffers, and those destroyed, since the
// last reset.
int nativeImagesCreated();
int nativeImagesDestroyed();
void resetCounters();

}  // namespace graphic_buffer_test
