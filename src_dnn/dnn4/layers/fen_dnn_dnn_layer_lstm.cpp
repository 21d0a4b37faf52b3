// "lstm": the states it keeps between forward passes, its shape rules and
// its transposed weights.
#define FEN_DNN_LOG_SOURCE "src_dnn/dnn4/layers/fen_dnn_dnn_layer_lstm"
#include <string.h>

#include "fen_dnn_dnn_layer_conv_tool.h"
#include "fen_dnn_dnn_layers_lstm.h"

using fen_dnn_layers::fullNameOf;
using fen_dnn_layers::nameOf;

namespace {

typedef fen_dnn_DnnLayerLSTM Self;

// The states back to their manager; every cached field cleared.
void release(Self *self) {
  if (self->tensor_mgr) {
    fen_dnn_TensorMgr_destroyTensor(self->tensor_mgr, self->m_t);
    fen_dnn_TensorMgr_destroyTensor(self->tensor_mgr, self->s_t);
    fen_dnn_TensorMgr_destroyTensor(self->tensor_mgr, self->c_t);
    fen_dnn_TensorMgr_destroyTensor(self->tensor_mgr, self->gate_bias);
  }
  fen_dnn_layers::resetObject(self);
}

fen_dnn_Tensor *makeState(Self *self, int32_t rows, int32_t columns) {
  fen_dnn_Tensor *t = fen_dnn_TensorMgr_createTensor(self->tensor_mgr, NULL);
  const int32_t shape[2] = {rows, columns};
  if (t && fen_dnn_Tensor_format(t, FEN_DNN_DTYPE_FLOAT32, 2, shape) != FEN_DNN_OK) {
    fen_dnn_TensorMgr_destroyTensor(self->tensor_mgr, t);
    t = NULL;
  }
  return t;
}

bool isFloat(const fen_dnn_Tensor *t, int32_t rank) { return t && t->dtype == FEN_DNN_DTYPE_FLOAT32 && t->rank == rank; }

// An initial state holds at least rows x columns float32 values.
bool holds(const fen_dnn_Tensor *t, int32_t rows, int32_t columns) {
  return !t || (isFloat(t, 2) && t->shape[0] >= rows && t->shape[1] >= columns);
}

fen_dnn_Result invalidShapes(Self *self) {
  FEN_DNN_LOG(self->env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerLSTM_parse(): '%s' has invalid shapes of a input, output, weight or bias.\n",
              nameOf(self->layer));
  return FEN_DNN_ERROR_STATE;
}

// The gate bias of a layer with both biases: their sum, the weights kept.
fen_dnn_Result sumBiases(Self *self, fen_dnn_Tensor *recurrent_bias) {
  fen_dnn_Result ret = fen_dnn_Tensor_loadLazy(recurrent_bias);
  if (ret) return ret;
  if (!isFloat(recurrent_bias, recurrent_bias->rank) || recurrent_bias->num != self->bias->num) return invalidShapes(self);
  self->gate_bias = makeState(self, 1, (int32_t)self->bias->num);
  FEN_DNN_CHECK_RETURN(self->env, NULL == self->gate_bias, FEN_DNN_ERROR_MALLOC);
  const float *a = (const float *)self->bias->data, *b = (const float *)recurrent_bias->data;
  float *sum = (float *)self->gate_bias->data;
  for (int64_t i = 0; i < self->bias->num; ++i) sum[i] = a[i] + b[i];
  return FEN_DNN_OK;
}

}  // namespace

