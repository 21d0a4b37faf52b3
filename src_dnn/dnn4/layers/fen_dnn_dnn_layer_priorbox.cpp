// "priorbox": a grid of fixed-size prior boxes with their variances over a
// feature map.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_priorbox"
#include "fen_dnn_dnn_layers_detect.h"

namespace {

// Up to FEN_DNN_PRIORBOX_MAX values of a list parameter; more are refused
// (the object's arrays hold no more).
fen_dnn_Result readSizes(fen_dnn_Env *env, const fen_dnn_Params *params, const char *name, float *values, int32_t *count) {
  const fen_dnn_Param *p = fen_dnn_Params_find(params, name);
  *count = p && p->reals ? p->count : 0;
  FEN_DNN_CHECK_RETURN(env, *count > FEN_DNN_PRIORBOX_MAX, FEN_DNN_ERROR_PARAM);
  for (int32_t i = 0; i < *count; ++i) values[i] = (float)p->reals[i];
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnLayerPriorBox(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerPriorBox>(env, FEN_DNN_LOG_SOURCE);
}
fen_dnn_Result fen_dnn_destroy_DnnLayerPriorBox(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerPriorBox_cleanup);
}
const char *fen_dnn_DnnLayerPriorBox_getDefaultParams(void) {
  return "{'img_w': 600.0, 'img_h': 300.0, 'box_widths': [0], 'box_heights': [0], 'variances': [0, 0, 0, 0], 'clips': true}";
}
fen_dnn_Result fen_dnn_DnnLayerPriorBox_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerPriorBox *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerPriorBox_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerPriorBox *self = (fen_dnn_DnnLayerPriorBox *)object;
  fen_dnn_layers::resetObject(self);
  self->layer = layer;
  fen_dnn_Env *env = self->env;
  const fen_dnn_Tensor *in = self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!in || in->rank != 4) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerPriorBox_init(): %s has no feature map.\n", fen_dnn_layers::fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  self->img_h = (float)fen_dnn_Param_getReal(fen_dnn_Params_find(params, "img_h"));
  self->img_w = (float)fen_dnn_Param_getReal(fen_dnn_Params_find(params, "img_w"));
  // The routine counts the image in whole pixels.
  FEN_DNN_CHECK_RETURN(env, !(self->img_w >= 1 && self->img_w < 1073741824.0f && self->img_h >= 1 && self->img_h < 1073741824.0f),
                       FEN_DNN_ERROR_PARAM);
  fen_dnn_Result ret = fen_dnn_Params_parseFloat32s(params, self->variances, 4, "variances");
  int32_t widths = 0, heights = 0;
  ret |= readSizes(env, params, "box_widths", self->box_widths, &widths);
  ret |= readSizes(env, params, "box_heights", self->box_heights, &heights);
  if (ret) return ret;
  self->num_priors = widths < heights ? widths : heights;
  if (self->num_priors == 0) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerProirBox_parse(): the number of prior boxes is 0.\n");
    return FEN_DNN_ERROR_PARAM;
  }
  self->clips = fen_dnn_Param_getBool(fen_dnn_Params_find(params, "clips")) ? 1 : 0;
  const int32_t shape[3] = {in->shape[0], fen_dnn_layers::extentOf((int64_t)in->shape[1] * in->shape[2], self->num_priors), 8};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 3, shape);
  if (ret) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerPriorBox_init(): %s failed to enable output.\n", fen_dnn_layers::fullNameOf(layer));
    return ret;
  }
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_priorbox = {
    fen_dnn_create_DnnLayerPriorBox, fen_dnn_destroy_DnnLayerPriorBox, fen_dnn_DnnLayerPriorBox_getDefaultParams,
    fen_dnn_DnnLayerPriorBox_init,   fen_dnn_DnnLayerPriorBox_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
