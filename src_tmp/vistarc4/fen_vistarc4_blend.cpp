// Per-pixel block blending: one template over the weight rule, the floor of
// 1 and the colour correction.
#include "vistarc4/fen_vistarc4_blend.h"

#include "vistarc4/fen_va4r.h"

#include <string.h>

namespace {

enum class Weight { Rounded, Halved };

bool semiplanar(const fen_Image *img) {
  return img->format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || img->format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}

// A one-byte sample of a plane at (x, y) clamped to the plane.
fen_Int32 clampedAt(const fen_Image *img, fen_Int64 x, fen_Int64 y) {
  x = x < 0 ? 0 : (x >= img->width ? img->width - 1 : x);
  y = y < 0 ? 0 : (y >= img->height ? img->height - 1 : y);
  return static_cast<const fen_Uint8 *>(img->p_dat)[(size_t)y * img->pitch + (size_t)x];
}

fen_Int32 clamp255(fen_Int32 v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }

template <Weight kWeight, bool kFloor>
fen_Result blend(fen_Image *dst, const fen_Int32 *dx, const fen_Int32 *dy, const fen_Image *src, const fen_Int32 *sx,
                 const fen_Int32 *sy, const fen_Image *weight, fen_Int32 ax, fen_Int32 ay, const fen_Image *colour,
                 fen_Int32 cx, fen_Int32 cy) {
  if (dst == nullptr || src == nullptr || weight == nullptr || dx == nullptr || dy == nullptr || sx == nullptr ||
      sy == nullptr)
    return FEN_ERROR_PARAM;
  if (!semiplanar(dst) || !semiplanar(src)) return FEN_ERROR_UNSUPPORTED;
  if (dst->p_dat == nullptr || dst->p_dat_u == nullptr || src->p_dat == nullptr || src->p_dat_u == nullptr ||
      weight->p_dat == nullptr || weight->width < 1 || weight->height < 1 ||
      (colour != nullptr && (colour->p_dat == nullptr || colour->width < 1 || colour->height < 1)))
    return FEN_ERROR_PARAM;
  if ((fen_Int64)dx[1] - dx[0] <= 4095) return FEN_OK;
  const fen_Int32 r = (fen_Int32)(((fen_Int64)dy[2] - dy[0]) >> 12), wd = (fen_Int32)(((fen_Int64)dx[1] - dx[0]) >> 12);
  const fen_Int32 left = dx[0] >> 12, top = dy[0] >> 12;
  if (r <= 0) return FEN_OK;
  if (left < 0 || top < 0 || (fen_Int64)left + wd > dst->width || (fen_Int64)top + r > dst->height) return FEN_ERROR_PARAM;
  fen_Uint8 *const dl = static_cast<fen_Uint8 *>(dst->p_dat);
  fen_Uint8 *const dc = static_cast<fen_Uint8 *>(dst->p_dat_u);
  const fen_Uint8 *const sl = static_cast<const fen_Uint8 *>(src->p_dat);
  const fen_Uint8 *const sc = static_cast<const fen_Uint8 *>(src->p_dat_u);
  fen_Image colour_uv;
  const bool colour_chroma = colour != nullptr && colour->p_dat_u != nullptr && semiplanar(colour) &&
                             fen_construct_Image(&colour_uv, nullptr) == FEN_OK &&
                             fen_Image_initSubImageUV(&colour_uv, colour, 0, 0, colour->width, colour->height) == FEN_OK;
  for (fen_Int32 i = 0; i < r; ++i) {
    fen_Int64 u = ((fen_Int64)sx[0] * (r - i) + (fen_Int64)sx[2] * i) / r;
    fen_Int64 v = ((fen_Int64)sy[0] * (r - i) + (fen_Int64)sy[2] * i) / r;
    const fen_Int64 su = (((fen_Int64)sx[1] * (r - i) + (fen_Int64)sx[3] * i) / r - u) / wd;
    const fen_Int64 sv = (((fen_Int64)sy[1] * (r - i) + (fen_Int64)sy[3] * i) / r - v) / wd;
    const fen_Int32 row = top + i;
    for (fen_Int32 j = 0; j < wd; ++j, u += su, v += sv) {
      if (u < 0 || v < 0 || (u >> 12) >= src->width - 1 || (v >> 12) >= src->height - 1) continue;
      const fen_Int64 ui = u >> 12, vi = v >> 12;
      const fen_Uint8 *p = sl + (size_t)vi * src->pitch + (size_t)ui;
      const fen_Int32 fx = (fen_Int32)(u >> 5) & 127, fy = (fen_Int32)(v >> 5) & 127;
      fen_Int32 s = ((128 - fy) * ((128 - fx) * p[0] + fx * p[1]) +
                     fy * ((128 - fx) * p[src->pitch] + fx * p[src->pitch + 1]) + 8192) >> 14;
      const fen_Int64 cu = ((fen_Int64)cx * ui) >> 15, cv = ((fen_Int64)cy * vi) >> 15;
      if (colour != nullptr) {
        const fen_Int32 t = s + clampedAt(colour, cu, cv) - 128;
        s = t < 1 ? 1 : (t > 255 ? 255 : t);
      }
      fen_Uint8 &d = dl[(size_t)row * dst->pitch + left + j];
      fen_Int32 a = 128;
      if (d != 0) {
        const fen_Int32 w = clampedAt(weight, ((fen_Int64)ax * ui) >> 15, ((fen_Int64)ay * vi) >> 15);
        a = kWeight == Weight::Rounded ? (w * 128 + 128) >> 8 : w >> 1;
      }
      const fen_Int32 mixed = (a * s + (128 - a) * d + 64) >> 7;
      d = (fen_Uint8)(kFloor && mixed == 0 ? 1 : clamp255(mixed));
      if ((i & 1) || (j & 1)) continue;
      fen_Uint8 *dp = dc + (size_t)(row >> 1) * dst->pitch_u + (size_t)((left & ~1) + j);
      const fen_Uint8 *sp = sc + (size_t)(v >> 13) * src->pitch_u + (size_t)(ui & ~1);
      for (int c = 0; c < 2; ++c) {
        fen_Int32 sc_v = sp[c];
        if (colour_chroma) {
          const fen_Int64 px = (cu >> 1) < colour_uv.width ? cu >> 1 : colour_uv.width - 1;
          const fen_Int64 py = (cv >> 1) < colour_uv.height ? cv >> 1 : colour_uv.height - 1;
          sc_v = clamp255(sc_v + static_cast<const fen_Uint8 *>(colour_uv.p_dat)[(size_t)py * colour_uv.pitch +
                                                                                 (size_t)px * 2 + c] - 128);
        }
        dp[c] = (fen_Uint8)clamp255(((128 - a) * dp[c] + a * sc_v + 64) >> 7);
      }
    }
  }
  return FEN_OK;
}

// Bilinear value of a weight plane at a Q12 position, clamped to the plane.
double weightAt(const fen_Image *w, fen_Int64 x, fen_Int64 y) {
  const fen_Int64 i = x >> 12, j = y >> 12;
  const double fx = (double)(x & 4095) / 4096, fy = (double)(y & 4095) / 4096;
  return (1 - fy) * ((1 - fx) * clampedAt(w, i, j) + fx * clampedAt(w, i + 1, j)) +
         fy * ((1 - fx) * clampedAt(w, i, j + 1) + fx * clampedAt(w, i + 1, j + 1));
}

constexpr fen_Int32 kRowBuffer = 128;

fen_Int32 divOr0(fen_Int64 a, fen_Int64 b) { return b == 0 ? 0 : (fen_Int32)(a / b); }

// Scales a Q15 source position into another image: by a Q15 factor, plus the
// centring offset of the unchecked forms.
fen_Int32 scaled(fen_Int64 q, fen_Int32 factor, fen_Int32 offset) { return (fen_Int32)((q * factor) >> 15) + offset; }

// The incremental corner stepping of the block renderers for one image:
// Q15 start and per-pixel steps of rows k and k + 1 of each pair.
struct Stepping {
  fen_Int32 lx, ly, x, y, dx0, dy0, dx1, dy1, ddx, ddy, ax = 0, ay = 0;
  Stepping(const fen_Int32 *sx, const fen_Int32 *sy, fen_Int32 r, fen_Int32 wd) {
    lx = divOr0((fen_Int64)(sx[2] - sx[0]) << 4, r);
    ly = divOr0((fen_Int64)(sy[2] - sy[0]) << 4, r);
    const fen_Int32 rx = divOr0((fen_Int64)(sx[3] - sx[1]) << 4, r), ry = divOr0((fen_Int64)(sy[3] - sy[1]) << 4, r);
    x = sx[0] * 8;
    y = sy[0] * 8;
    dx0 = divOr0((fen_Int64)sx[1] * 8 - x, wd);
    dy0 = divOr0((fen_Int64)sy[1] * 8 - y, wd);
    dx1 = divOr0((fen_Int64)sx[1] * 8 - x + (rx >> 1) - (lx >> 1), wd);
    dy1 = divOr0((fen_Int64)sy[1] * 8 - y + (ry >> 1) - (ly >> 1), wd);
    ddx = divOr0((fen_Int64)rx - lx, wd);
    ddy = divOr0((fen_Int64)ry - ly, wd);
  }
  // Start and steps of row `second` (0 or 1) of the current pair.
  void row(int second, fen_Int32 *px, fen_Int32 *py, fen_Int32 *psx, fen_Int32 *psy) const {
    *px = x + (second ? lx >> 1 : 0);
    *py = y + (second ? ly >> 1 : 0);
    *psx = (second ? dx1 : dx0) + ax;
    *psy = (second ? dy1 : dy0) + ay;
  }
  void next() {
    x += lx;
    y += ly;
    ax += ddx;
    ay += ddy;
  }
};

// Where the weight (or colour) rows are read: through their own corners, or
// at the source positions scaled by Q15 factors plus an offset.
struct Follow {
  const Stepping *own;  // NULL: scale the source positions
  fen_Int32 fx, fy, ox, oy;
  void row(const Stepping &src, int second, fen_Int32 *px, fen_Int32 *py, fen_Int32 *psx, fen_Int32 *psy) const {
    if (own != nullptr) return own->row(second, px, py, psx, psy);
    fen_Int32 x, y, sx, sy;
    src.row(second, &x, &y, &sx, &sy);
    *px = scaled(x, fx, ox);
    *py = scaled(y, fy, oy);
    *psx = scaled(sx, fx, 0);
    *psy = scaled(sy, fy, 0);
  }
};

// The row-buffer blend of one block: left, top, width and rows in
// destination pixels; a NULL weight image renders without mixing.
template <bool kChecked>
fen_Result blendRows(fen_Image *dst, fen_Int32 left, fen_Int32 top, fen_Int32 wd, fen_Int32 r, const fen_Image *src,
                     const fen_Int32 *sx, const fen_Int32 *sy, const fen_Image *weight, Follow wf,
                     const fen_Image *colour, Follow cf) {
  if (dst == nullptr || src == nullptr || !sx || !sy) return FEN_ERROR_PARAM;
  if (!semiplanar(dst) || !semiplanar(src)) return FEN_ERROR_UNSUPPORTED;
  if (dst->p_dat == nullptr || dst->p_dat_u == nullptr || src->p_dat == nullptr || src->p_dat_u == nullptr ||
      (weight != nullptr && weight->p_dat == nullptr) || (colour != nullptr && colour->p_dat == nullptr))
    return FEN_ERROR_PARAM;
  if (r <= 0 || wd <= 0) return FEN_OK;
  if (wd > kRowBuffer || left < 0 || top < 0 || (fen_Int64)left + wd > dst->width || (fen_Int64)top + r > dst->height)
    return FEN_ERROR_PARAM;
  fen_Image uv;
  if (fen_construct_Image(&uv, nullptr) != FEN_OK || fen_Image_initSubImageUV(&uv, src, 0, 0, src->width, src->height) != FEN_OK)
    return FEN_ERROR_PARAM;
  const auto luma_kernel = kChecked ? fen_VA4R_render_line_uint8 : fen_VA4R_render_line_uint8_nocare;
  const auto chroma_kernel = kChecked ? fen_VA4R_render_line_uint88nn : fen_VA4R_render_line_uint88nn_nocare;
  // A colour image with a chroma plane corrects the source chroma as well.
  fen_Image colour_uv;
  const bool colour_chroma = colour != nullptr && colour->p_dat_u != nullptr && semiplanar(colour) &&
                             fen_construct_Image(&colour_uv, nullptr) == FEN_OK &&
                             fen_Image_initSubImageUV(&colour_uv, colour, 0, 0, colour->width, colour->height) == FEN_OK;
  Stepping st(sx, sy, r, wd);
  Stepping *own[2] = {const_cast<Stepping *>(wf.own), const_cast<Stepping *>(cf.own)};
  fen_Uint8 wbuf[kRowBuffer], sbuf[kRowBuffer], cbuf[kRowBuffer], alpha[kRowBuffer];
  memset(wbuf, 128, sizeof wbuf);
  memset(sbuf, 128, sizeof sbuf);
  memset(cbuf, 128, sizeof cbuf);
  fen_Result ret = FEN_OK;
  for (fen_Int32 k = 0; k < r && !FEN_IS_ERROR(ret); k += 2) {
    fen_Uint8 *l0 = static_cast<fen_Uint8 *>(dst->p_dat) + (size_t)(top + k) * dst->pitch + left;
    fen_Uint8 *l1 = k + 1 < r ? l0 + dst->pitch : nullptr;
    fen_Int32 x, y, ssx, ssy;
    if (weight != nullptr) {
      wf.row(st, 0, &x, &y, &ssx, &ssy);
      ret |= fen_VA4R_render_line_uint8(wbuf, wd, weight, x, y, ssx, ssy);
    }
    for (fen_Int32 j = 0; j < wd; ++j)
      alpha[j] = (fen_Uint8)(weight != nullptr && l0[j] != 0 && (l1 == nullptr || l1[j] != 0) ? (wbuf[j] * 128 + 128) >> 8
                                                                                           : 128);
    // Chroma once per pair, then the two luma rows.
    fen_Uint8 *rows[3] = {
        static_cast<fen_Uint8 *>(dst->p_dat_u) + (size_t)((top >> 1) + k / 2) * dst->pitch_u + (size_t)(left >> 1) * 2,
        l0, l1};
    for (int job = 0; job < 3; ++job) {
      if (rows[job] == nullptr) continue;
      const bool chroma = job == 0;
      st.row(job == 2, &x, &y, &ssx, &ssy);
      ret |= chroma ? chroma_kernel(sbuf, wd, &uv, x >> 1, y >> 1, ssx, ssy) : luma_kernel(sbuf, wd, src, x, y, ssx, ssy);
      const bool correct = colour != nullptr && (!chroma || colour_chroma);
      if (correct) {
        cf.row(st, job == 2, &x, &y, &ssx, &ssy);
        ret |= chroma ? fen_VA4R_render_line_uint88nn(cbuf, wd, &colour_uv, x >> 1, y >> 1, ssx, ssy)
                      : fen_VA4R_render_line_uint8(cbuf, wd, colour, x, y, ssx, ssy);
      }
      for (fen_Int32 j = 0; j < wd; ++j) {
        fen_Int32 s = sbuf[j];
        if (correct) {
          s = s + cbuf[j] - 128;
          s = s < (chroma ? 0 : 1) ? (chroma ? 0 : 1) : (s > 255 ? 255 : s);
        }
        const fen_Int32 a = alpha[chroma ? (j & ~1) : j];
        rows[job][j] = (fen_Uint8)(((128 - a) * rows[job][j] + a * s + 64) >> 7);
      }
    }
    st.next();
    for (Stepping *o : own)
      if (o != nullptr) o->next();
  }
  return ret;
}

// The block of destination corners, and the weight image's centring offsets
// of the unchecked forms.
template <bool kChecked>
fen_Result blendCorners(fen_Image *dst, const fen_Int32 *dx, const fen_Int32 *dy, const fen_Image *src,
                        const fen_Int32 *sx, const fen_Int32 *sy, const fen_Image *weight, fen_Int32 ax, fen_Int32 ay,
                        const fen_Image *colour, fen_Int32 cx, fen_Int32 cy) {
  if (dx == nullptr || dy == nullptr || src == nullptr || weight == nullptr) return FEN_ERROR_PARAM;
  const fen_Int32 r = (fen_Int32)(((fen_Int64)dy[2] - dy[0]) >> 12), wd = (fen_Int32)(((fen_Int64)dx[1] - dx[0]) >> 12);
  const fen_Int32 wox = kChecked ? 0 : divOr0((fen_Int64)(weight->width - src->width) << 15, 2LL * src->width);
  const fen_Int32 woy = kChecked ? 0 : divOr0((fen_Int64)(weight->height - src->height) << 15, 2LL * src->height);
  return blendRows<kChecked>(dst, dx[0] >> 12, dy[0] >> 12, wd, r, src, sx, sy, weight, Follow{nullptr, ax, ay, wox, woy},
                             colour, Follow{nullptr, cx, cy, 0, 0});
}

template <bool kChecked>
fen_Result blockRender(fen_Image *dst, fen_Int32 x, fen_Int32 y, fen_Int32 w, fen_Int32 h, const fen_Image *src,
                       const fen_Int32 *sx, const fen_Int32 *sy, const fen_Image *weight, const fen_Int32 *wx,
                       const fen_Int32 *wy, const fen_Image *colour, const fen_Int32 *cx, const fen_Int32 *cy) {
  if ((weight != nullptr && (wx == nullptr || wy == nullptr)) || (colour != nullptr && (cx == nullptr || cy == nullptr)))
    return FEN_ERROR_PARAM;
  // A colour image without a weight image draws nothing.
  if (weight == nullptr && colour != nullptr) return FEN_OK;
  if (h <= 0 || w <= 0) return FEN_OK;
  Stepping ws = weight != nullptr ? Stepping(wx, wy, h, w) : Stepping(sx, sy, h, w);
  Stepping cs = colour != nullptr ? Stepping(cx, cy, h, w) : Stepping(sx, sy, h, w);
  return blendRows<kChecked>(dst, x, y, w, h, src, sx, sy, weight, Follow{&ws, 0, 0, 0, 0}, colour,
                             Follow{&cs, 0, 0, 0, 0});
}

// 255 in the weight image is 0x8000 (plus rounding room) in the row kernels.
constexpr double kWeightToQ15 = 128.50196078431372;

}  // namespace

