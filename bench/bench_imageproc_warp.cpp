// ImageProc warps of a 4:2:0 frame by a slight turn, shift and zoom (the
// stabiliser's kind of map), at 1920x1080 on one and four workers and at
// 320x180 on one: the projective render with interpolated chroma beside the
// same render with nearest chroma, and the four-point warp (chroma always
// interpolated, on one thread) of the same map beside the nearest-chroma
// render.
#include <benchmark/benchmark.h>

#include <math.h>

#include <random>
#include <string>
#include <vector>

#include "fen_bench_image_proc.h"
#include "fen_bench_table.h"
#include "image_proc/fen_image_proc_warp.h"

namespace {

struct Frame {
  std::vector<fen_Uint8> bytes;
  fen_Image img;
  Frame(int w, int h) {
    const fen_Int32 format = fen_Image_getImageFormat("YUV420_SEMIPLANAR"), size = fen_Image_getSize(w, h, format, 0);
    bytes.resize((size_t)size);
    std::mt19937 rng(1);
    for (auto &b : bytes) b = (fen_Uint8)rng();
    fen_construct_Image(&img, nullptr);
    fen_Image_initByBuffer(&img, w, h, bytes.data(), size, format);
  }
  ~Frame() { fen_destruct_Image(&img); }
};

// Destination to source: 0.5 degrees, 1 % zoom, a few pixels' shift.
fen_Mvec8Real stabiliserMap() {
  const double a = 0.5 * M_PI / 180, s = 0.99;
  fen_Mvec8Real m{};
  const double v[9] = {s * cos(a), -s * sin(a), 9.5, s * sin(a), s * cos(a), 4.25, 0, 0, 1};
  for (int i = 0; i < 9; ++i) m.m[i] = v[i];
  return m;
}

// Arguments: 0 render_wParam with nearest chroma, 1 with interpolated
// chroma, 2 render_with4Points; width, height, workers.
void BM_Warp420(benchmark::State &state) {
  fen_bench::ImageProcEngine e((int)state.range(3), 64u << 20);
  const int w = (int)state.range(1), h = (int)state.range(2);
  Frame src(w, h), dst(w, h);
  const fen_Mvec8Real m = stabiliserMap();
  const fen_Int32 options[4] = {1, 1, state.range(0) == 1, 0};
  // The four-point warp's quad: the map at the destination's corners (TL, BL, TR, BR), Q15.
  fen_Int32 dx[4], dy[4], sx[4], sy[4];
  for (int k = 0; k < 4; ++k) {
    const double X = k < 2 ? 0 : w, Y = k % 2 ? h : 0;
    dx[k] = (fen_Int32)X * 32768, dy[k] = (fen_Int32)Y * 32768;
    sx[k] = (fen_Int32)lround((m.m[0] * X + m.m[1] * Y + m.m[2]) * 32768);
    sy[k] = (fen_Int32)lround((m.m[3] * X + m.m[4] * Y + m.m[5]) * 32768);
  }
  for (auto _ : state) {
    const fen_Result r = state.range(0) == 2
                             ? fen_ImageProc_render_with4Points(&e.ip, &dst.img, dx, dy, &src.img, sx, sy)
                             : fen_ImageProc_render_wParam(&e.ip, options, &dst.img, &src.img, &m);
    if (r != FEN_OK) state.SkipWithError("warp");
  }
}
// The four-point warp draws on the calling thread alone: one worker.
BENCHMARK(BM_Warp420)
    ->ArgsProduct({{0, 1}, {1920}, {1080}, {1, 4}})
    ->ArgsProduct({{2}, {1920}, {1080}, {1}})
    ->ArgsProduct({{0, 1, 2}, {320}, {180}, {1}})
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

[[maybe_unused]] const int kTable = [] {
  struct Case {
    const char *size, *args;
    int workers;
  } cases[] = {{"1920x1080", "/1920/1080/1", 1}, {"1920x1080", "/1920/1080/4", 4}, {"320x180", "/320/180/1", 1}};
  for (const Case &c : cases) {
    const std::string nearest = std::string("BM_Warp420/0") + c.args + "/real_time";
    fen_bench::compare({{"ImageProc warp 4:2:0, interpolated chroma (nearest chroma)", c.size, c.workers,
                         std::string("BM_Warp420/1") + c.args + "/real_time", nearest}});
    if (c.workers == 1)
      fen_bench::compare({{"ImageProc four-point warp 4:2:0 (render, nearest chroma)", c.size, c.workers,
                           std::string("BM_Warp420/2") + c.args + "/real_time", nearest}});
  }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN()
