// Shared pieces of the mesh renderer and engine tests: an arena with a host
// EGL context current (the caller's binding), frames, and a CPU model of the
// mesh draw.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

#include "fen_virore_grid.h"
#include "fen_virore_renderer.h"
#include "gl_host.h"
#include "image/fen_image.h"
#include "virore_test_util.h"

namespace mesh_test {

using fen_test::Lcg;

// An arena of the test's own and a host context (opened once per suite)
// current throughout; every block must be back at the end and the host's
// binding intact.
struct GlFixture : virore_test::EnvFixture {
  static void SetUpTestSuite() { ASSERT_TRUE(host.open()); }
  static void TearDownTestSuite() { host.close(); }
  void SetUp() override {
    EnvFixture::SetUp();
    ASSERT_TRUE(host.isCurrent());
  }
  void TearDown() override {
    EXPECT_TRUE(host.isCurrent()) << "the caller's EGL binding was not restored";
    EnvFixture::TearDown();
  }
  uint32_t bytes() const override { return 16u << 20; }
  static inline GlHost host;
};

// One context and renderer for the suite (in an arena of their own); the
// tests' frames come from each test's arena.
struct RendererFixture : GlFixture {
  static void SetUpTestSuite() {
    GlFixture::SetUpTestSuite();
    suite_buffer.assign(1u << 20, 0);
    ASSERT_EQ(fen_construct_Env(&suite_env, suite_buffer.data(), (uint32_t)suite_buffer.size()), FEN_OK);
    ASSERT_EQ(fen_construct_Gles(&gles, &suite_env), FEN_OK);
    ASSERT_EQ(fen_Gles_initPbuffer(&gles, 32, 32, EGL_NO_CONTEXT), FEN_OK);
    ASSERT_EQ(fen_construct_VIRoreRenderer(&r, &suite_env), FEN_OK);
    ASSERT_EQ(fen_VIRoreRenderer_init(&r, &gles, 3), FEN_OK);
    EXPECT_TRUE(host.isCurrent());
  }
  static void TearDownTestSuite() {
    EXPECT_EQ(fen_destruct_VIRoreRenderer(&r), FEN_OK);
    EXPECT_EQ(fen_destruct_Gles(&gles), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&suite_env), FEN_OK);
    GlFixture::TearDownTestSuite();
  }
  static inline std::vector<uint8_t> suite_buffer;
  static inline fen_Env suite_env;
  static inline fen_Gles gles;
  static inline fen_VIRoreRenderer r;
};

// An owned image of the arena; planes filled by pixel functions.
struct Frame {
  fen_Image image;
  Frame(fen_Env *env, int w, int h, int format) {
    fen_construct_Image(&image, env);
    EXPECT_EQ(fen_Image_init(&image, w, h, nullptr, format), FEN_OK);
  }
  ~Frame() { fen_destruct_Image(&image); }
  uint8_t &y(int x, int row) { return static_cast<uint8_t *>(image.p_dat)[(size_t)row * image.pitch + x]; }
  uint8_t &c(int byte, int row) { return static_cast<uint8_t *>(image.p_dat_u)[(size_t)row * image.pitch_u + byte]; }
  bool chroma() const { return image.p_dat_u != nullptr; }
  // Full-range noise in the luma plane, steep ramps in the chroma pairs.
  void fillNoise(uint64_t seed) {
    Lcg rng(seed);
    for (int r = 0; r < image.height; ++r)
      for (int x = 0; x < image.width; ++x) y(x, r) = (uint8_t)rng.uniform(0, 256);
    if (!chroma()) return;
    for (int r = 0; r < (image.height + 1) / 2; ++r)
      for (int p = 0; p < (image.width + 1) / 2; ++p) {
        c(2 * p, r) = (uint8_t)((p * 97 + r * 13) & 255);
        c(2 * p + 1, r) = (uint8_t)((255 - p * 61 + r * 29) & 255);
      }
  }
};

// A level of gw x gh nodes whose regular positions span W x H and whose
// targets are set by `target` (regular position in, target out).
struct Level {
  fen_VIRoreGrid grid;
  Level(fen_Env *env, int gw, int gh, double W, double H,
        const std::function<void(double, double, double *, double *)> &target) {
    fen_construct_VIRoreGrid(&grid, env);
    EXPECT_EQ(fen_VIRoreGrid_init(&grid, gw, gh), FEN_OK);
    for (int i = 0; i < gh; ++i)
      for (int j = 0; j < gw; ++j) {
        float *n = node(i, j);
        n[0] = (float)(W * j / (gw - 1));
        n[1] = (float)(H * i / (gh - 1));
        double u, v;
        target(n[0], n[1], &u, &v);
        n[2] = (float)u;
        n[3] = (float)v;
      }
  }
  ~Level() { fen_destruct_VIRoreGrid(&grid); }
  float *node(int i, int j) const {
    return reinterpret_cast<float *>(static_cast<uint8_t *>(grid.nodes.p_dat) + (size_t)i * grid.nodes.pitch) + 4 * j;
  }
};

// One plane of a drawn target as the CPU sees it: per pixel the sampled
// value, or -1 where the mesh does not cover the pixel centre, or -2 where
// the centre lies on the mesh's outer edge (not compared).
struct ModelPlane {
  int w, h, channels;
  std::vector<double> v;
};

