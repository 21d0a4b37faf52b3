// The 4:2:0 copy (fen_ImageProc_cvt from YUV420_SEMIPLANAR to itself) beside
// plain copies of its two planes: fen_Image_copy of the same images (row
// copies of the luma and the chroma pairs), and the two UINT8 copies the
// call is made of (fen_ImageProc_cvt of each plane as a UINT8 image). Every
// plane has its own buffer with padded rows; one thread, no executor.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "fen_bench_image_proc.h"
#include "fen_bench_table.h"
#include "image_proc/fen_image_proc.h"

namespace {

constexpr int kPad = 64;

// A 4:2:0 semiplanar image of w x h with random bytes, and UINT8 views of
// its luma and of its chroma pairs; even pitches (the pairs as 16-bit
// samples stay aligned).
struct Yuv420 {
  static int cpitch(int w) { return ((w + 1) & ~1) + kPad; }
  std::vector<fen_Uint8> luma, chroma;
  fen_Image img, y, uv;
  Yuv420(fen_Env *env, int w, int h)
      : luma((size_t)(w + kPad) * h), chroma((size_t)(cpitch(w)) * ((h + 1) / 2)) {
    std::mt19937 rng(w + h);
    for (auto &b : luma) b = (fen_Uint8)rng();
    for (auto &b : chroma) b = (fen_Uint8)rng();
    for (fen_Image *i : {&img, &y, &uv}) fen_construct_Image(i, env);
    const fen_ImageBorrow2 b2{luma.data(), chroma.data(), w + kPad, cpitch(w)};
    fen_Image_initWithPitch(&img, w, h, &b2, fen_Image_getImageFormat("YUV420_SEMIPLANAR"));
    const fen_ImageBorrow1 by{luma.data(), w + kPad}, buv{chroma.data(), cpitch(w)};
    fen_Image_initWithPitch(&y, w, h, &by, fen_Image_getImageFormat("UINT8"));
    fen_Image_initWithPitch(&uv, 2 * (w / 2), h / 2, &buv, fen_Image_getImageFormat("UINT8"));
  }
  ~Yuv420() {
    for (fen_Image *i : {&img, &y, &uv}) fen_destruct_Image(i);
  }
};

enum Way { kCvt420, kImageCopy, kTwoCvts };

// Arguments: the way, width, height.
void BM_Copy420(benchmark::State &state) {
  fen_bench::ImageProcEngine e(1);
  const Way way = (Way)state.range(0);
  const int w = (int)state.range(1), h = (int)state.range(2);
  Yuv420 src(&e.env, w, h), dst(&e.env, w, h);
  const auto once = [&] {
    switch (way) {
      case kCvt420: return fen_ImageProc_cvt(&e.ip, &dst.img, &src.img);
      case kImageCopy: return fen_Image_copy(&dst.img, &src.img);
      default: return fen_ImageProc_cvt(&e.ip, &dst.y, &src.y) | fen_ImageProc_cvt(&e.ip, &dst.uv, &src.uv);
    }
  };
  if (FEN_IS_ERROR(once())) {
    state.SkipWithError("the copy failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(once());
}
const std::vector<std::vector<int64_t>> kSizes = {{64, 64}, {640, 360}, {1920, 1080}};
BENCHMARK(BM_Copy420)
    ->Apply([](benchmark::internal::Benchmark *b) {
      for (int way : {kCvt420, kImageCopy, kTwoCvts})
        for (const auto &s : kSizes) b->Args({way, s[0], s[1]});
    })
    ->UseRealTime();

[[maybe_unused]] const int kPairs = [] {
  for (const auto &s : kSizes) {
    const std::string size = std::to_string(s[0]) + "x" + std::to_string(s[1]);
    const std::string tail = "/" + std::to_string(s[0]) + "/" + std::to_string(s[1]) + "/real_time";
    fen_bench::compare({{"ImageProc 4:2:0 copy (fen_Image_copy of its planes)", size, 1,
                         "BM_Copy420/" + std::to_string(kCvt420) + tail, "BM_Copy420/" + std::to_string(kImageCopy) + tail},
                        {"ImageProc 4:2:0 copy (cvt of its planes as UINT8)", size, 1,
                         "BM_Copy420/" + std::to_string(kCvt420) + tail, "BM_Copy420/" + std::to_string(kTwoCvts) + tail}});
  }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN()
