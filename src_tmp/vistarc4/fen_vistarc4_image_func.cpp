// Block renderers: corner stepping shared by the checked and unchecked forms.
#include "vistarc4/fen_vistarc4_image_func.h"

#include <math.h>

#include "vistarc4/fen_va4r.h"

namespace {

typedef fen_Result (*RowKernel)(FEN_VA4R_RENDER_ARGS);

bool semiplanar(fen_Int32 format) {
  return format == FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR || format == FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR;
}

fen_Int32 divOrZero(fen_Int64 a, fen_Int64 b) { return b == 0 ? 0 : (fen_Int32)(a / b); }

// The block in destination pixels, checked against the destination and the
// chroma layout; false when the arguments cannot be drawn.
struct Block {
  fen_Int32 left, top, rows, width;
};

fen_Result blockOf(const fen_Image *dst, const fen_Int32 *dx, const fen_Int32 *dy, const fen_Image *src,
                   const fen_Int32 *sx, const fen_Int32 *sy, Block *b) {
  if (dst == nullptr || src == nullptr || dx == nullptr || dy == nullptr || sx == nullptr || sy == nullptr)
    return FEN_ERROR_PARAM;
  if (dst->p_dat == nullptr || src->p_dat == nullptr) return FEN_ERROR_PARAM;
  b->left = dx[0] >> 12;
  b->top = dy[0] >> 12;
  b->rows = (fen_Int32)(((fen_Int64)dy[2] - dy[0]) >> 12);
  b->width = (fen_Int32)(((fen_Int64)dx[1] - dx[0]) >> 12);
  if (b->rows <= 0 || b->width <= 0) return FEN_OK;
  if (b->left < 0 || b->top < 0 || (fen_Int64)b->left + b->width > dst->width ||
      (fen_Int64)b->top + b->rows > dst->height)
    return FEN_ERROR_PARAM;
  return FEN_OK;
}

// Rows in pairs with the corner stepping; on semiplanar images one chroma
// row before each pair.
fen_Result stepBlock(fen_Image *dst, const Block &b, const fen_Int32 *dxs, const fen_Int32 *dys, const fen_Image *src,
                     const fen_Int32 *sx, const fen_Int32 *sy, RowKernel luma, RowKernel chroma) {
  fen_Result ret = FEN_OK;
  const fen_Int32 r = b.rows, wd = b.width;
  const fen_Int32 lx = divOrZero((fen_Int64)(sx[2] - sx[0]) << 4, r), ly = divOrZero((fen_Int64)(sy[2] - sy[0]) << 4, r);
  const fen_Int32 rx = divOrZero((fen_Int64)(sx[3] - sx[1]) << 4, r), ry = divOrZero((fen_Int64)(sy[3] - sy[1]) << 4, r);
  fen_Int32 x = sx[0] * 8, y = sy[0] * 8;
  const fen_Int32 dx0 = divOrZero((fen_Int64)sx[1] * 8 - x, wd), dy0 = divOrZero((fen_Int64)sy[1] * 8 - y, wd);
  const fen_Int32 dx1 = divOrZero((fen_Int64)sx[1] * 8 - x + (rx >> 1) - (lx >> 1), wd);
  const fen_Int32 dy1 = divOrZero((fen_Int64)sy[1] * 8 - y + (ry >> 1) - (ly >> 1), wd);
  const fen_Int32 ddx = divOrZero((fen_Int64)rx - lx, wd), ddy = divOrZero((fen_Int64)ry - ly, wd);
  fen_Image uv;
  if (chroma != nullptr) {
    if (fen_construct_Image(&uv, nullptr) != FEN_OK ||
        fen_Image_initSubImageUV(&uv, src, 0, 0, src->width, src->height) != FEN_OK || dst->p_dat_u == nullptr)
      return FEN_ERROR_PARAM;
  }
  fen_Uint8 *const luma0 = static_cast<fen_Uint8 *>(dst->p_dat) + (size_t)b.top * dst->pitch + b.left;
  fen_Int32 ax = 0, ay = 0;
  (void)dxs;
  (void)dys;
  for (fen_Int32 k = 0; k < r; k += 2, x += lx, y += ly, ax += ddx, ay += ddy) {
    if (chroma != nullptr) {
      fen_Uint8 *c = static_cast<fen_Uint8 *>(dst->p_dat_u) + (size_t)((b.top >> 1) + k / 2) * dst->pitch_u +
                     (size_t)(b.left >> 1) * 2;
      ret |= chroma(c, wd, &uv, x >> 1, y >> 1, dx0 + ax, dy0 + ay);
    }
    ret |= luma(luma0 + (size_t)k * dst->pitch, wd, src, x, y, dx0 + ax, dy0 + ay);
    if (k + 1 < r) ret |= luma(luma0 + (size_t)(k + 1) * dst->pitch, wd, src, x + (lx >> 1), y + (ly >> 1), dx1 + ax, dy1 + ay);
    if (FEN_IS_ERROR(ret)) break;
  }
  return ret;
}

constexpr fen_Int32 kSegment = 64;

struct WarpArg {
  fen_Image *dst;
  const fen_Image *src;
  const fen_Mvec8Real *m;
};

// Q15 source position of destination point (x, y).
void mapQ15(const fen_Mvec8Real *m, double x, double y, fen_Int64 *qx, fen_Int64 *qy) {
  const double *a = m->m;
  const double w = a[6] * x + a[7] * y + a[8];
  const double sx = (a[0] * x + a[1] * y + a[2]) / w, sy = (a[3] * x + a[4] * y + a[5]) / w;
  // Far or undefined positions land outside the source.
  *qx = isfinite(sx) && fabs(sx) < 65536.0 ? llround(sx * 32768.0) : -(1LL << 40);
  *qy = isfinite(sy) && fabs(sy) < 65536.0 ? llround(sy * 32768.0) : -(1LL << 40);
}

// Luma at a Q15 position: 0 outside, nearest on the last column or row, 7-bit bilinear elsewhere.
fen_Uint8 lumaAt(const fen_Image *s, fen_Int64 x, fen_Int64 y) {
  if (x < 0 || y < 0 || (x >> 15) >= s->width || (y >> 15) >= s->height) return 0;
  const fen_Int64 i = x >> 15, j = y >> 15;
  const fen_Uint8 *p = static_cast<const fen_Uint8 *>(s->p_dat) + (size_t)j * s->pitch + i;
  if (i == s->width - 1 || j == s->height - 1) return *p;
  const fen_Int32 fx = (fen_Int32)(x >> 8) & 127, fy = (fen_Int32)(y >> 8) & 127;
  return (fen_Uint8)(((128 - fy) * ((128 - fx) * p[0] + fx * p[1]) + fy * ((128 - fx) * p[s->pitch] + fx * p[s->pitch + 1]) +
                      8192) >> 14);
}

// A chroma pair at a Q15 position of the chroma view: 128 outside, nearest on
// the last column or row, 15-bit bilinear (truncating) elsewhere.
void chromaAt(const fen_Image *s, fen_Int64 x, fen_Int64 y, fen_Uint8 *out) {
  const fen_Int32 cw = s->width / 2, ch = s->height / 2;
  if (x < 0 || y < 0 || (x >> 15) >= cw || (y >> 15) >= ch) {
    out[0] = out[1] = 128;
    return;
  }
  const fen_Int64 i = x >> 15, j = y >> 15;
  const fen_Uint8 *p = static_cast<const fen_Uint8 *>(s->p_dat_u) + (size_t)j * s->pitch_u + (size_t)i * 2;
  for (int c = 0; c < 2; ++c) {
    if (i == cw - 1 || j == ch - 1) {
      out[c] = p[c];
      continue;
    }
    const fen_Int64 a = x & 0x7FFF, cc = y & 0x7FFF;
    const fen_Int64 top = ((0x8000 - a) * p[c] + a * p[2 + c]) >> 10;
    const fen_Int64 bottom = ((0x8000 - a) * p[s->pitch_u + c] + a * p[s->pitch_u + 2 + c]) >> 10;
    out[c] = (fen_Uint8)(((0x8000 - cc) * top + cc * bottom) >> 20);
  }
}

fen_Result warpRowPair(void *arg, fen_Int32 t, const fen_PelContext *) {
  const WarpArg &a = *static_cast<const WarpArg *>(arg);
  const fen_Int32 w = a.dst->width;
  const bool sp = semiplanar(a.dst->format);
  fen_Uint8 *rows[2] = {static_cast<fen_Uint8 *>(a.dst->p_dat) + (size_t)(2 * t) * a.dst->pitch,
                        static_cast<fen_Uint8 *>(a.dst->p_dat) + (size_t)(2 * t + 1) * a.dst->pitch};
  for (fen_Int32 x0 = 0; x0 < w; x0 += kSegment) {
    const fen_Int32 len = w - x0 < kSegment ? w - x0 : kSegment;
    fen_Int64 start[2][2], step[2][2];
    for (int r = 0; r < 2; ++r) {
      fen_Int64 ex, ey;
      mapQ15(a.m, x0, 2 * t + r, &start[r][0], &start[r][1]);
      mapQ15(a.m, x0 + len, 2 * t + r, &ex, &ey);
      step[r][0] = (ex - start[r][0]) / len;
      step[r][1] = (ey - start[r][1]) / len;
      for (fen_Int32 j = 0; j < len; ++j)
        rows[r][x0 + j] = lumaAt(a.src, start[r][0] + step[r][0] * j, start[r][1] + step[r][1] * j);
    }
    if (!sp) continue;
    fen_Uint8 *c = static_cast<fen_Uint8 *>(a.dst->p_dat_u) + (size_t)t * a.dst->pitch_u + (size_t)x0;
    const fen_Int64 cx = (start[0][0] + start[1][0] + 2) >> 2, cy = (start[0][1] + start[1][1] + 2) >> 2;
    const fen_Int64 sx = ((step[0][0] + step[1][0] + 2) >> 2) * 2, sy = ((step[0][1] + step[1][1] + 2) >> 2) * 2;
    for (fen_Int32 j = 0; j < len / 2; ++j) chromaAt(a.src, cx + sx * j, cy + sy * j, c + 2 * j);
  }
  return FEN_OK;
}

}  // namespace

