// The warp grid of the mesh-warp renderers.
//
// A lattice of nodes lies over a destination rectangle of the output image;
// every node carries the input-image position from which the output at that
// node is taken. The renderers draw cell by cell, a cell being the
// quadrilateral of four neighbouring nodes.
//
// Node layout (shared by the CPU renderer, the GPU renderer and every engine
// that moves source points):
// - nodes are stored row by row: node (row i, column j) has index i * num_x + j;
// - cell (i, j), 0 <= i < num_y - 1, 0 <= j < num_x - 1, has the number
//   i * (num_x - 1) + j and the corners TL = i * num_x + j, TR = TL + 1,
//   BL = TL + num_x, BR = TL + num_x + 1;
// - p_src_x / p_src_y are input positions in input pixels (0 is the first
//   pixel), p_node_x / p_node_y the integer output positions of the nodes.
//
// Two shapes hold a fen_Renderer2_Grid as their first member:
// - fen_Renderer2_Params: the grid laid over a destination rectangle with a
//   node spacing of at least 8 pixels, at most FEN_RENDERER2_PARAMS_MAX_NODES
//   nodes; the node positions of a row are left, left + size_x, ... while
//   below right, then right itself (rows likewise), so
//   num_x = (right - left - 1 + size_x) / size_x + 1;
// - fen_Renderer2_GridWrapper: bare node arrays sized by the caller.
//
// Arrays come from the owner's arena and belong to the object holding the
// grid. Nothing here locks: the grid must not change while a render reads it.
#pragma once

#include "fen_env.h"
#include "fen_types.h"
#include "mvec/fen_mvec.h"

FEN_EXTERN_C_BEGIN

#define FEN_RENDERER2_PARAMS_MAX_NODES 16384
#define FEN_RENDERER2_PARAMS_MIN_GRID_SIZE 8

typedef struct fen_Renderer2_Grid {
  fen_Int32 num_x;     // nodes per row
  fen_Int32 num_y;     // rows of nodes
  double *p_src_x;     // input x of each node
  double *p_src_y;     // input y of each node
  fen_Int32 *p_node_x; // output x of each node
  fen_Int32 *p_node_y; // output y of each node
} fen_Renderer2_Grid;

typedef struct fen_Renderer2_Params {
  fen_Renderer2_Grid grid;
  fen_Env *p_env;          // arena of the node arrays (borrowed)
  fen_RectInt32 rect_dst;  // covered by the lattice; last nodes on right / bottom
  fen_Int32 size_x;        // node spacing, output pixels
  fen_Int32 size_y;
} fen_Renderer2_Params;

typedef struct fen_Renderer2_GridWrapper {
  fen_Renderer2_Grid grid;
  fen_Env *p_env;
} fen_Renderer2_GridWrapper;

// ---- fen_Renderer2_Params ------------------------------------------------

// Arena bytes one grid may need: 409600 (16384 nodes of 24 bytes, with room
// for the arena's block overhead).
FEN_API fen_Int32 fen_Renderer2_Params_getBufferSize(void);

// An empty grid (no nodes, no arrays, zero rectangle) bound to p_env.
// FEN_ERROR_PARAM for a NULL self.
FEN_API fen_Result fen_construct_Renderer2_Params(fen_Renderer2_Params *self, fen_Env *p_env);

// Frees the arrays and empties the grid. FEN_ERROR_PARAM for a NULL self.
FEN_API fen_Result fen_destruct_Renderer2_Params(fen_Renderer2_Params *self);

// Lays the lattice over *p_dst_rect with the spacing (size_x, size_y); every
// source point equals its node position afterwards.
// FEN_ERROR_PARAM: NULL self or rectangle; a spacing below 8 (also printed
// as "Too small grid"); a rectangle with right < left or bottom < top; more
// than 16384 nodes; on these the grid is left exactly as it was. The old
// arrays are freed before the new are taken, so one grid's worth of arena
// holds every re-layout; FEN_ERROR_MALLOC (the arena cannot supply the
// arrays) leaves an empty grid, which must be laid again before use.
FEN_API fen_Result fen_Renderer2_Params_initWithGridSize(fen_Renderer2_Params *self, const fen_RectInt32 *p_dst_rect,
                                                         fen_Int32 size_x, fen_Int32 size_y);

// Convenience layouts; p_src_rect is the input rectangle as the caller knows
// it, must not be NULL and is not read. The square spacing s derived from
// div_num is m / div_num with its low four bits cleared, or 8 when that is
// not above 8 (m: see each function). Results as initWithGridSize.
//   init:              (0, 0, width, height); one cell when div_num < 2, else
//                      (s, s) with m = min(width, height)
//   initVertical:      (0, 0, width, height); one cell when div_num < 2, else
//                      (width, s) with m = height
//   initWithSize:      (0, 0, width, height), spacing (size, size)
//   initRect:          *p_dst_rect; one cell when div_num < 2, else (s, s)
//                      with m = min of its width and height
//   initRectWithSize:  *p_dst_rect, spacing (size, size)
FEN_API fen_Result fen_Renderer2_Params_init(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                             fen_Int32 width, fen_Int32 height, fen_Int32 div_num);
FEN_API fen_Result fen_Renderer2_Params_initVertical(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                                     fen_Int32 width, fen_Int32 height, fen_Int32 div_num);
FEN_API fen_Result fen_Renderer2_Params_initWithSize(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                                     fen_Int32 width, fen_Int32 height, fen_Int32 size);
FEN_API fen_Result fen_Renderer2_Params_initRect(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                                 const fen_RectInt32 *p_dst_rect, fen_Int32 div_num);
FEN_API fen_Result fen_Renderer2_Params_initRectWithSize(fen_Renderer2_Params *self, const fen_RectInt32 *p_src_rect,
                                                         const fen_RectInt32 *p_dst_rect, fen_Int32 size);

