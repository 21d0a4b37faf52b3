// The routines of the slicing and joining layer types. They move bytes
// without arithmetic, except the 8-bit concatenation, which requantises
// every input into one output quantisation. Every one accepts each layer
// its descriptor matches unless stated; a compile whose blobs are missing
// gives FEN_DNN_ERROR_STATE after a failed check, one whose blobs hold
// elements of other sizes than the output's FEN_DNN_ERROR_UNSUPPORTED.
//
// For an axis a of rank r: the outer count is the product of the extents
// before a, the inner count of those after it; a piece of a tensor is its
// extent along a times the inner count, once per outer position.
#pragma once

#include "fen_dnn_dnn_layers_slice.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- SliceCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineSliceCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerSlice *obj;
  int32_t elem_size;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSliceCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineSliceCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineSliceCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_cleanup(void *object);
// One task per output position of axis 0. A copy axis of 0 becomes 1 with
// its block divided by output extent 0 (in the layer object, once).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// Output position t of axis 0: one block copy per position of the axes
// before the copy axis, element by element when no extent changes.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSliceCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- SplitCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineSplitCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerSplit *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *outputs[8];
  int32_t outer_num;                   // 1 outside compile
  int64_t row_bytes;                   // 1 outside compile; for inspection
  int64_t piece_bytes[8];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSplitCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineSplitCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineSplitCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSplitCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSplitCpuNaive_cleanup(void *object);
// One task: per outer position, one copy per piece into its output.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSplitCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- ConcatCpuNaive: "cpu/naive"; ConcatCpuQint8Naive: "cpu:qint8/naive" ----
typedef struct fen_dnn_DnnRoutineConcatCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConcat *obj;
  fen_dnn_Tensor *inputs[32];
  fen_dnn_Tensor *output;
  int32_t outer_num;                   // 1 outside compile
  int32_t row_bytes;                   // 1 outside compile; for inspection
  int32_t piece_bytes[32];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConcatCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConcatCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuNaive_cleanup(void *object);
// One task: per outer position, one copy per input. A joined row that
// does not fit 32 bits: the failed check and FEN_DNN_ERROR_STATE.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

typedef struct fen_dnn_DnnRoutineConcatCpuQint8Naive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConcat *obj;
  fen_dnn_Tensor *inputs[32];
  fen_dnn_Tensor *output;
  int32_t outer_num;                   // 1 outside compile
  int64_t row_bytes;                   // 1 outside compile; for inspection
  int64_t piece_bytes[32];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConcatCpuQint8Naive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConcatCpuQint8Naive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpuQint8Naive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_cleanup(void *object);
