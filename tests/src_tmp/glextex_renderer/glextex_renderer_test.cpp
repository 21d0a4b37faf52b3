// The GPU renderer on the host's Mesa with the graphic-buffer stand-in:
// preamble, life cycle and the caller's binding around every call (forced
// failures included), grid / homography / copy draws of NV21 frames against
// the CPU renderer, the frame-index stamp, and the EGL-image cache.
#include <gtest/gtest.h>

#include <GLES3/gl3.h>
#define GL_GLEXT_PROTOTYPES 1
#include <GLES2/gl2ext.h>

#include <math.h>

#include <algorithm>

#include <string>
#include <vector>

#include <ui/GraphicBuffer_test_hooks.h>

#include "gl_host.h"
#include "glextex_renderer/fen_glextex_renderer.h"
#include "glextex_renderer/fen_glextex_renderer_internal.h"
#include "renderer2/fen_renderer2.h"

namespace {

using android::GraphicBuffer;
using android::sp;

constexpr fen_Uint32 kEnvBytes = 8u << 20;
// Against the CPU renderer: luma within 2 levels (Q15 steps and rounding
// against float). Chroma: the CPU takes the pair under each block's first
// pixel's truncated position, the GPU interpolates at the block's centre, so
// they can be one chroma sample apart in x and in y: the test frame's
// steepest slopes, 90 / 9 and 90 / 13 levels a sample, bound that by 17.
constexpr int kLumaTolerance = 2, kChromaTolerance = 17;

// Double-precision model of the GPU draw: bilinear at the mapped pixel
// centre, chroma at the mapped centre of its 2 x 2 block.
double bilinear(const std::vector<fen_Uint8> &plane, int stride, int step, int offset, int w, int h, double x,
                double y) {
  x = std::min(std::max(x, 0.0), w - 1.0);
  y = std::min(std::max(y, 0.0), h - 1.0);
  const int x0 = (int)floor(x), y0 = (int)floor(y), x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const double a = x - x0, b = y - y0;
  auto at = [&](int i, int j) { return (double)plane[j * stride + i * step + offset]; };
  return (1 - b) * ((1 - a) * at(x0, y0) + a * at(x1, y0)) + b * ((1 - a) * at(x0, y1) + a * at(x1, y1));
}

sp<GraphicBuffer> makeNv21(uint32_t w, uint32_t h) {
  return new GraphicBuffer(w, h, HAL_PIXEL_FORMAT_YCrCb_420_SP, 1, GRALLOC_USAGE_HW_TEXTURE | GRALLOC_USAGE_HW_RENDER);
}

// Y, V, U planes of an NV21 frame as the CPU sees them, unpadded.
struct Frame {
  int w = 0, h = 0;
  std::vector<fen_Uint8> y, vu;
};

template <typename Fn>
void fillNv21(const sp<GraphicBuffer> &b, Fn value) {  // value(plane 0 Y / 1 V / 2 U, x, y)
  android_ycbcr c;
  ASSERT_EQ(b->lockYCbCr(GRALLOC_USAGE_SW_WRITE_OFTEN, &c), 0);
  for (uint32_t y = 0; y < b->getHeight(); ++y)
    for (uint32_t x = 0; x < b->getWidth(); ++x) static_cast<fen_Uint8 *>(c.y)[y * c.ystride + x] = value(0, x, y);
  for (uint32_t y = 0; y < b->getHeight() / 2; ++y)
    for (uint32_t x = 0; x < b->getWidth() / 2; ++x) {
      static_cast<fen_Uint8 *>(c.cr)[y * c.cstride + 2 * x] = value(1, x, y);
      static_cast<fen_Uint8 *>(c.cb)[y * c.cstride + 2 * x] = value(2, x, y);
    }
  ASSERT_EQ(b->unlock(), 0);
}

Frame readNv21(const sp<GraphicBuffer> &b) {
  Frame f;
  android_ycbcr c;
  f.w = (int)b->getWidth();
  f.h = (int)b->getHeight();
  if (b->lockYCbCr(GRALLOC_USAGE_SW_READ_OFTEN, &c) != 0) {
    ADD_FAILURE() << "lock";
    return Frame{};
  }
  for (int y = 0; y < f.h; ++y)
    for (int x = 0; x < f.w; ++x) f.y.push_back(static_cast<fen_Uint8 *>(c.y)[y * c.ystride + x]);
  for (int y = 0; y < f.h / 2; ++y)
    for (int x = 0; x < f.w; ++x) f.vu.push_back(static_cast<fen_Uint8 *>(c.cr)[y * c.cstride + x]);
  EXPECT_EQ(b->unlock(), 0);
  return f;
}

// A smooth test frame: slow waves in luma and chroma (x, y in the plane's
// own samples). The steepest chroma step is about 90 / 9 = 10 levels a pair.
fen_Uint8 smooth(int plane, uint32_t x, uint32_t y) {
  const double v = 128 + 90 * sin(x / 9.0 + plane) * cos(y / 13.0 - plane);
  return (fen_Uint8)lround(v);
}

class GlextexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    graphic_buffer_test::resetCounters();
    arena_.resize(kEnvBytes);
    ASSERT_EQ(fen_construct_Env(&env_, arena_.data(), kEnvBytes), FEN_OK);
    ASSERT_TRUE(host_.open());
    ASSERT_EQ(fen_construct_GlextexRenderer(&r_, &env_), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_GlextexRenderer(&r_), FEN_OK);
    EXPECT_TRUE(host_.isCurrent());
    host_.close();
    EXPECT_EQ(fen_destruct_Env(&env_), FEN_OK);
  }
  void start(int w, int h) {
    ASSERT_EQ(fen_GlextexRenderer_enable(&r_, w, h, 0), FEN_OK);
    ASSERT_EQ(fen_GlextexRenderer_init(&r_, w, h, w, h), FEN_OK);
    ASSERT_TRUE(host_.isCurrent());
  }
  std::vector<unsigned char> arena_;
  fen_Env env_;
  GlHost host_;
  fen_GlextexRenderer r_;
};

