// An independent model of the image size reducer: each output sample is
// the sum over source samples of (overlap of the destination pixel with the
// source column) x (overlap with the source row) x sample, in Q12 drawing
// units, taken >> 24; placements follow the layouts' rules word for word
// (row shifts s1 and s3, extents rounded up to even, whole interleaved
// groups, partner lines read back from the canvas).
#pragma once

#include <algorithm>

#include "image_size_fixtures.h"
#include "jpeg/fen_image_size_reducer.h"

namespace fen_jpeg_test {

struct ReduceCall {
  int rotation = 0;
  fen_Int32 scale_x = 0x8000, scale_y = 0x8000, ox = 0, oy = 0;
  fen_RectInt32 rect{0, 0, 1 << 20, 1 << 20};
  fen_Int32 src_width = 0, src_height = 0;  // 0: the source's size
  fen_Int32 dither = 0;
  fen_Uint32 state = 0;
};

struct Q12 {
  int64_t sx, sy, ox, oy;
  fen_RectInt32 r;  // clipped and grown (rect_mode 0)
};
inline Q12 clipReduce(const ReduceCall &c, int src_w, int src_h, int dst_w, int dst_h) {
  Q12 q;
  auto q12 = [](int64_t v) { return (v + 4) >> 3; };
  q.sx = q12(c.scale_x), q.sy = q12(c.scale_y), q.ox = q12(c.ox), q.oy = q12(c.oy);
  const bool t = c.rotation & 1;
  const int64_t lim_x = t ? dst_h : dst_w, lim_y = t ? dst_w : dst_h;
  int64_t l = std::max<int64_t>({c.rect.left, 0, (q.ox + 4095) >> 12});
  int64_t tp = std::max<int64_t>({c.rect.top, 0, (q.oy + 4095) >> 12});
  int64_t r = std::min<int64_t>({c.rect.right, (src_w * q.sx + q.ox + 4095) >> 12, lim_x});
  int64_t b = std::min<int64_t>({c.rect.bottom, (src_h * q.sy + q.oy + 4095) >> 12, lim_y});
  if (r - l < 1) r = std::min(l + 1, lim_x);
  if (b - tp < 1) b = std::min(tp + 1, lim_y);
  q.r = {fen_Int32(l), fen_Int32(tp), fen_Int32(r), fen_Int32(b)};
  return q;
}

// Length of the overlap of destination pixel x with source cell c.
inline int64_t overlap(int64_t x, int64_t c, int64_t s, int64_t o) {
  return std::max<int64_t>(0, std::min((x + 1) * 4096, (c + 1) * s + o) - std::max(x * 4096, c * s + o));
}

// The weighted sum for destination (x, i) of sample(column, row) over the
// source cells under it (the sample clamps the cell to the source).
template <class S>
fen_Uint32 areaSum(const Q12 &q, int64_t x, int64_t i, S sample) {
  fen_Uint32 sum = 0;
  const int64_t c_lo = (x * 4096 - q.ox) / q.sx, r_lo = (i * 4096 - q.oy) / q.sy;
  for (int64_t r = r_lo; r <= r_lo + 4096 / q.sy + 1; ++r)
    for (int64_t c = c_lo; c <= c_lo + 4096 / q.sx + 1; ++c) {
      const int64_t w = overlap(x, c, q.sx, q.ox) * overlap(i, r, q.sy, q.oy);
      if (w) sum += fen_Uint32(w) * sample(c, r);
    }
  return sum;
}

// ---- Packed pixels ---------------------------------------------------------------

inline fen_Uint32 modelReducePacked(const Image &src, const Image &dst, Canvas &canvas, const ReduceCall &c) {
  const std::string f = src.name;
  const bool dither = dst.name == "RGB565" && f == "RGB888";
  const int in = src.shape[0].bytes, out = dst.shape[0].bytes;
  const int channels = f == "RGB565" ? 3 : in;
  const Q12 q = clipReduce(c, src.img.width, src.img.height, dst.img.width, dst.img.height);
  const int64_t last_col = std::min(c.src_width ? c.src_width : src.img.width, src.img.width) - 1;
  const int64_t last_row = std::min(c.src_height ? c.src_height : src.img.height, src.img.height) - 1;
  fen_Uint32 s = c.state;
  for (int64_t i = q.r.top; i < q.r.bottom; ++i)
    for (int64_t x = q.r.left; x < q.r.right; ++x) {
      fen_Uint32 acc[4];
      for (int ch = 0; ch < channels; ++ch)
        acc[ch] = areaSum(q, x, i, [&](int64_t col, int64_t row) {
          const fen_Uint8 *p = src.row(0, std::min(row, last_row)) + std::min(col, last_col) * in;
          if (f != "RGB565") return fen_Uint32(p[ch]);
          const fen_Uint32 v = p[0] | p[1] << 8;
          return ch == 0 ? v >> 11 : ch == 1 ? (v >> 5) & 63 : v & 31;
        });
      int64_t col, row;
      const int64_t cols[4] = {x, i, dst.img.width - 1 - x, dst.img.width - 1 - i};
      const int64_t rows[4] = {i, dst.img.height - 1 - x, dst.img.height - 1 - i, x};
      col = cols[c.rotation], row = rows[c.rotation];
      fen_Uint8 *o = &canvas.mem[0][size_t(row * canvas.pitch[0] + col * out)];
      if (dither) {
        const fen_Uint32 n = (s >> 24) * fen_Uint32(c.dither) * 1024;
        s = s * 0x10DCDu + 1;
        fen_Uint32 b[3];
        for (int ch = 0; ch < 3; ++ch) b[ch] = std::min<fen_Uint32>(((acc[ch] >> 1) + (ch == 1 ? n >> 1 : n)) >> 23, 255);
        const fen_Uint32 v = (b[0] & 0xF8) << 8 | (b[1] & 0xFC) << 3 | b[2] >> 3;
        o[0] = fen_Uint8(v), o[1] = fen_Uint8(v >> 8);
      } else if (f == "RGB565") {
        const fen_Uint32 v = (acc[0] >> 24) << 11 | (acc[1] >> 24) << 5 | acc[2] >> 24;
        o[0] = fen_Uint8(v), o[1] = fen_Uint8(v >> 8);
      } else {
        for (int ch = 0; ch < channels; ++ch) o[ch] = fen_Uint8(acc[ch] >> 24);
      }
    }
  return s;
}

// ---- UINT8 and the YUV layouts ------------------------------------------------------

inline void modelReduceYuv(const Image &src, const Image &dst, Canvas &canvas, const ReduceCall &c) {
  const bool grey = src.name == "UINT8";
  const Kind kind = grey ? Kind::Planar420 : kindOf(src.name);
  const bool k420 = !grey && is420(kind), turned = c.rotation & 1;
  const bool x_sub = !grey && (k420 || !turned);
  const Q12 q = clipReduce(c, src.img.width, src.img.height, dst.img.width, dst.img.height);
  if (q.r.right <= q.r.left || q.r.bottom <= q.r.top) return;
  const int64_t L = q.r.left, bottom = q.r.bottom;
  const int64_t w = dst.img.width, h = dst.img.height;
  const int64_t we = grey ? w : (w + 1) & ~1, he = k420 ? (h + 1) & ~1 : h;
  const int64_t last_col = std::min(c.src_width ? c.src_width : src.img.width, src.img.width) - 1;
  const int64_t last_row = std::min(c.src_height ? c.src_height : src.img.height, src.img.height) - 1;
  const int64_t sp[3] = {src.pitch(0), src.pitch(1), src.pitch(2)};
  const YuvAddr sa(grey ? "YUV420_PLANAR" : src.name, sp), da(grey ? "YUV420_PLANAR" : src.name, canvas.pitch);
  auto lumaIn = [&](int64_t col, int64_t row) {
    const auto at = sa.luma(std::min(col, last_col), std::min(row, last_row));
    return fen_Uint32(src.mem[at.first][size_t(at.second)]);
  };
  const int64_t c_len = x_sub ? (q.r.right - L + 1) & ~int64_t{1} : q.r.right - L;
  const int64_t pairs = grey ? 0 : x_sub ? c_len / 2 : (c_len + 1) / 2;
  // A run past the frame's extent repeats its last luma sample and pair.
  const bool repeat = x_sub && L + c_len > (turned ? h : w);
  const int64_t c0 = (L * 4096 - q.ox) / q.sx;
  // Row shifts of UINT8 and 4:2:0 runs, and the group start of interleaved ones.
  int64_t s1 = 0, s3 = 0, base = L;
  if (grey || k420) {
    s3 = c.rotation == 3 && (L & 1);
    s1 = c.rotation == 1 && ((he - L) & 1) && !(c_len & 1) && L + c_len <= he;
  }
  if (kind == Kind::Interleaved422 && !turned) base = L & ~int64_t{1};
  static fen_Uint8 nowhere;
  auto lumaAt = [&](int64_t k, int64_t i) -> fen_Uint8 & {
    const int64_t x = base + k;
    const int64_t cols[4] = {x, i, we - 1 - x, we - 1 - i}, rows[4] = {i, he - 1 - x - s1, he - 1 - i, x - s3};
    const int64_t col = cols[c.rotation], row = rows[c.rotation];
    return col >= 0 && col < we && row >= 0 && row < he ? canvas.at(da.luma(col, row)) : nowhere;
  };
  auto chromaAt = [&](int k, int64_t ccol, int64_t crow) -> fen_Uint8 & {
    const int64_t crows = k420 ? he / 2 : he;
    return ccol >= 0 && ccol < we / 2 && crow >= 0 && crow < crows ? canvas.at(da.chroma(k, ccol, crow)) : nowhere;
  };
  for (int64_t i = q.r.top; i < bottom; ++i) {
    std::vector<fen_Uint32> luma(static_cast<size_t>(c_len)), chroma(static_cast<size_t>(2 * pairs));
    for (int64_t k = 0; k < c_len; ++k)
      luma[size_t(k)] = repeat && k == c_len - 1 ? luma[size_t(k - 1)]
                                                 : areaSum(q, L + k, i, lumaIn);
    for (int64_t j = 0; j < pairs; ++j)
      for (int ch = 0; ch < 2; ++ch)
        chroma[size_t(2 * j + ch)] =
            repeat && pairs > 1 && j == pairs - 1
                ? chroma[size_t(2 * j + ch - 2)]
                : areaSum(q, L + j, i, [&](int64_t col, int64_t row) {
                    // Pair (c0 >> 1) + (col - c0), never past the pair of the last column.
                    const int64_t pair = std::min((c0 >> 1) + (col - c0), last_col >> 1);
                    const int64_t r = std::min(row, last_row);
                    const auto at = sa.chroma(ch, pair, k420 ? r >> 1 : r);
                    return fen_Uint32(src.mem[at.first][size_t(at.second)]);
                  });
    for (int64_t k = 0; k < c_len; ++k) lumaAt(k, i) = fen_Uint8(luma[size_t(k)] >> 24);
    for (int64_t j = 0; j < pairs; ++j) {
      const fen_Uint8 v[2] = {fen_Uint8(chroma[size_t(2 * j)] >> 24), fen_Uint8(chroma[size_t(2 * j + 1)] >> 24)};
      for (int ch = 0; ch < 2; ++ch) {
        if (x_sub) {
          // 4:2:0 and 4:2:2 unturned: the pair's chroma sample along the run.
          const int64_t cy = k420 ? 1 : 0;
          switch (c.rotation) {
            case 0: chromaAt(ch, (L >> 1) + j, i >> cy) = v[ch]; break;
            case 2: chromaAt(ch, ((we - 1 - L) >> 1) - j, (he - 1 - i) >> cy) = v[ch]; break;
            case 1: chromaAt(ch, i >> 1, ((he - 1 - L) >> 1) - s1 - j) = v[ch]; break;
            default: chromaAt(ch, (we - 1 - i) >> 1, (L >> 1) + j) = v[ch]; break;
          }
        } else {
          // 4:2:2 turned: the rows of both draw columns of the pair.
          for (int64_t x = L + 2 * j; x < std::min(L + 2 * j + 2, L + c_len); ++x)
            chromaAt(ch, (c.rotation == 1 ? i : we - 1 - i) >> 1, c.rotation == 1 ? h - 1 - x : x) = v[ch];
        }
      }
    }
    const bool partner = k420 || (!grey && turned);
    const int64_t e = turned ? we : he, dim = turned ? w : h;
    if (partner && ((i == e - 2 && dim % 2) || (i == bottom - 1 && bottom % 2 && i < e - 1)))
      for (int64_t k = 0; k < c_len; ++k) lumaAt(k, i + 1) = lumaAt(k, i);
  }
}

}  // namespace fen_jpeg_test
