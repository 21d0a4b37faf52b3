// Conv2CpuM1x1lNeon and Conv2CpuM1x1l2Neon: single-tap conv2 over
// channel-last blobs, output channels in blocks of 16 and 8 ("float32_ck16s")
// or of 12, 8 and 4 ("float32_ck12s").
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2_cpu_m1x1l_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineConv2CpuM1x1lNeon Self;

namespace {

// What a task reads, in floats: the image's input and output (at the
// block's first channel), the block's (C, w) weights and bias and its
// pixels [p0, p1).
struct Geometry {
  const float *in;
  int64_t in_row, in_col;
  float *out;
  int64_t out_row, out_col;
  int32_t W, C;
  const float *w;
  int64_t w_row;
  const float *bias;                   // the block's first value, or NULL
  float top;                           // relu_max_value
  int32_t p0, p1;
};

// One block over the task's pixels. Every sum is the bias (or 0) and then
// a fused multiply-add per input channel in increasing order, whatever
// the chunks and pixel steps, so the sums stay in registers over every
// channel: tiles of pixels that lie one column stride apart (a run within
// one row, or the whole range when rows are back to back) and of channels
// of the block, in full tiles of P pixels.
template <int W, int R, int P>
void blockPixels(const Geometry &g) {
  typedef TileShape<W> Shape;
  const bool dense = g.in_row == g.W * g.in_col && g.out_row == g.W * g.out_col;
  auto tile = [&]<int Q>(int64_t p) {
    const int64_t py = p / g.W, px = p % g.W;
    const float *x = g.in + py * g.in_row + px * g.in_col;
    float *y = g.out + py * g.out_row + px * g.out_col;
    constexpr int S = Shape::template channels<Q>();
    for (int s = 0; s < W; s += S) {
      Tile<S, Q, typename Shape::L> t;
      t.start(g.bias ? g.bias + s : NULL);
      t.madd(x, g.in_col, g.w + s, g.w_row, g.C);
      t.template store<R>(y + s, g.out_col, g.top);
    }
  };
  for (int64_t p = g.p0; p < g.p1;) {
    const int64_t row_end = (p / g.W + 1) * g.W, end = dense || row_end > g.p1 ? g.p1 : row_end;
    forTiles<P>(p, end - p, tile);
    p = end;
  }
}

typedef void (*BlockFn)(const Geometry &g);

// The input bytes of a run of pixels that leave room in a 32 KB
// first-level cache for a block's weights and the output lines.
constexpr int64_t kRunBytes = 16384;

// Pixels per run of c input channels: unit widened to whole multiples of
// itself while the run's input stays within kRunBytes, cut to count when
// that is wider than unit (at least unit, and at least 1).
inline int32_t cachedRun(int32_t unit, int32_t count, int32_t c) {
  if (unit <= 0) return 1;
  const int64_t fit = kRunBytes / ((int64_t)(c > 0 ? c : 1) * 4), run = fit >= unit ? fit / unit * unit : unit;
  return run < count ? (int32_t)run : count > unit ? count : unit;
}

// The two classes: the widest block, the channel multiple init admits,
// the weight layout and the recipe.
template <int Wide>
struct Variant {
  static constexpr int32_t kWidths[4] = {Wide, 8, 4, 1};
  // A chunk of cache / (4 Wide) channels, down to a multiple of 4, of at
  // least 4: the tuning value is still checked against it for the
  // recipe's sake, though the sums no longer go through the output
  // between chunks.
  static constexpr int32_t kLeastCache = 16 * Wide;
  // m1x1l2's recipe groups pixels in multiples of 8, so its full tiles
  // take a divisor of 8 pixels and a group ends in no short tile; m1x1l's
  // (multiples of 6) take 6 where the sums allow already.
  static constexpr int kGroup = Wide == 12 ? 8 : 0;
  template <int W>
  static constexpr int kPixels = TileShape<W, kGroup>::kPixels;
  template <int R>
  static void block(const Self *self, int32_t image, int32_t b, int32_t p0, int32_t p1);
  template <int R>
  static fen_dnn_Result forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg);
};
typedef Variant<16> M1x1l;
typedef Variant<12> M1x1l2;

