// ZeroPadding2CpuNaive: row blocks; input rows copied whole, padding
// pixels of one colour.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_zero_padding2_cpu_naive"
#include <string.h>

#include "fen_dnn_dnn_routines_resize.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineZeroPadding2CpuNaive Self;

namespace {

fen_dnn_Result forwardZero(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  const float zero[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  return padRows<kPadFill>(self, self->obj->pads, zero, task, arg);
}

fen_dnn_Result forwardNonZero(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  const Self *self = (const Self *)object;
  return padRows<kPadFill>(self, self->obj->pads, self->obj->padding_color, task, arg);
}

}  // namespace

void *fen_dnn_create_DnnRoutineZeroPadding2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineZeroPadding2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineZeroPadding2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineZeroPadding2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineZeroPadding2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineZeroPadding2CpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  Self *self = (Self *)object;
  const float *color = self->obj->padding_color;
  // A NaN entry counts as a colour.
  const bool zero = color[0] == 0.0f && color[1] == 0.0f && color[2] == 0.0f && color[3] == 0.0f;
  return compileImageRows(self, forward, zero ? forwardZero : forwardNonZero);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_ZeroPadding2CpuNaive = {
    fen_dnn_create_DnnRoutineZeroPadding2CpuNaive,   fen_dnn_destroy_DnnRoutineZeroPadding2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineZeroPadding2CpuNaive_init,
    fen_dnn_DnnRoutineZeroPadding2CpuNaive_cleanup,  fen_dnn_DnnRoutineZeroPadding2CpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
