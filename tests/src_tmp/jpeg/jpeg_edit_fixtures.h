// Edits of JPEG files for the codec's damage and fill-byte tests.
#pragma once

#include <stdint.h>

#include <vector>

namespace fen_jpeg_test {

// The file with `fill` bytes 0xFF before every restart marker of its
// entropy-coded data (markers may be preceded by any number of them), and
// before restart marker `at` (counted from 1) `at_fill` bytes instead.
inline std::vector<uint8_t> withFillBytes(const std::vector<uint8_t> &f, int fill, int at = 0, int at_fill = 0) {
  std::vector<uint8_t> out;
  int seen = 0;
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == 0xFF && i + 1 < f.size() && f[i + 1] >= 0xD0 && f[i + 1] <= 0xD7) {
      ++seen;
      out.insert(out.end(), size_t(seen == at ? at_fill : fill), 0xFF);
    }
    out.push_back(f[i]);
  }
  return out;
}

}  // namespace fen_jpeg_test
