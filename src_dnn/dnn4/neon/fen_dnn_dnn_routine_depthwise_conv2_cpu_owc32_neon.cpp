// DepthwiseConv2CpuOwc32Neon: depthwise conv2 over channel-last blobs in
// channel blocks of 32, 16, 8, 4 and 1 with the "float32_hwk32s" kernel
// set, the block's sums in registers for each output pixel. The interior
// rows' kernel is written over its vector: four lanes, or eight on x86-64
// with AVX2 for blocks of 8 channels and more, with the same bits.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_depthwise_conv2_cpu_owc32_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routine_row_claims.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon Self;

namespace {

const int32_t kTaskOps = 65536;
const int32_t kCache = 8192;

// acc[i] += x[i] w[i]: fused four lanes at a time, a separate multiply and
// add for a single channel.
template <int W>
inline void madd(Block<W> &acc, const float *x, const float *w) {
  if constexpr (W == 1) {
    acc.v = acc.v + x[0] * w[0];
  } else {
    for (int l = 0; l < W / 4; ++l) acc.v[l] = vfmaq_f32(acc.v[l], vld1q_f32(x + 4 * l), vld1q_f32(w + 4 * l));
  }
}

// What one task reads and writes: the image's input and output at the
// block's first channel, the block's weights and bias, strides in floats.
struct Plane {
  const float *x, *w, *bias;
  float *y;
  int64_t in_row, in_col, out_row, out_col, w_kh, w_kw;
  int64_t KH, KW, H, Wd, OW, sy, sx, dy, dx, py, px;
  float top;
};

// One output pixel over the kernel rows [ky0, ky1) and columns [kx0, kx1),
// by the base row and column of its window.
template <int W, int R>
inline void pixel(const Plane &p, int64_t by, int64_t ky0, int64_t ky1, int64_t oy, int64_t ox, int64_t bx, int64_t kx0, int64_t kx1) {
  Block<W> acc;
  acc.start(p.bias);
  for (int64_t kh = ky0; kh < ky1; ++kh) {
    const float *row = p.x + (by + kh * p.dy) * p.in_row;
    for (int64_t kw = kx0; kw < kx1; ++kw) madd(acc, row + (bx + kw * p.dx) * p.in_col, p.w + kh * p.w_kh + kw * p.w_kw);
  }
  acc.template activate<R>(p.top);
  acc.store(p.y + oy * p.out_row + ox * p.out_col);
}

// Columns [ox0, ox1) whose window reaches past the input's sides: the
// kernel columns inside it, pixel by pixel.
template <int W, int R>
inline void edge(const Plane &p, int64_t by, int64_t ky0, int64_t ky1, int64_t oy, int64_t ox0, int64_t ox1) {
  for (int64_t ox = ox0; ox < ox1; ++ox) {
    int64_t kx0, kx1;
    const int64_t bx = ox * p.sx - p.px;
    usableTaps(bx, p.dx, p.KW, p.Wd, &kx0, &kx1);
    pixel<W, R>(p, by, ky0, ky1, oy, ox, bx, kx0, kx1);
  }
}

// The columns whose whole window lies inside the input: [*lo, *hi), empty
// when the input is narrower than the dilated kernel.
inline void innerColumns(const Plane &p, int64_t *lo, int64_t *hi) {
  const int64_t first = p.px > 0 ? (p.px + p.sx - 1) / p.sx : 0;
  const int64_t room = p.Wd - 1 + p.px - (p.KW - 1) * p.dx;  // largest ox * sx
  int64_t end = room >= 0 ? room / p.sx + 1 : 0;
  if (end > p.OW) end = p.OW;
  *lo = first < p.OW ? first : p.OW;
  *hi = end > *lo ? end : *lo;
}

// Columns [ox0, ox1) of one output row, all three kernel columns inside the
// input, unit dilation and stride S: for each vector of channels (T's
// lanes), P outputs at a time share the input vectors their windows overlap
// in, each output still adding its taps from the bias in kernel-row,
// kernel-column order.
template <class T, int W, int R, int S, int P>
inline void run3(const Plane &p, int64_t by, int64_t ky0, int64_t ky1, int64_t oy, int64_t ox0, int64_t ox1) {
  typedef typename T::V V;
  constexpr int L = T::kLanes;
  constexpr int kSpan = (P - 1) * S + 3;
  // Tiles short enough that a tile's window rows stay in the first-level
  // cache while the vectors walk them one after another (twelve columns
  // measured best against eight, sixteen and whole rows).
  constexpr int64_t kTile = 12;
  const float32x4_t top = vdupq_n_f32(p.top);
  float *yrow = p.y + oy * p.out_row;
  for (int64_t t0 = ox0; t0 < ox1; t0 += kTile) {
    const int64_t t1 = t0 + kTile < ox1 ? t0 + kTile : ox1;
    for (int q = 0; q < W / L; ++q) {
      const V b = p.bias ? T::load(p.bias + L * q) : T::zero();
      int64_t ox = t0;
      for (; ox + P <= t1; ox += P) {
        V acc[P];
        for (int i = 0; i < P; ++i) acc[i] = b;
        for (int64_t kh = ky0; kh < ky1; ++kh) {
          const float *r = p.x + (by + kh * p.dy) * p.in_row + (ox * S - p.px) * p.in_col + L * q;
          const float *wk = p.w + kh * p.w_kh + L * q;
          const V w0 = T::load(wk), w1 = T::load(wk + p.w_kw), w2 = T::load(wk + 2 * p.w_kw);
          V v[kSpan];
          for (int j = 0; j < kSpan; ++j) v[j] = T::load(r + j * p.in_col);
          for (int i = 0; i < P; ++i) {
            acc[i] = T::fma(acc[i], v[i * S], w0);
            acc[i] = T::fma(acc[i], v[i * S + 1], w1);
            acc[i] = T::fma(acc[i], v[i * S + 2], w2);
          }
        }
        for (int i = 0; i < P; ++i) storeActive<R, T>(yrow + (ox + i) * p.out_col + L * q, acc[i], top);
      }
      for (; ox < t1; ++ox) {
        V acc = b;
        for (int64_t kh = ky0; kh < ky1; ++kh) {
          const float *r = p.x + (by + kh * p.dy) * p.in_row + (ox * S - p.px) * p.in_col + L * q;
          const float *wk = p.w + kh * p.w_kh + L * q;
          acc = T::fma(acc, T::load(r), T::load(wk));
          acc = T::fma(acc, T::load(r + p.in_col), T::load(wk + p.w_kw));
          acc = T::fma(acc, T::load(r + 2 * p.in_col), T::load(wk + 2 * p.w_kw));
        }
        storeActive<R, T>(yrow + ox * p.out_col + L * q, acc, top);
      }
    }
  }
}

// The inner columns of one row: the sliding three-column kernels where
// they apply, else every pixel over its whole kernel width.
template <int W, int R>
inline void inner(const Plane &p, int64_t by, int64_t ky0, int64_t ky1, int64_t oy, int64_t ox0, int64_t ox1) {
  if constexpr (W >= 4) {
    // Six outputs a step at stride 1 keep the accumulators, three weights
    // and the window in the sixteen vector registers of x86-64 (four and
    // eight were slower); stride 2 needs twice the window.
    if (p.KW == 3 && p.dx == 1 && p.sx == 1) return run3<LanesDividing<W>, W, R, 1, 6>(p, by, ky0, ky1, oy, ox0, ox1);
    if (p.KW == 3 && p.dx == 1 && p.sx == 2) return run3<LanesDividing<W>, W, R, 2, 4>(p, by, ky0, ky1, oy, ox0, ox1);
  }
  for (int64_t ox = ox0; ox < ox1; ++ox) pixel<W, R>(p, by, ky0, ky1, oy, ox, ox * p.sx - p.px, 0, p.KW);
}

template <int W, int R>
void block(const Self *self, const ConvTask &task) {
  const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const fen_dnn_Tensor *k = (const fen_dnn_Tensor *)self->kernel->tensors.items[task.block];
  Plane p;
  p.x = (const float *)((const char *)in->data + task.image * in->strides[0] + task.first * in->strides[3]);
  p.y = (float *)((char *)out->data + task.image * out->strides[0] + task.first * out->strides[3]);
  p.w = (const float *)k->data;
  p.bias = self->bias ? (const float *)((const char *)self->bias->data + task.first * self->bias->strides[0]) : NULL;
  p.in_row = in->strides[1] / 4, p.in_col = in->strides[2] / 4, p.out_row = out->strides[1] / 4, p.out_col = out->strides[2] / 4;
  p.w_kh = k->strides[0] / 4, p.w_kw = k->strides[1] / 4;
  p.KH = k->shape[0], p.KW = k->shape[1], p.H = in->shape[1], p.Wd = in->shape[2], p.OW = out->shape[2];
  p.sy = dw->strides[0], p.sx = dw->strides[1], p.dy = dw->dilations[0], p.dx = dw->dilations[1], p.py = dw->pads[0], p.px = dw->pads[1];
  p.top = dw->relu_max_value;
  int64_t lo, hi;
  innerColumns(p, &lo, &hi);
  for (int64_t oy = task.row0; oy < task.row1; ++oy) {
    int64_t ky0, ky1;
    const int64_t by = oy * p.sy - p.py;
    usableTaps(by, p.dy, p.KH, p.H, &ky0, &ky1);
    edge<W, R>(p, by, ky0, ky1, oy, 0, lo);
    inner<W, R>(p, by, ky0, ky1, oy, lo, hi);
    edge<W, R>(p, by, ky0, ky1, oy, hi, p.OW);
  }
}

template <int R>
fen_dnn_Result forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t *os = self->output->shape;
  static void (*const fns[5])(const Self *, const ConvTask &) = {block<32, R>, block<16, R>, block<8, R>, block<4, R>, block<1, R>};
  if (self->all_blocks) {
    // Rows over every block, row by row: each input row is read whole by
    // one worker instead of in block-wide strips by several.
    uint64_t *claims = const_cast<uint64_t *>(self->claims);
    const int32_t home = rowHome(arg->worker_index, self->split_workers), blocks = self->block_ends[4];
    const int64_t rows = os[1];
    int64_t g0, g1;
    while (claimRows(claims, self->split_workers, home, self->rows_in_task, &g0, &g1)) {
      for (int64_t g = g0; g < g1; ++g) {
        const int32_t image = (int32_t)(g / rows), oy = (int32_t)(g % rows);
        for (int32_t b = 0; b < blocks; ++b) {
          ConvTask one;
          if (!decodeTask(image * blocks + b, os[0] * blocks, os[0], os[3], os[1], 1, os[1], self->block_ends, self->block_ends, &one)) continue;
          one.row0 = oy, one.row1 = oy + 1;
          fns[one.section](self, one);
        }
      }
    }
    return FEN_DNN_OK;
  }
  ConvTask task;
  if (!decodeTask(t, arg->task_num, os[0], os[3], os[1], self->row_groups, self->rows_in_task, self->block_ends, self->task_ends, &task)) {
    return FEN_DNN_OK;
  }
  fns[task.section](self, task);
  return FEN_DNN_OK;
}

