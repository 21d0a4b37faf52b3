// The NEON float32 routines (registered by fen_dnn_install_DnnNeon). Each
// is a record of the seven routine operations over a plain object that
// starts with the fen_dnn_DnnRoutine it serves, the owner layer and the
// layer's type object (obj) and ends with the Env.
//
// Shared rules:
// - Tuning values come from the routine's parameters (normalised against
//   its recipe) at init, truncated toward zero; a value below 1, or a cache
//   too small for the widest channel block's weights, is refused there with
//   FEN_DNN_ERROR_PARAM after a failed check (recipes come from model files).
// - The fused ReLU: none without has_relu; max(x, 0) when relu_max_value is
//   negative; min(max(x, 0), relu_max_value) otherwise, so 0 clips to 0 in
//   every routine and every channel block, as the portable routines do.
// - Vector loops work on whole groups of four lanes with fused
//   multiply-adds; what is left (single channels, the last elements of a
//   slice) goes through scalar code with a separate multiply and add.
// - Convolution output channels go in blocks of 32, then at most one each
//   of 16, 8 and 4, then single channels; each block reads its own weight
//   tensor of the "float32_hwck32s" (conv2) or "float32_hwk32s"
//   (depthwise_conv2) set. A task computes one row group of one block of
//   one image; tasks write disjoint outputs.
#pragma once

#include "fen_dnn_conv2_task_mgr.h"
#include "fen_dnn_dnn_layers_conv.h"
#include "fen_dnn_dnn_layers_eltwise.h"
#include "fen_dnn_dnn_routine_cpu.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- add "cpu:chf,chl/neon": 2 to 8 inputs of the output's shape ----
// Recipe "{'task_unit': [512, ..., 65536]}" (elements per task, built-in
// 8192). init refuses a broadcasting add (FEN_DNN_ERROR_UNSUPPORTED).
// The sum runs in input order ((in0 + in1) + in2) ...
typedef struct fen_dnn_DnnRoutineAddCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerAdd *obj;
  fen_dnn_Tensor *inputs[8];
  fen_dnn_Tensor *output;
  int32_t task_unit;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineAddCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineAddCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineAddCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineAddCpuNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineAddCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuNeon;

// ---- conv2 "cpu/owc32_neon", "cpu/owowc32_neon", "cpu/woc32_neon" ----
// One class, three task functions: owc32 keeps a block's accumulators in
// registers per output pixel; owowc32 runs kernel rows outside the output
// columns and woc32 kernel taps outside the output pixels (input channels
// in chunks of cache / (4 w)), both keeping partial sums in the output and
// applying the ReLU in a pass at the end of the task. All three add the
// same products in the same order (kernel row, kernel column, input
// channel) and give the same bits. Recipe "{'cache': [8192], 'task_ops':
// [65536, 32768, 131072]}"; init refuses a kernel of rank other than 4
// (FEN_DNN_ERROR_UNSUPPORTED, no log line) and a cache below 128 bytes (one
// input channel of a 32-channel block). Compile: FEN_DNN_ERROR_STATE after
// a failed check when a blob or the kernel set cannot be had,
// FEN_DNN_ERROR_UNSUPPORTED for blobs or weights other than float32.
typedef struct fen_dnn_DnnRoutineConv2CpuOwc32Neon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  int32_t cache;
  int32_t task_ops;                    // multiply-adds per output channel per task
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;             // "float32_hwck32s": one (KH, KW, C, w) tensor per block
  fen_dnn_Tensor *bias;                // NULL without one
  int32_t rows_in_task;
  int32_t row_groups;
  int32_t block_ends[5];               // blocks of width 32, down to 16, 8, 4, 1
  int32_t task_ends[5];                // row_groups x block_ends
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuOwc32Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuOwc32Neon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuOwc32Neon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuOwc32Neon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwc32Neon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuOwowc32Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWoc32Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuOwc32Neon;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuOwowc32Neon;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWoc32Neon;

