// Binary64 values and their bit patterns, for the tests of both double
// modules.
#pragma once

#include <cstdint>
#include <cstring>

inline uint64_t bitsOf(double x) {
  uint64_t b;
  std::memcpy(&b, &x, sizeof(b));
  return b;
}

inline double valueOf(uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof(x));
  return x;
}
