// The renderer's full-frame effect passes on Mesa against double-precision
// models of their shaders on small noisy frames, the slot records they leave
// for the mesh draw, and their refusals.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "fen_virore_renderer.h"
#include "fen_virore_renderer_test_hooks.h"
#include "mesh_test_util.h"

namespace {

using mesh_test::Frame;
using mesh_test::Level;

constexpr int W = 32, H = 24;

// One plane of doubles (channels per pixel), read with clamped edges.
struct Plane {
  int w, h, ch;
  std::vector<double> v;
  Plane(int w_, int h_, int ch_) : w(w_), h(h_), ch(ch_), v((size_t)w_ * h_ * ch_, 0.0) {}
  double &at(int x, int y, int c) { return v[((size_t)y * w + x) * ch + c]; }
  double clamped(int x, int y, int c) const {
    x = std::min(std::max(x, 0), w - 1), y = std::min(std::max(y, 0), h - 1);
    return v[((size_t)y * w + x) * ch + c];
  }
  // Level-0 bilinear at the normalised point (px, py), centres at halves.
  double bilinear(double px, double py, int c) const {
    const double qx = px * w - 0.5, qy = py * h - 0.5, fx = std::floor(qx), fy = std::floor(qy);
    const double ax = qx - fx, ay = qy - fy;
    const int x0 = (int)fx, y0 = (int)fy;
    const double top = clamped(x0, y0, c) * (1 - ax) + clamped(x0 + 1, y0, c) * ax;
    const double bottom = clamped(x0, y0 + 1, c) * (1 - ax) + clamped(x0 + 1, y0 + 1, c) * ax;
    return top * (1 - ay) + bottom * ay;
  }
};

// Bytes of a plane (w x h, `ch` interleaved channels) as unit values.
Plane unit(const uint8_t *bytes, int pitch, int w, int h, int ch) {
  Plane p(w, h, ch);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < ch; ++c) p.at(x, y, c) = bytes[(size_t)y * pitch + x * ch + c] / 255.0;
  return p;
}

int toByte(double f) { return (int)std::lround(std::min(std::max(f, 0.0), 1.0) * 255.0); }

// The largest difference between the model (as bytes) and the read-back.
int worst(const Plane &model, const uint8_t *bytes, int pitch, int channels) {
  int d = 0;
  for (int y = 0; y < model.h; ++y)
    for (int x = 0; x < model.w; ++x)
      for (int c = 0; c < channels; ++c)
        d = std::max(d, std::abs(toByte(model.v[((size_t)y * model.w + x) * model.ch + c]) -
                                 bytes[(size_t)y * pitch + x * channels + c]));
  return d;
}

Plane cocModel(const Plane &map, double focus) {
  Plane out(map.w, map.h, 1);
  for (int y = 0; y < map.h; ++y)
    for (int x = 0; x < map.w; ++x) {
      double d = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) d = std::max(d, std::fabs(map.clamped(x + i, y + j, 0) - (float)focus));
      out.at(x, y, 0) = std::min(1.0, 4.0 * d);
    }
  return out;
}

// RGB and the circle of confusion (alpha) of a 4:2:0 frame.
Plane prepareModel(const Plane &luma, const Plane &chroma, const Plane &coc, bool vu) {
  Plane out(luma.w, luma.h, 4);
  for (int y = 0; y < luma.h; ++y)
    for (int x = 0; x < luma.w; ++x) {
      const double Y = luma.clamped(x, y, 0);
      double u = chroma.clamped(x >> 1, y >> 1, 0) - 128.0 / 255, v = chroma.clamped(x >> 1, y >> 1, 1) - 128.0 / 255;
      if (vu) std::swap(u, v);
      const double rgb[3] = {Y + 1.402 * v, Y - 0.344136 * u - 0.714136 * v, Y + 1.772 * u};
      for (int c = 0; c < 3; ++c) out.at(x, y, c) = std::min(std::max(rgb[c], 0.0), 1.0);
      out.at(x, y, 3) = coc.clamped(x, y, 0);
    }
  return out;
}

