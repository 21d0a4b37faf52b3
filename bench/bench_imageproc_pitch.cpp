// What the plane check costs when the destination's pitch differs from the
// sources': min, cvt, table and the 3x3 average on a 1 x 100,000 UINT8
// image (one byte a row, so the check weighs as much as it can against the
// work) with the destination at pitch 16 and the sources at pitch 32, beside
// the same call with the destination at the sources' pitch. Every plane has
// its own buffer, the usual case. One thread, no executor.
#include <benchmark/benchmark.h>

#include <random>
#include <string>
#include <vector>

#include "fen_bench_image_proc.h"
#include "fen_bench_table.h"
#include "image_proc/fen_image_proc.h"

namespace {

constexpr int kW = 1, kH = 100000, kSourcePitch = 32, kOtherPitch = 16;

struct Plane {
  std::vector<fen_Uint8> bytes;
  fen_Image img;
  Plane(fen_Env *env, int pitch) : bytes((size_t)pitch * kH) {
    std::mt19937 rng(7);
    for (auto &b : bytes) b = (fen_Uint8)rng();
    fen_construct_Image(&img, env);
    const fen_ImageBorrow1 borrow{bytes.data(), pitch};
    fen_Image_initWithPitch(&img, kW, kH, &borrow, fen_Image_getImageFormat("UINT8"));
  }
  ~Plane() { fen_destruct_Image(&img); }
};

enum Op { kMin, kCvt, kTable, kAverage3x3 };
const char *const kOpNames[] = {"min", "cvt", "table", "3x3 average"};

fen_Result call(fen_ImageProc *ip, Op op, fen_Image *dst, fen_Image *a, fen_Image *b, const fen_Uint8 *table) {
  switch (op) {
    case kMin: return fen_ImageProc_min(ip, dst, a, b);
    case kCvt: return fen_ImageProc_cvt(ip, dst, a);
    case kTable: return fen_ImageProc_table(ip, dst, a, table, 256);
    default: return fen_ImageProc_filterAveraging3x3(ip, dst, a);
  }
}

// Arguments: the operation, the destination's pitch.
void BM_PitchCheck(benchmark::State &state) {
  fen_bench::ImageProcEngine e(1);
  const Op op = (Op)state.range(0);
  Plane a(&e.env, kSourcePitch), b(&e.env, kSourcePitch), dst(&e.env, (int)state.range(1));
  fen_Uint8 table[256];
  for (int i = 0; i < 256; ++i) table[i] = (fen_Uint8)(255 - i);
  state.SetLabel(kOpNames[op]);
  if (FEN_IS_ERROR(call(&e.ip, op, &dst.img, &a.img, &b.img, table))) {
    state.SkipWithError("the call refused its planes");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(call(&e.ip, op, &dst.img, &a.img, &b.img, table));
}
BENCHMARK(BM_PitchCheck)->ArgsProduct({{kMin, kCvt, kTable, kAverage3x3}, {kOtherPitch, kSourcePitch}})->UseRealTime();

[[maybe_unused]] const int kPairs = [] {
  for (int op : {kMin, kCvt, kTable, kAverage3x3}) {
    const std::string run = "BM_PitchCheck/" + std::to_string(op) + "/";
    fen_bench::compare({{std::string("ImageProc ") + kOpNames[op] + " two pitches (one pitch)", "1x100000", 1,
                         run + std::to_string(kOtherPitch) + "/real_time",
                         run + std::to_string(kSourcePitch) + "/real_time"}});
  }
  return 0;
}();

}  // namespace

FEN_BENCH_MAIN()
