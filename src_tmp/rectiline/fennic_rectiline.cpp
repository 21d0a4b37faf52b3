// The lens correction interface: engine life cycle, grid builds and frames.
#include "rectiline/fennic_rectiline.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "core/fen_check.h"
#include "core/fen_heap2.h"
#include "core/fen_raw_double.h"
#include "rectiline/fennic_rectiline_engine.h"

const char _fennic_rectiline_version[] = "Fennic Rectiline Ver.1.0.0 2021/08/01";

namespace {

typedef fen_RectilineEngine Engine;

constexpr fen_Int32 kMinWidth = 320, kMaxWidth = 6144, kMinHeight = 240, kMaxHeight = 6144;
// The zoom path is skipped within this distance of 1.
constexpr double kUnitZoomTolerance = 0.000001;
// The table grid maps radii below this to the centre itself.
constexpr double kTableCentreRadius = 1e-5;
// The distorted table point appended beyond the caller's last: its segment
// extended a hundredfold.
constexpr double kTableExtrapolation = 100.0;

// The accepted formats and the layout their frames are drawn and resized
// in: BGR888 as RGB888, whose kernels and resize never mix the channels.
struct AcceptedFormat {
  fen_Int32 format, layout;
};
const AcceptedFormat kFormats[] = {
    {FEN_IMAGE_FORMAT_RGB888, FEN_IMAGE_FORMAT_RGB888},
    {FEN_IMAGE_FORMAT_BGR888, FEN_IMAGE_FORMAT_RGB888},
    {FEN_IMAGE_FORMAT_YUV420_PLANAR, FEN_IMAGE_FORMAT_YUV420_PLANAR},
    {FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR, FEN_IMAGE_FORMAT_YUV420_SEMIPLANAR},
    {FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR, FEN_IMAGE_FORMAT_YVU420_SEMIPLANAR},
};

// The layout of an accepted format name; 0 for any other.
fen_Int32 layoutOf(const char *name) {
  const fen_Int32 format = name != NULL ? fen_Image_getImageFormat(name) : 0;
  for (const AcceptedFormat &f : kFormats)
    if (format != 0 && f.format == format) return f.layout;
  return 0;
}

bool sizeInRange(fen_Int32 width, fen_Int32 height) {
  return width >= kMinWidth && width <= kMaxWidth && height >= kMinHeight && height <= kMaxHeight;
}

fen_UintPtr alignUp(fen_UintPtr p) {
  const fen_UintPtr a = alignof(Engine);
  return (p + a - 1) & ~(a - 1);
}

Engine *engineOf(fennic_Rectiline *handle) { return handle != NULL ? *handle : NULL; }

bool initialised(const Engine *e) { return (e->state & FEN_RECTILINE_STATE_INITIALIZED) != 0; }
bool started(const Engine *e) {
  const fen_Int32 both = FEN_RECTILINE_STATE_INITIALIZED | FEN_RECTILINE_STATE_STARTED;
  return (e->state & both) == both;
}
bool initialisedNotStarted(const Engine *e) {
  return (e->state & (FEN_RECTILINE_STATE_INITIALIZED | FEN_RECTILINE_STATE_STARTED)) ==
         FEN_RECTILINE_STATE_INITIALIZED;
}

// About sixty cells along the longer output side, even, 8 to 64 pixels.
fen_Int32 gridStep(const Engine *e) {
  fen_Int32 step = ((e->out_width > e->out_height ? e->out_width : e->out_height) / 60) & ~1;
  if (step < 8) step = 8;
  if (step > 64) step = 64;
  return step;
}

float f(const Engine *e, double r) { return fen_Vistarc4Rectiline_get(&e->model, (float)r); }
float g(const Engine *e, double t) { return fen_Vistarc4Rectiline_getinv(&e->model, (float)t); }

double clampTo(double v, double hi) { return v < 0.0 ? 0.0 : (v > hi ? hi : v); }

// The centres with the defaults (negative values) resolved.
struct Centres {
  double in_x, in_y, out_x, out_y;
};

Centres centresOf(const Engine *e) {
  Centres c = {e->in_cx, e->in_cy, e->out_cx, e->out_cy};
  if (c.in_x < 0) c.in_x = e->in_width * 0.5;
  if (c.in_y < 0) c.in_y = e->in_height * 0.5;
  if (c.out_x < 0) c.out_x = c.in_x * e->out_width / e->in_width;
  if (c.out_y < 0) c.out_y = c.in_y * e->out_height / e->in_height;
  return c;
}

// Lays the lattice over the output and gives every node the source that
// `source` computes from its offset (dx, dy) to the output centre, clamped
// to the input; a source that overflowed to infinity lies beyond the input
// like any other far one. A source that is not a number fails the build; the
// engine then renders nothing until a build succeeds.
template <class Source>
fen_Result layGrid(Engine *e, Source source) {
  fen_Result ret = FEN_OK;
  const fen_Int32 step = gridStep(e);
  const fen_RectInt32 src_rect = {0, 0, e->in_width, e->in_height};
  const fen_RectInt32 dst_rect = {0, 0, e->out_width, e->out_height};
  const double xmax = e->in_width - 1, ymax = e->in_height - 1;
  bool identity = e->in_width == e->out_width && e->in_height == e->out_height;
  e->grid_ready = 0;
  e->identity_grid = 0;
  FEN_CHECK(ret, fen_Renderer2_Params_initRectWithSize(&e->grid, &src_rect, &dst_rect, step), exit);
  for (fen_Int32 j = 0; j < e->grid.grid.num_y; ++j) {
    for (fen_Int32 i = 0; i < e->grid.grid.num_x; ++i) {
      const fen_Int32 k = j * e->grid.grid.num_x + i;
      const fen_Int32 x = i * step < e->out_width ? i * step : e->out_width;
      const fen_Int32 y = j * step < e->out_height ? j * step : e->out_height;
      double sx, sy;
      source(x - e->out_cx, y - e->out_cy, &sx, &sy);
      FEN_CHECK_COND(ret, !isnan(sx) && !isnan(sy), FEN_ERROR_PARAM, exit);
      identity = identity && sx == x && sy == y;
      e->grid.grid.p_node_x[k] = x;
      e->grid.grid.p_node_y[k] = y;
      e->grid.grid.p_src_x[k] = clampTo(sx, xmax);
      e->grid.grid.p_src_y[k] = clampTo(sy, ymax);
    }
  }
  e->grid_ready = 1;
  e->identity_grid = identity;
exit:
  return ret;
}

// Scale of the crop rectangle against the whole input, and the input point
// that the output centre samples.
struct CropScale {
  double s, ox, oy;
};

CropScale cropScale(const Engine *e) {
  const fen_RectInt32 &c = e->crop;
  const double s = fen_RawDouble_hypot(e->in_width, e->in_height) /
                   fen_RawDouble_hypot((double)c.right - c.left, (double)c.bottom - c.top);
  return {s, s * (e->in_cx - c.left), s * (e->in_cy - c.top)};
}

// A model without coefficients moves nothing. Its inverse table holds 1
// only up to single-precision rounding, which would put every source a hair
// below its whole pixel.
bool identityModel(const Engine *e) {
  return e->model.k1 == 0.0f && e->model.k2 == 0.0f && e->model.k3 == 0.0f && e->model.k4 == 0.0f;
}

// The grid scales each offset by 1 - (1 - m node(rho)) s; the centre term m
// (from `edge`, the other direction of the model) keeps the nearest edge
// midpoint of the output inside the input. An edge so far out (a centre far
// off the output) that the single-precision model overflows there bounds
// nothing: its infinity or NaN would make every source NaN. A node where the
// model overflows lies beyond the input (the clamp takes it to the edge);
// the terms that would meet its infinity with a zero (strength 0, a node on
// an axis through the centre) are taken exactly.
template <class Edge, class Node>
fen_Result layRadialGrid(Engine *e, float n, Edge edge, Node node) {
  const CropScale cs = cropScale(e);
  float m = edge(1.0);
  const double half_x = e->out_cx < e->out_width - e->out_cx ? e->out_cx : e->out_width - e->out_cx;
  const double half_y = e->out_cy < e->out_height - e->out_cy ? e->out_cy : e->out_height - e->out_cy;
  const float mx = edge(half_x * n), my = edge(half_y * n);
  if (isfinite(mx) && mx < m) m = mx;
  if (isfinite(my) && my < m) m = my;
  const float s = (float)e->strength;
  const bool identity = identityModel(e);
  return layGrid(e, [&](double dx, double dy, double *sx, double *sy) {
    const double rho = fen_RawDouble_hypot(dx, dy) * n * m;
    const float d = identity || s == 0.0f ? 1.0f : 1.0f - (1.0f - m * node(rho)) * s;
    *sx = dx == 0.0 ? cs.ox : cs.ox + dx * d;
    *sy = dy == 0.0 ? cs.oy : cs.oy + dy * d;
  });
}

fen_Result layCorrectionGrid(Engine *e) {
  const CropScale cs = cropScale(e);
  const float n = (float)(1.0 / (cs.s * fen_RawDouble_hypot(e->in_width, e->in_height) * 0.5));
  return layRadialGrid(e, n, [e](double r) { return f(e, r); }, [e](double r) { return g(e, r); });
}

fen_Result layDistortionGrid(Engine *e) {
  const CropScale cs = cropScale(e);
  const float n = (float)((1.0 / (cs.s * fen_RawDouble_hypot(e->in_width, e->in_height) * 0.5)) / g(e, 1.0));
  return layRadialGrid(e, n, [e](double r) { return g(e, r); }, [e](double r) { return f(e, r); });
}

// The table grid is clamped like the others: unclamped, nodes a rounding
// error outside the input (or a table reaching beyond it) would fail the
// renderer's cell test and leave their cells unwritten.
// Any table that initialise accepts gives a source to every node: a large
// table or a centre at the origin overflows to infinities, which the clamp
// takes to the edge, and the terms that would meet an infinity with a zero
// (a flat segment, a node on a table point or on an axis) are taken exactly.
fen_Result layTableGrid(Engine *e) {
  const double norm = fen_RawDouble_hypot(e->out_cx, e->out_cy);
  const fen_Int32 last = e->table_count;  // the extrapolated entry
  return layGrid(e, [&](double dx, double dy, double *sx, double *sy) {
    double rho = fen_RawDouble_hypot(dx, dy) / norm;
    if (!(rho >= kTableCentreRadius)) {
      *sx = e->out_cx;
      *sy = e->out_cy;
      return;
    }
    if (rho > DBL_MAX) rho = DBL_MAX;  // a centre at the origin: beyond every table
    // Radii beyond the extrapolated entry continue its segment.
    fen_Int32 j = 1;
    while (j < last && e->table_radius[j] < rho) ++j;
    const double *r = e->table_radius, *v = e->table_value;
    const double t = (rho - r[j - 1]) / (r[j] - r[j - 1]), dv = v[j] - v[j - 1];
    const double u = t == 0.0 || dv == 0.0 ? v[j - 1] : v[j - 1] + t * dv;
    *sx = dx == 0.0 ? e->out_cx : e->out_cx + dx * u / rho;
    *sy = dy == 0.0 ? e->out_cy : e->out_cy + dy * u / rho;
  });
}

fen_Result layModelGrid(Engine *e) {
  return e->model_kind == FEN_RECTILINE_MODEL_TABLE ? layTableGrid(e) : layCorrectionGrid(e);
}

// The centre crop of a zoom: the centre 1/zoom of a width x height frame,
// on even coordinates and of even size.
struct ZoomView {
  fen_Int32 left, top, width, height;
};

ZoomView zoomView(fen_Int32 width, fen_Int32 height, double zoom) {
  const fen_Int32 cw = (fen_Int32)nearbyintf((float)(width / zoom));
  const fen_Int32 ch = (fen_Int32)nearbyintf((float)(height / zoom));
  return {((width / 2) - (cw / 2) + 1) & ~1, ((height / 2) - (ch / 2) + 1) & ~1, cw & ~1, ch & ~1};
}

bool unitZoom(double zoom) { return zoom > 1.0 - kUnitZoomTolerance && zoom < 1.0 + kUnitZoomTolerance; }

// The work image over the block start reserved, in the given geometry.
fen_Result initWork(Engine *e, fen_Int32 width, fen_Int32 height) {
  return fen_Image_initByBuffer(&e->work, width, height, e->work_block, e->work_bytes, e->format);
}

// Reserves the work image's block for both its uses: a copy of the input
// and the corrected frame of the output's size.
fen_Result reserveWork(Engine *e) {
  const fen_Int32 in = fen_Image_getSize(e->in_width, e->in_height, e->format, 0);
  const fen_Int32 out = fen_Image_getSize(e->out_width, e->out_height, e->format, 0);
  FEN_REQUIRE(in > 0 && out > 0, FEN_ERROR_PARAM);
  if (e->work_block != NULL) fen_Heap2_free(&e->env.heap, e->work_block);
  e->work_bytes = in > out ? in : out;
  e->work_block = fen_Heap2_malloc(&e->env.heap, (fen_Uint32)e->work_bytes);
  FEN_REQUIRE(e->work_block != NULL, FEN_ERROR_MALLOC);
  return FEN_OK;
}

// The input, through a copy in the work image when the output is the same
// memory (the frame would be overwritten while it is read).
fen_Result readableInput(Engine *e, const fen_Image **src) {
  fen_Result ret = FEN_OK;
  *src = &e->input;
  if (e->input.p_dat != e->output.p_dat) goto exit;
  FEN_CHECK(ret, initWork(e, e->in_width, e->in_height), exit);
  FEN_CHECK(ret, fen_Image_copy(&e->work, &e->input), exit);
  *src = &e->work;
exit:
  return ret;
}

// The zoom: the centre of `corrected` (a frame of the output's size)
// resized onto the output.
fen_Result resizeCentre(Engine *e, const fen_Image *corrected) {
  fen_Result ret = FEN_OK;
  fen_Image view;
  const ZoomView v = zoomView(e->out_width, e->out_height, e->zoom);
  FEN_CHECK(ret, fen_construct_Image(&view, &e->env), exit);
  FEN_CHECK(ret, fen_Image_initSubImage(&view, corrected, v.left, v.top, v.width, v.height), destruct);
  FEN_CHECK(ret, fen_ImageProc2_resizeImage(&e->improc, &e->output, &view), destruct);
destruct:
  ret |= fen_destruct_Image(&view);
exit:
  return ret;
}

// Renders the current grid from the input into the output; zoomed, into
// the work image at the output's size, whose centre is then resized onto
// the output. An identity grid copies instead of resampling, so the frame
// comes back unchanged (the kernels would give the last column its
// neighbour's value).
fen_Result renderFrame(Engine *e) {
  fen_Result ret = FEN_OK;
  const fen_Image *src = &e->input;
  const bool in_place = e->input.p_dat == e->output.p_dat;
  if (e->identity_grid) {
    if (unitZoom(e->zoom)) {
      if (!in_place) FEN_CHECK(ret, fen_Image_copy(&e->output, &e->input), exit);
    } else {
      FEN_CHECK(ret, readableInput(e, &src), exit);
      FEN_CHECK(ret, resizeCentre(e, src), exit);
    }
  } else if (unitZoom(e->zoom)) {
    FEN_CHECK(ret, readableInput(e, &src), exit);
    FEN_CHECK(ret, fen_Renderer2_render(&e->renderer, &e->output, src, &e->grid), exit);
  } else {
    FEN_CHECK(ret, initWork(e, e->out_width, e->out_height), exit);
    FEN_CHECK(ret, fen_Renderer2_render(&e->renderer, &e->work, &e->input, &e->grid), exit);
    FEN_CHECK(ret, resizeCentre(e, &e->work), exit);
  }
exit:
  return ret;
}

// The checks and view set-up shared by the four frame calls.
template <class Buffer, fen_Result (*kInit)(fen_Image *, const Buffer *, fen_Int32)>
fen_Result frame(fennic_Rectiline *handle, const Buffer *output, const Buffer *input, bool distort) {
  Engine *e = engineOf(handle);
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(e != NULL && output != NULL && input != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(started(e), FEN_ERROR_STATE);
  FEN_REQUIRE(input->width == e->in_width && input->height == e->in_height, FEN_ERROR_STATE);
  FEN_REQUIRE(output->width == e->out_width && output->height == e->out_height, FEN_ERROR_STATE);
  FEN_REQUIRE(!distort || e->model_kind == FEN_RECTILINE_MODEL_COEFFICIENTS, FEN_ERROR_PARAM);
  FEN_CHECK(ret, kInit(&e->input, input, e->format), exit);
  FEN_CHECK(ret, kInit(&e->output, output, e->format), exit);
  if (distort) FEN_CHECK(ret, layDistortionGrid(e), exit);
  FEN_CHECK_COND(ret, e->grid_ready, FEN_ERROR_STATE, exit);
  FEN_CHECK(ret, renderFrame(e), exit);
exit:
  return ret;
}

fen_Result storeTable(Engine *e, const fennic_RectilineParams *params) {
  const fen_Int32 n = params->count;
  FEN_REQUIRE(n >= 2 && n <= FENNIC_RECTILINE_MAX_TABLE_POINTS, FEN_ERROR_PARAM);
  FEN_REQUIRE(params->radius != NULL && params->value != NULL, FEN_ERROR_PARAM);
  for (fen_Int32 i = 0; i < n; ++i) {
    FEN_REQUIRE(isfinite(params->radius[i]) && isfinite(params->value[i]), FEN_ERROR_PARAM);
    FEN_REQUIRE(i == 0 || params->radius[i] > params->radius[i - 1], FEN_ERROR_PARAM);
  }
  memcpy(e->table_radius, params->radius, n * sizeof(double));
  memcpy(e->table_value, params->value, n * sizeof(double));
  e->table_value[n] = e->table_value[n - 1] + kTableExtrapolation * (e->table_value[n - 1] - e->table_value[n - 2]);
  e->table_radius[n] =
      e->table_radius[n - 1] + kTableExtrapolation * (e->table_radius[n - 1] - e->table_radius[n - 2]);
  FEN_REQUIRE(isfinite(e->table_value[n]) && isfinite(e->table_radius[n]), FEN_ERROR_PARAM);
  e->table_count = n;
  return FEN_OK;
}

// The single-precision model of the coefficients holds numbers only: its
// coefficients and both tables are finite.
bool finiteModel(const fen_Vistarc4Rectiline *m) {
  if (!isfinite(m->k1) || !isfinite(m->k2) || !isfinite(m->k3) || !isfinite(m->k4)) return false;
  for (fen_Int32 i = 0; i < 2 * m->count; ++i)
    if (!isfinite(m->p_table[i])) return false;
  return true;
}

}  // namespace

const char *fennic_Rectiline_getVersion(void) { return _fennic_rectiline_version; }

fen_Int32 fennic_Rectiline_getBufferSize(const fennic_RectilineParams *params) {
  if (params == NULL || !sizeInRange(params->width, params->height)) return 0;
  const fen_Int32 format = layoutOf(params->format);
  if (format == 0) return 0;
  const fen_Int32 image = fen_Image_getSize(params->width, params->height, format, 0);
  if (image <= 0) return 0;
  const fen_Int64 total = (fen_Int64)fen_Pel_getBufferSize() + fen_Renderer2_getBufferSize() +
                          fen_Renderer2_Params_getBufferSize() + image + (fen_Int64)sizeof(Engine) +
                          FEN_RECTILINE_ARENA_ROOM + (fen_Int64)alignof(Engine) +
                          (fen_Int64)fen_Heap2_getBlockSize(0) * 16;
  return total <= 0x7FFFFFFF ? (fen_Int32)total : 0;
}

fen_Result fennic_Rectiline_initialize(fennic_Rectiline *handle, void *buffer, fen_Int32 size,
                                       const fennic_RectilineParams *params) {
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(handle != NULL && buffer != NULL && size >= 1 && params != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(sizeInRange(params->width, params->height), FEN_ERROR_PARAM);
  *handle = NULL;
  const fen_UintPtr head = alignUp((fen_UintPtr)buffer);
  const fen_UintPtr end = (fen_UintPtr)buffer + (fen_UintPtr)size;
  FEN_REQUIRE(head <= end && end - head >= sizeof(Engine), FEN_ERROR_SYSCALL);
  Engine *e = (Engine *)head;
  memset(e, 0, sizeof *e);
  FEN_REQUIRE(!FEN_IS_ERROR(fen_construct_Env(&e->env, e + 1, (fen_Uint32)(end - (fen_UintPtr)(e + 1)))),
              FEN_ERROR_SYSCALL);
  *handle = e;
  // Constructors only bind objects to the arena; the failures that matter
  // surface at start and per frame.
  (void)fen_construct_Pel(&e->pel, &e->env);
  (void)fen_construct_Vistarc4Rectiline(&e->model, &e->env);
  (void)fen_construct_Renderer2(&e->renderer, &e->env);
  (void)fen_construct_Renderer2_Params(&e->grid, &e->env);
  (void)fen_construct_ImageProc2(&e->improc, &e->env);

  e->format = layoutOf(params->format);
  FEN_CHECK_COND(ret, e->format != 0, FEN_ERROR_UNSUPPORTED, exit);
  e->in_width = e->out_width = params->width;
  e->in_height = e->out_height = params->height;
  e->in_cx = e->out_cx = params->width * 0.5;
  e->in_cy = e->out_cy = params->height * 0.5;
  e->zoom = 1.0;
  e->crop = {0, 0, params->width, params->height};
  e->strength = 1.0;
  if (params->mode == FENNIC_RECTILINE_MODE_TABLE) {
    e->model_kind = FEN_RECTILINE_MODEL_TABLE;
    FEN_CHECK(ret, storeTable(e, params), exit);
  } else {
    FEN_CHECK_COND(ret, params->mode == FENNIC_RECTILINE_MODE_COEFFICIENTS, FEN_ERROR_PARAM, exit);
    FEN_CHECK_COND(ret, isfinite(params->k1) && isfinite(params->k2) && isfinite(params->k3) && isfinite(params->k4),
                   FEN_ERROR_PARAM, exit);
    e->model_kind = FEN_RECTILINE_MODEL_COEFFICIENTS;
    e->k1 = params->k1;
    e->k2 = params->k2;
    e->k3 = params->k3;
    e->k4 = params->k4;
  }
  {
    const float k[4] = {(float)e->k1, (float)e->k2, (float)e->k3, (float)e->k4};
    FEN_CHECK(ret, fen_Vistarc4Rectiline_setParam4(&e->model, k), exit);
  }
  FEN_CHECK_COND(ret, finiteModel(&e->model), FEN_ERROR_PARAM, exit);
  e->state = FEN_RECTILINE_STATE_INITIALIZED;
exit:
  return ret;
}

fen_Result fennic_Rectiline_finalize(fennic_Rectiline *handle) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(e), FEN_ERROR_STATE);
  // Teardown goes on past a failing part: each frees what it holds.
  (void)fen_destruct_ImageProc2(&e->improc);
  (void)fen_destruct_Renderer2_Params(&e->grid);
  (void)fen_destruct_Renderer2(&e->renderer);
  (void)fen_destruct_Image(&e->input);
  (void)fen_destruct_Image(&e->output);
  (void)fen_destruct_Image(&e->work);
  (void)fen_destruct_Vistarc4Rectiline(&e->model);
  (void)fen_destruct_Pel(&e->pel);
  if (e->work_block != NULL) (void)fen_Heap2_free(&e->env.heap, e->work_block);
  if (fen_destruct_Env(&e->env) != FEN_OK) return FEN_ERROR_SYSCALL;
  memset(e, 0, sizeof *e);
  *handle = NULL;
  return FEN_OK;
}