TEST(GlextexPreamble, FormsOfTheDriver) {
  struct Case {
    bool yuv_target, gather;
    int mode;
    const char *text;
  } cases[] = {
      {true, false, 0,
       "#version 300 es\n\n#extension GL_EXT_YUV_target: require\n\n#define INTERP_MODE 0\n#define TESS_LEVEL 0\n\n"},
      {true, true, 3,
       "#version 300 es\n\n#extension GL_EXT_YUV_target: require\n#extension GL_VORN_YUV_texture_gather: require\n"
       "\n#define INTERP_MODE 3\n#define TESS_LEVEL 0\n\n"},
      {false, true, 0,
       "#version 300 es\n\n#extension GL_OES_EGL_image_external_essl3: require\n\n#define INTERP_MODE 0\n"
       "#define TESS_LEVEL 0\n\n"},
  };
  for (const Case &c : cases) {
    char text[fen_glextex::kPreambleCapacity];
    ASSERT_TRUE(fen_glextex::buildPreamble(text, sizeof(text), c.yuv_target, c.gather, c.mode));
    EXPECT_STREQ(text, c.text);
  }
  char small[40];
  EXPECT_FALSE(fen_glextex::buildPreamble(small, sizeof(small), true, false, 0));
}

// Every call leaves the host's binding current, whatever it returns.
TEST_F(GlextexTest, CallerBindingAroundEveryCall) {
  sp<GraphicBuffer> a = makeNv21(64, 32);
  EXPECT_EQ(fen_GlextexRenderer_init(&r_, 64, 32, 64, 32), FEN_ERROR_STATE);  // before enable
  EXPECT_EQ(fen_GlextexRenderer_recycle(&r_), FEN_OK);                        // never enabled
  EXPECT_EQ(fen_GlextexRenderer_enable(&r_, 0, 32, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_GlextexRenderer_enable(&r_, 64, 32, 10), FEN_ERROR_PARAM);
  EXPECT_TRUE(host_.isCurrent());

  fen_glextex::g_test_break_shader = 1;  // the Default fragment stage does not compile
  EXPECT_EQ(fen_GlextexRenderer_enable(&r_, 64, 32, 0), FEN_ERROR);
  fen_glextex::g_test_break_shader = 0;
  EXPECT_TRUE(host_.isCurrent());
  EXPECT_EQ(fen_GlextexRenderer_recycle(&r_), FEN_OK);  // releases the partial record
  EXPECT_EQ(r_.context, nullptr);

  ASSERT_EQ(fen_GlextexRenderer_enable(&r_, 64, 32, 3), FEN_OK);
  EXPECT_TRUE(host_.isCurrent());
  EXPECT_EQ(fen_GlextexRenderer_init(&r_, 64, -2, 64, 32), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_GlextexRenderer_copyEGLImage(&r_, (EGLImageKHR)1, (EGLImageKHR)1), FEN_ERROR_STATE);
  ASSERT_EQ(fen_GlextexRenderer_init(&r_, 64, 32, 64, 32), FEN_OK);
  EXPECT_TRUE(host_.isCurrent());
  // Mode 3 keeps input pixels: the left matrix stays the identity.
  EXPECT_EQ(r_.context->mvec_l.m[0], 1.0);
  EXPECT_EQ(r_.context->mvec_l.m[2], 0.0);

  // A destination that cannot be a colour target: a shared-exponent texture.
  GLuint lum = 0;
  glGenTextures(1, &lum);
  glBindTexture(GL_TEXTURE_2D, lum);
  glTexStorage2D(GL_TEXTURE_2D, 1, GL_RGB9_E5, 64, 32);
  glBindTexture(GL_TEXTURE_2D, 0);
  const EGLint attribs[] = {EGL_GL_TEXTURE_LEVEL_KHR, 0, EGL_NONE};
  EGLImageKHR bad = eglCreateImageKHR(host_.display, host_.context, EGL_GL_TEXTURE_2D_KHR,
                                      (EGLClientBuffer)(uintptr_t)lum, attribs);
  ASSERT_NE(bad, EGL_NO_IMAGE_KHR);
  EGLImageKHR src = fen_GlextexRenderer_getEGLImage(&r_, a->getNativeBuffer());
  ASSERT_NE(src, EGL_NO_IMAGE_KHR);
  EXPECT_EQ(fen_GlextexRenderer_copyEGLImage(&r_, bad, src), FEN_ERROR);
  EXPECT_TRUE(host_.isCurrent());
  EXPECT_EQ(fen_GlextexRenderer_copyEGLImage(&r_, src, EGL_NO_IMAGE_KHR), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_GlextexRenderer_copyEGLImage(&r_, src, src), FEN_OK);  // usable after the failure
  EXPECT_TRUE(host_.isCurrent());
  eglDestroyImageKHR(host_.display, bad);
  glDeleteTextures(1, &lum);

  // Recycle deletes the four programs and releases the cached image.
  GLuint programs[4];
  memcpy(programs, r_.context->programs, sizeof(programs));
  for (GLuint program : programs) EXPECT_TRUE(glIsProgram(program));
  EXPECT_EQ(fen_GlextexRenderer_recycle(&r_), FEN_OK);
  EXPECT_TRUE(host_.isCurrent());
  for (GLuint program : programs) EXPECT_FALSE(glIsProgram(program));
  EXPECT_EQ(graphic_buffer_test::nativeImagesDestroyed(), graphic_buffer_test::nativeImagesCreated());
}

// A second init without recycle releases the first set: the cached images go
// and the arena holds no more than after the first.
TEST_F(GlextexTest, SecondInitReleasesTheFirstSet) {
  start(64, 32);
  sp<GraphicBuffer> a = makeNv21(64, 32);
  ASSERT_NE(fen_GlextexRenderer_getEGLImage(&r_, a->getNativeBuffer()), EGL_NO_IMAGE_KHR);
  const fen_Uint32 used = fen_Heap2_getUsedSize(&env_.heap);
  ASSERT_EQ(fen_GlextexRenderer_init(&r_, 64, 32, 64, 32), FEN_OK);
  EXPECT_TRUE(host_.isCurrent());
  EXPECT_EQ(graphic_buffer_test::nativeImagesDestroyed(), 1);
  EXPECT_EQ(fen_Heap2_getUsedSize(&env_.heap), used);
  EXPECT_EQ(a->getStrongCount(), 1);  // the cache's reference went with the image
}

// The mesh: strips of node pairs ended by the restart index, rebuilt only
// when the node counts change.
TEST_F(GlextexTest, MeshStripIndices) {
  struct Case {
    int w, h, size, num_x, num_y;
  } cases[] = {{64, 32, 64, 2, 2}, {256, 144, 8, 33, 19}, {64, 32, 64, 2, 2}};
  start(256, 144);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.num_x);
    sp<GraphicBuffer> src = makeNv21(c.w, c.h), dst = makeNv21(c.w, c.h);
    fen_Renderer2_Params grid;
    ASSERT_EQ(fen_construct_Renderer2_Params(&grid, &env_), FEN_OK);
    const fen_RectInt32 rect = {0, 0, c.w, c.h};
    ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &rect, c.size, c.size), FEN_OK);
    ASSERT_EQ(grid.grid.num_x, c.num_x);
    ASSERT_EQ(grid.grid.num_y, c.num_y);
    EGLImageKHR is = fen_GlextexRenderer_getEGLImage(&r_, src->getNativeBuffer());
    EGLImageKHR id = fen_GlextexRenderer_getEGLImage(&r_, dst->getNativeBuffer());
    ASSERT_EQ(fen_GlextexRenderer_renderByParamsByEGLImage(&r_, id, is, &grid), FEN_OK);
    ASSERT_EQ(fen_GlextexRenderer_renderByParamsByEGLImage(&r_, id, is, &grid), FEN_OK);
    std::vector<GLushort> expected;
    for (int j = 0; j + 1 < c.num_y; ++j) {
      for (int i = 0; i < c.num_x; ++i) {
        expected.push_back((GLushort)(j * c.num_x + i));
        expected.push_back((GLushort)((j + 1) * c.num_x + i));
      }
      expected.push_back(0xFFFF);
    }
    ASSERT_EQ(r_.context->num_elements, (int)expected.size());
    EXPECT_EQ(expected.size(), c.num_x == 2 ? 5u : 1206u);
    // The objects are shared with the host's context: read them there.
    glBindBuffer(GL_COPY_READ_BUFFER, r_.context->buffers[3]);
    const GLushort *got = static_cast<const GLushort *>(
        glMapBufferRange(GL_COPY_READ_BUFFER, 0, 2 * expected.size(), GL_MAP_READ_BIT));
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(std::vector<GLushort>(got, got + expected.size()), expected);
    glUnmapBuffer(GL_COPY_READ_BUFFER);
    glBindBuffer(GL_COPY_READ_BUFFER, 0);
    EXPECT_EQ(fen_destruct_Renderer2_Params(&grid), FEN_OK);
  }
}

