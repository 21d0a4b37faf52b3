// The routines of the padding and resize layer types on float32 images
// (N, H, W, C) in, (N, H', W', C) out. Every stage writes whole output
// rows: N x ceil(H' / rows per task) tasks of max(1, 65536 / (W' C)) rows,
// in slot 0 without a name. A compile whose blobs are missing gives
// FEN_DNN_ERROR_STATE, one whose blobs are not float32
// FEN_DNN_ERROR_UNSUPPORTED, both after a failed check.
#pragma once

#include "fen_dnn_dnn_layers_resize.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- Padding2CpuNaive, ZeroPadding2CpuNaive, ResizeCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutinePadding2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerPadding2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutinePadding2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutinePadding2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutinePadding2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePadding2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePadding2CpuNaive_cleanup(void *object);
// The stage of the layer's mode. Output row y reads input row (columns
// alike with L, W): reflect T - y / y - T / 2H + T - 2 - y (above, inside,
// below), symmetric T - 1 - y / y - T / 2H + T - 1 - y, edge 0 / y - T /
// H - 1; constant mode fills the outside with the constant value.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePadding2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

typedef struct fen_dnn_DnnRoutineZeroPadding2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerZeroPadding2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineZeroPadding2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineZeroPadding2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineZeroPadding2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineZeroPadding2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineZeroPadding2CpuNaive_cleanup(void *object);
// Padding pixels hold colour[c] in channel c (channels past the fourth
// repeat colour[3]); zero bytes when the colour is all 0.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineZeroPadding2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

typedef struct fen_dnn_DnnRoutineResizeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerResize *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineResizeCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineResizeCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineResizeCpuNaive(fen_dnn_Env *env, void *object);
// A layer keeping the aspect ratio gets a child net input (source) ->
// padding (zero_padding2 to the output's aspect ratio, the layer's
// 'padding_color') -> resize (size H' x W', the layer's modes) -> output
// (sink), which stands for the routine; the OR of the parameter writes.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineResizeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineResizeCpuNaive_cleanup(void *object);
// The stage of the grid mode; source coordinates in float32, limited to
// [0, extent - 1] (NaN to 0). Scales extent / extent', for tf_align
// (extent - 1) / (extent' - 1). Coordinates: normal s (y + 0.5) - 0.5, tf
// and tf_align s y, tf2 s (y + 0.5) - 0.5 bilinear and s (y + 0.5)
// nearest. Nearest index: the coordinate truncated, raised on a fraction
// above 0.5 (normal rows), of 0.5 or more (normal columns, tf_align).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineResizeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Padding2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ZeroPadding2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ResizeCpuNaive;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_routines {

// The row-task split the three share: float32 blobs taken, rows per task
// set, fn appended with its task count.
template <class T>
fen_dnn_Result compileImageRows(T *self, fen_dnn_DnnForward *forward, fen_dnn_DnnTaskFn fn) {
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret) return ret;
  FEN_DNN_CHECK_RETURN(self->env, self->input->dtype != FEN_DNN_DTYPE_FLOAT32 || self->output->dtype != FEN_DNN_DTYPE_FLOAT32,
                       FEN_DNN_ERROR_UNSUPPORTED);
  FEN_DNN_CHECK_RETURN(self->env, self->input->rank != 4 || self->output->rank != 4, FEN_DNN_ERROR_UNSUPPORTED);
  return appendRowBlocks(self, forward, fn);
}

// Padding modes as source-index maps: the input index of output index y
// with pad p before an extent of n, or -1 for a filled element.
enum { kPadFill = 0, kPadReflect = 1, kPadSymmetric = 2, kPadEdge = 3 };
template <int kMode>
inline int64_t paddedSource(int64_t y, int64_t p, int64_t n) {
  if (y >= p && y < p + n) return y - p;
  const bool before = y < p;
  switch (kMode) {
    case kPadReflect: return before ? p - y : 2 * n + p - 2 - y;
    case kPadSymmetric: return before ? p - 1 - y : 2 * n + p - 1 - y;
    case kPadEdge: return before ? 0 : n - 1;
    default: return -1;
  }
}

// The output rows of one task of a padding routine; filled elements take
// fill[c] (fill[3] past the fourth channel).
template <int kMode, class T>
fen_dnn_Result padRows(const T *self, const int32_t *pads, const float *fill, int32_t task, const fen_dnn_DnnForwardArg *arg) {
  const fen_dnn_Tensor *in = self->input, *out = self->output;
  const int64_t h = in->shape[1], w = in->shape[2], c = in->shape[3], wo = out->shape[2];
  int32_t n;
  int64_t y0, y1;
  if (!taskRange(task, arg->task_num / out->shape[0], self->rows_per_task, out->shape[1], &n, &y0, &y1)) return FEN_DNN_OK;
  const float *src = (const float *)in->data + n * h * w * c;
  float *dst = (float *)out->data + (n * out->shape[1] + y0) * wo * c;
  for (int64_t y = y0; y < y1; ++y) {
    const int64_t sy = paddedSource<kMode>(y, pads[0], h);
    for (int64_t x = 0; x < wo; ++x, dst += c) {
      if (sy >= 0 && x == pads[1]) {  // the input row's run, whole
        memcpy(dst, src + sy * w * c, (size_t)(w * c) * sizeof(float));
        x += w - 1;
        dst += (w - 1) * c;
        continue;
      }
      const int64_t sx = paddedSource<kMode>(x, pads[1], w);
      if (sy < 0 || sx < 0) {
        for (int64_t k = 0; k < c; ++k) dst[k] = fill[k < 4 ? k : 3];
      } else {
        memcpy(dst, src + (sy * w + sx) * c, (size_t)c * sizeof(float));
      }
    }
  }
  return FEN_DNN_OK;
}

}  // namespace fen_dnn_routines
