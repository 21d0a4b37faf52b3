// The warp grid: lattice layouts, point maps, confinement, copies.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "renderer2/fen_renderer2_params.h"
#include "renderer2_fixture.h"

namespace {

using renderer2_test::EnvFixture;

struct GridTest : EnvFixture {
  void SetUp() override {
    EnvFixture::SetUp();
    ASSERT_EQ(fen_construct_Renderer2_Params(&params, &env), FEN_OK);
  }
  void TearDown() override {
    EXPECT_EQ(fen_destruct_Renderer2_Params(&params), FEN_OK);
    EnvFixture::TearDown();
  }
  std::vector<int> column(int row) const {
    std::vector<int> v;
    for (int j = 0; j < params.grid.num_x; j++) v.push_back(params.grid.p_node_x[row * params.grid.num_x + j]);
    return v;
  }
  std::vector<int> rowsY() const {
    std::vector<int> v;
    for (int i = 0; i < params.grid.num_y; i++) v.push_back(params.grid.p_node_y[i * params.grid.num_x]);
    return v;
  }
  fen_Renderer2_Params params;
  fen_RectInt32 src{0, 0, 640, 480};
};

// The layouts of the convenience initialisers and of initWithGridSize.
TEST_F(GridTest, Layouts) {
  struct Case {
    const char *name;
    int kind;  // 0 initWithGridSize, 1 init, 2 initVertical, 3 initWithSize
    fen_RectInt32 rect;
    int a, b;  // spacing or div_num / size
    std::vector<int> xs, ys;
  } cases[] = {
      {"100x60 by 16", 0, {0, 0, 100, 60}, 16, 16, {0, 16, 32, 48, 64, 80, 96, 100}, {0, 16, 32, 48, 60}},
      {"128 wide by 16", 0, {0, 0, 128, 16}, 16, 16, {0, 16, 32, 48, 64, 80, 96, 112, 128}, {0, 16}},
      {"width 0", 0, {5, 0, 5, 16}, 8, 8, {5}, {0, 8, 16}},
      {"offset rect", 0, {10, 20, 30, 45}, 8, 10, {10, 18, 26, 30}, {20, 30, 40, 45}},
      {"init div 1", 1, {0, 0, 640, 480}, 1, 0, {0, 640}, {0, 480}},
      {"init div 16 on 64", 1, {0, 0, 64, 64}, 16, 0, {0, 8, 16, 24, 32, 40, 48, 56, 64}, {0, 8, 16, 24, 32, 40, 48, 56, 64}},
      {"vertical", 2, {0, 0, 100, 160}, 4, 0, {0, 100}, {0, 32, 64, 96, 128, 160}},
      {"with size", 3, {0, 0, 40, 20}, 16, 0, {0, 16, 32, 40}, {0, 16, 20}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    fen_Result r = 0;
    const int w = c.rect.right, h = c.rect.bottom;
    switch (c.kind) {
      case 0: r = fen_Renderer2_Params_initWithGridSize(&params, &c.rect, c.a, c.b); break;
      case 1: r = fen_Renderer2_Params_init(&params, &src, w, h, c.a); break;
      case 2: r = fen_Renderer2_Params_initVertical(&params, &src, w, h, c.a); break;
      case 3: r = fen_Renderer2_Params_initWithSize(&params, &src, w, h, c.a); break;
    }
    ASSERT_EQ(r, FEN_OK);
    for (int i = 0; i < params.grid.num_y; i++) EXPECT_EQ(column(i), c.xs);
    EXPECT_EQ(rowsY(), c.ys);
    for (int k = 0; k < params.grid.num_x * params.grid.num_y; k++) {
      EXPECT_EQ(params.grid.p_src_x[k], params.grid.p_node_x[k]);
      EXPECT_EQ(params.grid.p_src_y[k], params.grid.p_node_y[k]);
    }
  }
  // 1920 x 1080 by div_num 16: spacing 64, 31 x 18 nodes.
  ASSERT_EQ(fen_Renderer2_Params_init(&params, &src, 1920, 1080, 16), FEN_OK);
  EXPECT_EQ(params.size_x, 64);
  EXPECT_EQ(params.grid.num_x, 31);
  EXPECT_EQ(params.grid.num_y, 18);
}

// Refusals leave the previous lattice whole.
TEST_F(GridTest, RefusalsKeepTheGrid) {
  fen_RectInt32 r{0, 0, 100, 60};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&params, &r, 16, 16), FEN_OK);
  const fen_Renderer2_Grid before = params.grid;
  const fen_RectInt32 big{0, 0, 1920, 1080}, inverted{10, 0, 0, 10};
  EXPECT_EQ(fen_Renderer2_Params_initWithGridSize(&params, &r, 7, 16), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_Params_initWithGridSize(&params, &big, 8, 8), FEN_ERROR_PARAM);   // 32776 nodes
  EXPECT_EQ(fen_Renderer2_Params_initWithSize(&params, &src, 1920, 1080, 8), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_Params_initWithGridSize(&params, &inverted, 8, 8), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_Params_initWithGridSize(&params, nullptr, 8, 8), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_Params_init(&params, nullptr, 64, 64, 2), FEN_ERROR_PARAM);
  EXPECT_EQ(params.grid.num_x, before.num_x);
  EXPECT_EQ(params.grid.num_y, before.num_y);
  EXPECT_EQ(params.grid.p_src_x, before.p_src_x);
  EXPECT_EQ(params.size_x, 16);
  EXPECT_EQ(params.rect_dst.right, 100);
  // An arena too small for the arrays: FEN_ERROR_MALLOC, grid kept.
  std::vector<uint8_t> small(4096);
  fen_Env tiny;
  ASSERT_EQ(fen_construct_Env(&tiny, small.data(), (fen_Uint32)small.size()), FEN_OK);
  fen_Renderer2_Params p2;
  ASSERT_EQ(fen_construct_Renderer2_Params(&p2, &tiny), FEN_OK);
  EXPECT_EQ(fen_Renderer2_Params_initWithGridSize(&p2, &big, 32, 32), FEN_ERROR_MALLOC);
  EXPECT_EQ(p2.grid.num_x, 0);
  EXPECT_EQ(fen_destruct_Renderer2_Params(&p2), FEN_OK);
  EXPECT_EQ(fen_destruct_Env(&tiny), FEN_OK);
}