fen_Result fennic_Rectiline_start(fennic_Rectiline *handle) {
  Engine *e = engineOf(handle);
  fen_Result ret = FEN_OK;
  FEN_REQUIRE(e != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialisedNotStarted(e), FEN_ERROR_STATE);
  {
    const Centres c = centresOf(e);
    e->in_cx = c.in_x;
    e->in_cy = c.in_y;
    e->out_cx = c.out_x;
    e->out_cy = c.out_y;
  }
  // What the output size needs is settled before anything starts: a grid
  // within the node limit and the work image's block.
  FEN_CHECK(ret, layModelGrid(e), exit);
  FEN_CHECK(ret, reserveWork(e), exit);
  FEN_CHECK(ret, fen_Pel_init(&e->pel), exit);
  e->model.p_pel = &e->pel;
  FEN_CHECK(ret, fen_ImageProc2_setPel(&e->improc, &e->pel), exit);
  FEN_CHECK(ret, fen_Renderer2_initWithPel(&e->renderer, &e->pel), exit);
  FEN_CHECK(ret, fen_construct_Image(&e->input, &e->env), exit);
  FEN_CHECK(ret, fen_construct_Image(&e->output, &e->env), exit);
  FEN_CHECK(ret, fen_construct_Image(&e->work, &e->env), exit);
  e->state |= FEN_RECTILINE_STATE_STARTED;
exit:
  return ret;
}