// The gather into w x h: centre and two rings of eight, radius 4 x the
// circle of confusion, steps (sx, sy); taps weighted by alpha (channel 3)
// when the source has one.
Plane bokehModel(const Plane &src, const Plane &coc, int w, int h, double sx, double sy, double deg) {
  const int colours = src.ch == 4 ? 3 : src.ch;
  Plane out(w, h, colours);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double px = (x + 0.5) / w, py = (y + 0.5) / h;
      const double radius = coc.bilinear(px, py, 0) * 4.0, turn = deg * M_PI / 180.0;
      std::vector<double> sum(colours);
      for (int c = 0; c < colours; ++c) sum[c] = src.bilinear(px, py, c);
      double weight = 1.0;
      for (int ring = 1; ring <= 2; ++ring)
        for (int k = 0; k < 8; ++k) {
          const double a = turn + M_PI / 4 * k, r = radius * 0.5 * ring;
          const double tx = px + r * std::cos(a) * sx, ty = py + r * std::sin(a) * sy;
          const double wt = src.ch == 4 ? std::max(src.bilinear(tx, ty, 3), 0.0625) : 1.0;
          for (int c = 0; c < colours; ++c) sum[c] += wt * src.bilinear(tx, ty, c);
          weight += wt;
        }
      for (int c = 0; c < colours; ++c) out.at(x, y, c) = sum[c] / weight;
    }
  return out;
}

Plane deblurModel(const Plane &luma, const Plane &coeff) {
  Plane out(luma.w, luma.h, 1);
  for (int y = 0; y < luma.h; ++y)
    for (int x = 0; x < luma.w; ++x) {
      double sum = 0;
      for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i) sum += luma.clamped(x + i, y + j, 0);
      const double centre = luma.clamped(x, y, 0), detail = centre - sum / 9.0;
      const double cored = (detail > 0 ? 1 : detail < 0 ? -1 : 0) * std::max(std::fabs(detail) - 8.0 / 255, 0.0);
      out.at(x, y, 0) = centre + coeff.clamped(x, y, 0) * 4.0 * cored;
    }
  return out;
}

struct EffectsTest : mesh_test::RendererFixture {
  // A defocus map around `focus` and its circle of confusion in slot 2.
  void makeCoc(uint64_t seed, int lo, int span, double focus, Plane *coc) {
    Frame map(&env, W, H, FEN_IMAGE_FORMAT_UINT8), out(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
    fen_test::Lcg rng(seed);
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) map.y(x, y) = (uint8_t)(lo + rng.uniform(0, span));
    ASSERT_EQ(fen_VIRoreRenderer_setEffectTexture(&r, &map.image, FEN_VIRORE_EFFECT_DEFOCUS), FEN_OK);
    ASSERT_EQ(fen_VIRoreRenderer_createCOC(&r, 2, W, H, focus), FEN_OK);
    ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out.image, 2), FEN_OK);
    const Plane model = cocModel(unit(static_cast<uint8_t *>(map.image.p_dat), map.image.pitch, W, H, 1), focus);
    EXPECT_LE(worst(model, static_cast<uint8_t *>(out.image.p_dat), out.image.pitch, 1), 1);
    // Later passes read the bytes the texture holds.
    *coc = unit(static_cast<uint8_t *>(out.image.p_dat), out.image.pitch, W, H, 1);
  }
};

TEST_F(EffectsTest, CircleOfConfusionMatchesTheModel) {
  Plane coc(W, H, 1);
  makeCoc(5, 60, 90, 0.42, &coc);
  makeCoc(6, 0, 256, 0.5, &coc);
  EXPECT_NE(r.programs[FEN_VIRORE_PROGRAM_COC], 0u);
}

