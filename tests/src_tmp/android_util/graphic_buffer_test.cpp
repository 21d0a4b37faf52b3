// The graphic-buffer wrapper over the platform stand-in: plane layouts,
// the bound / locked / recycled states, the EGL image made once, and the
// round trip of pixels between the CPU view and the GPU.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GLES2/gl2ext.h>

#include <vector>

#include <ui/GraphicBuffer_test_hooks.h>

#include "android_util/interface/fen_if_graphic_buffer.h"
#include "gl_host.h"

namespace {

using android::GraphicBuffer;
using android::sp;

sp<GraphicBuffer> makeBuffer(uint32_t w, uint32_t h, android::PixelFormat format) {
  return new GraphicBuffer(w, h, format, 1, GRALLOC_USAGE_HW_TEXTURE | GRALLOC_USAGE_HW_RENDER);
}

class GraphicBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphic_buffer_test::resetCounters();
  }
  void TearDown() override { EXPECT_EQ(fen_IF_GraphicBuffer_recycle(&wrapper_), FEN_OK); }
  fen_IF_GraphicBuffer wrapper_{};  // zeroed, as the stabiliser keeps its wrappers
};

TEST_F(GraphicBufferTest, PlaneLayoutsAfterLock) {
  struct Case {
    android::PixelFormat format;
    uint32_t width, height;
    bool planar;
    fen_Int32 lock_status;
  };
  const Case cases[] = {
      {HAL_PIXEL_FORMAT_YCrCb_420_SP, 100, 64, false, 0},
      {HAL_PIXEL_FORMAT_YCbCr_420_888, 64, 32, false, 0},
      {HAL_PIXEL_FORMAT_YV12, 96, 48, true, 0},
      {HAL_PIXEL_FORMAT_RGBA_8888, 16, 16, false, android::BAD_VALUE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.format);
    sp<GraphicBuffer> gb = makeBuffer(c.width, c.height, c.format);
    ASSERT_EQ(fen_IF_GraphicBuffer_init(&wrapper_, gb), FEN_OK);
    EXPECT_EQ(wrapper_.image.width, (fen_Int32)c.width);
    EXPECT_EQ(wrapper_.image.height, (fen_Int32)c.height);
    EXPECT_EQ(gb->getStrongCount(), 2);
    ASSERT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&wrapper_, 0), c.lock_status);
    if (c.lock_status != 0) {
      for (void *p : wrapper_.image.planes) EXPECT_EQ(p, nullptr);
      continue;
    }
    // The layout against the buffer's own lock record.
    android_ycbcr ref;
    EXPECT_EQ(fen_IF_GraphicBuffer_unlock(&wrapper_), 0);
    for (void *p : wrapper_.image.planes) EXPECT_EQ(p, nullptr);
    ASSERT_EQ(gb->lockYCbCr(GRALLOC_USAGE_SW_READ_OFTEN, &ref), 0);
    ASSERT_EQ(gb->unlock(), 0);
    ASSERT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&wrapper_, 1), 0);
    const fennic_ImageBufferEx &im = wrapper_.image;
    EXPECT_EQ(im.planes[0], ref.y);
    EXPECT_EQ(im.pitches[0], (fen_Int32)ref.ystride);
    EXPECT_EQ(im.pitches[1], (fen_Int32)ref.cstride);
    if (c.planar) {
      EXPECT_EQ(im.planes[1], ref.cb);
      EXPECT_EQ(im.planes[2], ref.cr);
      EXPECT_EQ(im.pitches[2], im.pitches[1]);
    } else {
      // NV21: Cr comes first and starts the interleaved plane.
      EXPECT_EQ(im.planes[1], ref.cr);
      EXPECT_EQ(static_cast<char *>(ref.cb), static_cast<char *>(ref.cr) + 1);
      EXPECT_EQ(im.planes[2], nullptr);
      EXPECT_EQ(im.pitches[2], 0);
    }
    // Locked twice: the buffer's refusal comes back unchanged.
    EXPECT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&wrapper_, 0), android::INVALID_OPERATION);
    EXPECT_EQ(im.planes[0], ref.y);
  }
  EXPECT_EQ(fen_IF_GraphicBuffer_recycle(&wrapper_), FEN_OK);
  EXPECT_EQ(graphic_buffer_test::liveAllocations(), 0);
}

