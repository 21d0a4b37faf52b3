// Wg2encCpuNeon, Wg2convCpuNeon and Wg2decCpuNeon: the three layers of a
// Winograd chain on four-lane channel passes, per-worker staging rows.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_wg2_cpu_neon"
#include <type_traits>

#include "fen_dnn_dnn_routine_wg3x3_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

namespace {

typedef fen_dnn_DnnRoutineWg2encCpuNeon Enc;
typedef fen_dnn_DnnRoutineWg2convCpuNeon Conv;
typedef fen_dnn_DnnRoutineWg2decCpuNeon Dec;

const char *const kBlocksRecipe = "{'blocks_in_task': [1, 2, 4, 8]}";

// Task t of a stage split per image: the image and the task within it.
bool taskOfImage(int32_t t, const fen_dnn_DnnForwardArg *arg, int32_t N, int32_t *n, int32_t *within) {
  const int32_t per_image = N > 0 && arg ? arg->task_num / N : 0;
  if (per_image <= 0) return false;
  *n = t / per_image;
  *within = t % per_image;
  return true;
}

// The blocks (tile row, tile column, channel block of 32) of an image,
// blocks_in_task a task; false past the image's blocks.
struct TileBlock {
  int32_t th, tw, c0, width;
};
TileBlock tileBlock(int32_t b, int32_t tW, int32_t channels) {
  const int32_t CB = (channels + 31) / 32, rest = b % (tW * CB);
  TileBlock k;
  k.th = b / (tW * CB);
  k.tw = rest / CB;
  k.c0 = 32 * (rest % CB);
  k.width = (channels - k.c0 < 32 ? channels : k.c0 + 32) - k.c0;
  return k;
}

// One pass of W channels: dst[i][k] = sum over r of M[k][r] src[i][r]
// for the n rows of src (W lanes at src + offsets), fused on four lanes, a
// multiply and an add for one. Rows or terms whose pointer is NULL count
// as 0.
template <int W>
void matrixPass(const float *M, int32_t mk, int32_t mr, const float *const *src, float *const *dst, float *zero_row) {
  (void)zero_row;
  for (int32_t k = 0; k < mk; ++k) {
    Block<W> acc;
    acc.zero();
    for (int32_t r = 0; r < mr; ++r) {
      const float m = M[k * mr + r];
      if (!src[r]) continue;
      Block<W> x;
      x.load(src[r]);
      if constexpr (W == 1) acc.v = acc.v + x.v * m;
      else
        for (int l = 0; l < W / 4; ++l) acc.v[l] = vfmaq_f32(acc.v[l], x.v[l], vdupq_n_f32(m));
    }
    acc.store(dst[k]);
  }
}

// ---- wg2enc ----

template <int W>
void encPass(const Enc *self, float *tmp, int32_t n, const TileBlock &k, int32_t c, const float *BH, const float *BW) {
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int32_t aH = wg->alpha[0], aW = wg->alpha[1], H = wg->input_shape[1], Wd = wg->input_shape[2];
  const int32_t y0 = k.th * wg->tile_size[0] - wg->pads[0], x0 = k.tw * wg->tile_size[1] - wg->pads[1];
  const float *src[16];
  float *dst[16];
  // Columns: tmp[i][j] = sum over the rows r inside of B_H^T[i][r] input[y0 + r][x0 + j].
  for (int32_t j = 0; j < aW; ++j) {
    const bool inside = x0 + j >= 0 && x0 + j < Wd;
    for (int32_t r = 0; r < aH; ++r) {
      const int32_t y = y0 + r;
      src[r] = inside && y >= 0 && y < H
                   ? (const float *)((const char *)in->data + n * in->strides[0] + y * in->strides[1] + (x0 + j) * in->strides[2]) + c
                   : NULL;
    }
    for (int32_t i = 0; i < aH; ++i) dst[i] = tmp + ((int64_t)i * aW + j) * 32;
    matrixPass<W>(BH, aH, aH, src, dst, NULL);
  }
  // Rows: output[n][i][kk][th][tw][c ..] = sum over r of B_W^T[kk][r] tmp[i][r].
  for (int32_t i = 0; i < aH; ++i) {
    for (int32_t r = 0; r < aW; ++r) src[r] = tmp + ((int64_t)i * aW + r) * 32;
    for (int32_t kk = 0; kk < aW; ++kk) {
      dst[kk] = (float *)((char *)out->data + n * out->strides[0] + i * out->strides[1] + kk * out->strides[2] +
                          k.th * out->strides[3] + k.tw * out->strides[4]) +
                c;
    }
    matrixPass<W>(BW, aW, aW, src, dst, NULL);
  }
}

// A block of channels: one pass of 32, or passes of 16, 8, 4 and single
// channels.
template <class F>
void channelPasses(int32_t width, F &&pass) {
  if (width == 32) return pass(std::integral_constant<int, 32>(), 0);
  int32_t c = 0;
  if (width - c >= 16) pass(std::integral_constant<int, 16>(), c), c += 16;
  if (width - c >= 8) pass(std::integral_constant<int, 8>(), c), c += 8;
  if (width - c >= 4) pass(std::integral_constant<int, 4>(), c), c += 4;
  for (; c < width; ++c) pass(std::integral_constant<int, 1>(), c);
}

fen_dnn_Result encForward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Enc *self = (const Enc *)object;
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  int32_t n, within;
  const int32_t worker = arg ? arg->worker_index : 0;
  if (!taskOfImage(t, arg, wg->input_shape[0], &n, &within) || worker < 0 || worker >= self->rows) return FEN_DNN_OK;
  const int32_t C = wg->input_shape[3], blocks = wg->tiles[0] * wg->tiles[1] * ((C + 31) / 32);
  float *tmp = (float *)self->tmp_input->data + (int64_t)worker * wg->alpha[0] * wg->alpha[1] * 32;
  const float *BH = fen_dnn_Winograd__getBT(wg->tile_size[0], wg->kernel_shape[0]);
  const float *BW = fen_dnn_Winograd__getBT(wg->tile_size[1], wg->kernel_shape[1]);
  for (int32_t b = within * self->blocks_in_task; b < blocks && b < (within + 1) * self->blocks_in_task; ++b) {
    const TileBlock k = tileBlock(b, wg->tiles[1], C);
    channelPasses(k.width, [&](auto w, int32_t c) { encPass<decltype(w)::value>(self, tmp, n, k, k.c0 + c, BH, BW); });
  }
  return FEN_DNN_OK;
}

