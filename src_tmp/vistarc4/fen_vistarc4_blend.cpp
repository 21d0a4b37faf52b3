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

template <bool kChecked>
fen_Result blendRows(fen_Image *dst, const fen_Int32 *dx, const fen_Int32 *dy, const fen_Image *src, const fen_Int32 *sx,
                     const fen_Int32 *sy, const fen_Image *weight, fen_Int32 ax, fen_Int32 ay, const fen_Image *colour,
                     fen_Int32 cx, fen_Int32 cy) {
  if (dst == nullptr || src == nullptr || weight == nullptr || !dx || !dy || !sx || !sy) return FEN_ERROR_PARAM;
  if (!semiplanar(dst) || !semiplanar(src)) return FEN_ERROR_UNSUPPORTED;
  if (dst->p_dat == nullptr || dst->p_dat_u == nullptr || src->p_dat == nullptr || src->p_dat_u == nullptr ||
      weight->p_dat == nullptr || (colour != nullptr && colour->p_dat == nullptr))
    return FEN_ERROR_PARAM;
  const fen_Int32 r = (fen_Int32)(((fen_Int64)dy[2] - dy[0]) >> 12), wd = (fen_Int32)(((fen_Int64)dx[1] - dx[0]) >> 12);
  const fen_Int32 left = dx[0] >> 12, top = dy[0] >> 12;
  if (r <= 0 || wd <= 0) return FEN_OK;
  if (wd > kRowBuffer || left < 0 || top < 0 || (fen_Int64)left + wd > dst->width || (fen_Int64)top + r > dst->height)
    return FEN_ERROR_PARAM;
  fen_Image uv;
  if (fen_construct_Image(&uv, nullptr) != FEN_OK || fen_Image_initSubImageUV(&uv, src, 0, 0, src->width, src->height) != FEN_OK)
    return FEN_ERROR_PARAM;
  const auto luma_kernel = kChecked ? fen_VA4R_render_line_uint8 : fen_VA4R_render_line_uint8_nocare;
  const auto chroma_kernel = kChecked ? fen_VA4R_render_line_uint88nn : fen_VA4R_render_line_uint88nn_nocare;
  // The unchecked forms centre the weight image on the source.
  const fen_Int32 wox = kChecked ? 0 : divOr0((fen_Int64)(weight->width - src->width) << 15, 2LL * src->width);
  const fen_Int32 woy = kChecked ? 0 : divOr0((fen_Int64)(weight->height - src->height) << 15, 2LL * src->height);
  const fen_Int32 lx = divOr0((fen_Int64)(sx[2] - sx[0]) << 4, r), ly = divOr0((fen_Int64)(sy[2] - sy[0]) << 4, r);
  const fen_Int32 rx = divOr0((fen_Int64)(sx[3] - sx[1]) << 4, r), ry = divOr0((fen_Int64)(sy[3] - sy[1]) << 4, r);
  fen_Int32 x = sx[0] * 8, y = sy[0] * 8;
  const fen_Int32 dx0 = divOr0((fen_Int64)sx[1] * 8 - x, wd), dy0 = divOr0((fen_Int64)sy[1] * 8 - y, wd);
  const fen_Int32 dx1 = divOr0((fen_Int64)sx[1] * 8 - x + (rx >> 1) - (lx >> 1), wd);
  const fen_Int32 dy1 = divOr0((fen_Int64)sy[1] * 8 - y + (ry >> 1) - (ly >> 1), wd);
  const fen_Int32 ddx = divOr0((fen_Int64)rx - lx, wd), ddy = divOr0((fen_Int64)ry - ly, wd);
  fen_Uint8 wbuf[kRowBuffer], sbuf[kRowBuffer], cbuf[kRowBuffer], alpha[kRowBuffer];
  memset(wbuf, 128, sizeof wbuf);
  memset(sbuf, 128, sizeof sbuf);
  memset(cbuf, 128, sizeof cbuf);
  fen_Result ret = FEN_OK;
  fen_Int32 acx = 0, acy = 0;
  for (fen_Int32 k = 0; k < r && !FEN_IS_ERROR(ret); k += 2, x += lx, y += ly, acx += ddx, acy += ddy) {
    fen_Uint8 *l0 = static_cast<fen_Uint8 *>(dst->p_dat) + (size_t)(top + k) * dst->pitch + left;
    fen_Uint8 *l1 = k + 1 < r ? l0 + dst->pitch : nullptr;
    ret |= fen_VA4R_render_line_uint8(wbuf, wd, weight, scaled(x, ax, wox), scaled(y, ay, woy), scaled(dx0 + acx, ax, 0),
                                      scaled(dy0 + acy, ay, 0));
    for (fen_Int32 j = 0; j < wd; ++j)
      alpha[j] = (fen_Uint8)(l0[j] != 0 && (l1 == nullptr || l1[j] != 0) ? (wbuf[j] * 128 + 128) >> 8 : 128);
    // Chroma once per pair, then the two luma rows.
    struct RowJob {
      fen_Uint8 *d;
      const fen_Image *img;
      fen_Int32 x, y, sx, sy;
      bool chroma;
    } jobs[3] = {
        {static_cast<fen_Uint8 *>(dst->p_dat_u) + (size_t)((top >> 1) + k / 2) * dst->pitch_u + (size_t)(left >> 1) * 2,
         &uv, x >> 1, y >> 1, dx0 + acx, dy0 + acy, true},
        {l0, src, x, y, dx0 + acx, dy0 + acy, false},
        {l1, src, x + (lx >> 1), y + (ly >> 1), dx1 + acx, dy1 + acy, false}};
    for (const RowJob &job : jobs) {
      if (job.d == nullptr) continue;
      ret |= (job.chroma ? chroma_kernel : luma_kernel)(sbuf, wd, job.img, job.x, job.y, job.sx, job.sy);
      if (colour != nullptr && !job.chroma)
        ret |= fen_VA4R_render_line_uint8(cbuf, wd, colour, scaled(job.x, cx, 0), scaled(job.y, cy, 0),
                                          scaled(job.sx, cx, 0), scaled(job.sy, cy, 0));
      for (fen_Int32 j = 0; j < wd; ++j) {
        fen_Int32 s = sbuf[j];
        if (colour != nullptr && !job.chroma) {
          s = s + cbuf[j] - 128;
          s = s < 1 ? 1 : (s > 255 ? 255 : s);
        }
        const fen_Int32 a = alpha[job.chroma ? (j & ~1) : j];
        job.d[j] = (fen_Uint8)(((128 - a) * job.d[j] + a * s + 64) >> 7);
      }
    }
  }
  return ret;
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
  return blendRows<true>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, nullptr, 0, 0);
}

fen_Result fen_Vistarc4ImageFunc_blendPartial_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                    const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                    const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                    const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay) {
  return blendRows<false>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, nullptr, 0, 0);
}

fen_Result fen_Vistarc4ImageFunc_blendPartial_wCC_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                        const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                        const fen_Int32 src_x[4], const fen_Int32 src_y[4],
                                                        const fen_Image *p_weight, fen_Int32 ax, fen_Int32 ay,
                                                        const fen_Image *p_colour, fen_Int32 cx, fen_Int32 cy) {
  if (p_colour == nullptr) return FEN_ERROR_PARAM;
  return blendRows<false>(p_dst, dst_x, dst_y, p_src, src_x, src_y, p_weight, ax, ay, p_colour, cx, cy);
}