fen_Result fen_Vistarc4ImageFunc_blendPartial_nocare2(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                     const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                     const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                     const fen_Image *p_weight, fen_Int32 wx, fen_Int32 wy) {
  const fen_Int32 *dx = dst_x, *dy = dst_y, *sx = src_x, *sy = src_y;
  if (p_dst == nullptr || p_src == nullptr || p_weight == nullptr || !dx || !dy || !sx || !sy) return FEN_ERROR_PARAM;
  if (!semiplanar(p_dst) || !semiplanar(p_src)) return FEN_ERROR_UNSUPPORTED;
  if (p_dst->p_dat == nullptr || p_dst->p_dat_u == nullptr || p_src->p_dat == nullptr || p_weight->p_dat == nullptr ||
      p_weight->width < 1 || p_weight->height < 1)
    return FEN_ERROR_PARAM;
  if ((fen_Int64)dx[1] - dx[0] <= 4095) return FEN_OK;
  const fen_Int32 r = (fen_Int32)(((fen_Int64)dy[2] - dy[0]) >> 12), wd = (fen_Int32)(((fen_Int64)dx[1] - dx[0]) >> 12);
  const fen_Int32 left = dx[0] >> 12, top = dy[0] >> 12;
  if (r <= 0) return FEN_OK;
  if (left < 0 || top < 0 || (fen_Int64)left + wd > p_dst->width || (fen_Int64)top + r > p_dst->height)
    return FEN_ERROR_PARAM;
  fen_Image uv;
  if (fen_construct_Image(&uv, nullptr) != FEN_OK ||
      fen_Image_initSubImageUV(&uv, p_src, 0, 0, p_src->width, p_src->height) != FEN_OK)
    return FEN_ERROR_PARAM;
  fen_Result ret = FEN_OK;
  for (fen_Int32 i = 0; i < r && !FEN_IS_ERROR(ret); ++i) {
    const fen_Int64 u = ((fen_Int64)sx[0] * (r - i) + (fen_Int64)sx[2] * i) / r;
    const fen_Int64 v = ((fen_Int64)sy[0] * (r - i) + (fen_Int64)sy[2] * i) / r;
    const fen_Int64 ue = ((fen_Int64)sx[1] * (r - i) + (fen_Int64)sx[3] * i) / r;
    const fen_Int64 ve = ((fen_Int64)sy[1] * (r - i) + (fen_Int64)sy[3] * i) / r;
    const fen_Int32 su = (fen_Int32)((ue - u) / wd * 8), sv = (fen_Int32)((ve - v) / wd * 8);
    const fen_Uint32 w0 = (fen_Uint32)(weightAt(p_weight, (wx * u) >> 15, (wy * v) >> 15) * kWeightToQ15);
    const fen_Uint32 w1 = (fen_Uint32)(weightAt(p_weight, (wx * ue) >> 15, (wy * ve) >> 15) * kWeightToQ15);
    const fen_Int32 row = top + i;
    fen_Uint8 *dl = static_cast<fen_Uint8 *>(p_dst->p_dat) + (size_t)row * p_dst->pitch + left;
    if ((i & 1) == 0) {
      fen_Uint8 *dc = static_cast<fen_Uint8 *>(p_dst->p_dat_u) + (size_t)(row >> 1) * p_dst->pitch_u + (left & ~1);
      ret |= fen_VA4R_blend_line_uint88nn_nocare(dc, wd, &uv, (fen_Int32)(u * 4), (fen_Int32)(v * 4), su, sv, w0, w1);
    }
    ret |= fen_VA4R_blend_line_uint8_nocare(dl, wd, p_src, (fen_Int32)(u * 8), (fen_Int32)(v * 8), su, sv, w0, w1);
  }
  return ret;
}

