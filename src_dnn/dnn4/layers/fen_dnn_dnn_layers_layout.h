// The layout layer types: they move elements without arithmetic.
// "transpose" reorders the axes, "permute" the slices along one axis,
// "depth_to_space" and "space_to_depth" trade channel depth for spatial
// blocks, "broadcast" repeats a tensor to a larger shape, "rotate" turns
// images by quarter turns; "unsqueeze" (inserts axes of extent 1) is
// exported but not registered. Axis numbers are channel-last (N, H, W, C);
// routines of the chf order convert them. None has weight layouts.
//
// Every failure is logged at Error level and leaves the object as far as
// it was filled; the messages are given with each init.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- transpose: "{'axes': [0]}" ----
typedef struct fen_dnn_DnnLayerTranspose {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t axes[8];                     // output axis k reads input axis axes[k]
  int32_t axis_num;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerTranspose;
FEN_DNN_API void *fen_dnn_create_DnnLayerTranspose(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerTranspose(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerTranspose_getDefaultParams(void);
// One input and one output ("fen_dnn_DnnLayerTranspose_init(): the number
// of input or output is not 1.\n"). 'axes' must hold one entry per input
// axis, each in 0 .. rank - 1 once ("...init(): invalid 'axes'
// parameters.\n" and a line "    [a,b,...]\n" of the values read). All
// FEN_DNN_ERROR_STATE. Output: the input's dtype, extent k the input's
// extent axes[k], its range; inside an adapt layer's child net the input's
// shape (the routine changes only the memory order). Rank 1 or less: the
// output is the input's storage. Ops: the element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerTranspose_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerTranspose_cleanup(void *object);

// ---- permute: "{'axis': -1, 'dims': {'default': [0], 'alias': 'order'}}" ----
typedef struct fen_dnn_DnnLayerPermute {
  fen_dnn_DnnLayer *layer;
  int32_t axis;                        // normalised; -1 before init
  int32_t *dims;                       // output slice i is input slice dims[i]; owned
  int32_t dim_num;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerPermute;
FEN_DNN_API void *fen_dnn_create_DnnLayerPermute(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerPermute(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerPermute_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerPermute_parse(): %s doesn't have just one
// input.\n", FEN_DNN_ERROR_STATE). 'axis' is taken modulo the rank. The
// given 'dims' come first, each once and inside the extent ("%s has
// invalid dimension.\n", FEN_DNN_ERROR_PARAM, reading stops), the unused
// indices follow in ascending order, so dims is always a permutation
// ([2] over 4 gives 2, 0, 1, 3). No 'dims': "%s (permute) has no
// 'dims'.\n", FEN_DNN_ERROR_PARAM; no memory: FEN_DNN_ERROR_MALLOC. The
// output (the input's dtype and shape) is declared in every case but a
// wrong input count; no ops, no range.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPermute_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPermute_cleanup(void *object);

// ---- depth_to_space and space_to_depth: "{'block_size': 1}" ----
typedef struct fen_dnn_DnnLayerDepthToSpace {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t block_size;                  // 1 outside init
  fen_dnn_Env *env;
} fen_dnn_DnnLayerDepthToSpace;
typedef fen_dnn_DnnLayerDepthToSpace fen_dnn_DnnLayerSpaceToDepth;
FEN_DNN_API void *fen_dnn_create_DnnLayerDepthToSpace(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerDepthToSpace(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerDepthToSpace_getDefaultParams(void);
// One input and one output ("...init(): the number of input or output is
// not 1.\n"), rank 4 ("...init(): %s input is invalid. \n"), C divisible
// by bs x bs ("...init(): %s input depth %d is not dividable by
// block_size**2 %d. \n"), all FEN_DNN_ERROR_STATE. Output (N, H bs, W bs,
// C / bs^2) with the input's range. A negative block size gives negative
// extents, which the output refuses.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDepthToSpace_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerDepthToSpace_cleanup(void *object);
FEN_DNN_API void *fen_dnn_create_DnnLayerSpaceToDepth(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerSpaceToDepth(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerSpaceToDepth_getDefaultParams(void);
// As depth_to_space with H and W divisible by bs ("...init(): %s input
// height %d or width %d are not dividale by block_size %d. \n"); output
// (N, H / bs, W / bs, C bs^2).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSpaceToDepth_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerSpaceToDepth_cleanup(void *object);

// ---- unsqueeze: "{'axes': [0]}" (not registered) ----
typedef struct fen_dnn_DnnLayerUnsqueeze {
  fen_dnn_DnnLayer *layer;
  int32_t axes[8];                     // sorted, against the output rank
  int32_t axis_num;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerUnsqueeze;
FEN_DNN_API void *fen_dnn_create_DnnLayerUnsqueeze(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerUnsqueeze(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerUnsqueeze_getDefaultParams(void);
// One input ("Invalid #inputs %d at %s (%s).\n", FEN_DNN_ERROR_STATE). The
// axes, taken modulo the output rank (axis count + input rank) and
// sorted, must differ ("Invalid axes in %s (%s).\n", FEN_DNN_ERROR_PARAM);
// each is an extent 1 of the output, the input's extents fill the rest in
// order. The output is the input's storage ("Failed to enable an output at
// %s (%s).\n" when it cannot be declared).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerUnsqueeze_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerUnsqueeze_cleanup(void *object);

// ---- broadcast: "{'shape': [-1]}" ----
typedef struct fen_dnn_DnnLayerBroadcast {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t shape[8];                    // the target
  int32_t rank;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerBroadcast;
FEN_DNN_API void *fen_dnn_create_DnnLayerBroadcast(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerBroadcast(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerBroadcast_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerBroadcast_init(): the number of input is not
// 1.\n"), one output ("... the number of output is not 1.\n"), input
// extents (aligned at the last) 1 or equal to the target's ("... the input
// shape is not broadcastable\n"), all FEN_DNN_ERROR_STATE. Output: generic
// dtype in the target shape (an extent below 1, as the default, is
// refused by the output: the failed check "FEN_DNN_OK != ret"), with the
// input's range. Ops: the target's element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerBroadcast_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerBroadcast_cleanup(void *object);

// ---- rotate: "{'angle': 0}" ----
typedef struct fen_dnn_DnnLayerRotate {
  fen_dnn_DnnLayer *layer;
  int32_t angle;                       // degrees, counter-clockwise
  int32_t rotate_case;                 // quarter turns, 0 to 3
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerRotate;
FEN_DNN_API void *fen_dnn_create_DnnLayerRotate(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerRotate(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerRotate_getDefaultParams(void);
// Input 0 of rank 4 ("fen_dnn_DnnLayerRotate_init(): invalid input. \n",
// FEN_DNN_ERROR_STATE). The first 'angle' value (a Warn line "...init(): %s
// has more than one angle parameter, using first.\n" when there are more;
// none keeps the object's angle) as quarter turns. Output: generic dtype,
// (N, W, H, C) for odd turns, else the input's shape. Ops: the element
// count; no range.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerRotate_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerRotate_cleanup(void *object);
// rotate_case = (angle / 90) modulo 4 into 0 .. 3 (-90 gives 3, 450 gives 1);
// an angle that is not a multiple of 90 logs
// "fen_dnn_DnnLayerRotate_convertAngleToRotateCase(): angle is not multiple
// of 90.\n" and gives FEN_DNN_ERROR_STATE (rotate_case unchanged).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerRotate_convertAngleToRotateCase(fen_dnn_DnnLayerRotate *self, int32_t angle,
                                                                          int32_t *rotate_case);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_transpose;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_permute;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_depth_to_space;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_space_to_depth;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_unsqueeze;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_broadcast;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_rotate;

FEN_DNN_EXTERN_C_END
