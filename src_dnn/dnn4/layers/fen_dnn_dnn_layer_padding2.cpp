// "padding2": borders in one of four modes; and what both padding types
// share.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_padding2"
#include "fen_dnn_dnn_layers_resize.h"

using fen_dnn_layers::fullNameOf;

namespace fen_dnn_layers {

fen_dnn_Result readPadded(fen_dnn_DnnLayer *layer, fen_dnn_Env *env, const char *source, const char *fn, int32_t *pads, fen_dnn_Tensor **input,
                          fen_dnn_Result *parsed) {
  if (layer->input_num != 1) {
    logFrom(env, source, "%s: %s doesn't have just one input.\n", fn, fullNameOf(layer));
    return FEN_DNN_ERROR_PARAM;
  }
  *input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!*input) return FEN_DNN_ERROR_STATE;
  if ((*input)->rank != 4) {
    logFrom(env, source, "%s: %s input rank is not 4 but %d.\n", fn, fullNameOf(layer), (*input)->rank);
    return FEN_DNN_ERROR_PARAM;
  }
  *parsed |= fen_dnn_Params_parsePads(fen_dnn_DnnLayer_getParams(layer), pads, 4, "pads");
  // The routines write whole rows: a negative pad would cut the input.
  FEN_DNN_CHECK_RETURN(env, pads[0] < 0 || pads[1] < 0 || pads[2] < 0 || pads[3] < 0, FEN_DNN_ERROR_PARAM);
  return FEN_DNN_OK;
}

fen_dnn_Result enablePadded(fen_dnn_DnnLayer *layer, const int32_t *pads, const fen_dnn_Tensor *input, fen_dnn_Tensor **output) {
  const int32_t *in = input->shape;
  const int32_t shape[4] = {in[0], extentOf((int64_t)in[1] + pads[0] + pads[2]), extentOf((int64_t)in[2] + pads[1] + pads[3]),
                            in[3]};
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) return ret;
  fen_dnn_Tensor *out = *output = fen_dnn_DnnLayer_getOutput(layer, 0);
  // The borders hold values of their own: the range is widened to 0.
  out->has_minv = input->has_minv;
  out->has_maxv = input->has_maxv;
  if (input->has_minv) out->minv = input->minv < 0.0f ? input->minv : 0.0f;
  if (input->has_maxv) out->maxv = input->maxv > 0.0f ? input->maxv : 0.0f;
  return fen_dnn_DnnLayer_setOps(layer, out->num);
}

}  // namespace fen_dnn_layers

void *fen_dnn_create_DnnLayerPadding2(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerPadding2>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerPadding2(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerPadding2_cleanup);
}

const char *fen_dnn_DnnLayerPadding2_getDefaultParams(void) {
  return "{'pads': [0, 0, 0, 0], 'constant_value': 0.f, 'mode': 'constant'}";
}

fen_dnn_Result fen_dnn_DnnLayerPadding2_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerPadding2 *self = (fen_dnn_DnnLayerPadding2 *)object;
  fen_dnn_DnnLayerPadding2_cleanup(self);
  self->layer = layer;
  fen_dnn_Result parsed = FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_layers::readPadded(layer, self->env, FEN_DNN_LOG_SOURCE, "fen_dnn_DnnLayerPadding2_init()", self->pads, &self->input, &parsed);
  if (ret) return ret;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  self->padding_mode = fen_dnn_TextToDnnPaddingMode(fen_dnn_Param_getText(fen_dnn_Params_find(params, "mode")));
  if (self->padding_mode == FEN_DNN_PADDING_MODE_CONSTANT) {
    parsed |= fen_dnn_Params_parseFloat32s(params, &self->constant_value, 1, "constant_value");
  }
  const int32_t h = self->input->shape[1], w = self->input->shape[2], *p = self->pads;
  // Reflect mirrors about the edge pixel, symmetric about the edge itself.
  const int32_t slack = self->padding_mode == FEN_DNN_PADDING_MODE_REFLECT ? 1 : 0;
  if ((self->padding_mode == FEN_DNN_PADDING_MODE_REFLECT || self->padding_mode == FEN_DNN_PADDING_MODE_SYMMETRIC) &&
      (p[0] > h - slack || p[2] > h - slack || p[1] > w - slack || p[3] > w - slack)) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerPadding2_init(): %s pads values are larger than input size%s\n",
                fullNameOf(layer), slack ? "-1" : "");
    return FEN_DNN_ERROR_STATE;
  }
  return parsed | fen_dnn_layers::enablePadded(layer, self->pads, self->input, &self->output);
}

fen_dnn_Result fen_dnn_DnnLayerPadding2_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerPadding2 *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_padding2 = {
    fen_dnn_create_DnnLayerPadding2, fen_dnn_destroy_DnnLayerPadding2, fen_dnn_DnnLayerPadding2_getDefaultParams,
    fen_dnn_DnnLayerPadding2_init,   fen_dnn_DnnLayerPadding2_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
