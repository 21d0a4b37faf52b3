// The NEON Winograd routines of libfennic_virore (registered by
// fen_dnn_install_DnnNeon): conv2 "cpu/wg3x3_nxn_neon" and
// "cpu/wg3x3_nxn2_neon" by F(m x m, 3 x 3), and the three layers of a
// Winograd chain, wg2enc, wg2conv and wg2dec "cpu/neon".
//
// conv2 by tiles: a float32 3 x 3 kernel, strides and dilations 1, output
// tiles of m = tile_size (2, 4, 6 or 8; every other value, 10 included, is
// refused at init with FEN_DNN_ERROR_UNSUPPORTED, no log line) that both
// output extents reach. Each tile's (m + 2)^2 input window (zero outside
// the input) becomes B^T D B per input channel, is multiplied with the
// kernel set "float32_wg3x3_tile<m>" (blocks of 32, 16, 8, 4, 1 output
// channels, [alpha][alpha][C w], fused on four lanes, a multiply and an add
// for single channels; input channels in chunks of cache / (4 w), at least
// one) and comes back as A^T M A plus the bias, with the fused ReLU. The
// last tile of a row or column is moved back onto the output's edge and
// writes only the pixels its neighbour does not: every output pixel is
// written by one task. Tile transforms run in the routine on four-lane
// channel groups and allocate nothing. Compile: FEN_DNN_ERROR_STATE after a
// failed check for missing blobs, kernel set or bias, or shapes that do not
// agree; FEN_DNN_ERROR_UNSUPPORTED for other than float32.
#pragma once

#include "fen_dnn_dnn_layers_conv.h"
#include "fen_dnn_dnn_routine_cpu.h"
#include "fen_dnn_winograd.h"

FEN_DNN_EXTERN_C_BEGIN

// nxn: one stage; a task carries task_unit tiles through all three steps
// in the scratch pair of the worker that runs it ("temp_input_%d" [1,
// task_unit alpha, alpha, C] and "temp_output_%d" [1, task_unit alpha,
// alpha, K] for every worker of the network's executor). Recipe "{'cache':
// [8192, 16384, 32768], 'task_unit': [4, 8, 16], 'tile_size': [2, 4, 6,
// 8]}"; init also refuses a layer with fewer tiles than task_unit, and a
// cache or task_unit below 1 (FEN_DNN_ERROR_PARAM after a failed check);
// FEN_DNN_ERROR_MALLOC when a work tensor cannot be added.
typedef struct fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t cache;
  int32_t task_unit;
  int32_t tile;                        // m
  int32_t alpha;                       // m + 2
  int32_t alpha2;
  fen_dnn_Matrix AT;                   // m x alpha
  fen_dnn_Matrix G;                    // alpha x 3
  fen_dnn_Matrix BT;                   // alpha x alpha
  int32_t OH, OW;
  int32_t tiles_down, tiles_across, tiles_per_image, tiles_total;
  fen_dnn_Tensors *kernel;             // "float32_wg3x3_tile<m>"
  fen_dnn_Tensor *bias;                // NULL without one
  int32_t block_ends[5];               // blocks of width 32, down to 16, 8, 4, 1
  fen_dnn_Tensor **temp_inputs;        // one per worker
  fen_dnn_Tensor **temp_outputs;
  int32_t temp_num;
  char format[32];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuWg3x3_nxnNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuWg3x3_nxnNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
// Output rectangle [x0, x1) x [y0, y1) of tile t of an image, and its input
// window (moved by the leading pads, 2 wider). FEN_DNN_OK.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_translateToOutput(void *object, int32_t tile, int32_t *x0,
                                                                                     int32_t *y0, int32_t *x1, int32_t *y1);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxnNeon_translateToInput(void *object, int32_t tile, int32_t *x0,
                                                                                    int32_t *y0, int32_t *x1, int32_t *y1);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxnNeon;

