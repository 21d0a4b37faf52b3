// Reference model of the JPEG encoder, written from its rules: the sample
// each coded block holds (per input format, MCU shape and picture edge), the
// AAN forward DCT on wrapping 16-bit values, the quantisation tables and
// reciprocals, and the quantisation by reciprocal.
#pragma once

#include <math.h>
#include <stdint.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "image_size_fixtures.h"

namespace fen_jpeg_test {

// Natural index (8v + u) of zigzag position k: the anti-diagonals u + v = d,
// walked up-right for even d and down-left for odd d.
inline int modelZigzag(int k) {
  int i = 0;
  for (int d = 0; d < 15; ++d)
    for (int j = 0; j <= d; ++j) {
      const int v = d % 2 ? j : d - j, u = d - v;
      if (u > 7 || v > 7) continue;
      if (i++ == k) return 8 * v + u;
    }
  return -1;
}

// ---- Quantisation -----------------------------------------------------------

// Base tables (quality 128), natural order (row v, column u).
constexpr int kModelBase[2][64] = {
    {16, 12, 14, 16, 24, 40, 58, 72, 12, 14, 16, 24, 40, 58, 72, 92, 14, 16, 24, 40, 58, 72,
     92, 109, 16, 24, 40, 58, 72, 92, 109, 109, 24, 40, 58, 72, 92, 109, 109, 112, 40, 58, 72, 92,
     109, 109, 121, 128, 58, 72, 92, 109, 109, 121, 128, 160, 72, 92, 109, 109, 121, 128, 160, 192},
    {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
     99, 109, 47, 66, 99, 99, 99, 99, 109, 109, 99, 99, 99, 99, 99, 109, 109, 121, 99, 99, 99, 99,
     109, 109, 121, 128, 99, 99, 99, 109, 109, 121, 128, 160, 99, 99, 109, 109, 121, 128, 160, 192}};

// Quantiser of table t at natural index 8v + u for a quality.
inline int modelQuant(int t, int n, int quality) {
  int s;
  if (quality > 256) s = 0;
  else {
    const int q = std::max(quality, 1);
    s = q > 128 ? (256 - q) * 2 : 32768 / q;
  }
  return std::clamp((s * kModelBase[t][n]) >> 8, 1, 255);
}

// The AAN output scale of (v, u) in Q14.
inline int aanScale(int v, int u) {
  const auto c = [](int i) { return i == 0 ? 1.0 : sqrt(2.0) * cos(i * M_PI / 16); };
  return int(lround(16384 * c(v) * c(u)));
}

// Reciprocals by natural index.
inline std::array<int32_t, 64> modelRecip(int t, int quality) {
  std::array<int32_t, 64> r{};
  for (int n = 0; n < 64; ++n) r[size_t(n)] = (1 << 29) / (modelQuant(t, n, quality) * aanScale(n / 8, n % 8));
  return r;
}

// ---- Forward DCT ------------------------------------------------------------

inline int16_t wrap16(int v) { return int16_t(uint16_t(unsigned(v))); }
inline int16_t sat16(int64_t v) { return int16_t(std::clamp<int64_t>(v, -32768, 32767)); }
inline int16_t mulQ14(int16_t x, int c) { return sat16((2 * int64_t(sat16(2 * int64_t(x))) * c) >> 16); }

// One 8-point AAN transform of in[0..7] (stride apart), results in frequency
// order; level_shift takes 256 from each sum of two samples.
inline void aan1d(int16_t *d, int stride, bool level_shift) {
  auto at = [&](int k) -> int16_t & { return d[k * stride]; };
  const int ls = level_shift ? 256 : 0;
  const int16_t tmp0 = wrap16(at(0) + at(7) - ls), tmp7 = wrap16(at(0) - at(7));
  const int16_t tmp1 = wrap16(at(1) + at(6) - ls), tmp6 = wrap16(at(1) - at(6));
  const int16_t tmp2 = wrap16(at(2) + at(5) - ls), tmp5 = wrap16(at(2) - at(5));
  const int16_t tmp3 = wrap16(at(3) + at(4) - ls), tmp4 = wrap16(at(3) - at(4));
  const int16_t t10 = wrap16(tmp0 + tmp3), t13 = wrap16(tmp0 - tmp3), t11 = wrap16(tmp1 + tmp2),
                t12 = wrap16(tmp1 - tmp2);
  at(0) = wrap16(t10 + t11);
  at(4) = wrap16(t10 - t11);
  const int16_t z1 = mulQ14(wrap16(t12 + t13), 11585);
  at(2) = wrap16(t13 + z1);
  at(6) = wrap16(t13 - z1);
  const int16_t o10 = wrap16(tmp4 + tmp5), o11 = wrap16(tmp5 + tmp6), o12 = wrap16(tmp6 + tmp7);
  const int16_t z5 = mulQ14(wrap16(o10 - o12), 6270);
  const int16_t z2 = wrap16(mulQ14(o10, 8867) + z5), z4 = wrap16(mulQ14(o12, 21407) + z5);
  const int16_t z3 = mulQ14(o11, 11585);
  const int16_t z11 = wrap16(tmp7 + z3), z13 = wrap16(tmp7 - z3);
  at(5) = wrap16(z13 + z2);
  at(3) = wrap16(z13 - z2);
  at(1) = wrap16(z11 + z4);
  at(7) = wrap16(z11 - z4);
}

// Quantised coefficients of a sample block (row-major), natural order.
inline std::array<int16_t, 64> modelCoefficients(const uint8_t *block, const std::array<int32_t, 64> &recip) {
  int16_t t[64];
  for (int k = 0; k < 64; ++k) t[k] = int16_t(block[k]);
  for (int c = 0; c < 8; ++c) aan1d(t + c, 8, true);  // down each column
  for (int v = 0; v < 8; ++v) aan1d(t + 8 * v, 1, false);  // along each row
  std::array<int16_t, 64> out{};
  for (int n = 0; n < 64; ++n) {
    const int32_t p = int32_t(uint32_t(int32_t(t[n])) * uint32_t(recip[size_t(n)]));
    out[size_t(n)] = sat16(((p >> 16) + 1) >> 2);
  }
  return out;
}

// ---- Samples ----------------------------------------------------------------

struct Ycc {
  int y, cb, cr;
};
inline Ycc modelYcc(int r, int g, int b) {
  return {(9798 * r + 19235 * g + 3735 * b) >> 15, ((16384 * b - 10846 * g - 5538 * r) >> 15) + 128,
          ((16384 * r - 13730 * g - 2654 * b) >> 15) + 128};
}
// The RGB565 vector path's formulas on raw fields.
inline Ycc modelYcc565Raw(int p) {
  const int r = p >> 11, g = (p >> 5) & 63, b = p & 31;
  const auto n8 = [](int v) { return std::clamp(int(int16_t(uint16_t(unsigned(v)))), 0, 255); };
  return {n8((19596 * r + 19235 * g + 7470 * b) >> 13), n8(((32768 * b - 10846 * g - 11076 * r) >> 13) + 128),
          n8(((32768 * r - 13730 * g - 5308 * b) >> 13) + 128)};
}

enum class Family { Grey, Rgb565, Rgb, Yuv444, Subsampled };

inline bool subsampled(const std::string &f) {
  return (f.rfind("YUV42", 0) == 0 || f.rfind("YVU42", 0) == 0);
}

// Pixel access of a test image by its format name.
struct Pixels {
  const Image &im;
  Family family;
  int pos[4] = {0, 1, 2, 3};  // R, G, B byte positions (RGB family)
  int bpp = 3;
  int64_t pitches[3];
  YuvAddr yuv;
  int u_first;  // the shared addressing puts the first chroma byte of a pair first; in YVU layouts that is V
  explicit Pixels(const Image &image)
      : im(image), pitches{im.pitch(0), im.pitch(1), im.pitch(2)}, yuv(subsampled(im.name) ? im.name : "YUV420_PLANAR", pitches),
        u_first(im.name.rfind("YVU", 0) == 0 ? 1 : 0) {
    const std::string &f = im.name;
    if (f == "UINT8") family = Family::Grey;
    else if (f == "RGB565") family = Family::Rgb565;
    else if (f == "YUV444_YUV") family = Family::Yuv444;
    else if (f == "RGB888" || f == "BGR888" || (f.size() == 8 && f.substr(4) == "8888")) {
      family = Family::Rgb;
      bpp = f.size() == 8 ? 4 : 3;
      for (int i = 0; i < bpp; ++i) {
        const char ch = f[size_t(i)];
        if (ch == 'R') pos[0] = i;
        if (ch == 'G') pos[1] = i;
        if (ch == 'B') pos[2] = i;
      }
    } else family = Family::Subsampled;
  }
  int word565(int64_t x, int64_t y) const { return im.row(0, y)[2 * x] | im.row(0, y)[2 * x + 1] << 8; }
  // R, G, B (scalar paths) or Y, U, V of a pixel.
  Ycc raw(int64_t x, int64_t y) const {
    switch (family) {
      case Family::Rgb565: {
        const int p = word565(x, y);
        return {8 * (p >> 11) + 4, 4 * ((p >> 5) & 63) + 2, 8 * (p & 31) + 4};
      }
      case Family::Rgb: {
        const uint8_t *p = im.row(0, y) + bpp * x;
        return {p[pos[0]], p[pos[1]], p[pos[2]]};
      }
      case Family::Yuv444: {
        const uint8_t *p = im.row(0, y) + 3 * x;
        return {p[0], p[1], p[2]};
      }
      case Family::Grey: return {im.row(0, y)[x], 128, 128};
      default: {
        const int64_t crow = is420(yuv.kind) ? y / 2 : y;
        const auto get = [&](std::pair<int, int64_t> at) { return int(im.mem[at.first][size_t(at.second)]); };
        return {get(yuv.luma(x, y)), get(yuv.chroma(u_first, x / 2, crow)), get(yuv.chroma(1 - u_first, x / 2, crow))};
      }
    }
  }
  bool rgb() const { return family == Family::Rgb || family == Family::Rgb565; }
  Ycc ycc(int64_t x, int64_t y) const {
    const Ycc v = raw(x, y);
    return rgb() ? modelYcc(v.y, v.cb, v.cr) : v;
  }
};

// The sample planes the encoder codes, on the MCU grid: luma
// (mcus across x MCU width) x (mcus down x MCU height), chroma 8 per MCU.
struct ModelPlanes {
  int lw = 0, lh = 0, cw = 0, ch = 0;
  std::vector<uint8_t> y, cb, cr;
  // Sample block (bx, by) of component c, row-major.
  std::array<uint8_t, 64> block(int c, int bx, int by) const {
    const std::vector<uint8_t> &p = c == 0 ? y : c == 1 ? cb : cr;
    const int w = c == 0 ? lw : cw;
    std::array<uint8_t, 64> b{};
    for (int r = 0; r < 8; ++r)
      for (int k = 0; k < 8; ++k) b[size_t(8 * r + k)] = p[size_t((8 * by + r) * w + 8 * bx + k)];
    return b;
  }
};

// The planes for a picture the size of the image.
inline ModelPlanes modelPlanes(const Image &im, int mcu_w, int mcu_h) {
  const Pixels px(im);
  const int w = im.img.width, h = im.img.height, bw = mcu_w / 8, bh = mcu_h / 8;
  const int mx_n = (w - 1) / mcu_w + 1, my_n = (h - 1) / mcu_h + 1;
  ModelPlanes m;
  m.lw = mx_n * mcu_w, m.lh = my_n * mcu_h, m.cw = mx_n * 8, m.ch = my_n * 8;
  m.y.assign(size_t(m.lw * m.lh), 0), m.cb.assign(size_t(m.cw * m.ch), 0), m.cr.assign(size_t(m.cw * m.ch), 0);
  // RGB565 blocks of eight valid columns with 8 x 8 pixels present, in an
  // MCU one block wide, take the vector formulas.
  const auto vector565 = [&](int x0, int y0) {
    return px.family == Family::Rgb565 && bw == 1 && std::min(x0 + 8, w) - x0 == 8 && w - x0 >= 8 && h - y0 >= 8;
  };
  for (int yy = 0; yy < m.lh; ++yy)
    for (int xx = 0; xx < m.lw; ++xx) {
      const int x0 = xx / 8 * 8, y0 = yy / 8 * 8;
      if (x0 >= w || y0 >= h) continue;  // wholly outside: not compared
      const int x = std::min(xx, w - 1), y = std::min(yy, h - 1);
      m.y[size_t(yy * m.lw + xx)] = uint8_t(vector565(x0, y0) ? modelYcc565Raw(px.word565(x, y)).y : px.ycc(x, y).y);
    }
  for (int cy = 0; cy < m.ch; ++cy)
    for (int cx = 0; cx < m.cw; ++cx) {
      const int ox = cx / 8 * mcu_w, oy = cy / 8 * mcu_h;
      const int vx = std::min(mcu_w, w - ox), vy = std::min(mcu_h, h - oy);
      // Samples past the picture repeat the last one inside.
      const int sx = std::min(cx % 8, (vx + bw - 1) / bw - 1), sy = std::min(cy % 8, (vy + bh - 1) / bh - 1);
      // The last pixel of the sample's cell in raster order, and its block.
      const int rx = std::min(sx * bw + bw - 1, vx - 1), ry = std::min(sy * bh + bh - 1, vy - 1);
      const int bx = rx / 8, by = ry / 8;
      const int nx = std::min(8, vx - 8 * bx), ny = std::min(8, vy - 8 * by);
      Ycc c{0, 128, 128};
      if (vector565(ox + 8 * bx, oy + 8 * by)) {
        // Every pixel's chroma (8-high MCU) or the even rows' (16-high).
        c = modelYcc565Raw(px.word565(ox + sx, oy + (bh == 2 ? 2 * sy : sy)));
      } else if ((px.rgb() || px.family == Family::Yuv444) && nx % 2 == 0 && ny % 2 == 0) {
        // The mean of the 2 x 2 square holding the cell.
        const int qx = ox + (sx * bw & ~1), qy = oy + (sy * bh & ~1);
        int s[3] = {0, 0, 0};
        for (int k = 0; k < 4; ++k) {
          const Ycc v = px.raw(qx + (k & 1), qy + (k >> 1));
          s[0] += v.y, s[1] += v.cb, s[2] += v.cr;
        }
        c = px.rgb() ? modelYcc((s[0] + 2) >> 2, (s[1] + 2) >> 2, (s[2] + 2) >> 2) : Ycc{0, s[1] >> 2, s[2] >> 2};
      } else {
        c = px.ycc(ox + rx, oy + ry);
      }
      m.cb[size_t(cy * m.cw + cx)] = uint8_t(c.cb), m.cr[size_t(cy * m.cw + cx)] = uint8_t(c.cr);
    }
  return m;
}

}  // namespace fen_jpeg_test
