// The routines of the element-wise layer types (fen_dnn_dnn_layers_eltwise.h).
// The portable routines compute in float32 (mul in its seven dtypes, add
// also in qint8, not in uint8) over inputs of the output's shape and refuse
// a broadcasting layer (FEN_DNN_ERROR_UNSUPPORTED); the "bcast" routines
// take those and build a child net that expands the inputs with broadcast
// layers in front of the same element-wise type. Tasks split the flat
// elements (65536 per task unless said otherwise), or, where a routine
// splits per batch item, each item's elements; a task writes only its own
// slice.
#pragma once

#include "fen_dnn_dnn_layers_eltwise.h"
#include "fen_dnn_dnn_routine_cpu.h"
#include "fen_dnn_spinlock.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- MaddCpuNaive: madd "cpu/naive" ----
// compile fetches the weights broadcast to the layer's block
// ("float32_bcast(..)"), then one unnamed stage of N x ceil(M / E) tasks
// (N images of M elements, E the largest multiple of the last extent C
// not above 65536, or C itself when C is larger): out = in x scale[j] +
// bias[j], j cycling over the block from the task's start, then the ReLU.
typedef struct fen_dnn_DnnRoutineMaddCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerMadd *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *scale;               // broadcast to the block; NULL without
  fen_dnn_Tensor *bias;
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineMaddCpuNaive;

