// "rotate": turns each image (N, H, W, C) by quarter turns counter-clockwise.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_rotate"
#include "fen_dnn_dnn_layers_layout.h"

using fen_dnn_layers::fullNameOf;

void *fen_dnn_create_DnnLayerRotate(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerRotate>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnLayerRotate(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerRotate_cleanup);
}

const char *fen_dnn_DnnLayerRotate_getDefaultParams(void) { return "{'angle': 0}"; }

fen_dnn_Result fen_dnn_DnnLayerRotate_convertAngleToRotateCase(fen_dnn_DnnLayerRotate *self, int32_t angle,
                                                               int32_t *rotate_case) {
  if (angle % 90 != 0) {
    FEN_DNN_LOG(self ? self->env : NULL, FEN_DNN_LOG_ERROR,
                "fen_dnn_DnnLayerRotate_convertAngleToRotateCase(): angle is not multiple of 90.\n");
    return FEN_DNN_ERROR_STATE;
  }
  *rotate_case = ((angle / 90) % 4 + 4) % 4;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerRotate_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerRotate *self = (fen_dnn_DnnLayerRotate *)object;
  const int32_t kept_angle = self->angle;
  fen_dnn_DnnLayerRotate_cleanup(self);
  self->layer = layer;
  self->angle = kept_angle;
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input || self->input->rank != 4) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerRotate_init(): invalid input. \n");
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  const fen_dnn_Param *angle = fen_dnn_Params_find(params, "angle");
  fen_dnn_Result ret = FEN_DNN_OK;
  if (angle && angle->count > 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_WARN, "fen_dnn_DnnLayerRotate_init(): %s has more than one angle parameter, using first.\n",
                fullNameOf(layer));
  }
  if (angle && angle->count > 0) ret = fen_dnn_Params_parseInt32s(params, &self->angle, 1, "angle");
  if (!ret) ret = fen_dnn_DnnLayerRotate_convertAngleToRotateCase(self, self->angle, &self->rotate_case);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  const int32_t *in = self->input->shape;
  const bool odd = self->rotate_case % 2 != 0;
  const int32_t shape[4] = {in[0], odd ? in[2] : in[1], odd ? in[1] : in[2], in[3]};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 4, shape);
  FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != ret, ret);
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  if (!self->output) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerRotate_init(): %s has no output tensor.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  return fen_dnn_DnnLayer_setOps(layer, self->input->num);
}

fen_dnn_Result fen_dnn_DnnLayerRotate_cleanup(void *object) {
  fen_dnn_DnnLayerRotate *self = (fen_dnn_DnnLayerRotate *)object;
  self->layer = NULL;
  self->angle = 0;
  self->rotate_case = 0;
  self->input = self->output = NULL;
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_rotate = {
    fen_dnn_create_DnnLayerRotate, fen_dnn_destroy_DnnLayerRotate, fen_dnn_DnnLayerRotate_getDefaultParams,
    fen_dnn_DnnLayerRotate_init,   fen_dnn_DnnLayerRotate_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
