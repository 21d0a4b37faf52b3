// The null routine: source and sink do no work at run time (the caller
// writes the network's inputs and reads its outputs), and its slots stand
// in every record for what a routine does not need.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_null_cpu_naive"
#include "fen_dnn_dnn_routine_cpu.h"

void *fen_dnn_create_DnnRoutineNullCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnRoutineNullCpuNaive>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineNullCpuNaive(fen_dnn_Env *env, void *object) {
  return fen_dnn_routines::destroyObject(env, object, fen_dnn_DnnRoutineNullCpuNaive_cleanup);
}

const char *fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe(void *object) {
  (void)object;
  return NULL;
}

fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  (void)object;
  (void)routine;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_cleanup(void *object) {
  (void)object;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  (void)object;
  (void)forward;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineNullCpuNaive_reset(void *object) {
  (void)object;
  return FEN_DNN_OK;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_NullCpuNaive = {
    fen_dnn_create_DnnRoutineNullCpuNaive,  fen_dnn_destroy_DnnRoutineNullCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineNullCpuNaive_init,    fen_dnn_DnnRoutineNullCpuNaive_cleanup, fen_dnn_DnnRoutineNullCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
