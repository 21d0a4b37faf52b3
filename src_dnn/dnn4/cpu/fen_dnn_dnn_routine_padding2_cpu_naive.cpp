// Padding2CpuNaive: row blocks; input rows copied whole, border pixels one
// by one from their mirrored, repeated or constant source.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_padding2_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_resize.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutinePadding2CpuNaive Self;

namespace {

template <int kMode>
fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const float v = self->obj->constant_value, fill[4] = {v, v, v, v};
  return padRows<kMode>(self, self->obj->pads, fill, task, arg);
}

const fen_dnn_DnnTaskFn kForwards[] = {forward<kPadFill>, forward<kPadReflect>, forward<kPadSymmetric>, forward<kPadEdge>};

}  // namespace

void *fen_dnn_create_DnnRoutinePadding2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutinePadding2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutinePadding2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutinePadding2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutinePadding2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutinePadding2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const int32_t mode = self->obj->padding_mode;
  return compileImageRows(self, forward, kForwards[mode >= 0 && mode < 4 ? mode : 0]);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Padding2CpuNaive = {
    fen_dnn_create_DnnRoutinePadding2CpuNaive,       fen_dnn_destroy_DnnRoutinePadding2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutinePadding2CpuNaive_init,
    fen_dnn_DnnRoutinePadding2CpuNaive_cleanup,      fen_dnn_DnnRoutinePadding2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
