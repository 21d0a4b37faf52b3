// The GLES mesh renderer on Mesa: identity draws reproduce the frame, warped
// meshes match a CPU model of the same draw, read-back of odd sizes stays in
// its planes, and bad input, a broken program and the caller's EGL binding.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fen_virore_renderer.h"
#include "fen_virore_renderer_internal.h"
#include "fen_virore_renderer_test_hooks.h"
#include "mesh_test_util.h"

namespace {

using mesh_test::compare;
using mesh_test::Frame;
using mesh_test::Level;
using mesh_test::MeshModel;

fen_Int32 identity(const void *, double *x, double *y, double sx, double sy) {
  *x = sx;
  *y = sy;
  return 0;
}

// A frame of 64 x 48 magnified by 4/3 into the corrected space.
fen_Int32 shrink(const void *, double *x, double *y, double sx, double sy) {
  *x = sx * 0.75 + 1.5;
  *y = sy * 0.75 + 1.0;
  return 0;
}

using RendererTest = mesh_test::RendererFixture;

TEST_F(RendererTest, IdentityMeshReproducesTheFrameInEveryTypeAndChromaOrder) {
  const int W = 64, H = 48;
  Level level(&env, 9, 7, W, H, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  for (int format : {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR}) {
    Frame in(&env, W, H, format), out(&env, W, H, format);
    in.fillNoise(7 + format);
    ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
    for (int type = 0; type < 3; ++type) {
      SCOPED_TRACE(testing::Message() << "format " << format << " type " << type);
      ASSERT_EQ(fen_VIRoreRenderer_setRendererType(&r, type), FEN_OK);
      memset(out.image.p_dat, 0x55, (size_t)out.image.pitch * H);
      ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&r, 1, W, H, 0, W, H, nullptr, identity, identity, &level.grid, nullptr),
                FEN_OK);
      ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out.image, 1), FEN_OK);
      EXPECT_TRUE(host.isCurrent());
      // Stated tolerance: 1 in 255 (texel centres hit exactly; only the
      // float-to-byte conversion may differ).
      int worst = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) worst = std::max(worst, std::abs(out.y(x, y) - in.y(x, y)));
      for (int y = 0; y < H / 2; ++y)
        for (int b = 0; b < W; ++b) worst = std::max(worst, std::abs(out.c(b, y) - in.c(b, y)));
      EXPECT_LE(worst, 1);
    }
  }
}

// A smoothly displaced mesh, with and without a crop rectangle, against the
// CPU model: luma (programs 0 and 2, exact bilinear) within 1, chroma (the
// sampler's bilinear filter, 8-bit weights) within 2.
TEST_F(RendererTest, WarpedMeshMatchesTheCpuModelOnNoise) {
  const int SW = 64, SH = 48, W = 80, H = 60;
  Frame in(&env, SW, SH, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  in.fillNoise(11);
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
  Level level(&env, 11, 9, W, H, [](double x, double y, double *u, double *v) {
    *u = x + 3.0 * std::sin(y / 11.0);
    *v = y + 2.0 * std::cos(x / 13.0);
  });
  const fen_RectInt32 crop = {6, 4, 70, 52};
  for (const fen_RectInt32 *rect : {(const fen_RectInt32 *)nullptr, &crop}) {
    for (int type : {0, 2}) {
      SCOPED_TRACE(testing::Message() << "type " << type << (rect ? " with crop" : ""));
      Frame out(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
      ASSERT_EQ(fen_VIRoreRenderer_setRendererType(&r, type), FEN_OK);
      ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&r, 1, W, H, 0, SW, SH, nullptr, identity, shrink, &level.grid, rect),
                FEN_OK);
      ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out.image, 1), FEN_OK);
      // The model: node (u, v) placed in target pixels, sampled at
      // inverse(x, y) as the GPU receives it (f32 of the normalised point).
      MeshModel luma{11, 9, {}, {}, {}, {}}, chroma = luma;
      const double left = rect ? rect->left : 0.0, top = rect ? rect->top : 0.0;
      const double span_x = rect ? rect->right - rect->left : W, span_y = rect ? rect->bottom - rect->top : H;
      for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 11; ++j) {
          const float *n = level.node(i, j);
          double sx, sy;
          shrink(nullptr, &sx, &sy, n[0], n[1]);
          const double wx = (float)(2.0 * (n[2] - left) / span_x - 1.0), wy = (float)(2.0 * (n[3] - top) / span_y - 1.0);
          const double s = (float)(sx / SW), t = (float)(sy / SH);
          luma.px.push_back((wx + 1) / 2 * W);
          luma.py.push_back((wy + 1) / 2 * H);
          luma.s.push_back(s * SW);
          luma.t.push_back(t * SH);
          chroma.px.push_back((wx + 1) / 2 * (W / 2));
          chroma.py.push_back((wy + 1) / 2 * (H / 2));
          chroma.s.push_back(s * (SW / 2));
          chroma.t.push_back(t * (SH / 2));
        }
      int compared = 0;
      const auto y_model = luma.draw(W, H, static_cast<uint8_t *>(in.image.p_dat), in.image.pitch, SW, SH, 1);
      EXPECT_LE(compare(y_model, static_cast<uint8_t *>(out.image.p_dat), out.image.pitch, 0, &compared), 1);
      EXPECT_GT(compared, W * H * 9 / 10);
      const auto c_model = chroma.draw(W / 2, H / 2, static_cast<uint8_t *>(in.image.p_dat_u), in.image.pitch_u,
                                       SW / 2, SH / 2, 2);
      EXPECT_LE(compare(c_model, static_cast<uint8_t *>(out.image.p_dat_u), out.image.pitch_u, 128, &compared), 2);
    }
  }
}

