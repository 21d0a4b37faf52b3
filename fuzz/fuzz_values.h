// Shared by the interface fuzzers: the broken-promise trap and the values a
// host may pass, mostly in a plausible range and now and then wild. With
// the input used up every value is the range's low end, so a short input
// still drives a sensible configuration.
#pragma once

#include <fuzzer/FuzzedDataProvider.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

namespace fuzz_values {

inline void expect(bool promise) {
  if (!promise) __builtin_trap();
}

// In [lo, hi]; one time in sixteen an edge value, one in sixteen any int32.
inline int32_t wildInt(FuzzedDataProvider &in, int32_t lo, int32_t hi) {
  const int32_t edge[] = {std::numeric_limits<int32_t>::min(), -320, -1, 0, 1, 2, 6144, 100000,
                          std::numeric_limits<int32_t>::max()};
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 14: return in.PickValueInArray(edge);
    case 15: return in.ConsumeIntegral<int32_t>();
    default: return in.ConsumeIntegralInRange<int32_t>(lo, hi);
  }
}

// In [lo, hi]; one time in sixteen any int64.
inline int64_t wildInt64(FuzzedDataProvider &in, int64_t lo, int64_t hi) {
  return in.ConsumeIntegralInRange<int>(0, 15) == 15 ? in.ConsumeIntegral<int64_t>()
                                                   : in.ConsumeIntegralInRange<int64_t>(lo, hi);
}

// In [lo, hi]; one time in sixteen an edge value (non-finite, signed zero,
// the float and double limits, the first integers a float cannot step by
// one), one in sixteen any bit pattern.
inline double wildDouble(FuzzedDataProvider &in, double lo, double hi) {
  const double edge[] = {NAN, INFINITY, -INFINITY, 0.0, -0.0, -1.0, 1.0, 0.5, 1e-12, DBL_MIN, 5e-324,
                         1e300, -1e300, 1.7e308, 16777216.0, 16777217.0};
  switch (in.ConsumeIntegralInRange<int>(0, 15)) {
    case 14: return in.PickValueInArray(edge);
    case 15: {
      const uint64_t bits = in.ConsumeIntegral<uint64_t>();
      double d;
      memcpy(&d, &bits, sizeof d);
      return d;
    }
    default: return lo + (hi - lo) * in.ConsumeProbability<double>();
  }
}

// For LLVMFuzzerInitialize of a fuzzer whose input is a whole host session:
// inputs of full length from the start (-len_control=0, placed before the
// caller's flags so that theirs win). libFuzzer's slow growth from 4-byte
// inputs would leave most of a session to the defaults for the few hundred
// inputs a slow target affords.
inline void fullLengthInputs(int *argc, char ***argv) {
  static std::vector<char *> args;
  static char len_control[] = "-len_control=0";
  args.assign(*argv, *argv + *argc);
  args.insert(args.begin() + 1, len_control);
  args.push_back(nullptr);
  *argc += 1;
  *argv = args.data();
}

}  // namespace fuzz_values
