// Drives the ImageProc operations with arbitrary formats, sizes, padded
// pitches and parameters, serially (no executor), with an arena of a size
// the input picks. Any result code is fine; a crash, an overrun, a block
// left in the arena, or a refused call that wrote a byte is not.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <functional>
#include <vector>

#include "fuzz_images.h"
#include "image_proc/fen_image_proc.h"
#include "image_proc/fen_image_proc_filters.h"
#include "image_proc/fen_image_proc_rank.h"

namespace {

using fuzz_images::Img;

struct Call {
  fen_ImageProc *ip;
  fen_Image *d, *a, *b;
  FuzzedDataProvider &in;
  fen_Int32 n() { return in.ConsumeIntegralInRange<fen_Int32>(-3, 40); }
  double sigma() { return in.ConsumeFloatingPointInRange<double>(-1.0, 20.0); }
  float value() { return in.ConsumeFloatingPointInRange<float>(-300.0f, 300.0f); }
};

using Op = std::function<fen_Result(Call &)>;
const Op kOps[] = {
    [](Call &c) { return fen_ImageProc_resizeImage(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_shrinkImage(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_shrink2(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_gaussBlur2(c.ip, c.d, c.a, c.sigma()); },
    [](Call &c) { return fen_ImageProc_pgaussBlur(c.ip, c.d, c.a, c.sigma()); },
    [](Call &c) { return fen_ImageProc_boxBlur(c.ip, c.d, c.a, c.n()); },
    [](Call &c) { return fen_ImageProc_boxBlur2(c.ip, c.d, c.a, c.n()); },
    [](Call &c) { return fen_ImageProc_boxSum(c.ip, c.d, c.a, c.n()); },
    [](Call &c) { return fen_ImageProc_boxSum2(c.ip, c.d, c.a, c.n(), c.n()); },
    [](Call &c) { return fen_ImageProc_n_add(c.ip, c.d, c.a, c.value()); },
    [](Call &c) { return fen_ImageProc_n_subr(c.ip, c.d, c.a, c.value()); },
    [](Call &c) { return fen_ImageProc_n_mul(c.ip, c.d, c.a, c.value()); },
    [](Call &c) { return fen_ImageProc_n_max(c.ip, c.d, c.a, c.value()); },
    [](Call &c) { return fen_ImageProc_n_shift(c.ip, c.d, c.a, c.n()); },
    [](Call &c) { return fen_ImageProc_abs(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_add(c.ip, c.d, c.a, c.b); },
    [](Call &c) { return fen_ImageProc_abssub(c.ip, c.d, c.a, c.b); },
    [](Call &c) { return fen_ImageProc_div(c.ip, c.d, c.a, c.b); },
    [](Call &c) { return fen_ImageProc_mla(c.ip, c.d, c.a, c.b); },
    [](Call &c) { return fen_ImageProc_cvt(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_cvtImageYuv420(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_cvtImageRgb888(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_blend(c.ip, c.d, c.a, c.b, c.d); },
    [](Call &c) { return fen_ImageProc_ImageInt32_toUint8(c.ip, c.d, c.a, c.n(), c.n()); },
    [](Call &c) { return fen_ImageProc_ImageFloat_toUint8(c.ip, c.d, c.a, c.n(), c.n()); },
    [](Call &c) {
      fen_Uint8 table[256];
      for (int i = 0; i < 256; ++i) table[i] = (fen_Uint8)(255 - i);
      return fen_ImageProc_table(c.ip, c.d, c.a, table, c.in.ConsumeIntegralInRange<fen_Int32>(0, 300));
    },
    [](Call &c) { return fen_ImageProc_clear(c.ip, c.d, c.n(), c.n(), c.n()); },
    [](Call &c) { return fen_ImageProc_filterGaussianBlur7x7_uint8(c.ip, c.d, c.a, c.sigma()); },
    [](Call &c) { return fen_ImageProc_filterGaussianBlur7x7_uint16(c.ip, c.d, c.a, c.sigma()); },
    [](Call &c) { return fen_ImageProc_filterGaussianBlur7x7_uint88(c.ip, c.d, c.a, c.sigma()); },
    [](Call &c) { return fen_ImageProc_filterGaussianBlur3x3_uint16(c.ip, c.d, c.a, c.sigma()); },
    [](Call &c) { return fen_ImageProc_filterAveraging3x3(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterSharpen(c.ip, c.d, c.a, c.n()); },
    [](Call &c) { return fen_ImageProc_filterLaplacian(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterAdaSharp7x7_uint8(c.ip, c.d, c.a, c.n(), c.sigma(), c.sigma(), c.sigma()); },
    [](Call &c) { return fen_ImageProc_CrossBilateral(c.ip, c.d, c.a, c.b, c.n() * 1000, c.sigma()); },
    [](Call &c) { return fen_ImageProc_fastCrossBilateral(c.ip, c.d, c.a, c.b, c.n() * 1000, c.sigma()); },
    [](Call &c) { return fen_ImageProc_ImageUint8_noiseReduction(c.ip, c.d, c.a, c.n() * 1000, c.n() * 30); },
    [](Call &c) { return fen_ImageProc_ImageUint8_weightedAveraging(c.ip, c.d, c.a, c.b, c.n() * 1000, c.n() * 30); },
    [](Call &c) { return fen_ImageProc_filterMax3x3(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterMin3x3(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterMedian3x3(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterMedianCross(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterRankMax3x3(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterRankMin3x3(c.ip, c.d, c.a); },
    [](Call &c) { return fen_ImageProc_filterRankMax5x5(c.ip, c.d, c.a); },
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<fen_Uint8> heap(in.ConsumeIntegralInRange<size_t>(1024, 4 << 20));
  fen_Env env;
  if (fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size()) != FEN_OK) return 0;
  fen_ImageProc ip;
  fen_construct_ImageProc(&ip, &env);
  {
    Img a(&env, in), b(&env, in), d(&env, in);
    const int same = in.ConsumeIntegralInRange<int>(0, 2);  // dst distinct, dst = a, a = b
    Call c{&ip, same == 1 ? &a.img : &d.img, &a.img, same == 2 ? &a.img : &b.img, in};
    const std::vector<fen_Uint8> before[3] = {a.mem, b.mem, d.mem};
    const fen_Result r = kOps[in.ConsumeIntegralInRange<size_t>(0, std::size(kOps) - 1)](c);
    if (fuzz_images::refusal(r) && (a.mem != before[0] || b.mem != before[1] || d.mem != before[2])) abort();
  }
  fen_destruct_ImageProc(&ip);
  if (fen_destruct_Env(&env) != FEN_OK) abort();  // a block left in the arena
  return 0;
}
