// The stabiliser interface: the grid, point, quadrilateral and failure
// queries.
#include <android/log.h>
#include <math.h>

#include "core/fen_check.h"
#include "core/fen_raw_double.h"
#include "movie_stab6/interface/fen_movie_stabilizer6_private.h"

namespace {

typedef fen_MovieStabilizerP State;

// Failure bits the interface passes on: the six low flags and flag 16.
constexpr fen_Int32 kFailureMask = 0x3F | 0x10000;

// Copies the grid's node pairs (nodes) or source pairs into the caller's.
template <typename T>
fen_Result copyGrid(fennic_MovieStabilizer6 *p_stab, fennic_RenderingGrid *p_grid, const char *func, bool nodes) {
  FEN_REQUIRE(p_stab && p_grid && p_grid->p_point, FEN_ERROR_PARAM);
  State *p = p_stab->p;
  FEN_REQUIRE(p != NULL, FEN_ERROR_STATE);
  if (p->state != FEN_MSTAB6_IF_STATE_STARTED) {
    fen_MovieStabilizerP_log(ANDROID_LOG_ERROR,
                             "[ERROR] %s(%d): Don't call this function before calling fennic_MovieStabilizer6_start()",
                             func, __LINE__);
    return FEN_ERROR_STATE;
  }
  if (p_grid->num_x != p->grid_num_x || p_grid->num_y != p->grid_num_y) return FEN_ERROR_PARAM;
  {
    T *out = (T *)p_grid->p_point;
    const fen_Int32 n = p->grid_num_x * p->grid_num_y;
    if (!p->stabilizing) {
      const T *copy = nodes ? (const T *)(const void *)p->grid_nodes : (const T *)(const void *)p->grid_sources;
      for (fen_Int32 k = 0; k < 2 * n; k++) out[k] = copy[k];
      return FEN_OK;
    }
    const fen_Renderer2_Grid *g = &p->stab.renderer_params.grid;
    for (fen_Int32 k = 0; k < n; k++) {
      out[2 * k] = nodes ? (T)g->p_node_x[k] : (T)g->p_src_x[k];
      out[2 * k + 1] = nodes ? (T)g->p_node_y[k] : (T)g->p_src_y[k];
    }
  }
  return FEN_OK;
}

}  // namespace

fen_Result fennic_MovieStabilizer6_getNumOfRenderingGridNodes(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_num_x,
                                                              fen_Int32 *p_num_y) {
  FEN_REQUIRE(p_stab && p_num_x && p_num_y, FEN_ERROR_PARAM);
  State *p = p_stab->p;
  FEN_REQUIRE(p != NULL, FEN_ERROR_STATE);
  if (p->state != FEN_MSTAB6_IF_STATE_STARTED) return FEN_ERROR_STATE;
  *p_num_x = p->grid_num_x;
  *p_num_y = p->grid_num_y;
  return FEN_OK;
}

fen_Result fennic_MovieStabilizer6_getRenderingGrid(fennic_MovieStabilizer6 *p_stab, fennic_RenderingGrid *p_grid) {
  return copyGrid<fen_Int32>(p_stab, p_grid, __func__, true);
}

fen_Result fennic_MovieStabilizer6_getRenderingSourceGrid(fennic_MovieStabilizer6 *p_stab, fennic_RenderingGrid *p_src) {
  return copyGrid<double>(p_stab, p_src, __func__, false);
}

fen_Result fennic_MovieStabilizer6_getPointAfterStabilize(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_is_inside,
                                                          double *p_dst_x, double *p_dst_y, double src_x, double src_y) {
  FEN_MSTAB6_IF_ENTRY(p, p_stab, FEN_ERROR_PARAM);
  return fen_Renderer2_Params_getDstPointFromSrcPoint(&p->stab.renderer_params, p_is_inside, p_dst_x, p_dst_y, src_x,
                                                      src_y);
}

fen_Result fennic_MovieStabilizer6_getClippingQuadr(fennic_MovieStabilizer6 *p_stab, fennic_Quadrilateral *p_quadr) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_stab && p_quadr, FEN_ERROR_PARAM);
  State *p = p_stab->p;
  FEN_REQUIRE(p != NULL, FEN_ERROR_STATE);
  {
    fen_Mvec8Real mvec;
    const double w = p->out_width - 1, h = p->out_height - 1;
    const double corners[4][2] = {{0, 0}, {w, 0}, {0, h}, {w, h}};
    fennic_QuadrilateralPoint *out[4] = {&p_quadr->top_left, &p_quadr->top_right, &p_quadr->bottom_left,
                                         &p_quadr->bottom_right};
    FEN_CHECK(ret, fen_MovieStab6_getMvec8RealForStabilization(&p->stab, &mvec), L_EXIT);
    for (int i = 0; i < 4; i++) {
      double x = 0, y = 0;
      FEN_CHECK(ret, fen_Mvec8Real_trans2DReal(&mvec, &x, &y, corners[i][0], corners[i][1]), L_EXIT);
      // A corner mapped beyond the int32 range (a degenerate transform) is
      // refused rather than converted.
      FEN_CHECK_COND(ret, fabs(x) < 2147483647.0 && fabs(y) < 2147483647.0, FEN_ERROR, L_EXIT);
      out[i]->x = (fen_Int32)fen_RawDouble_round(x);
      out[i]->y = (fen_Int32)fen_RawDouble_round(y);
    }
  }
L_EXIT:
  return ret;
}

fen_Result fennic_MovieStabilizer6_getFailureCode(fennic_MovieStabilizer6 *p_stab, fen_Int32 *p_fcode) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_stab != NULL, FEN_ERROR_PARAM);
  State *p = p_stab->p;
  FEN_REQUIRE(p && p_fcode, FEN_ERROR_STATE);
  {
    fen_Int32 f = 0;
    FEN_CHECK(ret, fen_MovieStab6_getFailureCode(&p->stab, &f), L_EXIT);
    if (ret != FEN_OK) return ret;
    *p_fcode = (f | p->held_failure) & kFailureMask;
    p->held_failure = 0;
  }
L_EXIT:
  return ret;
}
