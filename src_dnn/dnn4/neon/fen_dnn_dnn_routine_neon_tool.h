// What the NEON float routines share: the three forms of the fused ReLU,
// reading a tuning value, and the channel blocks and row groups of the
// direct and depthwise convolutions.
#pragma once

#include <stdint.h>
#include <string.h>

#include "fen_dnn_dnn_routine_conv_tool.h"
#include "fen_dnn_dnn_routine_neon_lanes.h"
#include "fen_dnn_dnn_routines_neon.h"
#include "fen_neon.h"

namespace fen_dnn_neon {

// The fused ReLU's form: 0 none, 1 max(x, 0), 2 min(max(x, 0), top).
inline int activationForm(int32_t has_relu, float relu_max_value) { return !has_relu ? 0 : relu_max_value < 0.0f ? 1 : 2; }

template <int R>
inline float32x4_t activate4(float32x4_t v, float32x4_t top) {
  if (R >= 1) v = vmaxq_f32(v, vdupq_n_f32(0.0f));
  if (R == 2) v = vminq_f32(v, top);
  return v;
}
// v through the ReLU form R to p; a wide value in four-lane steps, whose
// maximum and minimum give NaNs and signed zeros as the device does.
template <int R, class L>
inline __attribute__((always_inline)) void storeActive(float *p, typename L::V v, float32x4_t top) {
  if constexpr (R == 0) {
    L::store(p, v);
  } else {
    float32x4_t q[L::kLanes / 4];
    L::split(v, q);
    for (int h = 0; h < L::kLanes / 4; ++h) vst1q_f32(p + 4 * h, activate4<R>(q[h], top));
  }
}
template <int R>
inline float activate1(float v, float top) {
  if (R >= 1) v = v > 0.0f ? v : 0.0f;
  if (R == 2) v = v < top ? v : top;
  return v;
}

// The values of one output pixel's channel block of width W: four-lane
// registers for W = 4, 8, 16, 32, one float for a single channel.
template <int W>
struct Block {
  float32x4_t v[W / 4];
  void zero() {
    for (int l = 0; l < W / 4; ++l) v[l] = vdupq_n_f32(0.0f);
  }
  void load(const float *p) {
    for (int l = 0; l < W / 4; ++l) v[l] = vld1q_f32(p + 4 * l);
  }
  void store(float *p) const {
    for (int l = 0; l < W / 4; ++l) vst1q_f32(p + 4 * l, v[l]);
  }
  // Start value: the bias values (NULL: 0).
  void start(const float *bias) {
    if (bias) load(bias);
    else zero();
  }
  template <int R>
  void activate(float top) {
    const float32x4_t t = vdupq_n_f32(top);
    for (int l = 0; l < W / 4; ++l) v[l] = activate4<R>(v[l], t);
  }
};
template <>
struct Block<1> {
  float v;
  void zero() { v = 0.0f; }
  void load(const float *p) { v = *p; }
  void store(float *p) const { *p = v; }
  void start(const float *bias) { v = bias ? *bias : 0.0f; }
  template <int R>
  void activate(float top) {
    v = activate1<R>(v, top);
  }
};

// acc[i] += x[c] w[c][i] over input channels [c0, c1) (w rows of W): fused four lanes at
// a time, a separate multiply and add for a single channel.
template <int W>
inline void madd(Block<W> &acc, const float *x, const float *w, int32_t c0, int32_t c1) {
  if constexpr (W == 1) {
    for (int32_t c = c0; c < c1; ++c) acc.v = acc.v + x[c] * w[c];
  } else {
    for (int32_t c = c0; c < c1; ++c) {
      const float32x4_t xv = vdupq_n_f32(x[c]);
      for (int l = 0; l < W / 4; ++l) acc.v[l] = vfmaq_f32(acc.v[l], xv, vld1q_f32(w + (int64_t)c * W + 4 * l));
    }
  }
}

// A tile of P output pixels x S channels (S a multiple of 4) whose sums
// stay in registers: each weight row is loaded once for the P pixels and
// each input value once for the S channels. Every sum is still the start
// value followed by fused multiply-adds in the caller's tap order and in
// increasing input channel, the order of the one-pixel form above, so a
// tile gives the same bits as madd on a Block, in either lane form. The
// sums a tile may hold: x86-64 has 16 vector registers (12 sums, the
// weight row and a broadcast), AArch64 32.
#if defined(__aarch64__)
inline constexpr int kTileSums = 24;
#else
inline constexpr int kTileSums = 12;
#endif
// The registers of s channels in a lane form: whole registers, then
// four-lane ones.
constexpr int tileRegisters(int s, int lanes) { return s / lanes + s % lanes / 4; }
// The sub-block width a tile of Q pixels takes from a block of W channels
// (W a multiple of 4): the widest that divides W and keeps Q pixels'
// registers within the sums, so that narrow tiles still run enough
// independent sums to hide the multiply-add latency.
constexpr int tileChannels(int W, int Q, int lanes = 4) {
  for (int s = W; s > 4; s -= 4) {
    if (W % s == 0 && Q * tileRegisters(s, lanes) <= kTileSums) return s;
  }
  return 4;
}
// The pixels of a full tile: the most sums, then the most pixels (fewer
// weight loads per multiply-add), up to 8; with a group above 0, only
// counts that divide it, so that a run of group pixels leaves no short
// tile.
constexpr int tilePixels(int W, int lanes = 4, int group = 0) {
  int best = 1;
  for (int q = 2; q <= 8; ++q) {
    if (group > 0 && group % q != 0) continue;
    if (q * tileChannels(W, q, lanes) >= best * tileChannels(W, best, lanes)) best = q;
  }
  return best;
}

// The S channels: N registers of L, then T of four lanes (an x86 block of
// 12 channels: 8 + 4), which take the low lanes of the wide broadcast.
template <int S, int P, class L = Lanes4>
struct Tile {
  typedef typename L::V V;
  static constexpr int N = S / L::kLanes, T = S % L::kLanes / 4, kTail = N * L::kLanes;
  static_assert(S % 4 == 0, "whole four-lane registers");
  V v[P][N > 0 ? N : 1];
  float32x4_t u[P][T > 0 ? T : 1];
  // Every pixel starts at the S values at bias (NULL: 0).
  inline __attribute__((always_inline)) void start(const float *bias) {
    for (int l = 0; l < N; ++l) {
      const V b = bias ? L::load(bias + L::kLanes * l) : L::zero();
      for (int i = 0; i < P; ++i) v[i][l] = b;
    }
    for (int l = 0; l < T; ++l) {
      const float32x4_t b = bias ? vld1q_f32(bias + kTail + 4 * l) : vdupq_n_f32(0.0f);
      for (int i = 0; i < P; ++i) u[i][l] = b;
    }
  }
  // sum[i][j] += x[i xs + c] w[c wrow + j] for c in [0, C), in that order.
  inline __attribute__((always_inline)) void madd(const float *x, int64_t xs, const float *w, int64_t wrow, int32_t C) {
    // One pointer per pixel and a shared index keep the addresses in
    // registers instead of products reloaded every channel.
    const float *xp[P];
    for (int i = 0; i < P; ++i) xp[i] = x + i * xs;
    for (int32_t c = 0; c < C; ++c, w += wrow) {
      V wv[N > 0 ? N : 1];
      float32x4_t wu[T > 0 ? T : 1];
      for (int l = 0; l < N; ++l) wv[l] = L::load(w + L::kLanes * l);
      for (int l = 0; l < T; ++l) wu[l] = vld1q_f32(w + kTail + 4 * l);
      for (int i = 0; i < P; ++i) {
        const V xv = L::dup(xp[i] + c);
        for (int l = 0; l < N; ++l) v[i][l] = L::fma(v[i][l], xv, wv[l]);
        if constexpr (T > 0) {
          const float32x4_t xq = L::low(xv);
          for (int l = 0; l < T; ++l) u[i][l] = vfmaq_f32(u[i][l], xq, wu[l]);
        }
      }
    }
  }
  // Through the ReLU form R to y + i ys; the ReLU in four-lane steps.
  template <int R>
  inline __attribute__((always_inline)) void store(float *y, int64_t ys, float top) const {
    const float32x4_t t = vdupq_n_f32(top);
    for (int i = 0; i < P; ++i) {
      for (int l = 0; l < N; ++l) storeActive<R, L>(y + i * ys + L::kLanes * l, v[i][l], t);
      for (int l = 0; l < T; ++l) vst1q_f32(y + i * ys + kTail + 4 * l, activate4<R>(u[i][l], t));
    }
  }
};

// The lane form, sub-block width and full tile of a block of W channels
// (full tiles in divisors of group, if above 0).
template <int W, int Group = 0>
struct TileShape {
  typedef typename LanesFor<W>::type L;
  static constexpr int kPixels = tilePixels(W, L::kLanes, Group);
  template <int Q>
  static constexpr int channels() {
    return tileChannels(W, Q, L::kLanes);
  }
};

// Covers n pixels from first with tiles: fn.template operator()<Q>(p) for
// tiles of Q = P pixels at p while they fit, then of halving sizes down
// to one pixel.
template <int P, class F>
inline __attribute__((always_inline)) void forTiles(int64_t first, int64_t n, F &&fn) {
  int64_t p = first;
  const int64_t end = first + n;
  for (; end - p >= P; p += P) fn.template operator()<P>(p);
  if constexpr (P > 1) forTiles<P / 2>(p, end - p, fn);
}

// The tuning value name of the routine's parameters, truncated toward
// zero and saturated (NaN 0), into *value; below least: FEN_DNN_ERROR_PARAM after a failed check
// (*value keeps the value read).
inline fen_dnn_Result readTuning(fen_dnn_Env *env, const fen_dnn_DnnRoutine *routine, const char *name, int32_t least, int32_t *value) {
  *value = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, name));
  FEN_DNN_CHECK_RETURN(env, *value < least, FEN_DNN_ERROR_PARAM);
  return FEN_DNN_OK;
}

