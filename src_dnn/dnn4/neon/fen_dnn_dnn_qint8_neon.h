// The shared stages of the NEON qint8 routines: the requantiser that turns
// int32 accumulators into qint8 values, and the re-layouts that give a qint8
// tensor four bytes per position. They are member objects of a routine, not
// routines: the owner constructs, initialises, compiles and cleans them up
// with itself, and compile appends their stages to the owner's forward
// record (task argument: the member object).
#pragma once

#include "fen_dnn_dnn.h"
#include "fen_dnn_dnn_layers_conv.h"
#include "fen_dnn_spinlock.h"
#include "fen_dnn_tensor.h"
#include "fen_dnn_tensor_mgr.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- requantiser: qint32 accumulators (N, ..., C) -> qint8 output ----
// Axis 0 is the batch (N), the last axis the channels (C), everything
// between counts as pixels (HW); each batch item is dense with the channel
// innermost, only the axis-0 strides are taken from the tensors. `input`'s
// quantisation is symmetric, per tensor or per channel on the last axis
// (real = scale x integer); `output` is quantised per tensor.
typedef struct fen_dnn_DnnQint32ToQint8Neon {
  fen_dnn_Tensor *input;               // borrowed: the accumulators
  fen_dnn_Tensor *output;              // borrowed: the qint8 output
  int32_t minmax_pixels_in_task;
  int32_t cast_pixels_in_task;
  float minv;                          // range seen in this pass (or the fixed bounds)
  float maxv;
  fen_dnn_Spinlock lock;               // guards minv / maxv while range tasks merge
  fen_dnn_Env *env;
} fen_dnn_DnnQint32ToQint8Neon;

// All four return 0. construct also binds the lock to env; init and cleanup
// clear input .. maxv (init re-initialises the lock, cleanup releases it).
FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnQint32ToQint8Neon(fen_dnn_DnnQint32ToQint8Neon *self,
                                                                 fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_init(fen_dnn_DnnQint32ToQint8Neon *self);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_cleanup(fen_dnn_DnnQint32ToQint8Neon *self);
// Appends, after the owner's stages: with both output bounds known,
// "qint32_to_qint8.make_coef" (the output's quantisation is computed now);
// otherwise "qint32_to_qint8.init_minv_maxv", "qint32_to_qint8.calc_minv_maxv"
// (measures the sides the output does not know) and
// "qint32_to_qint8.calc_output_quant"; then "qint32_to_qint8.cast_to_qint8".
// The range stages take known bounds from `input` (the owner copies the
// output's range block there); a side the output knows and `input` does not
// is copied into `input` here, so a range known on one side only never
// publishes the unmeasured side's sentinel. task_ops sizes the tasks (range
// max(1, task_ops / (3 C)) pixels, cast max(1, task_ops / (7 C)) pixels).
// FEN_DNN_ERROR_PARAM (logged, nothing appended) for a NULL tensor, dtypes
// other than qint32 -> qint8, shapes that differ, a rank below 2, an empty
// tensor or tensors without quantisation entries; FEN_DNN_ERROR_STATE is
// OR-ed in for each stage that does not fit the record (it is skipped), and
// the result of computing a fixed output quantisation.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_compile(fen_dnn_DnnQint32ToQint8Neon *self,
                                                               fen_dnn_DnnForward *forward, fen_dnn_Tensor *input,
                                                               fen_dnn_Tensor *output, int32_t task_ops);