// Block b of the image over its pixels [p0, p1).
template <int Wide>
template <int R>
void Variant<Wide>::block(const Self *self, int32_t image, int32_t b, int32_t p0, int32_t p1) {
  static const BlockFn fns[3] = {blockPixels<Wide, R, kPixels<Wide>>, blockPixels<8, R, kPixels<8>>,
                                 blockPixels<4, R, kPixels<4>>};
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  int32_t s = 0, first = 0;
  for (; s < 3 && b >= self->block_ends[s]; ++s) first += (self->block_ends[s] - (s ? self->block_ends[s - 1] : 0)) * kWidths[s];
  if (s == 3) return;
  first += kWidths[s] * (b - (s ? self->block_ends[s - 1] : 0));
  const fen_dnn_Tensor *weights = (const fen_dnn_Tensor *)self->kernel->tensors.items[b];
  Geometry g;
  g.in = (const float *)((const char *)in->data + image * in->strides[0]);
  g.in_row = in->strides[1] / 4;
  g.in_col = in->strides[2] / 4;
  g.out = (float *)((char *)out->data + image * out->strides[0] + first * out->strides[3]);
  g.out_row = out->strides[1] / 4;
  g.out_col = out->strides[2] / 4;
  g.W = out->shape[2];
  g.C = in->shape[3];
  g.w = (const float *)weights->data;
  g.w_row = weights->strides[0] / 4;
  g.bias = self->bias ? (const float *)((const char *)self->bias->data + first * self->bias->strides[0]) : NULL;
  g.top = self->obj->relu_max_value;
  g.p0 = p0;
  g.p1 = p1;
  fns[s](g);
}

template <int Wide>
template <int R>
fen_dnn_Result Variant<Wide>::forward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const int32_t N = self->output->shape[0], G = self->group_count;
  const int32_t per_image = N > 0 ? arg->task_num / N : 0;
  if (per_image <= 0 || G <= 0) return FEN_DNN_OK;
  const int32_t image = t / per_image, a = t % per_image;
  const int64_t pixels = (int64_t)self->output->shape[1] * self->output->shape[2];
  if (self->all_blocks && per_image == G) {
    // Pixel group a of every block, a run of group_pixels at a time, each
    // run through every block in block order: the run's input stays in
    // this worker's first-level cache while the blocks' weights stream by.
    const int64_t p0 = (int64_t)a * self->pixels_in_task, end = p0 + self->pixels_in_task, p1 = end < pixels ? end : pixels;
    for (int64_t q0 = p0; q0 < p1; q0 += self->group_pixels) {
      const int64_t q1 = q0 + self->group_pixels < p1 ? q0 + self->group_pixels : p1;
      for (int32_t b = 0; b < self->block_ends[3]; ++b) block<R>(self, image, b, (int32_t)q0, (int32_t)q1);
    }
    return FEN_DNN_OK;
  }
  int32_t s = 0;
  while (s < 3 && a >= self->task_ends[s]) ++s;
  if (s == 3) return FEN_DNN_OK;
  const int32_t v = a - (s ? self->task_ends[s - 1] : 0), q = v % G;
  const int64_t p0 = (int64_t)q * self->pixels_in_task, p1 = p0 + self->pixels_in_task;
  block<R>(self, image, (s ? self->block_ends[s - 1] : 0) + v / G, (int32_t)p0, (int32_t)(p1 < pixels ? p1 : pixels));
  return FEN_DNN_OK;
}

// The acceptance test: a rank-4 1 x 1 kernel, unit strides and
// dilations, no pad, even C and K a multiple of multiple; then the tuning
// values.
template <class V>
fen_dnn_Result initWith(void *object, fen_dnn_DnnRoutine *routine, int32_t multiple) {
  Self *self = (Self *)object;
  resetObject(self);
  bind(self, routine);
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  const fen_dnn_Tensor *k = conv ? conv->kernel : NULL;
  const bool fits = k && k->rank == 4 && k->shape[0] == 1 && k->shape[1] == 1 && k->shape[2] % 2 == 0 && k->shape[3] % multiple == 0 &&
                    conv->strides[0] == 1 && conv->strides[1] == 1 && conv->dilations[0] == 1 && conv->dilations[1] == 1 &&
                    conv->pads[0] == 0 && conv->pads[1] == 0 && conv->pads[2] == 0 && conv->pads[3] == 0;
  if (!fits) return FEN_DNN_ERROR_UNSUPPORTED;
  return readTuning(self->env, routine, "cache", V::kLeastCache, &self->cache) |
         readTuning(self->env, routine, "oxynum_in_task", 1, &self->oxynum_in_task);
}

