// Conv2CpuOwc32Neon: direct conv2 over channel-last blobs in output-channel
// blocks of 32, 16, 8, 4 and 1 with the "float32_hwck32s" kernel set, and
// its owowc32 and woc32 task functions.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2_cpu_owc32_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineConv2CpuOwc32Neon Self;

namespace {

// The smallest cache that holds one input channel of a 32-channel block's
// weights. The tuning value is kept and checked for the recipe's sake;
// woc32's sums stay in registers over every input channel, so no chunk
// of channels depends on it.
const int32_t kLeastCache = 4 * 32;

// What a task reads, in floats: the image's input and output, the block's
// weights and bias, and the strides.
struct Geometry {
  const float *in;
  int64_t in_row, in_col;
  int32_t H, W, C;
  float *out;
  int64_t out_row, out_col;
  int32_t OW;
  const float *w;
  int64_t w_kh, w_kw;
  int32_t KH, KW;
  const float *bias;                   // the block's first value, or NULL
  const fen_dnn_DnnLayerConv2 *conv;
  int32_t row0, row1;
};

inline const float *pixel(const Geometry &g, int64_t iy, int64_t ix) { return g.in + iy * g.in_row + ix * g.in_col; }
inline const float *taps(const Geometry &g, int64_t kh, int64_t kw) { return g.w + kh * g.w_kh + kw * g.w_kw; }
inline float *target(const Geometry &g, int64_t oy, int64_t ox) { return g.out + oy * g.out_row + ox * g.out_col; }

// The taps of output row oy (ky) or column ox (kx) that fall inside the input.
inline void rowTaps(const Geometry &g, int64_t oy, int64_t *by, int64_t *k0, int64_t *k1) {
  *by = oy * g.conv->strides[0] - g.conv->pads[0];
  usableTaps(*by, g.conv->dilations[0], g.KH, g.H, k0, k1);
}
inline void colTaps(const Geometry &g, int64_t ox, int64_t *bx, int64_t *k0, int64_t *k1) {
  *bx = ox * g.conv->strides[1] - g.conv->pads[1];
  usableTaps(*bx, g.conv->dilations[1], g.KW, g.W, k0, k1);
}

typedef void (*BlockFn)(const Geometry &g);

// The task's rows in tiles whose sums stay in registers over all taps: a
// tile of pixels of one output row and channels of the block, full tiles
// where every tap of the row falls inside the input, one pixel with its
// own taps at the borders.
template <int W, int R>
void tileRows(const Geometry &g) {
  typedef TileShape<W> Shape;
  constexpr int P = Shape::kPixels;
  const fen_dnn_DnnLayerConv2 *conv = g.conv;
  const int64_t dh = conv->dilations[0], dw = conv->dilations[1], xs = conv->strides[1] * g.in_col;
  // The output columns whose taps all fall inside the input: an interval,
  // as the first tap's column grows with ox.
  int64_t full0 = g.OW, full1 = g.OW;
  for (int64_t ox = 0; ox < g.OW; ++ox) {
    int64_t bx, kx0, kx1;
    colTaps(g, ox, &bx, &kx0, &kx1);
    const bool full = kx0 == 0 && kx1 == g.KW;
    if (full && full0 == g.OW) full0 = ox;
    if (!full && full0 < g.OW) {
      full1 = ox;
      break;
    }
  }
  for (int64_t oy = g.row0; oy < g.row1; ++oy) {
    int64_t by, ky0, ky1;
    rowTaps(g, oy, &by, &ky0, &ky1);
    auto tile = [&]<int Q>(int64_t ox) {
      int64_t bx, kx0, kx1;
      colTaps(g, ox, &bx, &kx0, &kx1);
      constexpr int S = Shape::template channels<Q>();
      for (int s = 0; s < W; s += S) {
        Tile<S, Q, typename Shape::L> t;
        t.start(g.bias ? g.bias + s : NULL);
        for (int64_t kh = ky0; kh < ky1; ++kh) {
          for (int64_t kw = kx0; kw < kx1; ++kw) t.madd(pixel(g, by + kh * dh, bx + kw * dw), xs, taps(g, kh, kw) + s, W, g.C);
        }
        t.template store<R>(target(g, oy, ox) + s, g.out_col, conv->relu_max_value);
      }
    };
    forTiles<1>(0, full0, tile);
    forTiles<P>(full0, full1 - full0, tile);
    forTiles<1>(full1, g.OW - full1, tile);
  }
}

// owc32: the block's sums stay in registers for each output pixel,
// several pixels at a time for the four-lane blocks; single channels
// multiply and then add.
template <int W, int R>
void owc32Block(const Geometry &g) {
  if constexpr (W > 1) {
    tileRows<W, R>(g);
    return;
  }
  const int64_t dh = g.conv->dilations[0], dw = g.conv->dilations[1];
  for (int64_t oy = g.row0; oy < g.row1; ++oy) {
    int64_t by, ky0, ky1;
    rowTaps(g, oy, &by, &ky0, &ky1);
    for (int64_t ox = 0; ox < g.OW; ++ox) {
      int64_t bx, kx0, kx1;
      colTaps(g, ox, &bx, &kx0, &kx1);
      Block<W> acc;
      acc.start(g.bias);
      for (int64_t kh = ky0; kh < ky1; ++kh) {
        for (int64_t kw = kx0; kw < kx1; ++kw) madd(acc, pixel(g, by + kh * dh, bx + kw * dw), taps(g, kh, kw), 0, g.C);
      }
      acc.template activate<R>(g.conv->relu_max_value);
      acc.store(target(g, oy, ox));
    }
  }
}

// The fused ReLU over the block in the task's rows, after the partial sums
// are complete; the same forms as the register variant.
template <int W, int R>
void activateRows(const Geometry &g) {
  for (int64_t oy = g.row0; oy < g.row1; ++oy) {
    for (int64_t ox = 0; ox < g.OW; ++ox) {
      Block<W> acc;
      acc.load(target(g, oy, ox));
      acc.template activate<R>(g.conv->relu_max_value);
      acc.store(target(g, oy, ox));
    }
  }
}
template <int W>
void activateRows(const Geometry &g) {
  switch (activationForm(g.conv->has_relu, g.conv->relu_max_value)) {
    case 1: activateRows<W, 1>(g); break;
    case 2: activateRows<W, 2>(g); break;
    default: break;
  }
}

// owowc32: kernel rows outside the output columns, partial sums in the
// output.
template <int W>
void owowc32Block(const Geometry &g) {
  const int64_t dh = g.conv->dilations[0], dw = g.conv->dilations[1];
  for (int64_t oy = g.row0; oy < g.row1; ++oy) {
    int64_t by, ky0, ky1;
    rowTaps(g, oy, &by, &ky0, &ky1);
    if (ky0 == ky1) {
      for (int64_t ox = 0; ox < g.OW; ++ox) {
        Block<W> acc;
        acc.start(g.bias);
        acc.store(target(g, oy, ox));
      }
    }
    for (int64_t kh = ky0; kh < ky1; ++kh) {
      for (int64_t ox = 0; ox < g.OW; ++ox) {
        int64_t bx, kx0, kx1;
        colTaps(g, ox, &bx, &kx0, &kx1);
        Block<W> acc;
        if (kh == ky0) acc.start(g.bias);
        else acc.load(target(g, oy, ox));
        for (int64_t kw = kx0; kw < kx1; ++kw) madd(acc, pixel(g, by + kh * dh, bx + kw * dw), taps(g, kh, kw), 0, g.C);
        acc.store(target(g, oy, ox));
      }
    }
  }
  activateRows<W>(g);
}

// woc32: each output pixel's sums take the taps in kernel-row,
// kernel-column order and the input channels in increasing order, the
// order of owc32's, so it runs owc32's kernel with the ReLU form read
// when the task runs.
template <int W>
void woc32Block(const Geometry &g) {
  static const BlockFn forms[3] = {owc32Block<W, 0>, owc32Block<W, 1>, owc32Block<W, 2>};
  forms[activationForm(g.conv->has_relu, g.conv->relu_max_value)](g);
}

// Task t: its image, block and rows, then the variant's kernel for the
// block's width.
fen_dnn_Result run(const Self *self, int32_t t, const fen_dnn_DnnForwardArg *arg, const BlockFn fns[5]) {
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int32_t K = out->shape[3];
  ConvTask task;
  if (!decodeTask(t, arg->task_num, out->shape[0], K, out->shape[1], self->row_groups, self->rows_in_task, self->block_ends,
                  self->task_ends, &task)) {
    return FEN_DNN_OK;
  }
  const fen_dnn_Tensor *block = (const fen_dnn_Tensor *)self->kernel->tensors.items[task.block];
  Geometry g;
  g.in = (const float *)((const char *)in->data + task.image * in->strides[0]);
  g.in_row = in->strides[1] / 4;
  g.in_col = in->strides[2] / 4;
  g.H = in->shape[1];
  g.W = in->shape[2];
  g.C = in->shape[3];
  g.out = (float *)((char *)out->data + task.image * out->strides[0] + task.first * out->strides[3]);
  g.out_row = out->strides[1] / 4;
  g.out_col = out->strides[2] / 4;
  g.OW = out->shape[2];
  g.w = (const float *)block->data;
  g.w_kh = block->strides[0] / 4;
  g.w_kw = block->strides[1] / 4;
  g.KH = block->shape[0];
  g.KW = block->shape[1];
  g.bias = self->bias ? (const float *)((const char *)self->bias->data + task.first * self->bias->strides[0]) : NULL;
  g.conv = self->obj;
  g.row0 = task.row0;
  g.row1 = task.row1;
  fns[task.section](g);
  return FEN_DNN_OK;
}

template <int R>
fen_dnn_Result owc32Forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  static const BlockFn fns[5] = {owc32Block<32, R>, owc32Block<16, R>, owc32Block<8, R>, owc32Block<4, R>, owc32Block<1, R>};
  return run((const Self *)object, t, arg, fns);
}
fen_dnn_Result owowc32Forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  static const BlockFn fns[5] = {owowc32Block<32>, owowc32Block<16>, owowc32Block<8>, owowc32Block<4>, owowc32Block<1>};
  return run((const Self *)object, t, arg, fns);
}
fen_dnn_Result woc32Forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  static const BlockFn fns[5] = {woc32Block<32>, woc32Block<16>, woc32Block<8>, woc32Block<4>, woc32Block<1>};
  return run((const Self *)object, t, arg, fns);
}

