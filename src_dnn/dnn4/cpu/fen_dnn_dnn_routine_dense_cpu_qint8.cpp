// DenseCpuQint8: the 8-bit fully connected layer as a 1 x 1 convolution in
// a child net source -> reshape -> conv2 -> reshape -> sink.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/cpu/fen_dnn_dnn_routine_dense_cpu_qint8"
#include "fen_dnn_dnn_routine_conv_tool.h"
#include "fen_dnn_dnn_routines_conv_qint8.h"

using namespace fen_dnn_routines;

typedef fen_dnn_DnnRoutineDenseCpuQint8 Self;

void *fen_dnn_create_DnnRoutineDenseCpuQint8(fen_dnn_Env *env) { return createObject<Self>(env, FEN_DNN_LOG_SOURCE); }

fen_dnn_Result fen_dnn_destroy_DnnRoutineDenseCpuQint8(fen_dnn_Env *env, void *object) {
  return destroyObject(env, object, fen_dnn_DnnRoutineDenseCpuQint8_cleanup);
}

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuQint8_init(void *object, fen_dnn_DnnRoutine *routine) {
  Self *self = (Self *)object;
  bind(self, routine);
  const fen_dnn_DnnLayerDense *dense = self->obj;
  if (!dense || !dense->input || !dense->output || dense->input->shape[1] % 4 != 0 || dense->output->shape[1] % 8 != 0)
    return FEN_DNN_ERROR_UNSUPPORTED;
  fen_dnn_DnnNet *net = fen_dnn_DnnRoutine_enableChildNet(routine);
  FEN_DNN_CHECK_RETURN(self->env, NULL == net, FEN_DNN_ERROR_MALLOC);
  fen_dnn_DnnLayer *source = fen_dnn_DnnNet_addLayer(net, "source", "source");
  fen_dnn_DnnLayer *reshape1 = fen_dnn_DnnNet_addLayer(net, "reshape1", "reshape");
  fen_dnn_DnnLayer *conv2 = fen_dnn_DnnNet_addLayer(net, "conv2", "conv2");
  fen_dnn_DnnLayer *reshape2 = fen_dnn_DnnNet_addLayer(net, "reshape2", "reshape");
  fen_dnn_DnnLayer *sink = fen_dnn_DnnNet_addLayer(net, "sink", "sink");
  FEN_DNN_CHECK_RETURN(self->env, !source || !reshape1 || !conv2 || !reshape2 || !sink, FEN_DNN_ERROR_MALLOC);
  static const int32_t image[4] = {0, 1, 1, -1}, rows[2] = {0, -1};
  fen_dnn_Result ret = fen_dnn_Params_addInt32s(&reshape1->params, "shape", 4, image);
  ret |= fen_dnn_Params_addInt32s(&reshape2->params, "shape", 2, rows);
  // The reshapes move the 8-bit codes as they are: no registration of
  // theirs carries the owner's kernel method, and the default one would
  // take them for float32.
  ret |= fen_dnn_DnnLayer_setRoutineDesc(reshape1, "cpu:qint8/naive");
  ret |= fen_dnn_DnnLayer_setRoutineDesc(reshape2, "cpu:qint8/naive");
  if (dense->has_relu) {
    ret |= fen_dnn_Params_addBool(&conv2->params, "has_relu", FEN_DNN_TRUE);
    if (dense->relu_max_value >= 0.0f) ret |= fen_dnn_Params_addReal(&conv2->params, "relu_max_value", dense->relu_max_value);
  }
  // A calibrated range of the dense output is the convolution's (a layer
  // without one has nothing to hand on).
  if (self->layer->reserved_ranges.length > 0) ret |= fen_dnn_DnnLayer_copyOutputRange(conv2, 0, self->layer, 0);
  // A rank-2 (Cin, Cout) kernel is a 1 x 1 kernel to conv2.
  return ret | bindChildWeight(routine, conv2, "kernel", dense->kernel) | bindChildWeight(routine, conv2, "bias", dense->bias);
}

fen_dnn_Result fen_dnn_DnnRoutineDenseCpuQint8_cleanup(void *object) { return cleanupObject<Self>(object); }

const fen_dnn_DnnRoutineCB fen_dnn_DnnRoutineCB_DenseCpuQint8 = {
    fen_dnn_create_DnnRoutineDenseCpuQint8, fen_dnn_destroy_DnnRoutineDenseCpuQint8, fen_dnn_DnnRoutineNullCpuNaive_getParamsRecipe,
    fen_dnn_DnnRoutineDenseCpuQint8_init,   fen_dnn_DnnRoutineDenseCpuQint8_cleanup, fen_dnn_DnnRoutineNullCpuNaive_compile,
    fen_dnn_DnnRoutineNullCpuNaive_reset};