// A circle of confusion drawn into another slot than 2, before slot 2 was
// ever drawn: the pass regenerates the mipmaps of the texture it drew, so
// a mesh draw that minifies the slot through them reads the new picture
// (each half-size pixel the mean of its 2 x 2 block).
TEST_F(EffectsTest, CircleOfConfusionIntoAnotherSlotRegeneratesThatSlotsMipmaps) {
  fen_VIRoreRenderer fresh;
  ASSERT_EQ(fen_construct_VIRoreRenderer(&fresh, &env), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_init(&fresh, &gles, 3), FEN_OK);
  Frame map(&env, W, H, FEN_IMAGE_FORMAT_UINT8), coc(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
  Frame half(&env, W / 2, H / 2, FEN_IMAGE_FORMAT_UINT8);
  fen_test::Lcg rng(8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) map.y(x, y) = (uint8_t)(40 + rng.uniform(0, 180));
  ASSERT_EQ(fen_VIRoreRenderer_setEffectTexture(&fresh, &map.image, FEN_VIRORE_EFFECT_DEFOCUS), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_createCOC(&fresh, 1, W, H, 0.45), FEN_OK);
  EXPECT_EQ(fresh.sizes[2 * 2].width, 0);  // slot 2 was never drawn
  ASSERT_EQ(fen_VIRoreRenderer_readTexture(&fresh, &coc.image, 1), FEN_OK);
  const Plane model = cocModel(unit(static_cast<uint8_t *>(map.image.p_dat), map.image.pitch, W, H, 1), 0.45);
  EXPECT_LE(worst(model, static_cast<uint8_t *>(coc.image.p_dat), coc.image.pitch, 1), 1);
  // Program 1 samples through the texture's own filter (trilinear).
  ASSERT_EQ(fen_VIRoreRenderer_setRendererType(&fresh, 1), FEN_OK);
  Level level(&env, 5, 5, W, H, [](double x, double y, double *u, double *v) { *u = x / 2, *v = y / 2; });
  const fen_VIRoreDCFunc same = [](const void *, double *x, double *y, double sx, double sy) {
    *x = sx, *y = sy;
    return 0;
  };
  ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&fresh, 0, W / 2, H / 2, 1, W, H, nullptr, same, same, &level.grid, nullptr),
            FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_readTexture(&fresh, &half.image, 0), FEN_OK);
  int d = 0;
  for (int y = 0; y < H / 2; ++y)
    for (int x = 0; x < W / 2; ++x) {
      const int sum = coc.y(2 * x, 2 * y) + coc.y(2 * x + 1, 2 * y) + coc.y(2 * x, 2 * y + 1) + coc.y(2 * x + 1, 2 * y + 1);
      d = std::max(d, std::abs(half.y(x, y) - sum / 4));
    }
  EXPECT_LE(d, 2);
  EXPECT_EQ(fen_destruct_VIRoreRenderer(&fresh), FEN_OK);
}

// Colour bokeh of both chroma orders: with a zero circle of confusion it is
// the prepared colour itself, with a varied one the model's gather. The
// mesh draw into the same slot afterwards finds it RGB8 and reallocates it.
TEST_F(EffectsTest, PrepareAndBokehMatchTheModelAndLeaveTheSlotDrawable) {
  Level level(&env, 5, 5, W, H, [](double x, double y, double *u, double *v) { *u = x, *v = y; });
  for (int format : {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR}) {
    for (bool flat : {true, false}) {
      SCOPED_TRACE(testing::Message() << "format " << format << (flat ? " in focus" : " defocused"));
      Frame in(&env, W, H, format), rgb(&env, W, H, FEN_IMAGE_FORMAT_RGB888), back(&env, W, H, format);
      in.fillNoise(21 + format);
      Plane coc(W, H, 1);
      if (flat)
        makeCoc(1, 100, 1, 100.0 / 255, &coc);
      else
        makeCoc(2, 40, 180, 0.45, &coc);
      ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
      ASSERT_EQ(fen_VIRoreRenderer_prepare(&r, nullptr, W, H, 0), FEN_OK);
      EXPECT_EQ(r.effect_width, W);
      const double deg = 17.0;
      ASSERT_EQ(fen_VIRoreRenderer_bokeh(&r, 1, W, H, deg), FEN_OK);
      EXPECT_EQ(r.sizes[2].internal_format, (GLenum)GL_RGB8);
      ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &rgb.image, 1), FEN_OK);
      const Plane luma = unit(static_cast<uint8_t *>(in.image.p_dat), in.image.pitch, W, H, 1);
      const Plane chroma = unit(static_cast<uint8_t *>(in.image.p_dat_u), in.image.pitch_u, W / 2, H / 2, 2);
      const Plane prepared = prepareModel(luma, chroma, coc, format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
      const Plane model = bokehModel(prepared, coc, W, H, 1.0 / W, 1.0 / H, deg);
      EXPECT_LE(worst(model, static_cast<uint8_t *>(rgb.image.p_dat), rgb.image.pitch, 3), 1);
      // The slot takes a mesh draw again (and a luma read-back of RGB8 is
      // refused rather than misread).
      Frame grey(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
      EXPECT_EQ(fen_VIRoreRenderer_readTexture(&r, &grey.image, 1), FEN_ERROR_STATE);
      ASSERT_EQ(fen_VIRoreRenderer_render_YUV2(&r, 1, W, H, 0, W, H, nullptr,
                                               [](const void *, double *x, double *y, double sx, double sy) {
                                                 *x = sx, *y = sy;
                                                 return 0;
                                               },
                                               [](const void *, double *x, double *y, double sx, double sy) {
                                                 *x = sx, *y = sy;
                                                 return 0;
                                               },
                                               &level.grid, nullptr),
                FEN_OK);
      ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &back.image, 1), FEN_OK);
      EXPECT_EQ(fen_VIRoreRenderer_readTexture(&r, &rgb.image, 1), FEN_ERROR_STATE);
      int d = 0;
      for (int y = 0; y < H; ++y)
        for (int x = 0; x < W; ++x) d = std::max(d, std::abs(back.y(x, y) - in.y(x, y)));
      EXPECT_LE(d, 1);
    }
  }
  EXPECT_NE(r.programs[FEN_VIRORE_PROGRAM_PREPARE], 0u);
  EXPECT_NE(r.programs[FEN_VIRORE_PROGRAM_BOKEH], 0u);
}