const fen_dnn_DnnTaskFn kOwc32Forms[3] = {owc32Forward<0>, owc32Forward<1>, owc32Forward<2>};

// Compile with the stage's task function fn (NULL: the owc32 form the
// layer's ReLU selects).
fen_dnn_Result compileWith(void *object, fen_dnn_DnnForward *forward, fen_dnn_DnnTaskFn fn) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  // A model may store float16 weights: refused before any layout is made.
  ret = checkFloat32(self->env, self->input, self->output, self->obj->kernel, self->obj->bias);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", "float32_hwck32s");
  FEN_DNN_CHECK_RETURN(self->env, !self->kernel, FEN_DNN_ERROR_STATE);
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, self->obj->bias && !self->bias, FEN_DNN_ERROR_STATE);
  const int32_t *is = self->input->shape, *os = self->output->shape;
  const fen_dnn_Tensor *first = self->kernel->tensors.length > 0 ? (const fen_dnn_Tensor *)self->kernel->tensors.items[0] : NULL;
  FEN_DNN_CHECK_RETURN(self->env, !first || first->rank != 4 || first->shape[2] != is[3], FEN_DNN_ERROR_STATE);
  const int64_t per_row = (int64_t)os[2] * first->shape[0] * first->shape[1] * is[3];
  ret = splitTasks(self, self->task_ops, per_row, os[0], os[1], os[3]);
  if (!ret) ret = checkBlocks(self, 4);
  if (ret) return ret;
  for (int32_t i = 1; i < self->block_ends[4]; ++i) {
    const fen_dnn_Tensor *b = (const fen_dnn_Tensor *)self->kernel->tensors.items[i];
    FEN_DNN_CHECK_RETURN(self->env, memcmp(b->shape, first->shape, 3 * sizeof(int32_t)) != 0, FEN_DNN_ERROR_STATE);
  }
  if (!fn) fn = kOwc32Forms[activationForm(self->obj->has_relu, self->obj->relu_max_value)];
  ret = fen_dnn_DnnForward_clear(forward);
  return ret | fen_dnn_DnnForward_append(forward, NULL, fn, NULL, os[0] * self->task_ends[4]);
}

}  // namespace

