// fen_Renderer2: kernel selection, the cell walk on the worker pool, on the
// executor's bands or serially, and the homography entry points.
#include <math.h>

#include "fen_check.h"
#include "fen_syscall.h"
#include "renderer2/fen_renderer2.h"
#include "renderer2/fen_renderer2_build.h"
#include "renderer2/fen_renderer2_cell.h"

namespace {

using fen_renderer2::sameLayout;

constexpr fen_Int32 kAnyMode = -1;

// One row of the kernel table: the format, the mode (or any), the three slots.
struct KernelSet {
  fen_Int32 format;
  fen_Int32 mode;
  fen_Renderer2_DrawFunc general, parallel, no_rot;
};

#define TRIPLE_(set) fen_Renderer2_##set##_drawRect, fen_Renderer2_##set##_drawRectParallel, \
                     fen_Renderer2_##set##_drawRectNoRot
#define COPY_(set) fen_Renderer2_##set##_drawRectMemcpy, fen_Renderer2_##set##_drawRectMemcpy, \
                   fen_Renderer2_##set##_drawRectMemcpy

const KernelSet kKernelTable[] = {
    {FEN_IMAGE_FORMAT_UINT8, kAnyMode, TRIPLE_(Uint8)},
#if FEN_RENDERER2_KERNELS_FLOAT
    {FEN_IMAGE_FORMAT_FLOAT, kAnyMode, TRIPLE_(Float)},
    {FEN_IMAGE_FORMAT_YUV32F422_PLANAR, kAnyMode, TRIPLE_(Yuv32f422Planar)},
#endif
#if FEN_RENDERER2_KERNELS_RGB888
    {FEN_IMAGE_FORMAT_RGB888, kAnyMode, TRIPLE_(Rgb888)},
    {FEN_IMAGE_FORMAT_BGR888, kAnyMode, TRIPLE_(Rgb888)},
#endif
    {FEN_IMAGE_FORMAT_YUV422_YUYV, kAnyMode, TRIPLE_(Yuv422Yuyv)},
    {FEN_IMAGE_FORMAT_YUV422_YVYU, kAnyMode, TRIPLE_(Yuv422Yuyv)},
    {FEN_IMAGE_FORMAT_YUV422_UYVY, kAnyMode, TRIPLE_(Yuv422Uyvy)},
    {FEN_IMAGE_FORMAT_YUV422_VYUY, kAnyMode, TRIPLE_(Yuv422Uyvy)},
    {FEN_IMAGE_FORMAT_YUV422_PLANAR, kAnyMode, TRIPLE_(Yuv422Planar)},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, FEN_RENDERER2_MODE_STANDARD, TRIPLE_(Yuv420Planar)},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, FEN_RENDERER2_MODE_HQ, TRIPLE_(Yuv420PlanarHQ)},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, FEN_RENDERER2_MODE_MEMCPY, COPY_(Yuv420Planar)},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_RENDERER2_MODE_STANDARD, TRIPLE_(Yuv420Semiplanar)},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_RENDERER2_MODE_HQ, TRIPLE_(Yuv420SemiplanarHQ)},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_RENDERER2_MODE_NN, TRIPLE_(Yuv420SemiplanarNN)},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_RENDERER2_MODE_MEMCPY, COPY_(Yuv420Semiplanar)},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_RENDERER2_MODE_STANDARD, TRIPLE_(Yuv420Semiplanar)},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_RENDERER2_MODE_HQ, TRIPLE_(Yuv420SemiplanarHQ)},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_RENDERER2_MODE_NN, TRIPLE_(Yuv420SemiplanarNN)},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_RENDERER2_MODE_MEMCPY, COPY_(Yuv420Semiplanar)},
};
#undef TRIPLE_
#undef COPY_

const KernelSet *findKernelSet(fen_Int32 format, fen_Int32 mode) {
  for (const KernelSet &k : kKernelTable)
    if (k.format == format && (k.mode == kAnyMode || k.mode == mode)) return &k;
  return nullptr;
}