fen_Result fen_Vistarc4ImageFunc_render(fen_Pel *pel, void *p_unused, fen_Image *p_dst, const fen_Image *p_src,
                                       const fen_Mvec8Real *p_m) {
  (void)p_unused;
  if (p_dst == nullptr || p_src == nullptr || p_m == nullptr || p_dst->p_dat == nullptr || p_src->p_dat == nullptr)
    return FEN_ERROR_PARAM;
  const bool sp = semiplanar(p_dst->format);
  if (!sp && p_dst->format != FEN_IMAGE_FORMAT_UINT8) return FEN_ERROR_UNSUPPORTED;
  if (sp != semiplanar(p_src->format) || (sp && (p_dst->p_dat_u == nullptr || p_src->p_dat_u == nullptr)))
    return FEN_ERROR_PARAM;
  static constexpr fen_PelKernel kKernel = fen_PelKernelFor<&warpRowPair>();
  WarpArg arg = {p_dst, p_src, p_m};
  return p_dst->height >= 2 && p_dst->width > 0 ? fen_Pel_execute(pel, &kKernel, &arg, p_dst->height >> 1) : FEN_OK;
}

fen_Result fen_Vistarc4ImageFunc_renderPartial(fen_Image *p_dst, const fen_Int32 dst_x[4], const fen_Int32 dst_y[4],
                                              const fen_Image *p_src, const fen_Int32 src_x[4],
                                              const fen_Int32 src_y[4]) {
  Block b;
  const fen_Result ret = blockOf(p_dst, dst_x, dst_y, p_src, src_x, src_y, &b);
  if (ret != FEN_OK) return ret;
  const bool sp = semiplanar(p_dst->format);
  if (!sp && p_dst->format != FEN_IMAGE_FORMAT_UINT8) return FEN_ERROR_UNSUPPORTED;
  if (b.rows <= 0 || b.width <= 0 || dst_y[2] - dst_y[0] <= 4095) return FEN_OK;
  return stepBlock(p_dst, b, dst_x, dst_y, p_src, src_x, src_y, fen_VA4R_render_line_uint8,
                   sp ? fen_VA4R_render_line_uint88nn : nullptr);
}

