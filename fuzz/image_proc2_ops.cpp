// Drives every ImageProc2 operation with arbitrary formats, sizes, padded
// pitches and parameters, on the calling thread, with an arena of a size the
// input picks. Any result code is fine; a crash, an overrun, a block left
// in the arena, or a refused call that wrote a byte is not.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <vector>

#include "fuzz_images.h"
#include "image_proc2/fen_image_proc2.h"

namespace {

using fuzz_images::Img;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  std::vector<fen_Uint8> heap(in.ConsumeIntegralInRange<size_t>(1024, 1 << 20));
  fen_Env env;
  if (fen_construct_Env(&env, heap.data(), (fen_Uint32)heap.size()) != FEN_OK) return 0;
  fen_ImageProc2 ip;
  fen_construct_ImageProc2(&ip, &env);
  {
    Img a(&env, in), b(&env, in);
    const bool same = in.ConsumeBool();
    fen_Image *src = &a.img, *dst = same ? &a.img : &b.img;
    const double sigma = in.ConsumeFloatingPointInRange<double>(-1.0, 40.0);
    const std::vector<fen_Uint8> before[2] = {a.mem, b.mem};
    fen_Result r = FEN_OK;
    switch (in.ConsumeIntegralInRange<int>(0, 11)) {
      case 0: r = fen_ImageProc2_resizeImage(&ip, dst, src); break;
      case 1: r = fen_ImageProc2_resizeImageBilinear(&ip, dst, src); break;
      case 2: r = fen_ImageProc2_averageShrink(&ip, dst, src); break;
      case 3: r = fen_ImageProc2_filterGaussianBlur7x7_uint8(&ip, dst, src, sigma); break;
      case 4: r = fen_ImageProc2_filterGaussianBlur7x7_uint1616(&ip, dst, src, sigma); break;
      case 5: r = fen_ImageProc2_gaussBlur(&ip, dst, src, sigma); break;
      case 6: r = fen_ImageProc2_pgaussBlur(&ip, dst, src, sigma); break;
      case 7: r = fen_ImageProc2_boxBlur(&ip, dst, src, in.ConsumeIntegralInRange<fen_Int32>(-3, 80)); break;
      case 8:
        r = fen_ImageProc2_rotateImageEx(&ip, dst, src, in.ConsumeIntegralInRange<fen_Int32>(0, 9),
                                     in.ConsumeIntegralInRange<fen_Int32>(0, 9));
        break;
      case 9: r = fen_ImageProc2_filterMax3x3(&ip, dst, src); break;
      case 10: r = fen_ImageProc2_filterMin3x3(&ip, dst, src); break;
      default:
        fen_ImageProc2_getBufferSizeWithFormat(in.ConsumeIntegral<fen_Int32>(), in.ConsumeIntegral<fen_Int32>(),
                                               in.ConsumeIntegral<fen_Uint32>(), a.img.format);
        break;
    }
    if (fuzz_images::refusal(r) && (a.mem != before[0] || b.mem != before[1])) abort();
  }
  if (fen_destruct_Env(&env) != FEN_OK) abort();  // a block left in the arena
  return 0;
}