// Blocks of 32 output channels while they fit, then at most one each of
// 16, 8 and 4, then single channels: the cumulative block counts.
inline void channelBlocks(int32_t k, int32_t ends[5]) {
  ends[0] = k / 32;
  ends[1] = ends[0] + (k % 32) / 16;
  ends[2] = ends[1] + (k % 16) / 8;
  ends[3] = ends[2] + (k % 8) / 4;
  ends[4] = ends[3] + k % 4;
}

// Where task t of a stage of task_num tasks over n images works: image,
// block width, first channel, weight tensor index and output rows
// [row0, row1). false when the task has no row.
struct ConvTask {
  int32_t image, section, width, first, block, row0, row1;
};
inline bool decodeTask(int32_t t, int32_t task_num, int32_t n, int32_t k, int32_t rows, int32_t row_groups, int32_t rows_in_task,
                       const int32_t block_ends[5], const int32_t task_ends[5], ConvTask *task) {
  const int32_t per_image = n > 0 ? task_num / n : 0;
  if (per_image <= 0 || row_groups <= 0) return false;
  task->image = t / per_image;
  const int32_t u = t % per_image;
  int32_t s = 0;
  while (s < 4 && u >= task_ends[s]) ++s;
  const int32_t v = u - (s ? task_ends[s - 1] : 0);
  const int32_t j = v / row_groups, g = v % row_groups;
  static const int32_t widths[5] = {32, 16, 8, 4, 1};
  task->section = s;
  task->width = widths[s];
  task->first = (s ? k / (widths[s - 1]) * widths[s - 1] : 0) + widths[s] * j;
  task->block = (s ? block_ends[s - 1] : 0) + j;
  task->row0 = g * rows_in_task;
  const int64_t end = (int64_t)task->row0 + rows_in_task;
  task->row1 = end < rows ? (int32_t)end : rows;
  return task->row0 < task->row1;
}

