// fen_Renderer2: warps an input image into an output image on the CPU
// through a warp grid (fen_Renderer2_Params), cell by cell.
//
// Each cell goes to one of three kernels of the set chosen by the output's
// format and the quality mode: the general kernel for any quadrilateral, the
// parallelogram kernel, and the kernel for a parallelogram with a level top
// edge. Cells run as tasks of a fen_Pel pool (one task per cell), as row
// bands on a fen_ParallelExecutor, or one after another on the caller's
// thread; the three walks give identical bytes.
//
// Cell-kernel contract (every fen_Renderer2_*_draw* function below):
// - draw_arg gives the output and input images (same format family), the
//   input positions of the cell's corners (x_TL, y_TL, x_TR, y_TR, x_BL,
//   y_BL, x_BR, y_BR, input pixels) and the output rectangle (right and
//   bottom exclusive);
// - the output pixel (left + u, top + v) takes the input at the bilinear
//   blend of the corners, computed incrementally in Q15 (row starts move
//   along the left edge, the per-pixel step from the top edge's to the bottom
//   edge's); rows are drawn in pairs;
// - in the bilinear kernels row j + 1 of a pair takes row j's horizontal
//   positions and vertical fraction one input row lower, not its own
//   position (the nearest kernels sample it at its own row start). That is
//   exact at a vertical scale of 1 (one input row per output row), where
//   lens correction and stabilisation draw; at a scale s the odd rows show
//   the input 1 - s input rows, (1 - s) / s output rows, below their own
//   position (above for s > 1). At s = 0.5, where the zoom preview draws the
//   wide lens just below its switch to the narrow one, that is one output
//   row; the preview's image alignment measures that offset (0.33 to 0.55 px
//   on a thin-line grid), and it shows as a step of the picture at the
//   switch, from where the narrow lens is drawn at a scale of 1;
// - 8-bit bilinear kernels draw eight pixels at a time where they can (the
//   block path, rounding (v + 128) >> 8) and pixel by pixel elsewhere (the
//   pixel path, truncating v >> 8): one position can give results one apart
//   depending on the path;
// - with boundary_check set the trimming kernels leave out, in pairs of
//   columns at both row ends, pixels whose input lies outside
//   [0, w - 2] x [0, h - 2];
// - a kernel writes only its rectangle (chroma pairs or groups widened to
//   whole pairs), reads only inside the input planes, allocates nothing and
//   keeps all state in locals, so cells with disjoint rectangles may be drawn
//   at once.
// Kernels return FEN_OK; FEN_ERROR_PARAM (nothing drawn) for a NULL
// argument, an output rectangle outside the output image, an input under
// 2 x 2 pixels (3 rows for YUV422_PLANAR) or beyond 16384 pixels a side, or
// images whose formats differ in layout.
#pragma once

#include "concurrent/fen_parallel_executor.h"
#include "concurrent/fen_pel.h"
#include "concurrent/locks/fen_lock.h"
#include "image/fen_image.h"
#include "renderer2/fen_renderer2_params.h"

FEN_EXTERN_C_BEGIN

#define FEN_RENDERER2_MODE_STANDARD 0  // bilinear
#define FEN_RENDERER2_MODE_HQ 1        // bilinear, chroma at each 2 x 2 block's rounded centre
#define FEN_RENDERER2_MODE_NN 2        // nearest sample
#define FEN_RENDERER2_MODE_MEMCPY 3    // row copy without resampling

// The largest input side the Q15 positions of the kernels represent with
// room for their steps.
#define FEN_RENDERER2_MAX_SRC_SIZE 16384

typedef struct fen_Renderer2_DrawArg {
  fen_Image *p_dst_img;
  const fen_Image *p_src_img;
  const double *p_quad;          // 8 doubles: TL, TR, BL, BR as (x, y)
  const fen_RectInt32 *p_rect;   // output rectangle of the cell
  fen_Int32 boundary_check;
} fen_Renderer2_DrawArg;

typedef fen_Result (*fen_Renderer2_DrawFunc)(const fen_Renderer2_DrawArg *draw_arg);