// ---- wg2dec ----

template <int W, int R>
void decPass(const Dec *self, float *tmp, int32_t n, const TileBlock &k, int32_t c, const float *AH, const float *AW) {
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int32_t aH = wg->alpha[0], aW = wg->alpha[1], mH = wg->tile_size[0], mW = wg->tile_size[1];
  const int32_t OH = wg->output_shape[1], OW = wg->output_shape[2];
  const float *src[16];
  float *dst[16];
  // Rows: tmp[kk][j] = sum over r of A_H^T[kk][r] input[n][r][j][th][tw].
  for (int32_t j = 0; j < aW; ++j) {
    for (int32_t r = 0; r < aH; ++r) {
      src[r] = (const float *)((const char *)in->data + n * in->strides[0] + r * in->strides[1] + j * in->strides[2] +
                               k.th * in->strides[3] + k.tw * in->strides[4]) +
               c;
    }
    for (int32_t kk = 0; kk < mH; ++kk) dst[kk] = tmp + ((int64_t)kk * aW + j) * 64;
    matrixPass<W>(AH, mH, aH, src, dst, NULL);
  }
  // Columns into the output, plus the bias and the ReLU, cut at its edge.
  const float top = self->obj->relu_max_value;
  for (int32_t j = 0; j < mH && k.th * mH + j < OH; ++j) {
    for (int32_t r = 0; r < aW; ++r) src[r] = tmp + ((int64_t)j * aW + r) * 64;
    float v[8][W];
    float *vp[8];
    for (int32_t kk = 0; kk < mW; ++kk) vp[kk] = v[kk];
    matrixPass<W>(AW, mW, aW, src, vp, NULL);
    const int32_t y = k.th * mH + j;
    for (int32_t kk = 0; kk < mW && k.tw * mW + kk < OW; ++kk) {
      float *o = (float *)((char *)out->data + n * out->strides[0] + y * out->strides[1] + (k.tw * mW + kk) * out->strides[2]) + c;
      Block<W> s;
      s.load(vp[kk]);
      if (self->bias) {
        Block<W> b;
        b.load((const float *)self->bias->data + c);
        if constexpr (W == 1) s.v = b.v + s.v;
        else
          for (int l = 0; l < W / 4; ++l) s.v[l] = vaddq_f32(b.v[l], s.v[l]);
      }
      s.template activate<R>(top);
      s.store(o);
    }
  }
}

