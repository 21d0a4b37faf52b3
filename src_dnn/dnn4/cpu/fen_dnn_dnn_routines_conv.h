// The float32 routines of the convolution layer types. The direct ones
// sum, per output value, the bias (0 without one) and then the products of
// every tap inside the input (padding contributes nothing, taps outside
// are skipped) in kernel-row, kernel-column, input-channel order, in 32-bit
// float, then apply the fused ReLU (clipped when relu_max_value >= 0).
// Tasks write disjoint output rows. None refuses a layer at init but the
// Winograd one (FEN_DNN_ERROR_UNSUPPORTED for a geometry its helper cannot
// compute); a compile whose kernel layout cannot be had gives
// FEN_DNN_ERROR_STATE after a failed check.
#pragma once

#include "fen_dnn_dnn_layers_conv.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- conv2 "cpu/naive": NHWC blobs, kernel "float32_hwkc" ----
// Tasks of whole output rows, about 65536 multiply-adds each.
typedef struct fen_dnn_DnnRoutineConv2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // kh, kw, K, C
  fen_dnn_Tensor *bias;                // NULL without one
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- conv2 "cpu:chf/naive": NCHW blobs, kernel "float32_kchw", a task per output row ----
typedef struct fen_dnn_DnnRoutineConv2CpuChfNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // K, C, kh, kw
  fen_dnn_Tensor *bias;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuChfNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuChfNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuChfNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuChfNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuChfNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuChfNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- conv2 "cpu/naive/wg2" and "cpu/wg2": a child net source -> wg2enc
// -> wg2conv -> wg2dec -> sink. Recipe "{'tile_size': [4, 8, 6, 2]}";
// init refuses (FEN_DNN_ERROR_UNSUPPORTED) strides or dilations other than
// 1 and tile/kernel pairs without transforms; FEN_DNN_ERROR_MALLOC for a
// child layer that cannot be added or bound. ----
typedef struct fen_dnn_DnnRoutineConv2CpuWg2 {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  int32_t tile_size;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuWg2;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuWg2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuWg2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuWg2_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg2_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg2_cleanup(void *object);

// ---- conv1 "cpu/naive": N, W, C blobs, the stored kw, C, K kernel ----
typedef struct fen_dnn_DnnRoutineConv1CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv1 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;
  fen_dnn_Tensor *bias;
  int32_t positions_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv1CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv1CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv1CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv1CpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- depthwise_conv2 "cpu/naive" (NHWC, the stored kernel) and
// "cpu:chf/naive" (NCHW, kernel "float32_khw", a task per output row) ----
typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // H, W, C
  fen_dnn_Tensor *bias;
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuNaive_forward(void *object, int32_t task,
                                                                           fen_dnn_DnnForwardArg *arg);
typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // C, H, W
  fen_dnn_Tensor *bias;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuChfNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuChfNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuChfNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- dense "cpu/naive": kernel "float32_kc", about 65536 / Cin outputs per task ----
typedef struct fen_dnn_DnnRoutineDenseCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDense *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // Cout, Cin
  fen_dnn_Tensor *bias;
  int32_t outputs_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDenseCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDenseCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDenseCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- conv2t "cpu/naive": the stored KH, KW, Cout, Cin kernel applied
// flipped; each input row is scattered into the task's output rows ----
typedef struct fen_dnn_DnnRoutineConv2tCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2t *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;
  fen_dnn_Tensor *bias;
  int32_t rows_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2tCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2tCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2tCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- separable_conv2 "cpu:chf,chl/naive": a child net source ->
// depthwise_conv2 "dw" -> conv2 "pw" -> sink, both under this routine's
// descriptor; FEN_DNN_ERROR_MALLOC for a layer or binding that fails ----
typedef struct fen_dnn_DnnRoutineSeparableConv2CpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerSeparableConv2 *obj;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSeparableConv2CpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineSeparableConv2CpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineSeparableConv2CpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSeparableConv2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSeparableConv2CpuNaive_cleanup(void *object);

// ---- wg2enc, wg2conv, wg2dec "cpu/naive": one single-task stage
// "forward" through the layer's fen_dnn_Winograd2 helper. wg2enc keeps a
// work "tmp_input" (aH x aW), wg2dec a work "work" (th x aW) and adds the
// bias and the fused ReLU; wg2conv asks for "float32_winograd<th>x<tw>"
// (FEN_DNN_ERROR_STATE at compile without it). ----
typedef struct fen_dnn_DnnRoutineWg2encCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerWg2enc *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *tmp_input;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineWg2encCpuNaive;
typedef struct fen_dnn_DnnRoutineWg2convCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerWg2conv *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineWg2convCpuNaive;
typedef struct fen_dnn_DnnRoutineWg2decCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerWg2dec *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *bias;
  fen_dnn_Tensor *work;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineWg2decCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineWg2encCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2encCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API void *fen_dnn_create_DnnRoutineWg2convCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2convCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API void *fen_dnn_create_DnnRoutineWg2decCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2decCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuChfNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWg2;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv1CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuChfNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DenseCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2tCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SeparableConv2CpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Wg2encCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Wg2convCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Wg2decCpuNaive;

FEN_DNN_EXTERN_C_END
