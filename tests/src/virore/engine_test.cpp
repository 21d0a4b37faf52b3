// The face mesh engine: node placement and face assignment bit for bit
// against models written here, level sizing, the clipping rectangle, the
// solve lowering the energy, and rendering with the automatic crop on Mesa
// with the caller's EGL binding kept.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "fen_heap2.h"
#include "fen_virore.h"
#include "image_proc/fen_image_proc.h"
#include "mesh_test_util.h"

namespace {

using mesh_test::compare;
using mesh_test::Frame;
using mesh_test::MeshModel;

// Barrel-type radial mapping about the frame centre; the inverse by
// fixed-point iteration. Plain data, as the engine passes it back.
struct Radial {
  double cx, cy, k, r2;  // r2: squared half diagonal
  // Forward moves points with fold_left < x < fold_right and y <
  // fold_bottom 300 pixels to the right (a fold the inverse ignores).
  double fold_left, fold_right, fold_bottom;
};

fen_Int32 forwardRadial(const void *data, double *x, double *y, double sx, double sy) {
  const Radial &m = *static_cast<const Radial *>(data);
  const double dx = sx - m.cx, dy = sy - m.cy, g = 1.0 + m.k * (dx * dx + dy * dy) / m.r2;
  *x = m.cx + dx * g;
  *y = m.cy + dy * g;
  if (sx > m.fold_left && sx < m.fold_right && sy < m.fold_bottom) *x += 300.0;
  return 0;
}

fen_Int32 inverseRadial(const void *data, double *x, double *y, double u, double v) {
  const Radial &m = *static_cast<const Radial *>(data);
  double px = u, py = v;
  for (int it = 0; it < 30; ++it) {
    const double dx = px - m.cx, dy = py - m.cy, g = 1.0 + m.k * (dx * dx + dy * dy) / m.r2;
    px = m.cx + (u - m.cx) / g;
    py = m.cy + (v - m.cy) / g;
  }
  *x = px;
  *y = py;
  return 0;
}

struct EngineTest : mesh_test::GlFixture {
  void SetUp() override {
    GlFixture::SetUp();
    ASSERT_EQ(fen_construct_VIRore(&e, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_VIRore(&e), FEN_OK);
    GlFixture::TearDown();
  }
  // Radial strength k (0: identity), frame W x H.
  void start(int W, int H, double k, float dfov, int target, Radial fold = {}) {
    model = fold;
    model.cx = W / 2.0;
    model.cy = H / 2.0;
    model.k = k;
    model.r2 = (W * W + H * H) / 4.0;
    e.target_nodes = target;
    ASSERT_EQ(fen_VIRore_setDCFunc(&e, &model, forwardRadial, inverseRadial), FEN_OK);
    ASSERT_EQ(fen_VIRore_init(&e, W, H, dfov), FEN_OK);
    EXPECT_TRUE(host.isCurrent());
  }
  const float *node(int level, int i, int j) const {
    const fen_Image &n = e.grids[level].nodes;
    return reinterpret_cast<const float *>(static_cast<const uint8_t *>(n.p_dat) + (size_t)i * n.pitch) + 4 * j;
  }
  const fen_VIRoreInfo &face(int level, int f) const {
    return static_cast<const fen_VIRoreInfo *>(e.grids[level].faces.storage)[f];
  }
  fen_VIRore e;
  Radial model{};
};

TEST_F(EngineTest, DefaultsWeightsAndRefusals) {
  EXPECT_EQ(e.loop_max, 20);
  EXPECT_EQ(e.target_nodes, 13000);
  EXPECT_EQ(e.gles.client_version, 3);
  const float defaults[6] = {8.0f, 2000.0f, 0.0001f, 0.0001f, 2.0f, 0.0f};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(fen_VIRore_getWeight(&e, i), defaults[i]);
  for (int bad : {6, -1}) {
    EXPECT_EQ(fen_VIRore_getWeight(&e, bad), -1.0f);
    EXPECT_EQ(fen_VIRore_setWeight(&e, bad, 3.0f), FEN_ERROR_PARAM);
  }
  EXPECT_EQ(fen_VIRore_setWeight(&e, 5, 0.5f), FEN_OK);
  EXPECT_EQ(fen_VIRore_getWeight(&e, 5), 0.5f);
  // Before init.
  Frame frame(&env, 32, 24, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  EXPECT_EQ(fen_VIRore_solve(&e), FEN_ERROR_STATE);
  EXPECT_EQ(fen_VIRore_render(&e, &frame.image), FEN_ERROR_STATE);
  EXPECT_EQ(fen_VIRore_setImage(&e, &frame.image), FEN_ERROR_STATE);
  EXPECT_EQ(fen_VIRore_init(&e, 160, 120, 80.0f), FEN_ERROR_PARAM);  // no distortion functions
  // A mapping that answers NaN is refused.
  ASSERT_EQ(fen_VIRore_setDCFunc(&e, &model, forwardRadial, inverseRadial), FEN_OK);
  EXPECT_EQ(fen_VIRore_init(&e, 160, 120, 80.0f), FEN_ERROR_PARAM);
  model = {32, 24, 0.0, 1000.0, 0, 0, 0};
  EXPECT_EQ(fen_VIRore_init(&e, 1, 120, 80.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRore_init(&e, 160, 120, 0.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRore_init(&e, 160, 120, 180.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRore_setZoomRatio(&e, 0.0f), FEN_ERROR_PARAM);
  // A level 0 beyond the renderer's u16 indices fails init, which leaves
  // nothing behind and can be called again.
  e.target_nodes = 70000;
  EXPECT_EQ(fen_VIRore_init(&e, 640, 480, 80.0f), FEN_ERROR_PARAM);
  EXPECT_EQ(e.initialised, 0);
  EXPECT_EQ(e.gles.priv, nullptr);
  e.target_nodes = 700;
  ASSERT_EQ(fen_VIRore_init(&e, 64, 48, 80.0f), FEN_OK);
  EXPECT_EQ(fen_VIRore_init(&e, 64, 48, 80.0f), FEN_ERROR_STATE);
  Frame other(&env, 32, 24, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), rgb(&env, 64, 48, FEN_IMAGE_FORMAT_RGB888);
  EXPECT_EQ(fen_VIRore_setImage(&e, &other.image), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_VIRore_render(&e, &rgb.image), FEN_ERROR_UNSUPPORTED);
  // Buffer size: (s x s RGBA32F + s x s UINT8) x 20 + 4 faces + 26,000.
  const int s = 1920 >> 4;
  EXPECT_EQ(fen_VIRore_getBufferSize(1920, 1080, 10),
            (fen_Image_getSize(s, s, FEN_IMAGE_FORMAT_RGBA32F, 0) + fen_Image_getSize(s, s, FEN_IMAGE_FORMAT_UINT8, 0)) *
                    20 + 40 + 26000);
  EXPECT_EQ(fen_VIRore_getBufferSize(1 << 30, 0, 10), 0);
  EXPECT_TRUE(host.isCurrent());
}

// Nodes and stereographic targets against the placement written out here.
TEST_F(EngineTest, NodePlacementMatchesTheModelBitForBit) {
  start(160, 120, 0.04, 80.0f, 700);
  for (float dfov : {80.0f, 110.0f}) {
    if (dfov != 80.0f) ASSERT_EQ(fen_VIRore_setDfov(&e, dfov), FEN_OK);
    const int rw = e.x1 - e.x0, rh = e.y1 - e.y0;
    const double cx = 80, cy = 60;
    for (int level = 0; level < 4; ++level) {
      const int gw = e.grids[level].nodes.width, gh = e.grids[level].nodes.height;
      ASSERT_TRUE(gw % 2 == 1 && gh % 2 == 1);
      const double f = std::hypot(rw, rh) * 0.5 / std::tan(dfov * 0.5 * M_PI / 180.0);
      const double m = std::min(rw, rh), tm = std::tan(std::atan(m / (2 * f)) * 0.5);
      const float sx = (float)rw / (float)(gw - 1), sy = (float)rh / (float)(gh - 1);
      EXPECT_EQ(e.grids[level].sx, sx);
      EXPECT_EQ(e.grids[level].sy, sy);
      for (int i = 0; i < gh; ++i)
        for (int j = 0; j < gw; ++j) {
          const float x = (float)((j - (gw - 1) * 0.5) * sx + cx), y = (float)((i - (gh - 1) * 0.5) * sy + cy);
          const double r = std::hypot(x - cx, y - cy);
          float u = (float)cx, v = (float)cy;
          if (r >= 1e-8) {
            const double rs = m / (2 * tm) * std::tan(std::atan(r / f) * 0.5);
            u = (float)((x - cx) * rs / r + cx);
            v = (float)((y - cy) * rs / r + cy);
          }
          const float *n = node(level, i, j);
          ASSERT_EQ(n[0], x);
          ASSERT_EQ(n[1], y);
          ASSERT_EQ(n[2], u) << level << " " << i << " " << j;
          ASSERT_EQ(n[3], v) << level << " " << i << " " << j;
        }
      // The centre node's target is the centre.
      EXPECT_EQ(node(level, gh / 2, gw / 2)[2], 80.0f);
      EXPECT_EQ(node(level, gh / 2, gw / 2)[3], 60.0f);
    }
  }
}

TEST_F(EngineTest, LevelSizesFollowTheTargetAndStayDrawable) {
  start(640, 480, 0.0, 80.0f, 50);
  // target >> 6 is 0: level 3 keeps its start size (640 >> 7 | 1, 480 >> 7 | 1).
  EXPECT_EQ(e.grids[3].nodes.width, 5);
  EXPECT_EQ(e.grids[3].nodes.height, 3);
  e.target_nodes = 7000;
  ASSERT_EQ(fen_VIRore_updateGridSize(&e), FEN_OK);
  for (int level = 0; level < 4; ++level) {
    fen_Int32 gw = 0, gh = 0;
    ASSERT_EQ(fen_ImageProc_getSizeArea(&gw, &gh, 640, 480, 7000 >> (2 * level)), FEN_OK);
    EXPECT_EQ(e.grids[level].nodes.width, gw | 1);
    EXPECT_EQ(e.grids[level].nodes.height, gh | 1);
    EXPECT_EQ(e.grids_b[level].nodes.width, gw | 1);
  }
  // A level 0 beyond the u16 index range is refused; nothing changes.
  e.target_nodes = 70000;
  EXPECT_EQ(fen_VIRore_updateGridSize(&e), FEN_ERROR_PARAM);
  EXPECT_LE(e.grids[0].nodes.width * e.grids[0].nodes.height, 7000 + 2000);
}

// Face assignment against the rule written out here: the nodes, their
// weights (f32, scaled by the face's mean logistic factor) and the marks.
TEST_F(EngineTest, FaceAssignmentMatchesTheModelBitForBit) {
  Radial fold{};
  fold.fold_left = 20;
  fold.fold_right = 50;
  fold.fold_bottom = 40;
  start(160, 120, 0.03, 80.0f, 900, fold);
  const int W = 160, H = 120;
  Frame mask(&env, 80, 60, FEN_IMAGE_FORMAT_UINT8);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 80; ++x) mask.y(x, y) = (std::hypot(x - 20, y - 15) < 14 || (x > 55 && y > 40)) ? 255 : 0;
  ASSERT_EQ(fen_VIRore_setSegmenation(&e, &mask.image), FEN_OK);
  const fennic_FaceRect rects[] = {{0, 0, 80, 70}, {100, 70, 160, 120}, {130, 0, 160, 20}};
  for (const fennic_FaceRect &rect : rects) ASSERT_EQ(fen_VIRore_addFaceRect(&e, &rect, nullptr), FEN_OK);
  const fen_Image &seg = e.segmentation;
  size_t assigned = 0, folded = 0;
  for (int level = 0; level < 4; ++level) {
    const fen_VIRoreGrid &g = e.grids[level];
    ASSERT_EQ(g.faces.count, 3);
    std::vector<uint8_t> marks((size_t)g.nodes.width * g.nodes.height, 0);
    for (int f = 0; f < 3; ++f) {
      std::vector<int> nodes;
      std::vector<float> weights;
      double S = 0, T = 1e-9;
      const double d = std::hypot(W, H) * 0.5 / 1000.0;
      for (int i = 0; i < g.nodes.height; ++i)
        for (int j = 0; j < g.nodes.width; ++j) {
          const float *n = node(level, i, j);
          double sx, sy, fx, fy;
          inverseRadial(&model, &sx, &sy, n[0], n[1]);
          forwardRadial(&model, &fx, &fy, sx, sy);
          const bool inside = rects[f].left <= sx && sx < rects[f].right && rects[f].top <= sy && sy < rects[f].bottom;
          if (inside && std::hypot(fx - n[0], fy - n[1]) > 250) ++folded;
          if (!(std::hypot(fx - n[0], fy - n[1]) <= 250) || !inside) continue;
          const int mx = (int)(((2 * sx + 1) * seg.width - W) / (2.0 * W) + 0.5);
          const int my = (int)(((2 * sy + 1) * seg.height - H) / (2.0 * H) + 0.5);
          int count = 0;
          for (int y = my - 2; y <= my + 2; ++y)
            for (int x = mx - 2; x <= mx + 2; ++x)
              if (x >= 0 && y >= 0 && x < seg.width && y < seg.height &&
                  static_cast<const uint8_t *>(seg.p_dat)[(size_t)y * seg.pitch + x] > 128)
                ++count;
          if (count == 0) continue;
          const float w = (float)((std::min(count, 12) + 1e-8) * 0.083333336f);
          const double h = std::exp((std::hypot(sx - W / 2.0, sy - H / 2.0) - 450 * d) / (-30 * d));
          S += w / (h + 1);
          T += w;
          nodes.push_back(j + g.nodes.width * i);
          weights.push_back(w);
          marks[(size_t)i * g.nodes.width + j] = 1;
        }
      for (float &w : weights) w *= (float)(S / T);
      const fen_VIRoreInfo &info = face(level, f);
      ASSERT_EQ(info.nodes.count, (int)nodes.size()) << "level " << level << " face " << f;
      ASSERT_EQ(info.weights.count, (int)nodes.size());
      for (size_t k = 0; k < nodes.size(); ++k) {
        ASSERT_EQ(static_cast<const int *>(info.nodes.storage)[k], nodes[k]);
        ASSERT_EQ(static_cast<const float *>(info.weights.storage)[k], weights[k]);
      }
      EXPECT_EQ(info.a, 1.0f);
      EXPECT_EQ(info.b, 0.0f);
      if (f == 2) EXPECT_EQ(info.nodes.count, 0);  // no mask pixel there
      assigned += nodes.size();
    }
    for (int i = 0; i < g.nodes.height; ++i)
      for (int j = 0; j < g.nodes.width; ++j)
        ASSERT_EQ(static_cast<const uint8_t *>(g.face_mask.p_dat)[(size_t)i * g.face_mask.pitch + j],
                  marks[(size_t)i * g.nodes.width + j]);
  }
  EXPECT_GT(assigned, 50u);
  EXPECT_GT(folded, 4u);  // the fold's nodes were candidates but never joined

  // The same rectangle twice gives two faces; a new frame drops them all;
  // the lists are bounded.
  ASSERT_EQ(fen_VIRore_addFaceRect(&e, &rects[0], nullptr), FEN_OK);
  EXPECT_EQ(e.grids[2].faces.count, 4);
  Frame frame(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  ASSERT_EQ(fen_VIRore_setImage(&e, &frame.image), FEN_OK);
  for (int level = 0; level < 4; ++level) {
    EXPECT_EQ(e.grids[level].faces.count, 0);
    const fen_Image &m = e.grids[level].face_mask;
    for (int i = 0; i < m.height; ++i)
      for (int j = 0; j < m.width; ++j) ASSERT_EQ(static_cast<const uint8_t *>(m.p_dat)[(size_t)i * m.pitch + j], 0);
  }
  for (int f = 0; f < FEN_VIRORE_MAX_FACES; ++f) ASSERT_EQ(fen_VIRore_addFaceRect(&e, &rects[2], nullptr), FEN_OK);
  EXPECT_EQ(fen_VIRore_addFaceRect(&e, &rects[2], nullptr), FEN_ERROR_STATE);
  EXPECT_EQ(e.grids[0].faces.count, FEN_VIRORE_MAX_FACES);
}

TEST_F(EngineTest, ClippingRectangleOfTheCoveredArea) {
  struct Block {
    int l, t, r, b;  // r, b exclusive
  };
  struct Case {
    const char *what;
    std::vector<Block> blocks;
    fen_RectInt32 want;
  } cases[] = {
      {"black", {}, {0, 0, 0, 0}},
      {"everything", {{0, 0, 40, 30}}, {0, 0, 38, 30}},
      {"one block", {{4, 6, 20, 18}}, {4, 6, 18, 18}},
      {"the larger of two", {{0, 0, 6, 30}, {10, 2, 36, 16}}, {10, 2, 34, 16}},
      {"an L: the tall arm", {{2, 2, 8, 28}, {2, 24, 30, 28}}, {2, 2, 6, 28}},
      {"a wide base under a tower", {{10, 0, 20, 30}, {0, 20, 40, 30}}, {0, 20, 38, 30}},
  };
  for (const Case &c : cases) {
    Frame img(&env, 40, 30, FEN_IMAGE_FORMAT_UINT8);
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 40; ++x) img.y(x, y) = 0;
    for (const Block &b : c.blocks)
      for (int y = b.t; y < b.b; ++y)
        for (int x = b.l; x < b.r; ++x) img.y(x, y) = 200;
    fen_RectInt32 rect = {-1, -1, -1, -1};
    ASSERT_EQ(fen_DCUtil_getClippingRect(&env, &rect, &img.image), FEN_OK);
    if (c.blocks.empty()) {
      // Zero area: no column, or no row.
      EXPECT_TRUE(rect.right <= rect.left || rect.bottom <= rect.top) << c.what;
      continue;
    }
    EXPECT_EQ(rect.left, c.want.left) << c.what;
    EXPECT_EQ(rect.top, c.want.top) << c.what;
    EXPECT_EQ(rect.right, c.want.right) << c.what;
    EXPECT_EQ(rect.bottom, c.want.bottom) << c.what;
  }
  EXPECT_EQ(fen_DCUtil_getClippingRect(&env, nullptr, nullptr), FEN_ERROR_PARAM);
}

// Identity mapping, level 0 solved onto its regular positions: the render
// is the frame over the automatic crop's window, which the preview (fully
// covered: luma 16..235) makes (0, 1, 156, 119) for 160 x 120.
TEST_F(EngineTest, IdentityRenderIsTheFrameOverTheCropWindow) {
  const int W = 160, H = 120;
  start(W, H, 0.0, 70.0f, 700);
  fen_VIRoreGrid &level = e.grids[0];
  for (int i = 0; i < level.nodes.height; ++i)
    for (int j = 0; j < level.nodes.width; ++j) {
      float *n = const_cast<float *>(node(0, i, j));
      n[2] = n[0];
      n[3] = n[1];
    }
  Frame in(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), out(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  in.fillNoise(5);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) in.y(x, y) = (uint8_t)(16 + (x * 37 + y * 11) % 220);
  ASSERT_EQ(fen_VIRore_setImage(&e, &in.image), FEN_OK);
  ASSERT_EQ(fen_VIRore_render(&e, &out.image), FEN_OK);
  EXPECT_TRUE(host.isCurrent());
  const fen_RectInt32 window = {0, 1, 156, 119};
  MeshModel model{level.nodes.width, level.nodes.height, {}, {}, {}, {}};
  for (int i = 0; i < level.nodes.height; ++i)
    for (int j = 0; j < level.nodes.width; ++j) {
      const float *n = node(0, i, j);
      const double wx = (float)(2.0 * (n[2] - window.left) / (window.right - window.left) - 1.0);
      const double wy = (float)(2.0 * (n[3] - window.top) / (window.bottom - window.top) - 1.0);
      model.px.push_back((wx + 1) / 2 * W);
      model.py.push_back((wy + 1) / 2 * H);
      model.s.push_back((float)(n[0] / W) * (double)W);
      model.t.push_back((float)(n[1] / H) * (double)H);
    }
  const auto want = model.draw(W, H, static_cast<uint8_t *>(in.image.p_dat), in.image.pitch, W, H, 1);
  int compared = 0;
  EXPECT_LE(compare(want, static_cast<uint8_t *>(out.image.p_dat), out.image.pitch, 0, &compared), 1);
  EXPECT_GT(compared, W * H * 9 / 10);

  // A black frame covers nothing in the preview: the zero-area crop falls
  // back to the whole corrected rectangle, with no division by its size.
  for (int y = 0; y < H; ++y) memset(&in.y(0, y), 0, W);
  ASSERT_EQ(fen_VIRore_setImage(&e, &in.image), FEN_OK);
  ASSERT_EQ(fen_VIRore_render(&e, &out.image), FEN_OK);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) ASSERT_EQ(out.y(x, y), 0);
  EXPECT_TRUE(host.isCurrent());
}

// The level's unknowns as the solve left them (solved positions in the
// nodes' targets, face parameters), with the targets put back to `targets`
// so the energy is the one the solve minimised; the solved values return
// to the nodes afterwards.
double solvedEnergy(fen_VIRoreGrid *g, const std::vector<float> &targets) {
  const int N = g->nodes.width * g->nodes.height, F = g->faces.count, U = 2 * N + 4 * F;
  std::vector<float> x(U);
  auto at = [g](int n) {
    return reinterpret_cast<float *>(static_cast<uint8_t *>(g->nodes.p_dat) + (size_t)(n / g->nodes.width) * g->nodes.pitch) +
           4 * (n % g->nodes.width);
  };
  for (int n = 0; n < N; ++n) {
    x[2 * n] = at(n)[2];
    x[2 * n + 1] = at(n)[3];
    at(n)[2] = targets[2 * n];
    at(n)[3] = targets[2 * n + 1];
  }
  for (int f = 0; f < F; ++f) {
    const fen_VIRoreInfo &info = static_cast<const fen_VIRoreInfo *>(g->faces.storage)[f];
    x[2 * N + 4 * f] = info.a;
    x[2 * N + 4 * f + 1] = info.b;
    x[2 * N + 4 * f + 2] = info.tx;
    x[2 * N + 4 * f + 3] = info.ty;
  }
  const double E = fen_VIRoreGrid_evalface(g, nullptr, nullptr, U, x.data()) +
                   fen_VIRoreGrid_eval(g, nullptr, nullptr, U, x.data());
  for (int n = 0; n < N; ++n) {
    at(n)[2] = x[2 * n];
    at(n)[3] = x[2 * n + 1];
  }
  return E;
}

std::vector<float> targetsOf(const fen_VIRoreGrid *g) {
  std::vector<float> t;
  for (int i = 0; i < g->nodes.height; ++i)
    for (int j = 0; j < g->nodes.width; ++j) {
      const float *p = reinterpret_cast<const float *>(static_cast<const uint8_t *>(g->nodes.p_dat) +
                                                       (size_t)i * g->nodes.pitch) + 4 * j;
      t.push_back(p[2]);
      t.push_back(p[3]);
    }
  return t;
}

// One face and its mask: every level's energy falls from its start vector,
// the frame renders without a GL error, and the caller's context still
// draws afterwards.
TEST_F(EngineTest, OneFaceSolvesAndRenders) {
  const int W = 160, H = 120;
  start(W, H, 0.05, 90.0f, 4000);
  e.loop_max = 4;
  const float weights[6] = {4.0f, 20000.0f, 4.0f, 0.1f, 1.0f, 0.5f};
  for (int i = 0; i < 6; ++i) ASSERT_EQ(fen_VIRore_setWeight(&e, i, weights[i]), FEN_OK);
  Frame in(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR), out(&env, W, H, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  in.fillNoise(9);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) in.y(x, y) |= 1;  // covered pixels are never black
  Frame mask(&env, W, H, FEN_IMAGE_FORMAT_UINT8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) mask.y(x, y) = (x > 72 && y < 88) ? 255 : 0;
  ASSERT_EQ(fen_VIRore_setImage(&e, &in.image), FEN_OK);
  ASSERT_EQ(fen_VIRore_setSegmenation(&e, &mask.image), FEN_OK);
  const fennic_FaceRect rect = {76, 0, 160, 84};
  ASSERT_EQ(fen_VIRore_addFaceRect(&e, &rect, &mask.image), FEN_OK);
  ASSERT_GE(face(3, 0).nodes.count, 9);

  // Start energies: level 3 from the face fit; each finer level from the
  // solved coarser one.
  std::vector<double> before(4), after(4);
  const uint32_t start_used = fen_Heap2_getUsedSize(&env.heap);
  for (int level = 3; level >= 0; --level) {
    fen_VIRoreGrid *g = &e.grids[level];
    memcpy(g->w, e.weights, sizeof(g->w));
    const int U = fen_VIRoreGrid_getUnknownCount(g);
    std::vector<float> x(U);
    if (level == 3)
      ASSERT_EQ(fen_VIRoreGrid_faceparam(g, x.data()), FEN_OK);
    else
      ASSERT_EQ(fen_VIRoreGrid_resizeParam(x.data(), g, &e.grids[level + 1]), FEN_OK);
    before[level] = fen_VIRoreGrid_evalface(g, nullptr, nullptr, U, x.data()) +
                    fen_VIRoreGrid_eval(g, nullptr, nullptr, U, x.data());
    const int budget[4] = {4, 16, 64, 64};
    e.loop_max = budget[level];
    const std::vector<float> targets = targetsOf(g);
    ASSERT_EQ(fen_VIRore_solve_grid(&e, g, level == 3 ? nullptr : &e.grids[level + 1]), FEN_OK);
    after[level] = solvedEnergy(g, targets);
    EXPECT_LT(after[level], before[level]) << "level " << level;
  }
  // A level solve leaves nothing of its own in the arena.
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), start_used);
  // The whole schedule, from the stereographic targets again.
  ASSERT_EQ(fen_VIRore_setDfov(&e, 90.0f), FEN_OK);
  e.loop_max = 4;
  const uint32_t used = fen_Heap2_getUsedSize(&env.heap);
  testing::internal::CaptureStderr();
  ASSERT_EQ(fen_VIRore_solve(&e), FEN_OK);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(e.loop_max, 4);
  // Nothing of the solve stays in the arena, and every descent candidate's
  // evaluation writes its five lines between the candidate's two.
  EXPECT_EQ(fen_Heap2_getUsedSize(&env.heap), used);
  std::vector<std::string> lines;
  for (size_t from = 0, to; (to = log.find('\n', from)) != std::string::npos; from = to + 1)
    lines.push_back(log.substr(from, to - from));
  const std::string solve = "src/virore/fen_virore : fen_VIRore_solve_grid: ";
  const std::string eval = "src/virore/fen_virore_grid : fen_VIRoreGrid_eval: ";
  int candidates = 0;
  for (size_t i = 0; i < lines.size(); ++i) {
    if (lines[i].rfind(solve + "738 ", 0) != 0) continue;
    ++candidates;
    ASSERT_LT(i + 6, lines.size());
    const char *points[5] = {"1271 ", "1289 ", "1294 ", "1318 ", "1329 "};
    for (int k = 0; k < 5; ++k) ASSERT_EQ(lines[i + 1 + k].rfind(eval + points[k], 0), 0u) << lines[i + 1 + k];
    EXPECT_EQ(lines[i + 6].rfind(solve + "740 ", 0), 0u) << lines[i + 6];
  }
  EXPECT_GT(candidates, 4 * 4);
  ASSERT_EQ(fen_VIRore_render(&e, &out.image), FEN_OK);
  const fen_RectInt32 corrected = {e.x0, e.y0, e.x1, e.y1};
  EXPECT_EQ(fen_VIRoreRenderer_render_YUV2(&e.renderer, 1, W, H, 0, W, H, &model, forwardRadial, inverseRadial,
                                           &e.grids[0], &corrected),
            FEN_OK);
  EXPECT_EQ(fen_VIRoreRenderer_readTexture(&e.renderer, &out.image, 1), FEN_OK);
  int covered = 0;
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) covered += out.y(x, y) != 0;
  EXPECT_GT(covered, W * H * 3 / 4);

  // The caller's context is current and still draws.
  ASSERT_TRUE(host.isCurrent());
  fen_Gles_api->glClearColor(1.0f, 0.0f, 0.0f, 1.0f);
  fen_Gles_api->glClear(GL_COLOR_BUFFER_BIT);
  uint8_t pixel[4] = {0, 0, 0, 0};
  fen_Gles_api->glReadPixels(0, 0, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, pixel);
  EXPECT_EQ(fen_Gles_api->glGetError(), (GLenum)GL_NO_ERROR);
  EXPECT_EQ(pixel[0], 255);
  EXPECT_EQ(pixel[1], 0);
}

}  // namespace
