#include "android_util/interface/fen_if_graphic_buffer.h"

#include <string.h>

#include <new>

#include "fen_check.h"

namespace {

void clearPlanes(fennic_ImageBufferEx *image) {
  for (int i = 0; i < 3; ++i) {
    image->planes[i] = nullptr;
    image->pitches[i] = 0;
  }
}

}  // namespace

extern "C" {

fen_Result fen_IF_GraphicBuffer_init(fen_IF_GraphicBuffer *wrapper, const android::sp<android::GraphicBuffer> &buffer) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(wrapper != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_IF_GraphicBuffer_recycle(wrapper), fail);
  wrapper->gb = buffer;
  wrapper->image.width = buffer != nullptr ? (fen_Int32)buffer->getWidth() : 0;
  wrapper->image.height = buffer != nullptr ? (fen_Int32)buffer->getHeight() : 0;
  return ret;
fail:
  return ret | fen_IF_GraphicBuffer_recycle(wrapper);
}

fen_Result fen_IF_GraphicBuffer_recycle(fen_IF_GraphicBuffer *wrapper) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(wrapper != nullptr, FEN_ERROR_PARAM);
  if (wrapper->egl_image != EGL_NO_IMAGE_KHR) {
    FEN_CHECK_COND(ret, eglDestroyImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), wrapper->egl_image) != EGL_FALSE,
                   FEN_ERROR, exit);
    wrapper->egl_image = EGL_NO_IMAGE_KHR;
  }
  if (wrapper->image.planes[0] != nullptr) {
    // A buffer that refuses the unlock is still released below.
    if (wrapper->gb == nullptr || wrapper->gb->unlock() != 0) ret |= FEN_ERROR;
    clearPlanes(&wrapper->image);
  }
  wrapper->gb.clear();
  wrapper->image.width = 0;
  wrapper->image.height = 0;
exit:
  return ret;
}

fen_Int32 fen_IF_GraphicBuffer_lockYCbCr(fen_IF_GraphicBuffer *wrapper, fen_Int32 write) {
  FEN_REQUIRE(wrapper != nullptr && wrapper->gb != nullptr, (fen_Int32)FEN_ERROR_PARAM);
  android_ycbcr ycbcr;
  memset(&ycbcr, 0, sizeof(ycbcr));
  const uint32_t usage = write != 0 ? GRALLOC_USAGE_SW_WRITE_OFTEN : GRALLOC_USAGE_SW_READ_OFTEN;
  android::status_t status = wrapper->gb->lockYCbCr(usage, &ycbcr);
  if (status != 0) return status;
  fennic_ImageBufferEx *image = &wrapper->image;
  image->planes[0] = ycbcr.y;
  image->pitches[0] = (fen_Int32)ycbcr.ystride;
  if (ycbcr.chroma_step == 1) {
    image->planes[1] = ycbcr.cb;
    image->planes[2] = ycbcr.cr;
    image->pitches[1] = (fen_Int32)ycbcr.cstride;
    image->pitches[2] = (fen_Int32)ycbcr.cstride;
  } else {
    // Interleaved chroma: the plane starts at whichever of Cb and Cr comes first.
    image->planes[1] = ycbcr.cb < ycbcr.cr ? ycbcr.cb : ycbcr.cr;
    image->planes[2] = nullptr;
    image->pitches[1] = (fen_Int32)ycbcr.cstride;
    image->pitches[2] = 0;
  }
  return 0;
}

fen_Int32 fen_IF_GraphicBuffer_unlock(fen_IF_GraphicBuffer *wrapper) {
  FEN_REQUIRE(wrapper != nullptr, (fen_Int32)FEN_ERROR_PARAM);
  if (wrapper->image.planes[0] == nullptr || wrapper->gb == nullptr) return 0;
  android::status_t status = wrapper->gb->unlock();
  if (status == 0) clearPlanes(&wrapper->image);
  return status;
}

ANativeWindowBuffer *fen_IF_GraphicBuffer_getNativeBuffer(fen_IF_GraphicBuffer *wrapper) {
  ANativeWindowBuffer *native = nullptr;
  if (wrapper == nullptr || wrapper->gb == nullptr) return nullptr;
  native = wrapper->gb->getNativeBuffer();
  if (native == nullptr) fen_check_reportEntry(__FILE__, __LINE__, __func__, "native != NULL");
  return native;
}

EGLImageKHR fen_IF_GraphicBuffer_getEGLImage(fen_IF_GraphicBuffer *wrapper) {
  EGLImageKHR image = EGL_NO_IMAGE_KHR;
  if (wrapper == nullptr) return EGL_NO_IMAGE_KHR;
  if (wrapper->egl_image != EGL_NO_IMAGE_KHR) return wrapper->egl_image;
  ANativeWindowBuffer *native = wrapper->gb != nullptr ? wrapper->gb->getNativeBuffer() : nullptr;
  if (native != nullptr) {
    image = eglCreateImageKHR(eglGetDisplay(EGL_DEFAULT_DISPLAY), EGL_NO_CONTEXT, EGL_NATIVE_BUFFER_ANDROID,
                              reinterpret_cast<EGLClientBuffer>(native), nullptr);
  }
  if (image == EGL_NO_IMAGE_KHR) {
    fen_check_reportEntry(__FILE__, __LINE__, __func__, "egl_image != EGL_NO_IMAGE_KHR");
    return EGL_NO_IMAGE_KHR;
  }
  wrapper->egl_image = image;
  return image;
}

fen_Result fen_IF_GraphicBuffer_reincarnate(android::sp<android::GraphicBuffer> &buffer) {
  FEN_REQUIRE(buffer != nullptr, FEN_ERROR_PARAM);
  const android::GraphicBuffer &old = *buffer;
  android::sp<android::GraphicBuffer> fresh = new (std::nothrow) android::GraphicBuffer(
      old.handle, android::GraphicBuffer::WRAP_HANDLE, old.getWidth(), old.getHeight(),
      HAL_PIXEL_FORMAT_YCbCr_420_888, old.getLayerCount(), old.getUsage(), old.getStride());
  FEN_REQUIRE(fresh != nullptr, FEN_ERROR_MALLOC);
  FEN_REQUIRE(fresh->initCheck() == 0, FEN_ERROR);
  buffer = fresh;
  return FEN_OK;
}

}  // extern "C"
