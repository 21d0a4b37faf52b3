// The routines of the graph-structure layer types: AdaptCpu converts
// through a child net of source, transpose, cast, sync and sink layers;
// SyncCpu copies between a device's memory and the CPU's; CastCpuNaive
// converts dtypes through float32; PassCpuNaive serves pass and dropout.
// Source and sink use the null routine (fen_dnn_dnn_routine_cpu.h).
#pragma once

#include "fen_dnn_dnn_layers_graph.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- AdaptCpu: "cpu" ----
typedef struct fen_dnn_DnnRoutineAdaptCpu {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerAdapt *obj;
  char run_on[16];                     // "cpu", "input_device" or "output_device"
  int32_t reserved[2];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineAdaptCpu;
FEN_DNN_API void *fen_dnn_create_DnnRoutineAdaptCpu(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineAdaptCpu(fen_dnn_Env *env, void *object);
// "{'run_on': ['cpu', 'input_device', 'output_device']}": where the
// conversion runs (the CPU by default).
FEN_DNN_API const char *fen_dnn_DnnRoutineAdaptCpu_getParamsRecipe(void *object);
// Builds the child net "input" (source) -> [sync_to_cpu] -> conversion ->
// [sync] -> "output" (sink): a sync wherever data leaves or enters a
// device with memory of its own, the conversion (a transpose between the
// channel orders when the rank is 3 or more, a cast between the dtypes,
// the transpose on the smaller element size) where run_on says. Every
// layer gets its descriptor and the adapt mode. FEN_DNN_ERROR_UNSUPPORTED
// for a conversion asked of the CPU's side as a device's (run_on
// 'input_device' from the CPU, 'output_device' to it) and for another
// run_on; FEN_DNN_ERROR_MALLOC when a layer cannot be added (the failed
// checks "!sync", "!transpose", "!cast"). The child net does the work:
// compile is the null one.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAdaptCpu_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAdaptCpu_cleanup(void *object);

// ---- SyncCpu: "cpu:<ten dtypes>:chf,chl" ----
typedef struct fen_dnn_DnnRoutineSyncCpu {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerSync *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSyncCpu;
FEN_DNN_API void *fen_dnn_create_DnnRoutineSyncCpu(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineSyncCpu(fen_dnn_Env *env, void *object);
// Binds its stage to the calling thread; FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_cleanup(void *object);
// One one-task stage "forward" when data must move (a device with memory of
// its own on either side, or distinct CPU data) or the data is quantised
// (the output, another name for the same bytes, takes the input's
// quantisation); none otherwise.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_compile(void *object, fen_dnn_DnnForward *forward);
// Device to CPU (the failed check "!src || !data"), CPU to device ("!data
// || !dst"), distinct CPU data copied, quantisation copied; the OR.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

// ---- CastCpuNaive: "cpu:chf,chl/naive" ----
typedef struct fen_dnn_DnnRoutineCastCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerCast *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *temp;                // float32 work "temp" between two dtypes other than float32, or NULL
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineCastCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineCastCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineCastCpuNaive(fen_dnn_Env *env, void *object);
// The input needs a producer (the failed check "NULL == prev_layer",
// FEN_DNN_ERROR_STATE). Equal dtypes: the output is the input's storage.
// Between two dtypes other than float32 (but qint32 to qint8) the work
// "temp" holds the float32 values.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCastCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCastCpuNaive_cleanup(void *object);
// One-task stages: into float32 ("uint8_to_float32", "int32_to_float32",
// "int64_to_float32", "float16_to_float32", "qint8_to_float32"), out of it
// ("float32_to_uint8", "float32_to_int32", "float32_to_int64",
// "float32_to_float16", "float32_to_qint8" after
// "preprocess_float32_to_qint8", which measures the output's range, unless
// both output bounds are known: then the quantisation is made now), or
// "qint32_to_qint8". Another pair: "not support cast from %s to
// float32.\n" or "not support cast from float32 to %s.\n" and
// FEN_DNN_ERROR_UNSUPPORTED.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCastCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- PassCpuNaive: "cpu:<ten dtypes>:chf,chl/naive" (pass and dropout) ----
typedef struct fen_dnn_DnnRoutinePassCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerPass *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutinePassCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutinePassCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutinePassCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePassCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePassCpuNaive_cleanup(void *object);
// The data is shared (the output is the input's storage). For quantised
// data one unnamed one-task stage copies the input's range and
// quantisation to the output; none otherwise.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePassCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AdaptCpu;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SyncCpu;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_CastCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PassCpuNaive;

FEN_DNN_EXTERN_C_END