void project(const fen_Mvec8Real &m, double x, double y, double *ox, double *oy) {
  const double w = m.m[6] * x + m.m[7] * y + m.m[8];
  *ox = (m.m[0] * x + m.m[1] * y + m.m[2]) / w;
  *oy = (m.m[3] * x + m.m[4] * y + m.m[5]) / w;
}

// The two point maps invert each other, and the identity maps to itself.
TEST_F(GridTest, PointMapsInvertEachOther) {
  fen_RectInt32 r{0, 0, 320, 240};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&params, &r, 32, 32), FEN_OK);
  fen_Mvec8Real id;
  fen_Mvec8Real_setIdentity(&id);
  ASSERT_EQ(fen_Renderer2_Params_setMvec8Real(&params, &id), FEN_OK);
  fen_Int32 inside = -1;
  double x = 0, y = 0;
  ASSERT_EQ(fen_Renderer2_Params_getSrcPointFromDstPoint(&params, &inside, &x, &y, 100.25, 37.5), FEN_OK);
  EXPECT_EQ(inside, 1);
  EXPECT_NEAR(x, 100.25, 1e-9);
  EXPECT_NEAR(y, 37.5, 1e-9);
  x = y = 777;
  ASSERT_EQ(fen_Renderer2_Params_getSrcPointFromDstPoint(&params, &inside, &x, &y, 320, 10), FEN_OK);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(x, 777);

  fen_Mvec8Real h{};
  const double hm[9] = {1.02, 0.03, 4.5, -0.02, 0.99, -3.0, 1e-5, -2e-5, 1.0};
  for (int k = 0; k < 9; k++) h.m[k] = hm[k];
  ASSERT_EQ(fen_Renderer2_Params_setMvec8Real(&params, &h), FEN_OK);
  // Node sources are H applied to the node positions.
  for (int k = 0; k < params.grid.num_x * params.grid.num_y; k += 7) {
    double ex, ey;
    project(h, params.grid.p_node_x[k], params.grid.p_node_y[k], &ex, &ey);
    EXPECT_EQ(params.grid.p_src_x[k], ex);
    EXPECT_EQ(params.grid.p_src_y[k], ey);
  }
  // Interior nodes come back exactly; points inside cells round-trip.
  const double pts[][2] = {{64, 64}, {96, 128}, {10.5, 20.75}, {200.125, 100.5}, {319.0, 239.0}, {1, 1}};
  for (const auto &p : pts) {
    double sx, sy, dx, dy;
    ASSERT_EQ(fen_Renderer2_Params_getSrcPointFromDstPoint(&params, &inside, &sx, &sy, p[0], p[1]), FEN_OK);
    ASSERT_EQ(inside, 1);
    ASSERT_EQ(fen_Renderer2_Params_getDstPointFromSrcPoint(&params, &inside, &dx, &dy, sx, sy), FEN_OK);
    ASSERT_EQ(inside, 1) << p[0] << "," << p[1];
    EXPECT_NEAR(dx, p[0], 1e-6);
    EXPECT_NEAR(dy, p[1], 1e-6);
  }
  // Beyond the outermost source points: outside, outputs untouched.
  double dx = 5, dy = 6;
  ASSERT_EQ(fen_Renderer2_Params_getDstPointFromSrcPoint(&params, &inside, &dx, &dy, -500, -500), FEN_OK);
  EXPECT_EQ(inside, 0);
  EXPECT_EQ(dx, 5);
  // A doubled scale composes with operateMvec8Real.
  fen_Mvec8Real s{};
  const double sm[9] = {2, 0, 0, 0, 2, 0, 0, 0, 1};
  for (int k = 0; k < 9; k++) s.m[k] = sm[k];
  ASSERT_EQ(fen_Renderer2_Params_setMvec8Real(&params, &id), FEN_OK);
  ASSERT_EQ(fen_Renderer2_Params_operateMvec8Real(&params, &s), FEN_OK);
  ASSERT_EQ(fen_Renderer2_Params_operateMvec8Real(&params, &s), FEN_OK);
  EXPECT_EQ(params.grid.p_src_x[3], 4.0 * params.grid.p_node_x[3]);
}

