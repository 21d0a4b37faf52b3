// The slicing and joining layer types: they cut tensors apart or put them
// together without arithmetic. "slice" keeps a box of its input, "split"
// cuts one axis into consecutive pieces, "concat" joins up to 32 inputs
// along one axis, "crop2" removes borders of the two spatial axes, and
// "gather" picks slices along one axis by a tensor of indices. Every axis
// parameter is normalised against the rank (-1 is the last axis).
//
// Every failure is logged at Error level; the messages are given with
// each init. None has weight layouts.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- slice: "{'starts': [-1 x 8], 'ends': [-1 x 8], 'axes': [0, 1, .., 7],}" ----
typedef struct fen_dnn_DnnLayerSlice {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t axes[8];                     // 0 .. 7 outside init
  int32_t starts[8];                   // per input axis after init; -1 outside
  int32_t ends[8];                     // per input axis after init; -1 outside
  int32_t copy_axis;                   // highest axis whose extent changes; -1 when none
  int32_t copy_block_bytes;            // one contiguous run from the copy axis on
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSlice;
FEN_DNN_API void *fen_dnn_create_DnnLayerSlice(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSlice(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSlice_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerSlice_init(): %s does not have just one
// input.\n" with the layer name, FEN_DNN_ERROR_STATE). 'axes' (up to the
// rank) names the sliced axes; 'starts' and 'ends' give one value per
// named axis. Negative starts are raised by the extent until not negative,
// ends of 0 or less until positive (0 keeps the whole axis). Failed checks
// with FEN_DNN_ERROR: "axis >= rank", "starts[i] >= ends[i]", "ends[i] >
// extent" (a range reaching past the input is refused rather than read),
// and "ret != FEN_DNN_OK" when a parameter could not be read. Output: the
// input's dtype, extent end - start per axis ("...init(): %s failed to
// enable output.\n" when refused). Ops: the output's element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSlice_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSlice_cleanup(void *object);

// ---- split: "{'axis': 0, 'split_points': [1]}" ----
typedef struct fen_dnn_DnnLayerSplit {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *outputs[8];
  int32_t split_points[9];             // 0, the given points, the axis extent
  int32_t piece_num;
  int32_t axis;                        // -1 outside init
  fen_dnn_Env *env;
} fen_dnn_DnnLayerSplit;
FEN_DNN_API void *fen_dnn_create_DnnLayerSplit(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSplit(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSplit_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerSplit_init(): %s does not have one
// input.\n", FEN_DNN_ERROR_STATE); up to 7 'split_points' (the failed
// check "FEN_DNN_OK != ret" and FEN_DNN_ERROR when unreadable). Output i:
// generic dtype, the input's shape with the axis extent point i+1 - point
// i; points out of order give an extent below 1, which the output refuses.
// Ops: the input's element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSplit_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSplit_cleanup(void *object);

// ---- concat: "{'axis': -1}" ----
typedef struct fen_dnn_DnnLayerConcat {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *inputs[32];
  fen_dnn_Tensor *output;
  int32_t axis;                        // -1 outside init
  fen_dnn_Env *env;
} fen_dnn_DnnLayerConcat;
FEN_DNN_API void *fen_dnn_create_DnnLayerConcat(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerConcat(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerConcat_getDefaultParams(void);
// 1 to 32 inputs ("fen_dnn_DnnLayerConcat_init(): %s has invalid
// inputs.\n"), each of input 0's rank and of the output's extents off the
// axis ("...init(): %s has invalid shapes of inputs or output.\n"), both
// FEN_DNN_ERROR_STATE. Output: input 0's dtype and shape with the axis
// extents summed. Ops: the output's element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConcat_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerConcat_cleanup(void *object);

// ---- crop2: "{'crops': 0}" ----
typedef struct fen_dnn_DnnLayerCrop2 {
  fen_dnn_DnnLayer *layer;
  int32_t crops[4];                    // top, bottom, left, right
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerCrop2;
FEN_DNN_API void *fen_dnn_create_DnnLayerCrop2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerCrop2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerCrop2_getDefaultParams(void);
// One input and one output ("fen_dnn_DnnLayerCrop2_init(): %s has invalid
// input or output.\n"); 'crops' of 1 (all four), 2 (top = bottom, left =
// right) or 4 values, none negative ("...%s has invalid 'crops'.\n"); an
// output of at least 1 x 1 ("...%s has invalid output size (%d, %d)\n");
// an output tensor of (H', W', C) last and of the input's dtype or the
// generic one, which the bound routine resolves ("...%s has
// no output tensor.\n", "...%s has inconsistent input and output
// tensors.\n"). All FEN_DNN_ERROR_STATE. A new output is (N, H', W', C) of
// the generic dtype. Ops: max(1, 65536 / (C W')).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerCrop2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerCrop2_cleanup(void *object);

// ---- gather: "{'axis': 0}" ----
typedef struct fen_dnn_DnnLayerGather {
  fen_dnn_DnnLayer *layer;
  int32_t axis;                        // normalised against the data rank
  fen_dnn_Tensor *data;
  fen_dnn_Tensor *indices;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerGather;
FEN_DNN_API void *fen_dnn_create_DnnLayerGather(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerGather(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerGather_getDefaultParams(void);
// Up to 2 inputs ("Invalid #inputs %d at %s (%s).\n", FEN_DNN_ERROR_STATE).
// The indices are input 1 (forced to int32) or the int32 weight "indices"
// ("Invalid indices weight at %s (%s).\n", FEN_DNN_ERROR_STATE). Output:
// the data's dtype, its extents before the axis, the indices' extents,
// its extents after the axis ("Failed to enable an output at %s (%s).\n").
// Ops: the output's element count. Index values are checked by the routine.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerGather_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerGather_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_slice;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_split;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_concat;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_crop2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_gather;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_layers {

// An axis a taken modulo rank into 0 .. rank - 1 (0 for rank 0).
inline int32_t normaliseAxis(int32_t a, int32_t rank) { return rank > 0 ? ((a % rank) + rank) % rank : 0; }

}  // namespace fen_dnn_layers