template <int R>
fen_dnn_Result decForward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Dec *self = (const Dec *)object;
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  int32_t n, within;
  const int32_t worker = arg ? arg->worker_index : 0;
  if (!taskOfImage(t, arg, wg->input_shape[0], &n, &within) || worker < 0 || worker >= self->rows) return FEN_DNN_OK;
  const int32_t K = wg->kernel_shape[3], blocks = wg->tiles[0] * wg->tiles[1] * ((K + 31) / 32);
  float *tmp = (float *)self->tmp_output->data + (int64_t)worker * wg->tile_size[0] * wg->alpha[1] * 64;
  const float *AH = fen_dnn_Winograd__getAT(wg->tile_size[0], wg->kernel_shape[0]);
  const float *AW = fen_dnn_Winograd__getAT(wg->tile_size[1], wg->kernel_shape[1]);
  for (int32_t b = within * self->blocks_in_task; b < blocks && b < (within + 1) * self->blocks_in_task; ++b) {
    const TileBlock k = tileBlock(b, wg->tiles[1], K);
    if (k.width == 32) decPass<32, R>(self, tmp, n, k, k.c0, AH, AW);
    else decPass<16, R>(self, tmp, n, k, k.c0, AH, AW);
  }
  return FEN_DNN_OK;
}
const fen_dnn_DnnTaskFn kDecForms[3] = {decForward<0>, decForward<1>, decForward<2>};

// ---- wg2conv ----

// G tiles' 16 sums over input channels [c0, c1): fused, channel order.
template <int G>
void convGroup(const float *in, int64_t in_step, float *out, int64_t out_step, const float *w, int32_t c0, int32_t c1) {
  Block<16> acc[G];
  for (int g = 0; g < G; ++g) acc[g].load(out + g * out_step);
  for (int32_t c = c0; c < c1; ++c) {
    for (int g = 0; g < G; ++g) {
      const float32x4_t x = vdupq_n_f32(in[g * in_step + c]);
      for (int l = 0; l < 4; ++l) acc[g].v[l] = vfmaq_f32(acc[g].v[l], x, vld1q_f32(w + (int64_t)c * 16 + 4 * l));
    }
  }
  for (int g = 0; g < G; ++g) acc[g].store(out + g * out_step);
}

fen_dnn_Result convForward(void *object, int32_t t, fen_dnn_DnnForwardArg *arg) {
  const Conv *self = (const Conv *)object;
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  int32_t n, within;
  if (!taskOfImage(t, arg, wg->input_shape[0], &n, &within)) return FEN_DNN_OK;
  const int32_t aH = wg->alpha[0], aW = wg->alpha[1], C = wg->kernel_shape[2], K = wg->kernel_shape[3];
  const int32_t tiles = wg->tiles[0] * wg->tiles[1], KB = K / 16, G = (tiles - 1) / self->gxys_in_task + 1;
  const int32_t i = within / (aW * KB * G), j = (within / (KB * G)) % aW, kb = (within / G) % KB, g = within % G;
  if (i >= aH || kb >= self->kernel->tensors.length) return FEN_DNN_OK;
  const fen_dnn_Tensor *piece = (const fen_dnn_Tensor *)self->kernel->tensors.items[kb];
  if (piece->shape[3] != 16) return FEN_DNN_ERROR_UNSUPPORTED;
  const float *w = (const float *)piece->data + ((int64_t)i * aW + j) * C * 16;
  const int64_t position = (((int64_t)n * aH + i) * aW + j) * tiles;
  const float *in = (const float *)self->input->data + position * C;
  float *out = (float *)self->output->data + position * K + 16 * kb;
  const int32_t g0 = g * self->gxys_in_task, g1 = tiles - g0 < self->gxys_in_task ? tiles : g0 + self->gxys_in_task;
  for (int32_t q = g0; q < g1; ++q) {
    Block<16> zero;
    zero.zero();
    zero.store(out + (int64_t)q * K);
  }
  const int32_t chunk = self->cache / 64 / 4 * 4 < 4 ? 4 : self->cache / 64 / 4 * 4;
  for (int32_t c0 = 0; c0 < C; c0 += chunk) {
    const int32_t c1 = C - c0 > chunk ? c0 + chunk : C;
    int32_t q = g0;
    for (; q + 3 <= g1; q += 3) convGroup<3>(in + (int64_t)q * C, C, out + (int64_t)q * K, K, w, c0, c1);
    for (; q < g1; ++q) convGroup<1>(in + (int64_t)q * C, C, out + (int64_t)q * K, K, w, c0, c1);
  }
  return FEN_DNN_OK;
}

// ---- the shared steps ----