fen_Result fennic_Rectiline_process(fennic_Rectiline *handle, const fennic_ImageBuffer *output,
                                    const fennic_ImageBuffer *input) {
  return frame<fennic_ImageBuffer, fen_IF_initImage>(handle, output, input, false);
}

fen_Result fennic_Rectiline_processEx(fennic_Rectiline *handle, const fennic_ImageBufferEx *output,
                                      const fennic_ImageBufferEx *input) {
  return frame<fennic_ImageBufferEx, fen_IF_initImageEx>(handle, output, input, false);
}

fen_Result fennic_Rectiline_distort(fennic_Rectiline *handle, const fennic_ImageBuffer *output,
                                    const fennic_ImageBuffer *input) {
  return frame<fennic_ImageBuffer, fen_IF_initImage>(handle, output, input, true);
}

fen_Result fennic_Rectiline_distortEx(fennic_Rectiline *handle, const fennic_ImageBufferEx *output,
                                      const fennic_ImageBufferEx *input) {
  return frame<fennic_ImageBufferEx, fen_IF_initImageEx>(handle, output, input, true);
}

fen_Result fennic_Rectiline_getRecommendedOutputSize(fennic_Rectiline *handle, fen_Int32 *width,
                                                     fen_Int32 *height) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && width != NULL && height != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialisedNotStarted(e), FEN_ERROR_STATE);
  const Centres c = centresOf(e);
  const double a = fen_RawDouble_hypot(c.out_x, c.out_y);
  const float n = (float)(1.0 / a);
  const float q = (float)(fen_RawDouble_hypot(c.in_x, c.in_y) / a);
  const float ef = f(e, 1.0);
  // The last position along one half-axis whose mapped point stays 2 pixels inside.
  auto search = [&](double ci, double co, fen_Int32 out) {
    fen_Int32 lo = (fen_Int32)co, hi = out;
    while (lo + 1 < hi) {
      const fen_Int32 mid = lo + (hi - lo) / 2;
      const double t = mid - co;
      const float mapped = (float)(ci + t * ef * g(e, t * n * ef) * q);
      if (mapped + 2.0f > (float)out)
        hi = mid;
      else
        lo = mid;
    }
    return lo;
  };
  *width = e->out_width;
  *height = e->out_height;
  if (!(a > 0.0)) return FEN_OK;
  const double ex = search(c.in_x, c.out_x, e->out_width) - c.out_x;
  const double ey = search(c.in_y, c.out_y, e->out_height) - c.out_y;
  // A region without extent on either axis has no aspect: keep the output size.
  if (!(ex > 0.0) || !(ey > 0.0)) return FEN_OK;
  // Nor does one a hair thick (a centre just below a whole pixel): its
  // proposal would not fit the result.
  const double proposal = ex > ey ? ex / ey * e->out_height : ey / ex * e->out_width;
  if (!(proposal < 2147483648.0)) return FEN_OK;
  if (ex > ey)
    *width = (fen_Int32)proposal;
  else
    *height = (fen_Int32)proposal;
  return FEN_OK;
}

