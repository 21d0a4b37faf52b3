// The renderer: kernel table and selection, per-cell kernel choice, the
// serial, Pel and executor walks, cell tests and error paths.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "renderer2/fen_renderer2.h"
#include "renderer2_fixture.h"
#include "renderer2_images.h"

namespace {

using namespace renderer2_test;

using RendererTest = RenderFixture;

// Spy kernels counting which slot drew each cell.
std::atomic<int> g_calls[3];
fen_Result spyGeneral(const fen_Renderer2_DrawArg *) { return g_calls[0]++, FEN_OK; }
fen_Result spyParallel(const fen_Renderer2_DrawArg *) { return g_calls[1]++, FEN_OK; }
fen_Result spyNoRot(const fen_Renderer2_DrawArg *) { return g_calls[2]++, FEN_OK; }
fen_Result failing(const fen_Renderer2_DrawArg *) { return FEN_ERROR_STATE; }

void spy(fen_Renderer2 *r) {
  r->draw_rect = spyGeneral;
  r->draw_rect_parallel = spyParallel;
  r->draw_rect_no_rot = spyNoRot;
  for (auto &c : g_calls) c = 0;
}

// The table of this library's build, and the per-mode choices.
TEST_F(RendererTest, KernelTable) {
  struct Case {
    const char *format;
    int mode;
    fen_Result result;
    fen_Renderer2_DrawFunc general;
  } cases[] = {
      {"UINT8", 3, FEN_OK, fen_Renderer2_Uint8_drawRect},
      {"YUV420_SEMIPLANAR", 0, FEN_OK, fen_Renderer2_Yuv420Semiplanar_drawRect},
      {"YVU420_SEMIPLANAR", 1, FEN_OK, fen_Renderer2_Yuv420SemiplanarHQ_drawRect},
      {"YVU420_SEMIPLANAR", 2, FEN_OK, fen_Renderer2_Yuv420SemiplanarNN_drawRect},
      {"YUV420_SEMIPLANAR", 3, FEN_OK, fen_Renderer2_Yuv420Semiplanar_drawRectMemcpy},
      {"YUV420_SEMIPLANAR", 4, FEN_ERROR_UNSUPPORTED, nullptr},
      {"YUV420_PLANAR", 1, FEN_OK, fen_Renderer2_Yuv420PlanarHQ_drawRect},
      {"YUV420_PLANAR", 2, FEN_ERROR_UNSUPPORTED, nullptr},
      {"YUV420_PLANAR", 3, FEN_OK, fen_Renderer2_Yuv420Planar_drawRectMemcpy},
      {"YUV422_VYUY", 2, FEN_OK, fen_Renderer2_Yuv422Uyvy_drawRect},
      {"YUV422_YVYU", 0, FEN_OK, fen_Renderer2_Yuv422Yuyv_drawRect},
      {"YUV422_PLANAR", 1, FEN_OK, fen_Renderer2_Yuv422Planar_drawRect},
      {"RGB565", 0, FEN_ERROR_UNSUPPORTED, nullptr},
#ifdef FEN_TEST_RECTILINE
      {"BGR888", 2, FEN_OK, fen_Renderer2_Rgb888_drawRect},
#else
      {"FLOAT", 1, FEN_OK, fen_Renderer2_Float_drawRect},
      {"YUV32F422_PLANAR", 0, FEN_OK, fen_Renderer2_Yuv32f422Planar_drawRect},
#endif
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.format) + " mode " + std::to_string(c.mode));
    fen_Renderer2 fresh;
    ASSERT_EQ(fen_construct_Renderer2(&fresh, &env), FEN_OK);
    ASSERT_EQ(fen_Renderer2_init(&fresh, nullptr), FEN_OK);
    ASSERT_EQ(fen_Renderer2_setMode(&fresh, c.mode), FEN_OK);
    TestImage src(32, 32, fmt(c.format)), dst(32, 32, fmt(c.format));
    const double q[8] = {0, 0, 16, 0, 0, 16, 16, 16};
    const fen_RectInt32 rect{0, 0, 16, 16};
    EXPECT_EQ(fen_Renderer2_drawRect(&fresh, &dst.img, &src.img, q, &rect), c.result);
    EXPECT_EQ(fresh.draw_rect, c.general);
    EXPECT_EQ(fen_destruct_Renderer2(&fresh), FEN_OK);
  }
  // The other library's formats are not in this build's table.
  TestImage a(16, 16, fmt("UINT8"));
