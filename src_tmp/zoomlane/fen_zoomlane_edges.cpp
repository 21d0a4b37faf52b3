// Drawing through a grid whose cells may reach beyond the source image:
// the pixels whose source lies inside are drawn, the others are black.
#include <math.h>

#include "fen_check.h"
#include "zoomlane/fen_zoomlane_internal.h"

namespace {

// The renderer skips a cell with a corner this far out, whatever its flag.
constexpr double kFar = 16777216.0;

// Node indexes of the corners (TL, TR, BL, BR) of cell k.
void cornersOf(const fen_Renderer2_Grid &g, fen_Int64 k, fen_Int64 c[4]) {
  const fen_Int64 cols = g.num_x - 1, tl = k % cols + k / cols * g.num_x;
  c[0] = tl, c[1] = tl + 1, c[2] = tl + g.num_x, c[3] = tl + g.num_x + 1;
}

// The renderer's test with its boundary check clear: every corner inside
// [0, w] x [0, h] (NaN is not).
bool plainCell(const fen_Renderer2_Grid &g, fen_Int64 k, double w, double h) {
  fen_Int64 c[4];
  cornersOf(g, k, c);
  for (fen_Int64 n : c)
    if (!(g.p_src_x[n] >= 0.0 && g.p_src_x[n] <= w && g.p_src_y[n] >= 0.0 && g.p_src_y[n] <= h)) return false;
  return true;
}

struct TrimArg {
  fen_Renderer2_KernelArg cells;  // the renderer's per-cell argument, one cell per index
  fen_PelBodyEach draw;           // its cell body
  double w, h;                    // the source's size
};

// Cell k with the boundary trim, unless the plain pass has drawn it.
fen_Result trimmedCell(void *kernel_arg, fen_Int32 k, const fen_PelContext *ctx) {
  TrimArg *a = (TrimArg *)kernel_arg;
  if (plainCell(a->cells.p_grid->grid, k, a->w, a->h)) return FEN_OK;
  return a->draw(&a->cells, k, ctx);
}

const fen_PelKernel kTrimmedCells = fen_PelKernelFor<&trimmedCell>();

// ---- direct samples where the trimmed pass left a pixel black ----

// One cell: its corners' sources (TL, TR, BL, BR as x, y) and its output
// rectangle (right and bottom exclusive). Output pixel (left + u, top + v)
// takes its source at the bilinear blend of the corners at (u / width,
// v / height), as the renderer's kernels do.
struct CellGeometry {
  double q[8];
  fen_Int32 left, top, right, bottom;

  void source(double x, double y, double *sx, double *sy) const {
    const double u = (x - left) / (right - left), v = (y - top) / (bottom - top);
    double p[2];
    for (int c = 0; c < 2; c++)
      p[c] = q[c] + u * (q[2 + c] - q[c]) + v * (q[4 + c] - q[c]) + u * v * (q[6 + c] - q[4 + c] - q[2 + c] + q[c]);
    *sx = p[0], *sy = p[1];
  }