// Texture allocations seen through the GL table.
int g_tex_images = 0;
PFNGLTEXIMAGE2DPROC g_real_tex_image = nullptr;
void GL_APIENTRY countTexImage(GLenum target, GLint level, GLint internal_format, GLsizei w, GLsizei h, GLint border,
                               GLenum format, GLenum type, const void *pixels) {
  ++g_tex_images;
  g_real_tex_image(target, level, internal_format, w, h, border, format, type, pixels);
}

// A target drawn in two sizes by turns (the engine's preview and full
// frame) holds, each time, the bytes of a draw into a target that only ever
// had that size, and after the first turn of each size allocates nothing.
TEST_F(RendererTest, TargetDrawnInTwoSizesByTurnsMatchesFixedSizeTargets) {
  const int SW = 64, SH = 48;
  Frame in(&env, SW, SH, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  in.fillNoise(23);
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
  Level level(&env, 11, 9, SW, SH, [](double x, double y, double *u, double *v) {
    *u = x + 3.0 * std::sin(y / 11.0);
    *v = y + 2.0 * std::cos(x / 13.0);
  });
  const fen_RectInt32 crop = {6, 4, 58, 44};
  struct Size {
    int w, h;
  } sizes[] = {{SW / 2, SH / 2}, {SW, SH}};
  auto draw = [&](int slot, const Size &size, std::vector<uint8_t> *bytes) {
    Frame out(&env, size.w, size.h, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
    ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&r, slot, size.w, size.h, 0, SW, SH, nullptr, identity, shrink,
                                             &level.grid, &crop),
              FEN_OK);
    ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out.image, slot), FEN_OK);
    const uint8_t *y = static_cast<uint8_t *>(out.image.p_dat), *c = static_cast<uint8_t *>(out.image.p_dat_u);
    bytes->assign(y, y + (size_t)out.image.pitch * size.h);
    bytes->insert(bytes->end(), c, c + (size_t)out.image.pitch_u * (size.h / 2));
  };
  // References: slot 2 in the full size only, after one draw in the small
  // size that it keeps in its spare.
  std::vector<uint8_t> small_ref, full_ref, got;
  draw(2, sizes[0], &small_ref);
  draw(2, sizes[1], &full_ref);
  fen_GlesApi counting = *fen_Gles_api, *real = fen_Gles_api;
  g_real_tex_image = real->glTexImage2D;
  counting.glTexImage2D = countTexImage;
  for (int turn = 0; turn < 6; ++turn) {
    SCOPED_TRACE(testing::Message() << "turn " << turn);
    g_tex_images = 0;
    fen_Gles_api = &counting;
    draw(1, sizes[turn & 1], &got);
    fen_Gles_api = real;
    EXPECT_EQ(got, (turn & 1) == 0 ? small_ref : full_ref);
    if (turn >= 2) EXPECT_EQ(g_tex_images, 0);
  }
  EXPECT_TRUE(host.isCurrent());
}

