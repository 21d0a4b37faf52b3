// The 8-bit routines of the convolution layer types: qint8 NHWC blobs,
// qint8 kernels (one quantisation entry per output channel, "PC", or one in
// all, "PT"), int32 accumulation at the scale input scale x kernel scale,
// then requantisation into the output's entry. The output's entry comes
// from the output's known bounds, or from the range the accumulators
// measure on every pass.
//
// Rounding, where these routines round: half away from zero (add 0.5 to a
// positive value, subtract it otherwise, truncate), saturated to int32.
// The requantisation of the conv2 forward and of its per-channel cast is
// floor(min(x, 127) + 0.5) for x >= -128, else -128; the per-tensor conv2
// cast rounds half away from zero and clamps to [-128, 127].
//
// A zero or non-finite input scale is refused by the preprocessing step
// (FEN_DNN_ERROR_STATE after a failed check) rather than divided by; a
// measured range narrower than 9.3132e-10 is widened to that, so the
// output scale is never 0.
#pragma once

#include "fen_dnn_dnn_layers_conv.h"
#include "fen_dnn_dnn_routine_cpu.h"
#include "fen_dnn_thread.h"

FEN_DNN_EXTERN_C_BEGIN

// ---- conv2 "cpu:qint8:pc_sym,pc_asym,/naive" (kernel "qint8_pc_sym_hwkc",
// or "qint8_pc_asym_hwkc" for pc_asym) and "cpu:qint8:pt_sym,pt_asym/naive"
// ("qint8_pt_sym_hwkc" / "qint8_pt_asym_hwkc"). Recipe "{'cache': [8192],
// 'task_ops': [32768]}": tasks of about task_ops multiply-adds (forward),
// accumulator visits (range) or a ninth of that (cast), whole rows or
// pixels, at least one.
//
// init adds the works (FEN_DNN_ERROR_MALLOC after the failed check naming
// the missing one; the per-channel scales array too, "NULL ==
// self->scales"), then refuses with FEN_DNN_ERROR_UNSUPPORTED (works kept)
// an input channel count other than a multiple of 4 (PC: or 3) or an
// output channel count other than a multiple of 8. compile takes the
// kernel layout (FEN_DNN_ERROR_STATE after a failed check without it, or
// without a bias the layer has; FEN_DNN_ERROR_UNSUPPORTED for blobs that
// are not qint8 or a bias that is not float32) and lays out the stages
// "preprocess" (or at once when the input's bounds are known),
// "calc_input_bias" (asymmetric kernels), "forward" (one of twelve
// instances: kernel offsets, no/plain/clipped ReLU, qint8 out when the
// output's bounds are known, else int32 accumulators), and without known
// output bounds "init_output_minv_maxv", "calc_output_minv_maxv" (merged
// under the mutex), "calc_output_quant" and "cast_to_qint8". ----
typedef struct fen_dnn_DnnRoutineConv2CpuQint8PCNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  int32_t asymmetric;                  // 1 for "pc_asym"
  int32_t task_ops;
  int32_t cache;                       // kept, unused by the portable loops
  fen_dnn_Tensor *input;               // qint8 N, H, W, C
  fen_dnn_Tensor *output;              // qint8 N, OH, OW, K
  fen_dnn_Tensor *kernel;              // qint8 kh, kw, K, C
  fen_dnn_Tensor *bias;                // float32 K as stored, or NULL
  fen_dnn_Tensor *kernel_csum;         // int32 kh, kw, K: sum over c of the kernel
  fen_dnn_Tensor *kernel_bias;         // int32 kh, kw, K: input-offset term per tap
  fen_dnn_Tensor *kernel_base_ratio;   // float32 K (asymmetric): kernel offset / scale
  fen_dnn_Tensor *input_bias;          // int32 N, H, W, K (asymmetric): kernel-offset term per pixel
  fen_dnn_Tensor *base_bias;           // int32 K (asymmetric): offset-product term per tap
  fen_dnn_Tensor *rebased_bias;        // int32 K: bias in accumulator units
  fen_dnn_Tensor *relu_max_value;      // int32 K: clip in accumulator units, or NULL
  fen_dnn_Tensor *output_qint32;       // qint32 N, OH, OW, K, per channel along axis 3
  float *scales;                       // K: input scale x kernel scale[k]
  float output_minv;
  float output_maxv;
  fen_dnn_Mutex mutex;                 // guards output_minv / output_maxv
  int32_t input_bias_unit;             // pixels per "calc_input_bias" task
  int32_t forward_rows;
  int32_t range_rows;
  int32_t cast_rows;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuQint8PCNaive;

typedef struct fen_dnn_DnnRoutineConv2CpuQint8PTNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerConv2 *obj;
  int32_t asymmetric;                  // 1 for "pt_asym"
  int32_t task_ops;
  int32_t cache;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // qint8 kh, kw, K, C, one entry
  fen_dnn_Tensor *bias;
  fen_dnn_Tensor *kernel_csum;
  fen_dnn_Tensor *kernel_bias;
  fen_dnn_Tensor *input_bias;          // int32 N, H, W (asymmetric)
  fen_dnn_Tensor *rebased_bias;        // int32 K
  float kernel_ratio;                  // kernel offset / kernel scale
  int32_t base_bias;
  int32_t clip_value;                  // clipped ReLU's ceiling in accumulator units
  fen_dnn_Tensor *output_qint32;       // qint32 N, OH, OW, K, one entry: the accumulators' scale
  float output_minv;
  float output_maxv;
  fen_dnn_Mutex mutex;
  int32_t input_bias_unit;
  int32_t forward_rows;
  int32_t range_rows;
  int32_t cast_rows;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineConv2CpuQint8PTNaive;

FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuQint8PCNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PCNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuQint8PCNaive_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API void *fen_dnn_create_DnnRoutineConv2CpuQint8PTNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PTNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API const char *fen_dnn_DnnRoutineConv2CpuQint8PTNaive_getParamsRecipe(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PTNaive_compile(void *object, fen_dnn_DnnForward *forward);

// ---- depthwise_conv2 "cpu:qint8:pc_sym,pc_asym,/naive" (kernel
// "qint8_pc_sym_hwk" / "qint8_pc_asym_hwk") and "cpu:qint8:pt_sym,pt_asym/naive"
// ("qint8_pt_sym_hwk" / "qint8_pt_asym_hwk"). Every factor is taken as
// scale (q + correction), correction = offset / scale rounded; a task per
// output row. Stages: "preprocess" (or at once when the input's bounds are
// known), "forward", "calc_quant" (without known output bounds) and
// "cast_to_qint8". init: FEN_DNN_ERROR_MALLOC after the failed check
// naming a work it cannot add. compile: FEN_DNN_ERROR_STATE after a failed
// check without the kernel layout or a bias the layer has,
// FEN_DNN_ERROR_UNSUPPORTED for blobs that are not qint8 or a bias that is
// not float32; FEN_DNN_ERROR_MALLOC ("NULL == self->bk_div_cks") when the
// per-channel corrections cannot be had (compile goes on). ----
typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  int32_t asym;
  fen_dnn_Tensor *input;               // qint8 N, H, W, C
  fen_dnn_Tensor *output;              // qint8 N, OH, OW, C
  fen_dnn_Tensor *kernel;              // qint8 KH, KW, C, per channel
  fen_dnn_Tensor *bias;                // float32 C, or NULL
  fen_dnn_Tensor *relu_max_values;     // work int32 C: clipped ReLU ceilings, or NULL
  fen_dnn_Tensor *rebased_bias;        // work qint32 C, or NULL without a bias
  fen_dnn_Tensor *output_qint32;       // work qint32 N, OH, OW, C
  int32_t *bk_div_cks;                 // C kernel corrections (asymmetric), Env heap
  int32_t input_correction;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive;

typedef struct fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDepthwiseConv2 *obj;
  int32_t asym;
  fen_dnn_Tensor *input;
  fen_dnn_Tensor *output;
  fen_dnn_Tensor *kernel;              // qint8 KH, KW, C, one entry
  fen_dnn_Tensor *bias;
  int32_t relu_ceiling;                // -1: none
  fen_dnn_Tensor *rebased_bias;
  fen_dnn_Tensor *output_qint32;
  int32_t kernel_correction;
  int32_t input_correction;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive;

FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PCNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PCNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive_forward(void *object, int32_t task,
                                                                                  fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive_calcQuant(void *object, int32_t task,
                                                                                    fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCNaive_castToQint8(void *object, int32_t task,
                                                                                      fen_dnn_DnnForwardArg *arg);
FEN_DNN_API void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PTNaive(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PTNaive(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_cleanup(void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_compile(void *object, fen_dnn_DnnForward *forward);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_forward(void *object, int32_t task,
                                                                                  fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_calcQuant(void *object, int32_t task,
                                                                                    fen_dnn_DnnForwardArg *arg);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_castToQint8(void *object, int32_t task,
                                                                                      fen_dnn_DnnForwardArg *arg);

// ---- dense "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,/naive" and
// "cpu:qint8:pt_sym,pt_asym,pc_sym,pc_asym,": a child net source ->
// reshape (N, 1, 1, Cin) -> conv2 (the dense kernel as a 1 x 1 kernel,
// under this routine's descriptor) -> reshape (N, Cout) -> sink. init
// refuses (FEN_DNN_ERROR_UNSUPPORTED) Cin not a multiple of 4 or Cout not
// a multiple of 8; FEN_DNN_ERROR_MALLOC for a child layer or binding that
// fails. ----
typedef struct fen_dnn_DnnRoutineDenseCpuQint8 {
  fen_dnn_DnnRoutine *routine;
  fen_dnn_DnnLayer *layer;
  fen_dnn_DnnLayerDense *obj;
  fen_dnn_Env *env;
} fen_dnn_DnnRoutineDenseCpuQint8;
FEN_DNN_API void *fen_dnn_create_DnnRoutineDenseCpuQint8(fen_dnn_Env *env);
FEN_DNN_API fen_dnn_Result fen_dnn_destroy_DnnRoutineDenseCpuQint8(fen_dnn_Env *env, void *object);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuQint8_init(void *object, fen_dnn_DnnRoutine *routine);
FEN_DNN_API fen_dnn_Result fen_dnn_DnnRoutineDenseCpuQint8_cleanup(void *object);

FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PCNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PTNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTNaive;
FEN_DNN_API extern const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DenseCpuQint8;

FEN_DNN_EXTERN_C_END
