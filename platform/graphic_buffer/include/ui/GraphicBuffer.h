// Stand-in of the platform's graphic buffer.
//
// A buffer is backed by host memory (what lockYCbCr hands out) and, from its
// first EGL image on, by a GL texture of the same bytes in the stand-in's
// own EGL context: EGL images of native buffers are made from that texture
// (see egl_android.cpp). Memory and texture are kept in step: a lock reads
// the texture back, an unlock after a write lock uploads the memory.
//
// Layouts: HAL_PIXEL_FORMAT_YCrCb_420_SP and HAL_PIXEL_FORMAT_YCbCr_420_888
// are NV21 (Y rows, then interleaved V,U rows, both of `stride` bytes);
// HAL_PIXEL_FORMAT_YV12 is Y, then a V and a U plane of stride / 2 bytes a
// row; the texture of these is one-channel (GL_R8), `stride` wide and
// height * 3 / 2 rows high. HAL_PIXEL_FORMAT_RGBA_8888 is an RGBA8 texture
// and cannot be locked as YUV. YUV sizes must be even; the stride is the
// width rounded up to a multiple of 32.
#pragma once

#include <stdint.h>

#include <string>

#include <hardware/gralloc.h>
#include <nativebase/nativebase.h>
#include <system/graphics.h>
#include <utils/Errors.h>
#include <utils/RefBase.h>

namespace android {

typedef int32_t PixelFormat;

class GraphicBuffer : public ANativeWindowBuffer, public RefBase {
 public:
  enum HandleWrapMethod : uint8_t {
    WRAP_HANDLE,  // the handle stays the owner's; the buffer shares its memory
    TAKE_HANDLE,
    TAKE_UNREGISTERED_HANDLE,
    CLONE_HANDLE,
  };

  // Allocates a buffer. initCheck() tells whether it succeeded.
  GraphicBuffer(uint32_t width, uint32_t height, PixelFormat format, uint32_t layerCount, uint64_t usage,
                std::string requestorName = "<Unknown>");

  // Wraps the memory behind a handle of another buffer (every method shares
  // it here). An unknown handle gives a buffer whose initCheck() is NO_INIT.
  GraphicBuffer(const native_handle_t *handle, HandleWrapMethod method, uint32_t width, uint32_t height,
                PixelFormat format, uint32_t layerCount, uint64_t usage, uint32_t stride);

  status_t initCheck() const;
  uint32_t getWidth() const { return static_cast<uint32_t>(width); }
  uint32_t getHeight() const { return static_cast<uint32_t>(height); }
  uint32_t getStride() const { return static_cast<uint32_t>(stride); }
  uint64_t getUsage() const { return usage; }
  PixelFormat getPixelFormat() const { return format; }
  uint32_t getLayerCount() const { return static_cast<uint32_t>(layerCount); }

  // Locks the YUV planes for the CPU. OK; BAD_VALUE for a buffer that is not
  // YUV; INVALID_OPERATION when already locked; NO_INIT for a failed buffer.
  status_t lockYCbCr(uint32_t inUsage, android_ycbcr *ycbcr);
  // OK; INVALID_OPERATION when not locked.
  status_t unlock();

  ANativeWindowBuffer *getNativeBuffer() const;

 private:
  friend class RefBase;
  ~GraphicBuffer() override;
  struct Impl;
  Impl *impl_;
};

}  // namespace android
