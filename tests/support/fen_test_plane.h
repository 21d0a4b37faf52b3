// The samples of an image's first plane as plain integers, for models
// written in tests.
#pragma once

#include <stddef.h>

#include <vector>

#include "image/fen_image.h"

namespace fen_test {

struct Plane {
  int w, h;
  std::vector<int> v;  // row by row
  int at(int x, int y) const { return v[(size_t)y * w + x]; }
};

// The top-left w x h samples of plane 0 (default: the whole image), read as
// 8-bit or, with int32 set, as signed 32-bit samples.
inline Plane planeOf(const fen_Image &img, int w = -1, int h = -1, bool int32 = false) {
  if (w < 0) w = img.width;
  if (h < 0) h = img.height;
  Plane p{w, h, {}};
  for (int y = 0; y < h; y++) {
    const fen_Uint8 *row = (const fen_Uint8 *)img.p_dat + (size_t)y * img.pitch;
    for (int x = 0; x < w; x++) p.v.push_back(int32 ? ((const fen_Int32 *)row)[x] : row[x]);
  }
  return p;
}

}  // namespace fen_test
