// Row render and blend kernels: one template over the sampling, the range
// rule and the write, instantiated per exported kernel.
#include "vistarc4/fen_va4r.h"

namespace {

enum class Sampling { Bilinear7, Nearest88, Bilinear88Trunc, Bilinear88Round };
enum class Write { Render, Blend };

constexpr int bytesOf(Sampling s) { return s == Sampling::Bilinear7 ? 1 : 2; }

struct Source {
  const fen_Uint8 *p;
  fen_Int32 pitch, w, h;
  const fen_Uint8 *at(fen_Int32 i, fen_Int32 j, int bytes) const { return p + (size_t)j * pitch + (size_t)i * bytes; }
};

// Whether the position may be sampled: bilinear needs its right and lower
// neighbour, nearest rounds first.
template <Sampling S>
bool inside(const Source &s, fen_Int32 x, fen_Int32 y) {
  if constexpr (S == Sampling::Nearest88) {
    const fen_Int32 xr = x + 0x4000, yr = y + 0x4000;
    return xr >= 0 && yr >= 0 && (xr >> 15) < s.w && (yr >> 15) < s.h;
  } else {
    return x >= 0 && y >= 0 && (x >> 15) < s.w - 1 && (y >> 15) < s.h - 1;
  }
}

// One sample (c = channel of a two-byte pixel). *any_set reports, for the
// one-byte kernel, whether any of the four neighbours is non-zero.
template <Sampling S>
fen_Int32 sample(const Source &s, fen_Int32 x, fen_Int32 y, int c, bool *any_set) {
  if constexpr (S == Sampling::Nearest88) {
    return s.at((x + 0x4000) >> 15, (y + 0x4000) >> 15, 2)[c];
  } else if constexpr (S == Sampling::Bilinear7) {
    const fen_Uint8 *r0 = s.at(x >> 15, y >> 15, 1), *r1 = r0 + s.pitch;
    const fen_Int32 fx = (x >> 8) & 127, fy = (y >> 8) & 127;
    *any_set = (r0[0] | r0[1] | r1[0] | r1[1]) != 0;
    return ((128 - fy) * ((128 - fx) * r0[0] + fx * r0[1]) + fy * ((128 - fx) * r1[0] + fx * r1[1]) + 8192) >> 14;
  } else {
    const fen_Uint8 *r0 = s.at(x >> 15, y >> 15, 2), *r1 = r0 + s.pitch;
    const fen_Int32 a = x & 0x7FFF, cc = y & 0x7FFF;
    const fen_Int32 top = ((0x8000 - a) * r0[c] + a * r0[2 + c]) >> 10;
    const fen_Int32 bottom = ((0x8000 - a) * r1[c] + a * r1[2 + c]) >> 10;
    const fen_Int32 round = S == Sampling::Bilinear88Round ? 0x80000 : 0;
    return ((fen_Int64)(0x8000 - cc) * top + (fen_Int64)cc * bottom + round) >> 20 & 0xFF;
  }
}

template <Sampling S, bool kChecked, Write W>
fen_Result line(fen_Uint8 *dst, fen_Int32 n, const fen_Image *src, fen_Int32 x, fen_Int32 y, fen_Int32 dx,
                fen_Int32 dy, fen_Uint32 w0, fen_Uint32 w1) {
  constexpr int kBytes = bytesOf(S);
  if (src == nullptr || src->p_dat == nullptr) return FEN_ERROR_PARAM;
  if (n <= 0) return FEN_OK;
  if (dst == nullptr) return FEN_ERROR_PARAM;
  const Source s{static_cast<const fen_Uint8 *>(src->p_dat), src->pitch, src->width, src->height};
  const fen_Int32 pixels = n / kBytes;
  if (!kChecked && pixels > 0) {
    // The positions lie on a line: its two ends bound them all.
    const fen_Int64 last_x = x + (fen_Int64)dx * (pixels - 1), last_y = y + (fen_Int64)dy * (pixels - 1);
    if (last_x < INT32_MIN || last_x > INT32_MAX || last_y < INT32_MIN || last_y > INT32_MAX ||
        !inside<S>(s, x, y) || !inside<S>(s, (fen_Int32)last_x, (fen_Int32)last_y))
      return FEN_ERROR_PARAM;
  }
  const fen_Int32 lo = (fen_Int32)(w0 & 0xFFFF), hi = (fen_Int32)(w1 & 0xFFFF);
  // One-byte blends step the weight per byte, two-byte blends per pixel.
  const fen_Int32 step = kBytes == 1 ? (hi - lo) / n : (pixels > 0 ? (hi - lo) / pixels : 0);
  fen_Int32 h = lo, l = 0x8000 - lo;
  for (fen_Int32 k = 0; k < pixels; ++k, x += dx, y += dy, h += step, l -= step) {
    if (kChecked && !inside<S>(s, x, y)) continue;
    fen_Uint8 *d = dst + (size_t)k * kBytes;
    for (int c = 0; c < kBytes; ++c) {
      bool any_set = true;
      const fen_Int32 v = sample<S>(s, x, y, c, &any_set);
      if constexpr (W == Write::Render) {
        d[c] = (fen_Uint8)(kBytes == 1 && v == 0 && (!kChecked || any_set) ? 1 : v);
      } else if constexpr (kBytes == 1) {
        const fen_Int32 o = d[c] == 0 ? 128 : h >> 8;
        d[c] = (fen_Uint8)((o * v + (128 - o) * d[c] + 64) >> 7);
      } else {
        d[c] = (fen_Uint8)((l * d[c] + h * v + 0x4000) >> 15);
      }
    }
  }
  return FEN_OK;
}

template <Sampling S, bool kChecked>
fen_Result render(FEN_VA4R_RENDER_ARGS) {
  return line<S, kChecked, Write::Render>(p_dst, n, p_src, x, y, dx, dy, 0, 0);
}

}  // namespace

