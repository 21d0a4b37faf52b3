// DepthwiseConv2CpuQint8PTNaive: 8-bit depthwise convolution with one kernel quantisation entry for the whole kernel.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_depthwise_conv2_cpu_qint8_pt_naive"
#include "fen_dnn_dnn_routine_depthwise_conv2_cpu_qint8.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive Self;

void *fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PTNaive(fen_dnn_Env *env) { return depthwise_qint8::create<Self>(env); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PTNaive(fen_dnn_Env *env, void *object) {
  return depthwise_qint8::destroy<Self>(env, object);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return depthwise_qint8::init<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_cleanup(void *object) {
  return depthwise_qint8::cleanup<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return depthwise_qint8::forward<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_calcQuant(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return depthwise_qint8::calcQuant<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_castToQint8(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return depthwise_qint8::castToQint8<Self>(object, task, arg);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return depthwise_qint8::compile<Self>(object, forward, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_forward,
                                        fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_calcQuant,
                                        fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_castToQint8);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthwiseConv2CpuQint8PTNaive = {
    fen_dnn_create_DnnRoutineDepthwiseConv2CpuQint8PTNaive, fen_dnn_destroy_DnnRoutineDepthwiseConv2CpuQint8PTNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,        fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_init,
    fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_cleanup, fen_dnn_DnnRoutineDepthwiseConv2CpuQint8PTNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
