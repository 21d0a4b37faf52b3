// The light NEON qint8 routines: element-wise add (two-pass and
// single-pass), concat and max_pool2. All work in integers on the first
// (per-tensor) quantisation entry of every operand; real = scale x q +
// offset. Each refuses at init (FEN_DNN_ERROR_UNSUPPORTED) the layers it
// does not serve, so the selection goes on to the portable routines, and
// at compile blobs that are not qint8 with an entry (FEN_DNN_ERROR_UNSUPPORTED
// after a failed check).
#pragma once

#include "fen_dnn_dnn_layers_eltwise.h"
#include "fen_dnn_dnn_qint8_neon.h"
#include "fen_dnn_dnn_layers_pool.h"
#include "fen_dnn_dnn_layers_slice.h"
#include "fen_dnn_dnn_routine_cpu.h"
#include "fen_dnn_dnn_routines_pool.h"
#include "fen_dnn_spinlock.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- add "cpu:qint8/neon": two inputs of one shape, two passes ----
// Recipe "{'ops_in_task': [32768, 65536]}" (elements per task; below 1:
// FEN_DNN_ERROR_PARAM at init after a failed check). init refuses other
// than two inputs or a broadcasting add, and returns FEN_DNN_ERROR_MALLOC
// when the work tensor cannot be added. Accumulators acc = muls[0] a +
// muls[1] b + bias (32-bit, wrapping) of step s_acc = max(s_0, s_1) / 127
// (a unit scale stands in for a largest scale that is 0 or not finite)
// go into "output_qint32" with the fused ReLU; the cast is (r32 acc + b32)
// >> 16 saturated to -128 .. 127 (r32, b32 with 16 fraction bits). Stages:
// "calc_muls" (unless both inputs' bounds are known at compile), "forward",
// "calc_r32_b32" (fixed output, open inputs) or "calc_quant" (open output:
// the measured range becomes the output's bounds and quantisation),
// "cast_to_qint8". calc_quant and calc_r32_b32 return FEN_DNN_ERROR_STATE
// for an output scale that is 0 or not finite.
typedef struct fen_dnn_DnnRoutineAddCpuQint8Neon2 {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerAdd *obj;
  fen_dnn_Tensor *inputs[8];
  fen_dnn_Tensor *output;
  int32_t ops_in_task;
  fen_dnn_Tensor *output_qint32;
  float max_input_scale;
  int32_t muls[8];                     // 0 .. 127
  int32_t bias;
  int32_t relu_max_q;                  // accumulator units
  int32_t min_acc;
  int32_t max_acc;
  fen_dnn_Spinlock lock;               // guards min_acc, max_acc
  int32_t r32;
  int32_t b32;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineAddCpuQint8Neon2;
FEN_DNN_API void *fen_dnn_create_DnnRoutineAddCpuQint8Neon2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineAddCpuQint8Neon2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineAddCpuQint8Neon2_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_calcMuls(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_calcR32B32(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_calcQuant(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8Neon2_castToQint8(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuQint8Neon2;

// ---- add "cpu:qint8/neon_st": the two-pass cases with a fixed output ----
// init also refuses an output without both bounds known. One pass: acc =
// muls[0] a + muls[1] b + bias on the step s_acc with the output's offset
// (acc_quant), the ReLU between relu_min_q and relu_max_q, then
// (mul_out acc) >> 14 saturated to -128 .. 127 (mul_out with 14 fraction
// bits). Stages "calc_muls" (unless both inputs' bounds are known) and
// "forward".
typedef struct fen_dnn_DnnRoutineAddCpuQint8NeonST {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerAdd *obj;
  fen_dnn_Tensor *inputs[8];
  fen_dnn_Tensor *output;
  int32_t ops_in_task;
  fen_dnn_Quant acc_quant;             // {s_acc, o_out, unset}
  int32_t mul_out;
  int32_t muls[8];
  int32_t bias;
  int32_t relu_max_q;
  int32_t relu_min_q;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineAddCpuQint8NeonST;
FEN_DNN_API void *fen_dnn_create_DnnRoutineAddCpuQint8NeonST(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineAddCpuQint8NeonST(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineAddCpuQint8NeonST_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuQint8NeonST_calcMuls(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuQint8NeonST;

// ---- concat "cpu:qint8/neon": two inputs into one output quantisation ----
// init refuses other than two inputs. Two unnamed single-task stages: the
// output entry (per-tensor asymmetric over the real values of both inputs'
// codes -128 and 127, fen_dnn_Quant_make's result) with the multipliers
// muls[i] = trunc(4096 s_i / s_out) and biases[i] = trunc(4096 (o_i -
// o_out) / s_out); then the join, each code x becoming (muls[i] x +
// biases[i]) >> 12 saturated to -128 .. 127. The join returns
// FEN_DNN_ERROR_STATE after a failed check for an output scale that is 0
// or not finite.
typedef struct fen_dnn_DnnRoutineConcatCpuQint8Neon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConcat *obj;
  fen_dnn_Tensor *inputs[8];
  fen_dnn_Tensor *output;
  int32_t muls[8];
  int32_t biases[8];
  int32_t outer_num;                   // 1 outside compile
  int64_t output_row_bytes;            // 1 outside compile
  int64_t input_row_bytes[8];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConcatCpuQint8Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConcatCpuQint8Neon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConcatCpuQint8Neon(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_calcQuant(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConcatCpuQint8Neon_forward2(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConcatCpuQint8Neon;

// ---- max_pool2 "cpu:qint8/neon": the MaxPool2CpuNaive object ----
// Compile: the output quantisation fixed now when the input's bounds are
// known (the input's range copied to an output without both bounds), else
// a one-task "preprocess" copying the input's entries; then "forward" over
// row groups of about 65536 window reads. Channels go in blocks of 64, 32,
// 16 lanes, then singly, from -128 (a window wholly in the padding gives
// -128). With a mask, each task writes the mask rows whose last covering
// window row is one of its own rows: 1 where the input equals that
// window's maximum, 0 elsewhere and where no window covers, so no byte is
// written by two tasks.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_preprocess(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaxPool2CpuQint8Neon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaxPool2CpuQint8Neon;

// ---- madd "cpu:qint8/neon": y = x scale + bias on the last axis (C) ----
// Recipe "{'ops_in_task': [32768, 65536]}". The accumulator of element
// (row, c) in units of s_acc = s_in s_w (s_in / 255 without a scale) is
// muls[c] (x + input_offset_ratio) + rebased_bias[c], 32-bit wrapping
// (x + the ratio is formed in 32 bits, so a ratio of 128 or more stays
// what it is), then the fused ReLU; the embedded requantiser turns the
// accumulators in "output_qint32" into the output codes. muls[c] =
// trunc(o_w / s_w) + q_w[c] of the scale in "qint8_bcast(C)", 255 without
// a scale. init refuses (FEN_DNN_ERROR_UNSUPPORTED) a scale or bias of rank
// above 1 and an output of rank below 2 (the requantiser's batch and
// channel axes), and returns FEN_DNN_ERROR_MALLOC when the work tensor,
// rebased_bias or muls cannot be had (logged check), FEN_DNN_ERROR_PARAM
// for an ops_in_task below 1. compile: "calc_coef" (at once when the
// input's bounds are known), "forward" (member 0 no ReLU, 1 ReLU, 2 ReLU
// clipped at relu_max_q), then the requantiser's stages; without memory
// for the scale's layout text the multipliers are skipped and
// FEN_DNN_ERROR_MALLOC is in the result; FEN_DNN_ERROR_UNSUPPORTED after a
// failed check for blobs that are not qint8 with an entry, a scale that is
// not qint8 or a bias that is not float32. calc_coef returns
// FEN_DNN_ERROR_STATE after a failed check for an input scale that is not
// a positive finite number (nothing changed).
typedef struct fen_dnn_DnnRoutineMaddCpuQint8Neon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerMadd *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *scale;               // qint8 "qint8_bcast(C)", or NULL
  fen_dnn_Tensor *bias;                // float32 as stored, or NULL
  fen_dnn_Tensor *output_qint32;       // per-tensor symmetric accumulators
  int32_t *rebased_bias;               // C, Env heap
  int16_t *muls;                       // C, Env heap
  int32_t scale_offset_ratio;
  int32_t input_offset_ratio;
  int32_t relu_max_q;                  // accumulator units
  int32_t ops_in_task;
  int32_t rows_in_task;                // rows of C elements a forward task
  fen_dnn_DnnQint32ToQint8Neon qint32_to_qint8;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineMaddCpuQint8Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineMaddCpuQint8Neon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineMaddCpuQint8Neon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineMaddCpuQint8Neon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaddCpuQint8Neon_calcCoef(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaddCpuQint8Neon;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_neon {

// v truncated toward zero, saturated to int32 (NaN gives 0): the
// fixed-point factors of the 8-bit routines.
inline int32_t truncToInt32(double v) { return fen_dnn_truncateToInt32(v); }

// trunc(offset / scale), the quotient in single precision, saturated; 0
// for a zero scale: the offset ratio of a quantisation entry.
inline int32_t offsetRatio(float offset, float scale) { return scale != 0.0f ? truncToInt32((double)(offset / scale)) : 0; }

}  // namespace fen_dnn_neon