typedef struct fen_Renderer2 {
  fen_Env *p_env;
  fen_ParallelExecutor *p_executor;  // band rendering, or NULL (borrowed)
  fen_Pel *p_pel;                    // per-cell rendering, or NULL (borrowed)
  fen_Lock lock;                     // spin lock around the kernel selection
  fen_Renderer2_Params params;       // own grid of the homography calls
  fen_Int32 width, height, format;   // geometry the kernels were selected for
  fen_RectInt32 src_rect;            // (0, 0, input width, input height)
  fen_Int32 div_num;                 // 16
  fen_Int32 mode;
  fen_Int32 boundary_check;
  double parallel_threshold;         // twist limit of the parallelogram kernels
  double no_rot_threshold;           // tilt limit of the level kernel
  fen_Renderer2_DrawFunc draw_rect;
  fen_Renderer2_DrawFunc draw_rect_parallel;
  fen_Renderer2_DrawFunc draw_rect_no_rot;
} fen_Renderer2;

// Argument of the per-cell task: cells [k * cells_per_task, (k + 1) * cells_per_task).
typedef struct fen_Renderer2_KernelArg {
  fen_Renderer2 *p_renderer;
  const fen_Renderer2_Params *p_grid;
  fen_Image *p_dst_img;
  const fen_Image *p_src_img;
  fen_Int32 cells_per_task;
} fen_Renderer2_KernelArg;

// Argument of a band task: the cell rows [row_begin, row_end).
typedef struct fen_Renderer2_BandArg {
  fen_Renderer2 *p_renderer;
  const fen_Renderer2_Params *p_grid;
  fen_Image *p_dst_img;
  const fen_Image *p_src_img;
  fen_Int32 row_begin;
  fen_Int32 row_end;
} fen_Renderer2_BandArg;

// Work-buffer bytes: fen_Renderer2_Params_getBufferSize().
FEN_API fen_Int32 fen_Renderer2_getBufferSize(void);

// Zeroes the object, constructs its lock and grid, div_num 16, mode 0,
// boundary check 0. FEN_ERROR_PARAM for NULL; the lock's failure.
FEN_API fen_Result fen_construct_Renderer2(fen_Renderer2 *p_renderer, fen_Env *p_env);

// Destructs the lock, then the grid; the OR of both. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_destruct_Renderer2(fen_Renderer2 *p_renderer);

// Sets the executor (may be NULL), clears the pool, both thresholds 0.5,
// initialises the spin lock. FEN_ERROR_PARAM for NULL; the lock's failure.
FEN_API fen_Result fen_Renderer2_init(fen_Renderer2 *p_renderer, fen_ParallelExecutor *p_executor);

// fen_Renderer2_init(p_renderer, NULL), then sets the pool (left NULL when
// init fails).
FEN_API fen_Result fen_Renderer2_initWithPel(fen_Renderer2 *p_renderer, fen_Pel *p_pel);

// Stores the mode; with a selected geometry, selects the kernels again.
// FEN_ERROR_PARAM for NULL; FEN_ERROR_UNSUPPORTED when the stored format has
// no kernels in that mode (the previous kernels stay, the mode is stored).
FEN_API fen_Result fen_Renderer2_setMode(fen_Renderer2 *p_renderer, fen_Int32 mode);

// Stores the boundary-check flag (0 or 1). FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Renderer2_setBoundaryCheck(fen_Renderer2 *p_renderer, fen_Int32 flag);

// Draws every cell of p_params whose corners pass the cell test (with the
// boundary check: no corner coordinate at or beyond +-2^24 or NaN and at
// least one corner inside the input; without: all four inside). Skipped
// cells keep the output's old pixels.
// FEN_ERROR_PARAM: NULL pointers, images without planes, an input format of
// another layout than the output's, an input under the kernels' minimum or
// beyond FEN_RENDERER2_MAX_SRC_SIZE, a grid whose lattice leaves the output.
// FEN_ERROR_UNSUPPORTED: no kernels for the output format in this mode
// (nothing drawn). Otherwise the OR of the walk's results.
FEN_API fen_Result fen_Renderer2_render(fen_Renderer2 *p_renderer, fen_Image *p_dst_img, const fen_Image *p_src_img,
                                        const fen_Renderer2_Params *p_params);

