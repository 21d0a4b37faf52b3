// Lens correction of one NV21 frame (1920x1080 and 4000x3000) through
// fennic_Rectiline_process, against OpenCV's remap with maps of the same
// correction precomputed outside the timing (luma, and half-resolution
// chroma as two-byte pixels), on 1 and 4 workers. Without OpenCV (the
// AArch64 build) only the project's cases run.
#include "fen_bench_table.h"

#include <math.h>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#include <vector>

#include "rectiline/fennic_rectiline_engine.h"

namespace {

constexpr double kK1 = -0.25, kK2 = 0.0625;

struct Frame {
  int w, h;
  std::vector<uint8_t> buf;
  fennic_ImageBuffer desc;
  Frame(int w_, int h_) : w(w_), h(h_), buf((size_t)w_ * h_ * 3 / 2) {
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)((i * 7 + (i >> 11) * 13) & 0xFF);
    desc = {w, h, {buf.data(), buf.data() + (size_t)w * h, nullptr}};
  }
};

fennic_RectilineParams params(int w, int h) {
  fennic_RectilineParams p{};
  p.format = "YVU420_SEMIPLANAR";
  p.width = w;
  p.height = h;
  p.k1 = kK1;
  p.k2 = kK2;
  return p;
}

void BM_Rectiline(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1), workers = (int)state.range(2);
  const fennic_RectilineParams p = params(w, h);
  std::vector<char> work(fennic_Rectiline_getBufferSize(&p));
  fennic_Rectiline e = nullptr;
  if (fennic_Rectiline_initialize(&e, work.data(), (int32_t)work.size(), &p) != 0) {
    state.SkipWithError("initialize");
    return;
  }
  e->pel.params.num_cores = workers;
  Frame in(w, h), out(w, h);
  if (fennic_Rectiline_start(&e) != 0 || fennic_Rectiline_process(&e, &out.desc, &in.desc) != 0) {
    state.SkipWithError("start or process");
  } else {
    for (auto _ : state) benchmark::DoNotOptimize(fennic_Rectiline_process(&e, &out.desc, &in.desc));
  }
  fennic_Rectiline_finalize(&e);
}

#if FEN_BENCH_OPENCV
// The correction's per-pixel source positions (the model in double
// precision, the inverse of r f(r) by bisection) in OpenCV's fixed-point maps.
void correctionMaps(int w, int h, double scale, cv::Mat &xy, cv::Mat &frac) {
  auto f = [](double r) { return 1 + kK1 * r * r + kK2 * r * r * r * r; };
  auto ideal = [&](double t) {
    double lo = 0, hi = 2;
    for (int i = 0; i < 50; i++) {
      const double mid = 0.5 * (lo + hi);
      (mid * f(mid) < t ? lo : hi) = mid;
    }
    return lo;
  };
  const double n = 1 / (hypot(w, h) * scale * 0.5), cx = w * 0.5, cy = h * 0.5;
  const double m = fmin(f(1), fmin(f(cx * n), f(cy * n)));
  cv::Mat mx(h, w, CV_32FC1), my(h, w, CV_32FC1);
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      const double dx = x - cx, dy = y - cy, t = hypot(dx, dy) * n * m;
      const double d = t > 0 ? ideal(t) / t * m : 1;
      mx.at<float>(y, x) = (float)(cx + dx * d);
      my.at<float>(y, x) = (float)(cy + dy * d);
    }
  cv::convertMaps(mx, my, xy, frac, CV_16SC2);
}

void BM_OpenCvRemap(benchmark::State &state) {
  const int w = (int)state.range(0), h = (int)state.range(1), workers = (int)state.range(2);
  cv::setNumThreads(workers);
  Frame in(w, h), out(w, h);
  cv::Mat y_in(h, w, CV_8UC1, in.buf.data()), uv_in(h / 2, w / 2, CV_8UC2, in.buf.data() + (size_t)w * h);
  cv::Mat y_out(h, w, CV_8UC1, out.buf.data()), uv_out(h / 2, w / 2, CV_8UC2, out.buf.data() + (size_t)w * h);
  cv::Mat y_xy, y_frac, uv_xy, uv_frac;
  correctionMaps(w, h, 1.0, y_xy, y_frac);
  correctionMaps(w / 2, h / 2, 1.0, uv_xy, uv_frac);
  for (auto _ : state) {
    cv::remap(y_in, y_out, y_xy, y_frac, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    cv::remap(uv_in, uv_out, uv_xy, uv_frac, cv::INTER_LINEAR, cv::BORDER_REPLICATE);
    benchmark::DoNotOptimize(out.buf.data());
  }
  cv::setNumThreads(-1);
}
#endif

void sizes(benchmark::internal::Benchmark *b) {
  for (int workers : {1, 4}) {
    b->Args({1920, 1080, workers});
    b->Args({4000, 3000, workers});
  }
  b->ArgNames({"w", "h", "workers"})->Unit(benchmark::kMillisecond)->UseRealTime();
}

[[maybe_unused]] const int kTable = [] {
  for (int workers : {1, 4}) {
    for (auto [w, h] : {std::pair{1920, 1080}, std::pair{4000, 3000}}) {
      const std::string args = "/w:" + std::to_string(w) + "/h:" + std::to_string(h) + "/workers:" + std::to_string(workers);
      fen_bench::compare({{"lens correction NV21 (peer remap)", std::to_string(w) + "x" + std::to_string(h), workers,
                           "BM_Rectiline" + args + "/real_time", "BM_OpenCvRemap" + args + "/real_time"}});
    }
  }
  return 0;
}();

BENCHMARK(BM_Rectiline)->Apply(sizes);
#if FEN_BENCH_OPENCV
BENCHMARK(BM_OpenCvRemap)->Apply(sizes);
#endif

}  // namespace

FEN_BENCH_MAIN()
