// "complex" and its executor: a layer computed by a whole net of its
// network.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_complex"
#include <stdio.h>

#include "fen_dnn_dnn_layers_complex.h"

namespace {

fen_dnn_Result setText(fen_dnn_String *s, const char *text) {
  return fen_dnn_String_setN(s, text ? text : "", text ? (int32_t)strlen(text) : 0);
}

void freeText(fen_dnn_Env *env, fen_dnn_String **s) {
  if (!*s) return;
  fen_dnn_String_cleanup(*s);
  fen_dnn_Env_free(env, *s);
  *s = NULL;
}

}  // namespace

void *fen_dnn_create_DnnLayerComplex(fen_dnn_Env *io_env) {
  fen_dnn_DnnLayerComplex *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerComplex>(io_env, FEN_DNN_LOG_SOURCE, "!self");
  if (!self) return NULL;
  self->network_text = (fen_dnn_String *)fen_dnn_Env_malloc(io_env, (int64_t)sizeof(fen_dnn_String));
  self->network_name = (fen_dnn_String *)fen_dnn_Env_malloc(io_env, (int64_t)sizeof(fen_dnn_String));
  bool ok = self->network_text && self->network_name;
  if (ok && FEN_DNN_OK != fen_dnn_construct_String(self->network_text, io_env)) {
    FEN_DNN_REPORT(io_env, "FEN_DNN_OK != fen_dnn_construct_String(self->network_text, io_env)", "return NULL");
    ok = false;
  }
  if (ok && FEN_DNN_OK != fen_dnn_construct_String(self->network_name, io_env)) {
    FEN_DNN_REPORT(io_env, "FEN_DNN_OK != fen_dnn_construct_String(self->network_name, io_env)", "return NULL");
    ok = false;
  }
  if (!ok) {
    fen_dnn_Env_free(io_env, self->network_text);
    fen_dnn_Env_free(io_env, self->network_name);
    fen_dnn_Env_free(io_env, self);
    return NULL;
  }
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerComplex(fen_dnn_Env *env, void *object) {
  fen_dnn_DnnLayerComplex *self = (fen_dnn_DnnLayerComplex *)object;
  if (!self) return FEN_DNN_OK;
  fen_dnn_DnnLayerComplex_cleanup(self);
  freeText(env, &self->network_text);
  freeText(env, &self->network_name);
  return fen_dnn_Env_free(env, self);
}

const char *fen_dnn_DnnLayerComplex_getDefaultParams(void) {
  return "{'input_num' : 1, 'output_num' : 1, 'net' : '', 'inputs': {}, 'outputs': {}, 'network_text': ''}";
}

fen_dnn_Result fen_dnn_DnnLayerComplex_setEntityNet(void *object, fen_dnn_DnnNet *i_net) {
  fen_dnn_DnnLayerComplex *self = (fen_dnn_DnnLayerComplex *)object;
  FEN_DNN_CHECK_RETURN(self->env, !(i_net), FEN_DNN_ERROR_PARAM);
  self->entity_net = i_net;
  fen_dnn_Result ret = FEN_DNN_OK;
  if (i_net->state < FEN_DNN_DNN_LAYER_STATE_PARSED) ret = fen_dnn_DnnNet_parse(i_net);
  if (self->layer) ret |= fen_dnn_DnnLayer_setOps(self->layer, ret || i_net->failed ? 0 : i_net->ops);
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerComplex_init(void *object, fen_dnn_DnnLayer *i_layer) {
  fen_dnn_DnnLayerComplex *self = (fen_dnn_DnnLayerComplex *)object;
  fen_dnn_DnnLayerComplex_cleanup(self);
  self->layer = i_layer;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(i_layer);
  const int32_t input_num = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "input_num"));
  FEN_DNN_CHECK_RETURN(self->env, input_num != fen_dnn_DnnLayer_getInputNum(i_layer), FEN_DNN_ERROR_PARAM);
  const int32_t output_num = fen_dnn_Param_getInt32(fen_dnn_Params_find(params, "output_num"));
  const fen_dnn_Param *outputs = fen_dnn_Params_find(params, "outputs");
  fen_dnn_Result ret = FEN_DNN_OK;
  for (int32_t k = 0; outputs && outputs->params && k < output_num; ++k) {
    char key[32];
    snprintf(key, sizeof key, "output_dtype#%d", k);
    const char *dtype = fen_dnn_Param_getText(fen_dnn_Params_find(outputs->params, key));
    if (!dtype) break;
    int32_t rank = 0, shape[8] = {0};
    snprintf(key, sizeof key, "output_shape#%d", k);
    ret |= fen_dnn_Params_parseVarInt32s(outputs->params, &rank, shape, 8, key);
    ret |= fen_dnn_DnnLayer_enableOutput(i_layer, k, fen_dnn_TextToDType(dtype), rank, shape);
  }
  ret |= setText(self->network_text, fen_dnn_Param_getText(fen_dnn_Params_find(params, "network_text")));
  const char *name = fen_dnn_Param_getText(fen_dnn_Params_find(params, "net"));
  ret |= setText(self->network_name, name);
  fen_dnn_DnnNet *entity_net = i_layer->net && i_layer->net->dnn && name ? fen_dnn_Dnn_findNet(i_layer->net->dnn, name) : NULL;
  if (entity_net && entity_net != i_layer->net) {
    FEN_DNN_CHECK_RETURN(self->env, FEN_DNN_OK != (ret |= fen_dnn_DnnLayerComplex_setEntityNet(self, entity_net)), ret);
  }
  return ret;
}

