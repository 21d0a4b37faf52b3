// Wg2decCpuNaive: the products through the output transform, then the
// bias and the fused ReLU.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_wg2dec_cpu_naive"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineWg2decCpuNaive Self;

namespace {

fen_dnn_Result forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  (void)task;
  (void)arg;
  Self *self = (Self *)object;
  const fen_dnn_DnnLayerWg2dec *dec = self->obj;
  fen_dnn_Result ret = fen_dnn_Winograd2_decOutput(&self->obj->wg, self->output, self->work, self->input);
  float *out = (float *)self->output->data;
  const int64_t num = self->output->num, cout = self->output->shape[3];
  if (self->bias) {
    const float *bias = (const float *)self->bias->data;
    for (int64_t i = 0; i < num; ++i) out[i] += bias[i % cout];
  }
  if (dec->has_relu) {
    for (int64_t i = 0; i < num; ++i) out[i] = activate(out[i], 1, dec->relu_max_value);
  }
  return ret;
}

}  // namespace

void *fen_dnn_create_DnnRoutineWg2decCpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineWg2decCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineWg2decCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  self->work = fen_dnn_DnnLayer_addWork(self->layer, "work", FEN_DNN_DTYPE_FLOAT32, 2, self->obj->wg.dec_scratch_shape, 0);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

fen_dnn_Result fen_dnn_DnnRoutineWg2decCpuNaive_compile(void *object, fen_dnn_DnnForward *forward_record) {
  Self *self = (Self *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->work, FEN_DNN_ERROR_MALLOC);
  self->bias = !ret && self->obj->bias ? fen_dnn_DnnLayer_optimizeWeight0(self->layer, "bias", NULL) : NULL;
  FEN_DNN_CHECK_RETURN(self->env, !ret && self->obj->bias && NULL == self->bias, FEN_DNN_ERROR_STATE);
  ret |= ret ? FEN_DNN_OK : checkFloat32(self->env, self->input, self->output, NULL, self->bias);
  ret |= ret ? FEN_DNN_OK : fen_dnn_DnnForward_clear(forward_record);
  return ret ? ret : fen_dnn_DnnForward_append(forward_record, "forward", forward, NULL, 1);
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Wg2decCpuNaive = {
    fen_dnn_create_DnnRoutineWg2decCpuNaive,  fen_dnn_destroy_DnnRoutineWg2decCpuNaive, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineWg2decCpuNaive_init,    fen_dnn_DnnRoutineWg2decCpuNaive_cleanup, fen_dnn_DnnRoutineWg2decCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
