// The zoom preview's drawing of a frame whose grid is partly outside its
// input: one 1920x1080 NV12 frame through a 32-px grid turned by 0.6 degree
// (a band of partly covered cells on every side) or reaching 2 % beyond
// the input on every side (a black frame around the picture), on
// one worker and four. The project's run draws it as the preview does
// (clear, plain render, the partly covered cells trimmed and then filled to
// the last pixel centre); the run beside it is the plain render alone of
// the same grid, the cost of a frame whose cells all lie inside.
#include "fen_bench_table.h"

#include <math.h>

#include <memory>
#include <vector>

#include "zoomlane/fen_zoomlane_internal.h"

namespace {

constexpr int kW = 1920, kH = 1080;

struct Frame {
  std::vector<fen_Uint8> buf;
  fen_Image img;
  Frame() : buf((size_t)kW * kH * 3 / 2) {
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (fen_Uint8)(1 + (i * 7 + (i >> 11) * 13) % 250);
    void *planes[2] = {buf.data(), buf.data() + (size_t)kW * kH};
    fen_construct_Image(&img, nullptr);
    fen_Image_init(&img, kW, kH, planes, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR);
  }
};

fen_Result black(fen_Image *img) { return fen_ImageYuv420Semiplanar_clear(img, 0, 128, 128); }

// Turn (radians) and scale about the centre; the grid's source points.
struct Setup {
  std::vector<fen_Uint8> arena = std::vector<fen_Uint8>(8 << 20);
  fen_Env env;
  Frame src, dst;
  fen_Renderer2_Params grid;
  std::unique_ptr<fen_Pel> pel;
  fen_Renderer2 r;
  Setup(int workers, double turn, double scale) {
    fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size());
    fen_construct_Renderer2_Params(&grid, &env);
    const fen_RectInt32 rect{0, 0, kW, kH};
    fen_Renderer2_Params_initWithGridSize(&grid, &rect, 32, 32);
    fen_Renderer2_Grid &g = grid.grid;
    const double c = cos(turn) / scale, s = sin(turn) / scale;
    for (fen_Int32 k = 0; k < g.num_x * g.num_y; k++) {
      const double x = g.p_src_x[k] - kW / 2.0, y = g.p_src_y[k] - kH / 2.0;
      g.p_src_x[k] = kW / 2.0 + c * x - s * y, g.p_src_y[k] = kH / 2.0 + s * x + c * y;
    }
    fen_construct_Renderer2(&r, &env);
    if (workers > 1) {
      pel = std::make_unique<fen_Pel>();
      fen_construct_Pel(pel.get(), &env);
      pel->params.num_cores = workers;
      fen_Pel_init(pel.get());
    }
    fen_Renderer2_setMode(&r, FEN_RENDERER2_MODE_HQ);
    fen_Renderer2_initWithPel(&r, pel.get());
  }
  ~Setup() {
    fen_destruct_Renderer2(&r);
    if (pel) fen_destruct_Pel(pel.get());
  }
};

// range(0): workers; range(1): 0 turned, 1 reaching beyond; range(2): 1 the
// preview's drawing, 0 the plain render alone.
void BM_ZoomlaneEdges(benchmark::State &state) {
  const bool wider = state.range(1) == 1, covered = state.range(2) == 1;
  Setup s((int)state.range(0), wider ? 0.0 : 0.6 * M_PI / 180, wider ? 0.98 : 1.0);
  const fen_zoomlane::Coverage c = fen_zoomlane::coverageOf(s.grid.grid, kW, kH);
  if (c != fen_zoomlane::Coverage::kPartly) state.SkipWithError("grid not partly covered");
  for (auto _ : state) {
    const fen_Result ret = covered ? fen_zoomlane::renderCovered(&s.r, &s.dst.img, &s.src.img, &s.grid, c, black)
                                   : fen_Renderer2_render(&s.r, &s.dst.img, &s.src.img, &s.grid);
    if (FEN_IS_ERROR(ret)) state.SkipWithError("render");
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

}  // namespace

[[maybe_unused]] const int kTable = fen_bench::compare({
    {"zoom edges turned (plain render)", "1920x1080", 1, "BM_ZoomlaneEdges/1/0/1/real_time", "BM_ZoomlaneEdges/1/0/0/real_time"},
    {"zoom edges turned (plain render)", "1920x1080", 4, "BM_ZoomlaneEdges/4/0/1/real_time", "BM_ZoomlaneEdges/4/0/0/real_time"},
    {"zoom edges 2 % beyond (plain render)", "1920x1080", 1, "BM_ZoomlaneEdges/1/1/1/real_time", "BM_ZoomlaneEdges/1/1/0/real_time"},
    {"zoom edges 2 % beyond (plain render)", "1920x1080", 4, "BM_ZoomlaneEdges/4/1/1/real_time", "BM_ZoomlaneEdges/4/1/0/real_time"}});

BENCHMARK(BM_ZoomlaneEdges)->ArgsProduct({{1, 4}, {0, 1}, {0, 1}})->UseRealTime()->Unit(benchmark::kMillisecond);
FEN_BENCH_MAIN()
