// "transpose": output axis k is input axis axes[k].
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_transpose"
#include "fen_dnn_dnn_layers_layout.h"

#include <stdio.h>

using fen_dnn_layers::usedOutputNum;

namespace {

bool validAxes(const int32_t *axes, int32_t n, int32_t rank) {
  if (n != rank) return false;
  uint32_t seen = 0;
  for (int32_t i = 0; i < n; ++i) {
    if (axes[i] < 0 || axes[i] >= rank || (seen >> axes[i]) & 1) return false;
    seen |= 1u << axes[i];
  }
  return true;
}

}  // namespace

void *fen_dnn_create_DnnLayerTranspose(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerTranspose>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerTranspose(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerTranspose_cleanup);
}

const char *fen_dnn_DnnLayerTranspose_getDefaultParams(void) { return "{'axes': [0]}"; }

fen_dnn_Result fen_dnn_DnnLayerTranspose_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerTranspose *self = (fen_dnn_DnnLayerTranspose *)object;
  fen_dnn_DnnLayerTranspose_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1 || usedOutputNum(layer) > 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerTranspose_init(): the number of input or output is not 1.\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  fen_dnn_Result ret = fen_dnn_Params_parseVarInt32s(fen_dnn_DnnLayer_getParams(layer), &self->axis_num, self->axes, 8, "axes");
  const int32_t rank = self->input->rank;
  if (ret || !validAxes(self->axes, self->axis_num, rank)) {
    char list[8 * 12 + 1] = "";
    for (int32_t i = 0, n = 0; i < self->axis_num; ++i)
      n += snprintf(list + n, sizeof list - (size_t)n, "%s%d", i ? "," : "", self->axes[i]);
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerTranspose_init(): invalid 'axes' parameters.\n");
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "    [%s]\n", list);
    return FEN_DNN_ERROR_STATE;
  }
  int32_t shape[8];
  // In an adapt layer's child net only the memory order changes.
  const bool keep = fen_dnn_DnnLayer_isTransposeInAdapt(layer) != 0;
  for (int32_t k = 0; k < rank; ++k) shape[k] = self->input->shape[keep ? k : self->axes[k]];
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, rank, shape);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  if (rank <= 1) ret = fen_dnn_DnnLayer_setInplace(layer, 0, 0, 1);
  ret |= fen_dnn_DnnLayer_setOps(layer, self->input->num);
  return ret | fen_dnn_Tensor_copyRange(self->output, self->input);
}

fen_dnn_Result fen_dnn_DnnLayerTranspose_cleanup(void *object) {
  fen_dnn_DnnLayerTranspose *self = (fen_dnn_DnnLayerTranspose *)object;
  self->layer = NULL;
  self->input = self->output = NULL;
  memset(self->axes, 0, sizeof self->axes);
  self->axis_num = 0;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_transpose = {
    fen_dnn_create_DnnLayerTranspose, fen_dnn_destroy_DnnLayerTranspose, fen_dnn_DnnLayerTranspose_getDefaultParams,
    fen_dnn_DnnLayerTranspose_init,   fen_dnn_DnnLayerTranspose_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
