// Conv2CpuWg2: a stride-1 conv2 computed by a child net of the Winograd
// stages: source -> wg2enc -> wg2conv -> wg2dec -> sink.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_conv2_cpu_wg2"
#include "fen_dnn_dnn_routine_conv_tool.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineConv2CpuWg2 Self;

void *fen_dnn_create_DnnRoutineConv2CpuWg2(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineConv2CpuWg2(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineConv2CpuWg2_cleanup);
}

const char *fen_dnn_DnnRoutineConv2CpuWg2_getParamsRecipe(void *object) {
  (void)object;
  return "{'tile_size': [4, 8, 6, 2]}";
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg2_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  const fen_dnn_DnnLayerConv2 *conv = self->obj;
  self->tile_size = fen_dnn_Param_getInt32(fen_dnn_Params_find(&routine->params, "tile_size"));
  // A rank-2 kernel is 1 x 1.
  const fen_dnn_Tensor *k = conv->kernel;
  const int32_t kernel_shape[4] = {k->rank == 4 ? k->shape[0] : 1, k->rank == 4 ? k->shape[1] : 1, k->shape[k->rank - 2],
                                   k->shape[k->rank - 1]};
  const int32_t tiles[2] = {kernel_shape[0] < 2 ? 1 : self->tile_size, kernel_shape[1] < 2 ? 1 : self->tile_size};
  if (!fen_dnn_Winograd2__supports(tiles, kernel_shape, conv->strides, conv->dilations)) return FEN_DNN_ERROR_UNSUPPORTED;
  // The stages take float32 weights and pads that only add zeros.
  const bool f32 = k->dtype == FEN_DNN_DTYPE_FLOAT32 && (!conv->bias || conv->bias->dtype == FEN_DNN_DTYPE_FLOAT32);
  if (!f32 || conv->pads[0] < 0 || conv->pads[1] < 0 || conv->pads[2] < 0 || conv->pads[3] < 0) return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(routine);
  if (!net) return FEN_DNN_ERROR_MALLOC;
  fen_dnn_DnnLayer *input = fen_dnn_DnnNet_addLayer(net, "input", "source");
  fen_dnn_DnnLayer *enc = fen_dnn_DnnNet_addLayer(net, "enc", "wg2enc");
  fen_dnn_DnnLayer *mul = fen_dnn_DnnNet_addLayer(net, "conv", "wg2conv");
  fen_dnn_DnnLayer *dec = fen_dnn_DnnNet_addLayer(net, "dec", "wg2dec");
  fen_dnn_DnnLayer *output = fen_dnn_DnnNet_addLayer(net, "output", "sink");
  if (!input || !enc || !mul || !dec || !output) return FEN_DNN_ERROR_MALLOC;
  const int32_t *input_shape = conv->input->shape;
  fen_dnn_Result ret = fen_dnn_Params_addInt32s(&enc->params, "pads", 4, conv->pads);
  ret |= fen_dnn_Params_addInt32s(&enc->params, "tile_size", 2, tiles);
  ret |= fen_dnn_Params_addInt32s(&enc->params, "kernel_shape", 4, kernel_shape);
  ret |= fen_dnn_Params_addInt32s(&mul->params, "input_shape", 4, input_shape);
  ret |= fen_dnn_Params_addInt32s(&mul->params, "pads", 4, conv->pads);
  ret |= fen_dnn_Params_addInt32s(&mul->params, "tile_size", 2, tiles);
  ret |= fen_dnn_Params_addInt32s(&dec->params, "input_shape", 4, input_shape);
  ret |= fen_dnn_Params_addInt32s(&dec->params, "pads", 4, conv->pads);
  ret |= fen_dnn_Params_addInt32s(&dec->params, "tile_size", 2, tiles);
  ret |= fen_dnn_Params_addInt32s(&dec->params, "kernel_shape", 4, kernel_shape);
  ret |= fen_dnn_Params_addBool(&dec->params, "has_relu", conv->has_relu ? FEN_DNN_TRUE : FEN_DNN_FALSE);
  ret |= fen_dnn_Params_addReal(&dec->params, "relu_max_value", conv->relu_max_value);
  ret |= bindChildWeight(routine, mul, "kernel", conv->kernel) | bindChildWeight(routine, dec, "bias", conv->bias);
  // The stages read the kernel as kh, kw, C, K.
  fen_dnn_Tensor *kernel = fen_dnn_DnnLayer_findWeight(mul, "kernel");
  if (!ret && kernel->rank != 4) ret = fen_dnn_Tensor_reshape(kernel, 4, kernel_shape) ? FEN_DNN_ERROR_MALLOC : FEN_DNN_OK;
  return ret;
}

fen_dnn_Result fen_dnn_DnnRoutineConv2CpuWg2_cleanup(void *object) { return cleanupObject<Self>(object); }

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_Conv2CpuWg2 = {
    fen_dnn_create_DnnRoutineConv2CpuWg2, fen_dnn_destroy_DnnRoutineConv2CpuWg2, fen_dnn_DnnRoutineConv2CpuWg2_getParamsRecipe,
    fen_dnn_DnnRoutineConv2CpuWg2_init,   fen_dnn_DnnRoutineConv2CpuWg2_cleanup, fen_dnn_DnnRoutineNullCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