// Warps by one homography through the own grid (laid by
// fen_Renderer2_Params_init with div_num over the output when its geometry
// changes). Results as render, plus the grid's (an output too large for the
// grid's node limit is refused before anything is drawn).
FEN_API fen_Result fen_Renderer2_renderWithMvec8Real(fen_Renderer2 *p_renderer, fen_Image *p_dst_img,
                                                     const fen_Image *p_src_img, const fen_Mvec8Real *p_mvec);

// The same for a Q15 affine matrix.
FEN_API fen_Result fen_Renderer2_renderWithMvec6F32(fen_Renderer2 *p_renderer, fen_Image *p_dst_img,
                                                    const fen_Image *p_src_img, const fen_Mvec6F32 *p_mvec);

// Draws one quadrilateral (8 doubles as in draw_arg) into one output
// rectangle with the boundary check off; the caller guarantees the quad lies
// inside the input. Results as render and the kernel's.
FEN_API fen_Result fen_Renderer2_drawRect(fen_Renderer2 *p_renderer, fen_Image *p_dst_img, const fen_Image *p_src_img,
                                          const double *p_quad, const fen_RectInt32 *p_rect);

// The per-cell fen_PelKernel (per-index kind; body: the cell function).
// FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Renderer2_getKernel(fen_Renderer2 *p_renderer, const fen_PelKernel **pp_kernel);

// The per-cell body alone. FEN_ERROR_PARAM for NULL.
FEN_API fen_Result fen_Renderer2_getKernelFunc(fen_Renderer2 *p_renderer, fen_PelBodyEach *p_func);

// Prepares a per-cell task argument: sets src_rect from the input, selects
// the kernels for the output and fills *p_arg. The caller then runs the
// kernel over ceil(cells / cells_per_task) indices. FEN_ERROR_PARAM for NULL
// pointers, cells_per_task below 1 and the input checks of render;
// FEN_ERROR_UNSUPPORTED as render.
FEN_API fen_Result fen_Renderer2_getKernelArg(fen_Renderer2 *p_renderer, fen_Renderer2_KernelArg *p_arg,
                                              fen_Image *p_dst_img, const fen_Image *p_src_img,
                                              const fen_Renderer2_Params *p_params, fen_Int32 cells_per_task);

// ---- Cell kernels (contract above) ----------------------------------------
// Rgb888 exists only in the lens library's build, Float and Yuv32f422Planar
// only in the others (fen_renderer2_build.h).

#define FEN_RENDERER2_KERNEL_TRIPLE_(set)                                                   \
  FEN_API fen_Result fen_Renderer2_##set##_drawRect(const fen_Renderer2_DrawArg *draw_arg);         \
  FEN_API fen_Result fen_Renderer2_##set##_drawRectParallel(const fen_Renderer2_DrawArg *draw_arg); \
  FEN_API fen_Result fen_Renderer2_##set##_drawRectNoRot(const fen_Renderer2_DrawArg *draw_arg);

FEN_RENDERER2_KERNEL_TRIPLE_(Uint8)
FEN_RENDERER2_KERNEL_TRIPLE_(Float)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv422Yuyv)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv422Uyvy)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv422Planar)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv420Planar)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv420PlanarHQ)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv420Semiplanar)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv420SemiplanarHQ)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv420SemiplanarNN)
FEN_RENDERER2_KERNEL_TRIPLE_(Yuv32f422Planar)
FEN_RENDERER2_KERNEL_TRIPLE_(Rgb888)
#undef FEN_RENDERER2_KERNEL_TRIPLE_

// Row copies of mode 3 (all three slots): each row pair copied from its
// translated row start. Without the boundary check the span is moved inside
// the input row; with it, only the part of the span inside the input is
// copied and the rest of the row keeps its pixels.
FEN_API fen_Result fen_Renderer2_Yuv420Semiplanar_drawRectMemcpy(const fen_Renderer2_DrawArg *draw_arg);
FEN_API fen_Result fen_Renderer2_Yuv420Planar_drawRectMemcpy(const fen_Renderer2_DrawArg *draw_arg);

FEN_EXTERN_C_END