// Makes self an exact copy of p_src (nodes and sources); self keeps its own
// p_env. Self is laid out anew only when the rectangle or spacing differ, so
// a per-frame copy between grids of one geometry allocates nothing.
// FEN_ERROR_PARAM for NULL pointers; the layout's failures (self unchanged).
FEN_API fen_Result fen_Renderer2_Params_copy(fen_Renderer2_Params *self, const fen_Renderer2_Params *p_src);

// Every source point = p_mvec applied to the node position
// (fen_Mvec8Real_trans2DReal). FEN_ERROR_PARAM for NULL pointers.
FEN_API fen_Result fen_Renderer2_Params_setMvec8Real(fen_Renderer2_Params *self, const fen_Mvec8Real *p_mvec);

// Every source point = p_mvec applied to the current source point; calls
// compose. FEN_ERROR_PARAM for NULL pointers.
FEN_API fen_Result fen_Renderer2_Params_operateMvec8Real(fen_Renderer2_Params *self, const fen_Mvec8Real *p_mvec);

// Input position of the output point (dst_x, dst_y): *p_is_inside = 0 (and
// the outputs untouched) when the point lies outside rect_dst (right and
// bottom exclusive); otherwise 1 and the point mapped through the homography
// from its cell's output quadrilateral onto its source quadrilateral.
// FEN_OK in both cases; FEN_ERROR_PARAM for NULL pointers; FEN_ERROR from a
// singular cell (*p_is_inside stays 1, the outputs untouched).
FEN_API fen_Result fen_Renderer2_Params_getSrcPointFromDstPoint(const fen_Renderer2_Params *self,
                                                                fen_Int32 *p_is_inside, double *p_src_x,
                                                                double *p_src_y, double dst_x, double dst_y);

// Output position of the input point (src_x, src_y): searches the cells
// around the node whose source point is nearest (ties: the lower index) for
// one whose source quadrilateral (two triangles TL-TR-BL, TR-BL-BR) holds
// the point, and maps it through that cell's homography onto its output
// quadrilateral. *p_is_inside = 0 (outputs untouched) when no candidate
// cell holds it. Results as getSrcPointFromDstPoint.
FEN_API fen_Result fen_Renderer2_Params_getDstPointFromSrcPoint(const fen_Renderer2_Params *self,
                                                                fen_Int32 *p_is_inside, double *p_dst_x,
                                                                double *p_dst_y, double src_x, double src_y);

// ---- fen_Renderer2_Grid --------------------------------------------------

// Clamps every source point: x = min(max(x, left), right - 2), y likewise
// with top and bottom - 2 (the lower bound first, so a rectangle narrower
// than 2 leaves every point at right - 2). FEN_ERROR_PARAM for NULL pointers.
FEN_API fen_Result fen_Renderer2_Grid_confineWithinRect(fen_Renderer2_Grid *p_grid, const fen_RectInt32 *p_rect);

// ---- fen_Renderer2_GridWrapper --------------------------------------------

// Arena bytes of the four arrays of num_x * num_y nodes (24 bytes a node
// plus the arena's block overhead of each array); 0 for a negative count or
// a size beyond 31 bits.
FEN_API fen_Int32 fen_Renderer2_GridWrapper_getBufferSize(fen_Int32 num_x, fen_Int32 num_y);

// All fields zero, p_env set. FEN_ERROR_PARAM for a NULL self.
FEN_API fen_Result fen_construct_Renderer2_GridWrapper(fen_Renderer2_GridWrapper *self, fen_Env *p_env);

// Frees the arrays and zeroes the counts. FEN_OK (NULL self: FEN_ERROR_PARAM).
FEN_API fen_Result fen_destruct_Renderer2_GridWrapper(fen_Renderer2_GridWrapper *self);

// Arrays for num_x * num_y nodes, contents unset; the old arrays are freed
// first. FEN_ERROR_PARAM (grid unchanged) for a NULL self, a negative count
// or a size beyond 31 bits; FEN_ERROR_MALLOC leaves an empty grid.
FEN_API fen_Result fen_Renderer2_GridWrapper_init(fen_Renderer2_GridWrapper *self, fen_Int32 num_x, fen_Int32 num_y);

// Lattice over (0, 0, width, height) without minimum spacing or node limit:
// num_x = (width + size_x - 1) / size_x + 1 (rows likewise), node (i, j) at
// (min(width, j * size_x), min(height, i * size_y)), sources equal to nodes.
// FEN_ERROR_PARAM: NULL self, a negative size, a spacing below 1;
// FEN_ERROR_MALLOC as init (an empty grid).
FEN_API fen_Result fen_Renderer2_GridWrapper_initWithGridSize(fen_Renderer2_GridWrapper *self, fen_Int32 width,
                                                              fen_Int32 height, fen_Int32 size_x, fen_Int32 size_y);

// As fen_Renderer2_Params_setMvec8Real. FEN_ERROR_PARAM for NULL pointers.
FEN_API fen_Result fen_Renderer2_GridWrapper_setMvec8Real(fen_Renderer2_GridWrapper *self, const fen_Mvec8Real *p_mvec);

FEN_EXTERN_C_END
