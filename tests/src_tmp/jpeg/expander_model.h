// An independent model of the image size expander, written from its
// definition: the draw's clipping, closed-form sampling positions
// (pixel k of a row reads position u + k*L), and the placement of every
// rectangle point, drawn into a canvas that has the image model's padding
// column and row (the model writes them as the layout's rules say; the
// comparison ignores them, since the expander leaves padding alone).
#pragma once

#include <algorithm>

#include "image_size_fixtures.h"
#include "jpeg/fen_image_size_expander.h"

namespace fen_jpeg_test {

struct ExpandCall {
  int rotation = 0;
  bool bilinear = false;
  fen_Int32 scale_h = 0x8000, scale_v = 0x8000;
  int64_t ox = 0, oy = 0;
  fen_RectInt32 rect{0, 0, 1 << 20, 1 << 20};
  fen_Int32 src_width = 0, src_height = 0;  // 0: the source's size
  fen_Int32 dither = 0;
  fen_Uint32 state = 0;
};

// The clipped and grown rectangle of a draw (rect_mode 0) and its scales in
// rectangle axes.
struct Clipped {
  fen_RectInt32 r;
  fen_Int32 sx, sy;
};
inline Clipped clipExpand(const ExpandCall &c, int src_w, int src_h, int dst_w, int dst_h) {
  Clipped out;
  const bool t = c.rotation & 1;
  out.sx = t ? c.scale_v : c.scale_h, out.sy = t ? c.scale_h : c.scale_v;
  const int64_t lim_x = t ? dst_h : dst_w, lim_y = t ? dst_w : dst_h;
  const int64_t end_x = fen_Int32((int64_t{src_w} * out.sx + 0x7FFF + c.ox) >> 15);
  const int64_t end_y = fen_Int32((int64_t{src_h} * out.sy + 0x7FFF + c.oy) >> 15);
  int64_t l = std::max<int64_t>({c.rect.left, 0, c.ox >> 15}), tp = std::max<int64_t>({c.rect.top, 0, c.oy >> 15});
  int64_t r = std::min<int64_t>({c.rect.right, end_x, lim_x}), b = std::min<int64_t>({c.rect.bottom, end_y, lim_y});
  if (r - l < 1) r = std::min(l + 1, lim_x);
  if (b - tp < 1) b = std::min(tp + 1, lim_y);
  out.r = {fen_Int32(l), fen_Int32(tp), fen_Int32(r), fen_Int32(b)};
  return out;
}

// Start position (Q15, 32 bits) of destination coordinate x.
inline fen_Int32 startOf(bool bilinear, int64_t x, int64_t off, fen_Int32 scale) {
  const int64_t q = scale ? (x * 32768 - off) * 32768 / scale : 0;
  const fen_Int32 u = fen_Int32(q);
  return bilinear && u < 0 ? 0 : u;
}
inline int64_t stepOf(fen_Int32 scale) { return scale ? 0x40000000 / scale : 0; }
inline int64_t clampTo(int64_t v, int64_t hi) { return std::max<int64_t>(0, std::min(v, hi)); }

// Sampling of destination row y: the rows read and the lower row's weight.
struct Rows {
  int64_t r1, r2;
  fen_Uint32 fy;
  fen_Int32 v;
};
inline Rows rowsOf(bool bilinear, int64_t y, int64_t oy, fen_Int32 sy, int64_t last) {
  Rows r;
  r.v = startOf(bilinear, y, oy, sy);
  if (bilinear) {
    r.fy = fen_Uint32(r.v & 0x7FFF);
    r.r1 = clampTo(r.v >> 15, last), r.r2 = clampTo((r.v >> 15) + 1, last);
  } else {
    r.fy = 0;
    r.r1 = r.r2 = clampTo(r.v >> 15, last);
  }
  return r;
}

// Bilinear mix of four taps with column phase fx and row fraction fy.
inline fen_Uint32 mixSum(fen_Uint32 fx, fen_Uint32 fy, bool remainder, fen_Uint32 a, fen_Uint32 b, fen_Uint32 c,
                         fen_Uint32 d) {
  const fen_Uint32 ul = ((0x8000 - fy) * fx) >> 8, ur = ((0x8000 - fy) * (0x8000 - fx)) >> 8, ll = (fy * fx) >> 8;
  const fen_Uint32 lr = remainder ? 0x400000 - ul - ur - ll : (fy * (0x8000 - fx)) >> 8;
  return ul * a + ur * b + ll * c + lr * d;
}
inline fen_Uint32 mix(fen_Uint32 fx, fen_Uint32 fy, bool remainder, fen_Uint32 a, fen_Uint32 b, fen_Uint32 c,
                      fen_Uint32 d) {
  return (mixSum(fx, fy, remainder, a, b, c, d) + 0x200000) >> 22;
}

// Destination (column, row) of rectangle point (x, y) in a w x h frame.
inline void place(int rotation, int64_t w, int64_t h, int64_t x, int64_t y, int64_t *col, int64_t *row) {
  const int64_t cols[4] = {x, y, w - 1 - x, w - 1 - y}, rows[4] = {y, h - 1 - x, h - 1 - y, x};
  *col = cols[rotation], *row = rows[rotation];
}

// ---- Packed pixels ------------------------------------------------------------

// Draws the model of a packed-pixel expansion into the canvas; returns the
// dither state after the draw.
inline fen_Uint32 modelExpandPacked(const Image &src, const Image &dst, Canvas &canvas, const ExpandCall &c) {
  const std::string f = src.name, g = dst.name;
  const bool dither = g == "RGB565" && f == "RGB888";
  const int in = dither ? 3 : src.shape[0].bytes, out = dst.shape[0].bytes;
  const Clipped cl = clipExpand(c, src.img.width, src.img.height, dst.img.width, dst.img.height);
  const fen_RectInt32 &r = cl.r;
  const int64_t cols = std::min(c.src_width ? c.src_width : src.img.width, src.img.width);
  const int64_t rows = f == "UINT8" ? src.img.height : std::min(c.src_height ? c.src_height : src.img.height, src.img.height);
  int alpha = -1;
  if (in == 4) {
    const std::string order = f.substr(0, 4);
    alpha = int(order.find('A'));
  }
  const fen_Int32 u = startOf(c.bilinear, r.left, c.ox, cl.sx);
  const int64_t step = stepOf(cl.sx);
  const fen_Uint32 noise_scale = fen_Uint32(c.dither) * 512;
  fen_Uint32 s = c.state;
  auto px = [&](int64_t row, int64_t col) { return src.row(0, row) + clampTo(col, cols - 1) * in; };
  for (int64_t y = r.top; y < r.bottom; ++y) {
    const Rows rr = rowsOf(c.bilinear, y, c.oy, cl.sy, rows - 1);
    for (int64_t k = 0; k < r.right - r.left; ++k) {
      const int64_t pos = int64_t{u} + k * step, col = pos >> 15;
      const fen_Uint32 fx = fen_Uint32(0x8000 - (pos & 0x7FFF));
      const fen_Uint8 *a = px(rr.r1, col), *b = px(rr.r1, col + 1), *cc = px(rr.r2, col), *d = px(rr.r2, col + 1);
      int64_t dc, dr;
      place(c.rotation, dst.img.width, dst.img.height, r.left + k, y, &dc, &dr);
      fen_Uint8 *o = &canvas.mem[0][size_t(dr * canvas.pitch[0] + dc * out)];
      if (dither) {
        const fen_Uint32 n = (s >> 24) * noise_scale;
        s = s * 69069u + 1;
        fen_Uint32 ch[3];
        for (int i = 0; i < 3; ++i) {
          const fen_Uint32 noise = i == 1 ? n >> 1 : n;
          ch[i] = c.bilinear ? (mixSum(fx, rr.fy, false, a[i], b[i], cc[i], d[i]) + noise + 0x200000) >> 22
                             : a[i] + (noise >> 22);
          ch[i] = std::min<fen_Uint32>(ch[i], 255);
        }
        const fen_Uint32 v = (ch[0] & 0xF8) << 8 | (ch[1] & 0xFC) << 3 | ch[2] >> 3;
        o[0] = fen_Uint8(v), o[1] = fen_Uint8(v >> 8);
      } else if (!c.bilinear) {
        std::copy(a, a + in, o);
      } else if (f == "RGB565") {
        auto w = [](const fen_Uint8 *p) { return fen_Uint32(p[0] | p[1] << 8); };
        fen_Uint32 v = 0;
        const int shift[3] = {11, 5, 0}, mask[3] = {31, 63, 31};
        for (int i = 0; i < 3; ++i)
          v |= mix(fx, rr.fy, false, (w(a) >> shift[i]) & mask[i], (w(b) >> shift[i]) & mask[i],
                   (w(cc) >> shift[i]) & mask[i], (w(d) >> shift[i]) & mask[i])
               << shift[i];
        o[0] = fen_Uint8(v), o[1] = fen_Uint8(v >> 8);
      } else {
        for (int i = 0; i < in; ++i)
          o[i] = i == alpha ? a[i] : fen_Uint8(mix(fx, rr.fy, f == "UINT8", a[i], b[i], cc[i], d[i]));
      }
    }
  }
  return s;
}

// ---- YUV layouts ----------------------------------------------------------------

inline void modelExpandYuv(const Image &src, const Image &dst, Canvas &canvas, const ExpandCall &c) {
  const Kind kind = kindOf(src.name);
  const bool k420 = is420(kind), turned = c.rotation & 1;
  const bool x_sub = k420 || !turned, y_sub = k420 || turned;
  const bool every_other = kind == Kind::Semi420 && !c.bilinear;
  const Clipped cl = clipExpand(c, src.img.width, src.img.height, dst.img.width, dst.img.height);
  const fen_RectInt32 &r = cl.r;
  const int64_t w = dst.img.width, h = dst.img.height;
  const int64_t we = (w + 1) & ~1, he = k420 ? (h + 1) & ~1 : h;
  const int64_t cols = std::min(c.src_width ? c.src_width : src.img.width, src.img.width);
  const int64_t last_row = src.img.height - 1, last_crow = k420 ? last_row / 2 : last_row;
  const int64_t last_ccol = (cols - 1) / 2;
  const int64_t sp[3] = {src.pitch(0), src.pitch(1), src.pitch(2)};
  const YuvAddr sa(src.name, sp), da(src.name, canvas.pitch);
  auto lumaIn = [&](int64_t col, int64_t row) {
    const auto at = sa.luma(clampTo(col, cols - 1), row);
    return fen_Uint32(src.mem[at.first][size_t(at.second)]);
  };
  auto chromaIn = [&](int k, int64_t ccol, int64_t crow) {
    const auto at = sa.chroma(k, clampTo(ccol, last_ccol), crow);
    return fen_Uint32(src.mem[at.first][size_t(at.second)]);
  };
  const fen_Int32 u = startOf(c.bilinear, r.left, c.ox, cl.sx);
  const int64_t step = stepOf(cl.sx);
  const int64_t n_y = x_sub ? (r.right - r.left + 1) & ~int64_t{1} : r.right - r.left;
  // Positions past the planes (which the layout's rules reach for some odd
  // rectangles) are not written: they do not exist.
  static fen_Uint8 nowhere;
  auto lumaAt = [&](int64_t x, int64_t y) -> fen_Uint8 & {
    int64_t col, row;
    place(c.rotation, we, he, x, y, &col, &row);
    return col >= 0 && col < we && row >= 0 && row < he ? canvas.at(da.luma(col, row)) : nowhere;
  };
  // Chroma sample of destination pixel (col, row).
  auto chromaAt = [&](int k, int64_t col, int64_t row) -> fen_Uint8 & {
    return col >= 0 && col < we && row >= 0 && row < he ? canvas.at(da.chroma(k, col >> 1, k420 ? row >> 1 : row))
                                                        : nowhere;
  };

  auto lumaRow = [&](int64_t y) {
    const Rows rr = rowsOf(c.bilinear, y, c.oy, cl.sy, last_row);
    for (int64_t k = 0; k < n_y; ++k) {
      const int64_t pos = int64_t{u} + k * step, col = pos >> 15;
      const fen_Uint32 fx = fen_Uint32(0x8000 - (pos & 0x7FFF));
      const fen_Uint32 v = c.bilinear ? mix(fx, rr.fy, true, lumaIn(col, rr.r1), lumaIn(col + 1, rr.r1),
                                            lumaIn(col, rr.r2), lumaIn(col + 1, rr.r2))
                                      : lumaIn(col, rr.r1);
      lumaAt(r.left + k, y) = fen_Uint8(v);
    }
  };
  // Chroma sample j of row y: the walk starts at chroma index a (and b) with
  // the row's start phase and moves on by the luma step per sample.
  auto chromaValue = [&](int k, const Rows &rr, int64_t j) {
    const int64_t frac = (u & 0x7FFF) + j * step, moved = frac >> 15;
    const fen_Uint32 fx = fen_Uint32(0x8000 - (frac & 0x7FFF));
    if (!c.bilinear) {
      const int64_t crow = clampTo(rr.v >> (k420 ? 16 : 15), last_crow);
      return chromaIn(k, (u >> 16) + moved, crow);
    }
    const int64_t c0 = u >> 15, a = (c0 >> 1) + moved;
    const int64_t b = (kind == Kind::Interleaved422 ? (c0 >> 1) + 1 : (c0 + 1) >> 1) + moved;
    const int64_t cr1 = k420 ? rr.r1 >> 1 : rr.r1, cr2 = k420 ? rr.r2 >> 1 : rr.r2;
    return mix(fx, rr.fy, true, chromaIn(k, a, cr1), chromaIn(k, b, cr1), chromaIn(k, a, cr2), chromaIn(k, b, cr2));
  };
  // Destination chroma samples of row y: first the one that holds the row's
  // first pixel, then the consecutive ones along the turned row.
  auto chromaRow = [&](int64_t y, int64_t from_row) {
    const Rows rr = rowsOf(c.bilinear, from_row, c.oy, cl.sy, last_row);
    int64_t col0, row0;
    place(c.rotation, we, he, r.left, y, &col0, &row0);
    if (x_sub) {
      for (int64_t j = 0; j < n_y / 2; ++j) {
        // Chroma index along the turned row from the first pixel's sample.
        const int64_t d[4][2] = {{2 * j, 0}, {0, -2 * j}, {-2 * j, 0}, {0, 2 * j}};
        const int64_t col = ((col0 >> 1) << 1) + d[c.rotation][0], row = k420 ? ((row0 >> 1) << 1) + d[c.rotation][1] : row0;
        for (int k = 0; k < 2; ++k) chromaAt(k, col, row) = fen_Uint8(chromaValue(k, rr, j));
      }
      return;
    }
    const int64_t count = r.right - r.left;
    for (int64_t x = 0; x < count; ++x) {
      // Rows x and x + 1 share sample x / 2; an odd last row takes its own
      // sample, or (semiplanar) the one of the row before it.
      int64_t j = x / 2;
      if (kind == Kind::Semi422 && (count & 1) && x == count - 1 && x > 0) j = x / 2 - 1;
      int64_t col, row;
      place(c.rotation, we, he, r.left + x, y, &col, &row);
      for (int k = 0; k < 2; ++k) chromaAt(k, col, row) = fen_Uint8(chromaValue(k, rr, j));
    }
  };

  const int64_t d = turned ? w : h, de = (d + 1) & ~1;
  for (int64_t y = r.top; y < r.bottom; ++y) {
    lumaRow(y);
    if (!every_other || (y - r.top) % 2 == 0) chromaRow(y, y);
    if (!y_sub) continue;
    if ((y == de - 2 && d % 2) || (y == r.bottom - 1 && r.bottom % 2 && y < de - 1))
      for (int64_t k = 0; k < n_y; ++k) lumaAt(r.left + k, y + 1) = lumaAt(r.left + k, y);
    if (every_other && (y - r.top) % 2 == 0 &&
        ((y == de - 3 && d % 2) || (y == r.bottom - 2 && r.bottom % 2 && y < de - 2)))
      chromaRow(y + 2, y);
  }
}

}  // namespace fen_jpeg_test
