// The warp grid laid over a destination rectangle (fen_Renderer2_Params) and
// its two point maps.
#include <math.h>
#include <string.h>

#include "fen_eprintf.h"
#include "renderer2/fen_renderer2_grid_internal.h"

using namespace fen_renderer2;

namespace {

// Node count of one axis: positions start, start + size, ... below end, then
// end itself.
fen_Int64 axisNodes(fen_Int32 start, fen_Int32 end, fen_Int32 size) {
  return ((fen_Int64)end - start - 1 + size) / size + 1;
}

// The allocation step of a layout: the old arrays go back to the arena
// before the new are taken, so one grid's worth of arena (what
// fen_Renderer2_Params_getBufferSize asks) holds every re-layout.
fen_Result init_(fen_Renderer2_Params *self, fen_Int64 num_x, fen_Int64 num_y) {
  if (num_x * num_y > FEN_RENDERER2_PARAMS_MAX_NODES) return FEN_ERROR_PARAM;
  return relayGrid(self->p_env, &self->grid, (fen_Int32)num_x, (fen_Int32)num_y);
}

// The square spacing of the convenience layouts: m / div_num with the low
// four bits cleared, at least 8.
fen_Int32 derivedSize(fen_Int32 m, fen_Int32 div_num) {
  const fen_Int32 s = (m / div_num) & ~15;
  return s > 8 ? s : 8;
}

// Unit square onto the quad TL, TR, BL, BR (x0, y0 ... x3, y3).
void squareToQuad(fen_Mvec8Real *s, const double *q) {
  const double x0 = q[0], y0 = q[1], x1 = q[2], y1 = q[3], x2 = q[4], y2 = q[5], x3 = q[6], y3 = q[7];
  const double sx = x0 + x3 - x1 - x2, sy = y0 + y3 - y1 - y2;
  const double d = (x1 - x3) * (y2 - y3) - (x2 - x3) * (y1 - y3);
  const double g = ((y2 - y3) * sx - (x2 - x3) * sy) / d;
  const double h = ((x1 - x3) * sy - (y1 - y3) * sx) / d;
  *s = fen_Mvec8Real{};
  const double m[9] = {x1 * (g + 1) - x0, x2 * (h + 1) - x0, x0, y1 * (g + 1) - y0, y2 * (h + 1) - y0, y0, g, h, 1};
  memcpy(s->m, m, sizeof(m));
}

// Homography from quad A onto quad B: S_B . S_A^-1.
fen_Result get_mvec_from_quad_to_quad(fen_Mvec8Real *p_mvec, const double *p_a, const double *p_b) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real scr2src, scr2dst;
  squareToQuad(&scr2src, p_a);
  squareToQuad(&scr2dst, p_b);
  FEN_CHECK(ret, fen_Mvec8Real_inv(&scr2src, &scr2src), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_mult(p_mvec, &scr2dst, &scr2src), L_EXIT);
L_EXIT:
  return ret;
}

// The quads of the cell whose TL node is tl: source points and node
// positions, corners TL, TR, BL, BR.
void cellQuads(const fen_Renderer2_Grid *g, fen_Int32 tl, double *src_quad, double *dst_quad) {
  const fen_Int32 corner[4] = {tl, tl + 1, tl + g->num_x, tl + g->num_x + 1};
  for (int k = 0; k < 4; k++) {
    src_quad[2 * k] = g->p_src_x[corner[k]];
    src_quad[2 * k + 1] = g->p_src_y[corner[k]];
    dst_quad[2 * k] = g->p_node_x[corner[k]];
    dst_quad[2 * k + 1] = g->p_node_y[corner[k]];
  }
}

double cross(double ux, double uy, double vx, double vy) { return ux * vy - uy * vx; }

// Inside when none or all three edge products are non-negative.
bool inTriangle(double e1, double e2, double e3) {
  const int n = (e1 >= 0) + (e2 >= 0) + (e3 >= 0);
  return n == 0 || n == 3;
}

// Whether the cell's source quad (TL, TR, BL, BR in q) holds (px, py):
// triangle TL-TR-BL, then TR-BL-BR sharing the edge TR to BL.
bool cellHolds(const double *q, double px, double py) {
  const double ax = q[0], ay = q[1], bx = q[2], by = q[3], cx = q[4], cy = q[5], dx = q[6], dy = q[7];
  const double e1 = cross(bx - ax, by - ay, px - ax, py - ay);
  const double shared = cross(cx - bx, cy - by, px - bx, py - by);
  const double e3 = cross(ax - cx, ay - cy, px - cx, py - cy);
  if (inTriangle(e1, shared, e3)) return true;
  // Triangle (TR, BL, BR): edges TR->BL (shared), BL->BR, BR->TR.
  const double f2 = cross(dx - cx, dy - cy, px - cx, py - cy);
  const double f3 = cross(bx - dx, by - dy, px - dx, py - dy);
  return inTriangle(shared, f2, f3);
}

}  // namespace

