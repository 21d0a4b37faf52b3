// The routines of the pooling layer types on channel-last images. Window
// (i, j) of output row i covers input rows max(i sh - top, 0) .. min(i sh
// - top + kh, H) (exclusive), columns alike; a window lying wholly in the
// padding holds no input element and gives 0. Stages write whole output
// rows (N x ceil(Ho / rows) tasks of about 65536 element visits each). A
// compile whose blobs are missing gives FEN_DNN_ERROR_STATE, one whose
// blobs hold another dtype than the routine's FEN_DNN_ERROR_UNSUPPORTED,
// both after a failed check.
#pragma once

#include "fen_dnn_dnn_layers_pool.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- AvePool2CpuNaive: "cpu/naive" (float32) ----
typedef struct fen_dnn_DnnRoutineAvePool2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerAvePool2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineAvePool2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineAvePool2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineAvePool2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNaive_cleanup(void *object);
// The window's sum in float32 (rows outer), divided by kh kw in caffe
// mode, else by the window's input element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- MaxPool2CpuNaive: "cpu/naive" (float32) and "cpu:qint8/naive" ----
typedef struct fen_dnn_DnnRoutineMaxPool2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerMaxPool2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *mask;                // output 1, or NULL
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineMaxPool2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineMaxPool2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineMaxPool2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNaive_cleanup(void *object);
// Stage 0: the maximum from the window's first element on (an element is
// taken when the running value is less than or equal to it). With a mask,
// stage 1 over blocks of input rows: each input position is 1 when it
// equals the output of the last window covering it (rows, then columns),
// else 0 (also when no window covers it). The mask has its own stage so
// that overlapping windows of different tasks never write one byte twice.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// As the float compile on int8 codes, after a one-task stage giving the
// output the input's range and quantisation (fen_dnn_Tensor_copyQuant).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Naive_compile(void *object, fen_dnn_DnnForward *forward);
// "cpu:chf/naive": the blobs laid out (N, C, H, W); one output row per
// pool task, one input row per mask task. It shares the object above
// (rows per task 1) and every slot but create and compile; its lines name
// its own source.
typedef fen_dnn_DnnRoutineMaxPool2CpuNaive fen_dnn_DnnRoutineMaxPool2CpuChfNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineMaxPool2CpuChfNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuChfNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- GlobalAveragePoolCpuNaive, GlobalMaxPoolCpuNaive: "cpu/naive" (float32) ----
typedef struct fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerGlobalAveragePool *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive;
typedef struct fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerGlobalMaxPool *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineGlobalAveragePoolCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineGlobalAveragePoolCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_cleanup(void *object);
// One task: per image and channel the float32 sum of its S elements in
// order, divided by S.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGlobalAveragePoolCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API void *fen_dnn_create_DnnRoutineGlobalMaxPoolCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineGlobalMaxPoolCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_cleanup(void *object);
// One task: from the first element on, an element is taken when greater.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGlobalMaxPoolCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- Unpool2CpuNaive: "cpu/naive" (float32) ----
typedef struct fen_dnn_DnnRoutineUnpool2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerUnpool2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *mask;                // input 1, or NULL
  fen_dnn_Tensor *output;
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineUnpool2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineUnpool2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineUnpool2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineUnpool2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineUnpool2CpuNaive_cleanup(void *object);
// Output (n, i, j) reads input (n, i / fy, j / fx) (a factor of 0: index
// 0), times the mask byte when there is a mask.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineUnpool2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- RoiPoolCpuNaive: "cpu/naive" (float32) ----
typedef struct fen_dnn_DnnRoutineRoiPoolCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerRoiPool *obj;
  int32_t regions_per_task;            // max(1, 65536 / (H W C))
  fen_dnn_Tensor *features;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineRoiPoolCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineRoiPoolCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineRoiPoolCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineRoiPoolCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineRoiPoolCpuNaive_cleanup(void *object);
// The region blob goes into the layer object's region field. Region
// (ignored, x1, y1, x2, y2) of the task's image: corners floor(s x + 0.5)
// (coordinates clamped to +-2^30, NaN as 0), bins of (extent + 1) / pooled
// size; each bin the maximum of its clamped rows and columns, 0 when
// empty.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineRoiPoolCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_RoiPoolCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Unpool2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AvePool2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Naive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuChfNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GlobalAveragePoolCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GlobalMaxPoolCpuNaive;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_routines {

// One axis of a window: [begin, end) of the input, clipped.
inline void windowOf(int64_t i, int64_t stride, int64_t pad, int64_t k, int64_t extent, int64_t *begin, int64_t *end) {
  const int64_t start = i * stride - pad;
  *begin = start > 0 ? start : 0;
  *end = start + k < extent ? start + k : extent;
}

// The last window covering input index y along one axis (-1 for none).
inline int64_t lastWindow(int64_t y, int64_t stride, int64_t pad, int64_t k, int64_t out_extent) {
  const int64_t a = y + pad;
  int64_t i = a >= 0 ? a / stride : -1;
  if (i > out_extent - 1) i = out_extent - 1;
  return i >= 0 && i * stride - pad + k > y ? i : -1;
}

// Rows per task for about 65536 visits of windows of area per output row
// of row elements: at least 1.
inline int32_t poolRows(int64_t row, int64_t area) {
  const int64_t rows = row > 0 && area > 0 ? 65536 / row / area : 0;
  return rows < 2 ? 1 : (int32_t)rows;
}

}  // namespace fen_dnn_routines