#ifdef FEN_TEST_RECTILINE
  EXPECT_EQ(fmt("YUV32F422_PLANAR"), 0) << "the lens build knows no such name";
#else
  TestImage rgb(32, 32, fmt("RGB888"));
  const double q[8] = {0, 0, 16, 0, 0, 16, 16, 16};
  const fen_RectInt32 rect{0, 0, 16, 16};
  EXPECT_EQ(fen_Renderer2_drawRect(&r, &rgb.img, &rgb.img, q, &rect), FEN_ERROR_UNSUPPORTED);
#endif
}

// Unsupported mode: nothing drawn, previous kernels kept; setMode reselects
// for the stored geometry; equal geometry selects once.
TEST_F(RendererTest, SelectionIsCached) {
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  TestImage src(64, 48, fmt("YUV420_PLANAR")), dst(64, 48, fmt("YUV420_PLANAR"));
  fillNoise(src, 1);
  dst.fill([](int, int, int) { return 0x5A; });
  layGrid(64, 48, 16, id);
  ASSERT_EQ(fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_NN), FEN_OK);
  EXPECT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(dst.row(0, 10)[10], 0x5A);
  ASSERT_EQ(fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_STANDARD), FEN_OK);
  EXPECT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
  EXPECT_EQ(dst.row(0, 10)[10], src.row(0, 10)[10]);
  EXPECT_EQ(fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_NN), FEN_ERROR_UNSUPPORTED);
  EXPECT_EQ(r.draw_rect, fen_Renderer2_Yuv420Planar_drawRect);
  ASSERT_EQ(fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_HQ), FEN_OK);
  EXPECT_EQ(r.draw_rect, fen_Renderer2_Yuv420PlanarHQ_drawRect) << "without a change of geometry";

  spy(&r);
  ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
  EXPECT_EQ(g_calls[2], 12) << "identity cells go to the level kernel, selection kept";
  TestImage other(32, 48, fmt("YUV420_PLANAR"));
  layGrid(32, 48, 16, id);
  ASSERT_EQ(fen_Renderer2_render(&r, &other.img, &src.img, &grid), FEN_OK);
  EXPECT_EQ(r.draw_rect_no_rot, fen_Renderer2_Yuv420PlanarHQ_drawRectNoRot) << "another size selects again";
}

// The slot a cell goes to follows its twist and tilt against s / 256.
TEST_F(RendererTest, KernelChoicePerCell) {
  TestImage src(64, 64, fmt("UINT8")), dst(64, 64, fmt("UINT8"));
  const fen_RectInt32 rect{0, 0, 32, 32};  // s = 32: the limit is 0.125 pixels
  struct Case {
    const char *what;
    double q[8];
    int slot;
  } cases[] = {
      {"identity", {0, 0, 32, 0, 0, 32, 32, 32}, 2},
      {"tilt just below", {0, 0, 32, 0.1249, 0, 32, 32, 32.1249}, 2},
      {"tilt at the limit", {0, 0, 32, 0.125, 0, 32, 32, 32.125}, 1},
      {"rotation", {1, 0, 33, 2, 0, 32, 32, 34}, 1},
      {"twist at the limit", {0, 0, 32, 0, 0, 32, 32.125, 32}, 0},
      {"perspective", {0, 0, 32, 0, 0, 32, 30, 35}, 0},
  };
  ASSERT_EQ(fen_Renderer2_drawRect(&r, &dst.img, &src.img, cases[0].q, &rect), FEN_OK);
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    spy(&r);
    ASSERT_EQ(fen_Renderer2_drawRect(&r, &dst.img, &src.img, c.q, &rect), FEN_OK);
    for (int s = 0; s < 3; s++) EXPECT_EQ(g_calls[s], s == c.slot ? 1 : 0) << "slot " << s;
  }
  r.draw_rect = failing;
  EXPECT_EQ(fen_Renderer2_drawRect(&r, &dst.img, &src.img, cases[5].q, &rect), FEN_ERROR_STATE);
}

