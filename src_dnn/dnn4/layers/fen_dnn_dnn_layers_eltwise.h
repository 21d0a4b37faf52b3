// The arithmetic layer types that work element by element: "madd" (x *
// scale + bias with weights over the trailing axes), the multi-input types
// "add", "sub", "mul", "div", "pow", "equal", "greater" and "where", and the
// fifteen single-input types. Routines read these objects directly: their
// field lists and order are an interface.
//
// Multi-input types broadcast: inputs of different shapes (aligned at the
// last extent, each extent equal to the result's or 1) set the broadcast
// flag and give the output the broadcast shape; the routines of
// fen_dnn_dnn_routines_eltwise.h then expand them in a child net. Without
// broadcasting the output may be computed in place of an input.
//
// Every failure is logged at Error level with the type's own message and
// gives FEN_DNN_ERROR_STATE unless said otherwise; create without memory
// gives NULL.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- madd: "{'has_relu': false, 'relu_max_value': -1.0}" ----
typedef struct fen_dnn_DnnLayerMadd {
  fen_dnn_DnnLayer *layer;
  int32_t has_relu;
  float relu_max_value;                // -1.0 after create
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *scale;               // NULL without
  fen_dnn_Tensor *bias;                // NULL without
  fen_dnn_Env *env;
} fen_dnn_DnnLayerMadd;
FEN_DNN_API void *fen_dnn_create_DnnLayerMadd(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerMadd(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerMadd_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerMadd_parse(): %s doesn't have just one
// input.\n"). "scale" and "bias", when present, have rank 0, 1 or the
// input's minus 1 and match the input's last extents ("..._init(): weight
// %s.scale is inconsistent with the input.\n" then "    input: [..]" and
// "    scale: [..]" lines). Output: generic, the input's shape, in place;
// ops 2 x elements; has_relu bounds the output below by 0 and above by
// relu_max_value when that is positive.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMadd_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMadd_cleanup(void *object);
// Layouts of "scale" and "bias": "float32" (or empty, shared), "float32_chw"
// (rank 3 transposed by 2, 0, 1), "float32_bcast(d0,d1,..)" (broadcast to
// that shape), the float16 forms of the three (cast), "qint8" and
// "qint8_pairwise" (qmode 5 / 0x25, quantised) and "qint8_bcast(..)",
// "qint8_pairwise_bcast(..)". Another weight: FEN_DNN_ERROR_UNSUPPORTED;
// another layout: FEN_DNN_ERROR_PARAM; "float32_chw" on another rank: the
// failed check "3 != fen_dnn_Tensor_getRank(weight)" / FEN_DNN_ERROR_STATE.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMadd_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name,
                                                              const char *format);
// The block of the input over which the weights repeat: rank 0, count 1
// and eight zero extents first, then the block of the weight of greater
// rank (bias on a tie): the input's last r extents for a weight of rank r,
// widened leftwards over input axes of extent 1 (never axis 0) when those
// r extents multiply to 1. FEN_DNN_ERROR_STATE when a weight does not fit
// ("input_rank < weight_rank", or "%s (%s) has weight of invalid
// shape.\n").
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerMadd_calcWeightBroadcastShape(const fen_dnn_DnnLayerMadd *self, int32_t *count,
                                                                        int32_t *rank, int32_t *shape);

// ---- add: "{'has_relu': false, 'relu_max_value': -1.0}", 2 to 8 inputs ----
typedef struct fen_dnn_DnnLayerAdd {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *inputs[8];
  fen_dnn_Tensor *output;
  int32_t has_relu;
  float relu_max_value;                // -1.0 after create
  int32_t broadcast;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerAdd;

// ---- sub and div: two inputs ----
typedef struct fen_dnn_DnnLayerSub {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;
  fen_dnn_Tensor *output;
  int32_t broadcast;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSub;
typedef fen_dnn_DnnLayerSub fen_dnn_DnnLayerDiv;

// ---- mul: two inputs; the output has input 0's dtype ----
typedef struct fen_dnn_DnnLayerMul {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;
  fen_dnn_Tensor *output;
  int32_t num;                         // output bytes / input 0's element size
  int32_t broadcast;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerMul;

// ---- pow: "{'power': 1.0, 'scale': 1.0, 'shift': 0.0}", 1 or 2 inputs ----
typedef struct fen_dnn_DnnLayerPow {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;              // NULL with one input
  fen_dnn_Tensor *output;
  int32_t num_per_batch;               // output bytes / input 0's element size / extent 0
  float power;
  float scale;
  float shift;
  int32_t input_num;
  int32_t broadcast;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerPow;

// ---- equal and greater: two inputs, a uint8 output ----
typedef struct fen_dnn_DnnLayerEqual {
  fen_dnn_DnnLayer *layer;
  int32_t broadcast;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerEqual;
typedef fen_dnn_DnnLayerEqual fen_dnn_DnnLayerGreater;

// ---- where: condition (forced to uint8), x, y ----
typedef struct fen_dnn_DnnLayerWhere {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *condition;
  fen_dnn_Tensor *x;
  fen_dnn_Tensor *y;
  fen_dnn_Tensor *output;
  int32_t broadcast;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerWhere;

// ---- single-input types ----
typedef struct fen_dnn_DnnLayerRelu {
  fen_dnn_DnnLayer *layer;
  float max_value;                     // -1.0 after create
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerRelu;
typedef struct fen_dnn_DnnLayerLeakyRelu {
  fen_dnn_DnnLayer *layer;
  float alpha;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerLeakyRelu;
typedef struct fen_dnn_DnnLayerElu {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  float alpha;                         // 1.0 after create
  fen_dnn_Env *env;
} fen_dnn_DnnLayerElu;
typedef struct fen_dnn_DnnLayerClip {
  fen_dnn_DnnLayer *layer;
  float max_value;
  float min_value;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerClip;
typedef struct fen_dnn_DnnLayerPrelu {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *alpha;               // the "alpha" weight
  fen_dnn_Env *env;
} fen_dnn_DnnLayerPrelu;
typedef struct fen_dnn_DnnLayerAdaptiveUnitScale {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  float unit;                          // 150.0 from init
  fen_dnn_Env *env;
} fen_dnn_DnnLayerAdaptiveUnitScale;
// sigmoid, tanh, exp, sqrt, rsqrt, sin, floor, not, softplus.
typedef struct fen_dnn_DnnLayerUnary {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerUnary;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerSigmoid;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerTanh;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerExp;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerSqrt;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerRsqrt;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerSin;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerFloor;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerNot;
typedef fen_dnn_DnnLayerUnary fen_dnn_DnnLayerSoftplus;

// The records. Multi-input: add sub mul div pow equal greater where; the
// single-input types declare their output with the input's shape, a
// prelu "alpha" must broadcast to the input, and prelu without "alpha"
// is refused ("fen_dnn_DnnLayerPrelu_init(): weight %s.alpha is
// invalid.\n"), as is a pow without inputs. clip takes 'inf' and '-inf'
// as the largest finite float32 and refuses min_value > max_value. floor
// serves float32 (or generic) only, FEN_DNN_ERROR_UNSUPPORTED otherwise.
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_madd;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_add;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sub;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_mul;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_div;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_pow;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_equal;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_greater;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_where;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_relu;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_leaky_relu;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_prelu;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_elu;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_clip;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sigmoid;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_tanh;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_exp;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sqrt;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_rsqrt;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_sin;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_floor;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_not;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_softplus;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_adaptive_unit_scale;

FEN_DNN_EXTERN_C_END