// An arena of exactly the suggested size enables, inits and caches.
TEST_F(GlextexTest, SuggestedBufferSizeIsEnough) {
  EXPECT_EQ(fen_GlextexRenderer_getBufferSize(0), 0u);
  const fen_Int32 capacity = 3;
  std::vector<unsigned char> exact(fen_GlextexRenderer_getBufferSize(capacity) + FEN_HEAP2_RANGE_OVERHEAD);
  fen_Env env;
  ASSERT_EQ(fen_construct_Env(&env, exact.data(), (fen_Uint32)exact.size()), FEN_OK);
  fen_GlextexRenderer r;
  ASSERT_EQ(fen_construct_GlextexRenderer(&r, &env), FEN_OK);
  ASSERT_EQ(fen_GlextexRenderer_enable(&r, 64, 32, 0), FEN_OK);
  ASSERT_EQ(fen_GlextexRenderer_setEGLImageBufferingNum(&r, capacity), FEN_OK);
  ASSERT_EQ(fen_GlextexRenderer_init(&r, 64, 32, 64, 32), FEN_OK);
  sp<GraphicBuffer> a = makeNv21(64, 32);
  EXPECT_NE(fen_GlextexRenderer_getEGLImage(&r, a->getNativeBuffer()), EGL_NO_IMAGE_KHR);
  EXPECT_EQ(fen_destruct_GlextexRenderer(&r), FEN_OK);
  EXPECT_TRUE(host_.isCurrent());
  EXPECT_EQ(fen_destruct_Env(&env), FEN_OK);
}

