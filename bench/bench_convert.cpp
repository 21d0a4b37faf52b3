// NV21 <-> RGB888 at 1920 x 1080 against OpenCV's cvtColor on the same
// machine. OpenCV offers no RGB to NV21 conversion, so its nearest, RGB to
// planar I420, stands in for the forward direction. The float members run
// against OpenCV's convertTo; the packed 10-bit layouts have no peer. Without
// OpenCV (the AArch64 build) only the project's cases run.
#include <benchmark/benchmark.h>

#if FEN_BENCH_OPENCV
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#endif

#include <string.h>

#include <random>
#include <string>
#include <vector>

#include "fen_env.h"
#include "image/fen_image.h"
#include "image/fen_image_convert.h"
#include "fen_bench_table.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

// An image borrowing a vector of random bytes, or of floats from -0.25 to
// 1.25 for a float format.
struct Frame {
  explicit Frame(fen_Int32 format) {
    const fen_Int32 size = fen_Image_getSize(kWidth, kHeight, format, 0);
    bytes.resize(size_t(size));
    std::mt19937 rng(1);
    for (auto &b : bytes) b = fen_Uint8(rng());
    const std::string name = fen_Image_getImageFormatStr(format);
    if (name.find("32F") != std::string::npos || name == "FLOAT") {
      std::uniform_real_distribution<float> value(-0.25f, 1.25f);
      for (size_t i = 0; i + 4 <= bytes.size(); i += 4) {
        const float f = value(rng);
        memcpy(&bytes[i], &f, 4);
      }
    }
    fen_construct_Image(&img, nullptr);
    fen_Image_initByBuffer(&img, kWidth, kHeight, bytes.data(), size, format);
  }
  std::vector<fen_Uint8> bytes;
  fen_Image img;
};

void BM_Nv21ToRgb888(benchmark::State &state) {
  Frame nv21(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR), rgb(FEN_IMAGE_FORMAT_RGB888);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fen_ImageYvu420Semiplanar_toRgb888(&rgb.img, &nv21.img));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Nv21ToRgb888)->Unit(benchmark::kMillisecond);