// The step before the rows: every home back to its even share of them.
fen_dnn_Result shareRows(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  const int32_t *os = self->output->shape;
  resetRowClaims(self->claims, self->split_workers, (int64_t)os[0] * os[1]);
  return FEN_DNN_OK;
}

const fen_dnn_DnnTaskFn kForms[3] = {forward<0>, forward<1>, forward<2>};
static_assert(sizeof(((Self *)0)->claims) / sizeof(uint64_t) == kRowClaimWords, "a claim word per home");

}  // namespace

void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuOwc32Neon(fen_dnn_Env *env) {
  Self *self = createObject<Self>(env, FEN_DNN_LOG_SOURCE);
  if (self) fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuOwc32Neon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup);
}

const char *fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_getParamsRecipe(void *) {
  return "{'cache': [8192], 'task_ops': [32768, 65536, 131072]}";
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup(self);
  bind(self, routine);
  return readTuning(self->env, routine, "task_ops", 1, &self->task_ops) | readTuning(self->env, routine, "cache", 1, &self->cache);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup(void *object) {
  Self *self = (Self *)object;
  resetObject(self);
  self->task_ops = kTaskOps;
  self->cache = kCache;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  // A model may store float16 weights: refused before any layout is made.
  ret = checkFloat32(self->env, self->input, self->output, self->obj->kernel, self->obj->bias);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", "float32_hwk32s");
  FEN_DNN_CHECK_RETURN(self->env, !self->kernel, FEN_DNN_ERROR_STATE);
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, self->obj->bias && !self->bias, FEN_DNN_ERROR_STATE);
  const int32_t *os = self->output->shape, *ks = self->obj->kernel->shape;
  FEN_DNN_CHECK_RETURN(self->env, self->input->shape[3] != os[3], FEN_DNN_ERROR_STATE);
  // The task functions divide by the strides and dilations, which the layer's
  // init has already kept at 1 or more.
  const fen_dnn_DnnLayerDepthwiseConv2 *dw = self->obj;
  FEN_DNN_CHECK_RETURN(self->env, dw->strides[0] < 1 || dw->strides[1] < 1 || dw->dilations[0] < 1 || dw->dilations[1] < 1,
                       FEN_DNN_ERROR_STATE);
  ret = splitTasks(self, self->task_ops, (int64_t)ks[0] * ks[1] * os[2] * 32, os[0], os[1], os[3]);
  const int32_t workers = workerRows(self->layer);
  // The claim words count rows in 32-bit halves: more rows than that keep
  // the one-block split.
  const int64_t total = (int64_t)os[0] * os[1];
  self->all_blocks = workers > 1 && total <= INT32_MAX ? 1 : 0;
  if (!ret && self->all_blocks) {
    // Claims of at least task_ops multiply-adds over every channel, from
    // one home per worker.
    const int64_t per_row = (int64_t)ks[0] * ks[1] * os[2] * os[3];
    const int64_t unit = per_row > 0 ? self->task_ops / per_row : 1;
    self->rows_in_task = unit < 1 ? 1 : unit > os[1] ? os[1] : (int32_t)unit;
    self->split_workers = workers < kRowHomes ? workers : kRowHomes;
    self->row_groups = self->split_workers;
  }
  if (!ret) ret = checkBlocks(self, 3);
  for (int32_t i = 0; !ret && i < self->block_ends[4]; ++i) {
    const fen_dnn_Tensor *b = (const fen_dnn_Tensor *)self->kernel->tensors.items[i];
    FEN_DNN_CHECK_RETURN(self->env, b->shape[0] != ks[0] || b->shape[1] != ks[1], FEN_DNN_ERROR_STATE);
  }
  if (ret) return ret;
  ret = fen_dnn_DnnForward_clear(forward);
  const fen_dnn_DnnTaskFn fn = kForms[activationForm(self->obj->has_relu, self->obj->relu_max_value)];
  if (self->all_blocks) {
    ret |= fen_dnn_DnnForward_append(forward, "share", shareRows, NULL, 1);
    return ret | fen_dnn_DnnForward_append(forward, "rows", fn, NULL, self->row_groups);
  }
  return ret | fen_dnn_DnnForward_append(forward, NULL, fn, NULL, os[0] * self->task_ends[4]);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon = {
    fen_dnn_create_DnnRoutineDepthwiseConv2CpuOwc32Neon,  fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuOwc32Neon,
    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_getParamsRecipe,
    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_init,    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup,
    fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_compile, fen_dnn_DnnRoutineNullCpuNaive_reset};
