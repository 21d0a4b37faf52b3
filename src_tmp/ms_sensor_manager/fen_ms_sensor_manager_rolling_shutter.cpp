// Rolling-shutter operations on a warp grid: removing and fabricating the
// per-row motion of a frame, and pulling source points back inside the
// input frame.
#include "core/fen_check.h"
#include "ms_sensor_manager/fen_ms_sensor_manager_internal.h"

using namespace fen_ms;

namespace {

const fen_Int32 kRefineTasks = 16;

struct RefineArg {
  fen_Renderer2_Params *p_params;
  fen_Int32 in_width;
  fen_Int32 in_height;
  fen_Int64 rs_skew;
  void *p_lens;
  fen_MSMotionDetector_LensFunction p_func_lens;
  void *p_calc_motion;
  fen_MSSensorManager_CalcMotionFunction p_func_calc_motion;
};

double clampHalf(double u) { return u < -0.5 ? -0.5 : u > 0.5 ? 0.5 : u; }

// The row coefficient of the point (x0, y0): its (lens-mapped) row relative
// to the centre row, over the height, clamped to [-0.5, 0.5].
fen_Result calc_coeff(const RefineArg *p_arg, double x0, double y0, double *p_u) {
  fen_Result ret = FEN_OK;
  const double cy = (p_arg->in_height - 1) / 2.0;
  double v = y0 - cy;
  if (p_arg->p_func_lens != nullptr) {
    double xd = 0.0, yd = 0.0;
    FEN_CHECK(ret, p_arg->p_func_lens( p_arg->p_lens, &xd, &yd, x0, y0 ), L_EXIT);
    v = yd - cy;
  }
  *p_u = clampHalf(v / p_arg->in_height);
L_EXIT:
  return ret;
}

// (x, y), relative to the centre c, through the lens callback.
fen_Result correct_coordinates(const RefineArg *p_arg, double cx, double cy, double *p_x, double *p_y) {
  fen_Result ret = FEN_OK;
  if (p_arg->p_func_lens != nullptr) {
    FEN_CHECK(ret, p_arg->p_func_lens( p_arg->p_lens, p_x, p_y, *p_x + cx, *p_y + cy ), L_EXIT);
    *p_x -= cx;
    *p_y -= cy;
  }
L_EXIT:
  return ret;
}

// Nodes N*task/n .. N*(task+1)/n, n = 16 on the pool; all of them inline.
fen_Result kernel_refine_each_func(void *p_void, fen_Int32 task, const fen_PelContext *p_context) {
  fen_Result ret = FEN_OK;
  const RefineArg *p_arg = (const RefineArg *)p_void;
  fen_Renderer2_Grid *g = &p_arg->p_params->grid;
  const fen_Int64 nodes = (fen_Int64)g->num_x * g->num_y;
  const fen_Int64 n = p_context != nullptr ? kRefineTasks : 1;
  const double cx = (p_arg->in_width - 1) / 2.0, cy = (p_arg->in_height - 1) / 2.0;
  for (fen_Int64 k = nodes * task / n; k < nodes * (task + 1) / n; k++) {
    const double x0 = g->p_src_x[k], y0 = g->p_src_y[k];
    double u = 0.0, x = x0, y = y0;
    FEN_CHECK(ret, calc_coeff( p_arg, x0, y0, &u ), L_EXIT);
    for (int pass = 0; pass < 2; pass++) {
      fen_Mvec8Real h;
      double shift_x = 0.0, shift_y = 0.0;
      FEN_CHECK(ret,
                p_arg->p_func_calc_motion( p_arg->p_calc_motion, toInt64( u * (double)p_arg->rs_skew ), &h, &shift_x, &shift_y ),
                L_EXIT);
      FEN_CHECK(ret, fen_Mvec8Real_trans2DReal( &h, &x, &y, x0 - cx, y0 - cy ), L_EXIT);
      FEN_CHECK(ret, correct_coordinates( p_arg, cx, cy, &x, &y ), L_EXIT);
      x += shift_x;
      y += shift_y;
      const double u2 = clampHalf(y / p_arg->in_height);
      if (!(u - u2 >= 1e-6 || u2 - u >= 1e-6)) break;
      u = u2;
    }
    g->p_src_x[k] = x + cx;
    g->p_src_y[k] = y + cy;
  }
L_EXIT:
  return ret;
}

const fen_PelKernel kernel_refine_each = fen_PelKernelFor<&kernel_refine_each_func>();

// Grid, sizes and callbacks usable by the two rolling-shutter operations.
bool validArgs(const fen_Renderer2_Params *p_params, fen_Int32 in_width, fen_Int32 in_height,
               fen_MSSensorManager_CalcMotionFunction p_func_calc_motion) {
  if (p_params == nullptr || p_func_calc_motion == nullptr || in_width < 1 || in_height < 1) return false;
  const fen_Renderer2_Grid &g = p_params->grid;
  if (g.num_x < 0 || g.num_y < 0) return false;
  return (fen_Int64)g.num_x * g.num_y == 0 ||
         (g.p_src_x != nullptr && g.p_src_y != nullptr && g.p_node_x != nullptr && g.p_node_y != nullptr);
}

// The boundary correction along one axis: src and dst are the node
// coordinates of that axis, lo and hi the rectangle's sides.
void adjustAxis(fen_Renderer2_Grid *g, double *src, const fen_Int32 *dst, fen_Int32 lo, fen_Int32 hi) {
  const fen_Int64 nodes = (fen_Int64)g->num_x * g->num_y;
  const double size = (double)hi - (double)lo;
  if (!(size > 0)) return;  // an empty side: nothing to pull back into
  double under = 0.0, over = 0.0;
  for (fen_Int64 k = 0; k < nodes; k++) {
    const double a = src[k] - lo, b = src[k] - hi;
    if (a < under) under = a;
    if (b > over) over = b;
  }
  auto clamp = [size](double v) { return v < 0 ? 0.0 : v > size ? size : v; };
  const double o = under + over;
  if (under * over == 0 && o != 0 && (o < 0 ? -o : o) * 1000 > size) {
    for (fen_Int64 k = 0; k < nodes; k++) src[k] = clamp(src[k] - o);
    return;
  }
  if (under < 0) {
    for (fen_Int64 k = 0; k < nodes; k++) {
      const double f = size - 2.0 * dst[k];
      if (f >= 0) src[k] = clamp(src[k] - under * f / size);
    }
  }
  if (over > 0) {
    for (fen_Int64 k = 0; k < nodes; k++) {
      const double f = 2.0 * dst[k] - size;
      if (f >= 0) src[k] = clamp(src[k] - over * f / size);
    }
  }
}

}  // namespace

