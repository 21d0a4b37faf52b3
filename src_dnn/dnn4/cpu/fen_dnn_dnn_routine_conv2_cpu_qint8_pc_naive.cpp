// Conv2CpuQint8PCNaive: 8-bit conv2 with one kernel quantisation entry per output channel.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_conv2_cpu_qint8_pc_naive"
#include "fen_dnn_dnn_routine_conv2_cpu_qint8.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConv2CpuQint8PCNaive Self;

void *fen_dnn_create_DnnRoutineConv2CpuQint8PCNaive(fen_dnn_Env *env) { return conv2_qint8::create<Self>(env); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuQint8PCNaive(fen_dnn_Env *env, void *object) {
  return conv2_qint8::destroy<Self>(env, object);
}

const char *fen_dnn_DnnRoutineConv2CpuQint8PCNaive_getParamsRecipe(void *object) { return conv2_qint8::getParamsRecipe(object); }

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return conv2_qint8::init<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCNaive_cleanup(void *object) { return conv2_qint8::cleanup<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuQint8PCNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return conv2_qint8::compile<Self>(object, forward);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuQint8PCNaive = {
    fen_dnn_create_DnnRoutineConv2CpuQint8PCNaive,  fen_dnn_destroy_DnnRoutineConv2CpuQint8PCNaive,
    fen_dnn_DnnRoutineConv2CpuQint8PCNaive_getParamsRecipe, fen_dnn_DnnRoutineConv2CpuQint8PCNaive_init,
    fen_dnn_DnnRoutineConv2CpuQint8PCNaive_cleanup, fen_dnn_DnnRoutineConv2CpuQint8PCNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
