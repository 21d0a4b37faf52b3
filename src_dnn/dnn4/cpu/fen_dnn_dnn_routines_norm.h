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

// ---- LRNCpuNaive: "cpu:chf,chl/naive"; LRNWithinChCpuNaive: "cpu/within_ch_naive" ----
typedef struct fen_dnn_DnnRoutineLRNCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerLRN *obj;
  int32_t positions_per_task;          // 65536
  double *prefix;                      // (C + 1) per task, owned
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineLRNCpuNaive;
typedef struct fen_dnn_DnnRoutineLRNWithinChCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerLRN *obj;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineLRNWithinChCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineLRNCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineLRNCpuNaive(fen_dnn_Env *env, void *object);
// A layer within the channel: FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNaive_cleanup(void *object);
// N x ceil(positions / 65536) tasks with their prefix sums
// (FEN_DNN_ERROR_MALLOC without memory). Per position, channel j: window =
// the double sum of x^2 over channels j - half .. j + half (clipped), d =
// pow((alpha / local_size) window + kappa, beta) in double, y = x / d. In
// the chf order the channels of a position lie one plane apart.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API void *fen_dnn_create_DnnRoutineLRNWithinChCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineLRNWithinChCpuNaive(fen_dnn_Env *env, void *object);
// A layer across channels: FEN_DNN_ERROR_UNSUPPORTED. Otherwise the child
// net source -> square (pow 2) -> ave_pool (caffe, local_size, stride 1)
// -> pow (power -beta, scale alpha, shift kappa) -> product (mul with the
// source) -> sink ("NULL == net" or the failed check of the layers, with
// FEN_DNN_ERROR_MALLOC).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNWithinChCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNWithinChCpuNaive_cleanup(void *object);
// Nothing: the child net computes the layer.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNWithinChCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LRNCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LRNWithinChCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_BatchNormCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_InstanceNormCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_NormalizeCpuNaive;

FEN_DNN_EXTERN_C_END
