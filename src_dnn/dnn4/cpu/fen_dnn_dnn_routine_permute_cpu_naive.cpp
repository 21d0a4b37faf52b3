// PermuteCpuNaive: one task through the tensor permute.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_permute_cpu_naive"
#include "fen_dnn_dnn_routines_layout.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutinePermuteCpuNaive Self;

fen_dnn_Result permute(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  Self *self = (Self *)object;
  return fen_dnn_Tensor_permute(self->output, self->input, self->obj->axis, self->obj->dims);
}

}  // namespace

void *fen_dnn_create_DnnRoutinePermuteCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutinePermuteCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutinePermuteCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutinePermuteCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutinePermuteCpuNaive_cleanup(void *object) {
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutinePermuteCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, permute, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PermuteCpuNaive = {
    fen_dnn_create_DnnRoutinePermuteCpuNaive,   fen_dnn_destroy_DnnRoutinePermuteCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutinePermuteCpuNaive_init,     fen_dnn_DnnRoutinePermuteCpuNaive_cleanup, fen_dnn_DnnRoutinePermuteCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