void BM_Rgb888ToNv21(benchmark::State &state) {
  Frame rgb(FEN_IMAGE_FORMAT_RGB888), nv21(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  for (auto _ : state) {
    benchmark::DoNotOptimize(fen_ImageRgb888_toYvu420Semiplanar(&nv21.img, &rgb.img));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_Rgb888ToNv21)->Unit(benchmark::kMillisecond);

// The packed 10-bit and float members, one run each.
struct Member {
  const char *name;
  fen_Result (*conv)(fen_Image *, const fen_Image *);
  fen_Int32 dst, src;
};
fen_Result floatToUint8(fen_Image *dst, const fen_Image *src) { return fen_ImageFloat_toUint8(dst, src, 255.0f, 0.5f); }
const Member kMembers[] = {
    {"BM_Pack420S", fen_ImageYuv10b420Semiplanar_toYuv10bPacked420Semiplanar, FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S,
     FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR},
    {"BM_Unpack420S", fen_ImageYuv10bPacked420Semiplanar_toYuv10b420Semiplanar, FEN_IMAGE_FORMAT_YUV10B420_SEMIPLANAR,
     FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S},
    {"BM_Packed420SToNv12", fen_ImageYuv10bPacked420Semiplanar_toYuv420Semiplanar, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR,
     FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_420S},
    {"BM_PackUyvy", fen_ImageYuv10b422planar_toYuv10bPakced422Interleaved, FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_UYVY,
     FEN_IMAGE_FORMAT_YUV10B422_PLANAR},
    {"BM_UnpackUyvy", fen_ImageYuv10bPacked422Interleaved_toYuv10b422Planar, FEN_IMAGE_FORMAT_YUV10B422_PLANAR,
     FEN_IMAGE_FORMAT_YUV10B_PACKED_LE_422_UYVY},
    {"BM_Yuv32fToYuv422", fen_ImageYuv32f422planar_toYuv422Planar, FEN_IMAGE_FORMAT_YUV422_PLANAR,
     FEN_IMAGE_FORMAT_YUV32F422_PLANAR},
    {"BM_Yuv422ToYuv32f", fen_ImageYuv422Planar_toYuv32f422planar, FEN_IMAGE_FORMAT_YUV32F422_PLANAR,
     FEN_IMAGE_FORMAT_YUV422_PLANAR},
    {"BM_Rgba32fToRgb888", fen_ImageRgba32f_toRgb888, FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_RGBA32F},
    {"BM_FloatToUint8", floatToUint8, FEN_IMAGE_FORMAT_UINT8, FEN_IMAGE_FORMAT_FLOAT},
    {"BM_Rgba32fToYuv32f", fen_ImageRgba32f_toYuv32f422Planar, FEN_IMAGE_FORMAT_YUV32F422_PLANAR,
     FEN_IMAGE_FORMAT_RGBA32F},
    {"BM_Yuv32fToRgba32f", fen_ImageYuv32f422planar_toRgba32f, FEN_IMAGE_FORMAT_RGBA32F,
     FEN_IMAGE_FORMAT_YUV32F422_PLANAR},
};
void BM_Member(benchmark::State &state, const Member &m) {
  Frame src(m.src), dst(m.dst);
  for (auto _ : state) {
    benchmark::DoNotOptimize(m.conv(&dst.img, &src.img));
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
[[maybe_unused]] const int kMembersRegistered = [] {
  for (const Member &m : kMembers) benchmark::RegisterBenchmark(m.name, BM_Member, m)->Unit(benchmark::kMillisecond);
  return 0;
}();

// The luma shrink of a whole frame at a ratio (arguments: format, ratio).
void BM_ShrinkLuma(benchmark::State &state) {
  Frame src(fen_Int32(state.range(0)));
  const fen_RectInt32 all = {0, 0, kWidth, kHeight};
  std::vector<fen_Uint8> heap(1u << 20);
  fen_Env env;
  fen_construct_Env(&env, heap.data(), fen_Uint32(heap.size()));
  fen_Image dst;
  fen_construct_Image(&dst, &env);
  for (auto _ : state) {
    if (fen_Image_toYUint8Shrink(&dst, &src.img, &all, fen_Int32(state.range(1))) != FEN_OK) {
      state.SkipWithError("shrink failed");
      break;
    }
    benchmark::ClobberMemory();
  }
  fen_destruct_Image(&dst);
}
BENCHMARK(BM_ShrinkLuma)
    ->Unit(benchmark::kMicrosecond)
    ->Args({FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 3})
    ->Args({FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 4})
    ->Args({FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, 8})
    ->Args({FEN_IMAGE_FORMAT_UINT16, 4})
    ->Args({FEN_IMAGE_FORMAT_BAYER8_RGGB, 3})
    ->Args({FEN_IMAGE_FORMAT_BAYER8_RGGB, 5})
    ->Args({FEN_IMAGE_FORMAT_BAYER8_RGGB, 8})
    ->Args({FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB, 3})
    ->Args({FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB, 8})
    ->Args({FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_RGGB, 4})
    ->Args({FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_RGGB, 8})
    ->Args({FEN_IMAGE_FORMAT_YUV422_YYUV, 2})
    ->Args({FEN_IMAGE_FORMAT_YUV422_YYUV, 3});

#if FEN_BENCH_OPENCV
// OpenCV's own thread pool (argument 0) or one thread (argument 1), as our
// converters run on the calling thread.
struct OpenCvThreads {
  explicit OpenCvThreads(int64_t single) : saved(cv::getNumThreads()) {
    if (single != 0) cv::setNumThreads(1);
  }
  ~OpenCvThreads() { cv::setNumThreads(saved); }
  int saved;
};

void BM_OpenCvNv21ToRgb(benchmark::State &state) {
  Frame nv21(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  OpenCvThreads threads(state.range(0));
  cv::Mat src(kHeight * 3 / 2, kWidth, CV_8UC1, nv21.bytes.data()), dst(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_YUV2RGB_NV21);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvNv21ToRgb)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

void BM_OpenCvRgbToI420(benchmark::State &state) {
  Frame rgb(FEN_IMAGE_FORMAT_RGB888);
  OpenCvThreads threads(state.range(0));
  cv::Mat src(kHeight, kWidth, CV_8UC3, rgb.bytes.data()), dst(kHeight * 3 / 2, kWidth, CV_8UC1);
  for (auto _ : state) {
    cv::cvtColor(src, dst, cv::COLOR_RGB2YUV_I420);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvRgbToI420)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

// convertTo on every plane of planar 4:2:2 (one thread): to bytes from floats
// scaled by 255 (chroma offset by 128), and back.
void BM_OpenCvYuv32fToYuv422(benchmark::State &state) {
  Frame f(FEN_IMAGE_FORMAT_YUV32F422_PLANAR), b(FEN_IMAGE_FORMAT_YUV422_PLANAR);
  OpenCvThreads threads(1);
  const int cw = kWidth / 2;
  float *fp = reinterpret_cast<float *>(f.bytes.data());
  cv::Mat fy(kHeight, kWidth, CV_32F, fp), fu(kHeight, cw, CV_32F, fp + kWidth * kHeight),
      fv(kHeight, cw, CV_32F, fp + (kWidth + cw) * kHeight);
  cv::Mat by(kHeight, kWidth, CV_8U, b.bytes.data()), bu(kHeight, cw, CV_8U, b.bytes.data() + kWidth * kHeight),
      bv(kHeight, cw, CV_8U, b.bytes.data() + (kWidth + cw) * kHeight);
  for (auto _ : state) {
    if (state.range(0) == 0) {
      fy.convertTo(by, CV_8U, 255.0);
      fu.convertTo(bu, CV_8U, 255.0, 128.0);
      fv.convertTo(bv, CV_8U, 255.0, 128.0);
    } else {
      by.convertTo(fy, CV_32F, 1.0 / 255.0);
      bu.convertTo(fu, CV_32F, 1.0 / 255.0, -128.0 / 255.0);
      bv.convertTo(fv, CV_32F, 1.0 / 255.0, -128.0 / 255.0);
    }
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvYuv32fToYuv422)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

// Float RGBA to bytes (convertTo), then the alpha dropped (cvtColor).
void BM_OpenCvRgba32fToRgb(benchmark::State &state) {
  Frame f(FEN_IMAGE_FORMAT_RGBA32F);
  OpenCvThreads threads(1);
  cv::Mat src(kHeight, kWidth, CV_32FC4, f.bytes.data()), rgba(kHeight, kWidth, CV_8UC4), dst(kHeight, kWidth, CV_8UC3);
  for (auto _ : state) {
    src.convertTo(rgba, CV_8U, 255.0);
    cv::cvtColor(rgba, dst, cv::COLOR_RGBA2RGB);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvRgba32fToRgb)->Unit(benchmark::kMillisecond);

void BM_OpenCvFloatToUint8(benchmark::State &state) {
  Frame f(FEN_IMAGE_FORMAT_FLOAT);
  OpenCvThreads threads(1);
  cv::Mat src(kHeight, kWidth, CV_32F, f.bytes.data()), dst(kHeight, kWidth, CV_8U);
  for (auto _ : state) {
    src.convertTo(dst, CV_8U, 255.0, 0.5);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kWidth * kHeight);
}
BENCHMARK(BM_OpenCvFloatToUint8)->Unit(benchmark::kMillisecond);

// An integer-ratio shrink of the luma plane (area mean, or the nearest
// sample; arguments: bytes per sample, ratio, interpolation), one thread.
void BM_OpenCvShrink(benchmark::State &state) {
  const bool words = state.range(0) == 2;
  Frame src(words ? FEN_IMAGE_FORMAT_UINT16 : FEN_IMAGE_FORMAT_UINT8);
  OpenCvThreads threads(1);
  const int ratio = int(state.range(1));
  cv::Mat s(kHeight, kWidth, words ? CV_16UC1 : CV_8UC1, src.bytes.data()), d;
  for (auto _ : state) {
    cv::resize(s, d, cv::Size(kWidth / ratio, kHeight / ratio), 0, 0, int(state.range(2)));
    benchmark::ClobberMemory();
  }
}
BENCHMARK(BM_OpenCvShrink)
    ->Unit(benchmark::kMicrosecond)
    ->Args({1, 3, cv::INTER_AREA})
    ->Args({1, 4, cv::INTER_AREA})
    ->Args({1, 8, cv::INTER_NEAREST})
    ->Args({2, 4, cv::INTER_AREA});
static_assert(cv::INTER_AREA == 3 && cv::INTER_NEAREST == 0, "the table below names the peers by these values");

#endif

[[maybe_unused]] const int kTable = fen_bench::compare({
    {"NV21 to RGB888 (peer cvtColor NV21)", "1920x1080", 1, "BM_Nv21ToRgb888", "BM_OpenCvNv21ToRgb/1"},
    {"RGB888 to NV21 (peer cvtColor I420)", "1920x1080", 1, "BM_Rgb888ToNv21", "BM_OpenCvRgbToI420/1"},
    {"10-bit 4:2:0 to packed 420S (no peer)", "1920x1080", 1, "BM_Pack420S", ""},
    {"packed 420S to 10-bit 4:2:0 (no peer)", "1920x1080", 1, "BM_Unpack420S", ""},
    {"packed 420S to NV12, truncated (no peer)", "1920x1080", 1, "BM_Packed420SToNv12", ""},
    {"10-bit 4:2:2 planar to packed UYVY (no peer)", "1920x1080", 1, "BM_PackUyvy", ""},
    {"packed UYVY to 10-bit 4:2:2 planar (no peer)", "1920x1080", 1, "BM_UnpackUyvy", ""},
    {"float 4:2:2 to 8-bit (peer convertTo per plane)", "1920x1080", 1, "BM_Yuv32fToYuv422",
     "BM_OpenCvYuv32fToYuv422/0"},
    {"8-bit 4:2:2 to float (peer convertTo per plane)", "1920x1080", 1, "BM_Yuv422ToYuv32f",
     "BM_OpenCvYuv32fToYuv422/1"},
    {"RGBA32F to RGB888 (peer convertTo + cvtColor)", "1920x1080", 1, "BM_Rgba32fToRgb888", "BM_OpenCvRgba32fToRgb"},
    {"FLOAT to UINT8, scale and offset (peer convertTo)", "1920x1080", 1, "BM_FloatToUint8", "BM_OpenCvFloatToUint8"},
    {"RGBA32F to float YUV 4:2:2 (no peer)", "1920x1080", 1, "BM_Rgba32fToYuv32f", ""},
    {"float YUV 4:2:2 to RGBA32F (no peer)", "1920x1080", 1, "BM_Yuv32fToRgba32f", ""},
});

// The shrinks against OpenCV's resize: area means at 1/3 and 1/4 (INTER_AREA
// = 3), the nearest sample at 1/8 (INTER_NEAREST = 0). The Bayer members'
// green rules have no peer.
[[maybe_unused]] const int kShrinkTable = [] {
  const std::string nv21 = std::to_string(FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR);
  const std::string u16 = std::to_string(FEN_IMAGE_FORMAT_UINT16);
  const std::string bayer8 = std::to_string(FEN_IMAGE_FORMAT_BAYER8_RGGB);
  const std::string bayer10 = std::to_string(FEN_IMAGE_FORMAT_BAYER10_UNPACKED_RGGB);
  const std::string m8l2 = std::to_string(FEN_IMAGE_FORMAT_BAYER10_M8L2PACKED_RGGB);
  const std::string yyuv = std::to_string(FEN_IMAGE_FORMAT_YUV422_YYUV);
  return fen_bench::compare({
      {"NV21 luma shrink 1/3 (peer resize area)", "1920x1080", 1, "BM_ShrinkLuma/" + nv21 + "/3", "BM_OpenCvShrink/1/3/3"},
      {"NV21 luma shrink 1/4 (peer resize area)", "1920x1080", 1, "BM_ShrinkLuma/" + nv21 + "/4", "BM_OpenCvShrink/1/4/3"},
      {"NV21 luma shrink 1/8 (peer resize nearest)", "1920x1080", 1, "BM_ShrinkLuma/" + nv21 + "/8",
       "BM_OpenCvShrink/1/8/0"},
      {"UINT16 luma shrink 1/4 (peer resize area)", "1920x1080", 1, "BM_ShrinkLuma/" + u16 + "/4",
       "BM_OpenCvShrink/2/4/3"},
      {"BAYER8 luma shrink 1/3 (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + bayer8 + "/3", ""},
      {"BAYER8 luma shrink 1/5 (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + bayer8 + "/5", ""},
      {"BAYER8 luma shrink 1/8, cell mean (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + bayer8 + "/8", ""},
      {"BAYER10 luma shrink 1/3 (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + bayer10 + "/3", ""},
      {"BAYER10 luma shrink 1/8, cell mean (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + bayer10 + "/8", ""},
      {"BAYER10 M8L2 luma shrink 1/4 (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + m8l2 + "/4", ""},
      {"BAYER10 M8L2 luma shrink 1/8 (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + m8l2 + "/8", ""},
      {"YUV422_YYUV luma shrink 1/2 (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + yyuv + "/2", ""},
      {"YUV422_YYUV luma shrink 1/3 (no peer)", "1920x1080", 1, "BM_ShrinkLuma/" + yyuv + "/3", ""},
  });
}();

}  // namespace

FEN_BENCH_MAIN()