  // The columns [*x0, *x1) of row y that may have a source inside
  // [0, w1] x [0, h1]: along a row the source moves on a line, so the span
  // is one interval, widened by a column at both ends for rounding (each
  // pixel is then tested on its own).
  void span(fen_Int32 y, double w1, double h1, fen_Int32 *x0, fen_Int32 *x1) const {
    const double v = (double)(y - top) / (bottom - top), n = right - left, lim[2] = {w1, h1};
    double lo = 0.0, hi = n;
    for (int c = 0; c < 2; c++) {
      const double a = q[c] + v * (q[4 + c] - q[c]);
      const double b = ((q[2 + c] - q[c]) + v * (q[6 + c] - q[4 + c] - q[2 + c] + q[c])) / n;
      if (fabs(b) < 1e-9) {
        if (a < -1.0 || a > lim[c] + 1.0) hi = lo;
        continue;
      }
      double t0 = -a / b, t1 = (lim[c] - a) / b;
      if (t0 > t1) {
        const double t = t0;
        t0 = t1, t1 = t;
      }
      lo = t0 > lo ? t0 : lo;
      hi = t1 < hi ? t1 : hi;
    }
    if (!(lo <= hi)) {
      *x0 = *x1 = left;
      return;
    }
    const fen_Int32 b = (fen_Int32)floor(lo) - 1, e = (fen_Int32)ceil(hi) + 2;
    *x0 = left + (b > 0 ? b : 0);
    *x1 = left + (e < right - left ? e : right - left);
  }
};

inline fen_Uint8 *row8(void *plane, fen_Int32 pitch, fen_Int64 y) { return (fen_Uint8 *)plane + y * pitch; }

inline bool insideBox(double x, double y, double w1, double h1) { return x >= 0.0 && x <= w1 && y >= 0.0 && y <= h1; }

// The bilinear sample of luma at (x, y) in [0, w - 1] x [0, h - 1]: on the
// last column or row the pixel beyond is the last one itself.
fen_Uint8 lumaAt(const fen_Image *s, double x, double y) {
  const fen_Int64 x0 = (fen_Int64)x, y0 = (fen_Int64)y;
  const fen_Int64 x1 = x0 + 1 < s->width ? x0 + 1 : x0, y1 = y0 + 1 < s->height ? y0 + 1 : y0;
  const double fx = x - x0, fy = y - y0;
  const fen_Uint8 *r0 = row8(s->p_dat, s->pitch, y0), *r1 = row8(s->p_dat, s->pitch, y1);
  const double t = r0[x0] + fx * (r0[x1] - r0[x0]), b = r1[x0] + fx * (r1[x1] - r1[x0]);
  return (fen_Uint8)(t + fy * (b - t) + 0.5);
}

inline fen_Int64 clampIndex(double v, fen_Int64 last) {
  return v >= (double)last ? last : v > 0.0 ? (fen_Int64)v : 0;
}

struct FillArg {
  const fen_Renderer2_Grid *g;
  fen_Image *out;
  const fen_Image *src;
};

// Whether cell k is partly covered and can have sources: not drawn by the
// plain pass, every corner finite and within 2^24 px; *c its geometry.
bool partlyCovered(const fen_Renderer2_Grid &g, fen_Int64 k, const fen_Image *src, CellGeometry *c) {
  fen_Int64 n[4];
  if (plainCell(g, k, src->width, src->height)) return false;
  cornersOf(g, k, n);
  for (int i = 0; i < 4; i++) {
    c->q[2 * i] = g.p_src_x[n[i]], c->q[2 * i + 1] = g.p_src_y[n[i]];
    if (!(fabs(c->q[2 * i]) < kFar && fabs(c->q[2 * i + 1]) < kFar)) return false;
  }
  c->left = g.p_node_x[n[0]], c->top = g.p_node_y[n[0]];
  c->right = g.p_node_x[n[3]], c->bottom = g.p_node_y[n[3]];
  return c->left < c->right && c->top < c->bottom;
}

// The chroma pairs of a cell's 2 x 2 blocks (those whose first pixel lies
// in the cell) that are still black while a pixel of the block has luma:
// the pair nearest the source of the block's centre, as the high-quality
// kernels take it, clamped to the input.
void fillChroma(const FillArg &a, const CellGeometry &c) {
  const fen_Image *s = a.src, *o = a.out;
  for (fen_Int32 y = (c.top + 1) & ~1; y < c.bottom; y += 2) {
    const fen_Uint8 *l0 = row8(o->p_dat, o->pitch, y), *l1 = y + 1 < c.bottom ? row8(o->p_dat, o->pitch, y + 1) : l0;
    fen_Uint8 *d = row8(o->p_dat_u, o->pitch_u, y >> 1);
    for (fen_Int32 x = (c.left + 1) & ~1; x < c.right; x += 2) {
      const fen_Int32 x1 = x + 1 < c.right ? x + 1 : x;
      if (d[x] != 128 || d[x + 1] != 128 || (l0[x] | l0[x1] | l1[x] | l1[x1]) == 0) continue;
      double sx, sy;
      c.source(x + 0.5, y + 0.5, &sx, &sy);
      const fen_Int64 ix = clampIndex(sx + 0.5, s->width - 1) & ~1, iy = clampIndex(sy + 0.5, s->height - 1) >> 1;
      const fen_Uint8 *p = row8(s->p_dat_u, s->pitch_u, iy) + ix;
      d[x] = p[0], d[x + 1] = p[1];
    }
  }
}

// Cell k of a partly covered grid: every pixel still black whose source
// lies inside [0, w - 1] x [0, h - 1] takes the bilinear sample of luma
// there, and then its block's chroma pair. A pixel the renderer drew dark
// is sampled again at nearly its own position: harmless.
template <bool Chroma>
fen_Result fillCell(void *kernel_arg, fen_Int32 k, const fen_PelContext *) {
  const FillArg *a = (const FillArg *)kernel_arg;
  const double w1 = a->src->width - 1, h1 = a->src->height - 1;
  CellGeometry c;
  if (!partlyCovered(*a->g, k, a->src, &c)) return FEN_OK;
  for (fen_Int32 y = c.top; y < c.bottom; y++) {
    fen_Uint8 *d = row8(a->out->p_dat, a->out->pitch, y);
    fen_Int32 x0, x1;
    c.span(y, w1, h1, &x0, &x1);
    for (fen_Int32 x = x0; x < x1; x++) {
      if (d[x] != 0) continue;
      double sx, sy;
      c.source(x, y, &sx, &sy);
      if (insideBox(sx, sy, w1, h1)) d[x] = lumaAt(a->src, sx, sy);
    }
  }
  if (Chroma) fillChroma(*a, c);
  return FEN_OK;
}

// The direct samples by output format: luma alone, or luma with a chroma
// pair per 2 x 2 block.
struct FillSet {
  fen_Int32 format;
  fen_PelKernel kernel;
};
const FillSet kFillSets[] = {
    {FEN_IMAGE_FORMAT_UINT8, fen_PelKernelFor<&fillCell<false>>()},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, fen_PelKernelFor<&fillCell<true>>()},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, fen_PelKernelFor<&fillCell<true>>()},
};

