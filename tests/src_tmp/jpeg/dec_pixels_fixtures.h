// Helpers of the decoder pixel-writer tests: one MCU of sample blocks of
// noise (separate exactly sized heap blocks, so AddressSanitizer sees reads
// past them), the range-limit table, and the sample-position rule.
#pragma once

#include <stdint.h>

#include <algorithm>
#include <array>
#include <memory>
#include <random>
#include <vector>

#include "fen_types.h"

namespace fen_jpeg_test {

struct Factors {
  int h[3], v[3];
  int hMax() const { return std::max({h[0], h[1], h[2]}); }
  int vMax() const { return std::max({v[0], v[1], v[2]}); }
  bool fast() const { return h[0] <= 2 && v[0] <= 2 && h[1] <= 1 && v[1] <= 1 && h[2] <= 1 && v[2] <= 1; }
};

// Four blocks per component, each its own 64-byte heap block.
struct McuBlocks {
  std::vector<std::unique_ptr<fen_Uint8[]>> mem;
  const fen_Uint8 *ptr[3][4] = {};
  explicit McuBlocks(std::mt19937 &rng) {
    for (int c = 0; c < 3; ++c)
      for (int b = 0; b < 4; ++b) {
        mem.emplace_back(new fen_Uint8[64]);
        for (int i = 0; i < 64; ++i) mem.back()[size_t(i)] = fen_Uint8(rng());
        ptr[c][b] = mem.back().get();
      }
  }
};

// Entry i (-512..511) is i clamped to 0..255; the writers get entry 0.
struct RangeLimit {
  std::array<fen_Uint8, 1024> t;
  RangeLimit() {
    for (int i = 0; i < 1024; ++i) t[size_t(i)] = fen_Uint8(std::clamp(i - 512, 0, 255));
  }
  const fen_Uint8 *zero() const { return t.data() + 512; }
};

// log2 of a sampling factor as the writers use it: 0 and 1 give 0, 2 and 3
// give 1, 4 gives 2.
inline int log2Factor(int f) { return f >= 4 ? 2 : f >= 2 ? 1 : 0; }

// Sample of component c at MCU position (u, v) by the sample-position rule;
// past the component's blocks (factors of 3) its last column or row.
inline int ruleSample(const McuBlocks &b, const Factors &f, int n, int c, int64_t u, int64_t v) {
  const int hc = std::max(f.h[c], 1), vc = std::max(f.v[c], 1);
  const int64_t su = std::min<int64_t>(u >> (log2Factor(f.hMax()) - log2Factor(f.h[c])), hc * n - 1);
  const int64_t sv = std::min<int64_t>(v >> (log2Factor(f.vMax()) - log2Factor(f.v[c])), vc * n - 1);
  return b.ptr[c][(sv / n) * hc + su / n][(sv % n) * 8 + su % n];
}

}  // namespace fen_jpeg_test
