// DepthToSpaceCpuNaive: row blocks of the output, runs of channels copied whole.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_depth_to_space_cpu_naive"
#include "fen_dnn_dnn_routine_block_move.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineDepthToSpaceCpuNaive Self;

void *fen_dnn_create_DnnRoutineDepthToSpaceCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineDepthToSpaceCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDepthToSpaceCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_cleanup(void *object) {
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  return compileBlockMove((Self *)object, forward, fen_dnn_DnnRoutineDepthToSpaceCpuNaive_forward);
}

fen_dnn_Result fen_dnn_DnnRoutineDepthToSpaceCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  return moveBlocks<true>((const Self *)object, task, arg);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DepthToSpaceCpuNaive = {
    fen_dnn_create_DnnRoutineDepthToSpaceCpuNaive,        fen_dnn_destroy_DnnRoutineDepthToSpaceCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineDepthToSpaceCpuNaive_init,
    fen_dnn_DnnRoutineDepthToSpaceCpuNaive_cleanup,      fen_dnn_DnnRoutineDepthToSpaceCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