// The luma-only draw (the engine's coverage preview) gives the luma bytes
// of the full draw and leaves the target's chroma as it was.
TEST_F(RendererTest, LumaOnlyDrawMatchesTheFullDrawAndKeepsTheChroma) {
  const int SW = 64, SH = 48, W = 40, H = 30;
  Frame in(&env, SW, SH, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), flat(&env, SW, SH, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  in.fillNoise(29);
  flat.fillNoise(31);
  memset(flat.image.p_dat_u, 77, (size_t)flat.image.pitch_u * (SH / 2));
  Level level(&env, 11, 9, SW, SH, [](double x, double y, double *u, double *v) {
    *u = x + 3.0 * std::sin(y / 11.0);
    *v = y + 2.0 * std::cos(x / 13.0);
  });
  const fen_RectInt32 crop = {6, 4, 58, 44};
  Frame full(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), luma(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  // The chroma left in the target: a draw of another frame.
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &flat.image, 0), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&r, 1, W, H, 0, SW, SH, nullptr, identity, shrink, &level.grid, &crop),
            FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &full.image, 1), FEN_OK);
  const std::vector<uint8_t> before(static_cast<uint8_t *>(full.image.p_dat_u),
                                    static_cast<uint8_t *>(full.image.p_dat_u) + (size_t)full.image.pitch_u * (H / 2));
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
  ASSERT_EQ(fen_virore_renderer::drawMesh(&r, 1, W, H, 0, SW, SH, nullptr, shrink, &level.grid, &crop, false), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &luma.image, 1), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&r, 1, W, H, 0, SW, SH, nullptr, identity, shrink, &level.grid, &crop),
            FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &full.image, 1), FEN_OK);
  for (int y = 0; y < H; ++y)
    ASSERT_EQ(memcmp(&luma.y(0, y), &full.y(0, y), W), 0) << "row " << y;
  EXPECT_EQ(memcmp(luma.image.p_dat_u, before.data(), before.size()), 0);
  EXPECT_NE(memcmp(full.image.p_dat_u, before.data(), before.size()), 0);
  EXPECT_TRUE(host.isCurrent());
}

// Source positions of a lens-like warp: the scale grows from 0.55 at the
// centre to about 1.6 in the corners, so one mesh is magnified, 1:1 and
// shrunk in places.
fen_Int32 radial(const void *, double *x, double *y, double sx, double sy) {
  const double cx = 48.0, cy = 36.0, dx = sx - cx, dy = sy - cy;
  const double k = 0.55 + 1.05 * (dx * dx + dy * dy) / (cx * cx + cy * cy);
  *x = cx + dx * k;
  *y = cy + dy * k;
  return 0;
}