TEST_F(GraphicBufferTest, EmptyAndNullWrappers) {
  EXPECT_EQ(fen_IF_GraphicBuffer_recycle(&wrapper_), FEN_OK);
  EXPECT_EQ(fen_IF_GraphicBuffer_getNativeBuffer(&wrapper_), nullptr);
  EXPECT_EQ(fen_IF_GraphicBuffer_getEGLImage(&wrapper_), EGL_NO_IMAGE_KHR);
  EXPECT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&wrapper_, 0), (fen_Int32)FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IF_GraphicBuffer_unlock(&wrapper_), 0);
  EXPECT_EQ(fen_IF_GraphicBuffer_init(nullptr, nullptr), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_IF_GraphicBuffer_recycle(nullptr), FEN_ERROR_PARAM);
  sp<GraphicBuffer> none;
  EXPECT_EQ(fen_IF_GraphicBuffer_reincarnate(none), FEN_ERROR_PARAM);
  EXPECT_EQ(graphic_buffer_test::nativeImagesCreated(), 0);
}

class GraphicBufferGpuTest : public GraphicBufferTest {
 protected:
  void SetUp() override {
    GraphicBufferTest::SetUp();
    ASSERT_TRUE(host_.open());
  }
  void TearDown() override {
    GraphicBufferTest::TearDown();
    host_.close();
  }
  GlHost host_;
};

TEST_F(GraphicBufferGpuTest, ImageMadeOnceAndReleasedWithTheWrapper) {
  sp<GraphicBuffer> a = makeBuffer(64, 32, HAL_PIXEL_FORMAT_YCrCb_420_SP);
  sp<GraphicBuffer> b = makeBuffer(64, 32, HAL_PIXEL_FORMAT_YCrCb_420_SP);
  ASSERT_EQ(fen_IF_GraphicBuffer_init(&wrapper_, a), FEN_OK);
  EXPECT_EQ(fen_IF_GraphicBuffer_getNativeBuffer(&wrapper_), a->getNativeBuffer());
  EGLImageKHR image = fen_IF_GraphicBuffer_getEGLImage(&wrapper_);
  ASSERT_NE(image, EGL_NO_IMAGE_KHR);
  EXPECT_EQ(fen_IF_GraphicBuffer_getEGLImage(&wrapper_), image);
  EXPECT_EQ(graphic_buffer_test::nativeImagesCreated(), 1);

  // A failing image release leaves everything as it was.
  wrapper_.egl_image = reinterpret_cast<EGLImageKHR>(static_cast<uintptr_t>(0x5a5a5a50));
  EXPECT_EQ(fen_IF_GraphicBuffer_recycle(&wrapper_), FEN_ERROR);
  EXPECT_EQ(wrapper_.gb.get(), a.get());
  wrapper_.egl_image = image;

  // Re-binding a locked buffer with an image: image destroyed, buffer
  // unlocked and released, before the new one is bound.
  ASSERT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&wrapper_, 1), 0);
  ASSERT_EQ(fen_IF_GraphicBuffer_init(&wrapper_, b), FEN_OK);
  EXPECT_EQ(graphic_buffer_test::nativeImagesDestroyed(), 1);
  EXPECT_EQ(a->getStrongCount(), 1);
  android_ycbcr ycbcr;
  EXPECT_EQ(a->lockYCbCr(GRALLOC_USAGE_SW_READ_OFTEN, &ycbcr), 0);
  EXPECT_EQ(a->unlock(), 0);
  EXPECT_EQ(wrapper_.gb.get(), b.get());
  EXPECT_EQ(wrapper_.egl_image, EGL_NO_IMAGE_KHR);
  EXPECT_EQ(wrapper_.image.planes[0], nullptr);
  EXPECT_TRUE(host_.isCurrent());
}

