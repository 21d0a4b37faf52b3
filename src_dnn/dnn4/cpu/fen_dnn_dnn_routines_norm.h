// The float32 routines of batch_norm, instance_norm and normalize: blobs
// channel-last, each image walked as positions of C consecutive values. A
// compile whose blobs are missing gives FEN_DNN_ERROR_STATE, one whose
// blobs are not float32 FEN_DNN_ERROR_UNSUPPORTED, both after a failed
// check.
#pragma once

#include "fen_dnn_dnn_layers_norm.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- BatchNormCpuNaive, InstanceNormCpuNaive, NormalizeCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineBatchNormCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerBatchNorm *obj;
  int32_t positions_per_task;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineBatchNormCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineBatchNormCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineBatchNormCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBatchNormCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBatchNormCpuNaive_cleanup(void *object);
// One task: y = x scaling[c] + bias[c] (separate multiply and add).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBatchNormCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

typedef struct fen_dnn_DnnRoutineInstanceNormCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerInstanceNorm *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *beta;
  fen_dnn_Tensor *gamma;
  int32_t channels_per_task;           // 1 outside compile, then C
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineInstanceNormCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineInstanceNormCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineInstanceNormCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_cleanup(void *object);
// One task per image.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// Image t: per channel the float sums of x and x x over its P positions,
// mean = sum / P, std = sqrt((sumsq / P - mean^2) + epsilon) (the
// addition and root in double), y = gamma ((x - mean) / std) + beta. The
// two scratch arrays come from the Env heap: without memory the failed
// check and FEN_DNN_ERROR_MALLOC, the image left unwritten.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineInstanceNormCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

typedef struct fen_dnn_DnnRoutineNormalizeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerNormalize *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *gamma;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineNormalizeCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineNormalizeCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineNormalizeCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_cleanup(void *object);
// One task.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// Per position: s = 1e-6 + sum x^2 (float), f = 1 / sqrt(s) in double to
// float, y = gamma[c] f x.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineNormalizeCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_BatchNormCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_InstanceNormCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_NormalizeCpuNaive;

FEN_DNN_EXTERN_C_END
