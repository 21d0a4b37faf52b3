// The "cpu/naive" routines of the image-filter layer types, float32 on
// (N, H, W, C). Their tuning recipe is "{'ops_in_task': [32768, 65536]}":
// tasks are sized at 8 bytes per element and channel. Blobs that are not
// float32 of rank 4 are refused at compile (FEN_DNN_ERROR_UNSUPPORTED after
// a failed check).
#pragma once

#include "fen_dnn_dnn_layers_filter.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- BoxFilterCpuNaive ----
typedef struct fen_dnn_DnnRoutineBoxFilterCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerBoxFilter *obj;
  fen_dnn_Tensor *input0;
  fen_dnn_Tensor *input1;              // the product form, or NULL
  fen_dnn_Tensor *output;
  int32_t ops_in_task;
  int32_t rows_per_task;
  int32_t cols_per_task;
  fen_dnn_Tensor *moving_sum_y;        // work float32 (N, H, W, C): the horizontal window sums
  fen_dnn_Tensor *numel_y;             // work int32 (N, H, W): the pixels in each horizontal window
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineBoxFilterCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineBoxFilterCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineBoxFilterCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineFilterCpuNaive_getParamsRecipe(void *object);
// Reads ops_in_task (below 1: UNSUPPORTED) and declares the work tensors
// ("NULL == self->moving_sum_y || NULL == self->num_y" /
// FEN_DNN_ERROR_MALLOC without them).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBoxFilterCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBoxFilterCpuNaive_cleanup(void *object);
// Slot 0, the row pass: max(1, ceil(ops_in_task / (W C 8))) rows per task,
// N ceil(H / rows) tasks; running sums along each row (add the entering
// column, then subtract the leaving one) and the window's pixel count.
// Slot 1, the column pass: ceil(ops_in_task / (H C 8)) columns per task, N
// ceil(W / columns) tasks; running sums of the row sums and counts down
// each column, out = sum / count. An image narrower or lower than 2r + 1
// is instead summed directly over each clipped window (rows, then
// columns) by the row pass, and the column pass has nothing to do.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBoxFilterCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- FastGuidedFilterCpuNaive ----
typedef struct fen_dnn_DnnRoutineFastGuidedFilterCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerFastGuidedFilter *obj;
  int32_t ops_in_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineFastGuidedFilterCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineFastGuidedFilterCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineFastGuidedFilterCpuNaive(fen_dnn_Env *env, void *object);
// The child net, every layer requested as "cpu": sources "input",
// "guide_l", "guide_h"; box filters "mean_guide" (guide_l), "mean_output"
// (input), "covar_guide_output" (guide_l, input), "var_guide" (guide_l,
// guide_l) of the layer's radius; "fast_guided_filter_regression" (guide_h
// and the four means, the layer's epsilon); "sink". The OR of the
// building steps. compile adds no stage.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterCpuNaive_cleanup(void *object);

// ---- FastGuidedFilterRegressionCpuNaive ----
typedef struct fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerFastGuidedFilterRegression *obj;
  fen_dnn_Tensor *inputs[5];
  fen_dnn_Tensor *output;
  int32_t ops_in_task;
  int32_t elems_per_task;              // calc_coef
  int32_t rows_per_task;               // regress
  fen_dnn_Tensor *A_l;                 // work float32, input 1's shape
  fen_dnn_Tensor *b_l;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineFastGuidedFilterRegressionCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineFastGuidedFilterRegressionCpuNaive(fen_dnn_Env *env, void *object);
// Reads ops_in_task and declares "A_l" and "b_l" ("NULL == self->A_l ||
// NULL == self->b_l" / FEN_DNN_ERROR_MALLOC without them).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_cleanup(void *object);
// "calc_coef": max(1, ceil(ops_in_task / 8)) low-resolution elements per
// task within a batch item: A = (cIp - mI mp) / (epsilon + (cII - mI mI)),
// b = mp - A mI. "regress": max(1, ceil(ops_in_task / (W_h C_h 8))) output
// rows per task: A and b sampled bilinearly at ((y + 0.5) / H_h) H_l - 0.5
// (limited to H_l - 1, then to 0; columns alike), out = guide A + b.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineFastGuidedFilterRegressionCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_BoxFilterCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_FastGuidedFilterCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_FastGuidedFilterRegressionCpuNaive;

FEN_DNN_EXTERN_C_END