struct Warp {
  const char *name;
  double angle, scale, dx, dy;
  int interp_mode = 0;
};

// Grid and homography draws of an NV21 frame agree with the CPU renderer
// within one or two levels in luma and chroma; a copy is exact.
TEST_F(GlextexTest, WarpsAgreeWithTheCpuRenderer) {
  const int w = 96, h = 64;
  start(w, h);
  sp<GraphicBuffer> src = makeNv21(w, h), dst = makeNv21(w, h);
  fillNv21(src, smooth);
  const Frame f = readNv21(src);
  fen_IF_GraphicBuffer gsrc{}, gdst{};
  ASSERT_EQ(fen_IF_GraphicBuffer_init(&gsrc, src), FEN_OK);
  ASSERT_EQ(fen_IF_GraphicBuffer_init(&gdst, dst), FEN_OK);

  // CPU reference.
  fen_Renderer2 cpu;
  ASSERT_EQ(fen_construct_Renderer2(&cpu, &env_), FEN_OK);
  ASSERT_EQ(fen_Renderer2_init(&cpu, nullptr), FEN_OK);
  const fen_Int32 nv21 = fen_Image_getImageFormat("YVU420_SEMIPLANAR");
  fen_Image in, out;
  ASSERT_EQ(fen_construct_Image(&in, &env_), FEN_OK);
  ASSERT_EQ(fen_construct_Image(&out, &env_), FEN_OK);
  ASSERT_EQ(fen_IF_GraphicBuffer_lockYCbCr(&gsrc, 0), 0);
  ASSERT_EQ(fen_IF_initImageEx(&in, &gsrc.image, nv21), FEN_OK);
  ASSERT_EQ(fen_Image_init(&out, w, h, nullptr, nv21), FEN_OK);

  fen_Renderer2_Params grid;
  ASSERT_EQ(fen_construct_Renderer2_Params(&grid, &env_), FEN_OK);
  const fen_RectInt32 rect = {0, 0, w, h};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &rect, 16, 16), FEN_OK);

  const Warp warps[] = {{"identity", 0, 1, 0, 0},
                        {"zoom", 0, 0.8, 1.5, -2.25},
                        {"rotation", 0.08, 0.85, 0.5, 0.5},
                        {"rotation, input-pixel homographies", -0.05, 0.85, -1, -1, 3}};
  for (const Warp &wp : warps) {
    SCOPED_TRACE(wp.name);
    if (wp.interp_mode != r_.context->interp_mode) {
      ASSERT_EQ(fen_GlextexRenderer_enable(&r_, w, h, wp.interp_mode), FEN_OK);
      ASSERT_EQ(fen_GlextexRenderer_init(&r_, w, h, w, h), FEN_OK);
    }
    // Output to input about the centre: a similarity, so the grid is exact;
    // every cell's corners stay inside the input, so the CPU draws them all.
    const double c = cos(wp.angle) * wp.scale, s = sin(wp.angle) * wp.scale, cx = w / 2.0, cy = h / 2.0;
    fen_Mvec8Real m;
    fen_Mvec8Real_setIdentity(&m);
    m.m[0] = c, m.m[1] = -s, m.m[2] = cx - c * cx + s * cy + wp.dx;
    m.m[3] = s, m.m[4] = c, m.m[5] = cy - s * cx - c * cy + wp.dy;
    ASSERT_EQ(fen_Renderer2_Params_setMvec8Real(&grid, &m), FEN_OK);
    memset(out.p_dat, 0, (size_t)out.pitch * h);
    ASSERT_EQ(fen_Renderer2_render(&cpu, &out, &in, &grid), FEN_OK);

    for (int path = 0; path < 2; ++path) {
      SCOPED_TRACE(path == 0 ? "grid" : "homography");
      fen_Result r = path == 0 ? fen_GlextexRenderer_renderByParamsByGB(&r_, &gdst, &gsrc, &grid)
                               : fen_GlextexRenderer_renderByGB(&r_, &gdst, &gsrc, &m);
      ASSERT_EQ(r, FEN_OK);
      EXPECT_TRUE(host_.isCurrent());
      const Frame g = readNv21(dst);
      // Compared where the CPU kernels interpolate (their last row and
      // column blend towards the edge): sources inside [0, w - 2] x [0, h - 2].
      auto inside = [&](double x, double y, double margin) {
        double sx, sy;
        fen_Mvec8Real_trans2DReal(&m, &sx, &sy, x, y);
        return sx >= margin && sy >= margin && sx <= w - 2 - margin && sy <= h - 2 - margin;
      };
      int worst_y = 0, worst_c = 0, compared = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          if (inside(x, y, 0)) {
            worst_y = std::max(worst_y, abs(g.y[y * w + x] - ((fen_Uint8 *)out.p_dat)[y * out.pitch + x]));
            ++compared;
          }
      for (int y = 0; y < h / 2; ++y)
        for (int x = 0; x < w; ++x)
          if (inside(x & ~1, 2 * y, 2) && inside((x & ~1) + 1, 2 * y + 1, 2))
            worst_c = std::max(worst_c, abs(g.vu[y * w + x] - ((fen_Uint8 *)out.p_dat_u)[y * out.pitch_u + x]));
      EXPECT_GT(compared, w * h / 2);
      double model_y = 0, model_c = 0;
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          double sx, sy;
          fen_Mvec8Real_trans2DReal(&m, &sx, &sy, x, y);
          model_y = std::max(model_y, fabs(g.y[y * w + x] - bilinear(f.y, w, 1, 0, w, h, sx, sy)));
          if (y < h / 2) {
            fen_Mvec8Real_trans2DReal(&m, &sx, &sy, (x & ~1) + 0.5, 2 * y + 0.5);
            const double c = bilinear(f.vu, w, 2, x & 1, w / 2, h / 2, (sx - 0.5) / 2, (sy - 0.5) / 2);
            model_c = std::max(model_c, fabs(g.vu[y * w + x] - c));
          }
        }
      EXPECT_LE(model_y, 1.0);
      EXPECT_LE(model_c, 1.0);
      EXPECT_LE(worst_y, kLumaTolerance);
      EXPECT_LE(worst_c, kChromaTolerance);
    }
  }
  // A copy of equal sizes is exact.
  EXPECT_EQ(fen_IF_GraphicBuffer_unlock(&gsrc), 0);
  ASSERT_EQ(fen_GlextexRenderer_copyByGB(&r_, &gdst, &gsrc), FEN_OK);
  const Frame b = readNv21(dst);
  EXPECT_EQ(f.y, b.y);
  EXPECT_EQ(f.vu, b.vu);

  EXPECT_EQ(fen_destruct_Renderer2_Params(&grid), FEN_OK);
  EXPECT_EQ(fen_destruct_Image(&out), FEN_OK);
  EXPECT_EQ(fen_destruct_Image(&in), FEN_OK);
  EXPECT_EQ(fen_destruct_Renderer2(&cpu), FEN_OK);
  EXPECT_EQ(fen_IF_GraphicBuffer_recycle(&gsrc), FEN_OK);
  EXPECT_EQ(fen_IF_GraphicBuffer_recycle(&gdst), FEN_OK);
}

