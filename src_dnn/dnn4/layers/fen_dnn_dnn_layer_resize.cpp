// "resize": the spatial axes scaled by bilinear or nearest interpolation.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_resize"
#include <math.h>

#include "fen_dnn_dnn_layers_resize.h"

using fen_dnn_layers::fullNameOf;

namespace {

// Element i of a scale tensor as a real; false for a dtype it may not hold.
bool realAt(const fen_dnn_Tensor *t, int64_t i, double *v) {
  switch (t->dtype) {
    case FEN_DNN_DTYPE_UINT8: *v = ((const uint8_t *)t->data)[i]; return true;
    case FEN_DNN_DTYPE_INT32: *v = ((const int32_t *)t->data)[i]; return true;
    case FEN_DNN_DTYPE_INT64: *v = (double)((const int64_t *)t->data)[i]; return true;
    case FEN_DNN_DTYPE_FLOAT32: *v = ((const float *)t->data)[i]; return true;
    case FEN_DNN_DTYPE_FLOAT64: *v = ((const double *)t->data)[i]; return true;
    default: return false;
  }
}

// 'scale' from the immutable producer of input 1.
fen_dnn_Result readScaleInput(fen_dnn_DnnLayerResize *self, fen_dnn_DnnLayer *layer, fen_dnn_Params *params) {
  fen_dnn_Result ret = fen_dnn_DnnLayer_setInputDType(layer, 1, FEN_DNN_DTYPE_FLOAT32);
  ret |= fen_dnn_DnnLayer_setInputForLayerParam(layer, 1, 1);
  // An immutable producer's outputs are computed when it parses.
  const fen_dnn_Tensor *scales = fen_dnn_DnnLayer_getInputBlob(layer, 1);
  FEN_DNN_CHECK_RETURN(self->env, !scales || NULL == fen_dnn_Tensor_get(scales), FEN_DNN_ERROR_PARAM);
  double values[2];
  if (!realAt(scales, 0, &values[0]) || !realAt(scales, scales->num >= 2 ? 1 : 0, &values[1])) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "Unsupported data type: %s\n", fen_dnn_DTypeToText(scales->dtype));
    return ret | FEN_DNN_ERROR_UNSUPPORTED;
  }
  return ret | fen_dnn_Params_setReals(params, "scale", 2, values);
}

}  // namespace

void *fen_dnn_create_DnnLayerResize(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerResize>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerResize(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerResize_cleanup);
}

const char *fen_dnn_DnnLayerResize_getDefaultParams(void) {
  return "{'size': [0, 0], 'scale': [0, 0], 'mode': 'bilinear', 'grid_mode': 'normal', 'keeps_aspect_ratio': false, "
         "'padding_color': [0.0, 0.0, 0.0, 0.0]}";
}

fen_dnn_Result fen_dnn_DnnLayerResize_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerResize *self = (fen_dnn_DnnLayerResize *)object;
  fen_dnn_DnnLayerResize_cleanup(self);
  self->layer = layer;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  fen_dnn_DnnLayer *scaler = layer->input_num == 2 ? fen_dnn_DnnLayer_getPrevLayer(layer, 1) : NULL;
  fen_dnn_Result scaled = FEN_DNN_OK;
  if (scaler && scaler->immutable) {
    scaled = readScaleInput(self, layer, params);
  } else if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerResize_init(): %s doesn't have one input.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 4) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerResize_init(): %s input is invalid. \n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const int32_t *in = self->input->shape;
  const fen_dnn_Param *size = fen_dnn_Params_find(params, "size"), *scale = fen_dnn_Params_find(params, "scale");
  if (size && size->reals && size->count >= 1) {
    self->size[0] = fen_dnn_truncateToInt32(size->reals[0]);
    self->size[1] = fen_dnn_truncateToInt32(size->reals[size->count >= 2 ? 1 : 0]);
  }
  if (scale && scale->reals && scale->count >= 1) {
    const double sh = scale->reals[0], sw = scale->reals[scale->count >= 2 ? 1 : 0];
    if (sh > 0 && sw > 0) {
      self->size[0] = fen_dnn_layers::extentOfReal(floor(sh * in[1] + 0.5));
      self->size[1] = fen_dnn_layers::extentOfReal(floor(sw * in[2] + 0.5));
    }
  }
  if (self->size[0] < 1 || self->size[1] < 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerResize_init(): invalid size [%d, %d].\n", self->size[0], self->size[1]);
    return FEN_DNN_ERROR_PARAM | scaled;
  }
  if (scaled) return scaled;
  const fen_dnn_Param *color = fen_dnn_Params_find(params, "padding_color");
  for (int32_t i = 0; color && color->reals && i < color->count && i < 4; ++i) self->padding_color[i] = (float)color->reals[i];
  self->mode = fen_dnn_TextToDnnResizeMode(fen_dnn_Param_getText(fen_dnn_Params_find(params, "mode")));
  self->grid_mode = fen_dnn_TextToDnnResizeGridMode(fen_dnn_Param_getText(fen_dnn_Params_find(params, "grid_mode")));
  self->keeps_aspect_ratio = fen_dnn_Param_getBool(fen_dnn_Params_find(params, "keeps_aspect_ratio")) ? 1 : 0;
  const int32_t shape[4] = {in[0], self->size[0], self->size[1], in[3]};
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  if (ret) return ret;
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const int64_t n = self->output->num;
  return fen_dnn_DnnLayer_setOps(layer, self->mode == FEN_DNN_RESIZE_BILINEAR ? 4 * n : n);
}

fen_dnn_Result fen_dnn_DnnLayerResize_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerResize *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_resize = {
    fen_dnn_create_DnnLayerResize, fen_dnn_destroy_DnnLayerResize, fen_dnn_DnnLayerResize_getDefaultParams,
    fen_dnn_DnnLayerResize_init,   fen_dnn_DnnLayerResize_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
