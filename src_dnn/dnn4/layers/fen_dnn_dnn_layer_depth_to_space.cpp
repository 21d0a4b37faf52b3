// "depth_to_space": each pixel's channels, in bs x bs groups, become a
// bs x bs block of pixels.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_depth_to_space"
#include "fen_dnn_dnn_layers_layout.h"

using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::usedOutputNum;

void *fen_dnn_create_DnnLayerDepthToSpace(fen_dnn_Env *env) {
  fen_dnn_DnnLayerDepthToSpace *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerDepthToSpace>(env, FEN_DNN_LOG_SOURCE);
  if (!self) return NULL;
  self->block_size = 1;
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerDepthToSpace(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerDepthToSpace_cleanup);
}

const char *fen_dnn_DnnLayerDepthToSpace_getDefaultParams(void) { return "{'block_size': 1}"; }

fen_dnn_Result fen_dnn_DnnLayerDepthToSpace_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerDepthToSpace *self = (fen_dnn_DnnLayerDepthToSpace *)object;
  fen_dnn_DnnLayerDepthToSpace_cleanup(self);
  self->layer = layer;
  if (layer->input_num != 1 || usedOutputNum(layer) > 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerDepthToSpace_init(): the number of input or output is not 1.\n");
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 4) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerDepthToSpace_init(): %s input is invalid. \n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = fen_dnn_Params_parseInt32s(fen_dnn_DnnLayer_getParams(layer), &self->block_size, 1, "block_size");
  if (ret) return ret;
  const int64_t bs = self->block_size, area = bs * bs;
  const int32_t *in = self->input->shape;
  if ((area ? in[3] / area : 0) * area != in[3]) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR,
                "fen_dnn_DnnLayerDepthToSpace_init(): %s input depth %d is not dividable by block_size**2 %d. \n",
                fullNameOf(layer), in[3], self->block_size);
    return FEN_DNN_ERROR_STATE;
  }
  const int32_t shape[4] = {in[0], fen_dnn_layers::extentOf(in[1], bs), fen_dnn_layers::extentOf(in[2], bs),
                            (int32_t)(in[3] / area)};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, 4, shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return fen_dnn_Tensor_copyRange(self->output, self->input);
}

fen_dnn_Result fen_dnn_DnnLayerDepthToSpace_cleanup(void *object) {
  fen_dnn_DnnLayerDepthToSpace *self = (fen_dnn_DnnLayerDepthToSpace *)object;
  self->layer = NULL;
  self->input = self->output = NULL;
  self->block_size = 1;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_depth_to_space = {
    fen_dnn_create_DnnLayerDepthToSpace, fen_dnn_destroy_DnnLayerDepthToSpace, fen_dnn_DnnLayerDepthToSpace_getDefaultParams,
    fen_dnn_DnnLayerDepthToSpace_init,   fen_dnn_DnnLayerDepthToSpace_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