// The copies stamp the frame index; a grid draw never does.
TEST_F(GlextexTest, FrameIndexStamp) {
  const int w = 320, h = 32;
  start(w, h);
  sp<GraphicBuffer> src = makeNv21(w, h), dst = makeNv21(w, h);
  fillNv21(src, [](int, uint32_t, uint32_t) { return (fen_Uint8)100; });
  EGLImageKHR is = fen_GlextexRenderer_getEGLImage(&r_, src->getNativeBuffer());
  EGLImageKHR id = fen_GlextexRenderer_getEGLImage(&r_, dst->getNativeBuffer());
  ASSERT_NE(is, EGL_NO_IMAGE_KHR);
  ASSERT_NE(id, EGL_NO_IMAGE_KHR);
  auto decode = [&](int *bad) {
    const Frame f = readNv21(dst);
    int value = 0;
    *bad = 0;
    for (int k = 0; k < 16; ++k) {
      const int first = f.y[16 * k];
      value = value * 2 + (first >= 254 ? 1 : 0);
      for (int y = 0; y < 16; ++y)
        for (int x = 16 * k; x < 16 * k + 16; ++x) {
          const int v = f.y[y * w + x];
          *bad += v != first || (v > 1 && v < 254);
        }
    }
    *bad += f.y[16 * w] != 100 || f.y[256] != 100;  // nothing outside the stamp
    return value;
  };
  int bad = 0;
  ASSERT_EQ(fen_GlextexRenderer_copyEGLImage(&r_, id, is), FEN_OK);
  EXPECT_EQ(decode(&bad), 0);  // no stamp before an index is set
  EXPECT_EQ(readNv21(dst).y[0], 100);
  struct {
    fen_Int32 set, read;
  } cases[] = {{0x1234, 0x1234}, {70000, 4464}, {0xFFFF, 0xFFFF}, {0, 0}};
  for (const auto &c : cases) {
    ASSERT_EQ(fen_GlextexRenderer_updateFrameIndex(&r_, c.set), FEN_OK);
    ASSERT_EQ(fen_GlextexRenderer_copyEGLImage(&r_, id, is), FEN_OK);
    EXPECT_EQ(decode(&bad), c.read);
    EXPECT_EQ(bad, 0);
    EXPECT_TRUE(host_.isCurrent());
  }
  ASSERT_EQ(fen_GlextexRenderer_updateFrameIndex(&r_, 0x1234), FEN_OK);
  fen_Renderer2_Params grid;
  ASSERT_EQ(fen_construct_Renderer2_Params(&grid, &env_), FEN_OK);
  const fen_RectInt32 rect = {0, 0, w, h};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &rect, 32, 32), FEN_OK);
  ASSERT_EQ(fen_GlextexRenderer_renderByParamsByEGLImage(&r_, id, is, &grid), FEN_OK);
  const Frame f = readNv21(dst);
  EXPECT_EQ(f.y[3 * 16 + 5], 100);  // cell 3 would be white
  EXPECT_EQ(fen_destruct_Renderer2_Params(&grid), FEN_OK);
}