// The stage tasks (self = the requantiser). makeCoef / initMinvMaxv:
// FEN_DNN_ERROR_MALLOC without memory for the coefficient array;
// calcOutputQuant: FEN_DNN_ERROR_STATE for an output not quantised per
// tensor; the cast: FEN_DNN_ERROR_STATE for an output scale that is not a
// positive finite number (nothing written). The range and cast members are
// chosen by compile.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_makeCoef(void *self, int32_t task,
                                                                fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_initMinvMaxv(void *self, int32_t task,
                                                                    fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint32ToQint8Neon_calcOutputQuant(void *self, int32_t task,
                                                                       fen_dnn_DnnForwardArg *arg);

// ---- re-layouts of a qint8 tensor to four bytes per position ----
// C4: (..., 3) -> (..., 4), each position (a, b, c) becoming (a, b, c, z);
// i: shape S -> (S, 4), each element x becoming (x, z, x, z); z is the
// source's zero point (computed and stored when unset, clamped to the
// qint8 codes). Both tensors are dense; task 0 copies the source's first
// quantisation entry into the destination's.
typedef struct fen_dnn_DnnQint8ToQint8C4Neon {
  fen_dnn_Tensor *input;               // borrowed
  fen_dnn_Tensor *output;              // borrowed, as a rule the owner's "input_qint8c4"
  int32_t elems_in_task;               // destination bytes a task
  fen_dnn_Env *env;
} fen_dnn_DnnQint8ToQint8C4Neon;
typedef struct fen_dnn_DnnQint8ToQint8iNeon {
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  int32_t elems_in_task;               // source elements a task
  fen_dnn_Env *env;
} fen_dnn_DnnQint8ToQint8iNeon;

// construct / init / cleanup: clear input, output, elems_in_task; 0.
FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnQint8ToQint8C4Neon(fen_dnn_DnnQint8ToQint8C4Neon *self,
                                                                  fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_init(fen_dnn_DnnQint8ToQint8C4Neon *self);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_cleanup(fen_dnn_DnnQint8ToQint8C4Neon *self);
// Appends "qint8_to_qint8": elems_in_task = task_ops / 3 rounded down to a
// multiple of 128, at least 128. FEN_DNN_ERROR_PARAM (logged, nothing
// appended) for NULL or non-qint8 tensors, tensors without quantisation
// entries, ranks or leading extents that differ, or last extents other than
// 3 and 4; FEN_DNN_ERROR_STATE for a full record.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_compile(fen_dnn_DnnQint8ToQint8C4Neon *self,
                                                                fen_dnn_DnnForward *forward, fen_dnn_Tensor *input,
                                                                fen_dnn_Tensor *output, int32_t task_ops);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8C4Neon_qint8ToQint8(void *self, int32_t task,
                                                                     fen_dnn_DnnForwardArg *arg);

FEN_DNN_API fen_dnn_Result fen_dnn_construct_DnnQint8ToQint8iNeon(fen_dnn_DnnQint8ToQint8iNeon *self,
                                                                 fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_init(fen_dnn_DnnQint8ToQint8iNeon *self);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_cleanup(fen_dnn_DnnQint8ToQint8iNeon *self);
// Appends "qint8_to_qint8i": elems_in_task = task_ops / 4 rounded down to a
// multiple of 32, at least 32. FEN_DNN_ERROR_PARAM (logged) unless both are
// qint8 with entries, the destination has one axis more, the same leading
// extents and a last extent of 4; FEN_DNN_ERROR_STATE for a full record.
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_compile(fen_dnn_DnnQint8ToQint8iNeon *self,
                                                               fen_dnn_DnnForward *forward, fen_dnn_Tensor *input,
                                                               fen_dnn_Tensor *output, int32_t task_ops);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnQint8ToQint8iNeon_qint8ToQint8i(void *self, int32_t task,
                                                                     fen_dnn_DnnForwardArg *arg);

// ---- conv2 "cpu:qint8:pc_sym,pc_asym,/woc32h_neon": qint8 NHWC input and
// output (one entry each), kernel per output channel ("pc_asym" exactly:
// asymmetric, else symmetric), weights "qint8_pc_<sym|asym>_hwck32c2s"
// (groups of 32, 16, 8 output channels, input channels in pairs). Recipe
// "{'cache': [8192, 16384, 32768], 'task_ops': [32768, 65536, 131072]}".
//
// The accumulator of channel oc in units of s_x s_w[oc] starts at the bias
// and adds, per tap inside the input, the input-offset term kernel_bias,
// for asymmetric kernels the kernel-offset terms input_bias + base_bias,
// and the 8-bit dot product over the input channels (products in 16 bits,
// channel pairs summed in 32, accumulators wrapping). A three-channel input
// is read through its four-channel re-layout; the fourth channel's product
// with the layout's padding weight is taken out of kernel_bias, so the sum
// is that of the three real channels for asymmetric kernels too.
//
// init makes the works (FEN_DNN_ERROR_MALLOC after the failed check naming
// them) and then refuses with FEN_DNN_ERROR_UNSUPPORTED (works kept) an
// input channel count that is neither even nor 3, an output channel count
// not divisible by 8, a layer that is not a 4-D NHWC convolution, and
// tuning values below 1. compile: stages "qint8_to_qint8" (3 channels),
// "preprocess" (unless the input's bounds are known: then at once),
// "calc_input_bias" (asymmetric), "forward" (instance a 6 + r 2 + k), then
// the requantiser's unless the output's bounds are known (k = 1: qint8
// written directly). FEN_DNN_ERROR_STATE after a failed check without the
// kernel set, a set whose groups do not match, or an unusable input scale
// (preprocess); FEN_DNN_ERROR_UNSUPPORTED for blobs that are not qint8. ----
typedef struct fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  int32_t is_asym;
  int32_t task_ops;
  int32_t cache;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;             // one qint8 KH, KW, P, G, 2 tensor per group
  fen_dnn_Tensor *bias;                // float32 C_out as stored, or NULL
  fen_dnn_Tensor *input_qint8c4;       // 3-channel input widened to 4, else NULL
  fen_dnn_Tensor *kernel_csum;         // int32 KH, KW, C_out
  fen_dnn_Tensor *kernel_bias;         // int32 KH, KW, C_out
  fen_dnn_Tensor *kernel_base_ratio;   // float32 C_out (asym)
  fen_dnn_Tensor *input_bias;          // int32 N, H_in, W_in, C_out (asym)
  fen_dnn_Tensor *base_bias;           // int32 C_out (asym)
  fen_dnn_Tensor *rebased_bias;        // int32 C_out
  fen_dnn_Tensor *relu_max_value;      // int32 C_out, with a ReLU ceiling only
  fen_dnn_Tensor *output_qint32;       // qint32 accumulators, per-channel symmetric
  fen_dnn_DnnQint8ToQint8C4Neon qint8_to_qint8c4;
  int32_t pixels_in_task;
  int32_t rows_in_task;
  int32_t row_groups;
  int32_t group_ends[5];
  int32_t task_ends[5];
  fen_dnn_DnnQint32ToQint8Neon qint32_to_qint8;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuQint8PCWoc32hNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PCWoc32hNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_preprocess(void *object, int32_t task,
                                                                                 fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_calcInputBias(void *object, int32_t task,
                                                                                    fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon;

// ---- conv2 "cpu:qint8:pc_sym,pc_asym,/m1x1ex_neon": the 1 x 1 sibling of
// the Woc32h routine (same leading fields, works, bias terms, stages), with
// weights "qint8_pc_<sym|asym>_hwck16" (groups of 16, then 8 output
// channels, input channels unpaired) and tasks of oxynum_in_task
// consecutive output pixels of one image and one group. Recipe "{'cache':
// [8192, 16384, 32768], 'task_ops': [32768], 'oxynum_in_task': [32, 8,
// 128]}". Channel pairs are summed in 32 bits, so two (-128)(-128)
// products give +32768; a channel block holds cache / (4 G) input
// channels rounded down to four, at least four. A three-channel input's
// re-laid fourth channel is not multiplied: the sum is that of the three
// real channels, as in the Woc32h routine.
//
// init refuses (FEN_DNN_ERROR_UNSUPPORTED, no log line, works kept) input
// channels other than 3 or a multiple of 4, output channels not divisible
// by 8, a kernel other than 1 x 1, strides or dilations other than 1, any
// non-zero pad (the output plane must be the input plane), and tuning
// values below 1; such layers go on to the Woc32h routine. ----
typedef struct fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  int32_t is_asym;
  int32_t task_ops;
  int32_t cache;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;             // one qint8 1, 1, C_in, G tensor per group
  fen_dnn_Tensor *bias;
  fen_dnn_Tensor *input_qint8c4;
  fen_dnn_Tensor *kernel_csum;
  fen_dnn_Tensor *kernel_bias;
  fen_dnn_Tensor *kernel_base_ratio;
  fen_dnn_Tensor *input_bias;
  fen_dnn_Tensor *base_bias;
  fen_dnn_Tensor *rebased_bias;
  fen_dnn_Tensor *relu_max_value;
  fen_dnn_Tensor *output_qint32;
  fen_dnn_DnnQint8ToQint8C4Neon qint8_to_qint8c4;
  int32_t pixels_in_task;
  int32_t oxynum_in_task;              // output pixels per forward task
  int32_t oxy_groups;                  // pixel runs per image
  int32_t groups16;
  int32_t tasks16;
  int32_t groups;
  int32_t tasks;                       // forward tasks per image
  fen_dnn_DnnQint32ToQint8Neon qint32_to_qint8;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuQint8PCM1x1exNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PCM1x1exNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_preprocess(void *object, int32_t task,
                                                                                 fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCM1x1exNeon_calcInputBias(void *object, int32_t task,
                                                                                    fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PCM1x1exNeon;

// ---- conv2 "cpu:qint8:pt_sym,pt_asym/woc32h_neon": the per-tensor member
// of the Woc32h family (weights "qint8_pt_<sym|asym>_hwck32c2s", one entry
// shared by every group): the per-channel terms become single values
// (kernel_base_ratio, base_bias and relu_max_value are fields, input_bias
// has no channel axis), the accumulators carry one entry s_x s_w, and the
// direct output uses m = s_acc / s_y and -o_y / s_y (both 0, so the output
// becomes 0, for an output scale not above 0). input_bias rounds with the
// sign of the code sum S: kernel_base_ratio S, plus 0.5 when S > 0, else
// minus 0.5, truncated. Same refusals as the per-channel routine. ----
typedef struct fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  int32_t is_asym;
  int32_t task_ops;
  int32_t cache;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;
  fen_dnn_Tensor *bias;
  fen_dnn_Tensor *input_qint8c4;
  fen_dnn_Tensor *kernel_csum;
  fen_dnn_Tensor *kernel_bias;
  fen_dnn_Tensor *input_bias;          // int32 N, H_in, W_in (asym)
  fen_dnn_Tensor *rebased_bias;
  float kernel_base_ratio;             // r_w (asym)
  int32_t base_bias;                   // both offsets for one tap (asym)
  int32_t relu_max_value;              // the ceiling in accumulator units
  fen_dnn_Tensor *output_qint32;       // per-tensor symmetric
  fen_dnn_DnnQint8ToQint8C4Neon qint8_to_qint8c4;
  int32_t pixels_in_task;
  int32_t rows_in_task;
  int32_t row_groups;
  int32_t group_ends[5];
  int32_t task_ends[5];
  fen_dnn_DnnQint32ToQint8Neon qint32_to_qint8;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuQint8PTWoc32hNeon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PTWoc32hNeon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon_preprocess(void *object, int32_t task,
                                                                                 fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTWoc32hNeon_calcInputBias(void *object, int32_t task,
                                                                                    fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PTWoc32hNeon;

// ---- depthwise_conv2 "cpu:qint8:pc_asym,/owc32_neon": qint8 NHWC input
// and output (one entry each), channels a multiple of 8, kernel per channel
// asymmetric in "qint8_pc_hwk32s" (groups of 32, then at most one each of
// 16 and 8). Recipe "{'ops_in_task': [32768, 65536]}". The accumulator of
// channel c in units of s_in s_w[c] starts at the bias and adds, per tap
// inside the input, (x - z_in)(w - z_w[c]), both differences exact in 16
// bits and the products added in 32 (wrapping); z_in = -trunc(o_in / s_in)
// and z_w[c] = trunc(-o_w / s_w), each kept to -32640 .. 32639 rather than
// to its low byte, so an input zero point of 128 stays 128. Tasks are row
// bands of one image and one group. With both output bounds known the
// codes are written at once (round half away of -o/s + acc (1/s) s_acc);
// else the accumulators go through the requantiser.
//
// init refuses (FEN_DNN_ERROR_UNSUPPORTED, nothing made) channels that are
// not a multiple of 8, a layer that is not 4-D and an ops_in_task below 1;
// FEN_DNN_ERROR_MALLOC after the failed check naming a work or array that
// cannot be had. compile: "calc_coef", "forward" (instance activation 2 +
// direct), then the requantiser's stages unless direct;
// FEN_DNN_ERROR_STATE after a failed check without the kernel set (or one
// whose groups do not match) or for a direct output whose scale is not a
// positive finite number; FEN_DNN_ERROR_UNSUPPORTED for blobs that are not
// qint8 with an entry or a bias that is not float32. calc_coef:
// FEN_DNN_ERROR_STATE after a failed check for an input scale that is not
// a positive finite number (nothing changed). ----
typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;             // one qint8 KH, KW, G tensor per group
  fen_dnn_Tensor *bias;                // float32 C as stored, or NULL
  fen_dnn_Tensor *output_qint32;       // qint32 accumulators, per-channel symmetric
  int32_t *rebased_bias;               // C, Env heap
  int16_t *kernel_base_ratio_;         // C kernel zero points, Env heap
  int32_t input_offset_ratio;
  fen_dnn_Tensor *relu_max_value;      // int32 C: the ceilings in accumulator units
  int32_t ops_in_task;
  fen_dnn_DnnQint32ToQint8Neon qint32_to_qint8;
  int32_t rows_in_task;
  int32_t row_groups;
  int32_t group_ends[3];
  int32_t task_ends[3];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32Neon_calcCoef(void *object, int32_t task,
                                                                                       fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32Neon;

// ---- depthwise_conv2 "cpu:qint8:pt_asym/owc32_neon": the per-tensor twin
// of the routine above (weights "qint8_pt_hwk32s", one entry for every
// group): one kernel zero point z_w = -trunc(o_w / s_w), set at compile and
// kept as z_in is; one accumulator entry s_in s_w (the output's range is
// not taken over); one ceiling relu_max_q; the direct codes are round half
// away of z_out + acc (s_acc / s_out), z_out the output entry's integer
// zero point (computed and stored once when unset). Same refusals and
// results as the per-channel routine. ----
typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;
  fen_dnn_Tensor *bias;
  fen_dnn_Tensor *output_qint32;       // qint32 accumulators, per-tensor symmetric
  int32_t *rebased_bias;               // C, Env heap
  int32_t kernel_offset_ratio;         // trunc(o_w / s_w)
  int32_t input_offset_ratio;
  int32_t relu_max_q;                  // accumulator units
  int32_t ops_in_task;
  fen_dnn_DnnQint32ToQint8Neon qint32_to_qint8;
  int32_t rows_in_task;
  int32_t row_groups;
  int32_t group_ends[3];
  int32_t task_ends[3];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_calcCoef(void *object, int32_t task,
                                                                                       fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTOwc32Neon;

// ---- depthwise_conv2 "cpu:qint8:pc_asym,/owc32_neon_st": the per-channel
// routine in one pass for an output with both bounds known (init refuses
// others and channels not in eights with FEN_DNN_ERROR_UNSUPPORTED, so the
// routine above takes them): each accumulator becomes a code in integers,
// (z256 + mul_accum[c] (acc >> 8)) >> 8 saturated to -128 .. 127 (32-bit
// wrapping sum, saturating narrowing through 16 bits), mul_accum[c] =
// trunc(65536 s_acc[c] / s_out), z256 = trunc(-256 o_out / s_out). No
// accumulator tensor and no requantiser; "calc_coef" runs at compile when
// the input's bounds are known, else as the first stage. calc_coef:
// FEN_DNN_ERROR_STATE after a failed check for an input or output scale
// that is not a positive finite number. ----
typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensors *kernel;
  fen_dnn_Tensor *bias;
  int32_t *rebased_bias;               // C, Env heap
  int16_t *kernel_base_ratio_;         // C kernel zero points, Env heap
  int32_t input_offset_ratio;
  fen_dnn_Tensor *relu_max_value;      // int32 C
  int32_t ops_in_task;
  int32_t *mul_accum;                  // C, 16.16 fixed point, Env heap
  int32_t output_zero_point_x256;
  int32_t rows_in_task;
  int32_t row_groups;
  int32_t group_ends[3];
  int32_t task_ends[3];
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_calcCoef(void *object, int32_t task,
                                                                                         fen_dnn_DnnForwardArg *arg);
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32NeonST;

FEN_DNN_EXTERN_C_END