// Row groups and the task ends of k channels: rows_in_task = ops / per_row
// (at least 1; a zero per_row gives 1), row_groups = ceiling of rows over
// it. FEN_DNN_ERROR_STATE after a failed check when the tasks do not fit
// a signed 32-bit count.
template <class T>
fen_dnn_Result splitTasks(T *self, int64_t ops, int64_t per_row, int32_t n, int32_t rows, int32_t k) {
  int64_t r = per_row > 0 ? ops / per_row : 1;
  self->rows_in_task = r < 1 ? 1 : r > INT32_MAX ? INT32_MAX : (int32_t)r;
  self->row_groups = rows > 0 ? (rows - 1) / self->rows_in_task + 1 : 0;
  channelBlocks(k, self->block_ends);
  for (int i = 0; i < 5; ++i) self->task_ends[i] = self->row_groups * self->block_ends[i];
  const bool too_many = (int64_t)n * self->row_groups * self->block_ends[4] > INT32_MAX;
  FEN_DNN_CHECK_RETURN(self->env, too_many, FEN_DNN_ERROR_STATE);
  return FEN_DNN_OK;
}

// Items (pixels, output rows) per task when a stage that cuts count items
// into tasks of unit items, repeated over copies (images times channel
// blocks), runs on workers: with several workers, tasks wide enough that
// the stage holds about kTasksPerWorker tasks per worker, in whole units
// and never more than count, since a hand-out costs about as much as a
// task of a few pixels, and neighbouring tasks on other workers fetch
// shared input again. Enough tasks remain to even out a worker that starts
// late. One worker, or a stage that is already that coarse, keeps unit.
inline constexpr int32_t kTasksPerWorker = 4;
inline int32_t widenedUnit(int32_t unit, int32_t count, int64_t copies, int32_t workers) {
  if (workers <= 1 || unit <= 0 || count <= 0 || copies <= 0) return unit;
  const int64_t share = (int64_t)count * copies / ((int64_t)kTasksPerWorker * workers);
  if (share <= unit) return unit;
  const int64_t items = (share + unit - 1) / unit * unit;
  return items < count ? (int32_t)items : count;
}