// ---- depthwise_conv2 "cpu/owc32_neon": kernel set "float32_hwk32s" ----
// Recipe "{'cache': [8192], 'task_ops': [32768, 65536, 131072]}" (cache is
// read, not used). Compile fails as the conv2 routine's, and with
// FEN_DNN_ERROR_STATE for a stride or dilation below 1. With several
// workers (all_blocks; up to 2^31 - 1 rows over the images, the one-block
// split beyond) a step first shares every image's rows out evenly
// to split_workers homes (one per worker, at most 32), then row_groups
// tasks (one per home) take rows over every channel block, row by row,
// rows_in_task at a time (the rows of task_ops multiply-adds over every
// channel, at least 1): a worker its own home's from the front, then the
// fullest home's from the back.
typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;             // one (KH, KW, w) tensor per block
  fen_dnn_Tensor *bias;
  int32_t task_ops;                    // multiply-adds of a 32-channel block per task
  int32_t cache;
  int32_t rows_in_task;
  int32_t row_groups;
  int32_t block_ends[5];
  int32_t task_ends[5];
  int32_t all_blocks;                  // 1: a task walks every block of its rows, row by row (several workers)
  int32_t split_workers;               // homes of the rows (all_blocks)
  uint64_t claims[256];                // per home, 8 words apart: end << 32 | next row (all_blocks)
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuOwc32Neon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuOwc32Neon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuOwc32Neon;

// ---- conv2 "cpu/m1x1l_neon" and "cpu/m1x1l2_neon": single-tap conv2 ----
// One object shape, two classes: m1x1l cuts the output channels into
// blocks of 16 then 8 ("float32_ck16s", K a multiple of 8) and steps three
// pixels at a time; m1x1l2 into blocks of 12, 8, 4 ("float32_ck12s", K a
// multiple of 4) and steps four. init refuses (FEN_DNN_ERROR_UNSUPPORTED,
// no log line) any kernel but a rank-4 1 x 1 one, strides or dilations
// other than 1, a non-zero pad or an odd C; a cache whose channel chunk
// (cache / (4 w) of the widest block, down to a multiple of 4) is below 4,
// or an oxynum_in_task below 1, with FEN_DNN_ERROR_PARAM after a failed
// check. A task computes every block (all_blocks, with more than one) over
// one group of pixels of one image, a run of group_pixels (oxynum_in_task
// widened to whole multiples while the run's input takes at most 16 KB) at
// a time through every block; one worker takes one run per task, several
// workers groups of oxynum_in_task widened to about four tasks per worker
// (pixels_in_task). Every output
// is the bias (or 0) followed by fused multiply-adds over the input
// channels in order, chunk by chunk. Compile fails as the owc32 routine's,
// and with FEN_DNN_ERROR_STATE for more than 2^31 - 1 pixels per image.
typedef struct fen_dnn_DnnRoutineConv2CpuM1x1lNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;             // one (C, w) tensor per block
  fen_dnn_Tensor *bias;                // NULL without one
  int32_t cache;
  int32_t oxynum_in_task;              // tuned output pixels per task
  int32_t group_count;                 // pixel groups per block
  int32_t pixels_in_task;              // group_pixels on one worker, else oxynum_in_task widened (compile)
  int32_t all_blocks;                  // 1: a task computes every block of its pixels (several blocks)
  int32_t block_ends[4];               // blocks of the widest width, down to 8, 4, 1
  int32_t task_ends[4];                // group_count x block_ends
  int32_t group_pixels;                // pixels of a run through every block (compile)
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuM1x1lNeon;
typedef fen_dnn_DnnRoutineConv2CpuM1x1lNeon fen_dnn_DnnRoutineConv2CpuM1x1l2Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuM1x1lNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuM1x1lNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuM1x1lNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1lNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1lNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1lNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuM1x1l2Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuM1x1lNeon;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuM1x1l2Neon;

