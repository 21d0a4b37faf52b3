// The routines of the shape and constant layer types. All use the null
// recipe and reset; their stages go into slot 0.
#pragma once

#include "fen_dnn_dnn_layers_shape.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- ReshapeCpuNaive: "cpu:<ten dtypes>/naive," ----
// init: outside the chf origin the output is a view of the input's
// storage (forced in place); in the chf origin a child net of source,
// transpose chl to chf, reshape of the channel-first shape, transpose back
// and sink. compile: no stage, except for qint8 and quint8 data, whose
// quantisation goes to the output (at compile when the input's bounds are
// both known, else by one unnamed task).
typedef struct fen_dnn_DnnRoutineReshapeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerReshape *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineReshapeCpuNaive;

// ---- ShapeCpuNaive: "cpu/naive" ----
// One "forward" task writing the input's extents, channel-first ([s0,
// s(r-1), s1, ..]) when the layer's origin is chf.
typedef struct fen_dnn_DnnRoutineShapeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerShape *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineShapeCpuNaive;

// ---- ConstCpuNaive: "cpu/naive" ----
// The value copied into the output: with with_batch one task per output
// item t copying value item t (item 0 for every t when the value has fewer
// items than the output), else one task copying the whole value.
typedef struct fen_dnn_DnnRoutineConstCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConst *obj;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *value;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConstCpuNaive;

// ---- ConstOfShapeCpuNaive: "cpu/naive" ----
// One "forward" stage of (ops - 1) / 65536 + 1 tasks, each filling 65536
// elements with the value: 4-byte (int32, float32) or 8-byte (int64)
// elements; another dtype: FEN_DNN_ERROR_UNSUPPORTED at compile.
typedef struct fen_dnn_DnnRoutineConstOfShapeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConstOfShape *obj;
  int32_t per_task;                    // 65536
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConstOfShapeCpuNaive;

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ReshapeCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ShapeCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConstCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ConstOfShapeCpuNaive;

FEN_DNN_EXTERN_C_END
