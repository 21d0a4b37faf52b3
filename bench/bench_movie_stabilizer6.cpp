// The stabiliser's process on 1920x1080 NV21 frames on the CPU path (gyro
// samples of a gentle shake fed per frame, a 90 % crop, delay 1, the kept
// copies), on 1 and 4 workers, beside OpenCV's warpPerspective of the same
// frame (luma and half-resolution chroma through one homography), the
// drawing alone without motion detection or smoothing. Without OpenCV (the
// AArch64 build) only the project's cases run.
#include <benchmark/benchmark.h>

#include <math.h>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif
#include <vector>

#include "fen_bench_table.h"
#include "movie_stab6/interface/fennic_movie_stabilizer6.h"

namespace {

constexpr int kW = 1920, kH = 1080, kOutW = 1728, kOutH = 972;
constexpr int64_t kPeriod = 33333333, kGyroPeriod = 5000000;

struct Frame {
  int w, h;
  std::vector<uint8_t> buf;
  fennic_ImageBufferEx desc;
  Frame(int w_, int h_) : w(w_), h(h_), buf((size_t)w_ * h_ * 3 / 2) {
    for (size_t i = 0; i < buf.size(); i++) buf[i] = (uint8_t)((i * 7 + (i >> 11) * 13) & 0xFF);
    desc = {w, h, {buf.data(), buf.data() + (size_t)w * h, nullptr}, {w, w, 0}};
  }
};

void BM_MovieStabilizer6Process(benchmark::State &state) {
  const int workers = (int)state.range(0);
  const int32_t size = fennic_MovieStabilizer6_getBufferSize(kW, kH, FENNIC_MOVIE_STABILIZER6_MODE_GYRO, 0, 0);
  std::vector<uint8_t> work((size_t)size);
  fennic_MovieStabilizer6 s{};
  if (fennic_MovieStabilizer6_initialize(&s, work.data(), size, kW, kH, kOutW, kOutH, "YVU420_SEMIPLANAR",
                                         FENNIC_MOVIE_STABILIZER6_MODE_GYRO, 0) != 0 ||
      fennic_MovieStabilizer6_setCoreSetting(&s, workers, 0) != 0 || fennic_MovieStabilizer6_start(&s) != 0) {
    state.SkipWithError("initialize or start");
    return;
  }
  Frame in(kW, kH), out(kOutW, kOutH);
  int64_t t = 1000000000, gyro = t - 500000000;
  for (auto _ : state) {
    for (; gyro < t + 40000000; gyro += kGyroPeriod)
      fennic_MovieStabilizer6_addGyroData(&s, 0.2 * sin(gyro * 2e-8), 0.2 * cos(gyro * 3e-8), 0.0, gyro);
    fennic_MovieStabilizer6_addStartOfScanTimestamp(&s, t);
    if (fennic_MovieStabilizer6_processEx(&s, &out.desc, &in.desc, nullptr) != 0) {
      state.SkipWithError("process");
      break;
    }
    t += kPeriod;
  }
  fennic_MovieStabilizer6_finalize(&s);
}
BENCHMARK(BM_MovieStabilizer6Process)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();

#if FEN_BENCH_OPENCV
// The peer: one homography (a small turn and the crop) drawn with OpenCV.
void BM_OpenCvWarpPerspective(benchmark::State &state) {
  cv::setNumThreads((int)state.range(0));
  Frame in(kW, kH);
  cv::Mat y(kH, kW, CV_8UC1, in.buf.data()), vu(kH / 2, kW / 2, CV_8UC2, in.buf.data() + (size_t)kW * kH);
  cv::Mat oy(kOutH, kOutW, CV_8UC1), ovu(kOutH / 2, kOutW / 2, CV_8UC2);
  const double a = 0.003;
  cv::Matx33d m(cos(a), -sin(a), (kW - kOutW) / 2.0 + 3, sin(a), cos(a), (kH - kOutH) / 2.0 - 2, 1e-7, 0, 1);
  cv::Matx33d half(0.5, 0, 0, 0, 0.5, 0, 0, 0, 1), twice(2, 0, 0, 0, 2, 0, 0, 0, 1);
  const cv::Matx33d mc = half * m * twice;
  for (auto _ : state) {
    cv::warpPerspective(y, oy, m, oy.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    cv::warpPerspective(vu, ovu, mc, ovu.size(), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP);
    benchmark::DoNotOptimize(oy.data);
  }
  cv::setNumThreads(-1);
}
BENCHMARK(BM_OpenCvWarpPerspective)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond)->UseRealTime();
#endif

[[maybe_unused]] const int kTable = fen_bench::compare({
    {"stabiliser CPU frame (warpPerspective)", "1080p", 1, "BM_MovieStabilizer6Process/1/real_time",
     "BM_OpenCvWarpPerspective/1/real_time"},
    {"stabiliser CPU frame (warpPerspective)", "1080p", 4, "BM_MovieStabilizer6Process/4/real_time",
     "BM_OpenCvWarpPerspective/4/real_time"},
});

}  // namespace

FEN_BENCH_MAIN();
