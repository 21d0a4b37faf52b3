// Serial evaluators of further mesh terms, exported beside the engine's.
#include "fen_raw_double.h"
#include "fen_virore_grid_sink.h"

using fen_virore_grid::nodeAt;
using fen_virore_grid::Sink;

namespace {

constexpr fen_Float32 kSmoothWeight = 10.0f;

// Unit vector of (dx, dy) by hypot; false for a zero length.
bool unitOf(fen_Float32 dx, fen_Float32 dy, fen_Float32 *ux, fen_Float32 *uy) {
  fen_Float32 h = (fen_Float32)fen_RawDouble_hypot(dx, dy);
  if (!(h > 0.0f)) return false;
  *ux = dx / h;
  *uy = dy / h;
  return true;
}

}  // namespace

double fen_VIRoreGrid_evalgrid(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                               const fen_Float32 *x) {
  if (!fen_virore_grid::validOutputs(level, mat, grad, U, x)) return NAN;
  Sink sink{grad, mat, U};
  // The smoothness term adds its derivatives in gradient mode only.
  Sink smooth{mat == nullptr ? grad : nullptr, nullptr, U};
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  const fen_Float32 w2 = level->w[FEN_VIRORE_W_SPACING], w3 = level->w[FEN_VIRORE_W_BOUNDARY];
  for (fen_Int32 e = 0; e < gh; ++e) {
    for (fen_Int32 o = 0; o < gw; ++o) {
      const fen_Int32 ix = 2 * (e * gw + o), iy = ix + 1;
      const fen_Float32 *reg = nodeAt(level, e, o);
      if (e == 0 || e == gh - 1) sink.addOne(w3, x[iy] - reg[1], iy);
      if (o == 0 || o == gw - 1) sink.addOne(w3, x[ix] - reg[0], ix);
      if (o + 1 < gw) {
        sink.addPair(w2, x[ix] - x[ix + 2], ix + 2, ix, false);
        sink.addPair(w2, x[iy] - x[iy + 2], iy + 2, iy, false);
      }
      if (e + 1 < gh) {
        const fen_Int32 jx = ix + 2 * gw;
        sink.addPair(w2, x[ix] - x[jx], jx, ix, false);
        sink.addPair(w2, x[iy] - x[jx + 1], jx + 1, iy, false);
      }
      if (e >= 2 && e <= gh - 3 && o >= 2 && o <= gw - 3) {
        const fen_Int32 up = ix - 2 * gw, down = ix + 2 * gw, left = iy - 2, right = iy + 2;
        smooth.add<3>(kSmoothWeight, x[ix] - 0.5f * (x[up] + x[down]), {ix, up, down}, {1.0f, -0.5f, -0.5f},
                      {0, 0, 0});
        smooth.add<3>(kSmoothWeight, x[iy] - 0.5f * (x[left] + x[right]), {iy, left, right},
                      {1.0f, -0.5f, -0.5f}, {0, 0, 0});
      }
    }
  }
  return sink.result() + smooth.result();
}

namespace {

// The direction terms of the serial evaluators: visit(e, o, emit) names the
// partners of node (e, o), emit(partner row, partner column, dx, dy) adds
// the residual d x (partner offset) with weight w4, d held fixed.
template <typename Visit>
double directionTerms(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U, const fen_Float32 *x,
                      Visit visit) {
  if (!fen_virore_grid::validOutputs(level, mat, grad, U, x)) return NAN;
  Sink sink{grad, mat, U};
  const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
  const fen_Float32 c = level->w[FEN_VIRORE_W_DIRECTION];
  for (fen_Int32 e = 0; e < gh; ++e)
    for (fen_Int32 o = 0; o < gw; ++o) {
      const fen_Int32 ix = 2 * (e * gw + o), iy = ix + 1;
      visit(e, o, [&](fen_Int32 e2, fen_Int32 o2, fen_Float32 dx, fen_Float32 dy) {
        const fen_Int32 jx = 2 * (e2 * gw + o2), jy = jx + 1;
        sink.addSplit(c, dx * (x[jy] - x[iy]) - dy * (x[jx] - x[ix]), ix, jx, iy, jy, dy, -dy, -dx, dx);
      });
    }
  return sink.result();
}

}  // namespace

double fen_VIRoreGrid_evalline(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                               const fen_Float32 *x) {
  return directionTerms(level, mat, grad, U, x, [&](fen_Int32 e, fen_Int32 o, auto emit) {
    const fen_Int32 gw = level->nodes.width, gh = level->nodes.height;
    const fen_Float32 *reg = nodeAt(level, e, o);
    for (fen_Int32 e2 = e; e2 <= e + 2 && e2 < gh; ++e2)
      for (fen_Int32 o2 = o - 2; o2 <= o + 2; ++o2) {
        if (o2 < 0 || o2 >= gw || (e2 == e && o2 == o)) continue;
        const fen_Float32 *reg2 = nodeAt(level, e2, o2);
        fen_Float32 dx, dy;
        if (unitOf(reg2[0] - reg[0], reg2[1] - reg[1], &dx, &dy)) emit(e2, o2, dx, dy);
      }
  });
}

double fen_VIRoreGrid_evalline2(fen_VIRoreGrid *level, fen_DCMat *mat, fen_Float32 *grad, fen_Int32 U,
                                const fen_Float32 *x) {
  return directionTerms(level, mat, grad, U, x, [&](fen_Int32 e, fen_Int32 o, auto emit) {
    const fen_Int32 gw = level->nodes.width, gh = level->nodes.height, ix = 2 * (e * gw + o);
    for (fen_Int32 i = -1; i <= 1; ++i)
      for (fen_Int32 k = -1; k <= 1; ++k) {
        const fen_Int32 fe = e + 2 * i, fo = o + 2 * k;
        if ((i == 0 && k == 0) || fe < 0 || fe >= gh || fo < 0 || fo >= gw) continue;
        const fen_Int32 kx = 2 * (fe * gw + fo);
        fen_Float32 fx, fy;
        if (unitOf(x[kx] - x[ix], x[kx + 1] - x[ix + 1], &fx, &fy)) emit(e + i, o + k, fx, fy);
      }
  });
}
