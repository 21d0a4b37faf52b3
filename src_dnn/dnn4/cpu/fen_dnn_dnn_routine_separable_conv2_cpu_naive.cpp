// SeparableConv2CpuNaive: a child net source -> depthwise_conv2 -> conv2 -> sink.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_separable_conv2_cpu_naive"
#include <stdio.h>

#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineSeparableConv2CpuNaive Self;

namespace {

// The stage's "has_relu" and "relu_max_value" from the separable layer's
// prefixed ones.
fen_dnn_Result passRelu(fen_dnn_Params *to, const fen_dnn_Params *from, const char *prefix) {
  char has[32], max[40];
  snprintf(has, sizeof has, "%s_has_relu", prefix);
  snprintf(max, sizeof max, "%s_relu_max_value", prefix);
  fen_dnn_Result ret = FEN_DNN_OK;
  if (const fen_dnn_Param *p = fen_dnn_Params_find(from, has)) ret |= fen_dnn_Params_addBool(to, "has_relu", fen_dnn_Param_getBool(p));
  if (const fen_dnn_Param *p = fen_dnn_Params_find(from, max)) ret |= fen_dnn_Params_addReal(to, "relu_max_value", fen_dnn_Param_getReal(p));
  return ret;
}

}  // namespace

void *fen_dnn_create_DnnRoutineSeparableConv2CpuNaive(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineSeparableConv2CpuNaive(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineSeparableConv2CpuNaive_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineSeparableConv2CpuNaive_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  const fen_dnn_DnnLayerSeparableConv2 *sep = self->obj;
  fen_dnn_Result ret = FEN_DNN_OK;
  fen_dnn_String desc;
  fen_dnn_construct_String(&desc, self->env);
  do {
    fen_dnn_DnnNet *child_net = fen_dnn_DnnRoutine_enableChildNet(routine);
    FEN_DNN_BREAK_IF(self->env, NULL == child_net, ret |= FEN_DNN_ERROR_MALLOC);
    fen_dnn_DnnLayer *input = fen_dnn_DnnNet_addLayer(child_net, "input", "source");
    fen_dnn_DnnLayer *dw = fen_dnn_DnnNet_addLayer(child_net, "dw", "depthwise_conv2");
    fen_dnn_DnnLayer *pw = fen_dnn_DnnNet_addLayer(child_net, "pw", "conv2");
    fen_dnn_DnnLayer *output = fen_dnn_DnnNet_addLayer(child_net, "output", "sink");
    if (!input || !dw || !pw || !output) {
      ret |= FEN_DNN_ERROR_MALLOC;
      break;
    }
    const fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(self->layer);
    ret |= fen_dnn_Params_copy(&dw->params, params);
    ret |= passRelu(&dw->params, params, "depthwise");
    static const char *const erased[] = {"depthwise_has_relu", "pointwise_has_relu", "depthwise_relu_max_value",
                                         "pointwise_relu_max_value"};
    for (const char *name : erased) fen_dnn_Params_erase(&dw->params, name);
    // The separable layer derives general padding's trailing pads; the
    // depthwise stage takes them as given, so both shape the same output.
    fen_dnn_Params_erase(&dw->params, "pads");
    ret |= fen_dnn_Params_addInt32s(&dw->params, "pads", 4, sep->pads);
    ret |= passRelu(&pw->params, params, "pointwise");
    ret |= bindChildWeight(routine, dw, "kernel", sep->depthwise_kernel) | bindChildWeight(routine, dw, "bias", sep->depthwise_bias);
    ret |= bindChildWeight(routine, pw, "kernel", sep->pointwise_kernel) | bindChildWeight(routine, pw, "bias", sep->pointwise_bias);
    ret |= fen_dnn_DnnRoutineDesc_toText(&routine->desc, &desc);
    if (!ret) ret = fen_dnn_DnnLayer_setRoutineDesc(dw, fen_dnn_String_getText(&desc));
    if (!ret) ret = fen_dnn_DnnLayer_setRoutineDesc(pw, fen_dnn_String_getText(&desc));
  } while (0);
  fen_dnn_String_cleanup(&desc);
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineSeparableConv2CpuNaive_cleanup(void *object) { return cleanupObject<Self>(object); }

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SeparableConv2CpuNaive = {
    fen_dnn_create_DnnRoutineSeparableConv2CpuNaive, fen_dnn_destroy_DnnRoutineSeparableConv2CpuNaive,
    fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, fen_dnn_DnnRoutineSeparableConv2CpuNaive_init,
    fen_dnn_DnnRoutineSeparableConv2CpuNaive_cleanup, fen_dnn_DnnRoutineNullCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