template <class V>
fen_dnn_Result compileWith(void *object, fen_dnn_DnnForward *forward, const char *layout) {
  static const fen_dnn_DnnTaskFn forms[3] = {V::template forward<0>, V::template forward<1>, V::template forward<2>};
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  ret = checkFloat32(self->env, self->input, self->output, self->obj->kernel, self->obj->bias);
  if (ret) return ret;
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", layout);
  FEN_DNN_CHECK_RETURN(self->env, !self->kernel, FEN_DNN_ERROR_STATE);
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, self->obj->bias && !self->bias, FEN_DNN_ERROR_STATE);
  const int32_t *is = self->input->shape, *os = self->output->shape;
  const fen_dnn_Tensor *first = self->kernel->tensors.length > 0 ? (const fen_dnn_Tensor *)self->kernel->tensors.items[0] : NULL;
  const bool same = self->input->rank == 4 && self->output->rank == 4 && first && first->rank == 2 && first->shape[0] == is[3] &&
                    is[0] == os[0] && is[1] == os[1] && is[2] == os[2];
  FEN_DNN_CHECK_RETURN(self->env, !same, FEN_DNN_ERROR_STATE);
  const int64_t pixels = (int64_t)os[1] * os[2];
  FEN_DNN_CHECK_RETURN(self->env, pixels > INT32_MAX, FEN_DNN_ERROR_STATE);
  const int32_t K = os[3], wide = V::kWidths[0];
  self->block_ends[0] = K / wide;
  self->block_ends[1] = self->block_ends[0] + K % wide / 8;
  self->block_ends[2] = self->block_ends[1] + K % wide % 8 / 4;
  self->block_ends[3] = self->block_ends[2] + K % wide % 4;
  // A task takes every block of its pixels, in runs whose input fits the
  // first-level cache beside a block's weights; with several workers the
  // task spans about four per worker.
  const int32_t workers = workerRows(self->layer);
  self->group_pixels = cachedRun(self->oxynum_in_task, (int32_t)pixels, is[3]);
  self->all_blocks = self->block_ends[3] > 1 ? 1 : 0;
  self->pixels_in_task = workers > 1 ? widenedUnit(self->oxynum_in_task, (int32_t)pixels, os[0], workers) : self->group_pixels;
  self->group_count = pixels > 0 ? (int32_t)((pixels - 1) / self->pixels_in_task + 1) : 0;
  const bool too_many = (int64_t)os[0] * self->group_count * self->block_ends[3] > INT32_MAX;
  FEN_DNN_CHECK_RETURN(self->env, too_many, FEN_DNN_ERROR_STATE);
  for (int i = 0; i < 4; ++i) self->task_ends[i] = self->group_count * self->block_ends[i];
  ret = checkBlocks(self, 2, V::kWidths, 4);
  if (ret) return ret;
  ret = fen_dnn_DnnForward_clear(forward);
  return ret | fen_dnn_DnnForward_append(forward, NULL, forms[activationForm(self->obj->has_relu, self->obj->relu_max_value)], NULL,
                                         os[0] * (self->all_blocks ? self->group_count : self->task_ends[3]));
}

}  // namespace

void *fen_dnn_create_DnnRoutineConv2CpuM1x1lNeon(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuM1x1lNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2CpuM1x1lNeon_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1lNeon_cleanup(void *object) { return cleanupObject<Self>(object); }

const char *fen_dnn_DnnRoutineConv2CpuM1x1lNeon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'oxynum_in_task': [6, 12, 24, 48, 96]}";
}
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1lNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initWith<M1x1l>(object, routine, 8);
}
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1lNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileWith<M1x1l>(object, forward, "float32_ck16s");
}

const char *fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'oxynum_in_task': [8, 16, 32, 64, 128]}";
}
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initWith<M1x1l2>(object, routine, 4);
}
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileWith<M1x1l2>(object, forward, "float32_ck12s");
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon = {
    fen_dnn_create_DnnRoutineConv2CpuM1x1lNeon,   fen_dnn_destroy_DnnRoutineConv2CpuM1x1lNeon,
    fen_dnn_DnnRoutineConv2CpuM1x1lNeon_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuM1x1lNeon_init,
    fen_dnn_DnnRoutineConv2CpuM1x1lNeon_cleanup,  fen_dnn_DnnRoutineConv2CpuM1x1lNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon = {
    fen_dnn_create_DnnRoutineConv2CpuM1x1lNeon,    fen_dnn_destroy_DnnRoutineConv2CpuM1x1lNeon,
    fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_init,
    fen_dnn_DnnRoutineConv2CpuM1x1lNeon_cleanup,   fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
