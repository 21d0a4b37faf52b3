// Drives the image model with arbitrary formats, sizes, rectangles and
// values: owned images, views of every kind, copies, partial copies, fills
// and size queries. Any result code is fine; a crash, an overrun or a block
// left in the arena is not.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "image/fen_if.h"
#include "image/fen_image.h"

namespace {

using Clear = fen_Result (*)(fen_Image *, FuzzedDataProvider &);

fen_Int32 v(FuzzedDataProvider &in) { return in.ConsumeIntegral<fen_Int32>(); }

const Clear kClears[] = {
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageUint8_clear(i, v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageUint16_clear(i, v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageInt32_clear(i, v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageFloat_clear(i, in.ConsumeFloatingPoint<float>()); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageUint88_clear(i, v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageUint1616_clear(i, v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageRgb888_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageRgb161616_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageUint8888_clear(i, v(in), v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageRgba32f_clear(i, 1, 2, 3, 4); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv444Interleaved_clear_sub(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) {
      return fen_ImageYuv422Interleaved_clear_sub(i, v(in), v(in), v(in), v(in));
    },
    [](fen_Image *i, FuzzedDataProvider &in) {
      return fen_ImageYuv10bPacked422Interleaved_clear_sub(i, v(in), v(in), v(in), v(in));
    },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv420Planar_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv422Planar_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv444Planar_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv420Semiplanar_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv422Semiplanar_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv10b420Semiplanar_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv16b444Planar_clear(i, v(in), v(in), v(in)); },
    [](fen_Image *i, FuzzedDataProvider &in) { return fen_ImageYuv32f422Planar_clear(i, 1, 2, 3); },
};

using ViewFn = fen_Result (*)(fen_Image *, const fen_Image *, fen_Int32, fen_Int32, fen_Int32, fen_Int32);
const ViewFn kViews[] = {fen_Image_initSubImage, fen_Image_initSubImageY, fen_Image_initSubImageU,
                         fen_Image_initSubImageV, fen_Image_initSubImageUV};

fen_Int32 small(FuzzedDataProvider &in) { return in.ConsumeIntegralInRange<fen_Int32>(-2, 70); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  static std::vector<fen_Uint8> heap(1 << 21);
  fen_Env env;
  if (fen_construct_Env(&env, heap.data(), static_cast<fen_Uint32>(heap.size())) != FEN_OK) abort();
  fen_Image a, b, view;
  fen_construct_Image(&a, &env);
  fen_construct_Image(&b, &env);
  fen_construct_Image(&view, &env);

  fen_Image_init(&a, small(in), small(in), nullptr, in.ConsumeIntegralInRange<fen_Int32>(-1, FEN_IMAGE_FORMAT_NUM));
  fen_Image_init(&b, small(in), small(in), nullptr, in.ConsumeBool() ? a.format : in.ConsumeIntegralInRange<fen_Int32>(0, FEN_IMAGE_FORMAT_NUM - 1));
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
        // Only `a` is viewed: it is never re-initialised while views of it live.
        kViews[in.ConsumeIntegralInRange<size_t>(0, 4)](&view, &a, small(in), small(in), small(in), small(in));
        break;
      case 1:
        kClears[in.ConsumeIntegralInRange<size_t>(0, sizeof kClears / sizeof kClears[0] - 1)](
            in.ConsumeBool() ? &view : in.ConsumeBool() ? &a : &b, in);
        break;
      case 2:
        fen_Image_copy(in.ConsumeBool() ? &b : &view, in.ConsumeBool() ? &a : &view);
        break;
      case 3: {
        const fen_RectInt32 rect = {small(in), small(in), small(in), small(in)};
        fen_Image_partialCopy(in.ConsumeBool() ? &b : &a, in.ConsumeBool() ? &a : &view, small(in), small(in), &rect);
        break;
      }
      case 4: {
        const std::string name = in.ConsumeRandomLengthString(32);
        fen_IF_getImageSize(v(in), v(in), name.c_str());
        fen_IF_getImageLinesUV(v(in), name.c_str());
        fen_Image_getSize(v(in), v(in), v(in), v(in));
        fen_IF_getDisplayMode(v(in), v(in));
        break;
      }
      default: {
        fennic_ImageBuffer out = {};
        fen_IF_initImageData(&out, &a);
        fen_Image c;
        fen_construct_Image(&c, nullptr);
        if (fen_IF_initImage(&c, &out, a.format) == FEN_OK) fen_Image_copy(&c, &a);
        break;
      }
    }
  }
  if (fen_destruct_Image(&view) != FEN_OK || fen_destruct_Image(&b) != FEN_OK || fen_destruct_Image(&a) != FEN_OK)
    abort();
  if (fen_destruct_Env(&env) != FEN_OK) abort();  // a block was lost
  return 0;
}