// A step of the fabrication: any non-zero code ends the loop; errors also
// report themselves.
#define FEN_STOP_(call)                                                                 \
  do {                                                                                  \
    const fen_Result r_ = (call);                                                       \
    ret |= r_;                                                                          \
    if (r_ != FEN_OK) {                                                                 \
      if (FEN_IS_ERROR(r_)) fen_check_reportFailed(__FILE__, __LINE__, __func__, #call, r_, "L_EXIT"); \
      goto L_EXIT;                                                                      \
    }                                                                                   \
  } while (0)

extern "C" {

fen_Result fen_MSSensorManager_Renderer2_Params_removeRollingShutterDistortion(
    fen_Renderer2_Params *p_params, fen_Pel *p_pel, fen_Int32 in_width, fen_Int32 in_height, fen_Int64 rs_skew,
    void *p_calc_motion, fen_MSSensorManager_CalcMotionFunction p_func_calc_motion, void *p_lens,
    fen_MSMotionDetector_LensFunction p_func_lens) {
  fen_Result ret = FEN_OK;
  RefineArg arg = {p_params, in_width, in_height, rs_skew, p_lens, p_func_lens, p_calc_motion, p_func_calc_motion};
  FEN_REQUIRE(validArgs(p_params, in_width, in_height, p_func_calc_motion), FEN_ERROR_PARAM);
  if (p_pel != nullptr) {
    FEN_CHECK(ret, fen_Pel_execute( p_pel, &kernel_refine_each, &arg, kRefineTasks ), L_EXIT);
  } else {
    FEN_CHECK(ret, kernel_refine_each_func( &arg, 0, NULL ), L_EXIT);
  }
L_EXIT:
  return ret;
}

fen_Result fen_MSSensorManager_Renderer2_Params_fabricateRollingShutterDistortion(
    fen_Renderer2_Params *p_params, fen_Pel *p_pel, fen_Int32 in_width, fen_Int32 in_height, fen_Int64 rs_skew,
    void *p_calc_motion, fen_MSSensorManager_CalcMotionFunction p_func_calc_motion, void *p_lens,
    fen_MSMotionDetector_LensFunction p_func_lens) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(validArgs(p_params, in_width, in_height, p_func_calc_motion), FEN_ERROR_PARAM);
  {
    fen_Renderer2_Grid *g = &p_params->grid;
    const fen_Int64 nodes = (fen_Int64)g->num_x * g->num_y;
    const double cx = (in_width - 1) / 2.0, cy = (in_height - 1) / 2.0;
    for (fen_Int64 k = 0; k < nodes; k++) {
      double x = g->p_node_x[k], y = g->p_node_y[k], shift_x = 0.0, shift_y = 0.0;
      fen_Mvec8Real h;
      const fen_Int64 dt = toInt64((y - cy) * (double)rs_skew / in_height);
      FEN_STOP_(p_func_calc_motion( p_calc_motion, dt, &h, &shift_x, &shift_y ));
      x -= shift_x;
      y -= shift_y;
      if (p_func_lens != nullptr) FEN_STOP_(p_func_lens( p_lens, &x, &y, x, y ));
      FEN_STOP_(fen_Mvec8Real_inv( &h, &h ));
      FEN_STOP_(fen_Mvec8Real_trans2DReal( &h, &x, &y, x - cx, y - cy ));
      g->p_src_x[k] = x + cx;
      g->p_src_y[k] = y + cy;
    }
  }
L_EXIT:
  return ret;
}

fen_Result fen_MSSensorManager_Renderer2_Params_adjustToBoundary(fen_Renderer2_Params *p_params,
                                                               const fen_RectInt32 *p_rect) {
  FEN_REQUIRE(p_params != nullptr && p_rect != nullptr, FEN_ERROR_PARAM);
  fen_Renderer2_Grid *g = &p_params->grid;
  if ((fen_Int64)g->num_x * g->num_y <= 0 || g->p_src_x == nullptr || g->p_src_y == nullptr ||
      g->p_node_x == nullptr || g->p_node_y == nullptr)
    return FEN_OK;
  adjustAxis(g, g->p_src_x, g->p_node_x, p_rect->left, p_rect->right);
  adjustAxis(g, g->p_src_y, g->p_node_y, p_rect->top, p_rect->bottom);
  return FEN_OK;
}

}  // extern "C"
