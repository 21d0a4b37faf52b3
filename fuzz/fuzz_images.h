// Shared by the image fuzzers: an image of a fuzzed format and size over
// fuzz-owned planes with padded rows.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <vector>

#include "image/fen_image.h"

namespace fuzz_images {

const char *const kFormats[] = {"UINT8", "UINT16", "INT16", "INT32", "FLOAT", "UINT88", "UINT1616", "RGB888",
                                "RGBA8888", "RGB161616", "YUV420_PLANAR", "YUV444_PLANAR", "YUV420_SEMIPLANAR",
                                "YVU420_SEMIPLANAR", "YUV10B420_SEMIPLANAR", "YUV422_YUYV", "NONE"};

// An image over test-owned planes with padded rows (or owned by the arena).
struct Img {
  std::vector<fen_Uint8> mem;
  fen_Image img;
  Img(fen_Env *env, FuzzedDataProvider &in) {
    fen_construct_Image(&img, env);
    const fen_Int32 f = fen_Image_getImageFormat(kFormats[in.ConsumeIntegralInRange<size_t>(0, 16)]);
    const fen_Int32 w = in.ConsumeIntegralInRange<fen_Int32>(0, 70), h = in.ConsumeIntegralInRange<fen_Int32>(0, 70);
    const fen_Int32 pad = in.ConsumeIntegralInRange<fen_Int32>(0, 3) * 4;
    const fen_Int32 rows[3] = {fen_Image_getSize(w, h, f, 1), fen_Image_getSize(w, h, f, 6), fen_Image_getSize(w, h, f, 9)};
    const fen_Int32 row_bytes[3] = {fen_Image_getSize(w, h, f, 4), fen_Image_getSize(w, h, f, 7),
                                    fen_Image_getSize(w, h, f, 10)};
    size_t off[3], total = 0;
    for (int p = 0; p < 3; ++p) {
      off[p] = total;
      total += (size_t)(row_bytes[p] + pad) * rows[p];
    }
    mem.resize(total + 16);
    for (auto &b : mem) b = in.ConsumeIntegral<fen_Uint8>();
    fen_ImageBorrow3 b3{mem.data() + off[0], mem.data() + off[1], mem.data() + off[2],
                        row_bytes[0] + pad, row_bytes[1] + pad, row_bytes[2] + pad};
    fen_ImageBorrow2 b2{b3.p_dat, b3.p_dat_u, b3.pitch, b3.pitch_u};
    fen_ImageBorrow1 b1{b3.p_dat, b3.pitch};
    // The record's shape follows the format's plane count.
    const fen_ImageFormatLayout *L = fen_Image_getFormatLayout(f);
    const int planes = (L->plane[0].bytes != 0) + (L->plane[1].bytes != 0) + (L->plane[2].bytes != 0);
    const void *borrow = planes == 3 ? (const void *)&b3 : planes == 2 ? (const void *)&b2 : (const void *)&b1;
    fen_Image_initWithPitch(&img, w, h, borrow, f);
  }
  ~Img() { fen_destruct_Image(&img); }
};

// A refusal (an error other than an arena, pool or system failure, which
// may come after part of the output was written) writes nothing: every
// byte of the images is as it was before the call.
inline bool refusal(fen_Result r) {
  constexpr fen_Result kRuntime = FEN_ERROR_STATE | FEN_ERROR_MALLOC | FEN_ERROR_IO | FEN_ERROR_TIMEOUT | FEN_ERROR_SYSCALL;
  return FEN_IS_ERROR(r) && (r & kRuntime & ~FEN_ERROR) == 0;
}

}  // namespace fuzz_images