// Two single-task stages: the output quantisation (per-tensor asymmetric
// over [min s_i (-128) + b_i, max s_i 127 + b_i], fen_dnn_Quant_make's
// result), then the requantising copy. Inputs or an output that are not
// qint8 with a quantisation: the failed check and FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_compile(void *object, fen_dnn_DnnForward *forward);
// Every code q of input i becomes (s_i q + b_i - b_o) / s_o in float32,
// truncated toward zero and saturated to -128 .. 127. A zero or
// non-finite output scale: FEN_DNN_ERROR_STATE after a failed check.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Naive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- ConcatCpu: "cpu:float32,float16" (level fast), "{'task_unit': [32768, 16384, 65536, 131072]}" ----
typedef struct fen_dnn_DnnRoutineConcatCpu {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConcat *obj;
  fen_dnn_Tensor *inputs[32];
  fen_dnn_Tensor *output;
  int32_t task_unit;                   // bytes; 32768 outside init
  int32_t outer_num;
  int32_t inner_num;
  int32_t axis_extent;
  int32_t input_extents[32];
  int32_t units_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConcatCpu;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConcatCpu(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpu(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConcatCpu_getParamsRecipe(void *object);
// The first 'task_unit' value (32768 without one). FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpu_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpu_cleanup(void *object);
// Tasks split the outer positions (pre-division) unless there are fewer of
// them than inner ones (post-division); each task covers max(1, task unit
// / (bytes of one position of the joined axis)) positions. An element size
// other than 1, 2, 4 or 8: "fen_dnn_DnnRoutineConcatCpu_compile():
// unsupprted dtype '%s'.\n" and FEN_DNN_ERROR_STATE.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpu_compile(void *object, fen_dnn_DnnForward *forward);

// ---- Crop2CpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineCrop2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerCrop2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t rows_per_task;               // max(1, 65536 / (W' C))
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineCrop2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineCrop2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineCrop2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCrop2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCrop2CpuNaive_cleanup(void *object);
// N x ceil(H' / rows per task) tasks; output row y of image n is input row
// y + top from column left on.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCrop2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- GatherCpuNaive: "cpu/naive", "{'ops_in_task': [4096, 8192, 16384]}" ----
typedef struct fen_dnn_DnnRoutineGatherCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerGather *obj;
  int32_t ops_in_task;
  fen_dnn_Tensor *data;
  fen_dnn_Tensor *indices;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineGatherCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineGatherCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineGatherCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineGatherCpuNaive_getParamsRecipe(void *object);
// An 'ops_in_task' that is not a positive multiple of 256:
// FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGatherCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGatherCpuNaive_cleanup(void *object);
// The stage "forward" of ceil(outer n / ops in task) tasks (n indices);
// FEN_DNN_ERROR_STATE when the forward record is full or the indices are
// missing or not int32.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineGatherCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SliceCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SplitCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpuQint8Naive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpu;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Crop2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GatherCpuNaive;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_routines {

// The geometry of a join or cut along axis of the whole tensor: outer
// count, bytes of one element times the inner count.
inline void axisGeometry(const fen_dnn_Tensor *whole, int32_t axis, int64_t *outer, int64_t *inner_bytes) {
  *outer = 1;
  *inner_bytes = fen_dnn_DType_getSize(whole->dtype);
  for (int32_t a = 0; a < whole->rank; ++a) {
    if (a < axis) *outer *= whole->shape[a];
    if (a > axis) *inner_bytes *= whole->shape[a];
  }
}


// The blobs of a join: every input's and the output's, all of the output's
// element size (FEN_DNN_ERROR_UNSUPPORTED after a failed check otherwise;
// FEN_DNN_ERROR_STATE when one is missing), and the geometry of the
// layer's axis in the output.
inline fen_dnn_Result takeJoinBlobs(fen_dnn_DnnLayer *layer, fen_dnn_Tensor **inputs, fen_dnn_Tensor **output, int64_t *outer,
                                    int64_t *inner_bytes) {
  const fen_dnn_Tensor *out = *output = fen_dnn_DnnLayer_getOutputBlob(layer, 0);
  FEN_DNN_CHECK_RETURN(layer->env, !out || !out->data, FEN_DNN_ERROR_STATE);
  for (int32_t i = 0; i < layer->input_num && i < 32; ++i) {
    const fen_dnn_Tensor *in = inputs[i] = fen_dnn_DnnLayer_getInputBlob(layer, i);
    FEN_DNN_CHECK_RETURN(layer->env, !in || !in->data, FEN_DNN_ERROR_STATE);
    FEN_DNN_CHECK_RETURN(layer->env, fen_dnn_DType_getSize(in->dtype) != fen_dnn_DType_getSize(out->dtype), FEN_DNN_ERROR_UNSUPPORTED);
  }
  axisGeometry(out, ((const fen_dnn_DnnLayerConcat *)layer->obj)->axis, outer, inner_bytes);
  return FEN_DNN_OK;
}

// The entry of a qint8 join (per-tensor asymmetric) over the real values
// of every input's codes -128 and 127, made in *out; fen_dnn_Quant_make's
// result.
fen_dnn_Result joinedQuant(fen_dnn_Tensor *const *inputs, int32_t count, fen_dnn_Quant *out);

}  // namespace fen_dnn_routines
