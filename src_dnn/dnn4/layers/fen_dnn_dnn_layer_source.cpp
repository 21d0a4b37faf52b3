// "source": a net's input, shaped by its parameters or by the sink of
// another net that feeds it through a pipe.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_source"
#include "fen_dnn_dnn_layers_graph.h"

using fen_dnn_layers::nameOf;
using fen_dnn_layers::typeOf;
using fen_dnn_layers::usedOutputNum;

namespace {

fen_dnn_Result reset(fen_dnn_DnnLayerSource *self) {
  self->layer = NULL;
  self->output = NULL;
  self->reserved = NULL;
  return fen_dnn_List_cleanup(&self->backups);
}

}  // namespace

void *fen_dnn_create_DnnLayerSource(fen_dnn_Env *env) {
  fen_dnn_DnnLayerSource *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerSource>(env, FEN_DNN_LOG_SOURCE);
  if (!self) return NULL;
  fen_dnn_construct_List(&self->backups, env);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerSource(fen_dnn_Env *env, void *object) {
  if (!object) return FEN_DNN_OK;
  reset((fen_dnn_DnnLayerSource *)object);
  fen_dnn_Env_free(env, object);
  return FEN_DNN_OK;
}

const char *fen_dnn_DnnLayerSource_getDefaultParams(void) { return "{'dtype': 'generic', 'shape': [1]}"; }

fen_dnn_Result fen_dnn_DnnLayerSource_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSource *self = (fen_dnn_DnnLayerSource *)object;
  fen_dnn_Result ret = fen_dnn_List_clear(&self->backups);
  self->output = NULL;
  if (layer->input_num != 0) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSource_parse(): has an input.\n");
    return FEN_DNN_ERROR_STATE;
  }
  if (usedOutputNum(layer) > 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSource_parse(): does not have just one ouput.\n");
    return FEN_DNN_ERROR_STATE;
  }
  int32_t dtype = FEN_DNN_DTYPE_NONE, rank = 0, shape[FEN_DNN_TENSOR_RANK_MAX] = {0};
  if (layer->pipe_sender) {
    const fen_dnn_DnnLayer *sender = layer->pipe_sender;
    const fen_dnn_DnnLayerInput *in = sender->input_num > 0 ? &sender->inputs[0] : NULL;
    const fen_dnn_Tensor *from = in && in->from ? fen_dnn_DnnLayer_getOutput(in->from, in->from_index) : NULL;
    if (!from) {
      FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSource_init(): invalid pipe sender %s (%s).\n", nameOf(sender),
                  typeOf(sender));
      return FEN_DNN_ERROR_STATE;
    }
    dtype = from->dtype;
    rank = from->rank;
    memcpy(shape, from->shape, sizeof shape);
  } else {
    const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
    dtype = fen_dnn_TextToDType(fen_dnn_Param_getText(fen_dnn_Params_find(params, "dtype")));
    ret |= fen_dnn_Params_parseVarInt32s(params, &rank, shape, FEN_DNN_TENSOR_RANK_MAX, "shape");
  }
  ret |= fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, rank, shape);
  if (!ret) self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerSource_cleanup(void *object) { return reset((fen_dnn_DnnLayerSource *)object); }

fen_dnn_Result fen_dnn_DnnLayerSource_backup(void *object, fen_dnn_DnnLayerInput *input) {
  fen_dnn_DnnLayerSource *self = (fen_dnn_DnnLayerSource *)object;
  if (!fen_dnn_List_insert(&self->backups, input, NULL))
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSource_backup(): fails to add a backup.\n");
  return FEN_DNN_OK;
}

fen_dnn_DnnLayerInput *fen_dnn_DnnLayerSource_restore(void *object) {
  fen_dnn_DnnLayerSource *self = (fen_dnn_DnnLayerSource *)object;
  fen_dnn_ListNode *first = self->backups.head;
  if (!first) {
    FEN_DNN_REPORT(self->env, "\"fen_dnn_DnnLayerSource_restore(): fails.\\n\"", "return NULL");
    return NULL;
  }
  fen_dnn_DnnLayerInput *input = (fen_dnn_DnnLayerInput *)first->data;
  fen_dnn_List_erase(&self->backups, first);
  return input;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_source = {
    fen_dnn_create_DnnLayerSource, fen_dnn_destroy_DnnLayerSource, fen_dnn_DnnLayerSource_getDefaultParams,
    fen_dnn_DnnLayerSource_init,   fen_dnn_DnnLayerSource_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
