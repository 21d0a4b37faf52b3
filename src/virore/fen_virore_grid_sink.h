// Where the grid's energy terms go: one residual at a time into the energy
// and, by mode, the gradient with the Gauss-Newton diagonal or the gradient
// with the Gauss-Newton matrix. Internal to the grid evaluators.
#pragma once

#include <math.h>
#include <string.h>

#include "fen_virore_grid.h"

namespace fen_virore_grid {

// Node (i, j) of the node image: x, y, u, v.
inline fen_Float32 *nodeAt(const fen_VIRoreGrid *level, fen_Int32 i, fen_Int32 j) {
  return reinterpret_cast<fen_Float32 *>(static_cast<fen_Uint8 *>(level->nodes.p_dat) +
                                         (size_t)i * level->nodes.pitch) +
         4 * j;
}

inline fen_Int32 faceCount(const fen_VIRoreGrid *level) { return level->faces.count; }

inline fen_VIRoreInfo *faceAt(const fen_VIRoreGrid *level, fen_Int32 f) {
  return static_cast<fen_VIRoreInfo *>(level->faces.storage) + f;
}

// The outputs an evaluator may add to, or false when they do not fit the level.
inline bool validOutputs(const fen_VIRoreGrid *level, const fen_DCMat *mat, const fen_Float32 *grad, fen_Int32 U,
                         const fen_Float32 *x) {
  if (level == nullptr || x == nullptr || level->nodes.p_dat == nullptr) return false;
  if (U != fen_VIRoreGrid_getUnknownCount(level)) return false;
  if (mat != nullptr && (grad == nullptr || mat->blocks == nullptr || mat->rows < U || mat->cols < U)) return false;
  return true;
}

struct Sink {
  fen_Float32 *g;     // NULL: energy mode
  fen_DCMat *mat;     // NULL: gradient mode (with g), else matrix mode
  fen_Int32 U;
  double energy = 0.0;
  fen_Result status = FEN_OK;

  // c r^2 into the energy; c r J into the gradient; c J^2 into the diagonal
  // (gradient mode) or c J_p J_q for every ordered pair of one group (matrix
  // mode). A spacing residual adds to the matrix only while positive.
  template <int K>
  void add(fen_Float32 c, fen_Float32 r, const fen_Int32 (&idx)[K], const fen_Float32 (&J)[K],
           const fen_Int8 (&group)[K], bool matrix_if_positive = false) {
    energy += (double)(c * (r * r));
    if (g == nullptr) return;
    if (mat != nullptr && matrix_if_positive && !(r > 0.0f)) return;
    for (int k = 0; k < K; ++k) g[idx[k]] += c * r * J[k];
    if (mat == nullptr) {
      for (int k = 0; k < K; ++k) g[U + idx[k]] += c * J[k] * J[k];
      return;
    }
    for (int p = 0; p < K; ++p)
      for (int q = 0; q < K; ++q)
        if (group[p] == group[q]) status |= fen_DCMat_add(mat, idx[p], idx[q], c * J[p] * J[q]);
  }
  // One unknown with derivative 1.
  void addOne(fen_Float32 c, fen_Float32 r, fen_Int32 i) { add<1>(c, r, {i}, {1.0f}, {0}); }
  // A residual of an x pair and a y pair: no products between x and y.
  void addSplit(fen_Float32 c, fen_Float32 r, fen_Int32 x0, fen_Int32 x1, fen_Int32 y0, fen_Int32 y1,
                fen_Float32 jx0, fen_Float32 jx1, fen_Float32 jy0, fen_Float32 jy1) {
    add<4>(c, r, {x0, x1, y0, y1}, {jx0, jx1, jy0, jy1}, {0, 0, 1, 1});
  }
  // A residual of one axis between two nodes, derivative (-1, +1).
  void addPair(fen_Float32 c, fen_Float32 r, fen_Int32 i0, fen_Int32 i1, bool matrix_if_positive) {
    add<2>(c, r, {i0, i1}, {-1.0f, 1.0f}, {0, 0}, matrix_if_positive);
  }
  double result() const { return FEN_IS_ERROR(status) ? NAN : energy; }
};

}  // namespace fen_virore_grid
