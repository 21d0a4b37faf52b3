// AvePool2CpuNeon and MaxPool2CpuNeon: the pooling task of the portable
// routines' objects on four-lane channel blocks of 16, 8 and 4, then
// single channels.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_pool2_cpu_neon"
#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

namespace {

// The clipped window of one output cell: input rows [r0, r1), columns
// [c0, c1); empty when it lies wholly in the padding.
struct Window {
  const char *image;                   // the task's input image
  int64_t row_stride, col_stride;      // bytes
  int64_t r0, r1, c0, c1;
  const float *at(int64_t r, int64_t c) const { return (const float *)(image + r * row_stride + c * col_stride); }
  bool empty() const { return r0 >= r1 || c0 >= c1; }
};

// W channels from channel k of one window: the sum times scale (a divided
// sum for a single channel) or the maximum from the first cell on.
template <bool kMax, int W>
void poolBlock(const Window &win, int32_t k, float scale, float divisor, float *y) {
  Block<W> acc;
  if (kMax) acc.load(win.at(win.r0, win.c0) + k);
  else acc.zero();
  for (int64_t r = win.r0; r < win.r1; ++r) {
    for (int64_t c = win.c0; c < win.c1; ++c) {
      const float *x = win.at(r, c) + k;
      if constexpr (W == 1) {
        if (kMax) acc.v = acc.v <= *x ? *x : acc.v;
        else acc.v = acc.v + *x;
      } else {
        for (int l = 0; l < W / 4; ++l) {
          const float32x4_t q = vld1q_f32(x + 4 * l);
          acc.v[l] = kMax ? vmaxq_f32(acc.v[l], q) : vaddq_f32(acc.v[l], q);
        }
      }
    }
  }
  if (!kMax) {
    if constexpr (W == 1) acc.v = acc.v / divisor;
    else
      for (int l = 0; l < W / 4; ++l) acc.v[l] = vmulq_f32(acc.v[l], vdupq_n_f32(scale));
  }
  acc.store(y + k);
}

// Channels [k, C) of one window: blocks of 16 from k, one each of 8 and 4,
// then single channels (zeros for a window in the padding).
template <bool kMax>
void poolChannels(const Window &win, int32_t k, int32_t C, float divisor, float *y, bool only16 = false) {
  if (win.empty()) {
    for (int32_t c = k; c < (only16 ? C / 16 * 16 : C); ++c) y[c] = 0.0f;
    return;
  }
  const float scale = 1.0f / divisor;
  for (; k + 16 <= C; k += 16) poolBlock<kMax, 16>(win, k, scale, divisor, y);
  if (only16) return;
  if (k + 8 <= C) poolBlock<kMax, 8>(win, k, scale, divisor, y), k += 8;
  if (k + 4 <= C) poolBlock<kMax, 4>(win, k, scale, divisor, y), k += 4;
  for (; k < C; ++k) poolBlock<kMax, 1>(win, k, scale, divisor, y);
}

// Task t: output rows of one image. kBlocksOuter: the 16-channel blocks
// of a row outside its columns, the rest after.
template <class T, bool kMax, bool kBlocksOuter>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const T *self = (const T *)object;
  const auto *obj = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t H = in->shape[1], W = in->shape[2], Wo = out->shape[2];
  const int32_t C = in->shape[3];
  int32_t n;
  int64_t i0, i1;
  if (out->shape[0] <= 0 || arg->task_num < out->shape[0]) return FEN_DNN_OK;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, out->shape[1], &n, &i0, &i1)) return FEN_DNN_OK;
  Window win = {(const char *)in->data + n * in->strides[0], in->strides[1], in->strides[2], 0, 0, 0, 0};
  const bool caffe = obj->padding == FEN_DNN_PADDING_CAFFE;
  const float area = (float)obj->pool_size[0] * (float)obj->pool_size[1];
  for (int64_t i = i0; i < i1; ++i) {
    windowOf(i, obj->strides[0], obj->pads[0], obj->pool_size[0], H, &win.r0, &win.r1);
    float *row = (float *)((char *)out->data + n * out->strides[0] + i * out->strides[1]);
    for (int pass = kBlocksOuter ? 0 : 1; pass < 2; ++pass) {
      for (int64_t j = 0; j < Wo; ++j) {
        windowOf(j, obj->strides[1], obj->pads[1], obj->pool_size[1], W, &win.c0, &win.c1);
        const float divisor = caffe ? area : (float)((win.r1 - win.r0) * (win.c1 - win.c0));
        float *y = (float *)((char *)row + j * out->strides[2]);
        if (pass == 0) poolChannels<kMax>(win, 0, C, divisor, y, true);
        else poolChannels<kMax>(win, kBlocksOuter ? C / 16 * 16 : 0, C, divisor, y);
      }
    }
  }
  return FEN_DNN_OK;
}

typedef fen_dnn_DnnRoutineAvePool2CpuNaive Ave;
typedef fen_dnn_DnnRoutineMaxPool2CpuNaive Max;

}  // namespace

fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return forward<Ave, false, false>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNeon_forward2(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return forward<Ave, false, true>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return forward<Max, true, false>(object, task, arg);
}

// The portable compiles (blobs, rows per task, the stages; max pooling's
// mask stage stays) with the pooling stage's task replaced.
fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  const fen_dnn_Result ret = fen_dnn_DnnRoutineAvePool2CpuNaive_compile(object, forward_record);
  if (!ret) forward_record->fns[0] = fen_dnn_DnnRoutineAvePool2CpuNeon_forward;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNeon_compile(void *object, fen_dnn_DnnForward *forward_record) {
  const fen_dnn_Result ret = fen_dnn_DnnRoutineMaxPool2CpuNaive_compile(object, forward_record);
  if (!ret) forward_record->fns[0] = fen_dnn_DnnRoutineMaxPool2CpuNeon_forward;
  return ret;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AvePool2CpuNeon = {
    fen_dnn_create_DnnRoutineAvePool2CpuNaive, fen_dnn_destroy_DnnRoutineAvePool2CpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineAvePool2CpuNaive_init,   fen_dnn_DnnRoutineAvePool2CpuNaive_cleanup, fen_dnn_DnnRoutineAvePool2CpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuNeon = {
    fen_dnn_create_DnnRoutineMaxPool2CpuNaive, fen_dnn_destroy_DnnRoutineMaxPool2CpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineMaxPool2CpuNaive_init,   fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup, fen_dnn_DnnRoutineMaxPool2CpuNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