// Cell tests: without the check a corner outside skips the cell; with it one
// corner inside suffices, unless a coordinate reaches 2^24.
TEST_F(RendererTest, CellTest) {
  TestImage src(64, 64, fmt("UINT8")), dst(64, 64, fmt("UINT8"));
  const double id[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  layGrid(32, 32, 32, id);
  ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
  struct Case {
    double x0;
    int check;
    int drawn;
  } cases[] = {{-0.5, 0, 0}, {-0.5, 1, 1}, {0.0, 0, 1}, {16777216.0, 1, 0}, {-16777216.0, 1, 0}, {NAN, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.x0);
    grid.grid.p_src_x[0] = c.x0;
    ASSERT_EQ(fen_Renderer2_setBoundaryCheck(&r, c.check), FEN_OK);
    spy(&r);
    ASSERT_EQ(fen_Renderer2_render(&r, &dst.img, &src.img, &grid), FEN_OK);
    EXPECT_EQ(g_calls[0] + g_calls[1] + g_calls[2], c.drawn);
  }
}

// The four walks give identical bytes; one-row grids on four workers and
// one-node-row grids serially.
TEST_F(RendererTest, WalksAgree) {
  const double h[9] = {1.04, 0.07, 6, -0.05, 0.98, 8, 4e-4, 5e-4, 1};
  TestImage src(200, 160, fmt("YVU420_SEMIPLANAR"));
  fillNoise(src, 4);
  layGrid(160, 120, 16, h);
  auto run = [&](fen_Renderer2 *rr) {
    auto out = std::make_unique<TestImage>(160, 120, src.format);
    out->fill([](int, int, int) { return 0; });
    EXPECT_EQ(fen_Renderer2_render(rr, &out->img, &src.img, &grid), FEN_OK);
    EXPECT_TRUE(out->guardsIntact());
    return out->bytes();
  };
  const std::vector<uint8_t> serial = run(&r);

  auto pel = std::make_unique<fen_Pel>();
  ASSERT_EQ(fen_construct_Pel(pel.get(), &env), FEN_OK);
  pel->params.num_cores = 4;
  pel->params.timeout_msec = 60000;  // sanitizers and qemu on a loaded machine
  ASSERT_EQ(fen_Pel_init(pel.get()), FEN_OK);
  fen_Renderer2 rp;
  ASSERT_EQ(fen_construct_Renderer2(&rp, &env), FEN_OK);
  ASSERT_EQ(fen_Renderer2_initWithPel(&rp, pel.get()), FEN_OK);
  EXPECT_EQ(run(&rp), serial) << "Pel";

  // The exported kernel over an own pool run, three cells a task.
  fen_Renderer2_KernelArg arg;
  const fen_PelKernel *k = nullptr;
  auto out = std::make_unique<TestImage>(160, 120, src.format);
  out->fill([](int, int, int) { return 0; });
  ASSERT_EQ(fen_Renderer2_getKernelArg(&rp, &arg, &out->img, &src.img, &grid, 3), FEN_OK);
  ASSERT_EQ(fen_Renderer2_getKernel(&rp, &k), FEN_OK);
  const int cells = (grid.grid.num_x - 1) * (grid.grid.num_y - 1);
  ASSERT_EQ(fen_Pel_execute(pel.get(), k, &arg, (cells + 2) / 3), FEN_OK);
  EXPECT_EQ(out->bytes(), serial) << "own run";
  EXPECT_EQ(fen_Renderer2_getKernelArg(&rp, &arg, &out->img, &src.img, &grid, 0), FEN_ERROR_PARAM);

  for (int threads : {1, 2, 3}) {
    fen_ParallelExecutor x;
    ASSERT_EQ(fen_construct_ParallelExecutor(&x, &env), FEN_OK);
    x.params.nthreads = threads;
    x.params.work_together = 1;
    x.params.bind_threads = 0;
    ASSERT_EQ(fen_ParallelExecutor_init(&x, 4, 16), FEN_OK);
    fen_Renderer2 re;
    ASSERT_EQ(fen_construct_Renderer2(&re, &env), FEN_OK);
    ASSERT_EQ(fen_Renderer2_init(&re, &x), FEN_OK);
    EXPECT_EQ(run(&re), serial) << threads + 1 << " workers";
    // A single row of cells: the quarter bands are empty, the remainder draws.
    fen_Renderer2_Params one;
    ASSERT_EQ(fen_construct_Renderer2_Params(&one, &env), FEN_OK);
    const fen_RectInt32 band{0, 0, 64, 16};
    ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&one, &band, 16, 16), FEN_OK);
    spy(&re);
    TestImage o(160, 120, src.format);
    ASSERT_EQ(fen_Renderer2_render(&re, &o.img, &src.img, &one), FEN_OK);
    EXPECT_EQ(g_calls[2], 4);
    EXPECT_EQ(fen_destruct_Renderer2_Params(&one), FEN_OK);
    EXPECT_EQ(fen_destruct_Renderer2(&re), FEN_OK);
    EXPECT_EQ(fen_destruct_ParallelExecutor(&x), FEN_OK);
  }
  // A failing cell reaches the caller on every walk.
  rp.draw_rect = failing;
  rp.draw_rect_parallel = failing;
  rp.draw_rect_no_rot = failing;
  auto o = std::make_unique<TestImage>(160, 120, src.format);
  EXPECT_TRUE(FEN_IS_ERROR(fen_Renderer2_render(&rp, &o->img, &src.img, &grid)));
  EXPECT_EQ(fen_destruct_Renderer2(&rp), FEN_OK);
  EXPECT_EQ(fen_destruct_Pel(pel.get()), FEN_OK);
  r.draw_rect = failing;
  EXPECT_EQ(fen_Renderer2_render(&r, &o->img, &src.img, &grid), FEN_ERROR_STATE);

  // num_y = 1: nothing to draw.
  fen_Renderer2_Params flat;
  ASSERT_EQ(fen_construct_Renderer2_Params(&flat, &env), FEN_OK);
  const fen_RectInt32 line{0, 0, 64, 0};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&flat, &line, 16, 16), FEN_OK);
  EXPECT_EQ(fen_Renderer2_render(&r, &o->img, &src.img, &flat), FEN_OK);
  EXPECT_EQ(fen_destruct_Renderer2_Params(&flat), FEN_OK);
}

