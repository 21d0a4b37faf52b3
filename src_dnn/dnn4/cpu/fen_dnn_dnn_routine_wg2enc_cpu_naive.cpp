// Wg2encCpuNaive: the whole input blob through the layer's input transform.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_wg2enc_cpu_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineWg2encCpuNaive Self;

namespace {

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  (void)task;
  (void)arg;
  Self *self = (Self *)object;
  return fen_dnn_Winograd2_encInput(&self->obj->wg, self->output, self->tmp_input, self->input);
}

}  // namespace

void *fen_dnn_create_DnnRoutineWg2encCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2encCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineWg2encCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  self->tmp_input = fen_dnn_DnnLayer_addWork(self->layer, "tmp_input", FEN_DNN_DTYPE_FLOAT32, 2, self->obj->wg.enc_scratch_shape, 0);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineWg2encCpuNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->tmp_input, FEN_DNN_ERROR_MALLOC);
  ret |= fen_dnn_DnnForward_clear(forward_record);
  return ret ? ret : fen_dnn_DnnForward_append(forward_record, "forward", forward, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Wg2encCpuNaive = {
    fen_dnn_create_DnnRoutineWg2encCpuNaive,  fen_dnn_destroy_DnnRoutineWg2encCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineWg2encCpuNaive_init,    fen_dnn_DnnRoutineWg2encCpuNaive_cleanup, fen_dnn_DnnRoutineWg2encCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
