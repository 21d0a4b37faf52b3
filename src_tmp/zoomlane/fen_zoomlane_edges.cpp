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

fen_Result renderCovered(fen_Renderer2 *r, fen_Image *out, const fen_Image *src, const fen_Renderer2_Params *grid,
                         Coverage c, fen_Result (*black)(fen_Image *)) {
  fen_Result ret = FEN_OK;
  const fen_Int32 flag = r->boundary_check;
  const fen_Renderer2_Grid &g = grid->grid;
  TrimArg arg = {};
  if (c != Coverage::kWhole) FEN_CHECK(ret, black( out ), L_EXIT);
  if (c == Coverage::kNone) goto L_EXIT;
  FEN_CHECK(ret, fen_Renderer2_render( r, out, src, grid ), L_EXIT);
  if (c == Coverage::kWhole) goto L_EXIT;
  // The cells the plain pass skipped, trimmed to the source, so that the
  // cells it drew keep their bytes.
  arg.w = src->width, arg.h = src->height;
  FEN_CHECK(ret, fen_Renderer2_getKernelArg( r, &arg.cells, out, src, grid, 1 ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_getKernelFunc( r, &arg.draw ), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_setBoundaryCheck( r, 1 ), L_EXIT);
  ret |= fen_Pel_execute(r->p_pel, &kTrimmedCells, &arg, (g.num_x - 1) * (g.num_y - 1));
  ret |= fen_Renderer2_setBoundaryCheck(r, flag);
L_EXIT:
  return ret;
}

}  // namespace fen_zoomlane