// Equidistant nodes: the lower index wins (a point on a node's source).
TEST_F(GridTest, NearestNodeTieKeepsLowerIndex) {
  fen_RectInt32 r{0, 0, 16, 8};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&params, &r, 8, 8), FEN_OK);
  // The midpoint of nodes 0 and 1 lies in cell 0 (TL corner 0) either way;
  // map it and check the identity result.
  fen_Int32 inside;
  double x, y;
  ASSERT_EQ(fen_Renderer2_Params_getDstPointFromSrcPoint(&params, &inside, &x, &y, 4.0, 0.0), FEN_OK);
  EXPECT_EQ(inside, 1);
  EXPECT_NEAR(x, 4.0, 1e-12);
}

TEST_F(GridTest, ConfineAndCopy) {
  fen_RectInt32 r{0, 0, 64, 48};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&params, &r, 16, 16), FEN_OK);
  params.grid.p_src_x[0] = -3;
  params.grid.p_src_y[0] = 500;
  params.grid.p_src_x[1] = 1000;
  const fen_RectInt32 box{0, 0, 640, 480};
  ASSERT_EQ(fen_Renderer2_Grid_confineWithinRect(&params.grid, &box), FEN_OK);
  EXPECT_EQ(params.grid.p_src_x[0], 0);
  EXPECT_EQ(params.grid.p_src_y[0], 478);
  EXPECT_EQ(params.grid.p_src_x[1], 638);
  const fen_RectInt32 narrow{10, 10, 11, 11};
  ASSERT_EQ(fen_Renderer2_Grid_confineWithinRect(&params.grid, &narrow), FEN_OK);
  for (int k = 0; k < params.grid.num_x * params.grid.num_y; k++) EXPECT_EQ(params.grid.p_src_x[k], 9.0);
  EXPECT_EQ(fen_Renderer2_Grid_confineWithinRect(nullptr, &narrow), FEN_ERROR_PARAM);

  fen_Renderer2_Params copy;
  ASSERT_EQ(fen_construct_Renderer2_Params(&copy, &env), FEN_OK);
  ASSERT_EQ(fen_Renderer2_Params_copy(&copy, &params), FEN_OK);
  const double *arrays = copy.grid.p_src_x;
  params.grid.p_src_x[2] = 12.5;
  ASSERT_EQ(fen_Renderer2_Params_copy(&copy, &params), FEN_OK);
  EXPECT_EQ(copy.grid.p_src_x, arrays) << "equal geometry re-laid";
  EXPECT_EQ(copy.grid.p_src_x[2], 12.5);
  EXPECT_EQ(copy.grid.num_x, params.grid.num_x);
  EXPECT_EQ(fen_destruct_Renderer2_Params(&copy), FEN_OK);
}

