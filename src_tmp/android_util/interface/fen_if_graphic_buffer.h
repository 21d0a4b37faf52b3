// fen_IF_GraphicBuffer: one Android graphic buffer bound to the library for
// the length of a call: its CPU view as a public image descriptor, its
// native buffer, and an EGL image of it made once and kept.
//
// A zeroed wrapper is empty and can be initialised. States: empty, bound
// (gb set), locked (planes set), and back; the EGL image can be made in any
// bound state and lives until recycle.
#pragma once

#define EGL_EGLEXT_PROTOTYPES 1
#include <EGL/egl.h>
#include <EGL/eglext.h>

#include <ui/GraphicBuffer.h>

#include "image/fen_if.h"

typedef struct fen_IF_GraphicBuffer_tag {
  android::sp<android::GraphicBuffer> gb;  // the bound buffer, or null
  // Width and height of the bound buffer; while locked also the planes and
  // pitches (Y; interleaved chroma or U; V or null), else null and 0.
  fennic_ImageBufferEx image;
  EGLImageKHR egl_image;  // EGL_NO_IMAGE_KHR until made
} fen_IF_GraphicBuffer;

FEN_EXTERN_C_BEGIN

// Recycles the wrapper, then binds the buffer (a strong reference) and
// records its width and height. FEN_OK; FEN_ERROR_PARAM for NULL wrapper; a
// failed recycle is returned OR-ed with a second recycle.
FEN_API fen_Result fen_IF_GraphicBuffer_init(fen_IF_GraphicBuffer *wrapper,
                                             const android::sp<android::GraphicBuffer> &buffer);

// Destroys the EGL image, unlocks, drops the reference and clears the
// wrapper. FEN_OK (also for an empty wrapper); FEN_ERROR_PARAM for NULL;
// FEN_ERROR when eglDestroyImageKHR fails (the wrapper is then left as it
// was) or when the unlock fails (the rest is still released).
FEN_API fen_Result fen_IF_GraphicBuffer_recycle(fen_IF_GraphicBuffer *wrapper);

// Locks the buffer's planes, for writing when `write` is non-zero
// (GRALLOC_USAGE_SW_WRITE_OFTEN) and for reading otherwise
// (GRALLOC_USAGE_SW_READ_OFTEN), and fills the descriptor: plane 0 the Y
// plane; with planar chroma (chroma_step 1) planes 1 and 2 Cb and Cr with the
// chroma stride; with interleaved chroma plane 1 the lower of the Cb and Cr
// addresses and plane 2 null. Returns the buffer's status (0 on success; the
// descriptor is untouched otherwise), or FEN_ERROR_PARAM for a NULL or empty
// wrapper.
FEN_API fen_Int32 fen_IF_GraphicBuffer_lockYCbCr(fen_IF_GraphicBuffer *wrapper, fen_Int32 write);

// Unlocks a locked buffer and clears planes and pitches. The buffer's status,
// 0 for a wrapper that was not locked; FEN_ERROR_PARAM for NULL.
FEN_API fen_Int32 fen_IF_GraphicBuffer_unlock(fen_IF_GraphicBuffer *wrapper);

// The buffer's native buffer, or NULL (empty wrapper; a buffer without one
// also prints the "is false" line).
FEN_API ANativeWindowBuffer *fen_IF_GraphicBuffer_getNativeBuffer(fen_IF_GraphicBuffer *wrapper);

// The buffer's EGL image on the default display, made on the first call
// (EGL_NATIVE_BUFFER_ANDROID) and kept; EGL_NO_IMAGE_KHR with the "is false"
// line when it cannot be made (a later call tries again).
FEN_API EGLImageKHR fen_IF_GraphicBuffer_getEGLImage(fen_IF_GraphicBuffer *wrapper);

// Replaces the referenced buffer by a new GraphicBuffer object wrapping the
// same native handle (same width, height, layer count, usage and stride,
// format HAL_PIXEL_FORMAT_YCbCr_420_888); the old object is released.
// FEN_OK; FEN_ERROR_PARAM for a null reference; FEN_ERROR_MALLOC; FEN_ERROR
// when the new object cannot wrap the handle (the reference is then kept).
FEN_API fen_Result fen_IF_GraphicBuffer_reincarnate(android::sp<android::GraphicBuffer> &buffer);

FEN_EXTERN_C_END