// Pixels written through the CPU view reach the EGL image, and pixels the GPU
// draws into the image reach the CPU view.
TEST_F(GraphicBufferGpuTest, PixelsTravelBetweenCpuAndGpu) {
  const int w = 64, h = 32;
  sp<GraphicBuffer> gb = makeBuffer(w, h, HAL_PIXEL_FORMAT_YCrCb_420_SP);
  ASSERT_EQ(fen_IF_GraphicBuffer_init(&wrapper_, gb), FEN_OK);
  ASSERT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&wrapper_, 1), 0);
  const int stride = wrapper_.image.pitches[0];
  auto *bytes = static_cast<uint8_t *>(wrapper_.image.planes[0]);
  const int rows = h + h / 2;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < stride; ++x) bytes[y * stride + x] = (uint8_t)(x * 3 + y * 7);
  ASSERT_EQ(fen_IF_GraphicBuffer_unlock(&wrapper_), 0);

  EGLImageKHR image = fen_IF_GraphicBuffer_getEGLImage(&wrapper_);
  ASSERT_NE(image, EGL_NO_IMAGE_KHR);
  GLuint rbo = 0, fbo = 0;
  glGenRenderbuffers(1, &rbo);
  glBindRenderbuffer(GL_RENDERBUFFER, rbo);
  glEGLImageTargetRenderbufferStorageOES(GL_RENDERBUFFER, image);
  glGenFramebuffers(1, &fbo);
  glBindFramebuffer(GL_FRAMEBUFFER, fbo);
  glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, rbo);
  ASSERT_EQ(glCheckFramebufferStatus(GL_FRAMEBUFFER), (GLenum)GL_FRAMEBUFFER_COMPLETE);
  std::vector<uint8_t> rgba((size_t)stride * rows * 4);
  glReadPixels(0, 0, stride, rows, GL_RGBA, GL_UNSIGNED_BYTE, rgba.data());
  int mismatches = 0;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < stride; ++x) mismatches += rgba[4 * (y * stride + x)] != (uint8_t)(x * 3 + y * 7);
  EXPECT_EQ(mismatches, 0);

  // The GPU fills the chroma rows with 0x80.
  glEnable(GL_SCISSOR_TEST);
  glScissor(0, h, stride, h / 2);
  glClearColor(128.0f / 255.0f, 0, 0, 0);
  glClear(GL_COLOR_BUFFER_BIT);
  glDisable(GL_SCISSOR_TEST);
  glFinish();
  glBindFramebuffer(GL_FRAMEBUFFER, 0);
  glDeleteFramebuffers(1, &fbo);
  glDeleteRenderbuffers(1, &rbo);
  EXPECT_EQ(glGetError(), (GLenum)GL_NO_ERROR);

  ASSERT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&wrapper_, 0), 0);
  bytes = static_cast<uint8_t *>(wrapper_.image.planes[0]);
  auto *chroma = static_cast<uint8_t *>(wrapper_.image.planes[1]);
  mismatches = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) mismatches += bytes[y * stride + x] != (uint8_t)(x * 3 + y * 7);
  for (int y = 0; y < h / 2; ++y)
    for (int x = 0; x < w; ++x) mismatches += chroma[y * stride + x] != 0x80;
  EXPECT_EQ(mismatches, 0);
  EXPECT_TRUE(host_.isCurrent());
}

TEST_F(GraphicBufferGpuTest, ReincarnateWrapsTheSameMemory) {
  sp<GraphicBuffer> gb = makeBuffer(64, 32, HAL_PIXEL_FORMAT_YCrCb_420_SP);
  GraphicBuffer *old = gb.get();
  android_ycbcr before, after;
  ASSERT_EQ(gb->lockYCbCr(GRALLOC_USAGE_SW_WRITE_OFTEN, &before), 0);
  static_cast<uint8_t *>(before.y)[5] = 77;
  ASSERT_EQ(gb->unlock(), 0);
  sp<GraphicBuffer> keep_old = gb;  // to see the old object let go
  ASSERT_EQ(fen_IF_GraphicBuffer_reincarnate(gb), FEN_OK);
  EXPECT_NE(gb.get(), old);
  EXPECT_EQ(old->getStrongCount(), 1);
  keep_old.clear();
  EXPECT_EQ(gb->getPixelFormat(), HAL_PIXEL_FORMAT_YCbCr_420_888);
  EXPECT_EQ(gb->getWidth(), 64u);
  EXPECT_EQ(gb->getStride(), 64u);
  ASSERT_EQ(gb->lockYCbCr(GRALLOC_USAGE_SW_READ_OFTEN, &after), 0);
  EXPECT_EQ(after.y, before.y);
  EXPECT_EQ(static_cast<uint8_t *>(after.y)[5], 77);
  ASSERT_EQ(gb->unlock(), 0);
  EXPECT_EQ(graphic_buffer_test::liveAllocations(), 1);
}

}  // namespace
