#include <ui/GraphicBuffer.h>

#include <stdlib.h>
#include <string.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include <ui/GraphicBuffer_test_hooks.h>

#include "gl_world.h"
#include "graphic_buffer_internal.h"

namespace {

using graphic_buffer_standin::withContext;

enum class Layout { kNv21, kYv12, kRgba, kNone };

Layout layoutOf(android::PixelFormat format) {
  switch (format) {
    case HAL_PIXEL_FORMAT_YCrCb_420_SP:
    case HAL_PIXEL_FORMAT_YCbCr_420_888:
      return Layout::kNv21;
    case HAL_PIXEL_FORMAT_YV12:
      return Layout::kYv12;
    case HAL_PIXEL_FORMAT_RGBA_8888:
      return Layout::kRgba;
    default:
      return Layout::kNone;
  }
}

// The memory of one allocation, shared by every buffer wrapping its handle.
struct Allocation {
  Layout layout = Layout::kNone;
  uint32_t width = 0, height = 0, stride = 0;
  uint32_t tex_rows = 0;  // rows of the texture
  std::vector<uint8_t> bytes;
  native_handle_t *handle = nullptr;
  std::mutex lock;
  GLuint texture = 0;
  bool locked = false;
  bool locked_for_write = false;

  bool yuv() const { return layout == Layout::kNv21 || layout == Layout::kYv12; }
  GLenum texFormat() const { return yuv() ? GL_RED : GL_RGBA; }

  // Both under `lock`, with a texture.
  void upload() {
    withContext([&] {
      glBindTexture(GL_TEXTURE_2D, texture);
      glPixelStorei(GL_UNPACK_ALIGNMENT, 1);
      glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, (GLsizei)stride, (GLsizei)tex_rows, texFormat(), GL_UNSIGNED_BYTE,
                      bytes.data());
      glBindTexture(GL_TEXTURE_2D, 0);
    });
  }
  void download() {
    withContext([&] {
      GLuint fbo = 0;
      glGenFramebuffers(1, &fbo);
      glBindFramebuffer(GL_FRAMEBUFFER, fbo);
      glFramebufferTexture2D(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, texture, 0);
      std::vector<uint8_t> rgba((size_t)stride * tex_rows * 4);
      glPixelStorei(GL_PACK_ALIGNMENT, 1);
      glReadPixels(0, 0, (GLsizei)stride, (GLsizei)tex_rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
      glBindFramebuffer(GL_FRAMEBUFFER, 0);
      glDeleteFramebuffers(1, &fbo);
      if (yuv()) {
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = rgba[4 * i];
      } else {
        bytes = std::move(rgba);
      }
    });
  }

  ~Allocation() {
    if (texture != 0) withContext([&] { glDeleteTextures(1, &texture); });
    free(handle);
  }
};

struct Registry {
  std::mutex lock;
  std::map<const native_handle_t *, std::weak_ptr<Allocation>> handles;
  std::map<const void *, std::weak_ptr<Allocation>> native_buffers;
};

Registry &registry() {
  static Registry *r = new Registry;  // outlives every static buffer holder
  return *r;
}

std::atomic<int> g_live_allocations{0};
std::atomic<int> g_images_created{0};
std::atomic<int> g_images_destroyed{0};

struct CountedAllocation : Allocation {
  CountedAllocation() { ++g_live_allocations; }
  ~CountedAllocation() {
    {
      std::lock_guard<std::mutex> guard(registry().lock);
      registry().handles.erase(handle);
    }
    --g_live_allocations;
  }
};

std::shared_ptr<Allocation> allocate(uint32_t width, uint32_t height, android::PixelFormat format) {
  Layout layout = layoutOf(format);
  if (layout == Layout::kNone || width == 0 || height == 0 || width > 8192 || height > 8192) return nullptr;
  auto a = std::make_shared<CountedAllocation>();
  a->layout = layout;
  a->width = width;
  a->height = height;
  if (a->yuv()) {
    if (width % 2 != 0 || height % 2 != 0) return nullptr;
    a->stride = (width + 31) & ~31u;
    a->tex_rows = height + height / 2;
    a->bytes.assign((size_t)a->stride * a->tex_rows, 0);
  } else {
    a->stride = width;
    a->tex_rows = height;
    a->bytes.assign((size_t)width * height * 4, 0);
  }
  a->handle = static_cast<native_handle_t *>(calloc(1, sizeof(native_handle_t)));
  if (a->handle == nullptr) return nullptr;
  a->handle->version = sizeof(native_handle_t);
  std::lock_guard<std::mutex> guard(registry().lock);
  registry().handles[a->handle] = a;
  return a;
}

}  // namespace

