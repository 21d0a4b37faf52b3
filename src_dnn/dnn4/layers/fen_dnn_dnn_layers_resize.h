// The padding and resize layer types on images (N, H, W, C): "padding2"
// adds borders in one of four modes (constant, reflect, symmetric, edge),
// "zero_padding2" borders of one colour per channel, "resize" scales the
// spatial axes (bilinear or nearest, four grid conventions), optionally
// keeping the aspect ratio by padding first. Pads are (top, left, bottom,
// right), read with fen_dnn_Params_parsePads.
//
// Every failure is logged at Error level; the messages are given with
// each init. None has weight layouts.
#pragma once

#include "fen_dnn_dnn_layer.h"

FEN_DNN_EXTERN_C_BEGIN

// fen_dnn_DnnPaddingMode: "constant" 0, "reflect" 1, "symmetric" 2, "edge" 3.
enum { FEN_DNN_PADDING_MODE_CONSTANT = 0, FEN_DNN_PADDING_MODE_REFLECT = 1, FEN_DNN_PADDING_MODE_SYMMETRIC = 2,
       FEN_DNN_PADDING_MODE_EDGE = 3 };
// fen_dnn_DnnResizeMode and fen_dnn_DnnResizeGridMode.
enum { FEN_DNN_RESIZE_BILINEAR = 0, FEN_DNN_RESIZE_NEAREST = 1 };
enum { FEN_DNN_RESIZE_GRID_NORMAL = 0, FEN_DNN_RESIZE_GRID_TF = 1, FEN_DNN_RESIZE_GRID_TF_ALIGN = 2, FEN_DNN_RESIZE_GRID_TF2 = 3 };

// ---- padding2: "{'pads': [0, 0, 0, 0], 'constant_value': 0.f, 'mode': 'constant'}" ----
typedef struct fen_dnn_DnnLayerPadding2 {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t pads[4];                     // top, left, bottom, right
  float constant_value;
  int32_t padding_mode;
  fen_dnn_Env *env;
} fen_dnn_DnnLayerPadding2;
FEN_DNN_API void *fen_dnn_create_DnnLayerPadding2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerPadding2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerPadding2_getDefaultParams(void);
// One input ("fen_dnn_DnnLayerPadding2_init(): %s doesn't have just one
// input.\n") of rank 4 ("...%s input rank is not 4 but %d.\n"), both
// FEN_DNN_ERROR_PARAM; pads not negative (the failed check and
// FEN_DNN_ERROR_PARAM: the routines write whole rows); reflect pads below
// their extent ("...%s pads values are larger than input size-1\n"),
// symmetric pads at most their extent ("...larger than input size\n"),
// FEN_DNN_ERROR_STATE. Output: generic (N, H + T + B, W + L + R, C); its
// range the input's widened to 0. Ops: the output's element count.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPadding2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerPadding2_cleanup(void *object);

// ---- zero_padding2: "{'pads': [0, 0, 0, 0], 'padding_color': [0.0, 0.0, 0.0]}" ----
typedef struct fen_dnn_DnnLayerZeroPadding2 {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t pads[4];
  float padding_color[4];              // fewer given: the last repeated; none: 0
  fen_dnn_Env *env;
} fen_dnn_DnnLayerZeroPadding2;
FEN_DNN_API void *fen_dnn_create_DnnLayerZeroPadding2(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerZeroPadding2(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerZeroPadding2_getDefaultParams(void);
// As padding2, the messages named "fen_dnn_DnnLayerZeroPadding2_parse()".
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerZeroPadding2_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerZeroPadding2_cleanup(void *object);

// ---- resize: "{'size': [0, 0], 'scale': [0, 0], 'mode': 'bilinear', 'grid_mode': 'normal',
//               'keeps_aspect_ratio': false, 'padding_color': [0.0, 0.0, 0.0, 0.0]}" ----
typedef struct fen_dnn_DnnLayerResize {
  fen_dnn_DnnLayer *layer;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t size[2];                     // output height, width
  int32_t mode;
  int32_t grid_mode;
  int32_t keeps_aspect_ratio;
  float padding_color[4];
  fen_dnn_Env *env;
} fen_dnn_DnnLayerResize;
FEN_DNN_API void *fen_dnn_create_DnnLayerResize(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnLayerResize(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnLayerResize_getDefaultParams(void);
// A second input from an immutable layer gives 'scale' (its first two
// values; uint8, int32, int64, float32 or float64, else "Unsupported data
// type: %s\n" and FEN_DNN_ERROR_UNSUPPORTED; no data: the failed check
// "!scales || NULL == fen_dnn_Tensor_get(scales)", FEN_DNN_ERROR_PARAM);
// otherwise one input ("fen_dnn_DnnLayerResize_init(): %s doesn't have one
// input.\n"), of rank 4 ("...%s input is invalid. \n"), FEN_DNN_ERROR_STATE.
// Size from 'size', overridden by positive 'scale' (floor(s H + 0.5));
// both at least 1 ("...init(): invalid size [%d, %d].\n",
// FEN_DNN_ERROR_PARAM). Output: generic (N, H', W', C). Ops: its element
// count, four times for bilinear.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerResize_init(void *object, fen_dnn_DnnLayer *layer);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnLayerResize_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_padding2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_zero_padding2;
FEN_DNN_API extern const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_resize;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_layers {

// What both padding inits share: one rank-4 input (messages "<fn>: %s
// doesn't have just one input.\n", "<fn>: %s input rank is not 4 but
// %d.\n", FEN_DNN_ERROR_PARAM), 'pads' read into pads (refused when
// negative), messages reported from source; *input set. The pads parse result is OR-ed into *parsed.
fen_dnn_Result readPadded(fen_dnn_DnnLayer *layer, fen_dnn_Env *env, const char *source, const char *fn, int32_t *pads, fen_dnn_Tensor **input,
                          fen_dnn_Result *parsed);
// The padded output (generic, (N, H + T + B, W + L + R, C)), its range the
// input's widened to 0, and the ops; *output set.
fen_dnn_Result enablePadded(fen_dnn_DnnLayer *layer, const int32_t *pads, const fen_dnn_Tensor *input, fen_dnn_Tensor **output);

}  // namespace fen_dnn_layers