TEST_F(GridTest, GridWrapper) {
  fen_Renderer2_GridWrapper gw;
  ASSERT_EQ(fen_construct_Renderer2_GridWrapper(&gw, &env), FEN_OK);
  // 24 bytes a node plus the arena's overhead: an arena of that size (beside
  // the environment's own record) holds the arrays.
  const fen_Int32 need = fen_Renderer2_GridWrapper_getBufferSize(50, 40);
  EXPECT_GE(need, 50 * 40 * 24);
  EXPECT_LT(need, 50 * 40 * 24 + 256);
  EXPECT_EQ(fen_Renderer2_GridWrapper_getBufferSize(-1, 4), 0);
  {
    std::vector<uint8_t> exact(need + (fen_Uint32)fen_Heap2_getBlockSize(0) * 2 + 1024);
    fen_Env e2;
    ASSERT_EQ(fen_construct_Env(&e2, exact.data(), (fen_Uint32)exact.size()), FEN_OK);
    fen_Renderer2_GridWrapper g2;
    ASSERT_EQ(fen_construct_Renderer2_GridWrapper(&g2, &e2), FEN_OK);
    EXPECT_EQ(fen_Renderer2_GridWrapper_init(&g2, 50, 40), FEN_OK);
    EXPECT_EQ(fen_destruct_Renderer2_GridWrapper(&g2), FEN_OK);
    EXPECT_EQ(fen_destruct_Env(&e2), FEN_OK);
  }
  EXPECT_EQ(fen_Renderer2_GridWrapper_init(&gw, -1, 3), FEN_ERROR_PARAM);
  ASSERT_EQ(fen_Renderer2_GridWrapper_initWithGridSize(&gw, 20, 10, 6, 4), FEN_OK);
  EXPECT_EQ(gw.grid.num_x, 5);
  EXPECT_EQ(gw.grid.num_y, 4);
  EXPECT_EQ(gw.grid.p_node_x[4], 20);
  EXPECT_EQ(gw.grid.p_node_x[3], 18);
  EXPECT_EQ(gw.grid.p_node_y[15], 10);
  EXPECT_EQ(fen_Renderer2_GridWrapper_initWithGridSize(&gw, 20, 10, 0, 4), FEN_ERROR_PARAM);
  fen_Mvec8Real t;
  fen_Mvec8Real_setIdentity(&t);
  t.m[2] = 1.5;
  ASSERT_EQ(fen_Renderer2_GridWrapper_setMvec8Real(&gw, &t), FEN_OK);
  EXPECT_EQ(gw.grid.p_src_x[1], 7.5);
  EXPECT_EQ(fen_destruct_Renderer2_GridWrapper(&gw), FEN_OK);
}

}  // namespace