// ---- conv2t "cpu/neon": transposed conv2 over fen_dnn_Conv2TaskMgr groups ----
// Accepts every conv2t layer (no recipe). Compile builds the task
// manager's groups of 32, 16, 8, 4 and 1 output channels (flipped group
// kernels) and bands of output rows; a task fills its band with the bias,
// scatters each tap's input pixels into it (input channels in chunks of
// 8192 / (4 w)) and applies the fused ReLU last. Compile:
// FEN_DNN_ERROR_MALLOC when the kernel or a needed bias cannot be had, or
// the task manager's error; FEN_DNN_ERROR_UNSUPPORTED for blobs or weights
// other than float32; FEN_DNN_ERROR_STATE after a failed check when the
// kernel does not match the blobs' channels or the tasks do not fit a
// signed 32-bit count.
typedef struct fen_dnn_DnnRoutineConv2tCpuNeon {
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2t *obj;         // taken at compile
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // as stored: (kh, kw, K, C)
  fen_dnn_Tensor *bias;                // NULL without one
  fen_dnn_Conv2TaskMgr tasks;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2tCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2tCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2tCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2tCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2tCpuNeon;

// ---- madd "cpu/neon": input x scale + bias over broadcast weights ----
// Recipe "{'ops_in_task': [32768, 16384, 65536]}" (below 1: refused at init
// with FEN_DNN_ERROR_PARAM); accepts every madd layer. The weights come
// in "float32_bcast(..)" over the block of L elements they repeat on; each
// of the B images of the layer's own input is seen as rows of L (rows > 1:
// tasks of channel blocks 16, then 8, 4, 2, 1 over row groups) or as one
// row (tasks of ops_in_task elements). v = bias + x scale (1 and 0 for an
// absent weight), fused on four lanes, a multiply then an add for the
// rest. Compile: FEN_DNN_ERROR_MALLOC when the format text cannot be made,
// FEN_DNN_ERROR_STATE when a weight the layer has cannot be had in it or
// the blobs are not B x rows x L, FEN_DNN_ERROR_UNSUPPORTED for other
// than float32; all after a failed check.
typedef struct fen_dnn_DnnRoutineMaddCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerMadd *obj;
  int32_t ops_in_task;                 // elements per task
  fen_dnn_Tensor *scale;               // L values, or NULL
  fen_dnn_Tensor *bias;                // L values, or NULL
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t batch;                       // B: the input's extent 0
  int32_t count;                       // L
  int64_t rows;                        // rows of L per image
  int32_t splits;                      // channel blocks (rows > 1) or ranges
  int32_t rows_per_task;
  int32_t row_groups;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineMaddCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineMaddCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineMaddCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineMaddCpuNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaddCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaddCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineMaddCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MaddCpuNeon;

// ---- dense "cpu/neon": kernel in "float32_kck32" (no recipe) ----
// Accepts every dense layer. A task computes outputs_per_task output
// channels (2048 / C rounded up to a multiple of 32, at least 32) of one
// input row: blocks of 32, then at most one each of 16, 8 and 4 with fused
// multiply-adds from the bias (or 0) over c in order, then single channels
// with a multiply and an add. Compile: FEN_DNN_ERROR_STATE after a failed
// check when a blob, the kernel or a needed bias cannot be had or the
// shapes disagree, FEN_DNN_ERROR_UNSUPPORTED for other than float32.
typedef struct fen_dnn_DnnRoutineDenseCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDense *obj;
  fen_dnn_Tensor *input;               // N, C
  fen_dnn_Tensor *output;              // N, K
  fen_dnn_Tensor *kernel;              // "float32_kck32": C K values
  fen_dnn_Tensor *bias;                // NULL without one
  int32_t outputs_per_task;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDenseCpuNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDenseCpuNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDenseCpuNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DenseCpuNeon;

FEN_DNN_EXTERN_C_END