namespace android {

struct GraphicBuffer::Impl {
  std::shared_ptr<Allocation> allocation;
};

// The native buffer's reference hooks hold the graphic buffer itself, as on
// the platform.
static GraphicBuffer *ownerOf(android_native_base_t *base) {
  return static_cast<GraphicBuffer *>(reinterpret_cast<ANativeWindowBuffer *>(base));
}
static void incNativeRef(android_native_base_t *base) { ownerOf(base)->incStrong(base); }
static void decNativeRef(android_native_base_t *base) { ownerOf(base)->decStrong(base); }

static void fillNativeBuffer(ANativeWindowBuffer *b, const std::shared_ptr<Allocation> &a, PixelFormat format,
                             uint32_t layerCount, uint64_t usage) {
  b->common.magic = ANDROID_NATIVE_BUFFER_MAGIC;
  b->common.version = sizeof(ANativeWindowBuffer);
  b->common.incRef = incNativeRef;
  b->common.decRef = decNativeRef;
  b->format = format;
  b->usage = usage;
  b->usage_deprecated = (int)usage;
  b->layerCount = layerCount;
  if (a) {
    b->width = (int)a->width;
    b->height = (int)a->height;
    b->stride = (int)a->stride;
    b->handle = a->handle;
  }
}

static void registerNativeBuffer(const ANativeWindowBuffer *b, const std::shared_ptr<Allocation> &a) {
  if (!a) return;
  std::lock_guard<std::mutex> guard(registry().lock);
  registry().native_buffers[b] = a;
}

GraphicBuffer::GraphicBuffer(uint32_t inWidth, uint32_t inHeight, PixelFormat inFormat, uint32_t inLayerCount,
                             uint64_t inUsage, std::string requestorName)
    : ANativeWindowBuffer{}, impl_(new Impl) {
  (void)requestorName;
  impl_->allocation = allocate(inWidth, inHeight, inFormat);
  fillNativeBuffer(this, impl_->allocation, inFormat, inLayerCount, inUsage);
  registerNativeBuffer(this, impl_->allocation);
}

GraphicBuffer::GraphicBuffer(const native_handle_t *inHandle, HandleWrapMethod method, uint32_t inWidth,
                             uint32_t inHeight, PixelFormat inFormat, uint32_t inLayerCount, uint64_t inUsage,
                             uint32_t inStride)
    : ANativeWindowBuffer{}, impl_(new Impl) {
  (void)method;
  (void)inWidth;
  (void)inHeight;
  (void)inStride;
  {
    std::lock_guard<std::mutex> guard(registry().lock);
    auto it = registry().handles.find(inHandle);
    if (it != registry().handles.end()) impl_->allocation = it->second.lock();
  }
  fillNativeBuffer(this, impl_->allocation, inFormat, inLayerCount, inUsage);
  registerNativeBuffer(this, impl_->allocation);
}

GraphicBuffer::~GraphicBuffer() {
  {
    std::lock_guard<std::mutex> guard(registry().lock);
    registry().native_buffers.erase(static_cast<const ANativeWindowBuffer *>(this));
  }
  delete impl_;
}

status_t GraphicBuffer::initCheck() const { return impl_->allocation ? OK : NO_INIT; }

status_t GraphicBuffer::lockYCbCr(uint32_t inUsage, android_ycbcr *ycbcr) {
  Allocation *a = impl_->allocation.get();
  if (a == nullptr) return NO_INIT;
  if (ycbcr == nullptr || !a->yuv()) return BAD_VALUE;
  std::lock_guard<std::mutex> guard(a->lock);
  if (a->locked) return INVALID_OPERATION;
  if (a->texture != 0) a->download();
  a->locked = true;
  a->locked_for_write = (inUsage & GRALLOC_USAGE_SW_WRITE_OFTEN) != 0;
  memset(ycbcr, 0, sizeof(*ycbcr));
  uint8_t *y = a->bytes.data();
  uint8_t *chroma = y + (size_t)a->stride * a->height;
  ycbcr->y = y;
  ycbcr->ystride = a->stride;
  if (a->layout == Layout::kNv21) {
    ycbcr->cr = chroma;
    ycbcr->cb = chroma + 1;
    ycbcr->cstride = a->stride;
    ycbcr->chroma_step = 2;
  } else {
    ycbcr->cr = chroma;
    ycbcr->cb = chroma + (size_t)(a->stride / 2) * (a->height / 2);
    ycbcr->cstride = a->stride / 2;
    ycbcr->chroma_step = 1;
  }
  return OK;
}

status_t GraphicBuffer::unlock() {
  Allocation *a = impl_->allocation.get();
  if (a == nullptr) return NO_INIT;
  std::lock_guard<std::mutex> guard(a->lock);
  if (!a->locked) return INVALID_OPERATION;
  if (a->locked_for_write && a->texture != 0) a->upload();
  a->locked = false;
  a->locked_for_write = false;
  return OK;
}

ANativeWindowBuffer *GraphicBuffer::getNativeBuffer() const {
  return const_cast<ANativeWindowBuffer *>(static_cast<const ANativeWindowBuffer *>(this));
}

}  // namespace android

namespace graphic_buffer_standin {

bool textureOf(const void *native_buffer, GLuint *texture) {
  std::shared_ptr<Allocation> a;
  {
    std::lock_guard<std::mutex> guard(registry().lock);
    auto it = registry().native_buffers.find(native_buffer);
    if (it == registry().native_buffers.end()) return false;
    a = it->second.lock();
  }
  if (!a) return false;
  std::lock_guard<std::mutex> guard(a->lock);
  if (a->texture == 0) {
    bool made = withContext([&] {
      glGenTextures(1, &a->texture);
      glBindTexture(GL_TEXTURE_2D, a->texture);
      glTexStorage2D(GL_TEXTURE_2D, 1, a->yuv() ? GL_R8 : GL_RGBA8, (GLsizei)a->stride, (GLsizei)a->tex_rows);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
      glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
      glBindTexture(GL_TEXTURE_2D, 0);
    });
    if (!made || a->texture == 0) return false;
    a->upload();
  }
  *texture = a->texture;
  return true;
}

void countImageCreated() { ++g_images_created; }
void countImageDestroyed() { ++g_images_destroyed; }

}  // namespace graphic_buffer_standin

namespace graphic_buffer_test {

int liveAllocations() { return g_live_allocations.load(); }
int nativeImagesCreated() { return g_images_created.load(); }
int nativeImagesDestroyed() { return g_images_destroyed.load(); }
void resetCounters() {
  g_images_created = 0;
  g_images_destroyed = 0;
}

}  // namespace graphic_buffer_test
