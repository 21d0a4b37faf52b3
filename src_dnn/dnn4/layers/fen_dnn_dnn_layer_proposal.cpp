// "proposal": region proposals from a region-proposal network's scores
// and box deltas, and the variable-length float reader it takes its
// scales with.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_proposal"
#include "fen_dnn_dnn_layers_detect.h"

namespace {

void resetProposal(fen_dnn_DnnLayerProposal *self) {
  fen_dnn_layers::resetObject(self);
  self->origin = FEN_DNN_CHANNEL_LAST;
}

}  // namespace

fen_dnn_Result fen_dnn_Params_parseVarFloat32s(const fen_dnn_Params *params, int32_t *count, float *values, int32_t max,
                                              const char *name) {
  const fen_dnn_Param *param = fen_dnn_Params_find(params, name);
  fen_dnn_Env *env = params->env;
  if (NULL == param) {
    FEN_DNN_REPORT(env, "NULL == param", "return FEN_DNN_ERROR_PARAM");
    return FEN_DNN_ERROR_PARAM;
  }
  if (NULL == param->reals || param->count <= 0) {
    FEN_DNN_REPORT(env, "NULL == param->reals || param->num <= 0", "return FEN_DNN_ERROR_PARAM");
    return FEN_DNN_ERROR_PARAM;
  }
  const int32_t n = param->count < max ? param->count : max;
  for (int32_t i = 0; i < n; ++i) values[i] = (float)param->reals[i];
  *count = n;
  return FEN_DNN_OK;
}

void *fen_dnn_create_DnnLayerProposal(fen_dnn_Env *env) {
  fen_dnn_DnnLayerProposal *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerProposal>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetProposal(self);
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnLayerProposal(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerProposal_cleanup);
}
const char *fen_dnn_DnnLayerProposal_getDefaultParams(void) {
  return "{'feat_stride': 1, 'origin': 'chl', 'scales': [0.5, 1, 2, 0, 0, 0, 0, 0]}";
}
fen_dnn_Result fen_dnn_DnnLayerProposal_cleanup(void *object) {
  resetProposal((fen_dnn_DnnLayerProposal *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerProposal_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerProposal *self = (fen_dnn_DnnLayerProposal *)object;
  resetProposal(self);
  self->layer = layer;
  fen_dnn_Env *env = self->env;
  if (layer->input_num != 2) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerProposal_init(): %s does not have two inputs.\n", fen_dnn_layers::fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->scores = fen_dnn_DnnLayer_getInput(layer, 0);
  self->deltas = fen_dnn_DnnLayer_getInput(layer, 1);
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  self->feat_stride = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "feat_stride"));
  fen_dnn_Result ret = fen_dnn_Params_parseVarFloat32s(params, &self->num_scales, self->scales, 8, "scales");
  FEN_DNN_CHECK_RETURN(env, FEN_DNN_OK != ret, ret);
  const char *origin = fen_dnn_Param_getText(fen_dnn_Params_find(params, "origin"));
  self->origin = fen_dnn_TextToDnnChannel(origin ? origin : "");
  self->pre_nms_top_n = 6000;
  self->post_nms_top_n = 300;
  self->nms_thresh = 0.7f;
  self->min_size = 16;
  const fen_dnn_Tensor *s = self->scores, *d = self->deltas;
  bool valid = s && d && s->rank == 4 && d->rank == 4;
  if (valid) {
    const int32_t shape[3] = {s->shape[0], self->post_nms_top_n, 5};
    ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 3, shape);
    if (ret) return ret;
    const fen_dnn_Tensor *o = self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
    valid = s->shape[0] == d->shape[0] && s->shape[1] == d->shape[1] && s->shape[2] == d->shape[2] &&
            s->shape[3] == 6 * self->num_scales && d->shape[3] == 12 * self->num_scales && o && o->rank == 3 &&
            o->shape[0] == s->shape[0] && o->shape[1] == 300 && o->shape[2] == 5;
  }
  if (!valid) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerProposal_init(): '%s' has invalid shapes of input or output.\n",
                fen_dnn_layers::nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  return fen_dnn_DnnLayer_setOps(layer, 0);
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_proposal = {
    fen_dnn_create_DnnLayerProposal, fen_dnn_destroy_DnnLayerProposal, fen_dnn_DnnLayerProposal_getDefaultParams,
    fen_dnn_DnnLayerProposal_init,   fen_dnn_DnnLayerProposal_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
