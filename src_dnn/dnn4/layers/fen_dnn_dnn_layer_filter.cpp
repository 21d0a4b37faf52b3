// The box filter, the fast guided filter and its regression step.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_filter"
#include <string.h>

#include "fen_dnn_dnn_layers_filter.h"

using fen_dnn_layers::logFrom;
using fen_dnn_layers::nameOf;

namespace {

const char kBoxSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_box_filter";
const char kGuidedSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_fast_guided_filter";
const char kRegressionSource[] = "src_dnn/dnn4/layers/fen_dnn_dnn_layer_fast_guided_filter_regression";

bool sameShape(const fen_dnn_Tensor *a, const fen_dnn_Tensor *b) {
  return a && b && a->rank == b->rank && memcmp(a->shape, b->shape, (size_t)a->rank * sizeof(int32_t)) == 0;
}

// Rank 4 and the batch and channels of ref.
bool sameImageKind(const fen_dnn_Tensor *t, const fen_dnn_Tensor *ref) {
  return t && ref && t->rank == 4 && ref->rank == 4 && t->shape[0] == ref->shape[0] && t->shape[3] == ref->shape[3];
}

fen_dnn_Result invalidShapes(fen_dnn_Env *env, const char *source, const char *fn, const fen_dnn_DnnLayer *layer) {
  logFrom(env, source, "%s(): '%s' has invalid shapes of input or output.\n", fn, nameOf(layer));
  return FEN_DNN_ERROR_STATE;
}

// Output 0 as given; the enable's failure logged.
fen_dnn_Result enable(fen_dnn_Env *env, const char *source, const char *fn, fen_dnn_DnnLayer *layer, int32_t dtype,
                      const fen_dnn_Tensor *like, fen_dnn_Tensor **output) {
  const fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, dtype, like->rank, like->shape);
  if (ret) {
    logFrom(env, source, "%s(): '%s' fails to make an output tensor.\n", fn, nameOf(layer));
    return ret;
  }
  *output = fen_dnn_DnnLayer_getOutput(layer, 0);
  return FEN_DNN_OK;
}

int32_t intParam(fen_dnn_DnnLayer *layer, const char *name) {
  return fen_dnn_Param_getInt32(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), name));
}
float floatParam(fen_dnn_DnnLayer *layer, const char *name) {
  return (float)fen_dnn_Param_getReal(fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), name));
}

void resetGuided(fen_dnn_DnnLayerFastGuidedFilter *self) {
  fen_dnn_layers::resetObject(self);
  self->epsilon = 1e-4f;
  self->radius = 4;
}
void resetRegression(fen_dnn_DnnLayerFastGuidedFilterRegression *self) {
  fen_dnn_layers::resetObject(self);
  self->epsilon = 1e-4f;
}

}  // namespace

fen_dnn_Result fen_dnn_DnnLayerFilter_optimizeWeight(void *, fen_dnn_Tensors *, const char *, const char *) {
  return FEN_DNN_ERROR_UNSUPPORTED;
}