// Every block tensor of the set is float32 with rank extents, the last
// one the width of its block (widths of the sections block_ends counts,
// by default 32, 16, 8, 4, 1); FEN_DNN_ERROR_STATE after a failed check
// otherwise (a set that does not serve this split).
inline const int32_t kWidths32[5] = {32, 16, 8, 4, 1};
template <class T>
fen_dnn_Result checkBlocks(const T *self, int32_t rank, const int32_t *widths = kWidths32, int32_t sections = 5) {
  const int32_t total = self->block_ends[sections - 1];
  bool ok = self->kernel->tensors.length == total;
  for (int32_t i = 0, s = 0; ok && i < total; ++i) {
    while (i >= self->block_ends[s]) ++s;
    const fen_dnn_Tensor *t = (const fen_dnn_Tensor *)self->kernel->tensors.items[i];
    ok = t && t->data && t->dtype == FEN_DNN_DTYPE_FLOAT32 && t->rank == rank && t->shape[rank - 1] == widths[s];
  }
  FEN_DNN_CHECK_RETURN(self->env, !ok, FEN_DNN_ERROR_STATE);
  return FEN_DNN_OK;
}

// The larger of the network's worker count and its executor's: the rows
// of a per-worker scratch (a child network runs on its owner's executor).
inline int32_t workerRows(const fen_dnn_DnnLayer *layer) {
  const fen_dnn_Dnn *dnn = layer && layer->net ? layer->net->dnn : NULL;
  int32_t n = fen_dnn_Dnn_getWorkerNum(dnn);
  const int32_t running = dnn && dnn->para ? fen_dnn_Para_workerNum(dnn->para) : 0;
  return running > n ? running : n;
}

// ---- flat element-wise routines ----

inline const char *const kTaskUnitRecipe = "{'task_unit': [512, 1024, 2048, 4096, 8192, 16384, 32768, 65536]}";

// A zero-filled object holding the Env; NULL without memory, nothing logged.
template <class T>
T *createSilently(fen_dnn_Env *env) {
  T *self = (T *)fen_dnn_Env_malloc(env, (int64_t)sizeof(T));
  if (self) memset(self, 0, sizeof *self), self->env = env;
  return self;
}

// Task t of a flat pass of unit elements over total: [*start, *start +
// *count); false when it holds none.
inline bool flatSlice(int32_t t, int32_t unit, int64_t total, int64_t *start, int64_t *count) {
  *start = (int64_t)t * unit;
  const int64_t end = *start + unit < total ? *start + unit : total;
  *count = end - *start;
  return *count > 0;
}

// Clears the record and appends one unnamed stage of (total - 1) / unit + 1
// tasks (one for an empty tensor); FEN_DNN_ERROR_STATE past int32 tasks.
inline fen_dnn_Result appendFlatStage(fen_dnn_DnnForward *forward, fen_dnn_DnnTaskFn fn, int64_t total, int32_t unit) {
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  const int64_t tasks = total > 0 ? (total - 1) / unit + 1 : 1;
  if (tasks > INT32_MAX) return FEN_DNN_ERROR_STATE;
  return ret | fen_dnn_DnnForward_append(forward, NULL, fn, NULL, (int32_t)tasks);
}

// Inputs 0 .. n - 1 and output 0, each float32 with data and at least least
// elements: FEN_DNN_ERROR_STATE after a failed check when a blob is
// missing, FEN_DNN_ERROR_UNSUPPORTED when one is too small or of another
// dtype.
inline fen_dnn_Result takeFloat32Blobs(fen_dnn_Env *env, fen_dnn_DnnLayer *layer, int32_t n, fen_dnn_Tensor **in, fen_dnn_Tensor **out,
                                       int64_t least) {
  bool ok = true, f32 = true;
  for (int32_t i = 0; i <= n; ++i) {
    fen_dnn_Tensor *t = i < n ? fen_dnn_DnnLayer_getInputBlob(layer, i) : fen_dnn_DnnLayer_getOutputBlob(layer, 0);
    *(i < n ? &in[i] : out) = t;
    ok = ok && t && t->data;
    f32 = f32 && t && t->dtype == FEN_DNN_DTYPE_FLOAT32 && t->num >= least;
  }
  FEN_DNN_CHECK_RETURN(env, !ok, FEN_DNN_ERROR_STATE);
  FEN_DNN_CHECK_RETURN(env, !f32, FEN_DNN_ERROR_UNSUPPORTED);
  return FEN_DNN_OK;
}

}  // namespace fen_dnn_neon
