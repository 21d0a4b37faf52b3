// The cell engine shared by every kernel family: cell set-up, the steps of
// the three variants, row pairs, the boundary trim, and the 8-bit bilinear
// pixel and block paths. A kernel family is a format policy (planes, luma
// layout, chroma rule) handed to one template; the exported kernels are its
// instantiations (one line each).
#pragma once

#include <string.h>

#include "renderer2/fen_renderer2.h"

namespace fen_renderer2 {

typedef fen_Int64 i64;

enum class Set { Standard, HQ, NN, Packed };
enum class Variant { General, Parallel, NoRot };

inline i64 clampI(i64 v, i64 lo, i64 hi) { return v < lo ? lo : (v > hi ? hi : v); }

// trunc(v) toward zero; values are bounded by the renderer's cell test, the
// limit here only keeps a direct call with wild corners defined.
inline i64 fix(double v) {
  const double lim = 4503599627370496.0;  // 2^52
  if (!(v == v)) return 0;
  return (i64)(v < -lim ? -lim : (v > lim ? lim : v));
}

// One cell: images, rectangle and row starts in Q15.
struct Cell {
  fen_Image *dst;
  const fen_Image *src;
  const double *q;
  fen_Int32 w, h;  // input size
  fen_Int32 left, top, right, bottom, width, rows;
  i64 xL, yL, dxL, dyL;
  bool check;
};

// Whether two formats lay their planes out alike (the kernels of one set
// serve both, e.g. YUV420_SEMIPLANAR and YVU420_SEMIPLANAR).
inline bool sameLayout(fen_Int32 a, fen_Int32 b) {
  if (a == b) return true;
  const fen_ImageFormatLayout *la = fen_Image_getFormatLayout(a), *lb = fen_Image_getFormatLayout(b);
  return memcmp(la, lb, sizeof(*la)) == 0;
}

// Validates the call and sets up the row starts. false: nothing to draw
// (*ret says whether that is an error).
inline bool setupCell(const fen_Renderer2_DrawArg *a, Cell *c, fen_Int32 min_h, fen_Result *ret) {
  *ret = FEN_ERROR_PARAM;
  if (a == nullptr || a->p_dst_img == nullptr || a->p_src_img == nullptr || a->p_quad == nullptr ||
      a->p_rect == nullptr)
    return false;
  const fen_Image *s = a->p_src_img, *d = a->p_dst_img;
  const fen_RectInt32 r = *a->p_rect;
  if (s->p_dat == nullptr || d->p_dat == nullptr || !sameLayout(s->format, d->format)) return false;
  if (s->width < 2 || s->height < min_h || s->width > FEN_RENDERER2_MAX_SRC_SIZE ||
      s->height > FEN_RENDERER2_MAX_SRC_SIZE)
    return false;
  if (r.left < 0 || r.top < 0 || r.right > d->width || r.bottom > d->height) return false;
  *ret = FEN_OK;
  if (r.left >= r.right || r.top >= r.bottom) return false;
  c->dst = a->p_dst_img;
  c->src = s;
  c->q = a->p_quad;
  c->w = s->width;
  c->h = s->height;
  c->left = r.left;
  c->top = r.top;
  c->right = r.right;
  c->bottom = r.bottom;
  c->width = r.right - r.left;
  c->rows = r.bottom - r.top;
  c->check = a->boundary_check != 0;
  c->xL = fix(c->q[0] * 32768);
  c->yL = fix(c->q[1] * 32768);
  c->dxL = (2 * (fix(c->q[4] * 32768) - c->xL)) / c->rows;
  c->dyL = (2 * (fix(c->q[5] * 32768) - c->yL)) / c->rows;
  return true;
}

// Per-pixel steps of one row pair, and their Q12 form for the block lanes.
struct PairSteps {
  i64 sx, sy;      // Q15
  i64 s12x, s12y;  // Q12
  i64 bias;        // added before the lanes' vertical shift
  bool vertical_ok;  // the general standard kernel's quarter-pixel limit
};

// The steps of a set and variant along the cell.
template <Set S, Variant V>
struct Steps {
  i64 sx, sy, dsx, dsy, s12y_parallel;
  explicit Steps(const Cell &c) : dsx(0), dsy(0), s12y_parallel(0) {
    const double *q = c.q;
    const double wd = c.width;
    if (S == Set::Standard && V == Variant::General) {
      // Q31 in 64 bits; a negative vertical step moves up by 65536 once.
      const double k = 2147483648.0;
      const i64 sxT = fix((q[2] - q[0]) * k / wd), syT = fix((q[3] - q[1]) * k / wd);
      const i64 sxB = fix((q[6] - q[4]) * k / wd), syB = fix((q[7] - q[5]) * k / wd);
      dsx = (2 * (sxB - sxT)) / c.rows;
      dsy = (2 * (syB - syT)) / c.rows;
      sx = sxT;
      sy = syT < 0 ? syT + 65536 : syT;
    } else {
      sx = fix((q[2] - q[0]) * 32768 / wd);
      sy = V == Variant::NoRot ? 0 : fix((q[3] - q[1]) * 32768 / wd);
      if (V == Variant::General) {
        dsx = (2 * (fix((q[6] - q[4]) * 32768 / wd) - sx)) / c.rows;
        dsy = (2 * (fix((q[7] - q[5]) * 32768 / wd) - sy)) / c.rows;
      }
      s12y_parallel = sy >> 3;
      if (S == Set::Standard && V == Variant::Parallel && sy < 0) sy += 1;
    }
  }
  PairSteps pair() const {
    PairSteps p;
    if (S == Set::Standard && V == Variant::General) {
      p.sx = sx >> 16;
      p.sy = sy >> 16;
      p.s12x = sx >> 19;
      p.s12y = sy >> 19;
    } else {
      p.sx = sx;
      p.sy = sy;
      if (S == Set::NN && V != Variant::NoRot) {
        p.s12x = (sx + 4) >> 3;
        p.s12y = (sy + 4) >> 3;
      } else {
        p.s12x = sx >> 3;
        p.s12y = S == Set::Standard && V == Variant::Parallel ? s12y_parallel : sy >> 3;
      }
    }
    p.bias = (S == Set::Standard || S == Set::HQ) && p.sy <= 0 ? 255 : 0;
    p.vertical_ok = !(S == Set::Standard && V == Variant::General) || (p.sy > -8192 && p.sy < 8192);
    return p;
  }
  void advance() {
    sx += dsx;
    sy += dsy;
  }
};

// A Q15 position is inside the trim box [0, (w - 2)] x [0, (h - 2)].
inline bool insideBox(const Cell &c, i64 x, i64 y) {
  return x >= 0 && x <= (i64)(c.w - 2) * 32768 && y >= 0 && y <= (i64)(c.h - 2) * 32768;
}

// The boundary trim of one row pair: [*n0, *n1) are the columns (from left)
// left to draw; the start position moves along.
inline void trimPair(const Cell &c, const PairSteps &p, i64 *x, i64 *y, fen_Int32 *n0, fen_Int32 *n1) {
  fen_Int32 b = 0, e = c.width;
  while (b < e && !insideBox(c, *x, *y)) {
    b += 2;
    *x += 2 * p.sx;
    *y += 2 * p.sy;
  }
  i64 ex = *x + (i64)(e - b) * p.sx, ey = *y + (i64)(e - b) * p.sy;
  while (b < e && !insideBox(c, ex, ey)) {
    e -= 2;
    ex -= 2 * p.sx;
    ey -= 2 * p.sy;
  }
  *n0 = b;
  *n1 = e < b ? b : e;
}

// The row-pair walk shared by the kernels: calls draw(pair steps, j, x, y,
// n0, n1) for every row pair, trimmed when the kernel trims.
template <Set S, Variant V, bool Trims, class Draw>
inline void walkPairs(const Cell &c, Draw &&draw) {
  Steps<S, V> st(c);
  i64 xL = c.xL, yL = c.yL;
  for (fen_Int32 j = c.top; j < c.bottom; j += 2) {
    const PairSteps p = st.pair();
    i64 x = xL, y = yL;
    fen_Int32 n0 = 0, n1 = c.width;
    if (Trims && c.check) trimPair(c, p, &x, &y, &n0, &n1);
    draw(p, j, x, y, n0, n1);
    st.advance();
    xL += c.dxL;
    yL += c.dyL;
  }
}

inline fen_Uint8 *row8(const fen_Image *img, i64 r) { return (fen_Uint8 *)img->p_dat + r * img->pitch; }

// Lanes of one 8-pixel block (block scheme of the bilinear sets).
struct Lanes {
  fen_Int32 M[8], FX[8], R[8], FY[8];
  fen_Int32 maxM;
};

// The luma layout of a family: channels per pixel, bytes between pixels and
// the offset of the first channel.
template <int Channels, int Stride, int Offset>
struct LumaLayout {
  static constexpr int kChannels = Channels, kStride = Stride, kOffset = Offset;
};

}  // namespace fen_renderer2