void *fen_dnn_create_DnnRoutineConv2CpuOwc32Neon(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuOwc32Neon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2CpuOwc32Neon_cleanup);
}

const char *fen_dnn_DnnRoutineConv2CpuOwc32Neon_getParamsRecipe(void *) { return "{'cache': [8192], 'task_ops': [65536, 32768, 131072]}"; }

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  // The per-tap layout is made from rank-4 kernels only; a rank-2 (C, K)
  // one goes to another routine.
  if (!self->obj || !self->obj->kernel || self->obj->kernel->rank != 4) return FEN_DNN_ERROR_UNSUPPORTED;
  return readTuning(self->env, routine, "cache", kLeastCache, &self->cache) |
         readTuning(self->env, routine, "task_ops", 1, &self->task_ops);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwc32Neon_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileWith(object, forward, NULL);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwowc32Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileWith(object, forward, owowc32Forward);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWoc32Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileWith(object, forward, woc32Forward);
}

#define FEN_DNN_CONV2_OWC32_RECORD(compile)                                                                                            \
  {fen_dnn_create_DnnRoutineConv2CpuOwc32Neon, fen_dnn_destroy_DnnRoutineConv2CpuOwc32Neon,                                           \
   fen_dnn_DnnRoutineConv2CpuOwc32Neon_getParamsRecipe,                                                                                 \
   fen_dnn_DnnRoutineConv2CpuOwc32Neon_init,   fen_dnn_DnnRoutineConv2CpuOwc32Neon_cleanup,                                          \
   compile,                                    fen_dnn_DnnRoutineNullCpuNaive_reset}
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuOwc32Neon = FEN_DNN_CONV2_OWC32_RECORD(fen_dnn_DnnRoutineConv2CpuOwc32Neon_compile);
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuOwowc32Neon = FEN_DNN_CONV2_OWC32_RECORD(fen_dnn_DnnRoutineConv2CpuOwowc32Neon_compile);
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWoc32Neon = FEN_DNN_CONV2_OWC32_RECORD(fen_dnn_DnnRoutineConv2CpuWoc32Neon_compile);
