// "roi_pool": maximum pooling of regions of interest into a fixed grid.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_roi_pool"
#include "fen_dnn_dnn_layers_pool.h"

namespace {

void resetRoiPool(fen_dnn_DnnLayerRoiPool *self) {
  fen_dnn_layers::resetObject(self);
  self->pooled_h = self->pooled_w = 7;
}

}  // namespace

void *fen_dnn_create_DnnLayerRoiPool(fen_dnn_Env *env) {
  fen_dnn_DnnLayerRoiPool *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerRoiPool>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetRoiPool(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerRoiPool(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerRoiPool_cleanup);
}

const char *fen_dnn_DnnLayerRoiPool_getDefaultParams(void) { return "{'pooled_h': 0, 'pooled_w': 0, 'spatial_scale': 0,}"; }

fen_dnn_Result fen_dnn_DnnLayerRoiPool_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerRoiPool *self = (fen_dnn_DnnLayerRoiPool *)object;
  resetRoiPool(self);
  self->layer = layer;
  if (layer->input_num != 2) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerRoiPool_init(): does not have two inputs.\n");
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  const fen_dnn_Param *scale = fen_dnn_Params_find(params, "spatial_scale"), *ph = fen_dnn_Params_find(params, "pooled_h"),
                      *pw = fen_dnn_Params_find(params, "pooled_w");
  if (scale) self->spatial_scale = (float)fen_dnn_Param_getReal(scale);
  if (ph) self->pooled_h = fen_dnn_Param_getInt32(ph);
  if (pw) self->pooled_w = fen_dnn_Param_getInt32(pw);
  const fen_dnn_Tensor *f = self->features = fen_dnn_DnnLayer_getInput(layer, 0);
  const fen_dnn_Tensor *r = self->regions = fen_dnn_DnnLayer_getInput(layer, 1);
  bool valid = f && r && f->rank == 4 && r->rank == 3 && r->shape[2] == 5;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (valid) {
    const int32_t shape[5] = {f->shape[0], r->shape[1], self->pooled_h, self->pooled_w, f->shape[3]};
    ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_GENERIC, 5, shape);
    if (ret) return ret;
    const fen_dnn_Tensor *o = self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
    valid = o && o->shape[0] == r->shape[0] && o->shape[1] == r->shape[1] && o->shape[2] == self->pooled_h &&
            o->shape[3] == self->pooled_w && o->shape[4] == f->shape[3];
  }
  if (!valid) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerRoiPool_init(): '%s' has invalid shapes of input or output.\n",
                fen_dnn_layers::nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  return fen_dnn_DnnLayer_setOps(layer, fen_dnn_layers::opsOf({f->shape[3], (int64_t)f->shape[1] * f->shape[2] - 1, r->shape[1]}));
}

fen_dnn_Result fen_dnn_DnnLayerRoiPool_cleanup(void *object) {
  resetRoiPool((fen_dnn_DnnLayerRoiPool *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_roi_pool = {
    fen_dnn_create_DnnLayerRoiPool, fen_dnn_destroy_DnnLayerRoiPool, fen_dnn_DnnLayerRoiPool_getDefaultParams,
    fen_dnn_DnnLayerRoiPool_init,   fen_dnn_DnnLayerRoiPool_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
