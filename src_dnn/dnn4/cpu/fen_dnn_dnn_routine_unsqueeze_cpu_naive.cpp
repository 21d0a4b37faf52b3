// UnsqueezeCpuNaive: nothing to do; the output is the input's storage in
// another shape.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_unsqueeze_cpu_naive"
#include "fen_dnn_dnn_routines_layout.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineUnsqueezeCpuNaive Self;

void *fen_dnn_create_DnnRoutineUnsqueezeCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineUnsqueezeCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineUnsqueezeCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineUnsqueezeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineUnsqueezeCpuNaive_cleanup(void *object) {
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineUnsqueezeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  return takeBlobs(self->layer, &self->input, &self->output) | fen_dnn_DnnForward_clear(forward);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_UnsqueezeCpuNaive = {
    fen_dnn_create_DnnRoutineUnsqueezeCpuNaive,   fen_dnn_destroy_DnnRoutineUnsqueezeCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineUnsqueezeCpuNaive_init,
    fen_dnn_DnnRoutineUnsqueezeCpuNaive_cleanup,  fen_dnn_DnnRoutineUnsqueezeCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