// The default program's draw split per triangle (exact, filtered, default
// runs) gives the bytes of the one-draw strip, on meshes that fold over
// themselves (later triangles cover earlier ones of another program), at
// full and half size, with and without a crop.
TEST_F(RendererTest, SplitStripMatchesTheOneDrawStripBitForBit) {
  const int SW = 96, SH = 72;
  Frame in(&env, SW, SH, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  in.fillNoise(37);
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_setRendererType(&r, 2), FEN_OK);
  // Flat, and folded: a bump that pushes a band of columns past its
  // neighbours, and one of rows.
  Level flat(&env, 17, 13, SW, SH, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  Level folded(&env, 17, 13, SW, SH, [](double x, double y, double *u, double *v) {
    *u = x + 14.0 * std::exp(-(x - 50.0) * (x - 50.0) / 64.0);
    *v = y + 12.0 * std::exp(-(y - 30.0) * (y - 30.0) / 49.0);
  });
  const fen_RectInt32 crop = {10, 8, 80, 62};
  struct Case {
    const char *what;
    const Level *level;
    int w, h;
    const fen_RectInt32 *rect;
  } cases[] = {{"flat", &flat, SW, SH, nullptr},          {"flat half", &flat, SW / 2, SH / 2, nullptr},
               {"flat crop", &flat, SW, SH, &crop},       {"folded", &folded, SW, SH, nullptr},
               {"folded half", &folded, SW / 2, SH / 2, nullptr}, {"folded crop", &folded, SW, SH, &crop}};
  int programs_seen = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<uint8_t> bytes[2];
    for (int split = 0; split < 2; ++split) {
      fen_VIRoreRenderer_test_splitStrip(split);
      Frame out(&env, c.w, c.h, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
      const fen_Result drawn = fen_VIRoreRenderer_render_YUV2(&r, 1, c.w, c.h, 0, SW, SH, nullptr, identity, radial,
                                                              &c.level->grid, c.rect);
      fen_VIRoreRenderer_test_splitStrip(1);
      ASSERT_EQ(drawn, FEN_OK);
      ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out.image, 1), FEN_OK);
      const uint8_t *y = static_cast<uint8_t *>(out.image.p_dat), *uv = static_cast<uint8_t *>(out.image.p_dat_u);
      bytes[split].assign(y, y + (size_t)out.image.pitch * c.h);
      bytes[split].insert(bytes[split].end(), uv, uv + (size_t)out.image.pitch_u * (c.h / 2));
    }
    EXPECT_EQ(bytes[0], bytes[1]);
    // The split of this draw, to know that every program took a part.
    const int gw = 17, gh = 13, count = 2 * gw * (gh - 1);
    std::vector<fen_virore_renderer::MeshVertex> vertices;
    std::vector<GLushort> strip, list(3 * (count - 2));
    std::vector<fen_virore_renderer::MeshRun> runs(count - 2);
    const double left = c.rect ? c.rect->left : 0.0, top = c.rect ? c.rect->top : 0.0;
    const double span_x = c.rect ? c.rect->right - c.rect->left : c.w, span_y = c.rect ? c.rect->bottom - c.rect->top : c.h;
    for (int i = 0; i < gh; ++i)
      for (int j = 0; j < gw; ++j) {
        const float *n = c.level->node(i, j);
        double sx, sy;
        radial(nullptr, &sx, &sy, n[0], n[1]);
        vertices.push_back({(float)(2.0 * (n[2] - left) / span_x - 1.0), (float)(2.0 * (n[3] - top) / span_y - 1.0),
                            (float)(sx / SW), (float)(sy / SH)});
      }
    for (int row = 0; row + 1 < gh; ++row)
      for (int k = 0; k < gw; ++k) {
        const int col = (row & 1) == 0 ? k : gw - 1 - k;
        strip.push_back((GLushort)(gw * row + col));
        strip.push_back((GLushort)(gw * (row + 1) + col));
      }
    const int n = fen_virore_renderer::splitStrip(vertices.data(), strip.data(), count, c.w, c.h, SW, SH, list.data(),
                                                  runs.data());
    for (int k = 0; k < n; ++k) programs_seen |= 1 << runs[k].program;
  }
  EXPECT_EQ(programs_seen, 7);
  EXPECT_TRUE(host.isCurrent());
}

// The split of a regular mesh drawn at a uniform scale: one run of the
// program the scale's footprint asks for, every triangle with three
// distinct vertices kept in the strip's vertex order.
TEST(RendererSplitTest, UniformScalesGiveOneRunOfTheirProgram) {
  const int gw = 9, gh = 7, count = 2 * gw * (gh - 1), W = 64, H = 48;
  // The footprint is the larger of the two scales; the margin about 1 is
  // 1/64.
  struct Case {
    int sw, sh, program;
  } cases[] = {{32, 24, fen_virore_renderer::kExactProgram},    {62, 46, fen_virore_renderer::kExactProgram},
               {64, 48, fen_virore_renderer::kDefaultProgram},  {63, 48, fen_virore_renderer::kDefaultProgram},
               {64, 46, fen_virore_renderer::kDefaultProgram},  {66, 48, fen_virore_renderer::kFilteredProgram},
               {60, 49, fen_virore_renderer::kFilteredProgram}, {192, 144, fen_virore_renderer::kFilteredProgram}};
  std::vector<GLushort> strip;
  for (int row = 0; row + 1 < gh; ++row)
    for (int k = 0; k < gw; ++k) {
      const int col = (row & 1) == 0 ? k : gw - 1 - k;
      strip.push_back((GLushort)(gw * row + col));
      strip.push_back((GLushort)(gw * (row + 1) + col));
    }
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << " x " << c.sh);
    // Nodes over the whole target and the whole source.
    const int SW = c.sw, SH = c.sh;
    std::vector<fen_virore_renderer::MeshVertex> vertices;
    for (int i = 0; i < gh; ++i)
      for (int j = 0; j < gw; ++j) {
        const float fx = (float)j / (gw - 1), fy = (float)i / (gh - 1);
        vertices.push_back({2.0f * fx - 1.0f, 2.0f * fy - 1.0f, fx, fy});
      }
    std::vector<GLushort> list(3 * (count - 2));
    std::vector<fen_virore_renderer::MeshRun> runs(count - 2);
    const int n = fen_virore_renderer::splitStrip(vertices.data(), strip.data(), count, W, H, SW, SH, list.data(),
                                                  runs.data());
    ASSERT_EQ(n, 1);
    EXPECT_EQ(runs[0].program, c.program);
    EXPECT_EQ(runs[0].first, 0);
    // Two triangles a cell; the two at each turn of the strip repeat a
    // vertex and cover nothing.
    ASSERT_EQ(runs[0].count, 3 * 2 * (gw - 1) * (gh - 1));
    int k = 0;
    for (int t = 0; t + 2 < count; ++t) {
      const GLushort a = strip[t + (t & 1)], b = strip[t + 1 - (t & 1)], d = strip[t + 2];
      if (a == b || b == d || a == d) continue;
      ASSERT_EQ(list[k], a) << t;
      ASSERT_EQ(list[k + 1], b) << t;
      ASSERT_EQ(list[k + 2], d) << t;
      k += 3;
    }
  }
}

