// The routines of the layout layer types. Every one accepts each layer its
// descriptor matches (init gives FEN_DNN_OK) and writes its stage into
// slot 0 without a name; a compile whose blobs hold two dtypes gives
// FEN_DNN_ERROR_UNSUPPORTED (a routine that moves elements serves one).
#pragma once

#include "fen_dnn_dnn_layers_layout.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- TransposeCpuNaive: "cpu:<ten dtypes>:chf,chl/naive" ----
// TransposeCpu: "cpu:<ten dtypes>:chf,chl" (level fast)
//
// The permutation is the layer's axes in the numbering of the routine's
// channel order: output axis k reads input axis permutation[k]. In the chf
// order the input blob is laid out channel-first; inside an adapt layer's
// child net the output is laid out in the other order than the input.
typedef struct fen_dnn_DnnRoutineTransposeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerTranspose *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t permutation[8];
  int32_t laid_shape[8];               // the input's extents in memory order
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineTransposeCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineTransposeCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineTransposeCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_cleanup(void *object);
// Rank 2 or more: one task through fen_dnn_Tensor_transpose; rank 1 or
// less: no stage (the output is the input's storage).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// The elements, and the input's range and quantisation with a per-channel
// axis moved as the layer's axes move it.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

typedef struct fen_dnn_DnnRoutineTransposeCpu {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerTranspose *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t permutation[8];
  int32_t line_axis;                   // copied as one strided run
  int32_t task_axis;                   // one task per index
  int32_t outer_axis;                  // ends a task's walk
  int32_t rank;
  int32_t out_shape[8];                // in memory order
  int64_t out_strides[8];              // elements
  int64_t in_strides[8];               // elements, of the input axis each output axis reads
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineTransposeCpu;
FEN_DNN_API void *fen_dnn_create_DnnRoutineTransposeCpu(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineTransposeCpu(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTransposeCpu_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTransposeCpu_cleanup(void *object);
// Line axis: the first output axis reading the input's innermost one when
// it is at least as long as the output's last, else the last. Task axis:
// of the others, the one whose index leaves closest to 32768 elements
// (later ones win ties); one task per index. Outer axis: the lowest other
// one (rank 3 or more). Rank 1 or less: no stage. An element size other
// than 1, 2, 4 or 8 logs "fen_dnn_DnnRoutineTransposeCpu()_compile:
// unsupported dtype '%s'." and gives FEN_DNN_ERROR_STATE.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineTransposeCpu_compile(void *object, fen_dnn_DnnForward *forward);

// ---- PermuteCpuNaive, BroadcastCpuNaive, UnsqueezeCpuNaive: "cpu/naive" ----
// (broadcast: "cpu:<ten dtypes>/naive"; unsqueeze: not registered)
typedef struct fen_dnn_DnnRoutinePermuteCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerPermute *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutinePermuteCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutinePermuteCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutinePermuteCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePermuteCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePermuteCpuNaive_cleanup(void *object);
// One task: fen_dnn_Tensor_permute with the layer's axis and order.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutinePermuteCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

typedef struct fen_dnn_DnnRoutineBroadcastCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerBroadcast *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineBroadcastCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineBroadcastCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineBroadcastCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_cleanup(void *object);
// One task: fen_dnn_DnnRoutineBroadcastCpuNaive_forward.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// fen_dnn_Tensor_broadcast to the layer's target shape.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

typedef struct fen_dnn_DnnRoutineUnsqueezeCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerUnsqueeze *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineUnsqueezeCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineUnsqueezeCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineUnsqueezeCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineUnsqueezeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineUnsqueezeCpuNaive_cleanup(void *object);
// No stage: the output is the input's storage in another shape.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineUnsqueezeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- DepthToSpaceCpuNaive, SpaceToDepthCpuNaive, RotateCpuNaive: "cpu/naive" ----
// Images (N, H, W, C); the runs of C values are copied whole.
typedef struct fen_dnn_DnnRoutineDepthToSpaceCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthToSpace *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t rows_per_task;               // max(1, 65536 / (W' C')) output rows
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthToSpaceCpuNaive;
typedef fen_dnn_DnnRoutineDepthToSpaceCpuNaive fen_dnn_DnnRoutineSpaceToDepthCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthToSpaceCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthToSpaceCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_cleanup(void *object);
// N x ceil(H' / rows per task) tasks of output rows.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// Output (n, y, x, 0 .. C'-1) = input (n, y / bs, x / bs, ((y mod bs) bs + x mod bs) C' ...).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API void *fen_dnn_create_DnnRoutineSpaceToDepthCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineSpaceToDepthCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSpaceToDepthCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSpaceToDepthCpuNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSpaceToDepthCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);
// Output (n, y, x, (dy bs + dx) C ...) = input (n, y bs + dy, x bs + dx, 0 .. C-1).
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineSpaceToDepthCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);

typedef struct fen_dnn_DnnRoutineRotateCpuNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerRotate *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t image_size;                  // elements of one image, at least 1
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineRotateCpuNaive;
FEN_DNN_API void *fen_dnn_create_DnnRoutineRotateCpuNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineRotateCpuNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineRotateCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineRotateCpuNaive_cleanup(void *object);
// One task per image. Quarter turns counter-clockwise: case 1 moves (y, x)
// to (W - 1 - x, y), case 2 to (H - 1 - y, W - 1 - x), case 3 to (x, H - 1 -
// y). Extents that do not fit the case: the failed check "width !=
// output_width || height != output_height" (cases 0, 2) or "width !=
// output_height || height != output_width" (1, 3) and FEN_DNN_ERROR.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineRotateCpuNaive_compile(void *object, fen_dnn_DnnForward *forward);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_TransposeCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_TransposeCpu;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PermuteCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_BroadcastCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_UnsqueezeCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthToSpaceCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SpaceToDepthCpuNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_RotateCpuNaive;

FEN_DNN_EXTERN_C_END

namespace fen_dnn_routines {

// What both transpose routines work out: the permutation in the numbering
// of the routine's channel order (output axis k reads input axis
// permutation[k]), and the input's extents in memory order (channel-first
// for a routine of the chf order).
void transposePermutation(const fen_dnn_DnnRoutine *routine, const fen_dnn_DnnLayerTranspose *obj, int32_t *permutation);
void transposeLaidShape(const fen_dnn_DnnRoutine *routine, const fen_dnn_Tensor *input, int32_t *laid_shape);

}  // namespace fen_dnn_routines
