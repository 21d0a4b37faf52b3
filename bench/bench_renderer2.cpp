// The CPU mesh-warp renderer against OpenCV's remap: one 1920x1080 NV21
// frame warped through a 33x19-node homography grid, single-threaded and on
// four workers. OpenCV's maps (luma and half-resolution chroma, fixed-point
// CV_16SC2 form) are computed from the same homography outside the timing.
// Without OpenCV (the AArch64 build) only the project's cases run.
#include "fen_bench_table.h"

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <memory>
#include <vector>

#include "renderer2/fen_renderer2.h"

namespace {

constexpr int kW = 1920, kH = 1080;
// Slight rotation, zoom and perspective about the centre.
constexpr double kH3[9] = {0.96, 0.03, 20.0, -0.025, 0.955, 40.0, 1.0e-5, -0.8e-5, 1.0};

struct Frame {
  std::vector<fen_Uint8> buf;
  fen_Image img;
  Frame() : buf((size_t)kW * kH * 3 / 2) {
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (fen_Uint8)((i * 7 + (i >> 11) * 13) & 0xFF);
    void *planes[2] = {buf.data(), buf.data() + (size_t)kW * kH};
    fen_construct_Image(&img, nullptr);
    fen_Image_init(&img, kW, kH, planes, fen_Image_getImageFormat("YVU420_SEMIPLANAR"));
  }
};

struct Setup {
  std::vector<fen_Uint8> arena = std::vector<fen_Uint8>(8 << 20);
  fen_Env env;
  Frame src, dst;
  fen_Renderer2_Params grid;
  Setup() {
    fen_construct_Env(&env, arena.data(), (fen_Uint32)arena.size());
    fen_construct_Renderer2_Params(&grid, &env);
    const fen_RectInt32 rect{0, 0, kW, kH};
    fen_Renderer2_Params_initWithGridSize(&grid, &rect, 60, 60);  // 33 x 19 nodes
    fen_Mvec8Real m{};
    for (int k = 0; k < 9; k++) m.m[k] = kH3[k];
    fen_Renderer2_Params_setMvec8Real(&grid, &m);
  }
};

void BM_Renderer2(benchmark::State &state) {
  const int workers = (int)state.range(0);
  Setup s;
  std::unique_ptr<fen_Pel> pel;
  fen_Renderer2 r;
  fen_construct_Renderer2(&r, &s.env);
  if (workers > 1) {
    pel = std::make_unique<fen_Pel>();
    fen_construct_Pel(pel.get(), &s.env);
    pel->params.num_cores = workers;
    fen_Pel_init(pel.get());
  }
  fen_Renderer2_initWithPel(&r, pel.get());
  for (auto _ : state) {
    if (FEN_IS_ERROR(fen_Renderer2_render(&r, &s.dst.img, &s.src.img, &s.grid))) state.SkipWithError("render");
    benchmark::ClobberMemory();
  }
  fen_destruct_Renderer2(&r);
  if (pel) fen_destruct_Pel(pel.get());
  state.SetItemsProcessed(state.iterations() * kW * kH);
}

#if FEN_BENCH_OPENCV
void BM_OpenCvRemap(benchmark::State &state) {
  cv::setNumThreads((int)state.range(0));
  Frame src, dst;
  cv::Mat y(kH, kW, CV_8UC1, src.buf.data()), uv(kH / 2, kW / 2, CV_8UC2, src.buf.data() + (size_t)kW * kH);
  cv::Mat dy(kH, kW, CV_8UC1, dst.buf.data()), duv(kH / 2, kW / 2, CV_8UC2, dst.buf.data() + (size_t)kW * kH);
  cv::Mat mx(kH, kW, CV_32FC1), my(kH, kW, CV_32FC1), cx(kH / 2, kW / 2, CV_32FC1), cy(kH / 2, kW / 2, CV_32FC1);
  auto map = [](double x, double yy, float *ox, float *oy) {
    const double w = kH3[6] * x + kH3[7] * yy + kH3[8];
    *ox = (float)((kH3[0] * x + kH3[1] * yy + kH3[2]) / w);
    *oy = (float)((kH3[3] * x + kH3[4] * yy + kH3[5]) / w);
  };
  for (int r = 0; r < kH; r++)
    for (int c = 0; c < kW; c++) map(c, r, &mx.at<float>(r, c), &my.at<float>(r, c));
  for (int r = 0; r < kH / 2; r++)
    for (int c = 0; c < kW / 2; c++) {
      float fx, fy;
      map(2 * c + 0.5, 2 * r + 0.5, &fx, &fy);
      cx.at<float>(r, c) = (fx - 0.5f) / 2;
      cy.at<float>(r, c) = (fy - 0.5f) / 2;
    }
  cv::Mat m1, m2, c1, c2;
  cv::convertMaps(mx, my, m1, m2, CV_16SC2);
  cv::convertMaps(cx, cy, c1, c2, CV_16SC2);
  for (auto _ : state) {
    cv::remap(y, dy, m1, m2, cv::INTER_LINEAR);
    cv::remap(uv, duv, c1, c2, cv::INTER_LINEAR);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kW * kH);
}
#endif

}  // namespace

[[maybe_unused]] const int kTable = fen_bench::compare({
    {"mesh warp NV21 (peer remap)", "1920x1080", 1, "BM_Renderer2/1/real_time", "BM_OpenCvRemap/1/real_time"},
    {"mesh warp NV21 (peer remap)", "1920x1080", 4, "BM_Renderer2/4/real_time", "BM_OpenCvRemap/4/real_time"}});

BENCHMARK(BM_Renderer2)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
#if FEN_BENCH_OPENCV
BENCHMARK(BM_OpenCvRemap)->Arg(1)->Arg(4)->UseRealTime()->Unit(benchmark::kMillisecond);
#endif
FEN_BENCH_MAIN()