// An upload with a row pitch beyond the width draws what a tight upload
// draws; a UINT8 read-back gets the luma plane alone; an odd width reads
// whole pairs only and fills the last pair column and row from their
// neighbours, writing nothing past the image.
TEST_F(RendererTest, PitchesOddSizesAndUint8ReadBack) {
  const int W = 33, H = 21;
  Level level(&env, 5, 5, W, H, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  Frame tight(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  tight.fillNoise(3);
  // The same frame in a caller buffer of pitch W + 7 (chroma pitch W + 9).
  const int pitch = W + 7, pitch_c = W + 9;
  std::vector<uint8_t> padded((size_t)pitch * H + (size_t)pitch_c * ((H + 1) / 2), 0xEE);
  for (int y = 0; y < H; ++y) memcpy(&padded[(size_t)y * pitch], &tight.y(0, y), W);
  uint8_t *chroma = &padded[(size_t)pitch * H];
  for (int y = 0; y < (H + 1) / 2; ++y) memcpy(chroma + (size_t)y * pitch_c, &tight.c(0, y), W + 1);
  fen_Image borrowed;
  fen_construct_Image(&borrowed, &env);
  fen_ImageBorrow2 planes = {padded.data(), chroma, pitch, pitch_c};
  ASSERT_EQ(fen_Image_initWithPitch(&borrowed, W, H, &planes, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), FEN_OK);

  std::vector<uint8_t> results[2];
  for (int k = 0; k < 2; ++k) {
    ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, k == 0 ? &tight.image : &borrowed, 0), FEN_OK);
    ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&r, 1, W, H, 0, W, H, nullptr, identity, identity, &level.grid, nullptr),
              FEN_OK);
    // Read into a caller buffer with guard bytes behind each plane.
    // Rows of the odd width are padded to whole pairs.
    const int out_pitch = W + 1, out_pitch_c = W + 1;
    std::vector<uint8_t> buffer((size_t)out_pitch * H + 16 + (size_t)out_pitch_c * ((H + 1) / 2) + 16, 0xAB);
    uint8_t *out_chroma = &buffer[(size_t)out_pitch * H + 16];
    fen_Image out;
    fen_construct_Image(&out, &env);
    fen_ImageBorrow2 out_planes = {buffer.data(), out_chroma, out_pitch, out_pitch_c};
    ASSERT_EQ(fen_Image_initWithPitch(&out, W, H, &out_planes, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), FEN_OK);
    ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out, 1), FEN_OK);
    fen_destruct_Image(&out);
    for (int g = 0; g < 16; ++g) EXPECT_EQ(buffer[(size_t)out_pitch * H + g], 0xAB);
    for (size_t g = buffer.size() - 16; g < buffer.size(); ++g) EXPECT_EQ(buffer[g], 0xAB);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) ASSERT_NEAR(buffer[(size_t)y * out_pitch + x], tight.y(x, y), 1) << x << "," << y;
    // 16 pairs over 10 rows were drawn; pair 16 and row 10 are copies.
    for (int y = 0; y < 11; ++y)
      for (int b = 0; b < 34; ++b) {
        const int sy = y < 10 ? y : 9, sb = b < 32 ? b : b - 2;
        ASSERT_NEAR(out_chroma[(size_t)y * out_pitch_c + b], tight.c(sb, sy), 1) << b << "," << y;
      }
    results[k] = buffer;
  }
  EXPECT_EQ(results[0], results[1]);
  fen_destruct_Image(&borrowed);

  Frame luma(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
  ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &luma.image, 1), FEN_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(luma.y(x, y), results[0][(size_t)y * (W + 1) + x]);
  EXPECT_TRUE(host.isCurrent());
}