// Selects the kernels for the output geometry; force: also when unchanged.
fen_Result selectKernels(fen_Renderer2 *p_renderer, fen_Int32 width, fen_Int32 height, fen_Int32 format, bool force) {
  fen_Result ret = FEN_OK;
  const KernelSet *k;
  FEN_CHECK(ret, fen_Lock_lock( &p_renderer->lock ), L_EXIT);
  if (force || width != p_renderer->width || height != p_renderer->height || format != p_renderer->format) {
    k = findKernelSet(format, p_renderer->mode);
    if (k == nullptr) {
      ret |= FEN_ERROR_UNSUPPORTED;
    } else {
      p_renderer->draw_rect = k->general;
      p_renderer->draw_rect_parallel = k->parallel;
      p_renderer->draw_rect_no_rot = k->no_rot;
      p_renderer->width = width;
      p_renderer->height = height;
      p_renderer->format = format;
    }
  }
  ret |= fen_Lock_unlock(&p_renderer->lock);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_init_internal(fen_Renderer2 *p_renderer, fen_Int32 width, fen_Int32 height,
                                       fen_Int32 format) {
  return selectKernels(p_renderer, width, height, format, false);
}

// The images and grid a render may use: planes present, input and output of
// one layout, an input the kernels' Q15 positions hold, a lattice inside the
// output with its arrays.
fen_Result checkRender(const fen_Image *p_dst, const fen_Image *p_src, const fen_Renderer2_Params *p_grid) {
  if (p_dst == nullptr || p_src == nullptr || p_dst->p_dat == nullptr || p_src->p_dat == nullptr)
    return FEN_ERROR_PARAM;
  if (!sameLayout(p_src->format, p_dst->format)) return FEN_ERROR_PARAM;
  if (p_src->width < 2 || p_src->height < 2 || p_src->width > FEN_RENDERER2_MAX_SRC_SIZE ||
      p_src->height > FEN_RENDERER2_MAX_SRC_SIZE)
    return FEN_ERROR_PARAM;
  if (p_grid == nullptr) return FEN_OK;
  const fen_Renderer2_Grid &g = p_grid->grid;
  if (g.num_x < 0 || g.num_y < 0) return FEN_ERROR_PARAM;
  if (g.num_x >= 2 && g.num_y >= 2) {
    if (g.p_src_x == nullptr || g.p_src_y == nullptr || g.p_node_x == nullptr || g.p_node_y == nullptr)
      return FEN_ERROR_PARAM;
    const fen_Int32 n = g.num_x * g.num_y;
    for (fen_Int32 k = 0; k < n; k++)
      if (g.p_node_x[k] < 0 || g.p_node_x[k] > p_dst->width || g.p_node_y[k] < 0 || g.p_node_y[k] > p_dst->height)
        return FEN_ERROR_PARAM;
  }
  return FEN_OK;
}

// The cell test: 2^24 (and NaN) skip the cell whatever the flag; with the
// flag one corner inside the input suffices, without it all four must be.
bool drawCell(const fen_Renderer2 *r, const double *q) {
  const fen_RectInt32 &s = r->src_rect;
  int inside = 0;
  for (int k = 0; k < 4; k++) {
    const double x = q[2 * k], y = q[2 * k + 1];
    if (r->boundary_check && !(fabs(x) < 16777216.0 && fabs(y) < 16777216.0)) return false;
    if (!(x == x) || !(y == y)) return false;
    inside += s.left <= x && x <= s.right && s.top <= y && y <= s.bottom;
  }
  return r->boundary_check ? inside > 0 : inside == 4;
}

// Chooses the variant by the cell's twist and tilt and calls it.
fen_Result callKernel(const fen_Renderer2 *p_renderer, const fen_Renderer2_DrawArg &draw_arg, double s) {
  fen_Result ret = FEN_OK;
  const double *q = draw_arg.p_quad;
  const double twist_x = fabs(q[0] + q[6] - q[2] - q[4]) * 128 / s;
  const double twist_y = fabs(q[1] + q[7] - q[3] - q[5]) * 128 / s;
  if (twist_x < p_renderer->parallel_threshold && twist_y < p_renderer->parallel_threshold) {
    const double tilt = fabs(q[1] - q[3]) * 128 / s;
    if (tilt < p_renderer->no_rot_threshold) {
      FEN_CHECK(ret, p_renderer->draw_rect_no_rot( &draw_arg ), L_EXIT);
    } else {
      FEN_CHECK(ret, p_renderer->draw_rect_parallel( &draw_arg ), L_EXIT);
    }
  } else {
    FEN_CHECK(ret, p_renderer->draw_rect( &draw_arg ), L_EXIT);
  }
L_EXIT:
  return ret;
}

// The body of every walk: the cells of task index k.
fen_Result kernel_draw_func(void *arg, fen_Int32 k, const fen_PelContext *) {
  const fen_Renderer2_KernelArg *a = (const fen_Renderer2_KernelArg *)arg;
  const fen_Renderer2 *r = a->p_renderer;
  const fen_Renderer2_Grid &g = a->p_grid->grid;
  const fen_Int32 cols = g.num_x - 1, cells = cols * (g.num_y - 1);
  fen_Result ret = FEN_OK;
  if (cols < 1 || g.num_y < 2) return FEN_OK;
  for (fen_Int64 c = (fen_Int64)k * a->cells_per_task; c < (fen_Int64)(k + 1) * a->cells_per_task; c++) {
    if (c >= cells) break;
    const fen_Int32 tl = (fen_Int32)(c % cols) + (fen_Int32)(c / cols) * g.num_x;
    const fen_Int32 corner[4] = {tl, tl + 1, tl + g.num_x, tl + g.num_x + 1};
    double quad[8];
    for (int i = 0; i < 4; i++) {
      quad[2 * i] = g.p_src_x[corner[i]];
      quad[2 * i + 1] = g.p_src_y[corner[i]];
    }
    if (!drawCell(r, quad)) continue;
    const fen_RectInt32 rect = {g.p_node_x[tl], g.p_node_y[tl], g.p_node_x[corner[3]], g.p_node_y[corner[3]]};
    if (rect.left >= rect.right || rect.top >= rect.bottom) continue;
    const fen_Int32 sw = g.p_node_x[corner[1]] - g.p_node_x[tl], sh = g.p_node_y[corner[2]] - g.p_node_y[tl];
    const fen_Renderer2_DrawArg draw_arg = {a->p_dst_img, a->p_src_img, quad, &rect, r->boundary_check};
    ret |= callKernel(r, draw_arg, (double)(sw < sh ? sw : sh));
    if (FEN_IS_ERROR(ret)) break;
  }
  return ret;
}

// The per-index driver: binds the worker to the mask before its first task
// (retrying until a bind succeeds), then claims indices until the count.
fen_Result kernel_draw_driver(const fen_PelContext *ctx, void *arg, fen_Int32 *next, fen_Int32 end,
                              fen_Uint32 affinity_mask, fen_Int32 *bound) {
  fen_Result ret = FEN_OK;
  for (;;) {
    const fen_Int32 i = __atomic_fetch_add(next, 1, __ATOMIC_RELAXED);
    if (i >= end) break;
    if (*bound == 0) {
      if (affinity_mask == 0 || !FEN_IS_ERROR(fen_Syscall_setThreadAffinityMask(0, affinity_mask))) *bound = 1;
    }
    ret |= kernel_draw_func(arg, i, ctx);
  }
  return ret;
}

const fen_PelKernel kKernelDraw = {kernel_draw_driver, {.each = kernel_draw_func}, FEN_PEL_MODE_EACH};

// A band task: the cell rows [row_begin, min(row_end, num_y - 1)).
fen_Int32 draw_(void *arg_band) {
  const fen_Renderer2_BandArg *b = (const fen_Renderer2_BandArg *)arg_band;
  const fen_Renderer2_Grid *p_grid = &b->p_grid->grid;
  fen_Renderer2_KernelArg arg = {b->p_renderer, b->p_grid, b->p_dst_img, b->p_src_img, 1};
  fen_Result ret = FEN_OK;
  const fen_Int32 end = b->row_end < p_grid->num_y - 1 ? b->row_end : p_grid->num_y - 1;
  for (fen_Int32 i = b->row_begin; i < end; i++)
    for (fen_Int32 j = 0; j < p_grid->num_x - 1; j++)
      FEN_CHECK(ret, kernel_draw_func( &arg, i * ( p_grid->num_x - 1 ) + j, NULL ), L_EXIT);
L_EXIT:
  return (fen_Int32)ret;
}

fen_Result renderBands(fen_Renderer2 *p_renderer, fen_Image *p_dst_img, const fen_Image *p_src_img,
                       const fen_Renderer2_Params *p_grid) {
  fen_Result ret = FEN_OK;
  fen_ParallelExecutor *p_executor = p_renderer->p_executor;
  const fen_Int32 rows = p_grid->grid.num_y - 1;
  const fen_Int32 parts = fen_ParallelExecutor_getNumberOfWorkers(p_executor) == 2 ? 2 : 4;
  const fen_Int32 g = rows / parts;
  for (fen_Int32 k = 0; k <= parts; k++) {
    fen_Renderer2_BandArg arg = {p_renderer, p_grid, p_dst_img, p_src_img, k * g, k < parts ? (k + 1) * g : rows};
    if (k == parts && parts * g >= rows) break;
    FEN_CHECK(ret, fen_ParallelExecutor_fork( p_executor, &draw_, &arg, sizeof(arg) ), L_JOIN);
  }
L_JOIN:
  // Forked bands read the caller's images: always wait for them.
  ret |= fen_ParallelExecutor_join(p_executor);
  return ret;
}

}  // namespace