TEST_F(EffectsTest, BokehOfTheYuvPlanesMatchesTheModel) {
  Frame in(&env, W, H, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR), out(&env, W, H, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  in.fillNoise(33);
  Plane coc(W, H, 1);
  makeCoc(3, 30, 200, 0.5, &coc);
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
  for (double deg : {0.0, 40.0}) {
    SCOPED_TRACE(deg);
    ASSERT_EQ(fen_VIRoreRenderer_bokeh_YUV(&r, 1, W, H, 0, deg), FEN_OK);
    ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out.image, 1), FEN_OK);
    const Plane luma = unit(static_cast<uint8_t *>(in.image.p_dat), in.image.pitch, W, H, 1);
    const Plane chroma = unit(static_cast<uint8_t *>(in.image.p_dat_u), in.image.pitch_u, W / 2, H / 2, 2);
    EXPECT_LE(worst(bokehModel(luma, coc, W, H, 1.0 / W, 1.0 / H, deg), static_cast<uint8_t *>(out.image.p_dat),
                    out.image.pitch, 1),
              1);
    EXPECT_LE(worst(bokehModel(chroma, coc, W / 2, H / 2, 1.0 / W, 1.0 / H, deg),
                    static_cast<uint8_t *>(out.image.p_dat_u), out.image.pitch_u, 2),
              1);
  }
  EXPECT_EQ(r.sizes[3].vu_order, 1);
}

TEST_F(EffectsTest, WeakDeblurMatchesTheModel) {
  Frame in(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), coeff(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
  Frame out(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
  in.fillNoise(44);
  fen_test::Lcg rng(45);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) coeff.y(x, y) = (uint8_t)rng.uniform(0, 256);
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&r, &in.image, 0), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_setEffectTexture(&r, &coeff.image, FEN_VIRORE_EFFECT_DEBLUR_COEFF), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_weakDeblur(&r, 1, W, H), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_readTexture(&r, &out.image, 1), FEN_OK);
  const Plane model = deblurModel(unit(static_cast<uint8_t *>(in.image.p_dat), in.image.pitch, W, H, 1),
                                  unit(static_cast<uint8_t *>(coeff.image.p_dat), coeff.image.pitch, W, H, 1));
  EXPECT_LE(worst(model, static_cast<uint8_t *>(out.image.p_dat), out.image.pitch, 1), 1);
  EXPECT_NE(r.programs[FEN_VIRORE_PROGRAM_DEBLUR], 0u);
}

