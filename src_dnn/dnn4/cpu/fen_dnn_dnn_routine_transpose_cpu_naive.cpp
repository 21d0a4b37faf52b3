// TransposeCpuNaive: one task through the tensor transpose.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_transpose_cpu_naive"
#include "fen_dnn_dnn_routines_layout.h"

using namespace fen_dnn_routines;

namespace fen_dnn_routines {

void transposePermutation(const fen_dnn_DnnRoutine *routine, const fen_dnn_DnnLayerTranspose *obj, int32_t *permutation) {
  const int32_t ch = routine->desc.channel, n = obj->axis_num;
  for (int32_t i = 0; i < n; ++i) {
    permutation[fen_dnn_Dnn_static_convAxis(ch, FEN_DNN_CHANNEL_LAST, n, i)] =
        fen_dnn_Dnn_static_convAxis(ch, FEN_DNN_CHANNEL_LAST, n, obj->axes[i]);
  }
}

void transposeLaidShape(const fen_dnn_DnnRoutine *routine, const fen_dnn_Tensor *input, int32_t *laid_shape) {
  if (routine->desc.channel != FEN_DNN_CHANNEL_FIRST ||
      fen_dnn_DnnTool_convShape(laid_shape, FEN_DNN_CHANNEL_FIRST, FEN_DNN_CHANNEL_LAST, input->rank, input->shape))
    memcpy(laid_shape, input->shape, sizeof(int32_t) * FEN_DNN_TENSOR_RANK_MAX);
}

}  // namespace fen_dnn_routines

void *fen_dnn_create_DnnRoutineTransposeCpuNaive(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnRoutineTransposeCpuNaive>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnRoutineTransposeCpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineTransposeCpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  fen_dnn_DnnRoutineTransposeCpuNaive *self = (fen_dnn_DnnRoutineTransposeCpuNaive *)object;
  bind(self, routine);
  self->input = self->output = NULL;
  transposePermutation(routine, self->obj, self->permutation);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_cleanup(void *object) {
  return cleanupObject<fen_dnn_DnnRoutineTransposeCpuNaive>(object);
}

fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_compile(void *object, fen_dnn_DnnForward *forward) {
  fen_dnn_DnnRoutineTransposeCpuNaive *self = (fen_dnn_DnnRoutineTransposeCpuNaive *)object;
  fen_dnn_Result ret = takeBlobs(self->layer, &self->input, &self->output);
  ret |= ret ? FEN_DNN_OK : sameDType(self->input, self->output);
  ret |= fen_dnn_DnnForward_clear(forward);
  if (ret || self->input->rank <= 1) return ret;
  transposeLaidShape(self->routine, self->input, self->laid_shape);
  return fen_dnn_DnnForward_append(forward, NULL, fen_dnn_DnnRoutineTransposeCpuNaive_forward, NULL, 1);
}

fen_dnn_Result fen_dnn_DnnRoutineTransposeCpuNaive_forward(void *object, int32_t task, fen_dnn_DnnForwardArg *arg) {
  (void)task;
  (void)arg;
  fen_dnn_DnnRoutineTransposeCpuNaive *self = (fen_dnn_DnnRoutineTransposeCpuNaive *)object;
  const fen_dnn_Tensor *in = self->input;
  fen_dnn_Tensor *out = self->output;
  // Views with the shapes the bytes are laid out in: the output's shares the
  // blob's block, so the transpose writes the blob.
  fen_dnn_Tensor laid_in, laid_out;
  fen_dnn_construct_Tensor(&laid_in, self->env);
  fen_dnn_construct_Tensor(&laid_out, self->env);
  fen_dnn_Result ret = fen_dnn_Tensor_copy(&laid_in, in) | fen_dnn_Tensor_shareData(&laid_out, out);
  if (!ret) ret = fen_dnn_Tensor_reshape(&laid_in, in->rank, self->laid_shape);
  if (!ret) ret = fen_dnn_Tensor_transpose(&laid_out, &laid_in, self->permutation);
  ret |= fen_dnn_Tensor_cleanup(&laid_in) | fen_dnn_Tensor_cleanup(&laid_out);
  // Quantisation keeps the layer's numbering: a per-channel axis moves as
  // the layer's axes move it (in an adapt layer's net it stays).
  ret |= fen_dnn_Tensor_copyQuant(out, in);
  if (ret || in->quant_axis < 0 || !fen_dnn_DType_isQuantised(out->dtype) || fen_dnn_DnnLayer_isTransposeInAdapt(self->layer))
    return ret;
  for (int32_t k = 0; k < self->obj->axis_num; ++k) {
    if (self->obj->axes[k] == in->quant_axis) out->quant_axis = k;
  }
  return ret;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_TransposeCpuNaive = {
    fen_dnn_create_DnnRoutineTransposeCpuNaive,   fen_dnn_destroy_DnnRoutineTransposeCpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineTransposeCpuNaive_init,
    fen_dnn_DnnRoutineTransposeCpuNaive_cleanup,  fen_dnn_DnnRoutineTransposeCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
