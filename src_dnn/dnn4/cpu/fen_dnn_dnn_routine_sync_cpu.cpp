// SyncCpu: copies a tensor between a device's memory and the CPU's, on the
// calling thread.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_sync_cpu"
#include "fen_dnn_dnn_routines_graph.h"

using namespace fen_dnn_routines;

void *fen_dnn_create_DnnRoutineSyncCpu(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnRoutineSyncCpu>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineSyncCpu(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineSyncCpu_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_init(void *object, fen_dnn_DnnRoutine *routine) {
  bind((fen_dnn_DnnRoutineSyncCpu *)object, routine);
  routine->flags |= FEN_DNN_ROUTINE_CALLING_THREAD_ONLY;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_cleanup(void *object) {
  return cleanupObject<fen_dnn_DnnRoutineSyncCpu>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_compile(void *object, fen_dnn_DnnForward *forward) {
  fen_dnn_DnnRoutineSyncCpu *self = (fen_dnn_DnnRoutineSyncCpu *)object;
  fen_dnn_Result ret = fen_dnn_DnnForward_clear(forward);
  self->input = fen_dnn_DnnLayer_getInputBlob(self->layer, 0);
  self->output = fen_dnn_DnnLayer_getOutputBlob(self->layer, 0);
  FEN_DNN_CHECK_RETURN(self->env, !self->input || !self->output || !self->obj, FEN_DNN_ERROR_STATE);
  const bool f = self->obj->from->own_memory != 0, t = self->obj->to->own_memory != 0;
  const bool still = (!(f || t) || self->obj->from == self->obj->to) && (!t || !self->output->data);
  // The output is the input's storage under another name: quantised data
  // takes its quantisation along.
  if (still && !fen_dnn_DType_isQuantised(self->input->dtype)) return ret;
  return ret | fen_dnn_DnnForward_append(forward, "forward", fen_dnn_DnnRoutineSyncCpu_forward, NULL, 1);
}

fen_dnn_Result fen_dnn_DnnRoutineSyncCpu_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  (void)task;
  (void)arg;
  fen_dnn_DnnRoutineSyncCpu *self = (fen_dnn_DnnRoutineSyncCpu *)object;
  fen_dnn_Result ret = FEN_DNN_OK;
  const void *data = NULL;
  if (self->obj->from->own_memory) {
    const fen_dnn_DeviceBuf *src = fen_dnn_Tensor_findDeviceBuf(self->input, self->obj->from);
    data = self->output->data;
    FEN_DNN_CHECK_RETURN(self->env, !src || !data, FEN_DNN_ERROR_STATE);
    ret |= fen_dnn_DeviceBuf_memcpyDeviceToCpu(src, self->output->data);
  }
  if (self->obj->to->own_memory) {
    if (!data) data = self->input->data;
    fen_dnn_DeviceBuf *dst = fen_dnn_Tensor_findDeviceBuf(self->output, self->obj->to);
    FEN_DNN_CHECK_RETURN(self->env, !data || !dst, FEN_DNN_ERROR_STATE);
    ret |= fen_dnn_DeviceBuf_memcpyCpuToDevice(dst, data);
  }
  if (self->input->data && self->output->data && self->input->data != self->output->data)
    memcpy(self->output->data, self->input->data, (size_t)self->output->size);
  return ret | fen_dnn_Tensor_copyQuant(self->output, self->input);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SyncCpu = {
    fen_dnn_create_DnnRoutineSyncCpu,   fen_dnn_destroy_DnnRoutineSyncCpu, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineSyncCpu_init,     fen_dnn_DnnRoutineSyncCpu_cleanup, fen_dnn_DnnRoutineSyncCpu_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