namespace {

// The layouts whose spacing derives from div_num: one cell below 2, else
// square cells (vertical: full-width cells) of the derived size.
fen_Result layDerived(fen_Renderer2_Params *self, const fen_RectInt32 *p_dst_rect, fen_Int32 div_num, bool vertical) {
  fen_Result ret = FEN_OK;
  const fen_Int64 w = (fen_Int64)p_dst_rect->right - p_dst_rect->left, h = (fen_Int64)p_dst_rect->bottom - p_dst_rect->top;
  fen_Int32 width, height, size;
  FEN_REQUIRE(w >= 0 && h >= 0 && w <= 0x7FFFFFFF && h <= 0x7FFFFFFF, FEN_ERROR_PARAM);
  width = (fen_Int32)w;
  height = (fen_Int32)h;
  if (div_num < 2) {
    FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize( self, p_dst_rect, width, height ), L_EXIT);
  } else {
    size = derivedSize(vertical ? height : (width < height ? width : height), div_num);
    FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize( self, p_dst_rect, vertical ? width : size, size ), L_EXIT);
  }
L_EXIT:
  return ret;
}

}  // namespace

fen_Int32 fen_Renderer2_Params_getBufferSize(void) { return 409600; }

fen_Result fen_construct_Renderer2_Params(fen_Renderer2_Params *self, fen_Env *p_env) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  *self = fen_Renderer2_Params{};
  self->p_env = p_env;
  return FEN_OK;
}

fen_Result fen_destruct_Renderer2_Params(fen_Renderer2_Params *self) {
  FEN_REQUIRE(self != nullptr, FEN_ERROR_PARAM);
  return freeGrid(self->p_env, &self->grid);
}

fen_Result fen_Renderer2_Params_initWithGridSize(fen_Renderer2_Params *self, const fen_RectInt32 *p_dst_rect,
                                                 fen_Int32 size_x, fen_Int32 size_y) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 r;
  fen_Int64 num_x, num_y;
  fen_Int32 k = 0;
  FEN_REQUIRE(self != nullptr && p_dst_rect != nullptr, FEN_ERROR_PARAM);
  if (size_x < FEN_RENDERER2_PARAMS_MIN_GRID_SIZE || size_y < FEN_RENDERER2_PARAMS_MIN_GRID_SIZE) {
    fen_eprintf("Too small grid\n");
    return FEN_ERROR_PARAM;
  }
  r = *p_dst_rect;
  FEN_REQUIRE(r.right >= r.left && r.bottom >= r.top, FEN_ERROR_PARAM);
  num_x = axisNodes(r.left, r.right, size_x);
  num_y = axisNodes(r.top, r.bottom, size_y);
  FEN_CHECK(ret, init_(self, num_x, num_y), L_EXIT);
  self->rect_dst = r;
  self->size_x = size_x;
  self->size_y = size_y;
  // Stepping in 64 bits: a step past right must not wrap.
  for (fen_Int64 y = r.top;; y += size_y) {
    const fen_Int32 yy = y < r.bottom ? (fen_Int32)y : r.bottom;
    for (fen_Int64 x = r.left;; x += size_x) {
      const fen_Int32 xx = x < r.right ? (fen_Int32)x : r.right;
      self->grid.p_node_x[k] = xx;
      self->grid.p_node_y[k] = yy;
      self->grid.p_src_x[k] = xx;
      self->grid.p_src_y[k] = yy;
      k++;
      if (x >= r.right) break;
    }
    if (y >= r.bottom) break;
  }
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_Params_init(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect, fen_Int32 width,
                                     fen_Int32 height, fen_Int32 div_num) {
  FEN_REQUIRE(self != nullptr && p_src_rect != nullptr, FEN_ERROR_PARAM);
  const fen_RectInt32 dst_rect = {0, 0, width, height};
  return layDerived(self, &dst_rect, div_num, false);
}

fen_Result fen_Renderer2_Params_initVertical(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                             fen_Int32 width, fen_Int32 height, fen_Int32 div_num) {
  FEN_REQUIRE(self != nullptr && p_src_rect != nullptr, FEN_ERROR_PARAM);
  const fen_RectInt32 dst_rect = {0, 0, width, height};
  return layDerived(self, &dst_rect, div_num, true);
}

