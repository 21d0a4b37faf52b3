// Conv2CpuQint8PCWoc32hNeon: 8-bit convolution with a per-channel kernel
// in groups of 32, 16 and 8 output channels, input channels in pairs.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_conv2_cpu_qint8_pc_woc32h_neon"
#include "fen_dnn_dnn_routine_conv2_qint8_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_routines::conv2_q8neon;

typedef fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon Self;

void *fen_dnn_create_DnnRoutineConv2CpuQint8PCWoc32hNeon(fen_dnn_Env *env) { return create<Self>(env); }
fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_cleanup(void *object) { return cleanup<Self>(object); }
fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PCWoc32hNeon(fen_dnn_Env *env, void *object) {
  return destroy<Self>(env, object);
}

const char *fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_getParamsRecipe(void *) {
  return "{'cache': [8192, 16384, 32768], 'task_ops': [32768, 65536, 131072]}";
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_init(void *object, fen_dnn_DnnRoutine *routine) {
  return woc32hInit<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_preprocess(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return preprocess<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_calcInputBias(void *object, int32_t task,
                                                                        fen_dnn_DnnForwardArg *arg) {
  return calcInputBias<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_compile(void *object, fen_dnn_DnnForward *forward) {
  return woc32hCompile<Self>(object, forward,
                             ((Self *)object)->is_asym ? "qint8_pc_asym_hwck32c2s" : "qint8_pc_sym_hwck32c2s");
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PCWoc32hNeon = {
    fen_dnn_create_DnnRoutineConv2CpuQint8PCWoc32hNeon,  fen_dnn_destroy_DnnRoutineConv2CpuQint8PCWoc32hNeon,
    fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_init,
    fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_cleanup, fen_dnn_DnnRoutineConv2CpuQint8PCWoc32hNeon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