fen_dnn_Result fen_dnn_DnnLayerComplex_cleanup(void *object) {
  fen_dnn_DnnLayerComplex *self = (fen_dnn_DnnLayerComplex *)object;
  self->layer = NULL;
  self->entity_net = NULL;
  return FEN_DNN_OK;
}

// ---- the executor ----

void *fen_dnn_create_DnnExecutorCortexel(fen_dnn_Env *env) {
  return fen_dnn_layers::createObject<fen_dnn_DnnExecutorCortexel>(env, FEN_DNN_LOG_SOURCE);
}

fen_dnn_Result fen_dnn_destroy_DnnExecutorCortexel(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnExecutorCortexel_cleanup);
}

fen_dnn_Result fen_dnn_DnnExecutorCortexel_init(void *object, fen_dnn_DnnRoutine *routine) {
  fen_dnn_DnnExecutorCortexel *self = (fen_dnn_DnnExecutorCortexel *)object;
  self->routine = routine;
  self->layer = routine->layer;
  self->obj = routine->layer ? (fen_dnn_DnnLayerComplex *)routine->layer->obj : NULL;
  fen_dnn_DnnNet *net = self->obj ? self->obj->entity_net : NULL;
  FEN_DNN_CHECK_RETURN(self->env, !net, FEN_DNN_ERROR);
  FEN_DNN_CHECK_RETURN(self->env, 1 != fen_dnn_DnnNet_getInputNum(net), FEN_DNN_ERROR);
  FEN_DNN_CHECK_RETURN(self->env, 1 != fen_dnn_DnnNet_getOutputNum(net), FEN_DNN_ERROR);
  fen_dnn_String desc;
  fen_dnn_construct_String(&desc, self->env);
  fen_dnn_Result ret = fen_dnn_DnnRoutineDesc_toText(&routine->desc, &desc);
  fen_dnn_DnnNet *child_net = ret ? NULL : fen_dnn_DnnRoutine_enableChildNet(routine);
  do {
    if (!child_net) {
      ret |= FEN_DNN_ERROR_MALLOC;
      break;
    }
    fen_dnn_DnnLayer *source_layer = (fen_dnn_DnnLayer *)net->sources.items[0];
    fen_dnn_DnnLayer *sink_layer = (fen_dnn_DnnLayer *)net->sinks.items[0];
    FEN_DNN_BREAK_IF(self->env, FEN_DNN_OK != (ret |= fen_dnn_DnnNet_copy(child_net, net, source_layer, sink_layer)), (void)0);
    const char *routine_desc = fen_dnn_String_getText(&desc);
    for (int32_t i = 0; i < child_net->layers.length; ++i) {
      fen_dnn_DnnLayer *layer = (fen_dnn_DnnLayer *)child_net->layers.items[i];
      if (FEN_DNN_OK != fen_dnn_DnnLayer_setRoutineDesc(layer, routine_desc)) {
        FEN_DNN_REPORT(self->env, "FEN_DNN_OK != fen_dnn_DnnLayer_setRoutineDesc(layer, routine_desc)", "continue");
      }
    }
  } while (0);
  fen_dnn_String_cleanup(&desc);
  return ret;
}

fen_dnn_Result fen_dnn_DnnExecutorCortexel_cleanup(void *object) {
  fen_dnn_DnnExecutorCortexel *self = (fen_dnn_DnnExecutorCortexel *)object;
  self->layer = NULL;
  self->routine = NULL;
  self->obj = NULL;
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnExecutorCortexel_compile(void *, fen_dnn_DnnForward *) { return FEN_DNN_OK; }

int32_t fen_dnn_DnnExecutorCortexel_IsExecutable(void) { return 1; }

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_complex = {
    fen_dnn_create_DnnLayerComplex, fen_dnn_destroy_DnnLayerComplex, fen_dnn_DnnLayerComplex_getDefaultParams,
    fen_dnn_DnnLayerComplex_init,   fen_dnn_DnnLayerComplex_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DnnExecutorCortexel = {
    fen_dnn_create_DnnExecutorCortexel,             fen_dnn_destroy_DnnExecutorCortexel,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnExecutorCortexel_init,
    fen_dnn_DnnExecutorCortexel_cleanup,            fen_dnn_DnnExecutorCortexel_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
