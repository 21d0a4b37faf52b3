// Drives the conversions with arbitrary format pairs, sizes, views (so
// pitches exceed rows), rectangles and ratios. Any result code is fine; a
// crash, an overrun or a block left in the arena is not.
#include <fuzzer/FuzzedDataProvider.h>
#include <stdlib.h>

#include <algorithm>
#include <vector>

#include "fen_env.h"
#include "image/fen_image.h"
#include "image/fen_image_convert.h"

namespace {

using Entry = fen_Result (*)(fen_Image *, const fen_Image *);
using RectEntry = fen_Result (*)(fen_Image *, const fen_Image *, const fen_RectInt32 *);

const Entry kEntries[] = {
    fen_Image_convert, fen_Image_conv_toRgb565, fen_Image_conv_toRgb888, fen_Image_conv_toRgb10bPackedXbgr,
    fen_Image_conv_toRgba32f, fen_Image_conv_toRgb161616, fen_Image_conv_toUint8, fen_Image_conv_toUint16,
    fen_Image_conv_toInt32, fen_Image_conv_toUint8888, fen_Image_conv_toBayer8, fen_Image_conv_toBayer16,
    fen_Image_conv_toYuv444Planar, fen_Image_conv_toYuv422Interleaved, fen_Image_conv_toYuv422Planar,
    fen_Image_conv_toYuv422Semiplanar, fen_Image_conv_toYvu422Semiplanar, fen_Image_conv_toYuv420Planar,
    fen_Image_conv_toYuv420Semiplanar, fen_Image_conv_toYvu420Semiplanar, fen_Image_conv_toYuv10b422Planar,
    fen_Image_conv_toYuv10b420Semiplanar, fen_Image_conv_toYvu10b420Semiplanar,
    fen_Image_conv_toYuv10bPacked422Interleaved, fen_Image_conv_toYuv10bPacked420Semiplanar,
    fen_Image_conv_toYuv16b422Planar, fen_Image_conv_toYuv16b444Planar, fen_Image_conv_toYuv32f422Planar,
    fen_ImageRgb888_toYuv444Interleaved, fen_ImageUint8888_toYuv444Interleaved, fen_ImageUint8888_toYuv444Planar,
    fen_ImageRgba32f_toYuv10b422Planar, fen_ImageYuv444Interleaved_toBayer8, fen_Image_conv_Rgb888ToBayer16,
    fen_ImageBayer16_toRgb888,
};
const RectEntry kRectEntries[] = {
    fen_Image_conv_toRgb565_withRect, fen_Image_conv_toRgb888_withRect, fen_Image_conv_toUint8888_withRect,
    fen_Image_conv_toYuv422Interleaved_withRect, fen_Image_conv_toYuv422Planar_withRect,
    fen_Image_conv_toYuv422Semiplanar_withRect, fen_Image_conv_toYvu422Semiplanar_withRect,
    fen_Image_conv_toYuv420Planar_withRect, fen_Image_conv_toYuv420Semiplanar_withRect,
    fen_Image_conv_toYvu420Semiplanar_withRect, fen_ImageYuv444Interleaved_toRgb888_withRect,
    fen_ImageRgb565_toYuv422Interleaved, fen_ImageUint8888_toYuv422Interleaved,
    fen_ImageRgb888_toUint8888_withRect, fen_ImageRgb888_toRgb565_withRect,
};

fen_RectInt32 rectOf(FuzzedDataProvider &in) {
  fen_RectInt32 r;
  r.left = in.ConsumeIntegralInRange<fen_Int32>(-2, 40);
  r.top = in.ConsumeIntegralInRange<fen_Int32>(-2, 40);
  r.right = in.ConsumeIntegralInRange<fen_Int32>(-2, 40);
  r.bottom = in.ConsumeIntegralInRange<fen_Int32>(-2, 40);
  return r;
}

// An owned image of a random format filled with fuzz bytes, or a view of
// one (pitches beyond the row, planes inside a parent).
void makeImage(FuzzedDataProvider &in, fen_Env *env, fen_Image *parent, fen_Image *img) {
  const fen_Int32 format = in.ConsumeIntegralInRange<fen_Int32>(0, FEN_IMAGE_FORMAT_NUM - 1);
  const fen_Int32 w = in.ConsumeIntegralInRange<fen_Int32>(0, 36), h = in.ConsumeIntegralInRange<fen_Int32>(0, 20);
  fen_construct_Image(parent, env);
  fen_construct_Image(img, env);
  if (fen_Image_init(parent, w, h, nullptr, format) != FEN_OK || parent->p_dat == nullptr) return;
  const std::vector<fen_Uint8> bytes = in.ConsumeBytes<fen_Uint8>(size_t(fen_Image_getSize(w, h, format, 0)));
  std::copy(bytes.begin(), bytes.end(), static_cast<fen_Uint8 *>(parent->p_dat));
  if (in.ConsumeBool()) {
    const fen_Int32 l = in.ConsumeIntegralInRange<fen_Int32>(0, w), t = in.ConsumeIntegralInRange<fen_Int32>(0, h);
    fen_Image_initSubImage(img, parent, l, t, in.ConsumeIntegralInRange<fen_Int32>(0, w - l),
                           in.ConsumeIntegralInRange<fen_Int32>(0, h - t));
  } else {
    fen_Image_initSubImage(img, parent, 0, 0, w, h);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  static std::vector<unsigned char> heap(8u << 20);
  fen_Env env;
  if (fen_construct_Env(&env, heap.data(), fen_Uint32(heap.size())) != FEN_OK) return 0;
  fen_Image dst_parent, dst, src_parent, src;
  makeImage(in, &env, &dst_parent, &dst);
  makeImage(in, &env, &src_parent, &src);
  switch (in.ConsumeIntegralInRange<int>(0, 3)) {
    case 0:
      kEntries[in.ConsumeIntegralInRange<size_t>(0, sizeof kEntries / sizeof kEntries[0] - 1)](&dst, &src);
      break;
    case 1: {
      const fen_RectInt32 r = rectOf(in);
      kRectEntries[in.ConsumeIntegralInRange<size_t>(0, sizeof kRectEntries / sizeof kRectEntries[0] - 1)](
          &dst, &src, in.ConsumeBool() ? &r : nullptr);
      break;
    }
    case 2: {
      const fen_RectInt32 r = rectOf(in);
      fen_Image_toYUint8Shrink(&dst, &src, &r, in.ConsumeIntegralInRange<fen_Int32>(-1, 9));
      break;
    }
    default: {
      fen_ImageBayer16ConvParam p;
      fen_ImageBayer16ConvParam_init(&p);
      for (fen_Int32 &v : p.black_level) v = in.ConsumeIntegral<fen_Int32>();
      for (fen_Int32 &v : p.gain) v = in.ConsumeIntegral<fen_Int32>();
      for (fen_Int32 &v : p.color_matrix) v = in.ConsumeIntegral<fen_Int32>();
      fen_ImageBayer16_toRgb888WithParam(&dst, &src, &p);
      fen_ImageBayer8_toRgb888(&dst, &src);
    }
  }
  fen_destruct_Image(&dst);
  fen_destruct_Image(&src);
  fen_destruct_Image(&dst_parent);
  fen_destruct_Image(&src_parent);
  if (fen_destruct_Env(&env) != FEN_OK) abort();  // a block was left in the arena
  return 0;
}