// The cache follows the least-recently-used order and holds a reference on
// each buffer it has an image of, so a freed address never meets a stale
// image.
TEST_F(GlextexTest, EglImageCache) {
  ASSERT_EQ(fen_GlextexRenderer_enable(&r_, 64, 32, 0), FEN_OK);
  EXPECT_EQ(fen_GlextexRenderer_setEGLImageBufferingNum(&r_, 0), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_GlextexRenderer_setEGLImageBufferingNum(&r_, 2), FEN_OK);
  ASSERT_EQ(fen_GlextexRenderer_init(&r_, 64, 32, 64, 32), FEN_OK);
  sp<GraphicBuffer> a = makeNv21(64, 32), b = makeNv21(64, 32), c = makeNv21(64, 32);
  EXPECT_EQ(fen_GlextexRenderer_getEGLImage(&r_, nullptr), EGL_NO_IMAGE_KHR);
  EGLImageKHR ia = fen_GlextexRenderer_getEGLImage(&r_, a->getNativeBuffer());
  EGLImageKHR ib = fen_GlextexRenderer_getEGLImage(&r_, b->getNativeBuffer());
  EXPECT_EQ(fen_GlextexRenderer_getEGLImage(&r_, a->getNativeBuffer()), ia);  // hit: A most recent
  EXPECT_EQ(graphic_buffer_test::nativeImagesCreated(), 2);
  EXPECT_EQ(fen_GlextexRenderer_getEGLImage(&r_, nullptr), EGL_NO_IMAGE_KHR);
  EXPECT_EQ(graphic_buffer_test::nativeImagesCreated(), 2);
  EXPECT_EQ(a->getStrongCount(), 2);  // ours and the cache's
  (void)ib;
  // C evicts B (A was used last); then B evicts A.
  ASSERT_NE(fen_GlextexRenderer_getEGLImage(&r_, c->getNativeBuffer()), EGL_NO_IMAGE_KHR);
  EXPECT_EQ(graphic_buffer_test::nativeImagesDestroyed(), 1);
  EXPECT_EQ(b->getStrongCount(), 1);
  EXPECT_EQ(fen_GlextexRenderer_getEGLImage(&r_, a->getNativeBuffer()), ia);
  ASSERT_NE(fen_GlextexRenderer_getEGLImage(&r_, b->getNativeBuffer()), EGL_NO_IMAGE_KHR);
  EXPECT_EQ(graphic_buffer_test::nativeImagesCreated(), 4);
  EXPECT_EQ(graphic_buffer_test::nativeImagesDestroyed(), 2);
  EXPECT_EQ(c->getStrongCount(), 1);

  // A cached buffer that its owner drops stays alive (its address cannot come
  // back) until its image is evicted.
  const int live = graphic_buffer_test::liveAllocations();
  a = nullptr;
  EXPECT_EQ(graphic_buffer_test::liveAllocations(), live);
  ASSERT_NE(fen_GlextexRenderer_getEGLImage(&r_, c->getNativeBuffer()), EGL_NO_IMAGE_KHR);  // evicts A
  EXPECT_EQ(graphic_buffer_test::liveAllocations(), live - 1);

  // Buffers made and dropped in turn: each copy shows its own buffer.
  sp<GraphicBuffer> dst = makeNv21(64, 32);
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    sp<GraphicBuffer> frame = makeNv21(64, 32);
    const fen_Uint8 v = (fen_Uint8)(20 + 30 * round);
    fillNv21(frame, [v](int, uint32_t, uint32_t) { return v; });
    EGLImageKHR is = fen_GlextexRenderer_getEGLImage(&r_, frame->getNativeBuffer());
    EGLImageKHR id = fen_GlextexRenderer_getEGLImage(&r_, dst->getNativeBuffer());
    ASSERT_EQ(fen_GlextexRenderer_copyEGLImage(&r_, id, is), FEN_OK);
    EXPECT_EQ(readNv21(dst).y[100], v);
  }
}

}  // namespace
