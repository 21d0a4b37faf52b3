// Synthetic two-lens scenes of the zoom preview tests: a textured world
// seen by a wide lens (world coordinates are its pixels) and by a narrow
// lens that magnifies it by `zoom` about the image centre, turned by `turn`
// radians and with shifted colours.
#pragma once

#include <math.h>
#include <stdint.h>

#include <vector>

#include "image/fen_if.h"

namespace zoomlane_test {

struct Scene {
  int width = 320, height = 240;
  double zoom = 2.0;
  double turn = 0.0175;  // about one degree
  int luma_shift = 40, u_shift = 12, v_shift = -10;
};

// Value noise on an 8-pixel lattice, smoothly interpolated: texture
// without a period.
inline double lattice(int i, int j) {
  uint32_t h = (uint32_t)i * 374761393u + (uint32_t)j * 668265263u;
  h = (h ^ (h >> 13)) * 1274126177u;
  return ((h ^ (h >> 16)) & 0xFFFF) / 65535.0;
}

inline double luma(double x, double y) {
  const double gx = x / 8.0, gy = y / 8.0;
  const int i = (int)floor(gx), j = (int)floor(gy);
  double fx = gx - i, fy = gy - j;
  fx = fx * fx * (3 - 2 * fx), fy = fy * fy * (3 - 2 * fy);
  const double a = lattice(i, j) + fx * (lattice(i + 1, j) - lattice(i, j));
  const double b = lattice(i, j + 1) + fx * (lattice(i + 1, j + 1) - lattice(i, j + 1));
  return 50 + 110 * (a + fy * (b - a)) + 20 * sin(x * 0.05) * cos(y * 0.04);
}

inline uint8_t clip(double v) { return (uint8_t)(v < 0 ? 0 : v > 255 ? 255 : lround(v)); }

// One YUV420_SEMIPLANAR frame with its descriptor.
struct Frame {
  int width, height;
  std::vector<uint8_t> y, uv;
  fennic_ImageBufferEx desc;
  Frame(int w, int h) : width(w), height(h), y((size_t)w * h), uv((size_t)w * h / 2) { bind(); }
  Frame(const Frame &o) : width(o.width), height(o.height), y(o.y), uv(o.uv) { bind(); }
  void bind() { desc = {width, height, {y.data(), uv.data(), nullptr}, {width, width, 0}}; }
};

// World position of a pixel of the lens image (wide: itself).
inline void toWorld(const Scene &s, bool narrow, double x, double y, double *wx, double *wy) {
  if (!narrow) {
    *wx = x, *wy = y;
    return;
  }
  const double cx = s.width / 2.0, cy = s.height / 2.0, c = cos(s.turn), n = sin(s.turn);
  const double dx = (x - cx) / s.zoom, dy = (y - cy) / s.zoom;
  *wx = cx + c * dx - n * dy, *wy = cy + n * dx + c * dy;
}

// Narrow-lens pixel of a world point.
inline void toNarrow(const Scene &s, double wx, double wy, double *x, double *y) {
  const double cx = s.width / 2.0, cy = s.height / 2.0, c = cos(s.turn), n = sin(s.turn);
  const double dx = wx - cx, dy = wy - cy;
  *x = cx + s.zoom * (c * dx + n * dy), *y = cy + s.zoom * (-n * dx + c * dy);
}

inline Frame render(const Scene &s, bool narrow) {
  Frame f(s.width, s.height);
  const int ls = narrow ? s.luma_shift : 0, us = narrow ? s.u_shift : 0, vs = narrow ? s.v_shift : 0;
  for (int y = 0; y < s.height; y++)
    for (int x = 0; x < s.width; x++) {
      double wx, wy;
      toWorld(s, narrow, x, y, &wx, &wy);
      f.y[(size_t)y * s.width + x] = clip(luma(wx, wy) + ls);
    }
  for (int y = 0; y < s.height / 2; y++)
    for (int x = 0; x < s.width / 2; x++) {
      double wx, wy;
      toWorld(s, narrow, 2 * x + 0.5, 2 * y + 0.5, &wx, &wy);
      f.uv[(size_t)y * s.width + 2 * x] = clip(128 + 30 * sin(wx / 40.0) + us);
      f.uv[(size_t)y * s.width + 2 * x + 1] = clip(128 + 30 * cos(wy / 35.0) + vs);
    }
  return f;
}

}  // namespace zoomlane_test