// Matrices for the layer's tile / kernel pair in both directions.
bool hasMatrices(const fen_dnn_Winograd2 *wg) {
  for (int a = 0; a < 2; ++a) {
    if (!fen_dnn_Winograd__getBT(wg->tile_size[a], wg->kernel_shape[a]) || !fen_dnn_Winograd__getAT(wg->tile_size[a], wg->kernel_shape[a]))
      return false;
  }
  return wg->alpha[0] <= 16 && wg->alpha[1] <= 16 && wg->tile_size[1] <= 8;
}

// Input 0 and output 0, float32 and of the given shapes.
template <class T>
fen_dnn_Result takeShapedBlobs(T *self, int32_t in_rank, const int32_t *in_shape, int32_t out_rank, const int32_t *out_shape) {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  const bool fits = fen_dnn_Tensor_isShapeOf(self->input, in_rank, in_shape) && fen_dnn_Tensor_isShapeOf(self->output, out_rank, out_shape) &&
                    self->input->dtype == FEN_DNN_DTYPE_FLOAT32 && self->output->dtype == FEN_DNN_DTYPE_FLOAT32;
  FEN_DNN_CHECK_RETURN(self->env, !fits, FEN_DNN_ERROR_STATE);
  return FEN_DNN_OK;
}

fen_dnn_Result appendForward(fen_dnn_Env *env, fen_dnn_DnnForward *forward, fen_dnn_DnnTaskFn fn, int64_t tasks) {
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  FEN_DNN_CHECK_RETURN(env, tasks > INT32_MAX || tasks < 1, FEN_DNN_ERROR_STATE);
  return ret | fen_dnn_DnnForward_append(forward, "forward", fn, NULL, (int32_t)tasks);
}

// A per-worker staging tensor [T, a, b, width].
fen_dnn_Tensor *addRows(fen_dnn_DnnLayer *layer, const char *name, int32_t a, int32_t b, int32_t width, int32_t *rows) {
  *rows = workerRows(layer);
  const int32_t shape[4] = {*rows, a, b, width};
  return fen_dnn_DnnLayer_addWork(layer, name, FEN_DNN_DTYPE_FLOAT32, 4, shape, 0);
}

int64_t ceilDiv(int64_t a, int64_t b) { return a > 0 ? (a - 1) / b + 1 : 0; }

}  // namespace

// ---- record operations ----

void *fen_dnn_create_DnnRoutineWg2encCpuNeon(fen_dnn_Env *env) { return createObject<Enc>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2encCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineWg2encCpuNeon_cleanup);
}
const char *fen_dnn_DnnRoutineWg2encCpuNeon_getParamsRecipe(void *) { return kBlocksRecipe; }
fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNeon_cleanup(void *object) { return cleanupObject<Enc>(object); }

fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Enc *self = (Enc *)object;
  resetObject(self);
  bind(self, routine);
  if (!self->obj || !hasMatrices(&self->obj->wg)) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Result ret = readTuning(self->env, routine, "blocks_in_task", 1, &self->blocks_in_task);
  if (ret) return ret;
  self->tmp_input = addRows(self->layer, "tmp_input", self->obj->wg.alpha[0], self->obj->wg.alpha[1], 32, &self->rows);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->tmp_input, FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  Enc *self = (Enc *)object;
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  fen_dnn_Result ret = takeShapedBlobs(self, 4, wg->input_shape, 6, wg->enc_input_shape);
  if (ret) return ret;
  const int64_t blocks = (int64_t)wg->tiles[0] * wg->tiles[1] * ceilDiv(wg->input_shape[3], 32);
  return appendForward(self->env, forward, fen_dnn_DnnRoutineWg2encCpuNeon_forward, wg->input_shape[0] * ceilDiv(blocks, self->blocks_in_task));
}

fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return encForward(object, task, arg);
}

void *fen_dnn_create_DnnRoutineWg2convCpuNeon(fen_dnn_Env *env) { return createObject<Conv>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2convCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineWg2convCpuNeon_cleanup);
}
const char *fen_dnn_DnnRoutineWg2convCpuNeon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'gxys_in_task': [6, 12, 24, 48]}";
}
fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNeon_cleanup(void *object) { return cleanupObject<Conv>(object); }

fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Conv *self = (Conv *)object;
  resetObject(self);
  bind(self, routine);
  if (!self->obj || self->obj->wg.kernel_shape[3] % 16 != 0) return FEN_DNN_ERROR_UNSUPPORTED;
  // Below 256 bytes a chunk would hold no channel.
  fen_dnn_Result ret = readTuning(self->env, routine, "cache", 256, &self->cache);
  return ret | readTuning(self->env, routine, "gxys_in_task", 1, &self->gxys_in_task);
}

fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  Conv *self = (Conv *)object;
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  fen_dnn_Result ret = takeShapedBlobs(self, 6, wg->enc_input_shape, 6, wg->product_shape);
  if (ret) return ret;
  char format[64];
  snprintf(format, sizeof format, "float32_winograd%dx%d_hwck16s", wg->tile_size[0], wg->tile_size[1]);
  self->kernel = fen_dnn_DnnLayer_optimizeWeight(self->layer, "kernel", format);
  FEN_DNN_CHECK_RETURN(self->env, !self->kernel, FEN_DNN_ERROR_STATE);
  const int32_t C = wg->kernel_shape[2], K = wg->kernel_shape[3];
  bool fits = self->kernel->tensors.length == K / 16;
  for (int32_t i = 0; fits && i < self->kernel->tensors.length; ++i) {
    const fen_dnn_Tensor *p = (const fen_dnn_Tensor *)self->kernel->tensors.items[i];
    const int32_t shape[4] = {wg->alpha[0], wg->alpha[1], C, 16};
    fits = p && p->data && p->dtype == FEN_DNN_DTYPE_FLOAT32 && fen_dnn_Tensor_isShapeOf(p, 4, shape);
  }
  FEN_DNN_CHECK_RETURN(self->env, !fits, FEN_DNN_ERROR_STATE);
  const int64_t groups = ceilDiv((int64_t)wg->tiles[0] * wg->tiles[1], self->gxys_in_task);
  return appendForward(self->env, forward, fen_dnn_DnnRoutineWg2convCpuNeon_forward,
                       (int64_t)wg->input_shape[0] * wg->alpha[0] * wg->alpha[1] * (K / 16) * groups);
}

fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return convForward(object, task, arg);
}

void *fen_dnn_create_DnnRoutineWg2decCpuNeon(fen_dnn_Env *env) { return createObject<Dec>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2decCpuNeon(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineWg2decCpuNeon_cleanup);
}
const char *fen_dnn_DnnRoutineWg2decCpuNeon_getParamsRecipe(void *) { return kBlocksRecipe; }
fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNeon_cleanup(void *object) { return cleanupObject<Dec>(object); }

fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  Dec *self = (Dec *)object;
  resetObject(self);
  bind(self, routine);
  if (!self->obj || self->obj->wg.kernel_shape[3] % 16 != 0 || !hasMatrices(&self->obj->wg)) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_Result ret = readTuning(self->env, routine, "blocks_in_task", 1, &self->blocks_in_task);
  if (ret) return ret;
  self->tmp_output = addRows(self->layer, "tmp_output", self->obj->wg.tile_size[0], self->obj->wg.alpha[1], 64, &self->rows);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->tmp_output, FEN_DNN_ERROR_MALLOC);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  Dec *self = (Dec *)object;
  const fen_dnn_Winograd2 *wg = &self->obj->wg;
  fen_dnn_Result ret = takeShapedBlobs(self, 6, wg->product_shape, 4, wg->output_shape);
  if (ret) return ret;
  self->bias = self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, self->obj->bias && (!self->bias || self->bias->num < wg->kernel_shape[3] ||
                                                      self->bias->dtype != FEN_DNN_DTYPE_FLOAT32),
                       FEN_DNN_ERROR_STATE);
  const int64_t blocks = (int64_t)wg->tiles[0] * wg->tiles[1] * ceilDiv(wg->kernel_shape[3], 32);
  return appendForward(self->env, forward, kDecForms[activationForm(self->obj->has_relu, self->obj->relu_max_value)],
                       wg->input_shape[0] * ceilDiv(blocks, self->blocks_in_task));
}

fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Dec *self = (const Dec *)object;
  return kDecForms[activationForm(self->obj->has_relu, self->obj->relu_max_value)](object, task, arg);
}

#define FEN_DNN_WG2_NEON_RECORD(X)                                                                                                 \
  const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_##X##CpuNeon = {                                                                 \
      fen_dnn_create_DnnRoutine##X##CpuNeon, fen_dnn_destroy_DnnRoutine##X##CpuNeon, fen_dnn_DnnRoutine##X##CpuNeon_getParamsRecipe, \
      fen_dnn_DnnRoutine##X##CpuNeon_init,   fen_dnn_DnnRoutine##X##CpuNeon_cleanup, fen_dnn_DnnRoutine##X##CpuNeon_compile,         \
      fen_dnn_DnnRoutineNullCpuNaive_reset};
FEN_DNN_WG2_NEON_RECORD(Wg2enc)
FEN_DNN_WG2_NEON_RECORD(Wg2conv)
FEN_DNN_WG2_NEON_RECORD(Wg2dec)
