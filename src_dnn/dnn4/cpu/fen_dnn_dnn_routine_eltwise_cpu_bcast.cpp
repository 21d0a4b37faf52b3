// The broadcasting element-wise routines: a child net expands the inputs
// of other shapes than the output's, then the layer's own type computes
// on equal shapes.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_eltwise_cpu_bcast"
#include "fen_dnn_dnn_routines_eltwise.h"

using namespace fen_dnn_routines;

namespace {

typedef fen_dnn_DnnRoutineEltwiseCpuBcast Self;

// Adds input i's source, and its broadcast layer when its shape differs
// from the output's; *last is the layer that feeds the element-wise one.
fen_dnn_Result addInput(fen_dnn_DnnNet *net, const fen_dnn_Tensor *input, const fen_dnn_Tensor *output, fen_dnn_DnnLayer **last) {
  fen_dnn_DnnLayer *source = fen_dnn_DnnNet_addLayer(net, "input", "source");
  if (!source) return FEN_DNN_ERROR_MALLOC;
  *last = source;
  if (fen_dnn_Tensor_isShapeOf(input, output->rank, output->shape)) return FEN_DNN_OK;
  fen_dnn_DnnLayer *broadcast = fen_dnn_DnnNet_addLayer(net, "broadcast", "broadcast");
  if (!broadcast) return FEN_DNN_ERROR_MALLOC;
  *last = broadcast;
  return fen_dnn_Params_addInt32s(&broadcast->params, "shape", output->rank, output->shape) |
         fen_dnn_DnnLayer_connect(source, 0, broadcast, 0);
}

bool broadcasts(const Self *self) {
  // Every multi-input type object keeps its flag; add's and where's sit
  // at their own places.
  const char *type = self->layer->type;
  if (strcmp(type, "add") == 0) return ((const fen_dnn_DnnLayerAdd *)self->obj)->broadcast != 0;
  if (strcmp(type, "sub") == 0 || strcmp(type, "div") == 0) return ((const fen_dnn_DnnLayerSub *)self->obj)->broadcast != 0;
  if (strcmp(type, "mul") == 0) return ((const fen_dnn_DnnLayerMul *)self->obj)->broadcast != 0;
  if (strcmp(type, "pow") == 0) {
    const fen_dnn_DnnLayerPow *pow = (const fen_dnn_DnnLayerPow *)self->obj;
    return pow->broadcast != 0 && pow->input_num == 2;
  }
  if (strcmp(type, "equal") == 0 || strcmp(type, "greater") == 0) return ((const fen_dnn_DnnLayerEqual *)self->obj)->broadcast != 0;
  return false;
}

fen_dnn_Result init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  if (!self->obj || !broadcasts(self)) return FEN_DNN_ERROR_UNSUPPORTED;
  const char *type = self->layer->type;
  const bool explicit_sink = strcmp(type, "equal") == 0 || strcmp(type, "greater") == 0;
  fen_dnn_DnnLayer *eltwise = NULL;
  fen_dnn_Result ret = buildBroadcastNet(routine, type, explicit_sink, &eltwise);
  if (!ret && strcmp(type, "add") == 0) {
    // The ReLU happens after the broadcast, in the child add.
    const fen_dnn_DnnLayerAdd *add = (const fen_dnn_DnnLayerAdd *)self->obj;
    ret |= fen_dnn_Params_addBool(&eltwise->params, "has_relu", add->has_relu) |
           fen_dnn_Params_addReal(&eltwise->params, "relu_max_value", add->relu_max_value);
  }
  return ret;
}

fen_dnn_Result cleanup(void *object) { return cleanupObject<Self>(object); }
void *create(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result destroy(fen_dnn_Env *env, void *object) { return destroyObject(env, object, cleanup); }

}  // namespace

fen_dnn_Result fen_dnn_routines::buildBroadcastNet(fen_dnn_DnnRoutine *routine, const char *type, bool eltwise_first,
                                                   fen_dnn_DnnLayer **eltwise) {
  fen_dnn_DnnLayer *layer = routine->layer;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(routine);
  if (!net) return FEN_DNN_ERROR_MALLOC;
  const fen_dnn_Tensor *output = fen_dnn_DnnLayer_getOutput(layer, 0);
  const int32_t n = layer->input_num;
  fen_dnn_Result ret = FEN_DNN_OK;
  *eltwise = NULL;
  if (eltwise_first) {
    *eltwise = fen_dnn_DnnNet_addLayer(net, type, type);
    if (!*eltwise || !fen_dnn_DnnNet_addLayer(net, "output", "sink")) return FEN_DNN_ERROR_MALLOC;
  }
  fen_dnn_DnnLayer *feeds[8] = {NULL};
  for (int32_t i = 0; i < n && i < 8; ++i) {
    ret |= addInput(net, fen_dnn_DnnLayer_getInput(layer, i), output, &feeds[i]);
    if (ret & FEN_DNN_ERROR_MALLOC) return ret;
  }
  if (!eltwise_first) {
    *eltwise = fen_dnn_DnnNet_addLayer(net, type, type);
    if (!*eltwise || !fen_dnn_DnnNet_addLayer(net, "output", "sink")) return ret | FEN_DNN_ERROR_MALLOC;
  }
  for (int32_t i = 0; i < n && i < 8; ++i) ret |= fen_dnn_DnnLayer_connect(feeds[i], 0, *eltwise, i);
  return ret;
}

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_AddCpuBcast = {
    create, destroy, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe, init, cleanup, fen_dnn_DnnRoutineNullCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_SubCpuBcast = fen_dnn_DnnRoutineCB_AddCpuBcast;
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_MulCpuBcast = fen_dnn_DnnRoutineCB_AddCpuBcast;
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DivCpuBcast = fen_dnn_DnnRoutineCB_AddCpuBcast;
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_PowCpuBcast = fen_dnn_DnnRoutineCB_AddCpuBcast;
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_EqualCpuBcast = fen_dnn_DnnRoutineCB_AddCpuBcast;
const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_GreaterCpuBcast = fen_dnn_DnnRoutineCB_AddCpuBcast;