void *fen_dnn_create_DnnLayerLSTM(fen_dnn_Env *env) { return fen_dnn_layers::createObject<Self>(env, FEN_DNN_LOG_SOURCE); }
fen_dnn_Result fen_dnn_destroy_DnnLayerLSTM(fen_dnn_Env *env, void *object) {
  return fen_dnn_layers::destroyObject(env, object, fen_dnn_DnnLayerLSTM_cleanup);
}
const char *fen_dnn_DnnLayerLSTM_getDefaultParams(void) { return "{'activation':['hard_sigmoid','tanh','tanh']}"; }
fen_dnn_Result fen_dnn_DnnLayerLSTM_cleanup(void *object) {
  release((Self *)object);
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerLSTM_parseActivation(int32_t *modes, fen_dnn_DnnLayer *layer) {
  const fen_dnn_Param *p = fen_dnn_Params_find(fen_dnn_DnnLayer_getParams(layer), "activation");
  for (int32_t i = 0; i < 3; ++i) {
    const char *name = p && p->texts && i < p->count ? p->texts[i] : NULL;
    modes[i] = name ? fen_dnn_StringToDnnActivationMode(name) : 0;
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerLSTM_initMemory(Self *self) {
  const int32_t rows = self->m_t->shape[0], units = self->m_t->shape[1];
  fen_dnn_Result ret = FEN_DNN_OK;
  const bool from_weights = self->initial_h && self->initial_c;
  if (from_weights) ret = fen_dnn_Tensor_loadLazy(self->initial_h) | fen_dnn_Tensor_loadLazy(self->initial_c);
  if (ret) return ret;
  for (int32_t b = 0; b < rows; ++b) {
    float *h = (float *)self->m_t->data + (int64_t)b * units, *c = (float *)self->c_t->data + (int64_t)b * units;
    if (from_weights) {
      memcpy(h, (const float *)self->initial_h->data + (int64_t)b * self->initial_h->shape[1], (size_t)units * sizeof(float));
      memcpy(c, (const float *)self->initial_c->data + (int64_t)b * self->initial_c->shape[1], (size_t)units * sizeof(float));
    } else {
      memset(h, 0, (size_t)units * sizeof(float));
      memset(c, 0, (size_t)units * sizeof(float));
    }
  }
  return FEN_DNN_OK;
}

fen_dnn_Result fen_dnn_DnnLayerLSTM_init(void *object, fen_dnn_DnnLayer *layer) {
  Self *self = (Self *)object;
  release(self);
  self->layer = layer;
  fen_dnn_Env *env = self->env;
  if (layer->input_num != 1) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerLSTM_init(): '%s' does not have just one input.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  self->input = fen_dnn_DnnLayer_getInput(layer, 0);
  const fen_dnn_Tensor *w = self->kernel = fen_dnn_DnnLayer_findWeight(layer, "kernel");
  if (!w) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerLSTM_init(): %s has no kernel.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  const fen_dnn_Tensor *r = self->recurrent_kernel = fen_dnn_DnnLayer_findWeight(layer, "recurrent_kernel");
  if (!r) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerLSTM_init(): %s has no rkernel.\n", nameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Tensor *bias = self->bias = fen_dnn_DnnLayer_findWeight(layer, "bias");
  if (bias && (w->rank < 1 || bias->rank < 1 || bias->shape[bias->rank - 1] != w->shape[w->rank - 1])) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerLSTM_init(): kernel and bias shapes are inconsistent at %s.\n", fullNameOf(layer));
    return FEN_DNN_ERROR_STATE;
  }
  fen_dnn_Result ret = bias ? fen_dnn_Tensor_loadLazy(bias) : FEN_DNN_OK;
  if (ret) return ret;
  const fen_dnn_Tensor *in = self->input;
  if (!in || in->rank != 2 || !isFloat(w, 2) || !isFloat(r, 2)) return invalidShapes(self);
  const int32_t rows = in->shape[0], units = r->shape[0];
  const int32_t out_shape[2] = {rows, units};
  ret = fen_dnn_DnnLayer_enableOutput(layer, 0, FEN_DNN_DTYPE_FLOAT32, 2, out_shape);
  if (ret) return ret;
  const fen_dnn_Tensor *out = self->output = fen_dnn_DnnLayer_getOutput(layer, 0);
  self->tensor_mgr = out ? out->mgr : NULL;
  self->initial_h = fen_dnn_DnnLayer_findWeight(layer, "initial_h");
  self->initial_c = fen_dnn_DnnLayer_findWeight(layer, "initial_c");
  // Every rule the routine relies on, before anything is read.
  const bool valid = out && out->rank == 2 && in->shape[1] == w->shape[0] && out->shape[1] == units &&
                     w->shape[1] == 4 * (int64_t)units && r->shape[1] == w->shape[1] &&
                     (!bias || (isFloat(bias, 1) && bias->num == 4 * (int64_t)units)) && holds(self->initial_h, rows, units) &&
                     holds(self->initial_c, rows, units) && self->tensor_mgr;
  if (!valid) return invalidShapes(self);
  fen_dnn_Tensor *recurrent_bias = fen_dnn_DnnLayer_findWeight(layer, "recurrent_bias");
  if (bias && recurrent_bias) {
    ret = sumBiases(self, recurrent_bias);
    if (ret) return ret;
  }
  if (NULL == (self->m_t = makeState(self, rows, units))) {
    FEN_DNN_REPORT(env, "NULL==(self->m_t=fen_dnn_TensorMgr_createTensor(self->tensor_mgr,NULL))", "return FEN_DNN_ERROR_MALLOC");
  } else if (NULL == (self->c_t = makeState(self, rows, units))) {
    FEN_DNN_REPORT(env, "NULL==(self->c_t=fen_dnn_TensorMgr_createTensor(self->tensor_mgr,NULL))", "return FEN_DNN_ERROR_MALLOC");
  } else if (NULL == (self->s_t = makeState(self, rows, 4 * units))) {
    FEN_DNN_REPORT(env, "NULL==(self->s_t=fen_dnn_TensorMgr_createTensor(self->tensor_mgr,NULL))", "return FEN_DNN_ERROR_MALLOC");
  }
  if (!self->m_t || !self->c_t || !self->s_t) {
    FEN_DNN_LOG(env, FEN_DNN_LOG_ERROR, "fen_dnn_DnnLayerLSTM_parse(): %s fails to make a temporary tensors.\n", nameOf(layer));
    return FEN_DNN_ERROR_MALLOC;
  }
  ret = fen_dnn_DnnLayerLSTM_initMemory(self);
  ret |= fen_dnn_DnnLayerLSTM_parseActivation(self->activations, layer);
  const int64_t k = w->shape[1], rr = r->shape[1];
  return ret | fen_dnn_DnnLayer_setOps(layer, fen_dnn_layers::opsOf({rr, rows, (k + rr) * 8 + 2506}));
}

fen_dnn_Result fen_dnn_DnnLayerLSTM_optimizeWeight(void *object, fen_dnn_Tensors *optimized, const char *weight_name, const char *format) {
  Self *self = (Self *)object;
  if (!self || !self->layer || !optimized || !weight_name || !format) return FEN_DNN_ERROR_PARAM;
  const bool known = strcmp(weight_name, "kernel") == 0 || strcmp(weight_name, "recurrent_kernel") == 0;
  if (!known || strcmp(format, "t") != 0) return FEN_DNN_OK;
  fen_dnn_Tensor *weight = fen_dnn_DnnLayer_findWeight(self->layer, weight_name);
  if (!weight) return FEN_DNN_OK;
  fen_dnn_Result ret = fen_dnn_Tensor_loadLazy(weight);
  static const int32_t kSwap[2] = {1, 0};
  return ret ? ret : fen_dnn_layers::addTransposed(optimized, weight, kSwap, 2, false);
}

const fen_dnn_DnnLayerCB fen_dnn_DnnLayerCB_lstm = {fen_dnn_create_DnnLayerLSTM, fen_dnn_destroy_DnnLayerLSTM,
                                                    fen_dnn_DnnLayerLSTM_getDefaultParams, fen_dnn_DnnLayerLSTM_init,
                                                    fen_dnn_DnnLayerLSTM_cleanup, fen_dnn_DnnLayerLSTM_optimizeWeight};
