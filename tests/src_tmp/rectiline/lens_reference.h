// Double-precision model of the radial lens and the three grids, written
// from the behaviour: the factor f, the distorted radius h(r) = r f(r), its
// inverse by bisection, and the frames that sample an image through them.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <vector>

namespace lens_ref {

struct Coefficients {
  double k1, k2, k3, k4;
};

inline double factor(const Coefficients &k, double r) {
  const double r2 = r * r;
  return 1 + k.k1 * r2 + k.k2 * r2 * r2 + k.k3 * r2 * r2 * r2 + k.k4 * r2 * r2 * r2 * r2;
}

inline double distorted(const Coefficients &k, double r) { return r * factor(k, r); }

// The smallest ideal radius on the rising part of h with h(rho) = t.
// The end of the rising part of h: its first maximum. Remembered for the
// last coefficients asked, since the tests ask for one lens many times.
inline double risingEnd(const Coefficients &k) {
  static thread_local Coefficients last = {NAN, NAN, NAN, NAN};
  static thread_local double end = 0;
  if (k.k1 == last.k1 && k.k2 == last.k2 && k.k3 == last.k3 && k.k4 == last.k4) return end;
  end = 2.047;
  for (double r = 0.001; r <= 2.047; r += 0.001)
    if (distorted(k, r) < distorted(k, r - 0.001)) {
      end = r - 0.001;
      break;
    }
  last = k;
  return end;
}

inline double ideal(const Coefficients &k, double t) {
  double lo = 0, hi = risingEnd(k);
  if (t >= distorted(k, hi)) return hi;
  for (int i = 0; i < 100; ++i) {
    const double mid = 0.5 * (lo + hi);
    (distorted(k, mid) < t ? lo : hi) = mid;
  }
  return 0.5 * (lo + hi);
}

// rho / t, the ratio the inverse table holds.
inline double inverseRatio(const Coefficients &k, double t) { return t > 0 ? ideal(k, t) / t : 1.0; }

// Plane of 8-bit samples with double-precision bilinear reads.
struct Plane {
  int w = 0, h = 0;
  std::vector<uint8_t> px;
  Plane() = default;
  Plane(int w_, int h_) : w(w_), h(h_), px((size_t)w_ * h_) {}
  uint8_t &at(int x, int y) { return px[(size_t)y * w + x]; }
  uint8_t at(int x, int y) const { return px[(size_t)y * w + x]; }
  double sample(double x, double y) const {
    x = std::clamp(x, 0.0, w - 1.0);
    y = std::clamp(y, 0.0, h - 1.0);
    const int i = std::min((int)x, w - 2), j = std::min((int)y, h - 2);
    const double fx = x - i, fy = y - j;
    return (1 - fy) * ((1 - fx) * at(i, j) + fx * at(i + 1, j)) + fy * ((1 - fx) * at(i, j + 1) + fx * at(i + 1, j + 1));
  }
};

// A smooth frame: slow sinusoids, gradients of a few levels per pixel.
inline double smooth(double x, double y) {
  return 128 + 55 * sin(x / 19.0 + 0.3) * cos(y / 23.0) + 30 * cos((x + 2 * y) / 41.0);
}

inline Plane smoothPlane(int w, int h) {
  Plane p(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) p.at(x, y) = (uint8_t)lround(smooth(x, y));
  return p;
}

// The centre term m of a grid: radial(1) and radial at the nearest edge
// midpoints, whichever is smallest (n: the normalising factor of the grid).
template <class Radial>
double centreTerm(Radial radial, double n, double w, double h) {
  return std::min({radial(1.0), radial(w / 2 * n), radial(h / 2 * n)});
}

}  // namespace lens_ref
