// BroadcastCpuNaive: one task through the tensor broadcast.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_broadcast_cpu_naive"
#include "fen_dnn_dnn_routines_layout.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineBroadcastCpuNaive Self;

void *fen_dnn_create_DnnRoutineBroadcastCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineBroadcastCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineBroadcastCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_cleanup(void *object) {
  return cleanupObject<Self>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  return ret ? ret : fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutineBroadcastCpuNaive_forward, NULL, 1);
}

fen_dnn_Result fen_dnn_DnnRoutineBroadcastCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  (void)task;
  (void)arg;
  Self *self = (Self *)object;
  return fen_dnn_Tensor_broadcast(self->output, self->input, self->obj->rank, self->obj->shape);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_BroadcastCpuNaive = {
    fen_dnn_create_DnnRoutineBroadcastCpuNaive,   fen_dnn_destroy_DnnRoutineBroadcastCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineBroadcastCpuNaive_init,
    fen_dnn_DnnRoutineBroadcastCpuNaive_cleanup,  fen_dnn_DnnRoutineBroadcastCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