// The draw of a mesh: vertices in target pixels (x right, y down from the
// viewport origin) and source positions in source texels; a serpentine
// strip over the rows.
struct MeshModel {
  int gw, gh;
  std::vector<double> px, py, s, t;  // s, t in texels of the sampled plane

  // Samples `plane` (bytes, `channels` per texel, pitch in bytes, pw x ph
  // texels) bilinearly at level 0 over a target of tw x th pixels.
  ModelPlane draw(int tw, int th, const uint8_t *plane, int pitch, int pw, int ph, int channels) const {
    ModelPlane out{tw, th, channels, std::vector<double>((size_t)tw * th * channels, -1.0)};
    std::vector<int> strip;
    for (int r = 0; r + 1 < gh; ++r)
      for (int k = 0; k < gw; ++k) {
        int c = (r % 2 == 0) ? k : gw - 1 - k;
        strip.push_back(gw * r + c);
        strip.push_back(gw * (r + 1) + c);
      }
    // Per pixel: 0 outside, 1 on an edge, 2 inside a triangle (with its
    // interpolated source position).
    std::vector<int> state((size_t)tw * th, 0);
    std::vector<double> st((size_t)tw * th * 2, 0.0);
    for (size_t k = 0; k + 2 < strip.size(); ++k) {
      const int a = strip[k], b = strip[k + 1], c = strip[k + 2];
      const double det = (px[b] - px[a]) * (py[c] - py[a]) - (px[c] - px[a]) * (py[b] - py[a]);
      if (std::fabs(det) < 1e-12) continue;  // degenerate: the row turns
      const int x0 = std::max(0, (int)std::floor(std::min({px[a], px[b], px[c]})) - 1);
      const int x1 = std::min(tw - 1, (int)std::ceil(std::max({px[a], px[b], px[c]})) + 1);
      const int y0 = std::max(0, (int)std::floor(std::min({py[a], py[b], py[c]})) - 1);
      const int y1 = std::min(th - 1, (int)std::ceil(std::max({py[a], py[b], py[c]})) + 1);
      for (int Y = y0; Y <= y1; ++Y)
        for (int X = x0; X <= x1; ++X) {
          const double cx = X + 0.5, cy = Y + 0.5;
          const double l1 = ((cx - px[a]) * (py[c] - py[a]) - (px[c] - px[a]) * (cy - py[a])) / det;
          const double l2 = ((px[b] - px[a]) * (cy - py[a]) - (cx - px[a]) * (py[b] - py[a])) / det;
          const double l0 = 1.0 - l1 - l2;
          const double lo = std::min(l0, std::min(l1, l2));
          const size_t p = (size_t)Y * tw + X;
          if (lo >= 1e-4) {
            state[p] = 2;
            st[2 * p] = l0 * s[a] + l1 * s[b] + l2 * s[c];
            st[2 * p + 1] = l0 * t[a] + l1 * t[b] + l2 * t[c];
          } else if (lo > -1e-4 && state[p] == 0) {
            state[p] = 1;
          }
        }
    }
    for (int Y = 0; Y < th; ++Y)
      for (int X = 0; X < tw; ++X) {
        const size_t p = (size_t)Y * tw + X;
        double *o = &out.v[p * channels];
        if (state[p] != 2) {
          // A centre on an edge is the rasteriser's choice: not compared.
          if (state[p] == 1)
            for (int ch = 0; ch < channels; ++ch) o[ch] = -2.0;
          continue;
        }
        const double ss = st[2 * p], tt = st[2 * p + 1];
        const double qx = ss - 0.5, qy = tt - 0.5;
        const double fx = std::floor(qx), fy = std::floor(qy);
        const double ax = qx - fx, ay = qy - fy;
        auto at = [&](int x, int y, int ch) {
          x = std::clamp(x, 0, pw - 1);
          y = std::clamp(y, 0, ph - 1);
          return (double)plane[(size_t)y * pitch + x * channels + ch];
        };
        const int x0 = (int)fx, y0 = (int)fy;
        for (int ch = 0; ch < channels; ++ch) {
          const double top = at(x0, y0, ch) * (1 - ax) + at(x0 + 1, y0, ch) * ax;
          const double bottom = at(x0, y0 + 1, ch) * (1 - ax) + at(x0 + 1, y0 + 1, ch) * ax;
          const double value = top * (1 - ay) + bottom * ay;
          o[ch] = value;
        }
      }
    return out;
  }
};

// Largest difference between a drawn plane and the model over compared
// pixels; uncovered pixels must hold `clear`. Counts compared pixels.
inline int compare(const ModelPlane &m, const uint8_t *plane, int pitch, int clear, int *compared) {
  int worst = 0;
  *compared = 0;
  for (int Y = 0; Y < m.h; ++Y)
    for (int X = 0; X < m.w; ++X)
      for (int ch = 0; ch < m.channels; ++ch) {
        const double want = m.v[((size_t)Y * m.w + X) * m.channels + ch];
        const int got = plane[(size_t)Y * pitch + X * m.channels + ch];
        if (want == -2.0) continue;
        const int expect = want == -1.0 ? clear : (int)std::lround(want);
        worst = std::max(worst, std::abs(got - expect));
        ++*compared;
      }
  return worst;
}

}  // namespace mesh_test