TEST_F(RendererTest, BadInputIsRefusedAndTheBindingKept) {
  const int W = 32, H = 24;
  Level level(&env, 5, 5, W, H, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  Frame in(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), rgb(&env, W, H, FEN_IMAGE_FORMAT_RGB888);
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
  // Renderer type: 3 and -1 refused, the previous type kept.
  ASSERT_EQ(fen_VIRoreRenderer_setRendererType(&r, 1), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_setRendererType(&r, 3), FEN_ERROR);
  EXPECT_EQ(fen_VIRoreRenderer_setRendererType(&r, -1), FEN_ERROR);
  EXPECT_EQ(r.renderer_type, 1);
  EXPECT_EQ(fen_VIRoreRenderer_setImage(&r, &rgb.image, 0), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 3), FEN_ERROR_PARAM);
  // A mesh of more nodes than u16 indices reach, and zero-area windows.
  Level huge(&env, 257, 256, W, H, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  Level line(&env, 5, 1, W, H, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  const fen_RectInt32 flat = {4, 8, 20, 8}, narrow = {9, 0, 9, 24}, inverted = {20, 0, 4, 24};
  struct Case {
    const char *what;
    const fen_VIRoreGrid *level;
    const fen_RectInt32 *rect;
    fen_Int32 target, w;
  } cases[] = {{"65792 nodes", &huge.grid, nullptr, 1, W},  {"one row", &line.grid, nullptr, 1, W},
               {"zero height", &level.grid, &flat, 1, W},   {"zero width", &level.grid, &narrow, 1, W},
               {"negative width", &level.grid, &inverted, 1, W}, {"target is source", &level.grid, nullptr, 0, W},
               {"target slot 3", &level.grid, nullptr, 3, W},   {"width 1", &level.grid, nullptr, 1, 1}};
  for (const Case &c : cases) {
    EXPECT_EQ(fen_VIRoreRenderer_render_YUV2(&r, c.target, c.w, H, 0, W, H, nullptr, identity, identity, c.level,
                                             c.rect),
              FEN_ERROR_PARAM)
        << c.what;
  }
  EXPECT_EQ(fen_VIRoreRenderer_render_YUV2(&r, 1, W, H, 0, W, H, nullptr, identity, nullptr, &level.grid, nullptr),
            FEN_ERROR_PARAM);
  // Read-back larger than the slot's texture.
  Frame big(&env, 2 * W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  EXPECT_EQ(fen_VIRoreRenderer_readTexture(&r, &big.image, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreRenderer_readTexture(&r, &big.image, 1), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRoreRenderer_setDeblurCoeff(&r, nullptr), FEN_OK);
  EXPECT_TRUE(host.isCurrent());

  // Before init every drawing call is refused.
  fen_VIRoreRenderer fresh;
  ASSERT_EQ(fen_construct_VIRoreRenderer(&fresh, &env), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_setImage(&fresh, &in.image, 0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_VIRoreRenderer_render_YUV2(&fresh, 1, W, H, 0, W, H, nullptr, identity, identity, &level.grid,
                                           nullptr),
            FEN_ERROR_STATE);
  EXPECT_EQ(fen_VIRoreRenderer_readTexture(&fresh, &in.image, 1), FEN_ERROR_STATE);
  EXPECT_EQ(fen_VIRoreRenderer_init(&fresh, &gles, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_destruct_VIRoreRenderer(&fresh), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_init(&r, &gles, 3), FEN_ERROR_STATE);
}

// A program that does not build fails initialisation, and a draw with its
// type is refused instead of running without a program.
TEST_F(RendererTest, ProgramThatDoesNotBuildIsAnError) {
  const int W = 32, H = 24;
  Level level(&env, 5, 5, W, H, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  Frame in(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  fen_VIRoreRenderer broken;
  ASSERT_EQ(fen_construct_VIRoreRenderer(&broken, &env), FEN_OK);
  fen_VIRoreRenderer_test_breakProgram(2);
  const fen_Result init = fen_VIRoreRenderer_init(&broken, &gles, 3);
  fen_VIRoreRenderer_test_breakProgram(-1);
  EXPECT_EQ(init, FEN_ERROR);
  EXPECT_EQ(broken.programs[2], 0u);
  EXPECT_TRUE(host.isCurrent());
  EXPECT_EQ(fen_VIRoreRenderer_setImage(&broken, &in.image, 0), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_render_YUV2(&broken, 1, W, H, 0, W, H, nullptr, identity, identity, &level.grid,
                                           nullptr),
            FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_VIRoreRenderer(&broken), FEN_OK);
  EXPECT_TRUE(host.isCurrent());
}

}  // namespace