const fen_PelKernel *fillKernel(fen_Int32 format) {
  for (const FillSet &s : kFillSets)
    if (s.format == format) return &s.kernel;
  return nullptr;
}

}  // namespace

namespace fen_zoomlane {

Coverage coverageOf(const fen_Renderer2_Grid &g, fen_Int32 w, fen_Int32 h) {
  const double right = w - 2, bottom = h - 2;
  const fen_Int64 cells = g.num_x > 1 && g.num_y > 1 ? (fen_Int64)(g.num_x - 1) * (g.num_y - 1) : 0;
  fen_Int64 plain = 0, trimmed = 0;
  for (fen_Int64 k = 0; k < cells; k++) {
    fen_Int64 c[4];
    cornersOf(g, k, c);
    int in = 0, near = 0;
    for (fen_Int64 n : c) {
      const double x = g.p_src_x[n], y = g.p_src_y[n];
      // A point that is not finite fails both tests: a point far outside.
      near += fabs(x) < kFar && fabs(y) < kFar;
      in += x >= 0.0 && x <= right && y >= 0.0 && y <= bottom;
    }
    plain += plainCell(g, k, w, h);
    trimmed += near == 4 && in > 0;
  }
  return plain == cells ? Coverage::kWhole : plain + trimmed > 0 ? Coverage::kPartly : Coverage::kNone;
}

bool drawsPartly(fen_Int32 format) { return fillKernel(format) != nullptr; }

fen_Result drawPartlyCovered(fen_Renderer2 *r, fen_Image *out, const fen_Image *src, const fen_Renderer2_Params *grid) {
  fen_Result ret = FEN_OK;
  const fen_Int32 flag = r->boundary_check;
  const fen_Renderer2_Grid &g = grid->grid;
  const fen_PelKernel *fill = fillKernel(out->format);
  const fen_Int32 cells = (g.num_x - 1) * (g.num_y - 1);
  TrimArg arg = {};
  FillArg fill_arg = {&g, out, src};
  FEN_CHECK_COND(ret, fill != nullptr, FEN_ERROR_UNSUPPORTED, L_EXIT);
  // The cells the plain pass skipped, trimmed to the source, so that the
  // cells it drew keep their bytes.
  arg.w = src->width, arg.h = src->height;
  FEN_CHECK(ret, fen_Renderer2_getKernelArg( r, &arg.cells, out, src, grid, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_getKernelFunc( r, &arg.draw ), L_EXIT);
  if (g.num_x < 2 || g.num_y < 2) goto L_EXIT;
  FEN_CHECK(ret, fen_Renderer2_setBoundaryCheck( r, 1 ), L_EXIT);
  ret |= fen_Pel_execute(r->p_pel, &kTrimmedCells, &arg, cells);
  ret |= fen_Renderer2_setBoundaryCheck(r, flag);
  if (FEN_IS_ERROR(ret)) goto L_EXIT;
  // The trim keeps a pixel pair's positions inside [0, w - 2] x [0, h - 2]:
  // what it left in the band up to the last pixel centre is sampled here.
  FEN_CHECK(ret, fen_Pel_execute( r->p_pel, fill, &fill_arg, cells ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result renderCovered(fen_Renderer2 *r, fen_Image *out, const fen_Image *src, const fen_Renderer2_Params *grid,
                         Coverage c, fen_Result (*black)(fen_Image *)) {
  fen_Result ret = FEN_OK;
  if (c != Coverage::kWhole) {
    FEN_CHECK_COND(ret, drawsPartly(out->format), FEN_ERROR_UNSUPPORTED, L_EXIT);
    FEN_CHECK(ret, black( out ), L_EXIT);
  }
  if (c == Coverage::kNone) goto L_EXIT;
  FEN_CHECK(ret, fen_Renderer2_render( r, out, src, grid ), L_EXIT);
  if (c == Coverage::kWhole) goto L_EXIT;
  FEN_CHECK(ret, drawPartlyCovered( r, out, src, grid ), L_EXIT);
L_EXIT:
  return ret;
}

}  // namespace fen_zoomlane
