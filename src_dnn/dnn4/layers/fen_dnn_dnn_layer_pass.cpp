// "pass": the identity; its output is its input's own storage.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_pass"
#include "fen_dnn_dnn_layers_graph.h"

using fen_dnn_layers::nameOf;

void *fen_dnn_create_DnnLayerPass(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerPass>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerPass(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerPass_cleanup);
}

fen_dnn_Result fen_dnn_DnnLayerPass_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerPass *self = (fen_dnn_DnnLayerPass *)object;
  fen_dnn_DnnLayerPass_cleanup(self);
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerPass_init(): '%s' does not have just one input.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  // The data stays where it is, so it must arrive as it is.
  fen_dnn_Result ret = fen_dnn_DnnLayer_setInputDType(layer, 0, self->input->dtype);
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, self->input->rank, self->input->shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_DnnLayer_setInplace(layer, 0, 0, 1);
}

fen_dnn_Result fen_dnn_DnnLayerPass_cleanup(void *object) {
  fen_dnn_DnnLayerPass *self = (fen_dnn_DnnLayerPass *)object;
  self->reserved = NULL;
  self->input = NULL;
  self->output = NULL;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_pass = {
    fen_dnn_create_DnnLayerPass, fen_dnn_destroy_DnnLayerPass, fen_dnn_DnnLayerNull_getDefaultParams,
    fen_dnn_DnnLayerPass_init,   fen_dnn_DnnLayerPass_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
