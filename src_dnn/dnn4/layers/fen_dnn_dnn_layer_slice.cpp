// "slice": a box of the input, one half-open range per axis.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_slice"
#include "fen_dnn_dnn_layers_slice.h"

using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::nameOf;

namespace {

void resetSlice(fen_dnn_DnnLayerSlice *self) {
  self->layer = NULL;
  self->input = self->output = NULL;
  for (int32_t i = 0; i < 8; ++i) {
    self->axes[i] = i;
    self->starts[i] = self->ends[i] = -1;
  }
  self->copy_axis = 0;
  self->copy_block_bytes = 0;
}

}  // namespace

void *fen_dnn_create_DnnLayerSlice(fen_dnn_Env *env) {
  fen_dnn_DnnLayerSlice *self = fen_dnn_layers::createObject<fen_dnn_DnnLayerSlice>(env, FEN_DNN_LOG_SOURCE);
  if (self) resetSlice(self);
  return self;
}

fen_dnn_Result fen_dnn_destroy_DnnLayerSlice(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerSlice_cleanup);
}

const char *fen_dnn_DnnLayerSlice_getDefaultParams(void) {
  return "{'starts': [-1, -1, -1, -1, -1, -1, -1, -1], 'ends': [-1, -1, -1, -1, -1, -1, -1, -1], "
         "'axes': [0, 1, 2, 3, 4, 5, 6, 7],}";
}

fen_dnn_Result fen_dnn_DnnLayerSlice_init(void *object, fen_dnn_DnnLayer *layer) {
  fen_dnn_DnnLayerSlice *self = (fen_dnn_DnnLayerSlice *)object;
  resetSlice(self);
  self->layer = layer;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSlice_init(): %s does not have just one input.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  if (!self->input) return FEN_DNN_ERROR_STATE;
  const int32_t rank = self->input->rank, r = rank;
  const int32_t *in = self->input->shape;
  fen_dnn_Params *params = fen_dnn_DnnLayer_getParams(layer);
  int32_t n = 0, axes[8] = {0}, starts[8] = {0}, ends[8] = {0};
  fen_dnn_Result parsed = fen_dnn_Params_parseVarInt32s(params, &n, axes, r, "axes");
  if (n > 0) {
    parsed |= fen_dnn_Params_parseInt32s(params, starts, n, "starts");
    parsed |= fen_dnn_Params_parseInt32s(params, ends, n, "ends");
  }
  int32_t first[8], last[8];
  for (int32_t a = 0; a < r; ++a) first[a] = 0, last[a] = in[a];
  for (int32_t i = 0; i < n; ++i) {
    int32_t axis = axes[i];
    FEN_DNN_CHECK_RETURN(self->env, axis >= rank, FEN_DNN_ERROR);
    if (axis < 0 && (axis %= rank) < 0) axis += rank;
    const int32_t d = in[axis], extent = d;
    int32_t start = starts[i], end = ends[i];
    // Raised by the extent until not negative (a start) or positive (an end).
    if (start < 0 && (start %= d) < 0) start += d;
    if (end <= 0 && (end %= d) <= 0) end += d;
    starts[i] = start;
    ends[i] = end;
    FEN_DNN_CHECK_RETURN(self->env, starts[i] >= ends[i], FEN_DNN_ERROR);
    FEN_DNN_CHECK_RETURN(self->env, ends[i] > extent, FEN_DNN_ERROR);
    first[axis] = start;
    last[axis] = end;
  }
  int32_t shape[8];
  for (int32_t a = 0; a < r; ++a) {
    self->starts[a] = first[a];
    self->ends[a] = last[a];
    shape[a] = last[a] - first[a];
  }
  fen_dnn_Result ret = fen_dnn_DnnLayer_enableOutput(layer, 0, self->input->dtype, r, shape);
  if (ret) {
    FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerSlice_init(): %s failed to enable output.\n", fullNameOf(layer));
    return ret | parsed;
  }
  FEN_DNN_CHECK_RETURN(self->env, parsed != FEN_DNN_OK, FEN_DNN_ERROR);
  self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  // The longest run both tensors hold contiguously: the axes from the last
  // differing extent on.
  const int32_t *out = self->output->shape;
  int64_t block = fen_dnn_DType_getSize(self->output->dtype);
  self->copy_axis = r - 1;
  for (int32_t a = r - 1; a >= 0; --a) {
    block *= out[a];
    if (out[a] != in[a]) break;
    --self->copy_axis;
  }
  FEN_DNN_CHECK_RETURN(self->env, block > INT32_MAX, FEN_DNN_ERROR);
  self->copy_block_bytes = (int32_t)block;
  return fen_dnn_DnnLayer_setOps(layer, self->output->num);
}

fen_dnn_Result fen_dnn_DnnLayerSlice_cleanup(void *object) {
  resetSlice((fen_dnn_DnnLayerSlice *)object);
  return FEN_DNN_OK;
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_slice = {
    fen_dnn_create_DnnLayerSlice, fen_dnn_destroy_DnnLayerSlice, fen_dnn_DnnLayerSlice_getDefaultParams,
    fen_dnn_DnnLayerSlice_init,   fen_dnn_DnnLayerSlice_cleanup, fen_dnn_DnnLayerNull_optimizeWeight};