fen_Result fennic_Rectiline_setOutputImageSize(fennic_Rectiline *handle, fen_Int32 width, fen_Int32 height) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && width > 0 && height > 0, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialisedNotStarted(e), FEN_ERROR_STATE);
  e->out_width = width;
  e->out_height = height;
  e->out_cx = width * 0.5;
  e->out_cy = height * 0.5;
  return FEN_OK;
}

fen_Result fennic_Rectiline_setInputCenter(fennic_Rectiline *handle, double x, double y) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && isfinite(x) && isfinite(y), FEN_ERROR_PARAM);
  FEN_REQUIRE(x <= FEN_RECTILINE_MAX_CENTRE && y <= FEN_RECTILINE_MAX_CENTRE, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialisedNotStarted(e), FEN_ERROR_STATE);
  e->in_cx = e->out_cx = x;
  e->in_cy = e->out_cy = y;
  return FEN_OK;
}

fen_Result fennic_Rectiline_setZoomRatio(fennic_Rectiline *handle, double zoom) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && zoom >= 1.0 && isfinite(zoom), FEN_ERROR_PARAM);
  FEN_REQUIRE(started(e), FEN_ERROR_STATE);
  // A zoom must leave a view of at least 2 x 2 pixels to resize.
  if (!unitZoom(zoom)) {
    const ZoomView v = zoomView(e->out_width, e->out_height, zoom);
    FEN_REQUIRE(v.width >= 2 && v.height >= 2, FEN_ERROR_PARAM);
  }
  e->zoom = zoom;
  return FEN_OK;
}

