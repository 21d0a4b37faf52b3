// PassCpuNaive: pass and dropout share their input's storage; quantised
// data also needs its quantisation under the output's name.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_pass_cpu_naive"
#include "fen_dnn_dnn_routines_graph.h"

using namespace fen_dnn_routines;

namespace {

fen_dnn_Result copyQuant(void *object, int32_t, fen_dnn_DnnForwardArg *) {
  fen_dnn_DnnRoutinePassCpuNaive *self = (fen_dnn_DnnRoutinePassCpuNaive *)object;
  return fen_dnn_Tensor_copyQuant(self->output, self->input);
}

}  // namespace

void *fen_dnn_create_DnnRoutinePassCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnRoutinePassCpuNaive>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutinePassCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutinePassCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutinePassCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<fen_dnn_DnnRoutinePassCpuNaive>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutinePassCpuNaive_cleanup(void *object) {
  return cleanupObject<fen_dnn_DnnRoutinePassCpuNaive>(object);
}

fen_dnn_Result fen_dnn_DnnRoutinePassCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  fen_dnn_DnnRoutinePassCpuNaive *self = (fen_dnn_DnnRoutinePassCpuNaive *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output) | fen_dnn_DnnForward_clear(forward);
  // The blob's dtype decides: a pass bound by a float32 request may still
  // carry quantised data.
  if (ret || !fen_dnn_DType_isQuantised(self->input->dtype)) return ret;
  return fen_dnn_DnnForward_append(forward, NULL, copyQuant, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PassCpuNaive = {
    fen_dnn_create_DnnRoutinePassCpuNaive,   fen_dnn_destroy_DnnRoutinePassCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutinePassCpuNaive_init,     fen_dnn_DnnRoutinePassCpuNaive_cleanup, fen_dnn_DnnRoutinePassCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
