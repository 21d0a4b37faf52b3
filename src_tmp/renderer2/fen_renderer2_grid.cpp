// The bare node arrays (fen_Renderer2_GridWrapper) and the confinement.
#include <algorithm>

#include "renderer2/fen_renderer2_grid_internal.h"

using namespace fen_renderer2;

fen_Int32 fen_Renderer2_GridWrapper_getBufferSize(fen_Int32 num_x, fen_Int32 num_y) {
  if (num_x < 0 || num_y < 0) return 0;
  const fen_Int64 n = (fen_Int64)num_x * num_y;
  if (n * 24 > 0x7FFFFFFF / 2) return 0;
  // The four arrays as the arena lays them out, block overhead included.
  const fen_Int64 size = 2 * (fen_Int64)fen_Heap2_getBlockSize((fen_Uint32)n * 8) +
                         2 * (fen_Int64)fen_Heap2_getBlockSize((fen_Uint32)n * 4);
  return size > 0x7FFFFFFF ? 0 : (fen_Int32)size;
}

fen_Result fen_construct_Renderer2_GridWrapper(fen_Renderer2_GridWrapper *self, fen_Env *p_env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_Renderer2_GridWrapper{};
  self->p_env = p_env;
  return FEN_OK;
}

fen_Result fen_destruct_Renderer2_GridWrapper(fen_Renderer2_GridWrapper *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return freeGrid(self->p_env, &self->grid);
}

fen_Result fen_Renderer2_GridWrapper_init(fen_Renderer2_GridWrapper *self, fen_Int32 num_x, fen_Int32 num_y) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && num_x >= 0 && num_y >= 0 && (fen_Int64)num_x * num_y * 24 <= 0x7FFFFFFF,
              FEN_ERROR_PARAM);
  FEN_CHECK(ret, relayGrid(self->p_env, &self->grid, num_x, num_y), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_GridWrapper_initWithGridSize(fen_Renderer2_GridWrapper *self, fen_Int32 width,
                                                      fen_Int32 height, fen_Int32 size_x, fen_Int32 size_y) {
  fen_Result ret = FEN_OK;
  fen_Int64 nx, ny;
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  FEN_REQUIRE(width >= 0 && height >= 0 && size_x >= 1 && size_y >= 1, FEN_ERROR_PARAM);
  nx = ((fen_Int64)width + size_x - 1) / size_x + 1;
  ny = ((fen_Int64)height + size_y - 1) / size_y + 1;
  FEN_REQUIRE(nx * ny <= 0x7FFFFFFF / 24, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Renderer2_GridWrapper_init(self, (fen_Int32)nx, (fen_Int32)ny), L_EXIT);
  for (fen_Int32 i = 0; i < ny; i++) {
    for (fen_Int32 j = 0; j < nx; j++) {
      const fen_Int32 k = i * (fen_Int32)nx + j;
      const fen_Int32 x = (fen_Int32)std::min<fen_Int64>(width, (fen_Int64)j * size_x);
      const fen_Int32 y = (fen_Int32)std::min<fen_Int64>(height, (fen_Int64)i * size_y);
      self->grid.p_node_x[k] = x;
      self->grid.p_node_y[k] = y;
      self->grid.p_src_x[k] = x;
      self->grid.p_src_y[k] = y;
    }
  }
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_GridWrapper_setMvec8Real(fen_Renderer2_GridWrapper *self, const fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  return mapSources(&self->grid, p_mvec, false);
}

fen_Result fen_Renderer2_Grid_confineWithinRect(fen_Renderer2_Grid *p_grid, const fen_RectInt32 *p_rect) {
  FEN_REQUIRE(p_grid != nullptr && p_rect != nullptr, FEN_ERROR_PARAM);
  const fen_Int32 n = p_grid->num_x * p_grid->num_y;
  const double l = p_rect->left, t = p_rect->top;
  const double r = (double)p_rect->right - 2, b = (double)p_rect->bottom - 2;
  for (fen_Int32 i = 0; i < n; i++) {
    p_grid->p_src_x[i] = std::min(std::max(p_grid->p_src_x[i], l), r);
    p_grid->p_src_y[i] = std::min(std::max(p_grid->p_src_y[i], t), b);
  }
  return FEN_OK;
}