// ---- the broadcasting routines: add "cpu:float32,qint8/bcast", sub, mul,
// div, pow, equal, greater "cpu/bcast" ----
// init refuses a layer without the broadcast flag (pow also one without
// two inputs) and otherwise builds the child net; no stage of its own.
typedef struct fen_dnn_DnnRoutineEltwiseCpuBcast {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  void *obj;                           // the layer's type object
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineEltwiseCpuBcast;

// ---- AddCpuNaive: add "cpu:chf,chl/naive" ----
// out = ((in0 + in1) + in2) ..., then has_relu: 0 below, relu_max_value
// above when that is not negative.
typedef struct fen_dnn_DnnRoutineAddCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerAdd *obj;
  fen_dnn_Tensor *inputs[8];
  fen_dnn_Tensor *output;
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineAddCpuNaive;

// ---- SubCpuNaive, DivCpuNaive: "cpu/naive" ----
typedef struct fen_dnn_DnnRoutineSubCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerSub *obj;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;
  fen_dnn_Tensor *output;
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSubCpuNaive;
typedef fen_dnn_DnnRoutineSubCpuNaive fen_dnn_DnnRoutineDivCpuNaive;

// ---- MulCpuNaive: "cpu/naive" ----
// In input 0's dtype: uint8, int8, int16, int32, int64 (products wrap),
// float32, float64. Another dtype: "Unsupported datat type: %s.\n" and
// FEN_DNN_ERROR_STATE at compile.
typedef struct fen_dnn_DnnRoutineMulCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerMul *obj;
  int32_t per_task;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineMulCpuNaive;

// ---- EqualCpuNaive, GreaterCpuNaive: "cpu/naive", recipe
// "{'ops_in_task': [32768, 65536]}" (a multiple of 256, else
// FEN_DNN_ERROR_UNSUPPORTED) ----
// float32 inputs, uint8 output (1 where the relation holds); one
// "forward" stage split per batch item.
typedef struct fen_dnn_DnnRoutineEqualCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerEqual *obj;
  int32_t ops_in_task;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineEqualCpuNaive;
typedef fen_dnn_DnnRoutineEqualCpuNaive fen_dnn_DnnRoutineGreaterCpuNaive;

// ---- AddCpuQint8Naive: add "cpu:qint8:chf,chl/naive" ----
// Stages "calc_muls" (1 task: work scale w = the largest input scale /
// 256, per-input multipliers and addends), "forward" (int32 sums into the
// "output_qint32" work tensor, the running range merged under the lock),
// "calc_quant" (1 task, only when the output's bounds are not both known
// at compile) and "cast_to_qint8". Zero or non-finite scales give a zero
// multiplier, and a degenerate measured range is widened by one work
// step, so nothing divides by zero.
typedef struct fen_dnn_DnnRoutineAddCpuQint8Naive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerAdd *obj;
  fen_dnn_Tensor *inputs[8];
  fen_dnn_Tensor *output;
  int32_t per_task;                    // 65536
  fen_dnn_Tensor *work;                // "output_qint32"
  float max_scale;
  int32_t muls[8];
  int32_t adds[8];
  int32_t relu_limit;                  // work units; -1: none
  int32_t minv;
  int32_t maxv;
  fen_dnn_Spinlock lock;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineAddCpuQint8Naive;

// ---- the single-input routines ----
// relu, leaky_relu, clip, elu, exp, sigmoid "cpu:chf,chl/naive"; sqrt,
// softplus "cpu/naive": flat tasks of the unit (32768 for relu,
// leaky_relu, clip; 65536 elu; 512 the others).
typedef struct fen_dnn_DnnRoutineReluCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  void *obj;                           // the layer's type object
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineReluCpuNaive;
// The object layout and this cleanup serve the NEON relu too: every field
// but the Env zeroed; FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineReluCpuNaive_cleanup(void *object);
// tanh, rsqrt "cpu/naive": through the table exponential and the Newton
// reciprocal square root (65536 per task).
typedef struct fen_dnn_DnnRoutineTanhCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  void *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  void *calc;                          // fen_dnn_DnnExpCalculator or fen_dnn_DnnRsqrtCalculator
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineTanhCpuNaive;
// prelu "cpu/naive": per batch item, x * alpha[i mod A] for x <= 0.
typedef struct fen_dnn_DnnRoutinePreluCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerPrelu *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *alpha;
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutinePreluCpuNaive;
// sin, not "cpu/naive", recipe "{'ops_in_task': [32768, 65536]}": per
// batch item, one "forward" stage.
typedef struct fen_dnn_DnnRoutineSinCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerUnary *obj;
  int32_t ops_in_task;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineSinCpuNaive;
// floor "cpu/naive" (one "forward" task; float32 or generic input only),
// adaptive_unit_scale "cpu/naive" (one task per batch item, rank 4 only).
typedef struct fen_dnn_DnnRoutineFloorCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  void *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineFloorCpuNaive;

// ---- Pow1InputCpuNaive "cpu:chf,chl/naive/1input", Pow2InputsCpuNaive
// "cpu:chf,chl/naive/2inputs" ----
// (scale x + shift)^power, by repeated squaring in float32 for an
// integral power; x0^x1 in double. Per batch item, 65536 per task.
typedef struct fen_dnn_DnnRoutinePowCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerPow *obj;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;              // NULL for one input
  fen_dnn_Tensor *output;
  int32_t per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutinePowCpuNaive;

// ---- WhereCpuNaive: "cpu/naive", recipe "{'ops_in_task': [65536]}" ----
// x where the condition byte is non-zero, else y, as 32-bit words; a
// broadcasting layer gets the child net of the bcast routines.
typedef struct fen_dnn_DnnRoutineWhereCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerWhere *obj;
  int32_t ops_in_task;
  fen_dnn_Tensor *condition;
  fen_dnn_Tensor *x;
  fen_dnn_Tensor *y;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineWhereCpuNaive;

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaddCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuBcast;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SubCpuBcast;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MulCpuBcast;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DivCpuBcast;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PowCpuBcast;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_EqualCpuBcast;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GreaterCpuBcast;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuQint8Naive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SubCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DivCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MulCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_EqualCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GreaterCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ReluCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_LeakyReluCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ClipCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_EluCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ExpCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SigmoidCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_TanhCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SqrtCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_RsqrtCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SoftplusCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PreluCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SinCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_NotCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_FloorCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AdaptiveUnitScaleCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow1InputCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Pow2InputsCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_WhereCpuNaive;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_routines {

// Stages split per batch item (extent 0 of the output; 1 for rank 0),
// unit elements at a time: the task count, and for task t its item *b and
// elements [*begin, *end) of the item (false past the item's end).
inline int32_t itemTaskNum(const fen_dnn_Tensor *out, int32_t unit) {
  const int32_t batch = out->rank ? out->shape[0] : 1;
  return (int32_t)(batch * taskNum(out->num / batch, unit));
}
inline bool itemTask(const fen_dnn_Tensor *out, int32_t t, int32_t unit, int32_t *b, int64_t *begin, int64_t *end) {
  const int32_t batch = out->rank ? out->shape[0] : 1;
  const int64_t per_item = out->num / batch;
  return taskRange(t, (int32_t)taskNum(per_item, unit), unit, per_item, b, begin, end);
}
// The first byte of item b of a blob.
inline uint8_t *itemOf(const fen_dnn_Tensor *t, int32_t b) { return (uint8_t *)t->data + b * (t->rank ? t->strides[0] : 0); }

// The child net of a broadcasting element-wise layer of type: each input
// whose shape differs from the output's expanded by a "broadcast" layer,
// then the element-wise layer (returned in *eltwise) and the sink. With
// eltwise_first the element-wise layer and the sink are added first and
// connected explicitly (equal, greater, where). FEN_DNN_ERROR_MALLOC ORed
// with what was gathered when a layer cannot be added.
fen_dnn_Result buildBroadcastNet(fen_dnn_DnnRoutine *routine, const char *type, bool eltwise_first,
                                 fen_dnn_DnnLayer **eltwise);

// The madd layer's "scale" and "bias", as far as it has them, in
// "float32_bcast(..)" over the block the layer works out (its element
// count into *count when not NULL). FEN_DNN_ERROR_MALLOC when the format
// text cannot be made, FEN_DNN_ERROR_STATE when a weight cannot be had in
// it, FEN_DNN_ERROR_UNSUPPORTED for weights other than float32, each after
// a failed check; the block's own error.
fen_dnn_Result takeMaddWeights(fen_dnn_DnnLayer *layer, const fen_dnn_DnnLayerMadd *madd, fen_dnn_Tensor **scale, fen_dnn_Tensor **bias,
                               int32_t *count);

}  // namespace fen_dnn_routines