fen_Result fen_VA4R_render_line_uint8(FEN_VA4R_RENDER_ARGS) {
  return render<Sampling::Bilinear7, true>(p_dst, n, p_src, x, y, dx, dy);
}
fen_Result fen_VA4R_render_line_uint8_nocare(FEN_VA4R_RENDER_ARGS) {
  return render<Sampling::Bilinear7, false>(p_dst, n, p_src, x, y, dx, dy);
}
fen_Result fen_VA4R_render_line_uint88nn(FEN_VA4R_RENDER_ARGS) {
  return render<Sampling::Nearest88, true>(p_dst, n, p_src, x, y, dx, dy);
}
fen_Result fen_VA4R_render_line_uint88nn_nocare(FEN_VA4R_RENDER_ARGS) {
  return render<Sampling::Nearest88, false>(p_dst, n, p_src, x, y, dx, dy);
}
fen_Result fen_VA4R_render_line_uint88_nocare(FEN_VA4R_RENDER_ARGS) {
  return render<Sampling::Bilinear88Trunc, false>(p_dst, n, p_src, x, y, dx, dy);
}
fen_Result fen_VA4R_blend_line_uint8(FEN_VA4R_BLEND_ARGS) {
  return line<Sampling::Bilinear7, true, Write::Blend>(p_dst, n, p_src, x, y, dx, dy, w0, w1);
}
fen_Result fen_VA4R_blend_line_uint8_nocare(FEN_VA4R_BLEND_ARGS) {
  return line<Sampling::Bilinear7, false, Write::Blend>(p_dst, n, p_src, x, y, dx, dy, w0, w1);
}
fen_Result fen_VA4R_blend_line_uint88nn(FEN_VA4R_BLEND_ARGS) {
  return line<Sampling::Nearest88, true, Write::Blend>(p_dst, n, p_src, x, y, dx, dy, w0, w1);
}
fen_Result fen_VA4R_blend_line_uint88nn_nocare(FEN_VA4R_BLEND_ARGS) {
  return line<Sampling::Nearest88, false, Write::Blend>(p_dst, n, p_src, x, y, dx, dy, w0, w1);
}
fen_Result fen_VA4R_blend_line_uint88(FEN_VA4R_BLEND_ARGS) {
  return line<Sampling::Bilinear88Trunc, true, Write::Blend>(p_dst, n, p_src, x, y, dx, dy, w0, w1);
}
fen_Result fen_VA4R_blend_line_uint88_nocare(FEN_VA4R_BLEND_ARGS) {
  return line<Sampling::Bilinear88Round, false, Write::Blend>(p_dst, n, p_src, x, y, dx, dy, w0, w1);
}