fen_Result fen_Vistarc4ImageFunc_blendPartial(fen_Image *p_dst, const fen_Int32 dst_x[4], const fen_Int32 dst_y[4],
                                             const fen_Image *p_src, const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                             const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay) {
  return blend<Weight::Rounded, true>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, nullptr, 0, 0);
}

fen_Result fen_Vistarc4ImageFunc_blendPartial_nocare_org(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                        const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                        const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                        const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay) {
  return blend<Weight::Halved, false>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, nullptr, 0, 0);
}

fen_Result fen_Vistarc4ImageFunc_blendPartial_wCC(fen_Image *p_dst, const fen_Int32 dst_x[4], const fen_Int32 dst_y[4],
                                                 const fen_Image *p_src, const fen_Int32 src_x[4],
                                                 const fen_Int32 src_y[4], const fen_Image *p_weight, fen_Int32 ax,
                                                 fen_Int32 ay, const fen_Image *p_colour, fen_Int32 cx, fen_Int32 cy) {
  if (p_colour == nullptr) return FEN_ERROR_PARAM;
  return blend<Weight::Rounded, true>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, p_colour, cx, cy);
}

fen_Result fen_Vistarc4ImageFunc_blendPartial_(fen_Image *p_dst, const fen_Int32 dst_x[4], const fen_Int32 dst_y[4],
                                              const fen_Image *p_src, const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                              const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay) {
  return blendCorners<true>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, nullptr, 0, 0);
}