fen_Result fen_Vistarc4ImageFunc_drawPartial_nocare(fen_Image *p_dst, const fen_Int32 dst_x[4],
                                                   const fen_Int32 dst_y[4], const fen_Image *p_src,
                                                   const fen_Int32 src_x[4], const fen_Int32 src_y[4]) {
  Block b;
  const fen_Result ret = blockOf(p_dst, dst_x, dst_y, p_src, src_x, src_y, &b);
  if (ret != FEN_OK) return ret;
  if (!semiplanar(p_dst->format)) return FEN_ERROR_UNSUPPORTED;
  if (dst_y[2] - dst_y[0] <= 4095 || dst_x[1] - dst_x[0] <= 4095) return FEN_OK;
  return stepBlock(p_dst, b, dst_x, dst_y, p_src, src_x, src_y, fen_VA4R_render_line_uint8_nocare,
                   fen_VA4R_render_line_uint88nn_nocare);
}

fen_Result fen_Vistarc4ImageFunc_drawPartial(fen_Image *p_dst, const fen_Int32 dst_x[4], const fen_Int32 dst_y[4],
                                            const fen_Image *p_src, const fen_Int32 src_x[4],
                                            const fen_Int32 src_y[4]) {
  Block b;
  const fen_Result ret = blockOf(p_dst, dst_x, dst_y, p_src, src_x, src_y, &b);
  if (ret != FEN_OK) return ret;
  if (!semiplanar(p_dst->format) || !semiplanar(p_src->format)) return FEN_ERROR_UNSUPPORTED;
  if (p_dst->p_dat_u == nullptr || p_src->p_dat_u == nullptr) return FEN_ERROR_PARAM;
  if (b.rows <= 0 || dst_x[1] - dst_x[0] <= 4095) return FEN_OK;
  const fen_Int32 r = b.rows, wd = b.width;
  const fen_Uint8 *sl = static_cast<const fen_Uint8 *>(p_src->p_dat);
  const fen_Uint8 *sc = static_cast<const fen_Uint8 *>(p_src->p_dat_u);
  for (fen_Int32 i = 0; i < r; ++i) {
    const fen_Int64 left = ((fen_Int64)src_x[0] * (r - i) + (fen_Int64)src_x[2] * i) / r;
    const fen_Int64 right = ((fen_Int64)src_x[1] * (r - i) + (fen_Int64)src_x[3] * i) / r;
    const fen_Int64 top = ((fen_Int64)src_y[0] * (r - i) + (fen_Int64)src_y[2] * i) / r;
    const fen_Int64 bottom = ((fen_Int64)src_y[1] * (r - i) + (fen_Int64)src_y[3] * i) / r;
    const fen_Int64 stx = (right - left) / wd, sty = (bottom - top) / wd;
    fen_Int64 x = left + 2048, y = top + 2048;
    const fen_Int32 row = b.top + i;
    fen_Uint8 *dl = static_cast<fen_Uint8 *>(p_dst->p_dat) + (size_t)row * p_dst->pitch + b.left;
    for (fen_Int32 j = 0; j < wd; ++j, x += stx, y += sty) {
      if (dl[j] != 0) continue;
      if (x < 0 || y < 0 || (x >> 12) >= p_src->width || (y >> 12) >= p_src->height) continue;
      const fen_Uint8 v = sl[(size_t)(y >> 12) * p_src->pitch + (size_t)(x >> 12)];
      if (v != 0) dl[j] = v;
      if ((i & 1) == 0 && (j & 1) == 0) {
        const fen_Uint8 *s = sc + (size_t)(y >> 13) * p_src->pitch_u + (size_t)(x >> 13) * 2;
        fen_Uint8 *d = static_cast<fen_Uint8 *>(p_dst->p_dat_u) + (size_t)(row >> 1) * p_dst->pitch_u +
                       (size_t)((b.left + j) >> 1) * 2;
        d[0] = s[0];
        d[1] = s[1];
      }
    }
  }
  return FEN_OK;
}