fen_Result fennic_Rectiline_setCropRect(fennic_Rectiline *handle, fen_Int32 left, fen_Int32 top, fen_Int32 right,
                                        fen_Int32 bottom) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && right > left && bottom > top, FEN_ERROR_PARAM);
  FEN_REQUIRE(started(e), FEN_ERROR_STATE);
  e->crop = {left, top, right, bottom};
  return layModelGrid(e);
}

fen_Result fennic_Rectiline_getCropRect(fennic_Rectiline *handle, fen_Int32 *left, fen_Int32 *top,
                                        fen_Int32 *right, fen_Int32 *bottom) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && left != NULL && top != NULL && right != NULL && bottom != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(started(e), FEN_ERROR_STATE);
  *left = e->crop.left;
  *top = e->crop.top;
  *right = e->crop.right;
  *bottom = e->crop.bottom;
  return FEN_OK;
}

fen_Result fennic_Rectiline_setCorrectionStrength(fennic_Rectiline *handle, double strength) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && strength >= 0.0 && strength <= 1.0, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(e), FEN_ERROR_STATE);
  e->strength = strength;
  return FEN_OK;
}

fen_Result fennic_Rectiline_getCorrectionStrength(fennic_Rectiline *handle, double *strength) {
  Engine *e = engineOf(handle);
  FEN_REQUIRE(e != NULL && strength != NULL, FEN_ERROR_PARAM);
  FEN_REQUIRE(initialised(e), FEN_ERROR_STATE);
  *strength = e->strength;
  return FEN_OK;
}