fen_Result fen_Vistarc4ImageFunc_blendPartial_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                    const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                    const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                    const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay) {
  return blendCorners<false>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, nullptr, 0, 0);
}

fen_Result fen_Vistarc4ImageFunc_blendPartial_wCC_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                        const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                        const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                        const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay,
                                                        const fen_Image *p_colour, fen_Int32 cx, fen_Int32 cy) {
  if (p_colour == nullptr) return FEN_ERROR_PARAM;
  return blendCorners<false>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, p_colour, cx, cy);
}

fen_Result fen_Vistarc4ImageFunc_blockRender(fen_Image *p_dst, fen_Int32 x, fen_Int32 y, fen_Int32 width, fen_Int32 height,
                                            const fen_Image *p_src, const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                            const fen_Image *p_weight, const fen_Int32 weight_x[4],
                                            const fen_Int32 weight_y[4], const fen_Image *p_colour,
                                            const fen_Int32 colour_x[4], const fen_Int32 colour_y[4]) {
  return blockRender<true>(p_dst, x, y, width, height, p_src, src_x, src_y, p_weight, weight_x, weight_y, p_colour,
                           colour_x, colour_y);
}

fen_Result fen_Vistarc4ImageFunc_blockRender_nocare(fen_Image *p_dst, fen_Int32 x, fen_Int32 y, fen_Int32 width,
                                                   fen_Int32 height, const fen_Image *p_src, const fen_Int32 src_x[4],
                                                   const fen_Int32 src_y[4], const fen_Image *p_weight,
                                                   const fen_Int32 weight_x[4], const fen_Int32 weight_y[4],
                                                   const fen_Image *p_colour, const fen_Int32 colour_x[4],
                                                   const fen_Int32 colour_y[4]) {
  return blockRender<false>(p_dst, x, y, width, height, p_src, src_x, src_y, p_weight, weight_x, weight_y, p_colour,
                            colour_x, colour_y);
}
