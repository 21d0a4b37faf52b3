// Node-array handling shared by the two grid shapes.
#pragma once

#include "fen_check.h"
#include "renderer2/fen_renderer2_params.h"

namespace fen_renderer2 {

// Allocates arrays for num_x * num_y nodes into *p_new (counts set).
// FEN_ERROR_PARAM for a negative count or a size beyond 31 bits (the
// largest array is 8 bytes a node), FEN_ERROR_MALLOC with nothing kept.
inline fen_Result allocGrid(fen_Env *p_env, fen_Renderer2_Grid *p_new, fen_Int32 num_x, fen_Int32 num_y) {
  *p_new = fen_Renderer2_Grid{};
  if (num_x < 0 || num_y < 0) return FEN_ERROR_PARAM;
  const fen_Int64 n = (fen_Int64)num_x * num_y;
  if (n * 24 > 0x7FFFFFFF) return FEN_ERROR_PARAM;
  const fen_Uint32 n32 = (fen_Uint32)n;
  p_new->p_src_x = (double *)fen_Heap2_malloc(&p_env->heap, n32 * 8);
  p_new->p_src_y = (double *)fen_Heap2_malloc(&p_env->heap, n32 * 8);
  p_new->p_node_x = (fen_Int32 *)fen_Heap2_malloc(&p_env->heap, n32 * 4);
  p_new->p_node_y = (fen_Int32 *)fen_Heap2_malloc(&p_env->heap, n32 * 4);
  if (p_new->p_src_x == nullptr || p_new->p_src_y == nullptr || p_new->p_node_x == nullptr ||
      p_new->p_node_y == nullptr) {
    // Frees what was had; the arena ignores NULL.
    fen_Heap2_free(&p_env->heap, p_new->p_src_x);
    fen_Heap2_free(&p_env->heap, p_new->p_src_y);
    fen_Heap2_free(&p_env->heap, p_new->p_node_x);
    fen_Heap2_free(&p_env->heap, p_new->p_node_y);
    *p_new = fen_Renderer2_Grid{};
    return FEN_ERROR_MALLOC;
  }
  p_new->num_x = num_x;
  p_new->num_y = num_y;
  return FEN_OK;
}

// Frees the arrays that are not NULL and empties the grid.
inline fen_Result freeGrid(fen_Env *p_env, fen_Renderer2_Grid *p_grid) {
  fen_Result ret = FEN_OK;
  double *d[2] = {p_grid->p_src_x, p_grid->p_src_y};
  fen_Int32 *i[2] = {p_grid->p_node_x, p_grid->p_node_y};
  for (double *p : d)
    if (p != nullptr) ret |= fen_Heap2_free(&p_env->heap, p);
  for (fen_Int32 *p : i)
    if (p != nullptr) ret |= fen_Heap2_free(&p_env->heap, p);
  *p_grid = fen_Renderer2_Grid{};
  return ret;
}

// Frees the grid's arrays, then allocates arrays for num_x * num_y nodes:
// a re-layout needs no more arena than the larger of the two grids. On
// FEN_ERROR_MALLOC the grid is left empty.
inline fen_Result relayGrid(fen_Env *p_env, fen_Renderer2_Grid *p_grid, fen_Int32 num_x, fen_Int32 num_y) {
  fen_Result ret = freeGrid(p_env, p_grid);
  if (FEN_IS_ERROR(ret)) return ret;
  return allocGrid(p_env, p_grid, num_x, num_y);
}

// Every source point = p_mvec applied to (from_x, from_y) of the node: the
// node position (compose = false) or the current source point (true).
inline fen_Result mapSources(fen_Renderer2_Grid *p_grid, const fen_Mvec8Real *p_mvec, bool compose) {
  fen_Result ret = FEN_OK;
  const fen_Int32 n = p_grid->num_x * p_grid->num_y;
  for (fen_Int32 i = 0; i < n; i++) {
    const double xtmp = compose ? p_grid->p_src_x[i] : (double)p_grid->p_node_x[i];
    const double ytmp = compose ? p_grid->p_src_y[i] : (double)p_grid->p_node_y[i];
    FEN_CHECK(ret, fen_Mvec8Real_trans2DReal(p_mvec, &p_grid->p_src_x[i], &p_grid->p_src_y[i], xtmp, ytmp), L_EXIT);
  }
L_EXIT:
  return ret;
}

}  // namespace fen_renderer2
