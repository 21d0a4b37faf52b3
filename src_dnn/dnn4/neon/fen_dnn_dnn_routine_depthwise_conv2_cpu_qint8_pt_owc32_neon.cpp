// DepthwiseConv2CpuQint8PTOwc32Neon: the exported slots of the depthwise
// template for a kernel quantised per tensor.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_depthwise_conv2_cpu_qint8_pt_owc32_neon"
#include "fen_dnn_dnn_routine_depthwise_conv2_qint8_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_routines::depthwise_q8neon;

typedef fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon Self;

void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon(fen_dnn_Env *env) { return create<Self>(env); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon(fen_dnn_Env *env, void *object) {
  return destroy<Self>(env, object);
}

const char *fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_getParamsRecipe(void *) {
  return "{'ops_in_task': [32768, 65536]}";
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_init(void *object, fen_dnn_DnnRoutine *routine) {
  return init<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_cleanup(void *object) { return cleanup<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_compile(void *object, fen_dnn_DnnForward *forward) {
  return compile<Self>(object, forward);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_calcCoef(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return calcCoef<Self>(object, task, arg);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTOwc32Neon = {
    fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon, fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon,
    fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_getParamsRecipe, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_init,
    fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_cleanup, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTOwc32Neon_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