// nxn2: three unnamed stages over the whole batch, in the work tensors
// "temp_input" [N, tiles alpha, alpha, C] and "temp_output" [N, tiles alpha,
// alpha, K]: one input tile per task; the sums of one (image, position,
// block) over every tile of the image per task; one output tile per task.
// Recipe "{'cache': [8192, 16384, 32768], 'tile_size': [2, 4, 6, 8]}".
typedef struct fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t cache;
  int32_t tile;
  int32_t alpha;
  int32_t alpha2;
  fen_dnn_Matrix AT;
  fen_dnn_Matrix G;
  fen_dnn_Matrix BT;
  int32_t block_ends[5];               // stage-1 sections end at alpha2 x these
  int32_t OH, OW;
  int32_t tiles_down, tiles_across, tiles_per_image, tiles_total;
  fen_dnn_Tensors *kernel;
  fen_dnn_Tensor *bias;
  fen_dnn_Tensor *temp_input;
  fen_dnn_Tensor *temp_output;
  char format[32];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuWg3x3_nxn2Neon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuWg3x3_nxn2Neon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_preprocess(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_postprocess(void *object, int32_t task, fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_translateToOutput(void *object, int32_t tile, int32_t *x0,
                                                                                      int32_t *y0, int32_t *x1, int32_t *y1);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg3x3_nxn2Neon_translateToInput(void *object, int32_t tile, int32_t *x0,
                                                                                     int32_t *y0, int32_t *x1, int32_t *y1);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWg3x3_nxn2Neon;

// ---- wg2enc, wg2conv, wg2dec "cpu/neon": one "forward" stage each ----
// Geometry from the layer's fen_dnn_Winograd2; matrices
// fen_dnn_Winograd__getBT / getAT (a tile / kernel pair without them is
// refused at init, FEN_DNN_ERROR_UNSUPPORTED). Tasks split per image.
// wg2enc: blocks (tile row, tile column, 32 input channels) of
// blocks_in_task, column pass into the worker's row of "tmp_input" [T,
// alphaH, alphaW, 32], row pass into the output; passes of 32, or 16, 8,
// 4 and single channels. wg2conv: K a multiple of 16 (else refused); kernel
// set "float32_winograd<mH>x<mW>_hwck16s"; a task sums one (position, 16
// output channels, group of gxys_in_task tiles) over input channels in
// chunks of cache / 64 rounded down to 4 (at least 4), three tiles at a
// time. wg2dec: K a multiple of 16; the row pass into the worker's row of
// "tmp_output" [T, mH, alphaW, 64], the column pass plus bias and ReLU into
// the output, cut at its edge. T is the larger of the network's worker
// count and its executor's. Recipes: "{'blocks_in_task': [1, 2, 4, 8]}"
// (wg2enc, wg2dec), "{'cache': [8192, 16384, 32768], 'gxys_in_task': [6,
// 12, 24, 48]}" (wg2conv); a value below 1 (cache below 256) is refused
// with FEN_DNN_ERROR_PARAM after a failed check. init gives
// FEN_DNN_ERROR_MALLOC when the work tensor cannot be added; compile
// FEN_DNN_ERROR_STATE after a failed check for missing blobs or kernel set
// or shapes unlike the geometry.
typedef struct fen_dnn_DnnRoutineWg2encCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerWg2enc *obj;
  int32_t blocks_in_task;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *tmp_input;
  int32_t rows;                        // of tmp_input: workers served
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineWg2encCpuNeon;
typedef struct fen_dnn_DnnRoutineWg2convCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerWg2conv *obj;
  int32_t cache;
  int32_t gxys_in_task;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineWg2convCpuNeon;
typedef struct fen_dnn_DnnRoutineWg2decCpuNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerWg2dec *obj;
  int32_t blocks_in_task;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *bias;
  fen_dnn_Tensor *tmp_output;
  int32_t rows;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineWg2decCpuNeon;
#define FEN_DNN_WG2_NEON_DECLARE(X)                                                                                       \
  FEN_DNN_API void *fen_dnn_create_DnnRoutine##X##CpuNeon(fen_dnn_Env *env);                                            \
  FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutine##X##CpuNeon(fen_dnn_Env *env, void *object);                    \
  FEN_DNN_API const char *fen_dnn_DnnRoutine##X##CpuNeon_getParamsRecipe(void *object);                                 \
  FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine##X##CpuNeon_init(void *object, fen_dnn_DnnRoutine *routine);           \
  FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine##X##CpuNeon_cleanup(void *object);                                      \
  FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine##X##CpuNeon_compile(void *object, fen_dnn_DnnForward *forward);         \
  FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutine##X##CpuNeon_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg); \
  FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_##X##CpuNeon;
FEN_DNN_WG2_NEON_DECLARE(Wg2enc)
FEN_DNN_WG2_NEON_DECLARE(Wg2conv)
FEN_DNN_WG2_NEON_DECLARE(Wg2dec)
#undef FEN_DNN_WG2_NEON_DECLARE

FEN_DNN_EXTERN_C_END