fen_Result fen_Renderer2_Params_initWithSize(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                             fen_Int32 width, fen_Int32 height, fen_Int32 size) {
  fen_Result ret = FEN_OK;
  fen_RectInt32 dst_rect = {0, 0, width, height};
  FEN_REQUIRE(self != nullptr && p_src_rect != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize( self, &dst_rect, size, size ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_Params_initRect(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                         const fen_RectInt32 *p_dst_rect, fen_Int32 div_num) {
  FEN_REQUIRE(self != nullptr && p_src_rect != nullptr && p_dst_rect != nullptr, FEN_ERROR_PARAM);
  return layDerived(self, p_dst_rect, div_num, false);
}

fen_Result fen_Renderer2_Params_initRectWithSize(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                                 const fen_RectInt32 *p_dst_rect, fen_Int32 size) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(self != nullptr && p_src_rect != nullptr && p_dst_rect != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize( self, p_dst_rect, size, size ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_Params_copy(fen_Renderer2_Params *self, const fen_Renderer2_Params *p_src) {
  fen_Result ret = FEN_OK;
  fen_Int32 n;
  FEN_REQUIRE(self != nullptr && p_src != nullptr, FEN_ERROR_PARAM);
  if (self == p_src) return FEN_OK;
  if (memcmp(&self->rect_dst, &p_src->rect_dst, sizeof(fen_RectInt32)) != 0 || self->size_x != p_src->size_x ||
      self->size_y != p_src->size_y || self->grid.num_x != p_src->grid.num_x ||
      self->grid.num_y != p_src->grid.num_y) {
    FEN_CHECK(ret, fen_Renderer2_Params_initWithGridSize(self, &p_src->rect_dst, p_src->size_x, p_src->size_y), L_EXIT);
  }
  n = p_src->grid.num_x * p_src->grid.num_y;
  if (n > 0) {
    memcpy(self->grid.p_src_x, p_src->grid.p_src_x, (size_t)n * sizeof(double));
    memcpy(self->grid.p_src_y, p_src->grid.p_src_y, (size_t)n * sizeof(double));
    memcpy(self->grid.p_node_x, p_src->grid.p_node_x, (size_t)n * sizeof(fen_Int32));
    memcpy(self->grid.p_node_y, p_src->grid.p_node_y, (size_t)n * sizeof(fen_Int32));
  }
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_Params_setMvec8Real(fen_Renderer2_Params *self, const fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  return mapSources(&self->grid, p_mvec, false);
}

fen_Result fen_Renderer2_Params_operateMvec8Real(fen_Renderer2_Params *self, const fen_Mvec8Real *p_mvec) {
  FEN_REQUIRE(self != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  return mapSources(&self->grid, p_mvec, true);
}

fen_Result fen_Renderer2_Params_getSrcPointFromDstPoint(const fen_Renderer2_Params *self, fen_Int32 *p_is_inside,
                                                        double *p_src_x, double *p_src_y, double dst_x,
                                                        double dst_y) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real local_mvec;
  double src_quad[8], dst_quad[8];
  fen_Int32 col, row;
  FEN_REQUIRE(self != nullptr && p_is_inside != nullptr && p_src_x != nullptr && p_src_y != nullptr,
              FEN_ERROR_PARAM);
  const fen_RectInt32 &r = self->rect_dst;
  // Written so that NaN counts as outside.
  if (!(dst_x >= r.left && dst_x < r.right && dst_y >= r.top && dst_y < r.bottom) || self->grid.num_x < 2 ||
      self->grid.num_y < 2) {
    *p_is_inside = 0;
    return FEN_OK;
  }
  *p_is_inside = 1;
  col = (fen_Int32)((dst_x - r.left) / self->size_x);
  row = (fen_Int32)((dst_y - r.top) / self->size_y);
  cellQuads(&self->grid, col + self->grid.num_x * row, src_quad, dst_quad);
  FEN_CHECK(ret, get_mvec_from_quad_to_quad(&local_mvec, dst_quad, src_quad), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_trans2DReal(&local_mvec, p_src_x, p_src_y, dst_x, dst_y), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_Params_getDstPointFromSrcPoint(const fen_Renderer2_Params *self, fen_Int32 *p_is_inside,
                                                        double *p_dst_x, double *p_dst_y, double src_x,
                                                        double src_y) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real local_mvec;
  double src_quad[8], dst_quad[8];
  double best = INFINITY;
  fen_Int32 n = -1, col, row, nx, ny, found = -1;
  FEN_REQUIRE(self != nullptr && p_is_inside != nullptr && p_dst_x != nullptr && p_dst_y != nullptr,
              FEN_ERROR_PARAM);
  const fen_Renderer2_Grid &g = self->grid;
  nx = g.num_x;
  ny = g.num_y;
  for (fen_Int32 i = 0; i < nx * ny; i++) {
    const double dx = g.p_src_x[i] - src_x, dy = g.p_src_y[i] - src_y;
    const double d = dx * dx + dy * dy;
    if (d < best) {
      best = d;
      n = i;
    }
  }
  if (n >= 0) {
    col = n % nx;
    row = n / nx;
    // The cells having n as their BR, BL, TR and TL corner, in that order.
    const struct { bool exists; fen_Int32 tl; } candidates[4] = {
        {row > 0 && col > 0, n - nx - 1},
        {row > 0 && col < nx - 1, n - nx},
        {row < ny - 1 && col > 0, n - 1},
        {row < ny - 1 && col < nx - 1, n},
    };
    for (const auto &c : candidates) {
      if (!c.exists) continue;
      cellQuads(&g, c.tl, src_quad, dst_quad);
      if (cellHolds(src_quad, src_x, src_y)) {
        found = c.tl;
        break;
      }
    }
  }
  if (found < 0) {
    *p_is_inside = 0;
    return FEN_OK;
  }
  *p_is_inside = 1;
  FEN_CHECK(ret, get_mvec_from_quad_to_quad(&local_mvec, src_quad, dst_quad), L_EXIT);
  FEN_CHECK(ret, fen_Mvec8Real_trans2DReal(&local_mvec, p_dst_x, p_dst_y, src_x, src_y), L_EXIT);
L_EXIT:
  return ret;
}