// ---- box_filter ----
void *fen_dnn_create_DnnLayerBoxFilter(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnLayerBoxFilter>(env, FEN_DNN_LOG_SOURCE);
}
fen_dnn_Result fen_dnn_destroy_DnnLayerBoxFilter(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerBoxFilter_cleanup);
}
const char *fen_dnn_DnnLayerBoxFilter_getDefaultParams(void) { return "{'radius': 4}"; }
fen_dnn_Result fen_dnn_DnnLayerBoxFilter_cleanup(void *object) {
  fen_dnn_layers::resetObject((fen_dnn_DnnLayerBoxFilter *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerBoxFilter_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerBoxFilter *self = (fen_dnn_DnnLayerBoxFilter *)object;
  fen_dnn_layers::resetObject(self);
  self->layer = layer;
  fen_dnn_Env *env = self->env;
  const char *fn = "fen_dnn_DnnLayerBoxFilter_init";
  if (layer->input_num >= 3) {
    logFrom(env, kBoxSource, "%s(): '%s' does not have less than two inputs.\n", fn, nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input0 = fen_dnn_DnnLayer_getInput(layer, 0);
  if (layer->input_num == 2) self->input1 = fen_dnn_DnnLayer_getInput(layer, 1);
  self->radius = intParam(layer, "radius");
  const fen_dnn_Tensor *in = self->input0;
  if (!in || (layer->input_num == 2 && !sameShape(in, self->input1)) || self->radius < 0) return invalidShapes(env, kBoxSource, fn, layer);
  fen_dnn_Result ret = enable(env, kBoxSource, fn, layer, in->dtype, in, &self->output);
  if (ret) return ret;
  if (!sameShape(self->output, in)) return invalidShapes(env, kBoxSource, fn, layer);
  return fen_dnn_DnnLayer_setOps(layer, in->num * (self->input1 ? 8 : 4));
}

// ---- fast_guided_filter ----
void *fen_dnn_create_DnnLayerFastGuidedFilter(fen_dnn_Env *env) {
  fen_dnn_DnnLayerFastGuidedFilter *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerFastGuidedFilter>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetGuided(self);
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnLayerFastGuidedFilter(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerFastGuidedFilter_cleanup);
}
const char *fen_dnn_DnnLayerFastGuidedFilter_getDefaultParams(void) { return "{'epsilon': 1e-4, 'radius': 4}"; }
fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilter_cleanup(void *object) {
  resetGuided((fen_dnn_DnnLayerFastGuidedFilter *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilter_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerFastGuidedFilter *self = (fen_dnn_DnnLayerFastGuidedFilter *)object;
  resetGuided(self);
  self->layer = layer;
  fen_dnn_Env *env = self->env;
  const char *fn = "fen_dnn_DnnLayerFastGuidedFilter_init";
  if (layer->input_num != 3) {
    logFrom(env, kGuidedSource, "%s(): '%s' does not have 3 inputs.\n", fn, nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->radius = intParam(layer, "radius");
  self->epsilon = floatParam(layer, "epsilon");
  const fen_dnn_Tensor *p = self->input0 = fen_dnn_DnnLayer_getInput(layer, 0);
  const fen_dnn_Tensor *guide_l = self->input1 = fen_dnn_DnnLayer_getInput(layer, 1);
  const fen_dnn_Tensor *guide_h = self->input2 = fen_dnn_DnnLayer_getInput(layer, 2);
  if (!guide_h) return invalidShapes(env, kGuidedSource, fn, layer);
  fen_dnn_Result ret = enable(env, kGuidedSource, fn, layer, FEN_DNN_DTYPE_GENERIC, guide_h, &self->output);
  if (ret) return ret;
  // A generic output takes the image's dtype when it is bound.
  const fen_dnn_Tensor *out = self->output;
  const bool valid = out && p && (out->dtype == FEN_DNN_DTYPE_GENERIC || out->dtype == p->dtype) && sameShape(guide_h, out) &&
                     p->rank == 4 && sameShape(p, guide_l) && sameImageKind(guide_h, p) && self->radius >= 0;
  if (!valid) return invalidShapes(env, kGuidedSource, fn, layer);
  return fen_dnn_DnnLayer_setOps(layer, 8 * out->num + 32 * p->num);
}

// ---- fast_guided_filter_regression ----
void *fen_dnn_create_DnnLayerFastGuidedFilterRegression(fen_dnn_Env *env) {
  fen_dnn_DnnLayerFastGuidedFilterRegression *self =
      fen_dnn_layers::createObject<fen_dnn_DnnLayerFastGuidedFilterRegression>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetRegression(self);
  return self;
}
fen_dnn_Result fen_dnn_destroy_DnnLayerFastGuidedFilterRegression(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerFastGuidedFilterRegression_cleanup);
}
const char *fen_dnn_DnnLayerFastGuidedFilterRegression_getDefaultParams(void) { return "{'epsilon': 1e-4}"; }
fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilterRegression_cleanup(void *object) {
  resetRegression((fen_dnn_DnnLayerFastGuidedFilterRegression *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerFastGuidedFilterRegression_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerFastGuidedFilterRegression *self = (fen_dnn_DnnLayerFastGuidedFilterRegression *)object;
  resetRegression(self);
  self->layer = layer;
  fen_dnn_Env *env = self->env;
  const char *fn = "fen_dnn_DnnLayerFastGuidedFilterRegression_init";
  if (layer->input_num != 5) {
    logFrom(env, kRegressionSource, "%s(): '%s' does not have five inputs.\n", fn, nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  for (int32_t i = 0; i < 5; ++i) self->inputs[i] = fen_dnn_DnnLayer_getInput(layer, i);
  self->epsilon = floatParam(layer, "epsilon");
  const fen_dnn_Tensor *guide = self->inputs[0];
  if (!guide) return invalidShapes(env, kRegressionSource, fn, layer);
  fen_dnn_Result ret = enable(env, kRegressionSource, fn, layer, guide->dtype, guide, &self->output);
  if (ret) return ret;
  bool valid = sameShape(guide, self->output) && sameImageKind(self->inputs[1], guide);
  for (int32_t i = 2; i < 5 && valid; ++i) valid = sameShape(self->inputs[i], self->inputs[1]);
  if (!valid) return invalidShapes(env, kRegressionSource, fn, layer);
  return fen_dnn_DnnLayer_setOps(layer, 2 * guide->num);
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_box_filter = {
    fen_dnn_create_DnnLayerBoxFilter, fen_dnn_destroy_DnnLayerBoxFilter, fen_dnn_DnnLayerBoxFilter_getDefaultParams,
    fen_dnn_DnnLayerBoxFilter_init,   fen_dnn_DnnLayerBoxFilter_cleanup, fen_dnn_DnnLayerFilter_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_fast_guided_filter = {
    fen_dnn_create_DnnLayerFastGuidedFilter, fen_dnn_destroy_DnnLayerFastGuidedFilter, fen_dnn_DnnLayerFastGuidedFilter_getDefaultParams,
    fen_dnn_DnnLayerFastGuidedFilter_init,   fen_dnn_DnnLayerFastGuidedFilter_cleanup, fen_dnn_DnnLayerFilter_optimizeWeight};
const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_fast_guided_filter_regression = {
    fen_dnn_create_DnnLayerFastGuidedFilterRegression, fen_dnn_destroy_DnnLayerFastGuidedFilterRegression,
    fen_dnn_DnnLayerFastGuidedFilterRegression_getDefaultParams, fen_dnn_DnnLayerFastGuidedFilterRegression_init,
    fen_dnn_DnnLayerFastGuidedFilterRegression_cleanup, fen_dnn_DnnLayerFilter_optimizeWeight};