// Missing inputs, targets the pass samples, and a program that does not
// build: refused, nothing recorded, the caller's binding kept.
TEST_F(EffectsTest, RefusalsAndAProgramThatDoesNotBuild) {
  Frame in(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), rgb(&env, W, H, FEN_IMAGE_FORMAT_RGB888);
  in.fillNoise(55);
  fen_VIRoreRenderer fresh;
  ASSERT_EQ(fen_construct_VIRoreRenderer(&fresh, &env), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_createCOC(&fresh, 2, W, H, 0.5), FEN_ERROR_STATE);
  ASSERT_EQ(fen_VIRoreRenderer_init(&fresh, &gles, 3), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_createCOC(&fresh, 2, W, H, 0.5), FEN_ERROR_STATE);  // no defocus map
  EXPECT_EQ(fen_VIRoreRenderer_weakDeblur(&fresh, 1, W, H), FEN_ERROR_STATE);      // no coefficients
  EXPECT_EQ(fen_VIRoreRenderer_prepare(&fresh, nullptr, W, H, 0), FEN_ERROR_STATE);  // nothing uploaded
  ASSERT_EQ(fen_VIRoreRenderer_setImage(&fresh, &in.image, 0), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_bokeh_YUV(&fresh, 1, W, H, 0, 0.0), FEN_ERROR_STATE);  // no circle of confusion
  EXPECT_EQ(fen_VIRoreRenderer_setEffectTexture(&fresh, &rgb.image, 0), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(fen_VIRoreRenderer_setEffectTexture(&fresh, &in.image, 2), FEN_ERROR_PARAM);
  {
    // Rows that would overlap are refused by both uploads.
    fen_Image narrow = in.image;
    narrow.pitch = narrow.width - 1;
    EXPECT_EQ(fen_VIRoreRenderer_setEffectTexture(&fresh, &narrow, FEN_VIRORE_EFFECT_DEFOCUS), FEN_ERROR_PARAM);
    EXPECT_EQ(fen_VIRoreRenderer_setImage(&fresh, &narrow, 1), FEN_ERROR_PARAM);
  }
  ASSERT_EQ(fen_VIRoreRenderer_setEffectTexture(&fresh, &in.image, FEN_VIRORE_EFFECT_DEFOCUS), FEN_OK);
  fen_VIRoreRenderer_test_breakProgram(FEN_VIRORE_PROGRAM_COC);
  EXPECT_EQ(fen_VIRoreRenderer_createCOC(&fresh, 2, W, H, 0.5), FEN_ERROR);
  fen_VIRoreRenderer_test_breakProgram(-1);
  EXPECT_EQ(fresh.programs[FEN_VIRORE_PROGRAM_COC], 0u);
  EXPECT_TRUE(host.isCurrent());
  ASSERT_EQ(fen_VIRoreRenderer_createCOC(&fresh, 2, W, H, 0.5), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_bokeh(&fresh, 1, W, H, 0.0), FEN_ERROR_STATE);  // before a prepare
  ASSERT_EQ(fen_VIRoreRenderer_prepare(&fresh, nullptr, W, H, 0), FEN_OK);
  struct Case {
    const char *what;
    fen_Result got;
  } cases[] = {
      {"bokeh into slot 2", fen_VIRoreRenderer_bokeh(&fresh, 2, W, H, 0.0)},
      {"bokeh into slot 3", fen_VIRoreRenderer_bokeh(&fresh, 3, W, H, 0.0)},
      {"bokeh width 1", fen_VIRoreRenderer_bokeh(&fresh, 1, 1, H, 0.0)},
      {"YUV bokeh onto its source", fen_VIRoreRenderer_bokeh_YUV(&fresh, 0, W, H, 0, 0.0)},
      {"YUV bokeh into slot 2", fen_VIRoreRenderer_bokeh_YUV(&fresh, 2, W, H, 0, 0.0)},
      {"YUV bokeh from slot -1", fen_VIRoreRenderer_bokeh_YUV(&fresh, 1, W, H, -1, 0.0)},
      {"deblur onto slot 0", fen_VIRoreRenderer_weakDeblur(&fresh, 0, W, H)},
      {"prepare of slot 2", fen_VIRoreRenderer_prepare(&fresh, nullptr, W, H, 2)},
      {"COC height 0", fen_VIRoreRenderer_createCOC(&fresh, 2, W, 0, 0.5)},
  };
  for (const Case &c : cases) EXPECT_EQ(c.got, FEN_ERROR_PARAM) << c.what;
  EXPECT_EQ(fresh.sizes[2].internal_format, (GLenum)0);
  EXPECT_TRUE(host.isCurrent());
  EXPECT_EQ(fen_destruct_VIRoreRenderer(&fresh), FEN_OK);
  // Initialised again, it has new and empty effect inputs.
  ASSERT_EQ(fen_VIRoreRenderer_init(&fresh, &gles, 3), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_createCOC(&fresh, 2, W, H, 0.5), FEN_ERROR_STATE);
  EXPECT_EQ(fen_VIRoreRenderer_bokeh(&fresh, 1, W, H, 0.0), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_VIRoreRenderer(&fresh), FEN_OK);
  // Two slots have no circle of confusion.
  fen_VIRoreRenderer two;
  ASSERT_EQ(fen_construct_VIRoreRenderer(&two, &env), FEN_OK);
  ASSERT_EQ(fen_VIRoreRenderer_init(&two, &gles, 2), FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_weakDeblur(&two, 1, W, H), FEN_ERROR_STATE);
  EXPECT_EQ(fen_destruct_VIRoreRenderer(&two), FEN_OK);
}

}  // namespace
