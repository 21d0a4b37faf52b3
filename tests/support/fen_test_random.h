// A deterministic generator for synthetic test data.
#pragma once

#include <cstdint>

namespace fen_test {

struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed) {}
  // Uniform in [lo, hi).
  double uniform(double lo, double hi) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return lo + (hi - lo) * (double)(s >> 11) / 9007199254740992.0;
  }
};

}  // namespace fen_test
