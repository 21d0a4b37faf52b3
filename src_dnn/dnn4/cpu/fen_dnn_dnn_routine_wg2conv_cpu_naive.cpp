// Wg2convCpuNaive: the encoded input times the encoded kernel.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_wg2conv_cpu_naive"
#include <stdio.h>

#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineWg2convCpuNaive Self;

namespace {

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  (void)task;
  (void)arg;
  Self *self = (Self *)object;
  return fen_dnn_Winograd2_conv(&self->obj->wg, self->output, self->input, self->kernel);
}

}  // namespace

void *fen_dnn_create_DnnRoutineWg2convCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2convCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineWg2convCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  return initObject<Self>(object, routine);
}

fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineWg2convCpuNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  char layout[64];
  snprintf(layout, sizeof layout, "float32_winograd%dx%d", self->obj->tile_size[0], self->obj->tile_size[1]);
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  if (ret) return ret;
  // The layer refuses a tile other than its own; without the kernel no product.
  self->kernel = fen_dnn_DnnLayer_optimizeWeight0(self->layer, "kernel", layout);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->kernel, FEN_DNN_ERROR_STATE);
  ret = fen_dnn_DnnForward_clear(forward_record);
  return ret ? ret : fen_dnn_DnnForward_append(forward_record, "forward", forward, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Wg2convCpuNaive = {
    fen_dnn_create_DnnRoutineWg2convCpuNaive,  fen_dnn_destroy_DnnRoutineWg2convCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineWg2convCpuNaive_init,    fen_dnn_DnnRoutineWg2convCpuNaive_cleanup, fen_dnn_DnnRoutineWg2convCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
