// The float32 routines of the reduction layer types; tasks write disjoint
// ranges of the output. A compile whose blobs are missing gives
// FEN_DNN_ERROR_STATE, one whose blobs are not float32 (arg_max: int32
// out) FEN_DNN_ERROR_UNSUPPORTED, both after a failed check.
#pragma once

#include "fen_dnn_dnn_layers_reduce.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- MeanCpuNaive, SumCpuNaive, SoftmaxCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineMeanCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerMean *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t unit_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineMeanCpuNaive;
typedef fen_dnn_DnnRoutineMeanCpuNaive fen_dnn_DnnRoutineSumCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineMeanCpuNaive(fen_dnn_Env *env);
// As mean's create; its failed check names the sum routine's source.
FEN_DNN_API void *fen_dnn_create_DnnRoutineSumCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineMeanCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMeanCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMeanCpuNaive_cleanup(void *object);
// Tasks of 512 output elements: each the double sum of its reduced
// elements (the last reduced axis fastest), to float32, divided in float32
// by the product of the reduced extents (float32).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMeanCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// As mean without the division.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSumCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

typedef struct fen_dnn_DnnRoutineSoftmaxCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerSoftmax *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t unit_per_task;               // lines: max(1, 65536 / E)
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSoftmaxCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineSoftmaxCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineSoftmaxCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSoftmaxCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSoftmaxCpuNaive_cleanup(void *object);
// Per line along the axis: m its maximum (from the first element, taken
// when m <= x); e = exp(x - m) in double rounded to float32, summed in
// float32; each e divided by the sum.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSoftmaxCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- ArgMaxCpuNaive: "cpu/naive", "{'ops_in_task': [256, 512]}" ----
typedef struct fen_dnn_DnnRoutineArgMaxCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerArgMax *obj;
  int32_t ops_in_task;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineArgMaxCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineArgMaxCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineArgMaxCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineArgMaxCpuNaive_getParamsRecipe(void *object);
// 'ops_in_task' not a positive multiple of 256: FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineArgMaxCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineArgMaxCpuNaive_cleanup(void *object);
// The stage "forward": per output the first index of the maximum (the
// last among ties with select_last_index); NaN never wins; 0 for a line
// with no value above -infinity.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineArgMaxCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MeanCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SumCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SoftmaxCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ArgMaxCpuNaive;

FEN_DNN_EXTERN_C_END
