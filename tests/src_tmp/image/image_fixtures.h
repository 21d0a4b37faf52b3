// Images the tests make over their own memory.
#pragma once

#include <gtest/gtest.h>

#include <vector>

#include "image/fen_image.h"

// A borrowed image over a buffer whose pitches exceed the rows by
// extra_pitch bytes, with 0xA5 guard bytes before, between and after planes.
struct GuardedImage {
  GuardedImage(int w, int h, const char *format, int extra_pitch) {
    fen_Int32 id = fen_Image_getImageFormat(format);
    const fen_Int32 pitches[3] = {fen_Image_getSize(w, h, id, 4) + extra_pitch,
                                  fen_Image_getSize(w, h, id, 7) + extra_pitch,
                                  fen_Image_getSize(w, h, id, 10) + extra_pitch};
    const fen_Int32 rows[3] = {fen_Image_getSize(w, h, id, 1), fen_Image_getSize(w, h, id, 6),
                               fen_Image_getSize(w, h, id, 9)};
    size_t total = kGuard;
    size_t at[3];
    for (int p = 0; p < 3; ++p) {
      at[p] = total;
      total += size_t(pitches[p]) * rows[p] + kGuard;
    }
    mem.assign(total, 0xA5);
    void *dat[3];
    for (int p = 0; p < 3; ++p) dat[p] = rows[p] ? mem.data() + at[p] : nullptr;
    fen_construct_Image(&img, nullptr);
    const fen_ImageBorrow3 b3 = {dat[0], dat[1], dat[2], pitches[0], pitches[1], pitches[2]};
    const fen_ImageBorrow2 b2 = {dat[0], dat[1], pitches[0], pitches[1]};
    const fen_ImageBorrow1 b1 = {dat[0], pitches[0]};
    const fen_ImageFormatLayout *layout = fen_Image_getFormatLayout(id);
    const void *b = layout->plane[2].bytes ? static_cast<const void *>(&b3)
                    : layout->plane[1].bytes ? static_cast<const void *>(&b2)
                                             : static_cast<const void *>(&b1);
    EXPECT_EQ(fen_Image_initWithPitch(&img, w, h, b, id), FEN_OK);
  }
  static constexpr size_t kGuard = 32;
  std::vector<fen_Uint8> mem;
  fen_Image img;
};