fen_Int32 fen_Renderer2_getBufferSize(void) { return fen_Renderer2_Params_getBufferSize(); }

fen_Result fen_construct_Renderer2(fen_Renderer2 *p_renderer, fen_Env *p_env) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_renderer != nullptr, FEN_ERROR_PARAM);
  *p_renderer = fen_Renderer2{};
  p_renderer->p_env = p_env;
  p_renderer->div_num = 16;
  p_renderer->mode = FEN_RENDERER2_MODE_STANDARD;
  FEN_CHECK(ret, fen_construct_Lock( &p_renderer->lock, p_env ), L_EXIT);
  FEN_CHECK(ret, fen_construct_Renderer2_Params(&p_renderer->params, p_env), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_destruct_Renderer2(fen_Renderer2 *p_renderer) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_renderer != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_destruct_Lock( &p_renderer->lock ), L_EXIT);
L_EXIT:
  // The grid's arrays go back to the arena even when the lock failed.
  ret |= fen_destruct_Renderer2_Params(&p_renderer->params);
  return ret;
}

fen_Result fen_Renderer2_init(fen_Renderer2 *p_renderer, fen_ParallelExecutor *p_executor) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_renderer != nullptr, FEN_ERROR_PARAM);
  p_renderer->p_executor = p_executor;
  p_renderer->p_pel = nullptr;
  p_renderer->parallel_threshold = 0.5;
  p_renderer->no_rot_threshold = 0.5;
  FEN_CHECK(ret, fen_Lock_init( &p_renderer->lock, FEN_LOCK_TYPE_SPIN ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_initWithPel(fen_Renderer2 *p_renderer, fen_Pel *p_pel) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_renderer != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Renderer2_init( p_renderer, NULL ), L_EXIT);
  p_renderer->p_pel = p_pel;
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_setMode(fen_Renderer2 *p_renderer, fen_Int32 mode) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_renderer != nullptr, FEN_ERROR_PARAM);
  p_renderer->mode = mode;
  if (p_renderer->width >= 1 && p_renderer->height >= 1) {
    FEN_CHECK(ret, selectKernels(p_renderer, p_renderer->width, p_renderer->height, p_renderer->format, true), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_setBoundaryCheck(fen_Renderer2 *p_renderer, fen_Int32 flag) {
  FEN_REQUIRE(p_renderer != nullptr, FEN_ERROR_PARAM);
  p_renderer->boundary_check = flag != 0;
  return FEN_OK;
}

fen_Result fen_Renderer2_render(fen_Renderer2 *p_renderer, fen_Image *p_dst_img, const fen_Image *p_src_img,
                                const fen_Renderer2_Params *p_params) {
  fen_Result ret = FEN_OK;
  fen_Int32 width, height, format;
  FEN_REQUIRE(p_renderer != nullptr && p_params != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, checkRender(p_dst_img, p_src_img, p_params), L_EXIT);
  p_renderer->src_rect = fen_RectInt32{0, 0, p_src_img->width, p_src_img->height};
  width = p_dst_img->width;
  height = p_dst_img->height;
  format = p_dst_img->format;
  FEN_CHECK(ret, fen_Renderer2_init_internal( p_renderer, width, height, format ), L_EXIT);
  if (p_params->grid.num_x < 2 || p_params->grid.num_y < 2) goto L_EXIT;
  if (p_renderer->p_pel != nullptr) {
    fen_Renderer2_KernelArg arg = {p_renderer, p_params, p_dst_img, p_src_img, 1};
    const fen_Renderer2_Grid *p_grid = &p_params->grid;
    const fen_PelKernel *kernel_draw = &kKernelDraw;
    FEN_CHECK(ret, fen_Pel_execute( p_renderer->p_pel, kernel_draw, &arg, ( p_grid->num_x - 1 ) * ( p_grid->num_y - 1 ) ), L_EXIT);
  } else if (p_renderer->p_executor != nullptr && fen_ParallelExecutor_getNumberOfWorkers(p_renderer->p_executor) != 1) {
    FEN_CHECK(ret, renderBands(p_renderer, p_dst_img, p_src_img, p_params), L_EXIT);
  } else {
    fen_Renderer2_BandArg arg = {p_renderer, p_params, p_dst_img, p_src_img, 0, p_params->grid.num_y - 1};
    ret |= (fen_Result)draw_(&arg);
  }
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_renderWithMvec8Real(fen_Renderer2 *p_renderer, fen_Image *p_dst_img,
                                             const fen_Image *p_src_img, const fen_Mvec8Real *p_mvec) {
  fen_Result ret = FEN_OK;
  fen_Int32 width, height, format;
  FEN_REQUIRE(p_renderer != nullptr && p_dst_img != nullptr && p_src_img != nullptr && p_mvec != nullptr,
              FEN_ERROR_PARAM);
  FEN_CHECK(ret, checkRender(p_dst_img, p_src_img, nullptr), L_EXIT);
  p_renderer->src_rect = fen_RectInt32{0, 0, p_src_img->width, p_src_img->height};
  width = p_dst_img->width;
  height = p_dst_img->height;
  format = p_dst_img->format;
  // The own grid is laid again whenever it does not cover this output (also
  // after a layout the node limit refused).
  if (width != p_renderer->width || height != p_renderer->height || format != p_renderer->format ||
      p_renderer->params.grid.num_x == 0 || p_renderer->params.rect_dst.right != width ||
      p_renderer->params.rect_dst.bottom != height) {
    FEN_CHECK(ret, fen_Renderer2_init_internal( p_renderer, width, height, format ), L_EXIT);
    FEN_CHECK(ret, fen_Renderer2_Params_init( &p_renderer->params, &p_renderer->src_rect, width, height, p_renderer->div_num ), L_EXIT);
  }
  FEN_CHECK(ret, fen_Renderer2_Params_setMvec8Real(&p_renderer->params, p_mvec), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_render( p_renderer, p_dst_img, p_src_img, &p_renderer->params ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_renderWithMvec6F32(fen_Renderer2 *p_renderer, fen_Image *p_dst_img,
                                            const fen_Image *p_src_img, const fen_Mvec6F32 *p_mvec) {
  fen_Result ret = FEN_OK;
  fen_Mvec8Real mvec;
  FEN_REQUIRE(p_renderer != nullptr && p_mvec != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, fen_Mvec8Real_setIdentity( &mvec ), L_EXIT);
  mvec.m[0] = p_mvec->a / 32768.0;
  mvec.m[1] = p_mvec->b / 32768.0;
  mvec.m[2] = p_mvec->tx / 32768.0;
  mvec.m[3] = p_mvec->c / 32768.0;
  mvec.m[4] = p_mvec->d / 32768.0;
  mvec.m[5] = p_mvec->ty / 32768.0;
  FEN_CHECK(ret, fen_Renderer2_renderWithMvec8Real( p_renderer, p_dst_img, p_src_img, &mvec ), L_EXIT);
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_drawRect(fen_Renderer2 *p_renderer, fen_Image *p_dst_img, const fen_Image *p_src_img,
                                  const double *p_quad, const fen_RectInt32 *p_rect) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_renderer != nullptr && p_quad != nullptr && p_rect != nullptr, FEN_ERROR_PARAM);
  FEN_CHECK(ret, checkRender(p_dst_img, p_src_img, nullptr), L_EXIT);
  FEN_CHECK(ret, fen_Renderer2_init_internal( p_renderer, p_dst_img->width, p_dst_img->height, p_dst_img->format ), L_EXIT);
  {
    const fen_Int32 w = p_rect->right - p_rect->left, h = p_rect->bottom - p_rect->top;
    const fen_Renderer2_DrawArg draw_arg = {p_dst_img, p_src_img, p_quad, p_rect, 0};
    FEN_CHECK(ret, callKernel(p_renderer, draw_arg, (double)(w < h ? w : h)), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_Renderer2_getKernel(fen_Renderer2 *p_renderer, const fen_PelKernel **pp_kernel) {
  FEN_REQUIRE(p_renderer != nullptr && pp_kernel != nullptr, FEN_ERROR_PARAM);
  *pp_kernel = &kKernelDraw;
  return FEN_OK;
}

fen_Result fen_Renderer2_getKernelFunc(fen_Renderer2 *p_renderer, fen_PelBodyEach *p_func) {
  FEN_REQUIRE(p_renderer != nullptr && p_func != nullptr, FEN_ERROR_PARAM);
  *p_func = kernel_draw_func;
  return FEN_OK;
}

fen_Result fen_Renderer2_getKernelArg(fen_Renderer2 *p_renderer, fen_Renderer2_KernelArg *p_arg, fen_Image *p_dst_img,
                                      const fen_Image *p_src_img, const fen_Renderer2_Params *p_params,
                                      fen_Int32 cells_per_task) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(p_renderer != nullptr && p_arg != nullptr && p_params != nullptr && cells_per_task >= 1,
              FEN_ERROR_PARAM);
  FEN_CHECK(ret, checkRender(p_dst_img, p_src_img, p_params), L_EXIT);
  p_renderer->src_rect = fen_RectInt32{0, 0, p_src_img->width, p_src_img->height};
  FEN_CHECK(ret, fen_Renderer2_init_internal( p_renderer, p_dst_img->width, p_dst_img->height, p_dst_img->format ), L_EXIT);
  *p_arg = fen_Renderer2_KernelArg{p_renderer, p_params, p_dst_img, p_src_img, cells_per_task};
L_EXIT:
  return ret;
}
