// DepthwiseConv2CpuQint8PCOwc32NeonST: the exported slots of the depthwise
// template for a kernel quantised per channel, in a single pass.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/neon/fen_dnn_dnn_routine_depthwise_conv2_cpu_qint8_pc_owc32_neon_st"
#include "fen_dnn_dnn_routine_depthwise_conv2_qint8_neon.h"

using namespace fen_dnn_routines;
using namespace fen_dnn_routines::depthwise_q8neon;

typedef fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST Self;

void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST(fen_dnn_Env *env) { return create<Self>(env); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST(fen_dnn_Env *env, void *object) {
  return destroy<Self>(env, object);
}

const char *fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_getParamsRecipe(void *) {
  return "{'ops_in_task': [32768, 65536]}";
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_init(void *object, fen_dnn_DnnRoutine *routine) {
  return init<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_cleanup(void *object) { return cleanup<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_compile(void *object, fen_dnn_DnnForward *forward) {
  return compile<Self>(object, forward);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_calcCoef(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return calcCoef<Self>(object, task, arg);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PCOwc32NeonST = {
    fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST, fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST,
    fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_getParamsRecipe, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_init,
    fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_cleanup, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PCOwc32NeonST_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
