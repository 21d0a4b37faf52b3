// Q15 taps of the fixed-radius Gaussians, shared by the fixed kernels and
// the adaptive sharpening so both blur with the same weights.
#pragma once

#include <math.h>

#include "fen_raw_double.h"
#include "fen_types.h"

namespace fen_ip {

struct Taps {
  fen_Int32 t[4];  // t0 (may be 32768: identity), t1 .. t3
};

// Taps t0..tr of sigma (r at most 3), summing to 32768; computed in double
// precision with the library's exponential.
inline Taps tapsOf(double sigma, int r) {
  Taps k{{32768, 0, 0, 0}};
  if (!(sigma > 0)) return k;  // zero, negative, NaN: the limit, identity
  const double v = (sigma + sigma) * sigma;
  double e[4];
  for (int i = 0; i <= r; ++i) e[i] = fen_RawDouble_exp(-(double)(i * i) / v);
  if (e[0] == 0 || !isfinite(e[0])) return k;
  double s = 0.0;
  for (int i = r; i >= 1; --i) s += e[i];
  s += e[0];
  for (int i = 1; i <= r; ++i) s += e[i];
  fen_Int32 side = 0;
  for (int i = 1; i <= r; ++i) {
    k.t[i] = (fen_Int32)((e[i] * 32768) / s + 0.5);
    side += k.t[i];
  }
  k.t[0] = 32768 - 2 * side;
  return k;
}

}  // namespace fen_ip
