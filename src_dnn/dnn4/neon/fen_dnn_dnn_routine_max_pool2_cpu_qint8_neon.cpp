// MaxPool2CpuQint8Neon: the naive max_pool2 object with a compile of its
// own; window maxima over 64, 32 and 16 channel lanes, the input's
// quantisation passed through, and the mask written by the task that owns
// the last window covering each input row.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_max_pool2_cpu_qint8_neon"
#include <string.h>

#include "fen_dnn_dnn_routine_neon_tool.h"
#include "fen_dnn_dnn_routines_neon_qint8_eltwise.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_neon;

typedef fen_dnn_DnnRoutineMaxPool2CpuNaive Self;

namespace {

// Byte strides of a rank-4 (N, H, W, C) blob: image, row, column.
struct Geometry {
  int64_t image, row, col;
  explicit Geometry(const fen_dnn_Tensor *t) : image(t->strides[0]), row(t->strides[1]), col(t->strides[2]) {}
};

// The maxima of V x 16 channels from c of one window.
template <int V>
void poolLanes(const int8_t *src, const Geometry &g, int64_t h0, int64_t h1, int64_t w0, int64_t w1, int8_t *dst) {
  int8x16_t m[V];
  for (int v = 0; v < V; ++v) m[v] = vdupq_n_s8(-128);
  for (int64_t y = h0; y < h1; ++y) {
    for (int64_t x = w0; x < w1; ++x) {
      const int8_t *p = src + y * g.row + x * g.col;
      for (int v = 0; v < V; ++v) m[v] = vmaxq_s8(m[v], vld1q_s8(p + 16 * v));
    }
  }
  for (int v = 0; v < V; ++v) vst1q_s8(dst + 16 * v, m[v]);
}

// The first input row whose last covering window row (clamped to the
// output rows) is at least i: the rows a task of output rows [i0, i1)
// owns are [firstOwned(i0), firstOwned(i1)).
int64_t firstOwned(int64_t i, int64_t stride, int64_t pad, int64_t out_extent, int64_t in_extent) {
  if (i <= 0) return 0;
  if (i >= out_extent) return in_extent;
  const int64_t y = i * stride - pad;
  return y < 0 ? 0 : y > in_extent ? in_extent : y;
}

// The mask of input rows [y0, y1) of one image: 1 where the input equals
// the maximum of the last window covering it, else 0.
void writeMask(const Self *self, const int8_t *src, const int8_t *res, uint8_t *mask, int64_t y0, int64_t y1) {
  const fen_dnn_DnnLayerMaxPool2 *obj = self->obj;
  const Geometry gi(self->input), go(self->output), gm(self->mask);
  const int64_t w = self->input->shape[2], c = self->input->shape[3];
  const int64_t ho = self->output->shape[1], wo = self->output->shape[2];
  const uint8x16_t one = vdupq_n_u8(1);
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t i = lastWindow(y, obj->strides[0], obj->pads[0], obj->pool_size[0], ho);
    for (int64_t x = 0; x < w; ++x) {
      const int64_t j = lastWindow(x, obj->strides[1], obj->pads[1], obj->pool_size[1], wo);
      uint8_t *m = mask + y * gm.row + x * gm.col;
      if (i < 0 || j < 0) {
        memset(m, 0, (size_t)c);
        continue;
      }
      const int8_t *a = src + y * gi.row + x * gi.col, *b = res + i * go.row + j * go.col;
      int64_t k = 0;
      for (; k + 16 <= c; k += 16) vst1q_u8(m + k, vandq_u8(vceqq_s8(vld1q_s8(a + k), vld1q_s8(b + k)), one));
      for (; k < c; ++k) m[k] = a[k] == b[k] ? 1 : 0;
    }
  }
}

}  // namespace

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_preprocess(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  const Self *self = (const Self *)object;
  const fen_dnn_Tensor *in = self->input;
  fen_dnn_Tensor *out = self->output;
  for (int32_t k = 0; k < out->quant_num; ++k) out->quants[k] = in->quants[k < in->quant_num ? k : in->quant_num - 1];
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const fen_dnn_DnnLayerMaxPool2 *obj = self->obj;
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t h = in->shape[1], w = in->shape[2], c = in->shape[3], ho = out->shape[1], wo = out->shape[2];
  int32_t b;
  int64_t i0, i1;
  if (!taskRange(task, arg->task_num / (int32_t)out->shape[0], self->rows_per_task, ho, &b, &i0, &i1)) return FEN_DNN_OK;
  const Geometry gi(in), go(out);
  const int8_t *src = (const int8_t *)in->data + b * gi.image;
  int8_t *dst = (int8_t *)out->data + b * go.image;
  for (int64_t i = i0; i < i1; ++i) {
    int64_t h0, h1;
    windowOf(i, obj->strides[0], obj->pads[0], obj->pool_size[0], h, &h0, &h1);
    for (int64_t j = 0; j < wo; ++j) {
      int64_t w0, w1;
      windowOf(j, obj->strides[1], obj->pads[1], obj->pool_size[1], w, &w0, &w1);
      int8_t *o = dst + i * go.row + j * go.col;
      int64_t k = 0;
      for (; k + 64 <= c; k += 64) poolLanes<4>(src + k, gi, h0, h1, w0, w1, o + k);
      for (; k + 32 <= c; k += 32) poolLanes<2>(src + k, gi, h0, h1, w0, w1, o + k);
      for (; k + 16 <= c; k += 16) poolLanes<1>(src + k, gi, h0, h1, w0, w1, o + k);
      for (; k < c; ++k) {
        int8_t m = -128;
        for (int64_t y = h0; y < h1; ++y) {
          for (int64_t x = w0; x < w1; ++x) {
            const int8_t v = src[y * gi.row + x * gi.col + k];
            m = v > m ? v : m;
          }
        }
        o[k] = m;
      }
    }
  }
  if (self->mask) {
    const int64_t y0 = firstOwned(i0, obj->strides[0], obj->pads[0], ho, h), y1 = firstOwned(i1, obj->strides[0], obj->pads[0], ho, h);
    writeMask(self, src, dst, (uint8_t *)self->mask->data + b * Geometry(self->mask).image, y0, y1);
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = fen_dnn_DnnRoutineMaxPool2CpuQint8Naive_compile(self, forward);
  if (ret) return ret;
  fen_dnn_Tensor *in = self->input, *out = self->output;
  const bool ok = in->rank == 4 && out->rank == 4 && in->strides[3] == 1 && out->strides[3] == 1 && in->quant_num > 0 &&
                  out->quant_num > 0 && (!self->mask || (self->mask->rank == 4 && self->mask->strides[3] == 1));
  FEN_DNN_CHECK_RETURN(self->env, !ok, FEN_DNN_ERROR_UNSUPPORTED);
  ret = fen_dnn_DnnForward_clear(forward);
  if (fen_dnn_Tensor_isFinite(in)) {
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(in);
    if (!fen_dnn_Tensor_isFinite(out)) ret |= fen_dnn_Tensor_copyRange(out, in);
    ret |= fen_dnn_Tensor_calcQuantFromMinvMaxv(out);
  } else {
    ret |= fen_dnn_DnnForward_append(forward, "preprocess", fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_preprocess, NULL, 1);
  }
  const int32_t *shape = out->shape;
  self->rows_per_task = poolRows((int64_t)shape[2] * shape[3], (int64_t)self->obj->pool_size[0] * self->obj->pool_size[1]);
  const int64_t per_image = taskNum(shape[1], self->rows_per_task);
  const int64_t tasks = shape[0] * (per_image > 0 ? per_image : 1);
  FEN_DNN_CHECK_RETURN(self->env, tasks > INT32_MAX, FEN_DNN_ERROR_STATE);
  return ret | fen_dnn_DnnForward_append(forward, "forward", fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_forward, NULL, (int32_t)tasks);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Neon = {
    fen_dnn_create_DnnRoutineMaxPool2CpuNaive,       fen_dnn_destroy_DnnRoutineMaxPool2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineMaxPool2CpuNaive_init,
    fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup,      fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