// The homography entry points and the refusals.
TEST_F(RendererTest, HomographyCallsAndRefusals) {
  TestImage src(64, 48, fmt("YUV420_SEMIPLANAR")), a(64, 48, src.format), b(64, 48, src.format);
  fillNoise(src, 2);
  fen_Mvec6F32 q15 = {32768, 0, 0, 0, 32768, 0};
  ASSERT_EQ(fen_Renderer2_renderWithMvec6F32(&r, &a.img, &src.img, &q15), FEN_OK);
  EXPECT_EQ(r.params.size_x, 8) << "min(64, 48) / 16 = 3: spacing 8";
  for (int y = 0; y < 48; y++) EXPECT_EQ(memcmp(a.row(0, y), src.row(0, y), 63), 0);
  fen_Mvec8Real id;
  fen_Mvec8Real_setIdentity(&id);
  ASSERT_EQ(fen_Renderer2_renderWithMvec8Real(&r, &b.img, &src.img, &id), FEN_OK);
  EXPECT_EQ(a.bytes(), b.bytes());

  // An output whose grid would pass the node limit: refused, untouched.
  TestImage wide(16384, 64, fmt("YUV420_SEMIPLANAR"));  // spacing 8: 2049 x 9 nodes
  wide.fill([](int, int, int) { return 0x42; });
  EXPECT_EQ(fen_Renderer2_renderWithMvec8Real(&r, &wide.img, &src.img, &id), FEN_ERROR_PARAM);
  EXPECT_EQ(wide.row(0, 3)[100], 0x42);

  // Refusals: NULL, layouts that differ, a lattice beyond the output, an
  // input beyond the Q15 range.
  TestImage u8(64, 48, fmt("UINT8"));
  const double h[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  const fen_RectInt32 big{0, 0, 80, 48};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &big, 16, 16), FEN_OK);
  EXPECT_EQ(fen_Renderer2_render(&r, &a.img, &src.img, &grid), FEN_ERROR_PARAM);
  const fen_RectInt32 fits{0, 0, 64, 48};
  ASSERT_EQ(fen_Renderer2_Params_initWithGridSize(&grid, &fits, 16, 16), FEN_OK);
  EXPECT_EQ(fen_Renderer2_render(&r, &a.img, &u8.img, &grid), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_render(&r, nullptr, &src.img, &grid), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_render(nullptr, &a.img, &src.img, &grid), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_renderWithMvec8Real(&r, &a.img, &src.img, nullptr), FEN_ERROR_PARAM);
  TestImage huge(16386, 2, fmt("UINT8"));
  TestImage small(16, 2, fmt("UINT8"));
  EXPECT_EQ(fen_Renderer2_renderWithMvec8Real(&r, &small.img, &huge.img, &id), FEN_ERROR_PARAM);
  (void)h;
  EXPECT_EQ(fen_Renderer2_setMode(nullptr, 0), FEN_ERROR_PARAM);
  EXPECT_EQ(fen_Renderer2_getKernel(&r, nullptr), FEN_ERROR_PARAM);
  fen_PelBodyEach body = nullptr;
  EXPECT_EQ(fen_Renderer2_getKernelFunc(&r, &body), FEN_OK);
  EXPECT_NE(body, nullptr);
  EXPECT_EQ(fen_Renderer2_getBufferSize(), 409600);
}

}  // namespace
