// The NEON float32 routines of the element-wise, pooling, normalisation
// and cast layers (registered by fen_dnn_install_DnnNeon). Objects follow
// fen_dnn_dnn_routines_neon.h: the fen_dnn_DnnRoutine served, the owner
// layer, the layer's type object (obj), the routine's own fields, the Env.
// Task functions write disjoint slices and return FEN_DNN_OK unless said.
#pragma once

#include "fen_dnn_dnn_layers_eltwise.h"
#include "fen_dnn_dnn_layers_graph.h"
#include "fen_dnn_dnn_layers_norm.h"
#include "fen_dnn_dnn_routines_eltwise.h"
#include "fen_dnn_dnn_routines_pool.h"
#include "fen_dnn_thread.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- mul "cpu/neon": y = a b on inputs of the output's shape ----
// Recipe "{'task_unit': [512, ..., 65536]}" (elements per task; built-in
// 8192; below 1 refused with FEN_DNN_ERROR_PARAM). init refuses
// (FEN_DNN_ERROR_UNSUPPORTED) a broadcasting layer or a first input other
// than float32 or generic; compile refuses other than float32 blobs the
// same way after a failed check. create logs nothing without memory.
typedef struct fen_dnn_DnnRoutineMulCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerMul *obj;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;
  fen_dnn_Tensor *output;
  int32_t task_unit;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineMulCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineMulCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineMulCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineMulCpuNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMulCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMulCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMulCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MulCpuNeon;

// ---- pow "cpu/1input_neon": (shift + scale x)^power; "cpu/2inputs_neon": a^b ----
// Through the table logarithm and exponential of the engine's calculators
// (made and built by init, freed by the next init, cleanup and destroy):
// y = exp(power ln(shift + scale x)) (one input) or exp(b ln a); 0 where
// the raw first input is not positive; NaN where the base is not positive
// but the first input is. Every element takes the same four-lane path, the
// last (count mod 4) too, so an element's value does not depend on its
// place. Recipe as mul's. init refuses (FEN_DNN_ERROR_UNSUPPORTED) a layer
// of another input count, a broadcasting two-input layer, and passes on
// the calculators' results (FEN_DNN_ERROR_MALLOC when one cannot be made).
typedef struct fen_dnn_DnnRoutinePowCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerPow *obj;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;              // NULL for one input
  fen_dnn_Tensor *output;
  int32_t task_unit;
  fen_dnn_DnnLogCalculator *log;
  fen_dnn_DnnExpCalculator *exp;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutinePowCpuNeon;
typedef fen_dnn_DnnRoutinePowCpuNeon fen_dnn_DnnRoutinePow1InputCpuNeon;
typedef fen_dnn_DnnRoutinePowCpuNeon fen_dnn_DnnRoutinePow2InputsCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutinePowCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutinePowCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePowCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePow1InputCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePow2InputsCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePowCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow1InputCpuNeon;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow2InputsCpuNeon;

// ---- relu "cpu:chf,chl/neon": the portable relu object and slots ----
// max(x, 0), clipped at max_value when that is not negative; 65536
// elements per task.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineReluCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineReluCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineReluCpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ReluCpuNeon;

// ---- sigmoid "cpu:chf,chl/neon", tanh "cpu/neon" ----
// On the first 4 floor(n / 4) elements of a task's slice of 65536: the
// table exponential e of -x (sigmoid) or -2x (tanh), then 1 / (e + 1) by
// the reciprocal estimate and three Newton steps; tanh (1 - e) r. The rest:
// sigmoid 1 / (float(exp(-x)) + 1), tanh (1 - e) / (e + 1) with the
// calculator's scalar exponential. tanh gives -1 wherever e is infinite
// (x below about -44.4), where the quotient would be NaN. The calculator is
// made by create (NULL without memory, nothing logged), its table built by
// compile and freed by init, cleanup and destroy.
typedef struct fen_dnn_DnnRoutineSigmoidCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  void *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_DnnExpCalculator *exp;
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSigmoidCpuNeon;
typedef fen_dnn_DnnRoutineSigmoidCpuNeon fen_dnn_DnnRoutineTanhCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineSigmoidCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineSigmoidCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSigmoidCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSigmoidCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSigmoidCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTanhCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTanhCpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SigmoidCpuNeon;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_TanhCpuNeon;

// ---- ave_pool2, max_pool2 "cpu/neon": the portable objects and slots ----
// Only the task of the pooling stage is NEON's: channels in blocks of 16,
// 8, 4, then single ones. Average: the window's sum (rows outer) times the
// reciprocal of the divisor on the vector blocks, divided by it on the
// single channels; the divisor is pool height x width in caffe padding,
// else the window's input cell count. A window wholly in the padding
// gives 0 in both (nothing is read). Maximum: from the window's first
// input cell on, a cell taken when the running value is not above it. The
// max-pool mask keeps the portable routine's own stage (input rows per
// task: no byte written by two tasks; cells no window covers are 0).
// forward2 is the average with the 16-channel blocks outside the columns.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAvePool2CpuNeon_forward2(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AvePool2CpuNeon;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuNeon;

// ---- lrn "cpu/neon": across channels, beta 0.75 only ----
// y = x (kappa + alpha / local_size S)^(-3/4), S the sum of squares over
// channels [c - h, c + h] clipped (h = local_size / 2), from a 64-bit prefix
// row of the task. Vector channels: (e1 e3) x with e1 = FRSQRTE(d), e3 =
// FRECPE(FRSQRTE(e1)) (no Newton step); the last C mod 4 channels in 64
// bits. 256 pixels per task. init refuses (FEN_DNN_ERROR_UNSUPPORTED) the
// within-channel form and any other beta; compile gives
// FEN_DNN_ERROR_MALLOC after a failed check when the prefix rows cannot be
// had, FEN_DNN_ERROR_STATE / FEN_DNN_ERROR_UNSUPPORTED for missing or
// non-float32 blobs, or an output sharing the input's storage.
typedef struct fen_dnn_DnnRoutineLRNCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerLRN *obj;
  int32_t pixels_per_task;
  double *prefix;                      // task count x (C + 1)
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineLRNCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineLRNCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineLRNCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineLRNCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LRNCpuNeon;

// ---- cast "cpu:chf,chl/neon" ----
// float32 <-> float16, float32 -> qint8 / quint8 with a per-tensor scale and
// offset measured on every run ("init_minv_maxv", "calc_minv_maxv" merging
// per-task extremes under the lock, "calc_quant", then the conversion),
// qint8 / quint8 -> float32; 32768 elements per task. Quantising: whole
// groups of 8 as x (1 / s) + (-(o / s)) fused, the rest (x - o) / s, both
// rounded half away from zero and saturated. Dequantising: s q + o, fused
// on groups of 8. init and compile refuse (FEN_DNN_ERROR_UNSUPPORTED) every
// other dtype pair; "calc_quant" gives the result of
// fen_dnn_Tensor_calcQuantFromMinvMaxv (FEN_DNN_ERROR_STATE for an output
// not quantised per tensor).
typedef struct fen_dnn_DnnRoutineCastCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerCast *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  float minv;
  float maxv;
  int32_t minmax_unit;
  int32_t unit;
  fen_dnn_Mutex lock;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineCastCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineCastCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineCastCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCastCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCastCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineCastCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_CastCpuNeon;

FEN_DNN_EXTERN_C_END
